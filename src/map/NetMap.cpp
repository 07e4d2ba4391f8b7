/*
 * Builds a drawable view of a net report and draws it into a QImage. The constructor runs in a
 * fixed order. The extent comes first, since colouring and the house grid need it. Next comes each
 * station's colour, which groupCables reads to sort the cables into one group per colour. Last
 * comes the grid of houses that houseAt searches. draw paints in layers (cables, house dots
 * written straight into the pixels, stations, findings, names, outcome markers) and looks at the
 * cancel flag between layers and inside the long loops; the scale bar and legend use the same
 * symbol sizes and colours as the map.
 */
#include "map/NetMap.h"

#include "map/MapColours.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

namespace {

/// Segments shorter than this (pixels, in both directions) are left out: they would not
/// show, and on a large net most segments are that short at the overview.
constexpr double kMinSegmentPixels = 0.7;
/// A cable that spans less than this is left out altogether.
constexpr double kMinCablePixels = 0.2;
/// Lines handed to the painter at once.
constexpr std::size_t kLineBatch = 8192;
/// How many cables or house connections are drawn between two looks at the cancel flag.
constexpr std::size_t kCancelStride = 16384;
/// Grid over the areas for telling which touch: cells across the longer side of the map,
/// and the smallest cell.
constexpr double kAdjacencyCellsAcross = 256;
// Smallest cell of the adjacency grid in metres; see colourAreas for an example.
constexpr double kMinAdjacencyCell = 25;
/// Cells of the grid in which the names look for room, in pixels.
constexpr int kLabelCell = 4;
/// The part of the picture names may cover at most.
constexpr double kMaxLabelShare = 0.12;
/// Cabinets show from this scale on (pixels per metre, at size factor 1).
constexpr double kCabinetScale = 0.25;
/// Transformer stations get their names from this scale on; substations always.
constexpr double kStationNameScale = 0.15;

// Callers check the index for negatives first.
std::size_t at(int index) {
  return static_cast<std::size_t>(index);
}

// Without a flag, the drawing is never cancelled.
bool cancelled(const TMapDrawOptions& options) {
  return options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed);
}

/// True when both ends lie beyond the same edge of the picture (padded by `pad`).
bool outsideOnOneSide(const QPointF& a, const QPointF& b, double width, double height, double pad) {
  // A segment that runs past a corner can fail this test and still be drawn; the painter then
  // clips it.
  return (a.x() < -pad && b.x() < -pad) || (a.y() < -pad && b.y() < -pad) ||
         (a.x() > width + pad && b.x() > width + pad) ||
         (a.y() > height + pad && b.y() > height + pad);
}

// The pad lets a symbol whose centre lies just outside the picture still draw its visible part.
bool inside(const QPointF& p, const QSize& size, double pad) {
  return p.x() >= -pad && p.y() >= -pad && p.x() <= size.width() + pad &&
         p.y() <= size.height() + pad;
}

QString qText(const std::string& text) {
  return QString::fromStdString(text);
}

QFont mapFont(double pixelSize, bool bold) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setStyleHint(QFont::SansSerif);
  // Pixel sizes below 6 are raised to 6, so very small ui scales still give text of some size.
  font.setPixelSize(std::max(6, static_cast<int>(std::lround(pixelSize))));
  font.setBold(bold);
  return font;
}

/// The colour index of a cable's batch: low voltage by supply area, medium voltage by
/// its last substation; 0 for grey.
struct CableColour {
  bool mediumVoltage;
  std::size_t slot;  ///< 0: grey, else 1 + palette index
};

// Corners at top, right, bottom and left, each halfDiagonal from the centre.
QPolygonF diamond(const QPointF& centre, double halfDiagonal) {
  return QPolygonF({centre + QPointF(0, -halfDiagonal), centre + QPointF(halfDiagonal, 0),
                    centre + QPointF(0, halfDiagonal), centre + QPointF(-halfDiagonal, 0)});
}

QPolygonF triangle(const QPointF& centre, double radius) {
  // An equilateral triangle, apex up, with its corners radius from the centre: s is half the base,
  // and the base lies radius/2 below the centre.
  const double s = radius * std::sqrt(3.0) / 2;
  return QPolygonF({centre + QPointF(0, -radius), centre + QPointF(s, radius / 2),
                    centre + QPointF(-s, radius / 2)});
}

/// A grid of cells that records which parts of the picture names or symbols cover.
class OccupiedGrid {
 public:
  // One cell per 4 pixels, plus one for the remainder: 2000 by 1500 pixels give 501 by 376 cells.
  explicit OccupiedGrid(const QSize& size)
      : columns_(size.width() / kLabelCell + 1),
        rows_(size.height() / kLabelCell + 1),
        cells_(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_), 0) {}

  bool isFree(const QRectF& rect) const {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // A rectangle that leaves the grid counts as taken, so no name is placed partly off the
    // picture.
    if (!cellsOf(rect, x0, y0, x1, y1)) return false;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        if (cells_[index(x, y)] != 0) return false;
    return true;
  }

  /// The part of the rectangle inside the picture.
  void occupy(const QRectF& rect) {
    // Clipping first lets reserved areas or symbols that reach past the edge still mark the part
    // inside.
    const QRectF within =
        rect.intersected(QRectF(0, 0, columns_ * kLabelCell - 1, rows_ * kLabelCell - 1));
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (within.isEmpty() || !cellsOf(within, x0, y0, x1, y1)) return;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) cells_[index(x, y)] = 1;
  }

 private:
  /// False when the rectangle leaves the picture.
  bool cellsOf(const QRectF& rect, int& x0, int& y0, int& x1, int& y1) const {
    // Checked before the conversion, which truncates toward zero and would put -3 into cell 0.
    if (rect.left() < 0 || rect.top() < 0) return false;
    x0 = static_cast<int>(rect.left()) / kLabelCell;
    y0 = static_cast<int>(rect.top()) / kLabelCell;
    x1 = static_cast<int>(rect.right()) / kLabelCell;
    y1 = static_cast<int>(rect.bottom()) / kLabelCell;
    return x1 < columns_ && y1 < rows_;
  }
  std::size_t index(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(columns_) +
           static_cast<std::size_t>(x);
  }

  int columns_;
  int rows_;
  std::vector<std::uint8_t> cells_;
};

/// Marks pixels taken by a symbol of some kind, so that the thousandth dot on the same
/// pixel is not drawn again.
class PixelKinds {
 public:
  // One byte per pixel, 0 where nothing has been taken; callers use kinds from 1 up.
  explicit PixelKinds(const QSize& size)
      : width_(size.width()),
        height_(size.height()),
        kinds_(static_cast<std::size_t>(std::max(0, width_)) *
                   static_cast<std::size_t>(std::max(0, height_)),
               0) {}

  /// False when the pixel already shows this kind (or lies outside); records it else.
  bool take(int x, int y, std::uint8_t kind) {
    // Pixels off the picture are never recorded, so symbols centred there are always drawn.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return true;
    std::uint8_t& cell = kinds_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                                static_cast<std::size_t>(x)];
    // Only the last kind per pixel is kept: a dot of another colour replaces the record, and a
    // later dot of the first colour draws again.
    if (cell == kind) return false;
    cell = kind;
    return true;
  }

 private:
  int width_;
  int height_;
  std::vector<std::uint8_t> kinds_;
};

/// A disc of a diameter as coverage per pixel around a centre pixel.
struct DiscMask {
  int radius = 0;
  std::vector<std::uint8_t> coverage;  ///< (2 radius + 1)^2 values, 0..255

  explicit DiscMask(double diameter) {
    // The radius is at least half a pixel, and coverage falls linearly over one pixel at the rim.
    // Diameter 3 gives r 1.5 and a 5 by 5 mask: 255 at the centre and at (1,0), 149 at (1,1)
    // (distance 1.41) and 0 at (2,0).
    const double r = std::max(0.5, diameter / 2);
    radius = static_cast<int>(std::ceil(r));
    const int side = 2 * radius + 1;
    coverage.resize(static_cast<std::size_t>(side * side));
    for (int y = -radius; y <= radius; ++y) {
      for (int x = -radius; x <= radius; ++x) {
        const double distance = std::hypot(x, y);
        const double cover = std::clamp(r + 0.5 - distance, 0.0, 1.0);
        coverage[static_cast<std::size_t>((y + radius) * side + x + radius)] =
            static_cast<std::uint8_t>(std::lround(cover * 255));
      }
    }
  }
};

/// Blends an opaque colour over a 32-bit pixel with a coverage of 0..255.
QRgb blend(QRgb under, QRgb colour, unsigned cover) {
  // Full coverage returns the colour with its alpha forced to opaque.
  if (cover >= 255) return colour | 0xff000000u;
  const unsigned keep = 255 - cover;
  const auto channel = [&](int shift) {
    const unsigned a = (colour >> shift) & 0xff;
    const unsigned b = (under >> shift) & 0xff;
    // Every channel, alpha included, is mixed with rounding: cover 128 of 200 over 100 gives
    // (25600 + 12700 + 127) / 255 = 150.
    return ((a * cover + b * keep + 127) / 255) << shift;
  };
  return channel(24) | channel(16) | channel(8) | channel(0);
}

}  // namespace

// ---- Building ----

TNetMap::TNetMap(std::shared_ptr<const TNetReport> report) : report_(std::move(report)) {
  // A null report becomes an empty one, so every later step can dereference report_.
  if (!report_) report_ = std::make_shared<TNetReport>();
  measureExtent();
  colourAreas();
  groupCables();
  buildHouseGrid();
  outcomeCounts_ = report_countOutcomes(*report_);
  for (const TReportStation& station : report_->stations)
    ++stationCounts_[static_cast<std::size_t>(station.kind)];
  labelOrder_.resize(report_->stations.size());
  std::iota(labelOrder_.begin(), labelOrder_.end(), 0u);
  const auto& stations = report_->stations;
  // Substations come first, then the stations supplying the most houses. drawLabels stops at the
  // first non-substation when station names are off, so it needs this order. The stable sort keeps
  // index order among equals.
  std::stable_sort(labelOrder_.begin(), labelOrder_.end(), [&](std::uint32_t a, std::uint32_t b) {
    const bool aSub = stations[a].kind == TStationKind::Substation;
    const bool bSub = stations[b].kind == TStationKind::Substation;
    if (aSub != bSub) return aSub;
    return stations[a].houses > stations[b].houses;
  });
}

void TNetMap::measureExtent() {
  double minX = std::numeric_limits<double>::infinity();
  // Starting at plus and minus infinity leaves minX above maxX when no usable point is found.
  double minY = minX, maxX = -minX, maxY = -minX;
  const auto add = [&](const TReportPoint& p) {
    if (!report_isUsablePosition(p)) return;
    minX = std::min(minX, p.x);
    minY = std::min(minY, p.y);
    maxX = std::max(maxX, p.x);
    maxY = std::max(maxY, p.y);
  };
  for (const TReportHouse& house : report_->houses)
    if (house.hasPosition) add(house.position);
  for (const TReportPoint& point : report_->cablePoints) add(point);
  for (const TReportStation& station : report_->stations)
    if (station.hasPosition) add(station.position);
  for (const TReportFinding& finding : report_->findings) add(finding.position);
  empty_ = !(minX <= maxX);
  if (empty_) return;
  // The corners are set only when a point was found; callers check empty_ first.
  lowerLeft_ = {minX, minY};
  upperRight_ = {maxX, maxY};
}

void TNetMap::colourAreas() {
  const TNetReport& report = *report_;
  const std::size_t stationCount = report.stations.size();
  stationColour_.assign(stationCount, 0);
  suppliesArea_.assign(stationCount, false);
  // Without an extent, every station keeps colour 0 and no station is marked as supplying an area.
  if (empty_) return;
  const double span = std::max(upperRight_.x - lowerLeft_.x, upperRight_.y - lowerLeft_.y);
  // Cells grow with the net: a span of 10000 m gives 10000 / 256 ≈ 39 m cells, while a net under
  // 6400 m across uses the 25 m minimum.
  const double cell = std::max(kMinAdjacencyCell, span / kAdjacencyCellsAcross);
  // Station indices serve as area numbers in both grids. Supply areas and substation areas are
  // kept apart, so only areas of one kind decide each other's colours.
  TAreaAdjacency areas(lowerLeft_, cell);
  TAreaAdjacency substations(lowerLeft_, cell);
  for (const TReportHouse& house : report.houses) {
    if (house.hasPosition && house.supplyStation >= 0) {
      areas.add(house.position, house.supplyStation);
      suppliesArea_[at(house.supplyStation)] = true;
    }
  }
  for (const TReportCable& cable : report.cables) {
    const auto points = report.pointsOf(cable);
    if (cable.voltage == TVoltageLevel::Medium) {
      const auto subs = report.substationsOf(cable);
      if (subs.empty()) continue;
      // A medium-voltage cable counts toward its last substation, the same one groupCables colours
      // it by.
      for (const TReportPoint& p : points) substations.add(p, static_cast<int>(subs.back()));
    } else if (cable.supplyStation >= 0) {
      suppliesArea_[at(cable.supplyStation)] = true;
      for (const TReportPoint& p : points) areas.add(p, cable.supplyStation);
    }
  }
  for (std::size_t s = 0; s < stationCount; ++s) {
    const TReportStation& station = report.stations[s];
    if (station.hasPosition && station.kind == TStationKind::Substation)
      substations.add(station.position, static_cast<int>(s));
  }
  // Both colourings cover every station index, and each station takes the result matching its
  // kind. A station without points has no neighbours and takes the colour used least so far.
  const std::vector<std::uint8_t> areaColours =
      mapColours_colourAreas(stationCount, areas.pairs(), mapColours_areaPaletteSize);
  const std::vector<std::uint8_t> substationColours =
      mapColours_colourAreas(stationCount, substations.pairs(), mapColours_substationPaletteSize);
  for (std::size_t s = 0; s < stationCount; ++s) {
    stationColour_[s] =
        report.stations[s].kind == TStationKind::Substation ? substationColours[s] : areaColours[s];
    if (suppliesArea_[s]) ++supplyAreaCount_;
  }
}

void TNetMap::groupCables() {
  const TNetReport& report = *report_;
  // Slots: low voltage grey, its palette, medium voltage grey, its palette.
  const std::size_t lowSlots = 1 + mapColours_areaPaletteSize;
  // Slot layout: 0 is low-voltage grey and 1 + c low-voltage colour c; lowSlots is medium-voltage
  // grey and lowSlots + 1 + c medium-voltage colour c. A low-voltage cable of a station with
  // colour 3 goes to slot 4.
  const std::size_t slotCount = lowSlots + 1 + mapColours_substationPaletteSize;
  const auto slotOf = [&](const TReportCable& cable) {
    if (cable.voltage == TVoltageLevel::Medium) {
      const auto subs = report.substationsOf(cable);
      return subs.empty() ? lowSlots : lowSlots + 1 + stationColour_[subs.back()];
    }
    return cable.supplyStation < 0 ? std::size_t{0}
                                   : 1 + std::size_t{stationColour_[at(cable.supplyStation)]};
  };
  std::vector<std::size_t> slotStart(slotCount + 1, 0);
  // A counting sort: cables are counted per slot, the counts become start offsets, and a second
  // pass places each cable index; within a slot, the report's order is kept.
  for (const TReportCable& cable : report.cables) ++slotStart[slotOf(cable) + 1];
  std::partial_sum(slotStart.begin(), slotStart.end(), slotStart.begin());
  cableOrder_.resize(report.cables.size());
  std::vector<std::size_t> fill(slotStart.begin(), slotStart.end() - 1);
  for (std::size_t c = 0; c < report.cables.size(); ++c)
    cableOrder_[fill[slotOf(report.cables[c])]++] = static_cast<std::uint32_t>(c);
  for (std::size_t slot = 0; slot < slotCount; ++slot) {
    // Empty slots get no group, so drawCables sets one pen per colour that occurs.
    if (slotStart[slot] == slotStart[slot + 1]) continue;
    const bool medium = slot >= lowSlots;
    QColor colour;
    if (slot == 0 || slot == lowSlots)
      colour = mapColours_unsupplied();
    else if (medium)
      colour = mapColours_substation(slot - lowSlots - 1);
    else
      colour = mapColours_area(slot - 1);
    // Each group holds its opaque colour and its range [first, last) in cableOrder_.
    cableGroups_.push_back({colour.rgb(), medium, slotStart[slot], slotStart[slot + 1]});
  }
}

void TNetMap::buildHouseGrid() {
  const auto& houses = report_->houses;
  std::size_t positioned = 0;
  for (const TReportHouse& house : houses) positioned += house.hasPosition ? 1 : 0;
  // Without positioned houses the grid stays empty, and houseAt returns -1 at once.
  if (empty_ || positioned == 0) return;
  const double width = std::max(1.0, upperRight_.x - lowerLeft_.x);
  const double height = std::max(1.0, upperRight_.y - lowerLeft_.y);
  // About two house connections per cell, at most 2048 cells across.
  gridCell_ = std::max({1.0, std::sqrt(width * height / static_cast<double>(positioned) * 2),
                        std::max(width, height) / 2048});
  // For 4000 by 2000 m with 20000 houses, the cell is sqrt(800) ≈ 28.3 m, giving 142 columns and
  // 71 rows, about two houses per cell.
  gridColumns_ = static_cast<int>(width / gridCell_) + 1;
  gridRows_ = static_cast<int>(height / gridCell_) + 1;
  // Clamping keeps any position inside the grid, even one that measureExtent left out.
  const auto cellOf = [&](const TReportPoint& p) {
    const int column =
        std::clamp(static_cast<int>((p.x - lowerLeft_.x) / gridCell_), 0, gridColumns_ - 1);
    const int row =
        std::clamp(static_cast<int>((p.y - lowerLeft_.y) / gridCell_), 0, gridRows_ - 1);
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(gridColumns_) +
           static_cast<std::size_t>(column);
  };
  // Same compressed layout as the cable order: gridHouses_[gridStart_[c] .. gridStart_[c + 1])
  // holds the houses of cell c, in report order.
  gridStart_.assign(
      static_cast<std::size_t>(gridColumns_) * static_cast<std::size_t>(gridRows_) + 1, 0);
  for (const TReportHouse& house : houses)
    if (house.hasPosition) ++gridStart_[cellOf(house.position) + 1];
  std::partial_sum(gridStart_.begin(), gridStart_.end(), gridStart_.begin());
  gridHouses_.resize(positioned);
  std::vector<std::uint32_t> fill(gridStart_.begin(), gridStart_.end() - 1);
  for (std::size_t h = 0; h < houses.size(); ++h)
    if (houses[h].hasPosition)
      gridHouses_[fill[cellOf(houses[h].position)]++] = static_cast<std::uint32_t>(h);
}

// ---- Queries ----

TMapTransform TNetMap::fitView(const QRectF& area, double margin) const {
  TMapTransform view;
  const double width = std::max(1.0, area.width() - 2 * margin);
  const double height = std::max(1.0, area.height() - 2 * margin);
  // An empty map keeps the transform's default scale and is only shifted by the area's corner.
  if (empty_) {
    view.left = -area.left();
    view.top = area.top();
    return view;
  }
  const double worldWidth = std::max(1.0, upperRight_.x - lowerLeft_.x);
  const double worldHeight = std::max(1.0, upperRight_.y - lowerLeft_.y);
  // The smaller ratio makes the whole extent fit inside the area less the margin. An area of 1468
  // by 968 pixels for a net 4000 by 2000 m gives min(0.367, 0.484) = 0.367 pixels per metre.
  view.scale = std::min(width / worldWidth, height / worldHeight);
  const double centreX = (lowerLeft_.x + upperRight_.x) / 2;
  const double centreY = (lowerLeft_.y + upperRight_.y) / 2;
  view.left = centreX - (area.center().x()) / view.scale;
  view.top = centreY + (area.center().y()) / view.scale;
  return view;
}

QColor TNetMap::areaColour(int station) const {
  // Negative or unknown stations draw in the grey of what no station supplies.
  if (station < 0 || at(station) >= stationColour_.size()) return mapColours_unsupplied();
  return mapColours_area(stationColour_[at(station)]);
}

QColor TNetMap::substationColour(int station) const {
  if (station < 0 || at(station) >= stationColour_.size()) return mapColours_unsupplied();
  return mapColours_substation(stationColour_[at(station)]);
}

int TNetMap::houseAt(const TReportPoint& world, double radius) const {
  // Also covers an empty map, where the grid was never built.
  if (gridHouses_.empty()) return -1;
  const auto column = [&](double x) {
    return std::clamp(static_cast<int>(std::floor((x - lowerLeft_.x) / gridCell_)), 0,
                      gridColumns_ - 1);
  };
  const auto row = [&](double y) {
    return std::clamp(static_cast<int>(std::floor((y - lowerLeft_.y) / gridCell_)), 0,
                      gridRows_ - 1);
  };
  int best = -1;
  // Starting at radius squared lets a house exactly on the radius count. On equal distances the
  // house scanned later wins, since the test uses <=.
  double bestDistance = radius * radius;
  // Only the cells under the square around the point are searched; the clamped bounds make a point
  // off the net search the edge cells.
  for (int r = row(world.y - radius); r <= row(world.y + radius); ++r) {
    for (int c = column(world.x - radius); c <= column(world.x + radius); ++c) {
      const std::size_t cell =
          static_cast<std::size_t>(r) * static_cast<std::size_t>(gridColumns_) +
          static_cast<std::size_t>(c);
      for (std::uint32_t i = gridStart_[cell]; i < gridStart_[cell + 1]; ++i) {
        const TReportPoint& p = report_->houses[gridHouses_[i]].position;
        const double distance =
            (p.x - world.x) * (p.x - world.x) + (p.y - world.y) * (p.y - world.y);
        if (distance <= bestDistance) {
          bestDistance = distance;
          best = static_cast<int>(gridHouses_[i]);
        }
      }
    }
  }
  return best;
}

// ---- Drawing ----

TMapSymbolSizes map_symbolSizes(double scale, double uiScale) {
  // Sizes grow a little as the view zooms in (scale per size factor: pixels per metre of
  // a picture 2000 pixels wide), within bounds that keep the overview legible.
  const double zoom = scale / std::max(0.1, uiScale);
  // At scale 0.1 and uiScale 1 (zoom 0.1), the low-voltage width 0.85 is raised to 1, the house
  // dot 1.7 to 2 and the marker 3.5 to 4. At zoom 2 they are 1.8, 5.5 and 13.
  TMapSymbolSizes sizes;
  // At the overview of a large net the markers stay small, so that the supply areas'
  // colours show between them.
  sizes.lowVoltageWidth = std::clamp(0.8 + 0.5 * zoom, 1.0, 3.0) * uiScale;
  sizes.mediumVoltageWidth = std::clamp(0.6 + 0.2 * zoom, 0.8, 1.6) * uiScale;
  sizes.houseDot = std::clamp(1.5 + 2 * zoom, 2.0, 8.0) * uiScale;
  sizes.marker = std::clamp(3.0 + 5 * zoom, 4.0, 14.0) * uiScale;
  sizes.station = std::clamp(4.0 + 3 * zoom, 5.0, 14.0) * uiScale;
  sizes.substation = std::clamp(8.0 + 3 * zoom, 9.0, 20.0) * uiScale;
  return sizes;
}

void TNetMap::draw(QImage& image, const TMapTransform& view, const TMapDrawOptions& options) const {
  // An empty map or an image without pixels leaves the image as it is.
  if (empty_ || image.isNull()) return;
  // The dots are written into the pixels directly.
  if (image.format() != QImage::Format_RGB32 &&
      image.format() != QImage::Format_ARGB32_Premultiplied)
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
  const QSize size = image.size();
  {
    // This painter ends with its scope, before drawHouses writes into the pixels through bits();
    // the later layers get a new painter.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    drawCables(painter, view, size, options);
  }
  // The flag is looked at between layers; stations, findings and names are drawn to the end once
  // begun.
  if (cancelled(options)) return;
  drawHouses(image, view, options);
  if (cancelled(options)) return;
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, true);
  drawStations(painter, view, size, options);
  drawFindings(painter, view, size, options);
  if (options.labels) drawLabels(painter, view, size, options);
  if (cancelled(options)) return;
  // Outcome markers come last so that nothing covers them.
  drawOutcomeMarkers(painter, view, size, options);
}

void TNetMap::drawCables(QPainter& painter, const TMapTransform& view, const QSize& size,
                         const TMapDrawOptions& options) const {
  const TNetReport& report = *report_;
  const TMapSymbolSizes sizes = map_symbolSizes(view.scale, options.uiScale);
  const double width = size.width();
  const double height = size.height();
  std::vector<QLineF> lines;
  lines.reserve(kLineBatch);
  // Lines are drawn with the pen current at the flush, so each group must flush before the next
  // group sets its pen.
  const auto flush = [&] {
    if (lines.empty()) return;
    painter.drawLines(lines.data(), static_cast<int>(lines.size()));
    lines.clear();
  };
  std::size_t drawn = 0;
  for (const CableGroup& group : cableGroups_) {
    const double penWidth = group.mediumVoltage ? sizes.mediumVoltageWidth : sizes.lowVoltageWidth;
    painter.setPen(
        QPen(QColor(group.colour), penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    for (std::size_t i = group.first; i < group.last; ++i) {
      // drawn counts cables over all groups, so the flag is looked at every 16384 cables; lines
      // still waiting in the batch are then not drawn.
      if (++drawn % kCancelStride == 0 && cancelled(options)) return;
      const auto points = report.pointsOf(report.cables[cableOrder_[i]]);
      if (points.size() < 2) continue;
      QPointF previous = view.toPixel(points[0]);
      bool drawnAny = false;
      for (std::size_t p = 1; p < points.size(); ++p) {
        const QPointF current = view.toPixel(points[p]);
        const double dx = std::abs(current.x() - previous.x());
        const double dy = std::abs(current.y() - previous.y());
        // A short step leaves previous where it was, so a run of tiny steps adds up until one
        // reaches 0.7 pixels; that one is drawn from the last drawn point.
        if (dx < kMinSegmentPixels && dy < kMinSegmentPixels) {
          // A cable shorter than a pixel still shows as one short line, unless it is
          // too small to see at all.
          const bool lastChance = p + 1 == points.size() && !drawnAny &&
                                  (dx >= kMinCablePixels || dy >= kMinCablePixels);
          // Since previous is still the first point here, lastChance measures the whole cable.
          // Points at 0, 0.3 and 0.5 pixels give one line from 0 to 0.5, while a cable spanning
          // 0.1 pixels is dropped.
          if (!lastChance) continue;
        }
        // The pen width pads the test, so a line whose round cap reaches into the picture is kept.
        if (!outsideOnOneSide(previous, current, width, height, penWidth)) {
          lines.emplace_back(previous, current);
          if (lines.size() == kLineBatch) flush();
        }
        // A segment culled off the picture still counts as drawn, so such a cable gets no
        // last-chance line.
        drawnAny = true;
        previous = current;
      }
    }
    flush();
  }
}

void TNetMap::drawHouses(QImage& image, const TMapTransform& view,
                         const TMapDrawOptions& options) const {
  const auto& houses = report_->houses;
  const TMapSymbolSizes sizes = map_symbolSizes(view.scale, options.uiScale);
  // One mask serves every dot, as all dots share the same size.
  const DiscMask disc(sizes.houseDot);
  const int side = 2 * disc.radius + 1;
  const int width = image.width();
  const int height = image.height();
  PixelKinds taken(image.size());
  const auto bytesPerLine = static_cast<std::size_t>(image.bytesPerLine());
  uchar* bits = image.bits();
  for (std::size_t h = 0; h < houses.size(); ++h) {
    if (h % kCancelStride == 0 && cancelled(options)) return;
    const TReportHouse& house = houses[h];
    // Houses whose outcome is not complete get red markers in drawOutcomeMarkers instead of a dot.
    if (!house.hasPosition || house.outcome != THouseOutcome::Complete) continue;
    const QPointF centre = view.toPixel(house.position);
    // A centre more than the disc radius beyond an edge cannot touch any pixel.
    if (!(centre.x() >= -disc.radius && centre.y() >= -disc.radius &&
          centre.x() < width + disc.radius && centre.y() < height + disc.radius))
      continue;
    const int cx = static_cast<int>(std::floor(centre.x()));
    const int cy = static_cast<int>(std::floor(centre.y()));
    const int area = house.supplyStation;
    // Kind 1 marks houses without an area and 2 + colour index the others, so only dots of the
    // same colour share a kind.
    const std::uint8_t kind =
        area < 0 ? std::uint8_t{1} : static_cast<std::uint8_t>(2 + stationColour_[at(area)]);
    // Skips the house when the last dot centred on this pixel had the same colour.
    if (!taken.take(cx, cy, kind)) continue;
    const QRgb colour = areaColour(area).rgb();
    for (int y = 0; y < side; ++y) {
      const int py = cy + y - disc.radius;
      if (py < 0 || py >= height) continue;
      // draw has converted the image to RGB32 or premultiplied ARGB32, so each row is an array of
      // 32-bit QRgb values, reached through bytesPerLine.
      auto* line = reinterpret_cast<QRgb*>(bits + static_cast<std::size_t>(py) * bytesPerLine);
      for (int x = 0; x < side; ++x) {
        const int px = cx + x - disc.radius;
        if (px < 0 || px >= width) continue;
        const unsigned cover = disc.coverage[static_cast<std::size_t>(y * side + x)];
        if (cover != 0) line[px] = blend(line[px], colour, cover);
      }
    }
  }
}

void TNetMap::drawStations(QPainter& painter, const TMapTransform& view, const QSize& size,
                           const TMapDrawOptions& options) const {
  const TMapSymbolSizes sizes = map_symbolSizes(view.scale, options.uiScale);
  // The scale is divided by the size factor, so cabinets show from 0.25 pixels per metre at
  // uiScale 1, or from 0.5 at uiScale 2.
  const bool cabinets = view.scale / std::max(0.1, options.uiScale) >= kCabinetScale;
  const QPen outline(QColor(0x20, 0x20, 0x20), std::max(1.0, options.uiScale));
  const auto& stations = report_->stations;
  for (std::size_t s = 0; s < stations.size(); ++s) {
    const TReportStation& station = stations[s];
    if (!station.hasPosition) continue;
    const QPointF centre = view.toPixel(station.position);
    // The substation size, the largest symbol, pads the test for every kind.
    if (!inside(centre, size, sizes.substation)) continue;
    painter.setPen(outline);
    switch (station.kind) {
      case TStationKind::Substation:
        painter.setBrush(substationColour(static_cast<int>(s)));
        painter.drawPolygon(diamond(centre, sizes.substation / 2));
        break;
      case TStationKind::TransformerStation: {
        // A transformer station without a supply area is drawn white, like a station without
        // schema.
        painter.setBrush(suppliesArea_[s] ? areaColour(static_cast<int>(s)) : QColor(Qt::white));
        const double half = sizes.station / 2;
        painter.drawRect(
            QRectF(centre.x() - half, centre.y() - half, sizes.station, sizes.station));
        break;
      }
      case TStationKind::StationWithoutSchema: {
        painter.setBrush(Qt::white);
        const double half = sizes.station / 2;
        painter.drawRect(
            QRectF(centre.x() - half, centre.y() - half, sizes.station, sizes.station));
        break;
      }
      case TStationKind::Cabinet: {
        if (!cabinets) break;
        painter.setBrush(QColor(0xd0, 0xd0, 0xd0));
        const double side = sizes.station * 0.6;
        painter.drawRect(QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side));
        break;
      }
    }
  }
}

void TNetMap::drawFindings(QPainter& painter, const TMapTransform& view, const QSize& size,
                           const TMapDrawOptions& options) const {
  const TMapSymbolSizes sizes = map_symbolSizes(view.scale, options.uiScale);
  painter.setPen(QPen(mapColours_finding(), 1.5 * options.uiScale));
  painter.setBrush(Qt::NoBrush);
  // The same half diagonal as the legend's finding symbol.
  const double half = sizes.station * 0.55;
  for (const TReportFinding& finding : report_->findings) {
    if (!report_isUsablePosition(finding.position)) continue;
    const QPointF centre = view.toPixel(finding.position);
    if (inside(centre, size, half)) painter.drawPolygon(diamond(centre, half));
  }
}

void TNetMap::drawLabels(QPainter& painter, const TMapTransform& view, const QSize& size,
                         const TMapDrawOptions& options) const {
  const auto& stations = report_->stations;
  const TMapSymbolSizes sizes = map_symbolSizes(view.scale, options.uiScale);
  OccupiedGrid occupied(size);
  // Reserved rectangles, such as the title band and legend of a picture, are taken first so that
  // names stay off them.
  for (const QRectF& rect : options.reserved) occupied.occupy(rect);
  // Names keep off the symbols of the stations that get names at this scale.
  const bool stationNames = view.scale / std::max(0.1, options.uiScale) >= kStationNameScale;
  for (const TReportStation& station : stations) {
    if (!station.hasPosition || (!stationNames && station.kind != TStationKind::Substation))
      continue;
    const QPointF centre = view.toPixel(station.position);
    if (!inside(centre, size, 0)) continue;
    const double half =
        (station.kind == TStationKind::Substation ? sizes.substation : sizes.station) / 2;
    occupied.occupy(QRectF(centre.x() - half, centre.y() - half, 2 * half, 2 * half));
  }
  // Nor may they go under the red markers drawn over them.
  const double markerHalf = sizes.marker / 2;
  // Only houses with markers (those not complete) are reserved; dots of complete houses may lie
  // under names.
  for (const TReportHouse& house : report_->houses) {
    if (!house.hasPosition || house.outcome == THouseOutcome::Complete) continue;
    const QPointF centre = view.toPixel(house.position);
    if (inside(centre, size, markerHalf))
      occupied.occupy(
          QRectF(centre.x() - markerHalf, centre.y() - markerHalf, sizes.marker, sizes.marker));
  }
  const QFont stationFont = mapFont(11 * options.uiScale, false);
  const QFont substationFont = mapFont(12.5 * options.uiScale, true);
  const QFontMetricsF stationMetrics(stationFont);
  const QFontMetricsF substationMetrics(substationFont);
  const double gap = 3 * options.uiScale;
  // A picture of 2000 by 1500 pixels allows 360000 square pixels of names.
  const double maxArea = kMaxLabelShare * size.width() * size.height();
  double area = 0;
  for (const std::uint32_t s : labelOrder_) {
    const TReportStation& station = stations[s];
    const bool substation = station.kind == TStationKind::Substation;
    if (!substation && !stationNames) break;  // substations come first
    // Besides substations, only transformer stations that supply an area get names.
    if (!station.hasPosition || station.name.empty() ||
        (!substation && (station.kind != TStationKind::TransformerStation || !suppliesArea_[s])))
      continue;
    const QPointF centre = view.toPixel(station.position);
    if (!inside(centre, size, 0)) continue;
    const QString text = qText(station.name);
    const QFontMetricsF& metrics = substation ? substationMetrics : stationMetrics;
    const double w = metrics.horizontalAdvance(text) + 2;
    const double h = metrics.height();
    // One cell of the grid between symbol and name, so that the symbol's cells stay apart.
    const double half = (substation ? sizes.substation : sizes.station) / 2 + gap + kLabelCell;
    // Tried in this order: right of the symbol, left, above, below. The first free place wins, and
    // a name with no free place is left out.
    const QRectF candidates[] = {QRectF(centre.x() + half, centre.y() - h / 2, w, h),
                                 QRectF(centre.x() - half - w, centre.y() - h / 2, w, h),
                                 QRectF(centre.x() - w / 2, centre.y() - half - h, w, h),
                                 QRectF(centre.x() - w / 2, centre.y() + half, w, h)};
    for (const QRectF& rect : candidates) {
      if (!occupied.isFree(rect)) continue;
      // Once a name would cross the budget, all further names stop, not only this one.
      if (area + w * h > maxArea) return;
      // The gap around the taken rectangle keeps the next name at least gap pixels away.
      occupied.occupy(rect.adjusted(-gap, -gap, gap, gap));
      area += w * h;
      painter.setFont(substation ? substationFont : stationFont);
      // The baseline starts one pixel in from the left edge, matching the 2 pixels added to the
      // width.
      const QPointF base(rect.left() + 1, rect.top() + metrics.ascent());
      // A white rim keeps the name legible over coloured cables.
      painter.setPen(QColor(255, 255, 255, 230));
      // The rim is four copies shifted by one pixel (times uiScale) left, right, up and down,
      // drawn before the dark text goes over them.
      for (const QPointF offset : {QPointF(-1, 0), QPointF(1, 0), QPointF(0, -1), QPointF(0, 1)})
        painter.drawText(base + offset * options.uiScale, text);
      painter.setPen(QColor(0x10, 0x10, 0x10));
      painter.drawText(base, text);
      break;
    }
  }
}

void TNetMap::drawOutcomeMarkers(QPainter& painter, const TMapTransform& view, const QSize& size,
                                 const TMapDrawOptions& options) const {
  const auto& houses = report_->houses;
  const TMapSymbolSizes sizes = map_symbolSizes(view.scale, options.uiScale);
  // Each shape drawn once into a small picture and copied to every place: tens of
  // thousands of markers cost no more than as many copies.
  const int side = static_cast<int>(std::ceil(sizes.marker * 1.6)) | 1;
  // The | 1 makes side odd, so the sprite has a middle pixel: marker 4 gives ceil(6.4) = 7, and
  // marker 10 gives 16 | 1 = 17. The centre at side / 2 + 0.5 is that pixel's middle.
  const QPointF spriteCentre(side / 2 + 0.5, side / 2 + 0.5);
  std::array<QImage, report_outcomeCount> halos;
  std::array<QImage, report_outcomeCount> fills;
  for (std::size_t o = 0; o < report_outcomeCount; ++o) {
    for (const bool halo : {true, false}) {
      QImage sprite(side, side, QImage::Format_ARGB32_Premultiplied);
      sprite.fill(Qt::transparent);
      QPainter spritePainter(&sprite);
      spritePainter.setRenderHint(QPainter::Antialiasing, true);
      map_drawOutcomeMarker(spritePainter, static_cast<THouseOutcome>(o), spriteCentre,
                            sizes.marker, halo);
      spritePainter.end();
      (halo ? halos : fills)[o] = sprite;
    }
  }
  // Halos first, then every red shape: a neighbour's halo never covers a marker.
  for (const bool halo : {true, false}) {
    // Each pass starts a fresh record, so a halo taken at a pixel does not stop the fill drawn
    // there.
    PixelKinds taken(size);
    for (const TReportHouse& house : houses) {
      if (!house.hasPosition || house.outcome == THouseOutcome::Complete) continue;
      const QPointF centre = view.toPixel(house.position);
      if (!inside(centre, size, side)) continue;
      const int cx = static_cast<int>(std::floor(centre.x()));
      const int cy = static_cast<int>(std::floor(centre.y()));
      const auto o = static_cast<std::size_t>(house.outcome);
      // The + 1 keeps every kind above 0, the value of an untaken pixel.
      if (!taken.take(cx, cy, static_cast<std::uint8_t>(o + 1))) continue;
      // The sprite's middle pixel lands on the pixel of the house's centre.
      painter.drawImage(QPoint(cx - side / 2, cy - side / 2), halo ? halos[o] : fills[o]);
    }
  }
}

void map_drawOutcomeMarker(QPainter& painter, THouseOutcome outcome, const QPointF& centre,
                           double size, bool halo) {
  // The halo's pen is at least 2 pixels wide, so its white rim reaches past the fill's outline all
  // around the shape.
  const double rim = std::max(2.0, size * 0.28);
  if (halo) {
    painter.setPen(QPen(Qt::white, rim, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::white);
  } else {
    painter.setPen(QPen(mapColours_outcomeRed().darker(140), std::max(1.0, size / 10)));
    painter.setBrush(mapColours_outcomeRed());
  }
  const double half = size / 2;
  switch (outcome) {
    case THouseOutcome::NoTransformerStation:
      painter.drawEllipse(centre, half, half);
      break;
    case THouseOutcome::NoConnectionPoint:
      painter.drawRect(
          QRectF(centre.x() - half * 0.85, centre.y() - half * 0.85, size * 0.85, size * 0.85));
      break;
    case THouseOutcome::NoSubstation:
      painter.drawPolygon(triangle(centre, size * 0.62));
      break;
    case THouseOutcome::Deleted:
    case THouseOutcome::Complete:
      painter.drawPolygon(diamond(centre, size * 0.6));
      break;
  }
}

// ---- Scale bar, legend ----

double map_roundScaleLength(double pixels, double scale) {
  // Returns zero for a non-positive or NaN length or scale; the scale bar then draws nothing.
  if (!(pixels > 0 && scale > 0)) return 0;
  const double metres = pixels / scale;
  const double power = std::pow(10.0, std::floor(std::log10(metres)));
  // Takes the largest of 5, 2 and 1 times the power of ten that fits. 300 pixels at 0.367 pixels
  // per metre are 817 m, the power is 100, and the bar shows 500 m.
  for (const double step : {5.0, 2.0, 1.0}) {
    if (step * power <= metres) return step * power;
  }
  return power;
}

std::string map_lengthText(double metres) {
  char text[32];
  // %g drops trailing zeros: 1500 gives "1.5 km" and 500 gives "500 m".
  if (metres >= 1000)
    std::snprintf(text, sizeof text, "%g km", metres / 1000);
  else
    std::snprintf(text, sizeof text, "%g m", metres);
  return text;
}

QRectF map_drawScaleBar(QPainter& painter, const TMapTransform& view, const QPointF& bottomLeft,
                        double maxPixels, double uiScale) {
  const double metres = map_roundScaleLength(maxPixels, view.scale);
  if (metres <= 0) return {};
  const double length = metres * view.scale;
  const double barHeight = 6 * uiScale;
  const QFont font = mapFont(11 * uiScale, false);
  const QFontMetricsF metrics(font);
  const QString text = qText(map_lengthText(metres));
  const QRectF bar(bottomLeft.x(), bottomLeft.y() - barHeight, length, barHeight);
  painter.save();
  // Antialiasing is off for the bar, so its rectangles are drawn without blended edges.
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QPen(Qt::black, 1));
  // Four quarters alternating black and white, starting with black.
  for (int part = 0; part < 4; ++part) {
    painter.setBrush(part % 2 == 0 ? Qt::black : Qt::white);
    painter.drawRect(QRectF(bar.left() + part * length / 4, bar.top(), length / 4, barHeight));
  }
  painter.setFont(font);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QPointF textAt(bar.left(), bar.top() - metrics.descent() - 2 * uiScale);
  painter.drawText(textAt, QStringLiteral("0"));
  const double textWidth = metrics.horizontalAdvance(text);
  // The length's text is centred over the bar's right end, while the "0" starts at its left end.
  painter.drawText(QPointF(bar.right() - textWidth / 2, textAt.y()), text);
  painter.restore();
  // The rectangle covers the bar and both texts, including the half of the length text that passes
  // the bar's end.
  return QRectF(bar.left(), bar.top() - metrics.height() - 2 * uiScale, length + textWidth / 2,
                barHeight + metrics.height() + 2 * uiScale);
}

namespace {

/// The rows of the legend: a symbol and a text.
enum class LegendSymbol {
  Title,
  HouseDot,
  Outcome,
  Substation,
  Station,
  Cabinet,
  NoSchema,
  LowVoltage,
  MediumVoltage,
  Unsupplied,
  Finding,
  Gap
};

struct LegendRow {
  LegendSymbol symbol;
  THouseOutcome outcome;
  std::string text;
};

// map_legendSize and map_drawLegend both build their rows here, so the measured size matches the
// rows drawn.
std::vector<LegendRow> legendRows(const TNetMap& map) {
  const auto count = [](int n) { return std::to_string(n); };
  std::vector<LegendRow> rows;
  const auto& outcomes = map.outcomeCounts();
  int houses = 0;
  for (const int n : outcomes) houses += n;
  rows.push_back(
      {LegendSymbol::Title, THouseOutcome::Complete, "House connections: " + count(houses)});
  for (std::size_t o = 0; o < report_outcomeCount; ++o) {
    const auto outcome = static_cast<THouseOutcome>(o);
    rows.push_back(
        {outcome == THouseOutcome::Complete ? LegendSymbol::HouseDot : LegendSymbol::Outcome,
         outcome, std::string(report_outcomeName(outcome)) + ": " + count(outcomes[o])});
  }
  rows.push_back({LegendSymbol::Gap, THouseOutcome::Complete, ""});
  rows.push_back({LegendSymbol::Substation, THouseOutcome::Complete,
                  "substation (" + count(map.stationCount(TStationKind::Substation)) + ")"});
  rows.push_back({LegendSymbol::Station, THouseOutcome::Complete,
                  "transformer station (" +
                      count(map.stationCount(TStationKind::TransformerStation)) + ", " +
                      count(map.supplyAreaCount()) + " supply areas)"});
  // Rows for stations without schema and for cabinets appear only when the net has any.
  if (map.stationCount(TStationKind::StationWithoutSchema) > 0)
    rows.push_back({LegendSymbol::NoSchema, THouseOutcome::Complete,
                    "station without detail schema (" +
                        count(map.stationCount(TStationKind::StationWithoutSchema)) + ")"});
  if (map.stationCount(TStationKind::Cabinet) > 0)
    rows.push_back({LegendSymbol::Cabinet, THouseOutcome::Complete,
                    "cabinet (" + count(map.stationCount(TStationKind::Cabinet)) + ")"});
  rows.push_back({LegendSymbol::LowVoltage, THouseOutcome::Complete,
                  "low-voltage cable: colour of its supply area"});
  rows.push_back({LegendSymbol::MediumVoltage, THouseOutcome::Complete,
                  "medium-voltage cable: colour of its substation"});
  rows.push_back({LegendSymbol::Unsupplied, THouseOutcome::Complete, "cable no station reaches"});
  rows.push_back(
      {LegendSymbol::Finding, THouseOutcome::Complete,
       "data-quality finding (" + count(static_cast<int>(map.report().findings.size())) + ")"});
  return rows;
}

struct LegendMetrics {
  double padding, rowHeight, symbolWidth, gapHeight;
};

LegendMetrics legendMetrics(double uiScale) {
  return {8 * uiScale, 18 * uiScale, 30 * uiScale, 6 * uiScale};
}

void drawLegendSymbol(QPainter& painter, const LegendRow& row, const QRectF& box, double uiScale) {
  const QPointF centre = box.center();
  // The symbols as a street-level view shows them, large enough to tell apart.
  const TMapSymbolSizes sizes = map_symbolSizes(1.5 * uiScale, uiScale);
  const QPen outline(QColor(0x20, 0x20, 0x20), std::max(1.0, uiScale));
  const auto line = [&](const QColor& colour, double width, double dy) {
    painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(box.left() + 2 * uiScale, centre.y() + dy),
                     QPointF(box.right() - 2 * uiScale, centre.y() + dy));
  };
  switch (row.symbol) {
    case LegendSymbol::HouseDot:
      painter.setPen(Qt::NoPen);
      for (int i = 0; i < 3; ++i) {
        painter.setBrush(mapColours_area(static_cast<std::size_t>(i)));
        painter.drawEllipse(centre + QPointF((i - 1) * 7 * uiScale, 0), sizes.houseDot / 2,
                            sizes.houseDot / 2);
      }
      break;
    case LegendSymbol::Outcome:
      // Halo first, then fill, as the map draws them.
      map_drawOutcomeMarker(painter, row.outcome, centre, sizes.marker, true);
      map_drawOutcomeMarker(painter, row.outcome, centre, sizes.marker, false);
      break;
    case LegendSymbol::Substation:
      painter.setPen(outline);
      painter.setBrush(mapColours_substation(0));
      painter.drawPolygon(diamond(centre, sizes.substation / 2));
      break;
    case LegendSymbol::Station:
    case LegendSymbol::NoSchema:
    case LegendSymbol::Cabinet: {
      painter.setPen(outline);
      const double side = sizes.station * (row.symbol == LegendSymbol::Cabinet ? 0.6 : 1.0);
      painter.setBrush(row.symbol == LegendSymbol::Station   ? mapColours_area(0)
                       : row.symbol == LegendSymbol::Cabinet ? QColor(0xd0, 0xd0, 0xd0)
                                                             : QColor(Qt::white));
      painter.drawRect(QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side));
      break;
    }
    case LegendSymbol::LowVoltage:
      for (int i = 0; i < 3; ++i)
        line(mapColours_area(static_cast<std::size_t>(i)), sizes.lowVoltageWidth * 1.4,
             (i - 1) * 4 * uiScale);
      break;
    case LegendSymbol::MediumVoltage:
      line(mapColours_substation(0), sizes.mediumVoltageWidth * 1.2, 0);
      break;
    case LegendSymbol::Unsupplied:
      line(mapColours_unsupplied(), sizes.lowVoltageWidth * 1.4, 0);
      break;
    case LegendSymbol::Finding:
      painter.setPen(QPen(mapColours_finding(), 1.5 * uiScale));
      painter.setBrush(Qt::NoBrush);
      painter.drawPolygon(diamond(centre, sizes.station * 0.55));
      break;
    case LegendSymbol::Title:
    case LegendSymbol::Gap:
      break;
  }
}

}  // namespace

QSizeF map_legendSize(const TNetMap& map, double uiScale) {
  const LegendMetrics m = legendMetrics(uiScale);
  const QFontMetricsF text(mapFont(12 * uiScale, false));
  const QFontMetricsF title(mapFont(12.5 * uiScale, true));
  double width = 0;
  double height = 2 * m.padding;
  for (const LegendRow& row : legendRows(map)) {
    if (row.symbol == LegendSymbol::Gap) {
      height += m.gapHeight;
      continue;
    }
    const bool isTitle = row.symbol == LegendSymbol::Title;
    // Title rows span the whole width without a symbol column; other rows add the symbol column
    // and a 6-pixel gap, times uiScale.
    width = std::max(width, (isTitle ? title : text).horizontalAdvance(qText(row.text)) +
                                (isTitle ? 0 : m.symbolWidth + 6 * uiScale));
    height += m.rowHeight;
  }
  // The padding is added on both sides of the widest row.
  return {width + 2 * m.padding, height};
}

QRectF map_drawLegend(QPainter& painter, const TNetMap& map, const QPointF& topLeft,
                      double uiScale) {
  const LegendMetrics m = legendMetrics(uiScale);
  const QRectF box(topLeft, map_legendSize(map, uiScale));
  const QFont textFont = mapFont(12 * uiScale, false);
  const QFont titleFont = mapFont(12.5 * uiScale, true);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(QColor(0x80, 0x80, 0x80), 1));
  // A nearly opaque white, so the net under the legend shows only faintly.
  painter.setBrush(QColor(255, 255, 255, 235));
  painter.drawRect(box);
  double y = box.top() + m.padding;
  for (const LegendRow& row : legendRows(map)) {
    if (row.symbol == LegendSymbol::Gap) {
      y += m.gapHeight;
      continue;
    }
    const QRectF symbolBox(box.left() + m.padding, y, m.symbolWidth, m.rowHeight);
    const bool isTitle = row.symbol == LegendSymbol::Title;
    drawLegendSymbol(painter, row, symbolBox, uiScale);
    painter.setFont(isTitle ? titleFont : textFont);
    painter.setPen(QColor(0x10, 0x10, 0x10));
    const double textLeft = isTitle ? box.left() + m.padding : symbolBox.right() + 6 * uiScale;
    painter.drawText(QRectF(textLeft, y, box.right() - textLeft, m.rowHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, qText(row.text));
    y += m.rowHeight;
  }
  painter.restore();
  return box;
}
