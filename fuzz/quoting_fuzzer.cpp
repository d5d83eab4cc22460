// Quoting for the shell: every name and path reaches a command as the word
// stringWithShellCharactersQuoted makes of it, so that word, read back by
// the shell's rules, must be the name itself, byte for byte, whatever the
// name holds. (quoting_shell_fuzzer asks a real shell the same.)
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/double_quoted_word.h"
#include "support/fuzz_check.h"
#include "utils/string_utils.h"

using unfurl::fuzz::shown;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string word = unfurl::stringWithShellCharactersQuoted(text);
  const std::optional<std::string> read = unfurl::fuzz::readDoubleQuotedWord(word);
  FUZZ_CHECK(read.has_value(), "not one literal double-quoted word: " + shown(word) + "\nfor " + shown(text));
  FUZZ_CHECK(*read == text, "reads back as " + shown(*read) + "\nfor " + shown(text));

  const std::vector<std::string> each = unfurl::arrayWithShellCharactersQuoted({std::string(text), "", std::string(text)});
  FUZZ_CHECK(each.size() == 3 && each[0] == word && each[1] == "\"\"" && each[2] == word,
             "the array form differs from the string form for " + shown(text));
  return 0;
}
