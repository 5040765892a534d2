#pragma once
// The program's only top-level window: page tabs (Ingest, Status,
// Configuration), the three status lines and the buffer bar, the image views
// (Acquisition, Most recent, Text) with the cursor read-outs, device notices,
// the user lock and the exit sequence. The ingest loop runs here as a timer
// step on the UI thread, and every finished image is post-processed here.
#include <QDialog>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/QualityHistory.h"
#include "imaging/PLDIBSection.h"

class CTessmirApp;
class CGvarManual;
class CImageControl;
class IDeviceNoticeSource;
struct DeviceNotice;
struct FILESNODE;
class CUtcTime;
struct DeletedFiles;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTabBar;

class CTessmirDlg : public QDialog {
  Q_OBJECT
 public:
  enum Page { IngestPage = 0, StatusPage = 1, ConfigurationPage = 2 };
  enum View { AcquisitionView = 0, MostRecentView = 1, TextView = 2 };
  // The 5 ms that the window asks for is served by the system tick (15.6 ms)
  // on the platform the program was written for: both timers run at that
  // tick, coarse, so that the window wakes about 64 times a second.
  static constexpr int kStatusTimerMs = 16;
  static constexpr int kIngestStepMs = 16;
  // While no worker runs nothing changes the lines: the window sleeps.
  static constexpr int kQuietStatusTimerMs = 250;
  static constexpr unsigned kBitmapTimeoutMs = 5000;

  explicit CTessmirDlg(CTessmirApp& app, QWidget* parent = nullptr);
  ~CTessmirDlg() override;

  CTessmirApp& App() { return m_app; }

  // Starts one ingest and returns; the loop then runs as a timer step until
  // the scanner's thread has stopped, and finished() is called after the
  // last finished image has been post-processed.
  void RunIngest(bool live, bool postIngest, std::function<void()> finished = nullptr);
  bool IsIngestRunning() const { return m_ingestTimer.isActive() || m_ending; }
  void PostProcessImage(bool live, bool postIngest);
  void UpdateScanInfo(bool newImage);

  void ShowPage(int page, bool show);
  void HidePage(int page, bool destroy);
  void ShowImageView(int view);
  // While the text view is shown: the scanner's text and its frame's date.
  void RefreshTextView();
  void UpdateLockState();
  void OnExit();
  // The platform's end-of-session notice (a signal): exit as Exit does,
  // without the question, whatever runs and also while locked.
  void OnEndOfSession(int signal);
  void OnLock();
  // Opens the help page: "README.md" beside the program, else the README of
  // the sources it was built from, at its operating section.
  void OnHelp();
  void OnDeviceChange(const DeviceNotice& notice);

  // Files that the retention and temporary-file sweeps must leave alone,
  // besides the current record's (every file of the archive scan).
  void SetProtectedLevel0Files(std::set<std::string> paths) { m_protectedFiles = std::move(paths); }
  void SetProcessingStatus(const std::string& text);
  // A failure the operator must see: shown, and logged, on the Scanning line
  // (a scan that could not start or found nothing) or the Processing line
  // (a quicklook that could not be made) whenever its worker is idle, until
  // the next success clears it. Never a message box: the station runs
  // unattended.
  void SetScanNotice(const std::string& text);
  void SetProcessingNotice(const std::string& text);
  // False, with the folder named on the Scanning line, when the level 0
  // folder is missing (and, with create, cannot be made).
  bool CheckLevel0Folder(bool create);
  // Stops processor B and waits for it; with renameQueued what it still had
  // queued gets its final name (it would not be processed any more).
  void StopPostProcessing(bool renameQueued);
  // The Stop button's lines: "Stopping..." in all three, then the workers' own.
  void SetStoppingStatus();
  void RefreshStatusLines();

  // What the Status page shows.
  const std::string& ImageTimeText() const { return m_imageTimeText; }
  const std::string& SpacecraftText() const { return m_spacecraftText; }
  const std::string& BlockReport() const { return m_blockReport; }
  const std::string& LineRangeText() const { return m_lineRangeText; }
  const std::string& PixelRangeText() const { return m_pixelRangeText; }
  const std::string& SubSatelliteText() const { return m_subSatelliteText; }
  const std::string& GridBiasText() const { return m_gridBiasText; }
  const CQualityHistory& QualityHistory() const { return m_quality; }
  const FILESNODE* CurrentImage() const { return m_currentImage; }
  bool HasDataCopy() const { return m_dataCopyValid; }
  // The copy of the live image that the scanner leaves at a frame's end.
  PLDIBSection& DisplayBitmap() { return m_displayBitmap; }
  CGvarManual* IngestPageWidget() const { return m_ingestPage; }
  CImageControl* LiveView() const { return m_liveView; }
  CImageControl* RecentView() const { return m_recentView; }
  int CurrentView() const { return m_view; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void BuildLayout();
  void OnTimer();
  // Exit after the question: workers stopped, queued level 0 files named,
  // temporary files gone, the window closed.
  void EndSession();
  void IngestStep();
  void EndIngest();
  void OnPageTabChanged(int index);
  void OnViewTabChanged(int index);
  void OnCursorPositionChanged();
  void ClearReadouts(const QString& text);
  std::string ValueText(int plane, int count) const;
  // Binds both macro processors to this window's bitmaps and controls, or
  // (attach false) takes them away again.
  void AttachProcessors(bool attach);
  // False when processor B's files could not be learnt: nothing may be swept.
  bool ProtectedFiles(std::set<std::string>* keep);
  void DeleteTemporaryFiles(std::int64_t limit);
  // Names every file a sweep deleted, or could not delete, in the event log.
  void ReportSweep(const DeletedFiles& result, const std::string& what);
  // False when the overlay metafile could not be made.
  bool MakeQuicklook(FILESNODE& record);
  // An archive copy (with its archive time) carries the archive's file time.
  bool SaveQuicklook(FILESNODE& record, const std::string& folder, const std::string& name, const char* what,
                     const CUtcTime* archiveTime = nullptr);
  // What a status line shows: the worker's text, or the notice while the worker is idle.
  static std::string ShownText(const std::string& worker, const std::string& notice);
  void ShowScanningLine(const std::string& worker);
  void ShowProcessingLine(const std::string& worker);

  CTessmirApp& m_app;

  // Pages.
  QWidget* m_pageColumn = nullptr;
  QTabBar* m_pageTabs = nullptr;
  QStackedWidget* m_pageStack = nullptr;
  std::array<QWidget*, 3> m_pages{};
  CGvarManual* m_ingestPage = nullptr;
  int m_page = IngestPage;

  // Status.
  QLabel* m_acquisitionLine = nullptr;
  QLabel* m_scanningLine = nullptr;
  QLabel* m_processingLine = nullptr;
  QProgressBar* m_bufferBar = nullptr;
  std::string m_lastScanning, m_lastAcquisition, m_lastProcessing;
  std::string m_scanNotice, m_processingNotice;
  int m_lastQueueCount = 0;
  QPushButton* m_helpButton = nullptr;
  QPushButton* m_aboutButton = nullptr;
  QPushButton* m_lockButton = nullptr;
  QPushButton* m_exitButton = nullptr;
  QLabel* m_lockIcon = nullptr;

  // Views.
  QTabBar* m_viewTabs = nullptr;
  QStackedWidget* m_viewStack = nullptr;   // the live image, or the dated views
  QStackedWidget* m_datedStack = nullptr;  // the most recent image with its read-outs, or the text
  CImageControl* m_liveView = nullptr;
  CImageControl* m_recentView = nullptr;
  QPlainTextEdit* m_textView = nullptr;
  std::optional<std::pair<std::string, std::string>> m_shownText;  // text and date last shown
  int m_view = AcquisitionView;
  QLabel* m_dateTimeCaption = nullptr;
  QLabel* m_dateTime = nullptr;
  QWidget* m_readouts = nullptr;
  QLabel *m_xValue = nullptr, *m_yValue = nullptr, *m_latValue = nullptr, *m_lonValue = nullptr;
  QLabel *m_rValue = nullptr, *m_gValue = nullptr, *m_bValue = nullptr;
  QLineEdit* m_cursorX = nullptr;
  QLineEdit* m_cursorY = nullptr;

  // Bitmaps: the copy the scanner leaves of the live image at a frame's
  // end, the data copy of post-processing and processor B's two.
  PLDIBSection m_displayBitmap;
  PLDIBSection m_dataCopy;
  std::array<PLDIBSection, 2> m_processorBitmaps;
  bool m_dataCopyValid = false;

  // Ingest loop.
  QTimer m_ingestTimer{this};  // runs only while an ingest runs
  bool m_live = false, m_postIngest = false, m_inStep = false, m_ending = false;
  // Whether the scanner started, and whether it has counted a block since.
  bool m_scanStarted = false, m_blocksSeen = false;
  std::function<void()> m_ingestFinished;
  FILESNODE* m_currentImage = nullptr;
  CQualityHistory m_quality;
  std::set<std::string> m_protectedFiles;

  // Texts of UpdateScanInfo.
  std::string m_imageTimeText, m_spacecraftText, m_blockReport;
  std::string m_lineRangeText, m_pixelRangeText, m_subSatelliteText, m_gridBiasText;

  QTimer m_statusTimer{this};
  bool m_layoutBusy = false, m_timerBusy = false;
  std::unique_ptr<IDeviceNoticeSource> m_notices;
  bool m_sessionEnding = false;
};
