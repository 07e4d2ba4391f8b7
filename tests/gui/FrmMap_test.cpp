#include "gui/FrmMap.h"

#include "gui/GuiTestSupport.h"
#include "gui/MapCanvas.h"
#include "map/MapColours.h"
#include "map/MapTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

/// The map window of the small report made for the map tests, shown and drawn.
class MapWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<TfrmMap>(report, "net.gdb");
    window->resize(1100, 700);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(waitUntil([&] { return !window->canvas->isRendering(); }));
  }

  int indexOf(int objectId) const {
    for (std::size_t h = 0; h < report->houses.size(); ++h)
      if (report->houses[h].objectId == objectId) return static_cast<int>(h);
    return -1;
  }

  QPoint pixelOf(const TReportPoint& world) const {
    const QPointF p = window->canvas->pixelOf(world);
    return {static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y()))};
  }

  std::string details() const { return window->memDetails->toPlainText().toStdString(); }

  void sendMouse(QEvent::Type type, const QPoint& at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(at), window->canvas->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(window->canvas, &event);
  }

  std::shared_ptr<const TNetReport> report = std::make_shared<TNetReport>(maptest::smallReport());
  std::unique_ptr<TfrmMap> window;
};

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
    const int expected = c.objectId == 0 ? -1 : indexOf(c.objectId);
    EXPECT_EQ(window->selectedHouse(), expected) << c.objectId;
    for (const std::string& line : c.lines)
      EXPECT_NE(details().find(line), std::string::npos) << line << "\n" << details();
  }
}

TEST_F(MapWindowTest, TheWindowShowsTheMapDrawnInTheBackground) {
  const QImage shown = window->canvas->grab().toImage();
  const QPoint lacking = pixelOf({250, 300});
  EXPECT_TRUE(maptest::isOutcomeRed(shown.pixel(lacking)));
  const QPoint complete = pixelOf({20, 150});
  EXPECT_EQ(QColor(shown.pixel(complete)), window->canvas->map().areaColour(1));
}

TEST_F(MapWindowTest, AClickOnAFindingCentresTheMapOnIt) {
  ASSERT_EQ(window->lstFindings->count(), 1);
  const QRect item = window->lstFindings->visualItemRect(window->lstFindings->item(0));
  QTest::mouseClick(window->lstFindings->viewport(), Qt::LeftButton, Qt::NoModifier, item.center());
  const QPointF finding = window->canvas->pixelOf(report->findings[0].position);
  const QPointF middle(window->canvas->width() / 2.0, window->canvas->height() / 2.0);
  EXPECT_NEAR(finding.x(), middle.x(), 1);
  EXPECT_NEAR(finding.y(), middle.y(), 1);
  EXPECT_NE(details().find("Finding: dangling_end"), std::string::npos) << details();
  EXPECT_NE(details().find("ele_kabel 4: its last point meets nothing"), std::string::npos);
  // The picture of the new view follows.
  ASSERT_TRUE(waitUntil([&] { return !window->canvas->isRendering(); }));
}

TEST_F(MapWindowTest, TheWheelZoomsAroundThePointerDraggingMovesAndFitShowsAll) {
  TMapCanvas* canvas = window->canvas;
  const TMapTransform fitted = canvas->view();
  const QPoint pointer(300, 200);
  const TReportPoint under = canvas->view().toWorld(QPointF(pointer));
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
  EXPECT_NEAR(canvas->view().left, before.left - 60 / before.scale, 1e-9);
  EXPECT_NEAR(canvas->view().top, before.top + 40 / before.scale, 1e-9);
  EXPECT_EQ(canvas->view().scale, before.scale);
  EXPECT_EQ(details(), "No house connection there.");

  QTest::mouseClick(window->btnFit, Qt::LeftButton);
  EXPECT_NEAR(canvas->view().scale, fitted.scale, 1e-9);
  EXPECT_NEAR(canvas->view().left, fitted.left, 1e-9);
  EXPECT_NEAR(canvas->view().top, fitted.top, 1e-9);
  // The net lies right of the legend; without the legend it is centred in the window.
  const TMapTransform withLegend = canvas->view();
  const TNetMap& map = canvas->map();
  EXPECT_GE(withLegend.toPixel(map.lowerLeft()).x(), map_legendSize(map, 1).width());
  window->chkLegend->setChecked(false);
  QTest::mouseClick(window->btnFit, Qt::LeftButton);
  const double middle = (map.lowerLeft().x + map.upperRight().x) / 2;
  EXPECT_NEAR(canvas->view().toPixel({middle, 0}).x(), canvas->width() / 2.0, 1e-6);
  ASSERT_TRUE(waitUntil([&] { return !canvas->isRendering(); }));
}

TEST(MapWindowDetails, NothingForAnIndexOutOfRange) {
  const TNetReport report = maptest::smallReport();
  EXPECT_EQ(frmMap_houseDetails(report, -1), "");
  EXPECT_EQ(frmMap_houseDetails(report, static_cast<int>(report.houses.size())), "");
  EXPECT_EQ(frmMap_findingDetails(report, 1), "");
}

}  // namespace
