/*
 * Searches, fills in, quotes and escapes byte strings. Every search goes through LiteralSearch,
 * which prepares a table for one needle and then scans any number of texts with it. The template
 * filling keeps the text as a list of segments, rebuilt once for each pair, so that inserted
 * values stay out of later searches until the final joining. The quoting and escaping functions
 * instead make a single pass over the bytes, and the array functions apply the single-string ones
 * to each element.
 */
#include "utils/string_utils.h"

#include "foundation/utf8.h"

#include <algorithm>
#include <cassert>
#include <cstddef>

namespace unfurl {

namespace {

// Literal search by Knuth-Morris-Pratt: linear in the haystack and the
// needle whatever their contents, where std::string_view::find may take
// quadratic time on texts like "aaaa...ab".
class LiteralSearch {
 public:
  // Builds the border table, which tells how much of a partial match survives a mismatch. For
  // "aabaa" it is 0, 1, 0, 1, 2. The needle is held as a view, so its characters must outlive this
  // object.
  explicit LiteralSearch(std::string_view needle) : needle_(needle), border_(needle.size(), 0) {
    std::size_t k = 0;
    for (std::size_t i = 1; i < needle_.size(); ++i) {
      while (k > 0 && needle_[i] != needle_[k]) k = border_[k - 1];
      if (needle_[i] == needle_[k]) ++k;
      border_[i] = k;
    }
  }

  /// The position of the first occurrence in `haystack` at or after `from`,
  /// or npos. An empty needle is never found.
  std::size_t find(std::string_view haystack, std::size_t from) const {
    if (needle_.empty()) return std::string_view::npos;
    std::size_t matched = 0;
    // The scan never steps back in the haystack. Looking for "aab" in "aaab", the third "a" fails
    // against "b", so matched falls from 2 to 1 and grows to 2 again on the same character; the
    // "b" then completes the match at 3 + 1 - 3 = 1.
    for (std::size_t i = from; i < haystack.size(); ++i) {
      while (matched > 0 && haystack[i] != needle_[matched]) matched = border_[matched - 1];
      if (haystack[i] == needle_[matched]) ++matched;
      // Returning on a full match also keeps matched below the needle's size, so the index into
      // the needle stays in range.
      if (matched == needle_.size()) return i + 1 - matched;
    }
    return std::string_view::npos;
  }

 private:
  std::string_view needle_;
  std::vector<std::size_t> border_;  // border_[i]: longest proper border of needle_[0..i]
};

// A piece of the text being filled in: either the template's own characters,
// which later pairs still search, or a replacement that was brought in and
// is never searched again (held by pointer, so a value of megabytes is
// copied only once, into the result).
struct Segment {
  std::string own;
  // When set, it points at an element of the caller's replacements, which must stay in place until
  // the result is joined; own is then empty.
  const std::string* inserted = nullptr;
};

}  // namespace

std::string stringByReplacing(std::string_view text, std::string_view search, std::string_view with) {
  const LiteralSearch finder(search);
  std::string result;
  std::size_t position = 0;
  for (std::size_t found = finder.find(text, 0); found != std::string_view::npos;
       found = finder.find(text, position)) {
    result.append(text, position, found - position);
    result.append(with);
    position = found + search.size();
  }
  result.append(text, position);
  return result;
}

// With searches {"X", "Y"} and replacements {"Y", "Z"}, "XY" becomes an inserted "Y" followed by
// the template's own "Y". The second pair changes only the latter, which gives "YZ".
std::string stringByReplacingValuesInArray(std::string_view text, const std::vector<std::string>& searches,
                                           const std::vector<std::string>& replacements) {
  assert(replacements.size() >= searches.size());
  // Where assertions are compiled out, the smaller count still keeps both indexes in range.
  const std::size_t pairs = std::min(searches.size(), replacements.size());

  std::vector<Segment> segments;
  segments.push_back(Segment{std::string(text), nullptr});
  for (std::size_t i = 0; i < pairs; ++i) {
    const LiteralSearch finder(searches[i]);
    const std::string& replacement = replacements[i];
    std::vector<Segment> next;
    next.reserve(segments.size());
    // Own characters are gathered until a non-empty insertion separates
    // them: an empty replacement leaves its neighbours one stretch of own
    // text, which later pairs search as a whole.
    std::string pendingOwn;
    const auto flushOwn = [&] {
      if (!pendingOwn.empty()) next.push_back(Segment{std::move(pendingOwn), nullptr});
      // A moved-from string has no specified content, so it is emptied before more is gathered.
      pendingOwn.clear();
    };
    for (Segment& segment : segments) {
      if (segment.inserted != nullptr) {
        // Own text gathered so far comes before this insertion and must be stored first to keep
        // the order.
        flushOwn();
        next.push_back(std::move(segment));
        continue;
      }
      const std::string_view own = segment.own;
      std::size_t position = 0;
      for (std::size_t found = finder.find(own, 0); found != std::string_view::npos;
           found = finder.find(own, position)) {
        pendingOwn.append(own, position, found - position);
        if (!replacement.empty()) {
          flushOwn();
          next.push_back(Segment{std::string(), &replacement});
        }
        position = found + searches[i].size();
      }
      pendingOwn.append(own, position);
    }
    flushOwn();
    segments = std::move(next);
  }

  std::size_t size = 0;
  for (const Segment& segment : segments) size += segment.inserted ? segment.inserted->size() : segment.own.size();
  std::string result;
  result.reserve(size);
  for (const Segment& segment : segments) result.append(segment.inserted ? *segment.inserted : segment.own);
  return result;
}

std::optional<std::string> stringByDeletingSuffix(std::string_view text, std::string_view suffix) {
  // The length is tested first because the subtraction would wrap around for a suffix longer than
  // the text.
  if (suffix.size() > text.size() || text.substr(text.size() - suffix.size()) != suffix) return std::nullopt;
  return std::string(text.substr(0, text.size() - suffix.size()));
}

std::string stringWithShellCharactersQuoted(std::string_view text) {
  std::string result;
  result.reserve(text.size() + 2);
  result.push_back('"');
  for (const char c : text) {
    // These four characters keep a special meaning between double quotes, so $5 is written "\$5".
    if (c == '\\' || c == '"' || c == '$' || c == '`') result.push_back('\\');
    result.push_back(c);
  }
  result.push_back('"');
  return result;
}

std::string shellQuoted(std::string_view text) {
  std::string word = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped ' is added
      // and a new quote is opened: it's becomes 'it'\''s'.
      word += "'\\''";
    } else {
      word.push_back(c);
    }
  }
  word.push_back('\'');
  return word;
}

bool stringContainsValueFromArray(std::string_view text, const std::vector<std::string>& values) {
  return std::any_of(values.begin(), values.end(), [text](const std::string& value) {
    return LiteralSearch(value).find(text, 0) != std::string_view::npos;
  });
}

std::vector<std::string> arrayByReplacingInEachStringValuesInArray(const std::vector<std::string>& array,
                                                                   const std::vector<std::string>& searches,
                                                                   const std::vector<std::string>& replacements) {
  std::vector<std::string> result;
  result.reserve(array.size());
  for (const std::string& element : array)
    result.push_back(stringByReplacingValuesInArray(element, searches, replacements));
  return result;
}

std::vector<std::string> arrayWithShellCharactersQuoted(const std::vector<std::string>& array) {
  std::vector<std::string> result;
  result.reserve(array.size());
  for (const std::string& element : array) result.push_back(stringWithShellCharactersQuoted(element));
  return result;
}

std::string componentsJoinedByString(const std::vector<std::string>& items, std::string_view separator) {
  std::string result;
  // Empty items keep their separators: "a", "" and "b" joined with ":" give "a::b".
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) result.append(separator);
    result.append(items[i]);
  }
  return result;
}

std::string stringEscapedAsOneLine(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string line;
  line.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // Plain char may be signed; without the cast a byte above 0x7f could turn negative, pass for a
    // control character and give a wrong index into kHex.
    auto byte = static_cast<unsigned char>(text[i]);
    char32_t codePoint = 0;
    std::size_t length = byte < 0x80 ? 1 : decodeUtf8(text, i, &codePoint);
    // Escaping the backslash itself keeps a written backslash and "n" distinct from a real
    // newline.
    if (byte == '\\') {
      line += "\\\\";
    } else if (byte == '\n') {
      line += "\\n";
    } else if (byte == '\t') {
      line += "\\t";
    } else if (byte < 0x20 || byte == 0x7f || length == 0) {
      line += "\\x";
      // The high half comes first: 0x1b gives "1" and then "b".
      line += kHex[byte >> 4];
      line += kHex[byte & 0xf];
    } else {
      line.append(text.substr(i, length));
      i += length;
      continue;
    }
    // An escape consumes one byte, so after an invalid byte decoding is tried afresh at the very
    // next one.
    ++i;
  }
  return line;
}

}  // namespace unfurl
