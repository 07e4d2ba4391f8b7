#include "base/FileFunc.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "base/BaseTestSupport.h"

namespace {

bool allDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

/// prefix + "yyyymmddhhnnsszzz" + "_" + a number from 10000 to 99999 + suffix
bool isStampedName(const std::string& name, const std::string& prefix, const std::string& suffix) {
  // For an empty prefix and the suffix ".dgf", a matching name is 17 + 1 + 5 + 4 = 27 characters
  // long.
  const std::size_t length = prefix.size() + 17 + 1 + 5 + suffix.size();
  if (name.size() != length || name.rfind(prefix, 0) != 0 ||
      name.substr(length - suffix.size()) != suffix) {
    return false;
  }
  const std::string stamp = name.substr(prefix.size(), 17);
  const std::string number = name.substr(prefix.size() + 18, 5);
  // The stamp must start with "20", and the number may not start with a zero.
  return allDigits(stamp) && stamp.rfind("20", 0) == 0 && name[prefix.size() + 17] == '_' &&
         allDigits(number) && number[0] != '0';
}

class FileFuncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    basetest::resetBase();
    windowsFunc_setAppName("LegExport");
  }
  void TearDown() override { basetest::resetBase(); }

  basetest::TempFolder tmp;
  basetest::ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
};

TEST_F(FileFuncTest, NormalizePath) {
  struct Case {
    std::string in, out;
  };
  // A run of separators collapses to one, except that a leading double separator is kept as a
  // network root. A ".." removes the part before it; with nothing left before it, only the rest
  // remains, and a leading ".." in a relative path is kept.
  const Case cases[] = {
      {"/data//net/../out.dgf", "/data/out.dgf"},
      {"//server//share/x", "//server/share/x"},
      {"//server////share", "//server/share"},
      {"a////b", "a/b"},  // up to four separators become one
      {"/a/b/../c", "/a/c"},
      {"a/b/../../c", "c"},
      {"data/../x", "x"},  // nothing before the step: only the rest remains
      {"/../x", "/x"},     // but the root stays a root
      {"/a/../../x", "/x"},
      {"a\\\\b", "a\\\\b"},  // a backslash is an ordinary character here
      {"../x", "../x"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string path = c.in;
    fileFunc_normalizePath(path);
    EXPECT_EQ(path, c.out) << c.in;
  }
}

TEST_F(FileFuncTest, NormalizeFolder) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"/tmp/x/", "/tmp/x"}, {"/tmp//x//", "/tmp/x"}, {"/tmp/x", "/tmp/x"}, {"/", "/"}};
  for (const Case& c : cases) {
    std::string path = c.in;
    fileFunc_normalizeFolder(path);
    EXPECT_EQ(path, c.out) << c.in;
  }
}

TEST_F(FileFuncTest, ExtensionsAndFolders) {
  struct Case {
    std::string name, extension, withLog, folder;
  };
  // The extension starts at the last dot in the whole name, replacing it gives the new extension,
  // a name without a dot gets the new one added, and the folder is everything before the last
  // separator.
  const Case cases[] = {
      {"/a.b/file", ".b/file", "/a.log", "/a.b"},  // the search does not stop at folders
      {"/data/net.tar.gz", ".gz", "/data/net.tar.log", "/data"},
      {"name", "", "name.log", ""},
      {"/x.", ".", "/x.log", "/"},
      {"Straße.dgf", ".dgf", "Straße.log", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fileFunc_getExtension(c.name), c.extension) << c.name;
    EXPECT_EQ(fileFunc_removeExtension(c.name, ".log"), c.withLog) << c.name;
    EXPECT_EQ(fileFunc_getFolder(c.name), c.folder) << c.name;
  }
}

TEST_F(FileFuncTest, PrivateTempFolderIsMadeOnceBelowTheSystemOne) {
  EXPECT_EQ(fileFunc_getSystemTempFolder(), tmp.path());
  const std::string folder = fileFunc_getTempFolder();
  EXPECT_TRUE(fileFunc_directoryExists(folder));
  EXPECT_EQ(fileFunc_getFolder(folder), tmp.path());
  // The folder below the system one is the app name, "_" and a stamp; a second call must return
  // the same path rather than make a new folder.
  EXPECT_TRUE(isStampedName(folder.substr(tmp.path().string().size() + 1), "LegExport_", ""))
      << folder;
  EXPECT_EQ(fileFunc_getTempFolder(), folder);
}

// A temporary folder that does not exist is never made: the private folder is missing,
// and files to build locally are built in place.
TEST_F(FileFuncTest, MissingSystemTempFolderIsNotMade) {
  const basetest::ScopedEnv missing{"TMPDIR", tmp.file("missing").c_str()};
  // The reset drops the cached folders so that the changed TMPDIR is read again.
  fileFunc_reset();
  const std::string folder = fileFunc_getTempFolder();
  EXPECT_EQ(fileFunc_getFolder(folder), tmp.file("missing"));
  EXPECT_FALSE(std::filesystem::exists(tmp.file("missing")));
  EXPECT_EQ(fileFunc_getLocalTempFile("out.dgf"), "out.dgf");
  EXPECT_FALSE(std::filesystem::exists(tmp.file("missing")));
}

TEST_F(FileFuncTest, PrivateTempFolderGoesWhenTheProcessEnds) {
  // Output buffers are flushed before the fork so that text waiting in them is not written twice,
  // once by each process.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    // The child makes the folder, leaves a file in it and ends normally.
    std::ofstream(fileFunc_getTempFolder() + "/left.dgf") << "x";
    // std::exit ends the child normally, so handlers run at process end are called; the parent
    // then expects the child's folder and its file to be gone.
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "the child's folder is gone";
}

TEST_F(FileFuncTest, LocalTempFile) {
  const std::string local = tmp.file("out.dgf");
  const std::string localInNewFolder =
      tmp.file("new/sub/out.dgf");  // nearest existing ancestor decides
  // A target on a local file system is returned unchanged, even when its folder does not exist
  // yet.
  EXPECT_TRUE(fileFunc_isLocalFileSystem(tmp.path()));
  EXPECT_EQ(fileFunc_getLocalTempFile(local), local);
  EXPECT_EQ(fileFunc_getLocalTempFile(localInNewFolder), localInNewFolder);

  struct Case {
    std::string target, extension;
  };
  // Each of these relative targets gets a stamped name in the private folder ending in the
  // expected extension, and the set checks that no two names are the same.
  const Case cases[] = {{"out.dgf", ".dgf"}, {"net.v2/out", ""}, {"sub/a.b.log", ".log"}};
  std::set<std::string> names;
  for (const Case& c : cases) {
    const std::string temp = fileFunc_getLocalTempFile(c.target);
    EXPECT_EQ(fileFunc_getFolder(temp), fileFunc_getTempFolder()) << c.target;
    EXPECT_TRUE(isStampedName(temp.substr(temp.rfind('/') + 1), "", c.extension)) << temp;
    names.insert(temp);
  }
  EXPECT_EQ(names.size(), std::size(cases));
}

TEST_F(FileFuncTest, HasWriteAccess) {
  // The probe must leave an existing folder empty again; a missing path, a plain file and an empty
  // path are not writable folders.
  EXPECT_TRUE(fileFunc_hasWriteAccess(tmp.path()));
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "the probe is removed";
  EXPECT_FALSE(fileFunc_hasWriteAccess(tmp.file("missing")));
  tmp.write("plain.txt", "x");
  EXPECT_FALSE(fileFunc_hasWriteAccess(tmp.file("plain.txt")));
  EXPECT_FALSE(fileFunc_hasWriteAccess(""));
}

TEST_F(FileFuncTest, HasWriteAccessNeverTouchesAnExistingFile) {
  // A file already in the folder must keep its content over 50 probes, and no probe file may
  // remain beside it.
  tmp.write("writeaccesstest.wat", "kept by the user");
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(fileFunc_hasWriteAccess(tmp.path()));
  EXPECT_EQ(basetest::readFile(tmp.file("writeaccesstest.wat")), "kept by the user");
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1u) << "no probe left";
}

TEST_F(FileFuncTest, ReadTextLinesDetectsTheEncoding) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Each case holds the same two lines in a different encoding and with different line ends, and
  // each must give the same two lines back.
  const Case cases[] = {
      {"utf8", "Grüße\r\n€ x\r\n"},
      {"utf8 bom, lf", "\xEF\xBB\xBFGrüße\n€ x"},
      {"cp1252, cr",
       "Gr\xFC\xDF"
       "e\r\x80 x\r"},
      {"utf16le", std::string("\xFF\xFEG\0r\0\xFC\0\xDF\0e\0\r\0\n\0\xAC\x20 \0x\0", 22)},
      {"utf16be", std::string("\xFE\xFF\0G\0r\0\xFC\0\xDF\0e\0\n\x20\xAC\0 \0x", 20)},
  };
  for (const Case& c : cases) {
    tmp.write("t.txt", c.bytes);
    EXPECT_EQ(fileFunc_readTextLines(tmp.file("t.txt")), (std::vector<std::string>{"Grüße", "€ x"}))
        << c.name;
  }
  // CR LF and LF both end a line, empty lines are kept, and a last line without a line end is
  // still returned.
  tmp.write("t.txt", "a\r\n\r\nb\n\nc");
  EXPECT_EQ(fileFunc_readTextLines(tmp.file("t.txt")),
            (std::vector<std::string>{"a", "", "b", "", "c"}));
  tmp.write("t.txt",
            std::string("\xFF\xFE\x3D\xD8\x00\xDE\x3D\xD8", 8));  // pair, then a lone surrogate
  EXPECT_EQ(fileFunc_readTextLines(tmp.file("t.txt")), (std::vector<std::string>{"😀\uFFFD"}));
  // A missing file and a folder both throw std::runtime_error.
  EXPECT_THROW(fileFunc_readTextLines(tmp.file("missing.txt")), std::runtime_error);
  EXPECT_THROW(fileFunc_readTextLines(tmp.path()), std::runtime_error);
}

}  // namespace
