/*
 * Tests the process-level helpers of base/WindowsFunc.h: command-line parameters, environment
 * variables, the clock with its offset correction, message processing, and the progress hook with
 * its throttling. The fixture resets the shared base state before and after each test and installs
 * FakeClock, so every time-dependent result follows only from advanceMs calls. Progress reports
 * are captured as (percent, text) pairs in calls.
 */
#include "base/WindowsFunc.h"

#include <gtest/gtest.h>

#include "base/BaseTestSupport.h"
#include "base/UiHooks.h"

namespace {

// One millisecond as a fraction of a day, the unit TDateTime counts in, since a day has 86 400 000
// ms.
constexpr double kMs = 1.0 / 86400000;

/// A clock that only moves when the test says so.
struct FakeClock {
  TDateTime now = dateTime_encode(2023, 12, 14, 8, 0, 0);
  void install() {
    windowsFunc_setClock([this] { return now; });
  }
  void advanceMs(double ms) { now += ms * kMs; }
};

class WindowsFuncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    basetest::resetBase();
    clock.install();
  }
  void TearDown() override { basetest::resetBase(); }

  void recordProgress() {
    progress_setHook(
        [this](int percent, const std::string& text) { calls.emplace_back(percent, text); });
  }

  FakeClock clock;
  std::vector<std::pair<int, std::string>> calls;
};

TEST_F(WindowsFuncTest, GetParamValueForms) {
  struct Case {
    std::vector<std::string> args;
    std::string name, expected;
  };
  // The dash form wins over the plain form in either order, and names ignore letter case. A whole
  // number selects an argument by index, and an absent name or index gives an empty text.
  const Case cases[] = {
      {{"prog", "-DB=C:\\x.gdb", "db=D:\\y.gdb"}, "db", "C:\\x.gdb"},  // "-" form first
      {{"prog", "db=D:\\y.gdb", "-db=C:\\x.gdb"}, "db", "C:\\x.gdb"},
      {{"prog", "-DB=C:\\x.gdb", "db=D:\\y.gdb"}, "2", "db=D:\\y.gdb"},
      {{"prog", "a"}, "0", "/prog"},
      {{"/prog", "a"}, "0", "/prog"},
      {{"prog", "a"}, "5", ""},
      {{"/prog", "a"}, "1x", "/prog"},  // not a whole number: argument 0
      {{"prog", "dbx=1"}, "db", ""},
      {{"prog", "configfile=C:\\My Defs\\Export.XML"}, "CONFIGFILE", "C:\\My Defs\\Export.XML"},
      {{"prog", "db="}, "db", ""},
      {{"qualifier=x"}, "qualifier", ""},  // the program path is no parameter
      {{"prog", "qualifier= a b "}, "qualifier", " a b "},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // Cases write "prog" for short. It becomes "/prog", so argument 0 reads back as "/prog" in
    // both forms.
    if (args[0] == "prog") args[0] = "/prog";
    windowsFunc_setCommandLine(args);
    EXPECT_EQ(windowsFunc_getParamValue(c.name), c.expected) << c.name << " " << c.args.size();
  }
}

TEST_F(WindowsFuncTest, EnvironmentVariables) {
  basetest::ScopedEnv guard("LEGEXPORT_TEST_VAR", nullptr);
  EXPECT_EQ(windowsFunc_getEnvVar("LEGEXPORT_TEST_VAR"), "");
  windowsFunc_setEnvVar("LEGEXPORT_TEST_VAR", "Grüße");
  EXPECT_EQ(windowsFunc_getEnvVar("LEGEXPORT_TEST_VAR"), "Grüße");
  windowsFunc_setEnvVar("LEGEXPORT_TEST_VAR", "");
  // An empty value leaves the variable set rather than removing it, yet it reads back empty, just
  // like an unset one.
  EXPECT_NE(std::getenv("LEGEXPORT_TEST_VAR"), nullptr);  // set, to the empty text
  EXPECT_EQ(windowsFunc_getEnvVar("LEGEXPORT_TEST_VAR"), "");
}

TEST_F(WindowsFuncTest, NowAddsTheTimeOffsetCorrection) {
  struct Case {
    const char* value;
    int seconds;
  };
  // Corrections from -600 to 600 seconds apply. Values outside that range, text that is not a
  // number and an unset variable all give no offset.
  const Case cases[] = {{"30", 30},  {"-600", -600}, {"600", 600}, {"601", 0},
                        {"-601", 0}, {"abc", 0},     {nullptr, 0}};
  for (const Case& c : cases) {
    basetest::ScopedEnv env("timeOffsetCorrectionSecs", c.value);
    windowsFunc_reset();  // the variable is read once, at the first use after a reset
    clock.install();
    EXPECT_NEAR((windowsFunc_now() - clock.now) * 86400, c.seconds, 1e-3)
        << (c.value ? c.value : "unset");
    // Changing the variable after the first read has no effect until the next reset.
    setenv("timeOffsetCorrectionSecs", "100", 1);
    EXPECT_NEAR((windowsFunc_now() - clock.now) * 86400, c.seconds, 1e-3) << "read only once";
  }
}

TEST_F(WindowsFuncTest, ProcessMessages) {
  int passes = 0;
  // Only the third hook is given; it counts the passes that message processing makes.
  ui_setHooks({nullptr, nullptr, [&] { ++passes; }});
  windowsFunc_processMessages(false);  // always processing is on at start
  EXPECT_EQ(passes, 1);
  windowsFunc_setAlwaysProcessMessages(false);
  clock.advanceMs(500);
  windowsFunc_processMessages(false);
  EXPECT_EQ(passes, 1);
  windowsFunc_processMessages(true);
  EXPECT_EQ(passes, 2);
  // Unforced calls run a pass only once about a second has passed since the last pass: 999 ms
  // after the forced pass is too soon, and 1001 ms is enough.
  clock.advanceMs(999);
  windowsFunc_processMessages(false);
  EXPECT_EQ(passes, 2);
  clock.advanceMs(2);
  windowsFunc_processMessages(false);
  EXPECT_EQ(passes, 3);
}

TEST_F(WindowsFuncTest, ProgressPercentRoundsHalvesToEven) {
  struct Case {
    int max;
    std::vector<int> positions;
    std::vector<int> percents;
  };
  // Percent is pos * 100 / max, rounded half to even; for max 3, pos 2 gives 66.67 and so 67.
  // Repeated percentages are dropped and max 0 reports nothing. A position of 1999999999 out of
  // 2000000000 gives 99.99999995, which rounds to 100.
  const Case cases[] = {
      {200, {1, 2, 3}, {1, 2}},      // 0.5 -> 0, 1.0 -> 1, 1.5 -> 2
      {200, {5, 7}, {2, 4}},         // 2.5 -> 2, 3.5 -> 4
      {8, {1, 2, 3}, {12, 25, 38}},  // 12.5 -> 12, 37.5 -> 38
      {3, {1, 2, 3}, {33, 67, 100}},
      {4, {4, 4, 0}, {100, 0}},  // unchanged percentages are not reported
      {0, {1, 50, 100}, {}},
      {2000000000, {1999999999, 2000000000}, {100}},  // no overflow in pos * 100
  };
  for (const Case& c : cases) {
    windowsFunc_reset();
    calls.clear();
    recordProgress();
    progress_setMax(c.max);
    for (int pos : c.positions) progress_setPosition(pos);
    std::vector<int> percents;
    for (const auto& call : calls) percents.push_back(call.first);
    EXPECT_EQ(percents, c.percents) << "max " << c.max;
  }
}

TEST_F(WindowsFuncTest, ProgressTextIsThrottledToTenMilliseconds) {
  recordProgress();
  progress_setMax(4);
  progress_setPosition(1);  // 25 %
  calls.clear();
  clock.advanceMs(11);
  progress_setText("first");
  clock.advanceMs(4);
  progress_setText("second");  // stored, not reported
  clock.advanceMs(4);
  progress_setText("third");  // 8 ms since "first": still too soon
  progress_setPosition(2);    // reports the stored text
  // "fourth" comes 11 ms after "first" and is reported although only 3 ms follow the position
  // report, so the 10 ms interval counts from the last reported text.
  clock.advanceMs(3);
  progress_setText("fourth");
  const std::vector<std::pair<int, std::string>> expected = {
      {25, "first"}, {50, "third"}, {50, "fourth"}};
  EXPECT_EQ(calls, expected);
}

TEST_F(WindowsFuncTest, ProgressTextWithoutMaxReportsZero) {
  recordProgress();
  progress_setMax(0);
  progress_setPosition(7);
  clock.advanceMs(20);
  progress_setText("Lade Daten...");
  // Without a maximum the percent is 0. With no hook set, text updates must not throw.
  EXPECT_EQ(calls, (std::vector<std::pair<int, std::string>>{{0, "Lade Daten..."}}));
  progress_setHook(nullptr);
  clock.advanceMs(20);
  EXPECT_NO_THROW(progress_setText("no hook"));
}

TEST_F(WindowsFuncTest, ProgramAndUserNames) {
  // The application name defaults to the name of the test binary, and the program folder is the
  // folder that holds it.
  EXPECT_EQ(windowsFunc_getAppName(), "base_tests");
  windowsFunc_setAppName("LegExport");
  EXPECT_EQ(windowsFunc_getAppName(), "LegExport");
  EXPECT_TRUE(fileFunc_fileExists(windowsFunc_getProgramFolder() + "/base_tests"));
  windowsFunc_setProgramFolder("/opt/x");
  EXPECT_EQ(windowsFunc_getProgramFolder(), "/opt/x");
  EXPECT_FALSE(windowsFunc_getUserName().empty());
  EXPECT_FALSE(windowsFunc_getComputerName().empty());
}

}  // namespace
