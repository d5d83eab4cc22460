/*
 * Puts a program's own entries into two kinds of configuration text, Thunar's XML actions and the
 * mimeapps.list defaults, and takes them out again. Everything works on strings in memory and
 * returns the new text. Edits are made at spans or lines of the given text instead of writing it
 * out anew, so the user's layout and comments around them survive. Thunar actions are recognised
 * by an id prefix; default applications are undone from the entries and group separator that
 * adding them reported, so a caller has to keep both.
 */
#include "integration/config_edits.h"

#include <algorithm>

#include "foundation/xml_reader.h"

namespace unfurl::integration {
namespace {

bool isBlank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

std::string trimmed(std::string_view text) {
  std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// An action without a unique-id gives an empty string, which no non-empty prefix matches, so it
// counts as somebody else's.
std::string uniqueIdOf(const XmlElement& action) {
  const XmlElement* id = action.child("unique-id");
  return id == nullptr ? std::string() : trimmed(id->text);
}

Result<XmlElement> parseActions(std::string_view text) {
  Result<XmlElement> root = parseXml(text);
  if (!root) return Status::Error("it is not well-formed XML (" + root.status().describe() + ")");
  if (root->name != "actions") return Status::Error("its root element is <" + root->name + ">, not <actions>");
  return root;
}

// The span of `element` together with its line when it stands alone on it
// (only blanks before it, a newline right after it), so that taking it out
// leaves no empty line behind.
std::pair<std::size_t, std::size_t> spanWithLine(std::string_view text, const XmlElement& element) {
  // The search starts before the element, so a newline found there ends the previous line; an
  // element at offset 0 has none and its line starts at 0.
  std::size_t lineStart = text.rfind('\n', element.begin == 0 ? 0 : element.begin - 1);
  lineStart = lineStart == std::string_view::npos || element.begin == 0 ? 0 : lineStart + 1;
  if (isBlank(text.substr(lineStart, element.begin - lineStart)) && element.end < text.size() &&
      text[element.end] == '\n') {
    return {lineStart, element.end + 1};
  }
  return {element.begin, element.end};
}

// `root` must have been parsed from this very `text`, because its offsets are used to cut it. Any
// child element that is not an action with the prefix sets `othersLeft`, which may be null.
std::string withoutActions(std::string_view text, const XmlElement& root, std::string_view idPrefix, bool* othersLeft) {
  std::vector<std::pair<std::size_t, std::size_t>> cuts;
  bool others = false;
  for (const XmlElement& child : root.children) {
    if (child.name == "action" && uniqueIdOf(child).rfind(idPrefix, 0) == 0) {
      cuts.push_back(spanWithLine(text, child));
    } else {
      others = true;
    }
  }
  if (othersLeft != nullptr) *othersLeft = others;
  std::string result(text);
  // Cutting from the last span to the first keeps the offsets of the earlier ones valid.
  for (auto cut = cuts.rbegin(); cut != cuts.rend(); ++cut) result.erase(cut->first, cut->second - cut->first);
  return result;
}

// ---- mimeapps.list ----

std::vector<std::string> splitLines(std::string_view text) {
  // Each line keeps its ending, so joining the lines gives back the same bytes: "a\nb" becomes
  // "a\n" and "b".
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.emplace_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

bool isGroupHeader(std::string_view line) {
  std::string content = trimmed(line);
  return !content.empty() && content.front() == '[';
}

// [first key line, end) of the [Default Applications] group, header at
// first - 1; nullopt when there is no such group.
std::optional<std::pair<std::size_t, std::size_t>> defaultsGroup(const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (trimmed(lines[i]) != kDefaultApplicationsGroup) continue;
    std::size_t end = i + 1;
    while (end < lines.size() && !isGroupHeader(lines[end])) ++end;
    return std::make_pair(i + 1, end);
  }
  return std::nullopt;
}

// Blank lines, # comments and lines without "=" have an empty key. A line found by a non-empty key
// therefore contains "=", which the callers rely on when they search for it unchecked.
std::string keyOf(std::string_view line) {
  std::string content = trimmed(line);
  if (content.empty() || content[0] == '#') return {};
  std::size_t equals = content.find('=');
  return equals == std::string::npos ? std::string() : trimmed(std::string_view(content).substr(0, equals));
}

std::optional<std::size_t> lineForKey(const std::vector<std::string>& lines, std::size_t begin, std::size_t end,
                                      std::string_view key) {
  for (std::size_t i = begin; i < end; ++i) {
    if (keyOf(lines[i]) == key) return i;
  }
  return std::nullopt;
}

std::string lineEnding(std::string_view line) {
  if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") return "\r\n";
  if (!line.empty() && line.back() == '\n') return "\n";
  return {};
}

// Empty items are dropped and blanks trimmed, a line ending included: "a.desktop;; b.desktop;\n"
// gives two items.
std::vector<std::string> listItems(std::string_view value) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t semicolon = value.find(';', start);
    if (semicolon == std::string_view::npos) semicolon = value.size();
    std::string item = trimmed(value.substr(start, semicolon - start));
    if (!item.empty()) items.push_back(item);
    start = semicolon + 1;
  }
  return items;
}

}  // namespace

// Own actions are removed before the new ones go in, so adding twice replaces them instead of
// doubling them. Text that does not parse is returned as an error, never overwritten.
Result<std::string> addThunarActions(std::string_view original, std::string_view actions, std::string_view idPrefix) {
  if (isBlank(original)) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n" + std::string(actions) + "</actions>\n";
  }
  Result<XmlElement> root = parseActions(original);
  if (!root) return root.status();
  std::string text = withoutActions(original, *root, idPrefix, nullptr);
  // The removal shifted the offsets, so the text is parsed again before anything is inserted by
  // position.
  root = parseActions(text);
  if (!root) return root.status();
  if (root->contentBegin == root->end) {  // <actions/>
    text.replace(root->begin, root->end - root->begin, "<actions>\n" + std::string(actions) + "</actions>");
    return text;
  }
  std::size_t closing = root->contentEnd;
  // When the closing tag stands alone on its line, the actions go in above that line and its
  // indentation stays. In "<actions></actions>" the line starts before the content, so they go
  // right before the closing tag, after a newline.
  std::size_t lineStart = text.rfind('\n', closing - 1);
  lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
  if (lineStart >= root->contentBegin && isBlank(std::string_view(text).substr(lineStart, closing - lineStart))) {
    text.insert(lineStart, actions);
  } else {
    text.insert(closing, "\n" + std::string(actions));
  }
  return text;
}

// On a parse error `othersLeft` is left untouched, so it is only meaningful after success.
Result<std::string> removeThunarActions(std::string_view text, std::string_view idPrefix, bool* othersLeft) {
  Result<XmlElement> root = parseActions(text);
  if (!root) return root.status();
  return withoutActions(text, *root, idPrefix, othersLeft);
}

// `entries` records just the types changed here: true for a line that was added, false for an item
// put into an existing line. `groupSeparator` is set only when the group itself was created.
DefaultsEdit addDefaultApplications(std::string_view original, const std::vector<std::string>& types,
                                    std::string_view desktopId) {
  DefaultsEdit edit;
  std::vector<std::string> lines = splitLines(original);
  std::optional<std::pair<std::size_t, std::size_t>> group = defaultsGroup(lines);
  if (!group) {
    std::string separator;
    // Leaves one blank line before the new group: text ending in a newline needs one more, other
    // text two, and empty text none.
    if (!original.empty()) separator = original.back() == '\n' ? "\n" : "\n\n";
    edit.text = std::string(original) + separator + std::string(kDefaultApplicationsGroup) + "\n";
    for (const std::string& type : types) {
      edit.text += type + "=" + std::string(desktopId) + ";\n";
      edit.entries.push_back({type, true});
    }
    edit.groupSeparator = separator;
    return edit;
  }
  auto [begin, end] = *group;
  std::vector<std::string> added;
  for (const std::string& type : types) {
    std::optional<std::size_t> index = lineForKey(lines, begin, end, type);
    if (!index) {
      added.push_back(type + "=" + std::string(desktopId) + ";\n");
      edit.entries.push_back({type, true});
      continue;
    }
    std::string& line = lines[*index];
    std::size_t equals = line.find('=');
    std::vector<std::string> items = listItems(std::string_view(line).substr(equals + 1));
    // An application already listed is not recorded either, so a later removal by these entries
    // leaves the user's own choice alone.
    if (std::find(items.begin(), items.end(), desktopId) != items.end()) continue;
    // The front of the list is the preferred place: "image/png=x.desktop;" becomes
    // "image/png=own.desktop;x.desktop;" for the id own.desktop.
    line.insert(equals + 1, std::string(desktopId) + ";");
    edit.entries.push_back({type, false});
  }
  // New lines go after the group's last non-blank line, keeping the blank lines that separate it
  // from the next group. Since `begin` follows the header, an empty group gets them right below
  // it.
  std::size_t insertAt = end;
  while (insertAt > begin && isBlank(lines[insertAt - 1])) --insertAt;
  // The file's last line may lack a newline; without this the first added key would run on in the
  // same line.
  if (!added.empty() && insertAt > 0 && lineEnding(lines[insertAt - 1]).empty()) lines[insertAt - 1] += "\n";
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), added.begin(), added.end());
  edit.text = joined(lines);
  return edit;
}

std::string removeDefaultApplications(std::string_view text, const std::vector<DefaultEntry>& entries,
                                      const std::optional<std::string>& groupSeparator, std::string_view desktopId) {
  std::vector<std::string> lines = splitLines(text);
  std::optional<std::pair<std::size_t, std::size_t>> group = defaultsGroup(lines);
  if (!group) return std::string(text);
  auto [begin, end] = *group;
  // Lines are only marked here and skipped at the end, so the indices from `defaultsGroup` and
  // `lineForKey` stay valid throughout.
  std::vector<bool> drop(lines.size(), false);
  const std::string ownItem = std::string(desktopId) + ";";
  for (const DefaultEntry& entry : entries) {
    std::optional<std::size_t> index = lineForKey(lines, begin, end, entry.type);
    if (!index || drop[*index]) continue;
    std::string& line = lines[*index];
    std::size_t equals = line.find('=');
    // Kept apart from the value so that a rebuilt line ends as it did before, "\r\n" included.
    std::string ending = lineEnding(line);
    std::string value = line.substr(equals + 1, line.size() - equals - 1 - ending.size());
    std::vector<std::string> items = listItems(value);
    auto own = std::find(items.begin(), items.end(), desktopId);
    // The application is no longer listed for this type, so the line is left as it is.
    if (own == items.end()) continue;
    items.erase(own);
    if (items.empty()) {
      drop[*index] = true;
    } else if (value.rfind(ownItem, 0) == 0) {
      line.erase(equals + 1, ownItem.size());  // exactly what was put in
    } else {
      // The item was moved or spaced differently since, so the list is written anew: "x.desktop;
      // own.desktop" becomes "x.desktop;".
      std::string rebuilt;
      for (const std::string& item : items) rebuilt += item + ";";
      line = line.substr(0, equals + 1) + rebuilt + ending;
    }
  }
  bool groupEmpty = true;
  for (std::size_t i = begin; i < end; ++i) {
    // A comment counts as content, so a group that still holds one keeps its header.
    if (!drop[i] && !isBlank(lines[i])) groupEmpty = false;
  }
  if (groupSeparator && groupEmpty) {
    // `begin - 1` is the header line, which goes together with any blank lines left in the group.
    for (std::size_t i = begin - 1; i < end; ++i) drop[i] = true;
  }
  std::string result;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!drop[i]) result += lines[i];
  }
  // The separator is taken back only when the group reached the end of the text; with another
  // group behind it, those newlines still divide the two. "A" extended by "\n\n" and the group
  // thus ends up as "A" again.
  if (groupSeparator && groupEmpty && end == lines.size()) {
    const std::string& separator = *groupSeparator;
    std::size_t size = separator.size();
    if (result.size() >= size && result.compare(result.size() - size, size, separator) == 0) {
      result.erase(result.size() - separator.size());
    }
  }
  return result;
}

}  // namespace unfurl::integration
