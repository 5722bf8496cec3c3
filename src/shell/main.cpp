// Process entry.
#include "shell/app_run.hpp"

int main(int argc, char** argv) {
  return kestrova::shell::run(argc, argv);
}
