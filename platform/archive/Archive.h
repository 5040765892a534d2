#pragma once
// The application framework's archive encoding, byte for byte: little-endian,
// packed, strings with a 1-, 3- or 7-byte length prefix (and the wide-string
// marker on reading). Strings are UTF-8 in memory and Windows-1252 on disk;
// a string that Windows-1252 cannot hold is written with the wide marker as
// UTF-16LE. Every read is bounded by the bytes remaining and throws
// CArchiveException when the data runs out or is malformed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class CSafeFile;

class CArchiveException : public std::runtime_error {
 public:
  enum Cause { endOfFile, badString, badSchema, badIndex, readOnly, writeOnly, generic };
  CArchiveException(Cause cause, const std::string& what) : std::runtime_error(what), m_cause(cause) {}
  Cause cause() const { return m_cause; }

 private:
  Cause m_cause;
};

class CArchive {
 public:
  enum Mode { load, store };

  // A storing archive that collects bytes in memory.
  CArchive();
  // A loading archive over a copy of the given bytes.
  explicit CArchive(std::vector<std::uint8_t> bytes);
  CArchive(const void* data, std::size_t size);

  bool IsLoading() const { return m_mode == load; }
  bool IsStoring() const { return m_mode == store; }

  // Loading: bytes not yet read. Storing: 0.
  std::size_t Remaining() const { return m_mode == load ? m_data.size() - m_pos : 0; }
  std::size_t Position() const { return m_pos; }
  // The bytes stored so far (or the whole buffer of a loading archive).
  const std::vector<std::uint8_t>& Buffer() const { return m_data; }

  // Raw bytes. Read copies at most size bytes and returns how many it copied
  // (the framework's partial read); ReadExact throws unless all are there.
  void Write(const void* data, std::size_t size);
  std::size_t Read(void* data, std::size_t size);
  void ReadExact(void* data, std::size_t size);
  void Skip(std::size_t size);

  CArchive& operator<<(std::uint8_t v) { return put(v); }
  CArchive& operator<<(std::int8_t v) { return put(v); }
  CArchive& operator<<(char v) { return put(v); }
  CArchive& operator<<(std::uint16_t v) { return put(v); }
  CArchive& operator<<(std::int16_t v) { return put(v); }
  CArchive& operator<<(std::uint32_t v) { return put(v); }
  CArchive& operator<<(std::int32_t v) { return put(v); }
  CArchive& operator<<(std::uint64_t v) { return put(v); }
  CArchive& operator<<(std::int64_t v) { return put(v); }
  CArchive& operator<<(float v) { return put(v); }
  CArchive& operator<<(double v) { return put(v); }
  // bool is stored as the framework does: one byte.
  CArchive& operator<<(bool v) { return put(static_cast<std::uint8_t>(v ? 1 : 0)); }
  CArchive& operator<<(const std::string& s) { WriteString(s); return *this; }
  CArchive& operator<<(const char* s) { WriteString(s ? std::string(s) : std::string()); return *this; }

  CArchive& operator>>(std::uint8_t& v) { return get(v); }
  CArchive& operator>>(std::int8_t& v) { return get(v); }
  CArchive& operator>>(char& v) { return get(v); }
  CArchive& operator>>(std::uint16_t& v) { return get(v); }
  CArchive& operator>>(std::int16_t& v) { return get(v); }
  CArchive& operator>>(std::uint32_t& v) { return get(v); }
  CArchive& operator>>(std::int32_t& v) { return get(v); }
  CArchive& operator>>(std::uint64_t& v) { return get(v); }
  CArchive& operator>>(std::int64_t& v) { return get(v); }
  CArchive& operator>>(float& v) { return get(v); }
  CArchive& operator>>(double& v) { return get(v); }
  CArchive& operator>>(bool& v) { std::uint8_t b = 0; get(b); v = b != 0; return *this; }
  CArchive& operator>>(std::string& s) { s = ReadString(); return *this; }

  // Framework strings (length prefix, no terminator).
  void WriteString(const std::string& utf8);
  std::string ReadString();

  // Times: 32-bit seconds (the framework's plain time insertion) and 64-bit.
  void WriteTime32(std::int64_t seconds) { put(static_cast<std::int32_t>(seconds)); }
  std::int64_t ReadTime32() { std::int32_t v = 0; get(v); return v; }
  void WriteTime64(std::int64_t seconds) { put(seconds); }
  std::int64_t ReadTime64() { std::int64_t v = 0; get(v); return v; }

  // Element counts of the framework's collections: a WORD, or 0xFFFF and a DWORD.
  void WriteCount(std::uint32_t count);
  std::uint32_t ReadCount();

  // Whole files. Load reads the file into a loading archive (false when it
  // cannot be read); SaveTo writes a storing archive's bytes beside the
  // target and renames them over it, so a failed save keeps the old file.
  static bool LoadFile(const std::string& path, CArchive& out);
  bool SaveTo(const std::string& path) const;
  // The bytes as a finished file beside path, not yet in place (null on failure).
  std::unique_ptr<CSafeFile> StageTo(const std::string& path) const;

 private:
  template <class T>
  CArchive& put(T v) {
    Write(&v, sizeof v);  // little-endian host
    return *this;
  }
  template <class T>
  CArchive& get(T& v) {
    ReadExact(&v, sizeof v);
    return *this;
  }
  void requireLoading() const;
  void requireStoring() const;

  Mode m_mode;
  std::vector<std::uint8_t> m_data;
  std::size_t m_pos = 0;
};

// Windows-1252 conversions used by the archive and by files the Windows-side
// programs read. ToCp1252 returns false when a character has no 1252 form.
bool Utf8ToCp1252(const std::string& utf8, std::string& out);
std::string Cp1252ToUtf8(const std::string& cp1252);
std::string Utf16LeToUtf8(const std::u16string& s);
std::u16string Utf8ToUtf16(const std::string& utf8);
