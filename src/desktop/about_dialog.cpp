/*
 * Turns the configuration's chosen tools into lines of text and shows such lines in a dialog with
 * the version, the licence and a link. The two halves meet only through strings: toolsInForce
 * makes them, and setTools puts them in the list, which is empty until then. The dialog does not
 * open the supported types itself but emits supportedTypesRequested.
 */
#include "desktop/about_dialog.h"

#include <QVBoxLayout>
#include <set>

#include "desktop/qt_text.h"
#include "desktop/texts.h"
#include "desktop/window_keys.h"
#include "foundation/path.h"

namespace unfurl::desktop {
namespace {

// Archive types and services both come through here. A program "/usr/bin/igzip" chosen for "gzip"
// with the flags "-1" gives "gzip: igzip -1".
void addChoices(const CommandSettings& settings, std::set<std::string>& lines) {
  for (const auto& [name, chosen] : settings.chosenTools) {
    if (!chosen.installed) {
      lines.insert(name + ": -");
      continue;
    }
    const std::string program = lastPathComponent(chosen.program);
    lines.insert(name + ": " + program + (chosen.flags.empty() ? "" : " " + chosen.flags));
  }
}

}  // namespace

std::vector<std::string> toolsInForce(const Configuration& configuration) {
  // The set sorts the lines and drops repeats where several types use the same program. The same
  // program with other flags is a line of its own.
  std::set<std::string> lines;
  if (configuration.archiveTypes) {
    for (const ArchiveType& type : *configuration.archiveTypes) addChoices(type, lines);
  }
  if (configuration.services) {
    for (const auto& [key, service] : *configuration.services) addChoices(service, lines);
  }
  return {lines.begin(), lines.end()};
}

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("aboutDialog"));
  setWindowTitle(localizedText("AboutTitle"));
  auto* layout = new QVBoxLayout(this);
  version_ = new QLabel(localizedText("AboutVersion", {UNFURL_VERSION}), this);
  version_->setObjectName(QStringLiteral("aboutVersion"));
  QFont large = version_->font();
  large.setBold(true);
  // Scaled from the label's own font, so that the heading keeps its proportion to the user's font
  // size.
  large.setPointSizeF(large.pointSizeF() * 1.3);
  version_->setFont(large);
  layout->addWidget(version_);
  auto* purpose = new QLabel(localizedText("AboutSummary"), this);
  purpose->setWordWrap(true);
  layout->addWidget(purpose);
  licence_ = new QLabel(localizedText("AboutLicence"), this);
  licence_->setObjectName(QStringLiteral("aboutLicence"));
  licence_->setWordWrap(true);
  layout->addWidget(licence_);
  auto* toolsHeading = new QLabel(localizedText("AboutToolsHeading"), this);
  layout->addWidget(toolsHeading);
  tools_ = new QListWidget(this);
  tools_->setObjectName(QStringLiteral("aboutTools"));
  tools_->setAccessibleName(localizedText("AboutToolsName"));
  tools_->setSelectionMode(QAbstractItemView::NoSelection);
  // The buddy ties the heading to the list, so a mnemonic in its text moves the focus there.
  toolsHeading->setBuddy(tools_);
  layout->addWidget(tools_, 1);
  // The text is escaped because the label is rich text. "#types" only makes it a link: the handler
  // below ignores the target.
  link_ = new QLabel(
      QStringLiteral("<a href=\"#types\">%1</a>").arg(localizedText("AboutSupportedTypes").toHtmlEscaped()), this);
  link_->setObjectName(QStringLiteral("aboutSupportedTypes"));
  link_->setTextFormat(Qt::RichText);
  link_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  link_->setFocusPolicy(Qt::StrongFocus);
  link_->setAccessibleName(localizedText("AboutSupportedTypes"));
  connect(link_, &QLabel::linkActivated, this, [this] { Q_EMIT supportedTypesRequested(); });
  layout->addWidget(link_);
  addCloseControls(*this, *layout);
  resize(420, 360);
  keepOnScreen(*this);
}

void AboutDialog::setTools(const std::vector<std::string>& tools) {
  // Cleared first, so a second call replaces the lines instead of adding to them.
  tools_->clear();
  for (const std::string& tool : tools) tools_->addItem(toQString(tool));
}

}  // namespace unfurl::desktop
