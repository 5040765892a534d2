#pragma once
// Raw time codes kept exactly as a received frame carried them, with a flag
// saying whether they were set; the HRPT minor-frame time code reads its
// day of the year from them.
#include <cstdint>
#include <vector>

#include "platform/archive/Archive.h"

class CTimeStamp {
 public:
  explicit CTimeStamp(std::int32_t size = 0) { Allocate(size); }
  CTimeStamp(const CTimeStamp& other) { CopyFrom(other); }
  CTimeStamp& operator=(const CTimeStamp& other) {
    if (this != &other) CopyFrom(other);
    return *this;
  }
  virtual ~CTimeStamp() = default;

  // Takes the other's size; its bytes only when it is valid.
  virtual void CopyFrom(const CTimeStamp& other);
  // Not valid, every byte 0.
  virtual void Clear();
  virtual void Serialize(CArchive& ar);

  // A new cleared buffer of that size; false (size 0) when it cannot be had.
  bool Allocate(std::int32_t size);
  void Free();
  // Copies size bytes and sets valid; false without a source or buffer, or
  // when the source is shorter than the buffer.
  bool SetBytes(const std::uint8_t* source, std::int32_t length);

  bool IsValid() const { return m_valid != 0; }
  std::int32_t GetSize() const { return static_cast<std::int32_t>(m_bytes.size()); }
  const std::uint8_t* GetBytes() const { return m_bytes.empty() ? nullptr : m_bytes.data(); }

 protected:
  std::int32_t m_valid = 0;
  std::vector<std::uint8_t> m_bytes;
};

// The 8-byte time code of an HRPT minor frame.
class CHRPTTimeCode : public CTimeStamp {
 public:
  CHRPTTimeCode() : CTimeStamp(8) {}
  // Bits 1 to 9 of the first little-endian word; 0 without 8 bytes.
  int GetDayOfYear() const;
};

// The columns of a report-style list, as the calibrations clear them.
class IListColumns {
 public:
  virtual ~IListColumns() = default;
  virtual int GetColumnCount() const = 0;
  virtual bool DeleteColumn(int index) = 0;
};

void DeleteAllListColumns(IListColumns* list);
