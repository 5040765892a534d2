/*
 * Runs one scan at a time on a worker thread and reports its state to the caller. Start and
 * StartMacroScan join any ending thread, set the scan's state and share StartScan, which starts
 * the acquisition before the thread. That thread repeats ScanLoop, which pulls blocks through
 * GetNextBlock, opens a frame at a documentation block, checks the order of the blocks after it
 * and closes the frame when a later block shows its end. Stop requests travel through m_status,
 * while the counters read by GetCounters are guarded by m_statisticsLock. The scan's settings may
 * change only while no scan thread is alive.
 */
#include "ingest/Gvarscan.h"

#include "ingest/GvarscanInternal.h"
#include "station/MessagePump.h"

// The scanner's thread and its loop: start, stop, status and the step that
// takes one block after another until the scan ends.

using namespace gvarscan;

CGvarscan::CGvarscan()
    : m_header(kGvarHeaderSize, 0),
      m_lineDocumentation(kGvarLineDocSize, 0),
      m_data(kBlockBufferSize, 0),
      m_drawn(kGvarMaxDisplayRows, 0),
      m_rowRecords(kGvarMaxDisplayRows),
      m_finishedRowRecords(kGvarMaxDisplayRows) {
  // Until a plane gets its first line, packed points at its own zeroed copy, so it is not null.
  for (auto& plane : m_planes) {
    plane.copy.assign(kBlockBufferSize, 0);
    plane.packed = plane.copy.data();
  }
  for (auto& values : m_rowValues) values.resize(kLineBufferSize);
  m_blockData = m_data.data();
  for (int j = 0; j < 7; ++j) m_detectorRecords[j].index = static_cast<std::int16_t>(j);
}

// Stop comes first: it joins the thread, which could otherwise still add records, and destroying a
// joinable std::thread ends the program. If the lock times out, the list is still freed with the
// other members.
CGvarscan::~CGvarscan() {
  Stop();
  SetStatusText("Clearing buffers");
  if (m_finishedLock.Lock(kStatisticsTimeoutMs)) {
    m_finished.clear();
    m_finishedLock.Unlock();
  }
}

std::string CGvarscan::GetStatusText() {
  std::string text;
  m_status.GetText(&text);
  return text;
}

int CGvarscan::GetAcquisitionStatus(std::string* status) { return m_acquire.GetStatus(status); }

bool CGvarscan::IsRunning() { return m_status.IsRunning(); }

bool CGvarscan::IsStopped() { return m_status.IsStopped(); }

// After a failure its message stays up.
void CGvarscan::SetStopRequested(bool flag) { m_status.SetStopRequested(flag, m_failure); }

void CGvarscan::SetStopped(bool flag) { m_status.SetStopped(flag, m_failure); }

// Once m_failure is set, new texts are dropped, so later steps such as "Idle" cannot cover the
// failure message.
void CGvarscan::SetStatusText(const std::string& text) {
  if (!m_failure) m_status.SetText(text);
}

void CGvarscan::SetStatusText(const char* text) {
  if (!m_failure) m_status.SetText(text);
}

// The sink is empty during a macro scan, so these lines vanish there, while LogApplication still
// writes. The prefix is added here; callers of LogApplication supply their own.
void CGvarscan::Log(const std::string& text) {
  CTimedLockGuard guard(m_status.Lock(), kStatisticsTimeoutMs);
  if (guard && m_eventLog) m_eventLog("[SCAN] " + text);
}

void CGvarscan::LogApplication(const std::string& text) {
  if (m_applicationLog) m_applicationLog(text);
}

void CGvarscan::Alarm(const std::string& text) {
  if (m_alarm) m_alarm(text);
}

// An error the operator must know of: status text, log line and alarm.
void CGvarscan::ReportError(const std::string& text) {
  // SetStatusText ignores texts after a failure, so a caller that also sets m_failure must report
  // the error first for it to show.
  SetStatusText(text);
  LogApplication("[SCAN] " + text);
  Alarm(text + ".");
}

bool CGvarscan::SetViewChannels(int red, int green, int blue, int grey) {
  // All four channels are checked before one is stored, so a refused call leaves the previous
  // selection whole.
  for (int c : {red, green, blue, grey})
    if (c < 0 || c > 6) return false;
  m_red = red;
  m_green = green;
  m_blue = blue;
  m_grey = grey;
  return true;
}

bool CGvarscan::StartScan(int mode, const std::string& devicePath, const std::string& level0Folder,
                          const std::string& fileName, CAcquireLogSink eventLog, int receiverType,
                          const CReceiverSettings* receiverSettings) {
  // The flags must be cleared before the thread exists, because ScanThreadProc tests IsRunning at
  // once and would end without scanning.
  m_status.SetFlags(false, false);
  m_level0Folder = level0Folder;
  m_fileName = fileName;
  m_currentBlockId = 255;
  m_imagesFinished = 0;
  bool writing = true;
  BeginImage(&writing, &m_level0File);

  // A given file name is used as it stands, without the folder; an empty one gives a path made
  // from the folder.
  const std::string path = fileName.empty() ? MakePath(level0Folder, fileName) : fileName;
  bool started = m_acquire.Start(mode, devicePath, path, eventLog, receiverType, receiverSettings);
  if (started) {
    try {
      m_thread = std::thread([this] { ScanThreadProc(); });
    } catch (const std::system_error&) {
      // The acquisition is already running when thread creation throws, so it has to be stopped
      // here; no scan thread exists to do it.
      started = false;
      m_acquire.Stop();
    }
  }
  if (!started) {
    // Puts the flags back to the ended state, so that a failed start does not look like a running
    // scan.
    m_status.SetFlags(true, true);
    return false;
  }
  Log("Scan thread started");
  return true;
}

// A scan whose stop was requested may still be finishing its frame: it must
// end before a new scan takes its state, or it would carry on with it.
void CGvarscan::JoinEndingScan() {
  if (!m_thread.joinable()) return;
  // Stopping the acquisition first lets GetNextBlock leave its wait for a block; a bare join could
  // wait for as long as data keeps coming.
  m_acquire.Stop();
  m_thread.join();
}

bool CGvarscan::Start(int mode, const std::string& devicePath, const std::string& level0Folder,
                      const std::string& fileName, int red, int green, int blue, int grey, PLBmp* copyBitmap,
                      PLBmp* displayBitmap, IGvarScanDisplay* imageControl) {
  // A running scan is left as it is: the call succeeds but its arguments are ignored.
  if (IsRunning()) return true;
  // Or the Stop waiting for the last scan would wait as long as this one runs.
  if (m_waitingStops > 0) return false;
  JoinEndingScan();
  if (!SetViewChannels(red, green, blue, grey)) return false;
  m_mode = mode;
  m_macroScan = false;
  // Cleared before StartScan, whose BeginImage can already fail, and so that status texts are
  // shown again.
  m_failure = false;
  m_wasStopped = false;
  m_eventLog = m_applicationLog;
  m_copyBitmap = copyBitmap;
  m_displayBitmap = displayBitmap;
  m_imageControl = imageControl;
  return StartScan(mode, devicePath, level0Folder, fileName, m_eventLog, m_settings.receiverType,
                   m_settings.receiverSettings);
}

bool CGvarscan::StartMacroScan(const std::string& level0Folder, const std::string& fileName,
                               const GVAR_MACRO_SCAN& macro, PLBmp* displayBitmap) {
  if (IsRunning()) return true;
  // Or the Stop waiting for the last scan would wait as long as this one runs.
  if (m_waitingStops > 0) return false;
  JoinEndingScan();
  if (!SetViewChannels(macro.redChannel, macro.greenChannel, macro.blueChannel, macro.greyChannel)) return false;
  m_mode = 2;
  m_macroScan = true;
  m_failure = false;
  m_wasStopped = false;
  // Stays false until ScanLoop can judge a frame against the macro; from then on it stays true for
  // the rest of the scan.
  m_imageOutputWanted = false;
  m_macro = macro;
  m_eventLog = CAcquireLogSink();
  m_copyBitmap = nullptr;
  m_displayBitmap = displayBitmap;
  m_imageControl = nullptr;
  return StartScan(2, std::string(), level0Folder, fileName, CAcquireLogSink(), -1, nullptr);
}

void CGvarscan::Stop() {
  // Taken before the wait, since afterwards the scan has ended either way and the steps below
  // could not tell a forced stop from a natural end.
  const bool running = IsRunning();
  if (running) {
    m_wasStopped = true;
    SetStopRequested(true);
  }
  if (m_thread.joinable()) {
    // While this count is above zero, a Start dispatched by PumpMessages is refused. It is a count
    // rather than a flag because such a message may call Stop again, nesting the waits.
    ++m_waitingStops;
    m_acquire.Stop();
    // The window keeps answering while the scan thread finishes its frame
    // (the level 0 file, the copy for post-processing).
    while (!m_status.WaitUntilStopped(kStopPollMs)) PumpMessages(5);
    --m_waitingStops;
    // A Stop from those messages may have joined it already.
    if (m_thread.joinable()) m_thread.join();
  }
  if (running) {
    Log("Scan thread force stopped");
    m_status.SetFlags(true, true);
  }
  SetStatusText("Idle");
}

void CGvarscan::ScanThreadProc() {
  if (m_mode == 0) SetCurrentThreadPriority(ThreadPriority::highest);
  SetStatusText("Starting scan...");
  while (IsRunning()) ScanLoop();
  // A record still waiting for the finished list is handed over before the
  // thread ends; one that cannot be is at least named in the log.
  for (int attempt = 0; attempt < 15 && !HandOverRecords(); ++attempt) {
  }
  // Reached with entries only if all 15 attempts left some behind; clearing the list then deletes
  // those records.
  for (const auto& node : m_unhanded)
    LogApplication("[SCAN] Finished image could not be handed over: " + node->currentLevel0Path);
  m_unhanded.clear();
  m_acquire.Stop();
  Log("Stopping scan thread");
  SetStopRequested(true);
  // Set after the records and the acquisition are dealt with, because Stop waits for this state
  // before it joins.
  SetStopped(true);
  SetStatusText("Idle");
}

// Outside a frame, the loop looks for a documentation block that opens one; inside, each pass
// handles one such block and then the imager blocks 1 to 10 after it. It returns once the scan is
// no longer running, and a frame still open then is ended on the way out.
void CGvarscan::ScanLoop() {
  HandOverRecords();
  bool writing = false;
  CLevel0File& file = m_level0File;
  bool ok = true;
  bool inImage = false;
  bool frameEnded = false;
  int id = 255;
  m_timeStored = false;
  m_formatStored = false;
  {
    CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
    if (guard) {
      m_missingBlocks = m_goodBlocks = m_otherBlocks = 0;
      m_newImage = true;
      m_reset = true;
    }
  }

  while (IsRunning()) {
    bool gotBlock = false;
    GetNextBlock(&writing, &file, &ok, &gotBlock, &id);

    if (gotBlock && ok && inImage) {
      int sad = 0;
      {
        CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
        sad = m_sadCounter;
      }
      // The limit itself is tolerated: with the default of 4000, a count of 4001 ends the frame.
      // The scan goes on, and if the block in hand is a documentation block it can open the next
      // frame below.
      if (sad > m_settings.maxIdleBlocks) {
        LogApplication(Format("[SCAN] Stopping scan - SAD block count has exceeded %d", m_settings.maxIdleBlocks));
        EndScan(&writing, &file);
        inImage = false;
        frameEnded = true;
      } else if (IsBlockOverrun()) {
        LogApplication("[SCAN] Stopping scan - block overrun seen");
        EndScan(&writing, &file);
        inImage = false;
        frameEnded = true;
      }
    }

    {
      const NavigationFields current = CurrentNavigationFields();
      CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
      m_currentNavigation = current;
    }
    // Without valid navigation the block is treated as having no id, so it can neither open nor
    // close a frame.
    if (!m_currentNavigation.valid) id = 255;

    if (!ok) {
      SetStopRequested(true);
      break;
    }
    // Other blocks were already recorded and decoded by HandleBlock; here they have no further
    // effect.
    if (id != kGvarDocumentationId) continue;

    if (!inImage) {
      {
        CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
        m_frameNavigation = m_currentNavigation;
      }
      bool wanted = true;
      if (m_macroScan) {
        // There are two ways to accept a frame: an animation with source 0 compares level 0 name
        // stems, anything else asks whether the frame covers the macro's area.
        const bool identicalFormat = m_macro.animation && m_macro.frameSource == 0;
        if (!identicalFormat) {
          if (m_frameNavigation.valid) {
            m_imageOutputWanted = true;
            const NavigationFields& f = m_frameNavigation;
            const bool contains = m_macro.firstLine >= f.firstLine && m_macro.lastLine <= f.lastLine &&
                                  m_macro.firstPixel >= f.firstColumn && m_macro.lastPixel <= f.lastColumn;
            if (!contains) SetStopRequested(true);
          }
        } else {
          std::string name;
          bool found = false;
          {
            CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
            if (guard && m_level0NameFound) {
              found = true;
              name = m_level0Name;
            }
          }
          // While the name is not yet known, no frame is opened and the next documentation block
          // tries again.
          if (found) {
            m_imageOutputWanted = true;
            std::string stem, referenceStem;
            if (!Level0NameStem(name, &stem) || !Level0NameStem(m_macro.referenceLevel0File, &referenceStem) ||
                stem != referenceStem)
              SetStopRequested(true);
          }
        }
        wanted = m_imageOutputWanted;
      }
      if (wanted) {
        // This documentation block is the frame's first, so it is passed on to be recorded at the
        // start of the level 0 file.
        BeginImage(&writing, &file, true);
        if (!m_failure) {
          inImage = true;
          frameEnded = false;
        } else {
          SetStopRequested(true);
        }
      }
    } else {
      const bool formatUnchanged = IsFrameFormatUnchanged();
      const bool timeUnchanged = IsFrameStartTimeUnchanged();
      bool ended = true;
      // A new format or start time means this block already belongs to the
      // next frame; a frame-end bit closes the frame it ends.
      bool nextFrameBegins = true;
      // The checks have an order: format, then start time, then end bit. A change found by one of
      // the first two clears the stored flag of the other, while the end bit clears both.
      if (!formatUnchanged) {
        LogApplication("[SCAN] Stopping scan - new image format detected");
        m_timeStored = false;
      } else if (!timeUnchanged) {
        LogApplication("[SCAN] Stopping scan - frame start time changed");
        m_formatStored = false;
      } else if (IsFrameEndBitSet()) {
        LogApplication("[SCAN] Stopping scan - frame end bit detected");
        m_formatStored = false;
        m_timeStored = false;
        nextFrameBegins = false;
      } else {
        ended = false;
      }
      if (ended) {
        frameEnded = true;
        inImage = false;
        // m_frameNavigation still describes the closing frame during this call; it is replaced
        // only afterwards.
        EndScan(&writing, &file);
        // A file scan stops at the first frame end found here, while live ingest prepares the next
        // frame at once.
        if (m_mode != 0) {
          SetStopRequested(true);
        } else {
          {
            CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
            m_frameNavigation = m_currentNavigation;
          }
          // inImage stays false, so the next documentation block opens the frame through the
          // branch above. Until then blocks are handled but not checked for gaps.
          BeginImage(&writing, &file, nextFrameBegins);
          if (m_failure)
            SetStopRequested(true);
          else
            frameEnded = false;
        }
      }
    }

    if (inImage && IsRunning()) {
      // e is the block id expected next, from 1 to 10; passing 10 completes the line.
      int e = 1;
      bool lineHasEntry = false;
      while (IsRunning() && ok) {
        bool got = false;
        int m = 255;
        GetNextBlock(&writing, &file, &ok, &got, &m);
        if (got) {
          const int visibleLine = LineNumber(nullptr);
          CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
          if (guard) {
            if (m == e) {
              ++m_goodBlocks;
              // These ids count as other blocks and leave e alone, so the expected sequence
              // continues after them.
              ++e;
            } else if ((e == 1 && m == 11) || m == 15) {
              ++m_otherBlocks;
            } else {
              // o is the last missing id. With e = 8, a documentation block gives o = 10 and the
              // entry "8-10"; with e = 5 and m = 7, o is 6 and the entry is "5-6".
              const int o = m == kGvarDocumentationId ? 10 : m - 1;
              const std::string entry = e == o ? Format("%d", e) : Format("%d-%d", e, o);
              // When ids wrap, 11 is added in place of 1: e = 5 and m = 3 give o = 2 and 2 - 5 +
              // 11 = 8, namely 5 to 10 plus 1 and 2. The documentation block between them is not
              // counted.
              m_missingBlocks += o >= e ? o - e + 1 : o - e + 11;
              if (!lineHasEntry) {
                // Starts a report row with the line number; further gaps in the same line are
                // appended with commas, as in "5-6, 9".
                m_missingReport += Format("\r\n%d\t", visibleLine) + entry;
                lineHasEntry = true;
              } else {
                m_missingReport += ", " + entry;
              }
              m_newImage = true;
              if (m == kGvarDocumentationId) {
                // The documentation block begins another line, so the count restarts and the next
                // gap gets its own row.
                e = 1;
                lineHasEntry = false;
              } else {
                e = m + 1;
              }
            }
          }
        }
        // After block 10 the outer loop takes over again to examine the next documentation block;
        // an overrun also returns there, where the frame is ended.
        if (e > 10 || IsBlockOverrun()) break;
      }
    }
  }

  if (inImage && !frameEnded) {
    LogApplication(m_macroScan ? "[SCAN] Stopping macro scan - exit routine" : "[SCAN] Stopping scan - exit routine");
    EndScan(&writing, &file);
  } else if (writing || file.IsCut()) {
    // A level 0 file opened for a next frame that never began holds no frame.
    const std::string path = file.Path();
    // The hold can be taken once the file is closed, and it lives to the end of this branch, so
    // the file stays locked during its removal.
    file.Close();
    const std::shared_ptr<CLevel0Hold> hold = file.TakeHold();  // let go once removed
    file.ForgetCut();
    writing = false;
    RemoveTemporaryLevel0File(path);
  }
}

void CGvarscan::GetNextBlock(bool* writing, CLevel0File* file, bool* ok, bool* gotBlock, int* blockId) {
  *ok = true;
  *gotBlock = false;
  *blockId = 255;
  if (!IsRunning()) {
    *ok = false;
    return;
  }
  WORD id = 255;
  bool hasLineDocumentation = false;
  LONG length = 0;
  for (;;) {
    if (m_acquire.GetBlock(&id, &hasLineDocumentation, &length)) break;
    if (!m_acquire.IsRunning()) {
      // The acquisition may have queued its last block after our first look.
      if (m_acquire.GetBlock(&id, &hasLineDocumentation, &length)) break;
      // The acquisition has ended and its queue is empty, which is how a file scan reaches the end
      // of its data.
      SetStopRequested(true);
      *ok = false;
      return;
    }
    if (m_mode == 0)
      SleepMs(5);
    else
      m_acquire.WaitForBlock(5);
  }
  // Larger ids collapse to 255, the value that also means no block, so callers must use gotBlock
  // to tell the two apart.
  const int clampedId = std::min<int>(id, 255);
  *gotBlock = true;
  *blockId = clampedId;
  // The data pointer is valid only until the next GetBlock. Passing the owning buffer lets a plane
  // keep its line without a copy. HandleBlock may clear ok although gotBlock stays true.
  HandleBlock(m_acquire.GetBlockData(), length, clampedId, hasLineDocumentation, writing, file, ok,
              m_acquire.GetBlockBuffer());
  if (m_mode == 0) SleepMs(5);
}

// Reading also resets: 3 good blocks followed by 2 more are returned as 3 and then 2, so a second
// reader would take counts from the first. On a lock timeout nothing is written or cleared, and
// the counts wait for the next call.
bool CGvarscan::GetCounters(bool* displayUpdated, bool* blockArrived, bool* newImage, bool* reset, int* always0,
                            int* missingBlocks, int* otherBlocks, int* goodBlocks) {
  CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
  if (!guard) return false;
  // Both flags are consumed even when the caller passes null for them.
  const bool updated = m_displayUpdated.exchange(false);
  const bool arrived = m_blockArrived.exchange(false);
  if (displayUpdated) *displayUpdated = updated;
  if (blockArrived) *blockArrived = arrived;
  if (newImage) *newImage = m_newImage;
  if (reset) *reset = m_reset;
  if (always0) *always0 = 0;
  if (missingBlocks) *missingBlocks = m_missingBlocks;
  if (otherBlocks) *otherBlocks = m_otherBlocks;
  if (goodBlocks) *goodBlocks = m_goodBlocks;
  // The main window adds each read to its own totals.
  m_newImage = m_reset = false;
  m_missingBlocks = m_otherBlocks = m_goodBlocks = 0;
  return true;
}
