/*
 * Turns arbitrary text into desktop entry syntax in two layers: each argument is quoted for Exec,
 * then the joined line is escaped once more as a string value. The order matters, because a reader
 * undoes the string escapes before it splits the arguments.
 */
#include "integration/quoting.h"

namespace unfurl::integration {

std::string desktopExecArgument(std::string_view argument) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string percentDoubled;
  for (char c : argument) {
    percentDoubled += c;
    if (c == '%') percentDoubled += '%';
  }
  // An empty argument is quoted too, since left bare it would vanish from the line.
  if (!argument.empty() && argument.find_first_of(kReserved) == std::string_view::npos) return percentDoubled;
  std::string quoted = "\"";
  for (char c : percentDoubled) {
    // An argument a$b becomes "a\$b" here and "a\\$b" once desktopExecLine has escaped the line.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string desktopExecLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& argument : arguments) {
    if (!line.empty()) line += ' ';
    // Field codes (%F) are passed as they are; everything else is data.
    line += argument.size() == 2 && argument[0] == '%' && argument[1] != '%' ? argument : desktopExecArgument(argument);
  }
  return desktopStringValue(line);
}

std::string desktopStringValue(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      // Only the first space needs the escape, as readers drop blanks just after the equals sign.
      case ' ': out += i == 0 ? "\\s" : " "; break;
      default: out += c;
    }
  }
  return out;
}

std::string unsafeForActions(std::string_view text) {
  if (!isValidUtf8(text)) return "it is not valid UTF-8";
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return "it holds a control character";
    if (c == '%') return "it holds a '%'";
  }
  return {};
}

}  // namespace unfurl::integration
