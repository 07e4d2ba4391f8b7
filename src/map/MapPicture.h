#pragma once

#include "map/NetMap.h"
#include "report/MapRequest.h"
#include "report/NetReport.h"

#include <QImage>
#include <QRectF>
#include <QSize>

#include <memory>
#include <string>

class QGuiApplication;

/// Where the parts of a map picture go: the title band across the top, the legend and
/// the scale bar in a column on the left, the net to the right of them.
struct TMapPictureLayout {
  QSize size;
  double uiScale = 1;
  QRectF titleBand;
  QRectF legend;
  QRectF mapArea;
  /// The view of the net inside mapArea (picture pixels).
  TMapTransform view;
};

/// The layout of the picture `width` pixels wide: its height follows the net's shape
/// (from half to one and a half times the width).
TMapPictureLayout map_pictureLayout(const TNetMap& map, int width);

/// The map picture `picture.width` pixels wide: the title (the geodatabase and the date
/// of `picture`), the net, the legend with the counts per outcome and a scale bar.
QImage map_renderPicture(const TNetMap& map, const TMapPicture& picture);

/// Draws the map of `report` as `picture` asks and writes it as a PNG file through a
/// temporary file that replaces `picture.filename` only when complete. Returns "" when
/// written, else why not; then the target stays as it was and no temporary file remains.
/// Needs a QGuiApplication (for the fonts); see map_startOffscreenApplication. It is the
/// map writer of an export run (TReportRequest::mapWriter).
std::string map_writePng(const TNetReport& report, const TMapPicture& picture);

/// For programs without a window: a QGuiApplication on Qt's offscreen platform, so that
/// the map can draw its texts without a display; the C library's locale stays as it was.
/// None when the process has an application object already.
std::unique_ptr<QGuiApplication> map_startOffscreenApplication();
