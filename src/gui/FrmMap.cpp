/*
 * Shows a net report as a map window: the report is wrapped once in a shared TNetMap that the
 * canvas, the legend view and the findings model all read. Free functions build the details text,
 * resolve a search to houses, stations or cables, and turn a finding's objects into points and
 * lines to highlight. The constructor builds the toolbar and the legend, findings and details
 * docks, and fillFindings puts a sort/filter proxy over the findings model. Signals then route map
 * clicks, searches and table selection into selectHouse, selectFinding and showHit, which update
 * the canvas and the details text. Table rows are proxy rows, so report indices pass through
 * mapToSource and mapFromSource.
 */
#include "gui/FrmMap.h"

#include "gui/MapCanvas.h"
#include "report/LegLine.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {

// Initial window size; it also sizes the docks: the findings dock gets 1280 * 2 / 5 = 512 pixels
// of width, and findings and details get 820 * 2 / 3 = 546 and 820 / 4 = 205 pixels of height.
constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 820;
/// Objects a finding's row names before "and N more".
constexpr std::size_t kObjectsInRow = 3;
// Object table names are compared with sameName, so letter case does not matter; any other table
// name in a search or finding is looked up among the cables.
constexpr const char* kHouseTable = "ele_hausanschluss";
constexpr const char* kStationTable = "ele_station";

// QString::fromStdString reads the bytes as UTF-8.
QString qText(const std::string& text) {
  return QString::fromStdString(text);
}

// Compares byte by byte with std::tolower, so only equal lengths can match; "ELE_Station" equals
// "ele_station".
bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

/// Letter case folded (also beyond ASCII), commas as blanks, blanks collapsed, trimmed.
std::string searchForm(const std::string& text) {
  // Example: "Main St 5,  12345 Town" becomes "main st 5 12345 town"; the comma turns into a blank
  // and simplified() collapses the blanks.
  QString folded = qText(text).toCaseFolded();
  folded.replace(QLatin1Char(','), QLatin1Char(' '));
  return folded.simplified().toStdString();
}

// Empty parts leave only blanks, which searchForm collapses, so a house without a house number
// still gives a searchable "street postcode city".
std::string addressOf(const TReportHouse& house) {
  return searchForm(house.street + " " + house.houseNumber + ", " + house.postcode + " " +
                    house.city);
}

// Names at most three objects: five objects give "a, b, c and 2 more"; no objects give an empty
// text.
std::string objectsText(const std::vector<TReportObject>& objects) {
  std::string text;
  for (std::size_t i = 0; i < objects.size() && i < kObjectsInRow; ++i)
    text += (i == 0 ? "" : ", ") + report_objectText(objects[i]);
  if (objects.size() > kObjectsInRow)
    text += " and " + std::to_string(objects.size() - kObjectsInRow) + " more";
  return text;
}

/// The columns of the findings' table: a heading and the value of a finding (numbers as
/// numbers, so that they sort as numbers; none where a value does not apply).
struct FindingColumn {
  const char* heading;
  // Returns an invalid QVariant where the value does not apply, which the table shows as an empty
  // cell.
  QVariant (*value)(const TReportFinding& finding);
};

// The order of the entries is the column order; kKindColumn depends on "kind" being first.
const FindingColumn kFindingColumns[] = {
    {"kind",
     [](const TReportFinding& f) {
       return QVariant(QString::fromLatin1(report_findingKindName(f.kind)));
     }},
    {"severity",
     [](const TReportFinding& f) {
       return QVariant(QString::fromLatin1(report_severityName(f.severity)));
     }},
    {"houses cut off", [](const TReportFinding& f) { return QVariant(f.housesCutOff); }},
    {"objects", [](const TReportFinding& f) { return QVariant(qText(objectsText(f.objects))); }},
    {"distance (m)",
     [](const TReportFinding& f) {
       // Rounded to millimetres, 12.34567 gives 12.346; a NaN distance gives an empty cell that
       // still sorts.
       return std::isnan(f.distance) ? QVariant() : QVariant(std::round(f.distance * 1000) / 1000);
     }},
    {"message", [](const TReportFinding& f) { return QVariant(qText(f.message)); }},
};
// The proxy filters on this column's displayed kind name, which filterFindings matches exactly.
constexpr int kKindColumn = 0;

/// The findings of a report as a table (without copies: the report stays as it is).
class FindingsModel : public QAbstractTableModel {
 public:
  // Holds the shared map and reads the report through it on each call, so rows always follow the
  // report the window shows.
  FindingsModel(std::shared_ptr<const TNetMap> map, QObject* parent)
      : QAbstractTableModel(parent), map_(std::move(map)) {}

  int rowCount(const QModelIndex& parent) const override {
    // A flat table: a valid parent would be a row's child, and rows have none.
    return parent.isValid() ? 0 : static_cast<int>(map_->report().findings.size());
  }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(std::size(kFindingColumns));
  }
  QVariant data(const QModelIndex& index, int role) const override {
    // Only display and tooltip roles give values, so the cells show no decoration or edit data.
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
    const auto& findings = map_->report().findings;
    const auto row = static_cast<std::size_t>(index.row());
    const auto column = static_cast<std::size_t>(index.column());
    // Guards against indices the view asks for beyond the report's findings.
    if (row >= findings.size() || column >= std::size(kFindingColumns)) return {};
    // Every cell's tooltip is the full message, because the table does not wrap its text.
    if (role == Qt::ToolTipRole) return qText(findings[row].message);
    return kFindingColumns[column].value(findings[row]);
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    // Vertical headers and other roles go to the base class, which numbers the rows.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        static_cast<std::size_t>(section) >= std::size(kFindingColumns))
      return QAbstractTableModel::headerData(section, orientation, role);
    return QString::fromLatin1(kFindingColumns[static_cast<std::size_t>(section)].heading);
  }

 private:
  std::shared_ptr<const TNetMap> map_;
};

}  // namespace

// An index outside the houses gives an empty text. The reason line appears only when there is one,
// and transformer ids {4, 7} give "Transformers: 4, 7".
std::string frmMap_houseDetails(const TNetReport& report, int house) {
  if (house < 0 || static_cast<std::size_t>(house) >= report.houses.size()) return std::string();
  const TReportHouse& h = report.houses[static_cast<std::size_t>(house)];
  // An empty LEG line is reported as deleted.
  const std::string legLine = legLine_ofHouse(h);
  std::string text = "House connection " + std::to_string(h.objectId) + "\n";
  text += "LEG line: " + (legLine.empty() ? std::string("none (deleted)") : legLine) + "\n";
  text += std::string("Outcome: ") + report_outcomeName(h.outcome) + "\n";
  if (!h.reason.empty()) text += "Reason: " + h.reason + "\n";
  // A negative or out-of-range supply station means the house has no supply area.
  const bool hasArea =
      h.supplyStation >= 0 && static_cast<std::size_t>(h.supplyStation) < report.stations.size();
  text += "Supply area: " +
          (hasArea ? report.stations[static_cast<std::size_t>(h.supplyStation)].name
                   : std::string("none")) +
          "\n";
  if (!h.transformerIds.empty()) {
    text += "Transformers:";
    for (std::size_t i = 0; i < h.transformerIds.size(); ++i)
      text += (i == 0 ? " " : ", ") + std::to_string(h.transformerIds[i]);
    text += "\n";
  }
  return text;
}

// An index outside the findings gives an empty text. Unlike the table's column, every object is
// listed here.
std::string frmMap_findingDetails(const TNetReport& report, int finding) {
  if (finding < 0 || static_cast<std::size_t>(finding) >= report.findings.size())
    return std::string();
  const TReportFinding& f = report.findings[static_cast<std::size_t>(finding)];
  std::string text = std::string("Finding: ") + report_findingKindName(f.kind) + "\n";
  text += "Objects:";
  for (std::size_t i = 0; i < f.objects.size(); ++i)
    text += (i == 0 ? " " : ", ") + report_objectText(f.objects[i]);
  text += "\n";
  // The distance line appears only when the distance is a number, printed with three decimals, for
  // example "Distance: 2.500 m".
  if (!std::isnan(f.distance)) {
    char distance[32];
    std::snprintf(distance, sizeof distance, "%.3f m", f.distance);
    text += std::string("Distance: ") + distance + "\n";
  }
  return text + f.message + "\n";
}

// Searches by id first and by text second. "ele_station 17" finds only stations with id 17, "17"
// finds houses, stations and cables with that id, and when no id matches, the folded text is
// searched in addresses and station names.
std::vector<TMapSearchHit> frmMap_search(const TNetReport& report, const std::string& text) {
  std::vector<TMapSearchHit> hits;
  const std::string wanted = searchForm(text);
  if (wanted.empty()) return hits;
  // "<table> <id>" or "<id>".
  std::string table;
  std::string number = wanted;
  // The last blank splits a table name from the id: "ele_station 17" gives table "ele_station" and
  // number "17".
  if (const auto blank = wanted.rfind(' '); blank != std::string::npos) {
    table = wanted.substr(0, blank);
    number = wanted.substr(blank + 1);
  }
  int id = 0;
  // The whole word must be an int: "17a", "+17" or a number too large for int is not an id.
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), id);
  // A table part of more than one word, as in "main st 5", is not a table name, so the search goes
  // straight to the addresses.
  const bool isId = error == std::errc() && end == number.data() + number.size() &&
                    (table.empty() || table.find(' ') == std::string::npos);
  if (isId) {
    const auto tableIs = [&](const std::string& name) {
      return table.empty() || sameName(table, name);
    };
    // With no table part every object kind is checked, so one id can give hits of several kinds.
    if (tableIs(kHouseTable))
      for (std::size_t h = 0; h < report.houses.size(); ++h)
        if (report.houses[h].objectId == id) hits.push_back({TMapSearchHit::Kind::House, h});
    if (tableIs(kStationTable))
      for (std::size_t s = 0; s < report.stations.size(); ++s)
        if (report.stations[s].objectId == id) hits.push_back({TMapSearchHit::Kind::Station, s});
    for (std::size_t c = 0; c < report.cables.size(); ++c) {
      const TReportCable& cable = report.cables[c];
      // A cable whose table index has no name can match only an id search without a table part.
      const auto t = static_cast<std::size_t>(cable.table);
      if (cable.objectId == id && (table.empty() || (t < report.tableNames.size() &&
                                                     sameName(table, report.tableNames[t]))))
        hits.push_back({TMapSearchHit::Kind::Cable, c});
    }
    // Id hits win; when none match, the same text is still tried as an address, so "12" finds
    // houses at number 12.
    if (!hits.empty()) return hits;
  }
  // Substring match on the folded address: "main st 5" also finds "Main St 51".
  for (std::size_t h = 0; h < report.houses.size(); ++h)
    if (addressOf(report.houses[h]).find(wanted) != std::string::npos)
      hits.push_back({TMapSearchHit::Kind::House, h});
  for (std::size_t s = 0; s < report.stations.size(); ++s)
    if (searchForm(report.stations[s].name).find(wanted) != std::string::npos)
      hits.push_back({TMapSearchHit::Kind::Station, s});
  return hits;
}

// Houses and stations give points, other tables give one line per matching cable. Objects without
// a position and cables without points add nothing, and an object listed twice is highlighted
// twice.
TMapHighlight frmMap_highlightOf(const TNetReport& report,
                                 const std::vector<TReportObject>& objects) {
  TMapHighlight highlight;
  for (const TReportObject& object : objects) {
    if (sameName(object.table, kHouseTable)) {
      for (const TReportHouse& house : report.houses)
        if (house.objectId == object.objectId && house.hasPosition)
          highlight.points.push_back(house.position);
    } else if (sameName(object.table, kStationTable)) {
      for (const TReportStation& station : report.stations)
        if (station.objectId == object.objectId && station.hasPosition)
          highlight.points.push_back(station.position);
    } else {
      for (const TReportCable& cable : report.cables) {
        const auto t = static_cast<std::size_t>(cable.table);
        if (cable.objectId != object.objectId || t >= report.tableNames.size() ||
            !sameName(object.table, report.tableNames[t]))
          continue;
        // pointsOf gives the cable's course; its points are copied into the highlight.
        const auto points = report.pointsOf(cable);
        if (!points.empty()) highlight.lines.emplace_back(points.begin(), points.end());
      }
    }
  }
  return highlight;
}

// ---- Legend ----

TMapLegendView::TMapLegendView(std::shared_ptr<const TNetMap> map, QWidget* parent)
    : QWidget(parent), map_(std::move(map)) {
  setObjectName(QStringLiteral("mapLegend"));
  // The minimum size follows the legend's content, so the dock cannot shrink it below what it
  // draws.
  setMinimumSize(sizeHint());
}

void TMapLegendView::setState(const TMapLegendState& state) {
  // After a new state the legend may need a different size: the minimum size is recomputed,
  // updateGeometry lets the dock re-lay it out, and update repaints it.
  state_ = state;
  setMinimumSize(sizeHint());
  updateGeometry();
  update();
}

QSize TMapLegendView::sizeHint() const {
  // Legend size at scale 1 plus 4 pixels on each side, matching the (4, 4) origin used in
  // paintEvent.
  return map_legendSize(*map_, 1, state_).toSize() + QSize(8, 8);
}

void TMapLegendView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The whole widget is filled with the window colour before the legend is drawn over it.
  painter.fillRect(rect(), palette().window());
  map_drawLegend(painter, *map_, QPointF(4, 4), 1, state_);
}

// ---- The window ----

TfrmMap::TfrmMap(std::shared_ptr<const TNetReport> report, const std::string& title,
                 QWidget* parent)
    : QMainWindow(parent), map_(std::make_shared<TNetMap>(std::move(report))) {
  setObjectName(QStringLiteral("frmMap"));
  setWindowTitle(QStringLiteral("Map: %1").arg(qText(title)));

  // The canvas shares map_ with the legend and the findings model.
  canvas = new TMapCanvas(map_, this);
  setCentralWidget(canvas);

  auto* tools = addToolBar(QStringLiteral("Map"));
  tools->setObjectName(QStringLiteral("tbMap"));
  tools->setMovable(false);
  btnFit = new QPushButton(QStringLiteral("Fit to window"), this);
  btnFit->setObjectName(QStringLiteral("btnFit"));
  chkLegend = new QCheckBox(QStringLiteral("Legend"), this);
  chkLegend->setObjectName(QStringLiteral("chkLegend"));
  // Checked from the start because the legend dock is added visible.
  chkLegend->setChecked(true);
  chkDeleted = new QCheckBox(QStringLiteral("Deleted"), this);
  chkDeleted->setObjectName(QStringLiteral("chkDeleted"));
  chkDeleted->setToolTip(QStringLiteral("House connections marked deleted (no LEG line)"));
  edtSearch = new QLineEdit(this);
  edtSearch->setObjectName(QStringLiteral("edtSearch"));
  edtSearch->setPlaceholderText(QStringLiteral("Search address or object id"));
  edtSearch->setClearButtonEnabled(true);
  edtSearch->setMinimumWidth(240);
  btnOpenReport = new QPushButton(QStringLiteral("Open report..."), this);
  btnOpenReport->setObjectName(QStringLiteral("btnOpenReport"));
  btnOpenReport->setToolTip(QStringLiteral("Open a report saved as a GeoPackage"));
  tools->addWidget(btnFit);
  tools->addWidget(chkLegend);
  tools->addWidget(chkDeleted);
  tools->addSeparator();
  tools->addWidget(edtSearch);
  tools->addSeparator();
  tools->addWidget(btnOpenReport);

  // The legend view shares map_ and is drawn from the state the canvas reports.
  legend = new TMapLegendView(map_, this);
  dckLegend = new QDockWidget(QStringLiteral("Legend"), this);
  dckLegend->setObjectName(QStringLiteral("dckLegend"));
  dckLegend->setWidget(legend);
  addDockWidget(Qt::LeftDockWidgetArea, dckLegend);

  auto* findingsPanel = new QWidget(this);
  auto* findingsLayout = new QVBoxLayout(findingsPanel);
  findingsLayout->setContentsMargins(4, 4, 4, 4);
  lblFindings = new QLabel(findingsPanel);
  cmbFindingKind = new QComboBox(findingsPanel);
  cmbFindingKind->setObjectName(QStringLiteral("cmbFindingKind"));
  tblFindings = new QTableView(findingsPanel);
  tblFindings->setObjectName(QStringLiteral("tblFindings"));
  tblFindings->setSelectionBehavior(QAbstractItemView::SelectRows);
  tblFindings->setSelectionMode(QAbstractItemView::SingleSelection);
  tblFindings->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tblFindings->setWordWrap(false);
  tblFindings->verticalHeader()->setVisible(false);
  tblFindings->horizontalHeader()->setStretchLastSection(true);
  auto* kindRow = new QHBoxLayout();
  kindRow->addWidget(lblFindings, 1);
  kindRow->addWidget(cmbFindingKind);
  findingsLayout->addLayout(kindRow);
  findingsLayout->addWidget(tblFindings, 1);
  auto* dckFindings = new QDockWidget(QStringLiteral("Findings"), this);
  dckFindings->setObjectName(QStringLiteral("dckFindings"));
  dckFindings->setWidget(findingsPanel);
  addDockWidget(Qt::RightDockWidgetArea, dckFindings);

  memDetails = new QPlainTextEdit(this);
  memDetails->setObjectName(QStringLiteral("memDetails"));
  memDetails->setReadOnly(true);
  memDetails->setPlaceholderText(QStringLiteral("Click a house connection on the map"));
  auto* dckDetails = new QDockWidget(QStringLiteral("Details"), this);
  dckDetails->setObjectName(QStringLiteral("dckDetails"));
  dckDetails->setWidget(memDetails);
  addDockWidget(Qt::RightDockWidgetArea, dckDetails);
  // The findings dock gets two fifths of the window width, then findings and details share the
  // right side at about two thirds and one quarter of its height.
  resizeDocks({dckFindings}, {kWindowWidth * 2 / 5}, Qt::Horizontal);
  resizeDocks({dckFindings, dckDetails}, {kWindowHeight * 2 / 3, kWindowHeight / 4}, Qt::Vertical);
  resize(kWindowWidth, kWindowHeight);

  // Must come before the connections: the table's selection model exists only after setModel, and
  // filling the combo box before connecting keeps its first item from calling filterFindings.
  fillFindings();
  connect(btnFit, &QPushButton::clicked, canvas, &TMapCanvas::fitToWindow);
  // The check box and the panel's own close button show and hide the legend alike.
  connect(chkLegend, &QCheckBox::toggled, dckLegend, &QDockWidget::setVisible);
  // Hiding the window hides the dock as well, so that change is ignored and the check box keeps
  // its state.
  connect(dckLegend, &QDockWidget::visibilityChanged, this, [this](bool) {
    if (!isVisible()) return;  // the window itself hides or shows
    chkLegend->setChecked(!dckLegend->isHidden());
  });
  connect(chkDeleted, &QCheckBox::toggled, canvas, &TMapCanvas::setDeletedVisible);
  connect(canvas, &TMapCanvas::legendStateChanged, legend, &TMapLegendView::setState);
  // The canvas may pass a negative index, which selectHouse shows as "no house connection there".
  connect(canvas, &TMapCanvas::houseClicked, this, [this](int house) { selectHouse(house); });
  // Pressing Enter again with the same text steps to the next hit.
  connect(edtSearch, &QLineEdit::returnPressed, this, [this] { search(); });
  connect(btnOpenReport, &QPushButton::clicked, this, &TfrmMap::openReportRequested);
  // The current proxy row is mapped back to the report's finding index; no current row gives -1,
  // which is ignored.
  connect(tblFindings->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            const int finding = findingAtRow(current.row());
            if (finding >= 0) selectFinding(finding);
          });
  // The "all kinds" entry carries -1, which clears the filter.
  connect(cmbFindingKind, &QComboBox::currentIndexChanged, this,
          [this](int index) { filterFindings(cmbFindingKind->itemData(index).toInt()); });
}

TfrmMap::~TfrmMap() = default;

void TfrmMap::fillFindings() {
  const TNetReport& report = map_->report();
  findingsModel_ = new FindingsModel(map_, this);
  findingsView_ = new QSortFilterProxyModel(this);
  findingsView_->setSourceModel(findingsModel_);
  findingsView_->setFilterKeyColumn(kKindColumn);
  tblFindings->setModel(findingsView_);
  // The report's order until a heading is clicked.
  tblFindings->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  tblFindings->setSortingEnabled(true);
  // Only kinds with at least one finding get a combo entry, each carrying its kind index as data.
  const std::array<int, report_findingKindCount> counts = report_countFindings(report);
  lblFindings->setText(QStringLiteral("Findings (%1):").arg(report.findings.size()));
  cmbFindingKind->addItem(QStringLiteral("all kinds (%1)").arg(report.findings.size()), -1);
  for (std::size_t k = 0; k < counts.size(); ++k)
    if (counts[k] > 0)
      cmbFindingKind->addItem(
          QStringLiteral("%1 (%2)")
              .arg(QLatin1String(report_findingKindName(static_cast<TFindingKind>(k))))
              .arg(counts[k]),
          static_cast<int>(k));
  // Sized after the model is set, so the widths follow the report's contents.
  tblFindings->resizeColumnsToContents();
}

// Turns a proxy row into the report's finding index; a row outside the proxy gives -1.
int TfrmMap::findingAtRow(int row) const {
  if (row < 0 || row >= findingsView_->rowCount()) return -1;
  return findingsView_->mapToSource(findingsView_->index(row, 0)).row();
}

void TfrmMap::filterFindings(int kind) {
  // Any kind outside the kind range, such as -1, clears the filter so every finding shows.
  if (kind < 0 || static_cast<std::size_t>(kind) >= report_findingKindCount) {
    findingsView_->setFilterRegularExpression(QRegularExpression());
  } else {
    const QString name =
        QString::fromLatin1(report_findingKindName(static_cast<TFindingKind>(kind)));
    // Anchored and escaped, so one kind name cannot match inside a longer one.
    findingsView_->setFilterRegularExpression(
        QRegularExpression(QStringLiteral("^%1$").arg(QRegularExpression::escape(name))));
  }
  // Keeps the combo box in step when the filter is set elsewhere; a kind with no entry leaves the
  // combo box as it is.
  const int index = cmbFindingKind->findData(kind);
  if (index >= 0 && index != cmbFindingKind->currentIndex()) cmbFindingKind->setCurrentIndex(index);
}

void TfrmMap::selectHouse(int house) {
  // The selection is kept here and on the canvas; a negative index shows a message instead of
  // details.
  selectedHouse_ = house;
  canvas->setSelectedHouse(house);
  memDetails->setPlainText(house < 0 ? QStringLiteral("No house connection there.")
                                     : qText(frmMap_houseDetails(map_->report(), house)));
}

void TfrmMap::selectFinding(int finding) {
  const TNetReport& report = map_->report();
  // An out-of-range finding clears the canvas selection and highlight but leaves the details text.
  if (finding < 0 || static_cast<std::size_t>(finding) >= report.findings.size()) {
    canvas->setSelectedFinding(-1);
    canvas->setHighlight({});
    return;
  }
  // When the finding's row is visible but not current, making it current re-enters this method
  // through the table's signal with the row now matching, so the rest runs once. A finding hidden
  // by the filter is shown without touching the table.
  const QModelIndex row = findingsView_->mapFromSource(findingsModel_->index(finding, 0));
  if (row.isValid() && tblFindings->currentIndex().row() != row.row()) {
    tblFindings->setCurrentIndex(row);  // comes back here through the table's signal
    return;
  }
  // The canvas highlights every object of the finding and the details show its full text.
  const TReportFinding& f = report.findings[static_cast<std::size_t>(finding)];
  canvas->setSelectedFinding(finding);
  canvas->setHighlight(frmMap_highlightOf(report, f.objects));
  memDetails->setPlainText(qText(frmMap_findingDetails(report, finding)));
  // A finding without a position (an element no map holds) is only listed.
  if (report_isUsablePosition(f.position)) canvas->centreOn(f.position);
}

// Returns the number of hits. Repeating the same text cycles through them: with three hits, Enter
// shows the first, second, third and then the first again.
int TfrmMap::search() {
  const std::string text = edtSearch->text().toStdString();
  const std::vector<TMapSearchHit> hits = frmMap_search(map_->report(), text);
  // New text starts again at the first hit.
  if (text != lastSearch_) nextHit_ = 0;
  lastSearch_ = text;
  if (hits.empty()) {
    memDetails->setPlainText(QStringLiteral("Nothing found for \"%1\".").arg(qText(text)));
    return 0;
  }
  // The modulo keeps the step inside the hits, e.g. nextHit_ 3 with three hits shows the first.
  const std::size_t at = nextHit_ % hits.size();
  nextHit_ = at + 1;
  showHit(hits[at]);
  // Appended after the text showHit set, so the hit's details stay above the count.
  if (hits.size() > 1)
    memDetails->appendPlainText(
        QStringLiteral("(%1 of %2 found; Enter shows the next)").arg(at + 1).arg(hits.size()));
  return static_cast<int>(hits.size());
}

// The hit's index comes from frmMap_search on the same report, so it indexes that report's lists.
void TfrmMap::showHit(const TMapSearchHit& hit) {
  const TNetReport& report = map_->report();
  switch (hit.kind) {
    case TMapSearchHit::Kind::House: {
      const TReportHouse& house = report.houses[hit.index];
      // A house is shown by selecting it, so any earlier highlight is cleared.
      canvas->setHighlight({});
      selectHouse(static_cast<int>(hit.index));
      if (house.hasPosition) canvas->centreOn(house.position);
      break;
    }
    case TMapSearchHit::Kind::Station: {
      const TReportStation& station = report.stations[hit.index];
      TMapHighlight highlight;
      // A station without a position is still described but leaves the highlight empty.
      if (station.hasPosition) highlight.points.push_back(station.position);
      canvas->setHighlight(highlight);
      memDetails->setPlainText(
          QStringLiteral("Station %1: %2, %3, %4 house connections")
              .arg(station.objectId)
              .arg(qText(station.name), QLatin1String(report_stationKindName(station.kind)))
              .arg(station.houses));
      if (station.hasPosition) canvas->centreOn(station.position);
      break;
    }
    case TMapSearchHit::Kind::Cable: {
      const TReportCable& cable = report.cables[hit.index];
      const auto table = static_cast<std::size_t>(cable.table);
      // A table index without a name gives an empty name, which highlights nothing.
      const std::string name = table < report.tableNames.size() ? report.tableNames[table] : "";
      // Goes through frmMap_highlightOf, so every cable with this table and id is highlighted, not
      // only this one.
      const TMapHighlight highlight = frmMap_highlightOf(report, {{name, cable.objectId}});
      canvas->setHighlight(highlight);
      memDetails->setPlainText(QStringLiteral("%1 %2: %3 voltage")
                                   .arg(qText(name))
                                   .arg(cable.objectId)
                                   .arg(QLatin1String(cable.voltage == TVoltageLevel::Unknown
                                                          ? "unknown"
                                                          : report_voltageName(cable.voltage))));
      const auto points = report.pointsOf(cable);
      // Centres on the middle point of the course: five points give index 2, four points also give
      // index 2.
      if (!points.empty()) canvas->centreOn(points[points.size() / 2]);
      break;
    }
  }
}
