/*
 * Translates header records between big-endian file bytes and host-order structs. ByteReader
 * checks each access against the span it was given, and ByteWriter appends to a vector owned by
 * the caller. Fixed-size records pass through ReadFixedHead first and then read their fields in
 * file order, stopping at the first failure; the Write methods emit the same order. Because the
 * fields follow one another without padding or tags, a change to a Read needs the same change in
 * its Write and in kSize.
 */
#include "satdata/xrit/XRITRecords.h"

#include <algorithm>
#include <cstring>

namespace xrit {

// Succeeds completely or leaves both output and position alone. Comparing n with what remains,
// instead of adding it to the position, cannot overflow for a huge n.
bool ByteReader::Bytes(void* out, std::size_t n) {
  if (n > Remaining()) return false;
  // Skips memcpy for zero bytes, where the pointers might be null.
  if (n) std::memcpy(out, m_data + m_pos, n);
  m_pos += n;
  return true;
}

bool ByteReader::Skip(std::size_t n) {
  if (n > Remaining()) return false;
  m_pos += n;
  return true;
}

bool ByteReader::U8(std::uint8_t& v) { return Bytes(&v, 1); }

bool ByteReader::U16(std::uint16_t& v) {
  std::uint8_t b[2];
  if (!Bytes(b, 2)) return false;
  v = static_cast<std::uint16_t>(b[0] << 8 | b[1]);
  return true;
}

bool ByteReader::U32(std::uint32_t& v) {
  std::uint8_t b[4];
  if (!Bytes(b, 4)) return false;
  // The bytes are widened to unsigned before shifting; a plain byte promotes to int, and a high
  // bit shifted by 24 would land in the sign. Bytes 00 00 01 02 give 258.
  v = std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
  return true;
}

bool ByteReader::U64(std::uint64_t& v) {
  std::uint32_t high = 0, low = 0;
  // The check for all eight bytes comes first, so a short span does not lose its first four to a
  // half-finished read.
  if (Remaining() < 8 || !U32(high) || !U32(low)) return false;
  v = std::uint64_t{high} << 32 | low;
  return true;
}

// Reinterprets the 32 bits as two's complement: FF FF FF FE becomes -2. The scaling factors and
// offsets need this, since they can be negative.
bool ByteReader::I32(std::int32_t& v) {
  std::uint32_t u = 0;
  if (!U32(u)) return false;
  v = static_cast<std::int32_t>(u);
  return true;
}

void ByteWriter::U16(std::uint16_t v) {
  m_out.push_back(static_cast<std::uint8_t>(v >> 8));
  m_out.push_back(static_cast<std::uint8_t>(v));
}

// Sends the high half first, and U16 does the same with its bytes, which makes the result
// big-endian on any host.
void ByteWriter::U32(std::uint32_t v) {
  U16(static_cast<std::uint16_t>(v >> 16));
  U16(static_cast<std::uint16_t>(v));
}

void ByteWriter::U64(std::uint64_t v) {
  U32(static_cast<std::uint32_t>(v >> 32));
  U32(static_cast<std::uint32_t>(v));
}

void ByteWriter::Bytes(const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  m_out.insert(m_out.end(), p, p + n);
}

// On failure head keeps its old contents, though the reader may already have moved past the three
// head bytes. On success the rest of the record is known to be present. The header type is handed
// back without being checked, so matching it to the record is up to the caller.
bool ReadFixedHead(ByteReader& r, RecordHead& head, std::uint16_t size) {
  if (r.Remaining() < size) return false;
  RecordHead h;
  if (!r.U8(h.headerType) || !r.U16(h.recordLength) || h.recordLength != size) return false;
  head = h;
  return true;
}

// Writes the stored length, not the layout's kSize, so a record built in memory needs recordLength
// set before it is written.
void WriteHead(ByteWriter& w, const RecordHead& head) {
  w.U8(head.headerType);
  w.U16(head.recordLength);
}

bool TXRITPrimaryHeader::Read(ByteReader& r) {
  return ReadFixedHead(r, *this, kSize) && r.U8(fileTypeCode) && r.U32(totalHeaderLength) &&
         r.U64(dataFieldLengthBits);
}

void TXRITPrimaryHeader::Write(ByteWriter& w) const {
  WriteHead(w, *this);
  w.U8(fileTypeCode);
  w.U32(totalHeaderLength);
  w.U64(dataFieldLengthBits);
}

bool TXRITImageStructureHeader::Read(ByteReader& r) {
  return ReadFixedHead(r, *this, kSize) && r.U8(bitsPerPixel) && r.U16(columns) && r.U16(lines) &&
         r.U8(compressionFlag);
}

void TXRITImageStructureHeader::Write(ByteWriter& w) const {
  WriteHead(w, *this);
  w.U8(bitsPerPixel);
  w.U16(columns);
  w.U16(lines);
  w.U8(compressionFlag);
}

// The sizes add up to kSize: 3 for the head, 32 for the name and four times 4 for the numbers make
// 51. The name is copied as raw characters and may fill its field without a closing NUL.
bool TXRITImageNavigationHeader::Read(ByteReader& r) {
  return ReadFixedHead(r, *this, kSize) && r.Bytes(projectionName, sizeof projectionName) &&
         r.I32(columnScalingFactor) && r.I32(lineScalingFactor) && r.I32(columnOffset) && r.I32(lineOffset);
}

void TXRITImageNavigationHeader::Write(ByteWriter& w) const {
  WriteHead(w, *this);
  w.Bytes(projectionName, sizeof projectionName);
  w.I32(columnScalingFactor);
  w.I32(lineScalingFactor);
  w.I32(columnOffset);
  w.I32(lineOffset);
}

// The search is bounded by the array, so a name using all 32 characters is returned whole.
// Trailing spaces are kept.
std::string TXRITImageNavigationHeader::ProjectionName() const {
  const char* end = std::find(projectionName, projectionName + sizeof projectionName, '\0');
  return std::string(projectionName, end);
}

void TXRITImageNavigationHeader::SetProjectionName(const std::string& name) {
  // Clearing first removes the tail of a longer earlier name, which would otherwise show through
  // behind a shorter one.
  std::memset(projectionName, 0, sizeof projectionName);
  std::memcpy(projectionName, name.data(), std::min(name.size(), sizeof projectionName));
}

bool TXRITTimeStampHeader::Read(ByteReader& r) {
  return ReadFixedHead(r, *this, kSize) && r.U8(cdsPField) && r.U16(days) && r.U32(milliseconds);
}

void TXRITTimeStampHeader::Write(ByteWriter& w) const {
  WriteHead(w, *this);
  w.U8(cdsPField);
  w.U16(days);
  w.U32(milliseconds);
}

void TXRITTextHeader::Write(ByteWriter& w) const {
  WriteHead(w, *this);
  // The guard keeps a length below 3 from wrapping round to a huge size. A length of 10 leaves 7
  // characters: a text of 10 is cut to 7, and one of 3 is followed by 4 NULs.
  const std::size_t length = recordLength >= 3 ? recordLength - 3u : 0u;
  const std::size_t kept = std::min(length, text.size());
  w.Bytes(text.data(), kept);
  for (std::size_t i = kept; i < length; ++i) w.U8(0);
}

// The nine bytes are copied as they stand, with no byte-order conversion.
bool TMSGXRITKeyHeader::Read(ByteReader& r) { return ReadFixedHead(r, *this, kSize) && r.Bytes(bytes, sizeof bytes); }

void TMSGXRITKeyHeader::Write(ByteWriter& w) const {
  WriteHead(w, *this);
  w.Bytes(bytes, sizeof bytes);
}

bool TMSGXRITSegmentIdentification::Read(ByteReader& r) {
  return ReadFixedHead(r, *this, kSize) && r.U16(spacecraftId) && r.U8(spectralChannelId) &&
         r.U16(segmentSequenceNumber) && r.U16(plannedStartSegment) && r.U16(plannedEndSegment) &&
         r.U8(dataFieldRepresentation);
}

void TMSGXRITSegmentIdentification::Write(ByteWriter& w) const {
  WriteHead(w, *this);
  w.U16(spacecraftId);
  w.U8(spectralChannelId);
  w.U16(segmentSequenceNumber);
  w.U16(plannedStartSegment);
  w.U16(plannedEndSegment);
  w.U8(dataFieldRepresentation);
}

// An entry has no head of its own, so the size is tested here directly. Testing all 13 bytes up
// front means a truncated entry changes neither the fields nor the reader's position.
bool TMSGXRITSegmentLineQuality::Read(ByteReader& r) {
  return r.Remaining() >= kEntrySize && r.I32(lineNumberInGrid) && r.U16(lineMeanAcquisitionDays) &&
         r.U32(lineMeanAcquisitionMilliseconds) && r.U8(lineValidity) && r.U8(lineRadiometricQuality) &&
         r.U8(lineGeometricQuality);
}

void TMSGXRITSegmentLineQuality::Write(ByteWriter& w) const {
  w.I32(lineNumberInGrid);
  w.U16(lineMeanAcquisitionDays);
  w.U32(lineMeanAcquisitionMilliseconds);
  w.U8(lineValidity);
  w.U8(lineRadiometricQuality);
  w.U8(lineGeometricQuality);
}

}  // namespace xrit
