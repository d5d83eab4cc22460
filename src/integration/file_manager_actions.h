// The compress actions that desktop integration adds to the file managers:
// one "Compress…" that opens Unfurl's Compress dialog on the selection
// (`unfurl --compress`), where every kind of servicesConfig.plist can be
// chosen, and beside it a "Compress to .KEY" action running
// `unfurl --service KEY` for each of the few services marked
// "file_manager_action" (the most used ones). Every format has its own way
// of reading a command line; the program path and the key are quoted by
// that format's rules (see quoting.h).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/configuration.h"
#include "foundation/property_list.h"

namespace unfurl::integration {

struct CompressService {
  std::string key;        ///< what --service takes, such as "tar.gz"
  std::string extension;  ///< of the archive made, such as ".tar.gz"
  /// "file_manager_action" = YES: a file-manager action of its own.
  bool directAction = false;
};

/// The services of `services` that get an action of their own, in order.
std::vector<CompressService> directActions(const std::vector<CompressService>& services);

/// "Compress…": the action that opens the Compress dialog.
inline constexpr std::string_view kCompressDialogTitle = "Compress\u2026";

/// The services of servicesConfig as loaded, in key order. A key or an
/// extension that cannot be carried safely into every format (see
/// unsafeForActions, and keys starting with '-' or holding '/') is left
/// out with a warning.
std::vector<CompressService> compressServices(const std::map<std::string, Service>& services,
                                              std::vector<std::string>* warnings);

/// "Compress to .tar.gz".
std::string actionTitle(const CompressService& service);

/// Dolphin (KIO) service menu: "Compress…", then one action per service
/// of `services` that has a direct action.
std::string dolphinServiceMenu(const std::vector<CompressService>& services, const std::string& program);
inline constexpr std::string_view kDolphinServiceMenuName = "unfurl-compress.desktop";

/// A Nautilus script and its file name (the name is the menu title).
std::string nautilusScript(const CompressService& service, const std::string& program);
std::string nautilusScriptName(const CompressService& service);

/// The Nautilus script of "Compress…"; its file name is kCompressDialogTitle.
std::string nautilusCompressDialogScript(const std::string& program);

/// A Nemo action and its file name.
std::string nemoAction(const CompressService& service, const std::string& program);
std::string nemoActionName(const CompressService& service);

/// Nemo's own menu (with nemo-fileroller, as Linux Mint ships it) has a
/// "Compress…" and an "Extract Here" of File Roller's: Unfurl's actions
/// there say whose they are, so that the two of a kind can be told apart.
inline constexpr std::string_view kNemoCompressDialogTitle = "Compress with Unfurl\u2026";
inline constexpr std::string_view kNemoUnpackHereTitle = "Unpack Here with Unfurl";
/// Nemo's "Compress with Unfurl…" and its file name.
std::string nemoCompressDialogAction(const std::string& program);
inline constexpr std::string_view kNemoCompressDialogActionName = "unfurl-compress.nemo_action";

/// Thunar's <action> elements for uca.xml, "Compress…" then those of the
/// services with a direct action, each on its own lines and ending with
/// a newline. Their unique-id starts with kThunarIdPrefix.
std::string thunarActions(const std::vector<CompressService>& services, const std::string& program);
inline constexpr std::string_view kThunarIdPrefix = "unfurl-integration-compress-";

// The "Unpack Here" action beside them, running `unfurl --here` on the
// selected archives, offered for the types Unfurl opens where the file
// manager can tell them (Dolphin and Nemo by MIME type, Thunar by name).

/// "Unpack Here".
inline constexpr std::string_view kUnpackHereTitle = "Unpack Here";

/// Dolphin (KIO) service menu for `mimeTypes` (every file when empty).
std::string dolphinUnpackHereMenu(const std::vector<std::string>& mimeTypes, const std::string& program);
inline constexpr std::string_view kDolphinUnpackHereMenuName = "unfurl-unpack-here.desktop";

/// The Nautilus script; its file name is kUnpackHereTitle.
std::string nautilusUnpackHereScript(const std::string& program);

/// The Nemo action for `mimeTypes` (every file when empty) and its name.
std::string nemoUnpackHereAction(const std::vector<std::string>& mimeTypes, const std::string& program);
inline constexpr std::string_view kNemoUnpackHereActionName = "unfurl-unpack-here.nemo_action";

/// Thunar's <action> for the files whose names end in one of `extensions`
/// (without their dots; every file when empty). Its unique-id starts with
/// kThunarIdPrefix too (then "-", which no service key starts with), so
/// that removal finds it with the others.
std::string thunarUnpackHereAction(const std::vector<std::string>& extensions, const std::string& program);

}  // namespace unfurl::integration
