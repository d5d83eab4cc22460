// Reading names that are not UTF-8: the input is a list of names, one a
// line. Whatever encoding they are told to be in, each of them must then
// convert to a name a directory can hold (valid UTF-8, not empty, no slash,
// no control character, not "." or ".."), and no name that is UTF-8 is
// ever converted.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decompression/encoding_detection.h"
#include "foundation/utf8.h"
#include "support/fuzz_check.h"

using unfurl::fuzz::shown;

namespace {

void checkName(const std::string& converted, const std::string& from, const std::string& encoding) {
  FUZZ_CHECK(!converted.empty(), shown(from) + " read as " + encoding + " is empty");
  FUZZ_CHECK(unfurl::isValidUtf8(converted), shown(from) + " read as " + encoding + " is not UTF-8");
  FUZZ_CHECK(converted != "." && converted != "..", shown(from) + " read as " + encoding + " is " + converted);
  for (char c : converted) {
    const auto u = static_cast<unsigned char>(c);
    FUZZ_CHECK(c != '/' && u >= 0x20 && u != 0x7f,
               shown(from) + " read as " + encoding + " holds " + shown(std::string(1, c)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> names;
  for (std::size_t start = 0; start <= text.size() && names.size() < 64;) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string name(text.substr(start, end - start));
    if (!name.empty() && !unfurl::isValidUtf8(name)) names.push_back(name);
    start = end + 1;
  }
  const std::string encoding = unfurl::encodingOfNames(names);
  if (!encoding.empty()) {
    for (const std::string& name : names) {
      const std::optional<std::string> converted = unfurl::nameInUtf8(name, encoding);
      FUZZ_CHECK(converted.has_value(), shown(name) + " does not convert from " + encoding + ", which was chosen");
      checkName(*converted, name, encoding);
    }
  }
  for (const char* each : {"CP437", "CP932", "GB18030", "WINDOWS-1252"}) {
    const std::string whole(text);
    if (const std::optional<std::string> converted = unfurl::nameInUtf8(whole, each)) checkName(*converted, whole, each);
  }
  return 0;
}
