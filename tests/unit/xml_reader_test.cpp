/*
 * Feeds short literal documents to the XML reader and compares the element tree, byte offsets,
 * decoded text and fault messages it gives back. Accepted documents are checked through the parsed
 * root and its children, while refused ones mostly go through a helper that turns the failed
 * result into its description. The last test closes the loop by parsing what the escaping function
 * wrote. The tests share no state, so they can run in any order.
 */
#include "foundation/xml_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace unfurl {
namespace {

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. If the text parses
// after all, the failure is recorded with that text and the caller's comparison still runs.
std::string parseFault(std::string_view text) {
  Result<XmlElement> root = parseXml(text);
  EXPECT_FALSE(root) << text;
  return root.status().describe();
}

TEST(XmlTree, KeepsTheOffsetsAndLinesOfEveryElement) {
  const std::string text =
      "<?xml version=\"1.0\"?>\n"
      "<!-- head -->\n"
      "<actions>\n"
      "<action>\n"
      "\t<name>Compress</name>\n"
      "\t<directories/>\n"
      "</action>\n"
      "</actions>\n";
  Result<XmlElement> root = parseXml(text);
  ASSERT_TRUE(root) << root.status().describe();
  EXPECT_EQ(root->name, "actions");
  EXPECT_EQ(root->line, 3);
  // The end offset is one past the closing '>', so end minus begin is the length of the whole
  // element, tags included.
  EXPECT_EQ(text.substr(root->begin, root->end - root->begin),
            "<actions>\n<action>\n\t<name>Compress</name>\n\t<directories/>\n</action>\n</actions>");
  EXPECT_EQ(text.substr(root->contentBegin, root->contentEnd - root->contentBegin),
            "\n<action>\n\t<name>Compress</name>\n\t<directories/>\n</action>\n");
  ASSERT_EQ(root->children.size(), 1u);
  const XmlElement& action = root->children[0];
  EXPECT_EQ(action.line, 4);
  // A child's offsets index the whole document, not its parent's content, so they apply to the
  // same string at any depth.
  EXPECT_EQ(text.substr(action.begin, action.end - action.begin),
            "<action>\n\t<name>Compress</name>\n\t<directories/>\n</action>");
  ASSERT_EQ(action.children.size(), 2u);
  const XmlElement* name = action.child("name");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text, "Compress");
  EXPECT_EQ(name->line, 5);
  EXPECT_EQ(text.substr(name->contentBegin, name->contentEnd - name->contentBegin), "Compress");
  const XmlElement* empty = action.child("directories");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(text.substr(empty->begin, empty->end - empty->begin), "<directories/>");
  // A self-closing element has an empty content range placed after its "/>". Text inserted at
  // contentBegin would therefore land behind the element, not inside it.
  EXPECT_EQ(empty->contentBegin, empty->end);
  EXPECT_EQ(empty->contentEnd, empty->end);
  EXPECT_EQ(action.child("missing"), nullptr);

  // Splicing by the offsets leaves every other byte alone.
  std::string edited = text.substr(0, name->contentBegin) + "Pack" + text.substr(name->contentEnd);
  EXPECT_EQ(edited, "<?xml version=\"1.0\"?>\n<!-- head -->\n<actions>\n<action>\n\t<name>Pack</name>\n"
                    "\t<directories/>\n</action>\n</actions>\n");
}

TEST(XmlTree, DecodesTextAndAttributes) {
  struct Case {
    const char* text;
    std::string expectedText;
    std::string expectedAttribute;
  };
  // An element's text joins the character data directly inside it: in the third case the child,
  // the comment and the processing instruction add nothing, and CDATA is taken without decoding.
  // Numeric references become UTF-8, so &#xe9; gives two bytes, &#8364; three and &#x1F600; four.
  const Case cases[] = {
      {"<a v='x &amp; &quot;y&quot;'>&lt;b&gt; &amp; &apos;c&apos;</a>", "<b> & 'c'", "x & \"y\""},
      {"<a v=\"&#65;&#x42;\">&#xe9;&#8364;&#x1F600;</a>", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "AB"},
      {"<a v='1'>one<b/>two<!-- no --><![CDATA[<three> & ]]><?pi x?>four</a>", "onetwo<three> & four", "1"},
      // Line ends in character data read as "\n".
      {"<a v=''>x\r\ny\rz<![CDATA[\r\n]]></a>", "x\ny\nz\n", ""},
  };
  for (const Case& c : cases) {
    Result<XmlElement> root = parseXml(c.text);
    // ASSERT ends the test at the first refused case, since the lines below read through the root.
    ASSERT_TRUE(root) << c.text << ": " << root.status().describe();
    EXPECT_EQ(root->text, c.expectedText) << c.text;
    EXPECT_EQ(root->attributes.at("v"), c.expectedAttribute) << c.text;
  }
}

TEST(XmlTree, RefusesMalformedTextWithTheLineAndReason) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"<actions>\n<action>\n</actions>\n", "line 3: </actions> closes <action>"},
      {"<actions>&nbsp;</actions>", "line 1: an unknown entity &nbsp;"},
      {"<a>\n<b>\n", "line 3: <b> is never closed"},
      {"<a/>\n<b/>", "line 2: a second root element"},
      {"<a/>\n<!DOCTYPE a>", "line 2: a DOCTYPE after the root element"},
      {"\n  stray <a/>", "line 2: text outside the root element"},
      {"<!-- only -->\n", "line 2: no root element"},
      {"<a>\n<!-- open\n\n", "line 2: an unterminated comment"},
      {"<a>\n<![CDATA[ open\n", "line 2: an unterminated CDATA section"},
      {"<?xml version='1.0'\n<a/>", "line 1: an unterminated processing instruction"},
      // "<!-->" and "<?>" do not end themselves.
      {"<a><!-->x</a>", "line 1: an unterminated comment"},
      {"<a><?>x</a>", "line 1: an unterminated processing instruction"},
      {"<a>&amp</a>", "line 1: a '&' that starts no entity"},
      {"<a>&#0;</a>", "line 1: a character reference to NUL"},
      {"<a>&#x110000;</a>", "line 1: a character reference out of range"},
      {"<a>&#x;</a>", "line 1: an empty character reference"},
      {"<a>&#12a;</a>", "line 1: a bad character reference &#12a;"},
      {"<a>&#xD800;</a>", "line 1: a bad character reference &#xD800;"},
      {"<a>< b/></a>", "line 1: a '<' that starts no element"},
      {"<a x=1/>", "line 1: an unquoted attribute value in <a>"},
      {"<a x/>", "line 1: a bad attribute in <a>"},
      {"<a x='1'y='2'/>", "line 1: attributes of <a> not separated by blanks"},
      {"<a x='1' x='2'/>", "line 1: attribute x given twice"},
      {"<a x='<'/>", "line 1: a '<' in an attribute value"},
      {"<a x='&bogus;'/>", "line 1: an unknown entity &bogus;"},
      {"<a x='1", "line 1: an unterminated attribute value"},
      {"<a x='1' ", "line 1: an unterminated start tag <a>"},
      {"<a></a x>", "line 1: </a> closes <a>"},
  };
  // The whole message is compared, so rewording a fault in the reader means changing the table
  // too.
  for (const Case& c : cases) EXPECT_EQ(parseFault(c.text), c.error) << c.text;
  EXPECT_FALSE(parseXml("<a>"));  // an element left open
}

TEST(XmlTree, BoundsTheNesting) {
  // The limit counts levels below the root, so kMaxXmlDepth + 1 nested elements are the most that
  // parse.
  std::string atLimit = repeated("<e>", kMaxXmlDepth + 1) + repeated("</e>", kMaxXmlDepth + 1);
  Result<XmlElement> root = parseXml(atLimit);
  ASSERT_TRUE(root) << root.status().describe();
  int depth = 0;
  // Counts the steps from the root down to the element without children; the root itself is not
  // counted.
  for (const XmlElement* e = &*root; !e->children.empty(); e = &e->children[0]) ++depth;
  EXPECT_EQ(depth, kMaxXmlDepth);

  std::string oneMore = repeated("<e>", kMaxXmlDepth + 2) + repeated("</e>", kMaxXmlDepth + 2);
  EXPECT_EQ(parseFault(oneMore), "line 1: elements nested too deeply");
  // Far deeper, closed or not: refused at the limit, not by the stack.
  EXPECT_EQ(parseFault(repeated("<e>\n", 200000)), "line " + std::to_string(kMaxXmlDepth + 2) +
                                                       ": elements nested too deeply");
}

TEST(XmlEscaped, EscapesWhatWouldEndTextOrAnAttribute) {
  // The apostrophe stays as it is, so the result suits text and double-quoted attributes, but not
  // single-quoted ones.
  EXPECT_EQ(xmlEscaped("a<b>&\"c\"'"), "a&lt;b&gt;&amp;&quot;c&quot;'");
  Result<XmlElement> root = parseXml("<a v=\"" + xmlEscaped("<&\">") + "\">" + xmlEscaped("<&\">") + "</a>");
  ASSERT_TRUE(root) << root.status().describe();
  EXPECT_EQ(root->text, "<&\">");
  EXPECT_EQ(root->attributes.at("v"), "<&\">");
}

}  // namespace
}  // namespace unfurl
