// The controller's outlets over Qt widgets. Each adapter refers to a widget
// that its window owns; the adapters themselves are owned by the front end.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include "ui/ui.h"

namespace unfurl::desktop {

/// A top-level widget as a window the controller can bring up.
class WidgetWindow : public ui::Window {
 public:
  explicit WidgetWindow(QWidget& widget) : widget_(&widget) {}
  /// Shows it again after it was closed (closing only hides), restores it
  /// when minimised, puts it in front and gives it the keyboard.
  void makeKeyAndOrderFront() override;

 private:
  QPointer<QWidget> widget_;
};

class PlainTextOutlet : public ui::TextView {
 public:
  explicit PlainTextOutlet(QPlainTextEdit& edit) : edit_(&edit) {}
  void setString(const std::string& text) override;
  /// What was set last, byte for byte (the view is read-only).
  std::string string() const override { return text_; }
  void setFont(const ui::Font& font) override;
  void setBackgroundColor(const ui::Color& color) override;

 private:
  QPointer<QPlainTextEdit> edit_;
  std::string text_;
};

/// A one-line field: a read-only line edit or a label.
class TextFieldOutlet : public ui::TextField {
 public:
  explicit TextFieldOutlet(QLineEdit& edit) : edit_(&edit) { text_ = fromWidget(); }
  explicit TextFieldOutlet(QLabel& label) : label_(&label) { text_ = fromWidget(); }
  void setStringValue(const std::string& text) override;
  std::string stringValue() const override { return text_; }

 private:
  std::string fromWidget() const;

  QPointer<QLineEdit> edit_;
  QPointer<QLabel> label_;
  std::string text_;
};

/// 1 checked, 0 unchecked, -1 for the mixed state.
class CheckboxOutlet : public ui::Checkbox {
 public:
  explicit CheckboxOutlet(QCheckBox& box) : box_(&box) {}
  void setIntValue(int value) override;
  int intValue() const override;

 private:
  QPointer<QCheckBox> box_;
};

}  // namespace unfurl::desktop
