// Alerts as modal message boxes: the title given (the controller's is
// "Unfurl"), the message as plain text, and up to three buttons answering
// 1 (default), 0 (alternate) and -1 (other).
#pragma once

#include <iosfwd>
#include <string>

#include "ui/ui.h"

namespace unfurl::desktop {

class MessageBoxAlertPanels : public ui::AlertPanels {
 public:
  explicit MessageBoxAlertPanels(std::ostream& err) : err_(err) {}

  int runAlertPanel(const std::string& title, const std::string& message, const std::string& defaultButton,
                    const std::optional<std::string>& alternateButton,
                    const std::optional<std::string>& otherButton) override;

  /// Details shown under "Show Details…" of the next alert only (the
  /// configuration problems behind a start-up failure).
  void setDetailsForNextAlert(std::string details) { details_ = std::move(details); }

  /// With nobody to answer (quitting on a signal, or a session ending that
  /// allows no questions) an alert is written to standard error instead and
  /// answered with its alternate button when it has one (for the quit
  /// question: keep the files, so that nothing is lost unasked), else with
  /// its default button.
  void setUnattended(bool unattended) { unattended_ = unattended; }
  bool unattended() const { return unattended_; }

 private:
  std::ostream& err_;
  std::string details_;
  bool unattended_ = false;
};

}  // namespace unfurl::desktop
