#pragma once

#include "map/NetMap.h"
#include "report/NetReport.h"

#include <QWidget>

#include <memory>
#include <string>

class QCheckBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class TMapCanvas;

/// What the map window says about a house connection: its object id, its LEG line, its
/// outcome, the reason and its supply area, one per line.
std::string frmMap_houseDetails(const TNetReport& report, int house);

/// What the map window says about a finding: its kind, objects, distance and message.
std::string frmMap_findingDetails(const TNetReport& report, int finding);

/// The map window of a run's report: the map (TMapCanvas) with, beside it, a button that
/// fits the map to the window, a switch for the legend, the findings (a click centres the
/// map on one) and what the map says about the house connection clicked or the finding
/// chosen last.
class TfrmMap : public QWidget {
  Q_OBJECT

 public:
  /// `title`: what the window's title names (the geodatabase).
  TfrmMap(std::shared_ptr<const TNetReport> report, const std::string& title,
          QWidget* parent = nullptr);
  ~TfrmMap() override;

  TMapCanvas* canvas;
  QPushButton* btnFit;
  QCheckBox* chkLegend;
  QCheckBox* chkDeleted;
  QLabel* lblFindings;
  QListWidget* lstFindings;
  QPlainTextEdit* memDetails;

  /// Selects a house connection (-1: none): marks it on the map and shows its details.
  void selectHouse(int house);
  /// Selects a finding (its index in the report): marks it and centres the map on it.
  void selectFinding(int finding);
  int selectedHouse() const { return selectedHouse_; }

 private:
  void fillFindings();

  std::shared_ptr<const TNetMap> map_;
  int selectedHouse_ = -1;
};
