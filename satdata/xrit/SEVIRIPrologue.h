#pragma once
// A file read as one fixed structure from a byte offset, and the level 1.5
// prologue of an MSG SEVIRI repeat cycle read that way: one buffer with its
// big-endian fields turned to host order, read by fixed offsets.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files/SharedFile.h"

class CAcquiredFile;

class CStructuredFile {
 public:
  CStructuredFile() = default;
  CStructuredFile(const CStructuredFile&) = delete;
  CStructuredFile& operator=(const CStructuredFile&) = delete;
  virtual ~CStructuredFile() { CStructuredFile::Close(); }

  virtual CStructuredFile* Copy(const CStructuredFile& other) { return this; }
  virtual bool Close();
  // Opens the received file's full path at the start of its data field.
  virtual bool OpenFromFile(const CAcquiredFile& file);
  // Closes any open file, opens the path read-only and moves to the offset.
  virtual bool Open(const std::string& path, std::uint64_t offset);

 protected:
  CSharedFile m_file;
  std::uint64_t m_offset = 0;
};

class CSEVIRIPrologue : public CStructuredFile {
 public:
  static constexpr std::size_t kBufferSize = 444896;
  // Bytes of the prologue in the file; they go to buffer offset 1.
  static constexpr std::size_t kFileBytes = 425109;
  // The image description record.
  static constexpr std::size_t kImageDescriptionOffset = 386893;
  static constexpr std::size_t kImageDescriptionSize = 101;
  // The radiometric calibration table: slope and offset per channel.
  static constexpr std::size_t kCalibrationOffset = 387066;

  CSEVIRIPrologue() = default;
  ~CSEVIRIPrologue() override { Free(); }

  CStructuredFile* Copy(const CStructuredFile& other) override;
  bool Close() override;
  // True when the buffer was allocated; a short file leaves the rest zero
  // (see IsComplete). The file is closed in every case.
  bool Open(const std::string& path, std::uint64_t offset) override;
  // The same from bytes in memory that start where the prologue starts.
  bool OpenFromBytes(const std::uint8_t* data, std::size_t size);
  virtual void Free();

  std::int32_t GetStatus() const { return m_status; }
  std::int32_t GetLength() const { return static_cast<std::int32_t>(m_buffer.size()); }
  const std::uint8_t* GetBuffer() const { return m_buffer.empty() ? nullptr : m_buffer.data(); }
  // How many of the prologue's bytes the file held.
  std::size_t GetBytesRead() const { return m_bytesRead; }
  // Every byte of the prologue was read.
  bool IsComplete() const { return !m_buffer.empty() && m_bytesRead == kFileBytes; }

  // Host-order values at a buffer offset; 0 outside the buffer.
  std::int16_t Int16At(std::size_t offset) const;
  std::int32_t Int32At(std::size_t offset) const;
  std::uint32_t UInt32At(std::size_t offset) const;
  double DoubleAt(std::size_t offset) const;

 private:
  void Allocate();
  void ConvertFields();

  std::int32_t m_status = 0;
  std::vector<std::uint8_t> m_buffer;
  std::size_t m_bytesRead = 0;
};
