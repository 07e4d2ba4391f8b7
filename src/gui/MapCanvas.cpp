#include "gui/MapCanvas.h"

#include <QMetaObject>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

/// A click finds the house connection within this many pixels of the pointer.
constexpr double kClickPixels = 6;
/// Moves of the pointer up to this many pixels still count as a click.
constexpr int kClickSlack = 3;
/// The picture reaches this part of the window's size beyond each edge.
constexpr double kCacheMargin = 0.5;
/// Zoom bounds: a quarter of the whole net's view, and pixels per metre.
constexpr double kMinZoomOfFit = 0.25;
constexpr double kMaxScale = 40;
/// Centring on a place zooms in at least to this many pixels per metre.
constexpr double kFocusScale = 1.5;
/// One notch of the wheel (120) zooms by the square root of two.
constexpr double kWheelNotch = 120;
constexpr double kMargin = 20;

}  // namespace

TMapCanvas::TMapCanvas(std::shared_ptr<const TNetMap> map, QWidget* parent)
    : QWidget(parent), map_(std::move(map)) {
  setObjectName(QStringLiteral("mapCanvas"));
  setMouseTracking(false);
  setMinimumSize(200, 150);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
}

TMapCanvas::~TMapCanvas() {
  cancel_ = true;
  if (rendered_.valid()) rendered_.wait();
}

// ---- View ----

void TMapCanvas::setView(const TMapTransform& view) {
  view_ = view;
  update();
  if (!cacheCoversView()) requestRender();
}

QRectF TMapCanvas::fitArea() const {
  QRectF area(rect());
  // The net goes right of the legend when the window is wide enough for both.
  const double legendWidth = map_legendSize(*map_, 1).width() + 8;
  if (legendVisible_ && area.width() > 2 * legendWidth) area.setLeft(legendWidth);
  return area;
}

void TMapCanvas::fitToWindow() {
  fitted_ = true;
  view_ = map_->fitView(fitArea(), kMargin);
  update();
  requestRender();
}

void TMapCanvas::centreOn(const TReportPoint& world) {
  TMapTransform view = view_;
  view.scale = std::max(view.scale, kFocusScale);
  view.left = world.x - width() / 2.0 / view.scale;
  view.top = world.y + height() / 2.0 / view.scale;
  view_ = view;
  update();
  requestRender();
}

void TMapCanvas::zoomAt(const QPointF& pixel, double factor) {
  const double fitScale = map_->fitView(fitArea(), kMargin).scale;
  const double scale =
      std::clamp(view_.scale * factor, fitScale * kMinZoomOfFit, std::max(kMaxScale, fitScale));
  if (scale == view_.scale) return;
  const TReportPoint world = view_.toWorld(pixel);
  TMapTransform view;
  view.scale = scale;
  view.left = world.x - pixel.x() / scale;
  view.top = world.y + pixel.y() / scale;
  view_ = view;
  update();
  requestRender();
}

void TMapCanvas::setSelectedHouse(int house) {
  selectedHouse_ = house;
  update();
}

void TMapCanvas::setSelectedFinding(int finding) {
  selectedFinding_ = finding;
  update();
}

void TMapCanvas::setLegendVisible(bool visible) {
  legendVisible_ = visible;
  update();
}

bool TMapCanvas::cacheCoversView() const {
  if (cache_.isNull() || cacheJob_.view.scale != view_.scale) return false;
  const QPointF topLeft = view_.toPixel(cacheJob_.view.toWorld(QPointF(0, 0)));
  const QRectF covered(topLeft, QSizeF(cacheJob_.size));
  return covered.contains(QRectF(rect()));
}

// ---- Drawing in the background ----

void TMapCanvas::requestRender() {
  if (width() <= 0 || height() <= 0) return;
  if (rendered_.valid()) {
    // The picture under way shows a view that is gone.
    cancel_ = true;
    pendingRender_ = true;
    return;
  }
  RenderJob job;
  const double marginX = std::ceil(width() * kCacheMargin);
  const double marginY = std::ceil(height() * kCacheMargin);
  job.view = view_;
  job.view.left -= marginX / view_.scale;
  job.view.top += marginY / view_.scale;
  job.size =
      QSize(width() + 2 * static_cast<int>(marginX), height() + 2 * static_cast<int>(marginY));
  job.pixelRatio = std::max(1.0, devicePixelRatioF());
  startRender(job);
}

void TMapCanvas::startRender(const RenderJob& job) {
  pendingRender_ = false;
  cancel_ = false;
  // The thread gets the job and the map by value and hands the picture back through the
  // future; the queued call carries nothing but the wake-up, and renderFinished takes the
  // picture from the future, which waits for the thread.
  rendered_ = std::async(std::launch::async, [this, job, map = map_] {
    const QSize pixels(static_cast<int>(std::lround(job.size.width() * job.pixelRatio)),
                       static_cast<int>(std::lround(job.size.height() * job.pixelRatio)));
    Rendered result{job, QImage(pixels, QImage::Format_ARGB32_Premultiplied), false};
    if (!result.image.isNull()) {
      result.image.fill(Qt::white);
      TMapTransform view = job.view;
      view.scale *= job.pixelRatio;
      TMapDrawOptions options;
      options.uiScale = job.pixelRatio;
      options.cancel = &cancel_;
      map->draw(result.image, view, options);
      result.image.setDevicePixelRatio(job.pixelRatio);
    }
    result.cancelled = cancel_.load();
    // The window waits for this thread before it goes, so it is there to be called.
    QMetaObject::invokeMethod(this, "renderFinished", Qt::QueuedConnection);
    return result;
  });
}

void TMapCanvas::renderFinished() {
  if (!rendered_.valid()) return;
  const Rendered result = rendered_.get();
  if (!result.cancelled && !result.image.isNull()) {
    cache_ = result.image;
    cacheJob_ = result.job;
    update();
  }
  if (pendingRender_ || (result.cancelled && !cacheCoversView())) {
    pendingRender_ = false;
    requestRender();
  }
}

void TMapCanvas::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  if (!cache_.isNull()) {
    // The picture drawn for an earlier view, moved and scaled to the current one.
    const QPointF topLeft = view_.toPixel(cacheJob_.view.toWorld(QPointF(0, 0)));
    const double factor = view_.scale / cacheJob_.view.scale;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, factor < 1);
    painter.drawImage(QRectF(topLeft, QSizeF(cacheJob_.size) * factor), cache_,
                      QRectF(cache_.rect()));
  }
  painter.setRenderHint(QPainter::Antialiasing, true);
  const auto ring = [&](const TReportPoint& world, const QColor& colour) {
    if (!report_isUsablePosition(world)) return;
    const QPointF centre = view_.toPixel(world);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, 5));
    painter.drawEllipse(centre, 11, 11);
    painter.setPen(QPen(colour, 2.5));
    painter.drawEllipse(centre, 11, 11);
  };
  const TNetReport& report = map_->report();
  if (selectedFinding_ >= 0 && static_cast<std::size_t>(selectedFinding_) < report.findings.size())
    ring(report.findings[static_cast<std::size_t>(selectedFinding_)].position,
         QColor(0x6a, 0x1b, 0x9a));
  if (selectedHouse_ >= 0 && static_cast<std::size_t>(selectedHouse_) < report.houses.size())
    ring(report.houses[static_cast<std::size_t>(selectedHouse_)].position, Qt::black);
  if (legendVisible_) map_drawLegend(painter, *map_, QPointF(8, 8), 1);
  map_drawScaleBar(painter, view_, QPointF(12, height() - 12), std::min(200, width() / 3), 1);
}

// ---- Input ----

void TMapCanvas::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!fitted_) {
    fitToWindow();
    return;
  }
  if (!cacheCoversView()) requestRender();
}

void TMapCanvas::wheelEvent(QWheelEvent* event) {
  const double notches = event->angleDelta().y() / kWheelNotch;
  if (notches != 0) zoomAt(event->position(), std::pow(2.0, notches / 2));
  event->accept();
}

void TMapCanvas::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressedAt_ = event->position().toPoint();
  lastDragAt_ = *pressedAt_;
  dragged_ = false;
}

void TMapCanvas::mouseMoveEvent(QMouseEvent* event) {
  if (!pressedAt_ || !(event->buttons() & Qt::LeftButton)) return;
  const QPoint at = event->position().toPoint();
  if (!dragged_ && (at - *pressedAt_).manhattanLength() <= kClickSlack) return;
  dragged_ = true;
  const QPoint moved = at - lastDragAt_;
  lastDragAt_ = at;
  TMapTransform view = view_;
  view.left -= moved.x() / view.scale;
  view.top += moved.y() / view.scale;
  setView(view);
}

void TMapCanvas::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressedAt_) return;
  pressedAt_.reset();
  if (dragged_) {
    dragged_ = false;
    return;
  }
  const TReportPoint world = view_.toWorld(event->position());
  emit houseClicked(map_->houseAt(world, kClickPixels / view_.scale));
}
