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

using unfurl::fuzz::Fault;
using unfurl::fuzz::faultIn;
using unfurl::fuzz::lineBound;
using unfurl::fuzz::shown;


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const unfurl::Result<unfurl::PlistValue> value = unfurl::parsePropertyList(text);
  if (!value) {
    const Fault fault = faultIn(value.status().describe());
    FUZZ_CHECK(!fault.reason.empty(), "a refused list gives no reason: " + shown(text));
    FUZZ_CHECK(fault.line >= 0 && fault.line <= lineBound(text),
               "fault reported on line " + std::to_string(fault.line) + " of " + shown(text));
    return 0;
  }

  const std::string written = unfurl::writePropertyList(*value);
  const unfurl::Result<unfurl::PlistValue> reread = unfurl::parsePropertyList(written);
  FUZZ_CHECK(reread.ok(), "the written form does not parse (" + reread.status().describe() + "): " + shown(written) +
                              "\nwritten from " + shown(text));
  FUZZ_CHECK(*reread == *value, "the written form reads back different: " + shown(written) + "\nwritten from " +
                                    shown(text));
  FUZZ_CHECK(unfurl::writePropertyList(*reread) == written, "writing again changes the text: " + shown(written));
  (void)unfurl::describePropertyList(*value);
  return 0;
}
