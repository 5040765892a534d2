/*
 * Packs values into a growing byte buffer when storing, and takes them back at a moving read
 * position when loading. The typed operators come down to Write and ReadExact, which check the
 * mode first, so an archive used in the wrong direction throws. WriteString stores text as
 * Windows-1252 or, where that cannot hold it, as UTF-16 behind a marker, and ReadString turns
 * either form back into UTF-8. The conversions at the end serve both and do not touch archive
 * state.
 */
#include "platform/archive/Archive.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "platform/files/SafeSave.h"
#include "platform/files/SharedFile.h"

// The put and get templates copy a value's memory as it stands, so the host's byte order becomes
// the file's.
static_assert(std::endian::native == std::endian::little, "the archive encoding assumes a little-endian host");

CArchive::CArchive() : m_mode(store) {}
CArchive::CArchive(std::vector<std::uint8_t> bytes) : m_mode(load), m_data(std::move(bytes)) {}
CArchive::CArchive(const void* data, std::size_t size)
    : m_mode(load), m_data(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size) {}

void CArchive::requireLoading() const {
  if (m_mode != load) throw CArchiveException(CArchiveException::writeOnly, "archive is storing");
}
void CArchive::requireStoring() const {
  if (m_mode != store) throw CArchiveException(CArchiveException::readOnly, "archive is loading");
}

void CArchive::Write(const void* data, std::size_t size) {
  requireStoring();
  if (size == 0) return;
  const auto* p = static_cast<const std::uint8_t*>(data);
  m_data.insert(m_data.end(), p, p + size);
}

std::size_t CArchive::Read(void* data, std::size_t size) {
  requireLoading();
  const std::size_t n = std::min(size, Remaining());
  if (n) std::memcpy(data, m_data.data() + m_pos, n);
  m_pos += n;
  return n;
}

void CArchive::ReadExact(void* data, std::size_t size) {
  requireLoading();
  if (size > Remaining()) {
    // The position goes to the end before the throw, so a caller that catches it finds nothing
    // left and cannot go on from the middle of a field.
    m_pos = m_data.size();
    throw CArchiveException(CArchiveException::endOfFile, "archive ended early");
  }
  if (size) std::memcpy(data, m_data.data() + m_pos, size);
  m_pos += size;
}

void CArchive::Skip(std::size_t size) {
  requireLoading();
  if (size > Remaining()) {
    m_pos = m_data.size();
    throw CArchiveException(CArchiveException::endOfFile, "archive ended early");
  }
  m_pos += size;
}

namespace {
// Each form stops short of the values ReadLength takes as escapes. 254 is the single byte FE and
// 255 becomes FF FF 00. 65534 in 16 bits would read as the wide marker, so it goes out in the long
// form, FF FF FF FE FF 00 00.
void WriteLength(CArchive& ar, std::size_t n) {
  if (n < 255) {
    ar << static_cast<std::uint8_t>(n);
  } else if (n < 0xFFFE) {
    ar << static_cast<std::uint8_t>(0xFF) << static_cast<std::uint16_t>(n);
  } else {
    ar << static_cast<std::uint8_t>(0xFF) << static_cast<std::uint16_t>(0xFFFF) << static_cast<std::uint32_t>(n);
  }
}

// Returns the length in characters; sets wide when the wide marker was seen.
std::size_t ReadLength(CArchive& ar, bool& wide) {
  wide = false;
  // Runs at most twice: the first pass may meet the wide marker, and the second must then find the
  // length itself, in any of the three forms.
  for (int markers = 0;; ++markers) {
    std::uint8_t b = 0;
    ar >> b;
    if (b < 0xFF) return b;
    std::uint16_t w = 0;
    ar >> w;
    if (w == 0xFFFE) {
      if (wide || markers > 0) throw CArchiveException(CArchiveException::badString, "repeated wide-string marker");
      wide = true;
      continue;
    }
    if (w < 0xFFFF) return w;
    std::uint32_t d = 0;
    ar >> d;
    if (d == 0xFFFFFFFFu) throw CArchiveException(CArchiveException::badString, "64-bit string length");
    return d;
  }
}
}  // namespace

void CArchive::WriteString(const std::string& utf8) {
  std::string narrow;
  // A failed conversion can leave narrow partly filled, so it is used only on success.
  if (Utf8ToCp1252(utf8, narrow)) {
    WriteLength(*this, narrow.size());
    Write(narrow.data(), narrow.size());
    return;
  }
  const std::u16string wide = Utf8ToUtf16(utf8);
  *this << static_cast<std::uint8_t>(0xFF) << static_cast<std::uint16_t>(0xFFFE);
  // The length counts UTF-16 units, not bytes or characters: a character past U+FFFF counts as
  // two.
  WriteLength(*this, wide.size());
  for (char16_t c : wide) *this << static_cast<std::uint16_t>(c);
}

std::string CArchive::ReadString() {
  bool wide = false;
  const std::size_t n = ReadLength(*this, wide);
  const std::size_t bytes = wide ? n * 2 : n;
  // The prefix comes from the data, so it is held against the bytes left before anything is
  // allocated. Dividing back catches a doubling that overflowed where size_t has 32 bits.
  if (bytes / (wide ? 2 : 1) != n || bytes > Remaining()) {
    m_pos = m_data.size();
    throw CArchiveException(CArchiveException::endOfFile, "string runs past the end of the archive");
  }
  if (!wide) {
    std::string s(reinterpret_cast<const char*>(m_data.data() + m_pos), n);
    m_pos += n;
    return Cp1252ToUtf8(s);
  }
  std::u16string s(n, u'\0');
  for (std::size_t i = 0; i < n; ++i) {
    std::uint16_t c = 0;
    *this >> c;
    s[i] = static_cast<char16_t>(c);
  }
  return Utf16LeToUtf8(s);
}

void CArchive::WriteCount(std::uint32_t count) {
  // Counts have no wide marker, so 65534 still fits the short form here, unlike in WriteLength.
  // 65535 is the escape itself and goes out as FF FF FF FF 00 00.
  if (count < 0xFFFF) {
    *this << static_cast<std::uint16_t>(count);
  } else {
    *this << static_cast<std::uint16_t>(0xFFFF) << count;
  }
}

std::uint32_t CArchive::ReadCount() {
  std::uint16_t w = 0;
  *this >> w;
  if (w != 0xFFFF) return w;
  std::uint32_t d = 0;
  *this >> d;
  return d;
}

bool CArchive::LoadFile(const std::string& path, CArchive& out) {
  CSharedFile file;
  std::vector<std::uint8_t> bytes;
  if (file.Open(path, CSharedFile::read, ShareMode::shareAll) != ERROR_SUCCESS || !file.ReadAll(&bytes)) return false;
  // Reached only when the whole file was read, so a failed load leaves out as it was.
  out = CArchive(std::move(bytes));
  return true;
}

bool CArchive::SaveTo(const std::string& path) const {
  return SaveFileSafely(path, m_data.data(), m_data.size());
}

std::unique_ptr<CSafeFile> CArchive::StageTo(const std::string& path) const {
  return StageFileSafely(path, m_data.data(), m_data.size());
}

// ---- Windows-1252 ----

namespace {
// Code points of bytes 0x80-0x9F in Windows-1252; 0 marks the five unused bytes.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Picks the shortest form that holds the code point, six bits to each following byte: U+20AC takes
// three bytes, E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes UTF-8; a malformed byte is taken as a Windows-1252 character so
// that no input is lost.
std::u32string DecodeUtf8(const std::string& s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the sequence length; 0 marks a byte that cannot start a
    // character, such as a stray continuation byte.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t c = 0;
    bool ok = len > 0 && i + len <= s.size();
    if (ok) {
      c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
      for (int k = 1; k < len; ++k) {
        const auto cb = static_cast<unsigned char>(s[i + k]);
        if ((cb & 0xC0) != 0x80) { ok = false; break; }
        c = (c << 6) | (cb & 0x3F);
      }
      // Overlong forms (which could smuggle in a NUL), surrogates and code
      // points past U+10FFFF are not UTF-8.
      static constexpr char32_t kMinOf[5] = {0, 0, 0x80, 0x800, 0x10000};
      if (ok && len > 1 && (c < kMinOf[len] || (c >= 0xD800 && c < 0xE000) || c > 0x10FFFF)) ok = false;
    }
    // Only the first byte is replaced, and decoding resumes at the very next one. A lone E9
    // becomes U+00E9; the overlong pair C0 80 becomes U+00C0 and then U+20AC.
    if (!ok) {
      c = b >= 0x80 && b < 0xA0 && kCp1252High[b - 0x80] ? kCp1252High[b - 0x80] : b;
      len = 1;
    }
    out += c;
    i += len;
  }
  return out;
}
}  // namespace

bool Utf8ToCp1252(const std::string& utf8, std::string& out) {
  out.clear();
  for (char32_t c : DecodeUtf8(utf8)) {
    // The five bytes that Windows-1252 leaves undefined come back as the C1
    // controls of the same value; they go out as those bytes again.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF) || (c < 0xA0 && !kCp1252High[c - 0x80])) {
      out += static_cast<char>(c);
      continue;
    }
    // A control such as U+0080, whose byte value Windows-1252 gives to another character, is not
    // in the table either, so it fails here and WriteString goes wide.
    int found = -1;
    for (int k = 0; k < 32; ++k)
      if (kCp1252High[k] && kCp1252High[k] == c) found = k;
    if (found < 0) return false;
    out += static_cast<char>(0x80 + found);
  }
  return true;
}

// Bytes without a table entry keep their value as the code point, which lets Utf8ToCp1252 restore
// any input byte for byte.
std::string Cp1252ToUtf8(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char b : s) {
    char32_t c = b;
    if (b >= 0x80 && b < 0xA0 && kCp1252High[b - 0x80]) c = kCp1252High[b - 0x80];
    AppendUtf8(out, c);
  }
  return out;
}

std::string Utf16LeToUtf8(const std::u16string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // U+1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      // Half a pair on its own has no UTF-8 form, so the replacement character stands in for it.
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string Utf8ToUtf16(const std::string& utf8) {
  std::u16string out;
  for (char32_t c : DecodeUtf8(utf8)) {
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}
