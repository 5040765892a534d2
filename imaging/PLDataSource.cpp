/*
 * Gives decoders a bounds-checked cursor over a file, a memory block or a resource. The multi-byte
 * readers build on ReadNBytes, which each kind of source supplies, and AccountRead moves the
 * position, enforces the end of data and reports progress. File sources copy bytes into a reusable
 * buffer, while block sources return pointers straight into their memory. Skip may move past the
 * end without complaint, and the next read then throws; Seek throws at once.
 */
#include "imaging/PLDataSource.h"

#include <QFile>
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <cwchar>
#include <new>

std::string PLNarrowPathForMessage(const wchar_t* path) {
  if (!path) return std::string();
  std::mbstate_t state{};
  const wchar_t* p = path;
  // With a null destination this only counts the bytes, without the terminator. -1 means that a
  // character has no form in the current locale.
  const std::size_t n = std::wcsrtombs(nullptr, &p, 0, &state);
  if (n == std::size_t(-1) || n >= 900) return "{{Filename too long}}";
  std::string out(n, '\0');
  p = path;
  // The second conversion has to start from a fresh shift state, as the first one used this one
  // up.
  state = std::mbstate_t{};
  std::wcsrtombs(out.data(), &p, n, &state);
  return out;
}

void PLDataSource::RaiseEndOfFile() { throw PLTextException(PL_ERR_END_OF_DATA, "End of file reached while decoding"); }

void PLDataSource::InitName(const char* name, int size) {
  m_Name = name ? name : "";
  m_NameW.clear();
  m_IsWide = false;
  m_FileSize = size;
  m_CurPos = 0;
  m_HighWater = 0;
}

void PLDataSource::InitNameW(const wchar_t* name, int size) {
  m_Name = "Wide";
  m_NameW = name ? name : L"";
  m_IsWide = true;
  m_FileSize = size;
  m_CurPos = 0;
  m_HighWater = 0;
}

void PLDataSource::Close() {
  // Reports completion even if the decoder stopped before the last byte.
  if (m_pProgressNotification) m_pProgressNotification->OnProgress(1.0);
  m_Name.clear();
  m_NameW.clear();
  m_IsWide = false;
  m_FileSize = 0;
  m_CurPos = 0;
  m_HighWater = 0;
}

// Rejects negative and overlong reads before the position moves. A zero-byte read is fine at the
// end of the data but throws when a Skip has gone beyond it.
void PLDataSource::AccountRead(int n) {
  if (n < 0) RaiseEndOfFile();
  if (n > 0 && m_CurPos >= m_FileSize) RaiseEndOfFile();
  const std::int64_t end = std::int64_t(m_CurPos) + n;
  if (end > m_FileSize) RaiseEndOfFile();
  m_CurPos = int(end);
  if (m_CurPos > m_HighWater) {
    const int before = m_HighWater / 1024;
    m_HighWater = m_CurPos;
    // Progress is sent only when the high-water mark enters another KiB: going from 1000 to 1100
    // reports, 1100 to 1200 does not. Bytes read again after seeking back report nothing.
    if (m_HighWater / 1024 != before && m_pProgressNotification && m_FileSize > 0)
      m_pProgressNotification->OnProgress(double(m_HighWater) / m_FileSize);
  }
}

std::uint16_t PLDataSource::ReadWordLE() {
  const PLBYTE* p = ReadNBytes(2);
  // Assembled byte by byte, so neither the host's byte order nor the pointer's alignment matters.
  return std::uint16_t(p[0] | (p[1] << 8));
}

std::uint32_t PLDataSource::ReadDWordLE() {
  const PLBYTE* p = ReadNBytes(4);
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

std::uint16_t PLDataSource::ReadWordBE() {
  const PLBYTE* p = ReadNBytes(2);
  return std::uint16_t((p[0] << 8) | p[1]);
}

std::uint32_t PLDataSource::ReadDWordBE() {
  const PLBYTE* p = ReadNBytes(4);
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

// ---- files

PLFileSource::~PLFileSource() { PLFileSource::Close(); }

int PLFileSource::Open(const char* path) {
  if (m_File) Close();
  if (!path || !*path) return PL_ERR_OPEN_FAILED;
  m_File = std::fopen(path, "rb");
  if (!m_File) return PL_ERR_OPEN_FAILED;
  long size = -1;
  // The size is found by seeking to the end. Positions are kept as int, so larger files are
  // refused.
  if (std::fseek(m_File, 0, SEEK_END) == 0) size = std::ftell(m_File);
  if (size < 0 || size > INT_MAX || std::fseek(m_File, 0, SEEK_SET) != 0) {
    std::fclose(m_File);
    m_File = nullptr;
    return PL_ERR_OPEN_FAILED;
  }
  InitName(path, int(size));
  return 0;
}

void PLFileSource::Close() {
  // Only an open file sends the final progress report, so closing twice, or closing and then
  // destroying, reports once.
  if (m_File) {
    std::fclose(m_File);
    m_File = nullptr;
    m_Buffer.reset();
    m_BufferSize = 0;
    PLDataSource::Close();
  }
}

void PLFileSource::FillBuffer(int n) {
  if (!m_File) throw PLTextException(PL_ERR_LIMIT, "File not open");
  // Never more than the file holds: a size read from a damaged header must not become an allocation.
  if (n < 0 || n > GetBytesLeft()) RaiseEndOfFile();
  if (std::size_t(n) > m_BufferSize || !m_Buffer) {
    // The old contents are not kept, so pointers from earlier reads become invalid. At least one
    // byte is allocated, which gives a zero-byte read a real pointer.
    m_Buffer.reset(new (std::nothrow) PLBYTE[std::max<std::size_t>(std::size_t(n), 1)]);
    m_BufferSize = m_Buffer ? std::max<std::size_t>(std::size_t(n), 1) : 0;
    if (!m_Buffer) throw PLTextException(PL_ERR_NO_MEMORY, "Out of memory while reading from file");
  }
  // Can still fall short if the file shrank after it was opened.
  if (n > 0 && std::fread(m_Buffer.get(), 1, std::size_t(n), m_File) != std::size_t(n)) RaiseEndOfFile();
}

// FillBuffer moves the stream and AccountRead moves m_CurPos by the same n, which keeps the two in
// step.
const PLBYTE* PLFileSource::ReadNBytes(int n) {
  FillBuffer(n);
  AccountRead(n);
  return m_Buffer.get();
}

const PLBYTE* PLFileSource::GetBufferPtr(int n) {
  if (!m_File) return nullptr;
  // FillBuffer advances the stream, so a peek has to put it back; m_CurPos is not touched.
  const long at = std::ftell(m_File);
  FillBuffer(n);
  std::fseek(m_File, at, SEEK_SET);
  return m_Buffer.get();
}

// Everything from the position on: a picture may be embedded in another file.
const PLBYTE* PLFileSource::ReadEverything() { return ReadNBytes(GetBytesLeft()); }

int PLFileSource::Skip(int n) {
  if (!m_File) return -1;
  // Clamped to the range of int and not to the file size. Once past the end, GetBytesLeft is 0 and
  // reads throw.
  const std::int64_t pos = std::clamp<std::int64_t>(std::int64_t(m_CurPos) + n, 0, INT_MAX);
  std::fseek(m_File, long(pos), SEEK_SET);
  SetPosition(pos);
  return m_CurPos;
}

int PLFileSource::Seek(int offset, int origin) {
  if (!m_File) return -1;
  std::int64_t pos = offset;
  if (origin == 1) pos = std::int64_t(m_CurPos) + offset;
  // Counted back from the end: offset 10 in a 100-byte file leads to 90. Offset 0 leads to the end
  // itself, which is allowed.
  if (origin == 2) pos = std::int64_t(m_FileSize) - offset;
  if (pos < 0 || pos > m_FileSize) RaiseEndOfFile();
  std::fseek(m_File, long(pos), SEEK_SET);
  SetPosition(pos);
  return m_CurPos;
}

// ---- memory and resources

const PLBYTE* PLBlockSource::GetBufferPtr(int n) {
  if (n < 0 || n > GetBytesLeft()) RaiseEndOfFile();
  return m_pStart + m_CurPos;
}

const PLBYTE* PLBlockSource::ReadNBytes(int n) {
  AccountRead(n);
  // AccountRead has already moved the position, so the bytes just read start n before it.
  return m_pStart + (m_CurPos - n);
}

const PLBYTE* PLBlockSource::ReadEverything() { return m_pStart + m_CurPos; }

int PLBlockSource::Skip(int n) {
  SetPosition(std::clamp<std::int64_t>(std::int64_t(m_CurPos) + n, 0, INT_MAX));
  return m_CurPos;
}

int PLBlockSource::Seek(int offset, int origin) {
  std::int64_t pos = offset;
  if (origin == 1) pos = std::int64_t(m_CurPos) + offset;
  if (origin == 2) pos = std::int64_t(m_FileSize) - offset;
  if (pos < 0 || pos > m_FileSize) RaiseEndOfFile();
  SetPosition(pos);
  return m_CurPos;
}

void PLBlockSource::Close() {
  // A non-null m_pStart is what marks the source as open, so the completion report is sent once
  // per Open.
  if (m_pStart) {
    m_pStart = nullptr;
    PLDataSource::Close();
  }
}

int PLMemSource::Open(const PLBYTE* data, int size) {
  Close();
  static const PLBYTE empty = 0;
  // Null data still needs a non-null start to count as open; its size is then 0, so this byte is
  // never read through the checked calls.
  m_pStart = data ? data : &empty;
  InitName("Mem", data && size > 0 ? size : 0);
  return 0;
}

std::string PLResourceSource::ResourcePath(HMODULE module, int id, const char* type) {
  std::string path = GdiBitmapResourcePath(module, id);
  // GdiBitmapResourcePath ends in the three letters of the bitmap type; they are swapped for the
  // wanted one and the dot stays.
  path.resize(path.size() - 3);  // "bmp"
  std::string kind = type ? type : "rcdata";
  for (char& c : kind) c = char(std::tolower(static_cast<unsigned char>(c)));
  return path + kind;
}

int PLResourceSource::Open(HMODULE module, int id, const char* type) {
  Close();
  QFile file(QString::fromStdString(ResourcePath(module, id, type)));
  if (!file.open(QIODevice::ReadOnly) || file.size() > INT_MAX) return PL_ERR_OPEN_FAILED;
  const QByteArray bytes = file.readAll();
  // Catches a read that stopped early, which readAll shows only by a shorter result.
  if (bytes.size() != file.size()) return PL_ERR_OPEN_FAILED;
  m_Data.assign(bytes.begin(), bytes.end());
  m_Data.push_back(0);  // a valid start pointer even for an empty resource
  m_pStart = m_Data.data();
  // The size leaves out the extra zero byte, so reads stop before it.
  InitName(("Resource: " + std::to_string(id)).c_str(), int(bytes.size()));
  return 0;
}

void PLResourceSource::Close() {
  // The base goes first: it drops m_pStart, which points into m_Data, before that memory is
  // released.
  PLBlockSource::Close();
  m_Data.clear();
  m_Data.shrink_to_fit();
}
