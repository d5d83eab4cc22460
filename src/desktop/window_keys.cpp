#include "desktop/window_keys.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <algorithm>

namespace unfurl::desktop {

QPushButton* addCloseControls(QWidget& window, QBoxLayout& layout) {
  // Qt's own standard button: its text comes in the user's language from
  // Qt's translations, like the file dialogs'.
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &window);
  QPushButton* close = buttons->button(QDialogButtonBox::Close);
  close->setObjectName(QStringLiteral("close"));
  // Return in a field must not close the window.
  close->setAutoDefault(false);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &window, &QWidget::close);
  layout.addWidget(buttons);

  auto* closing = new QAction(&window);
  closing->setObjectName(QStringLiteral("closeWindow"));
  closing->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)});
  closing->setShortcutContext(Qt::WindowShortcut);
  QObject::connect(closing, &QAction::triggered, &window, &QWidget::close);
  window.addAction(closing);
  return close;
}

QRect fittedInto(const QRect& frame, const QRect& available) {
  if (!available.isValid()) return frame;
  QRect fitted(frame.topLeft(), frame.size().boundedTo(available.size()));
  int left = std::clamp(fitted.left(), available.left(), available.right() - fitted.width() + 1);
  int top = std::clamp(fitted.top(), available.top(), available.bottom() - fitted.height() + 1);
  fitted.moveTopLeft({left, top});
  return fitted;
}

void keepOnScreen(QWidget& window) { new OnScreenKeeper(window); }

void placeOver(QWidget& window, QWidget& over) { new OverPlacer(window, over); }

OverPlacer::OverPlacer(QWidget& window, QWidget& over) : QObject(&window), window_(window), over_(over) {
  window.installEventFilter(this);
}

bool OverPlacer::eventFilter(QObject* watched, QEvent* event) {
  if (watched != &window_ || event->type() != QEvent::Show) return false;
  if (!window_.testAttribute(Qt::WA_Moved) && over_.isVisible()) {
    QRect placed(QPoint(0, 0), window_.size());
    placed.moveCenter(over_.frameGeometry().center());
    window_.move(placed.topLeft());
  }
  return false;
}

OnScreenKeeper::OnScreenKeeper(QWidget& window) : QObject(&window), window_(window) {
  window.installEventFilter(this);
}

bool OnScreenKeeper::eventFilter(QObject* watched, QEvent* event) {
  // The show event comes before the window appears, so it appears where it
  // fits.
  if (watched == &window_ && event->type() == QEvent::Show) fit();
  return false;
}

void OnScreenKeeper::fit() {
  QScreen* screen = QGuiApplication::screenAt(window_.geometry().center());
  if (screen == nullptr) screen = window_.screen();
  if (screen == nullptr) return;
  const QRect available = screen->availableGeometry();
  // Wrapped texts need more height the narrower the window is: it opens
  // tall enough for them at its width (the layout's minimum knows nothing
  // of wrapping), as far as the screen allows.
  if (QLayout* layout = window_.layout(); layout != nullptr && layout->hasHeightForWidth()) {
    const int needed = std::min(layout->totalHeightForWidth(window_.width()), available.height());
    if (needed > window_.height()) window_.resize(window_.width(), needed);
  }
  // The frame is known once the window has been shown; before that the
  // window manager's decoration is not, and the client area alone is fitted.
  const QRect inner = window_.geometry();
  const QRect outer = window_.frameGeometry().isValid() ? window_.frameGeometry() : inner;
  const QMargins frame(std::max(0, inner.left() - outer.left()), std::max(0, inner.top() - outer.top()),
                       std::max(0, outer.right() - inner.right()), std::max(0, outer.bottom() - inner.bottom()));
  const QRect fittedOuter = fittedInto(inner.marginsAdded(frame), available);
  const QRect fitted = fittedOuter.marginsRemoved(frame);
  if (fitted.size() != inner.size()) window_.resize(fitted.size().expandedTo(window_.minimumSize()));
  // A window the program has not placed is placed by the window manager,
  // on screen; one it has placed is moved back in.
  if (window_.testAttribute(Qt::WA_Moved) && fittedOuter.topLeft() != inner.marginsAdded(frame).topLeft()) {
    window_.move(fittedOuter.topLeft());  // a window's position is its frame's
  }
}

void present(QWidget& window) {
  if (window.isMinimized()) {
    window.showNormal();
  } else {
    window.show();
  }
  window.raise();
  window.activateWindow();
}

}  // namespace unfurl::desktop
