// legexport-gui-screenshots: draws the main window, the splash and the map window into
// PNG files.
//
//   legexport-gui-screenshots <folder> [db=... qualifier=... configfile=... exportfile=...]
//                             [splashdate=yyyy-mm-dd] [mapwindow=<file.png>]
//                             [finding=<file.png>]
//
// With db, configfile and exportfile the window runs that export first, so the picture
// shows a real run log; with mapwindow= it then opens the map of that run, selects the
// first house connection without transformer station and draws the map window into
// that file, zoomed in around it; with finding= it selects the first left-out element
// that cuts off 3 to 12 house connections and draws the map around it (the map canvas
// alone) into that file. Runs on the offscreen platform unless QT_QPA_PLATFORM
// says else.

#include "app/ExportRun.h"
#include "base/SettingsStore.h"
#include "base/Strings.h"
#include "base/WindowsFunc.h"
#include "gui/FrmLegExportMain.h"
#include "gui/FrmMap.h"
#include "gui/FrmSplashScreen.h"
#include "gui/MapCanvas.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <iostream>
#include <map>
#include <memory>
#include <string>

namespace {

std::map<std::string, std::string> namedArguments(const QStringList& arguments) {
  std::map<std::string, std::string> named;
  for (qsizetype i = 2; i < arguments.size(); ++i) {
    const std::string argument = arguments[i].toStdString();
    const std::size_t eq = argument.find('=');
    if (eq != std::string::npos)
      named[strings_lowerAscii(argument.substr(0, eq))] = argument.substr(eq + 1);
  }
  return named;
}

bool save(const QPixmap& picture, const QString& path) {
  if (picture.save(path)) {
    std::cout << path.toStdString() << std::endl;
    return true;
  }
  std::cerr << "cannot write " << path.toStdString() << std::endl;
  return false;
}

/// The map window of the window's last run (opened once), 1280 x 800, fitted; nullptr
/// when the run made no report.
TfrmMap* openMap(TfrmLegExport& window) {
  if (window.mapWindow() == nullptr) window.btnMapClick();
  TfrmMap* map = window.mapWindow();
  if (map == nullptr) {
    std::cerr << "the run made no report to draw" << std::endl;
    return nullptr;
  }
  map->resize(1280, 800);
  QCoreApplication::processEvents();
  map->canvas->fitToWindow();
  return map;
}

/// Saves `widget` once the map has drawn its picture (at most a minute).
bool saveDrawn(TfrmMap& map, QWidget& widget, const QString& path) {
  QCoreApplication::processEvents();
  QElapsedTimer waited;
  waited.start();
  while (map.canvas->isRendering() && waited.elapsed() < 60000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  QCoreApplication::processEvents();
  return save(widget.grab(), path);
}

/// The map window of the window's last run, a house connection that lacks a value chosen.
bool saveMapWindow(TfrmLegExport& window, const QString& path) {
  TfrmMap* map = openMap(window);
  if (map == nullptr) return false;
  const auto& houses = map->canvas->map().report().houses;
  for (std::size_t h = 0; h < houses.size(); ++h) {
    if (houses[h].hasPosition && houses[h].outcome == THouseOutcome::NoTransformerStation) {
      map->selectHouse(static_cast<int>(h));
      // Close enough to the house connection that the stations' names show.
      map->canvas->centreOn(houses[h].position);
      break;
    }
  }
  return saveDrawn(*map, *map, path);
}

/// The map of the window's last run around one finding with its house connections: the
/// first left-out element (by rank) that cuts off 3 to 12 house connections, selected,
/// drawn into `path` as the map canvas alone.
bool saveFinding(TfrmLegExport& window, const QString& path) {
  TfrmMap* map = openMap(window);
  if (map == nullptr) return false;
  const auto& findings = map->canvas->map().report().findings;
  int chosen = -1;
  for (std::size_t f = 0; f < findings.size() && chosen < 0; ++f) {
    if (findings[f].kind == TFindingKind::ExcludedElement && findings[f].housesCutOff >= 3 &&
        findings[f].housesCutOff <= 12)
      chosen = static_cast<int>(f);
  }
  if (chosen < 0) {
    std::cerr << "the report has no left-out element that cuts off 3 to 12 house connections"
              << std::endl;
    return false;
  }
  map->selectFinding(chosen);
  std::cout << findings[static_cast<std::size_t>(chosen)].message << std::endl;
  return saveDrawn(*map, *map->canvas, path);
}

bool saveMainWindow(const QString& folder, std::map<std::string, std::string>& named) {
  TfrmLegExport window;
  window.setMessagePresenter([](const std::string& text) { std::cerr << text << std::endl; });
  window.show();
  QCoreApplication::processEvents();
  window.edtDbFilename->setText(QString::fromStdString(named["db"]));
  window.edtDBQualifier->setText(QString::fromStdString(named["qualifier"]));
  window.edtXmlFilename->setText(QString::fromStdString(named["configfile"]));
  window.edtNeplanFilename->setText(QString::fromStdString(named["exportfile"]));
  if (!named["db"].empty() && !named["configfile"].empty() && !named["exportfile"].empty()) {
    window.btnExportClick();
  }
  QCoreApplication::processEvents();
  if (!save(window.grab(), folder + QStringLiteral("/main-window.png"))) return false;
  const std::string mapWindow = named["mapwindow"];
  if (!mapWindow.empty() && !saveMapWindow(window, QString::fromStdString(mapWindow))) return false;
  const std::string finding = named["finding"];
  return finding.empty() || saveFinding(window, QString::fromStdString(finding));
}

bool saveSplash(const QString& folder, std::map<std::string, std::string>& named) {
  TfrmSplashScreen splash;
  splash.setProductTitle("LEG Export");
  const QDate date = QDate::fromString(QString::fromStdString(named["splashdate"]), Qt::ISODate);
  if (date.isValid()) splash.setDate(date);
  splash.show();
  QCoreApplication::processEvents();
  return save(splash.grab(), folder + QStringLiteral("/splash.png"));
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("LegExport"));
  const QStringList arguments = QApplication::arguments();
  if (arguments.size() < 2) {
    std::cerr << "usage: legexport-gui-screenshots <folder> [db=... qualifier=... configfile=... "
                 "exportfile=...] [splashdate=yyyy-mm-dd] [mapwindow=<file.png>] "
                 "[finding=<file.png>]"
              << std::endl;
    return 2;
  }
  windowsFunc_setAppName("LegExport");
  windowsFunc_setCommandLine({arguments[0].toStdString()});
  // The pictures must not depend on, or change, the user's saved window positions.
  settings_setStore(std::make_shared<MemorySettingsStore>());
  std::map<std::string, std::string> named = namedArguments(arguments);
  const bool ok = saveMainWindow(arguments[1], named) && saveSplash(arguments[1], named);
  return ok ? 0 : 1;
}
