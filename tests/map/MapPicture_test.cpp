// The map picture: of a small report made here and of generated networks with planted
// faults, drawn in this process and by legexport's mapfile=; the picture file is
// replaced only by a complete one, and the map changes no other file of a run.

#include "map/MapPicture.h"

#include "MapTestSupport.h"
#include "app/AppTestSupport.h"
#include "base/ReplacingFile.h"
#include "e2e/Differential.h"
#include "e2e/E2eSupport.h"
#include "map/MapColours.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <filesystem>
#include <memory>
#include <set>

namespace {

namespace fs = std::filesystem;
using e2e::TempFolder;
using maptest::isOutcomeRed;

// Floors the fractional pixel position to the pixel that contains it, e.g. 12.7,3.2 reads pixel
// 12,3. A plain cast would turn -0.5 into pixel 0 instead of -1, making an off-picture point pass
// the later rect() check.
QPoint pixelAt(const TMapTransform& view, const TReportPoint& world) {
  const QPointF p = view.toPixel(world);
  return {static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y()))};
}

/// Files of a folder whose names start as the temporary files of a replaced file do.
std::vector<std::string> temporaries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // rfind with start position 0 can only match at index 0, so this is a starts-with test on the
    // file name.
    if (name.rfind(std::string(replacingFile_temporaryPrefix), 0) == 0) names.push_back(name);
  }
  return names;
}

/// What a picture shows at the house connections: for how many of those that are
/// complete (and lie away from every marker and station symbol) the pixel is their
/// area's colour, and whether every other one is red.
struct HouseCheck {
  // Complete house connections inside the picture and farther than keepOff from every symbol
  // centre.
  int completeChecked = 0;
  // Of those, the ones whose pixel equals exactly the colour map.houseColour gives; no
  // antialiasing tolerance is allowed.
  int completeInAreaColour = 0;
  // Distinct matching pixels, showing that more than one area colour is really drawn.
  std::set<QRgb> areaColoursSeen;
  // House connections inside the picture that are not complete, counted whatever lies near them.
  int others = 0;
  int othersRed = 0;
};

// First collects the pixel centres of everything that may paint over a house pixel: markers of
// non-complete house connections, stations and findings. It then classifies each positioned house
// connection that falls inside the picture. The loop runs by index because houseColour takes the
// house's index in report.houses.
HouseCheck checkHouses(const QImage& picture, const TNetMap& map, const TMapTransform& view,
                       double uiScale) {
  const TNetReport& report = map.report();
  const TMapSymbolSizes sizes = map_symbolSizes(view.scale, uiScale);
  // The sum of the two symbol sizes is a generous radius. A complete house connection closer than
  // this to any symbol centre may be covered and is left out.
  const double keepOff = sizes.marker + sizes.substation;
  std::vector<QPointF> symbols;
  // Complete house connections are left out here: only the others are expected to carry a marker,
  // as the red checks below assume.
  for (const TReportHouse& house : report.houses)
    if (house.hasPosition && house.outcome != THouseOutcome::Complete)
      symbols.push_back(view.toPixel(house.position));
  for (const TReportStation& station : report.stations)
    if (station.hasPosition) symbols.push_back(view.toPixel(station.position));
  // Findings are added without a position check. A NaN position gives a NaN distance, the
  // comparison below is then false, and the finding never counts as near.
  for (const TReportFinding& finding : report.findings)
    symbols.push_back(view.toPixel(finding.position));
  HouseCheck check;
  for (std::size_t h = 0; h < report.houses.size(); ++h) {
    const TReportHouse& house = report.houses[h];
    if (!house.hasPosition) continue;
    const QPoint at = pixelAt(view, house.position);
    // House connections outside the picture count in neither total.
    if (!picture.rect().contains(at)) continue;
    const QRgb pixel = picture.pixel(at);
    // A non-complete house connection is judged by its own marker, so nearby symbols do not
    // exclude it.
    if (house.outcome != THouseOutcome::Complete) {
      ++check.others;
      check.othersRed += isOutcomeRed(pixel) ? 1 : 0;
      continue;
    }
    // The unfloored position is used for the distance, so it is measured from the same sub-pixel
    // centres as the symbols.
    const QPointF p = view.toPixel(house.position);
    const bool nearSymbol = std::any_of(symbols.begin(), symbols.end(), [&](const QPointF& s) {
      return std::hypot(s.x() - p.x(), s.y() - p.y()) < keepOff;
    });
    if (nearSymbol) continue;
    ++check.completeChecked;
    if (QColor(pixel) == map.houseColour(h)) {
      ++check.completeInAreaColour;
      check.areaColoursSeen.insert(pixel);
    }
  }
  return check;
}

// ---- A report made here ----

TEST(MapPicture, ThePngHasTheAskedWidthAndShowsTheOutcomesAtTheirPlaces) {
  // The same path is written for every width, so each write after the first replaces an existing
  // picture, and no temporary file may remain afterwards.
  TempFolder folder;
  const auto report = std::make_shared<TNetReport>(maptest::smallReport());
  const TNetMap map(report);
  for (const int width : {500, 1200, 2000, 3000}) {
    SCOPED_TRACE(width);
    const std::string path = folder.file("map.png");
    // map_writePng returns an empty reason on success and a description of the failure otherwise.
    ASSERT_EQ(map_writePng(*report, TMapPicture{path, width, "net.gdb", "2026-12-16"}), "");
    QImage picture;
    ASSERT_TRUE(picture.load(QString::fromStdString(path), "PNG"));
    // The layout is computed separately from the same map and width; the written file must have
    // exactly its size.
    const TMapPictureLayout layout = map_pictureLayout(map, width);
    EXPECT_EQ(picture.width(), width);
    EXPECT_EQ(picture.size(), layout.size);
    EXPECT_GE(picture.height(), width / 2);
    EXPECT_LE(picture.height(), width * 3 / 2);
    const HouseCheck check = checkHouses(picture, map, layout.view, layout.uiScale);
    // smallReport has exactly two non-complete house connections: the one lacking its station at
    // 250,300 and the deleted one at 250,0.
    EXPECT_EQ(check.others, 2);
    EXPECT_EQ(check.othersRed, check.others);
    // smallReport has 24 complete house connections (x = 20 to 480 in steps of 20); more than 16
    // must lie clear of all symbols.
    EXPECT_GT(check.completeChecked, 16);
    EXPECT_EQ(check.completeInAreaColour, check.completeChecked);
    // Houses west of x = 250 belong to station 1 and the rest to station 2, so exactly these two
    // area colours must appear.
    EXPECT_EQ(check.areaColoursSeen,
              (std::set<QRgb>{map.areaColour(1).rgb(), map.areaColour(2).rgb()}));
    EXPECT_TRUE(temporaries(folder.path()).empty());
  }
}

TEST(MapPicture, AFailedWriteLeavesTheTargetAsItWasAndNoTemporaryFile) {
  TempFolder folder;
  const TNetReport report = maptest::smallReport();
  // A directory with the target's name makes the target path unwritable as a file.
  fs::create_directories(folder.path() / "a folder.png");
  // old.png holds plain text, not a PNG. Loading it as a PNG afterwards shows that it was fully
  // replaced.
  e2e::writeFile(folder.path() / "old.png", "the old picture");
  struct Case {
    const char* what;
    std::string target;
    bool written;
  };
  const Case cases[] = {
      {"no such folder", folder.file("missing/map.png"), false},
      {"the target is a folder", folder.file("a folder.png"), false},
      {"an old picture is replaced", folder.file("old.png"), true},
  };
  for (const Case& c : cases) {
    const std::string reason = map_writePng(report, TMapPicture{c.target, 600, "n.gdb", "today"});
    // A case must fail exactly when it is not expected to be written; the reason is printed to
    // explain a mismatch.
    EXPECT_EQ(reason.empty(), c.written) << c.what << ": " << reason;
    EXPECT_TRUE(temporaries(folder.path()).empty()) << c.what;
  }
  // A failed write must not create the missing parent folder.
  EXPECT_FALSE(fs::exists(folder.path() / "missing"));
  EXPECT_TRUE(fs::is_directory(folder.path() / "a folder.png"));
  // Nothing, not even a temporary file, may be left inside the directory that stood in the
  // target's place.
  EXPECT_TRUE(fs::is_empty(folder.path() / "a folder.png"));
  QImage replaced;
  EXPECT_TRUE(replaced.load(QString::fromStdString(folder.file("old.png")), "PNG"));
}

TEST(MapPicture, NoRedOutsideTheLegendWhereEveryHouseConnectionIsComplete) {
  auto report = std::make_shared<TNetReport>(maptest::smallReport());
  for (TReportHouse& house : report->houses) house.outcome = THouseOutcome::Complete;
  const TNetMap map(report);
  QImage picture = map_renderPicture(map, TMapPicture{"", 1000, "net.gdb", "today"});
  const TMapPictureLayout layout = map_pictureLayout(map, 1000);
  // The legend shows the markers of every outcome, also those no house connection has.
  picture.setPixel(0, 0, qRgb(255, 255, 255));
  int red = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      red += !layout.legend.contains(QPointF(x, y)) && isOutcomeRed(picture.pixel(x, y)) ? 1 : 0;
  EXPECT_EQ(red, 0);
}

// ---- Generated networks with planted faults ----

const std::vector<std::string> kPlantAll = {
    "--plant",
    "near-miss=2,dangling-end=2,open-switch=2,unfed-transformer=1,two-stations=1,"
    "direct-station=1,unbooked-transformer=1"};

/// A run in this process that draws the map, with the report it drew from.
TExportRunResult runWithMap(const std::string& gdb, const std::string& leg, const std::string& map,
                            int width) {
  // App state is reset before and after, so this run neither inherits from nor leaks into other
  // tests in the process.
  apptest::resetAppState();
  isUnattended = true;
  TReportRequest request;
  request.mapFilename = map;
  request.mapWidth = width;
  // Setting the writer makes the run draw the PNG in this process through map_writePng.
  request.mapWriter = map_writePng;
  TExportRunResult result = legExport_runExport(
      TExportInputs{gdb, "", e2e::definitionPath("sample"), leg}, TExportFrontEnd{}, request);
  apptest::resetAppState();
  return result;
}

// One run both exports the leg file and draws the map; the report the run returns is then redrawn
// to check the picture.
TEST(MapPictureOfAGeneratedNet, AreaColoursAndRedMarkersSitAtTheHouseConnections) {
  TempFolder folder;
  const e2e::GeneratedNet net = e2e::generateNet(folder, 7, 1500, kPlantAll);
  const int width = 1600;
  const TExportRunResult result =
      runWithMap(net.gdb, folder.file("leg.csv"), folder.file("map.png"), width);
  ASSERT_TRUE(result.ok);
  ASSERT_TRUE(result.mapWritten);
  ASSERT_TRUE(result.report);
  // Drawing the map must leave the exported leg file identical to the expected one for the sample
  // definition.
  EXPECT_EQ(e2e::readFile(folder.file("leg.csv")), e2e::readFile(net.expected.at("sample")));
  QImage picture;
  ASSERT_TRUE(picture.load(QString::fromStdString(folder.file("map.png")), "PNG"));
  const TNetMap map(result.report);
  const TMapPictureLayout layout = map_pictureLayout(map, width);
  EXPECT_EQ(picture.width(), width);
  EXPECT_EQ(picture.size(), layout.size);

  const HouseCheck check = checkHouses(picture, map, layout.view, layout.uiScale);
  // The planted faults leave house connections without a value: each is red.
  EXPECT_GT(check.others, 10);
  EXPECT_EQ(check.othersRed, check.others);
  // Complete house connections show their area's colour; a station's name may cover a few.
  EXPECT_GT(check.completeChecked, 200);
  // Up to a tenth of the checked complete house connections may show another colour, where station
  // names are drawn over them.
  EXPECT_GE(check.completeInAreaColour, check.completeChecked * 9 / 10)
      << check.completeInAreaColour << " of " << check.completeChecked;
  EXPECT_GE(check.areaColoursSeen.size(), 4u) << "neighbouring areas in different colours";

  // The same report with every house connection complete has no red beside the legend.
  auto complete = std::make_shared<TNetReport>(*result.report);
  for (TReportHouse& house : complete->houses) house.outcome = THouseOutcome::Complete;
  const TNetMap completeMap(complete);
  const QImage clean = map_renderPicture(completeMap, TMapPicture{"", width, "net.gdb", "today"});
  const QRectF legend = map_pictureLayout(completeMap, width).legend;
  int red = 0;
  // Same whole-picture scan as the small-report test, now on a generated net with many stations
  // and findings.
  for (int y = 0; y < clean.height(); ++y)
    for (int x = 0; x < clean.width(); ++x)
      red += !legend.contains(QPointF(x, y)) && isOutcomeRed(clean.pixel(x, y)) ? 1 : 0;
  EXPECT_EQ(red, 0);
}

// ---- legexport mapfile= ----

class MapFileRun : public ::testing::Test {
 protected:
  // Every test gets a freshly generated net inside its own folder.
  void SetUp() override { net = e2e::generateNet(folder, 11, 600, kPlantAll); }

  // The leg file name lets two runs share the folder. The run's log file follows that name
  // (plain.log, mapped.log), as the tests below read.
  e2e::ProcessResult run(const std::vector<std::string>& extra,
                         const std::string& leg = "leg.csv") {
    std::vector<std::string> args = {"db=" + net.gdb, "configfile=" + e2e::definitionPath("sample"),
                                     "exportfile=" + folder.file(leg)};
    args.insert(args.end(), extra.begin(), extra.end());
    return e2e::runProgram(e2e::kLegexport, args, folder.path());
  }

  TempFolder folder;
  e2e::GeneratedNet net;
};

// For each mode, one run without and one with mapfile= are compared: leg file, log file, standard
// output and every plain_ file must match, apart from names.
TEST_F(MapFileRun, AMapWithoutReportFileChangesNoOtherFileOfTheRun) {
  for (const bool debug : {false, true}) {
    SCOPED_TRACE(debug ? "debug mode" : "");
    const std::vector<std::string> debugOption =
        debug ? std::vector<std::string>{"--debug"} : std::vector<std::string>{};
    const e2e::ProcessResult plain = run(debugOption, "plain.csv");
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    std::vector<std::string> withMap = debugOption;
    withMap.insert(withMap.end(), {"mapfile=" + folder.file("m.png"), "mapwidth=900"});
    const e2e::ProcessResult mapped = run(withMap, "mapped.csv");
    ASSERT_EQ(mapped.exitCode, 0) << mapped.err;

    QImage picture;
    ASSERT_TRUE(picture.load(QString::fromStdString(folder.file("m.png")), "PNG"));
    EXPECT_EQ(picture.width(), 900);
    EXPECT_EQ(e2e::readFile(folder.file("mapped.csv")), e2e::readFile(folder.file("plain.csv")));
    // The run log, in the file and on standard output, is the same but for the names.
    const auto same = [&](const std::string& text, const std::string& name) {
      return e2e::normalizeLog(e2e::replaceAll(text, name, "leg"), folder.path());
    };
    EXPECT_EQ(same(e2e::readFile(folder.file("mapped.log")), "mapped"),
              same(e2e::readFile(folder.file("plain.log")), "plain"));
    EXPECT_EQ(same(mapped.out, "mapped"), same(plain.out, "plain"));
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_NE(entry.path().extension(), ".gpkg") << "no report file without reportfile=";
      if (name.rfind("plain_", 0) == 0) {
        // substr(6) drops "plain_", which is six characters long, and leaves the rest of the name
        // for the mapped_ twin.
        const std::string twin = "mapped_" + name.substr(6);
        EXPECT_EQ(e2e::maskRunSpecific(e2e::readFile(folder.path() / twin), folder.path()),
                  e2e::maskRunSpecific(e2e::readFile(entry.path()), folder.path()))
            << name;
      }
    }
    // The summary of the outcomes the map shows goes to standard error, as with a report.
    EXPECT_NE(mapped.err.find("Report: "), std::string::npos) << mapped.err;
    // The summary appears only because of mapfile=; the plain run writes none.
    EXPECT_EQ(plain.err.find("Report: "), std::string::npos) << plain.err;
  }
}

// The run exits with 1, yet the leg file must match the expected one, and the error must show both
// on standard output and in leg.log.
TEST_F(MapFileRun, AMapThatCannotBeWrittenIsAnErrorAndTheLegFileLands) {
  fs::create_directories(folder.path() / "a folder.png");
  struct Case {
    const char* what;
    std::string map;
  };
  const Case cases[] = {{"no such folder", folder.file("missing/m.png")},
                        {"the target is a folder", folder.file("a folder.png")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The leg file is removed first, so each case proves that the file was written again.
    fs::remove(folder.file("leg.csv"));
    const e2e::ProcessResult result = run({"mapfile=" + c.map});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(e2e::readFile(folder.file("leg.csv")), e2e::readFile(net.expected.at("sample")));
    const std::string error = "Error: map \"" + c.map + "\" could not be written: ";
    EXPECT_NE(result.out.find(error), std::string::npos) << result.out;
    EXPECT_NE(e2e::readFile(folder.file("leg.log")).find(error), std::string::npos);
    EXPECT_TRUE(temporaries(folder.path()).empty());
  }
  // As with the in-process writer, a failed map creates no missing folder and leaves the directory
  // target empty.
  EXPECT_FALSE(fs::exists(folder.path() / "missing"));
  EXPECT_TRUE(fs::is_empty(folder.path() / "a folder.png"));
}

// The refusal happens before the export: no leg file and no map file exist afterwards.
TEST_F(MapFileRun, AMapFileInsideTheGeodatabaseIsRefused) {
  const std::string inside = (fs::path(net.gdb) / "map.png").string();
  const e2e::ProcessResult result = run({"mapfile=" + inside});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.out.find("Error: Map file lies inside the geodatabase."), std::string::npos)
      << result.out;
  EXPECT_FALSE(fs::exists(inside));
  EXPECT_FALSE(fs::exists(folder.file("leg.csv")));
}

}  // namespace
