// The relations of the Debian package unfurl in debian/control follow from
// the configuration's "debian_packages": every package a shipped entry
// needs is a dependency or a recommendation (Essential packages aside,
// which every system has), what an entry only runs in place of a slower
// tool when it is installed is suggested, and nothing else is named.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "foundation/property_list.h"
#include "support/debian_control.h"
#include "support/process.h"

namespace unfurl {
namespace {

using test::debianControlStanza;
using test::packagesOf;
using test::runProcess;

const std::string kSource = UNFURL_SOURCE_DIR;

std::vector<std::string> stringsOf(const PlistValue* value) {
  return value != nullptr ? stringList(*value) : std::vector<std::string>{};
}

struct ConfiguredPackages {
  /// What an entry needs to open or make its files with no faster tool
  /// installed: the package of each wrapped program (for one with
  /// alternatives, of the program itself, the last of them) and of every
  /// other program the command runs through another (tar runs xz).
  std::set<std::string> needed;
  /// The packages of the faster alternatives, which run when installed.
  std::set<std::string> faster;
  std::vector<std::string> problems;
};

void addEntry(const std::string& where, const PlistValue& entry, ConfiguredPackages& out) {
  std::map<std::string, std::string> packages;
  if (const PlistValue* map = entry.objectForKey("debian_packages"); map != nullptr && map->isDictionary()) {
    for (const auto& [program, package] : map->dictionary()) packages[program] = package.string();
  }
  std::set<std::string> faster;
  std::set<std::string> accounted;
  if (const PlistValue* map = entry.objectForKey("tool_alternatives"); map != nullptr && map->isDictionary()) {
    for (const auto& [name, list] : map->dictionary()) {
      std::vector<std::string> tools = stringsOf(&list);
      for (std::size_t i = 0; i + 1 < tools.size(); ++i) faster.insert(tools[i].substr(0, tools[i].find(' ')));
      accounted.insert(name);
    }
  }
  auto packageOf = [&](const std::string& program) -> std::string {
    auto it = packages.find(program);
    if (it == packages.end()) {
      out.problems.push_back(where + ": " + program + " has no package in \"debian_packages\"");
      return "";
    }
    return it->second;
  };
  for (const std::string& program : stringsOf(entry.objectForKey("wrapped_programs"))) {
    // The bundle's own helpers come with it.
    if (program.rfind("unfurl-", 0) == 0) continue;
    std::string needed = program;
    if (const PlistValue* map = entry.objectForKey("tool_alternatives")) {
      if (const PlistValue* list = map->objectForKey(program)) {
        std::vector<std::string> tools = stringsOf(list);
        if (!tools.empty()) needed = tools.back().substr(0, tools.back().find(' '));
      }
    }
    accounted.insert(program);
    accounted.insert(needed);
    if (std::string package = packageOf(needed); !package.empty()) out.needed.insert(package);
  }
  for (const std::string& program : faster) {
    if (std::string package = packageOf(program); !package.empty()) out.faster.insert(package);
    accounted.insert(program);
  }
  // A program named only in "debian_packages" is one the command runs
  // through another, as tar runs xz or lzip for a .tlz by its content.
  for (const auto& [program, package] : packages) {
    if (!accounted.count(program)) out.needed.insert(package);
  }
}

ConfiguredPackages configuredPackages() {
  ConfiguredPackages out;
  Result<PlistValue> files = readPropertyListFile(kSource + "/resources/filesConfig.plist");
  if (!files || !files->isArray()) {
    out.problems.push_back("filesConfig.plist: " + files.status().describe());
    return out;
  }
  for (const PlistValue& entry : files->array()) {
    std::vector<std::string> extensions = stringsOf(entry.objectForKey("file_extension"));
    addEntry(extensions.empty() ? "?" : extensions.front(), entry, out);
  }
  Result<PlistValue> services = readPropertyListFile(kSource + "/resources/servicesConfig.plist");
  if (!services || !services->isDictionary()) {
    out.problems.push_back("servicesConfig.plist: " + services.status().describe());
    return out;
  }
  for (const auto& [key, entry] : services->dictionary()) addEntry("service " + key, entry, out);
  return out;
}

bool isEssential(const std::string& package) {
  return runProcess({"dpkg-query", "-W", "-f=${Essential}", package}).out == "yes";
}

std::set<std::string> minus(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::set<std::string> out;
  for (const std::string& name : a) {
    if (!b.count(name)) out.insert(name);
  }
  return out;
}

TEST(DebianRelations, FollowTheConfiguration) {
  ConfiguredPackages configured = configuredPackages();
  EXPECT_THAT(configured.problems, ::testing::IsEmpty());
  ASSERT_FALSE(configured.needed.empty());
  std::set<std::string> essential;
  for (const std::string& name : configured.needed) {
    if (isEssential(name)) essential.insert(name);
  }
  // tar and gzip, at least, come with every Debian system.
  EXPECT_THAT(essential, ::testing::IsSupersetOf({"tar", "gzip"}));

  std::map<std::string, std::string> unfurl = debianControlStanza("unfurl");
  ASSERT_FALSE(unfurl.empty()) << "debian/control has no package unfurl";
  const std::set<std::string> depends = packagesOf(unfurl["Depends"]);
  const std::set<std::string> recommends = packagesOf(unfurl["Recommends"]);
  const std::set<std::string> suggests = packagesOf(unfurl["Suggests"]);

  // The common formats open with the dependencies alone.
  EXPECT_THAT(depends, ::testing::IsSupersetOf({"bzip2", "xz-utils", "zstd", "p7zip-full", "unar"}));
  // libmagic and libuchardet are loaded when a file needs them, not linked,
  // so the package's shared-library dependencies cannot name them.
  const std::set<std::string> loadedWhenNeeded{"libmagic1", "libuchardet0"};
  EXPECT_THAT(depends, ::testing::IsSupersetOf(loadedWhenNeeded));
  // Each other dependency is one an entry needs; naming an Essential
  // package would only draw lintian's complaint.
  EXPECT_THAT(minus(minus(depends, loadedWhenNeeded), configured.needed), ::testing::IsEmpty())
      << "depended on but needed by no entry";
  std::set<std::string> expectedRecommends = minus(minus(configured.needed, essential), depends);
  EXPECT_THAT(recommends, ::testing::ContainerEq(expectedRecommends));
  std::set<std::string> expectedSuggests = minus(minus(configured.faster, configured.needed), essential);
  EXPECT_THAT(suggests, ::testing::ContainerEq(expectedSuggests));
}

TEST(DebianRelations, DesktopPackageDependsOnTheSameVersionOfUnfurl) {
  std::map<std::string, std::string> desktop = debianControlStanza("unfurl-desktop");
  ASSERT_FALSE(desktop.empty()) << "debian/control has no package unfurl-desktop";
  EXPECT_THAT(desktop["Depends"], ::testing::HasSubstr("unfurl (= ${binary:Version})"));
  // The terminal front end holds no Qt: its package must not pull it in.
  EXPECT_THAT(debianControlStanza("unfurl")["Depends"], ::testing::Not(::testing::HasSubstr("qt")));
}

}  // namespace
}  // namespace unfurl
