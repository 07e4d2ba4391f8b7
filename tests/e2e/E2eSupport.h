#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TempFolder.h"

extern char** environ;

/// Whole runs of the real programs: the network generator writes a geodatabase and the
/// LEG file the export must produce from it; `legexport` exports it.
namespace e2e {

namespace fs = std::filesystem;

inline const std::string kLegexport = LEGEXPORT_BINARY_DIR "/src/cli/legexport";
inline const std::string kNetgen = LEGEXPORT_BINARY_DIR "/tools/netgen/netgen";
inline const std::string kSampleFolder = LEGEXPORT_TEST_DATA_DIR "/../../data/sample";
inline const std::string kGoldenFolder = LEGEXPORT_TEST_DATA_DIR "/e2e";

inline std::string definitionPath(const std::string& definition) {
  return kSampleFolder + "/legexport-" + definition + ".xml";
}

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

/// Lines of a text split at CR LF or LF.
inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += text[i];
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

struct ProcessResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

/// How a program is started beyond its arguments and environment.
struct RunOptions {
  /// The working directory of the program; empty: the one of the test.
  fs::path workingDirectory;
  /// Seconds after which the program is killed (exit code 128 + SIGKILL); 0: no limit.
  int timeoutSeconds = 0;
  /// Milliseconds after the start at which `signal` is sent to the program; -1: never.
  int signalAfterMs = -1;
  int signal = SIGTERM;
};

/// Runs a program with the arguments, standard output and error captured in files of
/// `workFolder`; `environment` adds or replaces variables (an empty value removes one).
inline ProcessResult runProgram(const std::string& program, const std::vector<std::string>& args,
                                const fs::path& workFolder,
                                const std::map<std::string, std::string>& environment = {},
                                const RunOptions& options = {}) {
  const fs::path outFile = workFolder / "stdout.txt";
  const fs::path errFile = workFolder / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  if (!options.workingDirectory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
  }
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    if (environment.count(name) == 0) envStrings.push_back(entry);
  }
  for (const auto& [name, value] : environment) {
    if (!value.empty()) envStrings.push_back(name + "=" + value);
  }
  std::vector<char*> envp;
  for (std::string& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  ProcessResult result;
  pid_t pid = 0;
  const int spawnError =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawnError != 0) {
    result.err = "cannot start " + program;
    return result;
  }
  int status = 0;
  const auto started = std::chrono::steady_clock::now();
  const bool polls = options.timeoutSeconds > 0 || options.signalAfterMs >= 0;
  bool signalled = false;
  for (;;) {
    const pid_t waited = waitpid(pid, &status, polls ? WNOHANG : 0);
    if (waited == pid) break;
    if (waited != 0) continue;
    const auto elapsed = std::chrono::steady_clock::now() - started;
    if (options.signalAfterMs >= 0 && !signalled &&
        elapsed >= std::chrono::milliseconds(options.signalAfterMs)) {
      kill(pid, options.signal);
      signalled = true;
    }
    if (options.timeoutSeconds > 0 && elapsed > std::chrono::seconds(options.timeoutSeconds)) {
      kill(pid, SIGKILL);
      result.err = "killed after " + std::to_string(options.timeoutSeconds) + " s\n";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(signalled ? 20 : 1));
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = readFile(outFile);
  result.err += readFile(errFile);
  fs::remove(outFile);
  fs::remove(errFile);
  return result;
}

using testsupport::TempFolder;

/// A generated network with the ground truth of both shipped definitions.
struct GeneratedNet {
  std::string gdb;
  std::map<std::string, std::string> expected;  // definition -> expected LEG file
};

inline GeneratedNet generateNet(const TempFolder& folder, int seed, int houses,
                                const std::vector<std::string>& extraArgs = {}) {
  const std::string name = "net_s" + std::to_string(seed) + "_h" + std::to_string(houses);
  GeneratedNet net;
  net.gdb = folder.file(name + ".gdb");
  net.expected["default"] = folder.file(name + "_expected_default.csv");
  net.expected["sample"] = folder.file(name + "_expected_sample.csv");
  std::vector<std::string> args = {"--out",
                                   net.gdb,
                                   "--houses",
                                   std::to_string(houses),
                                   "--seed",
                                   std::to_string(seed),
                                   "--expected-default",
                                   net.expected["default"],
                                   "--expected-sample",
                                   net.expected["sample"],
                                   "--quiet"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  const ProcessResult generated = runProgram(kNetgen, args, folder.path());
  EXPECT_EQ(generated.exitCode, 0) << generated.err;
  return net;
}

/// The run log with the parts that differ between runs replaced: the test folder by
/// "%DIR%", the seconds of the time line by "#".
/// Every occurrence of `find` replaced by `replacement`.
inline std::string replaceAll(std::string text, const std::string& find,
                              const std::string& replacement) {
  for (std::size_t at = text.find(find); at != std::string::npos;
       at = text.find(find, at + replacement.size())) {
    text.replace(at, find.size(), replacement);
  }
  return text;
}

/// The text with the part between `prefix` and the next `end` replaced by `replacement`,
/// at every occurrence of `prefix`.
inline std::string maskAfter(std::string text, const std::string& prefix, const std::string& end,
                             const std::string& replacement) {
  for (std::size_t at = text.find(prefix); at != std::string::npos;
       at = text.find(prefix, at + 1)) {
    const std::size_t from = at + prefix.size();
    const std::size_t to = text.find(end, from);
    if (to == std::string::npos) break;
    text.replace(from, to - from, replacement);
  }
  return text;
}

inline std::string normalizeLog(const std::string& log, const fs::path& folder) {
  return maskAfter(replaceAll(log, folder.string(), "%DIR%"), "Time use: ", " secs", "#");
}

/// The golden file's text, or a failure naming how to refresh it.
inline std::string golden(const std::string& name) {
  const fs::path path = fs::path(kGoldenFolder) / name;
  EXPECT_TRUE(fs::exists(path)) << "golden file missing: " << path;
  return readFile(path);
}

/// The values of the LEG file's column `column` (0-based), header left out.
inline std::vector<std::string> legColumn(const std::string& legFile, std::size_t column) {
  std::vector<std::string> values;
  const std::vector<std::string> lines = splitLines(readFile(legFile));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::size_t start = 0;
    for (std::size_t c = 0; c < column; ++c) start = lines[i].find(';', start) + 1;
    values.push_back(lines[i].substr(start, lines[i].find(';', start) - start));
  }
  return values;
}

/// A generated network exported with one of the sample definitions and compared with
/// the generator's ground truth.
struct GroundTruthCase {
  int seed;
  int houses;
  const char* definition;
};

inline std::ostream& operator<<(std::ostream& out, const GroundTruthCase& c) {
  return out << "seed " << c.seed << ", " << c.houses << " houses, " << c.definition;
}

}  // namespace e2e
