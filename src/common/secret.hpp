#pragma once
// A secret held in memory (an API key, a restore token, a bearer header): its bytes are wiped
// whenever the memory holding them is given back (on destruction, and when growing moves them),
// it cannot be printed, and reading it is spelled out with reveal().

#include <openssl/crypto.h>

#include <concepts>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

namespace detail {
// Wipes every block before the heap gets it back; the compiler may not drop OPENSSL_cleanse.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  explicit WipingAllocator(const WipingAllocator<U>& /*other*/) noexcept {}
  T* allocate(std::size_t count) { return std::allocator<T>{}.allocate(count); }
  void deallocate(T* block, std::size_t count) noexcept {
    OPENSSL_cleanse(block, count * sizeof(T));
    std::allocator<T>{}.deallocate(block, count);
  }
  friend bool operator==(const WipingAllocator&, const WipingAllocator&) = default;
};
}  // namespace detail

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string_view text) { append(text); }
  // Takes the text and wipes what the source held.
  template <std::same_as<std::string> Text>
  explicit Secret(Text&& text) : Secret(std::string_view(text)) {
    wipe(text);
  }

  [[nodiscard]] std::string_view reveal() const { return {c_str(), size()}; }
  // The same bytes ending in a NUL, for the C libraries that copy a string from a pointer.
  [[nodiscard]] const char* c_str() const { return bytes_.empty() ? "" : bytes_.data(); }
  [[nodiscard]] bool empty() const { return bytes_.empty(); }
  [[nodiscard]] std::size_t size() const { return bytes_.empty() ? 0 : bytes_.size() - 1; }

  void append(std::string_view text) {
    if (text.empty()) return;
    if (!bytes_.empty()) bytes_.pop_back();
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    bytes_.push_back('\0');
  }
  void clear() noexcept {
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
    bytes_.clear();
  }

  // Constant time in the contents, so a comparison tells nothing through its timing.
  friend bool operator==(const Secret& a, const Secret& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.c_str(), b.c_str(), a.size()) == 0;
  }

  // Wipes an ordinary string that held a secret, e.g. one a library handed over.
  static void wipe(std::string& text) noexcept {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
  }

 private:
  // A vector, not a string: a string keeps short contents inside itself, where no allocator sees
  // them go. It holds the text and a closing NUL, or nothing at all.
  std::vector<char, detail::WipingAllocator<char>> bytes_;
};

// Not printable: a log line or a test failure message never shows it.
std::ostream& operator<<(std::ostream&, const Secret&) = delete;

}  // namespace kestrova
