// The "Compress to .KEY" actions that desktop integration adds to the file
// managers, one per key of servicesConfig.plist, each running
// `unfurl --service KEY` on the selection. Every format has its own way of
// reading a command line; the program path and the key are quoted by that
// format's rules (see quoting.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/property_list.h"

namespace unfurl::integration {

struct CompressService {
  std::string key;        ///< what --service takes, such as "tar.gz"
  std::string extension;  ///< of the archive made, such as ".tar.gz"
};

/// The services of servicesConfig (a dictionary), in key order. A key that
/// cannot be carried safely into every format (see unsafeForActions, and
/// keys starting with '-' or holding '/') is left out with a warning.
std::optional<std::vector<CompressService>> compressServices(const PlistValue& servicesConfig, std::string* error,
                                                             std::vector<std::string>* warnings);

/// "Compress to .tar.gz".
std::string actionTitle(const CompressService& service);

/// Dolphin (KIO) service menu with one action per service.
std::string dolphinServiceMenu(const std::vector<CompressService>& services, const std::string& program);
inline constexpr std::string_view kDolphinServiceMenuName = "unfurl-compress.desktop";

/// A Nautilus script and its file name (the name is the menu title).
std::string nautilusScript(const CompressService& service, const std::string& program);
std::string nautilusScriptName(const CompressService& service);

/// A Nemo action and its file name.
std::string nemoAction(const CompressService& service, const std::string& program);
std::string nemoActionName(const CompressService& service);

/// Thunar's <action> elements for uca.xml, each on its own lines and
/// ending with a newline. Their unique-id starts with kThunarIdPrefix.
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
