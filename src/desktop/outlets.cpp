/*
 * Passes the controller's strings, fonts, colours and checkbox values on to Qt widgets held
 * through QPointers, which turn null once a widget is destroyed. A setter that finds no widget
 * leaves the screen alone. The text outlets still store the string, so their getters answer with
 * what was last set.
 */
#include "desktop/outlets.h"

#include "desktop/qt_text.h"
#include "desktop/style.h"

namespace unfurl::desktop {

void WidgetWindow::makeKeyAndOrderFront() {
  if (widget_ == nullptr) return;
  if (widget_->isMinimized()) {
    widget_->showNormal();
  } else {
    widget_->show();
  }
  widget_->raise();
  widget_->activateWindow();
}

void PlainTextOutlet::setString(const std::string& text) {
  text_ = text;
  if (edit_ != nullptr) edit_->setPlainText(toQString(text));
}

void PlainTextOutlet::setFont(const ui::Font& font) {
  if (edit_ != nullptr) edit_->setFont(qtFont(font));
}

void PlainTextOutlet::setBackgroundColor(const ui::Color& color) {
  if (edit_ != nullptr) setTextBackground(*edit_, qtColor(color));
}

std::string TextFieldOutlet::fromWidget() const {
  if (edit_ != nullptr) return toStdString(edit_->text());
  if (label_ != nullptr) return toStdString(label_->text());
  return {};
}

void TextFieldOutlet::setStringValue(const std::string& text) {
  text_ = text;
  QString shown = toQString(text);
  if (edit_ != nullptr) {
    edit_->setText(shown);
    // setText() leaves the cursor at the end, which would scroll a long text to its tail.
    edit_->setCursorPosition(0);
    edit_->setToolTip(shown);
  }
  if (label_ != nullptr) label_->setText(shown);
}

// Values other than 0 and 1, such as 2, become the mixed state and read back as -1.
void CheckboxOutlet::setIntValue(int value) {
  if (box_ == nullptr) return;
  if (value == 0 || value == 1) {
    box_->setCheckState(value == 1 ? Qt::Checked : Qt::Unchecked);
  } else {
    box_->setTristate(true);
    box_->setCheckState(Qt::PartiallyChecked);
  }
}

int CheckboxOutlet::intValue() const {
  if (box_ == nullptr) return 0;
  switch (box_->checkState()) {
    case Qt::Checked:
      return 1;
    case Qt::Unchecked:
      return 0;
    default:
      return -1;
  }
}

}  // namespace unfurl::desktop
