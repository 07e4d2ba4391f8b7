/*
 * Tests the map window built on the small test report. A fixture opens the window at a fixed size,
 * waits until it is exposed and the canvas has finished rendering, and offers helpers that turn
 * world points into canvas pixels, read the details text and send raw mouse events. The fixture's
 * tests click, grab, scroll and drag the canvas, then check the selected house, the details text,
 * the highlight and the view transform. The remaining tests build an unshown window or call
 * frmMap_search, frmMap_houseDetails and frmMap_findingDetails directly, covering the findings
 * table's sorting and kind filter, search matching and details for indexes out of range.
 */
#include "gui/FrmMap.h"

#include "gui/GuiTestSupport.h"
#include "gui/MapCanvas.h"
#include "map/MapColours.h"
#include "map/MapTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace {

/// The map window of the small report made for the map tests, shown and drawn.
class MapWindowTest : public ::testing::Test {
 protected:
  // Waiting for the render to finish before each test means every grab and click meets the
  // finished picture of the fitted view; an ASSERT failing here ends the test before its body
  // runs.
  void SetUp() override {
    window = std::make_unique<TfrmMap>(report, "net.gdb");
    window->resize(1100, 700);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(waitUntil([&] { return !window->canvas->isRendering(); }));
  }

  // Linear scan from an object id to its position in report->houses, which is the value
  // selectedHouse reports; gives -1 when no house has that id, the same value selectedHouse uses
  // for no selection.
  int indexOf(int objectId) const {
    for (std::size_t h = 0; h < report->houses.size(); ++h)
      if (report->houses[h].objectId == objectId) return static_cast<int>(h);
    return -1;
  }

  // Flooring picks the pixel that contains the point, e.g. 412.7 gives 412; a plain cast would
  // round towards zero and differ for negative coordinates.
  QPoint pixelOf(const TReportPoint& world) const {
    const QPointF p = window->canvas->pixelOf(world);
    return {static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y()))};
  }

  std::string details() const { return window->memDetails->toPlainText().toStdString(); }

  // The event's own button is always the left one, while buttons is the state held during it, so a
  // press and the moves pass LeftButton and the release passes NoButton; sendEvent delivers it
  // synchronously, so the canvas has handled it on return.
  void sendMouse(QEvent::Type type, const QPoint& at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(at), window->canvas->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(window->canvas, &event);
  }

  // Held as const and shared, so the window and the test read the same report and expectations can
  // index report->houses and report->findings.
  std::shared_ptr<const TNetReport> report = std::make_shared<TNetReport>(maptest::smallReport());
  std::unique_ptr<TfrmMap> window;
};

// Each case clicks a world point moved by a few pixels, so hits must tolerate small misses, and
// the last case clicks empty ground, which must clear the selection.
TEST_F(MapWindowTest, AClickOnAHouseConnectionShowsItsLegLineOutcomeAndReason) {
  struct Case {
    TReportPoint at;
    QPoint offset;  ///< pixels off the point
    int objectId;   ///< 0: none
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{250, 300},
       {0, 0},
       900,
       {"House connection 900", "LEG line: Hinterweg;;;;;KS 2;;;;",
        "Outcome: no transformer station",
        "Reason: cut off by the open switching point ele_ds_trennpunkt 5", "Supply area: none"}},
      {{20, 150},
       {3, -2},
       101,
       {"House connection 101", "LEG line: Feldweg;1;;;;KS 1;TS West;UW Nord;;",
        "Outcome: complete", "Supply area: TS West", "Transformers: 11"}},
      {{250, 0},
       {-2, 2},
       901,
       {"House connection 901", "LEG line: none (deleted)", "Outcome: not exported because deleted",
        "Reason: marked deleted"}},
      {{250, 220}, {0, 0}, 0, {"No house connection there."}},
  };
  for (const Case& c : cases) {
    const QPoint at = pixelOf(c.at) + c.offset;
    QTest::mouseClick(window->canvas, Qt::LeftButton, Qt::NoModifier, at);
    // Object id 0 stands for no house, for which the selection must be -1.
    const int expected = c.objectId == 0 ? -1 : indexOf(c.objectId);
    EXPECT_EQ(window->selectedHouse(), expected) << c.objectId;
    // Each line is searched as a substring, so the details may hold further lines and the checked
    // ones need not be adjacent.
    for (const std::string& line : c.lines)
      EXPECT_NE(details().find(line), std::string::npos) << line << "\n" << details();
  }
}

// Reads back the drawn canvas: the house with no transformer station must be a red outcome colour,
// the complete one the colour of supply area 1.
TEST_F(MapWindowTest, TheWindowShowsTheMapDrawnInTheBackground) {
  const QImage shown = window->canvas->grab().toImage();
  const QPoint lacking = pixelOf({250, 300});
  EXPECT_TRUE(maptest::isOutcomeRed(shown.pixel(lacking)));
  const QPoint complete = pixelOf({20, 150});
  EXPECT_EQ(QColor(shown.pixel(complete)), window->canvas->map().areaColour(1));
}

TEST_F(MapWindowTest, AClickOnAFindingCentresTheMapOnItAndHighlightsItsObjects) {
  ASSERT_EQ(window->tblFindings->model()->rowCount(), 1);
  // Column 3 of the only finding's row is clicked; a click anywhere in the row is expected to
  // select the finding.
  const QRect item = window->tblFindings->visualRect(window->tblFindings->model()->index(0, 3));
  QTest::mouseClick(window->tblFindings->viewport(), Qt::LeftButton, Qt::NoModifier, item.center());
  // The finding's position must land within one pixel of the canvas centre after the click.
  const QPointF finding = window->canvas->pixelOf(report->findings[0].position);
  const QPointF middle(window->canvas->width() / 2.0, window->canvas->height() / 2.0);
  EXPECT_NEAR(finding.x(), middle.x(), 1);
  EXPECT_NEAR(finding.y(), middle.y(), 1);
  EXPECT_NE(details().find("Finding: dangling_end"), std::string::npos) << details();
  EXPECT_NE(details().find("ele_kabel 4: its last point meets nothing"), std::string::npos);
  // The cable it names, highlighted along its points.
  ASSERT_EQ(window->canvas->highlight().lines.size(), 1u);
  // The highlight holds the named cable as one polyline with exactly its two points.
  EXPECT_EQ(window->canvas->highlight().lines[0],
            (std::vector<TReportPoint>{{250, 290}, {250, 200}}));
  // The picture of the new view follows.
  ASSERT_TRUE(waitUntil([&] { return !window->canvas->isRendering(); }));
}

TEST_F(MapWindowTest, TheWheelZoomsAroundThePointerDraggingMovesAndFitShowsAll) {
  TMapCanvas* canvas = window->canvas;
  const TMapTransform fitted = canvas->view();
  const QPoint pointer(300, 200);
  // The world point under the pointer before zooming, to prove afterwards that zooming keeps it
  // under the pointer.
  const TReportPoint under = canvas->view().toWorld(QPointF(pointer));
  // An angle delta of 240 is two notches of 120, which together must double the scale.
  QWheelEvent wheel(QPointF(pointer), canvas->mapToGlobal(QPointF(pointer)), QPoint(),
                    QPoint(0, 240), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(canvas, &wheel);
  EXPECT_NEAR(canvas->view().scale, fitted.scale * 2, 1e-9) << "two notches double the scale";
  const TReportPoint still = canvas->view().toWorld(QPointF(pointer));
  EXPECT_NEAR(still.x, under.x, 1e-6);
  EXPECT_NEAR(still.y, under.y, 1e-6);

  // Dragging moves the world with the pointer; a drag is no click.
  window->selectHouse(-1);
  const TMapTransform before = canvas->view();
  sendMouse(QEvent::MouseButtonPress, {400, 300}, Qt::LeftButton);
  sendMouse(QEvent::MouseMove, {430, 310}, Qt::LeftButton);
  sendMouse(QEvent::MouseMove, {460, 340}, Qt::LeftButton);
  sendMouse(QEvent::MouseButtonRelease, {460, 340}, Qt::NoButton);
  // The pointer moved 60 px right and 40 px down in all; the view's left edge moves back by
  // 60/scale world units and its top rises by 40/scale, so at scale 2 the left shifts by 30 and
  // the top by 20.
  EXPECT_NEAR(canvas->view().left, before.left - 60 / before.scale, 1e-9);
  EXPECT_NEAR(canvas->view().top, before.top + 40 / before.scale, 1e-9);
  EXPECT_EQ(canvas->view().scale, before.scale);
  // With the selection cleared beforehand, the details keep the empty-ground text, showing the
  // release after a drag selected nothing.
  EXPECT_EQ(details(), "No house connection there.");

  // Fit must restore the exact transform taken after SetUp.
  QTest::mouseClick(window->btnFit, Qt::LeftButton);
  EXPECT_NEAR(canvas->view().scale, fitted.scale, 1e-9);
  EXPECT_NEAR(canvas->view().left, fitted.left, 1e-9);
  EXPECT_NEAR(canvas->view().top, fitted.top, 1e-9);
  // The net is centred in the map; the legend is a panel beside it, never over it.
  const TNetMap& map = canvas->map();
  // Horizontal middle of the net's bounding box, which must map to the canvas centre.
  const double middle = (map.lowerLeft().x + map.upperRight().x) / 2;
  EXPECT_NEAR(canvas->view().toPixel({middle, 0}).x(), canvas->width() / 2.0, 1e-6);
  ASSERT_TRUE(window->dckLegend->isVisible());
  EXPECT_FALSE(window->dckLegend->geometry().intersects(canvas->geometry()));
  // The legend widget must be at least as wide as the size map_legendSize reports, so none of it
  // is clipped.
  EXPECT_GE(window->legend->width(), map_legendSize(map, 1).width());
  // Hidden by its check box, and back; the panel's own close button unticks the box.
  window->chkLegend->setChecked(false);
  EXPECT_FALSE(window->dckLegend->isVisible());
  window->chkLegend->setChecked(true);
  EXPECT_TRUE(window->dckLegend->isVisible());
  // Closing the dock itself must untick the check box, keeping both in step in either direction.
  window->dckLegend->close();
  EXPECT_FALSE(window->chkLegend->isChecked());
  ASSERT_TRUE(waitUntil([&] { return !canvas->isRendering(); }));
}

TEST_F(MapWindowTest, HouseConnectionsMarkedDeletedShowOnlyWhenTicked) {
  const QPoint deleted = pixelOf({250, 0});
  // Before ticking, the deleted house is not drawn, so its pixel shows the white background.
  EXPECT_EQ(window->canvas->grab().toImage().pixel(deleted), qRgb(255, 255, 255));
  window->chkDeleted->setChecked(true);
  // Ticking starts a new render; the grab must wait for it or it would still show the old picture.
  ASSERT_TRUE(waitUntil([&] { return !window->canvas->isRendering(); }));
  EXPECT_EQ(QColor(window->canvas->grab().toImage().pixel(deleted)), mapColours_deleted());
  EXPECT_TRUE(window->canvas->legendState().deletedShown);
}

TEST_F(MapWindowTest, SearchCentresOnAnAddressOrAnObjectAndGoesOnToTheNextHit) {
  struct Case {
    const char* text;
    int hits;
    std::string detail;
  };
  const Case cases[] = {
      {"Feldweg 3", 1, "House connection 103"},
      {"900", 1, "House connection 900"},
      {"ele_kabel 4", 1, "ele_kabel 4"},
      {"ts west", 1, "Station 2: TS West"},
      {"Nowhere 7", 0, "Nothing found for \"Nowhere 7\"."},
  };
  for (const Case& c : cases) {
    window->edtSearch->setText(QString::fromUtf8(c.text));
    // search returns the number of hits and shows the first one in the details; no hit gives a
    // count of 0 and a "Nothing found" message quoting the text.
    EXPECT_EQ(window->search(), c.hits) << c.text;
    EXPECT_NE(details().find(c.detail), std::string::npos) << c.text << "\n" << details();
  }
  // The searched house connection in the middle of the map.
  window->edtSearch->setText(QStringLiteral("Hinterweg"));
  ASSERT_EQ(window->search(), 1);
  EXPECT_EQ(window->selectedHouse(), indexOf(900));
  const QPointF at = window->canvas->pixelOf({250, 300});
  EXPECT_NEAR(at.x(), window->canvas->width() / 2.0, 1);
  // Enter again goes to the next of several hits.
  window->edtSearch->setText(QStringLiteral("feldweg"));
  // Twenty-four houses match; the first search selects the first hit, and searching again with the
  // same text advances to the next.
  EXPECT_EQ(window->search(), 24);
  EXPECT_EQ(window->selectedHouse(), indexOf(101));
  window->search();
  EXPECT_EQ(window->selectedHouse(), indexOf(102));
  ASSERT_TRUE(waitUntil([&] { return !window->canvas->isRendering(); }));
}

/// A report with findings of several kinds and distances, for the table.
TEST(MapWindowFindings, TheTableSortsByAnyColumnAndFiltersByKind) {
  // A mutable copy, so findings can be appended before the window reads it.
  auto report = std::make_shared<TNetReport>(maptest::smallReport());
  const auto add = [&](TFindingKind kind, double distance, const char* message, int cutOff) {
    TReportFinding finding;
    finding.kind = kind;
    finding.housesCutOff = cutOff;
    finding.objects = {{"ele_kabel", 1}};
    finding.distance = distance;
    finding.position = {100, 140};
    finding.message = message;
    report->findings.push_back(finding);
  };
  add(TFindingKind::NearMiss, 0.3, "b near", 5);
  add(TFindingKind::NearMiss, 0.02, "a near", 0);
  // The direct connection has no distance, given as NaN.
  add(TFindingKind::DirectConnection, std::nan(""), "c direct", 12);
  TfrmMap window(report, "net.gdb");
  const auto messages = [&] {
    std::vector<int> order;
    for (int row = 0; row < window.tblFindings->model()->rowCount(); ++row)
      order.push_back(window.findingAtRow(row));
    return order;
  };
  // Findings 0 to 3 are the report's own dangling end followed by the three added ones, listed in
  // report order before any sort.
  EXPECT_EQ(messages(), (std::vector<int>{0, 1, 2, 3})) << "the report's order at first";
  window.tblFindings->sortByColumn(2, Qt::DescendingOrder);  // houses cut off, as numbers
  const std::vector<int> byCutOff = messages();
  ASSERT_EQ(byCutOff.size(), 4u);
  // Only the first two rows are checked, 12 then 5 houses cut off, since the report's own
  // finding's count is not set here.
  EXPECT_EQ(std::vector<int>(byCutOff.begin(), byCutOff.begin() + 2), (std::vector<int>{3, 1}))
      << "12 houses cut off before 5";
  window.tblFindings->sortByColumn(4, Qt::AscendingOrder);  // distance, as numbers
  const std::vector<int> byDistance = messages();
  ASSERT_EQ(byDistance.size(), 4u);
  const auto position = [&](int finding) {
    return std::find(byDistance.begin(), byDistance.end(), finding) - byDistance.begin();
  };
  // Only the relative order of the two near misses is checked, as numbers rather than text.
  EXPECT_LT(position(2), position(1)) << "0.02 m before 0.3 m";
  window.tblFindings->sortByColumn(5, Qt::AscendingOrder);  // message
  // Messages sort as "a near", "b near", "c direct", then the report's own message, which begins
  // with "ele_kabel".
  EXPECT_EQ(messages(), (std::vector<int>{2, 1, 3, 0}));
  // The kind filter lists the kinds there are, with their counts.
  QStringList kinds;
  for (int i = 0; i < window.cmbFindingKind->count(); ++i)
    kinds << window.cmbFindingKind->itemText(i);
  // Entry 0 covers all findings; the others list each present kind with its count.
  EXPECT_EQ(kinds, QStringList({"all kinds (4)", "near_miss (2)", "dangling_end (1)",
                                "direct_connection (1)"}));
  // Entry 1 is near_miss, leaving findings 2 and 1 in the message order still in force.
  window.cmbFindingKind->setCurrentIndex(1);
  EXPECT_EQ(messages(), (std::vector<int>{2, 1}));
  // filterFindings takes a kind as an int and also selects its combo entry; -1 shows every kind
  // again.
  window.filterFindings(static_cast<int>(TFindingKind::DirectConnection));
  EXPECT_EQ(messages(), (std::vector<int>{3}));
  EXPECT_EQ(window.cmbFindingKind->currentIndex(), 3);
  window.filterFindings(-1);
  EXPECT_EQ(messages().size(), 4u);
}

TEST(MapWindowSearch, WhatATextFinds) {
  TNetReport report = maptest::smallReport();
  // Postcode and city are set on house 0 only, so the address search with a place can match it
  // alone.
  report.houses[0].postcode = "8000";
  report.houses[0].city = "Zürich";
  using Kind = TMapSearchHit::Kind;
  struct Case {
    const char* text;
    std::vector<TMapSearchHit> hits;
  };
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"101", {{Kind::House, 0}}},                    // a house connection's object id
      {"ele_hausanschluss 101", {{Kind::House, 0}}},  // with its table
      {"ELE_KABEL 2", {{Kind::Cable, 1}}},            // letter case ignored
      {"ele_station 2", {{Kind::Station, 1}}},
      {"2", {{Kind::Station, 1}, {Kind::Cable, 1}}},  // every kind with that id
      {"ele_kabel 999", {}},
      {"8000 zürich", {{Kind::House, 0}}},  // postcode and place, case folded
      {"feldweg  1,",
       {{Kind::House, 0},
        {Kind::House, 9},
        {Kind::House, 10},
        {Kind::House, 11},
        {Kind::House, 12},
        {Kind::House, 13},
        {Kind::House, 14},
        {Kind::House, 15},
        {Kind::House, 16},
        {Kind::House, 17},
        {Kind::House, 18}}},
      {"UW Nord", {{Kind::Station, 0}}},
      {"Nowhere", {}},
  };
  // Hits are compared as whole lists, so the order of hits, such as stations before cables for a
  // bare id, is part of the check.
  for (const Case& c : cases) EXPECT_EQ(frmMap_search(report, c.text), c.hits) << c.text;
}

// Index -1 and the house count are both out of range, and finding index 1 is past the one finding
// of the small report; each yields an empty string.
TEST(MapWindowDetails, NothingForAnIndexOutOfRange) {
  const TNetReport report = maptest::smallReport();
  EXPECT_EQ(frmMap_houseDetails(report, -1), "");
  EXPECT_EQ(frmMap_houseDetails(report, static_cast<int>(report.houses.size())), "");
  EXPECT_EQ(frmMap_findingDetails(report, 1), "");
}

}  // namespace
