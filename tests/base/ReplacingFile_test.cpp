/*
 * Tests TReplacingFile and TReplacingFileByName, which prepare new content beside a target and put
 * it in place only on commit. TReplacingFile runs in both modes: Automatic, where temporaryName is
 * empty when an unnamed file can be used, and NamedTemporary. TReplacingFileByName gives a path in
 * a private folder to a writer that makes its own files, as SQLite does with its journal. The
 * tests check that the target keeps its old content until commit and that nothing stays without
 * commit or after SIGINT or SIGTERM. They also check that links are followed and kept, pipes are
 * written through, bad targets throw, and leftovers of ended processes on this host are removed.
 */
#include "base/ReplacingFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "base/BaseTestSupport.h"

namespace {

namespace fs = std::filesystem;
using Mode = TReplacingFile::TMode;

// Returns the sorted names in a folder, so a test can compare the whole content, leftover
// temporaries included, in a fixed order.
std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string hostName() {
  char name[256] = {};
  // One byte less than the buffer is passed, so the zeroed last byte ends the string even if the
  // name is cut.
  gethostname(name, sizeof name - 1);
  return name;
}

// Forks a child that exits at once and reaps it, so the returned id belongs to a process that has
// ended; the stale-file tests build the names of a dead writer from it.
pid_t endedProcessId() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

class ReplacingFileTest : public ::testing::TestWithParam<Mode> {
 protected:
  basetest::TempFolder tmp;
};

TEST_P(ReplacingFileTest, TargetChangesOnlyWhenTheNewContentIsComplete) {
  tmp.write("leg.csv", "old");
  {
    TReplacingFile file(tmp.file("leg.csv"), GetParam());
    file.write("new ");
    file.write(std::string(200000, 'x'));  // beyond one buffer
    // The target still reads old although part of the new content has already been written out.
    EXPECT_EQ(basetest::readFile(tmp.file("leg.csv")), "old");
    EXPECT_EQ(file.temporaryName().empty(), GetParam() == Mode::Automatic)
        << "an unnamed file where the file system allows";
    file.commit();
  }
  EXPECT_EQ(basetest::readFile(tmp.file("leg.csv")), "new " + std::string(200000, 'x'));
  // Commit leaves only the target, with no temporary file beside it.
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"leg.csv"});
}

TEST_P(ReplacingFileTest, WithoutCommitNothingChangesAndNothingStays) {
  tmp.write("leg.csv", "old");
  {
    TReplacingFile file(tmp.file("leg.csv"), GetParam());
    file.write("half");
  }
  // Leaving the scope without commit discards the half-written content.
  EXPECT_EQ(basetest::readFile(tmp.file("leg.csv")), "old");
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"leg.csv"});
}

TEST_P(ReplacingFileTest, LongestFileNameWorks) {
  // 251 n plus .csv make 255 bytes, the longest name Linux file systems commonly allow, so no
  // temporary name longer than the target's would fit.
  const std::string name = std::string(251, 'n') + ".csv";
  TReplacingFile file(tmp.file(name), GetParam());
  file.write("x");
  file.commit();
  EXPECT_EQ(basetest::readFile(tmp.file(name)), "x");
}

TEST_P(ReplacingFileTest, LinksAreFollowedAndStay) {
  fs::create_directory(tmp.file("real"));
  tmp.write("real/leg.csv", "old");
  // link1 is relative to its own folder, link2 points to link1 by absolute path, and dangling
  // points to a file that does not yet exist.
  fs::create_symlink("real/leg.csv", tmp.file("link1"));
  fs::create_symlink(tmp.file("link1"), tmp.file("link2"));
  fs::create_symlink("real/new.csv", tmp.file("dangling"));
  for (const char* link : {"link2", "dangling"}) {
    TReplacingFile file(tmp.file(link), GetParam());
    file.write(link);
    file.commit();
    // The name written stays a symlink, and the content is read back through it.
    EXPECT_TRUE(fs::is_symlink(tmp.file(link)));
    EXPECT_EQ(basetest::readFile(tmp.file(link)), link);
  }
  // Both writes landed in real: link2 went through link1 into leg.csv, and dangling created
  // new.csv.
  EXPECT_EQ(entries(tmp.file("real")), (std::vector<std::string>{"leg.csv", "new.csv"}));
}

TEST_P(ReplacingFileTest, PipesAreWrittenThrough) {
  const std::string fifo = tmp.file("leg.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opened for reading and writing, the pipe never blocks its writer.
  const int reader = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  {
    // A pipe is not replaced; the test expects its reader to receive the content at commit.
    TReplacingFile file(fifo, GetParam());
    file.write("through the pipe");
    file.commit();
  }
  char received[64] = {};
  // 16 is the length of "through the pipe"; the zeroed 64-byte buffer keeps the text terminated.
  EXPECT_EQ(read(reader, received, sizeof received), 16);
  close(reader);
  EXPECT_EQ(std::string(received), "through the pipe");
  struct stat status {};
  ASSERT_EQ(stat(fifo.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "the pipe stays a pipe";
}

TEST_P(ReplacingFileTest, TargetsThatCannotBeWrittenThrow) {
  fs::create_directory(tmp.file("folder"));
  for (const std::string& target :
       {tmp.file("folder"), tmp.file("missing/leg.csv"), std::string()}) {
    EXPECT_THROW(TReplacingFile(target, GetParam()), std::system_error) << target;
  }
  // The failed attempts leave nothing behind in the folder.
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"folder"});
}

INSTANTIATE_TEST_SUITE_P(Modes, ReplacingFileTest,
                         ::testing::Values(Mode::Automatic, Mode::NamedTemporary),
                         [](const ::testing::TestParamInfo<Mode>& param) {
                           // Names the two instantiations in the test output.
                           return param.param == Mode::Automatic ? "Automatic" : "NamedTemporary";
                         });

// A process ended by SIGINT or SIGTERM while it writes takes its named temporary file
// with it; one that ignores the signal goes on and writes the file.
TEST(ReplacingFileSignals, TerminatedWriterRemovesItsTemporaryFile) {
  struct Case {
    int signal;
    bool ignoredBefore;
  };
  // SIGTERM and SIGINT with default handling, then SIGTERM already ignored before the writer is
  // made.
  const Case cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGTERM, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    basetest::TempFolder tmp;
    tmp.write("leg.csv", "old");
    // Flushes stdio before fork, so the child cannot print the parent's pending output a second
    // time.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      // The signal is ignored before the writer exists. The test expects it to stay ignored, so
      // raise returns and commit runs.
      if (c.ignoredBefore) std::signal(c.signal, SIG_IGN);
      TReplacingFile file(tmp.file("leg.csv"), Mode::NamedTemporary);
      file.write("new");
      raise(c.signal);
      file.commit();
      // _exit skips exit handlers and gtest teardown in the child, and status 7 shows it reached
      // the end.
      _exit(7);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (c.ignoredBefore) {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 7);
      EXPECT_EQ(basetest::readFile(tmp.file("leg.csv")), "new");
    } else {
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), c.signal) << "the signal still ends the process";
      // The killed writer left the old target untouched.
      EXPECT_EQ(basetest::readFile(tmp.file("leg.csv")), "old");
    }
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"leg.csv"});
  }
}

TEST(ReplacingFileStale, TemporaryFilesOfEndedProcessesOfThisComputerGo) {
  basetest::TempFolder tmp;
  const std::string host = hostName();
  const std::string ended = std::to_string(endedProcessId());
  const std::string running = std::to_string(getpid());
  struct Case {
    std::string name;
    bool removed;
  };
  // Only the first name is stale: this host, an ended process, a suffix of the expected form and
  // .tmp. Each other name differs in one part: a running process, another host, a suffix of
  // another form, another extension, or an ordinary file.
  const std::vector<Case> cases = {
      {".legexport-" + host + "-" + ended + "-0badf00d.tmp", true},
      {".legexport-" + host + "-" + running + "-00c0ffee.tmp", false},
      {".legexport-other-host-" + ended + "-0badf00d.tmp", false},
      {".legexport-" + host + "-" + ended + "-short.tmp", false},
      {".legexport-" + host + "-" + ended + "-0badf00d.csv", false},
      {"leg.csv", false},
  };
  for (const Case& c : cases) tmp.write(c.name, "x");
  // The result counts the entries removed, here exactly one.
  EXPECT_EQ(replacingFile_removeStaleTemporaries(tmp.path()), 1);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(tmp.file(c.name)), !c.removed) << c.name;
  // Writing a file cleans its folder too.
  tmp.write(cases[0].name, "x");
  // Making a writer for a file in the folder clears stale temporaries there before any commit.
  TReplacingFile file(tmp.file("leg.csv"));
  EXPECT_FALSE(fs::exists(tmp.file(cases[0].name)));
}

// The private folders of writers by name that a killed process left go with their
// SQLite journals; those of running processes stay, and a link of such a name is never
// followed.
TEST(ReplacingFileStale, PrivateFoldersOfEndedProcessesGoWithTheirContent) {
  basetest::TempFolder tmp;
  const std::string prefix = ".legexport-" + hostName() + "-";
  // One folder is named as a stale temporary of an ended process, one belongs to this running
  // process, and one is an ordinary folder. Each holds a half file and its journal.
  const std::string ended = prefix + std::to_string(endedProcessId()) + "-0badf00d.tmp";
  const std::string running = prefix + std::to_string(getpid()) + "-00c0ffee.tmp";
  // A second ended child gives another name that would count as stale, but it is made a symlink to
  // keep.
  const std::string link = prefix + std::to_string(endedProcessId()) + "-deadbeef.tmp";
  for (const std::string& folder : {ended, running, std::string("keep")}) {
    fs::create_directory(tmp.file(folder));
    tmp.write(folder + "/report.gpkg", "half");
    tmp.write(folder + "/report.gpkg-journal", "journal");
  }
  fs::create_directory_symlink(tmp.file("keep"), tmp.file(link));
  // Only the ended process's folder is removed, with its content. The link is neither followed
  // into keep nor removed.
  EXPECT_EQ(replacingFile_removeStaleTemporaries(tmp.path()), 1);
  EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{running, link, "keep"}));
  EXPECT_EQ(entries(tmp.file("keep")),
            (std::vector<std::string>{"report.gpkg", "report.gpkg-journal"}));
}

// ---- Writers that make their file by name ----

/// What SQLite does: the database file and a journal beside it.
void writeLikeSqlite(const std::string& path, const std::string& content) {
  // Writes the journal first and the file after, both by name in the folder of path.
  std::ofstream(path + "-journal", std::ios::binary) << "journal";
  std::ofstream(path, std::ios::binary) << content;
}

TEST(ReplacingFileByName, TargetChangesOnlyWhenTheFileIsComplete) {
  basetest::TempFolder tmp;
  tmp.write("report.gpkg", "old");
  {
    TReplacingFileByName file(tmp.file("report.gpkg"), "report.gpkg");
    const fs::path folder = fs::path(file.path()).parent_path();
    EXPECT_EQ(fs::path(file.path()).filename(), "report.gpkg");
    EXPECT_EQ(folder.parent_path(), fs::path(tmp.path()));
    // The private folder's name starts with .legexport-, the host and this process id, the form
    // the stale cleanup looks for.
    EXPECT_EQ(folder.filename().string().rfind(
                  ".legexport-" + hostName() + "-" + std::to_string(getpid()) + "-", 0),
              0u);
    EXPECT_EQ(folder.extension(), ".tmp");
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all)
        << "a folder of the writer's own";
    writeLikeSqlite(file.path(), "new");
    // The writer has made the file and its journal, yet the target is unchanged.
    EXPECT_EQ(basetest::readFile(tmp.file("report.gpkg")), "old");
    file.commit();
  }
  EXPECT_EQ(basetest::readFile(tmp.file("report.gpkg")), "new");
  // Commit put the file in place and left neither the private folder nor the journal.
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"report.gpkg"});
}

TEST(ReplacingFileByName, WithoutCommitNothingChangesAndNothingStays) {
  basetest::TempFolder tmp;
  tmp.write("report.gpkg", "old");
  {
    TReplacingFileByName file(tmp.file("report.gpkg"), "report.gpkg");
    writeLikeSqlite(file.path(), "half");
  }
  EXPECT_EQ(basetest::readFile(tmp.file("report.gpkg")), "old");
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"report.gpkg"});
}

TEST(ReplacingFileByName, LongNamesLinksAndPipes) {
  basetest::TempFolder tmp;
  // 250 n plus .gpkg make 255 bytes.
  const std::string longName = std::string(250, 'n') + ".gpkg";
  fs::create_directory(tmp.file("real"));
  tmp.write("real/report.gpkg", "old");
  fs::create_symlink("real/report.gpkg", tmp.file("link.gpkg"));
  fs::create_symlink("real/new.gpkg", tmp.file("dangling.gpkg"));
  for (const std::string& name :
       {longName, std::string("link.gpkg"), std::string("dangling.gpkg")}) {
    SCOPED_TRACE(name.substr(0, 20));
    TReplacingFileByName file(tmp.file(name), "report.gpkg");
    // Each target receives its own name as content, so the checks can tell the targets apart.
    writeLikeSqlite(file.path(), name);
    file.commit();
    EXPECT_EQ(basetest::readFile(tmp.file(name)), name);
  }
  EXPECT_TRUE(fs::is_symlink(tmp.file("link.gpkg")));
  EXPECT_TRUE(fs::is_symlink(tmp.file("dangling.gpkg")));
  // link.gpkg wrote into real/report.gpkg, and dangling.gpkg created real/new.gpkg.
  EXPECT_EQ(entries(tmp.file("real")), (std::vector<std::string>{"new.gpkg", "report.gpkg"}));

  const std::string fifo = tmp.file("report.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  {
    TReplacingFileByName file(fifo, "report.gpkg");
    // The content made in the private folder is expected to reach the pipe at commit.
    writeLikeSqlite(file.path(), "through the pipe");
    file.commit();
  }
  char received[64] = {};
  EXPECT_EQ(read(reader, received, sizeof received), 16);
  close(reader);
  EXPECT_EQ(std::string(received), "through the pipe");
  // No private folder or journal remains beside the targets.
  EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{"dangling.gpkg", "link.gpkg", longName,
                                                           "real", "report.fifo"}));
}

TEST(ReplacingFileByName, TargetsThatCannotBeWrittenThrow) {
  basetest::TempFolder tmp;
  fs::create_directory(tmp.file("folder"));
  for (const std::string& target :
       {tmp.file("folder"), tmp.file("missing/report.gpkg"), std::string()}) {
    EXPECT_THROW(TReplacingFileByName(target, "report.gpkg"), std::system_error) << target;
  }
  // Bad targets throw before any private folder is left in the folder.
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"folder"});
}

// SIGINT or SIGTERM while the writer works take the private folder, the file and its
// journal with them.
TEST(ReplacingFileByName, TerminatedWriterRemovesItsFolder) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    basetest::TempFolder tmp;
    tmp.write("report.gpkg", "old");
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      TReplacingFileByName file(tmp.file("report.gpkg"), "report.gpkg");
      writeLikeSqlite(file.path(), "new");
      raise(signal);
      file.commit();
      _exit(7);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(basetest::readFile(tmp.file("report.gpkg")), "old");
    // The process still died of the signal, and its private folder, file and journal are gone.
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"report.gpkg"});
  }
}

TEST(ReplacingFileFinalPath, FollowsLinksAlsoToFilesNotYetThere) {
  basetest::TempFolder tmp;
  fs::create_directory(tmp.file("real"));
  tmp.write("real/leg.csv", "x");
  fs::create_symlink("real/leg.csv", tmp.file("link1"));
  fs::create_symlink(tmp.file("link1"), tmp.file("link2"));
  fs::create_symlink("real/new.csv", tmp.file("dangling"));
  // A link to itself, which can never resolve.
  fs::create_symlink("loop", tmp.file("loop"));
  // Both steps of the chain are followed to the absolute path of the final file.
  EXPECT_EQ(replacingFile_finalPath(tmp.file("link2")), tmp.file("real/leg.csv"));
  // The missing end of a dangling link is still returned.
  EXPECT_EQ(replacingFile_finalPath(tmp.file("dangling")), tmp.file("real/new.csv"));
  EXPECT_EQ(replacingFile_finalPath(tmp.file("plain.csv")), tmp.file("plain.csv"));
  // /dev/fd/1 comes back unchanged rather than resolved to whatever the descriptor refers to.
  EXPECT_EQ(replacingFile_finalPath("/dev/fd/1"), "/dev/fd/1");
  // For a loop, the function stops and returns a path that still ends in loop.
  EXPECT_EQ(fs::path(replacingFile_finalPath(tmp.file("loop"))).filename(), "loop");
}

}  // namespace
