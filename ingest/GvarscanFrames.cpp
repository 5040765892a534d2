/*
 * Opens and closes the frames of a scan. BeginImage resets the per-frame state and may open a
 * locked temporary level 0 file; EndScan closes that file, settles its name or removes it, and
 * copies picture, navigation and calibrations into a record. Records wait in m_unhanded until
 * HandOverRecords can move them under m_finishedLock to m_finished, where GetFinishedImage
 * collects them. The lock on a recorded file travels with its record as a CLevel0Hold, so the file
 * stays held after EndScan returns.
 */
#include "ingest/Gvarscan.h"

#include <fcntl.h>
#include <sys/file.h>

#include "imaging/PLAnyBmp.h"
#include "ingest/GvarDocumentationLayout.h"
#include "ingest/GvarscanInternal.h"
#include "platform/files/FreeSpace.h"
#include "platform/files/TempFiles.h"

// Frames: where one begins and ends, its level 0 file and the finished-image
// record handed to the application.

using namespace gvarscan;

// Closes the descriptor but leaves the file on disk. After Close there is nothing left to do here,
// because the descriptor has passed to the hold.
CGvarscan::CLevel0File::~CLevel0File() {
  if (m_fd >= 0) ::close(m_fd);
}

// Lets go of the former descriptor, hold and path before opening anew. The cut flag is not
// touched; EndScan clears it.
bool CGvarscan::CLevel0File::Create(const std::string& folder) {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_hold.reset();
  m_path.clear();
  // Locked from the moment it exists: no start of another copy of the
  // program takes the frame while it is recorded.
  m_fd = OpenLockedTempFile(folder, "GVS", &m_path);
  return m_fd >= 0;
}

// Repeats until everything is written, as write may take less than asked: if 600 of 1000 bytes go
// out, the next call offers the remaining 400. An interrupted call is retried. After a failure,
// part of the data may already be in the file.
bool CGvarscan::CLevel0File::Write(const BYTE* data, std::size_t size, int* error) {
  while (size > 0) {
    const ssize_t n = ::write(m_fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = errno;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool CGvarscan::CLevel0File::Close() {
  if (m_fd < 0) return true;
  // EINVAL means that the descriptor does not support syncing, which is not counted as a failed
  // write.
  bool ok = ::fsync(m_fd) == 0 || errno == EINVAL;
  // The written file stays held until it has its final name, now shared so
  // that the program's re-scans can read it. The exclusive lock turns into a
  // shared one without being let go, and a read-only descriptor of the same
  // file takes it over, so that the writer's close still reports its error.
  int held = m_fd;
  // Opening through /proc gives a separate open file with a lock of its own. The writer's lock
  // must therefore be shared first, or the reader's non-blocking request would be refused.
  if (::flock(m_fd, LOCK_SH) == 0) {
    const int reader = ::open(("/proc/self/fd/" + std::to_string(m_fd)).c_str(), O_RDONLY | O_CLOEXEC);
    if (reader >= 0 && ::flock(reader, LOCK_SH | LOCK_NB) == 0) {
      held = reader;
      ok = ::close(m_fd) == 0 && ok;
    } else if (reader >= 0) {
      ::close(reader);
    }
  }
  m_fd = -1;
  // If the handover did not work, held is still the writer's descriptor; it goes to the hold
  // unclosed, and the result then reflects only the sync.
  m_hold = std::make_shared<CLevel0Hold>(held);
  return ok;
}

// The flag outlasts the descriptor: BeginImage sees it and opens no second file, and EndScan sees
// it and still names or removes what was written.
void CGvarscan::CLevel0File::Cut() {
  Close();
  m_cut = true;
}

// The error comes in as a value because Cut makes further system calls, which could overwrite
// errno before the message is built.
void CGvarscan::CutLevel0File(bool* writing, CLevel0File* file, int error) {
  file->Cut();
  *writing = false;
  ReportError(std::string("Error: ") + std::strerror(error));
}

bool CGvarscan::IsBlockOverrun() {
  CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
  if (!guard) return false;
  // Slots 0 to 10 cover documentation blocks and the ids up to 10; text messages, id 11, and
  // higher ids do not count towards an overrun.
  for (int i = 0; i <= 10; ++i)
    if (m_blockCounters[i] > static_cast<DWORD>(kBlockOverrunLimit)) return true;
  return false;
}

bool CGvarscan::IsFrameFormatUnchanged() {
  // Without two valid sets of limits there is no evidence of a change, so the format counts as
  // unchanged. The first valid pair is let through as well and only sets m_formatStored.
  if (!m_frameNavigation.valid || !m_currentNavigation.valid) return true;
  if (!m_formatStored) {
    m_formatStored = true;
    return true;
  }
  return m_frameNavigation.firstLine == m_currentNavigation.firstLine &&
         m_frameNavigation.lastLine == m_currentNavigation.lastLine &&
         m_frameNavigation.firstColumn == m_currentNavigation.firstColumn &&
         m_frameNavigation.lastColumn == m_currentNavigation.lastColumn;
}

bool CGvarscan::IsFrameStartTimeUnchanged() {
  if (!m_documentationValid) return true;
  CUtcTime start;
  if (!GetBlockTime(6, &start)) return true;
  // The stored time is replaced on each successful call, so a new start time is reported as a
  // change once and the next call with the same time returns true again.
  const bool unchanged = !m_timeStored || start == m_storedStartTime;
  m_storedStartTime = start;
  m_timeStored = true;
  return unchanged;
}

// The end bit counts only if the block that carried it passed its checksum.
bool CGvarscan::IsFrameEndBitSet() { return m_documentationValid && m_frameEndBit; }

void CGvarscan::BeginImage(bool* writing, CLevel0File* file, bool recordCurrentBlock) {
  m_displayChannel = GetDisplayChannel();
  {
    // The spacecraft votes and block counters start from zero, so the file name and the overrun
    // test rest on this frame alone.
    CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
    if (guard) {
      m_missingReport = "Line\tBlocks";
      m_blockCounters.fill(0);
      m_spacecraftCounters.fill(0);
      m_frameLines = m_frameFirstLine = m_frameFirstColumn = 0;
      m_imageCreated = false;
      m_displayUpdated = false;
      m_blockArrived = false;
      m_line = 0;
      m_sadCounter = 0;
      m_scanCount.fill(0);
      m_lineWidth.fill(0);
      m_samplesPerLine.fill(0);
      m_newImage = true;
    }
  }

  // A cut file holds the start of this frame already.
  if (m_mode == 0 && !*writing && !file->IsCut() && !m_failure) {
    const std::string folder = MakePath(m_level0Folder, std::string(), true);
    std::uint64_t free = 0;
    // Free space that cannot be read is treated as too little. m_failure then keeps later frames
    // from trying to open a file here.
    if (!GetFreeSpace(m_level0Folder, &free) || free <= kMinimumFreeSpace) {
      ReportError("Error: Insufficient disk space");
      m_failure = true;
    } else if (!file->Create(folder.empty() ? m_level0Folder : folder)) {
      // Create can fail with a path already set, so a file that may have been left behind is
      // removed.
      if (!file->Path().empty()) ::unlink(file->Path().c_str());
      ReportError("Error: Could not create temporary level 0 file");
      m_failure = true;
    } else {
      *writing = true;
      m_currentLevel0Path = file->Path();
      LogApplication("[SCAN] Capturing new image " + file->Path());
      // The documentation block that begins the frame belongs in its level
      // 0 file, which would otherwise begin with the block after it.
      if (recordCurrentBlock && m_currentBlockId == kGvarDocumentationId) {
        // HandleBlock saw this block before recording was on, so it is put together again from the
        // stored header and data and written as the first block of the file.
        std::vector<BYTE> block(m_header);
        block.insert(block.end(), m_blockData, m_blockData + m_dataLength);
        int error = 0;
        if (!file->Write(block.data(), block.size(), &error)) CutLevel0File(writing, file, error);
      }
    }
  }

  CUtcTime now(static_cast<std::int64_t>(std::time(nullptr)));
  CUtcTime imageTime = now;
  // Time code 6 is used only if the settings ask for it and it decodes; otherwise the clock time
  // at which the frame began stands.
  if (m_settings.imageTimeFromStream && !GetBlockTime(6, &imageTime)) imageTime = now;
  m_imageTime = imageTime;

  CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
  if (guard) {
    // Clearing the name and its flag makes HandleBlock look for a name again, and messages now
    // gather for the new frame.
    m_text.clear();
    m_textImageTime = imageTime;
    m_level0NameFound = false;
    m_level0Name.clear();
  }
}

// Writes the counters and fields at fixed little-endian offsets. The caller must hold
// m_statisticsLock, as MakeRecord does. The array is zeroed first, so gaps such as the two bytes
// after each detector index read zero.
void CGvarscan::FillSummary(std::array<BYTE, kGvarDocumentationSummarySize>* summary) {
  using namespace gvar_doc;
  BYTE* s = summary->data();
  std::memset(s, 0, summary->size());
  for (int i = 0; i < 20; ++i) PutLittleEndian16(s + kSummarySpacecraftCounters + 2 * i, m_spacecraftCounters[i]);
  for (int j = 0; j < kDetectorCount; ++j) {
    BYTE* r = s + kSummaryDetectorRecords + kSummaryDetectorRecordSize * j;
    PutLittleEndian16(r, static_cast<std::uint16_t>(m_detectorRecords[j].index));
    PutFloat(r + 4, m_detectorRecords[j].bias);
    PutFloat(r + 8, m_detectorRecords[j].scale);
  }
  for (int i = 0; i < 32; ++i) {
    std::uint32_t scanCount = static_cast<std::uint32_t>(m_scanCount[i]);
    // Slot 0 carries the two line documentation words in place of a scan count, the detector word
    // in the upper half: detector 2 and channel 3 give 2 * 65536 + 3 = 131075.
    if (i == 0) scanCount = m_channelWord | (static_cast<std::uint32_t>(m_detectorWord) << 16);
    PutLittleEndian32(s + kSummaryScanCounts + 4 * i, scanCount);
    PutLittleEndian32(s + kSummaryLineWidths + 4 * i, static_cast<std::uint32_t>(m_lineWidth[i]));
    PutLittleEndian32(s + kSummarySamplesPerLine + 4 * i, static_cast<std::uint32_t>(m_samplesPerLine[i]));
  }
  PutLittleEndian32(s + kSummaryFrameEnd, m_frameEndBit ? 1 : 0);
  PutLittleEndian32(s + kSummaryDocumentationValid, m_documentationValid ? 1 : 0);
}

// Builds the record mostly from the m_finished fields, so EndScan must fill them before it calls
// this.
void CGvarscan::MakeRecord(const std::string& currentPath, const std::string& finalPath,
                           std::shared_ptr<CLevel0Hold> hold) {
  auto node = std::make_unique<FILESNODE>();
  node->level0Hold = std::move(hold);
  node->currentLevel0Path = currentPath;
  node->finalLevel0Path = finalPath;
  node->navigation = m_finishedNavigation;
  // Without a display bitmap, or if its lock times out, the record keeps its default width and
  // height.
  if (m_displayBitmap && m_displayBitmap->Lock(kDisplayTimeoutMs)) {
    node->width = static_cast<std::int16_t>(m_displayBitmap->GetWidth());
    node->height = static_cast<std::int16_t>(m_displayBitmap->GetHeight());
    m_displayBitmap->Unlock();
  }
  node->imageTime = m_imageTime;
  node->colour = m_colour ? 1 : 0;
  node->satellite = static_cast<std::int16_t>(m_finishedSatellite);
  node->displayChannel = static_cast<std::int16_t>(m_finishedDisplayChannel);
  node->redChannel = static_cast<std::int16_t>(m_finishedRed);
  node->greenChannel = static_cast<std::int16_t>(m_finishedGreen);
  node->blueChannel = static_cast<std::int16_t>(m_finishedBlue);
  node->greyChannel = static_cast<std::int16_t>(m_finishedGrey);
  node->columnScale = m_finishedColumnScale;
  node->rowScale = m_finishedRowScale;
  node->rowRecords = m_finishedRowRecords;
  node->calibrations = m_finishedCalibrations;
  {
    CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
    if (guard) FillSummary(&node->documentationSummary);
  }
  node->drawnRows = m_drawn;
  // Recorded frames do not raise m_imagesFinished, so the lower bound of 1 numbers them as the
  // first image of their file.
  node->imageInFile = std::max(1, m_imagesFinished);
  node->picture = std::move(m_finishedPicture);
  m_unhanded.push_back(std::move(node));
  // A failed handover loses nothing: the record stays in m_unhanded and goes out, in order, with
  // the next successful call.
  HandOverRecords();
}

bool CGvarscan::HandOverRecords() {
  if (m_unhanded.empty()) return true;
  CTimedLockGuard guard(m_finishedLock, kStatisticsTimeoutMs);
  if (!guard) return false;
  for (auto& node : m_unhanded) m_finished.push_back(std::move(node));
  m_unhanded.clear();
  return true;
}

void CGvarscan::RemoveTemporaryLevel0File(const std::string& path) {
  // A file that is already gone counts as removed.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) ReportError("Error: Could not remove temporary level 0 file");
}

void CGvarscan::EndScan(bool* writing, CLevel0File* file) {
  {
    CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
    m_sadCounter = 0;
  }
  // A frame cut short by a write error ends as one cut short by a crash
  // does at the next start: what was written is named, or removed when too
  // small, as a whole frame's file is.
  const bool cut = file->IsCut();
  const bool wasWriting = *writing || cut;
  // Path and recording state are read before the file is closed and its flags cleared, since the
  // naming step below needs them.
  const std::string temporaryPath = file->Path();
  if (*writing) {
    if (!file->Close()) ReportError("Error: Could not close temporary raw file");
    *writing = false;
  }
  // Held until the record's file has its final name, or until it is removed here.
  std::shared_ptr<CLevel0Hold> hold = file->TakeHold();
  file->ForgetCut();

  // Dropped first, so that a frame whose picture cannot be copied hands over none instead of that
  // of an earlier frame.
  m_finishedPicture.reset();
  if (m_imageCreated && m_displayBitmap) {
    if (!m_macroScan && m_copyBitmap && m_displayBitmap->Lock(kDisplayTimeoutMs)) {
      if (m_displayBitmap->GetWidth() > 0 && m_displayBitmap->GetHeight() > 0) {
        LogApplication("[SCAN] Copying end-scan image for post processing");
        if (m_copyBitmap->Lock(kDisplayTimeoutMs)) {
          // A failed copy is logged and the record goes out without a picture. Catching it here
          // also makes sure that both bitmaps are unlocked below.
          try {
            m_copyBitmap->CopyInFormat(*m_displayBitmap, m_displayBitmap->GetPixelFormat());
            // The copy bitmap serves the next image too; the record keeps its own.
            auto picture = std::make_shared<PLAnyBmp>();
            picture->CopyInFormat(*m_displayBitmap, m_displayBitmap->GetPixelFormat());
            m_finishedPicture = std::move(picture);
          } catch (const PLTextException& e) {
            LogApplication(std::string("[SCAN] Could not copy the finished image: ") + e.what());
          }
          m_copyBitmap->Unlock();
        }
      }
      m_displayBitmap->Unlock();
    }
  } else if (!m_imageCreated) {
    // Nothing was drawn for this frame, so the display and the copy bitmap are cleared and do not
    // go on showing the previous image.
    if (m_imageControl) {
      if (m_imageControl->Lock(kDisplayTimeoutMs)) {
        m_imageControl->ClearImage();
        m_imageControl->Unlock();
      }
      m_imageControl->Refresh();
    } else if (m_displayBitmap && m_displayBitmap->Lock(kDisplayTimeoutMs)) {
      m_displayBitmap->Clear();
      m_displayBitmap->Unlock();
    }
    if (m_copyBitmap && m_copyBitmap->Lock(kDisplayTimeoutMs)) {
      m_copyBitmap->Clear();
      m_copyBitmap->Unlock();
    }
  }
  // Taken for every frame, drawn or not, so that a record never carries the
  // navigation and calibrations of an earlier frame.
  m_finishedSatellite = m_satellite;
  m_finishedDisplayChannel = m_displayChannel;
  m_finishedRed = m_red;
  m_finishedGreen = m_green;
  m_finishedBlue = m_blue;
  m_finishedGrey = m_grey;
  m_finishedColumnScale = m_columnScale;
  m_finishedRowScale = m_rowScale;
  FillFinishedNavigation(&m_finishedNavigation);
  const int channels[3] = {m_colour ? m_red : m_grey, m_green, m_blue};
  for (int i = 0; i < 3; ++i) {
    m_calibrations[i].Reset();
    // A grey image uses only the first calibration, set to the grey channel; the other two are
    // just reset. A colour image sets up red, green and blue.
    if (i == 0 || m_colour) {
      m_calibrations[i].SetSpacecraft(m_satellite);
      m_calibrations[i].SetChannel(channels[i]);
      m_calibrations[i].SetDefaultCoefficients();
    }
  }
  m_finishedCalibrations = m_calibrations;
  m_finishedRowRecords = m_rowRecords;

  if (!wasWriting) {
    // A frame that was not recorded gets a record only if there is a display. It names the scanned
    // file and has no final path.
    if (m_displayBitmap || m_imageControl) {
      ++m_imagesFinished;
      MakeRecord(m_fileName, std::string());
      // With lastImage 3 the scan is asked to stop once the third image is finished; 0 sets no
      // limit.
      if (m_macroScan && m_macro.lastImage > 0 && m_imagesFinished >= m_macro.lastImage) SetStopRequested();
    }
  } else {
    std::string name;
    {
      CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
      if (guard && m_level0NameFound) name = m_level0Name;
    }
    // A frame that never gave a plausible name is noise: a name made without
    // the check (spacecraft 0, empty extents) could collide with another.
    if (name.empty()) name = MakeLevel0FileName(true);
    if (name.empty() || name[0] == '?') {
      ReportError("Error: No image saved - could not uniquely name (noisy data?)");
      RemoveTemporaryLevel0File(temporaryPath);
    } else {
      struct stat st {};
      // A file whose size cannot be read counts as 0 bytes in the check below.
      const std::int64_t size = ::stat(temporaryPath.c_str(), &st) == 0 ? st.st_size : 0;
      if (cut)
        LogApplication("[SCAN] Level 0 file cut short by a write error: " + std::to_string(size) +
                       " bytes of the frame recorded");
      if (IsKeptLevel0Size(size)) {
        const std::string finalPath = MakePath(m_level0Folder, name);
        m_currentLevel0Path = finalPath;
        LogApplication("[SCAN] Attempting end of scan for " + finalPath);
        // The file is not renamed here: the record carries both paths, and the hold moves along
        // with it so that the file stays locked meanwhile.
        MakeRecord(temporaryPath, finalPath, std::move(hold));
      } else {
        LogApplication("[SCAN] Error: No image saved - less than 5MB in size");
        RemoveTemporaryLevel0File(temporaryPath);
      }
    }
  }
  // A macro scan draws lines of the next frame only once output has been asked for again.
  m_imageOutputWanted = false;
}

// Runs a second scanner over the file in mode 2 and takes the name it settled on. The name is
// cleared first, so it is empty when the scan cannot start or finds no plausible name.
bool CGvarscan::NameRecordedLevel0File(const std::string& path, std::string* name) {
  if (!name) return false;
  name->clear();
  // Without a display nothing is drawn and no record made: the scan only
  // reads the blocks, and the name is found in them as in a live ingest.
  CGvarscan scanner;
  if (!scanner.Start(2, std::string(), std::string(), path, 1, 1, 1, 0, nullptr, nullptr, nullptr)) return false;
  while (!scanner.WaitUntilStopped(kStatisticsTimeoutMs)) {
  }
  // The scan thread has to be finished before its result is read.
  scanner.JoinEndingScan();
  CTimedLockGuard guard(scanner.m_statisticsLock, kStatisticsTimeoutMs);
  if (!guard || !scanner.m_level0NameFound) return false;
  *name = scanner.m_level0Name;
  return true;
}

bool CGvarscan::GetFinishedImage(FILESNODE** record) {
  if (!record) return false;
  CTimedLockGuard guard(m_finishedLock, kStatisticsTimeoutMs);
  if (!guard || m_finished.empty()) return false;
  // The caller owns the record and may pass the previous one back in; that one is deleted only
  // when a new one is ready. *record must therefore be null or a record from new, and it is left
  // as it was when the call returns false.
  delete *record;
  *record = m_finished.front().release();
  m_finished.pop_front();
  return true;
}

// The text covers the current frame only, as BeginImage starts it again with just the column
// headings.
bool CGvarscan::GetMissingBlocksReport(std::string* report) {
  CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
  if (!guard || !report) return false;
  *report = m_missingReport;
  return true;
}
