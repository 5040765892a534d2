/*
 * Keeps a received time code as raw bytes beside a flag saying whether they were set. Allocate
 * fixes the length before SetBytes can fill the buffer, and resizing drops both bytes and flag.
 * CopyFrom and Serialize carry the two together, and the day of the year is decoded from the
 * buffer on request.
 */
#include "satdata/TimeStamp.h"

#include <algorithm>
#include <new>

bool CTimeStamp::Allocate(std::int32_t size) {
  Free();
  if (size <= 0) return size == 0;
  try {
    m_bytes.assign(static_cast<std::size_t>(size), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void CTimeStamp::Free() {
  m_bytes.clear();
  m_bytes.shrink_to_fit();
  m_valid = 0;
}

void CTimeStamp::Clear() {
  m_valid = 0;
  std::fill(m_bytes.begin(), m_bytes.end(), 0);
}

bool CTimeStamp::SetBytes(const std::uint8_t* source, std::int32_t length) {
  if (!source || m_bytes.empty() || length < GetSize()) return false;
  std::copy(source, source + m_bytes.size(), m_bytes.begin());
  m_valid = 1;
  return true;
}

void CTimeStamp::CopyFrom(const CTimeStamp& other) {
  if (&other == this) return;
  Allocate(other.GetSize());
  if (other.m_valid && m_bytes.size() == other.m_bytes.size()) {
    m_bytes = other.m_bytes;
    m_valid = 1;
  }
}

void CTimeStamp::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << std::int32_t{1} << m_valid << GetSize();
    ar.Write(m_bytes.data(), m_bytes.size());
    return;
  }
  std::int32_t version = 0, valid = 0, count = 0;
  ar >> version >> valid >> count;
  if (count < 0 || static_cast<std::size_t>(count) > ar.Remaining())
    throw CArchiveException(CArchiveException::badIndex, "time code size out of range");
  if (count == GetSize()) {
    if (count > 0) ar.ReadExact(m_bytes.data(), m_bytes.size());
    m_valid = valid;
  } else {
    // Stepping over a code of another size leaves the archive at the data that follows; the
    // current bytes and flag stay.
    ar.Skip(static_cast<std::size_t>(count));
  }
}

int CHRPTTimeCode::GetDayOfYear() const {
  if (m_bytes.size() < 8) return 0;
  // Bytes 0x90, 0x01 make 400; dropping bit 0 gives 200, and the mask keeps nine bits.
  return ((m_bytes[1] * 256 + m_bytes[0]) >> 1) & 0x1FF;
}

void DeleteAllListColumns(IListColumns* list) {
  if (!list) return;
  for (int i = list->GetColumnCount(); i > 0; --i) list->DeleteColumn(0);
}
