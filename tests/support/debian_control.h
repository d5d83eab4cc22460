// Reading Debian control data (debian/control, a package's control file):
// its stanzas and the package names of a relation field.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace unfurl::test {

/// The stanzas of control data, each field's value with its continuation
/// lines joined by blanks; comment lines left out.
std::vector<std::map<std::string, std::string>> controlStanzas(const std::string& text);

/// The package names of a relation field ("a (>= 1), b | c" gives a, b
/// and c); substitutions such as ${shlibs:Depends} left out.
std::set<std::string> packagesOf(const std::string& relation);

/// The stanza of binary package `package` in the project's debian/control;
/// empty when it has none.
std::map<std::string, std::string> debianControlStanza(const std::string& package);

}  // namespace unfurl::test
