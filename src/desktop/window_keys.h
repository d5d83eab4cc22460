// What every secondary window of the desktop (preferences, supported types,
// the report windows) does alike: Esc and Ctrl+W close it, as a Close
// button does, it opens fully on the screen, never partly off it, and it
// comes up in front when it is presented.
#pragma once

#include <QBoxLayout>
#include <QObject>
#include <QPushButton>
#include <QRect>
#include <QWidget>

namespace unfurl::desktop {

/// Adds a Close button at the end of `layout` (right-aligned, in the
/// user's language) and gives `window` Esc and Ctrl+W to close it. Returns
/// the button, named "close".
QPushButton* addCloseControls(QWidget& window, QBoxLayout& layout);

/// From now on, each time `window` is shown it is made no larger than the
/// available area of its screen and, when it was placed, moved inside it.
void keepOnScreen(QWidget& window);

/// The first time `window` is shown without having been placed, it opens
/// centred over `over` (when that is shown), not where the window manager
/// would put it; call after keepOnScreen(), so that it is then fitted.
void placeOver(QWidget& window, QWidget& over);

/// Shows `window` again after it was closed (closing only hides), restores
/// it when minimised, puts it in front and gives it the keyboard.
void present(QWidget& window);

/// `frame` (a window with its frame) shrunk to fit `available` and moved
/// the least distance that puts it wholly inside.
QRect fittedInto(const QRect& frame, const QRect& available);

/// Keeps a window on screen; installed by keepOnScreen().
class OverPlacer : public QObject {
  Q_OBJECT

 public:
  OverPlacer(QWidget& window, QWidget& over);
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget& window_;
  QWidget& over_;
};

class OnScreenKeeper : public QObject {
  Q_OBJECT

 public:
  explicit OnScreenKeeper(QWidget& window);
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fit();
  QWidget& window_;
};

}  // namespace unfurl::desktop
