/*
 * Composes the texts of the menu entries through which Dolphin, Nautilus, Nemo and Thunar run
 * Unfurl; it writes nothing to disk itself. compressServices first drops the services whose key or
 * extension an action cannot carry, and the builders rely on that. Each file manager then gets an
 * action for the compress dialog, one for each direct service and one for unpacking. The commands
 * are alike, but each format has its own quoting, and a value must pass through the layers in the
 * order in which the file manager will undo them.
 */
#include "integration/file_manager_actions.h"

#include <cctype>
#include <set>

#include "integration/mime_plan.h"
#include "integration/quoting.h"
#include "foundation/xml_reader.h"

namespace unfurl::integration {
namespace {

// A file-name part made of the key: letters, digits, '.', '+', '-' and
// '_' kept, anything else '_'.
std::string fileNamePart(std::string_view key) {
  // The test against 0x80 keeps the result ASCII whatever the locale makes of isalnum, and the
  // unsigned char is needed because isalnum is undefined for negative values. "tar.gz" stays as it
  // is and "my key" becomes "my_key".
  std::string out;
  for (char c : key) {
    unsigned char u = static_cast<unsigned char>(c);
    out += (std::isalnum(u) != 0 || c == '.' || c == '+' || c == '-' || c == '_') && u < 0x80 ? c : '_';
  }
  return out;
}

// Shown by Nemo as the comment and by Thunar as the description of a service's action.
std::string description(const CompressService& service) {
  return "Make a " + service.extension + " archive of the selection with Unfurl";
}

constexpr const char* kCompressDialogDescription =
    "Choose the name, folder, kind, password and volume size of an archive of the selection with Unfurl";

}  // namespace

std::vector<CompressService> compressServices(const std::map<std::string, Service>& loaded,
                                              std::vector<std::string>* warnings) {
  std::vector<CompressService> services;
  // Keeps the first reason found, since each later test runs only while `why` is empty; that also
  // guards key[0] against an empty key. A leading '-' would read as an option on the command line
  // and clash with the ids of Thunar's fixed actions, which go on with '-'. A service that is
  // turned down is left out with a warning, and the others carry on.
  for (const auto& [key, service] : loaded) {
    std::string why = unsafeForActions(key);
    if (why.empty() && key.empty()) why = "it is empty";
    if (why.empty() && key[0] == '-') why = "it starts with '-'";
    if (why.empty() && key.find('/') != std::string::npos) why = "it holds a '/'";
    const std::string& extension = service.extension;
    if (why.empty()) {
      if (std::string bad = unsafeForActions(extension); !bad.empty()) why = "its file_extension: " + bad;
    }
    if (!why.empty()) {
      if (warnings != nullptr) {
        warnings->push_back("servicesConfig: the service '" + key + "' gets no file-manager action: " + why);
      }
      continue;
    }
    services.push_back({key, extension, service.fileManagerAction});
  }
  return services;
}

// Keeps the order of the list, on which dolphinServiceMenu relies when it pairs ids with services
// by index.
std::vector<CompressService> directActions(const std::vector<CompressService>& services) {
  std::vector<CompressService> direct;
  for (const CompressService& service : services) {
    if (service.directAction) direct.push_back(service);
  }
  return direct;
}

// Besides being the title in the menus, this makes the file name of the Nautilus script, so
// changing the wording renames that file too.
std::string actionTitle(const CompressService& service) { return "Compress to " + service.extension; }

std::string dolphinServiceMenu(const std::vector<CompressService>& services, const std::string& program) {
  const std::vector<CompressService> direct = directActions(services);
  // Action identifiers may only hold letters, digits and '-'.
  std::vector<std::string> ids;
  // The dialog's id is taken from the start, so a service with the key "dialog" cannot get the
  // same one and becomes "unfurl-compress-dialog-2".
  std::set<std::string> used{"unfurl-compress-dialog"};
  for (const CompressService& service : direct) {
    std::string id = "unfurl-compress-";
    for (char c : service.key) {
      unsigned char u = static_cast<unsigned char>(c);
      id += std::isalnum(u) != 0 && u < 0x80 ? c : '-';
    }
    std::string unique = id;
    // Different keys can give the same id, as '.' and '-' both become '-'. With "tar-gz" first, it
    // gets "unfurl-compress-tar-gz"; for "tar.gz" the insertion fails, n is 2 and
    // "unfurl-compress-tar-gz-2" goes in. Without this, two groups of the same name would stand in
    // one file.
    for (int n = 2; !used.insert(unique).second; ++n) unique = id + "-" + std::to_string(n);
    ids.push_back(unique);
  }
  std::string text =
      "[Desktop Entry]\n"
      "Type=Service\n"
      "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
      "MimeType=all/allfiles;inode/directory;\n"
      "Name=Compress with Unfurl\n"
      "X-KDE-Submenu=Compress with Unfurl\n"
      "Icon=" +
      std::string(kApplicationIcon) + "\nActions=unfurl-compress-dialog;";
  // The Actions line must name each group written below; ids[i] belongs to direct[i] in both
  // loops.
  for (const std::string& id : ids) text += id + ";";
  text += "\n";
  auto action = [&](const std::string& id, const std::string& title, const std::vector<std::string>& argv) {
    text += "\n[Desktop Action " + id + "]\n";
    text += "Name=" + desktopStringValue(title) + "\n";
    text += "Icon=" + std::string(kApplicationIcon) + "\n";
    text += "Exec=" + desktopExecLine(argv) + "\n";
  };
  action("unfurl-compress-dialog", std::string(kCompressDialogTitle), {program, "--compress", "%F"});
  for (std::size_t i = 0; i < direct.size(); ++i) {
    action(ids[i], actionTitle(direct[i]), {program, "--service", direct[i].key, "%F"});
  }
  return text;
}

namespace {

// Nautilus runs a script in the folder shown, with the selected names,
// relative to it, as arguments; in a folder that is not local it passes
// none, and only NAUTILUS_SCRIPT_SELECTED_FILE_PATHS (one path a line)
// may be left, which cannot carry a name with a newline. `options` are
// already quoted.
std::string nautilusScriptRunning(const std::string& title, const std::string& program, const std::string& options) {
  // The split at newlines runs with globbing off (set -f), so a name such as "*.txt" is not
  // expanded, and both settings are put back afterwards. The "--" before the arguments keeps a
  // selected name that starts with '-' from being read as an option.
  return "#!/bin/sh\n"
         "# " +
         title +
         " with Unfurl (written by unfurl --install-desktop-integration).\n"
         "if [ \"$#\" -eq 0 ] && [ -n \"${NAUTILUS_SCRIPT_SELECTED_FILE_PATHS:-}\" ]; then\n"
         "  set -f\n"
         "  IFS='\n"
         "'\n"
         "  # shellcheck disable=SC2086\n"
         "  set -- $NAUTILUS_SCRIPT_SELECTED_FILE_PATHS\n"
         "  unset IFS\n"
         "  set +f\n"
         "fi\n"
         "exec " +
         shellQuoted(program) + " " + options + " -- \"$@\"\n";
}

}  // namespace

// The key is quoted here because nautilusScriptRunning puts the options into the script as they
// are.
std::string nautilusScript(const CompressService& service, const std::string& program) {
  return nautilusScriptRunning(actionTitle(service), program, "--service " + shellQuoted(service.key));
}

std::string nautilusCompressDialogScript(const std::string& program) {
  return nautilusScriptRunning(std::string(kCompressDialogTitle), program, "--compress");
}

// Nautilus shows a script under its file name, so the title is used with its blanks. Only '/' has
// to go, as it would name a directory; compressServices looks for it in the key but not in the
// extension, from which the title is made.
std::string nautilusScriptName(const CompressService& service) {
  std::string name = actionTitle(service);
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return name;
}

namespace {

// One Nemo action. Nemo splits Exec like a shell (g_shell_parse_argv)
// after putting the selection in for %F; Quote=double puts each path in
// double quotes, so that blanks in names do not split them. `types` is the
// line saying which files it is offered for.
std::string nemoActionText(const std::string& title, const std::string& comment, const std::string& command,
                           const std::string& types) {
  // The command arrives quoted for the shell and is then escaped as a desktop string. Nemo undoes
  // the two in the reverse order, first reading the value and then splitting it, so the layers
  // must not be swapped. `types` has to end with a newline, because the Quote line follows it
  // directly.
  return "[Nemo Action]\n"
         "Name=" +
         desktopStringValue(title) + "\nComment=" + desktopStringValue(comment) +
         "\nExec=" + desktopStringValue(command) +
         "\n"
         "Icon-Name=" +
         std::string(kApplicationIcon) +
         "\n"
         "Selection=notnone\n" +
         types + "Quote=double\n";
}

// One Thunar action. Thunar runs the command with /bin/sh -c after putting
// in each selected path for %F, single-quoted; %% is a literal %. The
// elements are the ones every Thunar since 1.0 reads (it refuses the whole
// file on one it does not know); `fileKinds` are the empty elements saying
// which kinds of file it is offered for.
std::string thunarActionText(const std::string& title, const std::string& uniqueId, const std::string& command,
                             const std::string& description, const std::string& patterns,
                             const std::string& fileKinds) {
  // Title, id, command, description and patterns are escaped here, so callers pass plain text;
  // `fileKinds` is markup already and goes in unchanged. The command is quoted for the shell by
  // the caller, and the XML escaping lies around that.
  std::string text = "<action>\n";
  text += "\t<icon>" + std::string(kApplicationIcon) + "</icon>\n";
  text += "\t<name>" + xmlEscaped(title) + "</name>\n";
  text += "\t<unique-id>" + xmlEscaped(uniqueId) + "</unique-id>\n";
  text += "\t<command>" + xmlEscaped(command) + "</command>\n";
  text += "\t<description>" + xmlEscaped(description) + "</description>\n";
  text += "\t<patterns>" + xmlEscaped(patterns) + "</patterns>\n";
  text += fileKinds;
  text += "</action>\n";
  return text;
}

}  // namespace

std::string nemoAction(const CompressService& service, const std::string& program) {
  return nemoActionText(actionTitle(service), description(service),
                        shellQuoted(program) + " --service " + shellQuoted(service.key) + " %F", "Extensions=any;\n");
}

// This name decides only where the action is stored; the menu shows the title. The key is cleaned
// because it may hold characters that do not belong in a file name.
std::string nemoActionName(const CompressService& service) {
  return "unfurl-compress-" + fileNamePart(service.key) + ".nemo_action";
}

std::string nemoCompressDialogAction(const std::string& program) {
  return nemoActionText(std::string(kNemoCompressDialogTitle), kCompressDialogDescription,
                        shellQuoted(program) + " --compress %F", "Extensions=any;\n");
}

// The ids all begin with kThunarIdPrefix, since that is how a later edit of uca.xml finds Unfurl's
// actions among the user's. An action without it would stay behind after removal.
std::string thunarActions(const std::vector<CompressService>& services, const std::string& program) {
  static constexpr const char* kEveryKind =
      "\t<directories/>\n\t<audio-files/>\n\t<image-files/>\n"
      "\t<other-files/>\n\t<text-files/>\n\t<video-files/>\n";
  // Its id goes on with "-", which no service key starts with.
  std::string text = thunarActionText(std::string(kCompressDialogTitle), std::string(kThunarIdPrefix) + "-compress",
                                      shellQuoted(program) + " --compress %F", kCompressDialogDescription, "*",
                                      kEveryKind);
  for (const CompressService& service : directActions(services)) {
    text += thunarActionText(actionTitle(service), std::string(kThunarIdPrefix) + service.key,
                             shellQuoted(program) + " --service " + shellQuoted(service.key) + " %F",
                             description(service), "*", kEveryKind);
  }
  return text;
}

namespace {

// Each item gets a semicolon, the last one too, as lists in desktop files are written: two types
// give "a/b;c/d;". `whenEmpty` is returned as it is and so must bring its own semicolon.
std::string joinedWithSemicolons(const std::vector<std::string>& items, const std::string& whenEmpty) {
  if (items.empty()) return whenEmpty;
  std::string text;
  for (const std::string& item : items) text += item + ";";
  return text;
}

constexpr const char* kUnpackHereDescription = "Unpack the selected archives next to them with Unfurl";

}  // namespace

// With no types to go by, the menu is offered for all files instead of having an empty MimeType
// line, which would match nothing.
std::string dolphinUnpackHereMenu(const std::vector<std::string>& mimeTypes, const std::string& program) {
  return "[Desktop Entry]\n"
         "Type=Service\n"
         "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
         "MimeType=" +
         joinedWithSemicolons(mimeTypes, "all/allfiles;") +
         "\n"
         // The menu's own name, which Dolphin lists in its settings.
         "Name=" +
         desktopStringValue(std::string(kUnpackHereTitle)) +
         "\n"
         "Icon=" +
         std::string(kApplicationIcon) +
         "\n"
         "Actions=unfurl-unpack-here;\n"
         "\n"
         "[Desktop Action unfurl-unpack-here]\n"
         "Name=" +
         desktopStringValue(std::string(kUnpackHereTitle)) + "\nIcon=" + std::string(kApplicationIcon) +
         "\nExec=" + desktopExecLine({program, "--here", "%F"}) + "\n";
}

std::string nautilusUnpackHereScript(const std::string& program) {
  return nautilusScriptRunning(std::string(kUnpackHereTitle), program, "--here");
}

std::string nemoUnpackHereAction(const std::vector<std::string>& mimeTypes, const std::string& program) {
  // An empty list falls back to "Extensions=any;", so the empty default handed to
  // joinedWithSemicolons is not used here.
  return nemoActionText(std::string(kNemoUnpackHereTitle), kUnpackHereDescription, shellQuoted(program) + " --here %F",
                        mimeTypes.empty() ? std::string("Extensions=any;\n")
                                          : "Mimetypes=" + joinedWithSemicolons(mimeTypes, "") + "\n");
}

// The extensions "zip" and "rar" become the patterns "*.zip;*.rar", and an empty list becomes "*".
// Of the kinds of file only other-files is named, so the action is not offered for directories,
// text, images, audio or video, unlike the compress actions.
std::string thunarUnpackHereAction(const std::vector<std::string>& extensions, const std::string& program) {
  std::vector<std::string> patterns;
  for (const std::string& extension : extensions) patterns.push_back("*." + extension);
  return thunarActionText(std::string(kUnpackHereTitle), std::string(kThunarIdPrefix) + "-unpack-here",
                          shellQuoted(program) + " --here %F", kUnpackHereDescription,
                          patterns.empty() ? std::string("*") : componentsJoinedByString(patterns, ";"),
                          "\t<other-files/>\n");
}

}  // namespace unfurl::integration
