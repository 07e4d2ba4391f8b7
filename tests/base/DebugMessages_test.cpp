/*
 * Checks the debug message channel, the function guards that nest its messages and the exit guards
 * that log to a file. Each test starts from reset library state, collects messages through a hook
 * and message boxes through the UI hooks, and resets again afterwards. The guard depth in the
 * shared message state sets one ". " prefix per level, and a limit on messages inside guards
 * replaces the overflow with a single notice. Exit guards are switched on from a settings value
 * and write tab-separated lines with a CR LF ending to a file in the temporary folder.
 */
#include "base/DebugMessages.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/BaseTestSupport.h"
#include "base/Format.h"
#include "base/SettingsStore.h"
#include "base/UiHooks.h"
#include "base/WindowsFunc.h"

namespace {

struct Message {
  std::string module;
  int level;
  std::string text;
  bool operator==(const Message&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Message& m) {
  return out << "(" << m.module << "," << m.level << ",\"" << m.text << "\")";
}

// SetUp resets first so that no hook or state from an earlier test leaks in, then installs hooks
// that capture into the two vectors below; only the first UI hook, the message box, is given.
class DebugMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    basetest::resetBase();
    debug_setMessageHook([this](const std::string& module, int level, const std::string& text) {
      messages.push_back({module, level, text});
    });
    ui_setHooks({[this](const std::string& text) { boxes.push_back(text); }, nullptr, nullptr});
  }
  void TearDown() override { basetest::resetBase(); }

  std::vector<Message> messages;
  std::vector<std::string> boxes;
};

TEST_F(DebugMessagesTest, GuardsNestMessagesWithDepthPrefix) {
  debugMessage("m", 2, "outside");
  {
    // Each guard logs its own title at the depth it was made at, then raises the depth by one
    // until it is destroyed, so the outer title has no prefix and the inner one has one.
    auto outer = debug_funcGuard("m", 1, "outer()");
    auto inner = debug_funcGuard("m", 1, "inner()");
    debugMessage("m", 3, "deep");
    EXPECT_EQ(debug_messageState().guardDepth, 2);
  }
  EXPECT_EQ(debug_messageState().guardDepth, 0);
  debugMessage("", 0, "after");
  const std::vector<Message> expected = {{"m", 2, "outside"},
                                         {"m", 1, "outer()"},
                                         {"m", 1, ". inner()"},
                                         {"m", 3, ". . deep"},
                                         {"", 0, "after"}};
  EXPECT_EQ(messages, expected);
}

TEST_F(DebugMessagesTest, GuardMessageLimit) {
  // With a limit of 3, the fourth message inside the guard is dropped and a single notice from
  // module "debugMessage" takes its place. When the guard closes, messages pass again, and the
  // next guard starts its count from zero.
  debug_messageState().maxGuardMessages = 3;
  {
    auto guard = debug_funcGuard("m", 1, "start");  // issued at depth 0, not counted
    for (int i = 1; i <= 4; ++i) debugMessage("m", 2, strings_format("msg %d", i));
  }
  debugMessage("m", 2, "free again");
  {
    auto guard = debug_funcGuard("m", 1, "second");
    debugMessage("m", 2, "counted from 0");
  }
  const std::vector<Message> expected = {
      {"m", 1, "start"},
      {"m", 2, ". msg 1"},
      {"m", 2, ". msg 2"},
      {"m", 2, ". msg 3"},
      {"debugMessage", 1, "too many messages, debug is disabled"},
      {"m", 2, "free again"},
      {"m", 1, "second"},
      {"m", 2, ". counted from 0"},
  };
  EXPECT_EQ(messages, expected);
}

TEST_F(DebugMessagesTest, UnlimitedMessagesAndDisabledGuards) {
  debug_messageState().maxGuardMessages = 1;
  // With the unlimited flag set, the limit of 1 is ignored: one guard title plus three messages
  // gives 4 messages.
  debug_messageState().unlimitedGuardMessages = true;
  {
    auto guard = debug_funcGuard("m", 1, "g");
    for (int i = 0; i < 3; ++i) debugMessage("m", 2, "x");
  }
  EXPECT_EQ(messages.size(), 4u);

  messages.clear();
  debug_messageState().guardsEnabled = false;
  // With guards off, no guard object is made and the depth stays at 0, so the message gets no
  // prefix.
  EXPECT_EQ(debug_funcGuard("m", 1, "g"), nullptr);
  debugMessage("m", 0, "depth 0 passes");
  EXPECT_EQ(messages, (std::vector<Message>{{"m", 0, "depth 0 passes"}}));
}

TEST_F(DebugMessagesTest, NoHookNoFailure) {
  // Without a hook, and with a hook that throws, both the guard and the message must not let an
  // exception out.
  debug_setMessageHook(nullptr);
  auto guard = debug_funcGuard("m", 1, "g");
  EXPECT_NO_THROW(debugMessage("m", 0, "nobody listens"));
  debug_setMessageHook(
      [](const std::string&, int, const std::string&) { throw std::runtime_error("x"); });
  EXPECT_NO_THROW(debugMessage("m", 0, "hook fails"));
}

TEST_F(DebugMessagesTest, ToggleAndErrorMessageShowBoxes) {
  // Each toggle shows a message box naming the new mode; an error message shows a box and is also
  // sent to the hook with an empty module and level 0.
  debug_toggleDebugMode();
  EXPECT_TRUE(debug_isDebugMode());
  debug_toggleDebugMode();
  EXPECT_FALSE(debug_isDebugMode());
  debug_errorMessage("Datei fehlt");
  EXPECT_EQ(boxes, (std::vector<std::string>{"Debug mode on.", "Debug mode off.", "Datei fehlt"}));
  EXPECT_EQ(messages, (std::vector<Message>{{"", 0, "Datei fehlt"}}));
}

class ThrowingStore : public MemorySettingsStore {
 public:
  std::optional<std::string> readValue(SettingsHive, const std::string&,
                                       const std::string&) override {
    throw std::runtime_error("registry unavailable");
  }
};

TEST_F(DebugMessagesTest, ExitGuardSwitch) {
  struct Case {
    const char* key;
    const char* value;  // nullptr: nothing written
    bool on;
  };
  // The key is matched in any letter case, and any stored value switches the guards on, even an
  // empty one or "0". A missing value or another key leaves them off, and a store that throws
  // while being read also leaves them off.
  const Case cases[] = {
      {"SOFTWARE\\VALLOR", "", true},  // any content switches it on
      {"Software\\Vallor", "0", true},
      {"Software\\Vallor", nullptr, false},
      {"Software\\Other", "1", false},
  };
  for (const Case& c : cases) {
    MemorySettingsStore store;
    if (c.value) store.writeValue(SettingsHive::CurrentUser, c.key, "DebugExitGuard", c.value);
    debug_initExitGuards(store);
    EXPECT_EQ(debug_exitGuardsOn(), c.on) << c.key;
    EXPECT_EQ(debug_exitGuard("t") != nullptr, c.on);
  }
  ThrowingStore failing;
  debug_initExitGuards(failing);
  EXPECT_FALSE(debug_exitGuardsOn());
}

// Uses a fixed clock and switches exit guards on. tmp is declared before tmpdir because TMPDIR is
// set from its path; the members are destroyed in reverse order, so TMPDIR is restored before the
// folder goes.
class GuardFileTest : public DebugMessagesTest {
 protected:
  void SetUp() override {
    DebugMessagesTest::SetUp();
    windowsFunc_setClock([] { return dateTime_encode(2023, 12, 14, 15, 30, 12, 345); });
    MemorySettingsStore store;
    store.writeValue(SettingsHive::CurrentUser, "Software\\Vallor", "DebugExitGuard", "1");
    debug_initExitGuards(store);
  }
  basetest::TempFolder tmp;
  basetest::ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
};

// Splits text at each CR LF; any text after the last CR LF is not returned and fails the check, so
// every line must end with CR LF.
std::vector<std::string> splitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find("\r\n"); end != std::string::npos;
       end = text.find("\r\n", start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
  return lines;
}

TEST_F(GuardFileTest, HeaderOnceAndOneLinePerEvent) {
  // The file name is the temporary folder, "DebugGuard_", the month and day from the clock, the
  // process id padded to at least four digits, and ".txt".
  const std::string expectedName =
      tmp.file("DebugGuard_1214_") + strings_format("%.4d", static_cast<int>(getpid())) + ".txt";
  ASSERT_EQ(debug_guardFilename(), expectedName);
  std::int64_t firstId = 0;
  {
    auto guard = debug_exitGuard("TMsXmlParser");
    ASSERT_NE(guard, nullptr);
    firstId = guard->FGuardId;
    // After the first entry the file holds four lines: the column names of the machine header, its
    // values, the column names of the events, and the Entry event.
    EXPECT_EQ(splitCrLf(basetest::readFile(expectedName)).size(), 4u);
  }
  auto second = debug_exitGuard("Second");
  EXPECT_GT(second->FGuardId, firstId);

  const std::vector<std::string> lines = splitCrLf(basetest::readFile(expectedName));
  // The header is written once: the Exit of the first guard and the Entry of the second add one
  // line each, giving 6.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "Date\tComputerName\tUserName\tDecimalComma");
  EXPECT_EQ(strings_splitText(lines[1], '\t', '\0').size(), 4u);
  EXPECT_EQ(lines[1].substr(0, 11), "14.12.2023\t");
  EXPECT_EQ(lines[1].back(), '.');
  EXPECT_EQ(lines[2], "LogTime\tModule\tGuardId\tType\tTitle\tInfo");
  const std::string id = std::to_string(firstId);
  EXPECT_EQ(lines[3], "12.14 15:30:12.345\tbase_tests\t" + id + "\tExitGuard\tTMsXmlParser\tEntry");
  EXPECT_EQ(lines[4], "12.14 15:30:12.345\tbase_tests\t" + id + "\tExitGuard\tTMsXmlParser\tExit");
  EXPECT_EQ(lines[5].substr(lines[5].size() - 12), "Second\tEntry");
  // Ids count nanoseconds on top of the whole seconds since 1 January 2000.
  EXPECT_GT(firstId, 754000000LL * 1000000000LL);
}

TEST_F(GuardFileTest, LockedFileLosesTheEventQuietly) {
  const std::string path = debug_guardFilename();
  // A second descriptor takes an exclusive lock on the guard file, so the guard's write fails; the
  // event must be lost without an exception and without any text reaching the file.
  const int holder = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  EXPECT_NO_THROW({ auto guard = debug_exitGuard("blocked"); });
  EXPECT_EQ(basetest::readFile(path), "");
  close(holder);
  { auto guard = debug_exitGuard("free"); }
  EXPECT_EQ(splitCrLf(basetest::readFile(path)).size(), 5u);
}

TEST_F(GuardFileTest, MissingFolderLosesTheEventQuietly) {
  // TMPDIR points to a folder that does not exist, and the guards are set up again under it; the
  // event must be lost without an exception and no file may be made.
  basetest::ScopedEnv gone("TMPDIR", tmp.file("missing").c_str());
  MemorySettingsStore store;
  store.writeValue(SettingsHive::CurrentUser, "Software\\Vallor", "DebugExitGuard", "1");
  debug_initExitGuards(store);
  EXPECT_NO_THROW({ auto guard = debug_exitGuard("x"); });
  EXPECT_FALSE(fileFunc_fileExists(debug_guardFilename()));
}

}  // namespace
