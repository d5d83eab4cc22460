// Under a dark palette the report views and the supported-types table keep
// their tan background, and their text stays dark on it, readable at the
// contrast WCAG AA asks of body text (4.5:1), whether the dark palette came
// before the windows were made or after (a theme changed while running).
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QStyle>
#include <QStyleFactory>
#include <QTableView>
#include <QtTest/QTest>
#include <algorithm>
#include <cmath>

#include "gui_support.h"
#include "desktop/preferences_window.h"

namespace unfurl::desktop::test {
namespace {

double luminance(QColor color) {
  auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

double contrast(QColor a, QColor b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette darkPalette() {
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(53, 53, 53));
  dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
  dark.setColor(QPalette::Base, QColor(35, 35, 35));
  dark.setColor(QPalette::AlternateBase, QColor(45, 45, 45));
  dark.setColor(QPalette::Text, QColor(230, 230, 230));
  dark.setColor(QPalette::Button, QColor(53, 53, 53));
  dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
  dark.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
  return dark;
}

// The most contrasting colour drawn on the widget's area against its tan,
// that is the text's own colour.
double drawnTextContrast(QWidget& area, QColor tan) {
  const QImage image = area.grab().toImage();
  double best = 1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) best = std::max(best, contrast(image.pixelColor(x, y), tan));
  }
  return best;
}

class DarkThemeTest : public DesktopTest {
 protected:
  void TearDown() override {
    QApplication::setStyle(QStyleFactory::create(originalStyle_));
    QApplication::setPalette(original_);
  }

  void expectReadable() {
    const QColor tan(221, 187, 136);
    QPlainTextEdit* view = frontEnd().errorWindow().textView();
    view->setPlainText(QStringLiteral("ERROR: Data Error : picture.raw\nERRORS:\nIs not archive"));
    frontEnd().errorWindow().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frontEnd().errorWindow(), 20000));
    EXPECT_EQ(view->palette().color(QPalette::Base), tan);
    EXPECT_GE(contrast(view->palette().color(QPalette::Text), tan), 4.5);
    EXPECT_GE(drawnTextContrast(*view->viewport(), tan), 4.5) << "the report's text as drawn";

    frontEnd().showInfoPanel();
    QTableView* table = frontEnd().infoPanel().tableView();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frontEnd().infoPanel(), 20000));
    EXPECT_EQ(table->palette().color(QPalette::Base), tan);
    EXPECT_GE(contrast(table->palette().color(QPalette::Text), tan), 4.5);
    const QRect firstRow = table->visualRect(table->model()->index(0, 0));
    ASSERT_TRUE(firstRow.isValid());
    QImage cells = table->viewport()->grab(QRect(0, firstRow.top(), table->viewport()->width(), firstRow.height()))
                       .toImage();
    double best = 1;
    for (int y = 0; y < cells.height(); ++y) {
      for (int x = 0; x < cells.width(); ++x) best = std::max(best, contrast(cells.pixelColor(x, y), tan));
    }
    EXPECT_GE(best, 4.5) << "the table's text as drawn";
  }

  QPalette original_ = QApplication::palette();
  QString originalStyle_ = QApplication::style()->name();
};

constexpr const char* kOneType = "({ file_extension = .tar; command = \"tar -x -f %%FILE%%\"; Comments = \"tape archive\"; })";

TEST_F(DarkThemeTest, TanAreasKeepDarkTextWhenTheDarkPaletteCameFirst) {
  QApplication::setPalette(darkPalette());
  start(kOneType);
  expectReadable();
}

TEST_F(DarkThemeTest, TanAreasKeepDarkTextWhenTheThemeTurnsDarkLater) {
  start(kOneType);
  QApplication::setPalette(darkPalette());
  expectReadable();
}

TEST_F(DarkThemeTest, TanAreasKeepDarkTextUnderFusionTurnedDark) {
  start(kOneType);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setPalette(darkPalette());
  expectReadable();
}

// Every wrapped text of Preferences is whole at the size the window opens
// with, under Fusion as under another style, also when it opens narrower
// than its texts would like and with a problem to tell.
TEST_F(DarkThemeTest, PreferencesOpensWithItsWrappedTextsWhole) {
  start();
  for (const char* style : {"Fusion", "Windows"}) {
    SCOPED_TRACE(style);
    QApplication::setStyle(QStyleFactory::create(QString::fromLatin1(style)));
    PreferencesWindow& window = frontEnd().preferencesWindow();
    window.problemLabel()->setText(QStringLiteral(
        "The directory /home/u/a folder with a long name/that goes on cannot be used: it is not writable by you."));
    window.resize(300, window.minimumSizeHint().height());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 20000));
    QCoreApplication::processEvents();
    for (QLabel* label : window.findChildren<QLabel*>()) {
      if (!label->wordWrap() || label->text().isEmpty() || !label->isVisible()) continue;
      EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
    }
    window.hide();
  }
}

}  // namespace
}  // namespace unfurl::desktop::test
