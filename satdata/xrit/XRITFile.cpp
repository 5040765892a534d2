/*
 * Reads the header of an LRIT or HRIT file record by record, keeps the records as members, and
 * copies, queries or writes them back. Open and OpenFromBytes gather the header bytes and pass
 * them to ReadHeaders, which takes the primary record and trims the buffer to the declared length.
 * After that, ReadHeaderRecord must be called with the type of each following record, in file
 * order; TakeRecord moves the shared cursor along. Closing or resetting drops both the records and
 * the reading state.
 */
#include "satdata/xrit/XRITFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "station/Paths.h"

using namespace xrit;

CXRITFile::CXRITFile() : CXRITFile(kindXRIT) {}

CXRITFile::CXRITFile(std::int32_t fileKind) : CAcquiredFile(fileKind) {}

void CXRITFile::ResetHeaders() {
  m_primary = {};
  m_imageStructure = {};
  m_imageNavigation = {};
  m_imageDataFunction = {};
  m_annotation = {};
  m_timeStamp = {};
  m_ancillary.clear();
  m_unrecognised.clear();
  StopReading();
}

// clear() alone would keep the memory, and a header may take up to kMaxHeaderBytes. Record
// pointers handed out by TakeRecord are no longer valid after this.
void CXRITFile::StopReading() {
  m_header.clear();
  m_header.shrink_to_fit();
  m_cursor = 0;
  m_reading = false;
}

void CXRITFile::Close() {
  CAcquiredFile::Close();
  ResetHeaders();
}

// The header buffer and cursor are not copied, so reading cannot be carried on from the source's
// position. A source that is not a CXRITFile leaves the records here unchanged.
void CXRITFile::CopyFrom(const CAcquiredFile& other) {
  if (&other == this) return;
  CAcquiredFile::CopyFrom(other);
  const auto* source = dynamic_cast<const CXRITFile*>(&other);
  if (!source) return;
  m_primary = source->m_primary;
  m_imageStructure = source->m_imageStructure;
  m_imageNavigation = source->m_imageNavigation;
  m_imageDataFunction = source->m_imageDataFunction;
  m_annotation = source->m_annotation;
  m_timeStamp = source->m_timeStamp;
  m_ancillary = source->m_ancillary;
  m_unrecognised = source->m_unrecognised;
}

std::string CXRITFile::GetFileName(bool useHeaderName, bool fullPath) const {
  // Without an annotation there is no header name, so the base class's name serves instead.
  if (!useHeaderName || m_annotation.text.empty()) return CAcquiredFile::GetFileName(useHeaderName, fullPath);
  if (!fullPath) return m_annotation.text;
  std::string folder;
  if (!GetFolderFromPath(m_path, &folder) || folder.empty()) return m_annotation.text;
  return MakePath(folder, m_annotation.text);
}

// Records are cleared before anything can fail, so those of an earlier file never show after a
// failed open.
bool CXRITFile::Open(const std::string& path, bool deleteWhenClosed) {
  ResetHeaders();
  if (!CAcquiredFile::Open(path, deleteWhenClosed)) return false;
  struct stat st {};
  if (::fstat(m_file.Descriptor(), &st) != 0) {
    CloseFile();
    return false;
  }
  const std::uint64_t fileSize = static_cast<std::uint64_t>(st.st_size);
  // The primary header tells how much more belongs to the header.
  std::uint8_t primary[TXRITPrimaryHeader::kSize] = {};
  const ssize_t got = ::pread(m_file.Descriptor(), primary, sizeof primary, 0);
  // A failed or empty read gives length 0, which ReadHeaders then refuses for want of a first
  // record.
  std::uint64_t headerLength = got > 0 ? static_cast<std::uint64_t>(got) : 0;
  if (got == static_cast<ssize_t>(sizeof primary)) {
    // Bytes 4 to 7 hold the total header length, highest byte first: 00 00 16 2E is 5678. Widening
    // before the shift keeps a top byte of 0x80 or more from overflowing an int.
    const std::uint64_t total = std::uint64_t{primary[4]} << 24 | std::uint64_t{primary[5]} << 16 |
                                std::uint64_t{primary[6]} << 8 | primary[7];
    // The declared length is cut to the file size, so 5678 declared in a file of 2000 bytes reads
    // 2000. It is also raised to the bytes already read, so that the primary record stays whole
    // when the declared length is too small.
    headerLength = std::max<std::uint64_t>(headerLength, std::min(total, fileSize));
  }
  // Tested before the buffer is allocated, so a damaged length cannot ask for a huge one.
  if (headerLength > kMaxHeaderBytes) {
    CloseFile();
    return false;
  }
  std::vector<std::uint8_t> header(headerLength);
  if (!header.empty() &&
      ::pread(m_file.Descriptor(), header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) {
    CloseFile();
    return false;
  }
  return ReadHeaders(std::move(header), fileSize);
}

// The header bytes are copied, so the caller's buffer need not outlive the call. A null pointer is
// accepted with size 0 but then fails in ReadHeaders, as an empty file does.
bool CXRITFile::OpenFromBytes(const std::uint8_t* data, std::size_t size) {
  CAcquiredFile::Close();
  ResetHeaders();
  if (!data && size) return false;
  std::uint64_t headerLength = std::min<std::uint64_t>(size, TXRITPrimaryHeader::kSize);
  if (size >= TXRITPrimaryHeader::kSize) {
    const std::uint64_t total = std::uint64_t{data[4]} << 24 | std::uint64_t{data[5]} << 16 |
                                std::uint64_t{data[6]} << 8 | data[7];
    headerLength = std::max<std::uint64_t>(headerLength, std::min<std::uint64_t>(total, size));
  }
  if (headerLength > kMaxHeaderBytes) return false;
  return ReadHeaders(std::vector<std::uint8_t>(data, data + headerLength), size);
}

// Starts the reading state with the cursor at 0. The first record must be the primary one;
// otherwise the file is closed and reading ends.
bool CXRITFile::ReadHeaders(std::vector<std::uint8_t> header, std::uint64_t fileSize) {
  m_header = std::move(header);
  m_cursor = 0;
  m_reading = true;
  std::uint8_t type = 0xFF;
  if (!PeekHeaderType(&type) || type != TXRITPrimaryHeader::kType || !ReadHeaderRecord(TXRITPrimaryHeader::kType) ||
      !m_primary.IsPresent()) {
    CloseFile();
    StopReading();
    return false;
  }
  // Records are read only inside the declared header.
  if (m_header.size() > m_primary.totalHeaderLength) m_header.resize(m_primary.totalHeaderLength);
  // When the file is shorter than its declared header this gives false, yet the primary record is
  // kept and the file is not closed here.
  return fileSize >= m_primary.totalHeaderLength;
}

// Looks without moving the cursor, so the type can be used to choose the next ReadHeaderRecord
// call. False also marks the end of the header.
bool CXRITFile::PeekHeaderType(std::uint8_t* type) const {
  if (!m_reading || m_cursor >= m_header.size()) return false;
  *type = m_header[m_cursor];
  return true;
}

bool CXRITFile::PeekRecordHead(std::uint8_t* type, std::uint16_t* length) const {
  if (!m_reading || m_cursor >= m_header.size()) return false;
  ByteReader r(m_header.data() + m_cursor, m_header.size() - m_cursor);
  return r.U8(*type) && r.U16(*length);
}

// On failure the cursor stays put, so a call with the wrong type can be followed by one with the
// right type. The pointer leads into m_header and holds until that buffer is changed or released.
bool CXRITFile::TakeRecord(int headerType, const std::uint8_t** record, std::uint16_t* length) {
  if (!m_reading || m_cursor >= m_header.size()) return false;
  ByteReader r(m_header.data() + m_cursor, m_header.size() - m_cursor);
  std::uint8_t type = 0;
  std::uint16_t recordLength = 0;
  if (!r.U8(type) || !r.U16(recordLength) || type != headerType) return false;
  // A length below 3 would put the next record inside this one's head.
  if (recordLength < 3 || recordLength > m_header.size() - m_cursor) return false;
  *record = m_header.data() + m_cursor;
  *length = recordLength;
  m_cursor += recordLength;
  return true;
}

// The cursor has passed the record before its fields are parsed, so a record that fails in Read is
// not offered again. Parsing into a local leaves the member's former value intact on failure.
bool CXRITFile::ReadHeaderRecord(int headerType) {
  const std::uint8_t* record = nullptr;
  std::uint16_t length = 0;
  if (!TakeRecord(headerType, &record, &length)) return false;
  // Bounded by this record's length, so a parser cannot run into the next record.
  ByteReader r(record, length);
  switch (headerType) {
    case TXRITPrimaryHeader::kType: {
      TXRITPrimaryHeader h;
      if (!h.Read(r)) return false;
      m_primary = h;
      return true;
    }
    case TXRITImageStructureHeader::kType: {
      TXRITImageStructureHeader h;
      if (!h.Read(r)) return false;
      m_imageStructure = h;
      return true;
    }
    case TXRITImageNavigationHeader::kType: {
      TXRITImageNavigationHeader h;
      if (!h.Read(r)) return false;
      m_imageNavigation = h;
      return true;
    }
    case TXRITTimeStampHeader::kType: {
      TXRITTimeStampHeader h;
      if (!h.Read(r)) return false;
      m_timeStamp = h;
      return true;
    }
    case 3:
    case 4:
    case 6: {
      TXRITTextHeader h;
      h.headerType = static_cast<std::uint8_t>(headerType);
      h.recordLength = length;
      // TakeRecord has ensured a length of at least 3, so this cannot wrap; a length of exactly 3
      // gives an empty text.
      std::size_t n = length - 3u;
      // An annotation record of length 80 carries 77 characters, of which 64 are kept;
      // recordLength still says 80.
      if (headerType == 4) n = std::min(n, kMaxAnnotation);
      h.text.assign(reinterpret_cast<const char*>(record) + 3, n);
      // A repeated type 3 or 4 record replaces the earlier one, while those of type 6 pile up in
      // file order.
      if (headerType == 3)
        m_imageDataFunction = std::move(h);
      else if (headerType == 4)
        m_annotation = std::move(h);
      else
        m_ancillary.push_back(std::move(h));
      return true;
    }
    default:
      // Kept with its head, since GetRecordBytes finds its way from record to record by the
      // lengths. Answering true lets the caller read on past types unknown here.
      m_unrecognised.insert(m_unrecognised.end(), record, record + length);
      return true;
  }
}

// Walks the raw buffer and gives the first record matching both type and length. Types that
// ReadHeaderRecord parses into members are not found here. A null record pointer just asks whether
// there is one.
bool CXRITFile::GetRecordBytes(std::uint8_t headerType, std::uint16_t length,
                               std::vector<std::uint8_t>* record) const {
  ByteReader r(m_unrecognised.data(), m_unrecognised.size());
  while (r.Remaining() >= 3) {
    const std::size_t start = r.Position();
    std::uint8_t type = 0;
    std::uint16_t recordLength = 0;
    // The length test comes before the subtraction, which would wrap for lengths below 3.
    if (!r.U8(type) || !r.U16(recordLength) || recordLength < 3 || !r.Skip(recordLength - 3u)) return false;
    if (type == headerType && recordLength == length) {
      if (record) record->assign(m_unrecognised.begin() + start, m_unrecognised.begin() + start + recordLength);
      return true;
    }
  }
  return false;
}

// Writes in a fixed order, not the order received: known records first, raw ones last. The total
// header length is not worked out here, so whoever adds or resizes records must bring the primary
// header up to date first.
bool CXRITFile::WriteHeaders(std::vector<std::uint8_t>* target) const {
  if (!target) return false;
  ByteWriter w(*target);
  if (m_primary.IsPresent()) m_primary.Write(w);
  if (m_imageStructure.IsPresent()) m_imageStructure.Write(w);
  if (m_imageNavigation.IsPresent()) m_imageNavigation.Write(w);
  if (m_imageDataFunction.IsPresent()) m_imageDataFunction.Write(w);
  if (m_annotation.IsPresent()) m_annotation.Write(w);
  if (m_timeStamp.IsPresent()) m_timeStamp.Write(w);
  for (const TXRITAncillaryTextHeader& text : m_ancillary)
    if (text.IsPresent()) text.Write(w);
  w.Bytes(m_unrecognised.data(), m_unrecognised.size());
  return true;
}

// Gives 0 until a primary record is present, whatever its length field holds.
std::uint64_t CXRITFile::GetHeaderLength() const {
  return m_primary.IsPresent() ? m_primary.totalHeaderLength : 0;
}

std::string CXRITFile::GetMissionName() const {
  switch (GetMissionCode()) {
    case 0: return "LRIT";
    case 1: return "HRIT";
    default: return "Unknown";
  }
}

int CXRITFile::GetCategoryCode() const {
  switch (GetMissionCode()) {
    case 0: return 8;
    case 1: return 9;
    default: return 1024;
  }
}

std::string CXRITFile::GetFileTypeName(bool withCode) const {
  switch (GetFileTypeCode()) {
    case 0: return "Image data";
    case 1: return "GTS message";
    case 2: return "Alpha-numeric text";
    case 3: return "Encryption key message";
    default: return UnknownName(GetFileTypeCode(), withCode);
  }
}

std::string CXRITFile::GetChannelName() const {
  switch (GetFileTypeCode()) {
    case 0: return "Product";
    case 1:
    case 3: return "Message";
    case 2: return "Text";
    default: return "Unknown";
  }
}

// Day 4383 is 1970-01-01, so day 4384 with 1500 ms gives 86400 + 1 = 86401; the odd milliseconds
// are dropped. Widening the days first lets earlier dates come out negative and keeps the product
// from overflowing.
std::int64_t CXRITFile::CdsToTime(std::uint16_t days, std::uint32_t milliseconds) {
  return (static_cast<std::int64_t>(days) - 4383) * 86400 + milliseconds / 1000;
}

// Files without a time stamp record fall back on the acquisition time.
std::int64_t CXRITFile::GetTimeStamp() const {
  if (!m_timeStamp.IsPresent()) return m_acquisitionTime;
  return CdsToTime(m_timeStamp.days, m_timeStamp.milliseconds);
}

// The sign of the scaling factor carries the direction. Without a navigation record the axis
// counts as not reversed.
bool CXRITFile::IsColumnAxisReversed() const {
  return m_imageNavigation.IsPresent() && m_imageNavigation.columnScalingFactor < 0;
}

bool CXRITFile::IsLineAxisReversed() const {
  return m_imageNavigation.IsPresent() && m_imageNavigation.lineScalingFactor < 0;
}

// Without an image structure record the file counts as uncompressed.
bool CXRITFile::IsCompressed() const { return m_imageStructure.IsPresent() && m_imageStructure.compressionFlag != 0; }

std::string CXRITFile::GetCompressionName(bool withCode) const {
  switch (GetCompressionFlag()) {
    case 0: return "None";
    case 1: return "Lossless";
    case 2: return "Lossy";
    default: return UnknownName(GetCompressionFlag(), withCode);
  }
}

// Changes the flag in memory and nothing else: the image data stays as it is, and the new flag
// reaches a file through WriteHeaders.
bool CXRITFile::ClearCompressionFlag() {
  if (!m_imageStructure.IsPresent()) return false;
  m_imageStructure.compressionFlag = 0;
  return true;
}
