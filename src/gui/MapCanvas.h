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
#include <vector>

/// Places to highlight on the map (the objects a finding names): points and lines (world).
struct TMapHighlight {
  std::vector<TReportPoint> points;
  std::vector<std::vector<TReportPoint>> lines;
  bool empty() const { return points.empty() && lines.empty(); }
};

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
  /// Shows or hides the house connections marked deleted (hidden at first).
  void setDeletedVisible(bool visible);
  bool deletedVisible() const { return deletedVisible_; }
  /// Whether the picture shown is an overview (TNetMap::isOverview).
  bool isOverview() const { return overview_; }
  /// What the legend explains for the picture shown.
  TMapLegendState legendState() const { return {deletedVisible_, overview_}; }
  /// Highlights places on the map (the objects a finding names); empty: none.
  void setHighlight(TMapHighlight highlight);
  const TMapHighlight& highlight() const { return highlight_; }

  /// True while a picture of the net is being drawn or waits to be.
  bool isRendering() const { return rendered_.valid() || pendingRender_; }

 signals:
  /// A click without dragging: the house connection under the pointer, -1 for none.
  void houseClicked(int house);
  /// The legend's state changed (an overview shown, or the deleted ones shown or hidden).
  void legendStateChanged(const TMapLegendState& state);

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
    bool deletedHouses = false;
    /// The window's part of the picture (widget pixels): names go only there.
    QRectF labelArea;
  };
  /// What the drawing thread hands back.
  struct Rendered {
    RenderJob job;
    QImage image;
    bool cancelled = false;
    bool overview = false;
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
  TMapHighlight highlight_;
  bool deletedVisible_ = false;
  /// Whether the picture shown is an overview (the legend explains it).
  bool overview_ = false;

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
