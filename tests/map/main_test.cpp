// The map draws its texts through Qt's font database, which needs an application object:
// one QGuiApplication for the whole run, on the offscreen platform so that the tests run
// without a display and draw the same everywhere.

#include <QGuiApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
