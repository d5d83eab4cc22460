/*
 * Turns a file's path and its type's extension into a shell command line, by text work alone.
 * openingNames first splits the path into the names the placeholders need and a pattern for the
 * extraction directory. The caller makes a directory from that pattern and passes its path to
 * openingCommand, which pairs each placeholder with its value and fills the template. No state is
 * kept between the two calls.
 */
#include "decompression/opening_command.h"

#include <climits>

#include "foundation/format.h"
#include "utils/string_utils.h"
#include "utils/unique_directory.h"

namespace unfurl {
namespace {

// The extraction directory is "U_" + name + "_" + number, the number at most
// three digits (500 attempts): the name keeps what fits into NAME_MAX.
constexpr std::size_t kDirectoryNameRoom = NAME_MAX - std::char_traits<char>::length("U__") - 3;

// The name part of the extraction directory: dots replaced, and cut to fit,
// never inside a UTF-8 sequence (a continuation byte is never the first
// byte left out).
std::string directoryNamePart(const std::string& nameWithoutExtension) {
  std::string name = stringByReplacing(nameWithoutExtension, ".", "_");
  if (name.size() <= kDirectoryNameRoom) return name;
  std::size_t cut = kDirectoryNameRoom;
  // name[cut] is the first byte dropped; while it is a continuation byte (10xxxxxx) the cut moves
  // back, so a character straddling the limit is dropped whole. Three steps reach the lead byte of
  // a four-byte sequence, and the bound keeps malformed names from being eaten away.
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80; ++back) --cut;
  name.resize(cut);
  return name;
}

// A name without extension that names no file of its own, made one.
std::string usableName(const std::string& name) {
  if (name.empty()) return "_";
  if (name == "." || name == "..") return stringByReplacing(name, ".", "_");
  return name;
}

}  // namespace

OpeningNames openingNames(const std::string& path, const std::string& extension) {
  OpeningNames names;
  names.path = path;
  names.extension = extension;
  names.fileName = lastPathComponent(path);
  names.pathWithoutExtension = stringByDeletingSuffix(path, extension).value_or(path);
  names.nameWithoutExtension = stringByDeletingSuffix(names.fileName, extension).value_or(names.fileName);
  // Formatting happens twice: here "%%@" becomes "%@", left for the number, so "a.tar" gives
  // "U_a_tar_%@". Percent signs in the name are escaped to survive the second pass.
  names.directoryPattern =
      stringWithFormat("U_%@_%%@", {escapePercentForPattern(directoryNamePart(names.nameWithoutExtension))});
  if (std::string usable = usableName(names.nameWithoutExtension); usable != names.nameWithoutExtension) {
    // The path ends with the same name, so only its tail is swapped: "/d/.gz" leaves "/d/" and
    // becomes "/d/_", "/d/...gz" becomes "/d/__". The path must be changed before the name, whose
    // old length locates the tail.
    names.pathWithoutExtension.replace(names.pathWithoutExtension.size() - names.nameWithoutExtension.size(),
                                       std::string::npos, usable);
    names.nameWithoutExtension = usable;
  }
  return names;
}

OpeningCommand openingCommand(const std::string& commandTemplate, const OpeningNames& names,
                              const std::string& extractionDirectory, const BundleDirectories& bundle,
                              const WrappedPrograms& wrapped) {
  OpeningCommand result;
  result.searches = {"%%FILE%%",
                     "%%FILENAME-WITHOUT_PATH%%",
                     "%%FILENAME-WITHOUT_FILE_EXTENSION%%",
                     "%%FILENAME-WITHOUT_FILE_EXTENSION-WITHOUT_PATH%%",
                     "%%FILE_EXTENSION%%",
                     "%%TEMPORARY_DIRECTORY%%",
                     "%%APP_BUNDLE_DIRECTORY%%",
                     "%%APP_RESOURCE_DIRECTORY%%"};
  result.values = {stringWithShellCharactersQuoted(names.path),
                   stringWithShellCharactersQuoted(names.fileName),
                   stringWithShellCharactersQuoted(names.pathWithoutExtension),
                   stringWithShellCharactersQuoted(names.nameWithoutExtension),
                   names.extension,
                   stringWithShellCharactersQuoted(extractionDirectory),
                   stringWithShellCharactersQuoted(bundle.bundle),
                   stringWithShellCharactersQuoted(bundle.resources)};
  // Keys and values are appended in the same order, since a search finds its value by index.
  result.searches.insert(result.searches.end(), wrapped.keys.begin(), wrapped.keys.end());
  result.values.insert(result.values.end(), wrapped.values.begin(), wrapped.values.end());
  result.command = stringByReplacingValuesInArray(commandTemplate, result.searches, result.values);
  return result;
}

}  // namespace unfurl
