// Formats in the classic style: "%@" (and "%s") insert the next argument's
// text, "%%" a percent sign. Arguments are the program's own values; text
// from outside is passed as an argument, never used as a format.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace unfurl {

/// `format` with each "%@" or "%s" replaced by the next argument (nothing
/// when the arguments are used up) and each "%%" by "%". Any other "%"
/// sequence is copied unchanged.
std::string stringWithFormat(std::string_view format, std::initializer_list<std::string_view> arguments = {});

}  // namespace unfurl
