// The program's fonts and colours in Qt terms.
#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>

#include "ui/ui.h"

namespace unfurl::desktop {

/// The user's fixed-pitch font (the report views) at `points`.
QFont fixedPitchFont(double points);
/// The system font (the supported-types table) at `points`.
QFont systemFont(double points);

/// Device and calibrated RGB are both taken as sRGB: Qt has no other
/// space for widgets.
QColor qtColor(const ui::Color& color);

/// Paints `widget`'s text area (the palette's Base) in `color`, with a
/// text colour that stays readable on it under a dark theme too.
void setTextBackground(QWidget& widget, const QColor& color);

}  // namespace unfurl::desktop
