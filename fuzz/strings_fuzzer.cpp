// The .strings reader: a table of pairs without braces, a braced
// dictionary or an XML dictionary. A table that parses must survive being
// written out and read again, braced and (as translators write them)
// without its braces.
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


void expectReadsBack(const std::string& written, const unfurl::PlistDictionary& table, std::string_view from,
                     const char* form) {
  const unfurl::Result<unfurl::PlistDictionary> reread = unfurl::parseStringsTable(written);
  FUZZ_CHECK(reread.ok(), std::string(form) + " form does not parse (" + reread.status().describe() +
                              "): " + shown(written) + "\nwritten from " + shown(from));
  FUZZ_CHECK(*reread == table, std::string(form) + " form reads back different: " + shown(written) +
                                   "\nwritten from " + shown(from));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const unfurl::Result<unfurl::PlistDictionary> table = unfurl::parseStringsTable(text);
  if (!table) {
    const Fault fault = faultIn(table.status().describe());
    FUZZ_CHECK(!fault.reason.empty(), "a refused table gives no reason: " + shown(text));
    FUZZ_CHECK(fault.line >= 0 && fault.line <= lineBound(text),
               "fault reported on line " + std::to_string(fault.line) + " of " + shown(text));
    return 0;
  }

  const std::string braced = unfurl::writePropertyList(unfurl::PlistValue(*table));
  expectReadsBack(braced, *table, text, "the braced");
  // "{\n" ... "}\n" around the pairs, or "{}\n" for none.
  const std::string pairs = table->empty() ? std::string() : braced.substr(2, braced.size() - 4);
  expectReadsBack(pairs, *table, text, "the braceless");
  return 0;
}
