// The flat table of the report's position look-ups against the standard hash table it
// stands in for.

#include "app/ReportFlatLookup.h"
#include "app/ReportParts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using reportparts::PositionHash;
using reportparts::PositionKey;

TEST(ReportFlatLookupTest, FindsWhatAHashTableFindsAndNothingElse) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* name;
    std::vector<PositionKey> keys;  // in order of insertion, some more than once
    std::size_t reserved;
  };
  std::vector<PositionKey> grid;
  for (std::int64_t x = -20; x <= 20; ++x)
    for (std::int64_t y = -3; y <= 3; ++y) grid.emplace_back(x * 502, y * 502 - 1);
  std::vector<PositionKey> sameRow;  // keys apart only in y: neighbours in the hash
  for (std::int64_t y = 0; y < 300; ++y) sameRow.emplace_back(2600000000, y);
  const Case cases[] = {
      {"none", {}, 0},
      {"one", {{0, 0}}, 1},
      {"equal keys", {{5, 5}, {5, 5}, {-5, -5}, {5, 5}}, 4},
      {"negative and extreme", {{-1, -1}, {kMin, kMax}, {kMax, kMin}, {-1, 0}, {0, -1}}, 2},
      {"a grid over zero, growing past what was reserved", grid, 10},
      {"a row of neighbours", sameRow, sameRow.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFlatLookup<PositionKey, int, PositionHash> flat(c.reserved);
    std::unordered_map<PositionKey, int, PositionHash> expected;
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      // The first value of a key stays, as with try_emplace.
      const int value = flat.insert(c.keys[i], static_cast<int>(i));
      const int kept = expected.try_emplace(c.keys[i], static_cast<int>(i)).first->second;
      EXPECT_EQ(value, kept);
    }
    EXPECT_EQ(flat.size(), expected.size());
    for (const auto& [key, value] : expected) {
      const int* found = flat.find(key);
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(*found, value);
    }
    // Keys next to each held one (wrapping at the ends of the range), held or not.
    const auto plus = [](std::int64_t v, std::int64_t d) {
      return static_cast<std::int64_t>(static_cast<std::uint64_t>(v) +
                                       static_cast<std::uint64_t>(d));
    };
    for (const auto& [key, value] : expected) {
      for (const PositionKey& other :
           {PositionKey{plus(key.first, 1), key.second},
            PositionKey{key.first, plus(key.second, -1)}, PositionKey{key.second, key.first}}) {
        const int* found = flat.find(other);
        const auto it = expected.find(other);
        ASSERT_EQ(found != nullptr, it != expected.end());
        if (found != nullptr) {
          EXPECT_EQ(*found, it->second);
        }
      }
    }
  }
}

TEST(ReportFlatLookupTest, ValuesCanBeChangedThroughInsert) {
  TFlatLookup<std::uint64_t, std::pair<int, int>, TIdentityHash> ranges(2);
  for (const std::uint64_t key : {7u, 7u, 9u, 7u}) ++ranges.insert(key, {0, 0}).second;
  ASSERT_NE(ranges.find(7), nullptr);
  EXPECT_EQ(ranges.find(7)->second, 3);
  EXPECT_EQ(ranges.find(9)->second, 1);
  EXPECT_EQ(ranges.find(8), nullptr);
}

}  // namespace
