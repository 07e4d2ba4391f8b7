#pragma once

#include <QDate>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <string>

class QLabel;
class QProgressBar;

/// Easter Sunday of a year of the Gregorian calendar by Gauss's rule (with its two
/// exceptions for 26 and 25 April).
QDate splash_easterSunday(int year);

/// The small picture the splash shows on a given day.
enum class TSeasonalPicture {
  None,
  Flag,       ///< 1 August
  Christmas,  ///< 6, 24, 25 and 26 December
  Easter,     ///< from Maundy Thursday to Easter Sunday
};
TSeasonalPicture splash_seasonalPicture(const QDate& date);

/// The three texts drawn on the splash picture.
struct TSplashTexts {
  std::string title;
  std::string subtitle;
  std::string version;
};

/// "<title> Version <version>", an empty version shown as "2026.1".
std::string splash_versionLine(const TSplashTexts& texts);

/// The 650 x 290 splash picture with its texts and the seasonal picture of `date`:
/// the title outlined at (166, 108) in 28 points, the subtitle at (170, 146) in 10 points
/// and the version line at (172, 243) in 8 points (positions of the text's top left).
QImage splash_renderPicture(const TSplashTexts& texts, const QDate& date);

/// The borderless splash window, centred on the screen, 650 x 290 pixels: a white panel
/// with the picture at its top and a progress panel below it that this program keeps
/// hidden. The picture is drawn on the first showing.
class TfrmSplashScreen : public QWidget {
 public:
  static constexpr int kWidth = 650;
  static constexpr int kPictureHeight = 290;

  explicit TfrmSplashScreen(QWidget* parent = nullptr);

  void setProductTitle(const std::string& text) { texts_.title = text; }
  void setProductSubtitle(const std::string& text) { texts_.subtitle = text; }
  void setProductVersion(const std::string& text) { texts_.version = text; }
  const TSplashTexts& texts() const { return texts_; }

  /// The day whose seasonal picture is drawn (today unless set).
  void setDate(const QDate& date) { date_ = date; }
  /// The picture as drawn on the first showing (null before).
  const QPixmap& picture() const { return picture_; }
  /// How often the window was shown (the status text and the progress were reset each time).
  int showCount() const { return showCount_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void drawOnFirstShowing();
  void centreOnScreen();

  TSplashTexts texts_;
  QDate date_;
  QPixmap picture_;
  QWidget* panelProgress_ = nullptr;
  QLabel* lblStatus_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  bool drawn_ = false;
  int showCount_ = 0;
};
