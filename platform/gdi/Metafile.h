#pragma once
// Enhanced metafiles (EMF) and Windows metafiles (WMF): recording through a
// device context of the drawing layer, reading (every length and count is
// checked against the bytes present) and playing onto a device context.
// A recording context takes the calls of the drawing layer (pens, brushes,
// fonts, stock objects, clip regions, map and background modes, colours,
// paths, lines, polylines, rectangles, ellipses, pixels) and writes the
// matching EMF records, so code that draws through a device context draws
// into a metafile unchanged.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/gdi/MetafileRecords.h"

struct GdiEnhMetaFile;
struct GdiMetaFile;
using HENHMETAFILE = GdiEnhMetaFile*;
using HMETAFILE = GdiMetaFile*;

struct METAFILEPICT {
  LONG mm = MM_ANISOTROPIC;
  LONG xExt = 0;  // 0.01 mm for MM_ANISOTROPIC and MM_ISOTROPIC
  LONG yExt = 0;
  void* hMF = nullptr;
};

// The reference device of every recording: the screen as the drawing layer
// reports it (96 pixels per inch).
constexpr LONG kMetafileDeviceWidth = 1920;
constexpr LONG kMetafileDeviceHeight = 1440;
constexpr LONG kMetafileDeviceWidthMm = 508;
constexpr LONG kMetafileDeviceHeightMm = 381;

// Recording. `frame` is in 0.01 mm (null: the bounds of what is drawn);
// `description` is Windows' form, texts separated by NULs and ended by two
// (null: none); with a file name the metafile is also written there when the
// recording is closed. The reference context is not used: every recording
// refers to the screen.
HDC CreateEnhMetaFile(HDC reference, const char* fileName, const RECT* frame, const char* description);
// Null when the context does not record or the file cannot be written.
HENHMETAFILE CloseEnhMetaFile(HDC hdc);

HENHMETAFILE GetEnhMetaFile(const char* fileName);
HENHMETAFILE SetEnhMetaFileBits(UINT size, const BYTE* data);
// With a null buffer the size needed; else the bytes copied (0 when the buffer is too small).
UINT GetEnhMetaFileBits(HENHMETAFILE metafile, UINT size, BYTE* buffer);
UINT GetEnhMetaFileHeader(HENHMETAFILE metafile, UINT size, ENHMETAHEADER* header);
// The description's texts (UTF-8), empty when it has none.
std::vector<std::string> GetEnhMetaFileDescriptionTexts(HENHMETAFILE metafile);
// A copy in memory, or written to the file as well when a name is given.
HENHMETAFILE CopyEnhMetaFile(HENHMETAFILE metafile, const char* fileName);
bool DeleteEnhMetaFile(HENHMETAFILE metafile);
// Maps the picture frame onto `rect` (device pixels of hdc) and plays every
// record. False when the context cannot paint or an argument is missing.
bool PlayEnhMetaFile(HDC hdc, HENHMETAFILE metafile, const RECT* rect);

// Windows metafiles, with or without the 22-byte placeable header.
HMETAFILE GetMetaFile(const char* fileName);
HMETAFILE SetMetaFileBitsEx(UINT size, const BYTE* data);
UINT GetMetaFileBitsEx(HMETAFILE metafile, UINT size, void* buffer);
bool DeleteMetaFile(HMETAFILE metafile);
// The Windows metafile converted into an enhanced one. With a picture of
// MM_ANISOTROPIC or MM_ISOTROPIC and positive extents the frame is that
// size; otherwise a placeable header's box and units per inch give it, or
// else the metafile's window extent in pixels.
HENHMETAFILE SetWinMetaFileBits(UINT size, const BYTE* data, HDC reference, const METAFILEPICT* picture);

// ---- Parsing, for the player, the fuzz targets and the tests ---------------

struct EmfRecordView {
  DWORD type = 0;
  std::size_t offset = 0;  // of the record in the bytes
  std::size_t size = 0;    // nSize
};

struct EmfParsed {
  ENHMETAHEADER header{};  // extensions a shorter header lacks are zero
  std::vector<std::string> description;
  std::vector<EmfRecordView> records;  // header first; ends with EOF when the file has one
};

// False, with a reason, when the bytes are not an enhanced metafile or a
// record does not fit in them.
bool ParseEnhMetaFile(const BYTE* data, std::size_t size, EmfParsed* out, std::string* error);

// Windows metafile to enhanced-metafile bytes (see SetWinMetaFileBits).
bool ConvertWinMetaFile(const BYTE* data, std::size_t size, const METAFILEPICT* picture, std::vector<BYTE>* emf,
                        std::string* error);
