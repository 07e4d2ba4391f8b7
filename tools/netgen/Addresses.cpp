/*
 * Provides names for a generated net from three fixed tables: places, each a number with two
 * names, street names and substation names. Places and streets are drawn with the caller's Rng, so
 * a given generator sequence gives the same picks. Substation names and suffix letters are derived
 * from an index alone.
 */
#include "netgen/Addresses.h"

#include <array>

namespace netgen {

namespace {

// The declared size must equal the number of entries listed, because any slot up to kPlaces.size()
// can be picked.
constexpr std::array<Place, 28> kPlaces{{
    {8001, "Zürich", "Zürich"},
    {8004, "Zürich", "Zürich"},
    {8400, "Winterthur", "Winterthur"},
    {8700, "Küsnacht ZH", "Küsnacht"},
    {8802, "Kilchberg ZH", "Kilchberg"},
    {8134, "Adliswil", "Adliswil"},
    {8953, "Dietikon", "Dietikon"},
    {8610, "Uster", "Uster"},
    {5400, "Baden", "Baden"},
    {3011, "Bern", "Bern"},
    {3600, "Thun", "Thun"},
    {4051, "Basel", "Basel"},
    {6003, "Luzern", "Luzern"},
    {6300, "Zug", "Zug"},
    {9000, "St. Gallen", "St. Gallen"},
    {8200, "Schaffhausen", "Schaffhausen"},
    {8280, "Kreuzlingen", "Kreuzlingen"},
    {8645, "Jona", "Rapperswil-Jona"},
    {2502, "Biel/Bienne", "Biel/Bienne"},
    {1700, "Fribourg", "Fribourg"},
    {1003, "Lausanne", "Lausanne"},
    {1950, "Sion", "Sion"},
    {6900, "Lugano", "Lugano"},
    {7500, "St. Moritz", "St. Moritz"},
    {3920, "Zermatt", "Zermatt"},
    {8852, "Altendorf", "Altendorf"},
    {8957, "Spreitenbach", "Spreitenbach"},
    {8304, "Wallisellen", "Wallisellen"},
}};

// Picks are independent draws, so two streets may get the same name.
constexpr std::array<std::string_view, 48> kStreets{
    "Bärenweg",         "Müllerstrasse",       "Bahnhofstrasse",   "Seestrasse",
    "Dorfstrasse",      "Hauptstrasse",        "Kirchweg",         "Schulhausstrasse",
    "Rosenweg",         "Lindenstrasse",       "Im Grüt",          "Zürcherstrasse",
    "Höhenweg",         "Rütistrasse",         "Fröschenweg",      "Grünaustrasse",
    "Bühlstrasse",      "Schützenmattstrasse", "Rue de l'Église",  "Chemin des Écoliers",
    "Via San Gottardo", "Gartenstrasse",       "Mühlebachstrasse", "Weinbergstrasse",
    "Tödistrasse",      "Sonnenbergstrasse",   "Brunnenweg",       "Feldstrasse",
    "Ahornweg",         "Eichenstrasse",       "Waldstrasse",      "Alte Landstrasse",
    "Löwenstrasse",     "Obere Zäune",         "Untere Mühle",     "Wiesenstrasse",
    "Buchenweg",        "Schlossgasse",        "Kreuzstrasse",     "Industriestrasse",
    "Gewerbestrasse",   "Ringstrasse",         "Bergstrasse",      "Tannenweg",
    "Käferholzstrasse", "Zelgstrasse",         "Hofwiesenstrasse", "Chüngelweg",
};

constexpr std::array<std::string_view, 24> kSubstationNames{
    "Seefeld",  "Oerlikon",   "Altstetten", "Wollishofen", "Höngg",     "Schwamendingen",
    "Wiedikon", "Affoltern",  "Selnau",     "Aubrugg",     "Fällanden", "Töss",
    "Grüze",    "Mattenhof",  "Kleinbasel", "Emmenbrücke", "Rüti",      "Wädenswil",
    "Bülach",   "Frauenfeld", "Chur Nord",  "Sargans",     "Brügg",     "Münchenstein",
};

}  // namespace

const Place& placeFor(std::size_t districtIndex, Rng& rng) {
  // District 0 always gets the first place and draws nothing from rng, so later draws are not
  // shifted by it.
  if (districtIndex == 0) return kPlaces[0];
  // The index comes from rng.below with the table's size.
  return kPlaces[rng.below(kPlaces.size())];
}

std::string streetName(Rng& rng) {
  return std::string(kStreets[rng.below(kStreets.size())]);
}

std::string substationNameFor(std::size_t index) {
  // The name cycles through the 24 names, with a round number added after the first pass. Index 3
  // gives "Wollishofen", index 25 gives "Oerlikon 2", and index 48 gives "Seefeld 3".
  std::string name(kSubstationNames[index % kSubstationNames.size()]);
  if (const std::size_t round = index / kSubstationNames.size(); round > 0)
    name += " " + std::to_string(round + 1);
  return name;
}

std::string suffixLetter(int n) {
  // Wraps every 26: 0 gives 'a', 25 gives 'z', and 27 gives 'b'.
  return std::string(1, static_cast<char>('a' + (n % 26)));
}

}  // namespace netgen
