// Reading enhanced metafiles: the header and the record chain, every size
// checked against the bytes present; the handles that hold them.
#include <QString>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "platform/files/SafeSave.h"
#include "platform/gdi/MetafileHandles.h"

namespace {

// Far beyond any overlay or picture the station reads.
constexpr std::size_t kMaxMetafileBytes = std::size_t(256) << 20;

// error may be null, for callers that want just the verdict.
bool Fail(std::string* error, const char* why) {
  if (error) *error = why;
  return false;
}

// nDescription counts 16-bit units, not bytes. Each text ends at a zero unit and an empty text
// ends the list, so the units A, 0, B, 0, 0 give A and B. Text still open when the count runs out
// is kept. ParseEnhMetaFile checks the range before it calls this.
std::vector<std::string> DescriptionTexts(const MetafileBytes& b, const ENHMETAHEADER& h) {
  std::vector<std::string> parts;
  std::u16string current;
  for (DWORD i = 0; i < h.nDescription; ++i) {
    std::uint16_t c = 0;
    b.Read(h.offDescription + 2 * std::size_t(i), &c);
    if (c == 0) {
      if (current.empty()) break;
      parts.push_back(QString::fromStdU16String(current).toStdString());
      current.clear();
    } else {
      current.push_back(char16_t(c));
    }
  }
  if (!current.empty()) parts.push_back(QString::fromStdU16String(current).toStdString());
  return parts;
}

}  // namespace

// Records are kept as type, offset and size within data, not as copies, so the bytes must stay at
// hand for as long as the records are used. After a failure out may already hold the header, the
// texts and some of the records; only the return value tells whether they are complete.
bool ParseEnhMetaFile(const BYTE* data, std::size_t size, EmfParsed* out, std::string* error) {
  if (!out) return Fail(error, "no output");
  *out = EmfParsed();
  const MetafileBytes all(data, size);
  ENHMETAHEADER h{};
  if (!all.Has(0, kEmfHeaderBase)) return Fail(error, "shorter than an EMF header");
  // Copied rather than read in place, because the buffer need not be aligned for the structure.
  std::memcpy(static_cast<void*>(&h), data, kEmfHeaderBase);
  if (h.iType != EMR_HEADER || h.dSignature != ENHMETA_SIGNATURE) return Fail(error, "not an EMF header");
  if (h.nSize < kEmfHeaderBase || h.nSize % 4 != 0 || !all.Has(0, h.nSize)) return Fail(error, "bad header size");
  // The header's extensions are read only as far as the record holds them.
  if (h.nSize >= kEmfHeaderBase + 12) std::memcpy(&h.cbPixelFormat, data + kEmfHeaderBase, 12);
  if (h.nSize >= sizeof h) std::memcpy(&h.szlMicrometers, data + kEmfHeaderBase + 12, 8);
  if (h.nSize < kEmfHeaderBase + 12) h.cbPixelFormat = h.offPixelFormat = h.bOpenGL = 0;
  if (h.nSize < sizeof h) h.szlMicrometers = SIZE{};
  // nBytes may promise less than the buffer (trailing bytes are ignored), never more.
  if (h.nBytes < h.nSize || h.nBytes > size) return Fail(error, "bad total size");
  const MetafileBytes file(data, h.nBytes);
  if (h.nDescription) {
    // Widened before doubling, so that a huge count cannot wrap to a small one in 32 bits.
    const std::size_t bytes = 2 * std::size_t(h.nDescription);
    // The text must start behind the fixed fields and end within the header record; lying
    // somewhere in the file is not enough.
    if (h.offDescription < kEmfHeaderBase || !MetafileBytes(data, h.nSize).Has(h.offDescription, bytes))
      return Fail(error, "description outside the header");
  }
  out->header = h;
  out->description = DescriptionTexts(file, h);
  // Counted first: a recording holds many thousand small records, and a
  // growing list would be copied again and again.
  std::size_t count = 1;
  // This pass only counts and leaves errors to the next one. The header makes 1, and two records
  // and an end record bring it to 4. The break skips the loop's own increment, hence the extra one
  // before it. A size below sizeof(EMR) has to stop the walk, as a size of 0 would never advance
  // it.
  for (std::size_t at = h.nSize; at < file.Size(); ++count) {
    EMR emr{};
    if (!file.Read(at, &emr) || emr.nSize < sizeof(EMR) || emr.nSize % 4 != 0 || emr.iType == EMR_EOF) {
      ++count;
      break;
    }
    at += emr.nSize;
  }
  out->records.reserve(count);
  out->records.push_back(EmfRecordView{EMR_HEADER, 0, h.nSize});
  std::size_t at = h.nSize;
  while (at < file.Size()) {
    EMR emr{};
    if (!file.Read(at, &emr)) return Fail(error, "record header cut short");
    if (emr.nSize < sizeof(EMR) || emr.nSize % 4 != 0 || !file.Has(at, emr.nSize))
      return Fail(error, "record size outside the file");
    if (emr.iType == EMR_HEADER) return Fail(error, "second header");
    out->records.push_back(EmfRecordView{emr.iType, at, emr.nSize});
    at += emr.nSize;
    // Bytes after the end record are left unread. A chain that stops exactly at nBytes without an
    // end record is accepted too.
    if (emr.iType == EMR_EOF) break;
  }
  return true;
}

// Takes over the bytes and gives a handle that the caller must release with DeleteEnhMetaFile, or
// null when memory runs out for the object or the bytes do not parse.
HENHMETAFILE NewEnhMetaFile(std::vector<BYTE> bytes) {
  auto m = std::unique_ptr<GdiEnhMetaFile>(new (std::nothrow) GdiEnhMetaFile);
  if (!m) return nullptr;
  if (!ParseEnhMetaFile(bytes.data(), bytes.size(), &m->parsed, nullptr)) return nullptr;
  // Drops what trails behind nBytes, which the parser found to be no larger than the buffer. The
  // records hold offsets from the start, so neither this nor the move upsets them.
  bytes.resize(m->parsed.header.nBytes);
  m->bytes = std::move(bytes);
  return m.release();
}

// An empty file counts as read and gives no bytes. A short read counts as a failure, and no
// partial content is left behind.
bool ReadMetafileBytes(const std::string& path, std::vector<BYTE>* bytes) {
  bytes->clear();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bool ok = false;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long size = std::ftell(f);
    // The limit, 268,435,456 bytes, is tested before the memory is taken. ftell gives -1 on
    // failure, which must be ruled out before the conversion to an unsigned type.
    if (size >= 0 && std::size_t(size) <= kMaxMetafileBytes && std::fseek(f, 0, SEEK_SET) == 0) {
      bytes->resize(std::size_t(size));
      ok = size == 0 || std::fread(bytes->data(), 1, bytes->size(), f) == bytes->size();
    }
  }
  std::fclose(f);
  if (!ok) bytes->clear();
  return ok;
}

bool WriteMetafileBytes(const std::string& path, const std::vector<BYTE>& bytes) {
  return SaveFileSafely(path, bytes.data(), bytes.size());
}

HENHMETAFILE GetEnhMetaFile(const char* fileName) {
  std::vector<BYTE> bytes;
  if (!fileName || !ReadMetafileBytes(fileName, &bytes)) return nullptr;
  return NewEnhMetaFile(std::move(bytes));
}

// The bytes are copied, so the caller keeps its own buffer.
HENHMETAFILE SetEnhMetaFileBits(UINT size, const BYTE* data) {
  if (!data) return nullptr;
  return NewEnhMetaFile(std::vector<BYTE>(data, data + size));
}

namespace {

// With a null buffer the size needed; else the bytes copied, 0 when they do not fit.
UINT CopyBits(const std::vector<BYTE>& bytes, UINT size, void* buffer) {
  const UINT need = UINT(bytes.size());
  if (!buffer) return need;
  if (size < need) return 0;
  std::memcpy(buffer, bytes.data(), need);
  return need;
}

}  // namespace

UINT GetEnhMetaFileBits(HENHMETAFILE metafile, UINT size, BYTE* buffer) {
  return metafile ? CopyBits(metafile->bytes, size, buffer) : 0;
}

// A caller with a shorter structure gets as much as it has room for, but at least the base fields.
// The copy comes from the parsed header, so extension fields that the file lacks arrive as zero.
UINT GetEnhMetaFileHeader(HENHMETAFILE metafile, UINT size, ENHMETAHEADER* header) {
  if (!metafile) return 0;
  if (!header) return sizeof(ENHMETAHEADER);
  if (size < kEmfHeaderBase) return 0;
  const UINT n = std::min<UINT>(size, sizeof(ENHMETAHEADER));
  std::memcpy(header, &metafile->parsed.header, n);
  return n;
}

std::vector<std::string> GetEnhMetaFileDescriptionTexts(HENHMETAFILE metafile) {
  return metafile ? metafile->parsed.description : std::vector<std::string>();
}

// The file is written first, so a failed save gives no handle. The new metafile has its own bytes
// and records and outlives the one it came from.
HENHMETAFILE CopyEnhMetaFile(HENHMETAFILE metafile, const char* fileName) {
  if (!metafile) return nullptr;
  if (fileName && !WriteMetafileBytes(fileName, metafile->bytes)) return nullptr;
  return NewEnhMetaFile(metafile->bytes);
}

// The handle is the pointer to the object itself, so it must not be used or deleted again
// afterwards.
bool DeleteEnhMetaFile(HENHMETAFILE metafile) {
  if (!metafile) return false;
  delete metafile;
  return true;
}

HMETAFILE GetMetaFile(const char* fileName) {
  std::vector<BYTE> bytes;
  if (!fileName || !ReadMetafileBytes(fileName, &bytes)) return nullptr;
  // The reader's size limit keeps this conversion within UINT.
  return SetMetaFileBitsEx(UINT(bytes.size()), bytes.data());
}

HMETAFILE SetMetaFileBitsEx(UINT size, const BYTE* data) {
  if (!data) return nullptr;
  std::vector<BYTE> emf;
  // The conversion serves as a test here: its result is dropped, and the original bytes are kept
  // so that GetMetaFileBitsEx returns them unchanged.
  if (!ConvertWinMetaFile(data, size, nullptr, &emf, nullptr)) return nullptr;
  auto* m = new (std::nothrow) GdiMetaFile;
  if (m) m->bytes.assign(data, data + size);
  return m;
}

UINT GetMetaFileBitsEx(HMETAFILE metafile, UINT size, void* buffer) {
  return metafile ? CopyBits(metafile->bytes, size, buffer) : 0;
}

bool DeleteMetaFile(HMETAFILE metafile) {
  if (!metafile) return false;
  delete metafile;
  return true;
}

// Unlike SetMetaFileBitsEx, this keeps the converted bytes, which then go through the parser like
// any others. The device context is not used.
HENHMETAFILE SetWinMetaFileBits(UINT size, const BYTE* data, HDC, const METAFILEPICT* picture) {
  std::vector<BYTE> emf;
  if (!data || !ConvertWinMetaFile(data, size, picture, &emf, nullptr)) return nullptr;
  return NewEnhMetaFile(std::move(emf));
}
