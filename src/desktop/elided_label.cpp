/*
 * Sizing, painting and the tooltip all start from the full text(): shownText() cuts it afresh for
 * the current width, so no shortened copy can go stale after a resize. The tooltip depends on the
 * same result that is painted. The title function stands apart and counts graphemes instead of
 * pixels.
 */
#include "desktop/elided_label.h"

#include <QEvent>
#include <QPainter>
#include <QHelpEvent>
#include <QStyle>
#include <QToolTip>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <vector>

namespace unfurl::desktop {
namespace {

// The widest a label asks to be, and the narrowest it can be made, in
// average characters of its font.
constexpr int kWidestHintCharacters = 56;
constexpr int kNarrowestCharacters = 12;

}  // namespace

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  // Preferred: it asks for its (bounded) width and takes less.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : ElidedLabel(parent) { setText(text); }

QString ElidedLabel::shownText() const {
  // paintEvent() takes off the same margin on both sides, so the two must change together.
  return fontMetrics().elidedText(text(), Qt::ElideMiddle, std::max(contentsRect().width() - 2 * margin(), 0));
}

QSize ElidedLabel::sizeHint() const {
  const QMargins margins = contentsMargins();
  const int widest = fontMetrics().averageCharWidth() * kWidestHintCharacters;
  const int width = std::min(fontMetrics().horizontalAdvance(text()), widest);
  return {width + margins.left() + margins.right() + 2 * margin(),
          fontMetrics().height() + margins.top() + margins.bottom() + 2 * margin()};
}

QSize ElidedLabel::minimumSizeHint() const {
  const QSize hint = sizeHint();
  // A short text keeps its smaller hint, so the minimum never exceeds the preferred width.
  return {std::min(hint.width(), fontMetrics().averageCharWidth() * kNarrowestCharacters), hint.height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  style()->drawItemText(&painter, room, QStyle::visualAlignment(layoutDirection(), alignment()), palette(), isEnabled(),
                        shownText(), foregroundRole());
}

bool ElidedLabel::event(QEvent* event) {
  // The whole text as the tooltip, while it is elided.
  if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
    if (isElided()) {
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
    } else {
      QToolTip::hideText();
      // Ignored, the event goes on to the parent widget, which may have a tooltip of its own.
      event->ignore();
    }
    return true;
  }
  return QLabel::event(event);
}

QString elidedInTheMiddle(const QString& text, int characters) {
  std::vector<qsizetype> boundaries;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  // Entry i is where grapheme i ends; the finder returns -1 past the end, and empty text leaves
  // the list empty.
  for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) boundaries.push_back(at);
  const qsizetype count = static_cast<qsizetype>(boundaries.size());
  // Below 3 the head would be empty and its index negative, so the text stays whole.
  if (count <= characters || characters < 3) return text;
  // For "abcdefghij" and 6, head is 2 and tail 3: headEnd 2 and tailStart 7 give "ab…hij".
  const qsizetype head = (characters - 1) / 2;
  const qsizetype tail = characters - 1 - head;
  const qsizetype headEnd = boundaries[static_cast<size_t>(head - 1)];
  const qsizetype tailStart = boundaries[static_cast<size_t>(count - tail - 1)];
  return text.left(headEnd) + QChar(0x2026) + text.mid(tailStart);
}

}  // namespace unfurl::desktop
