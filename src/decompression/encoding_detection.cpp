#include "decompression/encoding_detection.h"

#include <algorithm>
#include <cctype>
#include <iconv.h>
#include <set>
#include <uchardet.h>

#include "foundation/utf8.h"

namespace unfurl {
namespace {

// The code points of valid UTF-8 `text`.
std::vector<char32_t> codePoints(std::string_view text) {
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t point = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (int k = 1; k < length && i + k < text.size(); ++k) {
      point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    points.push_back(point);
    i += length;
  }
  return points;
}

// A letter of the Latin alphabets (with its accents), as Western names
// hold them.
bool isLatinLetter(char32_t point) {
  if (point == 0xAA || point == 0xBA) return true;  // ª º
  if (point < 0xC0 || point > 0x24F) return false;
  return point != 0xD7 && point != 0xF7;  // × ÷
}

// The Western encodings tried, in the order that wins a tie: the zip
// format's own DOS code page first, then the one Western European Windows
// used for DOS, then the Windows one (a superset of Latin-1).
constexpr const char* kWesternEncodings[] = {"CP437", "CP850", "WINDOWS-1252"};

// What libuchardet answers for Western text it cannot place (it knows no
// DOS code page), and for text it has no idea of.
bool isWesternAnswer(const std::string& charset) {
  static const std::set<std::string> western = {
      "",           "ISO-8859-1",   "ISO-8859-15",  "WINDOWS-1252",      "ISO-8859-2",  "WINDOWS-1250",
      "ISO-8859-3", "ISO-8859-4",   "ISO-8859-9",   "ISO-8859-13",       "ISO-8859-16", "WINDOWS-1257",
      "IBM852",     "IBM865",       "MAC-CENTRALEUROPE", "MACINTOSH",    "WINDOWS-1254", "ISO-8859-10",
      "ASCII"};
  return western.count(charset) != 0;
}

// The iconv names to try for an encoding libuchardet names, the Windows
// superset first where files made on Windows use one.
std::vector<std::string> iconvNamesFor(const std::string& charset) {
  // Not iconv's SHIFT_JIS, which reads the bytes of "\\" and "~" as the
  // yen sign and an overline.
  if (charset == "SHIFT_JIS") return {"CP932"};
  if (charset == "EUC-JP") return {"EUC-JP", "EUC-JP-MS"};
  if (charset == "BIG5") return {"CP950", "BIG5", "BIG5-HKSCS"};
  if (charset == "EUC-KR") return {"CP949", "EUC-KR"};
  if (charset == "GB18030" || charset == "GB2312" || charset == "GBK") return {"GB18030"};
  return {charset};
}

bool allConvert(const std::vector<std::string>& names, const std::string& encoding) {
  return std::all_of(names.begin(), names.end(),
                     [&](const std::string& name) { return nameInUtf8(name, encoding).has_value(); });
}

// The share of the characters beyond ASCII that are Latin letters when
// `names` are read as `encoding`; -1 when one does not convert.
double latinShare(const std::vector<std::string>& names, const std::string& encoding) {
  std::size_t beyondAscii = 0;
  std::size_t letters = 0;
  for (const std::string& name : names) {
    const std::optional<std::string> converted = nameInUtf8(name, encoding);
    if (!converted) return -1;
    for (char32_t point : codePoints(*converted)) {
      if (point < 0x80) continue;
      ++beyondAscii;
      if (isLatinLetter(point)) ++letters;
    }
  }
  return beyondAscii == 0 ? -1 : static_cast<double>(letters) / static_cast<double>(beyondAscii);
}

// Below this share of Latin letters, no Western reading is trusted.
constexpr double kWesternShare = 0.8;

// Fewer characters beyond ASCII than this are too little to tell an
// encoding by ("\xff\xfe.txt" reads as "ÿþ.txt" in Windows-1252 as well as
// it reads as anything), unless a DOS code page reads a byte of 0x80 to
// 0x9f as a letter: no Windows or ISO code page has letters there, so
// "M\x81ller caf\x82.txt" is DOS whatever its length.
constexpr std::size_t kEnoughCharacters = 3;

// A single-byte code page of another script (Cyrillic, Greek, Hebrew, ...)
// needs more: libuchardet calls a lone CP1251 "файл.txt" ISO-8859-8 and a
// lone GBK "资料.doc" ISO-8859-7, and every byte converts in those.
constexpr std::size_t kEnoughCharactersOfOneByte = 8;

// The East Asian encodings, whose characters take two bytes or more: that
// every name is valid in one is evidence of its own.
bool isMultiByte(const std::string& charset) {
  return charset == "SHIFT_JIS" || charset == "EUC-JP" || charset == "BIG5" || charset == "EUC-KR" ||
         charset == "EUC-TW" || charset == "GB18030" || charset == "GB2312" || charset == "GBK";
}

std::size_t charactersBeyondAscii(const std::vector<std::string>& names, const std::string& encoding) {
  std::size_t count = 0;
  for (const std::string& name : names) {
    const std::optional<std::string> converted = nameInUtf8(name, encoding);
    if (!converted) continue;
    for (char32_t point : codePoints(*converted)) count += point >= 0x80 ? 1 : 0;
  }
  return count;
}

// Whether a byte of 0x80 to 0x9f of `names` is a Latin letter in the DOS
// code page `encoding`.
bool hasDosLetterByte(const std::vector<std::string>& names, const std::string& encoding) {
  for (const std::string& name : names) {
    for (char c : name) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x80 || u > 0x9F) continue;
      const std::optional<std::string> letter = nameInUtf8(std::string(1, c), encoding);
      if (letter && isLatinLetter(codePoints(*letter).front())) return true;
    }
  }
  return false;
}

// Names in an archive are bytes in one code page; a detector's guess of
// UTF-16 or UTF-32 (a name that starts with FF FE) is never one.
bool isByteEncoding(const std::string& charset) {
  return charset.rfind("UTF-", 0) != 0 && charset.rfind("UCS-", 0) != 0;
}

// ---- the one-byte code pages of other scripts --------------------------

// The Cyrillic code pages, read against each other and against the
// detector's answer: libuchardet takes KOI8-R names for Windows-1255
// (Hebrew) as readily as for KOI8-R, and every byte converts in each.
constexpr const char* kCyrillicEncodings[] = {"WINDOWS-1251", "KOI8-R", "IBM866"};

enum class LetterCase { None, Lower, Upper };

// A letter of the scripts one-byte code pages hold, and its case (Latin,
// Greek and Cyrillic have one); nullopt for anything else (punctuation,
// box drawing, Hebrew points).
std::optional<LetterCase> letterOf(char32_t point) {
  if (point >= 0x400 && point <= 0x4FF) {
    if (point >= 0x410 && point <= 0x42F) return LetterCase::Upper;
    if (point >= 0x430 && point <= 0x44F) return LetterCase::Lower;
    if (point <= 0x40F) return LetterCase::Upper;
    if (point <= 0x45F) return LetterCase::Lower;
    return LetterCase::None;
  }
  if (point >= 0x391 && point <= 0x3A9) return LetterCase::Upper;
  if (point >= 0x3AC && point <= 0x3CE) return LetterCase::Lower;
  if (point >= 0x5D0 && point <= 0x5EA) return LetterCase::None;  // Hebrew
  if (point >= 0x620 && point <= 0x64A) return LetterCase::None;  // Arabic
  if (point >= 0xE01 && point <= 0xE2E) return LetterCase::None;  // Thai
  if (isLatinLetter(point)) return point <= 0xDE ? LetterCase::Upper : LetterCase::Lower;
  return std::nullopt;
}

// How a reading of `names` in `encoding` looks: the share of the
// characters beyond ASCII that are letters, and how many words hold a
// letter where no name puts it: a capital after a small letter ("пРИВЕТ",
// as KOI8-R read as Windows-1251 gives; a word all in capitals counts
// half), a Russian word that starts with ъ, ь, ы or й or that has almost
// no vowels, a Hebrew final form within a word or a plain form at its end.
// Nullopt when a name does not convert.
struct Reading {
  double letterShare = 0;
  /// The words with a letter where no name puts it.
  double oddCase = 0;
};

// The Cyrillic vowels of Russian and Ukrainian, either case.
bool isCyrillicVowel(char32_t point) {
  const char32_t small = point >= 0x410 && point <= 0x42F ? point + 0x20 : point;
  switch (small) {
    case 0x430: case 0x435: case 0x438: case 0x43E: case 0x443: case 0x44B: case 0x44D: case 0x44E: case 0x44F:
    case 0x401: case 0x451: case 0x404: case 0x454: case 0x406: case 0x456: case 0x407: case 0x457:
      return true;
    default:
      return false;
  }
}

std::optional<Reading> readingOf(const std::vector<std::string>& names, const std::string& encoding,
                                 bool countVowels) {
  Reading reading;
  std::size_t beyondAscii = 0;
  std::size_t letters = 0;
  for (const std::string& name : names) {
    const std::optional<std::string> converted = nameInUtf8(name, encoding);
    if (!converted) return std::nullopt;
    LetterCase previous = LetterCase::None;  // of the letter before, in this word
    std::size_t capitals = 0;
    std::size_t length = 0;
    char32_t last = 0;
    bool smallLetter = false;
    bool wordBroken = false;
    std::size_t cyrillic = 0;
    std::size_t vowels = 0;
    auto endWord = [&] {
      if (capitals >= 2 && !smallLetter) reading.oddCase += 0.5;
      // Russian words are about two fifths vowels; one Cyrillic code page
      // read as another swaps most vowels for consonants ("ДОКУМЕНТЫ" in
      // Windows-1251 read as KOI8-R is "днйслемрш").
      // Counted only among the Cyrillic code pages: against another
      // script's reading, all in capitals stays too close to tell.
      if (countVowels && cyrillic >= 4 && vowels * 4 < cyrillic) wordBroken = true;
      if (wordBroken) reading.oddCase += 1;
      // Hebrew ends a word in the final form of כ מ נ פ צ.
      if (length >= 2 && (last == 0x5DB || last == 0x5DE || last == 0x5E0 || last == 0x5E4 || last == 0x5E6)) {
        reading.oddCase += 1;
      }
      capitals = 0;
      length = 0;
      last = 0;
      smallLetter = false;
      wordBroken = false;
      cyrillic = 0;
      vowels = 0;
    };
    for (char32_t point : codePoints(*converted)) {
      const std::optional<LetterCase> letter = point < 0x80 ? std::nullopt : letterOf(point);
      if (point >= 0x80) {
        ++beyondAscii;
        if (letter) ++letters;
      }
      const bool asciiLetter = (point >= 'a' && point <= 'z') || (point >= 'A' && point <= 'Z');
      if (!letter && !asciiLetter) {
        endWord();
        previous = LetterCase::None;
        continue;
      }
      const LetterCase kind = asciiLetter ? (point <= 'Z' ? LetterCase::Upper : LetterCase::Lower) : *letter;
      // No Russian word starts with ъ, ь, ы or (but a few) й; Hebrew
      // read as Windows-1251 starts many so (ת, ר, י).
      if (length == 0 && (point == 0x44A || point == 0x44C || point == 0x44B || point == 0x439 || point == 0x42A ||
                          point == 0x42C || point == 0x42B || point == 0x419)) {
        wordBroken = true;
      }
      // A final form of Hebrew (ך ם ן ף ץ) ends its word.
      if (last == 0x5DA || last == 0x5DD || last == 0x5DF || last == 0x5E3 || last == 0x5E5) wordBroken = true;
      ++length;
      last = point;
      if (point >= 0x400 && point <= 0x45F) {
        ++cyrillic;
        vowels += isCyrillicVowel(point) ? 1 : 0;
      }
      capitals += kind == LetterCase::Upper ? 1 : 0;
      smallLetter = smallLetter || kind == LetterCase::Lower;
      if (previous == LetterCase::Lower && kind == LetterCase::Upper) wordBroken = true;
      previous = kind;
    }
    endWord();
  }
  if (beyondAscii == 0) return std::nullopt;
  reading.letterShare = static_cast<double>(letters) / static_cast<double>(beyondAscii);
  return reading;
}

// Below this share of letters, a reading in another script is not trusted.
constexpr double kLetterShare = 0.8;

// For the answer `charset` of a one-byte code page of another script: the
// reading of the names that looks right among it and the Cyrillic code
// pages (letters, enough of them, the fewest letters where no name puts
// them: capitals, the first letters of Russian words, the final forms of
// Hebrew), when one clearly does. Empty when none does or two look as
// right: leaving the bytes is better than renaming them wrongly.
std::string bestOneByteReading(const std::vector<std::string>& names, const std::string& charset) {
  const std::vector<std::string> own = iconvNamesFor(charset);
  std::vector<std::string> candidates = own;
  const bool cyrillicAnswer = std::any_of(own.begin(), own.end(), [](const std::string& encoding) {
    return std::find(std::begin(kCyrillicEncodings), std::end(kCyrillicEncodings), encoding) !=
           std::end(kCyrillicEncodings);
  });
  for (const char* cyrillic : kCyrillicEncodings) {
    if (std::find(candidates.begin(), candidates.end(), cyrillic) == candidates.end()) {
      candidates.push_back(cyrillic);
    }
  }
  struct Scored {
    std::string encoding;
    double oddCase;
    bool detectors;
  };
  std::vector<Scored> scored;
  for (const std::string& encoding : candidates) {
    const std::optional<Reading> reading = readingOf(names, encoding, cyrillicAnswer);
    if (!reading || reading->letterShare < kLetterShare) continue;
    if (charactersBeyondAscii(names, encoding) < kEnoughCharactersOfOneByte) continue;
    const bool detectors = std::find(own.begin(), own.end(), encoding) != own.end();
    // Of the detector's own names for one code page, the first that reads.
    if (detectors && std::any_of(scored.begin(), scored.end(), [](const Scored& s) { return s.detectors; })) continue;
    scored.push_back({encoding, reading->oddCase, detectors});
  }
  if (scored.empty()) return {};
  double least = scored.front().oddCase;
  for (const Scored& s : scored) least = std::min(least, s.oddCase);
  std::vector<const Scored*> best;
  for (const Scored& s : scored) {
    if (s.oddCase == least) best.push_back(&s);
  }
  return best.size() == 1 ? best.front()->encoding : std::string();
}

}  // namespace

std::optional<std::string> nameInUtf8(std::string_view bytes, const std::string& encoding) {
  if (bytes.empty()) return std::nullopt;
  iconv_t converter = ::iconv_open("UTF-8", encoding.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string input(bytes);
  std::string output(input.size() * 4 + 16, '\0');
  char* in = input.data();
  std::size_t inLeft = input.size();
  char* out = output.data();
  std::size_t outLeft = output.size();
  const std::size_t done = ::iconv(converter, &in, &inLeft, &out, &outLeft);
  const bool flushed = ::iconv(converter, nullptr, nullptr, &out, &outLeft) != static_cast<std::size_t>(-1);
  ::iconv_close(converter);
  if (done == static_cast<std::size_t>(-1) || inLeft != 0 || !flushed) return std::nullopt;
  output.resize(output.size() - outLeft);
  if (output.empty() || !isValidUtf8(output)) return std::nullopt;
  for (char32_t point : codePoints(output)) {
    if (point < 0x20 || point == '/' || (point >= 0x7F && point < 0xA0)) return std::nullopt;
  }
  if (output == "." || output == "..") return std::nullopt;
  return output;
}

std::string detectedCharset(const std::vector<std::string>& names) {
  uchardet_t detector = ::uchardet_new();
  if (detector == nullptr) return {};
  for (const std::string& name : names) {
    ::uchardet_handle_data(detector, name.data(), name.size());
    ::uchardet_handle_data(detector, "\n", 1);
  }
  ::uchardet_data_end(detector);
  std::string charset = ::uchardet_get_charset(detector);
  ::uchardet_delete(detector);
  for (char& c : charset) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return charset;
}

std::string encodingOfNames(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  const std::string charset = detectedCharset(names);
  if (!isByteEncoding(charset)) return {};
  if (!isWesternAnswer(charset) && !isMultiByte(charset)) return bestOneByteReading(names, charset);
  if (!isWesternAnswer(charset)) {
    const std::size_t enough = kEnoughCharacters;
    for (const std::string& encoding : iconvNamesFor(charset)) {
      if (allConvert(names, encoding)) {
        return charactersBeyondAscii(names, encoding) >= enough ? encoding : std::string();
      }
    }
    return {};
  }
  std::string best;
  double bestShare = -1;
  for (const char* encoding : kWesternEncodings) {
    const double share = latinShare(names, encoding);
    if (share > bestShare) {
      bestShare = share;
      best = encoding;
    }
  }
  if (bestShare < kWesternShare) return {};
  const bool dos = best != "WINDOWS-1252";
  if (charactersBeyondAscii(names, best) < kEnoughCharacters && !(dos && hasDosLetterByte(names, best))) return {};
  return best;
}

}  // namespace unfurl
