// Help ▸ About: the version, the licence, the tools that do the work on
// this machine (for each program with faster alternatives, the one that
// runs), and a link to the supported types.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <string>
#include <vector>

#include "config/configuration.h"

namespace unfurl::desktop {

/// For each wrapped program of the configuration that has alternatives,
/// "NAME: PROGRAM" for the one chosen ("gzip: igzip"), or "NAME: -" when
/// none of them is installed; each once, in name order.
std::vector<std::string> toolsInForce(const Configuration& configuration);

class AboutDialog : public QDialog {
  Q_OBJECT

 public:
  explicit AboutDialog(QWidget* parent = nullptr);

  /// Fills the list of the tools in force.
  void setTools(const std::vector<std::string>& tools);

  QLabel* versionLabel() const { return version_; }
  QLabel* licenceLabel() const { return licence_; }
  QListWidget* toolList() const { return tools_; }
  QLabel* supportedTypesLink() const { return link_; }

 Q_SIGNALS:
  void supportedTypesRequested();

 private:
  QLabel* version_;
  QLabel* licence_;
  QListWidget* tools_;
  QLabel* link_;
};

}  // namespace unfurl::desktop
