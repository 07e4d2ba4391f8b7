#pragma once

#include "netgen/Random.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// Swiss-style addresses for house connections and names for stations.
namespace netgen {

struct Place {
  std::int32_t plz;
  std::string_view ort;
  std::string_view gemeinde;
};

/// Postcode, locality and municipality of a supply district (the first one is Zürich).
const Place& placeFor(std::size_t districtIndex, Rng& rng);

/// A street name; streets with umlauts and French and Italian names are among them.
std::string streetName(Rng& rng);

/// A name for substation number `index` (distinct for every index).
std::string substationNameFor(std::size_t index);

/// House number suffix letter ("a", "b", ...) for the n-th extra house at one number.
std::string suffixLetter(int n);

}  // namespace netgen
