#pragma once

#include "app/ExportRun.h"
#include "gui/WindowSettings.h"
#include "report/NetReport.h"

#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class QCloseEvent;
class QEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QResizeEvent;
class QShowEvent;
class QTimer;
class TfrmMap;
class TfrmSplashScreen;

// ---- Rules of the window, testable on their own ----

/// "Export NETORA to LEG (<LEG platform domain>)"; the domain is a build setting.
std::string frmLegExport_baseTitle();

/// A file-dialog filter written as "description|patterns|description|patterns" (patterns
/// separated by ";") in the form the Qt dialogs read: "description (p1 p2)" joined by ";;".
QString frmLegExport_qtFileFilter(const std::string& filter);

/// The geodatabase field after a file was picked: a ".gdbtable" file (any letter case)
/// stands for its file geodatabase folder, given without trailing separators.
std::string frmLegExport_geodatabaseFromPick(const std::string& chosen);

/// The LEG file field after a name was chosen: the extension of the file name (not of a
/// folder) replaced by ".csv", or ".csv" appended when the name has none.
std::string frmLegExport_legFileFromPick(const std::string& chosen);

/// The qualifier without trailing "." characters.
std::string frmLegExport_stripQualifierDots(std::string qualifier);

/// True when a command-line argument is one of the window's named parameters (db,
/// qualifier, configfile, exportfile, logfile, reportfile, reporttolerance, mapfile,
/// mapwidth, changefile, previousfile, maxchange as name=value or -name=value, any case).
bool frmLegExport_isNamedParameter(const std::string& argument);
/// The names of the parameters the window takes from its command line (docs/gui.md).
std::span<const std::string_view> frmLegExport_parameterNames();

/// The character code a key press types: Ctrl with a letter gives its control code
/// (Ctrl+S gives 19), otherwise the first character of the typed text; 0 for none.
int frmLegExport_keyCharCode(int key, Qt::KeyboardModifiers modifiers, const QString& text);

enum class TFileDialogKind { Open, Save };

/// The main window of the export: the four inputs, the run log, the progress bar and the
/// Export and Close buttons. Its first showing takes the inputs from the command line and
/// either starts the unattended run 100 ms later or shows the splash for two seconds.
/// Client area 508 x 531; controls keep the distances to the edges they are anchored to.
/// The Map button, right of the qualifier, opens the map of the last run (TfrmMap).
class TfrmLegExport : public QWidget, public IScalableWidget {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 508;
  static constexpr int kClientHeight = 531;

  /// Shows a file dialog; nothing when cancelled. Names use the native separator.
  using FileChooser = std::function<std::optional<std::string>(
      TFileDialogKind kind, const QString& filter, const std::string& startName)>;
  using MessagePresenter = std::function<void(const std::string& text)>;

  explicit TfrmLegExport(QWidget* parent = nullptr);
  ~TfrmLegExport() override;

  // ---- Controls ----
  QLabel* Label1;
  QLineEdit* edtDbFilename;
  QPushButton* Button1;
  QLabel* Label5;
  QLineEdit* edtDBQualifier;
  QLabel* Label2;
  QLineEdit* edtXmlFilename;
  QPushButton* Button2;
  QLabel* Label3;
  QLineEdit* edtNeplanFilename;
  QPushButton* Button3;
  QPlainTextEdit* Memo1;
  QProgressBar* ProgressBar1;
  QPushButton* btnExport;
  QPushButton* btnCancel;
  QPushButton* btnMap;
  QPushButton* btnOpenReport;
  QTimer* Timer1;

  // ---- Events ----
  void FormShow();
  /// True when the key press was used (Ctrl+Shift with character 19 or 51 toggles the
  /// debug mode); other presses pass on unchanged.
  bool FormKeyPress(int charCode, bool ctrlDown, bool shiftDown);
  void FormClose();
  void btnExportClick();
  void btnCancelClick();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Timer1Timer();
  /// Opens the map window of the last run's report (the one open before closes).
  void btnMapClick();
  /// The map window while it is open.
  TfrmMap* mapWindow() const;
  /// Asks for a report saved as a GeoPackage and opens its map (btnOpenReport, Ctrl+O and
  /// the map window's button).
  void btnOpenReportClick();
  /// Opens the map window of a report saved as a GeoPackage (the one open before
  /// closes); a file that cannot be read gives a message and keeps the window open
  /// before. Returns whether it opened.
  bool openReportFile(const std::string& path);

  /// The splash shown by an interactive start (none: no splash).
  void setSplashScreen(TfrmSplashScreen* splash) { splash_ = splash; }
  /// How long the splash stays (two seconds unless set).
  void setSplashDurationMs(int milliseconds) { splashDurationMs_ = milliseconds; }
  /// Replaces the file dialogs (tests); an empty function restores them.
  void setFileChooser(FileChooser chooser) { fileChooser_ = std::move(chooser); }
  /// Replaces the modal message box of interactive runs (tests); empty restores it.
  void setMessagePresenter(MessagePresenter presenter) { messagePresenter_ = std::move(presenter); }

  /// After an unattended run closed the window: 0 when the LEG file was written, 1
  /// otherwise. Nothing before.
  std::optional<int> unattendedExitCode() const { return unattendedExitCode_; }
  /// True while a run is in progress.
  bool isRunning() const { return running_; }
  /// The outcome report the runs are asked for: reportfile=, reporttolerance=, mapfile=
  /// and mapwidth= of the command line (docs/report.md, docs/map.md). Interactive runs
  /// also build the report without those, for the map window.
  const TReportRequest& reportRequest() const { return reportRequest_; }
  void setReportRequest(TReportRequest request) { reportRequest_ = std::move(request); }
  /// The comparison the runs are asked for: changefile=, previousfile= and maxchange= of
  /// the command line (docs/changes.md); its summary is part of the run log.
  const TChangeRequest& changeRequest() const { return changeRequest_; }
  void setChangeRequest(TChangeRequest request) { changeRequest_ = std::move(request); }
  /// The report of the last run, when it built one.
  std::shared_ptr<const TNetReport> lastReport() const { return lastReport_; }
  /// Shows the run log lines that are still pending in Memo1.
  void flushRunLog();

  void scaleDesign(int numerator, int denominator) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum Anchor { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
  struct TAnchoredControl {
    QWidget* control;
    QRect design;
    int anchors;
    bool autoSize;
  };

  void createControls();
  void place(QWidget* control, const QRect& design, int anchors, bool autoSize = false);
  void applyAnchors();
  void installKeyPreview();

  void installHooks();
  void removeHooks();
  void presentMessage(const std::string& text);
  TReportRequest runReportRequest() const;
  void closeMapWindow();
  void showMapWindow(std::shared_ptr<const TNetReport> report, const std::string& title);
  void setBusyCursor(bool busy);
  void showProgress(int percent);
  void appendRunLogLine(const std::string& line);
  void clearRunLog();

  void fillFieldsFromCommandLine();
  void fillFieldsFromPositionalArguments();
  void showSplash();
  std::optional<std::string> chooseFile(TFileDialogKind kind, const std::string& filter,
                                        const std::string& startName);

  std::vector<TAnchoredControl> anchored_;
  QRect designClient_{0, 0, kClientWidth, kClientHeight};
  std::string baseTitle_;
  TfrmSplashScreen* splash_ = nullptr;
  int splashDurationMs_ = 2000;
  FileChooser fileChooser_;
  MessagePresenter messagePresenter_;
  QStringList pendingLog_;
  bool flushScheduled_ = false;
  bool memoHasLines_ = false;
  bool shown_ = false;
  bool hooksInstalled_ = false;
  bool busyCursor_ = false;
  bool running_ = false;
  bool closeRequestedByRun_ = false;
  std::optional<int> unattendedExitCode_;
  TReportRequest reportRequest_;
  TChangeRequest changeRequest_;
  std::shared_ptr<const TNetReport> lastReport_;
  std::string lastGeodatabase_;
  /// openreport= of the command line: the report whose map the window opens at its start.
  std::string reportToOpen_;
  QPointer<TfrmMap> mapWindow_;
};
