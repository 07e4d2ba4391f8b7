/*
 * Checks how window placements are named, restored, scaled, kept inside a parent and saved.
 * Restoring reads settings under a key built from a vendor root, the application, the desktop's
 * screen key and the window name. It clamps the values onto the desktop and applies a saved scale
 * once per window. Saving writes back under the installation's own root. FakeWindow stands in for
 * a real window by implementing IPlacementWindow over plain fields and recording each scaling.
 * WindowSettingsTest adds key building and value writing on top of GuiTest's in-memory store and
 * its 1920 x 1080 desktop, and the last tests run the same functions through TQtPlacementWindow on
 * real widgets.
 */
#include "gui/WindowSettings.h"

#include "gui/GuiTestSupport.h"

#include <QFont>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

/// A window as placement sees it, recording what was scaled.
class FakeWindow : public IPlacementWindow {
 public:
  // Drops its leading frm to give the window name LegExport, which is the last part of mainKey.
  std::string name = "frmLegExport";
  // The designed placement, which a restore keeps whenever no usable value is stored.
  int x = 100, y = 80, w = 508, h = 531;
  bool parent = false;
  int parentWidth = 0, parentHeight = 0;
  std::vector<std::pair<int, int>> scalings;

  std::string componentName() const override { return name; }
  // Each FakeWindow's own address is its identity, so every new fake counts as a window not yet
  // scaled.
  const void* identity() const override { return this; }
  int left() const override { return x; }
  int top() const override { return y; }
  int width() const override { return w; }
  int height() const override { return h; }
  void setLeft(int value) override { x = value; }
  void setTop(int value) override { y = value; }
  void setWidth(int value) override { w = value; }
  void setHeight(int value) override { h = value; }
  bool hasParent() const override { return parent; }
  int parentClientWidth() const override { return parentWidth; }
  int parentClientHeight() const override { return parentHeight; }
  // Integer arithmetic, truncated. For example, 531 * 150 / 100 gives 796.
  void scaleBy(int numerator, int denominator) override {
    scalings.emplace_back(numerator, denominator);
    w = w * numerator / denominator;
    h = h * numerator / denominator;
  }
};

class WindowSettingsTest : public GuiTest {
 protected:
  /// Key of the main window for a vendor root and a desktop size.
  static std::string mainKey(const std::string& root, const std::string& screenKey) {
    // For example, with the 1920_1080 screen key, the key is root +
    // "LegExport\\1920_1080\\LegExport". GuiTest sets the application name LegExport, and the
    // window name comes from frmLegExport.
    return root + "LegExport\\" + screenKey + "\\LegExport";
  }

  void storePlacement(const std::string& key, const std::string& x, const std::string& y,
                      const std::string& w, const std::string& h, const std::string& scale = "") {
    // An empty value is not written at all, so passing "" leaves that value absent from the key.
    // This is how most cases store no dialogScale.
    const auto put = [&](const char* name, const std::string& value) {
      if (!value.empty()) store->writeValue(SettingsHive::CurrentUser, key, name, value);
    };
    put("dialogXPos", x);
    put("dialogYPos", y);
    put("dialogWidth", w);
    put("dialogHeight", h);
    put("dialogScale", scale);
  }
};

// ---- Names and paths ----

TEST(WindowSettingsNames, RegistryRootsFollowTheVendorTable) {
  // For each known vendor, variant 0 is its own root and variants 1 and 2 are the other two known
  // roots in a fixed order. An unknown vendor keeps its own name for variant 0 and gets two of the
  // known roots for variants 1 and 2. A lowercase name matches the same row as its capitalised
  // form.
  struct Case {
    const char* vendor;
    int variant;
    const char* root;
  } cases[] = {
      {"Lumetra", 0, "\\Software\\Lumetra\\NetoraX\\WindowPos\\"},
      {"Lumetra", 1, "\\Software\\Vallor\\NetoraX\\WindowPos\\"},
      {"Lumetra", 2, "\\Software\\Kestrava\\NetoraX\\WindowPos\\"},
      {"Kestrava", 0, "\\Software\\Kestrava\\NetoraX\\WindowPos\\"},
      {"Kestrava", 1, "\\Software\\Lumetra\\NetoraX\\WindowPos\\"},
      {"Kestrava", 2, "\\Software\\Vallor\\NetoraX\\WindowPos\\"},
      {"Vallor", 0, "\\Software\\Vallor\\NetoraX\\WindowPos\\"},
      {"Vallor", 1, "\\Software\\Lumetra\\NetoraX\\WindowPos\\"},
      {"Vallor", 2, "\\Software\\Kestrava\\NetoraX\\WindowPos\\"},
      {"lumetra", 1, "\\Software\\Vallor\\NetoraX\\WindowPos\\"},
      {"Acme", 0, "\\Software\\Acme\\NetoraX\\WindowPos\\"},
      {"Acme", 1, "\\Software\\Lumetra\\NetoraX\\WindowPos\\"},
      {"Acme", 2, "\\Software\\Kestrava\\NetoraX\\WindowPos\\"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windowsSettings_registryRootFor(c.vendor, c.variant), c.root)
        << c.vendor << " variant " << c.variant;
  }
}

// Only a leading frm, in any case, is removed, so frm left alone becomes an empty name.
TEST(WindowSettingsNames, DefaultWindowNameDropsOnlyALeadingFrm) {
  struct Case {
    const char* component;
    const char* window;
  } cases[] = {
      {"frmLegExport", "LegExport"},
      {"frmSetup", "Setup"},
      {"FRMSetup", "Setup"},
      {"Setup", "Setup"},
      {"Setupfrm", "Setupfrm"},
      {"myfrmX", "myfrmX"},
      {"frm", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windowsSettings_defaultWindowName(c.component), c.window) << c.component;
  }
}

// The key is width_height of the desktop area the provider returns, and it is empty when there is
// no desktop.
TEST_F(WindowSettingsTest, ScreenKeyIsTheDesktopsRightAndBottom) {
  struct Case {
    std::optional<TDesktopArea> area;
    const char* key;
  } cases[] = {
      {TDesktopArea{1920, 1080}, "1920_1080"},
      {TDesktopArea{3840, 1200}, "3840_1200"},
      {std::nullopt, ""},
  };
  for (const Case& c : cases) {
    desktop = c.area;
    EXPECT_EQ(windowsSettings_screenKey(), c.key);
  }
}

TEST_F(WindowSettingsTest, DialogScalePayloadIsOneByteACharacterWithClosingZero) {
  struct Case {
    const char* application;
    const char* window;
    std::string tail;  // after "dialogregpath " + root
  } cases[] = {
      {"LegExport", "LegExport", std::string("LegExport\\LegExport") + '\0'},
      // Ä is U+00C4 and the euro sign U+20AC: only the low byte of each is sent.
      {"App\xc3\x84", "W\xe2\x82\xac", std::string("App\xc4\\W\xac") + '\0'},
  };
  for (const Case& c : cases) {
    // The closing zero is part of the std::string on both sides, so the comparison checks it as
    // well.
    EXPECT_EQ(windowsSettings_dialogScalePayload(c.application, c.window),
              "dialogregpath " + windowsSettings_getRegistryRoot(0) + c.tail);
  }
}

// ---- Restore ----

TEST_F(WindowSettingsTest, RestoreAppliesSavedValuesAndKeepsTheWindowVisible) {
  // Positions are pulled back so the window fits the 1920 x 1080 desktop, and never below zero.
  // For example, x 2500 with width 500 becomes 1920 - 500 = 1420, and y 900 with height 400
  // becomes 1080 - 400 = 680. A window wider than the desktop ends up at 0. A zero size is
  // ignored, an unreadable position counts as 0 and an unreadable width keeps 508.
  struct Case {
    const char* what;
    const char* x;
    const char* y;
    const char* w;
    const char* h;
    bool restoreSize;
    int left, top, width, height;
  } cases[] = {
      {"plain", "300", "200", "600", "700", true, 300, 200, 600, 700},
      {"size not asked for", "300", "200", "600", "700", false, 300, 200, 508, 531},
      {"left beyond the desktop", "2500", "10", "500", "400", true, 1420, 10, 500, 400},
      {"bottom beyond the desktop", "10", "900", "500", "400", true, 10, 680, 500, 400},
      {"negative position", "-40", "-5", "500", "400", true, 0, 0, 500, 400},
      {"wider than the desktop", "100", "0", "2500", "400", true, 0, 0, 2500, 400},
      {"zero size is not applied", "10", "20", "0", "0", true, 10, 20, 508, 531},
      {"not a number", "abc", "20", "x", "300", true, 0, 20, 508, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new store, so that no values are left over from the case before.
    store = std::make_shared<MemorySettingsStore>();
    settings_setStore(store);
    storePlacement(mainKey(windowsSettings_getRegistryRoot(0), "1920_1080"), c.x, c.y, c.w, c.h);
    FakeWindow window;
    // Empty application and window names fall back to the application name and the default window
    // name.
    windowsSettings_loadFormPos("", "", window, c.restoreSize);
    EXPECT_EQ(window.x, c.left);
    EXPECT_EQ(window.y, c.top);
    EXPECT_EQ(window.w, c.width);
    EXPECT_EQ(window.h, c.height);
  }
}

TEST_F(WindowSettingsTest, EmptyStoreKeepsTheDesignedPlacement) {
  FakeWindow window;
  windowsSettings_loadFormPos("", "", window, true);
  EXPECT_EQ(window.x, 100);
  EXPECT_EQ(window.y, 80);
  EXPECT_EQ(window.w, 508);
  EXPECT_EQ(window.h, 531);
}

TEST_F(WindowSettingsTest, RestoreReadsOnlyTheKeyOfTheCurrentDesktopSize) {
  storePlacement(mainKey(windowsSettings_getRegistryRoot(0), "1280_1024"), "700", "500", "", "");
  FakeWindow window;
  windowsSettings_loadFormPos("", "", window, true);
  // The key stored for 1280_1024 is not read on a 1920 x 1080 desktop, so x stays at its designed
  // 100.
  EXPECT_EQ(window.x, 100);

  desktop = TDesktopArea{1280, 1024};
  windowsSettings_loadFormPos("", "", window, true);
  EXPECT_EQ(window.x, 700);
  EXPECT_EQ(window.y, 493);  // 1024 - 531: pulled back onto the smaller desktop
}

// Each stored variant writes x = 10 + variant, so the restored x shows which key was read. Variant
// 0 wins over the others, 1 is read before 2, and with nothing stored the window stays at 100.
TEST_F(WindowSettingsTest, OtherVendorsAreSearchedInVariantOrder) {
  struct Case {
    std::vector<int> storedVariants;
    int expectedLeft;
  } cases[] = {
      {{1}, 11}, {{2}, 12}, {{1, 2}, 11}, {{0, 1, 2}, 10}, {{}, 100},
  };
  for (const Case& c : cases) {
    store = std::make_shared<MemorySettingsStore>();
    settings_setStore(store);
    for (int variant : c.storedVariants) {
      storePlacement(mainKey(windowsSettings_getRegistryRoot(variant), "1920_1080"),
                     std::to_string(10 + variant), "0", "", "");
    }
    FakeWindow window;
    windowsSettings_loadFormPos("", "", window, true);
    EXPECT_EQ(window.x, c.expectedLeft) << "variants stored: " << c.storedVariants.size();
  }
}

TEST_F(WindowSettingsTest, ValuesOfAnotherVendorAreSavedUnderTheInstallationsVendor) {
  storePlacement(mainKey(windowsSettings_getRegistryRoot(1), "1920_1080"), "321", "123", "", "");
  FakeWindow window;
  windowsSettings_loadFormPos("", "", window, true);
  ASSERT_EQ(window.x, 321);
  windowsSettings_saveFormPos("", "", window);
  // The value was read under variant 1 but is written under variant 0.
  EXPECT_EQ(stored(mainKey(windowsSettings_getRegistryRoot(0), "1920_1080"), "dialogXPos"), "321");
}

// The variables replace the desktop only when both are numbers of at least 100. Otherwise the 1920
// x 1080 desktop pulls the window at 1600,1000 back to 1920 - 508 = 1412 and 1080 - 531 = 549.
TEST_F(WindowSettingsTest, EnvironmentReplacesTheDesktopSizeWhenBothAreAtLeast100) {
  struct Case {
    const char* width;
    const char* height;
    int left, top;
  } cases[] = {
      {"1000", "800", 492, 269},  // 1000 - 508, 800 - 531
      {"1000", "99", 1412, 549},  // one too small: the desktop counts
      {"abc", "800", 1412, 549},  // not a number: the desktop counts
      {"", "", 1412, 549},
  };
  for (const Case& c : cases) {
    windowsFunc_setEnvVar("virtualscreenwidth", c.width);
    windowsFunc_setEnvVar("virtualscreenheight", c.height);
    FakeWindow window;
    window.x = 1600;
    window.y = 1000;
    showOutsideScreenForm(window);
    EXPECT_EQ(window.x, c.left) << c.width << " x " << c.height;
    EXPECT_EQ(window.y, c.top) << c.width << " x " << c.height;
  }
}

TEST_F(WindowSettingsTest, RestoreNotifiesTheOutsideToolFirst) {
  FakeWindow window;
  window.name = "frmSetup";
  windowsSettings_loadFormPos("Tool", "", window, true);
  // A non-empty application name leads to exactly one notification, whose payload is built from
  // Tool and the window name without its frm.
  ASSERT_EQ(notifications.size(), 1u);
  EXPECT_EQ(notifications[0], windowsSettings_dialogScalePayload("Tool", "Setup"));
}

// ---- Scale ----

TEST_F(WindowSettingsTest, SavedScaleIsLimitedAndAppliedOncePerWindow) {
  // The saved factor becomes a percentage kept between 50 and 200, so 3 gives 200/100 and 0.2
  // gives 50/100. A comma is read as a decimal point. An empty or unreadable factor gives no
  // scaling. Loading twice must still give at most one scaleBy call.
  struct Case {
    const char* scale;
    std::vector<std::pair<int, int>> scalings;
  } cases[] = {
      {"3", {{200, 100}}},
      {"0.2", {{50, 100}}},
      {"1.25", {{125, 100}}},
      {"1,5", {{150, 100}}},
      {"", {}},
      {"abc", {}},
  };
  for (const Case& c : cases) {
    // The reset clears the windows already scaled so each case starts fresh. It also clears the
    // desktop provider, which is why the provider is set again on the next line.
    windowsSettings_reset();
    windowsSettings_setDesktopAreaProvider([this] { return desktop; });
    store = std::make_shared<MemorySettingsStore>();
    settings_setStore(store);
    storePlacement(mainKey(windowsSettings_getRegistryRoot(0), "1920_1080"), "10", "10", "600",
                   "400", c.scale);
    FakeWindow window;
    windowsSettings_loadFormPos("", "", window, true);
    windowsSettings_loadFormPos("", "", window, true);
    EXPECT_EQ(window.scalings, c.scalings) << "dialogScale " << c.scale;
    // Scaling changes the contents, not the window's size.
    EXPECT_EQ(window.w, 600) << "dialogScale " << c.scale;
    EXPECT_EQ(window.h, 400) << "dialogScale " << c.scale;
  }
}

TEST_F(WindowSettingsTest, AForgottenWindowIsScaledAgain) {
  storePlacement(mainKey(windowsSettings_getRegistryRoot(0), "1920_1080"), "10", "10", "", "", "2");
  FakeWindow window;
  windowsSettings_loadFormPos("", "", window, true);
  // Forgetting the identity lets the next restore scale the same window again, which gives two
  // recorded scalings.
  windowsSettings_forgetWindow(&window);
  windowsSettings_loadFormPos("", "", window, true);
  EXPECT_EQ(window.scalings.size(), 2u);
}

// ---- Fit into parent ----

TEST_F(WindowSettingsTest, ChildWindowsStayInsideTheirParent) {
  // The parent's client area is 400 x 300. The window is pulled left or up until it fits, for
  // example 350 + 100 > 400 gives 300, and 250 + 80 gives 220. Negative positions become 0, and a
  // window larger than the parent is shrunk to 400 x 300 at 0,0.
  struct Case {
    int x, y, w, h;
    int left, top, width, height;
  } cases[] = {
      {10, 10, 100, 50, 10, 10, 100, 50},
      {350, 250, 100, 80, 300, 220, 100, 80},
      {-20, -30, 100, 80, 0, 0, 100, 80},
      {50, 40, 600, 500, 0, 0, 400, 300},
  };
  for (const Case& c : cases) {
    FakeWindow window;
    window.parent = true;
    window.parentWidth = 400;
    window.parentHeight = 300;
    window.x = c.x;
    window.y = c.y;
    window.w = c.w;
    window.h = c.h;
    windowsSettings_fitIntoParent(window);
    EXPECT_EQ(window.x, c.left);
    EXPECT_EQ(window.y, c.top);
    EXPECT_EQ(window.w, c.width);
    EXPECT_EQ(window.h, c.height);
  }
}

TEST_F(WindowSettingsTest, TopLevelWindowsAreNotFittedIntoAnything) {
  FakeWindow window;
  window.x = -50;
  window.w = 5000;
  windowsSettings_fitIntoParent(window);
  EXPECT_EQ(window.x, -50);
  EXPECT_EQ(window.w, 5000);
}

// ---- Store ----

TEST_F(WindowSettingsTest, FirstCloseCreatesBothKeysWithFiveValues) {
  FakeWindow window;
  windowsSettings_loadFormPos("", "", window, true);
  window.x = -8;
  window.y = 40;
  window.w = 640;
  window.h = 480;
  // The save writes the screen-specific key and a second key without the screen key. The -8 is
  // stored as 0, the dock settings as an empty string, and no scale value is written.
  windowsSettings_saveFormPos("", "", window);
  const std::string root = windowsSettings_getRegistryRoot(0);
  for (const std::string& key : {mainKey(root, "1920_1080"), root + "LegExport\\LegExport"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(stored(key, "dialogXPos"), "0");
    EXPECT_EQ(stored(key, "dialogYPos"), "40");
    EXPECT_EQ(stored(key, "dialogWidth"), "640");
    EXPECT_EQ(stored(key, "dialogHeight"), "480");
    EXPECT_EQ(stored(key, "dialogDockSettings"), "");
    EXPECT_FALSE(stored(key, "dialogScale").has_value());
  }
}

// Saving writes nothing while the desktop size differs from the one seen when the window was
// restored, so not even the application key is created. Once the size matches again, the save goes
// ahead.
TEST_F(WindowSettingsTest, NothingIsWrittenAfterTheDesktopSizeChanged) {
  FakeWindow window;
  windowsSettings_loadFormPos("", "", window, true);
  desktop = TDesktopArea{1280, 1024};
  windowsSettings_saveFormPos("", "", window);
  const std::string root = windowsSettings_getRegistryRoot(0);
  EXPECT_FALSE(store->keyExists(SettingsHive::CurrentUser, root + "LegExport"));

  desktop = TDesktopArea{1920, 1080};
  windowsSettings_saveFormPos("", "", window);
  EXPECT_EQ(stored(mainKey(root, "1920_1080"), "dialogXPos"), "100");
}

TEST_F(WindowSettingsTest, SaveWithoutARestoreWritesForTheCurrentDesktop) {
  FakeWindow window;
  desktop = TDesktopArea{1280, 1024};
  // With no restore before it, the save uses the screen key of the current desktop.
  windowsSettings_saveFormPos("", "", window);
  EXPECT_EQ(stored(mainKey(windowsSettings_getRegistryRoot(0), "1280_1024"), "dialogXPos"), "100");
}

TEST_F(WindowSettingsTest, SaveAndRestoreUseTheGivenNames) {
  FakeWindow window;
  window.x = 222;
  windowsSettings_saveFormPos("Other", "Dialog", window);
  EXPECT_EQ(stored(windowsSettings_getRegistryRoot(0) + "Other\\1920_1080\\Dialog", "dialogXPos"),
            "222");
  FakeWindow next;
  windowsSettings_loadFormPos("Other", "Dialog", next, true);
  EXPECT_EQ(next.x, 222);
}

// ---- Qt adapter ----

TEST_F(WindowSettingsTest, QtWidgetIsStoredUnderItsComponentNameWithoutFrm) {
  // The adapter takes the component name from the widget's objectName, so frmSetup is stored as
  // Setup. A second widget with the same name gets the same position and size back.
  QWidget widget;
  widget.setObjectName(QStringLiteral("frmSetup"));
  widget.move(150, 160);
  widget.resize(300, 200);
  TQtPlacementWindow placement(widget);
  windowsSettings_saveFormPos("", "", placement);
  const std::string key = windowsSettings_getRegistryRoot(0) + "LegExport\\1920_1080\\Setup";
  EXPECT_EQ(stored(key, "dialogXPos"), "150");
  EXPECT_EQ(stored(key, "dialogWidth"), "300");

  QWidget next;
  next.setObjectName(QStringLiteral("frmSetup"));
  TQtPlacementWindow nextPlacement(next);
  windowsSettings_loadFormPos("", "", nextPlacement, true);
  EXPECT_EQ(next.pos(), QPoint(150, 160));
  EXPECT_EQ(next.size(), QSize(300, 200));
}

TEST_F(WindowSettingsTest, QtScalingMovesChildrenAndGrowsTheirFonts) {
  QWidget widget;
  widget.resize(400, 300);
  QFont base = widget.font();
  base.setPointSizeF(8);
  widget.setFont(base);
  auto* child = new QLabel(QStringLiteral("Text"), &widget);
  child->setGeometry(10, 20, 100, 30);
  QFont own = child->font();
  own.setPointSizeF(10);
  child->setFont(own);
  TQtPlacementWindow placement(widget);
  // Everything grows by 150/100. The child's 10,20,100,30 becomes 15,30,150,45, the fonts grow
  // from 10 to 15 and from 8 to 12 points, and the widget goes from 400 x 300 to 600 x 450.
  placement.scaleBy(150, 100);
  EXPECT_EQ(child->geometry(), QRect(15, 30, 150, 45));
  EXPECT_DOUBLE_EQ(child->font().pointSizeF(), 15.0);
  EXPECT_DOUBLE_EQ(widget.font().pointSizeF(), 12.0);
  EXPECT_EQ(widget.size(), QSize(600, 450));
}

TEST_F(WindowSettingsTest, QtChildWidgetUsesItsParentsClientArea) {
  QWidget parent;
  parent.resize(400, 300);
  QWidget child(&parent);
  child.setGeometry(350, 280, 100, 50);
  TQtPlacementWindow placement(child);
  ASSERT_TRUE(placement.hasParent());
  // The parent's 400 x 300 area bounds the child, so x 350 becomes 400 - 100 = 300 and y 280
  // becomes 300 - 50 = 250.
  showOutsideScreenForm(placement);
  EXPECT_EQ(child.pos(), QPoint(300, 250));
}

}  // namespace
