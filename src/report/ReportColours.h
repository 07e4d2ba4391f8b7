#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

/// The colours the map draws a report in, as plain RGB values, so that the map (Qt) and
/// the styles the report GeoPackage carries for GIS programs (no Qt) use the same ones.

struct TReportRgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
};

/// House connections whose LEG line lacks a network value.
inline constexpr TReportRgb reportColours_notComplete{0xe0, 0x10, 0x10};
/// What belongs to no station.
inline constexpr TReportRgb reportColours_unsupplied{0x9e, 0x9e, 0x9e};
/// House connections marked deleted.
inline constexpr TReportRgb reportColours_deleted{0x78, 0x78, 0x78};
/// House connections whose LEG line changed since the previous LEG file.
inline constexpr TReportRgb reportColours_change{0x00, 0x3c, 0xdc};
/// Findings.
inline constexpr TReportRgb reportColours_finding{0x6a, 0x1b, 0x9a};

/// The supply areas' palette: hues spread round the circle, alternately light and dark,
/// red left out (the red belongs to the house connections that lack a value).
inline constexpr std::array<TReportRgb, 10> reportColours_areaPalette = {{
    {0x1f, 0x77, 0xb4},  // blue
    {0xff, 0x9f, 0x1c},  // orange
    {0x2c, 0xa0, 0x2c},  // green
    {0x94, 0x67, 0xbd},  // purple
    {0x17, 0xbe, 0xcf},  // cyan
    {0x8c, 0x56, 0x4b},  // brown
    {0xbc, 0xbd, 0x22},  // olive
    {0xe3, 0x77, 0xc2},  // pink
    {0x00, 0x5f, 0x5f},  // teal
    {0x5b, 0x5b, 0xd6},  // indigo
}};
