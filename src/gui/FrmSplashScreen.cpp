/*
 * Draws the splash window's fixed 650 x 290 picture and shows it. splash_renderPicture paints the
 * picture into an image, bottom layer first: background gradient and bands, logo, net sketch, the
 * picture for the date, then the three texts. The window renders that image once, on its first
 * showing, from the texts and date set by then; later changes to them are not drawn. paintEvent
 * only copies the stored pixmap. splash_seasonalPicture picks the date's picture and uses
 * splash_easterSunday for the Easter days.
 */
#include "gui/FrmSplashScreen.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPen>
#include <QPointF>
#include <QPolygonF>
#include <QProgressBar>
#include <QRect>
#include <QRectF>
#include <QScreen>
#include <QString>

#include <cmath>
#include <numbers>

namespace {

// Shared by the background bands, the logo and the texts, so the picture keeps one set of colours.
const QColor kTitleColour(0, 57, 102);
const QColor kAccentColour(0, 122, 194);
const QColor kTextColour(40, 52, 64);

/// Pixel sizes of the 28, 10 and 8 point texts on a 96 dpi picture: the picture has fixed
/// pixels, so its texts must not follow the screen's resolution.
constexpr int kTitlePixels = 37;
constexpr int kSubtitlePixels = 13;
constexpr int kVersionPixels = 11;

// Top left corners of the three text lines in picture pixels; baselineOf turns each into the
// baseline QPainter needs.
const QPointF kTitleAt(166, 108);
const QPointF kSubtitleAt(170, 146);
const QPointF kVersionAt(172, 243);
// A 60 x 60 square near the top right corner, ending at x 634 inside the 650 pixel width.
const QRectF kSeasonalPlace(574, 16, 60, 60);

constexpr const char* kDefaultVersion = "2026.1";

// The style hint lets Qt fall back to another sans serif font where DejaVu Sans is not installed;
// the pixel size keeps the text the same size on any screen.
QFont brandFont(int pixelSize, bool bold) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  return font;
}

/// Texts are placed by the top left of their line, so the baseline lies one ascent lower.
QPointF baselineOf(const QPointF& topLeft, const QFont& font) {
  // The title placed at y 108 gets its baseline at 108 plus the font's ascent, so the letters'
  // tops, not their baseline, sit at 108.
  return QPointF(topLeft.x(), topLeft.y() + QFontMetricsF(font).ascent());
}

QString qText(const std::string& text) {
  return QString::fromStdString(text);
}

// ---- Background ----

void drawBackground(QPainter& painter) {
  const QRectF picture(0, 0, TfrmSplashScreen::kWidth, TfrmSplashScreen::kPictureHeight);
  QLinearGradient sky(0, 0, 0, picture.height());
  sky.setColorAt(0.0, QColor(212, 228, 242));
  sky.setColorAt(1.0, QColor(244, 248, 252));
  painter.fillRect(picture, sky);
  // A 4 pixel accent strip from y 266 to 270, then a dark band from 270 to the picture's bottom at
  // 290.
  painter.fillRect(QRectF(0, 266, picture.width(), 4), kAccentColour);
  painter.fillRect(QRectF(0, 270, picture.width(), 20), kTitleColour);
}

/// A lightning bolt in a ring, left of the title.
void drawLogo(QPainter& painter) {
  // The ring's radius of 50 around x 84 ends at x 134, left of the title at x 166.
  const QPointF centre(84, 128);
  painter.setPen(QPen(kAccentColour, 6));
  painter.setBrush(QColor(255, 255, 255, 190));
  painter.drawEllipse(centre, 50, 50);
  // Points are offsets from the ring's centre, from 38 above to 40 below it, so the bolt stays
  // inside the 50 pixel ring.
  const QPolygonF bolt({centre + QPointF(-6, -38), centre + QPointF(20, -38),
                        centre + QPointF(5, -7), centre + QPointF(22, -7),
                        centre + QPointF(-14, 40), centre + QPointF(-3, 5),
                        centre + QPointF(-21, 5)});
  painter.setPen(QPen(kTitleColour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(QColor(255, 184, 28));
  painter.drawPolygon(bolt);
}

/// A faint low-voltage net in the lower right: cables between stations and joints.
void drawNetwork(QPainter& painter) {
  const QPointF nodes[] = {{452, 214}, {506, 176}, {566, 196}, {618, 152},
                           {604, 238}, {536, 240}, {478, 250}};
  // Each pair indexes two of the seven nodes; the lines are drawn before the nodes so the filled
  // circles cover the lines' ends.
  const int cables[][2] = {{0, 1}, {1, 2}, {2, 3}, {2, 4}, {4, 5}, {5, 6}, {6, 0}, {1, 5}};
  painter.setPen(QPen(QColor(150, 182, 210), 2));
  for (const auto& cable : cables) painter.drawLine(nodes[cable[0]], nodes[cable[1]]);
  painter.setPen(QPen(QColor(110, 150, 190), 2));
  painter.setBrush(QColor(250, 252, 255));
  for (const QPointF& node : nodes) painter.drawEllipse(node, 5, 5);
}

// ---- Seasonal pictures ----

void drawFlag(QPainter& painter, const QRectF& place) {
  painter.fillRect(place, QColor(255, 0, 0));
  // The cross is measured in 32 parts of the width: with 60 pixels one part is 1.875, so each arm
  // is 37.5 long and 11.25 wide.
  const double unit = place.width() / 32.0;
  const QPointF centre = place.center();
  painter.fillRect(QRectF(centre.x() - 3 * unit, centre.y() - 10 * unit, 6 * unit, 20 * unit),
                   Qt::white);
  painter.fillRect(QRectF(centre.x() - 10 * unit, centre.y() - 3 * unit, 20 * unit, 6 * unit),
                   Qt::white);
}

void drawChristmasTree(QPainter& painter, const QRectF& place) {
  const double x = place.center().x();
  // With the place's top at 16 the tree starts at 24; the third tier spans 48 to 70 and the trunk
  // runs from 66 to the place's bottom at 76, so trunk and tiers overlap.
  const double top = place.top() + 8;
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(120, 72, 30));
  painter.drawRect(QRectF(x - 4, place.bottom() - 10, 8, 10));
  painter.setBrush(QColor(30, 130, 50));
  for (int tier = 0; tier < 3; ++tier) {
    const double tierTop = top + tier * 12;
    const double halfWidth = 12 + tier * 6;
    painter.drawPolygon(QPolygonF({QPointF(x, tierTop), QPointF(x + halfWidth, tierTop + 22),
                                   QPointF(x - halfWidth, tierTop + 22)}));
  }
  painter.setBrush(QColor(255, 205, 40));
  QPolygonF star;
  for (int point = 0; point < 10; ++point) {
    // Ten points 36 degrees apart, starting straight up, alternate radius 8 and 3.5 to form a five
    // pointed star centred on the tree's tip.
    const double radius = point % 2 == 0 ? 8 : 3.5;
    const double angle = -std::numbers::pi / 2 + point * std::numbers::pi / 5;
    star << QPointF(x + radius * std::cos(angle), top + radius * std::sin(angle));
  }
  painter.drawPolygon(star);
}

void drawEasterEgg(QPainter& painter, const QRectF& place) {
  // The 52 pixel egg starts 4 below the place's top and so ends 4 above its 60 pixel bottom.
  const QRectF egg(place.center().x() - 20, place.top() + 4, 40, 52);
  QPainterPath outline;
  outline.addEllipse(egg);
  painter.setPen(Qt::NoPen);
  painter.fillPath(outline, QColor(250, 214, 110));
  // The clip keeps the zigzag and dots inside the egg; restore removes it before the outline is
  // drawn on top.
  painter.save();
  painter.setClipPath(outline);
  QPolygonF zigzag;
  // Nine points across the egg's width, alternately 5 above and 5 below its middle.
  for (int step = 0; step <= 8; ++step) {
    zigzag << QPointF(egg.left() + step * egg.width() / 8,
                      egg.center().y() + (step % 2 == 0 ? -5 : 5));
  }
  painter.setPen(QPen(QColor(210, 70, 80), 4));
  painter.drawPolyline(zigzag);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(70, 150, 210));
  for (int dot = 0; dot < 3; ++dot) {
    painter.drawEllipse(QPointF(egg.left() + 10 + dot * 10, egg.top() + 12), 3, 3);
    painter.drawEllipse(QPointF(egg.left() + 10 + dot * 10, egg.bottom() - 12), 3, 3);
  }
  painter.restore();
  painter.setPen(QPen(QColor(180, 140, 50), 1.5));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(outline);
}

void drawSeasonalPicture(QPainter& painter, const QDate& date) {
  // Saving and restoring keeps the seasonal drawings' pen and brush from reaching the texts drawn
  // after it.
  painter.save();
  switch (splash_seasonalPicture(date)) {
    case TSeasonalPicture::Flag:
      drawFlag(painter, kSeasonalPlace);
      break;
    case TSeasonalPicture::Christmas:
      drawChristmasTree(painter, kSeasonalPlace);
      break;
    case TSeasonalPicture::Easter:
      drawEasterEgg(painter, kSeasonalPlace);
      break;
    case TSeasonalPicture::None:
      break;
  }
  painter.restore();
}

// ---- Texts ----

void drawOutlinedTitle(QPainter& painter, const std::string& title) {
  const QFont font = brandFont(kTitlePixels, true);
  QPainterPath path;
  path.addText(baselineOf(kTitleAt, font), font, qText(title));
  // The white stroke is drawn first and the fill then covers its inner half, leaving a 2 pixel
  // white outline around each letter.
  painter.strokePath(path, QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.fillPath(path, kTitleColour);
}

void drawLine(QPainter& painter, const QPointF& topLeft, int pixels, const std::string& text) {
  const QFont font = brandFont(pixels, false);
  painter.setFont(font);
  painter.setPen(kTextColour);
  painter.drawText(baselineOf(topLeft, font), qText(text));
}

}  // namespace

// Example 2024: a 10, b 0, c 1, k 20, p 6, q 5, m 24, n 5, d 4, e 5, so Easter is 22 March plus 9
// days, 31 March.
QDate splash_easterSunday(int year) {
  const int a = year % 19;
  const int b = year % 4;
  const int c = year % 7;
  const int k = year / 100;
  const int p = (13 + 8 * k) / 25;
  const int q = k / 4;
  const int m = (15 - p + k - q) % 30;
  const int n = (4 + k - q) % 7;
  const int d = (19 * a + m) % 30;
  const int e = (2 * b + 4 * c + 6 * d + n) % 7;
  // d 29 with e 6 would give 26 April, and d 28 with e 6 25 April; these two cases move Easter
  // back one week.
  if (d == 29 && e == 6) return QDate(year, 4, 19);
  if (d == 28 && e == 6 && (11 * m + 11) % 30 < 19) return QDate(year, 4, 18);
  return QDate(year, 3, 22).addDays(d + e);
}

TSeasonalPicture splash_seasonalPicture(const QDate& date) {
  // An invalid date returns None before its year is used for the Easter rule.
  if (!date.isValid()) return TSeasonalPicture::None;
  if (date.month() == 8 && date.day() == 1) return TSeasonalPicture::Flag;
  if (date.month() == 12) {
    const int day = date.day();
    if (day == 6 || day == 24 || day == 25 || day == 26) return TSeasonalPicture::Christmas;
  }
  const QDate easter = splash_easterSunday(date.year());
  // The four days from Thursday to Easter Sunday, in 2024 from 28 to 31 March.
  if (date >= easter.addDays(-3) && date <= easter) return TSeasonalPicture::Easter;
  return TSeasonalPicture::None;
}

std::string splash_versionLine(const TSplashTexts& texts) {
  // Only the version gets a default; an empty title leaves the line starting with the blank before
  // "Version".
  return texts.title + " Version " + (texts.version.empty() ? kDefaultVersion : texts.version);
}

QImage splash_renderPicture(const TSplashTexts& texts, const QDate& date) {
  QImage image(TfrmSplashScreen::kWidth, TfrmSplashScreen::kPictureHeight, QImage::Format_ARGB32);
  // A white base under the gradient, so no transparent pixel is left.
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  drawBackground(painter);
  drawLogo(painter);
  drawNetwork(painter);
  drawSeasonalPicture(painter, date);
  // The text lines are drawn with the pen alone; the title's path calls bring their own pen and
  // brush.
  painter.setBrush(Qt::NoBrush);
  drawOutlinedTitle(painter, texts.title);
  drawLine(painter, kVersionAt, kVersionPixels, splash_versionLine(texts));
  drawLine(painter, kSubtitleAt, kSubtitlePixels, texts.subtitle);
  return image;
}

// Today's date is taken at construction; setDate replaces it before the first showing.
TfrmSplashScreen::TfrmSplashScreen(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      date_(QDate::currentDate()) {
  setObjectName(QStringLiteral("frmSplashScreen"));
  setFixedSize(kWidth, kPictureHeight);
  QPalette panel = palette();
  panel.setColor(QPalette::Window, Qt::white);
  setPalette(panel);
  setAutoFillBackground(true);

  panelProgress_ = new QWidget(this);
  lblStatus_ = new QLabel(panelProgress_);
  progressBar_ = new QProgressBar(panelProgress_);
  progressBar_->setRange(0, 100);
  panelProgress_->hide();
}

// Called only while drawn_ is false, so the picture is rendered once and texts or dates set after
// the first showing never appear.
void TfrmSplashScreen::drawOnFirstShowing() {
  // The progress panel sits below the picture, across the full width, and stays hidden.
  panelProgress_->setGeometry(0, kPictureHeight, kWidth, 24);
  lblStatus_->setGeometry(8, 4, kWidth / 2, 16);
  progressBar_->setGeometry(kWidth / 2 + 8, 4, kWidth / 2 - 16, 16);
  panelProgress_->hide();
  setFixedSize(kWidth, kPictureHeight);
  picture_ = QPixmap::fromImage(splash_renderPicture(texts_, date_));
  drawn_ = true;
}

void TfrmSplashScreen::centreOnScreen() {
  // Uses the window's own screen, else the primary one; without any screen the window stays where
  // it is.
  const QScreen* target = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
  if (target == nullptr) return;
  const QRect area = target->geometry();
  // On a 1920 x 1080 screen at 0, 0 the window moves to 635, 395.
  move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
}

void TfrmSplashScreen::showEvent(QShowEvent* event) {
  // Each showing clears the status, resets the progress and counts itself, while the picture is
  // drawn only on the first.
  if (!drawn_) drawOnFirstShowing();
  lblStatus_->clear();
  progressBar_->setValue(0);
  ++showCount_;
  centreOnScreen();
  QWidget::showEvent(event);
}

void TfrmSplashScreen::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Before the first showing the pixmap is null and only the white background filled by the
  // palette shows.
  if (!picture_.isNull()) painter.drawPixmap(0, 0, picture_);
}
