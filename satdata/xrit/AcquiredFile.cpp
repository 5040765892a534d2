/*
 * Keeps the state that received files share: path, name, times and whether the file goes when
 * closed. ResetBase is the common way out for Close, the destructor and the start of Open, so a
 * flagged file is deleted in all three cases. Open fills the fields again once the file could be
 * opened. Descriptions and band codes are put together from getters that derived classes override.
 */
#include "satdata/xrit/AcquiredFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "satdata/Calibration.h"
#include "station/Paths.h"

bool GetFileCreationTime(const std::string& path, std::int64_t* seconds) {
  if (path.empty() || !seconds) return false;
  struct statx st {};
  // A successful call may still leave out the birth time, so the returned mask has to be checked
  // before stx_btime is used.
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &st) != 0) return false;
  *seconds = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : st.stx_mtime.tv_sec;
  return true;
}

CAcquiredFile::CAcquiredFile() : CAcquiredFile(kindAcquired) {}

CAcquiredFile::CAcquiredFile(std::int32_t fileKind) : m_fileKind(fileKind) {}

CAcquiredFile::~CAcquiredFile() { ResetBase(false); }

void CAcquiredFile::DeleteIfFlagged() {
  if (m_deleteWhenClosed && !m_path.empty()) ::unlink(m_path.c_str());
  m_deleteWhenClosed = false;
}

void CAcquiredFile::ResetBase(bool keepTimeSpan) {
  m_file.Close();
  // Deletion needs m_path and so comes before the path is cleared. It also drops the flag, so a
  // second reset cannot delete again.
  DeleteIfFlagged();
  m_path.clear();
  m_name.clear();
  m_acquisitionTime = kUnsetTime;
  m_streamField = -1;
  if (!keepTimeSpan) m_timeSpan = 0;
}

void CAcquiredFile::Close() { ResetBase(false); }

void CAcquiredFile::CopyFrom(const CAcquiredFile& other) {
  if (&other == this) return;
  m_file.Close();
  DeleteIfFlagged();
  m_path = other.m_path;
  m_name = other.m_name;
  m_acquisitionTime = other.m_acquisitionTime;
  m_timeSpan = other.m_timeSpan;
  m_streamField = other.m_streamField;
  m_uniqueId = other.m_uniqueId;
}

bool CAcquiredFile::Open(const std::string& path, bool deleteWhenClosed) {
  ResetBase(true);
  if (m_file.Open(path, CSharedFile::read, ShareMode::denyWrite) != 0) return false;
  m_path = path;
  GetFileNameFromPath(path, &m_name);
  // Set only after a successful open, so a file that could not be opened is not deleted by the
  // next reset.
  m_deleteWhenClosed = deleteWhenClosed;
  std::int64_t created = 0;
  m_acquisitionTime = GetFileCreationTime(path, &created) ? created : static_cast<std::int64_t>(std::time(nullptr));
  // Nanoseconds on the monotonic clock serve as the id: 5 s and 20 ns give 5000000020. If the
  // clock cannot be read, the earlier id stays.
  timespec now {};
  if (::clock_gettime(CLOCK_MONOTONIC, &now) == 0)
    m_uniqueId = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
  return true;
}

std::string CAcquiredFile::GetFileName(bool /*useHeaderName*/, bool fullPath) const {
  return fullPath ? m_path : m_name;
}

void CAcquiredFile::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << std::int32_t{2} << m_name;
    ar.WriteTime64(m_acquisitionTime);
    ar.WriteTime64(m_timeSpan);
    ar << m_streamField;
    return;
  }
  std::int32_t version = 0;
  ar >> version >> m_name;
  m_acquisitionTime = ar.ReadTime64();
  m_timeSpan = ar.ReadTime64();
  m_streamField = -1;
  // Archives below version 2 carry no stream field, so it keeps -1 for them. The reads must follow
  // the order of the writes above.
  if (version >= 2) ar >> m_streamField;
}

std::uint64_t CAcquiredFile::GetDataLengthBytes() const {
  struct stat st {};
  // Asks the disk by path, so it works with m_file closed. A directory or a missing file counts as
  // 0 bytes.
  if (m_path.empty() || ::stat(m_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

std::string CAcquiredFile::GetDescription() const {
  return GetMissionName() + ", " + GetProductId() + ", " + GetFileTypeName() + ", " + GetSatelliteName() + ", " +
         GetChannelName();
}

int CAcquiredFile::GetBandCode() const {
  switch (GetBandType()) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 6;
    case 3: return 3;
    case 4: return 7;
    case 5: return 4;
    default: return 0;
  }
}

std::int64_t CAcquiredFile::GetFileTime() const {
  std::int64_t created = 0;
  return GetFileCreationTime(m_path, &created) ? created : m_acquisitionTime;
}

std::unique_ptr<CCalibration> CAcquiredFile::CreateCalibration() const { return nullptr; }

std::string CAcquiredFile::GetPreviewTitle() const {
  std::string title = m_name;
  if (m_showUniqueId) {
    char id[32];
    std::snprintf(id, sizeof id, " %016" PRIX64, m_uniqueId);
    title += id;
  }
  return title + " preview";
}

std::string CAcquiredFile::UnknownName(int code, bool withCode) {
  if (!withCode) return "Unknown";
  return "Unknown (" + std::to_string(code) + ")";
}

std::string CAcquiredFile::BandTypeName(int bandType, bool shortForm, bool withCode) {
  static const char* const kLong[] = {"Visible", "Infra-red", "Near infra-red", "Water vapour", "Classification",
                                      "Chart"};
  static const char* const kShort[] = {"Vis", "IR", "NIR", "WV", "Class", "Chart"};
  // Both tables have six entries, and this check keeps the index inside them; the base's band type
  // -1 ends here.
  if (bandType < 0 || bandType > 5) return UnknownName(bandType, withCode);
  return shortForm ? kShort[bandType] : kLong[bandType];
}
