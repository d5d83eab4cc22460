/*
 * Checks reading, writing and describing property lists in the OpenStep and XML syntaxes, and
 * reading strings tables, against trees and messages spelled out in full. Tables of cases run
 * through parsed, parseError or stringsTable, which unwrap a result and record a test failure when
 * the parse went the wrong way. For the writer the path is a round trip: a value is written,
 * parsed again and compared with the one it began as. The tests share no mutable state, and files
 * come from the samples in the source tree or from a ScratchFile that lives as long as the test.
 */
#include "foundation/property_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <unistd.h>

namespace unfurl {

// Internal linkage: other test files may print values their own way.
static void PrintTo(const PlistValue& value, std::ostream* os) { *os << describePropertyList(value); }

namespace {

// A failed parse is recorded but does not stop the test, so the callers that loop over cases still
// reach the later ones.
PlistValue parsed(std::string_view text) {
  Result<PlistValue> value = parsePropertyList(text);
  EXPECT_TRUE(value.ok()) << "for " << text << ": " << value.status().describe();
  return value.value_or(PlistValue("<parse failed>"));
}

// The message of the failure to parse `text`.
std::string parseError(std::string_view text) {
  Result<PlistValue> value = parsePropertyList(text);
  // The streamed operands are evaluated only when the expectation fails, that is when the parse
  // succeeded, so *value is dereferenced only while there is a value.
  EXPECT_FALSE(value.ok()) << "for " << text << " gave " << describePropertyList(*value);
  return value.status().describe();
}

// Gives nested braces a definite type: inside a PlistValue or PlistArray initializer, a bare list
// of pairs would leave the compiler to pick a constructor. Repeated keys are not reported here.
PlistDictionary dict(std::initializer_list<std::pair<const std::string, PlistValue>> entries) {
  return PlistDictionary(entries);
}

// Zero or a negative count gives an empty string. The depth tests rely on this to build thousands
// of levels without spelling them out.
std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Owns one file on disk: the constructor creates it with the given contents and the destructor
// removes it, so a path taken from it is good only while the object lives. Failures in the
// constructor are recorded as test failures, not thrown.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& contents) {
    // An empty TMPDIR counts as unset. Otherwise the path would begin at the root directory, as
    // "/plist-test-XXXXXX".
    const char* tmp = std::getenv("TMPDIR");
    path_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/plist-test-XXXXXX";
    // mkstemp overwrites the six X's in place with a unique suffix, which is why it gets path_'s
    // own writable buffer. Afterwards path_ is the real name, and the destructor unlinks exactly
    // that.
    int fd = mkstemp(path_.data());
    EXPECT_GE(fd, 0);
    // write returns a signed count, or -1 on failure, hence the cast. A short write fails the
    // expectation too, since the parser would then see a truncated text.
    EXPECT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    close(fd);
  }
  ~ScratchFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// --- Reading the OpenStep syntax ----------------------------------------------

// A dictionary's keys are found by a literal, a view or a string alike, and
// kept in std::string's order (the order a written list and every walk of
// the keys follow), whatever the bytes: prefixes, bytes above 0x7f, a NUL
// inside a key.
TEST(PropertyListDictionary, KeysAreFoundByAnySpellingInTheOrderOfStrings) {
  // The keys holding a NUL are given with their length, because a plain literal would end at the
  // NUL and "a\0b" would become a second "a".
  const std::vector<std::string> keys{"", "a", "ab", "abc", "b", "B", "password_command", "password_commands",
                                      "password_", std::string("a\0b", 3), std::string("a\0", 2), "\xc3\xa9", "\x7f",
                                      "z\xff", "z"};
  PlistDictionary dictionary;
  for (const std::string& key : keys) dictionary[key] = PlistValue("value of " + key);
  std::vector<std::string> sorted = keys;
  // std::string compares bytes as unsigned values, so "\x7f" sorts after "z\xff" and "\xc3\xa9"
  // comes last. A lookup that compared plain signed chars would put that last key first and fail
  // here.
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> walked;
  for (const auto& [key, value] : dictionary) walked.push_back(key);
  EXPECT_EQ(walked, sorted);
  for (const std::string& key : keys) {
    EXPECT_EQ(dictionary.find(key)->second.string(), "value of " + key);
    EXPECT_EQ(dictionary.find(std::string_view(key))->second.string(), "value of " + key);
    // Spelled as a C string, a key reaches up to its first NUL.
    const std::string literal(key.c_str());
    // For "a\0b" and "a\0" the pointer reads as "a", which is a key of its own, so the search
    // still finds an entry, though under the shorter name.
    auto found = dictionary.find(key.c_str());
    ASSERT_NE(found, dictionary.end()) << literal;
    EXPECT_EQ(found->first, literal);
  }
  // Near misses: "password" is a prefix of stored keys, "password_commandx" extends one, and
  // "\xc3" is the first byte of a two-byte key. Comparing lower_bound as well shows that a C
  // string lands at the same place as a std::string even when nothing matches.
  for (const char* missing : {"aa", "password", "password_commandx", "c", "\xc3", "zz", "A"}) {
    EXPECT_EQ(dictionary.find(missing), dictionary.end()) << missing;
    EXPECT_EQ(dictionary.lower_bound(missing), dictionary.lower_bound(std::string(missing))) << missing;
  }
}

TEST(PropertyListSamples, BothSyntaxesOfTheSameTreeAreEqual) {
  std::string dir = std::string(UNFURL_SOURCE_DIR) + "/tests/data/plist/";
  Result<PlistValue> openStep = readPropertyListFile(dir + "sample.plist");
  ASSERT_TRUE(openStep) << openStep.status().describe();
  Result<PlistValue> xml = readPropertyListFile(dir + "sample.xml");
  ASSERT_TRUE(xml) << xml.status().describe();
  // With the two trees equal, checking the OpenStep one against the expected tree below settles
  // the XML one too.
  EXPECT_EQ(*openStep, *xml);

  // Scalars are plain strings here: "42", "3.5" and "YES" stay text and are not turned into
  // numbers or booleans. The name's literal is split before its last "e" because a hex escape
  // takes every hex digit that follows, and \x9Fe would be one escape too large for a char.
  PlistValue expected(PlistArray{
      dict({{"extensions", PlistArray{"tar", "tar.gz", "tgz"}},
            {"command", "tar -xf \"$FILE\""},
            {"display name", "Tape archive"},
            {"enabled", "YES"},
            {"limits", dict({{"size", "42"}, {"ratio", "3.5"}})},
            {"icon", "0fbd77ab"},
            {"empty", ""},
            {"nothing", PlistArray{}},
            {"name", "Gr\xC3\xB6\xC3\x9F" "e"}}),
      "single"});
  EXPECT_EQ(*openStep, expected);
}

TEST(PropertyListOpenStep, ReadsEveryEscape) {
  struct Case {
    const char* text;
    std::string expected;
  };
  // An octal escape stops at three digits or at the first non-octal character: \1234 is \123,
  // which is 83 or "S", followed by "4", and \12x is a newline and "x". Since 8 is no octal digit,
  // \8 merely loses its backslash, as \q does. \UD83D\UDE00 joins as 0x10000 + 0x3D * 0x400 +
  // 0x200 = 0x1F600, written as four bytes of UTF-8.
  const Case cases[] = {
      {R"("a\\b")", "a\\b"},
      {R"("say \"hi\"")", "say \"hi\""},
      {R"("\n\t\r\b\f\v\a")", "\n\t\r\b\f\v\a"},
      {R"("\101\102")", "AB"},
      {R"("\0")", std::string(1, '\0')},
      {R"("\12x")", "\nx"},
      {R"("\1234")", "S4"},  // at most three octal digits
      {R"("\377")", "\xFF"},
      {R"("\8")", "8"},
      {R"("\U00e9")", "\xC3\xA9"},
      {R"("\U20AC")", "\xE2\x82\xAC"},
      {R"("\U0041\U0042")", "AB"},
      {R"("\UD83D\UDE00")", "\xF0\x9F\x98\x80"},  // a surrogate pair is one character
      {R"("\q\'\u\/")", "q'u/"},
      {"\"line\\\nbreak\"", "line\nbreak"},
      {"\"raw \xC3\xBC and\ttab\"", "raw \xC3\xBC and\ttab"},
      {"\"\"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), PlistValue(c.expected)) << c.text;
}

TEST(PropertyListOpenStep, ReadsBareStringsAndData) {
  EXPECT_EQ(parsed("$HOME/x+y:z.w_v-1"), PlistValue("$HOME/x+y:z.w_v-1"));
  EXPECT_EQ(parsed("Gr\xC3\xB6\xC3\x9F" "e"), PlistValue("Gr\xC3\xB6\xC3\x9F" "e"));
  // The slashes stay in the string because they come after its first characters; at the start of a
  // token "//" would open a comment.
  EXPECT_EQ(parsed("(http://example.com/a//b)"), PlistValue(PlistArray{"http://example.com/a//b"}));
  // Data is kept as its hex text, not decoded: blanks and line breaks are dropped while the case
  // of the digits stays.
  EXPECT_EQ(parsed("< 0F bd\n77 >"), PlistValue("0Fbd77"));
  // Empty data cannot be told from an empty string once read, as both become "".
  EXPECT_EQ(parsed("<>"), PlistValue(""));
}

TEST(PropertyListOpenStep, AcceptsCommentsWhereverBlanksMayBe) {
  // The text puts comments between every kind of token, including right against a bare key, and
  // ends the array with a trailing comma, which adds no element. Inside the quoted string the
  // comment marks are ordinary characters.
  const char* text =
      "/* lead */{/* after brace */key/**/=/* after = */value /* before ; */;// line comment\n"
      "  list = ( // after paren\n"
      "     a /* before comma */ , /* after comma */ b , // trailing comma\n"
      "  ) ;\n"
      "  \"quoted\" = \"text /* not a comment */ // nor this\";\n"
      "  multi = /* several\n lines\n */ m;\n"
      "}// trailing\n"
      "/* final */";
  PlistValue expected(dict({{"key", "value"},
                            {"list", PlistArray{"a", "b"}},
                            {"quoted", "text /* not a comment */ // nor this"},
                            {"multi", "m"}}));
  EXPECT_EQ(parsed(text), expected);
  // "/" belongs to bare strings, but "/*" always opens a comment.
  EXPECT_EQ(parsed("(a/*b*/, c//d)"), PlistValue(PlistArray{"a", "c//d"}));
}

TEST(PropertyListOpenStep, DuplicateKeysKeepTheLastValue) {
  // The later value replaces the earlier one whole, even when its kind differs: the string 1 gives
  // way to an array.
  EXPECT_EQ(parsed("{ a = 1; b = 2; a = (3); }"), PlistValue(dict({{"a", PlistArray{"3"}}, {"b", "2"}})));
}

TEST(PropertyListOpenStep, EmptyContainers) {
  EXPECT_EQ(parsed("{}"), PlistValue(PlistDictionary{}));
  EXPECT_EQ(parsed("( )"), PlistValue(PlistArray{}));
  EXPECT_EQ(parsed("({}, (), \"\")"), PlistValue(PlistArray{PlistDictionary{}, PlistArray{}, ""}));
}

// A line of 0 stands for a fault with no line to report, as with empty input, and the message then
// has no line prefix. The name is shown only when a case fails.
struct ErrorCase {
  const char* name;
  std::string text;
  int line;
  std::string reason;
};

void expectErrors(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    // No file named, then the line and the reason.
    EXPECT_EQ(parseError(c.text), (PlistError{"", c.line, c.reason}).describe()) << c.name;
  }
}

TEST(PropertyListOpenStep, ReportsFaultsWithLineAndReason) {
  expectErrors({
      {"unterminated string", "{\n  a = b;\n  c = \"abc;\n}\n", 4, "unterminated quoted string (started on line 3)"},
      {"unterminated string after escape", "\"abc\\", 1, "unterminated quoted string (started on line 1)"},
      {"unterminated comment", "{ a = b; /* note\n\n", 2, "unterminated comment (started on line 1)"},
      {"unterminated array", "(\n  a,\n  b\n", 3, "unterminated array (started on line 1)"},
      {"unterminated array after comma", "(a,", 1, "unterminated array (started on line 1)"},
      {"unterminated dictionary", "{\n  a = b;\n", 2, "unterminated dictionary (started on line 1)"},
      {"unterminated inner dictionary", "{ a = (b, c);\n  d = {\n    e = f;\n}\n", 4,
       "unterminated dictionary (started on line 1)"},
      {"unterminated dictionary after key", "{\n  a", 2, "unterminated dictionary (started on line 1)"},
      {"unterminated data", "( <0fbd", 1, "unterminated data (started on line 1)"},
      {"missing semicolon", "{\n  a = b\n  c = d;\n}", 2, "expected ';' after value in dictionary, found 'c'"},
      {"missing semicolon before brace", "{ a = b }", 1, "expected ';' after value in dictionary, found '}'"},
      {"missing value", "{ a = }", 1, "expected a value, found '}'"},
      {"missing equals", "{ a b; }", 1, "expected '=' after key a, found 'b'"},
      {"container as key", "{ (a) = b; }", 1, "expected a key or '}' in dictionary, found '('"},
      {"wrong closer for dictionary", "{ a = b; )", 1, "expected a key or '}' in dictionary, found ')'"},
      {"missing comma", "(a b)", 1, "expected ',' or ')' after value in array, found 'b'"},
      {"wrong closer for array", "(a }", 1, "expected ',' or ')' after value in array, found '}'"},
      {"double comma", "(a,,b)", 1, "expected a value, found ','"},
      {"stray closer", ")", 1, "expected a value, found ')'"},
      {"control byte", "\x01", 1, "expected a value, found byte 0x01"},
      {"trailing garbage", "(a)\n)", 2, "expected end of input after the property list, found ')'"},
      {"two values", "a b", 1, "expected end of input after the property list, found 'b'"},
      {"empty", "", 0, "empty property list"},
      {"only comments", "  /* c */ // d\n\n", 0, "empty property list"},
      {"odd data", "<0fb>", 1, "odd number of hex digits in data"},
      {"bad data", "<0fx>", 1, "invalid 'x' in data"},
      {"octal too large", R"("\400")", 1, "octal escape larger than \\377"},
      {"short \\U", R"("\U12")", 1, "expected 4 hex digits after \\U, found '\"'"},
      {"lone surrogate", R"("\UD800x")", 1, "unpaired surrogate in \\U escape"},
      {"CRLF lines", "{\r\n a = b\r\n c = d;\r\n}", 2, "expected ';' after value in dictionary, found 'c'"},
      {"CR lines", "{\r a = b;\r c = ;\r}", 3, "expected a value, found ';'"},
      // Comments and quoted strings are read as whole spans; the lines they
      // hold are counted all the same, whatever ends them.
      {"CRLF lines in a comment", "{\r\n /* a\r\n b\r\n */ a = ;\r\n}", 4, "expected a value, found ';'"},
      {"CR lines in a comment", "{ /* a\r\rb */\r a = ;\r}", 4, "expected a value, found ';'"},
      {"mixed lines in a string", "{ a = \"x\ry\r\nz\nw\"; b = ;\n}", 4, "expected a value, found ';'"},
      {"an escaped CR of a CRLF", "{ a = \"x\\\r\ny\"; b = ;\r\n}", 2, "expected a value, found ';'"},
      {"a line comment before CRLF", "{ // note\r\n a = ;\r\n}", 2, "expected a value, found ';'"},
      {"a line comment before CR", "{ // note\r a = ;\r}", 2, "expected a value, found ';'"},
      {"unterminated comment of CR lines", "{ a = b; /* x\r\r", 2, "unterminated comment (started on line 1)"},
      {"a comment that closes at once", "{ a = /*/ b; */ ;\n}", 1, "expected a value, found ';'"},
  });
}

// --- Reading XML ------------------------------------------------------------

TEST(PropertyListXml, ReadsEveryScalarKindAsText) {
  // Blanks matter differently by element: a string keeps its own, with CRLF read as one newline,
  // while the integer loses those around it and the data loses all of them, leaving the base64
  // text undecoded.
  const char* text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "  <key>string</key> <string> spaced\r\n text </string>\n"
      "  <key>integer</key> <integer> -42 </integer>\n"
      "  <key>real</key> <real>3.25e2</real>\n"
      "  <key>date</key> <date>2024-01-02T03:04:05Z</date>\n"
      "  <key>data</key> <data>\n    AAEC\n    AwQ=\n  </data>\n"
      "  <key>yes</key> <true/>\n"
      "  <key>no</key> <false></false>\n"
      "  <key>empty string</key> <string/>\n"
      "  <key>empty dict</key> <dict/>\n"
      "  <key>empty array</key> <array></array>\n"
      "  <key/> <string>empty key</string>\n"
      "</dict>\n"
      "</plist>\n";
  // true and false become "YES" and "NO", the words an OpenStep list would hold. The self-closed
  // and the empty paired forms give the same values, and an empty key element is a valid key.
  PlistValue expected(dict({{"string", " spaced\n text "},
                            {"integer", "-42"},
                            {"real", "3.25e2"},
                            {"date", "2024-01-02T03:04:05Z"},
                            {"data", "AAECAwQ="},
                            {"yes", "YES"},
                            {"no", "NO"},
                            {"empty string", ""},
                            {"empty dict", PlistDictionary{}},
                            {"empty array", PlistArray{}},
                            {"", "empty key"}}));
  EXPECT_EQ(parsed(text), expected);
}

TEST(PropertyListXml, ResolvesEntitiesAndCdata) {
  struct Case {
    const char* content;
    std::string expected;
  };
  // A CDATA section ends at the first "]]>", so the "]]" followed by a blank is content, and
  // "&lt;" inside one stays four characters. Text, CDATA and the text after a comment are joined
  // into one string, as in "before".
  const Case cases[] = {
      {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
      {"&#65;&#x42;&#X43;", "ABC"},
      {"&#xe9;&#8364;&#x1F600;", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"<![CDATA[<b> & ]] ]]>", "<b> & ]] "},
      {"a<![CDATA[&lt;]]>b&amp;", "a&lt;b&"},
      {"<![CDATA[x\r\ny]]>", "x\ny"},
      {"be<!-- comment -->fore", "before"},
  };
  for (const Case& c : cases) {
    std::string text = std::string("<plist><string>") + c.content + "</string></plist>";
    EXPECT_EQ(parsed(text), PlistValue(c.expected)) << c.content;
  }
}

TEST(PropertyListXml, AcceptsMarkupAroundTheValue) {
  // The quoted '>' in version='1>0' must not end the tag, and the blanks, comments and processing
  // instruction between the elements add nothing to the array.
  EXPECT_EQ(parsed("  <!-- lead -->\n<?xml version='1.0'?>\n<plist version='1>0'>\n"
                   "<!-- before --><array><!-- in --> <string>a</string> <?pi x?> </array>\n"
                   "</plist>\n<!-- after -->\n"),
            PlistValue(PlistArray{"a"}));
  // A root value without the plist element.
  EXPECT_EQ(parsed("<?xml version=\"1.0\"?><array><string>a</string></array>"), PlistValue(PlistArray{"a"}));
  // The same rule as in the OpenStep syntax: the last value of a key wins.
  EXPECT_EQ(parsed("<plist><dict><key>a</key><string>1</string><key>a</key><string>2</string></dict></plist>"),
            PlistValue(dict({{"a", "2"}})));
}

TEST(PropertyListXml, ReportsFaultsWithLineAndReason) {
  expectErrors({
      {"mismatched container", "<plist>\n<dict>\n<key>a</key>\n<string>b</string>\n</array>\n</plist>", 5,
       "mismatched closing tag </array>: expected </dict> (opened on line 2)"},
      {"mismatched scalar", "<plist>\n<string>a</str></plist>", 2,
       "mismatched closing tag </str>: expected </string> (opened on line 2)"},
      {"unknown element", "<plist>\n<integr>1</integr>\n</plist>", 2, "unknown element <integr>"},
      {"key without value", "<plist><dict>\n<key>a</key>\n</dict></plist>", 2, "key a has no value in <dict>"},
      {"key after key", "<plist><dict>\n<key>a</key>\n<key>b</key><string>c</string></dict></plist>", 2,
       "key a has no value in <dict>"},
      {"value without key", "<plist><dict>\n<string>x</string></dict></plist>", 2,
       "expected <key> in <dict>, found <string>"},
      {"key outside dict", "<plist><array><key>a</key></array></plist>", 1, "<key> outside of a <dict>"},
      {"unterminated array", "<plist>\n<array>\n<string>a</string>\n", 3, "unterminated <array> (opened on line 2)"},
      {"unterminated string", "<plist><string>abc", 1, "unterminated <string> (opened on line 1)"},
      {"unterminated tag", "<plist><string attr=\"x", 1, "unterminated tag <string (started on line 1)"},
      {"attributes run together", "<plist version=\"1.0\"version=\"1.1\"><true/></plist>", 1,
       "attributes of <plist> not separated by blanks"},
      {"attribute given twice", "<plist version=\"1.0\" version=\"1.1\"><true/></plist>", 1,
       "attribute version given twice"},
      {"markup in an attribute", "<plist version=\"<1\"><true/></plist>", 1, "a '<' in an attribute value"},
      {"unknown entity in an attribute", "<plist\nversion=\"&v;\"><true/></plist>", 2, "unknown entity &v;"},
      {"unterminated comment", "<plist>\n<!-- x\n", 2, "unterminated comment (started on line 2)"},
      {"unterminated CDATA", "<plist><string><![CDATA[x", 1, "unterminated CDATA section (started on line 1)"},
      {"unknown entity", "<plist><string>&nbsp;</string></plist>", 1, "unknown entity &nbsp;"},
      {"declared entities are not expanded",
       "<!DOCTYPE plist [<!ENTITY x \"boom\">]>\n<plist><string>&x;</string></plist>", 2, "unknown entity &x;"},
      {"unterminated entity", "<plist><string>&amp</string></plist>", 1, "unterminated entity reference"},
      {"NUL character", "<plist><string>&#0;</string></plist>", 1, "invalid character reference &#0;"},
      {"surrogate character", "<plist><string>&#xD800;</string></plist>", 1,
       "invalid character reference &#xD800;"},
      {"too large character", "<plist><string>&#x110000;</string></plist>", 1,
       "invalid character reference &#x110000;"},
      {"text in dict", "<plist><dict>oops</dict></plist>", 1, "unexpected text oops in <dict>"},
      {"element inside string", "<plist><string>a<b/></string></plist>", 1, "unexpected element <b> inside <string>"},
      {"two values", "<plist><string>a</string>\n<string>b</string></plist>", 2, "<plist> holds more than one value"},
      {"trailing garbage", "<plist><string>a</string></plist>\nx", 2,
       "expected end of input after the property list, found 'x'"},
      {"empty plist element", "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"/>", 2, "empty property list"},
      {"plist without value", "<plist>\n</plist>", 2, "empty property list"},
      {"only a declaration", "<?xml version=\"1.0\"?>\n", 0, "empty property list"},
      {"content in true", "<plist><true>x</true></plist>", 1, "<true> must be empty"},
      {"stray closing tag", "<plist><string>a</string></plist></plist>", 1,
       "expected end of input after the property list, found '<'"},
  });
}

// --- Depth ------------------------------------------------------------------

std::string nestedArrays(int depth, bool xml) {
  // The plist element is not counted as a level: the XML text for a given depth holds exactly that
  // many arrays inside it, and both syntaxes reach the limit at the same depth.
  if (xml) return "<plist>" + repeated("<array>", depth) + repeated("</array>", depth) + "</plist>";
  return repeated("(", depth) + repeated(")", depth);
}

TEST(PropertyListDepth, AcceptsTheLimitAndRefusesOneMore) {
  for (bool xml : {false, true}) {
    SCOPED_TRACE(xml ? "XML" : "OpenStep");
    // Exactly kMaxPlistDepth levels must pass. The assertion after it stops the test if they do
    // not, since the round trip dereferences the result.
    Result<PlistValue> atLimit = parsePropertyList(nestedArrays(kMaxPlistDepth, xml));
    ASSERT_TRUE(atLimit);
    // Written out and read back: deep values survive writing and destruction.
    EXPECT_EQ(parsed(writePropertyList(*atLimit)), *atLimit);

    EXPECT_EQ(parseError(nestedArrays(kMaxPlistDepth + 1, xml)), "1: nesting deeper than 512 levels");
  }
  // Dictionaries count towards the same limit as arrays. The entries are closed properly, so depth
  // is the one fault in the text.
  EXPECT_THAT(parseError(repeated("{a=", kMaxPlistDepth + 1) + "b" + repeated(";}", kMaxPlistDepth + 1)),
              ::testing::EndsWith(": nesting deeper than 512 levels"));
}

TEST(PropertyListDepth, HugeNestingIsAnErrorNotACrash) {
  for (bool xml : {false, true}) {
    SCOPED_TRACE(xml ? "XML" : "OpenStep");
    // 10000 levels is about twenty times the limit. A reader that recursed without a bound could
    // exhaust the stack here and bring down the whole test program instead of returning an error.
    EXPECT_THAT(parseError(nestedArrays(10000, xml)), ::testing::EndsWith(": nesting deeper than 512 levels"));
    // Unclosed: the reader must give up at the limit, not at the end.
    std::string unclosed = xml ? "<plist>" + repeated("<dict><key>k</key>", 10000) : repeated("{k=", 10000);
    // Had the reader gone on to the end, the message would be about an unterminated dictionary, so
    // the ending of the message shows where it stopped.
    EXPECT_THAT(parseError(unclosed), ::testing::EndsWith(": nesting deeper than 512 levels"));
  }
}

// --- Writing ----------------------------------------------------------------

TEST(PropertyListWriting, IndentsFourSpacesPerLevel) {
  // The inner array is made a PlistValue first: Clang 14 reads
  // PlistArray{PlistArray{...}} as a copy of the inner array, GCC as an
  // array holding it.
  PlistValue value(dict({{"args", PlistArray{"-c", "a b"}},
                         {"empty", PlistArray{}},
                         {"name", "tar"},
                         {"nested", dict({{"k", ""}, {"list", PlistArray{PlistValue(PlistArray{"x"})}}})},
                         {"none", PlistDictionary{}}}));
  // Entries come out in key order, which makes the text predictable. Every dictionary entry ends
  // with ';', while array items are parted by ',' with none after the last. Empty containers stay
  // on one line, and one newline ends the whole text.
  EXPECT_EQ(writePropertyList(value),
            "{\n"
            "    args = (\n"
            "        -c,\n"
            "        \"a b\"\n"
            "    );\n"
            "    empty = ();\n"
            "    name = tar;\n"
            "    nested = {\n"
            "        k = \"\";\n"
            "        list = (\n"
            "            (\n"
            "                x\n"
            "            )\n"
            "        );\n"
            "    };\n"
            "    none = {};\n"
            "}\n");
  EXPECT_EQ(writePropertyList(PlistValue("tar")), "tar\n");
}

TEST(PropertyListWriting, QuotesWhatCannotBeBare) {
  struct Case {
    std::string value;
    const char* written;
  };
  const Case cases[] = {
      {"$HOME/a:b+c.d_e-1", "$HOME/a:b+c.d_e-1"},
      {"a//b", "a//b"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a;b", "\"a;b\""},
      {"Gr\xC3\xB6\xC3\x9F" "e", "\"Gr\xC3\xB6\xC3\x9F" "e\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\t\r\x01\x7F", R"("\n\t\015\001\177")"},
      {std::string("\0", 1) + "1", R"("\0001")"},
      {"//x", "\"//x\""},  // would read back as a comment
      {"/*x", "\"/*x\""},
      {"a/*x", "\"a/*x\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(writePropertyList(PlistValue(c.value)), std::string(c.written) + "\n") << c.written;
    // Reading the expected text back shows that the quoting chosen loses nothing, apart from being
    // the spelling expected.
    EXPECT_EQ(parsed(c.written), PlistValue(c.value)) << c.written;
  }
}

// Builds a string, an array or a dictionary, with up to five children a container. From depth 4 on
// it gives strings alone, which ends the recursion: starting at 0, a tree has at most five levels
// and 5 * 5 * 5 * 5 = 625 strings as leaves.
PlistValue randomValue(std::mt19937& random, int depth) {
  auto randomString = [&] {
    std::string s(std::uniform_int_distribution<int>(0, 12)(random), '\0');
    // Bias towards the characters that matter to the syntax.
    static const std::string kSpecial = "\\\"/*;=,(){}<> \n\t\r-$_.";
    // About one character in four comes from the special set and the rest from all 256 byte
    // values, so strings need not be valid UTF-8 and may hold NULs. The numbers are drawn as int
    // because the standard does not allow char as the type of a uniform_int_distribution.
    for (char& c : s) {
      c = std::uniform_int_distribution<int>(0, 3)(random) == 0
              ? kSpecial[std::uniform_int_distribution<size_t>(0, kSpecial.size() - 1)(random)]
              : static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
    }
    return s;
  };
  int kind = depth >= 4 ? 0 : std::uniform_int_distribution<int>(0, 2)(random);
  if (kind == 0) return PlistValue(randomString());
  int count = std::uniform_int_distribution<int>(0, 5)(random);
  if (kind == 1) {
    PlistArray array;
    for (int i = 0; i < count; ++i) array.push_back(randomValue(random, depth + 1));
    return PlistValue(std::move(array));
  }
  PlistDictionary entries;
  // Two equal keys, such as two empty strings, leave one entry holding the later value, so a
  // dictionary can end up smaller than count.
  for (int i = 0; i < count; ++i) entries[randomString()] = randomValue(random, depth + 1);
  return PlistValue(std::move(entries));
}

TEST(PropertyListWriting, RandomValuesRoundTrip) {
  // The fixed seed makes a failure repeat from run to run. The distributions are left to the
  // standard library, so another library may draw other values from the same seed.
  std::mt19937 random(20240611);
  for (int i = 0; i < 500; ++i) {
    PlistValue value = randomValue(random, 0);
    std::string text = writePropertyList(value);
    Result<PlistValue> back = parsePropertyList(text);
    // Assertions end the test at the first bad value, and printing its text gives what is needed
    // to reproduce the failure by hand.
    ASSERT_TRUE(back) << back.status().describe() << "\n" << text;
    ASSERT_EQ(*back, value) << text;
  }
  std::string everyByte;
  // The counter is an int because a char could not reach 256 and the loop would not end.
  for (int c = 0; c < 256; ++c) everyByte += static_cast<char>(c);
  // The same 256 bytes serve as a key and as an array item, since both places must be quoted when
  // written.
  PlistValue value(dict({{everyByte, PlistArray{everyByte}}}));
  EXPECT_EQ(parsed(writePropertyList(value)), value);
}

TEST(PropertyListWriting, DescribesOnOneLine) {
  struct Case {
    PlistValue value;
    const char* described;
  };
  // Unlike the written form, there is no indentation and no final newline, and a newline inside a
  // string shows as \n, so the description stays on one line. A dictionary keeps a blank after its
  // last ';', as in "{a = b; }".
  const Case cases[] = {
      {PlistArray{"-c"}, "(-c)"},
      {PlistArray{"-c", "a b"}, "(-c, \"a b\")"},
      {PlistArray{}, "()"},
      {PlistArray{"", PlistArray{"x"}, "a\nb"}, "(\"\", (x), \"a\\nb\")"},
      {dict({{"a", "b"}}), "{a = b; }"},
      {dict({{"a", "b"}, {"c d", PlistArray{"e"}}}), "{a = b; \"c d\" = (e); }"},
      {PlistDictionary{}, "{}"},
      {PlistValue("x y"), "\"x y\""},
  };
  for (const Case& c : cases) EXPECT_EQ(describePropertyList(c.value), c.described);
}

// --- Strings tables ----------------------------------------------------------

PlistDictionary stringsTable(std::string_view text) {
  Result<PlistDictionary> table = parseStringsTable(text);
  EXPECT_TRUE(table) << "for " << text << ": " << table.status().describe();
  // A failed parse comes back as an empty table. Where a case expects an empty table the
  // comparison alone would pass, so the expectation above is what catches the failure.
  return table.value_or(PlistDictionary{});
}

TEST(PropertyListStrings, ReadsPairsWithBomAndComments) {
  // The pairs stand without braces around them. The bare Quit and the quoted "Quit" are the same
  // key, so the later "Schließen" replaces "Beenden". Literals are split where an "f" or "e" after
  // a hex escape would be taken as one of its digits.
  EXPECT_EQ(stringsTable("\xEF\xBB\xBF/* Menu titles */\n"
                         "\"Open\" = \"\xC3\x96" "ffnen\"; // verb\n"
                         "// alone\n"
                         "\"Size\" /* odd */ = \"Gr\xC3\xB6\xC3\x9F" "e: %@\";\n"
                         "Quit = Beenden;\n"
                         "\xC3\x9C" "bersicht = \"\xC3\x9C" "bersicht\";\n"
                         "\"Quit\" = \"Schlie\xC3\x9F" "en\";\n"),
            dict({{"Open", "\xC3\x96" "ffnen"},
                  {"Size", "Gr\xC3\xB6\xC3\x9F" "e: %@"},
                  {"Quit", "Schlie\xC3\x9F" "en"},
                  {"\xC3\x9C" "bersicht", "\xC3\x9C" "bersicht"}}));
}

// With a byte order mark, in either byte order.
std::string utf16(std::u16string_view text, bool littleEndian) {
  // The mark's two bytes tell the reader the order of those that follow: U+00F6 comes out as F6 00
  // in little-endian order and as 00 F6 in big-endian order. A character beyond U+FFFF is already
  // two units in the view, and each unit is split by itself.
  std::string out = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
  for (char16_t unit : text) {
    char high = static_cast<char>(unit >> 8);
    char low = static_cast<char>(unit & 0xFF);
    out += littleEndian ? low : high;
    out += littleEndian ? high : low;
  }
  return out;
}

constexpr std::u16string_view kUtf16Table = u"/* c */ \"Gr\u00F6\u00DFe\" = \"Ma\u00DFe \U0001F600\";\n";
const PlistDictionary kUtf16Expected = dict({{"Gr\xC3\xB6\xC3\x9F" "e", "Ma\xC3\x9F" "e \xF0\x9F\x98\x80"}});

TEST(PropertyListStrings, ReadsOtherForms) {
  struct Case {
    const char* name;
    std::string text;
    PlistDictionary expected;
  };
  // Text that is empty or holds only comments is a valid, empty table, whereas parsePropertyList
  // reports it as an error.
  const Case cases[] = {
      {"empty", "", {}},
      {"only comments", "\xEF\xBB\xBF /* nothing */\n// here\n", {}},
      {"dictionary in braces", "/* c */ { a = b; }", dict({{"a", "b"}})},
      {"XML dictionary", "<?xml version=\"1.0\"?><plist><dict><key>a</key><string>b</string></dict></plist>",
       dict({{"a", "b"}})},
      {"UTF-16LE", utf16(kUtf16Table, true), kUtf16Expected},
      {"UTF-16BE", utf16(kUtf16Table, false), kUtf16Expected},
  };
  for (const Case& c : cases) EXPECT_EQ(stringsTable(c.text), c.expected) << c.name;
}

TEST(PropertyListStrings, ReportsFaults) {
  struct Case {
    const char* name;
    std::string text;
    int line;
    const char* reason;
  };
  const Case cases[] = {
      {"missing semicolon", "\"a\" = \"b\"\n\"c\" = \"d\";\n", 1, "expected ';' after value in dictionary, found '\"'"},
      {"missing last semicolon", "\"a\" = \"b\";\n\"c\" = \"d\"\n", 2,
       "expected ';' after value in dictionary, found end of input"},
      {"missing value at end", "\"a\" =", 1, "expected a value, found end of input"},
      {"missing equals at end", "\"a\"\n", 1, "expected '=' after key a, found end of input"},
      {"stray brace", "\"a\" = \"b\"; }", 1, "expected a key, found '}'"},
      {"unterminated string", "\"a\" = \"b\";\n\"c = d;\n", 2, "unterminated quoted string (started on line 2)"},
      {"XML array", "<plist><array/></plist>", 0, "a strings table must be a dictionary"},
      {"odd UTF-16", std::string("\xFF\xFE\"", 3), 0, "invalid UTF-16 text: odd number of bytes"},
      {"lone UTF-16 surrogate", std::string("\xFF\xFE\x00\xD8\"\x00", 6), 0, "invalid UTF-16 text: unpaired surrogate"},
  };
  for (const Case& c : cases) {
    const Result<PlistDictionary> table = parseStringsTable(c.text);
    EXPECT_FALSE(table) << c.name;
    EXPECT_EQ(table.status().describe(), (PlistError{"", c.line, c.reason}).describe()) << c.name;
  }
}

// --- Files and errors ---------------------------------------------------------

TEST(PropertyListFiles, MissingFileIsAnErrorNamingIt) {
  const std::string path = "/nonexistent-unfurl-dir/filesConfig.plist";
  const Result<PlistValue> list = readPropertyListFile(path);
  EXPECT_FALSE(list);
  // The reason ends with the system's own text for a missing file. No line follows the path,
  // because nothing was read.
  EXPECT_EQ(list.status().describe(), path + ": cannot read file: No such file or directory");

  const Result<PlistDictionary> table = readStringsFile(path);
  EXPECT_FALSE(table);
  EXPECT_EQ(table.status().describe(), list.status().describe());
}

TEST(PropertyListFiles, ParseErrorsNameTheFile) {
  ScratchFile bad("{\n  a = b\n}\n");
  const Result<PlistValue> list = readPropertyListFile(bad.path());
  EXPECT_FALSE(list);
  EXPECT_EQ(list.status().describe(), bad.path() + ":2: expected ';' after value in dictionary, found '}'");
  const Result<PlistDictionary> badTable = readStringsFile(bad.path());
  EXPECT_FALSE(badTable);
  // Only the file prefix is checked for the strings reader, which leaves the line and reason to
  // the tests that parse from memory.
  EXPECT_THAT(badTable.status().describe(), ::testing::StartsWith(bad.path() + ":"));

  ScratchFile good("\xEF\xBB\xBF\"a\" = \"b\";\n");
  Result<PlistDictionary> table = readStringsFile(good.path());
  ASSERT_TRUE(table);
  EXPECT_EQ(*table, dict({{"a", "b"}}));
}

TEST(PropertyListErrors, DescribeLeavesOutUnknownParts) {
  // An empty file name and a line of 0 mean unknown, and each is left out together with its colon.
  // With both missing, the bare reason remains.
  EXPECT_EQ((PlistError{"f.plist", 3, "bad"}).describe(), "f.plist:3: bad");
  EXPECT_EQ((PlistError{"f.plist", 0, "bad"}).describe(), "f.plist: bad");
  EXPECT_EQ((PlistError{"", 3, "bad"}).describe(), "3: bad");
  EXPECT_EQ((PlistError{"", 0, "bad"}).describe(), "bad");
}

TEST(PropertyListValue, LooksUpKeys) {
  PlistValue value(dict({{"name", "tar"}, {"list", PlistArray{"a"}}}));
  // The assertion has to come before the dereference: a null pointer would otherwise crash the
  // program instead of failing this test.
  ASSERT_NE(value.objectForKey("list"), nullptr);
  EXPECT_EQ(*value.objectForKey("list"), PlistValue(PlistArray{"a"}));
  ASSERT_NE(value.stringForKey("name"), nullptr);
  EXPECT_EQ(*value.stringForKey("name"), "tar");
  // The key exists but holds an array, and stringForKey answers null just as for a missing key.
  // Callers that must tell the two apart need objectForKey.
  EXPECT_EQ(value.stringForKey("list"), nullptr);
  EXPECT_EQ(value.objectForKey("missing"), nullptr);
  // Asking a string or an array for a key gives null and is no error, so a lookup needs no check
  // of the value's kind first. An array that contains the text "name" does not count as having
  // that key.
  EXPECT_EQ(PlistValue("text").objectForKey("name"), nullptr);
  EXPECT_EQ(PlistValue(PlistArray{"name"}).stringForKey("name"), nullptr);
}

}  // namespace
}  // namespace unfurl
