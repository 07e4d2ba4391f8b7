#include "netgen/Generator.h"

#include "netgen/District.h"
#include "netgen/MediumVoltage.h"
#include "netgen/ReportTruth.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace netgen {

std::int64_t GenerationSummary::totalRows() const {
  std::int64_t total = 0;
  for (const auto count : rowsPerTable) total += count;
  return total;
}

namespace {

using detail::Context;
using detail::Plan;
using detail::SiteKind;

/// GeneratorOptions::realisticFaults: the house connections a district keeps when every
/// one of them would show a fault.
constexpr std::int64_t kFewHouses = 3;

/// The sites, rings and planted medium-voltage faults, before any edit.
void planNetwork(Context& ctx, Plan& plan) {
  const GeneratorOptions& options = ctx.options;
  plan.realisticFaults = options.realisticFaults;
  planSites(plan, options.houses, ctx.rng,
            options.plants[static_cast<std::size_t>(PlantKind::DirectStation)]);
  planRings(plan, ctx.rng);
  plantMediumVoltageFaults(plan, options.plants);
}

class Discard : public RowSink, public GroundTruthSink {
 public:
  void addRow(const Row&, std::int64_t, std::int64_t) override {}
  void addLine(DefinitionKind, std::int32_t, const std::string&) override {}
};

/// GeneratorOptions::realisticFaults: which districts keep few house connections, decided
/// on the network without edits (edits draw no random numbers, so its plan and medium-
/// voltage net are this one's but for the edits): the next night differs from the night
/// before by its edits only.
void keepFaultyDistrictsSmall(const GeneratorOptions& options, Plan& plan) {
  GeneratorOptions unedited = options;
  unedited.edits = {};
  unedited.reportTruth = false;
  unedited.progress = nullptr;
  Discard discard;
  Context ctx(unedited, discard, discard);
  Plan before;
  planNetwork(ctx, before);
  Graph mv;
  detail::buildMediumVoltage(ctx, mv, before);
  detail::keepFaultyDistrictsSmall(before, mv, detail::nameTransformers(mv, {}), kFewHouses);
  for (std::size_t i = 0; i < plan.sites.size(); ++i) {
    plan.sites[i].houses = before.sites[i].houses;
    plan.sites[i].usedFeeders = before.sites[i].usedFeeders;
    plan.sites[i].fewHouses = before.sites[i].fewHouses;
  }
}

/// Where the low-voltage edits go: every how many house connections with a LEG line, and
/// which districts lose the first cable of their first feeder (spread over the map).
void planLowVoltageEdits(Context& ctx, const Plan& plan) {
  const EditCounts& edits = ctx.options.edits;
  ctx.edits.left = edits;
  const std::int64_t houseEdits = edits[static_cast<std::size_t>(EditKind::HouseAdded)] +
                                  edits[static_cast<std::size_t>(EditKind::HouseRemoved)] +
                                  edits[static_cast<std::size_t>(EditKind::AddressChanged)];
  // About nine in ten house connections get a LEG line.
  ctx.edits.houseStep = std::max<std::int64_t>(1, ctx.options.houses * 3 / 4 / (houseEdits + 1));
  std::vector<std::size_t> stations;
  std::size_t district = 0;
  for (const detail::Site& site : plan.sites) {
    if (site.kind == SiteKind::Substation) continue;
    if (site.kind == SiteKind::TransformerStation) stations.push_back(district);
    ++district;
  }
  const auto cables =
      static_cast<std::size_t>(edits[static_cast<std::size_t>(EditKind::CableRemoved)]);
  for (std::size_t k = 0; k < cables && k < stations.size(); ++k)
    ctx.edits.cableDistricts.push_back(stations[(k + 1) * stations.size() / (cables + 1)]);
}

/// The added house connections, after every other one: the next object ids of their
/// table, their LEG lines last.
void emitAddedHouses(Context& ctx) {
  for (detail::AddedHouse& added : ctx.edits.added) {
    Row& row = added.row;
    row.oid = ctx.ids.take(Table::Hausanschluss);
    row.egid = 900000000 + row.oid;
    ctx.sink.addRow(row, added.junctionKey, -1);
    ++ctx.summary.rowsPerTable[static_cast<std::size_t>(tableIndex(Table::Hausanschluss))];
    for (const DefinitionKind kind : ctx.options.definitions) {
      const std::size_t k = detail::kindIndex(kind);
      ctx.truth.addLine(
          kind, row.oid,
          legLine(kind, row, added.netConnection[k], added.trafoStation[k], added.substation[k]));
    }
    ++ctx.summary.legLines;
  }
}

void validate(const GeneratorOptions& options) {
  if (options.houses < 0 || options.houses > 20000000)
    throw std::invalid_argument("the number of house connections must lie between 0 and 20000000");
  if (options.detail < 1 || options.detail > 2)
    throw std::invalid_argument("the detail level must be 1 or 2");
  const FilterLists base = filterListsOf(DefinitionKind::Default);
  for (const DefinitionKind kind : options.definitions) {
    // One network analysis serves all definitions only while their filter lists agree.
    const FilterLists f = filterListsOf(kind);
    if (f.substation != base.substation || f.cabine != base.cabine || f.splitconn != base.splitconn)
      throw std::logic_error("netgen: definitions with different filter lists");
  }
}

}  // namespace

std::string_view editKindName(EditKind kind) {
  static constexpr std::string_view kNames[kEditKindCount] = {"open-switch",     "cable-removed",
                                                              "station-renamed", "house-added",
                                                              "house-removed",   "address-changed"};
  return kNames[static_cast<std::size_t>(kind)];
}

std::optional<EditKind> editKindFromName(std::string_view name) {
  for (int k = 0; k < kEditKindCount; ++k) {
    if (editKindName(static_cast<EditKind>(k)) == name) return static_cast<EditKind>(k);
  }
  return std::nullopt;
}

std::string_view plantKindName(PlantKind kind) {
  static constexpr std::string_view kNames[kPlantKindCount] = {
      "near-miss",    "dangling-end",   "open-switch",         "unfed-transformer",
      "two-stations", "direct-station", "unbooked-transformer"};
  return kNames[static_cast<std::size_t>(kind)];
}

std::optional<PlantKind> plantKindFromName(std::string_view name) {
  for (int k = 0; k < kPlantKindCount; ++k) {
    if (plantKindName(static_cast<PlantKind>(k)) == name) return static_cast<PlantKind>(k);
  }
  return std::nullopt;
}

GenerationSummary generateNetwork(const GeneratorOptions& requested, RowSink& rows,
                                  GroundTruthSink& truth) {
  using namespace detail;
  validate(requested);
  GeneratorOptions options = requested;
  if (options.realisticFaults)
    for (int& count : options.plants) count = std::max(count, 1);
  Context ctx(options, rows, truth);
  Plan plan;
  planNetwork(ctx, plan);
  if (options.realisticFaults) keepFaultyDistrictsSmall(options, plan);
  planMediumVoltageEdits(plan, options.edits);
  planLowVoltageEdits(ctx, plan);

  Graph mv;
  mv.graphId = 0;
  detail::buildMediumVoltage(ctx, mv, plan);
  const std::vector<TransformerNames> transformers = nameTransformers(mv, options.definitions);
  std::optional<ReportTruth> reportTruth;
  if (options.reportTruth) {
    reportTruth.emplace(ctx, plan, mv, transformers);
    reportTruth->emitMediumVoltage();
  }

  std::deque<Showcase> showcases = allShowcases();
  std::size_t district = 0;
  std::int64_t lastReport = 0;
  for (const Site& site : plan.sites) {
    if (site.kind == SiteKind::Substation) continue;
    detail::buildDistrict(ctx, mv, site, district, showcases, transformers,
                          reportTruth ? &*reportTruth : nullptr);
    ctx.housesWritten += site.houses;
    ++district;
    const std::int64_t step = std::max<std::int64_t>(5000, options.houses / 20);
    if (options.progress &&
        (ctx.housesWritten - lastReport >= step || ctx.housesWritten == options.houses)) {
      options.progress(ctx.housesWritten, options.houses);
      lastReport = ctx.housesWritten;
    }
  }
  emitAddedHouses(ctx);
  return ctx.summary;
}

}  // namespace netgen
