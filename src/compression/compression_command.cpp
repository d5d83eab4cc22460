/*
 * Builds what a compression command is filled with, and answers questions about the selection it
 * is built from. The placeholders and their values are kept as two parallel lists, paired by
 * position, which the caller hands to a single replacement over the command template. The other
 * functions look only at the text of paths and commands and never touch the disk.
 */
#include "compression/compression_command.h"

#include "utils/string_utils.h"

namespace unfurl {

CompressionSubstitutions compressionSubstitutions(const std::vector<std::string>& files, const std::string& archive,
                                                  const WrappedPrograms& wrapped, const std::optional<std::string>& volumeSize) {
  std::vector<std::string> names;
  std::string paths;
  names.reserve(files.size());
  for (const std::string& file : files) {
    names.push_back(stringWithShellCharactersQuoted(lastPathComponent(file)));
    paths += stringWithShellCharactersQuoted(file);
    paths += ' ';
  }
  CompressionSubstitutions result;
  // An empty selection leaves the directory empty, which also keeps back() from being called on an
  // empty list.
  result.sourceDirectory = files.empty() ? std::string() : stringByDeletingLastPathComponent(files.back());
  result.searches = {"%%DESTINATION_FILE_WITH_PATH%%", "%%SOURCE_FILES_WITHOUT_PATHS%%", "%%SOURCE_FILES_WITH_PATHS%%",
                     "%%SOURCE_FILES_PATH%%"};
  // The values stand in the same order as the searches above, because position alone pairs them.
  result.values = {stringWithShellCharactersQuoted(archive), componentsJoinedByString(names, " "), std::move(paths),
                   stringWithShellCharactersQuoted(result.sourceDirectory)};
  // A size that is present but empty still adds its pair, so that the placeholder does not stay in
  // the command.
  if (volumeSize) {
    result.searches.emplace_back(kVolumeSizePlaceholder);
    result.values.push_back(stringWithShellCharactersQuoted(*volumeSize));
  }
  result.searches.insert(result.searches.end(), wrapped.keys.begin(), wrapped.keys.end());
  result.values.insert(result.values.end(), wrapped.values.begin(), wrapped.values.end());
  return result;
}

std::string suggestedArchiveName(const std::vector<std::string>& files, const std::string& extension) {
  if (files.empty()) return "";
  // With ".zip", the one file /home/a/x gives "x.zip", while /home/a/x and /home/a/y give "a.zip".
  const std::string name = files.size() == 1 ? lastPathComponent(files.front())
                                             : lastPathComponent(stringByDeletingLastPathComponent(files.front()));
  if (name.empty() || name == "/" || name == "." || name == "..") return "";
  return name + extension;
}

bool commandNamesItemsOnlyByPath(const std::string& command) {
  auto holds = [&command](const char* placeholder) { return command.find(placeholder) != std::string::npos; };
  return holds("%%SOURCE_FILES_WITH_PATHS%%") && !holds("%%SOURCE_FILES_WITHOUT_PATHS%%") &&
         !holds("%%SOURCE_FILES_PATH%%");
}

std::optional<std::pair<std::string, std::string>> differentFolders(const std::vector<std::string>& files) {
  if (files.empty()) return std::nullopt;
  std::string first = stringByDeletingLastPathComponent(files.front());
  for (const std::string& file : files) {
    std::string folder = stringByDeletingLastPathComponent(file);
    if (folder != first) return std::make_pair(std::move(first), std::move(folder));
  }
  return std::nullopt;
}

}  // namespace unfurl
