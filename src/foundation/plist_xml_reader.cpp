// XML property lists, read with the XML scanner. Only the plist vocabulary
// is known; the DOCTYPE is skipped and never processed, so no entity can
// be declared or fetched.
#include <optional>
#include <utility>
#include <vector>

#include "foundation/plist_syntax.h"
#include "foundation/xml_reader.h"

namespace unfurl::parsing {
namespace {

// Walks the document with an explicit stack of open containers instead of recursion. read() takes
// one tag at a time; startElement() reads a scalar whole, up to its end tag, so that only plist,
// dict and array ever get a frame. Each finished value goes through deliver() to the innermost
// frame, or to result_ when none is open. An object reads one document: the scanner only moves on
// and the result is moved out.
class PlistXmlReader {
 public:
  explicit PlistXmlReader(std::string_view text) : in_(text) {}

  // Faults of the scanner are reported through the same fail() as the reader's own, with their
  // line kept.
  PlistValue readDocument() {
    try {
      return read();
    } catch (const XmlFault& fault) {
      fail(fault.line, fault.reason);
    }
  }

 private:
  // An element whose end tag has not been read yet. In a dict, `key` is set from a <key> until its
  // value is complete, which for a nested container means until that container closes.
  struct Frame {
    std::string name;  // plist, dict or array
    int startLine;
    // Grows in place for a dict or an array; for plist it is replaced by the one value inside.
    PlistValue container;
    std::optional<std::string> key;
    int keyLine = 0;
    // Set for plist only. The default container is an empty string, so without this flag an empty
    // <plist> would look like one that holds <string/>.
    bool hasValue = false;
  };

  PlistValue read() {
    skipProlog();
    for (;;) {
      // The root is complete, either by </plist> or because a value stood at the top without a
      // <plist> around it. Only blanks, comments and processing instructions may follow.
      if (stack_.empty() && result_) {
        skipMisc();
        if (!in_.atEnd()) fail(in_.faultLine(), "expected end of input after the property list, found " + in_.found());
        return std::move(*result_);
      }
      skipMisc();
      if (in_.atEnd()) {
        if (stack_.empty()) fail(0, "empty property list");
        const Frame& frame = stack_.back();
        fail(in_.faultLine(),
             "unterminated <" + frame.name + "> (opened on line " + std::to_string(frame.startLine) + ")");
      }
      if (in_.peek() != '<') fail(in_.faultLine(), "unexpected text " + textSnippet() + where());
      if (in_.startsWith("</")) {
        // Taken before the tag is read, because reading moves the scanner on.
        int line = in_.line();
        closeElement(in_.readEndTag(), line);
      } else if (in_.startsWith("<![CDATA[")) {
        fail(in_.faultLine(), "unexpected CDATA section" + where());
      } else if (in_.startsWith("<!")) {
        fail(in_.faultLine(), "unexpected markup declaration" + where());
      } else {
        startElement(in_.readStartTag());
      }
    }
  }

  std::string where() const { return stack_.empty() ? std::string() : " in <" + stack_.back().name + ">"; }

  // Attributes (the plist version) are checked for form and ignored.
  void startElement(const XmlTag& tag) {
    const std::string& name = tag.name;
    if (name == "plist") {
      if (!stack_.empty()) fail(tag.line, "unexpected <plist>" + where());
      if (tag.selfClosing) fail(tag.line, "empty property list");
      stack_.push_back(Frame{name, tag.line, PlistValue(), std::nullopt});
      return;
    }
    static const char* const kKnown[] = {"key",     "dict", "array", "string", "integer",
                                         "real",    "date", "data",  "true",   "false"};
    bool known = false;
    for (const char* candidate : kKnown) known = known || name == candidate;
    if (!known) fail(tag.line, "unknown element <" + name + ">");

    bool isKey = name == "key";
    // Points into stack_, so it must not be used after a push_back, which may move the frames. The
    // branch that pushes returns at once, and reading a scalar's text leaves the stack alone.
    Frame* parent = stack_.empty() ? nullptr : &stack_.back();
    if (parent != nullptr && parent->name == "dict") {
      // Keys and values must alternate: two <key> elements in a row fail at the first one's line,
      // and a value without a key before it fails at its own.
      if (isKey && parent->key) failKeyWithoutValue(*parent);
      if (!isKey && !parent->key) fail(tag.line, "expected <key> in <dict>, found <" + name + ">");
    } else if (isKey) {
      fail(tag.line, "<key> outside of a <dict>");
    }
    // Checked before the element is read, since deliver() would simply replace the first value.
    if (parent != nullptr && parent->name == "plist" && parent->hasValue) {
      fail(tag.line, "<plist> holds more than one value");
    }

    if (name == "dict" || name == "array") {
      // depth_ counts the containers already open, so with kMaxPlistDepth of them open the next is
      // refused, even a self-closing one.
      if (depth_ >= kMaxPlistDepth) fail(tag.line, depthReason());
      PlistValue empty = name == "dict" ? PlistValue(PlistDictionary()) : PlistValue(PlistArray());
      if (tag.selfClosing) {
        deliver(std::move(empty));
      } else {
        ++depth_;
        stack_.push_back(Frame{name, tag.line, std::move(empty), std::nullopt});
      }
      return;
    }

    std::string text = tag.selfClosing ? std::string() : readTextUntilEndTag(name, tag.line);
    if (isKey) {
      parent->key = std::move(text);
      parent->keyLine = tag.line;
    } else if (name == "true" || name == "false") {
      if (!trimmed(text).empty()) fail(tag.line, "<" + name + "> must be empty");
      // Booleans are read by their first letter elsewhere in the program.
      deliver(PlistValue(name == "true" ? "YES" : "NO"));
    } else if (name == "data") {
      std::string base64;
      // Blanks and line breaks go, so "AB", a newline and "CD" become "ABCD". Whether the rest is
      // valid base64 is not checked.
      for (char c : text) {
        if (!isXmlBlank(static_cast<unsigned char>(c))) base64 += c;
      }
      deliver(PlistValue(std::move(base64)));
    } else if (name == "string") {
      // Blanks at the ends belong to a string and are kept, unlike those of the scalars below.
      deliver(PlistValue(std::move(text)));
    } else {
      // integer, real and date: " 42 " is stored as "42", with no check that the text is a number
      // or a date.
      deliver(PlistValue(trimmed(text)));
    }
  }

  void closeElement(const std::string& name, int line) {
    if (stack_.empty()) fail(line, "unexpected closing tag </" + name + ">");
    Frame& frame = stack_.back();
    if (name != frame.name) {
      fail(line, "mismatched closing tag </" + name + ">: expected </" + frame.name + "> (opened on line " +
                     std::to_string(frame.startLine) + ")");
    }
    // Catches a dict that ends right after a <key>.
    if (frame.key) failKeyWithoutValue(frame);
    if (frame.name == "plist") {
      if (!frame.hasValue) fail(line, "empty property list");
      result_ = std::move(frame.container);
      stack_.pop_back();
      return;
    }
    // The value is moved out before the pop destroys the frame, and the pop comes before
    // deliver(), which must find the parent on top of the stack.
    PlistValue value = std::move(frame.container);
    stack_.pop_back();
    --depth_;
    deliver(std::move(value));
  }

  [[noreturn]] void failKeyWithoutValue(const Frame& frame) {
    fail(frame.keyLine, "key " + describePropertyList(PlistValue(*frame.key)) + " has no value in <dict>");
  }

  // For a dict the key must be set: startElement() made sure of it when the value began, and
  // nothing clears it in between.
  void deliver(PlistValue value) {
    if (stack_.empty()) {
      result_ = std::move(value);
      return;
    }
    Frame& frame = stack_.back();
    if (frame.name == "plist") {
      frame.container = std::move(value);
      frame.hasValue = true;
    } else if (frame.name == "dict") {
      // A repeated key keeps its last value: a = 1 followed by a = 2 leaves "2".
      frame.container.dictionary().insert_or_assign(std::move(*frame.key), std::move(value));
      // Moving from the key leaves the optional engaged, so without the reset the next <key> would
      // be refused as following one without a value.
      frame.key.reset();
    } else {
      frame.container.array().push_back(std::move(value));
    }
  }

  static std::string trimmed(std::string_view text) {
    size_t start = 0;
    size_t end = text.size();
    while (start < end && isXmlBlank(static_cast<unsigned char>(text[start]))) ++start;
    while (end > start && isXmlBlank(static_cast<unsigned char>(text[end - 1]))) --end;
    return std::string(text.substr(start, end - start));
  }

  // The character data of a scalar element, entities and CDATA sections
  // resolved and line ends normalised to "\n" as XML prescribes.
  std::string readTextUntilEndTag(const std::string& name, int startLine) {
    // All pieces are appended to one string, so a comment in the middle does not split the text:
    // "a", a comment and "b" give "ab".
    std::string out;
    for (;;) {
      in_.readCharacters(out);
      if (in_.atEnd()) {
        fail(in_.faultLine(), "unterminated <" + name + "> (opened on line " + std::to_string(startLine) + ")");
      }
      if (in_.peek() == '&') {
        in_.readReference(out);
      } else if (in_.startsWith("</")) {
        int line = in_.line();
        std::string closing = in_.readEndTag();
        if (closing != name) {
          fail(line, "mismatched closing tag </" + closing + ">: expected </" + name + "> (opened on line " +
                         std::to_string(startLine) + ")");
        }
        return out;
      } else if (in_.startsWith("<![CDATA[")) {
        in_.readCdata(out);
      } else if (in_.startsWith("<!--")) {
        in_.skipComment();
      } else if (in_.startsWith("<?")) {
        in_.skipProcessingInstruction();
      } else {
        // Any other "<" starts a child element, which no scalar may have. The "<" is stepped over
        // so that the name can be read for the message.
        int line = in_.line();
        in_.advance();
        fail(line, "unexpected element <" + in_.readName() + "> inside <" + name + ">");
      }
    }
  }

  void skipMisc() {
    for (;;) {
      in_.skipBlanks();
      if (in_.startsWith("<!--")) {
        in_.skipComment();
      } else if (in_.startsWith("<?")) {
        in_.skipProcessingInstruction();
      } else {
        return;
      }
    }
  }

  void skipProlog() {
    for (;;) {
      skipMisc();
      if (!in_.startsWith("<!DOCTYPE")) return;
      in_.skipDoctype();
    }
  }

  // At most 20 bytes, cut at the next tag or line end, for use in a message; the scanner does not
  // move.
  std::string textSnippet() const {
    std::string_view text = in_.text();
    size_t pos = in_.offset();
    size_t end = pos;
    while (end < text.size() && end - pos < 20 && text[end] != '<' && text[end] != '\n') ++end;
    return describePropertyList(PlistValue(std::string(text.substr(pos, end - pos))));
  }

  XmlScanner in_;
  std::vector<Frame> stack_;
  std::optional<PlistValue> result_;
  // The number of dict and array frames on the stack; plist is not counted.
  int depth_ = 0;
};

}  // namespace

PlistValue readXmlPropertyList(std::string_view text) { return PlistXmlReader(text).readDocument(); }

}  // namespace unfurl::parsing
