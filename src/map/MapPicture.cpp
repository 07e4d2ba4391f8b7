#include "map/MapPicture.h"

#include "base/FileFunc.h"
#include "base/ReplacingFile.h"
#include "base/WindowsFunc.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace {

/// Sizes at a picture 2000 pixels wide; they grow and shrink with the width.
constexpr double kDesignWidth = 2000;
constexpr double kTitleBand = 74;
constexpr double kMargin = 16;

QFont pictureFont(double pixelSize, bool bold) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(std::max(6, static_cast<int>(std::lround(pixelSize))));
  font.setBold(bold);
  return font;
}

QString qText(const std::string& text) {
  return QString::fromStdString(text);
}

void drawTitle(QPainter& painter, const TNetMap& map, const TMapPicture& picture,
               const TMapPictureLayout& layout) {
  const double ui = layout.uiScale;
  const auto& outcomes = map.outcomeCounts();
  int houses = 0;
  for (const int n : outcomes) houses += n;
  const int notComplete = houses - outcomes[static_cast<std::size_t>(THouseOutcome::Complete)];
  const QString heading = QStringLiteral("Supply areas of %1").arg(qText(picture.geodatabaseName));
  const QString details =
      QStringLiteral(
          "exported %1  \u00b7  %2 house connections, %3 not complete  \u00b7  %4 supply "
          "areas  \u00b7  %5 findings")
          .arg(qText(picture.date))
          .arg(houses)
          .arg(notComplete)
          .arg(map.supplyAreaCount())
          .arg(map.report().findings.size());
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  painter.fillRect(layout.titleBand, QColor(0xf3, 0xf4, 0xf6));
  painter.setPen(QPen(QColor(0xc8, 0xc8, 0xc8), 1));
  painter.drawLine(layout.titleBand.bottomLeft(), layout.titleBand.bottomRight());
  painter.setPen(QColor(0x10, 0x10, 0x10));
  painter.setFont(pictureFont(26 * ui, true));
  const QRectF band = layout.titleBand.adjusted(kMargin * ui, 8 * ui, -kMargin * ui, -8 * ui);
  painter.drawText(band, Qt::AlignLeft | Qt::AlignTop, heading);
  painter.setFont(pictureFont(14 * ui, false));
  painter.setPen(QColor(0x40, 0x40, 0x40));
  painter.drawText(band, Qt::AlignLeft | Qt::AlignBottom, details);
  painter.restore();
}

}  // namespace

TMapPictureLayout map_pictureLayout(const TNetMap& map, int width) {
  TMapPictureLayout layout;
  const double ui = std::clamp(width / kDesignWidth, 0.25, 3.0);
  layout.uiScale = ui;
  const double margin = kMargin * ui;
  const double band = std::round(kTitleBand * ui);
  const QSizeF legend = map_legendSize(map, ui);
  const double column = std::ceil(legend.width() + 2 * margin);
  const double mapWidth = std::max(1.0, width - column - margin);
  double mapHeight = mapWidth * 0.75;
  if (!map.isEmpty()) {
    const double worldWidth = std::max(1.0, map.upperRight().x - map.lowerLeft().x);
    const double worldHeight = std::max(1.0, map.upperRight().y - map.lowerLeft().y);
    mapHeight = mapWidth * worldHeight / worldWidth;
  }
  // The legend with the scale bar below it must fit beside the net.
  const double columnHeight = legend.height() + 2 * margin + 60 * ui;
  const double height =
      std::clamp(band + std::max(mapHeight + 2 * margin, columnHeight), 0.5 * width, 1.5 * width);
  layout.size = QSize(width, static_cast<int>(std::lround(height)));
  layout.titleBand = QRectF(0, 0, width, band);
  layout.legend = QRectF(QPointF(margin, band + margin), legend);
  layout.mapArea = QRectF(column, band, mapWidth, layout.size.height() - band);
  layout.view = map.fitView(layout.mapArea, margin);
  return layout;
}

QImage map_renderPicture(const TNetMap& map, const TMapPicture& picture) {
  const TMapPictureLayout layout = map_pictureLayout(map, picture.width);
  QImage image(layout.size, QImage::Format_RGB32);
  if (image.isNull()) return image;
  image.fill(Qt::white);
  TMapDrawOptions options;
  options.uiScale = layout.uiScale;
  options.reserved = {layout.titleBand, layout.legend};
  map.draw(image, layout.view, options);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  drawTitle(painter, map, picture, layout);
  map_drawLegend(painter, map, layout.legend.topLeft(), layout.uiScale);
  const double margin = kMargin * layout.uiScale;
  map_drawScaleBar(painter, layout.view, QPointF(margin, layout.size.height() - margin),
                   layout.mapArea.left() - 3 * margin, layout.uiScale);
  if (map.isEmpty()) {
    painter.setFont(pictureFont(16 * layout.uiScale, false));
    painter.setPen(QColor(0x40, 0x40, 0x40));
    painter.drawText(layout.mapArea, Qt::AlignCenter,
                     QStringLiteral("Nothing of the network has a position."));
  }
  return image;
}

std::string map_writePng(const TNetReport& report, const TMapPicture& picture) {
  // The report outlives the map drawn from it here: the map borrows it.
  const TNetMap map(
      std::shared_ptr<const TNetReport>(std::shared_ptr<const TNetReport>(), &report));
  const QImage image = map_renderPicture(map, picture);
  if (image.isNull()) return "not enough memory for the picture";
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return "the picture could not be encoded as PNG";
  try {
    TReplacingFile file(picture.filename);
    file.write(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    file.commit();
  } catch (const std::system_error& error) {
    return error.code().message();
  }
  return std::string();
}

namespace {

QtMessageHandler qtHandlerBefore = nullptr;

/// Qt's notes about its own setup on a machine without a desktop session (no runtime
/// folder, no display plugins) say nothing a user of the command line could act on.
void quietSetupMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  const bool setupNote =
      type == QtDebugMsg || type == QtInfoMsg ||
      (type == QtWarningMsg && (text.startsWith(QStringLiteral("QStandardPaths:")) ||
                                (context.category != nullptr &&
                                 std::string_view(context.category).rfind("qt.qpa", 0) == 0)));
  if (!setupNote && qtHandlerBefore != nullptr) qtHandlerBefore(type, context, text);
}

}  // namespace

std::unique_ptr<QGuiApplication> map_startOffscreenApplication() {
  if (QCoreApplication::instance() != nullptr) return nullptr;
  if (qtHandlerBefore == nullptr) qtHandlerBefore = qInstallMessageHandler(quietSetupMessages);
  // Qt keeps references to the arguments for the application's lifetime.
  static int argc = 3;
  static char program[] = "legexport";
  static char option[] = "-platform";
  static char platform[] = "offscreen";
  static char* argv[] = {program, option, platform, nullptr};
  // Without a desktop session Qt makes a runtime folder of its own in the temporary
  // folder and leaves it there; the program's private temporary folder, which goes when
  // the program ends, serves instead.
  if (windowsFunc_getEnvVar("XDG_RUNTIME_DIR").empty()) {
    const std::string privateFolder = fileFunc_getTempFolder();
    std::error_code error;
    const std::filesystem::path runtime = std::filesystem::path(privateFolder) / "runtime";
    if (!privateFolder.empty() && std::filesystem::create_directory(runtime, error)) {
      std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, error);
      windowsFunc_setEnvVar("XDG_RUNTIME_DIR", runtime.string());
    }
  }
  // Qt sets the C library's locale from the environment; the run keeps the one it had,
  // so that a run with a map reads and writes exactly as one without.
  const std::string locale = std::setlocale(LC_ALL, nullptr);
  auto application = std::make_unique<QGuiApplication>(argc, argv);
  std::setlocale(LC_ALL, locale.c_str());
  return application;
}
