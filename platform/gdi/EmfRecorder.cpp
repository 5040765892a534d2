// The recording device context: each call of the drawing layer becomes the
// matching enhanced-metafile record.
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "platform/gdi/EmfWriter.h"
#include "platform/gdi/GdiRecording.h"
#include "platform/gdi/Metafile.h"
#include "platform/gdi/MetafileHandles.h"

namespace {

#pragma pack(push, 1)
// The font description as the record stores it: 5 * 4 + 8 + 32 * 2 = 92 bytes. The name is
// char16_t because wchar_t has four bytes on Linux.
struct LOGFONTW32 {
  LONG lfHeight, lfWidth, lfEscapement, lfOrientation, lfWeight;
  BYTE lfItalic, lfUnderline, lfStrikeOut, lfCharSet, lfOutPrecision, lfClipPrecision, lfQuality,
      lfPitchAndFamily;
  char16_t lfFaceName[32];
};
struct EMREXTCREATEFONT {
  EMR emr;
  DWORD ihFont;
  LOGFONTW32 elfw;
};
#pragma pack(pop)
static_assert(sizeof(LOGFONTW32) == 92);

// Appends records to m_out in the order of the calls and follows along with the handle table,
// current position, clip and path, because the bounds of what is drawn depend on them. Pens,
// brushes and fonts get their creation record when they are first selected, not when the program
// makes them.
class EmfRecorder : public IGdiRecorder {
 public:
  EmfRecorder(std::string fileName, const RECT* frame, std::vector<std::string> description)
      : m_fileName(std::move(fileName)), m_hasFrame(frame != nullptr), m_description(std::move(description)) {
    // Copied, so the caller's rectangle need not outlive the constructor.
    if (frame) m_frame = *frame;
    m_used.push_back(true);  // handle 0 is the metafile itself
  }

  // Slots are reused but never removed, so the size of m_used is the largest number of handles
  // needed at once, slot 0 included: a pen and a brush give 3. It is capped because the count is
  // passed as a WORD.
  std::vector<BYTE> Finish() {
    return m_out.Finish(m_hasFrame ? &m_frame : nullptr, m_description, WORD(std::min<std::size_t>(m_used.size(), 0xFFFF)));
  }
  const std::string& FileName() const { return m_fileName; }

  void SelectObject(HGDIOBJ object) override {
    // Remembered for stock pens too, since Include needs the current pen's width and style.
    if (auto* pen = dynamic_cast<GdiPen*>(object)) m_pen = pen;
    const int stock = StockIndex(object);
    if (stock >= 0) {
      // A stock object needs no creation record and no slot; the flag marks the number as a stock
      // index, so NULL_PEN (8) becomes 0x80000008.
      m_out.AddDword(EMR_SELECTOBJECT, ENHMETA_STOCK_OBJECT | DWORD(stock));
      return;
    }
    auto it = m_handles.find(object);
    DWORD index = 0;
    if (it != m_handles.end()) {
      index = it->second;
    } else {
      index = FreeIndex();
      // The creation record has to come before the selection that refers to it. For a kind of
      // object that Create does not know, nothing is written and the slot stays free.
      if (!Create(object, index)) return;
      m_handles.emplace(object, index);
      m_used[index] = true;
    }
    m_out.AddDword(EMR_SELECTOBJECT, index);
  }

  // Must be called before the object's memory goes: the map is keyed by address, and a new object
  // at the same address would otherwise be taken for the old one. An object that was never
  // selected has no slot and leaves no record. With a pen in slot 1 and a brush in slot 2,
  // deleting the pen gives slot 1 to the next new object.
  void DeleteObject(HGDIOBJ object) override {
    if (object == m_pen) m_pen = nullptr;
    auto it = m_handles.find(object);
    if (it == m_handles.end()) return;
    m_out.AddDword(EMR_DELETEOBJECT, it->second);
    m_used[it->second] = false;
    m_handles.erase(it);
  }

  void SetMapMode(int mode) override { m_out.AddDword(EMR_SETMAPMODE, DWORD(mode)); }
  void SetBkMode(int mode) override { m_out.AddDword(EMR_SETBKMODE, DWORD(mode)); }
  void SetTextColor(COLORREF colour) override { m_out.AddDword(EMR_SETTEXTCOLOR, colour); }
  void SetBkColor(COLORREF colour) override { m_out.AddDword(EMR_SETBKCOLOR, colour); }
  void SetTextAlign(UINT align) override { m_out.AddDword(EMR_SETTEXTALIGN, align); }
  void SetStretchBltMode(int mode) override { m_out.AddDword(EMR_SETSTRETCHBLTMODE, DWORD(mode)); }

  void SelectClipRgn(const GdiRegion* region) override {
    EMREXTSELECTCLIPRGN r{};
    r.iMode = RGN_COPY;
    // RGN_COPY without region data removes the clip.
    if (!region) {
      m_clipped = false;
      m_out.Add(EMR_EXTSELECTCLIPRGN, r);
      return;
    }
    // The data is a header followed by the rectangles: two of them make 32 + 2 * 16 = 64 bytes.
    RGNDATAHEADER h{};
    h.dwSize = sizeof h;
    h.iType = RDH_RECTANGLES;
    h.nCount = DWORD(region->rects.size());
    h.nRgnSize = DWORD(region->rects.size() * sizeof(RECT));
    // An empty region leaves this at zero, which makes m_clip {0, 0, -1, -1}; Include then drops
    // everything, as nothing can be drawn.
    RECT box{0, 0, 0, 0};
    for (std::size_t i = 0; i < region->rects.size(); ++i) {
      const RECT& rc = region->rects[i];
      if (i == 0) {
        box = rc;
      } else {
        box.left = std::min(box.left, rc.left);
        box.top = std::min(box.top, rc.top);
        box.right = std::max(box.right, rc.right);
        box.bottom = std::max(box.bottom, rc.bottom);
      }
    }
    h.rcBound = box;
    std::vector<BYTE> data(sizeof h + h.nRgnSize);
    std::memcpy(data.data(), &h, sizeof h);
    if (h.nRgnSize) std::memcpy(data.data() + sizeof h, region->rects.data(), h.nRgnSize);
    r.cbRgnData = DWORD(data.size());
    m_out.Add(EMR_EXTSELECTCLIPRGN, r, data.data(), data.size());
    m_clipped = true;
    // Region rectangles exclude their right and bottom edges, while the bounds kept here include
    // them. The clip is reduced to its bounding box, so with several rectangles the bounds may
    // come out larger than what is visible.
    m_clip = RECT{box.left, box.top, box.right - 1, box.bottom - 1};
  }

  void MoveTo(int x, int y) override {
    m_out.AddPoint(EMR_MOVETOEX, x, y);
    // Kept because a line's record names just its end point, while its bounds need both ends.
    m_position = POINT{x, y};
  }

  void LineTo(int x, int y) override {
    m_out.AddPoint(EMR_LINETO, x, y);
    Include(RECT{std::min(m_position.x, x), std::min(m_position.y, y), std::max(m_position.x, x),
                 std::max(m_position.y, y)},
            true);
    m_position = POINT{x, y};
  }

  // count must be at least 1, as the first point starts the bounds. The current position stays as
  // it was, as with the Windows call.
  void Polyline(const POINT* points, int count) override {
    RECT b{points[0].x, points[0].y, points[0].x, points[0].y};
    for (int i = 1; i < count; ++i) {
      b.left = std::min(b.left, points[i].x);
      b.top = std::min(b.top, points[i].y);
      b.right = std::max(b.right, points[i].x);
      b.bottom = std::max(b.bottom, points[i].y);
    }
    m_out.AddPoly(EMR_POLYLINE, points, std::size_t(count), b);
    Include(b, true);
  }

  void Rectangle(const RECT& box) override {
    m_out.AddRect(EMR_RECTANGLE, box);
    // The right and bottom edges are excluded: a box from 10 to 20 touches pixels 10 to 19.
    Include(RECT{box.left, box.top, box.right - 1, box.bottom - 1}, true);
  }

  void Ellipse(const RECT& box) override {
    m_out.AddRect(EMR_ELLIPSE, box);
    Include(RECT{box.left, box.top, box.right - 1, box.bottom - 1}, true);
  }

  void SetPixel(int x, int y, COLORREF colour) override {
    m_out.Add(EMR_SETPIXELV, EMRSETPIXELV{{}, POINT{x, y}, colour});
    // A pixel is not drawn with the pen, so its width does not count.
    Include(RECT{x, y, x, y}, false);
  }

  // From here until EndPath or AbortPath, Include gathers bounds for the path alone, since a path
  // that is never drawn must not widen the picture.
  void BeginPath() override {
    m_out.AddEmpty(EMR_BEGINPATH);
    m_inPath = true;
    m_hasPathBounds = false;
  }
  // The bounds are kept, as the stroke or fill that uses them comes after this.
  void EndPath() override {
    m_out.AddEmpty(EMR_ENDPATH);
    m_inPath = false;
  }
  void AbortPath() override {
    m_out.AddEmpty(EMR_ABORTPATH);
    m_inPath = false;
    m_hasPathBounds = false;
  }
  void CloseFigure() override { m_out.AddEmpty(EMR_CLOSEFIGURE); }
  void StrokePath() override { DrawPath(EMR_STROKEPATH); }
  void FillPath() override { DrawPath(EMR_FILLPATH); }
  void StrokeAndFillPath() override { DrawPath(EMR_STROKEANDFILLPATH); }

 private:
  // The index for a stock object in the list, found by comparing pointers, else -1. A stock object
  // outside the list is therefore created and given a slot like an ordinary one.
  static int StockIndex(HGDIOBJ object) {
    if (!object || !object->stock) return -1;
    for (int i : {WHITE_BRUSH, BLACK_BRUSH, NULL_BRUSH, WHITE_PEN, BLACK_PEN, NULL_PEN, SYSTEM_FONT})
      if (GetStockObject(i) == object) return i;
    return -1;
  }

  // Finds the lowest free slot, or adds one, but does not mark it as used; SelectObject does that
  // once Create has succeeded.
  DWORD FreeIndex() {
    for (std::size_t i = 1; i < m_used.size(); ++i)
      if (!m_used[i]) return DWORD(i);
    m_used.push_back(false);
    return DWORD(m_used.size() - 1);
  }

  bool Create(HGDIOBJ object, DWORD index) {
    if (auto* pen = dynamic_cast<GdiPen*>(object)) {
      // The simple record has no room for dash lengths or the geometric flag, so pens with either
      // take the extended one.
      if (!pen->geometric && pen->dashes.empty()) {
        EMRCREATEPEN r{};
        r.ihPen = index;
        r.lopnStyle = DWORD(pen->style);
        r.lopnWidth = POINT{pen->width, 0};
        r.lopnColor = pen->colour;
        m_out.Add(EMR_CREATEPEN, r);
      } else {
        EMREXTCREATEPEN r{};
        r.ihPen = index;
        // There is no brush bitmap, so both offsets point to the end of the fixed part and their
        // sizes stay zero.
        r.offBmi = r.offBits = sizeof r;
        r.elpPenStyle = DWORD(pen->style) | (pen->geometric ? DWORD(PS_GEOMETRIC) : 0);
        r.elpWidth = DWORD(pen->width);
        r.elpBrushStyle = pen->style == PS_NULL ? BS_NULL : BS_SOLID;
        r.elpColor = pen->colour;
        r.elpNumEntries = DWORD(pen->dashes.size());
        // The dash lengths follow the fixed part; a geometric pen without dashes adds no bytes.
        m_out.Add(EMR_EXTCREATEPEN, r, pen->dashes.data(), pen->dashes.size() * sizeof(DWORD));
      }
      return true;
    }
    if (auto* brush = dynamic_cast<GdiBrush*>(object)) {
      EMRCREATEBRUSHINDIRECT r{};
      r.ihBrush = index;
      r.lbStyle = brush->null ? BS_NULL : BS_SOLID;
      r.lbColor = brush->colour;
      m_out.Add(EMR_CREATEBRUSHINDIRECT, r);
      return true;
    }
    if (auto* font = dynamic_cast<GdiFont*>(object)) {
      EMREXTCREATEFONT r{};
      r.ihFont = index;
      const LOGFONT& lf = font->lf;
      r.elfw = LOGFONTW32{lf.lfHeight,   lf.lfWidth,          lf.lfEscapement,    lf.lfOrientation,
                          lf.lfWeight,   lf.lfItalic,         lf.lfUnderline,     lf.lfStrikeOut,
                          lf.lfCharSet,  lf.lfOutPrecision,   lf.lfClipPrecision, lf.lfQuality,
                          lf.lfPitchAndFamily, {}};
      // Cut to 31 UTF-16 units so that the last of the 32 stays zero and ends the name.
      const std::u16string face = QString::fromStdString(lf.lfFaceName).left(31).toStdU16String();
      std::copy(face.begin(), face.end(), r.elfw.lfFaceName);
      m_out.Add(EMR_EXTCREATEFONTINDIRECTW, r);
      return true;
    }
    return false;
  }

  // What a primitive touches, widened by the pen, within the clip.
  void Include(RECT r, bool withPen) {
    // A pen of width 5 adds 5 / 2 = 2 on each side: a line from (0, 10) to (20, 10) gives {-2, 8,
    // 22, 12}. Pens up to width 1 stay on the line itself.
    if (withPen && m_pen && m_pen->style != PS_NULL && m_pen->width > 1) {
      const LONG half = m_pen->width / 2;
      r = RECT{r.left - half, r.top - half, r.right + half, r.bottom + half};
    }
    // Comes after the widening, because the clip cuts the pen's edge as well. Nothing is added
    // when no overlap is left.
    if (m_clipped) {
      r = RECT{std::max(r.left, m_clip.left), std::max(r.top, m_clip.top), std::min(r.right, m_clip.right),
               std::min(r.bottom, m_clip.bottom)};
      if (r.right < r.left || r.bottom < r.top) return;
    }
    if (m_inPath) {
      if (!m_hasPathBounds) {
        m_pathBounds = r;
        m_hasPathBounds = true;
      } else {
        m_pathBounds = RECT{std::min(m_pathBounds.left, r.left), std::min(m_pathBounds.top, r.top),
                            std::max(m_pathBounds.right, r.right), std::max(m_pathBounds.bottom, r.bottom)};
      }
      return;
    }
    m_out.IncludeBounds(r);
  }

  // Only now do the path's bounds join those of the picture. Without any, the record carries {0,
  // 0, -1, -1}, an empty rectangle with inclusive edges. Drawing uses the path up, so its bounds
  // are forgotten afterwards.
  void DrawPath(DWORD type) {
    m_out.AddRect(type, m_hasPathBounds ? m_pathBounds : RECT{0, 0, -1, -1});
    if (m_hasPathBounds) m_out.IncludeBounds(m_pathBounds);
    m_hasPathBounds = false;
  }

  EmfWriter m_out;
  std::string m_fileName;
  bool m_hasFrame;
  RECT m_frame{};
  std::vector<std::string> m_description;
  // Objects with a live slot, by address. The recorder does not own them.
  std::unordered_map<HGDIOBJ, DWORD> m_handles;
  std::vector<bool> m_used;
  GdiPen* m_pen = nullptr;
  POINT m_position;
  bool m_clipped = false;
  // Edges included; valid while m_clipped is true.
  RECT m_clip{};
  bool m_inPath = false;
  bool m_hasPathBounds = false;
  RECT m_pathBounds{};
};

// Windows' description form: texts separated by NULs, ended by two.
std::vector<std::string> SplitDescription(const char* description) {
  // For A, NUL, B, NUL, NUL the pointer moves by 2 twice and then stands on the final NUL. That
  // second NUL is required, as the loop has no other end. A null description gives no texts.
  std::vector<std::string> parts;
  if (!description) return parts;
  const char* p = description;
  while (*p) {
    parts.emplace_back(p);
    p += parts.back().size() + 1;
  }
  return parts;
}

}  // namespace

// The recording stays in memory until CloseEnhMetaFile. Without a file name it goes into the
// handle alone; with one, an existing file is emptied here already.
HDC CreateEnhMetaFile(HDC, const char* fileName, const RECT* frame, const char* description) {
  auto recorder = std::make_unique<EmfRecorder>(fileName ? fileName : "", frame, SplitDescription(description));
  if (fileName) {
    // The file is created now, as on Windows, so a bad path fails at once.
    std::FILE* f = std::fopen(fileName, "wb");
    if (!f) return nullptr;
    std::fclose(f);
  }
  return GdiCreateRecordingDC(std::move(recorder));
}

HENHMETAFILE CloseEnhMetaFile(HDC hdc) {
  // Null or a context with another kind of recorder gives null and is left undeleted.
  auto* recorder = dynamic_cast<EmfRecorder*>(GdiRecorderOf(hdc));
  if (!recorder) return nullptr;
  std::vector<BYTE> bytes = recorder->Finish();
  // Copied because the recorder belongs to the context and must not be used after DeleteDC.
  const std::string fileName = recorder->FileName();
  DeleteDC(hdc);
  // The context is gone by now, so a failed save loses the recording.
  if (!fileName.empty() && !WriteMetafileBytes(fileName, bytes)) return nullptr;
  return NewEnhMetaFile(std::move(bytes));
}
