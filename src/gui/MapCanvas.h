#pragma once

#include "map/NetMap.h"
#include "report/NetReport.h"

#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QWidget>

#include <atomic>
#include <future>
#include <memory>
#include <optional>

class QMouseEvent;
class QPaintEvent;
class QResizeEvent;
class QWheelEvent;

/// The map of a report in a window: the same drawing as the map picture, zoomed with the
/// wheel around the pointer, moved by dragging, fitted to the window on demand. A click
/// on a house connection (within a few pixels) reports it.
///
/// The net is drawn into a picture larger than the window (half a window more on every
/// side) by a thread of its own; while the view moves the window shows that picture moved
/// and scaled, and asks for a new one when the view was zoomed or moved beyond it. A new
/// request stops the drawing still under way, so that turning the wheel on a large net
/// never waits for pictures nobody will see.
class TMapCanvas : public QWidget {
  Q_OBJECT

 public:
  explicit TMapCanvas(std::shared_ptr<const TNetMap> map, QWidget* parent = nullptr);
  ~TMapCanvas() override;
  TMapCanvas(const TMapCanvas&) = delete;
  TMapCanvas& operator=(const TMapCanvas&) = delete;

  const TNetMap& map() const { return *map_; }
  const TMapTransform& view() const { return view_; }
  /// The widget pixel of a world position in the current view.
  QPointF pixelOf(const TReportPoint& world) const { return view_.toPixel(world); }

  /// Shows the whole net.
  void fitToWindow();
  /// Puts `world` in the middle of the window, zoomed in to street level at least.
  void centreOn(const TReportPoint& world);
  /// Zooms by `factor` keeping the world position under `pixel` where it is.
  void zoomAt(const QPointF& pixel, double factor);
  /// Marks a house connection (-1: none) and a finding (-1: none) on the map.
  void setSelectedHouse(int house);
  void setSelectedFinding(int finding);
  /// Shows or hides the legend in the window's top left corner.
  void setLegendVisible(bool visible);

  /// True while a picture of the net is being drawn or waits to be.
  bool isRendering() const { return rendered_.valid() || pendingRender_; }

 signals:
  /// A click without dragging: the house connection under the pointer, -1 for none.
  void houseClicked(int house);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  struct RenderJob {
    TMapTransform view;  ///< of the picture's top left corner, in widget pixels
    QSize size;          ///< widget pixels
    double pixelRatio = 1;
  };
  /// What the drawing thread hands back.
  struct Rendered {
    RenderJob job;
    QImage image;
    bool cancelled = false;
  };

  void setView(const TMapTransform& view);
  /// Where fitToWindow puts the net.
  QRectF fitArea() const;
  void requestRender();
  void startRender(const RenderJob& job);
  /// Called (queued) when the drawing thread is done: takes its picture.
  Q_INVOKABLE void renderFinished();
  /// True when the cached picture covers the window at the current scale.
  bool cacheCoversView() const;

  std::shared_ptr<const TNetMap> map_;
  TMapTransform view_;
  bool fitted_ = false;
  int selectedHouse_ = -1;
  int selectedFinding_ = -1;
  bool legendVisible_ = true;

  QImage cache_;
  RenderJob cacheJob_;
  /// The drawing under way, until renderFinished takes its picture; its future waits for
  /// the thread when the window goes.
  std::future<Rendered> rendered_;
  std::atomic<bool> cancel_{false};
  bool pendingRender_ = false;

  std::optional<QPoint> pressedAt_;
  QPoint lastDragAt_;
  bool dragged_ = false;
};
