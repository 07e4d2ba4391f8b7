// legexport-gui-screenshots: draws the main window and the splash into PNG files.
//
//   legexport-gui-screenshots <folder> [db=... qualifier=... configfile=... exportfile=...]
//                             [splashdate=yyyy-mm-dd]
//
// With db, configfile and exportfile the window runs that export first, so the picture
// shows a real run log. Runs on the offscreen platform unless QT_QPA_PLATFORM says else.

#include "app/ExportRun.h"
#include "base/SettingsStore.h"
#include "base/Strings.h"
#include "base/WindowsFunc.h"
#include "gui/FrmLegExportMain.h"
#include "gui/FrmSplashScreen.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDate>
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
  return save(window.grab(), folder + QStringLiteral("/main-window.png"));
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
                 "exportfile=...] [splashdate=yyyy-mm-dd]"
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
