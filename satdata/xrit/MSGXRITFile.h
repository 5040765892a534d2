#pragma once
// An XRIT file of the MSG dissemination (MSG, Meteosat, GOES and MTSAT
// relayed through it): the mission-specific records, and the descriptors
// taken from the file name carried in the annotation record.
#include <list>

#include "satdata/xrit/XRITFile.h"

class CMSGXRITFile : public CXRITFile {
 public:
  CMSGXRITFile();

  void CopyFrom(const CAcquiredFile& other) override;
  void Close() override;
  // Reads every header record and closes the file; false only when the
  // primary header cannot be read or the file is shorter than its header.
  bool Open(const std::string& path, bool deleteWhenClosed) override;
  bool WriteHeaders(std::vector<std::uint8_t>* target) const override;
  int GetMissionCode() const override;
  std::string GetProductId() const override;
  std::string GetFileTypeName(bool withCode = false) const override;
  std::string GetSatelliteName() const override;
  std::string GetChannelName() const override;
  int GetBandType() const override;
  double GetWavelength() const override;
  int GetStreamCode() const override;
  std::int64_t GetAcquisitionTime() const override;
  int GetSegmentField() const override;
  int GetSegmentNumber() const override;
  int GetFirstSegment() const override;
  int GetLastSegment() const override;
  int GetSegmentCount() const override;
  bool IsThermalChannel() const override;
  bool IsEncrypted() const override;
  bool ClearEncryptionFlag() override;
  std::string GetName(bool withPath) const override;
  int GetCompressionFlag() const override;
  std::string GetCompressionName(bool withCode = false) const override;
  bool ClearCompressionFlag() override;
  std::unique_ptr<CCalibration> CreateCalibration() const override;
  std::string GetDecompressedName(bool withPath) const override;
  std::string GetSegmentFileName(bool withPath) const override;
  void ResetHeaders() override;
  bool ReadHeaderRecord(int headerType) override;
  // Also the segment identification and key header this reader keeps.
  bool GetRecordBytes(std::uint8_t headerType, std::uint16_t length, std::vector<std::uint8_t>* record) const override;

  // The annotation's field at the given positions, trailing underscores
  // trimmed; empty where the annotation is shorter.
  std::string GetNameField(std::size_t first, std::size_t last) const;

  const xrit::TMSGXRITKeyHeader& GetKeyHeader() const { return m_keyHeader; }
  const xrit::TMSGXRITSegmentIdentification& GetSegmentIdentification() const { return m_segment; }
  const xrit::RecordHead& GetLineQualityHead() const { return m_lineQualityHead; }
  const std::list<xrit::TMSGXRITSegmentLineQuality>& GetLineQuality() const { return m_lineQuality; }
  xrit::TMSGXRITKeyHeader& KeyHeader() { return m_keyHeader; }
  xrit::TMSGXRITSegmentIdentification& SegmentIdentification() { return m_segment; }
  xrit::RecordHead& LineQualityHead() { return m_lineQualityHead; }
  std::list<xrit::TMSGXRITSegmentLineQuality>& LineQuality() { return m_lineQuality; }

 protected:
  bool ReadHeaders(std::vector<std::uint8_t> header, std::uint64_t fileSize) override;

 private:
  bool HasAnnotation() const { return !m_annotation.text.empty(); }
  // The number written at the given name positions; 0 where there is none.
  int NameNumber(std::size_t first, std::size_t last) const;

  xrit::TMSGXRITKeyHeader m_keyHeader;
  xrit::TMSGXRITSegmentIdentification m_segment;
  xrit::RecordHead m_lineQualityHead;
  std::list<xrit::TMSGXRITSegmentLineQuality> m_lineQuality;
};
