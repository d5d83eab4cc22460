// The ordered substitution that fills every command template. The input is
// cut at NUL bytes into a template and up to four search/replacement pairs
// (a field left over is an extra replacement, which must be ignored). The
// result is compared with a slow model written straight from the contract:
// each pair in order replaces, left to right and without overlap, its
// occurrences in the template's own text; text a replacement brought in is
// never searched again, and an empty replacement leaves its neighbours one
// stretch of own text for the later pairs.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/fuzz_check.h"
#include "utils/string_utils.h"

namespace {

using unfurl::fuzz::shown;

struct Piece {
  std::string text;
  bool own;
};

void appendOwn(std::vector<Piece>& pieces, std::string_view text) {
  if (text.empty()) return;
  if (!pieces.empty() && pieces.back().own) {
    pieces.back().text.append(text);
  } else {
    pieces.push_back(Piece{std::string(text), true});
  }
}

std::string model(const std::string& text, const std::vector<std::string>& searches,
                  const std::vector<std::string>& replacements) {
  std::vector<Piece> pieces;
  appendOwn(pieces, text);
  for (std::size_t i = 0; i < searches.size(); ++i) {
    const std::string& search = searches[i];
    std::vector<Piece> next;
    for (const Piece& piece : pieces) {
      if (!piece.own || search.empty()) {
        if (piece.own) {
          appendOwn(next, piece.text);
        } else {
          next.push_back(piece);
        }
        continue;
      }
      std::size_t position = 0;
      for (std::size_t found = piece.text.find(search); found != std::string::npos;
           found = piece.text.find(search, position)) {
        appendOwn(next, std::string_view(piece.text).substr(position, found - position));
        if (!replacements[i].empty()) next.push_back(Piece{replacements[i], false});
        position = found + search.size();
      }
      appendOwn(next, std::string_view(piece.text).substr(position));
    }
    pieces = std::move(next);
  }
  std::string out;
  for (const Piece& piece : pieces) out += piece.text;
  return out;
}

std::string describeCase(const std::string& text, const std::vector<std::string>& searches,
                         const std::vector<std::string>& replacements) {
  std::string out = "template " + shown(text);
  for (std::size_t i = 0; i < searches.size(); ++i) out += "\n  " + shown(searches[i]) + " -> " + shown(replacements[i]);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> fields = unfurl::fuzz::splitFields(input, '\0', 1 + 2 * 4 + 1);
  const std::string text = fields[0];
  std::vector<std::string> searches, replacements;
  for (std::size_t i = 1; i + 1 < fields.size(); i += 2) {
    searches.push_back(fields[i]);
    replacements.push_back(fields[i + 1]);
  }
  std::vector<std::string> withExtra = replacements;
  if (fields.size() % 2 == 0) withExtra.push_back(fields.back());

  const std::string result = unfurl::stringByReplacingValuesInArray(text, searches, withExtra);
  const std::string what = describeCase(text, searches, replacements);

  if (searches.empty()) FUZZ_CHECK(result == text, "no pairs changed the template: " + what);
  if (searches.size() == 1) {
    FUZZ_CHECK(result == unfurl::stringByReplacing(text, searches[0], replacements[0]),
               "one pair differs from stringByReplacing: " + what + "\ngave " + shown(result));
  }
  // Every byte of the result is a template byte kept or part of one
  // replacement standing for at least one template byte.
  std::size_t longest = 1;
  for (const std::string& replacement : replacements) longest = std::max(longest, replacement.size());
  FUZZ_CHECK(result.size() <= text.size() * longest, "the result outgrew its bound: " + what);

  const std::string expected = model(text, searches, replacements);
  FUZZ_CHECK(result == expected, what + "\ngave      " + shown(result) + "\nmodel says " + shown(expected));

  const std::vector<std::string> each =
      unfurl::arrayByReplacingInEachStringValuesInArray({text, std::string(), text}, searches, withExtra);
  FUZZ_CHECK(each.size() == 3 && each[0] == result && each[1].empty() && each[2] == result,
             "the array form differs from the string form: " + what);

  bool anyFound = false;
  for (const std::string& search : searches) anyFound = anyFound || (!search.empty() && text.find(search) != std::string::npos);
  FUZZ_CHECK(unfurl::stringContainsValueFromArray(text, searches) == anyFound, "containment is wrong: " + what);
  return 0;
}
