#pragma once
// The drawing layer: the part of the Windows graphics interface the station
// uses, over QPainter. Handles are plain pointers; nothing here includes Qt,
// so any library may draw. Bitmap rows are top-down in memory whatever the
// sign of a header's height; packed DIBs handed to StretchDIBits and
// SetDIBitsToDevice keep the Windows meaning (positive height = bottom-up).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

using COLORREF = DWORD;
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) { return DWORD(r) | (DWORD(g) << 8) | (DWORD(b) << 16); }
constexpr BYTE GetRValue(COLORREF c) { return BYTE(c); }
constexpr BYTE GetGValue(COLORREF c) { return BYTE(c >> 8); }
constexpr BYTE GetBValue(COLORREF c) { return BYTE(c >> 16); }

struct POINT { LONG x = 0, y = 0; };
struct SIZE { LONG cx = 0, cy = 0; };
struct RECT { LONG left = 0, top = 0, right = 0, bottom = 0; };

#pragma pack(push, 1)
struct RGBQUAD {
  BYTE rgbBlue = 0, rgbGreen = 0, rgbRed = 0, rgbReserved = 0;
};
struct BITMAPINFOHEADER {
  DWORD biSize = 40;
  LONG biWidth = 0;
  LONG biHeight = 0;
  WORD biPlanes = 1;
  WORD biBitCount = 0;
  DWORD biCompression = 0;
  DWORD biSizeImage = 0;
  LONG biXPelsPerMeter = 0;
  LONG biYPelsPerMeter = 0;
  DWORD biClrUsed = 0;
  DWORD biClrImportant = 0;
};
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct BITMAP {
  LONG bmType = 0, bmWidth = 0, bmHeight = 0, bmWidthBytes = 0;
  WORD bmPlanes = 1, bmBitsPixel = 0;
  void* bmBits = nullptr;
};

constexpr DWORD BI_RGB = 0;
constexpr UINT DIB_RGB_COLORS = 0;

// Raster operations.
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD SRCPAINT = 0x00EE0086;
constexpr DWORD SRCAND = 0x008800C6;
constexpr DWORD SRCINVERT = 0x00660046;
constexpr DWORD PATCOPY = 0x00F00021;
constexpr DWORD DSTINVERT = 0x00550009;
constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;

// Stretch modes.
constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;

// Background modes.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

// Text alignment.
constexpr UINT TA_LEFT = 0;
constexpr UINT TA_TOP = 0;
constexpr UINT TA_RIGHT = 2;
constexpr UINT TA_CENTER = 6;
constexpr UINT TA_BOTTOM = 8;
constexpr UINT TA_BASELINE = 24;

// Pens and brushes.
constexpr int PS_SOLID = 0;
constexpr int PS_DASH = 1;
constexpr int PS_DOT = 2;
constexpr int PS_DASHDOT = 3;
constexpr int PS_DASHDOTDOT = 4;
constexpr int PS_NULL = 5;
constexpr int PS_USERSTYLE = 7;
constexpr int PS_STYLE_MASK = 0x0000000F;
constexpr int PS_GEOMETRIC = 0x00010000;
constexpr UINT BS_SOLID = 0;
constexpr UINT BS_NULL = 1;
struct LOGBRUSH {
  UINT lbStyle = BS_SOLID;
  COLORREF lbColor = 0;
  std::uintptr_t lbHatch = 0;
};

constexpr int FW_NORMAL = 400;
constexpr int FW_BOLD = 700;
struct LOGFONT {
  LONG lfHeight = 0;  // < 0: character height in pixels; > 0: cell height
  LONG lfWidth = 0;
  LONG lfEscapement = 0;
  LONG lfOrientation = 0;
  LONG lfWeight = FW_NORMAL;
  BYTE lfItalic = 0;
  BYTE lfUnderline = 0;
  BYTE lfStrikeOut = 0;
  BYTE lfCharSet = 0;
  BYTE lfOutPrecision = 0;
  BYTE lfClipPrecision = 0;
  BYTE lfQuality = 0;
  BYTE lfPitchAndFamily = 0;
  std::string lfFaceName;  // UTF-8
};

constexpr int HORZSIZE = 4;  // millimetres
constexpr int VERTSIZE = 6;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;

// Stock objects.
constexpr int WHITE_BRUSH = 0;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int SYSTEM_FONT = 13;
constexpr int DEFAULT_GUI_FONT = 17;

// Mapping modes. Contexts draw in MM_TEXT; the mode is kept so that a
// metafile recording carries it and a metafile player honours the others.
constexpr int MM_TEXT = 1;
constexpr int MM_LOMETRIC = 2;
constexpr int MM_HIMETRIC = 3;
constexpr int MM_LOENGLISH = 4;
constexpr int MM_HIENGLISH = 5;
constexpr int MM_TWIPS = 6;
constexpr int MM_ISOTROPIC = 7;
constexpr int MM_ANISOTROPIC = 8;

// Region combinations and results.
constexpr int RGN_AND = 1;
constexpr int RGN_OR = 2;
constexpr int RGN_XOR = 3;
constexpr int RGN_DIFF = 4;
constexpr int RGN_COPY = 5;
constexpr int RGN_ERROR = 0;
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;

struct GdiObject;
struct GdiBitmap;
struct GdiPen;
struct GdiBrush;
struct GdiFont;
struct GdiRegion;
struct GdiDC;
using HGDIOBJ = GdiObject*;
using HBITMAP = GdiBitmap*;
using HPEN = GdiPen*;
using HBRUSH = GdiBrush*;
using HFONT = GdiFont*;
using HRGN = GdiRegion*;
using HDC = GdiDC*;

// Every handle type is a GdiObject; this lets SelectObject and DeleteObject
// take any of them as on Windows.
struct GdiObject {
  virtual ~GdiObject() = default;
  bool stock = false;
};

// What the handles point at; callers treat them as opaque.
struct GdiBitmap : GdiObject {
  ~GdiBitmap() override;
  int width = 0;
  int height = 0;
  int bitCount = 0;
  int stride = 0;  // bytes per row, a multiple of 4
  BYTE* bits = nullptr;
  std::vector<RGBQUAD> colours;
  const RGBQUAD* attachedColours = nullptr;
  int attachedCount = 0;
  GdiDC* selectedIn = nullptr;

  const RGBQUAD* ColourTable() const { return attachedColours ? attachedColours : colours.data(); }
  int ColourCount() const { return attachedColours ? attachedCount : int(colours.size()); }
};

struct GdiPen : GdiObject {
  int style = PS_SOLID;  // PS_STYLE_MASK part
  bool geometric = false;
  int width = 1;
  COLORREF colour = 0;
  std::vector<DWORD> dashes;
};

struct GdiBrush : GdiObject {
  bool null = false;
  COLORREF colour = 0;
};

struct GdiFont : GdiObject {
  LOGFONT lf;
};

// Disjoint rectangles (right and bottom exclusive), in bands as Windows keeps them.
struct GdiRegion : GdiObject {
  std::vector<RECT> rects;
};

// Bitmaps. A DIB section owns zeroed pixel memory, rows top-down, each row
// padded to 4 bytes. Its colour table is a copy unless one is attached.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* bmi, UINT usage, void** bits, void* section = nullptr,
                         DWORD offset = 0);
// A bitmap of the screen's format (32 bits), as the memory bitmaps of a
// compatible device context are.
HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height);
// The bitmap reads its colours from `table` (n entries) whenever it is drawn,
// so the owner may change them in place; the table must outlive the bitmap.
void GdiAttachColourTable(HBITMAP bitmap, const RGBQUAD* table, int n);
int GetObject(HGDIOBJ obj, int size, void* out);  // BITMAP for a bitmap

// Bitmap resources. A module's bitmap resource `id` is the BMP file
// "<id>.bmp" in the module's resource folder: a Qt resource path such as
// ":/bitmaps" for the program's own, or a folder on disk.
using HMODULE = const char*;
std::string GdiBitmapResourcePath(HMODULE module, int id);
// The resource as an RT_BITMAP holds it: the BMP file without its 14-byte
// file header (header, colour table as stored, lines). False when it is
// missing or not a BMP file.
bool GdiLoadBitmapResource(HMODULE module, int id, std::vector<BYTE>* packedDib);
bool DeleteObject(HGDIOBJ obj);
HGDIOBJ GetStockObject(int which);

// Pens, brushes, fonts.
HPEN CreatePen(int style, int width, COLORREF colour);
HPEN ExtCreatePen(DWORD style, DWORD width, const LOGBRUSH* brush, DWORD styleCount, const DWORD* styles);
HBRUSH CreateSolidBrush(COLORREF colour);
HFONT CreateFontIndirect(const LOGFONT* lf);

// Device contexts. A memory context draws into the bitmap selected into it;
// a null argument means the screen.
HDC CreateCompatibleDC(HDC hdc);
HDC GetDC(void* window);  // the screen context for a null window
int ReleaseDC(void* window, HDC hdc);
bool DeleteDC(HDC hdc);
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj);
HGDIOBJ GetCurrentObject(HDC hdc, UINT type);
constexpr UINT OBJ_PEN = 1, OBJ_BRUSH = 2, OBJ_FONT = 6, OBJ_BITMAP = 7;
int GetDeviceCaps(HDC hdc, int index);
// Finishes pending drawing so the selected bitmap's memory is up to date.
bool GdiFlush();
bool GdiFlushDC(HDC hdc);

int SetStretchBltMode(HDC hdc, int mode);
int GetStretchBltMode(HDC hdc);
COLORREF SetTextColor(HDC hdc, COLORREF colour);
COLORREF GetTextColor(HDC hdc);
COLORREF SetBkColor(HDC hdc, COLORREF colour);
COLORREF GetBkColor(HDC hdc);
int SetBkMode(HDC hdc, int mode);
int GetBkMode(HDC hdc);
UINT SetTextAlign(HDC hdc, UINT align);
UINT GetTextAlign(HDC hdc);

bool BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int sx, int sy, DWORD rop);
bool StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int sx, int sy, int swidth, int sheight,
                DWORD rop);
bool PatBlt(HDC dst, int x, int y, int width, int height, DWORD rop);
// Packed DIB output; return the number of scan lines drawn (0 on failure).
int StretchDIBits(HDC dst, int x, int y, int width, int height, int sx, int sy, int swidth, int sheight,
                  const void* bits, const BITMAPINFO* bmi, UINT usage, DWORD rop);
int SetDIBitsToDevice(HDC dst, int x, int y, DWORD width, DWORD height, int sx, int sy, UINT startScan,
                      UINT scanLines, const void* bits, const BITMAPINFO* bmi, UINT usage);

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
bool Rectangle(HDC hdc, int left, int top, int right, int bottom);
bool Ellipse(HDC hdc, int left, int top, int right, int bottom);
bool MoveToEx(HDC hdc, int x, int y, POINT* previous);
bool LineTo(HDC hdc, int x, int y);
bool Polyline(HDC hdc, const POINT* points, int count);
bool SetPixel(HDC hdc, int x, int y, COLORREF colour);
COLORREF GetPixel(HDC hdc, int x, int y);  // CLR_INVALID outside the bitmap
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

// Regions and clipping. The clip is in device pixels; a null region removes it.
HRGN CreateRectRgn(int left, int top, int right, int bottom);
int CombineRgn(HRGN target, HRGN a, HRGN b, int mode);
int GetRgnBox(HRGN region, RECT* box);
int SelectClipRgn(HDC hdc, HRGN region);

int SetMapMode(HDC hdc, int mode);
int GetMapMode(HDC hdc);

// Paths: MoveToEx, LineTo, Polyline, Rectangle and Ellipse between BeginPath
// and EndPath add to the path instead of drawing.
bool BeginPath(HDC hdc);
bool EndPath(HDC hdc);
bool AbortPath(HDC hdc);
bool CloseFigure(HDC hdc);
bool StrokePath(HDC hdc);
bool FillPath(HDC hdc);
bool StrokeAndFillPath(HDC hdc);

// Text is UTF-8.
bool TextOut(HDC hdc, int x, int y, const char* text, int length);
bool GetTextExtentPoint32(HDC hdc, const char* text, int length, SIZE* size);
