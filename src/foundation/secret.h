// A secret (an archive's password) held in memory for one request only.
// Its bytes are wiped when it goes and whenever it is moved from; it has no
// way to be printed or turned into a std::string by accident (no
// operator<<, no conversion), so it cannot end up in a trace, a report or
// a log. Only bytes() reads it, for the one place that hands it to a tool.
#pragma once

#include <cstddef>
#include <string>
#include <string.h>
#include <string_view>
#include <vector>

namespace unfurl {

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string_view bytes) : bytes_(bytes.begin(), bytes.end()) {}
  ~Secret() { wipe(); }

  Secret(const Secret& other) : bytes_(other.bytes_) {}
  Secret& operator=(const Secret& other) {
    if (this != &other) {
      wipe();
      bytes_ = other.bytes_;
    }
    return *this;
  }
  Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) { other.wipe(); }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) {
      wipe();
      bytes_ = std::move(other.bytes_);
      other.wipe();
    }
    return *this;
  }

  /// Appends one byte (for reading a secret a byte at a time; the storage
  /// is reserved ahead so that no copy is left behind in freed memory).
  void push_back(char byte) {
    if (bytes_.size() == bytes_.capacity()) {
      std::vector<char> larger;
      larger.reserve(bytes_.capacity() < 64 ? 64 : bytes_.capacity() * 2);
      larger.assign(bytes_.begin(), bytes_.end());
      wipe();
      bytes_.swap(larger);
    }
    bytes_.push_back(byte);
  }

  bool empty() const { return bytes_.empty(); }
  std::size_t size() const { return bytes_.size(); }
  /// The bytes, for the one place that hands them over.
  std::string_view bytes() const { return {bytes_.data(), bytes_.size()}; }

  /// What a trace or a report shows in the secret's place.
  static constexpr const char* kShownAs = "********";

 private:
  void wipe() {
    if (!bytes_.empty()) ::explicit_bzero(bytes_.data(), bytes_.size());
    bytes_.clear();
  }

  std::vector<char> bytes_;
};

/// Wipes a plain string that held a secret's bytes (a command line filled
/// with a password), then empties it.
inline void wipeString(std::string& text) {
  if (!text.empty()) ::explicit_bzero(text.data(), text.size());
  text.clear();
}

}  // namespace unfurl
