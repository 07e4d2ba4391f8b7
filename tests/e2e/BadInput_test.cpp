// Whole runs of legexport on bad input, as a scheduled run meets it: damaged tables,
// geodatabases that do not open, files that collide, odd targets, odd values. Every run
// must end with an honest exit status and a run log that says why, must never destroy a
// file, and must leave nothing behind but the LEG file, its log and the debug dumps.

#include "E2eSupport.h"

#include <gdal.h>
#include <ogr_api.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <functional>
#include <iostream>
#include <memory>
#include <set>

namespace e2e {
namespace {

// The bytes every new LEG file starts with, ahead of kHeader; legWritten and the case with every
// table empty compare the file's start against kBom + kHeader + "\r\n".
const std::string kBom = "\xEF\xBB\xBF";
// Fields are split by ';'. Counting from 0, as the street column read with legColumn(s.leg, 0)
// does, column 7 is Unterwerk and column 8 is X-Code, the indices later cases pass to legColumn.
const std::string kHeader =
    "Strasse;Hausnummer;PLZ;Ort;Gemeinde;Netzanschlusspunkt;Trafostation;Unterwerk;X-Code;"
    "Dienstleister";
// Written as the LEG file before every run. A run that fails must leave exactly this text, which
// legKept compares byte for byte.
const std::string kLastNight = "last night's LEG file\r\n";
/// The table file of ele_hausanschluss in a generated network (the ninth table).
const std::string kHouseTable = "a00000011";

/// One generated network for all cases; each case damages a copy of it.
const GeneratedNet& sharedNet() {
  // Static and declared before net, so the folder is constructed first and destroyed only after
  // the network, when the test program ends.
  static TempFolder folder;
  // Generated on the first call only; every later call returns the same network. Cases copy its
  // geodatabase into their own Scene and never alter this one.
  static const GeneratedNet net = generateNet(folder, 1, 20);
  return net;
}

/// The folder of one case: a copy of the network, the definition, last night's LEG file
/// and a temporary folder of its own for the program (TMPDIR).
struct Scene {
  // Members are initialized in declaration order, so folder must stay first: the four paths below
  // are derived from it when a Scene is built.
  TempFolder folder;
  std::string gdb = folder.file("net.gdb");
  std::string definition = folder.file("def.xml");
  std::string leg = folder.file("leg.csv");
  // Handed to the program as TMPDIR. The main test creates it before the run and requires it to be
  // empty afterwards.
  std::string tmp = folder.file("tmp");
  /// Replaces "%DIR%", "%GDB%" and "%DEF%" in an argument or expected line.
  std::string expand(const std::string& text) const {
    // %GDB% is replaced first, then %DEF%, then %DIR%; for example "exportfile=%DIR%/leg.csv"
    // becomes the scene folder's path followed by "/leg.csv".
    return replaceAll(replaceAll(replaceAll(text, "%GDB%", gdb), "%DEF%", definition), "%DIR%",
                      folder.path().string());
  }
};

/// Every file below a folder with its content, by path relative to it.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  // Only regular files are recorded; folders and other entries are walked but take no key.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      // Keys are relative to the folder, so two snapshots of the same geodatabase taken before and
      // after a run compare equal with == when no file changed.
      files[fs::relative(entry.path(), folder).string()] = readFile(entry.path());
    }
  }
  return files;
}

void truncateFile(const std::string& path, std::uintmax_t size) {
  // Cuts the file to `size` bytes. The cases cut the house table to 2000 and to 600 bytes, which
  // their names place within the rows and within the header.
  fs::resize_file(path, size);
}

void overwriteBytes(const std::string& path, std::size_t offset, const std::string& bytes) {
  std::string content = readFile(path);
  // The count equals bytes.size(), so the bytes are overwritten in place and the file keeps its
  // length as long as offset plus that length fits; an offset past the end makes replace throw
  // std::out_of_range.
  content.replace(offset, bytes.size(), bytes);
  writeFile(path, content);
}

/// Runs SQL on the geodatabase with GDAL, as another program would have changed it.
void alterGeodatabase(const std::string& gdb, const std::string& sql) {
  // Each GDAL helper registers the drivers itself, so they work in any order and before any other
  // GDAL call of the test program.
  GDALAllRegister();
  GDALDatasetH dataset =
      GDALOpenEx(gdb.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr, nullptr);
  // An ASSERT in a void helper returns from this helper only, not from the case; the main test
  // detects such a failure with fatalFailureSince and skips the run.
  ASSERT_NE(dataset, nullptr) << gdb;
  OGRLayerH result = GDALDatasetExecuteSQL(dataset, sql.c_str(), nullptr, nullptr);
  // A statement such as ALTER TABLE or DROP TABLE yields no result set, so a handle is released
  // only when one came back.
  if (result != nullptr) GDALDatasetReleaseResultSet(dataset, result);
  GDALClose(dataset);
}

/// Takes the point of every station whose `art` is `art` (substations have 9 in the
/// default definition), as a geodatabase with stations not yet placed has them.
void removeStationPoints(const std::string& gdb, int art) {
  GDALAllRegister();
  GDALDatasetH dataset =
      GDALOpenEx(gdb.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr, nullptr);
  ASSERT_NE(dataset, nullptr) << gdb;
  OGRLayerH stations = GDALDatasetGetLayerByName(dataset, "ele_station");
  ASSERT_NE(stations, nullptr);
  // The position of the art column in the layer's definition; a negative index means the column is
  // absent, which the ASSERT refuses.
  const int artField = OGR_FD_GetFieldIndex(OGR_L_GetLayerDefn(stations), "art");
  ASSERT_GE(artField, 0);
  // Matching features stay open here and are written back only after the read loop has ended, so
  // the layer is not rewritten while its features are being read.
  std::vector<OGRFeatureH> changed;
  OGR_L_ResetReading(stations);
  for (OGRFeatureH feature = OGR_L_GetNextFeature(stations); feature != nullptr;
       feature = OGR_L_GetNextFeature(stations)) {
    if (OGR_F_GetFieldAsInteger(feature, artField) == art) {
      // A null geometry clears the feature's point; its attributes, art among them, stay as they
      // were.
      OGR_F_SetGeometryDirectly(feature, nullptr);
      changed.push_back(feature);
    } else {
      // Features of any other art are freed at once; those kept in changed are freed after they
      // are written back.
      OGR_F_Destroy(feature);
    }
  }
  for (OGRFeatureH feature : changed) {
    EXPECT_EQ(OGR_L_SetFeature(stations, feature), OGRERR_NONE);
    OGR_F_Destroy(feature);
  }
  // Keeps a case from passing without changing anything; in the default definition that would be a
  // network with no station of art 9.
  EXPECT_FALSE(changed.empty()) << "no station with art " << art;
  GDALClose(dataset);
}

/// Moves the last point of a feature, as a program that writes absurd coordinates would.
void moveLastPoint(const std::string& gdb, const char* table, long fid, double x, double y) {
  GDALAllRegister();
  GDALDatasetH dataset =
      GDALOpenEx(gdb.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr, nullptr);
  ASSERT_NE(dataset, nullptr) << gdb;
  OGRLayerH layer = GDALDatasetGetLayerByName(dataset, table);
  OGRFeatureH feature = OGR_L_GetFeature(layer, fid);
  ASSERT_NE(feature, nullptr) << table << " " << fid;
  // The feature owns the geometry its reference points to, so a clone is edited and then handed to
  // the feature, which takes ownership of the clone.
  OGRGeometryH geometry = OGR_G_Clone(OGR_F_GetGeometryRef(feature));
  OGRGeometryH part =
      OGR_G_GetGeometryCount(geometry) > 0 ? OGR_G_GetGeometryRef(geometry, 0) : geometry;
  // The last point's index is count - 1, and std::max keeps it at 0 for a geometry that reports no
  // points. A line of 5 points gets point 4 moved to (x, y).
  OGR_G_SetPoint_2D(part, std::max(OGR_G_GetPointCount(part) - 1, 0), x, y);
  OGR_F_SetGeometryDirectly(feature, geometry);
  EXPECT_EQ(OGR_L_SetFeature(layer, feature), OGRERR_NONE) << CPLGetLastErrorMsg();
  OGR_F_Destroy(feature);
  GDALClose(dataset);
}

/// Deletes every row of a table, as a failed nightly copy of the network would leave it.
void emptyTable(const std::string& gdb, const char* table) {
  GDALAllRegister();
  GDALDatasetH dataset =
      GDALOpenEx(gdb.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr, nullptr);
  ASSERT_NE(dataset, nullptr) << gdb;
  OGRLayerH layer = GDALDatasetGetLayerByName(dataset, table);
  // Ids are gathered over one full read before any row is deleted, so no deletion happens while
  // the read cursor is open.
  std::vector<GIntBig> ids;
  while (OGRFeatureH feature = OGR_L_GetNextFeature(layer)) {
    ids.push_back(OGR_F_GetFID(feature));
    OGR_F_Destroy(feature);
  }
  for (const GIntBig id : ids) EXPECT_EQ(OGR_L_DeleteFeature(layer, id), OGRERR_NONE);
  GDALClose(dataset);
}

/// A process id that belongs to no running process: that of a child that has ended.
pid_t deadProcessId() {
  // The child ends at once, and waitpid reaps it, so the returned id belongs to no running process
  // when the case uses it in a temporary name.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

std::string hostName() {
  // The buffer starts zeroed and gethostname may fill only 255 of its 256 bytes, so the name
  // always ends in a NUL, even when it is cut.
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

/// A TCP port on the loopback that accepts connections (the kernel completes them) and
/// never answers; closed with the object.
class SilentServer {
 public:
  SilentServer() {
    // A TCP socket for IPv4; if it fails, socket_ holds -1, bind fails and port_ stays 0.
    socket_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 in the address lets the kernel pick a free port on the loopback; getsockname reads
    // the chosen one back below.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // listen with a backlog of 16 lets the kernel complete connections that nobody accepts, so a
    // client connects and then waits for an answer that never comes.
    if (bind(socket_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        listen(socket_, 16) == 0 &&
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      // Set only when bind, listen and getsockname all succeeded; the main test refuses a port of
      // 0 before it runs any case.
      port_ = ntohs(address.sin_port);
    }
  }
  ~SilentServer() { close(socket_); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  int port() const { return port_; }

 private:
  int socket_ = -1;
  int port_ = 0;
};

// For example, the expected line "Time use: *" matches the log line "Time use: 3 secs"; without a
// trailing '*' a line must equal the expected text exactly.
bool hasLine(const std::vector<std::string>& lines, const std::string& expected) {
  // A "*" at the end stands for the rest of the line (a system message).
  const bool prefix = !expected.empty() && expected.back() == '*';
  const std::string wanted = prefix ? expected.substr(0, expected.size() - 1) : expected;
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return prefix ? line.rfind(wanted, 0) == 0 : line == wanted;
  });
}

std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines,
                                           const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    // rfind with start position 0 can only match at the start, so this is a prefix test.
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

/// The file opens as a GeoPackage with the report's layers.
bool isGeoPackage(const fs::path& path) {
  GDALAllRegister();
  // Only the GeoPackage driver may open the file, so a placeholder such as "last night's report",
  // or a file another GDAL driver would read, counts as no report.
  const char* const drivers[] = {"GPKG", nullptr};
  GDALDatasetH dataset =
      GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, nullptr, nullptr);
  if (dataset == nullptr) return false;
  // Both layers, findings and cables, must exist; a file that opens but lacks either is not taken
  // as a finished report.
  const bool complete = GDALDatasetGetLayerByName(dataset, "findings") != nullptr &&
                        GDALDatasetGetLayerByName(dataset, "cables") != nullptr;
  GDALClose(dataset);
  return complete;
}

bool isPng(const fs::path& path) {
  const std::string bytes = readFile(path);
  // The file must be longer than 100 bytes and begin with the fixed signature every PNG file
  // starts with; a short placeholder text fails both tests.
  return bytes.size() > 100 && bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0;
}

std::set<std::string> entryNames(const fs::path& folder) {
  std::set<std::string> names;
  // Direct entries only, with no recursion, so files inside subfolders are not listed.
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::string definitionWith(const std::string& exportdef) {
  // Wraps the caller's lines in a full definition with the legexport root and a single exportdef;
  // callers pass indented lines that end in a newline.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<legexport>\n  <exportdef>\n" + exportdef +
         "  </exportdef>\n</legexport>\n";
}

struct BadInputCase {
  const char* name;
  // May be nullptr. It runs on the fresh Scene before the snapshots are taken, so the files it
  // writes count as present before the run and are never taken as left behind.
  std::function<void(Scene&)> prepare;
  std::vector<std::string> args;  ///< with %DIR%, %GDB% and %DEF%
  // The exit status the run must end with; only 0 and 1 are used, and the main loop ties each to
  // the presence of "Error: " lines.
  int exitCode;
  /// Lines the run log must hold (a "*" at the end: the line starts so).
  std::vector<std::string> logLines;
  /// The file the run log must be saved to (with %DIR%); "": no log file may be written;
  /// "*": the case checks the log file itself.
  std::string logFile = "%DIR%/leg.log";
  /// What else the case must leave; may be empty.
  std::function<void(const Scene&, const ProcessResult&)> check = nullptr;
  // Overrides of the environment, applied after TMPDIR is set to the scene's folder, so an entry
  // for TMPDIR replaces it; values are expanded like arguments.
  std::map<std::string, std::string> environment = {};
  /// Seconds the run may take at most.
  int maxSeconds = 60;
};

/// The LEG file is last night's, untouched.
void legKept(const Scene& scene, const ProcessResult&) {
  // The whole file must still be last night's text, not merely start with it.
  EXPECT_EQ(readFile(scene.leg), kLastNight);
}

/// The LEG file holds a new export.
void legWritten(const Scene& scene, const ProcessResult&) {
  // Only the first line is checked: it must be the byte-order bytes, the header and CRLF, which no
  // copy of kLastNight can match.
  EXPECT_EQ(readFile(scene.leg).rfind(kBom + kHeader + "\r\n", 0), 0u);
}

/// The run stopped at the error: nothing but the time line follows it.
std::function<void(const Scene&, const ProcessResult&)> stopsAt(const std::string& error) {
  // The error text is captured by value because the returned function outlives the argument.
  return [error](const Scene& scene, const ProcessResult& run) {
    legKept(scene, run);
    const std::vector<std::string> lines = splitLines(run.out);
    // Two lines are needed to look at the one before last without reading outside the vector.
    ASSERT_GE(lines.size(), 2u);
    // The line before last must start with the expanded error; e.g. for "Error: Table
    // \"ele_hausanschluss\"" the line may continue with the table's path and the cause.
    EXPECT_EQ(lines[lines.size() - 2].rfind(scene.expand(error), 0), 0u) << lines[lines.size() - 2];
    EXPECT_EQ(lines.back().rfind("Time use: ", 0), 0u);
  };
}

// The three arguments every ordinary run passes, in NAME=VALUE form with placeholders that
// Scene::expand fills per case.
const std::string kDefaultArgsDb = "db=%GDB%";
const std::string kDefaultArgsDef = "configfile=%DEF%";
const std::string kDefaultArgsLeg = "exportfile=%DIR%/leg.csv";

std::vector<BadInputCase> badInputCases() {
  // The arguments of a plain export: geodatabase, definition and LEG file in the scene's folder.
  const std::vector<std::string> standard = {kDefaultArgsDb, kDefaultArgsDef, kDefaultArgsLeg};
  // The same run, also asking for a report and a map beside the LEG file.
  const std::vector<std::string> withReportAndMap = {
      kDefaultArgsDb, kDefaultArgsDef, kDefaultArgsLeg, "reportfile=%DIR%/report.gpkg",
      "mapfile=%DIR%/map.png"};
  // The house table's file, given as a path that cases use as a log file, as a LEG file or as the
  // db argument to point a run into the geodatabase.
  const std::string houseTable = "%GDB%/" + kHouseTable + ".gdbtable";
  // The cases run in this order, each on a fresh Scene, so no case depends on what an earlier one
  // did.
  return {
      // ---- A table that exists but cannot be read fails the run ----
      {"house table cut short within its rows",
       [](Scene& s) { truncateFile(s.gdb + "/" + kHouseTable + ".gdbtable", 2000); },
       standard,
       1,
       {"Error: Table \"ele_hausanschluss\" in \"%GDB%\" could not be read completely*"},
       "%DIR%/leg.log",
       stopsAt("Error: Table \"ele_hausanschluss\"")},
      {"house table cut short within its header",
       [](Scene& s) { truncateFile(s.gdb + "/" + kHouseTable + ".gdbtable", 600); },
       standard,
       1,
       {"Error: Table \"ele_hausanschluss\" in \"%GDB%\" could not be queried with*"},
       "%DIR%/leg.log",
       stopsAt("Error: Table \"ele_hausanschluss\"")},
      {"house table with flipped bytes in its header",
       [](Scene& s) {
         // Four bytes from offset 4 are overwritten; the table file keeps its length, so only its
         // content is damaged.
         overwriteBytes(s.gdb + "/" + kHouseTable + ".gdbtable", 4, "\xFF\xFF\xFF\xFF");
       },
       standard,
       1,
       {"Error: Table \"ele_hausanschluss\" in \"%GDB%\"*"},
       "%DIR%/leg.log",
       stopsAt("Error: Table \"ele_hausanschluss\"")},
      {"house table index damaged",
       [](Scene& s) { truncateFile(s.gdb + "/" + kHouseTable + ".gdbtablx", 30); },
       standard,
       1,
       {"Error: Table \"ele_hausanschluss\" in \"%GDB%\"*"},
       "%DIR%/leg.log",
       stopsAt("Error: Table \"ele_hausanschluss\"")},
      {"house table listed in the catalogue but its file gone",
       [](Scene& s) { fs::remove(s.gdb + "/" + kHouseTable + ".gdbtable"); },
       standard,
       1,
       {"Error: Table \"ele_hausanschluss\" could not be opened in \"%GDB%\": the geodatabase "
        "catalogue lists the table, but GDAL cannot read it"},
       "%DIR%/leg.log",
       stopsAt("Error: Table \"ele_hausanschluss\"")},
      {"house table lacks the column its where clause needs",
       [](Scene& s) {
         // The column is dropped through GDAL, as another program would do it; the expected error
         // quotes the where clause that reads status.
         alterGeodatabase(s.gdb, "ALTER TABLE ele_hausanschluss DROP COLUMN status");
       },
       standard,
       1,
       {"Error: Table \"ele_hausanschluss\" in \"%GDB%\" could not be queried with \"(status is "
        "null or status in (1))\"*"},
       "%DIR%/leg.log",
       stopsAt("Error: Table \"ele_hausanschluss\"")},
      {"a table that does not exist stays a warning",
       [](Scene& s) { alterGeodatabase(s.gdb, "DROP TABLE ele_muffe"); },
       standard,
       0,
       {"Warning: Table \"ele_muffe\" could not be opened in \"%GDB%\": no table of that name"},
       "%DIR%/leg.log",
       legWritten},

      // ---- Why a geodatabase does not open is in the saved log ----
      {"empty geodatabase folder",
       [](Scene& s) { fs::create_directory(s.folder.path() / "empty.gdb"); },
       {"db=%DIR%/empty.gdb", kDefaultArgsDef, kDefaultArgsLeg},
       1,
       {"Error: Workspace kann nicht geöffnet werden.",
        "Error: Geodatabase \"%DIR%/empty.gdb\" could not be opened: *"},
       "%DIR%/leg.log",
       legKept},
      {"a picture named as a personal geodatabase",
       [](Scene& s) { writeFile(s.folder.path() / "photo.mdb", "\xFF\xD8\xFF\xE0JFIF"); },
       {"db=%DIR%/photo.mdb", kDefaultArgsDef, kDefaultArgsLeg},
       1,
       {"Error: Workspace kann nicht geöffnet werden.",
        "Error: Geodatabase \"%DIR%/photo.mdb\" could not be opened: *"},
       "%DIR%/leg.log",
       legKept},
      {"geodatabase catalogue damaged",
       [](Scene& s) { truncateFile(s.gdb + "/a00000001.gdbtable", 100); },
       standard,
       1,
       {"Error: Workspace kann nicht geöffnet werden.",
        "Error: Geodatabase \"%GDB%\" could not be opened: *"},
       "%DIR%/leg.log",
       legKept},
      {"connection file that is no connection file",
       [](Scene& s) { writeFile(s.folder.path() / "bad.sde", "garbage\n"); },
       {"db=%DIR%/bad.sde", kDefaultArgsDef, kDefaultArgsLeg},
       1,
       {"Error: Workspace kann nicht geöffnet werden.",
        "Error: Geodatabase \"%DIR%/bad.sde\" could not be opened: connection file*"},
       "%DIR%/leg.log",
       legKept},
      {"connection file with a password written without \"=\"",
       [](Scene& s) {
         // The fourth line has no '=', so the program must name the line number and never repeat
         // what the line holds.
         writeFile(s.folder.path() / "secret.sde",
                   "INSTANCE=127.0.0.1:1\nDATABASE=d\nUSER=u\nPASSWORD S3cret\n");
       },
       {"db=%DIR%/secret.sde", kDefaultArgsDef, kDefaultArgsLeg},
       1,
       {"Error: Geodatabase \"%DIR%/secret.sde\" could not be opened: connection file "
        "\"%DIR%/secret.sde\": line 4 is not NAME=VALUE (it has no \"=\")"},
       "%DIR%/leg.log",
       [](const Scene& s, const ProcessResult& run) {
         legKept(s, run);
         // The password may appear neither in the log on standard output nor on standard error.
         EXPECT_EQ(run.out.find("S3cret"), std::string::npos) << "the password in the log";
         EXPECT_EQ(run.err.find("S3cret"), std::string::npos) << "the password on stderr";
       }},
      {"definition that is not well-formed",
       [](Scene& s) { writeFile(s.definition, "<legexport><exportdef></legexport>"); },
       standard,
       1,
       {"Error: Exception, XML file not valid: Invalid XML file, line 1, column *"},
       "%DIR%/leg.log",
       [](const Scene& s, const ProcessResult& run) {
         legKept(s, run);
         // A definition that fails to parse stops the run before any geodatabase is opened, so no
         // workspace message may appear.
         EXPECT_EQ(run.out.find("Workspace"), std::string::npos) << "no word of a workspace";
       }},

      // ---- Files that collide are refused ----
      {"LEG file named like its own log",
       [](Scene& s) { writeFile(s.folder.path() / "out.log", kLastNight); },
       {kDefaultArgsDb, kDefaultArgsDef, "exportfile=%DIR%/out.log"},
       1,
       {"Error: Log file is the same as the Export file."},
       "",
       [](const Scene& s, const ProcessResult&) {
         // The file that was to become the LEG file keeps last night's text; the case's logFile ""
         // means no log may be written at all.
         EXPECT_EQ(readFile(s.folder.path() / "out.log"), kLastNight);
       }},
      {"log file is the definition",
       nullptr,
       {kDefaultArgsDb, kDefaultArgsDef, kDefaultArgsLeg, "logfile=%DEF%"},
       1,
       {"Error: Log file is the same as the Definition file."},
       "",
       legKept},
      {"log file is the LEG file",
       nullptr,
       {kDefaultArgsDb, kDefaultArgsDef, kDefaultArgsLeg, "logfile=%DIR%/./leg.csv"},
       1,
       {"Error: Log file is the same as the Export file."},
       "",
       legKept},
      {"log file is a table of the geodatabase",
       nullptr,
       {kDefaultArgsDb, kDefaultArgsDef, kDefaultArgsLeg, "logfile=" + houseTable},
       1,
       {"Error: Log file lies inside the geodatabase."},
       "",
       legKept},
      {"log file is new and inside the geodatabase",
       nullptr,
       {kDefaultArgsDb, kDefaultArgsDef, kDefaultArgsLeg, "logfile=%GDB%/run.log"},
       1,
       {"Error: Log file lies inside the geodatabase."},
       "",
       legKept},
      {"LEG file is a table of the geodatabase",
       nullptr,
       {kDefaultArgsDb, kDefaultArgsDef, "exportfile=" + houseTable, "logfile=%DIR%/run.log"},
       1,
       {"Error: Output file lies inside the geodatabase."},
       "%DIR%/run.log",
       legKept},
      {"LEG file inside the geodatabase given by a table file",
       nullptr,
       {"db=" + houseTable, kDefaultArgsDef, "exportfile=%GDB%/leg.csv", "logfile=%DIR%/run.log"},
       1,
       {"Error: Output file lies inside the geodatabase."},
       "%DIR%/run.log",
       legKept},
      {"report file inside the geodatabase",
       nullptr,
       {kDefaultArgsDb, kDefaultArgsDef, kDefaultArgsLeg, "reportfile=%GDB%/report.gpkg"},
       1,
       {"Error: Report file lies inside the geodatabase."},
       "%DIR%/leg.log",
       legKept},
      {"report file is a link to the definition",
       [](Scene& s) { fs::create_symlink(s.definition, s.folder.path() / "report.gpkg"); },
       {kDefaultArgsDb, kDefaultArgsDef, kDefaultArgsLeg, "reportfile=%DIR%/report.gpkg"},
       1,
       {"Error: Report file is the same as a file the run reads or writes."},
       "%DIR%/leg.log",
       legKept},
      {"LEG file is a link to a new file inside the geodatabase",
       [](Scene& s) {
         fs::remove(s.leg);
         // The link's target does not exist; the run must refuse it instead of creating a file
         // inside the geodatabase.
         fs::create_symlink(s.gdb + "/new.csv", s.leg);
       },
       {kDefaultArgsDb, kDefaultArgsDef, kDefaultArgsLeg, "logfile=%DIR%/run.log"},
       1,
       {"Error: Output file lies inside the geodatabase."},
       "%DIR%/run.log",
       [](const Scene& s, const ProcessResult&) {
         EXPECT_TRUE(fs::is_symlink(s.leg));
         // Refusing the target means it is never created, and the link itself stays in place.
         EXPECT_FALSE(fs::exists(s.gdb + "/new.csv"));
       }},
      {"log file is a link to a new file inside the geodatabase",
       [](Scene& s) { fs::create_symlink(s.gdb + "/run.log", s.folder.path() / "run.log"); },
       {kDefaultArgsDb, kDefaultArgsDef, kDefaultArgsLeg, "logfile=%DIR%/run.log"},
       1,
       {"Error: Log file lies inside the geodatabase."},
       "",
       legKept},
      {"report and map are links to new files inside the geodatabase",
       [](Scene& s) {
         // Both links point into the geodatabase, and the expected log holds an error for each, so
         // the run must check both before stopping.
         fs::create_symlink(s.gdb + "/report.gpkg", s.folder.path() / "report.gpkg");
         fs::create_symlink(s.gdb + "/map.png", s.folder.path() / "map.png");
       },
       withReportAndMap,
       1,
       {"Error: Report file lies inside the geodatabase.",
        "Error: Map file lies inside the geodatabase."},
       "%DIR%/leg.log",
       legKept},
      {"log file is the connection file",
       [](Scene& s) {
         // Three lines only; after the run the case checks that the file still holds exactly these
         // bytes.
         writeFile(s.folder.path() / "net.sde", "INSTANCE=127.0.0.1:1\nDATABASE=d\nUSER=u\n");
       },
       {"db=%DIR%/net.sde", kDefaultArgsDef, kDefaultArgsLeg, "logfile=%DIR%/net.sde"},
       1,
       {"Error: Log file is the same as the DB-File."},
       "",
       [](const Scene& s, const ProcessResult& run) {
         legKept(s, run);
         // The connection file that was named as the log keeps its content unchanged.
         EXPECT_EQ(readFile(s.folder.path() / "net.sde"),
                   "INSTANCE=127.0.0.1:1\nDATABASE=d\nUSER=u\n");
       }},
      {"LEG file is the personal geodatabase",
       [](Scene& s) { writeFile(s.folder.path() / "net.mdb", "not really"); },
       {"db=%DIR%/net.mdb", kDefaultArgsDef, "exportfile=%DIR%/net.mdb", "logfile=%DIR%/run.log"},
       1,
       {"Error: Output file is the same as the DB-File."},
       "%DIR%/run.log",
       [](const Scene& s, const ProcessResult&) {
         // The file named both as the database and as the LEG file keeps its content.
         EXPECT_EQ(readFile(s.folder.path() / "net.mdb"), "not really");
       }},
      {"LEG file is a link to the definition",
       [](Scene& s) {
         fs::remove(s.leg);
         // The LEG file becomes a link to the definition; the main loop separately checks that the
         // definition is unchanged.
         fs::create_symlink(s.definition, s.leg);
       },
       standard,
       1,
       {"Error: Output file is the same as the Definition file."},
       "%DIR%/leg.log",
       [](const Scene& s, const ProcessResult&) { EXPECT_TRUE(fs::is_symlink(s.leg)); }},

      // ---- Targets that are no plain file ----
      {"LEG file is a character device",
       [](Scene& s) {
         fs::remove(s.leg);
         // A node of the null device of its own where allowed (root); else a link to it.
         if (mknod(s.leg.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
           // Without root, mknod fails and a link to /dev/null takes the node's place; the check
           // after the run holds for both.
           fs::create_symlink("/dev/null", s.leg);
         }
       },
       {kDefaultArgsDb, kDefaultArgsDef, kDefaultArgsLeg},
       0,
       {"Time use: *"},
       "%DIR%/leg.log",
       [](const Scene& s, const ProcessResult&) {
         // fs::is_character_file follows links, so for a link this checks that it still leads to
         // the device.
         EXPECT_TRUE(fs::is_character_file(s.leg)) << "the device stays a device";
       }},
      {"LEG file is a link to the standard output",
       [](Scene& s) {
         fs::remove(s.leg);
         // Resolved in the running program, /proc/self/fd/1 is its own standard output, so the LEG
         // file is written into run.out.
         fs::create_symlink("/proc/self/fd/1", s.leg);
       },
       {kDefaultArgsDb, kDefaultArgsDef, kDefaultArgsLeg, "logfile=%DIR%/run.log"},
       0,
       {kBom + kHeader},
       "*",
       [](const Scene& s, const ProcessResult& run) {
         // The link itself must remain a link after the run.
         EXPECT_TRUE(fs::is_symlink(s.leg));
         // The LEG file goes between the log lines, at the place of its writing.
         const std::vector<std::string> lines = splitLines(run.out);
         // Standard output starts with the program's first log line, ahead of the LEG content.
         EXPECT_EQ(lines.front().rfind("Leg Export V", 0), 0u);
         EXPECT_EQ(lines.back().rfind("Time use: ", 0), 0u);
         // The log file holds only the log lines, which is why logFile is "*" and the main loop
         // does not compare it with standard output.
         const std::vector<std::string> logFile = splitLines(readFile(s.folder.path() / "run.log"));
         const std::string expectedLeg = readFile(sharedNet().expected.at("default"));
         // For example, a log of 20 lines and a LEG file of 21 lines must give 41 lines on
         // standard output.
         EXPECT_EQ(logFile.size() + splitLines(expectedLeg).size(), lines.size())
             << "standard output holds the log and the LEG file";
       }},
      {"LEG file is a link to last night's file",
       [](Scene& s) {
         fs::create_directory(s.folder.path() / "real");
         fs::rename(s.leg, s.folder.path() / "real/leg-nightly.csv");
         // A relative link into real, whose target holds last night's text; the run must write the
         // new export through it.
         fs::create_symlink("real/leg-nightly.csv", s.leg);
       },
       standard,
       0,
       {"Time use: *"},
       "%DIR%/leg.log",
       [](const Scene& s, const ProcessResult& run) {
         EXPECT_TRUE(fs::is_symlink(s.leg)) << "the link stays";
         legWritten(s, run);
         // The log is named beside the link in the scene folder, not beside its target, so real
         // must hold no leg.log.
         EXPECT_FALSE(fs::exists(s.folder.path() / "real/leg.log"));
       }},
      {"LEG file is a link to a file not yet there",
       [](Scene& s) {
         fs::remove(s.leg);
         fs::create_directory(s.folder.path() / "real");
         // The link is absolute and names a file not yet there, in a folder that exists.
         fs::create_symlink(s.folder.path() / "real/new.csv", s.leg);
       },
       standard,
       0,
       {"Time use: *"},
       "%DIR%/leg.log",
       [](const Scene& s, const ProcessResult& run) {
         EXPECT_TRUE(fs::is_symlink(s.leg));
         // The run creates the link's target as a regular file and leaves the link as it was.
         EXPECT_TRUE(fs::is_regular_file(s.folder.path() / "real/new.csv"));
         legWritten(s, run);
       }},

      // ---- The report and the map are written as the LEG file is ----
      {"report and map behind links, one to a file not yet there",
       [](Scene& s) {
         fs::create_directory(s.folder.path() / "real");
         writeFile(s.folder.path() / "real/report.gpkg", "last night's report");
         // The report link points to a file with old content, while the map link below points to a
         // file that does not exist yet.
         fs::create_symlink("real/report.gpkg", s.folder.path() / "report.gpkg");
         fs::create_symlink("real/map.png", s.folder.path() / "map.png");
       },
       withReportAndMap,
       0,
       {"Time use: *"},
       "%DIR%/leg.log",
       [](const Scene& s, const ProcessResult&) {
         EXPECT_TRUE(fs::is_symlink(s.folder.path() / "report.gpkg")) << "the link stays";
         EXPECT_TRUE(fs::is_symlink(s.folder.path() / "map.png")) << "the link stays";
         EXPECT_TRUE(isGeoPackage(s.folder.path() / "real/report.gpkg"));
         EXPECT_TRUE(isPng(s.folder.path() / "real/map.png"));
         // real must hold exactly the two finished files, with no temporary files beside them.
         EXPECT_EQ(entryNames(s.folder.path() / "real"),
                   (std::set<std::string>{"map.png", "report.gpkg"}));
       }},
      {"report and map to a device are written through",
       [](Scene& s) {
         fs::create_symlink("/dev/null", s.folder.path() / "report.gpkg");
         // Both outputs point at /dev/null, a device, which the run must write into rather than
         // replace.
         fs::create_symlink("/dev/null", s.folder.path() / "map.png");
       },
       withReportAndMap,
       0,
       {"Time use: *"},
       "%DIR%/leg.log",
       [](const Scene& s, const ProcessResult&) {
         EXPECT_EQ(fs::read_symlink(s.folder.path() / "report.gpkg"), "/dev/null");
         EXPECT_EQ(fs::read_symlink(s.folder.path() / "map.png"), "/dev/null");
         // After the run the links still read /dev/null and /dev/null is still a device.
         EXPECT_TRUE(fs::is_character_file("/dev/null"));
       }},
      {"report and map names of 255 characters",
       nullptr,
       {kDefaultArgsDb, kDefaultArgsDef, kDefaultArgsLeg,
        "reportfile=%DIR%/" + std::string(250, 'r') + ".gpkg",
        "mapfile=%DIR%/" + std::string(251, 'm') + ".png"},
       0,
       {"Time use: *"},
       "%DIR%/leg.log",
       [](const Scene& s, const ProcessResult&) {
         // 250 'r' and ".gpkg" make 255 characters, as do 251 'm' and ".png"; both files must
         // exist and be complete at that name length.
         EXPECT_TRUE(isGeoPackage(s.folder.path() / (std::string(250, 'r') + ".gpkg")));
         EXPECT_TRUE(isPng(s.folder.path() / (std::string(251, 'm') + ".png")));
       }},
      {"report folder of a run that died is cleaned with its journal, that of a live one kept",
       [](Scene& s) {
         // Names in the form .legexport-<host>-<pid>-<suffix>.tmp, which is how the check after
         // the run recognizes them.
         const std::string prefix = ".legexport-" + hostName() + "-";
         for (const std::string& folder :
              {prefix + std::to_string(deadProcessId()) + "-0badf00d.tmp",
               prefix + std::to_string(getpid()) + "-00c0ffee.tmp"}) {
           fs::create_directory(s.folder.path() / folder);
           writeFile(s.folder.path() / folder / "report.gpkg", "half");
           // Each folder holds a half report and its journal, as a run that died while writing
           // would leave them.
           writeFile(s.folder.path() / folder / "report.gpkg-journal", "journal");
         }
       },
       {kDefaultArgsDb, kDefaultArgsDef, kDefaultArgsLeg, "reportfile=%DIR%/report.gpkg"},
       0,
       {"Time use: *"},
       "%DIR%/leg.log",
       [](const Scene& s, const ProcessResult&) {
         EXPECT_TRUE(isGeoPackage(s.folder.path() / "report.gpkg"));
         std::vector<std::string> temporaries;
         for (const std::string& name : entryNames(s.folder.path())) {
           if (name.rfind(".legexport-", 0) == 0) temporaries.push_back(name);
         }
         // Only the folder of the live process remains; the dead process's folder is gone with its
         // journal.
         EXPECT_EQ(temporaries,
                   std::vector<std::string>{".legexport-" + hostName() + "-" +
                                            std::to_string(getpid()) + "-00c0ffee.tmp"});
       }},
      {"report file is a folder",
       [](Scene& s) { fs::create_directory(s.folder.path() / "report.gpkg"); },
       {kDefaultArgsDb, kDefaultArgsDef, kDefaultArgsLeg, "reportfile=%DIR%/report.gpkg"},
       1,
       {"Error: report \"%DIR%/report.gpkg\" could not be written: Is a directory"},
       "%DIR%/leg.log",
       [](const Scene& s, const ProcessResult& run) {
         legWritten(s, run);
         // The LEG file is still written, and the folder named as the report stays empty.
         EXPECT_TRUE(fs::is_empty(s.folder.path() / "report.gpkg"));
       }},

      // ---- Temporary files ----
      {"LEG file name of 255 characters",
       nullptr,
       {kDefaultArgsDb, kDefaultArgsDef, "exportfile=%DIR%/" + std::string(251, 'n') + ".csv"},
       0,
       {"Time use: *"},
       "%DIR%/" + std::string(251, 'n') + ".log",
       [](const Scene& s, const ProcessResult&) {
         // 251 'n' and ".csv" make 255 characters; the expected log name has ".log" in place of
         // ".csv", also 255 characters.
         const std::string leg = readFile(s.folder.path() / (std::string(251, 'n') + ".csv"));
         EXPECT_EQ(leg.rfind(kBom + kHeader, 0), 0u);
       }},
      {"temporary file of a run that died is cleaned, that of a live one kept",
       [](Scene& s) {
         const std::string prefix = ".legexport-" + hostName() + "-";
         writeFile(s.folder.path() / (prefix + std::to_string(deadProcessId()) + "-0badf00d.tmp"),
                   "half");
         // One file names a process that has ended, the other this test process; only the second
         // may survive the run.
         writeFile(s.folder.path() / (prefix + std::to_string(getpid()) + "-00c0ffee.tmp"), "live");
       },
       standard,
       0,
       {"Time use: *"},
       "%DIR%/leg.log",
       [](const Scene& s, const ProcessResult& run) {
         legWritten(s, run);
         std::vector<std::string> temporaries;
         // Only the scene folder's top level is listed, where the program's temporary files lie.
         for (const auto& entry : fs::directory_iterator(s.folder.path())) {
           const std::string name = entry.path().filename().string();
           if (name.rfind(".legexport-", 0) == 0) temporaries.push_back(name);
         }
         EXPECT_EQ(temporaries,
                   std::vector<std::string>{".legexport-" + hostName() + "-" +
                                            std::to_string(getpid()) + "-00c0ffee.tmp"});
       }},
      {"debug mode with a relative LEG path",
       nullptr,
       {kDefaultArgsDb, kDefaultArgsDef, "exportfile=leg.csv", "--debug"},
       0,
       {"Time use: *"},
       "%DIR%/leg.log",
       [](const Scene& s, const ProcessResult& run) {
         legWritten(s, run);
         // The working directory is the scene folder, so the relative leg.csv resolves there, and
         // --debug leaves leg_msnet.dgf beside it.
         EXPECT_TRUE(fs::exists(s.folder.path() / "leg_msnet.dgf"));
       }},
      {"debug mode with a temporary folder that does not exist",
       nullptr,
       {kDefaultArgsDb, kDefaultArgsDef, "exportfile=leg.csv", "--debug"},
       0,
       {"Time use: *"},
       "%DIR%/leg.log",
       [](const Scene& s, const ProcessResult& run) {
         legWritten(s, run);
         // TMPDIR names a folder that does not exist; the run must succeed without creating it.
         EXPECT_FALSE(fs::exists(s.folder.path() / "missing-tmp")) << "never created";
         EXPECT_TRUE(fs::exists(s.folder.path() / "leg_msnet.dgf"));
       },
       {{"TMPDIR", "%DIR%/missing-tmp"}}},

      // ---- The formula function that tests a folder ----
      {"writability test leaves a file of its probe's name alone",
       [](Scene& s) {
         fs::create_directory(s.folder.path() / "probe");
         // A file already carries the name the writability test uses for its probe; the run must
         // neither overwrite nor remove it.
         writeFile(s.folder.path() / "probe/writeaccesstest.wat", "keep me");
         // The formula for x-code calls directorywriteaccess on the probe folder, so every row's
         // column 8 holds its result.
         writeFile(s.definition, definitionWith("    <attributedef attribute=\"x-code\" "
                                                "formula=\"%directorywriteaccess(" +
                                                s.folder.file("probe") + ")\"/>\n"));
       },
       standard,
       0,
       {"Time use: *"},
       "%DIR%/leg.log",
       [](const Scene& s, const ProcessResult&) {
         EXPECT_EQ(readFile(s.folder.path() / "probe/writeaccesstest.wat"), "keep me");
         std::vector<std::string> probeFolder;
         for (const auto& entry : fs::directory_iterator(s.folder.path() / "probe")) {
           probeFolder.push_back(entry.path().filename().string());
         }
         // The folder still holds that one file only, so the probe the function wrote was removed.
         EXPECT_EQ(probeFolder, std::vector<std::string>{"writeaccesstest.wat"}) << "no probe left";
         // Column 8 is X-Code; each row must hold "1", the result the formula gives for the
         // folder.
         for (const std::string& code : legColumn(s.leg, 8)) EXPECT_EQ(code, "1");
       }},

      // ---- Definitions nested deeply ----
      {"definition nested 30000 levels deep",
       [](Scene& s) {
         std::string xml = "<legexport>";
         // 30000 opening tags and then as many closing ones make a well-formed document nested
         // 30000 levels deep.
         for (int i = 0; i < 30000; ++i) xml += "<a>";
         for (int i = 0; i < 30000; ++i) xml += "</a>";
         writeFile(s.definition, xml + "</legexport>");
       },
       standard,
       1,
       {"Error: Exception, XML file not valid: Invalid XML file, line 1, column *"},
       "%DIR%/leg.log",
       [](const Scene& s, const ProcessResult& run) {
         legKept(s, run);
         // The definition is refused before any geodatabase is opened, as for the definition that
         // is not well-formed.
         EXPECT_EQ(run.out.find("Workspace"), std::string::npos) << "no word of a workspace";
       }},

      // ---- A database server that never answers ----
      {"database server accepts the connection and never answers",
       nullptr,  // the connection file names the silent server, see below
       {"db=%DIR%/silent.sde", kDefaultArgsDef, kDefaultArgsLeg},
       1,
       {"Error: Workspace kann nicht geöffnet werden.",
        "Error: Geodatabase \"%DIR%/silent.sde\" could not be opened: *"},
       "%DIR%/leg.log",
       [](const Scene& s, const ProcessResult& run) {
         legKept(s, run);
         const std::vector<std::string> lines = splitLines(run.out);
         const auto cause = linesStartingWith(lines, "Error: Geodatabase");
         // Exactly one line names the geodatabase's failure, and it must mention a timeout, not
         // some other cause.
         ASSERT_EQ(cause.size(), 1u);
         EXPECT_NE(cause[0].find("timeout"), std::string::npos) << cause[0];
       },
       {},
       15},

      // ---- Message boxes: warnings of a run that goes on, errors of one that fails ----
      {"substations without a point: the trace's message box is a warning",
       [](Scene& s) { removeStationPoints(s.gdb, 9); },
       standard,
       0,
       {"Warning: Kein Startobjekt selektiert."},
       "%DIR%/leg.log",
       legWritten},
      {"the trace's message box stays a warning when the run fails later",
       [](Scene& s) { removeStationPoints(s.gdb, 9); },
       {kDefaultArgsDb, kDefaultArgsDef, kDefaultArgsLeg, "reportfile=%DIR%/missing/r.gpkg"},
       1,
       {"Warning: Kein Startobjekt selektiert.",
        "Error: report \"%DIR%/missing/r.gpkg\" could not be written: *"},
       "%DIR%/leg.log",
       legWritten},
      // ---- Coordinates no map holds ----
      {"a cable and a house connection far beyond any map, with report and map",
       [](Scene& s) {
         // The last point of ele_kabel 3 goes to x = 1e12, which the expected warning prints as
         // 1000000000000.
         moveLastPoint(s.gdb, "ele_kabel", 3, 1e12, 1181000);
         // The last point of ele_hausanschluss 2 goes to y = 1e12, the second of the two elements
         // the summary counts.
         moveLastPoint(s.gdb, "ele_hausanschluss", 2, 2561000, 1e12);
       },
       withReportAndMap,
       0,
       {"Warning: ele_kabel 3 has the point (1000000000000, 1181000), which lies on no map: the "
        "report and the map leave its geometry out",
        "Warning: ele_hausanschluss 2 has the point (2561000, 1000000000000), which lies on no "
        "map: the report and the map leave its geometry out"},
       "%DIR%/leg.log",
       [](const Scene& s, const ProcessResult& run) {
         legWritten(s, run);
         EXPECT_TRUE(isPng(s.folder.path() / "map.png"));
         ASSERT_TRUE(isGeoPackage(s.folder.path() / "report.gpkg"));
         // Standard error must hold the summary with a count of 2, one for each moved element.
         EXPECT_NE(run.err.find("elements with points no map holds (not a number, infinite or "
                                "beyond 1e9): 2"),
                   std::string::npos)
             << run.err;
         GDALDatasetH report = GDALOpenEx((s.folder.path() / "report.gpkg").c_str(), GDAL_OF_VECTOR,
                                          nullptr, nullptr, nullptr);
         // One row per finding of that kind; ORDER BY 1 sorts by object_ids, giving a fixed order
         // to compare.
         OGRLayerH result = GDALDatasetExecuteSQL(
             report,
             "SELECT object_ids FROM findings WHERE kind = 'invalid_coordinates' ORDER BY 1",
             nullptr, nullptr);
         ASSERT_NE(result, nullptr);
         std::vector<std::string> objects;
         while (OGRFeatureH feature = OGR_L_GetNextFeature(result)) {
           objects.emplace_back(OGR_F_GetFieldAsString(feature, 0));
           OGR_F_Destroy(feature);
         }
         GDALDatasetReleaseResultSet(report, result);
         GDALClose(report);
         // Sorted by text, "ele_hausanschluss:2" comes before "ele_kabel:3" because 'h' sorts
         // before 'k'.
         EXPECT_EQ(objects, (std::vector<std::string>{"ele_hausanschluss:2", "ele_kabel:3"}));
       }},

      // ---- Values and settings ----
      {"street name that is not valid UTF-8",
       [](Scene& s) {
         const std::string table = s.gdb + "/" + kHouseTable + ".gdbtable";
         // Only the first occurrence is found and damaged, so exactly one house row holds the
         // damaged street name.
         const std::size_t at = readFile(table).find("Industriestrasse");
         ASSERT_NE(at, std::string::npos);
         // Two bytes that are not valid UTF-8 replace the first two letters, so the name keeps its
         // length and ends in "dustriestrasse".
         overwriteBytes(table, at, "\xFF\xFE");
       },
       standard,
       0,
       {},
       "%DIR%/leg.log",
       [](const Scene& s, const ProcessResult& run) {
         const std::vector<std::string> streets = legColumn(s.leg, 0);
         // The literal is split in two because a hex escape would also take the 'd' that follows
         // it as a digit.
         EXPECT_EQ(std::count(streets.begin(), streets.end(),
                              "\xEF\xBF\xBD\xEF\xBF\xBD"
                              "dustriestrasse"),
                   1);
         // One warning for the one damaged house connection, no more.
         const auto warnings = linesStartingWith(splitLines(run.out), "Warning: Hausanschluss ");
         ASSERT_EQ(warnings.size(), 1u);
         EXPECT_NE(warnings[0].find(": a value is not valid UTF-8; its invalid bytes are written "
                                    "as U+FFFD"),
                   std::string::npos)
             << warnings[0];
       }},
      {"station name with an escape sequence and a byte that is not UTF-8",
       [](Scene& s) {
         const std::string table = s.gdb + "/a00000009.gdbtable";  // ele_station
         const std::size_t at = readFile(table).find("Seefeld");
         // The seven bytes written replace the seven letters of "Seefeld", so the file keeps its
         // length; the literal is split so that "\xFF" does not take the 'd' as a digit.
         ASSERT_NE(at, std::string::npos);
         // Within the name: values are trimmed of control characters at both ends.
         overwriteBytes(table, at,
                        "S\x1b[2J\xFF"
                        "d");
       },
       {kDefaultArgsDb, kDefaultArgsDef, kDefaultArgsLeg, "reportfile=%DIR%/report.gpkg"},
       0,
       {"UW \"S\xEF\xBF\xBD[2J\xEF\xBF\xBD"
        "d\":"},
       "%DIR%/leg.log",
       [](const Scene& s, const ProcessResult& run) {
         legWritten(s, run);
         // The escape byte must reach neither standard output nor the saved log.
         EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << "no escape reaches the terminal";
         EXPECT_EQ(readFile(s.folder.path() / "leg.log").find('\x1b'), std::string::npos);
         GDALDatasetH report = GDALOpenEx((s.folder.path() / "report.gpkg").c_str(), GDAL_OF_VECTOR,
                                          nullptr, nullptr, nullptr);
         ASSERT_NE(report, nullptr);
         int checked = 0;
         // Station names appear in four places of the report; each must hold no escape byte and no
         // invalid byte.
         for (const char* sql : {"SELECT name FROM stations", "SELECT station FROM supply_areas",
                                 "SELECT stations FROM cables", "SELECT substations FROM cables"}) {
           OGRLayerH result = GDALDatasetExecuteSQL(report, sql, nullptr, nullptr);
           ASSERT_NE(result, nullptr) << sql;
           while (OGRFeatureH feature = OGR_L_GetNextFeature(result)) {
             const std::string name = OGR_F_GetFieldAsString(feature, 0);
             EXPECT_EQ(name.find('\x1b'), std::string::npos) << sql;
             EXPECT_EQ(name.find('\xFF'), std::string::npos) << sql;
             // Counts the names that hold the repaired sequence, in which both the escape byte and
             // the invalid byte show as the same replacement bytes the expected log line holds.
             checked += name.find("\xEF\xBF\xBD[2J") != std::string::npos ? 1 : 0;
             OGR_F_Destroy(feature);
           }
           GDALDatasetReleaseResultSet(report, result);
         }
         GDALClose(report);
         EXPECT_GT(checked, 0) << "the damaged name is in the report, repaired";
       }},
      {"a formula value of 200 kB",
       [](Scene& s) {
         // A formula of 200000 characters, used for x-code.
         writeFile(s.definition,
                   definitionWith("    <attributedef attribute=\"x-code\" formula=\"" +
                                  std::string(200000, 'X') + "\"/>\n"));
       },
       standard,
       0,
       {},
       "%DIR%/leg.log",
       [](const Scene& s, const ProcessResult& run) {
         const std::vector<std::string> codes = legColumn(s.leg, 8);
         ASSERT_FALSE(codes.empty());
         // Every row's value is cut to its first 1000 bytes.
         for (const std::string& code : codes) EXPECT_EQ(code, std::string(1000, 'X'));
         const auto warnings = linesStartingWith(splitLines(run.out), "Warning: Hausanschluss ");
         // The number of warnings must equal the number of rows, one warning per house connection.
         EXPECT_EQ(warnings.size(), codes.size()) << "one warning per house connection";
         for (const std::string& warning : warnings) {
           EXPECT_NE(warning.find(": a value is longer than 1000 bytes; it is cut to its first "
                                  "1000"),
                     std::string::npos)
               << warning;
         }
       }},
      {"misspelt setting name and a column the table lacks",
       [](Scene& s) {
         // Holds a misspelt setting, a column name that does not exist and a misspelt filter
         // class; each must become a warning while the run still exports.
         writeFile(
             s.definition,
             definitionWith("    <attributedef attribute=\"streetnmae\" colname=\"strasse\"/>\n"
                            "    <attributedef attribute=\"city\" colname=\"ortschaft\"/>\n"
                            "    <filtertypevalue class=\"substaton\" filter=\"9\"/>\n"));
       },
       standard,
       0,
       {"Warning: Export definition, line 4: unknown setting \"streetnmae\"",
        "Warning: Export definition, line 6: unknown filter class \"substaton\"",
        "Warning: Setting \"city\" reads column \"ortschaft\", which table \"ele_hausanschluss\" "
        "does not have"},
       "%DIR%/leg.log",
       legWritten},
      {"every table empty",
       [](Scene& s) {
         for (const char* table : {"ele_station", "ele_kabel", "ele_ds_kabelverbindung",
                                   "ele_ds_verbinder", "ele_ds_trennpunkt", "ele_ds_klemme",
                                   "ele_ds_transformer", "ele_muffe", "ele_hausanschluss"}) {
           // All nine tables are emptied one after the other, each through its own GDAL update.
           emptyTable(s.gdb, table);
         }
       },
       standard,
       0,
       {"Warning: No house connection was loaded (table \"ele_hausanschluss\"): the LEG file "
        "holds its header line only"},
       "%DIR%/leg.log",
       [](const Scene& s, const ProcessResult&) {
         // With no house connection loaded, the file is exactly the byte-order bytes, the header
         // and one CRLF.
         EXPECT_EQ(readFile(s.leg), kBom + kHeader + "\r\n");
       }},
      {"misspelt element and attribute names, a wrong root and a repeated section",
       [](Scene& s) {
         // Every kind of mistake the case name lists appears once; the expected warnings give the
         // line of each.
         writeFile(s.definition,
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<legexprt>\n  <exportdef>\n"
                   "    <filtertypevalue class=\"substation\" filtr=\"9\"/>\n"
                   "    <atributedef attribute=\"city\" colname=\"ort\"/>\n"
                   "  </exportdef>\n  <exportdef>\n"
                   "    <attributedef attribute=\"community\" colnme=\"gemeinde\"/>\n"
                   "  </exportdef>\n  <exportdeff/>\n</legexprt>\n");
       },
       standard,
       0,
       {"Warning: Export definition, line 2: the root element is \"legexprt\", not \"legexport\"",
        "Warning: Export definition, line 4: unknown attribute \"filtr\" of \"filtertypevalue\"",
        "Warning: Export definition, line 5: unknown element \"atributedef\" inside "
        "\"exportdef\"",
        "Warning: Export definition, line 7: a further \"exportdef\" section (the first is at "
        "line 3): the settings it names replace those before",
        "Warning: Export definition, line 8: unknown attribute \"colnme\" of \"attributedef\"",
        "Warning: Export definition, line 10: unknown element \"exportdeff\" inside "
        "\"legexprt\""},
       "%DIR%/leg.log",
       [](const Scene& s, const ProcessResult& run) {
         // Column 7 is Unterwerk.
         legWritten(s, run);
         // The filter without its list leaves no substation: the warning says why.
         for (const std::string& substation : legColumn(s.leg, 7)) EXPECT_EQ(substation, "");
       }},
  };
}

int testPartCount() {
  // The number of assertion results recorded so far in the running test, which fatalFailureSince
  // takes as its starting point.
  return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

/// A fatal failure was reported since the test had `count` parts (an ASSERT of a
/// preparation ends the case only).
bool fatalFailureSince(int count) {
  const ::testing::TestResult* result =
      ::testing::UnitTest::GetInstance()->current_test_info()->result();
  // Only results recorded from index count on are looked at, so a fatal failure of an earlier case
  // never skips a later one.
  for (int i = count; i < result->total_part_count(); ++i) {
    if (result->GetTestPartResult(i).fatally_failed()) return true;
  }
  return false;
}

TEST(BadInput, EveryRunEndsHonestlyAndDestroysNothing) {
  // The shared network is built before the loop, so its time is not counted against any case's
  // maxSeconds.
  const GeneratedNet& net = sharedNet();
  const std::string definition = readFile(definitionPath("default"));
  // One silent server for all cases, closed when the test ends.
  const SilentServer silent;
  ASSERT_NE(silent.port(), 0);
  // Each case is copied by value, and each iteration starts on a fresh Scene.
  for (BadInputCase c : badInputCases()) {
    SCOPED_TRACE(c.name);
    Scene scene;
    // A fresh copy of the whole geodatabase, so the damage one case does never reaches another.
    fs::copy(net.gdb, scene.gdb, fs::copy_options::recursive);
    writeFile(scene.definition, definition);
    writeFile(scene.leg, kLastNight);
    fs::create_directory(scene.tmp);
    // Written into every scene, naming the silent server's port with a connect timeout of 2; as it
    // exists before entriesBefore is taken, it is never counted as left behind.
    writeFile(scene.folder.path() / "silent.sde",
              "INSTANCE=127.0.0.1:" + std::to_string(silent.port()) +
                  "\nDATABASE=netz\nUSER=gis\nCONNECT_TIMEOUT=2\n");
    const int partsBefore = testPartCount();
    if (c.prepare) c.prepare(scene);
    // A fatal failure inside prepare leaves the scene half made, so the case is skipped without
    // running the program.
    if (fatalFailureSince(partsBefore)) continue;
    // These snapshots are taken after prepare, so they hold the damage the case made on purpose.
    const auto gdbBefore = snapshot(scene.gdb);
    const std::string definitionBefore = readFile(scene.definition);
    std::set<std::string> entriesBefore;
    for (const auto& entry : fs::directory_iterator(scene.folder.path())) {
      entriesBefore.insert(entry.path().filename().string());
    }

    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(scene.expand(arg));
    // TMPDIR is set to the scene's own folder first; a case's environment may then replace it.
    std::map<std::string, std::string> environment = {{"TMPDIR", scene.tmp}};
    for (const auto& [name, value] : c.environment) environment[name] = scene.expand(value);
    RunOptions options;
    // The working directory is the scene folder, which is where relative paths such as
    // exportfile=leg.csv resolve.
    options.workingDirectory = scene.folder.path();
    // A hard limit of twice the allowed time: with the default 60 the run is stopped after 120
    // seconds, and for the silent server's 15 after 30.
    options.timeoutSeconds = 2 * c.maxSeconds;
    const auto started = std::chrono::steady_clock::now();
    const ProcessResult run =
        runProgram(kLegexport, args, scene.folder.path(), environment, options);
    // The allowed time is checked separately from the hard limit, so a run that is slow but not
    // stopped still fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(c.maxSeconds));

    EXPECT_EQ(run.exitCode, c.exitCode) << run.err << run.out;
    const std::vector<std::string> log = splitLines(run.out);
    // A scheduler watches for "Error: ": a run that ends with 0 has no such line, and one
    // that ends with 1 says why in at least one.
    const std::vector<std::string> errors = linesStartingWith(log, "Error: ");
    // A run with status 0 must print no "Error: " line, and one with status 1 must print at least
    // one.
    if (c.exitCode == 0 || c.exitCode == 1) {
      EXPECT_EQ(errors.empty(), c.exitCode == 0) << run.out;
    }
    for (const std::string& line : c.logLines) {
      // Each expected line is expanded first, so the scene's paths replace %DIR%, %GDB% and %DEF%.
      EXPECT_TRUE(hasLine(log, scene.expand(line))) << scene.expand(line) << "\n" << run.out;
    }
    // "" means no log file is expected and "*" means the case checks it itself; otherwise the
    // saved log must hold exactly the lines on standard output.
    if (!c.logFile.empty() && c.logFile != "*") {
      EXPECT_EQ(splitLines(readFile(scene.expand(c.logFile))), log);
    }
    // The case's own checks run after the common ones and before the checks on what was left
    // behind.
    if (c.check) c.check(scene, run);

    // Nothing is destroyed and nothing is left behind.
    EXPECT_TRUE(snapshot(scene.gdb) == gdbBefore) << "the geodatabase changed";
    // The definition must keep the content it had after prepare.
    EXPECT_EQ(readFile(scene.definition), definitionBefore);
    EXPECT_TRUE(fs::is_empty(scene.tmp)) << "the program left files in the temporary folder";
    for (const auto& entry : fs::directory_iterator(scene.folder.path())) {
      const std::string name = entry.path().filename().string();
      // Entries that existed before the run, including those prepare made, are not counted as left
      // behind.
      if (entriesBefore.count(name) != 0) continue;
      const std::string extension = entry.path().extension().string();
      // New entries may only be outputs or logs: a LEG file, a log, a debug dump, a report or a
      // map.
      EXPECT_TRUE(extension == ".csv" || extension == ".log" || extension == ".dgf" ||
                  extension == ".gpkg" || extension == ".png")
          << "left behind: " << name;
    }
    if (c.logFile.empty()) {
      // For a case that allows no log, the whole tree is searched, subfolders included, for a new
      // file ending in .log.
      for (const auto& entry : fs::recursive_directory_iterator(scene.folder.path())) {
        const std::string name = entry.path().filename().string();
        if (entriesBefore.count(name) == 0) {
          EXPECT_NE(entry.path().extension(), ".log") << "no log may be written: " << name;
        }
      }
    }
  }
}

// A run ended by SIGTERM at any moment leaves last night's LEG file or the complete new
// one and no temporary file; one killed by SIGKILL may leave a temporary file only in the
// instant between naming and renaming it, which the next run removes.
TEST(BadInput, TerminatedAndKilledRunsLeaveNothingBehind) {
  TempFolder folder;
  // A second network of its own, generated for this test and not shared with other cases.
  const GeneratedNet net = generateNet(folder, 3, 1500);
  const std::string expected = readFile(net.expected.at("default"));
  const fs::path leg = folder.path() / "leg.csv";
  const fs::path log = folder.path() / "leg.log";
  const std::vector<std::string> args = {"db=" + net.gdb, "configfile=" + definitionPath("default"),
                                         "exportfile=" + leg.string()};
  const auto started = std::chrono::steady_clock::now();
  // A clean run first, whose duration sets the moments at which the signals are sent below.
  ASSERT_EQ(runProgram(kLegexport, args, folder.path()).exitCode, 0);
  const auto runMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - started)
                         .count();
  // The folder's entries after a clean run; each run ended by SIGTERM must leave exactly these.
  const std::set<std::string> files = entryNames(folder.path());
  // Most signals land late in the run, where the LEG file is written.
  for (const int signal : {SIGTERM, SIGKILL}) {
    // For example, with a clean run of 2000 ms, 0.95 sends the signal after 1900 ms and 1.02 after
    // 2040 ms, when the run may already have ended.
    for (const double share : {0.3, 0.6, 0.8, 0.9, 0.95, 0.98, 1.0, 1.02}) {
      SCOPED_TRACE(std::to_string(signal) + " after " + std::to_string(share) + " of a run");
      // Both files are reset before each run, so their content shows whether the run replaced them
      // or not.
      writeFile(leg, kLastNight);
      writeFile(log, "last night's log");
      RunOptions options;
      options.signal = signal;
      options.signalAfterMs = static_cast<int>(static_cast<double>(runMs) * share);
      const ProcessResult run = runProgram(kLegexport, args, folder.path(), {}, options);
      const std::string content = readFile(leg);
      // The LEG file is either untouched or complete; anything in between fails.
      EXPECT_TRUE(content == kLastNight || content == expected) << "a half LEG file";
      const std::vector<std::string> logLines = splitLines(readFile(log));
      // The log is either untouched or complete: more than five lines, ending with the time line.
      EXPECT_TRUE(readFile(log) == "last night's log" ||
                  (logLines.size() > 5 && logLines.back().rfind("Time use: ", 0) == 0))
          << "a half log";
      // Only SIGTERM promises a folder without temporary files; after SIGKILL the next run must
      // clean up, which the final run checks.
      if (signal == SIGTERM) {
        EXPECT_EQ(entryNames(folder.path()), files) << run.err;
      }
    }
  }
  // A clean run after all the signals, which must remove whatever the killed runs left.
  ASSERT_EQ(runProgram(kLegexport, args, folder.path()).exitCode, 0);
  // After that run the folder holds what it held after the first clean run.
  EXPECT_EQ(entryNames(folder.path()), files);
  EXPECT_TRUE(readFile(leg) == expected);
}

// A reader of standard output that goes away early (legexport ... | head -1) does not end
// the run: the LEG file and the log file are written as without it.
TEST(BadInput, AStandardOutputClosedEarlyEndsNothing) {
  const GeneratedNet& net = sharedNet();
  TempFolder folder;
  // pipeEnds[0] is the read end and pipeEnds[1] the write end.
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  close(pipeEnds[0]);  // nobody reads: the first write breaks the pipe
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe's write end, whose read end is already closed.
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  // Standard error goes to a file, so the error text can be shown when the exit status differs.
  posix_spawn_file_actions_addopen(&actions, 2, folder.file("stderr.txt").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> args = {kLegexport, "db=" + net.gdb,
                                   "configfile=" + definitionPath("default"),
                                   "exportfile=" + folder.file("leg.csv")};
  std::vector<char*> argv;
  // data() of a non-const std::string gives the char* posix_spawn needs; args outlives the call,
  // so the pointers stay valid.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  // The child receives this process's own environment through environ.
  ASSERT_EQ(posix_spawn(&child, kLegexport.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its copy of the write end right after the spawn, so only the child holds it.
  close(pipeEnds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A run ended by a signal, for example a broken pipe, fails here before the exit status is read.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(folder.file("stderr.txt"));
  // The LEG file must match the reference export exactly, as if standard output had been read.
  EXPECT_EQ(readFile(folder.file("leg.csv")), readFile(net.expected.at("default")));
  // With no logfile argument, the log is named after the LEG file, leg.csv giving leg.log.
  const std::vector<std::string> log = splitLines(readFile(folder.file("leg.log")));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().rfind("Time use: ", 0), 0u);
}

/// A small file system of its own below `folder` (root only); unmounted with the object.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const fs::path& folder) : folder_(folder) {
    fs::create_directories(folder_);
    // Mounted only as root; the file system holds 64 KiB, and mounted_ stays false when the mount
    // is not made.
    mounted_ =
        geteuid() == 0 && mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=64k,mode=0755") == 0;
  }
  ~SmallFileSystem() {
    // A lazy unmount detaches the file system even while a file on it is still open.
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }
  void fill() const {
    std::ofstream filler(folder_ / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    // Up to 64 blocks of 4096 bytes, 256 KiB in all, into a file system of 64 KiB; the loop stops
    // at the first write that fails, and flushing each block makes a failure show at once.
    for (int i = 0; i < 64 && filler.write(block.data(), 4096); ++i) filler.flush();
  }
  bool makeReadOnly() const {
    // Remounts the same file system read-only; it returns false when the remount fails.
    return mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  fs::path folder_;
  bool mounted_ = false;
};

// A run log that cannot be saved fails the run (exit status 1) and says so on standard
// error; the LEG file is written all the same and last night's log stays as it was.
TEST(BadInput, ALogThatCannotBeSavedFailsTheRunAndKeepsLastNightsLog) {
  const GeneratedNet& net = sharedNet();
  // The old log that disk cases write first; if the run could not save its log, this text must
  // still be there.
  const std::string lastNightsLog = "last night's log\r\nTime use: 3 secs";
  struct Case {
    const char* name;
    const char* logFile;  ///< below the case's folder, or an absolute path
    const char* reason;
    /// Prepares the folder; false when the case cannot be made here (not root).
    std::function<bool(const fs::path& folder, std::unique_ptr<SmallFileSystem>& disk)> prepare;
  };
  // Five ways a log can fail to be written; each case lists the cause the error line must name.
  const Case cases[] = {
      {"folder that does not exist", "missing/run.log", "No such file or directory",
       [](const fs::path&, std::unique_ptr<SmallFileSystem>&) { return true; }},
      {"log file is a folder", "run.log", "Is a directory",
       [](const fs::path& folder, std::unique_ptr<SmallFileSystem>&) {
         // Returns true only when the folder was created, so the run meets a folder where the log
         // should be.
         return fs::create_directory(folder / "run.log");
       }},
      {"the full device", "/dev/full", "No space left on device",
       [](const fs::path&, std::unique_ptr<SmallFileSystem>&) { return true; }},
      {"full disk", "disk/run.log", "No space left on device",
       [&](const fs::path& folder, std::unique_ptr<SmallFileSystem>& disk) {
         disk = std::make_unique<SmallFileSystem>(folder / "disk");
         // Without root nothing is mounted, and the case is reported as skipped.
         if (!disk->mounted()) return false;
         // The old log is written before the disk is filled, so it exists and takes part of the
         // space.
         writeFile(folder / "disk/run.log", lastNightsLog);
         disk->fill();
         return true;
       }},
      {"read-only file system", "disk/run.log", "Read-only file system",
       [&](const fs::path& folder, std::unique_ptr<SmallFileSystem>& disk) {
         disk = std::make_unique<SmallFileSystem>(folder / "disk");
         if (!disk->mounted()) return false;
         writeFile(folder / "disk/run.log", lastNightsLog);
         return disk->makeReadOnly();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    std::unique_ptr<SmallFileSystem> disk;
    // A case that cannot be made here prints a line in the style of the test output and goes on
    // with the next.
    if (!c.prepare(folder.path(), disk)) {
      std::cout << "[ SKIPPED  ] " << c.name << ": needs root to mount a file system\n";
      continue;
    }
    // An absolute path such as /dev/full is used as it stands; any other path lies below the
    // case's folder.
    const std::string log = c.logFile[0] == '/' ? std::string(c.logFile) : folder.file(c.logFile);
    // True only in the disk cases, where the old log was written during prepare; a folder or a
    // missing file is no regular file.
    const bool hadLog = fs::is_regular_file(log);
    const ProcessResult run =
        runProgram(kLegexport,
                   {"db=" + net.gdb, "configfile=" + definitionPath("default"),
                    "exportfile=" + folder.file("leg.csv"), "logfile=" + log},
                   folder.path());
    EXPECT_EQ(run.exitCode, 1) << run.err;
    // The error on standard error names the log's full path and the system's reason.
    EXPECT_NE(run.err.find("Error: Log file \"" + log + "\" could not be written: " + c.reason),
              std::string::npos)
        << run.err;
    // The LEG file is written as in a clean run, even though the log cannot be saved.
    EXPECT_EQ(readFile(folder.file("leg.csv")), readFile(net.expected.at("default")))
        << "the LEG file is written all the same";
    // The log still goes to standard output, ending with the time line.
    EXPECT_EQ(splitLines(run.out).back().rfind("Time use: ", 0), 0u) << "the log on stdout";
    if (hadLog) {
      // The old log survives byte for byte.
      EXPECT_EQ(readFile(log), lastNightsLog);
      std::set<std::string> left = entryNames(folder.path() / "disk");
      // filler is the file fill() wrote; in the read-only case it does not exist, and erase
      // changes nothing.
      left.erase("filler");
      // The disk holds nothing but the old log, so no temporary file of the failed save remains.
      EXPECT_EQ(left, std::set<std::string>{"run.log"}) << "no temporary file";
    }
  }
}

// The same for the report and the map: a run ended by SIGTERM while it writes them leaves
// last night's files or complete new ones and no temporary file or folder; what SIGKILL
// leaves (the report's private folder with its journal) the next run removes.
TEST(BadInput, TerminatedAndKilledRunsLeaveNoHalfReportOrMap) {
  TempFolder folder;
  // A network of its own, generated for this test like the one for the LEG file test.
  const GeneratedNet net = generateNet(folder, 3, 1500);
  const fs::path report = folder.path() / "report.gpkg";
  const fs::path map = folder.path() / "map.png";
  const std::vector<std::string> args = {"db=" + net.gdb, "configfile=" + definitionPath("default"),
                                         "exportfile=" + folder.file("leg.csv"),
                                         "reportfile=" + report.string(),
                                         "mapfile=" + map.string()};
  const auto started = std::chrono::steady_clock::now();
  // A clean run first, whose duration sets the moments at which the signals are sent.
  ASSERT_EQ(runProgram(kLegexport, args, folder.path()).exitCode, 0);
  const auto runMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - started)
                         .count();
  // The folder's entries after a clean run; every run ended by SIGTERM must leave exactly these.
  const std::set<std::string> files = entryNames(folder.path());
  const std::string lastNightsMap = "last night's map";
  for (const int signal : {SIGTERM, SIGKILL}) {
    // For example, with a clean run of 3000 ms, 0.85 sends the signal after 2550 ms, during the
    // late part of the run.
    for (const double share : {0.5, 0.7, 0.8, 0.85, 0.9, 0.95, 1.0}) {
      SCOPED_TRACE(std::to_string(signal) + " after " + std::to_string(share) + " of a run");
      // Both files are reset before each run, so a placeholder shows a file the run did not
      // replace.
      writeFile(report, "last night's report");
      writeFile(map, lastNightsMap);
      RunOptions options;
      options.signal = signal;
      options.signalAfterMs = static_cast<int>(static_cast<double>(runMs) * share);
      const ProcessResult run = runProgram(kLegexport, args, folder.path(), {}, options);
      // The report is either the old placeholder or a GeoPackage with both layers, never a half
      // file.
      EXPECT_TRUE(readFile(report) == "last night's report" || isGeoPackage(report))
          << "a half report";
      // Likewise the map is either the placeholder or a complete PNG.
      EXPECT_TRUE(readFile(map) == lastNightsMap || isPng(map)) << "a half map";
      if (signal == SIGTERM) {
        // Only after SIGTERM must the folder match; after SIGKILL a private folder with a journal
        // may remain until the next run.
        EXPECT_EQ(entryNames(folder.path()), files) << run.err;
      }
    }
  }
  // A clean run after all the signals, which must remove what the killed runs left.
  ASSERT_EQ(runProgram(kLegexport, args, folder.path()).exitCode, 0);
  // After that run the folder holds what it held after the first clean run, and both outputs are
  // complete.
  EXPECT_EQ(entryNames(folder.path()), files);
  EXPECT_TRUE(isGeoPackage(report));
  EXPECT_TRUE(isPng(map));
}

}  // namespace
}  // namespace e2e
