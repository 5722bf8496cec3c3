// Process entry. The desktop shell (windows, tray, pages) is not part of this build yet; until it
// is, the binary reports what it is and exits.
#include <cstdio>

#include "common/product.hpp"

int main() {
  using namespace kestrova;
  std::printf("%.*s %.*s: %.*s\n", static_cast<int>(product::name.size()), product::name.data(),
              static_cast<int>(product::version_text.size()), product::version_text.data(),
              static_cast<int>(product::description.size()), product::description.data());
  std::printf("The desktop shell is not built yet; see README.md.\n");
  return 0;
}
