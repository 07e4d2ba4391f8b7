/*
 * Tests the LEG export main window, TfrmLegExport, through its public hooks. They cover how the
 * command line fills the fields, the splash, layout and anchors, and the progress and run-log
 * hooks. They also cover the debug-mode key, the browse buttons and their filters, unattended and
 * interactive runs, reports and the map window, and saved placement. MainWindowTest gives the
 * window a splash with zero duration and collects every message into a vector. RunTest adds a
 * temporary folder holding an empty network file. Tests that loop over cases call TearDown and
 * SetUp around each case and call SetUp once more at the end, so the fixture's own TearDown pairs
 * with a SetUp.
 */
#include "gui/FrmLegExportMain.h"

#include "BuildInfo.h"
#include "base/FileFunc.h"
#include "datasource/GdalDrivers.h"
#include "datasource/ReportGeoPackage.h"
#include "gui/FrmMap.h"
#include "gui/FrmSplashScreen.h"
#include "gui/GuiTestSupport.h"
#include "gui/MapCanvas.h"
#include "map/MapTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Reads the whole file in binary, so the CRLF line ends of saved logs are kept. A missing file
// yields an empty string, and a search in it then fails instead of throwing.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Binary mode writes the text unchanged. An empty text creates an empty file, or truncates an
// existing one.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string text(const QLineEdit* edit) {
  return edit->text().toStdString();
}

/// A main window with a splash that shows for no time, recording the message boxes.
class MainWindowTest : public GuiTest {
 protected:
  // The splash and the message presenter are set before any showing, because the first showing
  // reads the command line and may already use both.
  void SetUp() override {
    GuiTest::SetUp();
    window = std::make_unique<TfrmLegExport>();
    splash = std::make_unique<TfrmSplashScreen>();
    window->setSplashScreen(splash.get());
    window->setSplashDurationMs(0);
    window->setMessagePresenter(
        [this](const std::string& message) { messages.push_back(message); });
  }

  // The window is destroyed before the splash, so the pointer handed over by setSplashScreen stays
  // valid for the window's whole life.
  void TearDown() override {
    window.reset();
    splash.reset();
    GuiTest::TearDown();
  }

  /// Shows the window (its first showing reads the command line) and keeps the
  /// unattended timer from firing.
  bool showWithoutRun() {
    window->show();
    // Timer1's state is read before it is stopped. Its being active is how tests tell that the
    // command line made the start unattended.
    const bool timerStarted = window->Timer1->isActive();
    window->Timer1->stop();
    return timerStarted;
  }

  std::unique_ptr<TfrmLegExport> window;
  std::unique_ptr<TfrmSplashScreen> splash;
  // Every text the window would show in a message box, in order.
  std::vector<std::string> messages;
};

// ---- Command line ----

TEST_F(MainWindowTest, NamedParametersFillTheFields) {
  // Named parameters may be written in any letter case, with one leading -, and their values keep
  // blanks and case. In these cases only the starts with db, configfile and exportfile all given
  // are unattended, and those start Timer1. Interactive starts always process messages, while
  // unattended ones do so only when ProcessMessages is 1. The splash shows exactly once when the
  // start is interactive.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* processMessagesEnv;
    const char* db;
    const char* qualifier;
    const char* xml;
    const char* leg;
    const char* log;
    bool unattended;
    bool alwaysProcessMessages;
  } cases[] = {
      {"all three inputs",
       {"db=/d/n.gdb", "configfile=/d/d.xml", "exportfile=/d/leg.csv"},
       "",
       "/d/n.gdb",
       "",
       "/d/d.xml",
       "/d/leg.csv",
       "",
       true,
       false},
      {"names in any case, with -",
       {"-DB=/D/N.gdb", "Configfile=/d/d.xml", "-EXPORTFILE=/d/Leg.csv"},
       "",
       "/D/N.gdb",
       "",
       "/d/d.xml",
       "/d/Leg.csv",
       "",
       true,
       false},
      {"ProcessMessages=1 keeps processing",
       {"db=a", "configfile=b", "exportfile=c"},
       "1",
       "a",
       "",
       "b",
       "c",
       "",
       true,
       true},
      {"ProcessMessages=2 does not",
       {"db=a", "configfile=b", "exportfile=c"},
       "2",
       "a",
       "",
       "b",
       "c",
       "",
       true,
       false},
      {"no definition: interactive",
       {"db=/d/n.gdb", "exportfile=/d/leg.csv"},
       "",
       "/d/n.gdb",
       "",
       "",
       "/d/leg.csv",
       "",
       false,
       true},
      {"qualifier dots", {"qualifier=sde..", "db=x"}, "", "x", "sde", "", "", "", false, true},
      {"log file",
       {"logfile=/x/run.txt", "db=a", "configfile=b", "exportfile=c"},
       "",
       "a",
       "",
       "b",
       "c",
       "/x/run.txt",
       true,
       false},
      {"value keeps blanks and case",
       {"db=/My Data/Net.GDB"},
       "",
       "/My Data/Net.GDB",
       "",
       "",
       "",
       "",
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new window for each case, so each case's command line is read at that window's first
    // showing.
    SetUp();
    commandLine(c.args);
    // The variable is set in every case, also to "", so no value carries over from the previous
    // case.
    windowsFunc_setEnvVar("ProcessMessages", c.processMessagesEnv);
    const bool timerStarted = showWithoutRun();
    EXPECT_EQ(text(window->edtDbFilename), c.db);
    EXPECT_EQ(text(window->edtDBQualifier), c.qualifier);
    EXPECT_EQ(text(window->edtXmlFilename), c.xml);
    EXPECT_EQ(text(window->edtNeplanFilename), c.leg);
    EXPECT_EQ(logFilename, c.log);
    EXPECT_EQ(isLogFilenameGiven, std::string(c.log) != "");
    EXPECT_EQ(isUnattended, c.unattended);
    EXPECT_EQ(timerStarted, c.unattended);
    // The timer interval is 100 in every mode.
    EXPECT_EQ(window->Timer1->interval(), 100);
    EXPECT_EQ(windowsFunc_getAlwaysProcessMessages(), c.alwaysProcessMessages);
    // The splash shows exactly when the window waits for the user.
    EXPECT_EQ(splash->showCount(), c.unattended ? 0 : 1);
    EXPECT_FALSE(splash->isVisible());
    TearDown();
  }
  // Leaves a set-up fixture, so the TearDown that gtest runs after the test pairs with a SetUp.
  SetUp();
}

// An interactive start shows the splash once, with the title "LEG Export" and an empty subtitle
// and version.
TEST_F(MainWindowTest, InteractiveStartShowsTheSplashWithItsTexts) {
  commandLine({});
  showWithoutRun();
  EXPECT_EQ(splash->showCount(), 1);
  EXPECT_EQ(splash->texts().title, "LEG Export");
  EXPECT_EQ(splash->texts().subtitle, "");
  EXPECT_EQ(splash->texts().version, "");
}

TEST_F(MainWindowTest, PositionalForm) {
  // Without names, arguments fill the database, the definition and the LEG file in that order, and
  // all three together start an unattended run. logfile= stands beside them without taking a
  // place, and an empty argument still takes its place. An empty db= leaves positional reading on,
  // but qualifier=x turns it off, so the path is not used. Without a qualifier argument, the field
  // comes from the qualifier environment variable with its trailing dots stripped: "sde." becomes
  // "sde".
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* qualifierEnv;
    const char* db;
    const char* qualifier;
    const char* xml;
    const char* leg;
    const char* log;
    bool unattended;
  } cases[] = {
      {"three arguments",
       {"/d/n.gdb", "/d/def.xml", "/d/leg.csv"},
       "sde.",
       "/d/n.gdb",
       "sde",
       "/d/def.xml",
       "/d/leg.csv",
       "",
       true},
      {"one argument", {"/d/n.gdb"}, "", "/d/n.gdb", "", "", "", "", false},
      {"two arguments",
       {"/d/n.gdb", "/d/def.xml"},
       "",
       "/d/n.gdb",
       "",
       "/d/def.xml",
       "",
       "",
       false},
      {"a log file beside them",
       {"logfile=/x/run.txt", "/d/n.gdb", "/d/def.xml", "/d/leg.csv"},
       "",
       "/d/n.gdb",
       "",
       "/d/def.xml",
       "/d/leg.csv",
       "/x/run.txt",
       true},
      {"an empty named input", {"db=", "/d/n.gdb"}, "", "/d/n.gdb", "", "", "", "", false},
      {"a named input wins", {"qualifier=x", "/d/n.gdb"}, "", "", "x", "", "", "", false},
      {"an empty argument keeps its place",
       {"", "/d/def.xml", "/d/leg.csv"},
       "",
       "",
       "",
       "/d/def.xml",
       "/d/leg.csv",
       "",
       false},
      {"environment qualifier only", {}, "sde", "", "sde", "", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    commandLine(c.args);
    windowsFunc_setEnvVar("qualifier", c.qualifierEnv);
    const bool timerStarted = showWithoutRun();
    EXPECT_EQ(text(window->edtDbFilename), c.db);
    EXPECT_EQ(text(window->edtDBQualifier), c.qualifier);
    EXPECT_EQ(text(window->edtXmlFilename), c.xml);
    EXPECT_EQ(text(window->edtNeplanFilename), c.leg);
    EXPECT_EQ(logFilename, c.log);
    EXPECT_EQ(timerStarted, c.unattended);
    TearDown();
  }
  SetUp();
}

// All trailing dots go and nothing else: "a.b." becomes "a.b", ".a" stays, and a name made only of
// dots becomes empty.
TEST(MainWindowRules, QualifierLosesEveryTrailingDot) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"sde..", "sde"}, {"sde.", "sde"}, {"sde", "sde"},  {".", ""},
               {"...", ""},      {"", ""},        {"a.b.", "a.b"}, {".a", ".a"}};
  for (const Case& c : cases) EXPECT_EQ(frmLegExport_stripQualifierDots(c.in), c.out) << c.in;
}

// A named parameter is a known name, optionally after a single -, followed by =. The value may be
// empty or hold further = signs. Unknown names such as dbx or mapfiles, a double --, and bare
// names without = are not named.
TEST(MainWindowRules, NamedParametersAreRecognised) {
  struct Case {
    const char* argument;
    bool named;
  } cases[] = {{"db=x", true},
               {"-DB=x", true},
               {"LogFile=", true},
               {"exportfile=a=b", true},
               {"dbx=1", false},
               {"/d/n.gdb", false},
               {"--db=x", false},
               {"db", false},
               {"qualifier", false},
               {"", false},
               {"reportfile=r.gpkg", true},
               {"-ReportTolerance=0.2", true},
               {"mapfile=m.png", true},
               {"-MAPWIDTH=800", true},
               {"mapfiles=m.png", false}};
  for (const Case& c : cases)
    EXPECT_EQ(frmLegExport_isNamedParameter(c.argument), c.named) << c.argument;
}

// ---- Title, layout, hooks ----

TEST_F(MainWindowTest, TitleNamesThePlatformAndGetsTheVersionAtShowing) {
  // The title is set at construction. At the first showing the file version is appended after four
  // spaces.
  EXPECT_EQ(frmLegExport_baseTitle(),
            std::string("Export NETORA to LEG (") + buildinfo::kLegPlatformDomain + ")");
  EXPECT_EQ(window->windowTitle().toStdString(), frmLegExport_baseTitle());
  commandLine({});
  showWithoutRun();
  EXPECT_EQ(window->windowTitle().toStdString(),
            frmLegExport_baseTitle() + "    " + legExport_getFileVersion());
}

// designed is the geometry in the 508 x 531 window. grown is where the control's anchors move it
// when the window grows by 100 x 60.
struct ControlPlace {
  const char* name;
  QRect designed;
  QRect grown;  // after the window grew by 100 x 60
};

// The pairs fix each control's anchors. The path fields and Memo1 stretch by 100 in width, the
// browse buttons and btnMap move right by 100, and the qualifier stays where it is. Memo1 also
// grows by 60 in height. The bottom row moves down by 60, with ProgressBar1 also stretching by
// 100.
const ControlPlace kPlaces[] = {
    {"edtDbFilename", {13, 24, 449, 21}, {13, 24, 549, 21}},
    {"Button1", {469, 22, 25, 25}, {569, 22, 25, 25}},
    {"edtDBQualifier", {13, 64, 172, 21}, {13, 64, 172, 21}},
    {"edtXmlFilename", {13, 104, 449, 21}, {13, 104, 549, 21}},
    {"Button2", {469, 102, 25, 25}, {569, 102, 25, 25}},
    {"edtNeplanFilename", {13, 144, 449, 21}, {13, 144, 549, 21}},
    {"Button3", {469, 142, 25, 25}, {569, 142, 25, 25}},
    {"Memo1", {13, 177, 481, 304}, {13, 177, 581, 364}},
    {"ProgressBar1", {13, 501, 313, 16}, {13, 561, 413, 16}},
    {"btnExport", {340, 498, 75, 25}, {440, 558, 75, 25}},
    {"btnCancel", {421, 498, 75, 25}, {521, 558, 75, 25}},
    // Beside the designed controls: right of the qualifier, with the browse buttons.
    {"btnMap", {419, 62, 75, 25}, {519, 62, 75, 25}},
};

TEST_F(MainWindowTest, ControlsSitAtTheirPlacesAndFollowTheirAnchors) {
  commandLine({});
  showWithoutRun();
  EXPECT_EQ(window->size(), QSize(508, 531));
  for (const ControlPlace& place : kPlaces) {
    const auto* control = window->findChild<QWidget*>(QString::fromLatin1(place.name));
    ASSERT_NE(control, nullptr) << place.name;
    EXPECT_EQ(control->geometry(), place.designed) << place.name;
  }
  // 508 + 100 by 531 + 60, the growth the grown rectangles assume.
  window->resize(608, 591);
  for (const ControlPlace& place : kPlaces) {
    const auto* control = window->findChild<QWidget*>(QString::fromLatin1(place.name));
    EXPECT_EQ(control->geometry(), place.grown) << place.name;
  }
  struct Label {
    QLabel* label;
    const char* text;
    QPoint at;
  } labels[] = {{window->Label1, "Geo-Database:", {13, 8}},
                {window->Label5, "Qualifier:", {13, 48}},
                {window->Label2, "Definition Export XML-File:", {13, 88}},
                {window->Label3, "Export file:", {13, 128}}};
  for (const Label& label : labels) {
    EXPECT_EQ(label.label->text().toStdString(), label.text);
    EXPECT_EQ(label.label->pos(), label.at) << label.text;
  }
  EXPECT_EQ(window->btnExport->text().toStdString(), "Export");
  EXPECT_EQ(window->btnCancel->text().toStdString(), "Close");
  EXPECT_EQ(window->btnMap->text().toStdString(), "Map");
  // The Map button overlaps no other control, also in the smallest window.
  for (const QSize size : {QSize(508, 531), window->minimumSize()}) {
    window->resize(size);
    for (const ControlPlace& place : kPlaces) {
      const auto* control = window->findChild<QWidget*>(QString::fromLatin1(place.name));
      if (control == window->btnMap) continue;
      EXPECT_FALSE(control->geometry().intersects(window->btnMap->geometry())) << place.name;
    }
    for (const QLabel* label : {window->Label1, window->Label5, window->Label2, window->Label3})
      EXPECT_FALSE(label->geometry().intersects(window->btnMap->geometry()));
  }
}

// Each label must be at least as wide as its text and end above its field. Each button must be
// wider than its text and taller than its font's line height by more than 4 pixels. The database
// field must be at least 4 pixels taller than the line height.
TEST_F(MainWindowTest, TextsFitTheirDesignedControls) {
  commandLine({});
  showWithoutRun();
  struct Row {
    QLabel* label;
    QLineEdit* field;
  } rows[] = {{window->Label1, window->edtDbFilename},
              {window->Label5, window->edtDBQualifier},
              {window->Label2, window->edtXmlFilename},
              {window->Label3, window->edtNeplanFilename}};
  for (const Row& row : rows) {
    // Each label shows its whole text and ends above its field.
    const QFontMetrics metrics(row.label->font());
    EXPECT_GE(row.label->width(), metrics.horizontalAdvance(row.label->text()));
    EXPECT_LT(row.label->geometry().bottom(), row.field->geometry().top())
        << row.label->text().toStdString();
  }
  for (QPushButton* button : {window->Button1, window->Button2, window->Button3, window->btnExport,
                              window->btnCancel, window->btnMap}) {
    const QFontMetrics metrics(button->font());
    EXPECT_LT(metrics.horizontalAdvance(button->text()), button->width() - 4)
        << button->text().toStdString();
    EXPECT_LT(metrics.height(), button->height() - 4) << button->text().toStdString();
  }
  const QFontMetrics metrics(window->edtDbFilename->font());
  EXPECT_LE(metrics.height(), window->edtDbFilename->height() - 4);
}

// The bar always runs from 0 to 100 and shows the hook's position as a percentage of the hook's
// maximum: 100 of 200 shows 50, and 200 of 200 shows 100.
TEST_F(MainWindowTest, ProgressHookDrivesTheBar) {
  commandLine({});
  showWithoutRun();
  progress_setMax(200);
  progress_setPosition(100);
  EXPECT_EQ(window->ProgressBar1->minimum(), 0);
  EXPECT_EQ(window->ProgressBar1->maximum(), 100);
  EXPECT_EQ(window->ProgressBar1->value(), 50);
  progress_setPosition(200);
  EXPECT_EQ(window->ProgressBar1->value(), 100);
}

// Lines reach Memo1 after a delay, so the test waits until all 200000 have arrived. Then it checks
// the count, the order at both ends, and that every thousandth line is an empty block of its own.
// legExport_clearRunLog must empty the box.
TEST_F(MainWindowTest, RunLogLinesReachTheLogBoxInOrder) {
  commandLine({});
  showWithoutRun();
  const int lineCount = 200000;
  for (int i = 0; i < lineCount; ++i)
    legExport_log(i % 1000 == 0 ? std::string() : "line " + std::to_string(i));
  ASSERT_TRUE(waitUntil([&] { return window->Memo1->blockCount() >= lineCount; }));
  EXPECT_EQ(window->Memo1->blockCount(), lineCount);
  EXPECT_EQ(window->Memo1->document()->findBlockByNumber(1).text().toStdString(), "line 1");
  EXPECT_EQ(window->Memo1->document()->findBlockByNumber(1000).text().toStdString(), "");
  EXPECT_EQ(window->Memo1->document()->lastBlock().text().toStdString(),
            "line " + std::to_string(lineCount - 1));
  legExport_clearRunLog();
  EXPECT_TRUE(window->Memo1->toPlainText().isEmpty());

  // An empty first line stays a line of its own.
  legExport_log("");
  // Flushing between the two calls makes the empty line arrive alone, as the box's very first
  // line.
  window->flushRunLog();
  legExport_log("x");
  ASSERT_TRUE(waitUntil([&] { return window->Memo1->blockCount() == 2; }));
  EXPECT_EQ(window->Memo1->toPlainText().toStdString(), "\nx");
}

// ---- Keys ----

TEST(MainWindowRules, KeyCharCodes) {
  // With Ctrl, a letter gives its control code, its place in the alphabet (A 1, S 19), whatever
  // the shift state or text. Without Ctrl, the typed character is the code. Ctrl+Shift+3 gives the
  // code of "3", which is 51. F1 has no text and gives 0.
  struct Case {
    int key;
    Qt::KeyboardModifiers modifiers;
    const char* text;
    int code;
  } cases[] = {
      {Qt::Key_S, Qt::ControlModifier, "", 19},
      {Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier, "S", 19},
      {Qt::Key_S, Qt::NoModifier, "s", 's'},
      {Qt::Key_S, Qt::ShiftModifier, "S", 'S'},
      {Qt::Key_3, Qt::ControlModifier | Qt::ShiftModifier, "3", 51},
      {Qt::Key_A, Qt::ControlModifier, "", 1},
      {Qt::Key_F1, Qt::NoModifier, "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frmLegExport_keyCharCode(c.key, c.modifiers, QString::fromLatin1(c.text)), c.code)
        << c.key;
  }
}

// Ctrl+Shift+S flips debug mode and reports the new state in one message. S with fewer modifiers
// changes nothing and reports nothing. In these cases Ctrl+Shift+3 flips the mode as well. The
// targets rotate over an edit, the memo, a button and the window itself, so the toggle is checked
// from each of them.
TEST_F(MainWindowTest, CtrlShiftSTogglesTheDebugModeFromAnyControl) {
  commandLine({});
  showWithoutRun();
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool debugModeAfter;
    std::vector<std::string> messages;
  } cases[] = {
      {Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier, true, {"Debug mode on."}},
      {Qt::Key_S, Qt::NoModifier, true, {}},
      {Qt::Key_S, Qt::ControlModifier, true, {}},
      {Qt::Key_S, Qt::ShiftModifier, true, {}},
      {Qt::Key_3, Qt::ControlModifier | Qt::ShiftModifier, false, {"Debug mode off."}},
      {Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier, true, {"Debug mode on."}},
  };
  QWidget* targets[] = {window->edtDbFilename, window->Memo1, window->btnExport, window.get()};
  int step = 0;
  for (const Case& c : cases) {
    QWidget* target = targets[step++ % 4];
    messages.clear();
    QTest::keyClick(target, c.key, c.modifiers);
    EXPECT_EQ(debug_isDebugMode(), c.debugModeAfter) << "step " << step;
    EXPECT_EQ(messages, c.messages) << "step " << step;
  }
}

// Typed text, including a capital S and Shift+3, reaches the field as characters and leaves debug
// mode off.
TEST_F(MainWindowTest, OtherKeysReachTheControls) {
  commandLine({});
  showWithoutRun();
  window->edtDBQualifier->setFocus();
  QTest::keyClicks(window->edtDBQualifier, "sdeS3");
  QTest::keyClick(window->edtDBQualifier, Qt::Key_3, Qt::ShiftModifier);
  EXPECT_EQ(text(window->edtDBQualifier), "sdeS33");
  EXPECT_FALSE(debug_isDebugMode());
}

// ---- Browse buttons ----

TEST(MainWindowRules, FileFiltersInTheDialogsForm) {
  // A filter is a sequence of description|patterns pairs. In the Qt form, semicolons inside a
  // parenthesised description become spaces. A description without parentheses gets its patterns
  // appended in parentheses, a trailing ; is dropped, and pairs are joined by ;;.
  struct Case {
    const char* filter;
    const char* qt;
  } cases[] = {
      {"Geo-DB (*.mdb;*.sde;*.gdbtable;*.nplbasedata)|*.mdb;*.sde;*.gdbtable;*.nplbasedata",
       "Geo-DB (*.mdb *.sde *.gdbtable *.nplbasedata)"},
      {"Export-XML (*.xml)|*.xml;", "Export-XML (*.xml)"},
      {"LEG-File (*.csv)|*.csv", "LEG-File (*.csv)"},
      {"Text|*.txt|All (*.*)|*.*", "Text (*.txt);;All (*.*)"},
  };
  for (const Case& c : cases) EXPECT_EQ(frmLegExport_qtFileFilter(c.filter).toStdString(), c.qt);
}

TEST(MainWindowRules, PickedNamesBecomeFieldTexts) {
  // For the database, a picked .gdbtable file, with its extension in any case, stands for its
  // folder, with doubled slashes dropped; one at the root gives "/". .mdb and .sde files stay as
  // picked. For the LEG file only the last extension is replaced by .csv, or .csv is added when
  // there is none: leg.tar.gz becomes leg.tar.csv, and a dot in a folder name does not count.
  struct Case {
    bool legFile;
    const char* chosen;
    const char* field;
  } cases[] = {
      {false, "/data/net.gdb/a00000009.gdbtable", "/data/net.gdb"},
      {false, "/data/net.gdb/A00000009.GDBTABLE", "/data/net.gdb"},
      {false, "/data/net.gdb//a00000009.gdbtable", "/data/net.gdb"},
      {false, "/data/net.mdb", "/data/net.mdb"},
      {false, "/data/conn.sde", "/data/conn.sde"},
      {false, "/a00000009.gdbtable", "/"},
      {true, "/out/leg.txt", "/out/leg.csv"},
      {true, "/out/leg", "/out/leg.csv"},
      {true, "/out/leg.csv", "/out/leg.csv"},
      {true, "/out.d/leg", "/out.d/leg.csv"},
      {true, "/out/leg.tar.gz", "/out/leg.tar.csv"},
  };
  for (const Case& c : cases) {
    const std::string field = c.legFile ? frmLegExport_legFileFromPick(c.chosen)
                                        : frmLegExport_geodatabaseFromPick(c.chosen);
    EXPECT_EQ(field, c.field) << c.chosen;
  }
}

// The chooser stands in for the dialog. Each button must ask exactly once, with its dialog kind
// and filter, starting from the field's current text. A pick goes into the field after the rules
// above, while a cancel (nullopt) leaves "start" in place.
TEST_F(MainWindowTest, BrowseButtonsAskTheRightDialogAndFillTheirField) {
  commandLine({});
  showWithoutRun();
  struct Case {
    int button;
    const char* chosen;  // nullptr: cancelled
    TFileDialogKind kind;
    const char* filter;
    const char* field;
  } cases[] = {
      {1, "/data/net.gdb/a00000009.gdbtable", TFileDialogKind::Open,
       "Geo-DB (*.mdb *.sde *.gdbtable *.nplbasedata)", "/data/net.gdb"},
      {1, nullptr, TFileDialogKind::Open, "Geo-DB (*.mdb *.sde *.gdbtable *.nplbasedata)", "start"},
      {2, "/defs/export.xml", TFileDialogKind::Open, "Export-XML (*.xml)", "/defs/export.xml"},
      {2, nullptr, TFileDialogKind::Open, "Export-XML (*.xml)", "start"},
      {3, "/out/leg.txt", TFileDialogKind::Save, "LEG-File (*.csv)", "/out/leg.csv"},
      {3, nullptr, TFileDialogKind::Save, "LEG-File (*.csv)", "start"},
  };
  for (const Case& c : cases) {
    QLineEdit* fields[] = {window->edtDbFilename, window->edtXmlFilename,
                           window->edtNeplanFilename};
    QPushButton* buttons[] = {window->Button1, window->Button2, window->Button3};
    QLineEdit* field = fields[c.button - 1];
    field->setText(QStringLiteral("start"));
    std::vector<std::string> asked;
    window->setFileChooser([&](TFileDialogKind kind, const QString& filter,
                               const std::string& startName) -> std::optional<std::string> {
      EXPECT_EQ(kind, c.kind);
      asked.push_back(filter.toStdString());
      EXPECT_EQ(startName, "start");
      if (c.chosen == nullptr) return std::nullopt;
      return std::string(c.chosen);
    });
    QTest::mouseClick(buttons[c.button - 1], Qt::LeftButton);
    EXPECT_EQ(asked, std::vector<std::string>{c.filter}) << "Button" << c.button;
    EXPECT_EQ(text(field), c.field) << "Button" << c.button;
  }
}

// ---- Runs ----

/// An input folder with an empty network file, a definition and room for the LEG file.
class RunTest : public MainWindowTest {
 protected:
  // The network file is created empty, and leg.csv is only named, not created, so tests can tell
  // whether a run wrote it.
  void SetUp() override {
    MainWindowTest::SetUp();
    ASSERT_TRUE(folder.isValid());
    net = path("net.dgf");
    writeFile(net, "");
    definition = std::string(LEGEXPORT_TEST_DATA_DIR) + "/gui/definition.xml";
    leg = path("leg.csv");
  }

  std::string path(const std::string& name) const {
    return folder.filePath(QString::fromStdString(name)).toStdString();
  }

  QTemporaryDir folder;
  std::string net;
  std::string definition;
  std::string leg;
};

// An unattended run starts only when Timer1 fires, so right after show the LEG file does not exist
// yet. The window then closes itself with exit code 0 when the file was written and 1 on any
// error, and records no message either way. The box begins with the version line. Without
// logfile=, the log is saved as leg.log next to the LEG file and holds the case's line exactly
// once.
TEST_F(RunTest, UnattendedStartRunsAfterTheTimerAndClosesTheWindow) {
  const std::string broken = path("broken.xml");
  writeFile(broken, "<legexport><exportdef>");
  struct Case {
    const char* what;
    std::string definition;
    int exitCode;
    std::string logLine;
    std::vector<std::string> more = {};  ///< further parameters
  } cases[] = {
      {"LEG file written", definition, 0, "Time use: "},
      {"definition missing", path("none.xml"), 1,
       "Error: XML-File \"" + path("none.xml") + "\" not found."},
      // The box every mode shows must not hold up a run that nobody watches; its text is
      // an error line of the saved log, once.
      {"definition not well-formed", broken, 1, "Error: Exception, XML file not valid: "},
      // What the command line refuses, the window refuses too, before reading anything.
      {"map file that is no PNG",
       definition,
       1,
       "Error: Map file: the name must end in \".png\".",
       {"mapfile=" + path("m.txt")}},
      {"report file named by its extension only",
       definition,
       1,
       "Error: Report file: the name must end in \".gpkg\".",
       {"reportfile=" + path(".gpkg")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    // Removed first, so the file's existence after the run shows that this case wrote it.
    std::remove(leg.c_str());
    std::vector<std::string> arguments = {"db=" + net, "configfile=" + c.definition,
                                          "exportfile=" + leg};
    arguments.insert(arguments.end(), c.more.begin(), c.more.end());
    commandLine(arguments);
    window->show();
    EXPECT_TRUE(isUnattended);
    EXPECT_FALSE(fileFunc_fileExists(leg)) << "the run waits for the timer";
    ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); })) << "the window closes itself";
    ASSERT_TRUE(window->unattendedExitCode().has_value());
    EXPECT_EQ(*window->unattendedExitCode(), c.exitCode);
    EXPECT_EQ(fileFunc_fileExists(leg), c.exitCode == 0);
    EXPECT_TRUE(messages.empty()) << messages.front();
    const std::string runLog = window->Memo1->toPlainText().toStdString();
    // rfind from position 0 tells whether the box begins with the version line.
    EXPECT_EQ(runLog.rfind("Leg Export V" + legExport_getFileVersion(), 0), 0u) << runLog;
    EXPECT_NE(runLog.find(c.logLine), std::string::npos) << runLog;
    const std::string logFile = readFile(path("leg.log"));
    EXPECT_NE(logFile.find(c.logLine), std::string::npos) << logFile;
    // The first and last finds agree only when the line occurs exactly once.
    EXPECT_EQ(logFile.find(c.logLine), logFile.rfind(c.logLine)) << "logged once: " << logFile;
    TearDown();
  }
  SetUp();
}

// An empty .gdb folder exists but cannot be opened. The saved log must hold the workspace line
// directly followed by the reason line, with CRLF line ends.
TEST_F(RunTest, UnattendedRunLogsWhyTheGeodatabaseDoesNotOpen) {
  const std::string gdb = path("empty.gdb");
  QDir().mkpath(QString::fromStdString(gdb));
  commandLine({"db=" + gdb, "configfile=" + definition, "exportfile=" + leg});
  window->show();
  ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }));
  EXPECT_EQ(window->unattendedExitCode(), std::optional<int>(1));
  const std::string logFile = readFile(path("leg.log"));
  EXPECT_NE(
      logFile.find("\r\nError: Workspace kann nicht geöffnet werden.\r\nError: Geodatabase \"" +
                   gdb + "\" could not be opened: "),
      std::string::npos)
      << logFile;
}

// With logfile= the log goes to run.txt and no leg.log is created. The LEG file of the empty
// network holds only its header line: the names separated by ; and ended by CRLF, after the
// leading bytes given in the expectation.
TEST_F(RunTest, UnattendedLegFileHoldsTheHeader) {
  commandLine(
      {"db=" + net, "configfile=" + definition, "exportfile=" + leg, "logfile=" + path("run.txt")});
  window->show();
  ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }));
  EXPECT_EQ(readFile(leg),
            "\xEF\xBB\xBFStrasse;Hausnummer;PLZ;Ort;Gemeinde;Netzanschlusspunkt;Trafostation;"
            "Unterwerk;X-Code;"
            "Dienstleister\r\n");
  EXPECT_TRUE(fileFunc_fileExists(path("run.txt")));
  EXPECT_FALSE(fileFunc_fileExists(path("leg.log")));
}

// reportfile= makes the run build and save a report. Its summary line goes into the box after
// "Time use: ", but never into leg.log. A tolerance that does not read ("far") fails the run with
// exit code 1 and no report, and the LEG file is still written. "0,2" reads with a comma as the
// decimal point.
TEST_F(RunTest, TheReportSummaryFollowsTheRunInTheBoxButNotInTheLogFile) {
  struct Case {
    const char* what;
    std::string tolerance;
    int exitCode;
    bool written;
    const char* boxLine;
  } cases[] = {
      {"report written", "reporttolerance=0,2", 0, true, "Report: 0 house connections"},
      {"tolerance that does not read", "reporttolerance=far", 1, false,
       "Error: Report tolerance: not a number of metres from 0 to 10."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    const std::string report = path("report.gpkg");
    std::remove(report.c_str());
    commandLine({"db=" + net, "configfile=" + definition, "exportfile=" + leg,
                 "reportfile=" + report, c.tolerance});
    window->show();
    ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }));
    EXPECT_EQ(*window->unattendedExitCode(), c.exitCode);
    EXPECT_TRUE(fileFunc_fileExists(leg));
    EXPECT_EQ(fileFunc_fileExists(report), c.written);
    EXPECT_EQ(window->lastReport() != nullptr, c.written);
    const std::string box = window->Memo1->toPlainText().toStdString();
    EXPECT_NE(box.find(c.boxLine), std::string::npos) << box;
    const std::string logFile = readFile(path("leg.log"));
    EXPECT_EQ(logFile.find("Report:"), std::string::npos) << logFile;
    if (c.written) {
      // The summary comes after the run's last line.
      EXPECT_LT(box.find("Time use: "), box.find("Report: ")) << box;
    }
    TearDown();
  }
  SetUp();
}

// btnMap stays disabled until an interactive run. btnExportClick finishes its run before
// returning, since the report is checked right after it. It builds a report for the map without
// writing a GeoPackage. A second run replaces the report and closes the map window of the first
// one.
TEST_F(RunTest, TheMapButtonOpensTheMapOfTheLastInteractiveRun) {
  commandLine({});
  showWithoutRun();
  EXPECT_FALSE(window->btnMap->isEnabled()) << "no run, no map";
  window->edtDbFilename->setText(QString::fromStdString(net));
  window->edtXmlFilename->setText(QString::fromStdString(definition));
  window->edtNeplanFilename->setText(QString::fromStdString(leg));
  window->btnExportClick();
  ASSERT_NE(window->lastReport(), nullptr) << "an interactive run builds the report for the map";
  EXPECT_TRUE(window->btnMap->isEnabled());
  // Without reportfile= or mapfile= the box holds the run log only, as before.
  EXPECT_EQ(window->Memo1->toPlainText().toStdString().find("Report: "), std::string::npos);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(path("leg.gpkg"))));
  QTest::mouseClick(window->btnMap, Qt::LeftButton);
  ASSERT_NE(window->mapWindow(), nullptr);
  EXPECT_TRUE(window->mapWindow()->isVisible());
  EXPECT_TRUE(window->mapWindow()->windowTitle().endsWith(QString::fromStdString(net)));
  // The next run makes a new report: the window of the last one goes.
  window->btnExportClick();
  EXPECT_EQ(window->mapWindow(), nullptr);
  EXPECT_TRUE(window->btnMap->isEnabled());
}

// openreport= opens a saved GeoPackage in the map window without a run, and without starting
// Timer1 or enabling btnMap. A file that is no report gives exactly one message and leaves the
// shown map window in place. A good file chosen through the map window's own button replaces that
// window.
TEST_F(RunTest, ASavedReportOpensInTheMapWindowWithoutARun) {
  datasourceGdal_registerDrivers();
  const TNetReport saved = maptest::smallReport();
  datasourceReport_writeGeoPackage(path("saved.gpkg"), saved);
  writeFile(path("broken.gpkg"), "no GeoPackage");
  // openreport= at the start: the map instead of the splash, no run.
  commandLine({"openreport=" + path("saved.gpkg")});
  EXPECT_FALSE(showWithoutRun());
  ASSERT_TRUE(waitUntil([&] { return window->mapWindow() != nullptr; }));
  TfrmMap* first = window->mapWindow();
  EXPECT_TRUE(first->windowTitle().endsWith(QStringLiteral("saved.gpkg")));
  EXPECT_EQ(first->canvas->map().report().houses.size(), saved.houses.size());
  EXPECT_FALSE(window->btnMap->isEnabled()) << "no run";
  EXPECT_TRUE(messages.empty());

  // The button asks for the file; one that is no report gives a message and the map stays.
  std::vector<std::string> asked;
  std::string chosen = path("broken.gpkg");
  window->setFileChooser([&](TFileDialogKind, const QString& filter, const std::string&) {
    asked.push_back(filter.toStdString());
    return std::optional<std::string>(chosen);
  });
  QTest::mouseClick(window->btnOpenReport, Qt::LeftButton);
  EXPECT_EQ(asked, std::vector<std::string>{"Report GeoPackage (*.gpkg)"});
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("report \"" + path("broken.gpkg") + "\" could not be read: "),
            std::string::npos)
      << messages[0];
  EXPECT_EQ(window->mapWindow(), first);

  // The map window's own button asks the same and replaces the map shown (the new window
  // may get the old one's address: the old one is known gone by a guarded pointer).
  chosen = path("saved.gpkg");
  // The QPointer becomes null when the first map window is destroyed. This tells that it went even
  // if the new window gets the same address.
  const QPointer<TfrmMap> firstAlive(first);
  QTest::mouseClick(first->btnOpenReport, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return firstAlive.isNull() && window->mapWindow() != nullptr; }));
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_TRUE(window->mapWindow()->isVisible());
}

// Collects the word directly before each = inside the first code block after the "## Command line"
// heading. The loop walks back over letters only, so "-db=" yields "db". That set must equal
// frmLegExport_parameterNames() exactly, so a parameter named in only one of the two places fails
// this test.
TEST(MainWindowCommandLine, TheGuiPageNamesEveryParameterTheWindowTakes) {
  // The parameters in the command lines of docs/gui.md.
  const std::string page = readFile(std::string(LEGEXPORT_TEST_DATA_DIR) + "/../../docs/gui.md");
  const std::size_t start = page.find("## Command line");
  ASSERT_NE(start, std::string::npos);
  const std::size_t open = page.find("```", start);
  const std::size_t close = page.find("```", open + 3);
  ASSERT_NE(close, std::string::npos);
  const std::string block = page.substr(open, close - open);
  std::set<std::string> documented;
  for (std::size_t at = block.find('='); at != std::string::npos; at = block.find('=', at + 1)) {
    std::size_t begin = at;
    while (begin > 0 && std::isalpha(static_cast<unsigned char>(block[begin - 1]))) --begin;
    documented.insert(block.substr(begin, at - begin));
  }
  std::set<std::string> taken;
  for (const std::string_view name : frmLegExport_parameterNames()) taken.emplace(name);
  EXPECT_EQ(documented, taken);
}

TEST_F(RunTest, UnattendedRunsDrawTheMapFileAndBuildNoReportWithoutBeingAsked) {
  // mapfile= makes an unattended run build a report and draw a PNG that is mapwidth pixels wide.
  // Without it no report is built. A width that does not read, or a map in a folder that does not
  // exist, fails the run with exit code 1 and an error line in leg.log. The LEG file is written in
  // every case.
  struct Case {
    const char* what;
    std::vector<std::string> extra;
    int exitCode;
    bool mapWritten;
    bool report;
    const char* logLine;  ///< "" for none
  };
  const std::string map = path("map.png");
  const Case cases[] = {
      {"nothing asked", {}, 0, false, false, ""},
      {"map asked", {"mapfile=" + map, "mapwidth=700"}, 0, true, true, ""},
      {"width that does not read",
       {"mapfile=" + map, "mapwidth=wide"},
       1,
       false,
       true,
       "Error: Map width: not a number of pixels from 500 to 6000."},
      {"map the run cannot write",
       {"mapfile=" + path("none/map.png")},
       1,
       false,
       true,
       "Error: map \""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    std::remove(map.c_str());
    std::vector<std::string> args = {"db=" + net, "configfile=" + definition, "exportfile=" + leg};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    commandLine(args);
    window->show();
    ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }));
    EXPECT_EQ(*window->unattendedExitCode(), c.exitCode);
    EXPECT_TRUE(fileFunc_fileExists(leg));
    EXPECT_EQ(fileFunc_fileExists(map), c.mapWritten);
    EXPECT_EQ(window->lastReport() != nullptr, c.report);
    if (c.mapWritten) {
      QImage picture;
      EXPECT_TRUE(picture.load(QString::fromStdString(map), "PNG"));
      EXPECT_EQ(picture.width(), 700);
    }
    // An empty logLine means the case expects no error, so the log is not searched.
    if (*c.logLine != '\0') {
      const std::string logFile = readFile(path("leg.log"));
      EXPECT_NE(logFile.find(c.logLine), std::string::npos) << logFile;
    }
    TearDown();
  }
  SetUp();
}

// The presenter records whether either button was enabled when each box appeared, and tries to
// close the window at that moment. Both boxes must come with the buttons disabled. The window must
// stay open after the run, with both buttons enabled again, without an exit code, and with the
// error in the box.
TEST_F(RunTest, InteractiveRunShowsBoxesLocksButtonsAndStaysOpen) {
  commandLine({});
  showWithoutRun();
  window->edtDbFilename->setText(QString::fromStdString(path("missing.gdb")));
  window->edtXmlFilename->setText(QString::fromStdString(definition));
  window->edtNeplanFilename->setText(QString::fromStdString(leg));
  std::vector<bool> buttonsEnabledAtBox;
  window->setMessagePresenter([&](const std::string& message) {
    messages.push_back(message);
    buttonsEnabledAtBox.push_back(window->btnExport->isEnabled() || window->btnCancel->isEnabled());
    // Closing while the run is going on must wait for the run.
    window->close();
  });
  QTest::mouseClick(window->btnExport, Qt::LeftButton);
  EXPECT_EQ(messages,
            std::vector<std::string>({"DB-File \"" + path("missing.gdb") + "\" not found.",
                                      "Workspace can not be opened."}));
  EXPECT_EQ(buttonsEnabledAtBox, std::vector<bool>({false, false}));
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->btnExport->isEnabled());
  EXPECT_TRUE(window->btnCancel->isEnabled());
  EXPECT_FALSE(window->unattendedExitCode().has_value());
  EXPECT_NE(window->Memo1->toPlainText().toStdString().find("Error: DB-File"), std::string::npos);
}

// An interactive run writes the file, shows no box and keeps the window open. The qualifier "sde"
// is stored in the qualifier environment variable with one dot appended, and is logged without it.
TEST_F(RunTest, InteractiveRunWritesTheLegFile) {
  commandLine({});
  showWithoutRun();
  window->edtDbFilename->setText(QString::fromStdString(net));
  window->edtDBQualifier->setText(QStringLiteral("sde"));
  window->edtXmlFilename->setText(QString::fromStdString(definition));
  window->edtNeplanFilename->setText(QString::fromStdString(leg));
  window->btnExportClick();
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(fileFunc_fileExists(leg));
  EXPECT_EQ(windowsFunc_getEnvVar("qualifier"), "sde.");
  EXPECT_NE(window->Memo1->toPlainText().toStdString().find("Qualifier: sde\n"), std::string::npos);
  EXPECT_TRUE(window->isVisible());
}

// ---- Placement ----

TEST_F(MainWindowTest, PlacementIsSavedOnCloseAndRestoredAtTheNextShowing) {
  // Closing with btnCancel saves the position and size under the key built below. A new window
  // restores both, and Memo1 then follows its anchors by the growth over the designed size: 700 -
  // 508 = 192 and 600 - 531 = 69.
  commandLine({});
  showWithoutRun();
  window->move(240, 120);
  window->resize(700, 600);
  QTest::mouseClick(window->btnCancel, Qt::LeftButton);
  EXPECT_FALSE(window->isVisible());
  const std::string key = windowsSettings_getRegistryRoot(0) + "LegExport\\1920_1080\\LegExport";
  EXPECT_EQ(stored(key, "dialogXPos"), "240");
  EXPECT_EQ(stored(key, "dialogWidth"), "700");

  TfrmLegExport next;
  next.setSplashDurationMs(0);
  next.show();
  EXPECT_EQ(next.pos(), QPoint(240, 120));
  EXPECT_EQ(next.size(), QSize(700, 600));
  EXPECT_EQ(next.Memo1->geometry(), QRect(13, 177, 481 + 192, 304 + 69));
}

// A stored dialogScale of 1.5 multiplies the font and the designed geometry, while the window
// keeps its 508 x 531 size. edtDbFilename's position 13, 24 becomes 20, 36, and btnCancel's 75 x
// 25 becomes 113 x 38, each half rounded up.
TEST_F(MainWindowTest, SavedScaleScalesTheDesignKeepingTheWindowSize) {
  const std::string key = windowsSettings_getRegistryRoot(0) + "LegExport\\1920_1080\\LegExport";
  store->writeValue(SettingsHive::CurrentUser, key, "dialogXPos", "10");
  store->writeValue(SettingsHive::CurrentUser, key, "dialogScale", "1.5");
  commandLine({});
  const double pointSize = window->font().pointSizeF();
  showWithoutRun();
  EXPECT_EQ(window->size(), QSize(508, 531));
  EXPECT_DOUBLE_EQ(window->font().pointSizeF(), pointSize * 1.5);
  EXPECT_EQ(window->edtDbFilename->pos(), QPoint(20, 36));
  // The Close button keeps its scaled distance to the bottom right corner.
  EXPECT_EQ(window->btnCancel->geometry(), QRect(632 - 254, 747 - 266, 113, 38));
}

}  // namespace
