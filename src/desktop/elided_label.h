// Texts that hold a name of any length (an archive's, a folder's) in
// windows that must still fit the screen: a one-line label that takes the
// width its layout gives it and elides in the middle, where both the
// name's start and its extension stay in view, and the same for a
// window's title, whose width the window manager decides.
#pragma once

#include <QLabel>
#include <QString>

namespace unfurl::desktop {

/// A label of one line of plain text, drawn elided in the middle when the
/// width it has is too small; text() and what accessibility reads stay
/// whole, and the whole text is its tooltip while it is elided. It asks for no
/// more than a moderate width, so that a long name never widens its window
/// past the screen.
class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(QWidget* parent = nullptr);
  explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

  /// What is drawn at the present width.
  QString shownText() const;
  bool isElided() const { return shownText() != text(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
};

/// `text` cut to at most `characters` user-perceived characters, the
/// middle replaced by "…" (for window titles).
QString elidedInTheMiddle(const QString& text, int characters = 60);

}  // namespace unfurl::desktop
