#pragma once

#include "report/NetReport.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSize>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QPainter;

/// Where the map shows the world: the world position at the top left corner of the
/// picture and the pixels per metre. World y grows northwards, picture rows downwards.
struct TMapTransform {
  double left = 0;
  double top = 0;
  double scale = 1;  ///< pixels per metre

  QPointF toPixel(const TReportPoint& point) const {
    return {(point.x - left) * scale, (top - point.y) * scale};
  }
  TReportPoint toWorld(const QPointF& pixel) const {
    return {left + pixel.x() / scale, top - pixel.y() / scale};
  }
};

/// How one drawing of the map is made.
struct TMapDrawOptions {
  /// Size of symbols, lines and texts relative to a picture 2000 pixels wide.
  double uiScale = 1;
  /// Station names where there is room.
  bool labels = true;
  /// Areas of the picture where no name may go (the legend drawn over the map).
  std::vector<QRectF> reserved;
  /// Checked now and then: when it turns true the drawing stops early.
  const std::atomic<bool>* cancel = nullptr;
};

/// The map of a run's report, made ready for drawing again and again at any view: the
/// colours of the supply areas (neighbouring areas differ), the cables in batches per
/// colour, a grid over the house connections for finding the one under the pointer.
/// Holds the report; immutable once built, so that several threads may draw it at once.
///
/// What it draws, bottom to top: low-voltage cables in the colour of the transformer
/// station whose trace reached them last (its supply area; grey when none did), the
/// medium-voltage cables thinner in the colour of their substation, the house connections
/// as dots in their area's colour, stations and substations as symbols, the findings, the
/// stations' names where there is room, and on top every house connection whose outcome
/// is not complete as a red marker (a shape per outcome).
class TNetMap {
 public:
  explicit TNetMap(std::shared_ptr<const TNetReport> report);

  const TNetReport& report() const { return *report_; }
  const std::shared_ptr<const TNetReport>& sharedReport() const { return report_; }

  /// True when nothing of the report has a position.
  bool isEmpty() const { return empty_; }
  /// The extent of everything with a position (world).
  TReportPoint lowerLeft() const { return lowerLeft_; }
  TReportPoint upperRight() const { return upperRight_; }
  /// The view that shows the whole net centred in `area` (pixels), `margin` pixels off
  /// its edges.
  TMapTransform fitView(const QRectF& area, double margin) const;

  /// The colour of a station's supply area (transformer stations), grey for -1.
  QColor areaColour(int station) const;
  /// The colour of a substation's medium-voltage net, grey for -1.
  QColor substationColour(int station) const;
  /// The colour of a house connection's dot: its supply area's.
  QColor houseColour(std::size_t house) const {
    return areaColour(report_->houses[house].supplyStation);
  }

  /// The house connection with a position nearest to `world` within `radius` metres; -1
  /// for none. Through a grid over the house connections.
  int houseAt(const TReportPoint& world, double radius) const;

  /// Draws the net (not the legend) as seen through `view` into `image`, over what it
  /// holds. An image of another format than ARGB32_Premultiplied or RGB32 is converted
  /// to the first.
  void draw(QImage& image, const TMapTransform& view, const TMapDrawOptions& options) const;

  /// House connections per outcome and stations per kind, for the legend.
  const std::array<int, report_outcomeCount>& outcomeCounts() const { return outcomeCounts_; }
  int stationCount(TStationKind kind) const {
    return stationCounts_[static_cast<std::size_t>(kind)];
  }
  /// Transformer stations that supply something (supply areas).
  int supplyAreaCount() const { return supplyAreaCount_; }

 private:
  struct CableGroup {
    QRgb colour;
    bool mediumVoltage;
    std::size_t first;  ///< into cableOrder_
    std::size_t last;
  };

  void measureExtent();
  void colourAreas();
  void groupCables();
  void buildHouseGrid();

  void drawCables(QPainter& painter, const TMapTransform& view, const QSize& size,
                  const TMapDrawOptions& options) const;
  void drawHouses(QImage& image, const TMapTransform& view, const TMapDrawOptions& options) const;
  void drawStations(QPainter& painter, const TMapTransform& view, const QSize& size,
                    const TMapDrawOptions& options) const;
  void drawFindings(QPainter& painter, const TMapTransform& view, const QSize& size,
                    const TMapDrawOptions& options) const;
  void drawLabels(QPainter& painter, const TMapTransform& view, const QSize& size,
                  const TMapDrawOptions& options) const;
  void drawOutcomeMarkers(QPainter& painter, const TMapTransform& view, const QSize& size,
                          const TMapDrawOptions& options) const;

  std::shared_ptr<const TNetReport> report_;
  bool empty_ = true;
  TReportPoint lowerLeft_;
  TReportPoint upperRight_;
  /// Colour index of each station: of its supply area for transformer stations, of its
  /// medium-voltage net for substations.
  std::vector<std::uint8_t> stationColour_;
  std::vector<bool> suppliesArea_;
  /// The cables in drawing order (low voltage by colour, then medium voltage by colour)
  /// and the batches of one colour in it.
  std::vector<std::uint32_t> cableOrder_;
  std::vector<CableGroup> cableGroups_;
  /// Station indexes, substations first, then by houses supplied: the order of the names.
  std::vector<std::uint32_t> labelOrder_;
  /// Grid over the house connections with a position: cell start offsets into
  /// gridHouses_ (compressed rows).
  double gridCell_ = 1;
  int gridColumns_ = 0;
  int gridRows_ = 0;
  std::vector<std::uint32_t> gridStart_;
  std::vector<std::uint32_t> gridHouses_;
  std::array<int, report_outcomeCount> outcomeCounts_{};
  std::array<int, 4> stationCounts_{};
  int supplyAreaCount_ = 0;
};

/// The size of a house connection's dot, of an outcome marker and the widths of the
/// cables, in pixels, at a scale (pixels per metre) and size factor.
struct TMapSymbolSizes {
  double lowVoltageWidth;
  double mediumVoltageWidth;
  double houseDot;
  double marker;
  double station;
  double substation;
};
TMapSymbolSizes map_symbolSizes(double scale, double uiScale);

/// Draws the outcome marker of `outcome` (a shape per outcome) centred at `centre`: the
/// white halo when `halo`, else the red shape.
void map_drawOutcomeMarker(QPainter& painter, THouseOutcome outcome, const QPointF& centre,
                           double size, bool halo);

/// A round length for a scale bar of about `pixels` at `scale` pixels per metre: 1, 2 or
/// 5 times a power of ten metres.
double map_roundScaleLength(double pixels, double scale);
/// "500 m", "2 km", "1.5 km".
std::string map_lengthText(double metres);

/// Draws the legend (a box with the symbols and the counts per outcome) with its top left
/// corner at `topLeft`; returns the box.
QRectF map_drawLegend(QPainter& painter, const TNetMap& map, const QPointF& topLeft,
                      double uiScale);
/// The size the legend takes.
QSizeF map_legendSize(const TNetMap& map, double uiScale);
/// Draws a scale bar for `view` with its lower left corner at `bottomLeft`, about
/// `maxPixels` long at most; returns its box.
QRectF map_drawScaleBar(QPainter& painter, const TMapTransform& view, const QPointF& bottomLeft,
                        double maxPixels, double uiScale);
