#include "ingest/Gvarmacros.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <sys/stat.h>

#include "imaging/PLDIBSection.h"
#include "station/MessagePump.h"

CGvarmacros::CGvarmacros() { Reset(); }

CGvarmacros::~CGvarmacros() {
  Reset();
  if (m_thread.joinable()) m_thread.join();
  m_ownScanner.reset();
}

void CGvarmacros::Attach(const std::string& dataFolder, const std::string& imageFolder,
                         const std::string& cinesatFolder, const std::string& overlayFolder,
                         const COverlays* overlays, PLBmp* work, PLBmp* product, CGvarscan* scanner,
                         CDiagnostics* log, IGvarScanDisplay* imageControl) {
  if (log) {
    m_log = MakeLogSink(*log);
    m_alarm = MakeAlarmSink(*log);
  }
  if (scanner) {
    m_scanner = scanner;
    m_ownsScanner = false;
  } else {
    if (!m_ownScanner) m_ownScanner = std::make_unique<CGvarscan>();
    m_scanner = m_ownScanner.get();
    if (log) {
      m_scanner->SetApplicationLog(MakeLogSink(*log));
      m_scanner->SetAlarmSink(MakeAlarmSink(*log));
    }
    m_ownsScanner = true;
  }
  m_dataFolder = dataFolder;
  m_imageFolder = imageFolder;
  m_cinesatFolder = cinesatFolder;
  m_overlayFolder = overlayFolder;
  m_workBitmap = work;
  m_productBitmap = product;
  m_imageControl = imageControl;
  if (overlays) {
    m_overlays = *overlays;
  } else {
    m_overlays.Reset();
    m_overlays.SetDefaults(false);
  }
  m_overlays.m_overlayFolder = m_overlayFolder;
  m_overlaysSet = true;
}

void CGvarmacros::SetOverlays(const COverlays* overlays) {
  if (!overlays) return;
  m_overlays = *overlays;
  m_overlayFolder = m_overlays.m_overlayFolder;
  m_overlaysSet = true;
}

void CGvarmacros::SetDocumentOverlays(const COverlays* overlays) {
  if (overlays) m_currentMacro.overlays = *overlays;
}

void CGvarmacros::SetCurrentMacro(const GVAR_MACRO_RECORD& macro) {
  // The UI thread's status changes read the name while the macro thread works.
  CTimedLockGuard guard(m_statusLock, kLockTimeoutMs);
  m_currentMacro = macro;
}

// --- Queue and thread -------------------------------------------------------

void CGvarmacros::QueueImage(const FILESNODE& record) {
  auto copy = std::make_unique<FILESNODE>(record);
  // The products are made from re-scans, never from the main scanner's picture.
  copy->picture.reset();
  {
    CTimedLockGuard guard(m_listLock, kLockTimeoutMs);
    if (!guard) {
      // Unqueued, the level 0 file would keep its temporary name until the
      // six-hour sweep of temporary files deleted it.
      Log("[MACR] Could not queue image for post processing - " + record.currentLevel0Path);
      RenameLevel0File(copy.get());
      return;
    }
    m_queue.push_back(copy.release());
  }
  if (m_workBitmap && m_scanner) StartThread();
}

bool CGvarmacros::StartThread() {
  if (!m_workBitmap || (!m_productBitmap && !m_imageControl)) return false;
  if (IsRunning()) return true;
  if (m_startHolds > 0) return false;
  // A thread that found the queue empty has already said so under the list
  // lock; it only has its last status to set.
  if (m_thread.joinable()) m_thread.join();
  {
    CTimedLockGuard guard(m_statusLock, kLockTimeoutMs);
    if (!guard) return false;
    m_stopRequested = false;
    m_stopped = false;
  }
  m_abort = false;
  try {
    m_thread = std::thread([this] { MacroThreadProc(); });
  } catch (const std::system_error&) {
    CTimedLockGuard guard(m_statusLock, kLockTimeoutMs);
    m_stopRequested = true;
    m_stopped = true;
    return false;
  }
  return true;
}

void CGvarmacros::Stop() {
  // A record queued by what is pumped below would otherwise start a fresh
  // thread with the abort cleared, and the whole queue would be processed.
  StartHold hold(*this);
  m_abort = true;
  if (IsRunning()) {
    SetStopRequested(true);
    if (m_scanner) {
      // Once the lock was had, the thread sees the abort before it starts
      // another re-scan. The scanner's Stop dispatches window messages: it
      // is called without the lock, which they may need.
      { std::lock_guard<std::mutex> scan(m_scanLock); }
      m_scanner->Stop();
    }
    while (!IsStopped()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollIntervalMs));
      PumpMessages(5);
    }
  }
  if (m_thread.joinable() && !OnMacroThread()) m_thread.join();
  m_abort = false;
  {
    CTimedLockGuard guard(m_statusLock, kLockTimeoutMs);
    if (guard) m_stopRequested = m_stopped = true;
  }
  SetStatusText("Idle");
}

void CGvarmacros::Reset() {
  Stop();
  CTimedLockGuard guard(m_listLock, kLockTimeoutMs);
  SetStatusText("Idle");
  {
    CTimedLockGuard status(m_statusLock, kLockTimeoutMs);
    m_stopRequested = m_stopped = true;
  }
  m_abort = false;
  m_currentLevel0Path.clear();
  m_workBitmap = nullptr;
  m_productBitmap = nullptr;
  m_quiet = false;
  m_overlaysSet = false;
  ReleaseOverlayMetafile();
  delete m_currentRecord;
  m_currentRecord = nullptr;
  SetStatusText("Clearing lists...");
  RenameQueuedLevel0Files();
  m_macros.clear();
  SetStatusText("Idle");
}

bool CGvarmacros::IsRunning() {
  CTimedLockGuard guard(m_statusLock, kLockTimeoutMs);
  return guard && !m_stopRequested && !m_stopped;
}

bool CGvarmacros::IsStopped() {
  CTimedLockGuard guard(m_statusLock, kLockTimeoutMs);
  return !guard || m_stopped;
}

void CGvarmacros::SetStopRequested(bool flag) {
  CTimedLockGuard guard(m_statusLock, kLockTimeoutMs);
  if (!guard) return;
  SetStatusText("Requested stop");
  m_stopRequested = flag;
}

void CGvarmacros::SetStopped(bool flag) {
  CTimedLockGuard guard(m_statusLock, kLockTimeoutMs);
  if (!guard) return;
  SetStatusText("Stopped");
  m_stopped = flag;
}

void CGvarmacros::SetStatusText(const std::string& text) {
  if (m_quiet) return;
  CTimedLockGuard guard(m_statusLock, kLockTimeoutMs);
  if (!guard) return;
  m_statusText = m_currentMacro.name.empty() ? text : "(" + m_currentMacro.name + ") " + text;
}

std::string CGvarmacros::GetStatusText() {
  CTimedLockGuard guard(m_statusLock, kLockTimeoutMs);
  return guard ? m_statusText : std::string();
}

std::string CGvarmacros::GetProductFailureText() {
  CTimedLockGuard guard(m_statusLock, kLockTimeoutMs);
  if (!guard) return std::string();
  std::string text;
  for (const auto& failure : m_productFailures) text += (text.empty() ? "" : "; ") + failure.second;
  return text;
}

void CGvarmacros::MakeProductOf(const GVAR_MACRO_RECORD& macro) {
  m_productError.clear();
  m_productErrorNamed = false;
  MakeProduct();
  std::vector<std::string> names;
  {
    CTimedLockGuard guard(m_listLock, kLockTimeoutMs);
    if (guard)
      for (const GVAR_MACRO_RECORD& m : m_macros) names.push_back(m.name);
  }
  CTimedLockGuard guard(m_statusLock, kLockTimeoutMs);
  if (!guard) return;
  if (m_productError.empty())
    m_productFailures.erase(macro.name);
  else
    m_productFailures[macro.name] = "(" + macro.name + ") Error: " + m_productError;
  // A macro deleted since its failure has nothing left to report.
  std::erase_if(m_productFailures, [&](const auto& failure) {
    return std::find(names.begin(), names.end(), failure.first) == names.end();
  });
}

void CGvarmacros::NoteProductError(const std::string& text, bool naming) {
  if (m_productErrorNamed || (!naming && !m_productError.empty())) return;
  m_productError = text;
  m_productErrorNamed = naming;
}

std::vector<std::string> CGvarmacros::GetPendingLevel0Paths() {
  std::vector<std::string> paths;
  GetPendingLevel0Paths(&paths);
  return paths;
}

bool CGvarmacros::GetPendingLevel0Paths(std::vector<std::string>* paths) {
  paths->clear();
  CTimedLockGuard guard(m_listLock, kLockTimeoutMs);
  if (!guard) return false;
  if (!m_currentLevel0Path.empty()) paths->push_back(m_currentLevel0Path);
  for (const FILESNODE* record : m_queue) paths->push_back(record->currentLevel0Path);
  return true;
}

void CGvarmacros::RenameQueuedLevel0Files() {
  CTimedLockGuard guard(m_listLock, kLockTimeoutMs);
  if (!guard) return;
  while (!m_queue.empty()) {
    std::unique_ptr<FILESNODE> record(m_queue.front());
    m_queue.pop_front();
    RenameLevel0File(record.get());
  }
}

int CGvarmacros::GetQueuedCount() {
  CTimedLockGuard guard(m_listLock, kLockTimeoutMs);
  return guard ? static_cast<int>(m_queue.size()) : 0;
}

bool CGvarmacros::OnMacroThread() const { return m_thread.get_id() == std::this_thread::get_id(); }

void CGvarmacros::MacroThreadProc() {
  SetStatusText("Starting macro processor...");
  if (IsRunning()) ProcessQueue();
  EndQueueLoop();
}

// The thread's last status and its flags change under one hold of the
// status lock, after all its work: whoever sees it stopped sees "Idle",
// without a macro's name, and no later text of this thread.
void CGvarmacros::EndQueueLoop() {
  CTimedLockGuard guard(m_statusLock, kLockTimeoutMs);
  if (guard && m_stopped) return;
  m_currentMacro.name.clear();
  SetStopRequested(true);
  SetStopped(true);
  SetStatusText("Idle");
}

void CGvarmacros::ProcessQueue() {
  std::list<GVAR_MACRO_RECORD> macros;
  std::unique_ptr<FILESNODE> taken;
  bool takenRenamed = true;
  while (IsRunning()) {
    {
      CTimedLockGuard guard(m_listLock, kLockTimeoutMs);
      // The end is decided under the list lock, so a record queued after
      // this point finds the thread stopped and starts a new one.
      if (!guard || m_queue.empty()) {
        if (guard) m_currentLevel0Path.clear();
        EndQueueLoop();
        break;
      }
      taken.reset(m_queue.front());
      m_queue.pop_front();
      takenRenamed = false;
      m_currentLevel0Path = taken->currentLevel0Path;
    }
    if (m_abort) break;
    {
      CTimedLockGuard guard(m_listLock, kLockTimeoutMs);
      if (guard) macros = m_macros;
    }
    for (const GVAR_MACRO_RECORD& macro : macros) {
      if (m_abort) break;
      SetCurrentMacro(macro);
      if (!macro.enabled) continue;
      // A name from a hand-made or damaged macro set would put the product's
      // files outside the output folder.
      if (!IsUsableMacroFileName(macro.name)) {
        Log("[MACR] Error: Macro \"" + macro.name + "\" skipped - its name cannot be a file name");
        continue;
      }
      bool started = false;
      {
        GVAR_MACRO_SCAN scanned = macro.ToScan();
        scanned.lastImage = taken->imageInFile;
        std::lock_guard<std::mutex> scan(m_scanLock);
        if (!m_abort) started = m_scanner->StartMacroScan(std::string(), m_currentLevel0Path, scanned, m_workBitmap);
      }
      if (started) {
        // The status is copied at every poll; the re-scan's end is seen at once.
        while (m_scanner->IsThreadActive()) {
          SetStatusText(m_scanner->GetStatusText());
          m_scanner->WaitUntilStopped(kPollIntervalMs);
        }
      }
      if (TakeReScannedImage(taken->imageInFile)) {
        Log("[MACR] Post processing macro: " + macro.name);
        MakeProductOf(macro);
      }
    }
    macros.clear();
    RenameLevel0File(taken.get());
    takenRenamed = true;
  }
  // A record taken but not processed (a stop before its macros) still gets
  // its final name.
  if (taken && !takenRenamed) RenameLevel0File(taken.get());
  taken.reset();
  CTimedLockGuard guard(m_listLock, kLockTimeoutMs);
  if (guard) m_currentLevel0Path.clear();
}

bool CGvarmacros::TakeReScannedImage(int imageInFile) {
  std::lock_guard<std::mutex> scan(m_scanLock);
  bool found = false;
  FILESNODE* next = nullptr;
  while (m_scanner->GetFinishedImage(&next)) {
    std::unique_ptr<FILESNODE> taken(next);
    next = nullptr;
    if (!found && taken->imageInFile == imageInFile) {
      delete m_currentRecord;
      m_currentRecord = taken.release();
      found = true;
    } else {
      // Another image of the same file: it has a queued record of its own.
      Log("[MACR] Re-scanned image " + std::to_string(taken->imageInFile) + " of " + taken->currentLevel0Path +
          " dropped: the macro is for image " + std::to_string(imageInFile));
    }
  }
  return found;
}

void CGvarmacros::RenameLevel0File(const FILESNODE* record) {
  if (!record || record->finalLevel0Path.empty()) return;
  if (record->finalLevel0Path == record->currentLevel0Path) return;
  if (RenameTemporaryLevel0File(record->currentLevel0Path, record->finalLevel0Path)) {
    if (record->level0Hold) record->level0Hold->Release();
  } else if (record->level0Hold) {
    // Left under its temporary name for the next start to rename: until
    // then no start of another copy of the program takes it.
    std::lock_guard<std::mutex> lock(m_keptLevel0HoldsLock);
    m_keptLevel0Holds.push_back(record->level0Hold);
  }
}

bool CGvarmacros::RenameTemporaryLevel0File(const std::string& temporaryPath, const std::string& finalPath) {
  // rename() replaces a file of the final name in one step.
  if (std::rename(temporaryPath.c_str(), finalPath.c_str()) == 0) {
    Log("[MACR] L0 temp file " + temporaryPath + " finally renamed to " + finalPath);
    if (m_pendingNames && !m_pendingNames->Remove(temporaryPath))
      Log("[MACR] Could not forget the final name of " + temporaryPath);
    return true;
  }
  const int error = errno;
  Log("[MACR] Error: Could not replace latest level 0 file");
  Alarm("Error: Could not replace latest level 0 file.");
  struct stat st {};
  if (!m_pendingNames || (::lstat(temporaryPath.c_str(), &st) != 0 && errno == ENOENT)) return false;
  // The only copy of the frame is under its temporary name, which the sweep
  // of temporary files would take: it is kept until the rename succeeds.
  Log("[MACR] L0 temp file " + temporaryPath + " keeps its name until it can be renamed to " + finalPath + " (" +
      std::strerror(error) + ")");
  if (!m_pendingNames->Add(temporaryPath, finalPath)) {
    Log("[MACR] Error: Could not store the final name of " + temporaryPath + " for the next start");
    Alarm("Error: Could not store the final name of " + temporaryPath + " for the next start.");
  }
  return false;
}

void CGvarmacros::Log(const std::string& line) {
  if (m_log) m_log(line);
}

void CGvarmacros::Alarm(const std::string& text) {
  if (m_alarm) m_alarm(text);
}

void CGvarmacros::LogSystemError(int error) {
  std::string text = std::strerror(error);
  if (text.size() > 255) text.resize(255);
  Log("[MACR]   -  Error: " + text);
  NoteProductError(text);
}

void CGvarmacros::LogImageError(const std::string& text) {
  Log("[MACR]   -  Error: " + text);
  NoteProductError(text);
}

void CGvarmacros::LogFileError(const std::string& text) {
  Log("[MACR]   -  Error: " + text);
  NoteProductError(text);
}

void CGvarmacros::LogWriteError(const std::string& path, const std::string& reason) {
  LogFileError("Could not write " + path + " - " + reason);
}

void CGvarmacros::LogWriteError(const std::string& path, int error) {
  LogWriteError(path, std::strerror(error ? error : EIO));
}
