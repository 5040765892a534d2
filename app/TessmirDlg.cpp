/*
 * Builds and runs the main window: the operator's pages and status lines on the left, and on the
 * right the live image, the most recent quicklook with its cursor read-outs, and the scanner's
 * text. The constructor makes the widgets first, then the bitmaps, pages, device notices and
 * timers, as later steps use what earlier ones made. A status timer polls the scanner and
 * processor B for their texts. While a page or view is being changed, m_layoutBusy turns away
 * timer ticks and tab clicks. The Exit button and an end-of-session signal both finish in
 * EndSession, which stops the workers before it closes the window.
 */
#include "app/TessmirDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QUrl>
#include <QSocketNotifier>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "app/AppPrompt.h"
#include "app/AppStrings.h"
#include "app/DeviceNotices.h"
#include "app/GvarConfig.h"
#include "app/GvarManual.h"
#include "app/GvarStatus.h"
#include "app/SettingsStoreNotice.h"
#include "app/TessmirApp.h"
#include "app/UserLock.h"
#include "ingest/FilesNode.h"
#include "platform/devices/DeviceInterfaces.h"
#include "platform/process/EndOfSession.h"
#include "station/Paths.h"
#include "ui/BrenlowAboutDlg.h"
#include "ui/DesktopOpen.h"
#include "ui/ElidedLabel.h"
#include "ui/ImageControl.h"
#include "ui/ProgramIcon.h"

namespace {

// The attribute makes the compiler check the arguments against the format: 1 is the position of
// the format, 2 that of the first argument it describes.
QString Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
QString Format(const char* format, ...) {
  // A longer result is cut to 255 bytes and a closing zero. The bytes are read as UTF-8, so
  // callers write the degree sign as its two bytes C2 B0.
  char buffer[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return QString::fromUtf8(buffer);
}

// The template's image views, and the page column beside them.
constexpr int kViewWidth = 605;
constexpr int kViewHeight = 638;
// A minimum width: the constructor takes the larger of this and the column's own minimum, so pages
// that need 370 get 370 instead of 352.
constexpr int kPageColumnWidth = 352;

// A text that its row cuts instead of widening the window, whole on hover.
QLabel* CutLabel(QWidget* parent, const char* name, const QString& text = QString()) {
  QLabel* label = new CElidedLabel(text, parent);
  label->setObjectName(name);
  return label;
}

}  // namespace

CTessmirDlg::CTessmirDlg(CTessmirApp& app, QWidget* parent) : QDialog(parent), m_app(app) {
  setWindowTitle(kAppTitle);
  setWindowIcon(ProgramIcon());
  setObjectName("CTessmirDlg");
  // Has to come first: the code below uses the views, tabs, buffer bar and cursor fields without
  // testing them for null.
  BuildLayout();

  // Bitmaps start 1 x 1 at 32 bits per pixel.
  const PLPixelFormat& rgb = PLPixelFormat::FromName("X8B8G8R8");
  m_displayBitmap.Create(1, 1, rgb);
  m_dataCopy.Create(1, 1, rgb);
  for (PLDIBSection& bitmap : m_processorBitmaps) bitmap.Create(1, 1, rgb);
  const QColor workspace = palette().color(QPalette::Mid);
  for (CImageControl* view : {m_liveView, m_recentView}) {
    view->Initialise();
    view->SetBackgroundColour(RGB(workspace.red(), workspace.green(), workspace.blue()), false);
  }
  // The cursor over the quicklook, in image pixels, for the read-outs.
  m_recentView->AddReport(m_cursorX, 9, "%d", false);
  m_recentView->AddReport(m_cursorY, 10, "%d", false);
  // Undone by AttachProcessors(false) in the destructor, after the workers have been stopped.
  AttachProcessors(true);
  // The same range that OnTimer clamps the queue count to; a longer queue shows as a full bar.
  m_bufferBar->setRange(0, 250);
  m_bufferBar->setValue(0);

  m_pageTabs->setCurrentIndex(IngestPage);
  ShowPage(IngestPage, true);
  // With false a page is only created, not shown. After these calls all three pages exist, so
  // later tab changes merely switch between them.
  ShowPage(StatusPage, false);
  ShowPage(ConfigurationPage, false);
  // The Configuration page has loaded the macro set: its output folders are known.
  m_app.RecoverInterruptedSaves();
  ShowImageView(AcquisitionView);
  // One size for the life of the window, whatever page, view or text it
  // shows; the pages' fonts may ask for a little more than the template.
  m_pageColumn->setFixedWidth(std::max(kPageColumnWidth, m_pageColumn->minimumSizeHint().width()));
  // Taken only now, because the size hint depends on the finished pages and on the column width
  // fixed above.
  setFixedSize(sizeHint());

  // Needs the pages made above: a station that starts locked is switched to the Status page here.
  UpdateLockState();
  m_app.FindUsbReceiver();
  if (m_ingestPage) m_ingestPage->UpdateDeviceState();

  m_notices = CreateDeviceNoticeSource();
  // The callback holds a plain pointer to this window, so the destructor has to unregister it
  // before the members it uses are gone.
  m_notices->Register(m_app.m_deviceInterfaceGuid, [this](const DeviceNotice& notice) { OnDeviceChange(notice); });

  // Only prepared here; of the two timers this constructor starts just the status timer.
  m_ingestTimer.setInterval(kIngestStepMs);
  m_ingestTimer.setTimerType(Qt::CoarseTimer);
  connect(&m_ingestTimer, &QTimer::timeout, this, [this] { IngestStep(); });
  // A negative descriptor means there is nothing to watch. Otherwise the signal is handled from
  // the event loop, where dialogs can be closed and workers stopped, which a signal handler itself
  // could not do.
  if (const int fd = EndOfSessionSignalFd(); fd >= 0) {
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] { OnEndOfSession(TakeEndOfSessionSignal()); });
  }
  m_statusTimer.setInterval(kStatusTimerMs);
  m_statusTimer.setTimerType(Qt::CoarseTimer);
  connect(&m_statusTimer, &QTimer::timeout, this, [this] { OnTimer(); });
  m_statusTimer.start();
  ShowSettingsStoreNotice(this, m_app.SettingsStoreNotice());
}

CTessmirDlg::~CTessmirDlg() {
  // The order matters: first the timers and device notices, whose handlers use this window, then
  // the scanner and processor B, and only then the bitmaps and the image record.
  m_statusTimer.stop();
  m_ingestTimer.stop();
  if (m_notices) m_notices->Unregister();
  // The scanner and processor B may still hold the bitmaps of this window.
  m_app.m_scanner.Stop();
  StopPostProcessing(true);
  m_recentView->SetOverlayMetafile(nullptr, false, false, false);
  AttachProcessors(false);
  // The window owns this record. It can be null here, which delete accepts.
  delete m_currentImage;
}

void CTessmirDlg::BuildLayout() {
  QHBoxLayout* top = new QHBoxLayout(this);

  // Left: pages, status lines, buffer bar, buttons. Both columns have fixed
  // widths, so that no page, view or text changes the window's size.
  m_pageColumn = new QWidget(this);
  m_pageColumn->setObjectName("pageColumn");
  QVBoxLayout* left = new QVBoxLayout(m_pageColumn);
  left->setContentsMargins(0, 0, 0, 0);
  top->addWidget(m_pageColumn);
  m_pageTabs = new QTabBar(this);
  m_pageTabs->setObjectName("pageTabs");
  m_pageTabs->addTab("Ingest");
  m_pageTabs->addTab("Status");
  m_pageTabs->addTab("Configuration");
  m_pageStack = new QStackedWidget(this);
  // Empty placeholders give the stack its three indexes from the start, so that a page number is
  // also its stack index before ShowPage puts the real page there.
  for (int i = 0; i < 3; ++i) m_pageStack->addWidget(new QWidget(m_pageStack));
  left->addWidget(m_pageTabs);
  left->addWidget(m_pageStack, 1);
  connect(m_pageTabs, &QTabBar::currentChanged, this, [this](int index) { OnPageTabChanged(index); });

  QGroupBox* status = new QGroupBox("Status", this);
  QGridLayout* statusGrid = new QGridLayout(status);
  m_acquisitionLine = CutLabel(status, "acquisitionLine", "Idle");
  m_scanningLine = CutLabel(status, "scanningLine", "Idle");
  m_processingLine = CutLabel(status, "processingLine", "Idle");
  statusGrid->addWidget(new QLabel("Acquisition:", status), 0, 0);
  statusGrid->addWidget(m_acquisitionLine, 0, 1);
  statusGrid->addWidget(new QLabel("Scanning:", status), 1, 0);
  statusGrid->addWidget(m_scanningLine, 1, 1);
  statusGrid->addWidget(new QLabel("Processing:", status), 2, 0);
  statusGrid->addWidget(m_processingLine, 2, 1);
  statusGrid->setColumnStretch(1, 1);
  left->addWidget(status);

  QGroupBox* buffer = new QGroupBox("Buffer usage", this);
  QHBoxLayout* bufferRow = new QHBoxLayout(buffer);
  m_bufferBar = new QProgressBar(buffer);
  m_bufferBar->setObjectName("bufferBar");
  m_bufferBar->setTextVisible(false);
  bufferRow->addWidget(new QLabel("Empty", buffer));
  bufferRow->addWidget(m_bufferBar, 1);
  bufferRow->addWidget(new QLabel("Full", buffer));
  left->addWidget(buffer);

  QHBoxLayout* buttons = new QHBoxLayout;
  m_helpButton = new QPushButton("Help...", this);
  m_aboutButton = new QPushButton("About...", this);
  m_lockButton = new QPushButton("Lock...", this);
  m_lockButton->setObjectName("lockButton");
  m_lockIcon = new QLabel(this);
  m_lockIcon->setObjectName("lockIcon");
  m_exitButton = new QPushButton("Exit", this);
  m_exitButton->setObjectName("exitButton");
  // In a QDialog push buttons are auto-default, so Enter pressed in some field could set off one
  // of them, such as Exit or Lock.
  for (QPushButton* b : {m_helpButton, m_aboutButton, m_lockButton, m_exitButton}) b->setAutoDefault(false);
  buttons->addWidget(m_helpButton);
  buttons->addWidget(m_aboutButton);
  buttons->addWidget(m_lockButton);
  buttons->addWidget(m_lockIcon);
  buttons->addStretch(1);
  buttons->addWidget(m_exitButton);
  left->addLayout(buttons);
  connect(m_exitButton, &QPushButton::clicked, this, [this] { OnExit(); });
  connect(m_lockButton, &QPushButton::clicked, this, [this] { OnLock(); });
  m_aboutButton->setObjectName("aboutButton");
  connect(m_aboutButton, &QPushButton::clicked, this, [this] {
    CBrenlowAboutDlg about(this);
    about.exec();
  });
  m_helpButton->setObjectName("helpButton");
  connect(m_helpButton, &QPushButton::clicked, this, [this] { OnHelp(); });

  // Right: image views and read-outs. The live image takes the whole view
  // area; the most recent image and the text share it with their date and
  // time (and the image with its read-outs).
  QWidget* viewColumn = new QWidget(this);
  viewColumn->setObjectName("viewColumn");
  viewColumn->setFixedWidth(kViewWidth);
  QVBoxLayout* right = new QVBoxLayout(viewColumn);
  right->setContentsMargins(0, 0, 0, 0);
  top->addWidget(viewColumn, 0, Qt::AlignTop);
  m_viewTabs = new QTabBar(this);
  m_viewTabs->setObjectName("viewTabs");
  m_viewTabs->addTab("Acquisition");
  m_viewTabs->addTab("Most recent");
  m_viewTabs->addTab("Text (GMACS/GIMTACS)");
  right->addWidget(m_viewTabs);
  // Connected after the tabs are added: the first addTab already emits currentChanged, and the
  // handler would then reach m_viewStack before it exists.
  connect(m_viewTabs, &QTabBar::currentChanged, this, [this](int index) { OnViewTabChanged(index); });

  m_viewStack = new QStackedWidget(viewColumn);
  m_viewStack->setFixedSize(kViewWidth, kViewHeight);
  right->addWidget(m_viewStack);
  m_liveView = new CImageControl(m_viewStack);
  m_liveView->setObjectName("liveImage");
  m_viewStack->addWidget(m_liveView);

  // Index 1 of m_viewStack, after the live view at 0. It holds the date row and a second stack
  // with the quicklook at 0 and the text at 1; ShowImageView relies on these indexes.
  QWidget* dated = new QWidget(m_viewStack);
  QVBoxLayout* datedLayout = new QVBoxLayout(dated);
  datedLayout->setContentsMargins(0, 0, 0, 0);
  QHBoxLayout* timeRow = new QHBoxLayout;
  m_dateTimeCaption = new QLabel("Date and time:", dated);
  m_dateTime = CutLabel(dated, "dateTime");
  timeRow->addWidget(m_dateTimeCaption);
  timeRow->addWidget(m_dateTime, 1);
  datedLayout->addLayout(timeRow);
  m_datedStack = new QStackedWidget(dated);
  datedLayout->addWidget(m_datedStack, 1);
  m_viewStack->addWidget(dated);

  QWidget* recent = new QWidget(m_datedStack);
  QVBoxLayout* recentLayout = new QVBoxLayout(recent);
  recentLayout->setContentsMargins(0, 0, 0, 0);
  m_recentView = new CImageControl(recent);
  m_recentView->setObjectName("recentImage");
  recentLayout->addWidget(m_recentView, 1);
  m_readouts = new QWidget(recent);
  QGridLayout* readouts = new QGridLayout(m_readouts);
  readouts->setContentsMargins(0, 0, 0, 0);
  int slot = 0;
  // Places four pairs of caption and value in a row. The G read-out is slot 5, so it gets row 1
  // with its caption in column 2 and its value in column 3. The slot count moves on by itself, so
  // the order of the calls below sets the layout.
  auto add = [&](const char* caption, QLabel** value, const char* name) {
    const int row = slot / 4, column = 2 * (slot % 4);
    readouts->addWidget(new QLabel(caption, m_readouts), row, column);
    *value = CutLabel(m_readouts, name);
    readouts->addWidget(*value, row, column + 1);
    readouts->setColumnStretch(column + 1, 1);
    ++slot;
  };
  add("X:", &m_xValue, "xValue");
  add("Y:", &m_yValue, "yValue");
  add("Latitude:", &m_latValue, "latValue");
  add("Longitude:", &m_lonValue, "lonValue");
  add("R:", &m_rValue, "rValue");
  add("G:", &m_gValue, "gValue");
  add("B:", &m_bValue, "bValue");
  recentLayout->addWidget(m_readouts);
  m_datedStack->addWidget(recent);

  m_textView = new QPlainTextEdit(m_datedStack);
  m_textView->setObjectName("textView");
  m_textView->setReadOnly(true);
  m_datedStack->addWidget(m_textView);
  right->addStretch(1);

  // The most-recent view reports the cursor into these two, its report windows.
  m_cursorX = new QLineEdit(this);
  m_cursorX->setObjectName("cursorX");
  m_cursorX->hide();
  m_cursorY = new QLineEdit(this);
  m_cursorY->setObjectName("cursorY");
  m_cursorY->hide();
  // A hidden field still emits textChanged. A move that changes both coordinates runs the handler
  // twice, and the second run sees the complete pair.
  connect(m_cursorX, &QLineEdit::textChanged, this, [this] { OnCursorPositionChanged(); });
  connect(m_cursorY, &QLineEdit::textChanged, this, [this] { OnCursorPositionChanged(); });
}

// Creates the page at its first use and, with show set, makes it the current one. With show false
// m_page stays as it was. A page number outside 0 to 2 is ignored.
void CTessmirDlg::ShowPage(int page, bool show) {
  if (page < 0 || page > 2) return;
  m_layoutBusy = true;
  if (m_pages[page] == nullptr) {
    QWidget* created = nullptr;
    if (page == IngestPage) {
      m_ingestPage = new CGvarManual(*this, m_pageStack);
      created = m_ingestPage;
    } else if (page == StatusPage) {
      created = new CGvarStatus(*this, m_pageStack);
    } else {
      created = new CGvarConfig(*this, m_pageStack);
    }
    if (created) {
      // The new page takes the index and pushes the placeholder one up; taking that out brings the
      // later pages back to their own indexes. For page 1 the old widget moves to 2 and page 2 to
      // 3, then page 2 returns to 2. removeWidget does not delete the widget, hence the delete.
      QWidget* old = m_pageStack->widget(page);
      m_pageStack->insertWidget(page, created);
      m_pageStack->removeWidget(old);
      delete old;
      m_pages[page] = created;
    }
  }
  if (show) {
    m_pageStack->setCurrentIndex(page);
    // The stack shows a page only when its index changes: a page hidden while
    // it stayed current (the lock hides the Status page it then shows) is
    // shown here.
    m_pageStack->widget(page)->show();
    m_page = page;
  }
  m_layoutBusy = false;
}

// Without destroy the page is kept, with its contents, for the next ShowPage. With destroy an
// empty placeholder takes over its index, and ShowPage builds the page anew when it is next asked
// for.
void CTessmirDlg::HidePage(int page, bool destroy) {
  if (page < 0 || page > 2 || m_pages[page] == nullptr) return;
  m_pages[page]->hide();
  if (destroy) {
    QWidget* old = m_pages[page];
    m_pages[page] = nullptr;
    // The Ingest page is also reachable through this second pointer, which callers test before
    // use, so it must not outlive the page.
    if (old == m_ingestPage) m_ingestPage = nullptr;
    m_pageStack->insertWidget(page, new QWidget(m_pageStack));
    m_pageStack->removeWidget(old);
    delete old;
  }
}

void CTessmirDlg::OnPageTabChanged(int index) {
  if (index == m_page) return;
  if (m_layoutBusy || m_app.m_lock.locked) {
    // The change is refused by setting the tab back to the page on show. Without the blocker that
    // would emit currentChanged once more.
    const QSignalBlocker block(m_pageTabs);
    m_pageTabs->setCurrentIndex(m_page);
    return;
  }
  // Must come before ShowPage, which overwrites m_page with the new page.
  HidePage(m_page, false);
  ShowPage(index, true);
  update();
}

// Unlike the pages, the image views can still be changed while the station is locked.
void CTessmirDlg::OnViewTabChanged(int index) {
  if (m_layoutBusy) {
    const QSignalBlocker block(m_viewTabs);
    m_viewTabs->setCurrentIndex(m_view);
    return;
  }
  ShowImageView(index);
}

void CTessmirDlg::ShowImageView(int view) {
  if (view < 0 || view > 2) return;
  m_layoutBusy = true;
  m_view = view;
  {
    // The call may come from code and not from a click, so the tab is brought into line here,
    // without a signal that would lead back through OnViewTabChanged.
    const QSignalBlocker block(m_viewTabs);
    m_viewTabs->setCurrentIndex(view);
  }
  // Only the most recent view gets its time here, and only with a finished image. The text view
  // takes its time from the scanner's frame, and the live view has no date row.
  std::string time;
  if (view == MostRecentView && m_dataCopyValid && m_currentImage)
    time = m_currentImage->imageTime.FormatUtc(kLongTimeFormat);
  // The most recent view and the text view share index 1 and are told apart by the inner stack:
  // the text gives 1 and 1, the quicklook 1 and 0.
  m_viewStack->setCurrentIndex(view == AcquisitionView ? 0 : 1);
  m_datedStack->setCurrentIndex(view == TextView ? 1 : 0);
  ClearReadouts(QString());
  if (view == TextView) {
    // Forgetting the last text forces RefreshTextView to write. The date line is shared with the
    // most recent view, so it may hold that view's time even when the text itself has not changed.
    m_shownText.reset();
    RefreshTextView();
  } else {
    m_dateTime->setText(" " + QString::fromStdString(time));
  }
  m_layoutBusy = false;
}

// The scanner's text of its current frame, dated with that frame's time;
// written only when it changed, keeping the place the operator scrolled to.
void CTessmirDlg::RefreshTextView() {
  CUtcTime imageTime;
  const std::string text = m_app.m_scanner.GetText(&imageTime);
  // Without a text the date stays empty too, whatever GetText left in imageTime.
  const std::string time = text.empty() ? std::string() : imageTime.FormatUtc(kLongTimeFormat);
  if (m_shownText && m_shownText->first == text && m_shownText->second == time) return;
  m_shownText = std::make_pair(text, time);
  // setPlainText moves the view back to the top, so the place is read before and set after; the
  // scroll bar clamps it if the new text is shorter.
  const int position = m_textView->verticalScrollBar()->value();
  m_textView->setPlainText(text.empty() ? "No text available." : QString::fromStdString(text));
  m_textView->verticalScrollBar()->setValue(position);
  m_dateTime->setText(" " + QString::fromStdString(time));
}

void CTessmirDlg::ClearReadouts(const QString& text) {
  for (QLabel* label : {m_xValue, m_yValue, m_latValue, m_lonValue, m_rValue, m_gValue, m_bValue})
    label->setText(text);
}

// A tick that arrives during a page or view change, or inside another tick, is dropped; the next
// one picks up whatever has changed.
void CTessmirDlg::OnTimer() {
  if (m_layoutBusy || m_timerBusy) return;
  m_timerBusy = true;
  // Seen before the texts are read, so that a worker's last text is shown.
  const bool quiet =
      !IsIngestRunning() && !m_app.m_scanner.IsThreadActive() && !m_app.m_processorB.IsThreadActive();
  ShowScanningLine(m_app.m_scanner.GetStatusText());
  std::string acquisition;
  const int queued = m_app.m_scanner.GetAcquisitionStatus(&acquisition);
  if (acquisition != m_lastAcquisition) {
    m_lastAcquisition = acquisition;
    m_acquisitionLine->setText(QString::fromStdString(acquisition));
  }
  ShowProcessingLine(m_app.m_processorB.GetStatusText());
  if (queued != m_lastQueueCount) {
    m_lastQueueCount = queued;
    m_bufferBar->setValue(std::clamp(queued, 0, 250));
  }
  // A different interval applies while no ingest and no worker thread runs. Setting the interval
  // restarts a running timer, so it is done only when the value changes.
  const int interval = quiet ? kQuietStatusTimerMs : kStatusTimerMs;
  if (m_statusTimer.interval() != interval) m_statusTimer.setInterval(interval);
  m_timerBusy = false;
}

// A notice is shown only while the worker has nothing to say. "Idle" with the notice "No level 0
// folder is set" gives the notice; any other worker text hides it until the worker is idle again.
std::string CTessmirDlg::ShownText(const std::string& worker, const std::string& notice) {
  return worker == "Idle" && !notice.empty() ? notice : worker;
}

void CTessmirDlg::ShowScanningLine(const std::string& worker) {
  const std::string text = ShownText(worker, m_scanNotice);
  if (text == m_lastScanning) return;
  m_lastScanning = text;
  m_scanningLine->setText(QString::fromStdString(text));
}

void CTessmirDlg::ShowProcessingLine(const std::string& worker) {
  // The quicklook's failure and those of processor B's products, which it
  // logs itself.
  std::string notice = m_processingNotice;
  // Asked for at each call, so the line follows the processor's current answer. The quicklook's
  // notice comes first, and the separator is added only when both texts exist.
  const std::string products = m_app.m_processorB.GetProductFailureText();
  if (!products.empty()) notice += (notice.empty() ? "" : "; ") + products;
  const std::string text = ShownText(worker, notice);
  if (text == m_lastProcessing) return;
  m_lastProcessing = text;
  m_processingLine->setText(QString::fromStdString(text));
}

// The text stands in for processor B's own only until the next tick, when OnTimer puts the
// worker's text back.
void CTessmirDlg::SetProcessingStatus(const std::string& text) { ShowProcessingLine(text); }

// An empty text takes the notice away and is not logged. The line is redrawn at once and does not
// wait for the next tick.
void CTessmirDlg::SetScanNotice(const std::string& text) {
  m_scanNotice = text;
  if (!text.empty()) m_app.Log("[MAIN] " + text);
  ShowScanningLine(m_app.m_scanner.GetStatusText());
}

// Unlike a scan notice, this one is not logged here.
void CTessmirDlg::SetProcessingNotice(const std::string& text) {
  m_processingNotice = text;
  ShowProcessingLine(m_app.m_processorB.GetStatusText());
}

// On failure the reason goes to the scanning line and the log. Success leaves an earlier notice
// standing.
bool CTessmirDlg::CheckLevel0Folder(bool create) {
  const std::string& folder = m_app.m_level0Folder;
  // No level 0 path can be made without a folder.
  if (folder.empty()) {
    SetScanNotice("No level 0 folder is set");
    return false;
  }
  if (CheckFolder(folder, std::string(), nullptr, create)) return true;
  SetScanNotice((create ? "Could not create the level 0 folder " : "Level 0 folder not found: ") + folder);
  return false;
}

void CTessmirDlg::SetStoppingStatus() {
  for (QLabel* line : {m_scanningLine, m_acquisitionLine, m_processingLine}) line->setText("Stopping...");
  // The remembered texts must change with the labels. If m_lastScanning still held "Idle", the
  // next tick with "Idle" would count as already shown and the label would stay at "Stopping...".
  m_lastScanning = m_lastAcquisition = m_lastProcessing = "Stopping...";
}

// Works like a tick without its guards, so it also takes effect while m_layoutBusy is set. The
// buffer bar is left to the timer.
void CTessmirDlg::RefreshStatusLines() {
  ShowScanningLine(m_app.m_scanner.GetStatusText());
  m_app.m_scanner.GetAcquisitionStatus(&m_lastAcquisition);
  m_acquisitionLine->setText(QString::fromStdString(m_lastAcquisition));
  ShowProcessingLine(m_app.m_processorB.GetStatusText());
}

void CTessmirDlg::OnCursorPositionChanged() {
  if (!m_dataCopyValid || m_currentImage == nullptr) return;
  const QString xs = m_cursorX->text(), ys = m_cursorY->text();
  // An empty field counts as no position; toInt would turn it into 0, which is a real pixel.
  if (xs.isEmpty() || ys.isEmpty()) {
    m_xValue->clear();
    m_yValue->clear();
    for (QLabel* label : {m_latValue, m_lonValue, m_rValue, m_gValue, m_bValue}) label->setText("n/a");
    return;
  }
  const int x = xs.toInt(), y = ys.toInt();
  const CGVARNavigation& navigation = m_currentImage->navigation;
  // The two conversions can fail separately, so X and Y may be shown while the other read-outs say
  // n/a.
  int image[2] = {0, 0};
  if (navigation.DisplayToImage(x, y, image)) {
    m_xValue->setText(Format(" %d", image[0]));
    m_yValue->setText(Format(" %d", image[1]));
  } else {
    m_xValue->clear();
    m_yValue->clear();
  }
  double latitude = 0.0, longitude = 0.0;
  // A point without latitude and longitude gets no channel values either: the method ends before
  // the pixel is read.
  if (!navigation.DisplayToLatLon(x, y, &latitude, &longitude)) {
    for (QLabel* label : {m_latValue, m_lonValue, m_rValue, m_gValue, m_bValue}) label->setText("n/a");
    return;
  }
  // The sign becomes a letter: -33.42 is shown as 33.4 degrees S, and a longitude of -75 as 75.0
  // degrees W. Zero counts as north or east.
  m_latValue->setText(Format(" %.1f\xC2\xB0%s", std::fabs(latitude), latitude < 0 ? "S" : "N"));
  m_lonValue->setText(Format(" %.1f\xC2\xB0%s", std::fabs(longitude), longitude < 0 ? "W" : "E"));

  std::uint32_t pixel = 0;
  int bits = 0;
  // If the lock is not granted in time, bits stays 0 and the channel read-outs end as n/a. The
  // same happens for a position outside the bitmap.
  if (m_dataCopy.Lock(kBitmapTimeoutMs)) {
    bits = m_dataCopy.GetBitsPerPixel();
    if (x >= 0 && y >= 0 && x < m_dataCopy.GetWidth() && y < m_dataCopy.GetHeight()) {
      const PLBYTE* row = m_dataCopy.GetLineArray()[y];
      // Colour bytes are packed with the first one lowest: 0x10, 0x20, 0x30 become 0x302010, of
      // which 0x30 is read below as R. The fourth byte of a 32-bit pixel is left out.
      if (bits == 8)
        pixel = row[x];
      else if (bits == 32)
        pixel = row[4 * x] | (row[4 * x + 1] << 8) | (row[4 * x + 2] << 16);
      else if (bits == 24)
        pixel = row[3 * x] | (row[3 * x + 1] << 8) | (row[3 * x + 2] << 16);
    } else {
      bits = 0;
    }
    m_dataCopy.Unlock();
  }
  if (bits == 8) {
    // The calibration works on counts up to 1023, the bitmap on 8 bits, hence the factor 4: a
    // pixel of 200 stands for count 800, and 255 for 1020. A grey image uses only the first
    // read-out.
    m_rValue->setText(QString::fromStdString(ValueText(0, static_cast<int>(pixel) * 4)));
    m_gValue->clear();
    m_bValue->clear();
  } else if (bits == 24 || bits == 32) {
    m_rValue->setText(QString::fromStdString(ValueText(0, static_cast<int>((pixel >> 16) & 0xFF) * 4)));
    m_gValue->setText(" " + QString::fromStdString(ValueText(1, static_cast<int>((pixel >> 8) & 0xFF) * 4)));
    m_bValue->setText(" " + QString::fromStdString(ValueText(2, static_cast<int>(pixel & 0xFF) * 4)));
  } else {
    for (QLabel* label : {m_rValue, m_gValue, m_bValue}) label->setText("n/a");
  }
}

// A plane's value through the finished record's own calibration, so that a
// newer frame being scanned cannot change what the quicklook reads.
std::string CTessmirDlg::ValueText(int plane, int count) const {
  // Needs a current image; OnCursorPositionChanged returns early without one.
  const CGVARCalibration& calibration = m_currentImage->calibrations[plane];
  // Inverted counts are turned back before the calibration is applied: 800 becomes 223.
  if (calibration.IsCountsInverted()) count = 1023 - count;
  const double value = calibration.CountToValue(count);
  if (value == CGVARCalibration::kNoValue) return "n/a";
  int channel = 0;
  if (m_currentImage->colour) {
    const std::int16_t channels[3] = {m_currentImage->redChannel, m_currentImage->greenChannel,
                                      m_currentImage->blueChannel};
    channel = channels[plane];
  } else {
    // In a grey image a grey channel of 0 means none was chosen, and the display channel decides
    // the unit.
    channel = m_currentImage->greyChannel != 0 ? m_currentImage->greyChannel : m_currentImage->displayChannel;
  }
  char buffer[64];
  // Channel 1 is given in percent, the others in degrees C. The literal is split before the C
  // because it would otherwise be read as another digit of the hex escape.
  std::snprintf(buffer, sizeof buffer, "%6.2f%s", value, channel == 1 ? "%" : "\xC2\xB0" "C");
  return buffer;
}

void CTessmirDlg::OnDeviceChange(const DeviceNotice& notice) {
  if (!SameInterfaceGuid(notice.interfaceGuid, m_app.m_deviceInterfaceGuid)) return;
  const bool scanning = m_app.m_scanner.IsThreadActive();
  // There is no new search while the scanner thread is running. The page is refreshed and the
  // event logged either way.
  if (!scanning) m_app.FindUsbReceiver();
  if (m_ingestPage) m_ingestPage->UpdateDeviceState();
  m_app.Log(notice.arrival ? "A USB GVAR Receiver has been connected or switched on"
                           : "A USB GVAR Receiver has been disconnected or switched off");
  // An alarm is sent only when the receiver goes away during a live ingest; in other cases the log
  // line is enough.
  if (!notice.arrival && scanning && m_live && IsIngestRunning())
    m_app.SendAlarm("A USB GVAR Receiver has been disconnected or switched off during live ingest.");
}

void CTessmirDlg::UpdateLockState() {
  const bool locked = m_app.m_lock.locked;
  m_pageTabs->setEnabled(!locked);
  // closeEvent and reject go by this button's state, so the rule for when the program may be left
  // is kept here.
  m_exitButton->setEnabled(!locked && !IsIngestRunning());
  m_lockIcon->setPixmap(style()
                            ->standardIcon(locked ? QStyle::SP_MessageBoxWarning : QStyle::SP_DialogApplyButton)
                            .pixmap(16, 16));
  m_lockIcon->setToolTip(locked ? "Locked" : "Unlocked");
  m_lockButton->setText(locked ? "Unlock..." : "Lock...");
  if (locked) {
    HidePage(m_page, false);
    {
      // While locked, OnPageTabChanged would set the tab back to the old page, so its signal is
      // held off. Unlocking does not switch pages: the Status page stays on show.
      const QSignalBlocker block(m_pageTabs);
      m_pageTabs->setCurrentIndex(StatusPage);
    }
    ShowPage(StatusPage, true);
    if (isVisible()) update();
  }
}

void CTessmirDlg::OnLock() {
  // Read before the dialog runs, since the dialog gets the record itself and may change it.
  const bool locked = m_app.m_lock.locked;
  const bool ok =
      locked ? AppPrompt().RunLockDialog(this, &m_app.m_lock, "Unlock Halvane",
                                         "Please enter the correct password to unlock the Halvane software. The "
                                         "password is case-sensitive.",
                                         1)
             : AppPrompt().RunLockDialog(this, &m_app.m_lock, "Lock Halvane",
                                         "Please enter a password of your choice which will be needed to unlock the "
                                         "Halvane software. The password is case-sensitive.",
                                         0);
  if (!ok) return;
  // From now on SaveSettings writes the lock too, even if it could not be read from the store at
  // start-up.
  m_app.SettingsSetByOperator({CTessmirApp::kLockSettings});
  UpdateLockState();
  if (m_app.m_lock.locked) {
    m_app.Log("Software locked");
  } else {
    m_app.Log("Software unlocked");
    m_app.SendAlarm("The Halvane software has been unlocked.");
  }
  // Written at once and not left to SaveSettings. If that fails, the lock state still holds for
  // this run and the failure is logged.
  if (!WriteLockState(HKEY_CURRENT_USER, kStationKey, &m_app.m_lock)) m_app.Log("Could not save the lock state");
}

void CTessmirDlg::OnHelp() {
  std::string page = MakePath(m_app.m_programFolder, "README.md");
  std::error_code error;
  // The copy beside the program goes first, then the path set at build time. With the error code a
  // failed check returns false and does not throw.
  if (!std::filesystem::is_regular_file(page, error)) page = HALVANE_README_PATH;
  QUrl url = QUrl::fromLocalFile(QString::fromStdString(page));
  url.setFragment("trying-it-without-a-receiver");
  // The page name is copied into the handler, which therefore stays usable if it is called after
  // this method has returned.
  auto refused = [this, page] {
    AppPrompt().Message(this, "The help page " + page + " could not be opened.", IAppPrompt::Exclamation);
  };
  if (!std::filesystem::is_regular_file(page, error) || !OpenWithDesktop(url, this, refused)) refused();
}

void CTessmirDlg::closeEvent(QCloseEvent* event) {
  // The close is refused first in each case; leaving goes through OnExit and its question. When
  // the station is both locked and ingesting, the message names the lock.
  event->ignore();
  if (m_exitButton->isEnabled()) {
    OnExit();
    return;
  }
  AppPrompt().Message(this,
                      std::string("You cannot close the Halvane software while ") +
                          (m_app.m_lock.locked ? "it is locked." : "ingest is in progress."),
                      IAppPrompt::Exclamation);
}

// Escape asks the exit question too, and is refused like the close box.
void CTessmirDlg::reject() {
  if (m_exitButton->isEnabled()) OnExit();
}

void CTessmirDlg::OnExit() {
  if (!AppPrompt().AskYesNo(this, "Are you sure you want to exit Halvane?", IAppPrompt::Question)) return;
  EndSession();
}

void CTessmirDlg::OnEndOfSession(int signal) {
  // Signal 0 means that nothing was pending. The flag stops a second signal from starting all this
  // again while the first is still being handled.
  if (signal == 0 || m_sessionEnding) return;
  m_sessionEnding = true;
  m_app.Log(std::string("[MAIN] End of session (") + strsignal(signal) + "): exiting");
  // Before anything below lets the ingest loop run: the end of the file
  // being scanned must not start an archive scan's next one.
  if (m_ingestPage) m_ingestPage->StopArchiveScan();
  // Processor B stops first, before the scanner's stop gives it time for
  // more products; the images that the ending ingest still hands over wait
  // in its queue, which gets its final names below.
  CGvarmacros::StartHold hold(m_app.m_processorB);
  // The hold above lasts until this method returns, so it covers EndSession as well.
  StopPostProcessing(false);
  // Nobody is there to answer an open dialog; it is cancelled.
  for (int guard = 0; guard < 16; ++guard) {
    // This window runs modally itself, so finding it on top means no dialog is left above it.
    // Closing one dialog may uncover another, hence the loop; its limit of 16 keeps a dialog that
    // will not go from blocking the exit.
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal == this) break;
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->reject();
    else
      modal->close();
  }
  // Done here because EndSession stops the scanner but does not call EndIngest.
  if (IsIngestRunning()) {
    if (m_ingestPage) m_ingestPage->OnStop();
    m_app.m_scanner.Stop();
    EndIngest();
  }
  EndSession();
}

void CTessmirDlg::EndSession() {
  {
    CWaitCursor wait;
    // Keeps closeEvent and reject from calling OnExit again if events are handled while the
    // workers stop.
    m_exitButton->setEnabled(false);
    // The scanner goes first, so that the last images it hands over are already in processor B's
    // queue when that is wound up.
    m_app.m_scanner.Stop();
    // What processor B will not process now still gets its final name
    // before the temporary files go.
    StopPostProcessing(true);
    DeleteTemporaryFiles(static_cast<std::int64_t>(std::time(nullptr)) + 60);
  }
  m_statusTimer.stop();
  // Ends the modal run of the window, and start-up code that was waiting for it continues.
  done(QDialog::Accepted);
}
