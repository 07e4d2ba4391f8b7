// legexport-gui: the desktop window of the export.

#include "base/DebugMessages.h"
#include "base/SettingsStore.h"
#include "base/WindowsFunc.h"
#include "gui/FrmLegExportMain.h"
#include "gui/FrmSplashScreen.h"
#include "qtsettings/QtSettingsStore.h"

#include <QApplication>
#include <QString>
#include <QStringList>

#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

/// The arguments as the program received them, without those Qt took for itself.
std::vector<std::string> commandLine(const QStringList& arguments) {
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(arguments.size()));
  for (const QString& argument : arguments) args.push_back(argument.toStdString());
  return args;
}

void installSettingsStore() {
  auto store = std::make_shared<QtSettingsStore>();
  settings_setStore(store);
  debug_initExitGuards(*store);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("LegExport"));
    windowsFunc_setAppName("LegExport");
    windowsFunc_setCommandLine(commandLine(QApplication::arguments()));
    installSettingsStore();

    TfrmLegExport frmLegExport;
    TfrmSplashScreen frmSplashScreen;
    frmLegExport.setSplashScreen(&frmSplashScreen);
    frmLegExport.show();
    const int status = QApplication::exec();
    // An unattended run tells its script whether the LEG file was written.
    return frmLegExport.unattendedExitCode().value_or(status);
  } catch (const std::exception& error) {
    std::cerr << "legexport-gui: " << error.what() << std::endl;
    return 1;
  }
}
