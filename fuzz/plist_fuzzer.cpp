// The property-list reader, both syntaxes (chosen by content, as for every
// file the program reads), and the writer behind it: whatever parses must
// write out as text that parses back to an equal value and writes the same
// again; whatever does not parse must say why, on a line the text has.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/property_list.h"
#include "support/fuzz_check.h"

namespace {

using unfurl::fuzz::lineBound;
using unfurl::fuzz::shown;


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  unfurl::PlistError error;
  const std::optional<unfurl::PlistValue> value = unfurl::parsePropertyList(text, &error);
  if (!value) {
    FUZZ_CHECK(!error.reason.empty(), "a refused list gives no reason: " + shown(text));
    FUZZ_CHECK(error.line >= 0 && error.line <= lineBound(text),
               "fault reported on line " + std::to_string(error.line) + " of " + shown(text));
    FUZZ_CHECK(error.file.empty(), "text parsed directly names a file: " + error.file);
    return 0;
  }

  const std::string written = unfurl::writePropertyList(*value);
  unfurl::PlistError again;
  const std::optional<unfurl::PlistValue> reread = unfurl::parsePropertyList(written, &again);
  FUZZ_CHECK(reread.has_value(), "the written form does not parse (" + again.describe() + "): " + shown(written) +
                                     "\nwritten from " + shown(text));
  FUZZ_CHECK(*reread == *value, "the written form reads back different: " + shown(written) + "\nwritten from " +
                                    shown(text));
  FUZZ_CHECK(unfurl::writePropertyList(*reread) == written, "writing again changes the text: " + shown(written));
  (void)unfurl::describePropertyList(*value);
  return 0;
}
