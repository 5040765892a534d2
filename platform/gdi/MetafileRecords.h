#pragma once
// Record layouts of enhanced metafiles (EMF) and Windows metafiles (WMF),
// shared by the recorder, the parsers, the player, the fuzz targets and the
// tests. Everything is little-endian and packed as stored.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/gdi/Gdi.h"

// ---- Enhanced metafiles ----------------------------------------------------

enum : DWORD {
  EMR_HEADER = 1,
  EMR_POLYBEZIER = 2,
  EMR_POLYGON = 3,
  EMR_POLYLINE = 4,
  EMR_POLYBEZIERTO = 5,
  EMR_POLYLINETO = 6,
  EMR_POLYPOLYLINE = 7,
  EMR_POLYPOLYGON = 8,
  EMR_SETWINDOWEXTEX = 9,
  EMR_SETWINDOWORGEX = 10,
  EMR_SETVIEWPORTEXTEX = 11,
  EMR_SETVIEWPORTORGEX = 12,
  EMR_SETBRUSHORGEX = 13,
  EMR_EOF = 14,
  EMR_SETPIXELV = 15,
  EMR_SETMAPPERFLAGS = 16,
  EMR_SETMAPMODE = 17,
  EMR_SETBKMODE = 18,
  EMR_SETPOLYFILLMODE = 19,
  EMR_SETROP2 = 20,
  EMR_SETSTRETCHBLTMODE = 21,
  EMR_SETTEXTALIGN = 22,
  EMR_SETTEXTCOLOR = 24,
  EMR_SETBKCOLOR = 25,
  EMR_OFFSETCLIPRGN = 26,
  EMR_MOVETOEX = 27,
  EMR_EXCLUDECLIPRECT = 29,
  EMR_INTERSECTCLIPRECT = 30,
  EMR_SCALEVIEWPORTEXTEX = 31,
  EMR_SCALEWINDOWEXTEX = 32,
  EMR_SAVEDC = 33,
  EMR_RESTOREDC = 34,
  EMR_SETWORLDTRANSFORM = 35,
  EMR_MODIFYWORLDTRANSFORM = 36,
  EMR_SELECTOBJECT = 37,
  EMR_CREATEPEN = 38,
  EMR_CREATEBRUSHINDIRECT = 39,
  EMR_DELETEOBJECT = 40,
  EMR_ELLIPSE = 42,
  EMR_RECTANGLE = 43,
  EMR_ROUNDRECT = 44,
  EMR_ARC = 45,
  EMR_CHORD = 46,
  EMR_PIE = 47,
  EMR_LINETO = 54,
  EMR_ARCTO = 55,
  EMR_SETMITERLIMIT = 58,
  EMR_BEGINPATH = 59,
  EMR_ENDPATH = 60,
  EMR_CLOSEFIGURE = 61,
  EMR_FILLPATH = 62,
  EMR_STROKEANDFILLPATH = 63,
  EMR_STROKEPATH = 64,
  EMR_FLATTENPATH = 65,
  EMR_WIDENPATH = 66,
  EMR_SELECTCLIPPATH = 67,
  EMR_ABORTPATH = 68,
  EMR_GDICOMMENT = 70,
  EMR_EXTSELECTCLIPRGN = 75,
  EMR_EXTCREATEFONTINDIRECTW = 82,
  EMR_EXTTEXTOUTW = 84,
  EMR_POLYBEZIER16 = 85,
  EMR_POLYGON16 = 86,
  EMR_POLYLINE16 = 87,
  EMR_POLYBEZIERTO16 = 88,
  EMR_POLYLINETO16 = 89,
  EMR_POLYPOLYLINE16 = 90,
  EMR_POLYPOLYGON16 = 91,
  EMR_EXTCREATEPEN = 95,
};

constexpr DWORD ENHMETA_SIGNATURE = 0x464D4520;  // " EMF"
constexpr DWORD ENHMETA_STOCK_OBJECT = 0x80000000;
constexpr DWORD RDH_RECTANGLES = 1;
constexpr int ALTERNATE = 1;
constexpr int WINDING = 2;
constexpr DWORD MWT_IDENTITY = 1;
constexpr DWORD MWT_LEFTMULTIPLY = 2;
constexpr DWORD MWT_RIGHTMULTIPLY = 3;
constexpr DWORD MWT_SET = 4;

#pragma pack(push, 1)
struct EMR {
  DWORD iType;
  DWORD nSize;  // bytes, a multiple of 4, header included
};

// The header record with both extensions (pixel format and micrometres).
struct ENHMETAHEADER {
  DWORD iType;
  DWORD nSize;
  RECT rclBounds;  // device units, inclusive
  RECT rclFrame;   // 0.01 mm, inclusive
  DWORD dSignature;
  DWORD nVersion;
  DWORD nBytes;
  DWORD nRecords;
  WORD nHandles;
  WORD sReserved;
  DWORD nDescription;  // UTF-16 characters
  DWORD offDescription;
  DWORD nPalEntries;
  SIZE szlDevice;       // reference device, pixels
  SIZE szlMillimeters;  // reference device, millimetres
  DWORD cbPixelFormat;
  DWORD offPixelFormat;
  DWORD bOpenGL;
  SIZE szlMicrometers;
};
constexpr std::size_t kEmfHeaderBase = 88;  // without the extensions

struct EMRPOINT {  // MOVETOEX, LINETO, SET*ORGEX, SET*EXTEX
  EMR emr;
  POINT ptl;
};
struct EMRDWORD {  // SETMAPMODE, SETBKMODE, SETTEXTCOLOR, SELECTOBJECT, DELETEOBJECT, ...
  EMR emr;
  DWORD value;
};
struct EMRRECT {  // ELLIPSE, RECTANGLE, INTERSECTCLIPRECT, paths' bounds
  EMR emr;
  RECT rcl;
};
struct EMRPOLY {  // POLYLINE16 and relatives; points follow
  EMR emr;
  RECT rclBounds;
  DWORD count;
};
struct EMRPOLYPOLY {  // POLYPOLYLINE(16), POLYPOLYGON(16); counts, then points
  EMR emr;
  RECT rclBounds;
  DWORD nPolys;
  DWORD cpts;
};
struct EMRROUNDRECT {
  EMR emr;
  RECT rclBox;
  SIZE szlCorner;
};
struct EMRARC {  // ARC, ARCTO, CHORD, PIE
  EMR emr;
  RECT rclBox;
  POINT ptlStart;
  POINT ptlEnd;
};
struct EMRSETPIXELV {
  EMR emr;
  POINT ptlPixel;
  COLORREF crColor;
};
struct EMRCREATEPEN {
  EMR emr;
  DWORD ihPen;
  DWORD lopnStyle;
  POINT lopnWidth;  // x only
  COLORREF lopnColor;
};
struct EMREXTCREATEPEN {  // style entries follow (elpNumEntries DWORDs)
  EMR emr;
  DWORD ihPen;
  DWORD offBmi;
  DWORD cbBmi;
  DWORD offBits;
  DWORD cbBits;
  DWORD elpPenStyle;
  DWORD elpWidth;
  DWORD elpBrushStyle;
  COLORREF elpColor;
  DWORD elpHatch;
  DWORD elpNumEntries;
};
struct EMRCREATEBRUSHINDIRECT {
  EMR emr;
  DWORD ihBrush;
  DWORD lbStyle;
  COLORREF lbColor;
  DWORD lbHatch;
};
struct EMRXFORM {  // SETWORLDTRANSFORM; MODIFYWORLDTRANSFORM adds a mode
  EMR emr;
  float eM11, eM12, eM21, eM22, eDx, eDy;
};
struct RGNDATAHEADER {
  DWORD dwSize;  // 32
  DWORD iType;   // RDH_RECTANGLES
  DWORD nCount;
  DWORD nRgnSize;
  RECT rcBound;
};
struct EMREXTSELECTCLIPRGN {  // region data (header and rectangles) follows
  EMR emr;
  DWORD cbRgnData;
  DWORD iMode;
};
struct EMREOF {
  EMR emr;
  DWORD nPalEntries;
  DWORD offPalEntries;
  DWORD nSizeLast;
};
#pragma pack(pop)

static_assert(sizeof(EMR) == 8);
static_assert(sizeof(ENHMETAHEADER) == 108);
static_assert(sizeof(EMRPOINT) == 16);
static_assert(sizeof(EMRRECT) == 24);
static_assert(sizeof(EMRPOLY) == 28);
static_assert(sizeof(EMRPOLYPOLY) == 32);
static_assert(sizeof(EMRARC) == 40);
static_assert(sizeof(EMRCREATEPEN) == 28);
static_assert(sizeof(EMREXTCREATEPEN) == 52);
static_assert(sizeof(EMRCREATEBRUSHINDIRECT) == 24);
static_assert(sizeof(EMRXFORM) == 32);
static_assert(sizeof(RGNDATAHEADER) == 32);
static_assert(sizeof(EMREXTSELECTCLIPRGN) == 16);
static_assert(sizeof(EMREOF) == 20);

// ---- Windows metafiles -----------------------------------------------------

enum : WORD {
  META_EOF = 0x0000,
  META_SAVEDC = 0x001E,
  META_REALIZEPALETTE = 0x0035,
  META_SETPALENTRIES = 0x0037,
  META_CREATEPALETTE = 0x00F7,
  META_SETBKMODE = 0x0102,
  META_SETMAPMODE = 0x0103,
  META_SETROP2 = 0x0104,
  META_SETRELABS = 0x0105,
  META_SETPOLYFILLMODE = 0x0106,
  META_SETSTRETCHBLTMODE = 0x0107,
  META_SETTEXTCHAREXTRA = 0x0108,
  META_RESTOREDC = 0x0127,
  META_INVERTREGION = 0x012A,
  META_PAINTREGION = 0x012B,
  META_SELECTCLIPREGION = 0x012C,
  META_SELECTOBJECT = 0x012D,
  META_SETTEXTALIGN = 0x012E,
  META_RESIZEPALETTE = 0x0139,
  META_DIBCREATEPATTERNBRUSH = 0x0142,
  META_SETLAYOUT = 0x0149,
  META_DELETEOBJECT = 0x01F0,
  META_CREATEPATTERNBRUSH = 0x01F9,
  META_SETBKCOLOR = 0x0201,
  META_SETTEXTCOLOR = 0x0209,
  META_SETTEXTJUSTIFICATION = 0x020A,
  META_SETWINDOWORG = 0x020B,
  META_SETWINDOWEXT = 0x020C,
  META_SETVIEWPORTORG = 0x020D,
  META_SETVIEWPORTEXT = 0x020E,
  META_OFFSETWINDOWORG = 0x020F,
  META_OFFSETVIEWPORTORG = 0x0211,
  META_LINETO = 0x0213,
  META_MOVETO = 0x0214,
  META_OFFSETCLIPRGN = 0x0220,
  META_FILLREGION = 0x0228,
  META_SETMAPPERFLAGS = 0x0231,
  META_SELECTPALETTE = 0x0234,
  META_CREATEPENINDIRECT = 0x02FA,
  META_CREATEFONTINDIRECT = 0x02FB,
  META_CREATEBRUSHINDIRECT = 0x02FC,
  META_POLYGON = 0x0324,
  META_POLYLINE = 0x0325,
  META_SCALEWINDOWEXT = 0x0410,
  META_SCALEVIEWPORTEXT = 0x0412,
  META_EXCLUDECLIPRECT = 0x0415,
  META_INTERSECTCLIPRECT = 0x0416,
  META_ELLIPSE = 0x0418,
  META_FLOODFILL = 0x0419,
  META_FRAMEREGION = 0x0429,
  META_ANIMATEPALETTE = 0x0436,
  META_RECTANGLE = 0x041B,
  META_SETPIXEL = 0x041F,
  META_TEXTOUT = 0x0521,
  META_POLYPOLYGON = 0x0538,
  META_EXTFLOODFILL = 0x0548,
  META_ROUNDRECT = 0x061C,
  META_PATBLT = 0x061D,
  META_ESCAPE = 0x0626,
  META_CREATEREGION = 0x06FF,
  META_ARC = 0x0817,
  META_PIE = 0x081A,
  META_CHORD = 0x0830,
  META_BITBLT = 0x0922,
  META_DIBBITBLT = 0x0940,
  META_EXTTEXTOUT = 0x0A32,
  META_STRETCHBLT = 0x0B23,
  META_DIBSTRETCHBLT = 0x0B41,
  META_SETDIBTODEV = 0x0D33,
  META_STRETCHDIB = 0x0F43,
};

constexpr DWORD WMF_PLACEABLE_KEY = 0x9AC6CDD7;

#pragma pack(push, 1)
struct METAHEADER {
  WORD mtType;        // 1 memory, 2 disk
  WORD mtHeaderSize;  // in 16-bit words: 9
  WORD mtVersion;     // 0x0100 or 0x0300
  DWORD mtSize;       // whole metafile, 16-bit words
  WORD mtNoObjects;
  DWORD mtMaxRecord;  // 16-bit words
  WORD mtNoParameters;
};
struct PLACEABLEHEADER {
  DWORD key;
  WORD hmf;
  std::int16_t left, top, right, bottom;
  WORD inch;  // units per inch
  DWORD reserved;
  WORD checksum;  // XOR of the ten words before it
};
struct METARECORD {  // parameters (16-bit words) follow, last to first as called
  DWORD rdSize;      // 16-bit words, this header included
  WORD rdFunction;
};
#pragma pack(pop)

static_assert(sizeof(METAHEADER) == 18);
static_assert(sizeof(PLACEABLEHEADER) == 22);
static_assert(sizeof(METARECORD) == 6);

// Some writers leave the units per inch 0: such a picture is taken at the
// usual 1,440 (twips), not at one unit an inch, 96 pixels a unit.
inline double PlaceableUnitsPerInch(const PLACEABLEHEADER& h) { return h.inch ? h.inch : 1440; }

// ---- Bounded reading -------------------------------------------------------

// A view of bytes that every read checks against its end.
class MetafileBytes {
 public:
  MetafileBytes(const BYTE* data, std::size_t size) : m_data(data), m_size(data ? size : 0) {}
  std::size_t Size() const { return m_size; }
  const BYTE* Data() const { return m_data; }
  bool Has(std::size_t offset, std::size_t length) const { return offset <= m_size && length <= m_size - offset; }
  template <class T>
  bool Read(std::size_t offset, T* out) const {
    if (!Has(offset, sizeof(T))) return false;
    std::memcpy(out, m_data + offset, sizeof(T));
    return true;
  }

 private:
  const BYTE* m_data;
  std::size_t m_size;
};
