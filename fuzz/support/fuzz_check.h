// Checks for the fuzz targets. A failed check prints what was expected and
// aborts, which libFuzzer (and the replay driver) report as a crash with the
// input that caused it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace unfurl::fuzz {

/// `text` with unprintable bytes as \xNN, so that a failure message shows
/// the input unambiguously.
inline std::string shown(std::string_view text, std::size_t limit = 400) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  out += text.size() > limit ? "\"..." : "\"";
  return out;
}

/// The last line a fault in `text` can be reported on: none lies past the
/// last line break.
/// The parts of a reader's failure message "N: reason" (N the line; a
/// message without it is about no one line, 0).
struct Fault {
  int line = 0;
  std::string reason;
};
inline Fault faultIn(const std::string& message) {
  std::size_t digits = 0;
  while (digits < message.size() && message[digits] >= '0' && message[digits] <= '9') ++digits;
  if (digits == 0 || digits > 9 || message.compare(digits, 2, ": ") != 0) return {0, message};
  return {std::stoi(message.substr(0, digits)), message.substr(digits + 2)};
}

inline int lineBound(std::string_view text) {
  int breaks = 0;
  for (char c : text) breaks += (c == '\n' || c == '\r') ? 1 : 0;
  return breaks + 1;
}

[[noreturn]] inline void checkFailed(const char* condition, const char* file, int line, const std::string& detail) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n%s\n", file, line, condition, detail.c_str());
  std::fflush(stderr);
  std::abort();
}

/// The fuzz input split into fields at each `separator` byte; at most
/// `maximum` fields, the last one taking the rest.
inline std::vector<std::string> splitFields(std::string_view input, char separator, std::size_t maximum) {
  std::vector<std::string> fields;
  while (fields.size() + 1 < maximum) {
    const std::size_t at = input.find(separator);
    if (at == std::string_view::npos) break;
    fields.emplace_back(input.substr(0, at));
    input.remove_prefix(at + 1);
  }
  fields.emplace_back(input);
  return fields;
}

}  // namespace unfurl::fuzz

// Always on, whatever NDEBUG says: the checks are what the fuzzer is for.
#define FUZZ_CHECK(condition, detail)                                                          \
  do {                                                                                         \
    if (!(condition)) ::unfurl::fuzz::checkFailed(#condition, __FILE__, __LINE__, (detail));   \
  } while (false)
