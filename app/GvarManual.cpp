/*
 * Runs the ingest page, with its live, single-file and whole-folder starts, one Stop button and
 * the channel lists. A start marks the application busy, locks the start buttons and gives the
 * window's RunIngest a callback for the end of the run. For a single run the callback unlocks the
 * page; for a folder it starts the next file, until the list is used up or Stop was pressed. Ticks
 * and channels are written straight into the application's station values and marked there as set
 * by the operator.
 */
#include "app/GvarManual.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <initializer_list>
#include <set>

#include "app/AppPrompt.h"
#include "app/TessmirApp.h"
#include "app/TessmirDlg.h"
#include "platform/files/FileSearch.h"
#include "station/Paths.h"

namespace {

// The position in this table is the channel number kept in the station values, from 0 for none to
// 5. Changing the order would change the meaning of stored numbers.
const char* const kChannelNames[] = {"-", "Visible", "Near infra-red", "Water vapour", "Infra-red 1", "Infra-red 2"};

QPushButton* Button(const char* text, const char* name, QWidget* parent) {
  QPushButton* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setAutoDefault(false);
  return button;
}

QCheckBox* Tick(const char* name, QWidget* parent) {
  QCheckBox* box = new QCheckBox("Perform post-ingest processing", parent);
  box->setObjectName(name);
  return box;
}

}  // namespace

CGvarManual::CGvarManual(CTessmirDlg& window, QWidget* parent)
    : QWidget(parent), m_window(window), m_app(window.App()) {
  setObjectName("ingestPage");
  QVBoxLayout* page = new QVBoxLayout(this);

  QGroupBox* live = new QGroupBox("Live acquisition", this);
  QHBoxLayout* liveRow = new QHBoxLayout(live);
  m_liveTick = Tick("liveTick", live);
  m_liveStart = Button("Start", "liveStart", live);
  liveRow->addWidget(m_liveTick, 1);
  liveRow->addWidget(m_liveStart);
  page->addWidget(live);

  QGroupBox* file = new QGroupBox("File scan", this);
  QGridLayout* fileGrid = new QGridLayout(file);
  m_fileName = new QLineEdit(file);
  m_fileName->setObjectName("fileName");
  m_fileName->setReadOnly(true);
  m_choose = Button("Choose...", "choose", file);
  m_fileTick = Tick("fileTick", file);
  m_fileStart = Button("Start", "fileStart", file);
  fileGrid->addWidget(m_fileName, 0, 0);
  fileGrid->addWidget(m_choose, 0, 1);
  fileGrid->addWidget(m_fileTick, 1, 0);
  fileGrid->addWidget(m_fileStart, 1, 1);
  page->addWidget(file);

  QGroupBox* archive = new QGroupBox("Archive scan", this);
  QGridLayout* archiveGrid = new QGridLayout(archive);
  m_archiveTick = Tick("archiveTick", archive);
  m_progress = new QProgressBar(archive);
  m_progress->setObjectName("archiveProgress");
  m_progress->setTextVisible(false);
  m_count = new QLabel(archive);
  m_count->setObjectName("archiveCount");
  m_archiveStart = Button("Start", "archiveStart", archive);
  archiveGrid->addWidget(m_archiveTick, 0, 0, 1, 3);
  archiveGrid->addWidget(new QLabel("Progress:", archive), 1, 0);
  archiveGrid->addWidget(m_progress, 1, 1);
  archiveGrid->addWidget(m_count, 1, 2);
  archiveGrid->addWidget(m_archiveStart, 2, 2);
  page->addWidget(archive);

  QHBoxLayout* stopRow = new QHBoxLayout;
  m_stopButton = Button("Stop", "stop", this);
  m_scanning = new QLabel(this);
  m_scanning->setObjectName("scanningFile");
  stopRow->addWidget(m_stopButton);
  stopRow->addWidget(m_scanning, 1);
  page->addLayout(stopRow);

  QGroupBox* channels = new QGroupBox("View channels", this);
  QGridLayout* channelGrid = new QGridLayout(channels);
  const char* labels[4] = {"Red:", "Green:", "Blue:", "Grey:"};
  const char* names[4] = {"redChannel", "greenChannel", "blueChannel", "greyChannel"};
  for (int i = 0; i < 4; ++i) {
    m_channels[i] = new QComboBox(channels);
    m_channels[i]->setObjectName(names[i]);
    for (const char* name : kChannelNames) m_channels[i]->addItem(name);
    channelGrid->addWidget(new QLabel(labels[i], channels), i, 0);
    channelGrid->addWidget(m_channels[i], i, 1);
    // The activated signal comes from the user's choice alone, not from setCurrentIndex, so
    // UpdateDeviceState can set the lists without coming back to OnChannelChosen.
    connect(m_channels[i], &QComboBox::activated, this, [this, i] { OnChannelChosen(i); });
  }
  page->addWidget(channels);
  page->addStretch(1);

  const STATION_VALUES& s = m_app.m_station;
  // Set before the toggled signals are connected, so that showing stored values does not mark them
  // as the operator's.
  m_liveTick->setChecked(s.postProcessLive != 0);
  m_fileTick->setChecked(s.postProcessFiles != 0);
  m_archiveTick->setChecked(s.postProcessArchive != 0);
  // A tick is the operator's setting, saved at exit even where the store
  // could not be read at start.
  struct TickValue {
    QCheckBox* tick;
    DWORD* value;
    CTessmirApp::Setting setting;
  };
  STATION_VALUES& station = m_app.m_station;
  // Each entry ties a tick to its station value and its setting. The lambda copies the entry,
  // since the loop's own is gone by the time a tick is toggled.
  for (const TickValue& t : {TickValue{m_liveTick, &station.postProcessLive, CTessmirApp::kPostProcessLive},
                             TickValue{m_fileTick, &station.postProcessFiles, CTessmirApp::kPostProcessFiles},
                             TickValue{m_archiveTick, &station.postProcessArchive, CTessmirApp::kPostProcessArchive}})
    connect(t.tick, &QCheckBox::toggled, this, [this, t](bool on) {
      *t.value = on;
      m_app.SettingsSetByOperator({t.setting});
    });
  connect(m_liveStart, &QPushButton::clicked, this, [this] { OnLiveStart(); });
  connect(m_fileStart, &QPushButton::clicked, this, [this] { OnFileStart(); });
  connect(m_choose, &QPushButton::clicked, this, [this] { OnChoose(); });
  connect(m_archiveStart, &QPushButton::clicked, this, [this] { OnArchiveStart(); });
  connect(m_stopButton, &QPushButton::clicked, this, [this] { OnStop(); });

  const bool busy = m_app.m_ingestBusy;
  m_fileStart->setEnabled(!busy);
  m_archiveStart->setEnabled(!busy);
  m_stopButton->setEnabled(busy);
  m_progress->setValue(0);
  UpdateDeviceState();
  m_stop = false;
}

void CGvarManual::UpdateDeviceState() {
  // A live start needs a receiver as well as an idle ingest; the file and archive starts do not
  // depend on the receiver.
  m_liveStart->setEnabled(m_app.m_usbReceiverFound && !m_app.m_ingestBusy);
  const STATION_VALUES& s = m_app.m_station;
  const DWORD stored[4] = {s.redChannel, s.greenChannel, s.blueChannel, s.greyChannel};
  // A stored number beyond the table, such as 9, is shown as "-" while the station value itself
  // stays as it is.
  for (int i = 0; i < 4; ++i) m_channels[i]->setCurrentIndex(stored[i] <= 5 ? static_cast<int>(stored[i]) : 0);
}

// The three kinds of run share one scanner and one busy flag, so starting one locks out the
// others, and only Stop remains.
void CGvarManual::DisableStarts() {
  for (QPushButton* b : {m_liveStart, m_fileStart, m_choose, m_archiveStart}) b->setEnabled(false);
  m_stopButton->setEnabled(true);
}

// The end of every run, stopped or not. The receiver flag is read again here, as it may have
// changed during the run. Clearing the busy flag is what lets another ingest start and the System
// settings be opened.
void CGvarManual::RestoreButtons() {
  m_liveStart->setEnabled(m_app.m_usbReceiverFound);
  for (QPushButton* b : {m_fileStart, m_choose, m_archiveStart}) b->setEnabled(true);
  m_stopButton->setEnabled(false);
  m_app.m_ingestBusy = false;
}

void CGvarManual::OnLiveStart() {
  // Every frame is recorded there.
  if (!m_window.CheckLevel0Folder(true)) return;
  m_app.m_ingestBusy = true;
  // A live run has no source file; an earlier run's path must not linger.
  m_app.m_scanFile.clear();
  DisableStarts();
  // The tick is read now, so changing it later does not alter the value passed for this run. The
  // callback uses this page, which must therefore still exist when the run ends.
  m_window.RunIngest(true, m_liveTick->isChecked(), [this] { RestoreButtons(); });
}

void CGvarManual::OnFileStart() {
  m_app.m_ingestBusy = true;
  m_app.m_scanFile = m_chosenFile;
  DisableStarts();
  m_window.RunIngest(false, m_fileTick->isChecked(), [this] { RestoreButtons(); });
}

void CGvarManual::OnChoose() {
  std::string start = m_app.m_level0Folder;
  // The file dialog opens in the folder of the last choice, or in the level 0 folder the first
  // time.
  if (!m_chosenFile.empty()) GetFolderFromPath(m_chosenFile, &start);
  const std::string chosen = AppPrompt().ChooseLevel0File(this, "Select GVAR level 0 file", start);
  // Cancelling keeps the earlier choice.
  if (chosen.empty()) return;
  m_chosenFile = chosen;
  std::string name;
  GetFileNameFromPath(chosen, &name);
  m_fileName->setText(QString::fromStdString(name));
  // The field has room for the name only: the folder shows on hover.
  m_fileName->setToolTip(QString::fromStdString(chosen));
}

void CGvarManual::OnArchiveStart() {
  if (!m_window.CheckLevel0Folder(false)) return;
  // Stop leaves this flag set, and a leftover would end the new scan before its first file.
  m_stop = false;
  m_app.m_ingestBusy = true;
  DisableStarts();
  m_progress->setValue(0);
  m_archiveFiles.clear();
  m_archiveNext = 0;
  std::vector<FoundFile> found;
  FindFiles(m_app.m_level0Folder, "*.gl0", &found);
  // The list is taken once, so files that appear in the folder during the scan are not part of it.
  for (const FoundFile& entry : found) {
    if (m_stop) break;
    if (!entry.isFolder) m_archiveFiles.push_back(MakePath(m_app.m_level0Folder, entry.name));
  }
  if (m_archiveFiles.empty()) {
    // The buttons are already locked, so an empty folder must go through the normal end to free
    // them.
    EndArchiveScan();
    return;
  }
  m_progress->setRange(0, static_cast<int>(m_archiveFiles.size()));
  m_count->setText(QString("0/%1").arg(m_archiveFiles.size()));
  ScanNextArchiveFile();
}

// Starts one file and returns; the callback calls it again for the next. A stop takes effect here,
// between files, once the current run has ended.
void CGvarManual::ScanNextArchiveFile() {
  if (m_stop || m_archiveNext >= m_archiveFiles.size()) {
    EndArchiveScan();
    return;
  }
  // Counts from 1 and moves on before the run. With three files the first call takes number 1 and
  // index 0, and the fourth finds m_archiveNext at 3 and ends the scan.
  const std::size_t number = ++m_archiveNext;
  const std::string& path = m_archiveFiles[number - 1];
  m_app.m_scanFile = path;
  // The scan deletes none of the files it was asked to read, neither those
  // still to come nor those already read.
  m_window.SetProtectedLevel0Files(std::set<std::string>(m_archiveFiles.begin(), m_archiveFiles.end()));
  m_count->setText(QString("%1/%2").arg(number).arg(m_archiveFiles.size()));
  std::string name;
  GetFileNameFromPath(path, &name);
  m_scanning->setText(QString::fromStdString(name));
  // The label shows the file being read, while the bar moves only when it is finished. The number
  // is captured by value because m_archiveNext moves on.
  m_window.RunIngest(false, m_archiveTick->isChecked(), [this, number] {
    m_progress->setValue(static_cast<int>(number));
    ScanNextArchiveFile();
  });
}

// Shared by a finished scan, a stopped one and an empty folder. The file protection is lifted
// here, so it does not carry over to later runs.
void CGvarManual::EndArchiveScan() {
  m_window.SetProtectedLevel0Files({});
  m_archiveFiles.clear();
  m_progress->setValue(0);
  m_count->clear();
  m_scanning->clear();
  RestoreButtons();
}

void CGvarManual::OnStop() {
  // Set first: the scanner's stop lets the ingest loop end, which would
  // otherwise start the archive scan's next file.
  m_stop = true;
  CWaitCursor wait;
  // Shown before the calls below, which may take time; the wait cursor lasts until the method
  // returns. The buttons are not restored here: that is left to the callback of the run being
  // stopped.
  m_window.SetStoppingStatus();
  m_app.m_scanner.Stop();
  m_window.StopPostProcessing(false);
  m_window.RefreshStatusLines();
}

// The argument is 0 for red, 1 for green, 2 for blue and 3 for grey, matching the order of the
// arrays here.
void CGvarManual::OnChannelChosen(int list) {
  STATION_VALUES& s = m_app.m_station;
  DWORD* stored[4] = {&s.redChannel, &s.greenChannel, &s.blueChannel, &s.greyChannel};
  // Taken before the new value is stored, so the loop at the end can tell which other channels
  // changed with it.
  const DWORD before[4] = {s.redChannel, s.greenChannel, s.blueChannel, s.greyChannel};
  *stored[list] = static_cast<DWORD>(m_channels[list]->currentIndex());
  // Grey and colour exclude each other. Choosing a grey channel clears the three colours; choosing
  // "-" for grey goes to the other branch and returns to colour.
  if (list == 3 && s.greyChannel != 0) {
    s.redChannel = s.greenChannel = s.blueChannel = 0;
  } else {
    // Colour needs all three channels, so missing ones get defaults. With grey at 4 and the
    // colours at 0, choosing 2 for red gives red 2, green 3, blue 5 and grey 0. Choosing "-" for
    // red therefore gives 1.
    if (s.redChannel == 0) s.redChannel = 1;
    if (s.greenChannel == 0) s.greenChannel = 3;
    if (s.blueChannel == 0) s.blueChannel = 5;
    s.greyChannel = 0;
  }
  // The operator's are the chosen channel and those the choice changed; the
  // others may still hold what the store could not give at start.
  const CTessmirApp::Setting settings[4] = {CTessmirApp::kRedChannel, CTessmirApp::kGreenChannel,
                                            CTessmirApp::kBlueChannel, CTessmirApp::kGreyChannel};
  for (int i = 0; i < 4; ++i)
    if (i == list || *stored[i] != before[i]) m_app.SettingsSetByOperator({settings[i]});
  // Shows the adjusted values, which may differ from what was just picked.
  UpdateDeviceState();
}
