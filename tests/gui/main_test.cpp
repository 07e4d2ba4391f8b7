// The window tests need one QApplication for the whole run, on the offscreen platform so
// that they run without a display and draw the same everywhere.

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("LegExport"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
