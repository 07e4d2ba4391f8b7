/*
 * Checks that the batch tracer gives, trace for trace, what the literal geoNet_trace gives: the
 * selection, trace elements, stop elements, paths, message boxes, busy cursor, debug text and
 * trace log. Each test builds two equal geo sets from one seed, runs the literal trace on geoSet
 * and the batch on batchSet, and snapshots both into a TraceOutcome that firstDifference compares
 * field by field as text. The recorders inherited from NetTopoTest are cleared after each
 * snapshot, so each snapshot holds one trace's output only. Further tests compare neighbour
 * searches and built weights, count rebuilds after changes to the sets, run the lone reach walks
 * on one and two threads, and cover the reference mode, error messages and the progress window
 * calls.
 */
#include "nettopo/GeoNetTraceBatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "NetTopoTestSupport.h"
#include "RandomNet.h"
#include "base/DateTime.h"
#include "nettopo/GeoNetTraceSteps.h"

namespace nettopotest {
namespace {

/// Everything a trace leaves behind that a caller can see.
struct TraceOutcome {
  // Covers every slot of aElements, not only the first elementCount, so spare slots must match
  // too.
  std::vector<std::vector<bool>> selection;  ///< per layer, every element slot
  std::vector<TTraceElement> elements;
  std::vector<TTraceElement> stopElements;
  std::vector<TTracePath> paths;
  std::vector<std::string> messageBoxes;
  std::vector<bool> busyCursor;
  std::vector<std::string> debugTexts;
  TStringList log;
};

// Prints every field that is compared; firstDifference compares these strings, so a field left out
// here is not checked at all.
std::string describe(const TTraceElement& e) {
  std::ostringstream out;
  // Seventeen significant digits tell any two distinct doubles apart, so weights and lengths only
  // print alike when their values are equal.
  out.precision(17);
  out << "table " << e.tableId << " elem " << e.elementId << " traced " << e.isTraced << " aborted "
      << e.isTracedAborted << " parent " << e.parentTraceIndex << " origin " << e.originElemIndex
      << " weight " << e.weight << " length " << e.elemLength << " totals " << e.weightTotalTraced
      << "/" << e.elemLengthTotalTraced << " points " << e.beforePntIndexEntry << "/"
      << e.pntIndexExit;
  return out.str();
}

std::string describe(const TTracePath& p) {
  std::ostringstream out;
  out.precision(17);
  out << p.traceElemIndex1 << "/" << p.traceElemIndex2 << " origins " << p.originElemIndex1 << "/"
      << p.originElemIndex2 << " totals " << p.totalWeight << "/" << p.totalLength;
  return out.str();
}

// Identity overload so firstDifference also works on lists of strings such as the trace log.
std::string describe(const std::string& text) {
  return text;
}
// One character per flag, e.g. {true, false, true} gives "101", so a selection row differs as a
// readable string.
std::string describe(const std::vector<bool>& flags) {
  std::string text;
  for (bool flag : flags) text += flag ? '1' : '0';
  return text;
}

/// "" when both lists are equal, else where they first differ.
template <typename T>
std::string firstDifference(const char* what, const std::vector<T>& literal,
                            const std::vector<T>& batch) {
  // Walks only the common prefix first, so a differing entry is reported before a length mismatch;
  // e.g. literal {a, b} against batch {a, c, d} reports index 1, not the sizes.
  for (std::size_t i = 0; i < literal.size() && i < batch.size(); ++i) {
    const std::string a = describe(literal[i]);
    const std::string b = describe(batch[i]);
    if (a != b) {
      return std::string(what) + "[" + std::to_string(i) + "]: literal " + a + " / batch " + b;
    }
  }
  // Reached only when the shared prefix is equal; then the lists differ just in length.
  if (literal.size() != batch.size()) {
    return std::string(what) + ": literal has " + std::to_string(literal.size()) +
           " entries, batch " + std::to_string(batch.size());
  }
  // Empty text means equal, so EXPECT_EQ against "" prints the first difference when it fails.
  return "";
}

void expectSameOutcome(const TraceOutcome& literal, const TraceOutcome& batch) {
  // Each field is checked on its own, so one failing comparison still lets the others report.
  EXPECT_EQ(firstDifference("selection", literal.selection, batch.selection), "");
  EXPECT_EQ(firstDifference("traceElements", literal.elements, batch.elements), "");
  EXPECT_EQ(firstDifference("traceStopElements", literal.stopElements, batch.stopElements), "");
  EXPECT_EQ(firstDifference("tracePaths", literal.paths, batch.paths), "");
  // Plain string and bool vectors print well enough in gtest, so they are compared directly.
  EXPECT_EQ(literal.messageBoxes, batch.messageBoxes);
  EXPECT_EQ(literal.busyCursor, batch.busyCursor);
  EXPECT_EQ(literal.debugTexts, batch.debugTexts);
  EXPECT_EQ(firstDifference("log", literal.log, batch.log), "");
}

/// Two equal geo sets from one seed: the literal trace runs on `geoSet` with net 0, the
/// batch on `batchSet` with net 1 (the same definition).
class GeoNetTraceBatchTest : public NetTopoTest {
 protected:
  void SetUp() override {
    NetTopoTest::SetUp();
    // A fixed clock, so anything the trace reads from the clock is the same for the literal and
    // the batch run.
    windowsFunc_setClock([] { return dateTime_encode(2026, 3, 1, 8, 0, 0, 0); });
  }

  void TearDown() override {
    // The batch is released before the base class tears down its own state.
    batch.reset();
    NetTopoTest::TearDown();
  }

  void startSeed(std::uint32_t seed) {
    // Drops the previous seed's batch before startCase resets the shared state for the new case.
    batch.reset();
    startCase();
    // The fixed clock is set again after startCase, before anything is built.
    windowsFunc_setClock([] { return dateTime_encode(2026, 3, 1, 8, 0, 0, 0); });
    // The step generator uses the same seed as the net, so a failing seed replays the same steps.
    rng.seed(seed);
    const RandomNet net(seed);
    // A fresh batchSet per seed, so nothing carries over from the previous seed.
    batchSet = TGeoSet{};
    geoData_initGeoSet(batchSet);
    net.build(geoSet);
    net.build(batchSet);
    // geoSet is defined first, so its net is net 0 and batchSet's is net 1, the indices traceBoth
    // and geoNetBatch_begin rely on.
    net.defineNet(geoSet);
    net.defineNet(batchSet);
    traceAlgorithms = RandomNet::algorithms();
    // Begun only after both nets are defined; the recorders are cleared afterwards, so whatever
    // begin showed does not enter the first snapshot.
    batch = geoNetBatch_begin(batchSet, 1);
    clearRecorders();
  }

  void clearRecorders() {
    messageBoxes.clear();
    busyCursor.clear();
    debugLines.clear();
  }

  // One row per layer with one flag per slot, in slot order.
  static std::vector<std::vector<bool>> selectionOf(const TGeoSet& set) {
    std::vector<std::vector<bool>> result;
    for (const TLayer& layer : set.aLayers) {
      std::vector<bool> flags;
      for (const TElement& element : layer.aElements) flags.push_back(element.isSelected);
      result.push_back(flags);
    }
    return result;
  }

  // True as soon as any slot of any layer is selected; used to check that a reset left nothing
  // behind.
  static bool hasSelection(const TGeoSet& set) {
    for (const TLayer& layer : set.aLayers) {
      for (const TElement& element : layer.aElements) {
        if (element.isSelected) return true;
      }
    }
    return false;
  }

  // Reads the global trace results right after a trace, before the next trace overwrites them.
  TraceOutcome collect(const TGeoSet& set, const TStringList& log) {
    TraceOutcome outcome;
    outcome.selection = selectionOf(set);
    // Only the first traceElementCount entries count; entries past the count are not part of this
    // trace's result.
    outcome.elements.assign(traceElements.begin(), traceElements.begin() + traceElementCount);
    outcome.stopElements.assign(traceStopElements.begin(),
                                traceStopElements.begin() + traceStopElementCount);
    outcome.paths = tracePaths;
    outcome.messageBoxes = messageBoxes;
    outcome.busyCursor = busyCursor;
    for (const DebugLine& line : debugLines) outcome.debugTexts.push_back(line.text);
    outcome.log = log;
    // Clearing here gives the next snapshot an empty start.
    clearRecorders();
    return outcome;
  }

  // Indexes without range checks; starts from randomStarts always lie inside aElements.
  static void selectIn(TGeoSet& set, const std::vector<TTraceStartObject>& elements) {
    for (const TTraceStartObject& e : elements) {
      set.aLayers[static_cast<std::size_t>(e.tableId)]
          .aElements[static_cast<std::size_t>(e.elementId)]
          .isSelected = true;
    }
  }

  /// One to three element slots of any layer (spare slots, deleted, hidden elements and
  /// layers outside the net included); sometimes none.
  std::vector<TTraceStartObject> randomStarts() {
    std::vector<TTraceStartObject> starts;
    // No starts when the first pick is 0; otherwise one plus the second pick, which gives one to
    // three starts.
    const int count = RandomNet::pick(rng, 8) == 0 ? 0 : 1 + RandomNet::pick(rng, 3);
    for (int i = 0; i < count; ++i) {
      const int layer = RandomNet::pick(rng, static_cast<int>(geoSet.aLayers.size()));
      const int slots =
          static_cast<int>(geoSet.aLayers[static_cast<std::size_t>(layer)].aElements.size());
      // A layer without slots has nothing to pick, so that draw is skipped and the list gets
      // shorter.
      if (slots == 0) continue;
      starts.push_back({layer, RandomNet::pick(rng, slots)});
    }
    return starts;
  }

  /// The same step on both sets: optional reset, selection of the start elements, trace.
  void traceBoth(bool resets, const std::vector<TTraceStartObject>& starts, int algorithmIndex,
                 bool selectStopElements, bool withLog) {
    // Both logs start with a leftover line, so the comparison also shows whether each trace clears
    // or keeps earlier lines in the same way.
    TStringList literalLog = {"left over"};
    TStringList batchLog = {"left over"};

    // The log is attached only around its own trace and detached at the end, so no later trace
    // writes into these local lists.
    geoNet_attachTraceLog(withLog ? &literalLog : nullptr);
    // The literal reset works on the geo set itself; the batch resets through its own call below.
    if (resets) geoData_clearSelection(geoSet);
    selectIn(geoSet, starts);
    geoNet_trace(geoSet, geoNets[0], algorithmIndex, selectStopElements);
    // Snapshot taken before the batch runs, so the recorders hold only the literal trace's output.
    const TraceOutcome literal = collect(geoSet, literalLog);

    geoNet_attachTraceLog(withLog ? &batchLog : nullptr);
    if (resets) {
      geoNetBatch_clearSelection(*batch);
      // ASSERT only leaves this helper; callers check HasFatalFailure to stop the test.
      ASSERT_FALSE(hasSelection(batchSet)) << "a reset leaves no element selected";
    }
    selectIn(batchSet, starts);
    // The batch gets the starts both as selection flags and as a list.
    geoNetBatch_trace(*batch, algorithmIndex, selectStopElements, starts);
    const TraceOutcome batched = collect(batchSet, batchLog);
    geoNet_attachTraceLog(nullptr);

    expectSameOutcome(literal, batched);
  }

  // After traceBoth found both selections equal, the batch's own per layer list must equal a scan
  // of the literal layer's first elementCount elements.
  void expectSameSelectedInLayers() {
    for (int layer = 0; layer < static_cast<int>(geoSet.aLayers.size()); ++layer) {
      std::vector<int> scanned;
      const TLayer& literalLayer = geoSet.aLayers[static_cast<std::size_t>(layer)];
      for (int e = 0; e < literalLayer.elementCount; ++e) {
        if (literalLayer.aElements[static_cast<std::size_t>(e)].isSelected) scanned.push_back(e);
      }
      EXPECT_EQ(geoNetBatch_selectedInLayer(*batch, layer), scanned) << "layer " << layer;
    }
  }

  /// The batch's build answers as the net the literal traces built (net 0 of geoSet):
  /// the same neighbours at the same nodes for every element slot of the net's tables and
  /// every algorithm, the same trace weights and lengths, the same attribute values.
  void expectSameBuild() {
    const TGeoNet& literal = geoNets[0];
    // Needs a literal trace to have built net 0 first, so call this only after at least one trace.
    ASSERT_TRUE(literal.isTopoBuilded) << "the literal trace builds its net";
    // geoNet_searchConnectedElements below reads the connection index, which is built here and
    // cleared again at the end.
    geoNet_buildConnectionIndex(literal);
    for (const TNetTopoTable& table : literal.aNetTopoTables) {
      // A net table whose layer is not loaded has a negative tableId and has no slots to compare.
      if (table.tableId < 0) continue;
      const int slots = static_cast<int>(
          geoSet.aLayers[static_cast<std::size_t>(table.tableId)].aElements.size());
      // Runs from one before the first slot to one past the last, so both sides must also agree on
      // ids outside the layer.
      for (int e = -1; e <= slots; ++e) {
        SCOPED_TRACE("table " + table.tableName + " element " + std::to_string(e));
        // Both lengths start at -1, so a side that leaves the length unwritten shows up when the
        // other writes it.
        double literalLength = -1;
        double batchLength = -1;
        EXPECT_EQ(geoNet_getTraceWeight(literal, table.tableId, e, literalLength),
                  geoNetBatch_getTraceWeight(*batch, table.tableId, e, batchLength));
        EXPECT_EQ(literalLength, batchLength);
        for (const std::string& column :
             {table.colNameAttr1, table.colNameAttr2, table.colNameAttr3, table.colNameAttr4,
              std::string("typ"), std::string("netz"), std::string()}) {
          EXPECT_EQ(geoNet_getElemAttr(literal, table.tableId, e, column),
                    geoNetBatch_getElemAttr(*batch, table.tableId, e, column))
              << "column " << column;
        }
        for (const TTraceAlogorithm& algorithm : traceAlgorithms) {
          for (const bool fromFirstStart : {true, false}) {
            const auto a = geoNet_searchConnectedElements(literal, table.tableId, e, fromFirstStart,
                                                          algorithm);
            const auto b = geoNetBatch_searchConnectedElements(*batch, table.tableId, e,
                                                               fromFirstStart, algorithm);
            // Stops at the first mismatch, so one wrong neighbour list does not flood the output.
            ASSERT_EQ(a.size(), b.size()) << algorithm.name << " from first " << fromFirstStart;
            for (std::size_t k = 0; k < a.size(); ++k) {
              ASSERT_TRUE(a[k].tableId == b[k].tableId && a[k].elementId == b[k].elementId &&
                          a[k].nodeId == b[k].nodeId)
                  << algorithm.name << " neighbour " << k;
            }
          }
        }
      }
    }
    // The global connection index is cleared so it does not outlast this check.
    connectionElemIndex.clear();
  }

  /// A net whose nodes come from the node table "knoten" and whose elements name them in
  /// "von" / "bis": unknown and empty names, a name given twice (in other letter case),
  /// rings that start and end at one node, deleted and hidden elements.
  static void buildNodeTableNet(TGeoSet& set, std::uint32_t seed) {
    // A generator of its own from the seed, so two calls with one seed build equal sets.
    std::mt19937 r(seed);
    auto pick = [&](int n) { return RandomNet::pick(r, n); };
    auto layer = [&](const char* name, int graphicType, const std::vector<std::string>& columns) {
      const int index = geoData_addLayer(set);
      set.aLayers[static_cast<std::size_t>(index)].tableName = name;
      set.aLayers[static_cast<std::size_t>(index)].graphicType = graphicType;
      for (const std::string& c : columns) {
        // Every column of these layers is created with type "char(20)".
        geoData_addColumn(set.aLayers[static_cast<std::size_t>(index)], c, "char(20)");
      }
      return index;
    };
    const int knoten = layer("knoten", 1, {"name"});
    const int kabel = layer("kabel", 2, {"von", "bis", "status", "richtung", "gewicht"});
    const int muffe = layer("muffe", 1, {"von", "typ"});
    const int trennpunkt = layer("trennpunkt", 1, {"von", "schaltzustand"});
    // Eight to 37 nodes, given that pick returns values below its bound.
    const int nodes = 8 + pick(30);
    auto nodeName = [&]() -> std::string {
      // k runs from 0 to nodes + 2: nodes gives "", nodes + 1 gives "X9", nodes + 2 gives a K name
      // past the last node; e.g. with 10 nodes, 10 gives "", 11 gives "X9", 12 gives "K12", none
      // of which matches a knoten name.
      const int k = pick(nodes + 3);
      if (k == nodes) return "";
      if (k == nodes + 1) return "X9";
      // Known nodes are named in lower case one time in six, so the net must match names whatever
      // their letter case.
      return (pick(6) == 0 ? "k" : "K") + std::to_string(k);
    };
    auto add = [&](int layerIndex, int points,
                   std::vector<std::pair<std::string, std::string>> values) {
      const int e = geoData_addElement(set, layerIndex, false, 1);
      std::vector<TPnt> xy(static_cast<std::size_t>(points));
      for (TPnt& p : xy) {
        p.x = pick(100);
        p.y = pick(100);
      }
      geoData_setElemPoints(set, layerIndex, e, xy);
      for (const auto& [column, value] : values)
        geoData_setElemValue(set, layerIndex, e, column, value);
      TElement& element =
          set.aLayers[static_cast<std::size_t>(layerIndex)].aElements[static_cast<std::size_t>(e)];
      // Deleted or hidden only after points and values are set, so such elements still carry
      // ordinary node names.
      if (pick(25) == 0) element.isDeleted = true;
      if (pick(25) == 0) element.isDisplay1 = false;
    };
    // Nodes named "K0" to "K" plus nodes minus one, one point each.
    for (int k = 0; k < nodes; ++k) add(knoten, 1, {{"name", "K" + std::to_string(k)}});
    // The name given twice.
    add(knoten, 1, {{"name", "k1"}});
    for (int i = 0; i < nodes * 2; ++i) {
      const std::string von = nodeName();
      add(kabel, 2 + pick(2),
          {{"von", von},
           {"bis", pick(10) == 0 ? von : nodeName()},
           {"status", pick(6) == 0 ? "X" : "1"},
           {"richtung", pick(2) == 0 ? "1" : ""},
           {"gewicht", pick(3) == 0 ? "2,5" : ""}});
    }
    for (int i = 0; i < nodes / 2; ++i)
      add(muffe, 1, {{"von", nodeName()}, {"typ", pick(3) == 0 ? "1" : "2"}});
    for (int i = 0; i < nodes / 3; ++i) {
      add(trennpunkt, 1, {{"von", nodeName()}, {"schaltzustand", pick(2) == 0 ? "2" : "1"}});
    }
    // A layer with no columns that no net table names.
    layer("notiz", 1, {});
    const int net = geoNet_defineNet(set, "Ele", "knoten", "name", 3);
    // kabel names its nodes in "von" and "bis"; muffe and trennpunkt name only "von".
    geoNet_addNetTopoTable(set, net, "kabel", "von", "bis", "gewicht", "status", "richtung", "", "",
                           "");
    geoNet_addNetTopoTable(set, net, "muffe", "von", "", "", "typ", "", "", "", "");
    geoNet_addNetTopoTable(set, net, "trennpunkt", "von", "", "", "schaltzustand", "", "", "", "");
  }

  TGeoSet batchSet;
  // Begun on batchSet; released before batchSet is rebuilt or the fixture ends.
  std::unique_ptr<TNetTraceBatch> batch;
  std::mt19937 rng;
};

// Seeds per test; the slower tests run a quarter of them.
constexpr std::uint32_t kSeeds = 40;

// ---- neighbours ----

TEST_F(GeoNetTraceBatchTest, NeighboursMatchTheConnectionIndexSearchForEveryElement) {
  for (std::uint32_t seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    startSeed(seed);
    // No literal trace has run yet, so net 0 is built here before its connection index.
    geoNet_rebuildNet(geoSet, geoNets[0]);
    geoNet_buildConnectionIndex(geoNets[0]);
    for (const TTraceAlogorithm& algorithm : traceAlgorithms) {
      // Every layer, including those outside the net, and every slot of each.
      for (int layer = 0; layer < RandomNet::kLayerCount; ++layer) {
        const int slots =
            static_cast<int>(geoSet.aLayers[static_cast<std::size_t>(layer)].aElements.size());
        for (int e = 0; e < slots; ++e) {
          for (bool fromFirst : {true, false}) {
            const std::vector<TSearchResult> literal =
                geoNet_searchConnectedElements(geoNets[0], layer, e, fromFirst, algorithm);
            const std::vector<TSearchResult> batched =
                geoNetBatch_searchConnectedElements(*batch, layer, e, fromFirst, algorithm);
            ASSERT_EQ(literal.size(), batched.size())
                << algorithm.name << " layer " << layer << " element " << e;
            for (std::size_t i = 0; i < literal.size(); ++i) {
              ASSERT_TRUE(literal[i].tableId == batched[i].tableId &&
                          literal[i].elementId == batched[i].elementId &&
                          literal[i].nodeId == batched[i].nodeId)
                  << algorithm.name << " layer " << layer << " element " << e << " neighbour " << i;
            }
          }
        }
      }
    }
    // Cleared per seed so the next seed's net builds its own index.
    connectionElemIndex.clear();
  }
}

// ---- traces ----

TEST_F(GeoNetTraceBatchTest, RandomTraceSequencesGiveTheLiteralResults) {
  const int algorithmCount = static_cast<int>(RandomNet::algorithms().size());
  for (std::uint32_t seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    startSeed(seed);
    for (int step = 0; step < 40; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const bool resets = RandomNet::pick(rng, 5) != 0;
      const std::vector<TTraceStartObject> starts = randomStarts();
      // Now and then an index that names no algorithm.
      const int algorithmIndex = RandomNet::pick(rng, algorithmCount * 10 + 1) / 10;
      const bool selectStopElements = RandomNet::pick(rng, 3) != 0;
      const bool withLog = RandomNet::pick(rng, 4) == 0;
      traceBoth(resets, starts, algorithmIndex, selectStopElements, withLog);
      // An ASSERT inside traceBoth only returns from the helper, so the test checks and stops
      // here.
      if (HasFatalFailure()) return;
      expectSameSelectedInLayers();
    }
    // Compared once per seed after all steps, against the net the literal traces built.
    expectSameBuild();
    // The sets do not change between steps, so the batch builds exactly once for all 40 steps.
    EXPECT_EQ(geoNetBatch_buildCount(*batch), 1) << "nothing changed, nothing was rebuilt";
  }
}

TEST_F(GeoNetTraceBatchTest, NodeTableNetsGiveTheLiteralResults) {
  const int algorithmCount = static_cast<int>(RandomNet::algorithms().size());
  for (std::uint32_t seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Same set-up as startSeed, but both sets get the knoten net instead of a RandomNet.
    batch.reset();
    startCase();
    windowsFunc_setClock([] { return dateTime_encode(2026, 3, 1, 8, 0, 0, 0); });
    rng.seed(seed);
    batchSet = TGeoSet{};
    geoData_initGeoSet(batchSet);
    buildNodeTableNet(geoSet, seed);
    buildNodeTableNet(batchSet, seed);
    traceAlgorithms = RandomNet::algorithms();
    batch = geoNetBatch_begin(batchSet, 1);
    clearRecorders();
    for (int step = 0; step < 30; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      // Four steps in five reset; algorithms cycle by step, stop elements are skipped every third
      // step and the log is attached every fourth.
      traceBoth(RandomNet::pick(rng, 5) != 0, randomStarts(), step % algorithmCount, step % 3 != 0,
                step % 4 == 0);
      if (HasFatalFailure()) return;
    }
    expectSameBuild();
  }
}

TEST_F(GeoNetTraceBatchTest, StagePassOverEveryElementOfEveryLayer) {
  // As the passes do: reset, select one element, trace, read the selection back.
  const std::vector<int> algorithmOfLayer = {1, 2, 9, 5, 0, 3};
  for (std::uint32_t seed = 1; seed <= kSeeds / 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    startSeed(seed);
    for (int layer = 0; layer < RandomNet::kLayerCount; ++layer) {
      const int slots =
          static_cast<int>(geoSet.aLayers[static_cast<std::size_t>(layer)].aElements.size());
      for (int e = 0; e < slots; ++e) {
        SCOPED_TRACE("layer " + std::to_string(layer) + " element " + std::to_string(e));
        traceBoth(true, {{layer, e}}, algorithmOfLayer[static_cast<std::size_t>(layer)], true,
                  false);
        if (HasFatalFailure()) return;
        expectSameSelectedInLayers();
      }
    }
    // All resets here went through geoNetBatch_clearSelection, so the batch still knows its
    // selection at the end.
    EXPECT_TRUE(geoNetBatch_knowsSelection(*batch));
  }
}

TEST_F(GeoNetTraceBatchTest, ReachOfEachGivesWhatTracingOneByOneSelects) {
  // Every element that may be traced alone, every algorithm: the lists of the walks on
  // two threads (and on one) against the literal trace from that element alone; the
  // batch's selection stays as it was and nothing is shown but the busy cursor.
  std::vector<int> allLayers;
  for (int layer = 0; layer < RandomNet::kLayerCount; ++layer) allLayers.push_back(layer);
  int twoThreadRuns = 0;
  for (std::uint32_t seed = 1; seed <= kSeeds / 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    startSeed(seed);
    // Selected beforehand: the walks must leave it so.
    geoNetBatch_clearSelection(*batch);
    selectIn(batchSet, {{0, 0}});
    geoNetBatch_trace(*batch, 0, true, {{0, 0}});
    const std::vector<std::vector<bool>> selectedBefore = selectionOf(batchSet);
    for (int algorithm = 0; algorithm < static_cast<int>(traceAlgorithms.size()); ++algorithm) {
      SCOPED_TRACE("algorithm " + std::to_string(algorithm));
      std::vector<TTraceStartObject> starts;
      for (int layer = 0; layer < RandomNet::kLayerCount; ++layer) {
        const int slots =
            static_cast<int>(batchSet.aLayers[static_cast<std::size_t>(layer)].aElements.size());
        for (int e = 0; e < slots; ++e) {
          // Only elements the batch may walk alone go into the start list.
          if (geoNetBatch_canTraceAlone(*batch, algorithm, layer, e)) starts.push_back({layer, e});
        }
      }
      const TTraceAlogorithm& a = traceAlgorithms[static_cast<std::size_t>(algorithm)];
      // Path traces (type 1) and start element classes take the literal walk.
      if (a.traceType == 1 || !a.aTraceStartElems.empty()) {
        EXPECT_TRUE(starts.empty()) << "only floods are walked alone";
        continue;
      }
      clearRecorders();
      const std::vector<std::vector<int>> reach =
          geoNetBatch_reachOfEach(*batch, algorithm, true, starts, allLayers, true);
      EXPECT_EQ(geoNetBatch_reachOfEach(*batch, algorithm, true, starts, allLayers, false), reach);
      // The walks leave the selection made before them as it was.
      EXPECT_EQ(selectionOf(batchSet), selectedBefore);
      EXPECT_TRUE(messageBoxes.empty());
      // Two calls above, each turning the busy cursor on and then off; with no starts nothing is
      // shown at all.
      EXPECT_EQ(busyCursor, (starts.empty() ? std::vector<bool>{}
                                            : std::vector<bool>{true, false, true, false}));
      // The caller's work given to do meanwhile runs once, on the calling thread, whatever
      // the number of starts, and leaves the lists as they are.
      for (const bool twoThreads : {true, false}) {
        std::vector<std::thread::id> meanwhileThreads;
        EXPECT_EQ(geoNetBatch_reachOfEach(
                      *batch, algorithm, true, starts, allLayers, twoThreads,
                      [&] { meanwhileThreads.push_back(std::this_thread::get_id()); }),
                  reach);
        // Exactly one entry, and it is the calling thread's id.
        EXPECT_EQ(meanwhileThreads, std::vector<std::thread::id>{std::this_thread::get_id()});
      }
      // Runs with more than 32 starts are counted; the check at the end needs at least one such
      // run.
      if (starts.size() > 32) ++twoThreadRuns;
      // The lists are flat: start i and layer L sit at i * allLayers.size() + L; e.g. with 6
      // layers, start 2 and layer 3 sit at 15.
      ASSERT_EQ(reach.size(), starts.size() * allLayers.size());
      for (std::size_t i = 0; i < starts.size(); ++i) {
        // Each start is traced alone on the literal set, from an empty selection.
        geoData_clearSelection(geoSet);
        selectIn(geoSet, {starts[i]});
        clearRecorders();
        geoNet_trace(geoSet, geoNets[0], algorithm, true);
        EXPECT_TRUE(messageBoxes.empty()) << "a lone trace shows nothing";
        // The trace's results (its elements and stop elements, as a caller reads them
        // right after the trace) name the same elements per layer as the lists.
        std::vector<std::vector<int>> traced(allLayers.size());
        // Element ids from tables outside the layer range are skipped.
        geoNetTrace_selectTraceResult(true, [&](int tableId, int elementId) {
          if (tableId >= 0 && tableId < RandomNet::kLayerCount)
            traced[static_cast<std::size_t>(tableId)].push_back(elementId);
          return true;
        });
        for (const int layer : allLayers) {
          std::vector<int>& named = traced[static_cast<std::size_t>(layer)];
          // Sorted without repeats, so each walk's list must be ascending and free of repeats to
          // compare equal.
          std::sort(named.begin(), named.end());
          named.erase(std::unique(named.begin(), named.end()), named.end());
          EXPECT_EQ(reach[i * allLayers.size() + static_cast<std::size_t>(layer)], named)
              << "start " << starts[i].tableId << "/" << starts[i].elementId << " layer " << layer;
        }
        // The same lists must also equal the selection the literal trace left behind.
        for (const int layer : allLayers) {
          std::vector<int> scanned;
          const TLayer& literalLayer = geoSet.aLayers[static_cast<std::size_t>(layer)];
          for (int e = 0; e < literalLayer.elementCount; ++e) {
            if (literalLayer.aElements[static_cast<std::size_t>(e)].isSelected)
              scanned.push_back(e);
          }
          EXPECT_EQ(reach[i * allLayers.size() + static_cast<std::size_t>(layer)], scanned)
              << "start " << starts[i].tableId << "/" << starts[i].elementId << " layer " << layer;
        }
        // Stops at the first start that failed, so one fault does not repeat for every start.
        if (HasFailure()) return;
      }
    }
  }
  EXPECT_GT(twoThreadRuns, 0) << "the nets are large enough for both threads";
}

TEST_F(GeoNetTraceBatchTest, NoLoneTracesWhereTheWalkIsWatchedOrLiteral) {
  startSeed(3);
  // With seed 3, element 0/0 can be traced alone, so each false below comes from the changed
  // argument.
  ASSERT_TRUE(geoNetBatch_canTraceAlone(*batch, 0, 0, 0));
  // Out of range, another layer's slot, an algorithm that is not there.
  EXPECT_FALSE(geoNetBatch_canTraceAlone(*batch, 0, 0, -1));
  EXPECT_FALSE(geoNetBatch_canTraceAlone(*batch, 0, 0, 1 << 20));
  EXPECT_FALSE(geoNetBatch_canTraceAlone(*batch, 99, 0, 0));
  EXPECT_FALSE(geoNetBatch_canTraceAlone(*batch, 0, 99, 0));
  // Hidden elements start no trace.
  batchSet.aLayers[0].aElements[0].isDisplay1 = false;
  EXPECT_FALSE(geoNetBatch_canTraceAlone(*batch, 0, 0, 0));
  // Shown again, so the checks below see the element as before.
  batchSet.aLayers[0].aElements[0].isDisplay1 = true;
  // A trace log and a progress window see each trace.
  TStringList log;
  geoNet_attachTraceLog(&log);
  EXPECT_FALSE(geoNetBatch_canTraceAlone(*batch, 0, 0, 0));
  geoNet_attachTraceLog(nullptr);
  // The reference mode traces literally.
  geoNet_setTraceReferenceMode(true);
  // A batch begun while the reference mode is on; it is ended before the mode is switched off.
  auto reference = geoNetBatch_begin(batchSet, 1);
  EXPECT_FALSE(geoNetBatch_canTraceAlone(*reference, 0, 0, 0));
  geoNetBatch_end(reference);
  geoNet_setTraceReferenceMode(false);
  // With the mode off again, the batch begun in startSeed traces element 0/0 alone once more.
  EXPECT_TRUE(geoNetBatch_canTraceAlone(*batch, 0, 0, 0));
}

TEST_F(GeoNetTraceBatchTest, ChangesBetweenTracesAreFollowed) {
  // Each change is made to both sets; the batch notices structural changes itself and
  // is told about changes made in place.
  struct Change {
    const char* name;
    // Set for changes made in place, which the batch is told about through geoNetBatch_invalidate.
    bool needsInvalidate;
    void (*apply)(TGeoSet& set);
  };
  const Change changes[] = {
      {"an element is added to a net table", false,
       [](TGeoSet& set) {
         // A new cable with two points, the second at x = 10.
         const int e = geoData_addElement(set, RandomNet::kKabel, false, 1);
         std::vector<TPnt> points(2);
         points[1].x = 10;
         geoData_setElemPoints(set, RandomNet::kKabel, e, points);
       }},
      {"a switching point is closed in place", true,
       [](TGeoSet& set) {
         for (int e = 0; e < set.aLayers[RandomNet::kTrennpunkt].elementCount; ++e) {
           geoData_setElemValue(set, RandomNet::kTrennpunkt, e, "schaltzustand", "2");
         }
       }},
      {"cables are deleted in place", true,
       [](TGeoSet& set) {
         // Every third cable: 0, 3, 6 and so on.
         for (int e = 0; e < set.aLayers[RandomNet::kKabel].elementCount; e += 3) {
           set.aLayers[RandomNet::kKabel].aElements[static_cast<std::size_t>(e)].isDeleted = true;
         }
       }},
      {"a layer in front of a net table is removed", false,
       [](TGeoSet& set) { geoData_deleteLayer(set, RandomNet::kNotiz); }},
  };
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(change.name) + ", seed " + std::to_string(seed));
      // A fresh seed per change, so each change starts from an unchanged net.
      startSeed(seed);
      for (int step = 0; step < 6; ++step) {
        traceBoth(true, randomStarts(), 1, true, false);
      }
      // Both sets get the same change; only in-place changes are announced to the batch.
      change.apply(geoSet);
      change.apply(batchSet);
      if (change.needsInvalidate) geoNetBatch_invalidate(*batch);
      for (int step = 0; step < 12; ++step) {
        traceBoth(RandomNet::pick(rng, 4) != 0, randomStarts(), step % 3, true, false);
        if (HasFatalFailure()) return;
      }
      // One build before the change and one after, whether the batch found the change itself or
      // was told.
      EXPECT_EQ(geoNetBatch_buildCount(*batch), 2);
      expectSameBuild();
    }
  }
}

TEST_F(GeoNetTraceBatchTest, AddedColumnsRebuildOnlyWhenTheNetReadsThem) {
  // The switching points are read through the column "zustand", which they lack at
  // first: every one reads "" and none stops the trace.
  struct Case {
    const char* column;
    bool isRead;
  };
  const Case cases[] = {{"_ergebnis", false}, {"ZUSTAND", true}, {"notiz", false}};
  for (const Case& c : cases) {
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE(std::string(c.column) + ", seed " + std::to_string(seed));
      startSeed(seed);
      // Both nets read trennpunkt's first attribute from "zustand" before the batch is begun again
      // below, so its first build uses that column.
      for (TGeoNet* net : {&geoNets[0], &geoNets[1]}) {
        for (TNetTopoTable& table : net->aNetTopoTables) {
          if (table.tableName == "trennpunkt") table.colNameAttr1 = "zustand";
        }
      }
      batch = geoNetBatch_begin(batchSet, 1);
      // A copy of algorithm 1 whose filter reads "zustand"; appended, so the other algorithms stay
      // as they were.
      TTraceAlogorithm algorithm = traceAlgorithms[1];
      for (TTraceFilter& filter : algorithm.aTraceFilters) {
        if (filter.colName == "schaltzustand") filter.colName = "zustand";
      }
      traceAlgorithms.push_back(algorithm);
      const int algorithmIndex = static_cast<int>(traceAlgorithms.size()) - 1;
      for (int step = 0; step < 4; ++step)
        traceBoth(true, randomStarts(), algorithmIndex, true, false);
      for (TGeoSet* set : {&geoSet, &batchSet}) {
        TLayer& layer = set->aLayers[RandomNet::kTrennpunkt];
        // The added column gets value "2" on every trennpunkt of both sets.
        geoData_addColumn(layer, c.column, "");
        for (int e = 0; e < layer.elementCount; ++e) {
          geoData_setElemValue(*set, RandomNet::kTrennpunkt, e, c.column, "2");
        }
      }
      for (int step = 0; step < 8; ++step) {
        traceBoth(true, randomStarts(), algorithmIndex, true, false);
        if (HasFatalFailure()) return;
      }
      // A rebuild is expected only for the column the net reads; "ZUSTAND" counts as read though
      // the net names "zustand", so letter case does not matter here.
      EXPECT_EQ(geoNetBatch_buildCount(*batch), c.isRead ? 2 : 1);
      expectSameBuild();
    }
  }
}

TEST_F(GeoNetTraceBatchTest, SelectionMadeOutsideTheBatchIsClearedOnceAnnounced) {
  for (std::uint32_t seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    startSeed(seed);
    for (int step = 0; step < 20; ++step) {
      // Steps 3, 7, 11 and so on select stray elements on both sets; steps 1, 5, 9 and so on trace
      // without a reset, so each stray selection is followed by a resetting trace.
      if (step % 4 == 3) {
        // A selection the batch is not told about element by element.
        const std::vector<TTraceStartObject> stray = randomStarts();
        selectIn(geoSet, stray);
        selectIn(batchSet, stray);
        // The batch is only told that its picture of the selection is no longer right.
        geoNetBatch_forgetSelection(*batch);
        EXPECT_FALSE(geoNetBatch_knowsSelection(*batch));
      }
      traceBoth(step % 4 != 1, randomStarts(), step % 5, true, false);
      if (HasFatalFailure()) return;
      expectSameSelectedInLayers();
    }
  }
}

TEST_F(GeoNetTraceBatchTest, ReferenceModeRunsTheLiteralSteps) {
  geoNet_setTraceReferenceMode(true);
  for (std::uint32_t seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    startSeed(seed);
    // Switched on again after startSeed, before the batch is begun anew for this seed.
    geoNet_setTraceReferenceMode(true);
    batch = geoNetBatch_begin(batchSet, 1);
    ASSERT_TRUE(geoNetBatch_isReferenceMode(*batch));
    // A reference batch has not built any net of its own.
    EXPECT_EQ(geoNetBatch_buildCount(*batch), 0);
    for (int step = 0; step < 20; ++step) {
      if (step % 5 == 4) {
        // Without being told, the reference reset still clears everything.
        const std::vector<TTraceStartObject> stray = randomStarts();
        selectIn(geoSet, stray);
        selectIn(batchSet, stray);
      }
      traceBoth(true, randomStarts(), step % 7, step % 2 == 0, step % 3 == 0);
      if (HasFatalFailure()) return;
    }
    // The literal trace rebuilt net 1 at every trace.
    expectSameBuild();
  }
}

TEST_F(GeoNetTraceBatchTest, ReferenceModeIsAskedForThroughTheEnvironment) {
  struct Case {
    const char* value;
    bool isRequested;
  };
  // Only "1" asks for the reference mode; "0", an empty value and any other text do not.
  const Case cases[] = {{"1", true}, {"0", false}, {"", false}, {"yes", false}};
  for (const Case& c : cases) {
    windowsFunc_setEnvVar(geoNet_traceReferenceVariable, c.value);
    EXPECT_EQ(geoNet_isTraceReferenceModeRequested(), c.isRequested) << "\"" << c.value << "\"";
  }
  // The variable is emptied after the cases; the mode itself is off.
  windowsFunc_setEnvVar(geoNet_traceReferenceVariable, "");
  EXPECT_FALSE(geoNet_isTraceReferenceMode()) << "off unless switched on";
}

// ---- messages and edge cases ----

TEST_F(GeoNetTraceBatchTest, NetsWithoutTablesOrWithoutStartsShowTheLiteralMessages) {
  struct Case {
    const char* name;
    // Each net also has the table "fehlt", which no layer of the set has.
    std::vector<std::string> tables;  ///< net tables besides the missing one
    std::vector<TTraceStartObject> starts;
  };
  const Case cases[] = {
      {"no table of the net is loaded", {}, {{0, 0}}},
      {"nothing selected", {"kabel", "muffe"}, {}},
      {"only a layer outside the net selected", {"kabel"}, {{RandomNet::kNotiz, 0}}},
      {"a net of points only", {"muffe"}, {{RandomNet::kMuffe, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startCase();
    windowsFunc_setClock([] { return dateTime_encode(2026, 3, 1, 8, 0, 0, 0); });
    batchSet = TGeoSet{};
    geoData_initGeoSet(batchSet);
    const RandomNet net(7);
    net.build(geoSet);
    net.build(batchSet);
    for (TGeoSet* set : {&geoSet, &batchSet}) {
      // A net without a node table and node column.
      const int netIndex = geoNet_defineNet(*set, "Ele", "", "", 3);
      geoNet_addNetTopoTable(*set, netIndex, "fehlt", "", "", "", "", "", "", "", "");
      for (const std::string& table : c.tables) {
        geoNet_addNetTopoTable(*set, netIndex, table, "", "", "", "", "", "", "", "");
      }
    }
    traceAlgorithms = RandomNet::algorithms();
    batch = geoNetBatch_begin(batchSet, 1);
    clearRecorders();
    // Each case runs twice: with stop elements and a log, then without either.
    traceBoth(true, c.starts, 0, true, true);
    traceBoth(true, c.starts, 0, false, false);
  }
}

TEST_F(GeoNetTraceBatchTest, UndefinedNetIsReportedAndChangesNothing) {
  startSeed(3);
  // A batch on net index 5, which no define created.
  batch = geoNetBatch_begin(batchSet, 5);
  geoNetBatch_clearSelection(*batch);
  batchSet.aLayers[0].aElements[0].isSelected = true;
  geoNetBatch_trace(*batch, 0, true, {{0, 0}});
  // Reported only as debug text, with no message box.
  EXPECT_TRUE(messageBoxes.empty());
  ASSERT_FALSE(debugTexts(0).empty());
  EXPECT_EQ(debugTexts(0).back(), "Trace: net index 5 not defined.");
  // The batch's selection stays as set and the literal set stays unselected.
  EXPECT_EQ(selectionOf(batchSet)[0][0], true);
  EXPECT_FALSE(hasSelection(geoSet));
}

class RecordingProgressWindow : public INetProgressWindow {
 public:
  // Never visible; every other call is recorded in order, with its arguments.
  bool isVisible() const override { return false; }
  void show() override { calls.push_back("show"); }
  void close() override { calls.push_back("close"); }
  void setLabel(const std::string& text) override { calls.push_back("label " + text); }
  void setProgress(int maxPosition, int position) override {
    calls.push_back("progress " + std::to_string(maxPosition) + " " + std::to_string(position));
  }
  void repaint() override { calls.push_back("repaint"); }
  std::vector<std::string> calls;
};

TEST_F(GeoNetTraceBatchTest, ProgressWindowShowsTheSameTraceCounts) {
  // The batch builds the net once, so the build's part of the window calls comes once per
  // batch instead of once per trace; the trace's part is the same.
  startCase();
  batchSet = TGeoSet{};
  geoData_initGeoSet(batchSet);
  // 250 cables in a chain: cable i runs from x = i to x = i + 1, so neighbours share an end point.
  for (TGeoSet* set : {&geoSet, &batchSet}) {
    const int layer = geoData_addLayer(*set);
    // Layer 0 is the layer just added, as each set starts with no layers.
    set->aLayers[0].tableName = "kabel";
    set->aLayers[0].graphicType = 2;
    for (int i = 0; i < 250; ++i) {
      const int e = geoData_addElement(*set, layer, false, 1);
      std::vector<TPnt> points(2);
      points[0].x = i;
      points[1].x = i + 1;
      geoData_setElemPoints(*set, layer, e, points);
    }
    geoNet_addNetTopoTable(*set, geoNet_defineNet(*set, "Ele", "", "", 3), "kabel", "", "", "", "",
                           "", "", "", "");
  }
  traceAlgorithms = RandomNet::algorithms();
  RecordingProgressWindow literalWindow;
  RecordingProgressWindow batchWindow;
  geoNet_setProgressWindow(&batchWindow);
  batch = geoNetBatch_begin(batchSet, 1);
  // The window calls made while the batch builds, kept before the traces clear them.
  const std::vector<std::string> buildCalls = batchWindow.calls;
  // Traces from both ends of the chain and from its middle.
  for (int start : {0, 120, 249}) {
    literalWindow.calls.clear();
    batchWindow.calls.clear();
    geoNet_setProgressWindow(&literalWindow);
    geoData_clearSelection(geoSet);
    geoSet.aLayers[0].aElements[static_cast<std::size_t>(start)].isSelected = true;
    geoNet_trace(geoSet, geoNets[0], 0, true);
    geoNet_setProgressWindow(&batchWindow);
    geoNetBatch_clearSelection(*batch);
    batchSet.aLayers[0].aElements[static_cast<std::size_t>(start)].isSelected = true;
    geoNetBatch_trace(*batch, 0, true, {{0, start}});
    // The literal trace builds and traces, so its calls must start with the build's calls and
    // continue with those of the trace.
    ASSERT_GE(literalWindow.calls.size(), buildCalls.size());
    const std::vector<std::string> literalBuild(literalWindow.calls.begin(),
                                                literalWindow.calls.begin() + buildCalls.size());
    const std::vector<std::string> literalTrace(literalWindow.calls.begin() + buildCalls.size(),
                                                literalWindow.calls.end());
    EXPECT_EQ(literalBuild, buildCalls);
    EXPECT_EQ(literalTrace, batchWindow.calls) << "start " << start;
  }
  // Detached before the local windows go out of scope.
  geoNet_setProgressWindow(nullptr);
}

}  // namespace
}  // namespace nettopotest
