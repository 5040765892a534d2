// The ingest loop of the main window, run as a timer step on the UI thread,
// and the image information it keeps up to date.
#include <sys/stat.h>

#include <QPushButton>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "app/GvarStatus.h"
#include "app/TessmirApp.h"
#include "app/TessmirDlg.h"
#include "ingest/FilesNode.h"
#include "station/Paths.h"
#include "ui/ImageControl.h"

namespace {

// The format attribute lets the compiler check the arguments against the format string, 1 and 2
// being their positions.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // vsnprintf cuts longer results to 255 characters plus the terminating zero, so this suits only
  // short texts, not paths.
  char buffer[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// Why a scan did not start, naming what is missing.
std::string RefusedScanText(bool live, const std::string& file) {
  // The checks run from the outside in: a missing folder would also make stat fail, so it is
  // tested first. Reaching the last line means that the file exists and that starting the scan on
  // it failed for another reason.
  if (live) return "The ingest device could not be started";
  if (file.empty()) return "No level 0 file chosen";
  std::string folder;
  GetFolderFromPath(file, &folder);
  if (!folder.empty() && !CheckFolder(folder, std::string(), nullptr, false)) return "Folder not found: " + folder;
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return "Level 0 file not found: " + file;
  return "Could not open " + file;
}

}  // namespace

// Prepares the window and starts the scanner; IngestStep does the rest on each timer tick. When
// the session is ending it returns at once and the callback is never called.
void CTessmirDlg::RunIngest(bool live, bool postIngest, std::function<void()> finished) {
  // After the end of the session no scan starts.
  if (m_sessionEnding) return;
  m_exitButton->setEnabled(false);
  m_app.m_ingestBusy = true;
  m_live = live;
  m_postIngest = postIngest;
  m_ingestFinished = std::move(finished);

  const STATION_VALUES& s = m_app.m_station;
  AttachProcessors(true);
  m_app.ApplyScanSettings();
  // The Acquisition view shows what this ingest draws, never an earlier image.
  if (m_liveView->Lock(kBitmapTimeoutMs)) {
    m_liveView->ClearImage();
    m_liveView->Unlock();
    m_liveView->Refresh(0);
  }
  m_blocksSeen = false;
  // The first argument is 0 for the live device and 2 for a level 0 file, whose path is passed
  // only in the second case.
  m_scanStarted = m_app.m_scanner.Start(
      live ? 0 : 2, m_app.m_ingestDevicePath, m_app.m_level0Folder, live ? "" : m_app.m_scanFile,
      static_cast<int>(s.redChannel), static_cast<int>(s.greenChannel), static_cast<int>(s.blueChannel),
      static_cast<int>(s.greyChannel), &m_displayBitmap, m_liveView->GetImage(), m_liveView);
  // A refused start still runs the timer: the first step finds no active thread and goes through
  // EndIngest, which restores the busy flag and Exit button and calls the callback. With
  // m_scanStarted false, EndIngest leaves this notice standing.
  if (!m_scanStarted) SetScanNotice(RefusedScanText(live, m_app.m_scanFile));
  m_quality.ResetAccumulators();
  m_ingestTimer.start();
  m_statusTimer.start(kStatusTimerMs);
}

void CTessmirDlg::IngestStep() {
  // Post-processing may pump messages; a pass never runs inside another.
  if (m_inStep) return;
  m_inStep = true;
  CGvarscan& scanner = m_app.m_scanner;
  // Read first: a pass that finds the thread ended has seen all it counted.
  const bool active = scanner.IsThreadActive();

  bool displayUpdated = false, blockArrived = false, newImage = false, reset = false;
  int always0 = 0, missing = 0, other = 0, good = 0;
  // The counters go to the quality history only when the call succeeds; otherwise the flags are
  // cleared so that the pass counts as one without news.
  if (scanner.GetCounters(&displayUpdated, &blockArrived, &newImage, &reset, &always0, &missing, &other, &good))
    m_quality.Add(reset, always0, missing, other, good);
  else
    blockArrived = newImage = false;

  if (m_quality.Tick(static_cast<std::int64_t>(std::time(nullptr)))) newImage = true;
  if (blockArrived) {
    m_blocksSeen = true;
    UpdateScanInfo(newImage);
    if (m_view == TextView) RefreshTextView();
  }
  // At most one finished image is taken per pass, which keeps the window responsive; EndIngest
  // drains what is left.
  if (scanner.GetFinishedImage(&m_currentImage)) PostProcessImage(m_live, m_postIngest);

  m_inStep = false;
  if (!active) EndIngest();
}

void CTessmirDlg::EndIngest() {
  if (m_ending) return;
  // Keeps IsIngestRunning true while the timer is already stopped but the last images are still
  // being processed.
  m_ending = true;
  m_ingestTimer.stop();
  // Every image that the scanner finished before it stopped is processed.
  while (m_app.m_scanner.GetFinishedImage(&m_currentImage)) PostProcessImage(m_live, m_postIngest);
  if (m_scanStarted) {
    // A file whose scan was stopped may hold blocks that were never read.
    if (m_blocksSeen || (!m_live && m_app.m_scanner.WasStopped()))
      SetScanNotice(std::string());
    else
      SetScanNotice(m_live ? std::string("No GVAR blocks received") : "No GVAR blocks found in " + m_app.m_scanFile);
  }
  m_app.m_ingestBusy = false;
  m_ending = false;
  m_exitButton->setEnabled(!m_app.m_lock.locked);
  // The callback is moved out before it is called, because it may start another ingest, which
  // stores its own callback in the member.
  std::function<void()> finished = std::move(m_ingestFinished);
  m_ingestFinished = nullptr;
  if (finished) finished();
}

void CTessmirDlg::UpdateScanInfo(bool newImage) {
  CGvarscan& scanner = m_app.m_scanner;
  CUtcTime time;
  m_imageTimeText = scanner.GetBlockTime(0, &time)
                        ? Format("%02d:%02d:%02d (GMT)", time.GetUtcHour(), time.GetUtcMinute(), time.GetUtcSecond())
                        : std::string();
  scanner.GetSpacecraftName(&m_spacecraftText);
  CGVARNavigation navigation;
  scanner.FillFinishedNavigation(&navigation);
  scanner.GetMissingBlocksReport(&m_blockReport);

  const bool valid = navigation.valid != 0;
  // A range needs a first value above 0 and a last value beyond it, so 1 to 100 shows as "1-100
  // (100)", while a single line shows as "(n/a)".
  const bool lines = valid && navigation.firstLine > 0 && navigation.lastLine > navigation.firstLine;
  const bool pixels = valid && navigation.firstColumn > 0 && navigation.lastColumn > navigation.firstColumn;
  m_lineRangeText = lines ? Format("%d-%d (%d)", navigation.firstLine, navigation.lastLine,
                                   navigation.lastLine - navigation.firstLine + 1)
                          : "(n/a)";
  m_pixelRangeText = pixels ? Format("%d-%d (%d)", navigation.firstColumn, navigation.lastColumn,
                                     navigation.lastColumn - navigation.firstColumn + 1)
                            : "(n/a)";
  if (lines && pixels) {
    const double lat = navigation.subSatelliteLatitude, lon = navigation.subSatelliteLongitude;
    // The sign becomes a letter: -75.2 degrees of longitude reads 75.2 W, and zero counts as N or
    // E. The two escaped bytes are the degree sign in UTF-8.
    m_subSatelliteText = Format("Lat: %.1f\xC2\xB0%s, lon: %.1f\xC2\xB0%s, at pixel %d, line %d", std::fabs(lat),
                                lat < 0 ? "S" : "N", std::fabs(lon), lon < 0 ? "W" : "E", navigation.referenceColumn,
                                navigation.referenceLine);
    m_gridBiasText =
        Format("E-W: %d, N-S: %d", navigation.documentationValue1, navigation.documentationValue2);
  }
  // The cast yields null when there is no Status page, and the texts above are then just kept for
  // later.
  if (auto* status = qobject_cast<CGvarStatus*>(m_pages[StatusPage])) status->Update(newImage, true);
}
