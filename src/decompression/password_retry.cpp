/*
 * Asks for a password and runs the tool with it, again and again, until standard error shows no
 * password problem, no password comes, no run is made or the tries are used up. Emptying precedes
 * each prompt, so it is done even when the user then cancels.
 */
#include "decompression/password_retry.h"

#include <vector>

#include "foundation/directory_entries.h"
#include "foundation/file_manager.h"

namespace unfurl {

PasswordRetry retryWithPassword(ui::PasswordPanel* panel, const std::string& archiveName, const ArchiveType& type,
                                bool shownToOtherUsers, const std::function<void()>& emptyDirectory,
                                const std::function<std::optional<TaskResult>(const Secret&)>& runWith) {
  PasswordRetry retry;
  bool afterWrongPassword = false;
  for (int attempt = 0; attempt < kPasswordTries; ++attempt) {
    emptyDirectory();
    ui::PasswordAnswer answer;
    if (panel != nullptr) {
      answer = panel->askPassword(archiveName, afterWrongPassword, type.passwordOnCommandLine && shownToOtherUsers);
    }
    if (answer.kind == ui::PasswordAnswer::Kind::Cancelled) {
      retry.ending = PasswordRetry::Ending::Cancelled;
      return retry;
    }
    if (answer.kind != ui::PasswordAnswer::Kind::Given) {
      // NoPassword can only come from the first prompt; once one password has failed, a prompt
      // left without one ends as WrongPassword.
      retry.ending = afterWrongPassword ? PasswordRetry::Ending::WrongPassword : PasswordRetry::Ending::NoPassword;
      return retry;
    }
    // The tool reads one line, or takes the password as an argument.
    Secret line = std::move(answer.password);
    if (!type.passwordOnCommandLine) line.push_back('\n');
    retry.result = runWith(line);
    if (!retry.result) {
      retry.ending = PasswordRetry::Ending::NotRun;
      return retry;
    }
    // A run that failed for another reason also ends as Ran, since a new password would not help.
    if (!type.reportsPasswordProblem(retry.result->standardError)) {
      retry.ending = PasswordRetry::Ending::Ran;
      return retry;
    }
    afterWrongPassword = true;
  }
  // The loop empties only before a run, so the last failed one is cleaned up here.
  emptyDirectory();
  retry.ending = PasswordRetry::Ending::WrongPassword;
  return retry;
}

std::string removeDirectoryContents(int directoryFd) {
  const Result<std::vector<std::string>> names = directoryNames(directoryFd);
  if (!names) return "cannot read the directory: " + names.status().describe();
  for (const std::string& name : *names) {
    const Status removed = removeItemAt(directoryFd, name);
    if (!removed.ok()) return removed.describe();
  }
  return {};
}

}  // namespace unfurl
