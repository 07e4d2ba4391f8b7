#include "gui/FrmMap.h"

#include "gui/MapCanvas.h"
#include "report/LegLine.h"

#include <QCheckBox>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <utility>

namespace {

constexpr int kSidePanelWidth = 360;
constexpr int kWindowWidth = 1200;
constexpr int kWindowHeight = 800;

QString qText(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

std::string frmMap_houseDetails(const TNetReport& report, int house) {
  if (house < 0 || static_cast<std::size_t>(house) >= report.houses.size()) return std::string();
  const TReportHouse& h = report.houses[static_cast<std::size_t>(house)];
  const std::string legLine = legLine_ofHouse(h);
  std::string text = "House connection " + std::to_string(h.objectId) + "\n";
  text += "LEG line: " + (legLine.empty() ? std::string("none (deleted)") : legLine) + "\n";
  text += std::string("Outcome: ") + report_outcomeName(h.outcome) + "\n";
  if (!h.reason.empty()) text += "Reason: " + h.reason + "\n";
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

std::string frmMap_findingDetails(const TNetReport& report, int finding) {
  if (finding < 0 || static_cast<std::size_t>(finding) >= report.findings.size())
    return std::string();
  const TReportFinding& f = report.findings[static_cast<std::size_t>(finding)];
  std::string text = std::string("Finding: ") + report_findingKindName(f.kind) + "\n";
  text += "Objects:";
  for (std::size_t i = 0; i < f.objects.size(); ++i)
    text += (i == 0 ? " " : ", ") + report_objectText(f.objects[i]);
  text += "\n";
  if (!std::isnan(f.distance)) {
    char distance[32];
    std::snprintf(distance, sizeof distance, "%.3f m", f.distance);
    text += std::string("Distance: ") + distance + "\n";
  }
  return text + f.message + "\n";
}

TfrmMap::TfrmMap(std::shared_ptr<const TNetReport> report, const std::string& title,
                 QWidget* parent)
    : QWidget(parent), map_(std::make_shared<TNetMap>(std::move(report))) {
  setObjectName(QStringLiteral("frmMap"));
  setWindowTitle(QStringLiteral("Map: %1").arg(qText(title)));

  canvas = new TMapCanvas(map_, this);
  btnFit = new QPushButton(QStringLiteral("Fit to window"), this);
  btnFit->setObjectName(QStringLiteral("btnFit"));
  chkLegend = new QCheckBox(QStringLiteral("Legend"), this);
  chkLegend->setObjectName(QStringLiteral("chkLegend"));
  chkLegend->setChecked(true);
  lblFindings = new QLabel(this);
  lstFindings = new QListWidget(this);
  lstFindings->setObjectName(QStringLiteral("lstFindings"));
  lstFindings->setUniformItemSizes(true);
  lstFindings->setWordWrap(false);
  auto* lblDetails =
      new QLabel(QStringLiteral("Details (click a house connection on the map):"), this);
  memDetails = new QPlainTextEdit(this);
  memDetails->setObjectName(QStringLiteral("memDetails"));
  memDetails->setReadOnly(true);
  memDetails->setMaximumHeight(170);

  auto* side = new QWidget(this);
  auto* sideLayout = new QVBoxLayout(side);
  sideLayout->setContentsMargins(6, 6, 6, 6);
  auto* buttons = new QHBoxLayout();
  buttons->addWidget(btnFit);
  buttons->addWidget(chkLegend);
  buttons->addStretch();
  sideLayout->addLayout(buttons);
  sideLayout->addWidget(lblFindings);
  sideLayout->addWidget(lstFindings, 1);
  sideLayout->addWidget(lblDetails);
  sideLayout->addWidget(memDetails);
  side->setMinimumWidth(kSidePanelWidth / 2);

  auto* splitter = new QSplitter(Qt::Horizontal, this);
  splitter->addWidget(canvas);
  splitter->addWidget(side);
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 0);
  splitter->setSizes({kWindowWidth - kSidePanelWidth, kSidePanelWidth});
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(splitter);
  resize(kWindowWidth, kWindowHeight);

  fillFindings();
  connect(btnFit, &QPushButton::clicked, canvas, &TMapCanvas::fitToWindow);
  connect(chkLegend, &QCheckBox::toggled, canvas, &TMapCanvas::setLegendVisible);
  connect(canvas, &TMapCanvas::houseClicked, this, [this](int house) { selectHouse(house); });
  connect(lstFindings, &QListWidget::currentRowChanged, this,
          [this](int row) { selectFinding(row); });
}

TfrmMap::~TfrmMap() = default;

void TfrmMap::fillFindings() {
  const auto& findings = map_->report().findings;
  lblFindings->setText(QStringLiteral("Findings (%1), click one to see it:").arg(findings.size()));
  QStringList lines;
  lines.reserve(static_cast<qsizetype>(findings.size()));
  for (const TReportFinding& finding : findings)
    lines << QStringLiteral("%1: %2").arg(QLatin1String(report_findingKindName(finding.kind)),
                                          qText(finding.message));
  lstFindings->addItems(lines);
}

void TfrmMap::selectHouse(int house) {
  selectedHouse_ = house;
  canvas->setSelectedHouse(house);
  memDetails->setPlainText(house < 0 ? QStringLiteral("No house connection there.")
                                     : qText(frmMap_houseDetails(map_->report(), house)));
}

void TfrmMap::selectFinding(int finding) {
  const auto& findings = map_->report().findings;
  if (finding < 0 || static_cast<std::size_t>(finding) >= findings.size()) {
    canvas->setSelectedFinding(-1);
    return;
  }
  if (lstFindings->currentRow() != finding) {
    lstFindings->setCurrentRow(finding);  // comes back here through the list's signal
    return;
  }
  canvas->setSelectedFinding(finding);
  memDetails->setPlainText(qText(frmMap_findingDetails(map_->report(), finding)));
  // A finding without a position (an element no map holds) is only listed.
  const TReportPoint& position = findings[static_cast<std::size_t>(finding)].position;
  if (report_isUsablePosition(position)) canvas->centreOn(position);
}
