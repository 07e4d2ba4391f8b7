/*
 * Restores and saves window positions and sizes in a settings store, keyed by application, desktop
 * size and window name, and scales windows by a saved factor. windowsSettings_loadFormPos first
 * hands the window's key to an outside scaling tool or an installed notifier, then reads the first
 * of three vendor variants of the key that holds an x position, applies size, scale and position,
 * and keeps the window inside its visible area and its parent. windowsSettings_saveFormPos writes
 * the same values under variant 0 for the current desktop size and under a key without the size,
 * but only while the desktop size equals the first one seen by a load. One process-wide
 * PlacementState holds the injected seams, that first screen key, the windows already scaled and a
 * reentry guard; windowsSettings_reset clears all of it. TQtPlacementWindow maps the abstract
 * window onto a QWidget and scales its children, fonts and table headers.
 */
#include "gui/WindowSettings.h"

#include "BuildInfo.h"
#include "base/Format.h"
#include "base/SettingsStore.h"
#include "base/Strings.h"
#include "base/Utf8.h"
#include "base/WindowsFunc.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QHeaderView>
#include <QList>
#include <QObject>
#include <QRect>
#include <QScreen>
#include <QTableView>
#include <QWidget>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Its vendor segment is the part windowsSettings_registryRootFor swaps; everything else in the
// root stays as written.
constexpr const char* kBaseRoot = "\\Software\\Kestrava\\NetoraX\\WindowPos\\";

constexpr const char* kValueXPos = "dialogXPos";
constexpr const char* kValueYPos = "dialogYPos";
constexpr const char* kValueHeight = "dialogHeight";
constexpr const char* kValueWidth = "dialogWidth";
constexpr const char* kValueDockSettings = "dialogDockSettings";
constexpr const char* kValueScale = "dialogScale";

// Bounds for windowsSettings_scaleForm: a saved factor of 3.0 is used as 2.0, and 0.2 as 0.5.
constexpr double kMinScale = 0.5;
constexpr double kMaxScale = 2.0;
// A virtual screen size from the environment below this on either axis is ignored and the desktop
// is used instead.
constexpr int kMinVirtualScreenSize = 100;

// Empty when only a core application runs or no primary screen exists, so callers then skip
// reading and writing. Two 1920 x 1080 screens side by side from 0,0 give right 3840 and bottom
// 1080.
std::optional<TDesktopArea> qtDesktopArea() {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return std::nullopt;
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return std::nullopt;
  // The desktop's right and bottom coordinates are exclusive, as a Windows rectangle's.
  const QRect desktop = screen->virtualGeometry();
  return TDesktopArea{desktop.x() + desktop.width(), desktop.y() + desktop.height()};
}

#ifdef _WIN32
// Searched first as a window class, then as a window title.
constexpr const char* kDialogScaleWindow = "tfrmsetdialogscale";

// Does nothing when no such window exists. cbData counts the trailing '\0' that
// windowsSettings_dialogScalePayload appends, so the tool receives a terminated string.
void platformNotifyDialogScaleTool(const std::string& payload) {
  HWND target = FindWindowA(kDialogScaleWindow, nullptr);
  if (target == nullptr) target = FindWindowA(nullptr, kDialogScaleWindow);
  if (target == nullptr) return;
  // A copy, because lpData needs a non-const pointer.
  std::string data = payload;
  COPYDATASTRUCT record{};
  record.dwData = 0;
  record.cbData = static_cast<DWORD>(data.size());
  record.lpData = data.data();
  // The answer is not used; a hung tool must not hang the window that restores itself.
  DWORD_PTR ignored = 0;
  SendMessageTimeoutA(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record),
                      SMTO_ABORTIFHUNG | SMTO_BLOCK, 2000, &ignored);
}
#else
/// The outside scaling tool exists only on Windows.
void platformNotifyDialogScaleTool(const std::string&) {}
#endif

// The firstScreenKey is set by the first load that finds a screen; scaledWindows lists window
// identities that already got their saved scale, so a second load does not scale them again.
struct PlacementState {
  DesktopAreaProvider desktopAreaProvider;
  DialogScaleNotifier dialogScaleNotifier;
  std::string firstScreenKey;
  std::vector<const void*> scaledWindows;
  // Set while windowsSettings_fitIntoParent runs, so a call reached again from inside it through
  // the window's setters returns at once.
  bool fittingIntoParent = false;
};

// Built on first use and shared by every window of the process.
PlacementState& placementState() {
  static PlacementState state;
  return state;
}

struct PlacementNames {
  std::string application;
  std::string window;
};

// An empty application name falls back to the program's name; an empty window name to the
// component name with a leading "frm" dropped.
PlacementNames placementNames(const std::string& applicationName, const std::string& windowName,
                              const IPlacementWindow& window) {
  PlacementNames names{applicationName, windowName};
  if (names.application.empty()) names.application = windowsFunc_getAppName();
  if (names.window.empty())
    names.window = windowsSettings_defaultWindowName(window.componentName());
  return names;
}

// A desktop ending at 1920, 1080 gives "1920_1080".
std::string screenKeyOf(const TDesktopArea& area) {
  return strings_format("%d_%d", area.right, area.bottom);
}

std::string positionKey(int variant, const PlacementNames& names, const std::string& screenKey) {
  return windowsSettings_getRegistryRoot(variant) + names.application + "\\" + screenKey + "\\" +
         names.window;
}

// Like variant 0 of positionKey without the screen key; it is written on save but
// readSavedPlacement never reads it.
std::string sizeIndependentKey(const PlacementNames& names) {
  return windowsSettings_getRegistryRoot(0) + names.application + "\\" + names.window;
}

/// The six values of one position key; a missing key or value reads as "".
struct SavedPlacement {
  std::string xPos, yPos, height, width, dockSettings, scale;
};

// Each value is read on its own; a missing one becomes an empty string.
SavedPlacement readPlacementKey(const std::string& key) {
  ISettingsStore& store = settings_store();
  const auto read = [&](const char* name) {
    return store.readValue(SettingsHive::CurrentUser, key, name).value_or(std::string());
  };
  return SavedPlacement{read(kValueXPos),  read(kValueYPos),         read(kValueHeight),
                        read(kValueWidth), read(kValueDockSettings), read(kValueScale)};
}

/// The first variant whose key holds a "dialogXPos" value wins.
SavedPlacement readSavedPlacement(const PlacementNames& names, const std::string& screenKey) {
  SavedPlacement saved;
  // Tries variants 0, 1 and 2 and stops at the first with an x position; when none has one, the
  // result is variant 2's values with an empty x position.
  for (int variant = 0; variant <= 2 && saved.xPos.empty(); ++variant) {
    saved = readPlacementKey(positionKey(variant, names, screenKey));
  }
  return saved;
}

bool isScaled(const void* identity) {
  const std::vector<const void*>& scaled = placementState().scaledWindows;
  return std::find(scaled.begin(), scaled.end(), identity) != scaled.end();
}

void applySavedScale(IPlacementWindow& window, const std::string& scaleText) {
  // NaN as the default means an empty or unreadable scale leaves the window unscaled; a window
  // already listed is skipped as well.
  const double factor = strings_textToFloat(scaleText, std::numeric_limits<double>::quiet_NaN());
  if (std::isnan(factor) || isScaled(window.identity())) return;
  placementState().scaledWindows.push_back(window.identity());
  windowsSettings_scaleForm(window, factor);
}

// Width and height are applied only when positive and only with restoreSize; the position is
// always applied and then pulled into the visible area.
void applySavedPlacement(IPlacementWindow& window, const SavedPlacement& saved, bool restoreSize) {
  const int left = strings_textToInt(saved.xPos);
  const int top = strings_textToInt(saved.yPos);
  const int width = strings_textToInt(saved.width);
  const int height = strings_textToInt(saved.height);
  if (restoreSize) {
    if (height > 0) window.setHeight(height);
    if (width > 0) window.setWidth(width);
  }
  // After the size, because windowsSettings_scaleForm keeps the outer size, so the restored size
  // survives the scaling.
  applySavedScale(window, saved.scale);
  window.setLeft(left);
  window.setTop(top);
  showOutsideScreenForm(window);
}

/// The area a window must stay in: its parent's client area, the size given by the
/// environment, or the desktop.
std::optional<TDesktopArea> visibleArea(const IPlacementWindow& window) {
  // A child window is measured against its parent's client area, whose origin is 0,0.
  if (window.hasParent()) {
    return TDesktopArea{window.parentClientWidth(), window.parentClientHeight()};
  }
  // Both environment values must reach kMinVirtualScreenSize to be used.
  const int envWidth = strings_textToInt(windowsFunc_getEnvVar("virtualscreenwidth"));
  const int envHeight = strings_textToInt(windowsFunc_getEnvVar("virtualscreenheight"));
  if (envWidth >= kMinVirtualScreenSize && envHeight >= kMinVirtualScreenSize) {
    return TDesktopArea{envWidth, envHeight};
  }
  return windowsSettings_desktopArea();
}

/// One axis of showOutsideScreenForm: a window larger than the area ends at 0.
int clampIntoArea(int position, int size, int areaSize) {
  // Position 1800, size 300, area 1920: the window would end at 2100, so it moves to 1620. A
  // negative position skips this step and becomes 0.
  if (position >= 0 && position + size > areaSize) position = areaSize - size;
  if (position < 0) position = 0;
  return position;
}

// The dock settings are always cleared; the scale is never written, so a stored scale stays as it
// was.
void writePlacementValues(const std::string& key, const std::string& left, const std::string& top,
                          const std::string& height, const std::string& width) {
  ISettingsStore& store = settings_store();
  store.writeValue(SettingsHive::CurrentUser, key, kValueXPos, left);
  store.writeValue(SettingsHive::CurrentUser, key, kValueYPos, top);
  store.writeValue(SettingsHive::CurrentUser, key, kValueHeight, height);
  store.writeValue(SettingsHive::CurrentUser, key, kValueWidth, width);
  store.writeValue(SettingsHive::CurrentUser, key, kValueDockSettings, "");
}

}  // namespace

// ---- Platform seams ----

void windowsSettings_setDesktopAreaProvider(DesktopAreaProvider provider) {
  placementState().desktopAreaProvider = std::move(provider);
}

// An installed provider replaces the Qt lookup entirely, also when it returns no area.
std::optional<TDesktopArea> windowsSettings_desktopArea() {
  const DesktopAreaProvider& provider = placementState().desktopAreaProvider;
  return provider ? provider() : qtDesktopArea();
}

void windowsSettings_setDialogScaleNotifier(DialogScaleNotifier notifier) {
  placementState().dialogScaleNotifier = std::move(notifier);
}

// ---- Registry paths and names ----

std::string windowsSettings_vendorWord(const std::string& installationVendor, int variant) {
  // Variant 0 or below keeps the installed word; variants 1 and 2 give the other two known words
  // in a fixed order, and an unknown word gets a fixed pair.
  if (variant <= 0) return installationVendor;
  const bool second = variant >= 2;
  if (strings_sameText(installationVendor, "Lumetra")) return second ? "Kestrava" : "Vallor";
  if (strings_sameText(installationVendor, "Kestrava")) return second ? "Vallor" : "Lumetra";
  return second ? "Kestrava" : "Lumetra";
}

std::string windowsSettings_registryRootFor(const std::string& installationVendor, int variant) {
  const std::string segment =
      "\\Software\\" + windowsSettings_vendorWord(installationVendor, variant) + "\\";
  std::string root = kBaseRoot;
  // Each known vendor segment is tried in turn against the root and replaced by the chosen one.
  for (const char* vendorSegment :
       {"\\software\\vallor\\", "\\software\\lumetra\\", "\\software\\kestrava\\"}) {
    root = strings_replaceText(root, vendorSegment, segment, false);
  }
  return root;
}

std::string windowsSettings_getRegistryRoot(int variant) {
  return windowsSettings_registryRootFor(buildinfo::kVendorWord, variant);
}

// Empty when no desktop area is known; load and save then neither read nor write.
std::string windowsSettings_screenKey() {
  const std::optional<TDesktopArea> area = windowsSettings_desktopArea();
  return area ? screenKeyOf(*area) : std::string();
}

// "frmMain" gives "Main"; any other name is kept whole.
std::string windowsSettings_defaultWindowName(const std::string& componentName) {
  if (strings_startsWithText(componentName, "frm")) return componentName.substr(3);
  return componentName;
}

// The text is "dialogregpath " plus variant 0's root, application and window name, one byte per
// code point, ending in '\0'.
std::string windowsSettings_dialogScalePayload(const std::string& applicationName,
                                               const std::string& windowName) {
  const std::string text =
      "dialogregpath " + windowsSettings_getRegistryRoot(0) + applicationName + "\\" + windowName;
  std::string payload;
  // utf8_decodeAt moves offset past each code point, as the loop has no other step; only the low
  // byte is kept, so a two-byte "ü" becomes the single byte 0xFC.
  for (std::size_t offset = 0; offset < text.size();) {
    payload += static_cast<char>(utf8_decodeAt(text, offset) & 0xFF);
  }
  payload += '\0';
  return payload;
}

// ---- Placement ----

void windowsSettings_loadFormPos(const std::string& applicationName, const std::string& windowName,
                                 IPlacementWindow& window, bool restoreSize) {
  // The order matters: the tool hears the key before the saved scale is applied, and fitting into
  // the parent comes last so it sees the restored size.
  try {
    const PlacementNames names = placementNames(applicationName, windowName, window);
    const DialogScaleNotifier& notifier = placementState().dialogScaleNotifier;
    const std::string payload = windowsSettings_dialogScalePayload(names.application, names.window);
    if (notifier) {
      notifier(payload);
    } else {
      platformNotifyDialogScaleTool(payload);
    }
    const std::string screenKey = windowsSettings_screenKey();
    // Without a screen there is no key to read under; the window keeps its place.
    if (!screenKey.empty()) {
      // Kept from the first load only; saveFormPos refuses to write under any other desktop size.
      if (placementState().firstScreenKey.empty()) placementState().firstScreenKey = screenKey;
      const SavedPlacement saved = readSavedPlacement(names, screenKey);
      // Without a saved x position the window keeps its size and place but is still fitted into
      // its parent.
      if (!saved.xPos.empty()) applySavedPlacement(window, saved, restoreSize);
    }
    windowsSettings_fitIntoParent(window);
  } catch (...) {
    // A placement that cannot be restored leaves the window where the toolkit put it.
  }
}

void windowsSettings_saveFormPos(const std::string& applicationName, const std::string& windowName,
                                 IPlacementWindow& window) {
  try {
    const PlacementNames names = placementNames(applicationName, windowName, window);
    // Negative positions are stored as 0.
    const std::string left = strings_format("%d", std::max(window.left(), 0));
    const std::string top = strings_format("%d", std::max(window.top(), 0));
    const std::string height = strings_format("%d", window.height());
    const std::string width = strings_format("%d", window.width());
    const std::string screenKey = windowsSettings_screenKey();
    if (screenKey.empty()) return;
    const std::string& firstScreenKey = placementState().firstScreenKey;
    // A position taken on another desktop size would be wrong for the one it is saved under.
    if (!firstScreenKey.empty() && firstScreenKey != screenKey) return;
    // Both keys get the same five values.
    writePlacementValues(positionKey(0, names, screenKey), left, top, height, width);
    writePlacementValues(sizeIndependentKey(names), left, top, height, width);
  } catch (...) {
    // The store keeps its old values.
  }
}

void showOutsideScreenForm(IPlacementWindow& window) {
  const std::optional<TDesktopArea> area = visibleArea(window);
  if (!area) return;
  // The area's right and bottom are exclusive, so a window may end exactly on them.
  window.setLeft(clampIntoArea(window.left(), window.width(), area->right));
  window.setTop(clampIntoArea(window.top(), window.height(), area->bottom));
}

void windowsSettings_scaleForm(IPlacementWindow& window, double factor) {
  try {
    // With 1.25 on an 800 x 600 window: it shrinks to 640 x 480, scaleBy(125, 100) grows it back
    // to 800 x 600, and any rounding drift is then undone.
    factor = std::clamp(factor, kMinScale, kMaxScale);
    const int width = window.width();
    const int height = window.height();
    // Shrinking first makes the scaled window come out at its old outer size.
    window.setWidth(static_cast<int>(std::lround(width / factor)));
    window.setHeight(static_cast<int>(std::lround(height / factor)));
    // The factor as a rounded percentage.
    window.scaleBy(static_cast<int>(std::lround(factor * 100.0)), 100);
    // Also restores the size for a window whose scaleBy does not resize it.
    if (window.width() != width) window.setWidth(width);
    if (window.height() != height) window.setHeight(height);
  } catch (...) {
    // The window stays unscaled.
  }
}

void windowsSettings_fitIntoParent(IPlacementWindow& window) {
  PlacementState& state = placementState();
  if (state.fittingIntoParent || !window.hasParent()) return;
  state.fittingIntoParent = true;
  try {
    const int clientWidth = window.parentClientWidth();
    const int clientHeight = window.parentClientHeight();
    window.setLeft(clampIntoArea(window.left(), window.width(), clientWidth));
    window.setTop(clampIntoArea(window.top(), window.height(), clientHeight));
    // After clamping, a window wider than the client area sits at 0 and is cut to the area's
    // width.
    if (window.width() > clientWidth) window.setWidth(clientWidth);
    if (window.height() > clientHeight) window.setHeight(clientHeight);
  } catch (...) {
  }
  // Reached on every path, since the catch takes all exceptions, so the guard never stays set.
  state.fittingIntoParent = false;
}

void windowsSettings_forgetWindow(const void* identity) {
  std::vector<const void*>& scaled = placementState().scaledWindows;
  // Removes every copy of the identity.
  scaled.erase(std::remove(scaled.begin(), scaled.end(), identity), scaled.end());
}

// Drops the installed provider and notifier too, along with the first screen key and the scaled
// list.
void windowsSettings_reset() {
  placementState() = PlacementState{};
}

// ---- Qt adapter ----

namespace {

// Rounds to nearest: 15 at 125/100 is 18.75 and gives 19.
int scaled(int value, int numerator, int denominator) {
  return static_cast<int>(std::lround(static_cast<double>(value) * numerator / denominator));
}

QFont scaledFont(QFont font, int numerator, int denominator) {
  // A point size is preferred; a pixel-sized font never drops below 1 pixel.
  if (font.pointSizeF() > 0) {
    font.setPointSizeF(font.pointSizeF() * numerator / denominator);
  } else if (font.pixelSize() > 0) {
    font.setPixelSize(std::max(1, scaled(font.pixelSize(), numerator, denominator)));
  }
  return font;
}

void scaleHeader(QHeaderView* header, int numerator, int denominator) {
  if (header == nullptr) return;
  header->setDefaultSectionSize(scaled(header->defaultSectionSize(), numerator, denominator));
  for (int section = 0; section < header->count(); ++section) {
    header->resizeSection(section, scaled(header->sectionSize(section), numerator, denominator));
  }
}

/// Child controls keep their place relative to each other; fonts set on a control of its
/// own grow with it, inherited fonts follow the window's. Grids also scale their columns
/// and rows.
void scaleChildren(QWidget& parent, int numerator, int denominator) {
  // Only direct children; the recursion below reaches deeper levels. Child windows are skipped
  // with all their descendants.
  const QList<QWidget*> children =
      parent.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  for (QWidget* child : children) {
    if (child->isWindow()) continue;
    const QRect geometry = child->geometry();
    child->setGeometry(scaled(geometry.x(), numerator, denominator),
                       scaled(geometry.y(), numerator, denominator),
                       scaled(geometry.width(), numerator, denominator),
                       scaled(geometry.height(), numerator, denominator));
    // Only fonts set on the control itself; the others follow the parent's font, which is scaled
    // already.
    if (child->testAttribute(Qt::WA_SetFont)) {
      child->setFont(scaledFont(child->font(), numerator, denominator));
    }
    if (auto* table = qobject_cast<QTableView*>(child)) {
      scaleHeader(table->horizontalHeader(), numerator, denominator);
      scaleHeader(table->verticalHeader(), numerator, denominator);
    }
    scaleChildren(*child, numerator, denominator);
  }
}

}  // namespace

std::string TQtPlacementWindow::componentName() const {
  return widget_.objectName().toStdString();
}
int TQtPlacementWindow::left() const {
  return widget_.x();
}
int TQtPlacementWindow::top() const {
  return widget_.y();
}
int TQtPlacementWindow::width() const {
  return widget_.width();
}
int TQtPlacementWindow::height() const {
  return widget_.height();
}
void TQtPlacementWindow::setLeft(int value) {
  widget_.move(value, widget_.y());
}
void TQtPlacementWindow::setTop(int value) {
  widget_.move(widget_.x(), value);
}
void TQtPlacementWindow::setWidth(int value) {
  widget_.resize(value, widget_.height());
}
void TQtPlacementWindow::setHeight(int value) {
  widget_.resize(widget_.width(), value);
}

bool TQtPlacementWindow::hasParent() const {
  // A top-level window counts as having no parent even when it has a parent widget.
  return !widget_.isWindow() && widget_.parentWidget() != nullptr;
}

int TQtPlacementWindow::parentClientWidth() const {
  // The parent's contents rectangle, without its margins; 0 when there is no parent.
  return hasParent() ? widget_.parentWidget()->contentsRect().width() : 0;
}

int TQtPlacementWindow::parentClientHeight() const {
  return hasParent() ? widget_.parentWidget()->contentsRect().height() : 0;
}

// The connection is made on every call, also when the ratio below leaves the widget unchanged.
void TQtPlacementWindow::scaleBy(int numerator, int denominator) {
  QWidget* widget = &widget_;
  // The list of scaled windows must not outlive the window: a later window at the same
  // address would never be scaled.
  QObject::connect(widget, &QObject::destroyed, [widget] { windowsSettings_forgetWindow(widget); });
  // A zero or negative part, or a 1:1 ratio, changes nothing.
  if (numerator <= 0 || denominator <= 0 || numerator == denominator) return;
  // A widget that scales itself gets no resize, font change or child scaling here.
  if (auto* scalable = dynamic_cast<IScalableWidget*>(widget)) {
    scalable->scaleDesign(numerator, denominator);
    return;
  }
  // The window's own font is scaled before its children, whose inherited fonts then follow it.
  widget_.resize(scaled(widget_.width(), numerator, denominator),
                 scaled(widget_.height(), numerator, denominator));
  widget_.setFont(scaledFont(widget_.font(), numerator, denominator));
  scaleChildren(widget_, numerator, denominator);
}
