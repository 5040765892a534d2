#pragma once
// The header records of an LRIT or HRIT file as the CGMS
// global standard lays them out: big-endian in the file, host order here.
// Every record starts with its header type (u8) and its record length (u16,
// the whole record, head included). A reader is told how many bytes it may
// look at and refuses a record that does not fit or has the wrong length.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace xrit {

// Sequential big-endian reading within a bounded span.
class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  std::size_t Position() const { return m_pos; }
  std::size_t Remaining() const { return m_size - m_pos; }
  bool U8(std::uint8_t& v);
  bool U16(std::uint16_t& v);
  bool U32(std::uint32_t& v);
  bool U64(std::uint64_t& v);
  bool I32(std::int32_t& v);
  bool Bytes(void* out, std::size_t n);
  bool Skip(std::size_t n);

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_pos = 0;
};

// Big-endian appending.
class ByteWriter {
 public:
  explicit ByteWriter(std::vector<std::uint8_t>& out) : m_out(out) {}
  void U8(std::uint8_t v) { m_out.push_back(v); }
  void U16(std::uint16_t v);
  void U32(std::uint32_t v);
  void U64(std::uint64_t v);
  void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
  void Bytes(const void* data, std::size_t n);

 private:
  std::vector<std::uint8_t>& m_out;
};

// Header type and record length at the start of every record.
struct RecordHead {
  std::uint8_t headerType = 0;
  std::uint16_t recordLength = 0;
  // A record counts as present when its record length is not zero.
  bool IsPresent() const { return recordLength != 0; }
};

// Reads the head of a fixed-size record: false unless the whole record is
// there and its length is exactly the layout's.
bool ReadFixedHead(ByteReader& r, RecordHead& head, std::uint16_t size);
void WriteHead(ByteWriter& w, const RecordHead& head);

struct TXRITPrimaryHeader : RecordHead {
  static constexpr std::uint8_t kType = 0;
  static constexpr std::uint16_t kSize = 16;
  std::uint8_t fileTypeCode = 0;
  std::uint32_t totalHeaderLength = 0;
  std::uint64_t dataFieldLengthBits = 0;
  bool Read(ByteReader& r);
  void Write(ByteWriter& w) const;
};

struct TXRITImageStructureHeader : RecordHead {
  static constexpr std::uint8_t kType = 1;
  static constexpr std::uint16_t kSize = 9;
  std::uint8_t bitsPerPixel = 0;
  std::uint16_t columns = 0;
  std::uint16_t lines = 0;
  std::uint8_t compressionFlag = 0;
  bool Read(ByteReader& r);
  void Write(ByteWriter& w) const;
};

struct TXRITImageNavigationHeader : RecordHead {
  static constexpr std::uint8_t kType = 2;
  static constexpr std::uint16_t kSize = 51;
  char projectionName[32] = {};
  std::int32_t columnScalingFactor = 0;  // CFAC
  std::int32_t lineScalingFactor = 0;    // LFAC
  std::int32_t columnOffset = 0;         // COFF
  std::int32_t lineOffset = 0;           // LOFF
  bool Read(ByteReader& r);
  void Write(ByteWriter& w) const;
  // The projection name up to its first NUL.
  std::string ProjectionName() const;
  // Copies at most 32 characters and pads the rest with NULs.
  void SetProjectionName(const std::string& name);
};

struct TXRITTimeStampHeader : RecordHead {
  static constexpr std::uint8_t kType = 5;
  static constexpr std::uint16_t kSize = 10;
  std::uint8_t cdsPField = 0;
  std::uint16_t days = 0;          // since 1958-01-01
  std::uint32_t milliseconds = 0;  // of the day
  bool Read(ByteReader& r);
  void Write(ByteWriter& w) const;
};

// Image data function (3), annotation (4) and ancillary text (6): a head and
// record length - 3 characters.
struct TXRITTextHeader : RecordHead {
  std::string text;
  // The text is written padded with NULs or cut to the stored length, so the
  // record keeps its place in the header however much of it was kept.
  void Write(ByteWriter& w) const;
};
using TXRITAncillaryTextHeader = TXRITTextHeader;

struct TMSGXRITKeyHeader : RecordHead {
  static constexpr std::uint8_t kType = 7;
  static constexpr std::uint16_t kSize = 12;
  std::uint8_t bytes[9] = {};
  bool Read(ByteReader& r);
  void Write(ByteWriter& w) const;
};

struct TMSGXRITSegmentIdentification : RecordHead {
  static constexpr std::uint8_t kType = 128;
  static constexpr std::uint16_t kSize = 13;
  std::uint16_t spacecraftId = 0;
  std::uint8_t spectralChannelId = 0;
  std::uint16_t segmentSequenceNumber = 0;
  std::uint16_t plannedStartSegment = 0;
  std::uint16_t plannedEndSegment = 0;
  std::uint8_t dataFieldRepresentation = 0;
  bool Read(ByteReader& r);
  void Write(ByteWriter& w) const;
};

struct TMSGXRITSegmentLineQuality {
  static constexpr std::uint8_t kType = 129;
  static constexpr std::uint16_t kEntrySize = 13;
  std::int32_t lineNumberInGrid = 0;
  std::uint16_t lineMeanAcquisitionDays = 0;
  std::uint32_t lineMeanAcquisitionMilliseconds = 0;
  std::uint8_t lineValidity = 0;
  std::uint8_t lineRadiometricQuality = 0;
  std::uint8_t lineGeometricQuality = 0;
  bool Read(ByteReader& r);
  void Write(ByteWriter& w) const;
};

}  // namespace xrit
