/*
 * Rebuilds the LEG line of each house connection from the raw rows alone, so it can be compared
 * with the generator's result. Rows are filtered per table into oid-ordered Layers. A Net joins
 * rows whose coordinates are exactly equal into nodes and floods breadth first from start rows
 * until it meets barrier rows. The medium-voltage pass gives each transformer its station and
 * substation names, the low-voltage pass hands each house the names of the last transformer that
 * reaches it, and a final trace per house picks connection names by priority. Layers and Nets hold
 * pointers into the input vector, so it must outlive them.
 */
#include "netgen/ReferenceExport.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <utility>

using namespace netgen;

namespace {

// A missing status counts as in service; a present status passes only when it is 1.
bool statusOk(const Row& r) {
  return !r.status || *r.status == 1;
}
// A missing spannung never matches, so such rows drop out of every voltage-filtered layer.
bool voltageIs(const Row& r, int v) {
  return r.spannung && *r.spannung == v;
}
// Rows with lasteditstate 4 still enter the layers; the Net and every pass below skip them one by
// one.
bool isDeleted(const Row& r) {
  return r.lasteditstate && *r.lasteditstate == 4;
}

/// One loaded table: the rows its where clause admits, in object id order.
struct Layer {
  Table table;
  std::vector<const Row*> rows;
};

// Keeps pointers into all, which must not be resized or destroyed while the layer is used. Sorting
// by oid fixes the order in which the passes iterate, and that order decides every first-match and
// last-wins tie below.
Layer load(const std::vector<Row>& all, Table table, const std::function<bool(const Row&)>& where) {
  Layer layer{table, {}};
  for (const Row& r : all)
    if (r.table == table && where(r)) layer.rows.push_back(&r);
  std::sort(layer.rows.begin(), layer.rows.end(),
            [](const Row* a, const Row* b) { return a->oid < b->oid; });
  return layer;
}

// Upper-cases only ASCII a to z and leaves every other byte as it is, so references compare
// case-insensitively only for plain letters.
std::string folded(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

/// Nodes from identical coordinates and a flood over them that stops at barriers the
/// way the export's trace does: a barrier found at a node is selected, and every other
/// element found at that node from the same element is left behind.
class Net {
 public:
  // Ids are dense and follow layer order, then row order within each layer. Deleted rows get no
  // id, so a trace can neither start from them nor reach them.
  explicit Net(std::vector<const Layer*> layers) {
    for (const Layer* layer : layers)
      for (const Row* row : layer->rows) {
        if (isDeleted(*row)) continue;
        const int id = static_cast<int>(rows_.size());
        rows_.push_back(row);
        idOf_[row] = id;
        const auto& g = row->geometry;
        // Point tables connect only through their first coordinate, as type 'p'. For lines the
        // first vertex is 's', the last is 'e' and each one between is 'v', so a two-point cable
        // gives s and e.
        if (!isLineTable(row->table)) {
          connect(id, g.front(), 'p');
        } else {
          for (std::size_t k = 0; k < g.size(); ++k)
            connect(id, g[k], k == 0 ? 's' : (k + 1 == g.size() ? 'e' : 'v'));
        }
      }
  }

  /// Selected rows after a trace from `starts` with barrier test `stops`.
  std::vector<const Row*> trace(const std::vector<const Row*>& starts,
                                const std::function<bool(const Row&)>& stops) const {
    // known marks ids that are already queued, so each row is expanded at most once; selected
    // gathers barriers here and everything queued at the end.
    std::vector<char> known(rows_.size(), 0), selected(rows_.size(), 0);
    std::vector<std::pair<int, bool>> elements;  // (id, expanded)
    for (const Row* s : starts) {
      const auto it = idOf_.find(s);
      // Starts that are not in the net (deleted or in no loaded layer) are dropped, and so are
      // repeated starts; if none remain the result is empty.
      if (it == idOf_.end() || known[static_cast<std::size_t>(it->second)]) continue;
      known[static_cast<std::size_t>(it->second)] = 1;
      elements.emplace_back(it->second, false);
    }
    // elements grows while it is walked, which gives breadth-first order; entries queued with
    // expanded=true are never expanded.
    for (std::size_t j = 0; j < elements.size(); ++j) {
      if (elements[j].second) continue;
      elements[j].second = true;
      // Each neighbour is kept once, with the first node it was found at, so a row touching the
      // current one at two nodes counts only at the earlier node.
      std::vector<std::pair<int, int>> found;  // (neighbour id or -1, node)
      for (const auto& [node, type] : connections_[static_cast<std::size_t>(elements[j].first)]) {
        (void)type;
        // A node where only inner vertices of two or more lines meet is skipped, so crossing
        // cables do not join there.
        if (!passable(node)) continue;
        for (const auto& [other, otherType] : nodes_[static_cast<std::size_t>(node)]) {
          (void)otherType;
          if (other == elements[j].first) continue;
          if (std::any_of(found.begin(), found.end(),
                          [id = other](const auto& f) { return f.first == id; }))
            continue;
          found.emplace_back(other, node);
        }
      }
      std::vector<char> matched(found.size(), 0);
      for (std::size_t n = 0; n < found.size(); ++n) {
        // Entries cleared to -1 by an earlier barrier at the same node are skipped, so when two
        // point barriers share a node only the first in found order is selected.
        if (found[n].first < 0 || !stops(*rows_[static_cast<std::size_t>(found[n].first)]))
          continue;
        matched[n] = 1;
        // A barrier that is a line is dropped outright: it is neither selected nor queued, and the
        // other rows at its node stay.
        if (isLineTable(rows_[static_cast<std::size_t>(found[n].first)]->table)) {
          found[n].first = -1;
          continue;
        }
        selected[static_cast<std::size_t>(found[n].first)] = 1;  // a stop element
        // Cuts off every other row found at the barrier's node. For example, if cable A ends where
        // switch S and cable B meet, the trace from A selects S and does not reach B through that
        // node.
        for (std::size_t m = 0; m < found.size(); ++m)
          if (m != n && found[m].second == found[n].second) found[m].first = -1;
      }
      for (std::size_t n = 0; n < found.size(); ++n) {
        const int id = found[n].first;
        if (id < 0 || known[static_cast<std::size_t>(id)]) continue;
        known[static_cast<std::size_t>(id)] = 1;
        // Matched point barriers are queued already marked as expanded, so they belong to the
        // result but the flood stops at them.
        elements.emplace_back(id, matched[n] != 0);
      }
    }
    // Every start that is in the net is in elements and is therefore selected; the result comes in
    // net id order, not in discovery order.
    for (const auto& e : elements) selected[static_cast<std::size_t>(e.first)] = 1;
    std::vector<const Row*> result;
    for (std::size_t i = 0; i < rows_.size(); ++i)
      if (selected[i]) result.push_back(rows_[i]);
    return result;
  }

 private:
  // Exactly equal coordinates share one node, and a new node takes the current size of nodes_ as
  // its index. Both directions are stored: nodes_ holds (row id, type) per node and connections_
  // holds (node, type) per row.
  void connect(int id, Pt p, char type) {
    const auto [it, inserted] =
        nodeOf_.try_emplace(std::make_pair(p.x, p.y), static_cast<int>(nodes_.size()));
    if (inserted) nodes_.emplace_back();
    nodes_[static_cast<std::size_t>(it->second)].emplace_back(id, type);
    if (connections_.size() <= static_cast<std::size_t>(id))
      connections_.resize(static_cast<std::size_t>(id) + 1);
    connections_[static_cast<std::size_t>(id)].emplace_back(it->second, type);
  }

  // Lines that only cross at inner vertices do not connect.
  bool passable(int node) const {
    int inner = 0, other = 0;
    for (const auto& c : nodes_[static_cast<std::size_t>(node)])
      (c.second == 'v' ? inner : other)++;
    // For example, two cables whose middle vertices coincide give inner 2 and other 0, so the node
    // blocks; a switch point at the same place makes other 1, and the node passes.
    return !(inner >= 2 && other == 0);
  }

  std::vector<const Row*> rows_;
  // Turns start rows into dense ids; deleted rows have no entry.
  std::unordered_map<const Row*, int> idOf_;
  // Keyed on exact integer coordinates, so points one unit apart stay separate nodes.
  std::map<std::pair<std::int64_t, std::int64_t>, int> nodeOf_;
  std::vector<std::vector<std::pair<int, char>>> nodes_;
  std::vector<std::vector<std::pair<int, char>>> connections_;
};

bool contains(const std::vector<const Row*>& list, const Row* row) {
  return std::find(list.begin(), list.end(), row) != list.end();
}

// A switching point is a barrier only when its schaltzustand reads "2"; its voltage comes from the
// layer it was loaded into.
bool isOpenSwitch(const Row& r) {
  return r.table == Table::Trennpunkt && columnText(r.schaltzustand) == "2";
}

// uw collects substation names separated by commas; ts holds the station name that the transformer
// was matched to.
struct TransformerResult {
  std::string uw, ts;
};

}  // namespace

std::map<std::int32_t, std::string> referenceLegLines(const std::vector<Row>& rows,
                                                      DefinitionKind kind) {
  const FilterLists filters = filterListsOf(kind);
  auto always = [](const Row&) { return true; };

  // Substation stage.
  const Layer stations = load(rows, Table::Station, statusOk);
  // Medium-voltage cables, connectors and switches need spannung 2 and a passing status; terminals
  // need only the voltage, and stations and transformers have no voltage filter.
  const Layer kabelMv =
      load(rows, Table::Kabel, [](const Row& r) { return voltageIs(r, 2) && statusOk(r); });
  const Layer links = load(rows, Table::KabelVerbindung, always);
  const Layer verbinderMv =
      load(rows, Table::Verbinder, [](const Row& r) { return voltageIs(r, 2) && statusOk(r); });
  const Layer switchesMv =
      load(rows, Table::Trennpunkt, [](const Row& r) { return voltageIs(r, 2) && statusOk(r); });
  const Layer terminalsMv = load(rows, Table::Klemme, [](const Row& r) { return voltageIs(r, 2); });
  const Layer transformers = load(rows, Table::Transformer, statusOk);

  std::vector<std::pair<std::string, std::string>> stationNames;  // folded reference, name
  // Both references of a station are listed, folded, in station oid order; empty references are
  // skipped so that they never match.
  for (const Row* s : stations.rows) {
    if (isDeleted(*s)) continue;
    const std::string name = trafoStationName(kind, *s);
    if (!columnText(s->dsnsRef).empty())
      stationNames.emplace_back(folded(columnText(s->dsnsRef)), name);
    if (!columnText(s->dsmsRef).empty())
      stationNames.emplace_back(folded(columnText(s->dsmsRef)), name);
  }
  std::unordered_map<const Row*, TransformerResult> trafo;
  for (const Row* t : transformers.rows) {
    if (isDeleted(*t)) continue;
    // The first station in that order whose folded reference equals the transformer's folded dsRef
    // names it; a transformer with no match keeps an empty ts.
    for (const auto& [ref, name] : stationNames)
      if (ref == folded(columnText(t->dsRef))) {
        trafo[t].ts = name;
        break;
      }
  }

  const Net mvNet(
      {&stations, &kabelMv, &links, &verbinderMv, &switchesMv, &transformers, &terminalsMv});
  for (const Row* s : stations.rows) {
    // Only stations whose art is in the substation filter list start traces.
    if (isDeleted(*s) || !isInFilterList(columnText(s->art), filters.substation)) continue;
    const std::string uw = substationName(kind, *s);
    // Appends this substation's name to each selected, non-deleted transformer and returns how
    // many it reached; a transformer reached from two substations ends up with both names, joined
    // by a comma.
    auto collect = [&](const std::vector<const Row*>& selected) {
      int count = 0;
      for (const Row* t : transformers.rows) {
        if (isDeleted(*t) || !contains(selected, t)) continue;
        std::string& u = trafo[t].uw;
        if (!u.empty()) u += ",";
        u += uw;
        ++count;
      }
      return count;
    };
    // The direct trace from the station takes precedence; only when it reaches no transformer is
    // the fallback through the terminals tried.
    if (collect(mvNet.trace({s}, isOpenSwitch)) > 0) continue;
    std::vector<const Row*> starts;
    // Fallback starts are the medium-voltage terminals whose dsRef equals the station's dsmsRef as
    // written, without folding; if there are none, the station adds nothing.
    for (const Row* k : terminalsMv.rows)
      if (!isDeleted(*k) && columnText(k->dsRef) == columnText(s->dsmsRef)) starts.push_back(k);
    if (!starts.empty()) collect(mvNet.trace(starts, isOpenSwitch));
  }

  // Low-voltage stage.
  const Layer kabelLv =
      load(rows, Table::Kabel, [](const Row& r) { return voltageIs(r, 3) && statusOk(r); });
  const Layer joints =
      load(rows, Table::Muffe, [](const Row& r) { return voltageIs(r, 3) && statusOk(r); });
  const Layer houses = load(rows, Table::Hausanschluss, statusOk);
  const Layer verbinderLv =
      load(rows, Table::Verbinder, [](const Row& r) { return voltageIs(r, 3) && statusOk(r); });
  const Layer switchesLv =
      load(rows, Table::Trennpunkt, [](const Row& r) { return voltageIs(r, 3) && statusOk(r); });
  const Layer terminalsLv = load(rows, Table::Klemme, [](const Row& r) { return voltageIs(r, 3); });

  std::vector<std::pair<std::string, std::int32_t>> cabinetList;
  // Stations whose stationTyp is in the cabine filter list are keyed by folded globalid; terminals
  // point to them through stationRef, and the first match wins.
  for (const Row* s : stations.rows)
    if (!isDeleted(*s) && isInFilterList(columnText(s->stationTyp), filters.cabine))
      cabinetList.emplace_back(folded(columnText(s->globalid)), s->oid);
  std::unordered_map<const Row*, std::int32_t> cabinetOfTerminal;
  for (const Row* k : terminalsLv.rows) {
    if (isDeleted(*k)) continue;
    for (const auto& [key, oid] : cabinetList)
      if (key == folded(columnText(k->stationRef))) {
        cabinetOfTerminal[k] = oid;
        break;
      }
  }
  // Only joints whose typ is in the splitconn filter list act as branch barriers.
  auto isBranchJoint = [&](const Row& r) {
    return r.table == Table::Muffe && isInFilterList(columnText(r.typ), filters.splitconn);
  };
  auto isCabinetTerminal = [&](const Row& r) {
    return r.table == Table::Klemme && cabinetOfTerminal.count(&r) > 0;
  };

  const Net lvNet({&stations, &kabelLv, &joints, &houses, &links, &verbinderLv, &terminalsLv,
                   &switchesLv, &transformers});
  std::unordered_map<const Row*, TransformerResult> fed;
  // Transformers are traced in oid order and each house they reach is overwritten, so the house's
  // feeder is the last transformer in that order that reaches it.
  for (const Row* t : transformers.rows) {
    if (isDeleted(*t)) continue;
    const std::vector<const Row*> selected = lvNet.trace({t}, isOpenSwitch);
    for (const Row* h : houses.rows)
      if (!isDeleted(*h) && contains(selected, h)) fed[h] = trafo[t];
  }

  std::map<std::int32_t, std::string> lines;
  for (const Row* h : houses.rows) {
    if (isDeleted(*h)) continue;
    // The barriers are open switches, branch joints and terminals linked to a cabinet; these point
    // barriers are selected, so the levels below can name them.
    const std::vector<const Row*> selected = lvNet.trace({h}, [&](const Row& r) {
      return isOpenSwitch(r) || isBranchJoint(r) || isCabinetTerminal(r);
    });
    auto selectedIn = [&](const Layer& layer, const std::function<bool(const Row&)>& condition) {
      std::vector<const Row*> found;
      for (const Row* r : layer.rows)
        if (!isDeleted(*r) && contains(selected, r) && condition(*r)) found.push_back(r);
      return found;
    };
    // Each of the five levels runs only while all earlier ones found nothing: transformers,
    // stations with stationTyp "2", cabinet terminals, stations with stationTyp "3", then branch
    // joints. A house that reaches both a transformer and a branch joint is named only after the
    // transformer.
    std::vector<std::string> names;
    for (const Row* t : selectedIn(transformers, always))
      names.push_back(transformerConnectionName(kind, t->oid));
    if (names.empty())
      for (const Row* s :
           selectedIn(stations, [](const Row& r) { return columnText(r.stationTyp) == "2"; }))
        names.push_back(stationWithoutSchemaConnectionName(s->oid));
    if (names.empty())
      for (const Row* k : selectedIn(terminalsLv, isCabinetTerminal)) {
        // The loop keeps the last non-deleted station with the cabinet's oid; every entry of
        // cabinetOfTerminal came from such a station.
        const Row* cabinet = nullptr;
        for (const Row* s : stations.rows)
          if (!isDeleted(*s) && s->oid == cabinetOfTerminal[k]) cabinet = s;
        names.push_back(cabinetTerminalConnectionName(kind, cabinet, k->oid));
      }
    if (names.empty())
      for (const Row* s :
           selectedIn(stations, [](const Row& r) { return columnText(r.stationTyp) == "3"; }))
        names.push_back(cabinetPointConnectionName(kind, *s));
    if (names.empty())
      for (const Row* m : selectedIn(joints, isBranchJoint))
        names.push_back(branchJointConnectionName(kind, m->oid));
    // A house that no transformer trace reached gets an empty ts and an empty uw.
    const TransformerResult feeder = fed.count(h) ? fed[h] : TransformerResult{};
    // Every non-deleted house that passed the status filter gets a line, even when names is empty.
    lines[h->oid] = legLine(kind, *h, joinNames(names), feeder.ts, feeder.uw);
  }
  return lines;
}
