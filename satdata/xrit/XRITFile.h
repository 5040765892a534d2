#pragma once
// An LRIT or HRIT file: its header records read from and written back to
// the CGMS layout. Records a reader does not know are kept raw and written
// back unchanged.
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "satdata/xrit/AcquiredFile.h"
#include "satdata/xrit/XRITRecords.h"

class CXRITFile : public CAcquiredFile {
 public:
  // At most this much of a file is read as its header; a longer header is
  // taken for a damaged one.
  static constexpr std::uint64_t kMaxHeaderBytes = 16u << 20;
  static constexpr std::size_t kMaxAnnotation = 64;

  CXRITFile();

  void CopyFrom(const CAcquiredFile& other) override;
  void Close() override;
  std::string GetFileName(bool useHeaderName, bool fullPath) const override;
  // Reads the primary header; true when the file is at least as long as the
  // total header length (the file then stays open for ReadHeaderRecord).
  bool Open(const std::string& path, bool deleteWhenClosed) override;
  // The same from bytes in memory, as a file holding them would open.
  bool OpenFromBytes(const std::uint8_t* data, std::size_t size);
  bool WriteHeaders(std::vector<std::uint8_t>* target) const override;
  std::uint64_t GetHeaderLength() const override;
  std::uint64_t GetDataLengthBits() const override { return m_primary.dataFieldLengthBits; }
  std::uint64_t GetDataLengthBytes() const override { return (m_primary.dataFieldLengthBits + 7) / 8; }
  std::string GetMissionName() const override;
  int GetCategoryCode() const override;
  int GetFileTypeCode() const override { return m_primary.fileTypeCode; }
  std::string GetFileTypeName(bool withCode = false) const override;
  std::string GetChannelName() const override;
  std::int64_t GetTimeStamp() const override;
  bool IsImage() const override { return m_primary.fileTypeCode == 0; }
  int GetColumns() const override { return m_imageStructure.columns; }
  int GetLines() const override { return m_imageStructure.lines; }
  int GetBitsPerPixel() const override { return m_imageStructure.bitsPerPixel; }
  bool IsColumnAxisReversed() const override;
  bool IsLineAxisReversed() const override;
  bool IsCompressed() const override;
  int GetCompressionFlag() const override { return m_imageStructure.compressionFlag; }
  std::string GetCompressionName(bool withCode = false) const override;
  bool ClearCompressionFlag() override;

  // Clears every record, the ancillary list and the raw buffer.
  virtual void ResetHeaders();
  // Reads the record at the current header position, which must be of the
  // given type; false when none is open, when the record does not fit in the
  // header or its length is wrong (a length below 3 is always wrong).
  virtual bool ReadHeaderRecord(int headerType);
  // A record of that type and length as the file carried it, head included,
  // from the records kept raw; false when there is none.
  virtual bool GetRecordBytes(std::uint8_t headerType, std::uint16_t length, std::vector<std::uint8_t>* record) const;

  // Days since 1958-01-01 and milliseconds of the day as seconds since 1970.
  static std::int64_t CdsToTime(std::uint16_t days, std::uint32_t milliseconds);

  const xrit::TXRITPrimaryHeader& GetPrimaryHeader() const { return m_primary; }
  const xrit::TXRITImageStructureHeader& GetImageStructure() const { return m_imageStructure; }
  const xrit::TXRITImageNavigationHeader& GetImageNavigation() const { return m_imageNavigation; }
  const xrit::TXRITTextHeader& GetImageDataFunction() const { return m_imageDataFunction; }
  const xrit::TXRITTextHeader& GetAnnotation() const { return m_annotation; }
  const xrit::TXRITTimeStampHeader& GetTimeStampHeader() const { return m_timeStamp; }
  const std::list<xrit::TXRITAncillaryTextHeader>& GetAncillaryText() const { return m_ancillary; }
  const std::vector<std::uint8_t>& GetUnrecognisedRecords() const { return m_unrecognised; }
  xrit::TXRITPrimaryHeader& PrimaryHeader() { return m_primary; }
  xrit::TXRITImageStructureHeader& ImageStructure() { return m_imageStructure; }
  xrit::TXRITImageNavigationHeader& ImageNavigation() { return m_imageNavigation; }
  xrit::TXRITTextHeader& ImageDataFunction() { return m_imageDataFunction; }
  xrit::TXRITTextHeader& Annotation() { return m_annotation; }
  xrit::TXRITTimeStampHeader& TimeStampHeader() { return m_timeStamp; }
  std::list<xrit::TXRITAncillaryTextHeader>& AncillaryText() { return m_ancillary; }

 protected:
  explicit CXRITFile(std::int32_t fileKind);
  // What Open does once the header bytes are in: the primary header and the
  // length check. fileSize is the whole file's.
  virtual bool ReadHeaders(std::vector<std::uint8_t> header, std::uint64_t fileSize);
  bool IsReadingHeaders() const { return m_reading; }
  // The next record's bytes, head included, with its type and length
  // checked; advances past it.
  bool TakeRecord(int headerType, const std::uint8_t** record, std::uint16_t* length);
  bool PeekHeaderType(std::uint8_t* type) const;
  bool PeekRecordHead(std::uint8_t* type, std::uint16_t* length) const;
  void StopReading();

  xrit::TXRITPrimaryHeader m_primary;
  xrit::TXRITImageStructureHeader m_imageStructure;
  xrit::TXRITImageNavigationHeader m_imageNavigation;
  xrit::TXRITTextHeader m_imageDataFunction;
  xrit::TXRITTextHeader m_annotation;
  xrit::TXRITTimeStampHeader m_timeStamp;
  std::list<xrit::TXRITAncillaryTextHeader> m_ancillary;
  std::vector<std::uint8_t> m_unrecognised;

 private:
  std::vector<std::uint8_t> m_header;
  std::size_t m_cursor = 0;
  bool m_reading = false;
};
