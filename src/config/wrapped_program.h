// Wrapped programs: the tools a configuration entry names, which may be
// carried in the bundle's resources.
#pragma once

#include <string>
#include <vector>

#include "config/configuration.h"
#include "foundation/property_list.h"

namespace unfurl {

/// The wrapped-program substitutions of one entry: placeholders and their
/// values, index-aligned.
struct WrappedPrograms {
  std::vector<std::string> keys;
  std::vector<std::string> values;
  /// For each wrapped program with alternatives, which one runs (a line
  /// of the debug trace).
  std::vector<ToolChoice> choices;
};

/// The names in the entry's "wrapped_programs": an array in its order, a
/// single string as a list of one, nothing when absent.
std::vector<std::string> wrappedProgramNames(const PlistDictionary& entry);

/// "%%WRAPPED_PROGRAM_" + the name in upper case (Unicode-aware for UTF-8
/// names) + "%%".
std::string wrappedProgramPlaceholder(const std::string& name);

/// "%%WRAPPED_FLAGS_" + the name in upper case + "%%": the flags of the
/// alternative chosen for it.
std::string wrappedFlagsPlaceholder(const std::string& name);

/// `text` in upper case: ASCII and the letters of UTF-8 text that have a
/// simple upper-case form; invalid UTF-8 bytes are kept as they are.
std::string uppercaseString(const std::string& text);

}  // namespace unfurl
