/*
 * Reads a block of fixed layout from a file, starting behind the file's header, and serves its
 * fields by byte offset. The base class only opens the file and remembers the offset;
 * CSEVIRIPrologue reads everything into one zeroed buffer, closes the file and swaps the fields in
 * place. The typed getters work on that buffer alone, so they need a successful Open,
 * OpenFromBytes or Copy first and give 0 without one.
 */
#include "satdata/xrit/SEVIRIPrologue.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "satdata/xrit/AcquiredFile.h"
#include "station/ByteOrder.h"

bool CStructuredFile::Close() {
  m_file.Close();
  m_offset = 0;
  return true;
}

bool CStructuredFile::OpenFromFile(const CAcquiredFile& file) {
  // Open is virtual, so on a CSEVIRIPrologue this call also reads and converts the whole prologue.
  return Open(file.GetFileName(false, true), file.GetHeaderLength());
}

bool CStructuredFile::Open(const std::string& path, std::uint64_t offset) {
  // The qualified call closes just the file; a virtual one would also run an override that frees
  // the derived class's data.
  CStructuredFile::Close();
  if (path.empty() || m_file.Open(path, CSharedFile::read, ShareMode::shareAll) != 0) return false;
  m_offset = offset;
  return true;
}

CStructuredFile* CSEVIRIPrologue::Copy(const CStructuredFile& other) {
  const auto* source = dynamic_cast<const CSEVIRIPrologue*>(&other);
  // A source of another class, or the object itself, leaves this one unchanged. The bytes copied
  // below are already in host order and must not be converted again.
  if (!source || source == this) return this;
  Free();
  m_status = source->m_status;
  m_buffer = source->m_buffer;
  m_bytesRead = source->m_bytesRead;
  return this;
}

bool CSEVIRIPrologue::Close() {
  CStructuredFile::Close();
  Free();
  return true;
}

void CSEVIRIPrologue::Free() {
  m_buffer.clear();
  // clear() alone keeps the capacity, which here is over 400 KB.
  m_buffer.shrink_to_fit();
  m_bytesRead = 0;
  m_status = 0;
}

// The zero fill is what makes fields beyond the end of a short file read as 0.
void CSEVIRIPrologue::Allocate() { m_buffer.assign(kBufferSize, 0); }

bool CSEVIRIPrologue::Open(const std::string& path, std::uint64_t offset) {
  Free();
  if (!CStructuredFile::Open(path, offset)) return false;
  Allocate();
  // The six blocks of the prologue lie back to back from buffer offset 1.
  std::size_t got = 0;
  bool failed = false;
  // pread may deliver less than asked, so the loop goes on until all bytes are in. End of file
  // ends it without failure, while a read error other than an interruption discards the buffer.
  while (got < kFileBytes) {
    const ssize_t n = ::pread(m_file.Descriptor(), m_buffer.data() + 1 + got, kFileBytes - got,
                              static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  CStructuredFile::Close();
  if (failed) {
    Free();
    return false;
  }
  m_bytesRead = got;
  ConvertFields();
  return true;
}

bool CSEVIRIPrologue::OpenFromBytes(const std::uint8_t* data, std::size_t size) {
  CStructuredFile::Close();
  Free();
  // A null pointer with size 0 is accepted and gives an all-zero buffer that IsComplete reports as
  // not whole.
  if (!data && size) return false;
  Allocate();
  m_bytesRead = std::min(size, kFileBytes);
  if (m_bytesRead) std::memcpy(m_buffer.data() + 1, data, m_bytesRead);
  ConvertFields();
  return true;
}

// Must run exactly once per filled buffer, since a second pass would swap the fields back.
void CSEVIRIPrologue::ConvertFields() {
  std::uint8_t* b = m_buffer.data();
  auto swap16 = [b](std::size_t at) { SwapBytes16(b + at, 2); };
  auto swap32 = [b](std::size_t at) { SwapBytes32(b + at, 4); };
  auto swap64 = [b](std::size_t from, std::size_t to) { SwapBytes64(b + from, to - from); };

  for (std::size_t at : {1, 9, 15, 23, 29, 36}) swap16(at);
  for (std::size_t at : {3, 11, 17, 25, 31, 38}) swap32(at);
  // Orbit records: start and end time, then six polynomials of eight terms.
  for (std::size_t k = 0; k < 100; ++k) {
    // A record is 12 bytes of times plus 6 * 8 doubles, 396 bytes in all, so the hundred records
    // end at 48 + 39600 = 39648, where the next field starts.
    const std::size_t at = 48 + k * 396;
    swap16(at);
    swap16(at + 6);
    swap32(at + 2);
    swap32(at + 8);
    swap64(at + 12, at + 396);
  }
  swap16(39648);
  swap32(39650);
  swap64(39660, 39668);
  // Attitude records: times, then three polynomials of eight terms.
  for (std::size_t k = 0; k < 100; ++k) {
    // Here 12 bytes of times and 3 * 8 doubles make 204 bytes; the records end at 39668 + 20400 =
    // 60068.
    const std::size_t at = 39668 + k * 204;
    swap16(at);
    swap16(at + 6);
    swap32(at + 2);
    swap32(at + 8);
    swap64(at + 12, at + 204);
  }
  swap64(60068, 60076);
  swap16(60076);
  swap32(60078);
  swap16(60082);
  swap32(60084);
  swap64(60095, 60103);
  // Image description: sub-satellite longitude and the reference grids,
  // then the planned coverage.
  for (std::size_t at : {386894, 386898, 386902, 386906, 386910, 386915, 386919, 386923, 386927}) swap32(at);
  SwapBytes32(b + 386932, 12 * 4);
  SwapBytes64(b + kCalibrationOffset, 576 * 8);
}

namespace {

template <class T>
T ValueAt(const std::vector<std::uint8_t>& buffer, std::size_t offset) {
  T v{};
  // Testing the remaining size by subtraction avoids the overflow that offset + sizeof v could
  // have. The copy through memcpy is needed because the fields are not aligned: 387066, for one,
  // is no multiple of 8.
  if (offset <= buffer.size() && buffer.size() - offset >= sizeof v) std::memcpy(&v, &buffer[offset], sizeof v);
  return v;
}

}  // namespace

std::int16_t CSEVIRIPrologue::Int16At(std::size_t offset) const { return ValueAt<std::int16_t>(m_buffer, offset); }

std::int32_t CSEVIRIPrologue::Int32At(std::size_t offset) const { return ValueAt<std::int32_t>(m_buffer, offset); }

std::uint32_t CSEVIRIPrologue::UInt32At(std::size_t offset) const { return ValueAt<std::uint32_t>(m_buffer, offset); }

double CSEVIRIPrologue::DoubleAt(std::size_t offset) const { return ValueAt<double>(m_buffer, offset); }
