#include "utils/task_texts.h"

#include "foundation/bundle.h"
#include "foundation/format.h"

namespace unfurl {

std::string taskText(const char* key, const char* english, std::initializer_list<std::string_view> arguments) {
  // The tables are read when the first such line is worded, and kept.
  return stringWithFormat(Bundle::mainBundleString(key, english), arguments);
}

std::string taskLine(const char* key, const char* english, std::initializer_list<std::string_view> arguments) {
  return "unfurl: " + taskText(key, english, arguments) + "\n";
}

}  // namespace unfurl
