// The controller's fonts and colours in Qt terms.
#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>

#include "ui/ui.h"

namespace unfurl::desktop {

/// The user's fixed-pitch font or the system font, at the given size.
QFont qtFont(const ui::Font& font);

/// Device and calibrated RGB are both taken as sRGB: Qt has no other
/// space for widgets.
QColor qtColor(const ui::Color& color);

/// Paints `widget`'s text area (the palette's Base) in `color`, with a
/// text colour that stays readable on it under a dark theme too.
void setTextBackground(QWidget& widget, const QColor& color);

}  // namespace unfurl::desktop
