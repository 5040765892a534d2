#pragma once
// A received data file on disk: its path and display name, when it was
// acquired, whether it is deleted when closed, and the descriptors (mission,
// file type, satellite, channel, band, segments, image size, compression)
// that each file family answers from its own headers. The base answers as a
// file it knows nothing about.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/archive/Archive.h"
#include "platform/files/SharedFile.h"
#include "satdata/ReceivedImage.h"

class CCalibration;

class CAcquiredFile : public IReceivedImage {
 public:
  // Acquisition time after a full reset: 1970-01-01 23:59:59 UTC.
  static constexpr std::int64_t kUnsetTime = 86399;
  enum FileKind : std::int32_t { kindAcquired = 1, kindXRIT = 100, kindMSGXRIT = 110 };

  CAcquiredFile();
  CAcquiredFile(const CAcquiredFile&) = delete;
  CAcquiredFile& operator=(const CAcquiredFile&) = delete;
  // Closes; deletes the file when flagged.
  ~CAcquiredFile() override;

  // Closes and (when flagged) deletes its own file, then takes the other's
  // path, name, times, stream field and unique id; never its delete flag.
  virtual void CopyFrom(const CAcquiredFile& other);
  // Full reset: close, delete when flagged, forget path and name.
  virtual void Close();
  virtual std::string GetFileName(bool useHeaderName, bool fullPath) const;
  virtual bool Open(const std::string& path, bool deleteWhenClosed);
  // The header records in file order; the base writes nothing.
  virtual bool WriteHeaders(std::vector<std::uint8_t>* target) const { return target != nullptr; }
  virtual void Serialize(CArchive& ar);
  virtual std::uint64_t GetHeaderLength() const { return 0; }
  virtual std::uint64_t GetDataLengthBits() const { return GetDataLengthBytes() * 8; }
  virtual std::uint64_t GetDataLengthBytes() const;
  std::string GetDescription() const;
  virtual int GetMissionCode() const { return -1; }
  virtual std::string GetMissionName() const { return "Unknown"; }
  virtual int GetCategoryCode() const { return 1024; }
  virtual std::string GetProductId() const { return "Unknown"; }
  virtual int GetFileTypeCode() const { return -1; }
  virtual std::string GetFileTypeName(bool withCode = false) const { return UnknownName(GetFileTypeCode(), withCode); }
  virtual std::string GetSatelliteName() const { return "Unknown"; }
  virtual std::string GetChannelName() const { return "Unknown"; }
  int GetBandType() const override { return -1; }
  std::string GetBandTypeName(bool shortForm = false, bool withCode = false) const {
    return BandTypeName(GetBandType(), shortForm, withCode);
  }
  int GetBandCode() const;
  virtual double GetWavelength() const { return 0.0; }
  std::string GetProductName() const { return GetProductId(); }
  virtual int GetStreamCode() const { return 1024; }
  // The file's creation time as the file system reports it, else the
  // acquisition time.
  std::int64_t GetFileTime() const;
  virtual std::int64_t GetAcquisitionTime() const { return m_acquisitionTime; }
  virtual std::int64_t GetTimeStamp() const { return m_acquisitionTime; }
  virtual int GetSegmentField() const { return 1; }
  virtual int GetSegmentNumber() const { return 1; }
  virtual int GetFirstSegment() const { return 1; }
  virtual int GetLastSegment() const { return 1; }
  virtual int GetSegmentCount() const { return 1; }
  virtual bool IsImage() const { return false; }
  virtual int GetColumns() const { return 0; }
  virtual int GetLines() const { return 0; }
  int GetBitsPerPixel() const override { return 0; }
  std::int64_t GetTotalLines() const { return std::int64_t{GetLines()} * GetSegmentCount(); }
  virtual bool IsColumnAxisReversed() const { return false; }
  virtual bool IsLineAxisReversed() const { return false; }
  bool IsThermalChannel() const override { return false; }
  virtual bool IsEncrypted() const { return false; }
  virtual bool ClearEncryptionFlag() { return true; }
  // Path (with the flag) or name; the MSG family marks its last character.
  virtual std::string GetName(bool withPath) const { return withPath ? m_path : m_name; }
  virtual bool IsCompressed() const { return false; }
  virtual int GetCompressionFlag() const { return -1; }
  virtual std::string GetCompressionName(bool withCode = false) const {
    return UnknownName(GetCompressionFlag(), withCode);
  }
  virtual bool ClearCompressionFlag() { return true; }
  // The calibration that matches the file, or null.
  virtual std::unique_ptr<CCalibration> CreateCalibration() const;
  // Path or name as GetName, the MSG family marking its second-to-last
  // character (the compression flag) instead.
  virtual std::string GetDecompressedName(bool withPath) const { return CAcquiredFile::GetName(withPath); }
  virtual std::string GetSegmentFileName(bool withPath) const { return CAcquiredFile::GetName(withPath); }
  std::string GetPreviewTitle() const;
  std::string GetInfoFileName() const { return m_name + ".info"; }

  static std::string BandTypeName(int bandType, bool shortForm, bool withCode);
  // "Unknown", with " (code)" when asked.
  static std::string UnknownName(int code, bool withCode);

  const std::string& GetPath() const { return m_path; }
  bool IsOpen() const { return m_file.IsOpen(); }
  bool IsDeletedWhenClosed() const { return m_deleteWhenClosed; }
  std::int32_t GetFileKind() const { return m_fileKind; }
  std::int64_t GetTimeSpan() const { return m_timeSpan; }
  std::int32_t GetStreamField() const { return m_streamField; }
  std::uint64_t GetUniqueId() const { return m_uniqueId; }
  void SetShowUniqueId(bool show) { m_showUniqueId = show; }
  void SetAcquisitionTime(std::int64_t time) { m_acquisitionTime = time; }

 protected:
  explicit CAcquiredFile(std::int32_t fileKind);
  // Closes the file object only; path, name and headers stay.
  void CloseFile() { m_file.Close(); }
  // Reset of every base field; with keepTimeSpan the time span stays.
  void ResetBase(bool keepTimeSpan);
  void DeleteIfFlagged();

  std::int64_t m_acquisitionTime = kUnsetTime;
  std::int64_t m_timeSpan = 0;
  std::int32_t m_streamField = -1;
  std::int32_t m_fileKind = kindAcquired;
  std::string m_path;
  std::string m_name;
  bool m_deleteWhenClosed = false;
  CSharedFile m_file;
  std::uint64_t m_uniqueId = 0;
  bool m_showUniqueId = false;
};

// The creation time of the file at the path (its birth time where the file
// system keeps one, else its last change); false when it cannot be read.
bool GetFileCreationTime(const std::string& path, std::int64_t* seconds);
