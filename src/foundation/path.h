// Path strings taken apart and put together, as text only: nothing here
// looks at the file system. Paths are byte strings with "/" between
// components.
#pragma once

#include <string>
#include <string_view>

namespace unfurl {

/// The last component of a path ("/a/b.zip" -> "b.zip", "/a/b/" -> "b",
/// "/" -> "/").
std::string lastPathComponent(std::string_view path);

/// The path without its last component ("/a/b.zip" -> "/a", "/b" -> "/",
/// "b" -> "").
std::string stringByDeletingLastPathComponent(std::string_view path);

/// Two components joined with one "/" (no doubled slash when `parent` ends
/// in one; `name` alone when `parent` is empty).
std::string pathWithComponents(std::string_view parent, std::string_view name);

}  // namespace unfurl
