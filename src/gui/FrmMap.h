#pragma once

#include "gui/MapCanvas.h"
#include "map/NetMap.h"
#include "report/NetReport.h"

#include <QMainWindow>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QDockWidget;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSortFilterProxyModel;
class QAbstractItemModel;
class QTableView;

/// What the map window says about a house connection: its object id, its LEG line, its
/// outcome, the reason and its supply area, one per line.
std::string frmMap_houseDetails(const TNetReport& report, int house);

/// What the map window says about a finding: its kind, objects, distance and message.
std::string frmMap_findingDetails(const TNetReport& report, int finding);

/// What a search of the map window found: a house connection, a station or a cable (its
/// index in the report's list of its kind).
struct TMapSearchHit {
  enum class Kind { House, Station, Cable };
  Kind kind = Kind::House;
  std::size_t index = 0;
  friend bool operator==(const TMapSearchHit&, const TMapSearchHit&) = default;
};

/// The house connections, stations and cables a search text names, house connections
/// first, each list in the report's order: a whole number is an object id (of a house
/// connection, a station or a cable), "<table> <id>" an object of that table (letter case
/// ignored), any other text a part of an address ("Feldweg 3", "8000 Zürich"; street,
/// house number, postcode and place as the LEG line writes them, letter case and repeated
/// blanks ignored) or of a station's name. Nothing for an empty text.
std::vector<TMapSearchHit> frmMap_search(const TNetReport& report, const std::string& text);

/// The places of the objects a finding names that the report knows with geometry: house
/// connections and stations as points, cables as lines (table names compared ignoring
/// letter case).
TMapHighlight frmMap_highlightOf(const TNetReport& report,
                                 const std::vector<TReportObject>& objects);

/// The legend of the map window, in a panel of its own beside the map: it never covers
/// the map, can be moved, docked elsewhere or floated, and hidden.
class TMapLegendView : public QWidget {
  Q_OBJECT

 public:
  TMapLegendView(std::shared_ptr<const TNetMap> map, QWidget* parent = nullptr);
  void setState(const TMapLegendState& state);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<const TNetMap> map_;
  TMapLegendState state_;
};

/// The map window of a run's report, or of a report saved as a GeoPackage: the map
/// (TMapCanvas) in the middle; a tool bar with the button that fits the map to the
/// window, switches for the legend and the house connections marked deleted, a search by
/// address or object id and the button that opens a saved report; beside the map, in
/// panels that can be moved or hidden, the legend, the findings as a table that sorts by
/// any column and filters by kind (a click centres the map on a finding and highlights
/// the objects it names) and what the map says about the house connection clicked or the
/// finding chosen last.
class TfrmMap : public QMainWindow {
  Q_OBJECT

 public:
  /// `title`: what the window's title names (the geodatabase or the report file).
  TfrmMap(std::shared_ptr<const TNetReport> report, const std::string& title,
          QWidget* parent = nullptr);
  ~TfrmMap() override;

  TMapCanvas* canvas;
  QPushButton* btnFit;
  QCheckBox* chkLegend;
  QCheckBox* chkDeleted;
  QLineEdit* edtSearch;
  QPushButton* btnOpenReport;
  QDockWidget* dckLegend;
  TMapLegendView* legend;
  QLabel* lblFindings;
  QComboBox* cmbFindingKind;
  QTableView* tblFindings;
  QPlainTextEdit* memDetails;

  /// Selects a house connection (-1: none): marks it on the map and shows its details.
  void selectHouse(int house);
  /// Selects a finding (its index in the report): marks it, highlights the objects it
  /// names and centres the map on it.
  void selectFinding(int finding);
  int selectedHouse() const { return selectedHouse_; }
  /// The finding in row `row` of the table as it is sorted and filtered; -1 for none.
  int findingAtRow(int row) const;
  /// Shows the findings of one kind only; -1: all.
  void filterFindings(int kind);
  /// Searches the text of edtSearch; the next search of the same text goes to the next
  /// hit. Returns the number of hits.
  int search();

 signals:
  /// The user asked to open a saved report (the button); the main window or the program
  /// that made this window opens it.
  void openReportRequested();

 private:
  void fillFindings();
  void showHit(const TMapSearchHit& hit);

  std::shared_ptr<const TNetMap> map_;
  QAbstractItemModel* findingsModel_ = nullptr;
  QSortFilterProxyModel* findingsView_ = nullptr;
  int selectedHouse_ = -1;
  std::string lastSearch_;
  std::size_t nextHit_ = 0;
};
