// The texts the task runner itself writes into a run's standard error (a
// program that could not be started, standard error left out), which the
// error window and the terminal show as they are: worded through the
// running program's bundle (its strings tables in the user's language),
// each on a line of its own that starts "unfurl: ".
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace unfurl {

/// The text of `key` in the main bundle's Localizable.strings (`english`
/// when no table has it), with its "%@" filled from `arguments`.
std::string taskText(const char* key, const char* english, std::initializer_list<std::string_view> arguments);

/// "unfurl: " + taskText(...) + "\n": one line of a run's standard error.
std::string taskLine(const char* key, const char* english, std::initializer_list<std::string_view> arguments);

}  // namespace unfurl
