/*
 * Collects a geodatabase, a qualifier, a definition XML file and a LEG output path, from the
 * command line or from browse dialogs, and starts one export run through legExport_runExport.
 * Controls are created with design rectangles and anchors, and applyAnchors moves them against
 * designClient_ whenever the window is resized. On its first non-spontaneous show, FormShow
 * installs hooks that route the run's messages, progress and log lines into the window, restores
 * the window placement and fills the fields. It then either starts Timer1 for an unattended run,
 * when all three paths are given, or shows the splash. Run log lines are buffered in pendingLog_
 * and drawn in batches; a finished run's report enables the Map button, and a run that asks to
 * close makes the application exit with 0 or 1.
 */
#include "gui/FrmLegExportMain.h"

#include "BuildInfo.h"
#include "app/ExportRun.h"
#include "base/DebugMessages.h"
#include "base/FileFunc.h"
#include "base/Strings.h"
#include "base/UiHooks.h"
#include "base/WindowsFunc.h"
#include "gui/FrmMap.h"
#include "gui/FrmSplashScreen.h"
#include "map/MapPicture.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileDialog>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShowEvent>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <string_view>
#include <utility>

namespace {

// Delay before an unattended run starts, so the window is shown first; Timer1Timer stops the
// timer, so it fires only once.
constexpr int kTimerIntervalMs = 100;
/// Longest time the splash waits for the window system to show it before drawing.
constexpr int kSplashExposeWaitMs = 500;
/// Below this the controls anchored to opposite edges would overlap or vanish.
constexpr int kMinClientWidth = 320;
constexpr int kMinClientHeight = 300;
/// Arguments probed for the positional form; later ones are ignored.
constexpr int kMaxPositionalProbe = 256;

// Filters are "description|patterns" pairs with patterns separated by ";";
// frmLegExport_qtFileFilter turns them into Qt filter strings.
constexpr const char* kGeodatabaseFilter =
    "Geo-DB (*.mdb;*.sde;*.gdbtable;*.nplbasedata)|*.mdb;*.sde;*.gdbtable;*.nplbasedata";
constexpr const char* kDefinitionFilter = "Export-XML (*.xml)|*.xml;";
constexpr const char* kLegFileFilter = "LEG-File (*.csv)|*.csv";

// An argument "name=value" for one of these names, optionally with a leading "-", counts as named
// and is skipped by the positional form.
constexpr std::string_view kParameterNames[] = {
    "db",       "qualifier",  "configfile",      "exportfile",
    "logfile",  "reportfile", "reporttolerance", "mapfile",
    "mapwidth", "changefile", "previousfile",    "maxchange"};

QString qText(const std::string& text) {
  return QString::fromStdString(text);
}
std::string stdText(const QString& text) {
  return text.toStdString();
}

/// The designed system font of 8 points, in a sans-serif face that every platform has.
QFont uiFont() {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(8);
  return font;
}

// Keeps empty parts: "a;;b" gives "a", "", "b", a trailing separator gives a trailing empty part,
// and empty text gives one empty part.
std::vector<std::string> splitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : text) {
    if (c == separator) {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  return parts;
}

/// "Geo-DB (*.mdb;*.sde)" with patterns "*.mdb;*.sde" -> "Geo-DB (*.mdb *.sde)": the Qt
/// dialogs take the patterns from the parentheses, separated by blanks.
QString qtFilterEntry(const std::string& description, const std::string& patterns) {
  std::string label = description;
  const std::size_t open = label.rfind('(');
  // The parenthesised part is cut only when the description ends with ")"; otherwise the whole
  // description stays as the label.
  if (open != std::string::npos && !label.empty() && label.back() == ')') label.erase(open);
  label = strings_trimRight(label);
  std::string joined;
  for (const std::string& pattern : splitAt(patterns, ';')) {
    const std::string trimmed = strings_trim(pattern);
    // Empty patterns are skipped, so the trailing ";" of "*.xml;" adds nothing.
    if (trimmed.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += trimmed;
  }
  return qText(label + " (" + joined + ")");
}

// On a platform whose separator is "/" only "/" counts; elsewhere both "/" and "\" do.
std::size_t lastSeparator(const std::string& path) {
  // The dialogs may report "/" on Windows too.
  return path.find_last_of(kPathSeparator == '/' ? "/" : "/\\");
}

}  // namespace

// ---- Rules ----

std::string frmLegExport_baseTitle() {
  return std::string("Export NETORA to LEG (") + buildinfo::kLegPlatformDomain + ")";
}

// Parts are read in pairs; an odd last part without patterns is dropped. kDefinitionFilter gives
// "Export-XML (*.xml)", and entries are joined with the Qt separator ";;".
QString frmLegExport_qtFileFilter(const std::string& filter) {
  const std::vector<std::string> parts = splitAt(filter, '|');
  QStringList entries;
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2)
    entries << qtFilterEntry(parts[i], parts[i + 1]);
  return entries.join(QStringLiteral(";;"));
}

std::string frmLegExport_geodatabaseFromPick(const std::string& chosen) {
  if (strings_lowerAscii(fileFunc_getExtension(chosen)) != ".gdbtable") return chosen;
  const std::size_t separator = lastSeparator(chosen);
  if (separator == std::string::npos) return std::string();
  std::string folder = chosen.substr(0, separator + 1);
  // Every trailing separator goes; a folder that is only separators keeps its root.
  while (folder.size() > 1 && lastSeparator(folder) == folder.size() - 1) folder.pop_back();
  return folder;
}

std::string frmLegExport_legFileFromPick(const std::string& chosen) {
  // A "." in a folder name must not cut the path: only the file name loses its extension.
  const std::size_t separator = lastSeparator(chosen);
  const std::size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
  // Only the name after the last separator goes to fileFunc_removeExtension, so a folder such as
  // "out.v2" keeps its dot.
  return chosen.substr(0, nameStart) + fileFunc_removeExtension(chosen.substr(nameStart), ".csv");
}

// Only trailing dots go: "dbo.." gives "dbo", and a qualifier of dots only becomes empty.
std::string frmLegExport_stripQualifierDots(std::string qualifier) {
  while (!qualifier.empty() && qualifier.back() == '.') qualifier.pop_back();
  return qualifier;
}

// Needs the "=" right after the name: "db=x" and "-logfile=a" are named, while "db" and "dbx=1"
// are not. Names are compared with strings_sameText.
bool frmLegExport_isNamedParameter(const std::string& argument) {
  std::string_view text(argument);
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  for (const std::string_view name : kParameterNames) {
    if (text.size() > name.size() && text[name.size()] == '=' &&
        strings_sameText(text.substr(0, name.size()), name)) {
      return true;
    }
  }
  return false;
}

// Ctrl with a letter gives the control code 1 to 26 (Ctrl+S: Key_S - Key_A + 1 = 19). Otherwise
// the first UTF-16 unit of the key's text is used, or 0 when the key has no text.
int frmLegExport_keyCharCode(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
  if (modifiers.testFlag(Qt::ControlModifier) && key >= Qt::Key_A && key <= Qt::Key_Z) {
    return key - Qt::Key_A + 1;
  }
  return text.isEmpty() ? 0 : text.at(0).unicode();
}

// ---- Construction and layout ----

TfrmLegExport::TfrmLegExport(QWidget* parent)
    : QWidget(parent), baseTitle_(frmLegExport_baseTitle()) {
  setObjectName(QStringLiteral("frmLegExport"));
  setFont(uiFont());
  setWindowTitle(qText(baseTitle_));
  // Controls must exist before applyAnchors positions them and before installKeyPreview, which
  // filters only the children present at that moment.
  createControls();
  resize(kClientWidth, kClientHeight);
  setMinimumSize(kMinClientWidth, kMinClientHeight);
  applyAnchors();
  installKeyPreview();
}

TfrmLegExport::~TfrmLegExport() {
  // Hooks are removed so that callbacks from the run can no longer reach the destroyed window; the
  // busy cursor is restored.
  closeMapWindow();
  removeHooks();
  setBusyCursor(false);
}

void TfrmLegExport::createControls() {
  // Every control is parented to the window, so Qt deletes it together with the window.
  const auto label = [this](const char* name, const char* text) {
    auto* control = new QLabel(QString::fromUtf8(text), this);
    control->setObjectName(QString::fromLatin1(name));
    return control;
  };
  const auto edit = [this](const char* name) {
    auto* control = new QLineEdit(this);
    control->setObjectName(QString::fromLatin1(name));
    return control;
  };
  const auto button = [this](const char* name, const char* text) {
    auto* control = new QPushButton(QString::fromUtf8(text), this);
    control->setObjectName(QString::fromLatin1(name));
    control->setAutoDefault(false);
    return control;
  };

  Label1 = label("Label1", "Geo-Database:");
  edtDbFilename = edit("edtDbFilename");
  Button1 = button("Button1", "...");
  Label5 = label("Label5", "Qualifier:");
  edtDBQualifier = edit("edtDBQualifier");
  Label2 = label("Label2", "Definition Export XML-File:");
  edtXmlFilename = edit("edtXmlFilename");
  Button2 = button("Button2", "...");
  Label3 = label("Label3", "Export file:");
  edtNeplanFilename = edit("edtNeplanFilename");
  Button3 = button("Button3", "...");

  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  // A read-only log without wrapping; undo is off so large logs keep no undo history.
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setUndoRedoEnabled(false);

  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);

  btnExport = button("btnExport", "Export");
  btnCancel = button("btnCancel", "Close");
  btnMap = button("btnMap", "Map");
  // Enabled only once a run has returned a report.
  btnMap->setEnabled(false);
  btnMap->setToolTip(QStringLiteral("The map of the last run: supply areas and outcomes"));

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(kTimerIntervalMs);

  // A label placed with autoSize takes its sizeHint, so its design size of 0 by 0 is never used.
  place(Label1, QRect(13, 8, 0, 0), akLeft | akTop, true);
  place(edtDbFilename, QRect(13, 24, 449, 21), akLeft | akTop | akRight);
  place(Button1, QRect(469, 22, 25, 25), akTop | akRight);
  place(Label5, QRect(13, 48, 0, 0), akLeft | akTop, true);
  place(edtDBQualifier, QRect(13, 64, 172, 21), akLeft | akTop);
  place(Label2, QRect(13, 88, 0, 0), akLeft | akTop, true);
  place(edtXmlFilename, QRect(13, 104, 449, 21), akLeft | akTop | akRight);
  place(Button2, QRect(469, 102, 25, 25), akTop | akRight);
  place(Label3, QRect(13, 128, 0, 0), akLeft | akTop, true);
  place(edtNeplanFilename, QRect(13, 144, 449, 21), akLeft | akTop | akRight);
  place(Button3, QRect(469, 142, 25, 25), akTop | akRight);
  place(Memo1, QRect(13, 177, 481, 304), akLeft | akTop | akRight | akBottom);
  place(ProgressBar1, QRect(13, 501, 313, 16), akLeft | akRight | akBottom);
  place(btnExport, QRect(340, 498, 75, 25), akRight | akBottom);
  place(btnCancel, QRect(421, 498, 75, 25), akRight | akBottom);
  // The one free place beside the designed controls: right of the qualifier, in line
  // with the browse buttons' right edge.
  place(btnMap, QRect(419, 62, 75, 25), akTop | akRight);

  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
  connect(btnExport, &QPushButton::clicked, this, [this] { btnExportClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
  connect(btnMap, &QPushButton::clicked, this, [this] { btnMapClick(); });
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
}

// Only records the control; its geometry is set later by applyAnchors.
void TfrmLegExport::place(QWidget* control, const QRect& design, int anchors, bool autoSize) {
  anchored_.push_back(TAnchoredControl{control, design, anchors, autoSize});
}

// dx and dy are how far the window differs from the design client. Controls anchored left and
// right stretch, those anchored right only move, and those anchored left only stay put; the same
// holds vertically. A window 100 wider makes edtDbFilename 549 wide and moves Button1 to x 569.
// Widths and heights never go below 0.
void TfrmLegExport::applyAnchors() {
  const int dx = width() - designClient_.width();
  const int dy = height() - designClient_.height();
  for (const TAnchoredControl& entry : anchored_) {
    QRect rect = entry.design;
    if (entry.autoSize) rect.setSize(entry.control->sizeHint());
    if ((entry.anchors & akLeft) && (entry.anchors & akRight)) {
      rect.setWidth(std::max(0, rect.width() + dx));
    } else if (entry.anchors & akRight) {
      rect.moveLeft(rect.left() + dx);
    }
    if ((entry.anchors & akTop) && (entry.anchors & akBottom)) {
      rect.setHeight(std::max(0, rect.height() + dy));
    } else if (entry.anchors & akBottom) {
      rect.moveTop(rect.top() + dy);
    }
    entry.control->setGeometry(rect);
  }
}

// Scales every design rectangle, the design client, the font and the window size by
// numerator/denominator with rounding (3/2 turns 449 into 674), then lays the controls out again.
void TfrmLegExport::scaleDesign(int numerator, int denominator) {
  const auto scaled = [&](int value) {
    return static_cast<int>(std::lround(static_cast<double>(value) * numerator / denominator));
  };
  for (TAnchoredControl& entry : anchored_) {
    entry.design = QRect(scaled(entry.design.x()), scaled(entry.design.y()),
                         scaled(entry.design.width()), scaled(entry.design.height()));
  }
  designClient_ = QRect(0, 0, scaled(designClient_.width()), scaled(designClient_.height()));
  QFont scaledFont = font();
  scaledFont.setPointSizeF(scaledFont.pointSizeF() * numerator / denominator);
  setFont(scaledFont);
  resize(scaled(width()), scaled(height()));
  applyAnchors();
}

void TfrmLegExport::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  applyAnchors();
}

/// The window sees every key press before its controls do.
void TfrmLegExport::installKeyPreview() {
  installEventFilter(this);
  // Children created after this call get no filter, so their keys skip FormKeyPress.
  for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
}

bool TfrmLegExport::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers modifiers = key->modifiers();
    const int charCode = frmLegExport_keyCharCode(key->key(), modifiers, key->text());
    // Returning true swallows the key, so the focused control never sees it.
    if (FormKeyPress(charCode, modifiers.testFlag(Qt::ControlModifier),
                     modifiers.testFlag(Qt::ShiftModifier))) {
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---- Hooks ----

void TfrmLegExport::installHooks() {
  // Debug messages are dropped while the window is up; progress goes to the bar.
  debug_setMessageHook([](const std::string&, int, const std::string&) {});
  progress_setHook([this](int percent, const std::string&) { showProgress(percent); });
  UiHooks hooks;
  hooks.messageBox = [this](const std::string& text) { presentMessage(text); };
  hooks.setBusyCursor = [this](bool busy) { setBusyCursor(busy); };
  hooks.processPendingMessages = [this] {
    // Pending log lines are drawn first, so they appear during the run's message pass.
    flushRunLog();
    QCoreApplication::processEvents();
  };
  ui_setHooks(std::move(hooks));
  TRunLogSink sink;
  sink.lineAppended = [this](const std::string& line) { appendRunLogLine(line); };
  sink.cleared = [this] { clearRunLog(); };
  legExport_setLogSink(std::move(sink));
  // removeHooks checks this, so the destructor resets no hooks when FormShow never ran.
  hooksInstalled_ = true;
}

void TfrmLegExport::removeHooks() {
  if (!hooksInstalled_) return;
  debug_setMessageHook(nullptr);
  progress_setHook(nullptr);
  ui_resetHooks();
  legExport_setLogSink(TRunLogSink{});
  hooksInstalled_ = false;
}

void TfrmLegExport::presentMessage(const std::string& text) {
  if (isUnattended) {
    // Nobody is there to close a box: a scheduled run would wait forever. The text goes
    // to standard error; the run writes it into its log as an error line.
    std::cerr << text << std::endl;
    return;
  }
  // A presenter set from outside replaces the message box.
  if (messagePresenter_) {
    messagePresenter_(text);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), qText(text),
                  QMessageBox::Ok, this);
  box.exec();
}

void TfrmLegExport::setBusyCursor(bool busy) {
  // Does nothing when the state is unchanged, which keeps Qt's stacked override cursors balanced,
  // or when there is no QApplication.
  if (busy == busyCursor_ || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
    return;
  if (busy) {
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  } else {
    QApplication::restoreOverrideCursor();
  }
  busyCursor_ = busy;
}

void TfrmLegExport::showProgress(int percent) {
  // The run does not let the window repaint; the bar paints itself at once.
  ProgressBar1->setRange(0, 100);
  // Out-of-range values are clamped: 150 shows as 100, and -5 shows as 0.
  ProgressBar1->setValue(std::clamp(percent, 0, 100));
}

/// Lines are collected and shown in one go when the window gets to draw: appending them
/// one by one would make a run of hundreds of thousands of lines crawl.
void TfrmLegExport::appendRunLogLine(const std::string& line) {
  pendingLog_.append(qText(line));
  // Only one flush is queued per batch; flushRunLog clears the flag.
  if (flushScheduled_) return;
  flushScheduled_ = true;
  QTimer::singleShot(0, this, [this] { flushRunLog(); });
}

void TfrmLegExport::clearRunLog() {
  // Unflushed lines are dropped too, and the next flush writes into the empty first block.
  pendingLog_.clear();
  Memo1->clear();
  memoHasLines_ = false;
}

void TfrmLegExport::flushRunLog() {
  flushScheduled_ = false;
  if (pendingLog_.isEmpty()) return;
  QScrollBar* scrollBar = Memo1->verticalScrollBar();
  // Measured before inserting, so a user who has scrolled up keeps the position; only a view at
  // the bottom follows the new lines.
  const bool atBottom = scrollBar->value() == scrollBar->maximum();
  QTextCursor cursor(Memo1->document());
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  // An empty document holds one empty block: the first line goes into it, so that a run
  // log starting with an empty line keeps that line.
  if (memoHasLines_) cursor.insertBlock();
  // Each newline in the joined text starts a new block, so a batch of lines is inserted as one
  // edit.
  cursor.insertText(pendingLog_.join(QLatin1Char('\n')));
  cursor.endEditBlock();
  memoHasLines_ = true;
  pendingLog_.clear();
  if (atBottom) scrollBar->setValue(scrollBar->maximum());
}

// ---- Events ----

void TfrmLegExport::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events from the window system are ignored, so FormShow runs once.
  if (shown_ || event->spontaneous()) return;
  shown_ = true;
  FormShow();
}

void TfrmLegExport::FormShow() {
  setWindowTitle(qText(baseTitle_ + "    " + legExport_getFileVersion()));
  installHooks();
  TQtPlacementWindow placement(*this);
  // The placement is restored before the fields are filled.
  windowsSettings_loadFormPos("", "", placement, true);
  fillFieldsFromCommandLine();
  if (edtDbFilename->text().isEmpty() && edtDBQualifier->text().isEmpty() &&
      edtNeplanFilename->text().isEmpty() && edtXmlFilename->text().isEmpty()) {
    // The positional form is used only when the named parameters left all four fields empty.
    fillFieldsFromPositionalArguments();
  }
  // Trailing dots are removed from the qualifier whichever form supplied it.
  edtDBQualifier->setText(qText(frmLegExport_stripQualifierDots(stdText(edtDBQualifier->text()))));
  isUnattended = false;
  // An interactive window always processes messages; an unattended run does so only when the
  // environment variable ProcessMessages is "1".
  windowsFunc_setAlwaysProcessMessages(true);
  if (!edtDbFilename->text().isEmpty() && !edtXmlFilename->text().isEmpty() &&
      !edtNeplanFilename->text().isEmpty()) {
    isUnattended = true;
    windowsFunc_setAlwaysProcessMessages(windowsFunc_getEnvVar("ProcessMessages") == "1");
    Timer1->start();
  } else {
    showSplash();
  }
}

// Every field and request is replaced, and a missing parameter gives an empty value. An unreadable
// "reporttolerance" becomes NaN and an unreadable "mapwidth" becomes 0; an empty "maxchange"
// leaves the default of TChangeRequest, and an unreadable one becomes NaN.
void TfrmLegExport::fillFieldsFromCommandLine() {
  edtDbFilename->setText(qText(windowsFunc_getParamValue("db")));
  edtDBQualifier->setText(qText(windowsFunc_getParamValue("qualifier")));
  edtXmlFilename->setText(qText(windowsFunc_getParamValue("configfile")));
  edtNeplanFilename->setText(qText(windowsFunc_getParamValue("exportfile")));
  logFilename = windowsFunc_getParamValue("logfile");
  isLogFilenameGiven = !logFilename.empty();
  reportRequest_ = TReportRequest{};
  reportRequest_.reportFilename = windowsFunc_getParamValue("reportfile");
  const std::string tolerance = windowsFunc_getParamValue("reporttolerance");
  // A tolerance or width that does not read as one is left for the run to report as an
  // error.
  if (!tolerance.empty() && !legExport_parseReportTolerance(tolerance, reportRequest_.tolerance))
    reportRequest_.tolerance = std::numeric_limits<double>::quiet_NaN();
  reportRequest_.mapFilename = windowsFunc_getParamValue("mapfile");
  const std::string mapWidth = windowsFunc_getParamValue("mapwidth");
  if (!mapWidth.empty() && !legExport_parseMapWidth(mapWidth, reportRequest_.mapWidth))
    reportRequest_.mapWidth = 0;
  changeRequest_ = TChangeRequest{};
  changeRequest_.changeFilename = windowsFunc_getParamValue("changefile");
  changeRequest_.previousFilename = windowsFunc_getParamValue("previousfile");
  const std::string maxChange = windowsFunc_getParamValue("maxchange");
  if (!maxChange.empty()) {
    double percent = 0;
    changeRequest_.maxChangePercent = legChanges_parseMaxChange(maxChange, percent)
                                          ? percent
                                          : std::numeric_limits<double>::quiet_NaN();
  }
}

/// "<geodatabase> <definition> <LEG file>", the qualifier from the environment. Named
/// parameters (a "logfile=" beside the positional inputs) are not positional arguments.
void TfrmLegExport::fillFieldsFromPositionalArguments() {
  int last = 0;
  // Finds the last non-empty argument among the first kMaxPositionalProbe.
  for (int i = 1; i <= kMaxPositionalProbe; ++i) {
    if (!windowsFunc_getParamValue(std::to_string(i)).empty()) last = i;
  }
  std::vector<std::string> positional;
  for (int i = 1; i <= last; ++i) {
    const std::string argument = windowsFunc_getParamValue(std::to_string(i));
    // An empty argument before the last one is kept, so it holds its place. "a.mdb logfile=x.log
    // d.xml out" gives a.mdb, d.xml and out.
    if (!frmLegExport_isNamedParameter(argument)) positional.push_back(argument);
  }
  const auto at = [&](std::size_t i) {
    return i < positional.size() ? positional[i] : std::string();
  };
  edtDbFilename->setText(qText(at(0)));
  edtDBQualifier->setText(qText(windowsFunc_getEnvVar("qualifier")));
  edtXmlFilename->setText(qText(at(1)));
  edtNeplanFilename->setText(qText(at(2)));
}

void TfrmLegExport::showSplash() {
  // Without a splash widget nothing is shown. The whole call blocks for splashDurationMs_, counted
  // from its start.
  if (splash_ == nullptr) return;
  QElapsedTimer since;
  since.start();
  splash_->setProductTitle("LEG Export");
  splash_->setProductSubtitle("");
  splash_->setProductVersion("");
  splash_->show();
  // Drawing at once needs a window the window system has put on the screen.
  while (splash_->windowHandle() != nullptr && !splash_->windowHandle()->isExposed() &&
         since.elapsed() < std::min(kSplashExposeWaitMs, splashDurationMs_)) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QThread::msleep(5);
  }
  splash_->repaint();
  // With a duration of 2000 ms, the splash waits up to 500 ms to be exposed and then sleeps for
  // whatever is left of the 2000.
  const qint64 remaining = splashDurationMs_ - since.elapsed();
  if (remaining > 0) QThread::msleep(static_cast<unsigned long>(remaining));
  splash_->close();
}

bool TfrmLegExport::FormKeyPress(int charCode, bool ctrlDown, bool shiftDown) {
  // Both Ctrl and Shift must be down, and the code must be one of the two accepted values.
  if (!ctrlDown || !shiftDown || (charCode != 19 && charCode != 51)) return false;
  debug_toggleDebugMode();
  return true;
}

void TfrmLegExport::closeEvent(QCloseEvent* event) {
  // The run's single message pass must not take the window away under it.
  if (running_) {
    event->ignore();
    return;
  }
  // The placement is saved before the map window is closed and the close goes on.
  FormClose();
  closeMapWindow();
  QWidget::closeEvent(event);
}

void TfrmLegExport::FormClose() {
  TQtPlacementWindow placement(*this);
  windowsSettings_saveFormPos("", "", placement);
}

void TfrmLegExport::btnCancelClick() {
  close();
}

void TfrmLegExport::Timer1Timer() {
  Timer1->stop();
  btnExportClick();
}

/// The report request of a run: that of the command line, and in an interactive run the
/// report also without a file, so that the Map button can show it. Building it changes
/// none of the run's files.
TReportRequest TfrmLegExport::runReportRequest() const {
  TReportRequest request = reportRequest_;
  if (!request.mapFilename.empty()) {
    // The PNG writer is attached only when a map file was asked for.
    request.mapWriter = map_writePng;
  }
  if (isUnattended) return request;
  request.buildWithoutFile = true;
  // A tolerance the command line gave for no report must not fail the map window's.
  const bool fileAsked = !request.reportFilename.empty() || !request.mapFilename.empty();
  // A NaN or out-of-range tolerance fails this test and is replaced by the default only when no
  // report or map file was asked for; otherwise it stays for the run to report.
  if (!fileAsked && !(request.tolerance >= 0 && request.tolerance <= legExport_maxReportTolerance))
    request.tolerance = legExport_defaultReportTolerance;
  return request;
}

TfrmMap* TfrmLegExport::mapWindow() const {
  return mapWindow_.data();
}

void TfrmLegExport::closeMapWindow() {
  // The map window is deleted, not just closed, so no window shows a stale report.
  if (mapWindow_) delete mapWindow_.data();
}

void TfrmLegExport::btnMapClick() {
  // Ignored without a report or while a run is going. An older map window is closed first, so at
  // most one is open.
  if (!lastReport_ || running_) return;
  closeMapWindow();
  auto* window = new TfrmMap(lastReport_, lastGeodatabase_, this);
  // Qt::Window makes the child a separate top-level window, and WA_DeleteOnClose deletes it when
  // the user closes it.
  window->setWindowFlag(Qt::Window);
  window->setAttribute(Qt::WA_DeleteOnClose);
  mapWindow_ = window;
  window->show();
}

void TfrmLegExport::btnExportClick() {
  // Guards against a second start from the run's own message passes, which can deliver clicks or
  // timer events.
  if (running_) return;
  running_ = true;
  closeRequestedByRun_ = false;
  // The map window shows the report of the run before; this run makes a new one.
  closeMapWindow();
  lastReport_.reset();
  btnMap->setEnabled(false);
  const TExportInputs inputs{stdText(edtDbFilename->text()), stdText(edtDBQualifier->text()),
                             stdText(edtXmlFilename->text()), stdText(edtNeplanFilename->text())};
  TExportFrontEnd frontEnd;
  frontEnd.setButtonsEnabled = [this](bool enabled) {
    btnExport->setEnabled(enabled);
    btnCancel->setEnabled(enabled);
  };
  // The window closes only after the run has returned its result.
  frontEnd.closeMainWindow = [this] { closeRequestedByRun_ = true; };
  // Runs synchronously; the window updates only through the hooks' message passes.
  const TExportRunResult result =
      legExport_runExport(inputs, frontEnd, runReportRequest(), changeRequest_);
  if (!result.logFileError.empty()) {
    // The saved log cannot say that it was not saved: the box and standard error do.
    appendRunLogLine("Error: " + result.logFileError);
    if (isUnattended) std::cerr << "Error: " << result.logFileError << std::endl;
  }
  // The run's lines are drawn before the summary is appended below them.
  flushRunLog();
  lastReport_ = result.report;
  lastGeodatabase_ = inputs.dbFilename;
  btnMap->setEnabled(lastReport_ != nullptr);
  // Uses the command-line request, so the buildWithoutFile report of an interactive run adds no
  // summary.
  const bool reportAsked =
      !reportRequest_.reportFilename.empty() || !reportRequest_.mapFilename.empty();
  if (lastReport_ && reportAsked) {
    // The summary follows the run's own lines in the box; the saved run log stays as it
    // was written.
    for (const std::string& line : report_summaryLines(*lastReport_)) appendRunLogLine(line);
    flushRunLog();
  }
  // Cleared before close(), because closeEvent ignores a close while running_ is set.
  running_ = false;
  if (!closeRequestedByRun_) return;
  // Exits with 0 only when the run succeeded and the LEG file was written; otherwise with 1.
  unattendedExitCode_ = result.ok && result.legFileWritten ? 0 : 1;
  close();
  QCoreApplication::exit(*unattendedExitCode_);
}

// ---- Browse buttons ----

std::optional<std::string> TfrmLegExport::chooseFile(TFileDialogKind kind,
                                                     const std::string& filter,
                                                     const std::string& startName) {
  const QString qtFilter = frmLegExport_qtFileFilter(filter);
  // A chooser set from outside replaces the dialogs. Save does not ask before overwriting; a
  // cancelled dialog gives nullopt and the field stays unchanged.
  if (fileChooser_) return fileChooser_(kind, qtFilter, startName);
  const QString chosen =
      kind == TFileDialogKind::Open
          ? QFileDialog::getOpenFileName(this, QString(), qText(startName), qtFilter)
          : QFileDialog::getSaveFileName(this, QString(), qText(startName), qtFilter, nullptr,
                                         QFileDialog::DontConfirmOverwrite);
  if (chosen.isEmpty()) return std::nullopt;
  return stdText(QDir::toNativeSeparators(chosen));
}

void TfrmLegExport::Button1Click() {
  const std::optional<std::string> chosen =
      chooseFile(TFileDialogKind::Open, kGeodatabaseFilter, stdText(edtDbFilename->text()));
  // May set the field to an empty string when the picked .gdbtable path has no separator.
  if (chosen) edtDbFilename->setText(qText(frmLegExport_geodatabaseFromPick(*chosen)));
}

void TfrmLegExport::Button2Click() {
  const std::optional<std::string> chosen =
      chooseFile(TFileDialogKind::Open, kDefinitionFilter, stdText(edtXmlFilename->text()));
  if (chosen) edtXmlFilename->setText(qText(*chosen));
}

void TfrmLegExport::Button3Click() {
  const std::optional<std::string> chosen =
      chooseFile(TFileDialogKind::Save, kLegFileFilter, stdText(edtNeplanFilename->text()));
  // The chosen path is stored with the file name passed through fileFunc_removeExtension with
  // ".csv", the folder part untouched.
  if (chosen) edtNeplanFilename->setText(qText(frmLegExport_legFileFromPick(*chosen)));
}
