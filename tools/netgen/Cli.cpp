/*
 * Turns netgen's arguments into CliOptions and supplies the --help text. parseCommandLine walks
 * the arguments once, taking each value either inline after "=" or from the next argument. It
 * checks numbers through parseNumber and adds up --plant and --edit counts through parsePlants and
 * parseEdits. After the loop it checks the combinations: --houses against --size, the required
 * --out, the slot that --expected fills, and output files that must differ. Each problem it finds
 * throws CliError with a message naming the option.
 */
#include "netgen/Cli.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace netgen {

namespace {

// A --size choice: the house count it sets, and the detail level it sets unless --detail is given.
struct SizePreset {
  const char* name;
  std::int64_t houses;
  int detail;
};

// Row counts grow with the detail level: about 10 rows per house connection at detail
// 1 and 12 to 13 at detail 2.
constexpr SizePreset kSizes[] = {
    {"S", 5000, 1},
    {"M", 150000, 1},
    {"L", 400000, 2},
    {"XL", 2000000, 2},
};

// from_chars must use up the whole text, so "12x" (which stops at x), "" and a leading "+" are
// refused, as is a value too large for T. The range check then keeps min to max, and the message
// names the option and both bounds.
template <typename T>
T parseNumber(const std::string& option, const std::string& text, T min, T max) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max)
    throw CliError(option + ": \"" + text + "\" is not a number from " + std::to_string(min) +
                   " to " + std::to_string(max));
  return value;
}

/// "KIND=N,KIND=N": adds the counts.
void parsePlants(const std::string& text, PlantCounts& plants) {
  // Splits at commas. The loop runs while start is at most the size, so a trailing comma or empty
  // text yields an empty item, which is refused. For "near-miss=2,open-switch=1" the first item
  // ends at the comma at 11, the second at the text's end, and start then passes the size.
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, comma - start);
    const std::size_t eq = item.find('=');
    // Without "=", substr(0, npos) is the whole item; the eq check below throws before substr(eq +
    // 1) is reached.
    const auto kind = plantKindFromName(item.substr(0, eq));
    if (eq == std::string::npos || !kind)
      throw CliError("--plant: \"" + item + "\" is not KIND=N (see --help for the kinds)");
    // Counts add up: repeated --plant options, or "near-miss=2,near-miss=3", give 5 near misses.
    plants[static_cast<std::size_t>(*kind)] +=
        parseNumber<int>("--plant " + item.substr(0, eq), item.substr(eq + 1), 0, 100000);
    start = comma + 1;
  }
}

/// "KIND=N,KIND=N": adds the counts.
void parseEdits(const std::string& text, EditCounts& edits) {
  // Same splitting and checks as parsePlants, with edit kinds; these counts add up too.
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, comma - start);
    const std::size_t eq = item.find('=');
    const auto kind = editKindFromName(item.substr(0, eq));
    if (eq == std::string::npos || !kind)
      throw CliError("--edit: \"" + item + "\" is not KIND=N (see --help for the kinds)");
    edits[static_cast<std::size_t>(*kind)] +=
        parseNumber<int>("--edit " + item.substr(0, eq), item.substr(eq + 1), 0, 100000);
    start = comma + 1;
  }
}

}  // namespace

// Describes each option parseCommandLine accepts, except the short -h.
std::string usageText() {
  return R"(netgen: writes a synthetic electricity network in the data model the LEG export reads,
and optionally the LEG file the export must produce from it (the ground truth).

Usage: netgen --out PATH [options]

Output:
  --out PATH              dataset to write: a .gdb folder for OpenFileGDB (default), a file for
                          GPKG and other formats, "PG:dbname=... host=..." for PostgreSQL (the
                          database must exist; the ele_* tables are created in it)
  --format NAME           OGR vector driver (default OpenFileGDB); --list-formats shows them
  --dsco NAME=VALUE       dataset creation option of the driver (repeatable)
  --overwrite             replace an existing output (or existing ele_* tables)
  --no-srs                do not tag the layers with CH1903+/LV95 (EPSG:2056)

Size:
  --houses N              rows of ele_hausanschluss (default 200)
  --size S|M|L|XL         S: 5 000 house connections; M: 150 000 (about 1.5 million rows in all);
                          L: 400 000 at detail 2 (about 5 million rows in all); XL: 2 000 000
                          at detail 2 (about 25 million rows, the largest utilities)
  --detail 1|2            how finely cables are cut into segments with joints (default 1)
  --seed K                random seed (default 1); the same seed gives the same network
  --vary-codes            every third row of the tables with status or spannung gets another
                          status and voltage, in turn NULL and 0 to 4 each (each status meets
                          each voltage); the network is otherwise the same, the ground truth
                          follows: for testing the export's load filters

Ground truth:
  --definition default|sample
                          definition for --expected (default: default)
  --expected FILE         ground-truth LEG file for --definition
  --expected-default FILE ground-truth LEG file for data/sample/legexport-default.xml
  --expected-sample FILE  ground-truth LEG file for data/sample/legexport-sample.xml
  --expected-report FILE  what the export's outcome report (reportfile=) must say: one line
                          "house<TAB>objectid<TAB>outcome<TAB>reason kind" per loaded house
                          connection, one line "finding<TAB>kind<TAB>table:objectid,...<TAB>
                          distance" per finding, one line "cause<TAB>objectid<TAB>
                          table:objectid" per incomplete house connection whose cause the
                          generator works out (empty: none) (any order)
  --report-tolerance M    the report's near-miss tolerance in metres for --expected-report
                          (default 0.5, as the export's)

Planted faults:
  --plant KIND=N[,KIND=N...]
                          plant N faults of each kind (repeatable; without it the network is
                          exactly the one without the option):
                            near-miss             a house connection 1 to 45 cm off the end of
                                                  its service cable
                            dangling-end          a house connection 1.5 m off the end of its
                                                  service cable
                            open-switch           an open switching point instead of a joint on
                                                  a feeder
                            unfed-transformer     a transformer station cut out of its
                                                  medium-voltage ring by two open switches
                            two-stations          a station whose second transformer is booked
                                                  to another station's detail schema
                            direct-station        one more station without detail schema
                            unbooked-transformer  a transformer whose detail schema belongs to
                                                  no station
                          Low-voltage faults go one of a kind per district, on feeder joints
                          with one house connection; medium-voltage ones on the stations
                          last on the map.
  --realistic-faults      a realistic share of faulty house connections, for a demonstration
                          (scripts/demo): one fault of each --plant kind at least, and every
                          station whose house connections would all show a fault (out of
                          service, deleted, without name or detail schema, cut out of its
                          ring, fed by the substation without name, ...) keeps three of them;
                          a few percent of the LEG lines lack a value from about 1000 house
                          connections on (tools/netgen/README.md)

The next night:
  --edit KIND=N[,KIND=N...]
                          make N edits of each kind on the network of the same seed and
                          options (repeatable), as a GIS user might between two exports; every
                          other row stays as it is, with its object id:
                            open-switch           a closed ring switch of a transformer station
                                                  opened (medium voltage)
                            cable-removed         the first cable of a low-voltage feeder removed
                            station-renamed       a transformer station renamed
                            house-added           a new house connection beside an existing one
                            house-removed         a house connection removed
                            address-changed       a house connection renumbered
  --expected-changes FILE the change file the export's changefile= must write when the LEG
                          file of the network without --edit is replaced by this one's, for
                          --definition (one line per house connection added or removed and per
                          changed column; see docs/changes.md)

Other:
  --quiet                 no progress and summary on standard error
  --list-formats          list the OGR formats that can be written
  --help                  this text

The ground truth is worked out from the generator's own record of what it built (which
elements meet at which junction, which of them stop a trace), never by tracing the written
data. It knows the meaning of the two shipped definitions built in:
  default  Strasse [name], Hausnummer [nummer], PLZ "0000", Ort "Ortschaft", Gemeinde
           "Gemeinde", names of substations and stations from [name], net connection points
           "TR_[objectid]", "VK_[nummer]", "Muffe_[objectid]"
  sample   Strasse [strasse], Hausnummer [hausnummer][zusatz], PLZ [plz], Ort [ort], Gemeinde
           %uppercase([gemeinde]), X-Code [egid], substations "UW [name]", cabinets [nummer]
Both use the filters substation "9", cabine "3", splitconn "1;2;3;4".

Exit status: 0 done, 1 the output could not be written, 2 bad command line.
)";
}

CliOptions parseCommandLine(std::span<const std::string> args) {
  CliOptions options;
  std::string expected;
  // Records which options came explicitly, so --size leaves a given --detail alone and --houses
  // together with --size can be refused after the loop.
  bool housesGiven = false, sizeGiven = false, detailGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string option = args[i];
    std::optional<std::string> inlineValue;
    // Only arguments starting with "--" are split, at the first "=": "--seed=5" gives option
    // "--seed" and value "5", and "--dsco=NAME=VALUE" keeps "NAME=VALUE" whole.
    if (const auto eq = option.find('='); option.rfind("--", 0) == 0 && eq != std::string::npos) {
      inlineValue = option.substr(eq + 1);
      option.resize(eq);
    }
    // Takes the inline value, else consumes the next argument by advancing i so the loop skips it.
    // That argument is taken even when it starts with "--". A missing last value throws.
    auto value = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) throw CliError(option + " needs a value");
      return args[++i];
    };
    // Switches refuse an inline value such as "--quiet=1".
    auto flag = [&] {
      if (inlineValue) throw CliError(option + " takes no value");
    };
    if (option == "--help" || option == "-h") {
      flag();
      options.help = true;
    } else if (option == "--list-formats") {
      flag();
      options.listFormats = true;
    } else if (option == "--out") {
      options.out = value();
    } else if (option == "--format") {
      options.format = value();
    } else if (option == "--dsco") {
      const std::string v = value();
      if (v.find('=') == std::string::npos)
        throw CliError("--dsco: \"" + v + "\" is not NAME=VALUE");
      options.datasetOptions.push_back(v);
    } else if (option == "--houses") {
      options.houses = parseNumber<std::int64_t>(option, value(), 0, 20000000);
      housesGiven = true;
    } else if (option == "--size") {
      const std::string v = value();
      const SizePreset* preset = nullptr;
      // Exact, case-sensitive match, so "s" is refused.
      for (const SizePreset& s : kSizes)
        if (v == s.name) preset = &s;
      if (!preset) throw CliError("--size: \"" + v + "\" is not S, M, L or XL");
      options.houses = preset->houses;
      // The detail applies only when --detail has not come yet, and a later --detail overwrites
      // it. So "--detail 1 --size L" and "--size L --detail 1" both end at detail 1.
      if (!detailGiven) options.detail = preset->detail;
      sizeGiven = true;
    } else if (option == "--detail") {
      options.detail = parseNumber<int>(option, value(), 1, 2);
      detailGiven = true;
    } else if (option == "--seed") {
      options.seed = parseNumber<std::uint64_t>(option, value(), 0, UINT64_MAX);
    } else if (option == "--definition") {
      const std::string v = value();
      const auto kind = definitionFromName(v);
      if (!kind) throw CliError("--definition: \"" + v + "\" is not default or sample");
      options.definition = *kind;
    } else if (option == "--expected") {
      // Held until after the loop, because the slot it fills depends on --definition, which may
      // come later.
      expected = value();
    } else if (option == "--expected-default") {
      options.expectedDefault = value();
    } else if (option == "--expected-sample") {
      options.expectedSample = value();
    } else if (option == "--expected-report") {
      options.expectedReport = value();
    } else if (option == "--report-tolerance") {
      const std::string v = value();
      double metres = 0;
      const auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), metres);
      // !(metres >= 0) also refuses NaN, which from_chars can parse; the accepted range is 0 to 10
      // m.
      if (v.empty() || ec != std::errc() || ptr != v.data() + v.size() || !(metres >= 0) ||
          metres > 10)
        throw CliError("--report-tolerance: \"" + v + "\" is not a number of metres from 0 to 10");
      // Rounded to centimetres: 0.5 gives 50, and 0.123 gives 12.
      options.reportToleranceCm = static_cast<std::int64_t>(std::llround(metres * 100));
    } else if (option == "--plant") {
      parsePlants(value(), options.plants);
    } else if (option == "--edit") {
      parseEdits(value(), options.edits);
    } else if (option == "--expected-changes") {
      options.expectedChanges = value();
    } else if (option == "--overwrite") {
      flag();
      options.overwrite = true;
    } else if (option == "--no-srs") {
      flag();
      options.spatialReference = false;
    } else if (option == "--vary-codes") {
      flag();
      options.varyCodes = true;
    } else if (option == "--realistic-faults") {
      flag();
      options.realisticFaults = true;
    } else if (option == "--quiet") {
      flag();
      options.quiet = true;
    } else {
      // Quotes the argument as given, including any "=value" part.
      throw CliError("unknown argument \"" + args[i] + "\" (see --help)");
    }
  }
  // --help and --list-formats need no output, so they skip the checks below, the one for --out
  // included.
  if (options.help || options.listFormats) return options;
  // Refused even when both options give the same count.
  if (housesGiven && sizeGiven) throw CliError("--houses and --size exclude each other");
  if (options.out.empty()) throw CliError("--out is missing (see --help)");
  // --expected fills the file slot of the chosen definition. Naming the same file again through
  // that definition's own option is allowed; naming a different one is refused.
  if (!expected.empty()) {
    std::string& slot = options.definition == DefinitionKind::Default ? options.expectedDefault
                                                                      : options.expectedSample;
    if (!slot.empty() && slot != expected)
      throw CliError("--expected and --expected-" +
                     std::string(definitionName(options.definition)) + " name different files");
    slot = expected;
  }
  // The emptiness test keeps two unset paths from counting as equal.
  if (!options.expectedDefault.empty() && options.expectedDefault == options.expectedSample)
    throw CliError("the two ground-truth files must differ");
  if (options.edits != EditCounts{} && !options.expectedReport.empty())
    throw CliError("--edit and --expected-report exclude each other");
  // An unset change list is skipped by the emptiness test.
  if (!options.expectedChanges.empty() && (options.expectedChanges == options.expectedDefault ||
                                           options.expectedChanges == options.expectedSample ||
                                           options.expectedChanges == options.expectedReport))
    throw CliError("the change list must be a file of its own");
  // out is non-empty by now, so unset ground-truth paths never match it.
  for (const std::string* file : {&options.expectedDefault, &options.expectedSample,
                                  &options.expectedReport, &options.expectedChanges})
    if (*file == options.out) throw CliError("a ground-truth file cannot be the output dataset");
  return options;
}

}  // namespace netgen
