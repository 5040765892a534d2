#include "ingest/Gvarscan.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "imaging/PLBmp.h"
#include "imaging/PLTextException.h"
#include "platform/threads/Thread.h"
#include "station/Paths.h"

namespace {

constexpr int kBlockBufferSize = 41070;
// The documentation block's furthest field ends here; shorter blocks read
// zeros beyond what they carry.
constexpr int kDocumentationFieldsEnd = 6750;

int BigEndian16(const BYTE* p) { return static_cast<std::int16_t>((p[0] << 8) | p[1]); }

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string Format(const char* format, int a) {
  char text[64];
  std::snprintf(text, sizeof text, format, a);
  return text;
}

std::string Format(const char* format, int a, int b) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

struct ChannelSample {
  int plane = -1;  // -1: no data for this channel
  int detectorLine = 1;
  int record = -1;  // -1: no detector record
};

// Where a channel's samples lie for a satellite; the second choice of a pair
// applies from block 7 on.
ChannelSample SampleOf(int channel, int satellite, int blockId) {
  const bool late = blockId >= 7;
  ChannelSample s;
  if (channel == 1) {
    s.plane = 2;
    return s;
  }
  const bool goes12or13 = satellite == 12 || satellite == 13;
  const bool goes14or15 = satellite == 14 || satellite == 15;
  if (goes12or13 || goes14or15) {
    switch (channel) {
      case 2: s = {0, late ? 2 : 1, late ? 1 : 0}; break;
      case 3: s = {0, late ? 4 : 3, late ? 3 : 2}; break;
      case 4: s = {1, late ? 2 : 1, late ? 5 : 4}; break;
      case 5:
        if (goes14or15)
          s = {1, late ? 4 : 3, 6};
        else
          s = {1, 3, 6};
        break;
      default: break;  // channel 6 of GOES 12 and 13 has no samples here
    }
    return s;
  }
  switch (channel) {
    case 2: s = {1, late ? 2 : 1, late ? 5 : 4}; break;
    case 3: s = {1, 3, 6}; break;
    case 4: s = {0, late ? 2 : 1, late ? 1 : 0}; break;
    case 5: s = {0, late ? 4 : 3, late ? 3 : 2}; break;
    default: break;
  }
  return s;
}

bool IsInfraredChannel(int channel, int satellite) {
  if (channel >= 2 && channel <= 5) return true;
  return channel == 6 && satellite >= 12 && satellite <= 15;
}

// Channels drawn on two display rows per line: their blocks carry two
// detectors per pair of scan lines.
bool HasSecondPass(int channel, int satellite) {
  if (satellite == 12 || satellite == 13) return channel >= 2 && channel <= 4;
  if (satellite == 14 || satellite == 15) return channel >= 2 && channel <= 6;
  return channel == 2 || channel == 4 || channel == 5;
}

void PutLittleEndian16(BYTE* p, std::uint32_t v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}

void PutLittleEndian32(BYTE* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

void PutFloat(BYTE* p, float f) {
  std::uint32_t v;
  std::memcpy(&v, &f, 4);
  PutLittleEndian32(p, v);
}

std::uint64_t StatvfsFreeSpace(const std::string& folder) {
  struct statvfs st {};
  if (statvfs(folder.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

// The part of a level 0 name from "GV_" up to the first "[" or "." after it.
bool Level0NameStem(const std::string& name, std::string* stem) {
  // Only the file's own name: folders of a path may hold dots.
  std::string upper = name;
  GetFileNameFromPath(name, &upper);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::size_t start = upper.find("GV_");
  const std::size_t end = upper.find_first_of("[.");
  if (start == std::string::npos || end == std::string::npos || end <= start) return false;
  *stem = upper.substr(start, end - start);
  return true;
}

std::string MakeTemporaryLevel0Path(const std::string& folder) {
  std::string pattern = MakePath(folder, "GVSXXXXXX.tmp");
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = mkstemps(buffer.data(), 4);
  if (fd < 0) return std::string();
  ::close(fd);
  return std::string(buffer.data());
}

}  // namespace

// ---------------------------------------------------------------------------
// Level 0 file

bool CGvarscan::CLevel0File::Create(const std::string& path) {
  Close();
  if (m_file.Open(path, CSharedFile::write, ShareMode::exclusive, CSharedFile::createAlways) != 0) return false;
  m_path = path;
  return true;
}

bool CGvarscan::CLevel0File::Write(const BYTE* data, std::size_t size, int* error) {
  while (size > 0) {
    const ssize_t n = ::write(m_file.Descriptor(), data, size);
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
  if (!m_file.IsOpen()) return true;
  const bool ok = ::fsync(m_file.Descriptor()) == 0 || errno == EINVAL;
  m_file.Close();
  return ok;
}

// ---------------------------------------------------------------------------
// Construction

CGvarscan::CGvarscan()
    : m_header(kGvarHeaderSize, 0),
      m_lineDocumentation(kGvarLineDocSize, 0),
      m_data(kBlockBufferSize, 0),
      m_drawn(kGvarMaxDisplayRows, 0),
      m_rowRecords(kGvarMaxDisplayRows),
      m_finishedRowRecords(kGvarMaxDisplayRows) {
  for (auto& buffer : m_lineBuffers) buffer.assign(kLineBufferSize, 0);
  for (int j = 0; j < 7; ++j) m_detectorRecords[j].index = static_cast<std::int16_t>(j);
}

CGvarscan::~CGvarscan() {
  Stop();
  SetStatusText("Clearing buffers");
  if (m_finishedLock.Lock(kStatisticsTimeoutMs)) {
    for (FILESNODE* node : m_finished) delete node;
    m_finished.clear();
    m_finishedLock.Unlock();
  }
}

// ---------------------------------------------------------------------------
// Status

std::string CGvarscan::GetStatusText() {
  CTimedLockGuard guard(m_statusLock, kStatisticsTimeoutMs);
  return guard ? m_statusText : std::string();
}

int CGvarscan::GetAcquisitionStatus(std::string* status) { return m_acquire.GetStatus(status); }

bool CGvarscan::IsRunning() {
  CTimedLockGuard guard(m_statusLock, kStatisticsTimeoutMs);
  return guard && !m_stopRequested && !m_stopped;
}

bool CGvarscan::IsStopped() {
  CTimedLockGuard guard(m_statusLock, kStatisticsTimeoutMs);
  return !guard || m_stopped;
}

void CGvarscan::SetStopRequested(bool flag) {
  CTimedLockGuard guard(m_statusLock, kStatisticsTimeoutMs);
  if (!guard) return;
  if (!m_failure) m_statusText = "Stopping...";
  m_stopRequested = flag;
}

void CGvarscan::SetStopped(bool flag) {
  CTimedLockGuard guard(m_statusLock, kStatisticsTimeoutMs);
  if (!guard) return;
  if (!m_failure) m_statusText = "Stopped";
  m_stopped = flag;
}

void CGvarscan::SetStatusText(const std::string& text) {
  CTimedLockGuard guard(m_statusLock, kStatisticsTimeoutMs);
  if (guard && !m_failure) m_statusText = text;
}

void CGvarscan::Log(const std::string& text) {
  CTimedLockGuard guard(m_statusLock, kStatisticsTimeoutMs);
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
  SetStatusText(text);
  LogApplication("[SCAN] " + text);
  Alarm(text + ".");
}

// ---------------------------------------------------------------------------
// Start and stop

bool CGvarscan::SetViewChannels(int red, int green, int blue, int grey) {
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
  {
    CTimedLockGuard guard(m_statusLock, kStatisticsTimeoutMs);
    m_stopRequested = false;
    m_stopped = false;
  }
  m_level0Folder = level0Folder;
  m_fileName = fileName;
  m_currentBlockId = 255;
  bool writing = true;
  BeginImage(&writing, &m_level0File);

  const std::string path = fileName.empty() ? MakePath(level0Folder, fileName) : fileName;
  bool started = m_acquire.Start(mode, devicePath, path, eventLog, receiverType, receiverSettings);
  if (started) {
    try {
      m_thread = std::thread([this] { ScanThreadProc(); });
    } catch (const std::system_error&) {
      started = false;
      m_acquire.Stop();
    }
  }
  if (!started) {
    CTimedLockGuard guard(m_statusLock, kStatisticsTimeoutMs);
    m_stopRequested = true;
    m_stopped = true;
    return false;
  }
  Log("Scan thread started");
  return true;
}

// A scan whose stop was requested may still be finishing its frame: it must
// end before a new scan takes its state, or it would carry on with it.
void CGvarscan::JoinEndingScan() {
  if (!m_thread.joinable()) return;
  m_acquire.Stop();
  m_thread.join();
}

bool CGvarscan::Start(int mode, const std::string& devicePath, const std::string& level0Folder,
                      const std::string& fileName, int red, int green, int blue, int grey, PLBmp* copyBitmap,
                      PLBmp* displayBitmap, IGvarScanDisplay* imageControl) {
  if (IsRunning()) return true;
  JoinEndingScan();
  if (!SetViewChannels(red, green, blue, grey)) return false;
  m_mode = mode;
  m_macroScan = false;
  m_failure = false;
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
  JoinEndingScan();
  if (!SetViewChannels(macro.redChannel, macro.greenChannel, macro.blueChannel, macro.greyChannel)) return false;
  m_mode = 2;
  m_macroScan = true;
  m_failure = false;
  m_imageOutputWanted = false;
  m_macro = macro;
  m_eventLog = CAcquireLogSink();
  m_copyBitmap = nullptr;
  m_displayBitmap = displayBitmap;
  m_imageControl = nullptr;
  return StartScan(2, std::string(), level0Folder, fileName, CAcquireLogSink(), -1, nullptr);
}

void CGvarscan::Stop() {
  const bool running = IsRunning();
  if (running) SetStopRequested(true);
  JoinEndingScan();
  if (running) {
    Log("Scan thread force stopped");
    CTimedLockGuard guard(m_statusLock, kStatisticsTimeoutMs);
    m_stopRequested = true;
    m_stopped = true;
  }
  SetStatusText("Idle");
}

void CGvarscan::ScanThreadProc() {
  if (m_mode == 0) SetCurrentThreadPriority(ThreadPriority::highest);
  SetStatusText("Starting scan...");
  while (IsRunning()) ScanLoop();
  m_acquire.Stop();
  Log("Stopping scan thread");
  SetStopRequested(true);
  SetStopped(true);
  SetStatusText("Idle");
}

// ---------------------------------------------------------------------------
// One block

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
      SetStopRequested(true);
      *ok = false;
      return;
    }
    if (m_mode == 0)
      SleepMs(5);
    else
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const int clampedId = std::min<int>(id, 255);
  *gotBlock = true;
  *blockId = clampedId;
  HandleBlock(m_acquire.GetBlockData(), length, clampedId, hasLineDocumentation, writing, file, ok);
  if (m_mode == 0) SleepMs(5);
}

void CGvarscan::HandleBlock(const BYTE* block, int length, int id, bool hasLineDocumentation, bool* writing,
                            CLevel0File* file, bool* ok) {
  if (length < 0) length = 0;
  if (*writing) {
    int error = 0;
    if (!file->Write(block, static_cast<std::size_t>(length), &error)) {
      file->Close();
      *writing = false;
      ReportError(std::string("Error: ") + std::strerror(error));
    }
  }

  // Copy into the block buffer; fields past the received bytes read zero.
  const int headerBytes = std::min(length, kGvarHeaderSize);
  std::memcpy(m_header.data(), block, headerBytes);
  std::fill(m_header.begin() + headerBytes, m_header.end(), 0);
  int offset = kGvarHeaderSize;
  if (hasLineDocumentation) {
    const int n = std::clamp(length - offset, 0, kGvarLineDocSize);
    if (n > 0) std::memcpy(m_lineDocumentation.data(), block + offset, n);
    std::fill(m_lineDocumentation.begin() + n, m_lineDocumentation.end(), 0);
    offset += kGvarLineDocSize;
  }
  const int dataLength = std::clamp(length - offset, 0, kBlockBufferSize);
  if (dataLength > 0) std::memcpy(m_data.data(), block + offset, dataLength);
  if (dataLength < kDocumentationFieldsEnd) std::fill(m_data.begin() + dataLength, m_data.begin() + kDocumentationFieldsEnd, 0);
  m_dataLength = dataLength;
  m_currentBlockId = id;

  std::string text;
  bool hasText = false;
  {
    CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
    const int index = id == kGvarDocumentationId ? 0 : id;
    // Only a counted block is an arrival: the Status page accounts for each.
    if (guard && index < 32) {
      ++m_blockCounters[index];
      m_blockArrived = true;
    }
    if (id == 11) {
      if (dataLength > 2 && m_data[2] == 1) ++m_sadCounter;
      hasText = ExtractTextMessage(m_data.data(), static_cast<std::size_t>(dataLength), &text);
      if (hasText && guard) m_text += text;
    } else {
      m_sadCounter = 0;
      if ((id == kGvarDocumentationId || hasLineDocumentation) && !m_level0NameFound) {
        const std::string name = MakeLevel0FileName(true);
        if (!name.empty() && name[0] != '?') {
          m_level0Name = name;
          m_level0NameFound = true;
        }
      }
    }
  }
  if (hasText) {
    LogApplication("[SCAN] --------------- MESSAGE");
    LogApplication(text);
    LogApplication("[SCAN] --------------- END-MESSAGE");
  }

  if (id == kGvarDocumentationId) {
    ProcessDocumentationBlock();
  } else if (hasLineDocumentation) {
    DecodeLineDocumentation(id);
    UnpackLine(id);
    if (!m_macroScan) {
      AddLineToImage(id);
    } else if (m_imageOutputWanted) {
      if (!AddLineToImage(id)) {
        const std::string message = "-- ERROR, Cannot create image output!";
        LogApplication("[SCAN] " + message);
        Alarm(message + ".");
        // The line loop drops ok when it ends; without the stop every later
        // line would fail and mail the alarm again.
        SetStopRequested(true);
        *ok = false;
      }
    }
    LineNumber(nullptr);
  }
}

// ---------------------------------------------------------------------------
// Documentation block

void CGvarscan::ProcessDocumentationBlock() {
  CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
  if (!guard) return;
  const BYTE* d = m_data.data();
  const bool valid = IsDocumentationChecksumValid(d, static_cast<std::size_t>(m_dataLength));
  if (valid && d[0] < 20) ++m_spacecraftCounters[d[0]];

  const int firstLine = BigEndian16(d + 160);
  const int lastLine = BigEndian16(d + 162);
  if (firstLine > 0 && lastLine > firstLine && m_previousDocumentationValid) {
    m_frameFirstLine = firstLine;
    m_frameLines = lastLine - firstLine + 1;
    m_frameFirstColumn = m_firstColumn;
  }
  m_firstLine = firstLine;
  m_lastLine = lastLine;
  m_firstColumn = BigEndian16(d + 156);
  m_lastColumn = BigEndian16(d + 158);
  m_referenceColumn = BigEndian16(d + 172);
  m_referenceLine = BigEndian16(d + 170);

  m_latitude = std::clamp(static_cast<double>(DecodeGvarReal(d + 174)), -180.0, 180.0);
  m_longitude = std::clamp(static_cast<double>(DecodeGvarReal(d + 178)), -360.0, 360.0);
  m_documentationValue1 = BigEndian16(d + 188);
  m_documentationValue2 = BigEndian16(d + 190);
  m_previousDocumentationValid = valid;

  static const float kBiasLimit[7] = {60, 60, 20, 20, 10, 10, 10};
  static const float kBiasDefault[7] = {68.2167f, 68.2167f, 29.1287f, 29.1287f, 15.6854f, 15.6854f, 16.5892f};
  static const float kScaleLimit[7] = {200, 200, 30, 30, 4, 4, 4};
  static const float kScaleDefault[7] = {227.3889f, 227.3889f, 38.8383f, 38.8383f, 5.2285f, 5.2285f, 5.5297f};
  for (int j = 0; j < 7; ++j) {
    GVAR_DETECTOR_RECORD& r = m_detectorRecords[j];
    r.index = static_cast<std::int16_t>(j);
    r.bias = DecodeGvarReal(d + 6666 + 4 * j);
    r.scale = DecodeGvarReal(d + 6722 + 4 * j);
    if (r.bias < kBiasLimit[j]) r.bias = kBiasDefault[j];
    if (r.scale < kScaleLimit[j]) r.scale = kScaleDefault[j];
  }
  std::memcpy(m_timeCodes.data(), d + 22, 128);
  m_frameEndBit = (d[2] & 0x40) != 0;
  m_documentationValid = valid;
}

void CGvarscan::DecodeLineDocumentation(int id) {
  CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
  if (!guard) return;
  WORD words[16];
  UnpackTenBitWords(m_lineDocumentation.data(), kGvarLineDocSize, 16, words);
  m_detectorWord = words[3];
  m_channelWord = words[4];
  if (m_documentationValid && id >= 0 && id < 32) {
    m_scanCount[id] = words[5] * 1024 + words[6];
    m_lineWidth[id] = words[9] * 1024 + words[10];
    m_samplesPerLine[id] = words[11] * 1024 + words[12];
  }
}

bool CGvarscan::GetBlockTime(int code, CUtcTime* time) {
  CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
  if (!guard || code < 0 || code > 15) return false;
  GvarBcdTime t;
  bool valid = DecodeBcdTime(m_timeCodes.data() + 8 * code, &t);
  if (!valid && (code == 5 || code == 6)) valid = DecodeBcdTime(m_timeCodes.data() + 8 * (code == 6 ? 5 : 6), &t);
  if (!valid) return false;
  if (time) time->SetTime(CUtcTime::SecondsFromUtcDate(t.year, t.month, t.day, t.hour, t.minute, t.second));
  return true;
}

void CGvarscan::GetSpacecraftName(std::string* name, int* number) {
  static const char* const kNames[] = {"GOES 8 (I)",  "GOES 9 (J)",  "GOES 10 (K)", "GOES 11 (L)",
                                       "GOES 12 (M)", "GOES 13 (N)", "GOES 14 (O)", "GOES 15 (P)"};
  std::string found = "Unknown";
  int id = 0;
  CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
  if (guard) {
    int best = 0;
    for (int i = 1; i < 20; ++i)
      if (m_spacecraftCounters[i] > m_spacecraftCounters[best]) best = i;
    if (m_spacecraftCounters[best] > 0 && best >= 8 && best <= 15) {
      found = kNames[best - 8];
      id = best;
    }
  }
  if (name) *name = found;
  if (number) *number = id;
}

CGvarscan::NavigationFields CGvarscan::CurrentNavigationFields() {
  NavigationFields n;
  n.scale = m_columnScale;
  n.valid = m_documentationValid;
  if (n.valid) {
    if (m_firstLine < m_lastLine) {
      n.firstLine = m_firstLine;
      n.lastLine = m_lastLine;
    } else {
      n.valid = false;
    }
    if (m_firstColumn < m_lastColumn) {
      n.firstColumn = m_firstColumn;
      n.lastColumn = m_lastColumn;
    } else {
      n.valid = false;
    }
  }
  n.referenceLine = m_referenceLine;
  n.referenceColumn = m_referenceColumn;
  n.latitude = m_latitude;
  n.longitude = m_longitude;
  n.documentationValue1 = m_documentationValue1;
  n.documentationValue2 = m_documentationValue2;
  n.satellite = m_satellite;
  n.imageFormat = m_displayChannel;
  return n;
}

void CGvarscan::ToNavigation(const NavigationFields& n, CGVARNavigation* navigation) const {
  navigation->Reset();
  navigation->SetScale(n.scale);
  navigation->valid = n.valid ? 1 : 0;
  navigation->firstLine = n.firstLine;
  navigation->lastLine = n.lastLine;
  navigation->firstColumn = n.firstColumn;
  navigation->lastColumn = n.lastColumn;
  navigation->referenceLine = n.referenceLine;
  navigation->referenceColumn = n.referenceColumn;
  navigation->subSatelliteLatitude = n.latitude;
  navigation->subSatelliteLongitude = n.longitude;
  navigation->documentationValue1 = n.documentationValue1;
  navigation->documentationValue2 = n.documentationValue2;
  navigation->satelliteNumber = n.satellite;
  navigation->imageFormat = n.imageFormat;
}

void CGvarscan::FillNavigation(CGVARNavigation* navigation) {
  if (navigation) ToNavigation(CurrentNavigationFields(), navigation);
}

void CGvarscan::FillFinishedNavigation(CGVARNavigation* navigation) {
  if (!navigation) return;
  NavigationFields n;
  {
    // The UI thread reads the frame navigation while the scan thread
    // replaces it.
    CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
    if (guard) n = m_frameNavigation;
  }
  NavigationFields out;
  out.scale = m_columnScale;
  out.valid = n.valid;
  if (n.firstLine < n.lastLine) {
    out.firstLine = n.firstLine;
    out.lastLine = n.lastLine;
  } else {
    out.valid = false;
  }
  if (n.firstColumn < n.lastColumn) {
    out.firstColumn = n.firstColumn;
    out.lastColumn = n.lastColumn;
  } else {
    out.valid = false;
  }
  out.referenceLine = n.referenceLine;
  out.referenceColumn = n.referenceColumn;
  out.latitude = n.latitude;
  out.longitude = n.longitude;
  out.documentationValue1 = n.documentationValue1;
  out.documentationValue2 = n.documentationValue2;
  out.satellite = m_satellite;
  out.imageFormat = m_displayChannel;
  ToNavigation(out, navigation);
}

std::string CGvarscan::MakeLevel0FileName(bool checkPlausibility) {
  int satellite = 0;
  GetSpacecraftName(nullptr, &satellite);
  const NavigationFields n = CurrentNavigationFields();
  return FormatLevel0FileName(satellite, n.valid, n.firstLine, n.lastLine, n.firstColumn, n.lastColumn, n.longitude,
                              checkPlausibility);
}

bool CGvarscan::GetBlockIdCounters(std::array<DWORD, 32>* counters) {
  CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
  if (!guard || !counters) return false;
  *counters = m_blockCounters;
  return true;
}

bool CGvarscan::GetLineDocumentationTable(std::array<DWORD, 31>* widths) {
  CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
  if (!guard || !widths) return false;
  for (int i = 1; i < 32; ++i) (*widths)[i - 1] = static_cast<DWORD>(m_lineWidth[i]);
  return true;
}

std::string CGvarscan::GetText() {
  CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
  return guard ? m_text : std::string();
}

// ---------------------------------------------------------------------------
// Imager lines

void CGvarscan::UnpackLine(int id) {
  if (id < 1 || id > 10) return;
  int samples = std::max(0, m_samplesPerLine[id]);
  if (id <= 2) samples *= 4;
  const int plane = id == 1 ? 0 : (id == 2 ? 1 : 2);
  if (samples >= 1 && samples < kLineBufferSize) {
    WORD* buffer = m_lineBuffers[plane].data();
    const int unpacked = UnpackTenBitWords(m_data.data(), static_cast<std::size_t>(m_dataLength), samples, buffer);
    // Samples the block does not carry are not left over from an older line.
    std::fill(buffer + unpacked, buffer + samples, 0);
  }
  m_snapshots[plane] = m_detectorRecords;
}

int CGvarscan::GetDisplayChannel() {
  m_colour = m_grey == 0;
  return m_grey == 0 ? 1 : m_grey;
}

int CGvarscan::LineNumber(bool* overrun) {
  if (overrun) *overrun = false;
  const int id = m_currentBlockId;
  if (id < 3 || id > 10) return m_line;
  const NavigationFields nav = CurrentNavigationFields();
  const int n = m_scanCount[id];
  const int l = nav.lastLine;
  int line = m_line;
  if (nav.valid && n > 0 && n <= l) line = id + 8 * n - 10;
  if (line > l) {
    if (overrun) *overrun = true;
  } else {
    m_line = line;
  }
  return m_line;
}

bool CGvarscan::CarriesDisplayChannel(int id) const {
  const int c = m_displayChannel;
  if (c == 1) return id >= 3 && id <= 10;
  if (m_satellite >= 12 && m_satellite <= 15) {
    if (c == 2 || c == 3) return id == 1;
    if (c >= 4 && c <= 6) return id == 2;
    return false;
  }
  if (c == 2 || c == 3) return id == 2;
  if (c == 4 || c == 5) return id == 1;
  return false;
}

bool CGvarscan::CreateDisplayImage() {
  const int bits = m_colour ? 32 : 8;
  if (m_imageControl) {
    if (!m_imageControl->Lock(kDisplayTimeoutMs)) {
      m_displayBitmap = nullptr;
      return true;
    }
    try {
      m_imageControl->CreateImage(m_width, m_height, bits);
      m_displayBitmap = m_imageControl->GetImage();
    } catch (const PLTextException&) {
      m_imageControl->Unlock();
      return false;
    }
    m_imageControl->Unlock();
    m_imageControl->Refresh();
  } else if (m_displayBitmap) {
    if (!m_displayBitmap->Lock(kDisplayTimeoutMs)) return true;
    try {
      m_displayBitmap->Create(m_width, m_height, PLPixelFormat::FromName(m_colour ? "X8B8G8R8" : "I8"));
      BYTE** lines = m_displayBitmap->GetLineArray();
      const int bytesPerLine = m_width * bits / 8;
      for (int y = 0; y < m_height; ++y) {
        if (m_colour) {
          for (int x = 0; x < m_width; ++x) {
            BYTE* p = lines[y] + 4 * x;
            p[0] = p[1] = p[2] = 0;
            p[3] = 0xFF;
          }
        } else {
          std::memset(lines[y], 0, bytesPerLine);
        }
      }
    } catch (const PLTextException&) {
      m_displayBitmap->Unlock();
      return false;
    }
    m_displayBitmap->Unlock();
  }
  return true;
}

bool CGvarscan::AddLineToImage(int id) {
  int satellite = 0;
  GetSpacecraftName(nullptr, &satellite);
  m_satellite = satellite;
  if (!CarriesDisplayChannel(id)) return true;

  if (!m_imageCreated && m_frameLines > 0 && m_lineWidth[4] > 0) {
    int width = 0, height = 0;
    float columnScale = 1.0f, rowScale = 1.0f;
    if (!m_macroScan) {
      width = 600;
      columnScale = static_cast<float>(m_lineWidth[4]) / 600.0f;
      const double h = (m_frameLines / columnScale) * 1.748;
      height = static_cast<int>(std::clamp(h, 0.0, static_cast<double>(kGvarMaxDisplayRows)));
    } else {
      width = m_macro.width;
      height = std::clamp(m_macro.height, 0, kGvarMaxDisplayRows);
      if (width > 0)
        columnScale = static_cast<float>((static_cast<double>(m_macro.lastPixel) - m_macro.firstPixel + 1) / width);
    }
    // An empty image has no rows to draw into and would divide by zero.
    if (width > 0 && height > 0 && columnScale > 0.0f) {
      rowScale = m_macroScan ? columnScale / 1.748f : static_cast<float>(m_frameLines) / height;
      if (IsInfraredChannel(m_displayChannel, m_satellite)) {
        columnScale *= 0.25f;
        rowScale *= 0.25f;
      }
      m_width = width;
      m_height = height;
      m_columnScale = columnScale;
      m_rowScale = rowScale;
      m_currentRow = 0;
      m_highestRow = -1;
      if (m_macroScan && m_macro.outputType == 1) m_colour = true;
      m_firstScrollRow = (!m_macroScan && m_imageControl) ? m_imageControl->GetClientHeight() : 0;
      if (!CreateDisplayImage()) return false;
      if (m_displayBitmap) {
        m_imageCreated = true;
        std::fill(m_drawn.begin(), m_drawn.end(), 0);
        m_displayUpdated = true;
      }
    }
  }

  bool overrun = false;
  int line = LineNumber(&overrun);
  if (!m_imageCreated || overrun) return true;
  SetStatusText(Format("Scanning line: %d...", line));

  if (m_macroScan) {
    const std::int64_t shifted = static_cast<std::int64_t>(line) + m_frameFirstLine - m_macro.firstLine;
    if (shifted < 0 || shifted > INT32_MAX - 1) return true;
    line = static_cast<int>(shifted);
  }
  const bool infrared = IsInfraredChannel(m_displayChannel, m_satellite);
  if (infrared) line = line >= 0 ? line / 4 : -((-line + 3) / 4);

  int channels[3];
  if (m_colour) {
    channels[0] = m_red;
    channels[1] = m_green;
    channels[2] = m_blue;
  } else {
    channels[0] = channels[1] = channels[2] = m_grey;
  }
  const auto drawRowOf = [&](int l) {
    // Clamped before the conversion: a tiny row scale puts far lines beyond int.
    const float row = std::clamp(std::trunc(l / m_rowScale), 0.0f, m_height - 1.0f);
    DrawRow(static_cast<int>(row), channels);
  };
  drawRowOf(line);
  if (infrared && HasSecondPass(m_displayChannel, m_satellite)) drawRowOf(line + 1);
  return true;
}

void CGvarscan::DrawRow(int row, const int channels[3]) {
  if (m_drawn[row]) return;
  m_drawn[row] = 1;
  if (row < m_highestRow) std::fill(m_drawn.begin() + row + 1, m_drawn.end(), 0);
  m_highestRow = row;
  m_currentRow = row;

  const bool duplicate = m_macroScan && m_rowScale < 1.0f;
  if (m_imageControl) {
    if (m_imageControl->Lock(kDisplayTimeoutMs)) {
      m_displayBitmap = m_imageControl->GetImage();
      if (m_displayBitmap) DrawLine(m_colour, channels, row, m_width, m_columnScale, duplicate);
      const bool scroll = !m_macroScan && row >= m_firstScrollRow;
      if (scroll) m_imageControl->ScrollTo(0, row - m_firstScrollRow + 1);
      m_imageControl->Unlock();
      if (!scroll) m_imageControl->Refresh();
    }
  } else if (m_displayBitmap && m_displayBitmap->Lock(kDisplayTimeoutMs)) {
    DrawLine(m_colour, channels, row, m_width, m_columnScale, duplicate);
    m_displayBitmap->Unlock();
  }
  RecordLineCalibration(row);
  m_displayUpdated = true;
}

void CGvarscan::DrawLine(bool colour, const int channels[3], int row, int width, float columnScale,
                         bool duplicate) {
  PLBmp* bitmap = m_displayBitmap;
  if (!bitmap) return;
  const int bitmapWidth = bitmap->GetWidth();
  const int bitmapHeight = bitmap->GetHeight();
  const int bits = bitmap->GetBitsPerPixel();
  if (row < 0 || row >= bitmapHeight) return;
  if ((colour && bits != 32) || (!colour && bits != 8)) return;
  width = std::min(width, bitmapWidth);
  BYTE** lines = bitmap->GetLineArray();
  BYTE* target = lines[row];
  BYTE* next = (duplicate && row + 1 < bitmapHeight) ? lines[row + 1] : nullptr;

  const int components = colour ? 3 : 1;
  for (int c = 0; c < components; ++c) {
    const ChannelSample s = SampleOf(channels[c], m_satellite, m_currentBlockId);
    GVAR_DETECTOR_RECORD& record = m_componentRecords[c];
    if (s.plane >= 0 && s.record >= 0) {
      record = m_snapshots[s.plane][s.record];
    } else {
      record = GVAR_DETECTOR_RECORD{};
    }
    const int byteIndex = colour ? 2 - c : 0;
    if (s.plane < 0) {
      for (int i = 0; i < width; ++i) {
        if (colour) {
          target[4 * i + byteIndex] = 0;
          if (next) next[4 * i + byteIndex] = 0;
        } else {
          target[i] = 0;
          if (next) next[i] = 0;
        }
      }
      continue;
    }
    const bool infrared = s.plane < 2;
    const int block = s.plane == 0 ? 1 : (s.plane == 1 ? 2 : 3);
    double start = static_cast<double>(s.detectorLine - 1) * std::max(0, m_samplesPerLine[block]);
    if (m_macroScan)
      start += (static_cast<double>(m_macro.firstPixel) - m_frameFirstColumn) * (infrared ? 0.25 : 1.0);
    const double step = columnScale * ((infrared && colour) ? 0.25 : 1.0);
    const WORD* samples = m_lineBuffers[s.plane].data();
    for (int i = 0; i < width; ++i) {
      const double position = start + i * step;
      const int sample = (position >= 0.0 && position < kLineBufferSize) ? samples[static_cast<int>(position)] : 0;
      int value = sample / 4;
      if (infrared) value = 255 - value;
      if (colour) {
        target[4 * i + byteIndex] = static_cast<BYTE>(value);
        if (next) next[4 * i + byteIndex] = static_cast<BYTE>(value);
      } else {
        target[i] = static_cast<BYTE>(value);
        if (next) next[i] = static_cast<BYTE>(value);
      }
    }
  }
  if (!colour) {
    m_componentRecords[1] = m_componentRecords[0];
    m_componentRecords[2] = m_componentRecords[0];
  }
}

void CGvarscan::RecordLineCalibration(int row) {
  if (row >= 0 && row < kGvarMaxDisplayRows) m_rowRecords[row] = m_componentRecords;
}

// ---------------------------------------------------------------------------
// Frames

bool CGvarscan::IsBlockOverrun() {
  CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
  if (!guard) return false;
  for (int i = 0; i <= 10; ++i)
    if (m_blockCounters[i] > static_cast<DWORD>(kBlockOverrunLimit)) return true;
  return false;
}

bool CGvarscan::IsFrameFormatUnchanged() {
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
  const bool unchanged = !m_timeStored || start == m_storedStartTime;
  m_storedStartTime = start;
  m_timeStored = true;
  return unchanged;
}

bool CGvarscan::IsFrameEndBitSet() { return m_documentationValid && m_frameEndBit; }

void CGvarscan::BeginImage(bool* writing, CLevel0File* file, bool recordCurrentBlock) {
  m_displayChannel = GetDisplayChannel();
  {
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

  if (m_mode == 0 && !*writing && !m_failure) {
    const std::string folder = MakePath(m_level0Folder, std::string(), true);
    const std::uint64_t free =
        m_settings.freeSpace ? m_settings.freeSpace(m_level0Folder) : StatvfsFreeSpace(m_level0Folder);
    if (free <= kMinimumFreeSpace) {
      ReportError("Error: Insufficient disk space");
      m_failure = true;
    } else {
      const std::string path = MakeTemporaryLevel0Path(folder.empty() ? m_level0Folder : folder);
      if (path.empty() || !file->Create(path)) {
        if (!path.empty()) ::unlink(path.c_str());
        ReportError("Error: Could not create temporary level 0 file");
        m_failure = true;
      } else {
        *writing = true;
        m_currentLevel0Path = path;
        LogApplication("[SCAN] Capturing new image " + path);
        // The documentation block that begins the frame belongs in its level
        // 0 file, which would otherwise begin with the block after it.
        if (recordCurrentBlock && m_currentBlockId == kGvarDocumentationId) {
          std::vector<BYTE> block(m_header);
          block.insert(block.end(), m_data.begin(), m_data.begin() + m_dataLength);
          int error = 0;
          if (!file->Write(block.data(), block.size(), &error)) {
            file->Close();
            *writing = false;
            ReportError(std::string("Error: ") + std::strerror(error));
          }
        }
      }
    }
  }

  CUtcTime now(static_cast<std::int64_t>(std::time(nullptr)));
  CUtcTime imageTime = now;
  if (m_settings.imageTimeFromStream && !GetBlockTime(6, &imageTime)) imageTime = now;
  m_imageTime = imageTime;

  CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
  if (guard) {
    m_text.clear();
    m_level0NameFound = false;
    m_level0Name.clear();
  }
}

void CGvarscan::FillSummary(std::array<BYTE, kGvarDocumentationSummarySize>* summary) {
  BYTE* s = summary->data();
  std::memset(s, 0, summary->size());
  for (int i = 0; i < 20; ++i) PutLittleEndian16(s + 2 * i, m_spacecraftCounters[i]);
  for (int j = 0; j < 7; ++j) {
    BYTE* r = s + 68 + 12 * j;
    PutLittleEndian16(r, static_cast<std::uint16_t>(m_detectorRecords[j].index));
    PutFloat(r + 4, m_detectorRecords[j].bias);
    PutFloat(r + 8, m_detectorRecords[j].scale);
  }
  for (int i = 0; i < 32; ++i) {
    std::uint32_t scanCount = static_cast<std::uint32_t>(m_scanCount[i]);
    if (i == 0) scanCount = m_channelWord | (static_cast<std::uint32_t>(m_detectorWord) << 16);
    PutLittleEndian32(s + 152 + 4 * i, scanCount);
    PutLittleEndian32(s + 280 + 4 * i, static_cast<std::uint32_t>(m_lineWidth[i]));
    PutLittleEndian32(s + 408 + 4 * i, static_cast<std::uint32_t>(m_samplesPerLine[i]));
  }
  PutLittleEndian32(s + 540, m_frameEndBit ? 1 : 0);
  PutLittleEndian32(s + 544, m_documentationValid ? 1 : 0);
}

void CGvarscan::MakeRecord(const std::string& currentPath, const std::string& finalPath) {
  auto* node = new FILESNODE;
  node->currentLevel0Path = currentPath;
  node->finalLevel0Path = finalPath;
  node->navigation = m_finishedNavigation;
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
  CTimedLockGuard guard(m_finishedLock, kStatisticsTimeoutMs);
  if (guard)
    m_finished.push_back(node);
  else
    delete node;
}

void CGvarscan::RemoveTemporaryLevel0File(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) ReportError("Error: Could not remove temporary level 0 file");
}

void CGvarscan::EndScan(bool* writing, CLevel0File* file) {
  {
    CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
    m_sadCounter = 0;
  }
  const bool wasWriting = *writing;
  const std::string temporaryPath = file->Path();
  if (*writing) {
    if (!file->Close()) ReportError("Error: Could not close temporary raw file");
    *writing = false;
  }

  if (m_imageCreated && m_displayBitmap) {
    if (!m_macroScan && m_copyBitmap && m_displayBitmap->Lock(kDisplayTimeoutMs)) {
      if (m_displayBitmap->GetWidth() > 0 && m_displayBitmap->GetHeight() > 0) {
        LogApplication("[SCAN] Copying end-scan image for post processing");
        if (m_copyBitmap->Lock(kDisplayTimeoutMs)) {
          try {
            m_copyBitmap->CopyInFormat(*m_displayBitmap, m_displayBitmap->GetPixelFormat());
          } catch (const PLTextException&) {
          }
          m_copyBitmap->Unlock();
        }
      }
      m_displayBitmap->Unlock();
    }
  } else if (!m_imageCreated) {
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
    if (i == 0 || m_colour) {
      m_calibrations[i].SetSpacecraft(m_satellite);
      m_calibrations[i].SetChannel(channels[i]);
      m_calibrations[i].SetDefaultCoefficients();
    }
  }
  m_finishedCalibrations = m_calibrations;
  m_finishedRowRecords = m_rowRecords;

  if (!wasWriting) {
    if (m_displayBitmap || m_imageControl) MakeRecord(m_fileName, std::string());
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
      const std::int64_t size = ::stat(temporaryPath.c_str(), &st) == 0 ? st.st_size : 0;
      if (size > kMinimumLevel0Size) {
        const std::string finalPath = MakePath(m_level0Folder, name);
        m_currentLevel0Path = finalPath;
        LogApplication("[SCAN] Attempting end of scan for " + finalPath);
        MakeRecord(temporaryPath, finalPath);
      } else {
        LogApplication("[SCAN] Error: No image saved - less than 5MB in size");
        RemoveTemporaryLevel0File(temporaryPath);
      }
    }
  }
  m_imageOutputWanted = false;
}

void CGvarscan::ScanLoop() {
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
    if (!m_currentNavigation.valid) id = 255;

    if (!ok) {
      SetStopRequested(true);
      break;
    }
    if (id != kGvarDocumentationId) continue;

    if (!inImage) {
      {
        CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
        m_frameNavigation = m_currentNavigation;
      }
      bool wanted = true;
      if (m_macroScan) {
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
        EndScan(&writing, &file);
        if (m_mode != 0) {
          SetStopRequested(true);
        } else {
          {
            CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
            m_frameNavigation = m_currentNavigation;
          }
          BeginImage(&writing, &file, nextFrameBegins);
          if (m_failure)
            SetStopRequested(true);
          else
            frameEnded = false;
        }
      }
    }

    if (inImage && IsRunning()) {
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
              ++e;
            } else if ((e == 1 && m == 11) || m == 15) {
              ++m_otherBlocks;
            } else {
              const int o = m == kGvarDocumentationId ? 10 : m - 1;
              const std::string entry = e == o ? Format("%d", e) : Format("%d-%d", e, o);
              m_missingBlocks += o >= e ? o - e + 1 : o - e + 11;
              if (!lineHasEntry) {
                m_missingReport += Format("\r\n%d\t", visibleLine) + entry;
                lineHasEntry = true;
              } else {
                m_missingReport += ", " + entry;
              }
              m_newImage = true;
              if (m == kGvarDocumentationId) {
                e = 1;
                lineHasEntry = false;
              } else {
                e = m + 1;
              }
            }
          }
        }
        if (e > 10 || IsBlockOverrun()) break;
      }
    }
  }

  if (inImage && !frameEnded) {
    LogApplication(m_macroScan ? "[SCAN] Stopping macro scan - exit routine" : "[SCAN] Stopping scan - exit routine");
    EndScan(&writing, &file);
  } else if (writing) {
    // A level 0 file opened for a next frame that never began holds no frame.
    const std::string path = file.Path();
    file.Close();
    writing = false;
    RemoveTemporaryLevel0File(path);
  }
}

// ---------------------------------------------------------------------------
// Counters and finished images

bool CGvarscan::GetFinishedImage(FILESNODE** record) {
  if (!record) return false;
  CTimedLockGuard guard(m_finishedLock, kStatisticsTimeoutMs);
  if (!guard || m_finished.empty()) return false;
  delete *record;
  *record = m_finished.front();
  m_finished.pop_front();
  return true;
}

bool CGvarscan::GetCounters(bool* displayUpdated, bool* blockArrived, bool* newImage, bool* reset, int* always0,
                            int* missingBlocks, int* otherBlocks, int* goodBlocks) {
  CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
  if (!guard) return false;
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

bool CGvarscan::GetMissingBlocksReport(std::string* report) {
  CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
  if (!guard || !report) return false;
  *report = m_missingReport;
  return true;
}
