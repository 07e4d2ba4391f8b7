#pragma once

#include <functional>
#include <optional>
#include <string>

class QWidget;

/// What window placement reads and changes on one window. Positions and sizes are in
/// pixels; left and top are those of the window's outer frame, width and height those
/// the toolkit reports for the window.
class IPlacementWindow {
 public:
  virtual ~IPlacementWindow() = default;
  /// The window's component name ("frmLegExport"), source of the default window name.
  virtual std::string componentName() const = 0;
  /// Identifies the live window in the list of windows already scaled.
  virtual const void* identity() const = 0;
  virtual int left() const = 0;
  virtual int top() const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual void setLeft(int value) = 0;
  virtual void setTop(int value) = 0;
  virtual void setWidth(int value) = 0;
  virtual void setHeight(int value) = 0;
  /// True when the window sits inside a parent window instead of on the desktop.
  virtual bool hasParent() const = 0;
  virtual int parentClientWidth() const = 0;
  virtual int parentClientHeight() const = 0;
  /// Scales the window's size and all its controls (positions, sizes, fonts) by
  /// numerator / denominator.
  virtual void scaleBy(int numerator, int denominator) = 0;
};

/// A window that lays its controls out itself and therefore scales its own design.
class IScalableWidget {
 public:
  virtual ~IScalableWidget() = default;
  virtual void scaleDesign(int numerator, int denominator) = 0;
};

/// The desktop area of all monitors together, as its right and bottom coordinates.
struct TDesktopArea {
  int right = 0;
  int bottom = 0;
};

// ---- Platform seams ----

using DesktopAreaProvider = std::function<std::optional<TDesktopArea>()>;
/// Replaces the source of the desktop area (tests); an empty function restores the
/// window system's virtual desktop. Nothing means "no screen known".
void windowsSettings_setDesktopAreaProvider(DesktopAreaProvider provider);
std::optional<TDesktopArea> windowsSettings_desktopArea();

/// Receives the message for the outside scaling tool (the bytes of the copy-data record,
/// closing zero included).
using DialogScaleNotifier = std::function<void(const std::string& payload)>;
/// Replaces the notification (tests); an empty function restores the platform's own,
/// which sends WM_COPYDATA on Windows and does nothing elsewhere.
void windowsSettings_setDialogScaleNotifier(DialogScaleNotifier notifier);

// ---- Registry paths and names ----

/// Vendor word of variant 0, 1 or 2 for an installation with `installationVendor`.
std::string windowsSettings_vendorWord(const std::string& installationVendor, int variant);
/// Root path of the placement keys for that installation vendor and variant, e.g.
/// "\Software\Lumetra\NetoraX\WindowPos\".
std::string windowsSettings_registryRootFor(const std::string& installationVendor, int variant);
/// Root path of the variant for this installation's vendor word (a build setting).
std::string windowsSettings_getRegistryRoot(int variant);
/// "<right>_<bottom>" of the desktop area, e.g. "1920_1080"; "" without a screen.
std::string windowsSettings_screenKey();
/// The component name without a leading "frm" (any letter case): "frmSetup" gives "Setup".
std::string windowsSettings_defaultWindowName(const std::string& componentName);
/// The copy-data bytes for the outside tool: "dialogregpath " + root of variant 0 +
/// application name + "\" + window name, one byte per character (its low byte), then a
/// zero byte.
std::string windowsSettings_dialogScalePayload(const std::string& applicationName,
                                               const std::string& windowName);

// ---- Placement ----

/// Restores the window's saved position (and, with restoreSize, its size) for the
/// current desktop size, applies a saved "dialogScale" once per window, and keeps the
/// window visible and inside its parent. Empty names take the program's application name
/// and the default window name. Errors are swallowed.
void windowsSettings_loadFormPos(const std::string& applicationName, const std::string& windowName,
                                 IPlacementWindow& window, bool restoreSize);
/// Stores position and size under the installation's vendor, unless the desktop size
/// changed since the first restore of the process. Errors are swallowed.
void windowsSettings_saveFormPos(const std::string& applicationName, const std::string& windowName,
                                 IPlacementWindow& window);
/// Pulls the window back into the desktop area (or its parent's client area); the
/// environment variables "virtualscreenwidth" and "virtualscreenheight" replace the
/// desktop size when both are at least 100.
void showOutsideScreenForm(IPlacementWindow& window);
/// Scales the window's contents by `factor`, limited to 0.5..2, keeping its size.
void windowsSettings_scaleForm(IPlacementWindow& window, double factor);
/// Keeps a window that has a parent inside the parent's client area.
void windowsSettings_fitIntoParent(IPlacementWindow& window);

/// Removes a destroyed window from the list of scaled windows.
void windowsSettings_forgetWindow(const void* identity);
/// Forgets the first screen key and the scaled windows, restores the platform seams (tests).
void windowsSettings_reset();

/// The placement view of a Qt widget. A widget that implements IScalableWidget scales
/// its own design; any other has its child widgets' geometry and fonts scaled.
class TQtPlacementWindow : public IPlacementWindow {
 public:
  explicit TQtPlacementWindow(QWidget& widget) : widget_(widget) {}

  std::string componentName() const override;
  const void* identity() const override { return &widget_; }
  int left() const override;
  int top() const override;
  int width() const override;
  int height() const override;
  void setLeft(int value) override;
  void setTop(int value) override;
  void setWidth(int value) override;
  void setHeight(int value) override;
  bool hasParent() const override;
  int parentClientWidth() const override;
  int parentClientHeight() const override;
  void scaleBy(int numerator, int denominator) override;

 private:
  QWidget& widget_;
};
