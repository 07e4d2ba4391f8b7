/*
 * Supplies the shared parts of the geodatabase interfaces: the circle of a circular arc given by
 * three points, default behaviour that backends may override, and the process-wide platform. The
 * arc routine rejects non-finite input, treats coincident end points as a full circle and nearly
 * collinear points as a line, and otherwise derives centre, radius and signed sweep from
 * coordinates taken relative to the first point. The platform lives in one function-local shared
 * pointer. geodatabasePlatform() fills it with the GDAL backend on first use unless one was
 * installed, and workspaces' default takeLastError reads from it.
 */
#include "datasource/GeodatabasePlatform.h"

#include "base/Strings.h"
#include "datasource/GdalGeodatabasePlatform.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace {

// Function-local static, so the slot exists on first call whatever the order of static
// initialisation.
std::shared_ptr<IGeodatabasePlatform>& installedPlatform() {
  static std::shared_ptr<IGeodatabasePlatform> platform;
  return platform;
}

constexpr double twoPi = 2.0 * std::numbers::pi;

bool isFinitePoint(const GdbPoint& p) {
  return std::isfinite(p.x) && std::isfinite(p.y);
}

double distance(const GdbPoint& a, const GdbPoint& b) {
  return std::hypot(b.x - a.x, b.y - a.y);
}

// Below this share of the chord lengths the three points count as one straight line or
// the end points as one point; coordinates of real data carry about 1e-9 relative noise.
constexpr double relativeTolerance = 1e-10;

// The two points are the ends of a diameter: the centre is their midpoint and the radius half
// their distance. A zero or NaN radius gives none.
std::optional<GdbArcCircle> fullCircle(const GdbPoint& from, const GdbPoint& opposite) {
  const double radius = distance(from, opposite) / 2.0;
  if (!(radius > 0.0)) {
    return std::nullopt;
  }
  GdbArcCircle circle;
  circle.center = {(from.x + opposite.x) / 2.0, (from.y + opposite.y) / 2.0, std::nan("")};
  circle.radius = radius;
  circle.fromAngle = std::atan2(from.y - circle.center.y, from.x - circle.center.x);
  circle.centralAngle = twoPi;
  return circle;
}

// Equal angles give a full turn, not zero. Example: from pi/2 to 0 counter-clockwise starts at
// -pi/2 and ends at 3*pi/2.
double sweepAngle(double fromAngle, double toAngle, bool counterClockwise) {
  double sweep = toAngle - fromAngle;
  if (counterClockwise) {
    while (sweep <= 0.0) sweep += twoPi;
  } else {
    while (sweep >= 0.0) sweep -= twoPi;
  }
  return sweep;
}

}  // namespace

GdbCircularArc gdbArc_fromThreePoints(const GdbPoint& from, const GdbPoint& through,
                                      const GdbPoint& to) {
  GdbCircularArc arc;
  // Non-finite input gives an arc that is neither a line nor has a circle.
  if (!isFinitePoint(from) || !isFinitePoint(through) || !isFinitePoint(to)) {
    return arc;
  }
  const double chordIn = distance(from, through);
  const double chordOut = distance(through, to);
  const double scale = std::max(chordIn, chordOut);
  // All three points coincide.
  if (!(scale > 0.0)) {
    arc.isLine = true;
    return arc;
  }
  // End points coincide, so `through` is taken as the opposite end of the diameter; a zero-size
  // circle falls back to a line.
  if (distance(from, to) <= relativeTolerance * scale) {
    arc.circle = fullCircle(from, through);
    arc.isLine = !arc.circle.has_value();
    return arc;
  }
  // Relative to `from`, so that large map coordinates keep their precision.
  const double bx = through.x - from.x, by = through.y - from.y;
  const double cx = to.x - from.x, cy = to.y - from.y;
  const double cross = bx * cy - by * cx;
  // The zero chord checks catch `through` equal to one end, where the cross product test alone
  // would compare 0 <= 0.
  if (std::abs(cross) <= relativeTolerance * chordIn * chordOut || chordIn == 0.0 ||
      chordOut == 0.0) {
    arc.isLine = true;
    return arc;
  }
  // Circumcentre relative to `from`. Example: from (0,0), through (1,1), to (2,0) gives cross -2,
  // u = (1,0), radius 1, fromAngle pi, toAngle 0, sweep -pi (clockwise).
  const double d = 2.0 * cross;
  const double b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
  const double ux = (cy * b2 - by * c2) / d;
  const double uy = (bx * c2 - cx * b2) / d;

  GdbArcCircle circle;
  circle.center = {from.x + ux, from.y + uy, std::nan("")};
  circle.radius = std::hypot(ux, uy);
  // `from` sits at the origin of u, so the vector from the centre to `from` is (-ux, -uy).
  circle.fromAngle = std::atan2(-uy, -ux);
  const double toAngle = std::atan2(to.y - circle.center.y, to.x - circle.center.x);
  circle.centralAngle = sweepAngle(circle.fromAngle, toAngle, cross > 0.0);
  // A degenerate division leaves an arc with no circle and isLine false.
  if (!std::isfinite(circle.radius) || !std::isfinite(circle.centralAngle)) {
    return arc;
  }
  arc.circle = circle;
  return arc;
}

// Default copies value(); an override can reuse the room of `into.text`.
void IGdbRow::readValue(int fieldIndex, GdbValue& into) const {
  into = value(fieldIndex);
}

// Default declines, so callers fall back to shapeCopy.
bool IGdbRow::readStraightShape(const IGdbSpatialReference* /*projectTo*/,
                                std::vector<GdbPartPoint>& /*points*/) const {
  return false;
}

// The cursor owns the row, so the previous view is destroyed by this call.
const IGdbRow* IGdbCursor::nextRowView() {
  current_ = nextRow();
  return current_.get();
}

std::unique_ptr<IGdbCursor> IGdbTable::searchFrom(std::int64_t) {
  return nullptr;
}

std::shared_ptr<IGdbWorkspace> IGdbWorkspace::openIndependent() const {
  return nullptr;
}

std::string IGdbWorkspace::takeLastError() {
  return geodatabasePlatform().takeLastError();
}

// Linear scan that returns the first match.
int IGdbTable::findField(const std::string& name) const {
  const auto& all = fields();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (strings_sameText(all[i].name, name)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Also recreates the GDAL backend after geodatabasePlatform_install(nullptr).
IGeodatabasePlatform& geodatabasePlatform() {
  auto& platform = installedPlatform();
  if (!platform) {
    platform = gdalGeodatabasePlatform_create();
  }
  return *platform;
}

void geodatabasePlatform_install(std::shared_ptr<IGeodatabasePlatform> platform) {
  installedPlatform() = std::move(platform);
}
