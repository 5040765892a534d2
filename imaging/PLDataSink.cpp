/*
 * Gives encoders one way to write bytes, either into a caller's fixed buffer or into a file. Both
 * kinds keep a position and a high-water mark, so seeking back to rewrite a field does not shrink
 * the data size. The buffer kind throws on overflow. The file kind returns short counts and
 * remembers the failure until Flush or Finish reports it, so a file counts as complete only after
 * Finish or Commit succeeds.
 */
#include "imaging/PLDataSink.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

void PLDataSink::RaiseOverflow() { throw PLTextException(PL_ERR_END_OF_DATA, "Buffer overflow while encoding"); }

PLDataSink::~PLDataSink() {
  if (m_pBuffer) PLDataSink::Close();
}

// The buffer stays the caller's and must outlive its use here. A negative capacity becomes 0, so
// any non-empty write then throws.
void PLDataSink::Open(const char* name, PLBYTE* buffer, int capacity) {
  m_Name = name ? name : "";
  m_NameW.clear();
  m_pBuffer = buffer;
  m_Pos = 0;
  m_HighWater = 0;
  m_IsWide = false;
  m_Capacity = std::max(capacity, 0);
}

void PLDataSink::Close() {
  m_Name.clear();
  m_NameW.clear();
  m_pBuffer = nullptr;
  m_Pos = 0;
  m_HighWater = 0;
}

// Points at the current position, not at the start of the buffer.
PLBYTE* PLDataSink::GetBufferPtr() { return m_pBuffer ? m_pBuffer + m_Pos : nullptr; }
int PLDataSink::GetDataSize() { return m_HighWater; }
int PLDataSink::GetMaxDataSize() { return m_Capacity; }

int PLDataSink::WriteNBytes(int n, const void* data) {
  // Tested before copying, so a write that does not fit changes nothing: at position 90 of 100, 11
  // bytes throw. The sum is 64-bit so it cannot wrap.
  if (n < 0 || std::int64_t(m_Pos) + n > m_Capacity || (n > 0 && !m_pBuffer)) RaiseOverflow();
  if (n > 0) std::memcpy(m_pBuffer + m_Pos, data, std::size_t(n));
  m_Pos += n;
  m_HighWater = std::max(m_HighWater, m_Pos);
  return n;
}

int PLDataSink::WriteByte(PLBYTE b) { return WriteNBytes(1, &b); }

void PLDataSink::Skip(int n) {
  const std::int64_t pos = std::int64_t(m_Pos) + n;
  if (pos < 0 || pos > m_Capacity) RaiseOverflow();
  m_Pos = int(pos);
  CheckBounds();
  // Skipping forward counts as data, although the bytes passed over keep whatever the buffer held.
  m_HighWater = std::max(m_HighWater, m_Pos);
}

void PLDataSink::Seek(int offset, int origin) {
  std::int64_t pos = offset;
  if (origin == 1) pos = std::int64_t(m_Pos) + offset;
  // The offset is subtracted: with 100 bytes written, 10 leads to position 90.
  if (origin == 2) pos = std::int64_t(m_HighWater) - offset;
  if (pos < 0 || pos > m_Capacity) RaiseOverflow();
  m_Pos = int(pos);
  CheckBounds();
  m_HighWater = std::max(m_HighWater, m_Pos);
}

void PLDataSink::CheckBounds() {
  if (m_Pos > m_Capacity) RaiseOverflow();
}

// ---- files

PLFileSink::~PLFileSink() { PLFileSink::Close(); }

int PLFileSink::Open(const char* path, int) {
  Close();
  if (!path || !*path) {
    errno = ENOENT;
    return -1;
  }
  auto target = std::make_unique<CSafeFile>();
  if (!target->Open(path)) return -1;
  // The stream gets its own descriptor, so fclose leaves the target's open for CSafeFile::Finish.
  const int fd = ::dup(target->Descriptor());
  m_File = fd < 0 ? nullptr : ::fdopen(fd, "wb");
  if (!m_File) {
    // close may change errno, which the caller reads to learn the reason.
    const int error = errno;
    if (fd >= 0) ::close(fd);
    errno = error;
    return -1;
  }
  // Encoders write a line at a time: with the stream's own 4 KiB buffer a
  // full-disc picture took thousands of system calls.
  m_Buffer.resize(kFileBufferSize);
  // Must come before any output on the stream. The buffer has to live until fclose, which is why
  // it is a member.
  std::setvbuf(m_File, m_Buffer.data(), _IOFBF, m_Buffer.size());
  m_Target = std::move(target);
  m_StartWritingAt = kStartWritingEvery;
  m_Failed = false;
  m_Error = 0;
  // Opened without a buffer just to set the name and reset the position and high-water mark.
  PLDataSink::Open(path, nullptr, 0);
  return 0;
}

void PLFileSink::Close() {
  if (m_File) {
    std::fclose(m_File);
    m_File = nullptr;
  }
  m_Target.reset();
  PLDataSink::Close();
}

bool PLFileSink::Flush() {
  if (!m_File) return false;
  if (std::fflush(m_File) != 0 || std::ferror(m_File)) {
    // The first error is kept, as later ones are often only its consequences.
    if (!m_Failed) m_Error = errno ? errno : EIO;
    m_Failed = true;
  }
  return !m_Failed;
}

// Flush, fclose and the target's Finish run in that order, because buffered bytes must have left
// the stream before the target is completed. The sink is closed afterwards whether or not this
// worked.
std::unique_ptr<CSafeFile> PLFileSink::Finish() {
  if (!m_File || !m_Target) {
    errno = EBADF;
    return nullptr;
  }
  bool ok = Flush();
  if (std::fclose(m_File) != 0 && ok) {
    m_Error = errno ? errno : EIO;
    ok = false;
  }
  m_File = nullptr;
  if (ok && !m_Target->Finish()) {
    m_Error = m_Target->Error();
    ok = false;
  }
  std::unique_ptr<CSafeFile> finished = std::move(m_Target);
  PLDataSink::Close();
  if (!ok) {
    // Destroyed before errno is set, so that its clean-up cannot overwrite the reason.
    finished.reset();
    errno = m_Error ? m_Error : EIO;
    return nullptr;
  }
  return finished;
}

bool PLFileSink::Commit() {
  std::unique_ptr<CSafeFile> finished = Finish();
  return finished && finished->Commit();
}

int PLFileSink::GetDataSize() {
  if (!m_File) return 0;
  const long pos = std::ftell(m_File);
  return pos < 0 || pos > INT_MAX ? 0 : int(pos);
}

int PLFileSink::WriteNBytes(int n, const void* data) {
  if (!m_File || n <= 0) return 0;
  const std::size_t written = std::fwrite(data, 1, std::size_t(n), m_File);
  if (written != std::size_t(n) && !m_Failed) {
    m_Failed = true;
    m_Error = errno ? errno : EIO;
  }
  m_Pos += int(written);
  m_HighWater = std::max(m_HighWater, m_Pos);
  // After each further 4 MiB or so the disk is started on what has been written. Rewriting earlier
  // bytes does not trigger it, since the high-water mark stays put.
  if (m_HighWater >= m_StartWritingAt && m_Target) {
    m_Target->StartWriting();
    m_StartWritingAt = m_HighWater + kStartWritingEvery;
  }
  return int(written);
}

int PLFileSink::WriteByte(PLBYTE b) { return WriteNBytes(1, &b); }

void PLFileSink::Skip(int n) { Seek(n, 1); }

void PLFileSink::Seek(int offset, int origin) {
  if (!m_File) return;
  const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
  // m_Error is not set here, so Finish reports such a failure as EIO unless another error was
  // recorded.
  if (std::fseek(m_File, origin == 2 ? -long(offset) : long(offset), whence) != 0) m_Failed = true;
  const long pos = std::ftell(m_File);
  // The position is read back from the stream, so it stays right even when the seek failed.
  m_Pos = pos < 0 || pos > INT_MAX ? 0 : int(pos);
  m_HighWater = std::max(m_HighWater, m_Pos);
}
