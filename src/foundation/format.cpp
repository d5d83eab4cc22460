#include "foundation/format.h"

namespace unfurl {

std::string stringWithFormat(std::string_view format, std::initializer_list<std::string_view> arguments) {
  std::string out;
  out.reserve(format.size());
  auto next = arguments.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    char conversion = format[i + 1];
    if (conversion == '%') {
      out += '%';
      ++i;
    } else if (conversion == '@' || conversion == 's') {
      if (next != arguments.end()) out.append(*next++);
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace unfurl
