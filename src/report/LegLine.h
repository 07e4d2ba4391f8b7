#pragma once

#include "report/NetReport.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

/// What one line of the LEG file holds: ten values in the order of its header, joined by
/// ";". The LEG file writes them, the report keeps the first nine of every house
/// connection (the tenth, the service provider, is always empty), and the map window
/// shows the line.

/// The fixed first line of every LEG file.
inline constexpr const char* legLine_header =
    "Strasse;Hausnummer;PLZ;Ort;Gemeinde;Netzanschlusspunkt;Trafostation;Unterwerk;X-Code;"
    "Dienstleister";

inline constexpr std::size_t legLine_valueCount = 10;
/// The values of one line, in the order of the header.
using TLegValues = std::array<std::string, legLine_valueCount>;

/// The LEG file declares UTF-8: bytes of a value that are not (a damaged table, a value
/// written in another code page) become U+FFFD. True when a value had such bytes.
bool legLine_repairUtf8(TLegValues& values);

/// The values joined by ";", as the LEG file writes them.
std::string legLine_join(const TLegValues& values);

/// A value of the LEG line as the report keeps it: the house connection's member and
/// the field of the report's layer house_connections.
struct TLegField {
  const char* reportField;
  std::string TReportHouse::*value;
};

/// The first nine values of the line, in its order (docs/report.md).
inline constexpr std::array<TLegField, legLine_valueCount - 1> legLine_fields = {{
    {"street", &TReportHouse::street},
    {"house_number", &TReportHouse::houseNumber},
    {"postcode", &TReportHouse::postcode},
    {"city", &TReportHouse::city},
    {"community", &TReportHouse::community},
    {"connection_point", &TReportHouse::connectionPoint},
    {"station", &TReportHouse::station},
    {"substation", &TReportHouse::substation},
    {"x_code", &TReportHouse::xCode},
}};

/// The values of a line legLine_join made, back into `values`; false (and `values`
/// unusable) when the line does not hold exactly legLine_valueCount - 1 ";", which is
/// when a value holds one: the line cannot tell its values apart then.
bool legLine_split(std::string_view line, TLegValues& values);

/// Keeps the values of a line in the house connection's members.
void legLine_keep(const TLegValues& values, TReportHouse& house);
void legLine_keep(TLegValues&& values, TReportHouse& house);

/// The LEG line of a house connection as the LEG file holds it ("" for a deleted one,
/// which has none).
std::string legLine_ofHouse(const TReportHouse& house);
