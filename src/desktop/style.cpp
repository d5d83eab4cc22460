/*
 * Turns point sizes and colour values into Qt fonts, colours and a widget palette; the functions
 * share no state.
 */
#include "desktop/style.h"

#include <QFontDatabase>
#include <QPalette>

namespace unfurl::desktop {

namespace {

QFont sized(QFontDatabase::SystemFont kind, double points) {
  QFont result = QFontDatabase::systemFont(kind);
  // Zero or a negative size keeps the system font's own size.
  if (points > 0) result.setPointSizeF(points);
  return result;
}

}  // namespace

QFont fixedPitchFont(double points) { return sized(QFontDatabase::FixedFont, points); }

QFont systemFont(double points) { return sized(QFontDatabase::GeneralFont, points); }

QColor qtColor(const ui::Color& color) {
  // Components outside 0 to 1 move to the nearer end: 1.2 becomes 1.0.
  auto clamp = [](double v) { return v < 0 ? 0.0 : (v > 1 ? 1.0 : v); };
  return QColor::fromRgbF(static_cast<float>(clamp(color.red)), static_cast<float>(clamp(color.green)),
                          static_cast<float>(clamp(color.blue)), static_cast<float>(clamp(color.alpha)));
}

void setTextBackground(QWidget& widget, const QColor& color) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::Base, color);
  palette.setColor(QPalette::AlternateBase, color.darker(106));
  // Lightness runs from 0 to 255: a background at 128 gets black text, one at 127 white.
  palette.setColor(QPalette::Text, color.lightness() >= 128 ? QColor(Qt::black) : QColor(Qt::white));
  widget.setPalette(palette);
}

}  // namespace unfurl::desktop
