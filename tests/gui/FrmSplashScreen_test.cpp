/*
 * Checks the splash screen's date rules, texts, drawing and window. The Easter rule and the
 * seasonal-picture rule are checked as plain functions of a date, and the version line as a
 * function of the three texts. Two pictures are drawn with splash_renderPicture, differing in one
 * text or one day, and differingBox finds where their pixels differ, which shows where that one
 * text or picture was drawn. The last test shows the real window and compares its pixmap with the
 * same drawing, which needs the one QApplication set up by the test main.
 */
#include "gui/FrmSplashScreen.h"

#include "gui/GuiTestSupport.h"

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QRect>
#include <QScreen>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

TEST(SplashEaster, GaussRuleGivesThePublishedDates) {
  struct Case {
    int year, month, day;
  } cases[] = {
      {2024, 3, 31}, {2025, 4, 20}, {2026, 4, 5},  {2019, 4, 21},
      {2000, 4, 23}, {1818, 3, 22}, {2285, 3, 22},  // earliest possible date
      {1943, 4, 25}, {2038, 4, 25},                 // latest possible date
      {1981, 4, 19}, {2076, 4, 19},                 // the 26 April exception
      {1954, 4, 18}, {2049, 4, 18},                 // the 25 April exception
  };
  for (const Case& c : cases) {
    EXPECT_EQ(splash_easterSunday(c.year), QDate(c.year, c.month, c.day)) << c.year;
  }
}

// Per the table, the flag shows on 1 August only, Christmas on 6 December and 24 to 26 December,
// and Easter from Thursday to Sunday. For example, 2025 has Easter Sunday on 20 April, so 17 to 20
// April are Easter, while the 16th and Easter Monday are not. An invalid QDate gives no picture.
TEST(SplashEaster, SeasonalPictureOfTheDay) {
  struct Case {
    QDate date;
    TSeasonalPicture picture;
  } cases[] = {
      {QDate(2024, 8, 1), TSeasonalPicture::Flag},
      {QDate(2024, 7, 31), TSeasonalPicture::None},
      {QDate(2024, 8, 2), TSeasonalPicture::None},
      {QDate(2024, 12, 6), TSeasonalPicture::Christmas},
      {QDate(2024, 12, 24), TSeasonalPicture::Christmas},
      {QDate(2024, 12, 25), TSeasonalPicture::Christmas},
      {QDate(2024, 12, 26), TSeasonalPicture::Christmas},
      {QDate(2024, 12, 5), TSeasonalPicture::None},
      {QDate(2024, 12, 23), TSeasonalPicture::None},
      {QDate(2024, 12, 27), TSeasonalPicture::None},
      {QDate(2025, 4, 16), TSeasonalPicture::None},    // Wednesday before Easter
      {QDate(2025, 4, 17), TSeasonalPicture::Easter},  // Maundy Thursday
      {QDate(2025, 4, 18), TSeasonalPicture::Easter},
      {QDate(2025, 4, 20), TSeasonalPicture::Easter},  // Easter Sunday
      {QDate(2025, 4, 21), TSeasonalPicture::None},    // Easter Monday
      {QDate(2024, 3, 28), TSeasonalPicture::Easter},
      {QDate(2024, 3, 31), TSeasonalPicture::Easter},
      {QDate(2024, 4, 1), TSeasonalPicture::None},
      {QDate(), TSeasonalPicture::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(splash_seasonalPicture(c.date), c.picture)
        << c.date.toString(Qt::ISODate).toStdString();
  }
}

// The line is the title, " Version " and the version, with 2026.1 used when the version is empty.
// The subtitle never appears, and an empty title leaves the line starting with a space.
TEST(SplashTexts, VersionLineShowsTheDefaultVersionWhenEmpty) {
  struct Case {
    TSplashTexts texts;
    const char* line;
  } cases[] = {
      {{"LEG Export", "", ""}, "LEG Export Version 2026.1"},
      {{"LEG Export", "Sub", "3.2.1"}, "LEG Export Version 3.2.1"},
      {{"", "", ""}, " Version 2026.1"},
  };
  for (const Case& c : cases) EXPECT_EQ(splash_versionLine(c.texts), c.line);
}

/// The box around every pixel of `area` that differs between two pictures (null when none).
QRect differingBox(const QImage& a, const QImage& b, const QRect& area = QRect(0, 0, 650, 290)) {
  QRect box;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (a.pixel(x, y) != b.pixel(x, y)) box = box.united(QRect(x, y, 1, 1));
    }
  }
  return box;
}

// Scans the box row by row, edges included, and stops at the first pixel the predicate accepts.
bool anyPixel(const QImage& image, const QRect& box, const std::function<bool(QColor)>& test) {
  for (int y = box.top(); y <= box.bottom(); ++y) {
    for (int x = box.left(); x <= box.right(); ++x) {
      if (test(QColor(image.pixel(x, y)))) return true;
    }
  }
  return false;
}

// 15 October falls outside every seasonal window above, so pictures drawn for this day differ only
// in their texts.
const QDate kPlainDay(2024, 10, 15);

// Each case draws the picture twice, with and without one text, keeping the other texts equal. The
// bounds are ranges rather than exact pixels, which leaves room for small differences in how the
// glyphs are drawn.
TEST(SplashPicture, EachTextIsDrawnAtItsPlace) {
  struct Case {
    const char* what;
    TSplashTexts with;
    TSplashTexts without;
    int minLeft, maxLeft, minTop, maxTop, maxBottom;
  } cases[] = {
      // Text tops are the tops of the lines; the glyphs start a little lower.
      {"title", {"LEG Export", "", "1"}, {"", "", "1"}, 162, 172, 104, 124, 160},
      {"subtitle", {"T", "Netzdaten", "1"}, {"T", "", "1"}, 168, 176, 146, 156, 165},
      {"version", {"T", "", "9.9"}, {"T", "", ""}, 172, 300, 243, 256, 262},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Above the version line, which holds the title too.
    const QRect area =
        std::string(c.what) == "version" ? QRect(0, 0, 650, 290) : QRect(0, 0, 650, 240);
    // In the version case the text without a version still prints the default 2026.1, so the box
    // covers the changed version text. That is why its left bound has the widest range.
    const QRect box = differingBox(splash_renderPicture(c.with, kPlainDay),
                                   splash_renderPicture(c.without, kPlainDay), area);
    // Stops this case before the bound checks, which would mean nothing on a null box.
    ASSERT_FALSE(box.isNull());
    EXPECT_GE(box.left(), c.minLeft);
    EXPECT_LE(box.left(), c.maxLeft);
    EXPECT_GE(box.top(), c.minTop);
    EXPECT_LE(box.top(), c.maxTop);
    EXPECT_LE(box.bottom(), c.maxBottom);
  }
}

// The box is where the title's pixels differ from a picture with no title. Inside it there must be
// at least one pixel of exactly the fill colour and at least one pure white pixel, the outline.
TEST(SplashPicture, TitleIsFilledInTheBrandColourOverAWhiteOutline) {
  const QImage picture = splash_renderPicture({"LEG Export", "", ""}, kPlainDay);
  const QRect title =
      differingBox(picture, splash_renderPicture({"", "", ""}, kPlainDay), QRect(0, 0, 650, 240));
  ASSERT_FALSE(title.isNull());
  EXPECT_TRUE(anyPixel(picture, title, [](QColor c) { return c == QColor(0, 57, 102); }));
  EXPECT_TRUE(anyPixel(picture, title, [](QColor c) { return c == QColor(Qt::white); }));
}

// The baseline has the same texts on the plain day, so any difference can only come from the
// seasonal picture.
TEST(SplashPicture, SeasonalPictureAppearsOnlyOnItsDays) {
  struct Case {
    QDate day;
    bool drawn;
  } cases[] = {
      {QDate(2024, 8, 1), true},  {QDate(2024, 12, 24), true},  {QDate(2025, 4, 17), true},
      {QDate(2024, 8, 2), false}, {QDate(2024, 12, 27), false},
  };
  const QImage plain = splash_renderPicture({"LEG Export", "", ""}, kPlainDay);
  for (const Case& c : cases) {
    const QRect box = differingBox(splash_renderPicture({"LEG Export", "", ""}, c.day), plain);
    EXPECT_EQ(!box.isNull(), c.drawn) << c.day.toString(Qt::ISODate).toStdString();
    if (!box.isNull()) {
      // The picture keeps to its corner, clear of the texts.
      EXPECT_GE(box.left(), 560);
      EXPECT_LE(box.bottom(), 90);
    }
  }
}

// The picture is null until the first show() draws it. It is compared after conversion to ARGB32,
// the format in which splash_renderPicture's image is compared. The centre may be one pixel off,
// which allows for halving an odd difference between screen and window size.
TEST(SplashWindow, BorderlessCentredAndDrawnOnFirstShowing) {
  TfrmSplashScreen splash;
  splash.setDate(QDate(2024, 8, 1));
  splash.setProductTitle("LEG Export");
  EXPECT_TRUE(splash.picture().isNull());
  splash.show();
  EXPECT_EQ(splash.size(), QSize(650, 290));
  EXPECT_TRUE(splash.windowFlags().testFlag(Qt::FramelessWindowHint));
  ASSERT_FALSE(splash.picture().isNull());
  EXPECT_EQ(splash.picture().toImage().convertToFormat(QImage::Format_ARGB32),
            splash_renderPicture({"LEG Export", "", ""}, QDate(2024, 8, 1)));
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_LE(std::abs(splash.geometry().center().x() - screen.center().x()), 1);
  EXPECT_LE(std::abs(splash.geometry().center().y() - screen.center().y()), 1);

  // Later showings keep the first drawing and count.
  const qint64 firstDrawing = splash.picture().cacheKey();
  splash.close();
  splash.setProductTitle("Other");
  splash.show();
  // An equal cacheKey means the same pixmap, so the new title set before the second show is not
  // drawn, while showCount still counts both showings.
  EXPECT_EQ(splash.picture().cacheKey(), firstDrawing);
  EXPECT_EQ(splash.showCount(), 2);
  splash.close();
}

}  // namespace
