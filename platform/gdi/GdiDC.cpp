/*
 * Implements device contexts, their objects and the drawing calls over QPainter. A context draws
 * into its selected bitmap, through a painter owned by the caller, or passes calls on to a
 * recorder. Painter opens the bitmap's painter on first use and leaves it open for later calls,
 * and EndPainting closes it. Palette bitmaps are painted in a 32-bit copy, so their memory is
 * current only after EndPainting, which is why flushing, selecting, deleting and reading as a
 * source go through it. The contexts of each thread are listed, so that GdiFlush and DeleteObject
 * can reach them.
 */
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainterPath>
#include <QPolygon>
#include <QRegion>
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiQt.h"
#include "platform/gdi/GdiRecording.h"

// Pen, brush, font and bitmap are borrowed pointers: deleting the context leaves them alive. The
// recorder and the painter opened on the bitmap are owned.
struct GdiDC {
  bool screen = false;
  // Belongs to the caller; EndPainting neither ends nor deletes it.
  QPainter* external = nullptr;
  // Null for screen, painter and recording contexts, where SelectObject refuses bitmaps.
  HBITMAP bitmap = nullptr;
  HPEN pen = nullptr;
  HBRUSH brush = nullptr;
  HFONT font = nullptr;
  COLORREF textColour = RGB(0, 0, 0);
  COLORREF bkColour = RGB(255, 255, 255);
  int bkMode = OPAQUE;
  UINT textAlign = TA_LEFT | TA_TOP;
  int stretchMode = BLACKONWHITE;
  // Where the next LineTo starts. MoveToEx and LineTo change it; Polyline and the shapes do not.
  POINT position;
  int mapMode = MM_TEXT;

  // The selected clip in device pixels; an external painter's own clip is
  // kept to be given back when the clip is removed.
  bool clipped = false;
  // Built from the region's rectangles on selection, so the region may be changed or deleted
  // afterwards.
  QRegion clip;
  // Set once, before the first clip change, so that a later clip is not mistaken for the painter's
  // own.
  bool savedExternalClip = false;
  bool externalHadClip = false;
  QRegion externalClip;

  // BeginPath .. EndPath collects the figures here instead of drawing them.
  bool inPath = false;
  // True while the path's last point is also the context's position, so that LineTo can simply go
  // on from there.
  bool figureOpen = false;
  QPainterPath path;

  std::unique_ptr<IGdiRecorder> recorder;

  // Painting into the selected bitmap: `target` views its memory, or for
  // palette bitmaps is a 32-bit working copy written back when painting ends.
  QImage target;
  // The pixels as painting began; WriteBack compares against them to find what was painted.
  QImage original;
  bool workingCopy = false;
  // Declared after `target`, so that it is destroyed before the image it paints on.
  std::unique_ptr<QPainter> painter;
};

namespace {

// Each thread sees only the contexts it made. A context must be deleted on the thread that created
// it, or its pointer stays behind in that thread's set.
thread_local std::unordered_set<GdiDC*> t_contexts;

template <class T>
T* MakeStock() {
  static T* object = [] {
    auto* o = new T;
    o->stock = true;
    return o;
  }();
  return object;
}

// The objects are shared by all contexts and live until the program ends; the stock flag makes
// DeleteObject leave them alone. A value other than the white and black constants gives the null
// brush.
HBRUSH StockBrush(int which) {
  static GdiBrush white, black, null;
  static bool init = [] {
    white.stock = black.stock = null.stock = true;
    white.colour = RGB(255, 255, 255);
    black.colour = RGB(0, 0, 0);
    null.null = true;
    return true;
  }();
  (void)init;
  return which == WHITE_BRUSH ? &white : which == BLACK_BRUSH ? &black : &null;
}

// Works as StockBrush does, with the null pen for any other value.
HPEN StockPen(int which) {
  static GdiPen white, black, null;
  static bool init = [] {
    white.stock = black.stock = null.stock = true;
    white.colour = RGB(255, 255, 255);
    black.colour = RGB(0, 0, 0);
    null.style = PS_NULL;
    return true;
  }();
  (void)init;
  return which == WHITE_PEN ? &white : which == BLACK_PEN ? &black : &null;
}

HFONT StockFont() {
  static GdiFont font;
  static bool init = [] {
    font.stock = true;
    // Negative, so 13 is the character height in pixels and not the cell height.
    font.lf.lfHeight = -13;
    font.lf.lfFaceName = "DejaVu Sans";
    return true;
  }();
  (void)init;
  return &font;
}

// The 1 x 1 monochrome bitmap a new memory context holds.
HBITMAP StockBitmap() {
  // Its bits stay null, so UsableBitmap rejects it and a new memory context has nothing to paint
  // on until a real bitmap is selected.
  static GdiBitmap bitmap;
  static bool init = [] {
    bitmap.stock = true;
    return true;
  }();
  (void)init;
  return &bitmap;
}

bool UsableBitmap(HBITMAP b) { return b && !b->stock && b->bits; }

// Accepts a null context, which lets callers ask for the recorder before they check the handle.
IGdiRecorder* Rec(HDC hdc) { return hdc ? hdc->recorder.get() : nullptr; }

QVector<QRgb> OpaqueColourTable(const GdiBitmap& b) {
  QVector<QRgb> table;
  const int n = b.ColourCount();
  const RGBQUAD* c = b.ColourTable();
  table.reserve(n);
  // The fourth byte of a palette entry is reserved: colours are opaque.
  for (int i = 0; i < n; ++i) table.push_back(qRgb(c[i].rgbRed, c[i].rgbGreen, c[i].rgbBlue));
  return table;
}

// A depth without a case, such as 4 bits, ends up as a null image in ViewOf. The 24-bit format is
// the one with blue first in memory, as DIBs store it.
QImage::Format FormatFor(int bitCount) {
  switch (bitCount) {
    case 1: return QImage::Format_Mono;
    case 8: return QImage::Format_Indexed8;
    case 16: return QImage::Format_RGB555;
    case 24: return QImage::Format_BGR888;
    case 32: return QImage::Format_RGB32;
    default: return QImage::Format_Invalid;
  }
}

// The image shares the memory and copies nothing: painting on it changes the bitmap, and it must
// not outlive the bits.
QImage ViewOf(BYTE* bits, int width, int height, int stride, int bitCount, const QVector<QRgb>& colours) {
  const QImage::Format f = FormatFor(bitCount);
  if (f == QImage::Format_Invalid || !bits) return QImage();
  QImage image(bits, width, height, stride, f);
  if (bitCount <= 8) {
    QVector<QRgb> table = colours;
    // Padded with black to 2 or 256 entries, so that a pixel value beyond a short palette still
    // has a colour.
    table.resize(1 << bitCount, qRgb(0, 0, 0));
    image.setColorTable(table);
  }
  return image;
}

QColor ColourOf(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

// Writes the pixels painted in the working copy back as palette indices,
// choosing the nearest entry (lowest index on ties) for each new colour.
void WriteBack(GdiDC* dc) {
  GdiBitmap& b = *dc->bitmap;
  const RGBQUAD* pal = b.ColourTable();
  const int n = std::min(b.ColourCount(), 1 << b.bitCount);
  std::unordered_map<QRgb, int> cache;
  auto nearest = [&](QRgb c) {
    auto it = cache.find(c);
    if (it != cache.end()) return it->second;
    // The start value lies above the largest possible distance, 3 * 255 = 765. With a palette of
    // black and white, grey 100 is 300 from black and 465 from white, so it becomes index 0.
    int best = 0, bestDistance = 1 << 30;
    for (int i = 0; i < n; ++i) {
      const int d = std::abs(pal[i].rgbRed - qRed(c)) + std::abs(pal[i].rgbGreen - qGreen(c)) +
                    std::abs(pal[i].rgbBlue - qBlue(c));
      if (d < bestDistance) {
        bestDistance = d;
        best = i;
      }
    }
    cache.emplace(c, best);
    return best;
  };
  for (int y = 0; y < b.height; ++y) {
    const QRgb* now = reinterpret_cast<const QRgb*>(dc->target.constScanLine(y));
    const QRgb* was = reinterpret_cast<const QRgb*>(dc->original.constScanLine(y));
    BYTE* row = b.bits + std::size_t(y) * b.stride;
    for (int x = 0; x < b.width; ++x) {
      // Untouched pixels keep their stored index. Matching them again could move a pixel to
      // another entry when the palette holds the same colour twice.
      if (now[x] == was[x]) continue;
      // The top byte is forced to one value, so that the cache has a single key per colour.
      const int index = nearest(now[x] | 0xff000000u);
      if (b.bitCount == 8) {
        row[x] = BYTE(index);
      } else if (b.bitCount == 1) {
        // The leftmost pixel is the highest bit: x = 10 is byte 1, mask 0x20.
        const BYTE bit = BYTE(0x80 >> (x & 7));
        row[x >> 3] = index ? BYTE(row[x >> 3] | bit) : BYTE(row[x >> 3] & ~bit);
      }
    }
  }
}

// Does nothing when no painter is open, so it can be called freely. Pointers got from Painter or
// GdiPainterOf for a bitmap are invalid afterwards.
void EndPainting(GdiDC* dc) {
  if (!dc->painter) return;
  dc->painter->end();
  // The painter goes before the image it paints on is released below.
  dc->painter.reset();
  if (dc->workingCopy && UsableBitmap(dc->bitmap)) WriteBack(dc);
  dc->target = QImage();
  dc->original = QImage();
  dc->workingCopy = false;
}

// Returns null when there is nothing to paint on, which the drawing calls report as failure. The
// pointer is borrowed and holds until the next EndPainting on this context.
QPainter* Painter(GdiDC* dc) {
  if (!dc) return nullptr;
  if (dc->external) return dc->external;
  if (dc->painter) return dc->painter.get();
  if (!UsableBitmap(dc->bitmap)) return nullptr;
  GdiBitmap& b = *dc->bitmap;
  if (b.bitCount <= 8) {
    // QPainter cannot paint on Format_Indexed8 images, and smoothing yields colours outside the
    // palette, so painting happens in 32 bits and is matched to the palette later.
    dc->original = ViewOf(b.bits, b.width, b.height, b.stride, b.bitCount, OpaqueColourTable(b))
                       .convertToFormat(QImage::Format_RGB32);
    dc->target = dc->original.copy();
    dc->workingCopy = true;
  } else {
    // Deeper bitmaps are painted in place, so there is nothing to write back when painting ends.
    dc->target = ViewOf(b.bits, b.width, b.height, b.stride, b.bitCount, {});
    dc->workingCopy = false;
  }
  if (dc->target.isNull()) return nullptr;
  dc->painter = std::make_unique<QPainter>();
  if (!dc->painter->begin(&dc->target)) {
    dc->painter.reset();
    dc->target = QImage();
    dc->original = QImage();
    return nullptr;
  }
  // A clip selected while no painter was open takes effect here; ApplyClip handles one that is
  // already open.
  if (dc->clipped) dc->painter->setClipRegion(dc->clip);
  return dc->painter.get();
}

// Gives the painter the context's clip (or its own back).
void ApplyClip(GdiDC* dc) {
  // Only a painter that exists is changed. None is opened for this, because Painter sets the clip
  // when it opens one.
  QPainter* p = dc->external ? dc->external : dc->painter.get();
  if (!p) return;
  if (dc->external && !dc->savedExternalClip) {
    dc->savedExternalClip = true;
    dc->externalHadClip = p->hasClipping();
    dc->externalClip = p->clipRegion();
  }
  if (dc->clipped) {
    p->setClipRegion(dc->clip);
  } else if (dc->external && dc->externalHadClip) {
    p->setClipRegion(dc->externalClip);
  } else {
    p->setClipping(false);
  }
}

QRegion RegionOf(const GdiRegion& r) {
  QRegion q;
  for (const RECT& rc : r.rects) q += QRect(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
  return q;
}

// QRect::right() is the last column inside, so 1 is added to get back to exclusive edges: RECT{10,
// 0, 20, 5} has right() 19 as a QRect and is stored as 20 again.
void StoreRegion(GdiRegion* r, const QRegion& q) {
  r->rects.clear();
  for (const QRect& rc : q) r->rects.push_back(RECT{rc.left(), rc.top(), rc.right() + 1, rc.bottom() + 1});
}

int RegionKind(const GdiRegion& r) {
  return r.rects.empty() ? NULLREGION : r.rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

QPen PenOf(const GdiPen& p) {
  if (p.style == PS_NULL) return QPen(Qt::NoPen);
  QPen pen(ColourOf(p.colour));
  // Qt treats width 0 as a cosmetic pen, one pixel wide under any transform.
  pen.setWidth(p.width <= 1 ? 0 : p.width);
  if (p.width <= 1) {
    pen.setCapStyle(Qt::FlatCap);  // a line leaves out its last point
  } else {
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
  }
  switch (p.style) {
    case PS_DASH: pen.setStyle(Qt::DashLine); break;
    case PS_DOT: pen.setStyle(Qt::DotLine); break;
    case PS_DASHDOT: pen.setStyle(Qt::DashDotLine); break;
    case PS_DASHDOTDOT: pen.setStyle(Qt::DashDotDotLine); break;
    case PS_USERSTYLE:
      if (p.dashes.size() >= 2) {
        QVector<qreal> pattern;
        const qreal unit = p.width > 1 ? p.width : 1;
        // Qt counts dash lengths in pen widths: lengths 6 and 3 with a pen 3 wide become 2 and 1.
        // A length of 0 is raised to 1 first.
        for (DWORD d : p.dashes) pattern.push_back(std::max<qreal>(d, 1) / unit);
        // Qt expects pairs of dash and gap, so an odd list repeats its last entry: 4, 2, 1 becomes
        // 4, 2, 1, 1.
        if (pattern.size() % 2) pattern.push_back(pattern.back());
        pen.setDashPattern(pattern);
      }
      break;
    default: break;
  }
  return pen;
}

QBrush BrushOf(const GdiBrush& b) { return b.null ? QBrush(Qt::NoBrush) : QBrush(ColourOf(b.colour)); }

QFont FontOf(const LOGFONT& lf) {
  QFont font(QString::fromStdString(lf.lfFaceName.empty() ? std::string("DejaVu Sans") : lf.lfFaceName));
  int height = lf.lfHeight;
  if (height < 0) {
    font.setPixelSize(-height);
  } else {
    // A positive height is the cell height (ascent + descent).
    const int cell = height > 0 ? height : 16;
    font.setPixelSize(cell);
    const int measured = QFontMetrics(font).height();
    // Scales the size by how far the font missed the wanted cell: for a cell of 20 that measures
    // 24, 20 * 20 / 24 rounds to 17.
    if (measured > 0) font.setPixelSize(std::max(1, int(std::lround(double(cell) * cell / measured))));
  }
  // A weight of 0 or less means normal; others are held within 100 to 900.
  const int weight = lf.lfWeight > 0 ? std::clamp(int(lf.lfWeight), 100, 900) : FW_NORMAL;
  font.setWeight(QFont::Weight(weight));
  font.setItalic(lf.lfItalic != 0);
  font.setUnderline(lf.lfUnderline != 0);
  font.setStrikeOut(lf.lfStrikeOut != 0);
  if (lf.lfQuality == 3) font.setStyleStrategy(QFont::NoAntialias);
  return font;
}

// Qt needs a QGuiApplication for fonts. With a plain core application, or none, the text functions
// return false instead of touching them.
bool HaveGuiApplication() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

// Sets everything anew for each shape, because blits and text leave their own mode, hints and pen
// on the shared painter. Newly selected pens and brushes also take effect this way, without
// SelectObject touching the painter.
void PrepareShapes(GdiDC* dc, QPainter* p) {
  p->setCompositionMode(QPainter::CompositionMode_SourceOver);
  p->setRenderHint(QPainter::Antialiasing, false);
  p->setPen(PenOf(*dc->pen));
  p->setBrush(BrushOf(*dc->brush));
}

// The source of a blit: a view of the context's bitmap, finished first.
QImage SourceImage(HDC src) {
  if (!src || !UsableBitmap(src->bitmap)) return QImage();
  // Only a working copy has to be written back first. Other depths are painted in the bitmap's own
  // memory, so the view already shows the drawing and the painter may stay open.
  if (src->workingCopy) EndPainting(src);
  const GdiBitmap& b = *src->bitmap;
  return ViewOf(b.bits, b.width, b.height, b.stride, b.bitCount, OpaqueColourTable(b));
}

// Handles the operations that need no source. False means that `rop` is not one of them, and
// DrawImage then tries it as a blit.
bool FillWithRop(QPainter* p, const QRect& r, DWORD rop, HDC dc) {
  switch (rop) {
    case BLACKNESS:
      p->setCompositionMode(QPainter::CompositionMode_Source);
      p->fillRect(r, Qt::black);
      return true;
    case WHITENESS:
      p->setCompositionMode(QPainter::CompositionMode_Source);
      p->fillRect(r, Qt::white);
      return true;
    case PATCOPY:
      p->setCompositionMode(QPainter::CompositionMode_Source);
      // With a null brush nothing is painted, yet the call succeeds.
      if (!dc->brush->null) p->fillRect(r, ColourOf(dc->brush->colour));
      return true;
    case DSTINVERT:
      // The result depends on the destination alone; the fill colour plays no part.
      p->setCompositionMode(QPainter::RasterOp_NotDestination);
      p->fillRect(r, Qt::black);
      return true;
    default:
      return false;
  }
}

// False for an unknown operation, so that DrawImage refuses it rather than drawing a plain copy.
bool SetBlitMode(QPainter* p, DWORD rop) {
  switch (rop) {
    case SRCCOPY: p->setCompositionMode(QPainter::CompositionMode_Source); return true;
    case SRCPAINT: p->setCompositionMode(QPainter::RasterOp_SourceOrDestination); return true;
    case SRCAND: p->setCompositionMode(QPainter::RasterOp_SourceAndDestination); return true;
    case SRCINVERT: p->setCompositionMode(QPainter::RasterOp_SourceXorDestination); return true;
    default: return false;
  }
}

// Coordinates far beyond any device are refused before they are added up,
// so that no rectangle's corner overflows.
constexpr std::int64_t kCoordinateLimit = std::int64_t(1) << 28;
// With each value within 2^28, a sum of two stays within 2^29 and fits an int. The 64-bit
// parameters let callers pass differences that would overflow as int. Negative sizes pass, so the
// sign must be checked separately.
bool RectFits(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height) {
  for (std::int64_t v : {x, y, width, height})
    if (v < -kCoordinateLimit || v > kCoordinateLimit) return false;
  return true;
}

// A halftone shrink straight into a 32-bit bitmap, where nothing the painter
// holds (transform, clip, smoothing of edges) would draw it otherwise.
bool ShrinkIntoBitmap(HDC dst, const QRect& to, const QImage& source, const QRect& from, DWORD rop) {
  // False here is no error: DrawImage then takes the ordinary way through the painter. Writing
  // beside an open painter works because a 32-bit bitmap has no working copy.
  if (rop != SRCCOPY || dst->stretchMode != HALFTONE || dst->external || dst->screen || dst->recorder ||
      dst->clipped || dst->workingCopy || !UsableBitmap(dst->bitmap) || dst->bitmap->bitCount != 32)
    return false;
  // GdiPainterOf hands this painter out, so its transform, clip, opacity and hints may have been
  // set elsewhere.
  if (const QPainter* p = dst->painter.get();
      p && (!p->transform().isIdentity() || p->hasClipping() || p->opacity() != 1.0 ||
            p->testRenderHint(QPainter::Antialiasing)))
    return false;
  const GdiBitmap& b = *dst->bitmap;
  return GdiShrinkHalftone(source, from, b.bits, b.stride, QSize(b.width, b.height), to);
}

bool DrawImage(HDC dst, const QRect& to, const QImage& source, const QRect& from, DWORD rop) {
  if (dst && ShrinkIntoBitmap(dst, to, source, from, rop)) return true;
  QPainter* p = Painter(dst);
  // Sizes of zero or less are refused, so there are no mirrored blits. A source is required even
  // for operations that ignore it; BitBlt sends those to PatBlt instead.
  if (!p || source.isNull() || to.width() <= 0 || to.height() <= 0 || from.width() <= 0 || from.height() <= 0)
    return false;
  if (FillWithRop(p, to, rop, dst)) return true;
  if (!SetBlitMode(p, rop)) return false;
  // Smoothing is for real scaling in HALFTONE mode only; a copy of equal size keeps its exact
  // pixels.
  const bool smooth = dst->stretchMode == HALFTONE && to.size() != from.size();
  p->setRenderHint(QPainter::SmoothPixmapTransform, smooth);
  // The same bitmap as source and target: copy the source first.
  const bool same = dst->bitmap && source.constBits() == dst->bitmap->bits;
  // When source and target overlap, as in scrolling, drawing from the view could read pixels
  // already overwritten. The copy holds just the source rectangle, so it is drawn from (0, 0).
  if (same || (dst->workingCopy && source.constBits() == dst->target.constBits()))
    p->drawImage(to, source.copy(from), QRect(QPoint(0, 0), from.size()));
  else
    p->drawImage(to, source, from);
  p->setCompositionMode(QPainter::CompositionMode_SourceOver);
  return true;
}

// The rows of a packed DIB's rectangle as a top-down image. `sy` counts from
// the bottom for bottom-up DIBs, as on Windows.
QImage PackedRect(const void* bits, const BITMAPINFO* bmi, int sx, int sy, int sw, int sh, QRect* from) {
  // Returns a null image for anything it cannot read: missing input, compressed data, an empty
  // size or a rectangle outside the DIB.
  if (!bits || !bmi) return QImage();
  const BITMAPINFOHEADER& h = bmi->bmiHeader;
  if (h.biCompression != BI_RGB || h.biWidth < 1 || h.biHeight == 0 || h.biHeight == INT32_MIN) return QImage();
  const int width = h.biWidth;
  const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  const std::int64_t stride = ((std::int64_t(width) * h.biBitCount + 31) / 32) * 4;
  if (stride > INT32_MAX) return QImage();
  QVector<QRgb> colours;
  if (h.biBitCount <= 8) {
    const int n = h.biClrUsed ? std::min<int>(int(h.biClrUsed), 1 << h.biBitCount) : (1 << h.biBitCount);
    for (int i = 0; i < n; ++i)
      colours.push_back(qRgb(bmi->bmiColors[i].rgbRed, bmi->bmiColors[i].rgbGreen, bmi->bmiColors[i].rgbBlue));
  }
  // The top row counted from above: in a bottom-up DIB of height 100, sy = 10 and sh = 20 give 100
  // - 10 - 20 = 70.
  const std::int64_t top = h.biHeight > 0 ? std::int64_t(height) - sy - sh : sy;
  if (!RectFits(sx, top, sw, sh)) return QImage();
  QRect r(sx, int(top), sw, sh);
  // Keeps only the rows and columns that exist, so nothing beyond the DIB's size is read.
  r = r.intersected(QRect(0, 0, width, height));
  if (r.isEmpty()) return QImage();
  // The const_cast only serves the constructor; the view is read, and the result is a copy that no
  // longer depends on the caller's bits.
  QImage view = ViewOf(const_cast<BYTE*>(static_cast<const BYTE*>(bits)), width, height, int(stride), h.biBitCount,
                       colours);
  if (view.isNull()) return QImage();
  if (h.biHeight > 0) {
    // Bottom-up: view row k is image row height - 1 - k.
    const QRect flipped(r.x(), height - r.y() - r.height(), r.width(), r.height());
    *from = QRect(0, 0, r.width(), r.height());
    // In the example of top row 70 and 20 rows, the view rows are 10 to 29 in memory, and the
    // vertical mirroring puts the upper one first.
    return view.copy(flipped).mirrored(false, true);
  }
  *from = QRect(0, 0, r.width(), r.height());
  return view.copy(r);
}

}  // namespace

GdiDC* NewDC();

// Opens the painter if needed. For a bitmap context the pointer is good until a flush, a new
// bitmap selection or the deletion of the context.
QPainter* GdiPainterOf(HDC hdc) { return Painter(hdc); }

QPen GdiQtPen(const GdiPen& pen) { return PenOf(pen); }

// The context takes ownership of the recorder and destroys it in DeleteDC.
HDC GdiCreateRecordingDC(std::unique_ptr<IGdiRecorder> recorder) {
  if (!recorder) return nullptr;
  GdiDC* dc = NewDC();
  if (dc) dc->recorder = std::move(recorder);
  return dc;
}

IGdiRecorder* GdiRecorderOf(HDC hdc) { return Rec(hdc); }

// Shares the bitmap's memory and does not flush, so drawing still held in a palette bitmap's
// working copy is missing until its context is flushed. The view must not outlive the bitmap.
QImage GdiBitmapView(HBITMAP bitmap) {
  if (!UsableBitmap(bitmap)) return QImage();
  return ViewOf(bitmap->bits, bitmap->width, bitmap->height, bitmap->stride, bitmap->bitCount,
                OpaqueColourTable(*bitmap));
}

QColor GdiColour(COLORREF c) { return ColourOf(c); }

// Starts with stock objects, so that pen, brush and font are set from the outset; the drawing code
// uses them without a null check.
GdiDC* NewDC() {
  auto* dc = new (std::nothrow) GdiDC;
  if (!dc) return nullptr;
  dc->pen = StockPen(BLACK_PEN);
  dc->brush = StockBrush(WHITE_BRUSH);
  dc->font = StockFont();
  t_contexts.insert(dc);
  return dc;
}

// The painter stays the caller's and must be active for as long as the context draws through it.
HDC GdiCreateDCForPainter(QPainter* painter) {
  if (!painter) return nullptr;
  GdiDC* dc = NewDC();
  if (dc) dc->external = painter;
  return dc;
}

HDC CreateCompatibleDC(HDC) {
  GdiDC* dc = NewDC();
  if (dc) dc->bitmap = StockBitmap();
  return dc;
}

// Each call makes a new context and ignores the window, so each needs its own ReleaseDC, which
// deletes it.
HDC GetDC(void*) {
  GdiDC* dc = NewDC();
  if (dc) dc->screen = true;
  return dc;
}

int ReleaseDC(void*, HDC hdc) { return DeleteDC(hdc) ? 1 : 0; }

bool DeleteDC(HDC hdc) {
  if (!hdc) return false;
  // Comes first, because the write-back of a palette bitmap still needs the context and its
  // bitmap.
  EndPainting(hdc);
  if (hdc->bitmap) hdc->bitmap->selectedIn = nullptr;
  t_contexts.erase(hdc);
  delete hdc;
  return true;
}

// Tells the kinds of object apart by their dynamic type and returns the one replaced, for the
// caller to select back later. Null means that nothing was selected, as for a region, which goes
// through SelectClipRgn.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj) {
  if (!hdc || !obj) return nullptr;
  if (auto* b = dynamic_cast<GdiBitmap*>(obj)) {
    if (hdc->screen || hdc->external || hdc->recorder) return nullptr;
    if (b->selectedIn && b->selectedIn != hdc) return nullptr;  // one context at a time, as on Windows
    // Must happen before the bitmap is swapped: the painter works on the old bitmap, and WriteBack
    // writes to whatever `bitmap` points at.
    EndPainting(hdc);
    HBITMAP old = hdc->bitmap;
    if (old) old->selectedIn = nullptr;
    hdc->bitmap = b;
    // The stock bitmap may sit in many contexts at once, so it is not tied to one.
    if (!b->stock) b->selectedIn = hdc;
    return old;
  }
  HGDIOBJ old = nullptr;
  if (auto* p = dynamic_cast<GdiPen*>(obj))
    old = std::exchange(hdc->pen, p);
  else if (auto* br = dynamic_cast<GdiBrush*>(obj))
    old = std::exchange(hdc->brush, br);
  else if (auto* f = dynamic_cast<GdiFont*>(obj))
    old = std::exchange(hdc->font, f);
  // The recorder hears of it only when a pen, brush or font was really replaced.
  if (old && hdc->recorder) hdc->recorder->SelectObject(obj);
  return old;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
  if (!hdc) return nullptr;
  switch (type) {
    case OBJ_PEN: return hdc->pen;
    case OBJ_BRUSH: return hdc->brush;
    case OBJ_FONT: return hdc->font;
    case OBJ_BITMAP: return hdc->bitmap;
    default: return nullptr;
  }
}

bool DeleteObject(HGDIOBJ obj) {
  if (!obj) return false;
  // Reported as success without deleting, so callers need not tell stock objects from their own.
  if (obj->stock) return true;
  if (auto* b = dynamic_cast<GdiBitmap*>(obj)) {
    // A selected bitmap leaves its context first rather than dangle there.
    if (b->selectedIn) {
      // Writes back and closes the painter while the pixel memory still exists.
      EndPainting(b->selectedIn);
      b->selectedIn->bitmap = StockBitmap();
    }
  } else {
    // Contexts of this thread that still use the object go back to the stock ones.
    for (GdiDC* dc : t_contexts) {
      // Every recorder of this thread is told, whether or not the object is selected there, and
      // before the delete below, while the pointer is still valid.
      if (dc->recorder) dc->recorder->DeleteObject(obj);
      if (dc->pen == obj) dc->pen = StockPen(BLACK_PEN);
      if (dc->brush == obj) dc->brush = StockBrush(WHITE_BRUSH);
      if (dc->font == obj) dc->font = StockFont();
    }
  }
  delete obj;
  return true;
}

HGDIOBJ GetStockObject(int which) {
  switch (which) {
    case WHITE_BRUSH:
    case BLACK_BRUSH:
    case NULL_BRUSH: return StockBrush(which);
    case WHITE_PEN:
    case BLACK_PEN:
    case NULL_PEN: return StockPen(which);
    case SYSTEM_FONT:
    case DEFAULT_GUI_FONT: return StockFont();
    default: return nullptr;
  }
}

HPEN CreatePen(int style, int width, COLORREF colour) {
  auto* p = new (std::nothrow) GdiPen;
  if (!p) return nullptr;
  p->style = style & PS_STYLE_MASK;
  // A negative width becomes 0; PenOf draws 0 and 1 alike.
  p->width = std::max(width, 0);
  p->colour = colour;
  return p;
}

HPEN ExtCreatePen(DWORD style, DWORD width, const LOGBRUSH* brush, DWORD styleCount, const DWORD* styles) {
  if (!brush) return nullptr;
  // The dash list matters only for PS_USERSTYLE, which needs 1 to 16 lengths; other styles ignore
  // it.
  if ((style & PS_STYLE_MASK) == PS_USERSTYLE && (styleCount == 0 || styleCount > 16 || !styles)) return nullptr;
  HPEN p = CreatePen(int(style & PS_STYLE_MASK), int(std::min<DWORD>(width, 1000)), brush->lbColor);
  if (!p) return nullptr;
  p->geometric = (style & PS_GEOMETRIC) != 0;
  // A null brush makes a null pen. It is settled before the next line, so that such a pen stores
  // no dashes.
  if (brush->lbStyle == BS_NULL) p->style = PS_NULL;
  if (p->style == PS_USERSTYLE) p->dashes.assign(styles, styles + styleCount);
  return p;
}

HBRUSH CreateSolidBrush(COLORREF colour) {
  auto* b = new (std::nothrow) GdiBrush;
  if (b) b->colour = colour;
  return b;
}

HFONT CreateFontIndirect(const LOGFONT* lf) {
  if (!lf) return nullptr;
  auto* f = new (std::nothrow) GdiFont;
  // Only the description is kept; FontOf builds the Qt font from it at each use.
  if (f) f->lf = *lf;
  return f;
}

// The resolution is fixed at 96 dpi. Width and height come from the selected bitmap and are 0
// without one, as for the screen context; indexes without a case give 0 too.
int GetDeviceCaps(HDC hdc, int index) {
  if (!hdc) return 0;
  switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    case BITSPIXEL: return UsableBitmap(hdc->bitmap) && !hdc->screen ? hdc->bitmap->bitCount : 32;
    case HORZRES: return UsableBitmap(hdc->bitmap) ? hdc->bitmap->width : 0;
    case VERTRES: return UsableBitmap(hdc->bitmap) ? hdc->bitmap->height : 0;
    default: return 0;
  }
}

// Contexts on a caller's painter count as flushed without any work, since EndPainting leaves that
// painter alone.
bool GdiFlushDC(HDC hdc) {
  if (!hdc) return false;
  EndPainting(hdc);
  return true;
}

// Reaches this thread's contexts only; drawing pending on another thread must be flushed there.
bool GdiFlush() {
  for (GdiDC* dc : t_contexts) EndPainting(dc);
  return true;
}

int SetStretchBltMode(HDC hdc, int mode) {
  // Returns 0 for a refused mode, which no valid mode equals; otherwise the previous mode.
  if (!hdc || mode < BLACKONWHITE || mode > HALFTONE) return 0;
  if (Rec(hdc)) Rec(hdc)->SetStretchBltMode(mode);
  return std::exchange(hdc->stretchMode, mode);
}
int GetStretchBltMode(HDC hdc) { return hdc ? hdc->stretchMode : 0; }
COLORREF SetTextColor(HDC hdc, COLORREF c) {
  // Recorded even when the colour is the same as before; the return value is the previous colour,
  // or CLR_INVALID for a null context.
  if (Rec(hdc)) Rec(hdc)->SetTextColor(c);
  return hdc ? std::exchange(hdc->textColour, c) : CLR_INVALID;
}
COLORREF GetTextColor(HDC hdc) { return hdc ? hdc->textColour : CLR_INVALID; }
COLORREF SetBkColor(HDC hdc, COLORREF c) {
  if (Rec(hdc)) Rec(hdc)->SetBkColor(c);
  return hdc ? std::exchange(hdc->bkColour, c) : CLR_INVALID;
}
COLORREF GetBkColor(HDC hdc) { return hdc ? hdc->bkColour : CLR_INVALID; }
int SetBkMode(HDC hdc, int mode) {
  if (!hdc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  if (Rec(hdc)) Rec(hdc)->SetBkMode(mode);
  return std::exchange(hdc->bkMode, mode);
}
int GetBkMode(HDC hdc) { return hdc ? hdc->bkMode : 0; }
UINT SetTextAlign(HDC hdc, UINT align) {
  if (Rec(hdc)) Rec(hdc)->SetTextAlign(align);
  // A null context gives 0xFFFFFFFF, because 0 is a valid alignment, left and top.
  return hdc ? std::exchange(hdc->textAlign, align) : 0xFFFFFFFF;
}
UINT GetTextAlign(HDC hdc) { return hdc ? hdc->textAlign : 0xFFFFFFFF; }

bool BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int sx, int sy, DWORD rop) {
  if (!dst || !RectFits(x, y, width, height) || !RectFits(sx, sy, width, height)) return false;
  // These need no source, so `src` may be null for them.
  if (rop == BLACKNESS || rop == WHITENESS || rop == PATCOPY || rop == DSTINVERT)
    return PatBlt(dst, x, y, width, height, rop);
  return DrawImage(dst, QRect(x, y, width, height), SourceImage(src), QRect(sx, sy, width, height), rop);
}

bool StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int sx, int sy, int swidth, int sheight,
                DWORD rop) {
  if (!dst || !RectFits(x, y, width, height) || !RectFits(sx, sy, swidth, sheight)) return false;
  // Operations without a source are not sent to PatBlt here, so a usable source is needed for
  // every `rop`.
  return DrawImage(dst, QRect(x, y, width, height), SourceImage(src), QRect(sx, sy, swidth, sheight), rop);
}

// Accepts only the four operations FillWithRop knows and returns false for the rest.
bool PatBlt(HDC dst, int x, int y, int width, int height, DWORD rop) {
  QPainter* p = Painter(dst);
  if (!p || width <= 0 || height <= 0 || !RectFits(x, y, width, height)) return false;
  const bool ok = FillWithRop(p, QRect(x, y, width, height), rop, dst);
  p->setCompositionMode(QPainter::CompositionMode_SourceOver);
  return ok;
}

int StretchDIBits(HDC dst, int x, int y, int width, int height, int sx, int sy, int swidth, int sheight,
                  const void* bits, const BITMAPINFO* bmi, UINT, DWORD rop) {
  if (!dst || swidth <= 0 || sheight <= 0 || !RectFits(x, y, width, height) || !RectFits(sx, sy, swidth, sheight))
    return 0;
  QRect from;
  const QImage part = PackedRect(bits, bmi, sx, sy, swidth, sheight, &from);
  if (part.isNull()) return 0;
  // The result counts the source rows asked for, also when PackedRect cut the rectangle to the
  // DIB.
  return DrawImage(dst, QRect(x, y, width, height), part, from, rop) ? sheight : 0;
}

int SetDIBitsToDevice(HDC dst, int x, int y, DWORD width, DWORD height, int sx, int sy, UINT, UINT scanLines,
                      const void* bits, const BITMAPINFO* bmi, UINT usage) {
  // Checked before the casts below, which would otherwise turn large values negative.
  if (width > INT32_MAX || height > INT32_MAX) return 0;
  const int drawn = StretchDIBits(dst, x, y, int(width), int(height), sx, sy, int(width), int(height), bits, bmi,
                                  usage, SRCCOPY);
  // The bits are read as the whole DIB that the header describes; `scanLines` only limits the
  // count returned.
  return drawn ? int(std::min<UINT>(scanLines, UINT(drawn))) : 0;
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  QPainter* p = Painter(hdc);
  if (!p || !rect || !brush) return 0;
  // The differences are taken in 64 bits, since corners at opposite ends of the range would
  // overflow a 32-bit subtraction.
  if (!RectFits(rect->left, rect->top, std::int64_t(rect->right) - rect->left, std::int64_t(rect->bottom) - rect->top))
    return 0;
  if (!brush->null) {
    p->setCompositionMode(QPainter::CompositionMode_SourceOver);
    // Right and bottom are exclusive, while this QRect constructor takes the last pixel inside:
    // RECT{0, 0, 10, 5} runs to (9, 4). A null brush paints nothing and still returns 1.
    p->fillRect(QRect(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1)),
                ColourOf(brush->colour));
  }
  return 1;
}

bool Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  // The recorder comes before the path check: BeginPath has been passed to it as well, so it
  // receives the figures in order.
  if (Rec(hdc)) {
    Rec(hdc)->Rectangle(RECT{left, top, right, bottom});
    return true;
  }
  if (hdc && hdc->inPath) {
    // The outline runs through the last pixels inside: Rectangle(0, 0, 10, 5) adds a box 9 wide
    // and 4 high, covering columns 0 to 9.
    hdc->path.addRect(QRectF(left, top, right - left - 1, bottom - top - 1));
    hdc->figureOpen = false;
    return true;
  }
  QPainter* p = Painter(hdc);
  if (!p) return false;
  PrepareShapes(hdc, p);
  if (!RectFits(left, top, std::int64_t(right) - left, std::int64_t(bottom) - top)) return false;
  if (right - left < 1 || bottom - top < 1) return true;
  // The fill covers the full rectangle, and the outline is then drawn over its edge. The brush is
  // switched off in between, or drawRect would fill a second time.
  if (!hdc->brush->null) p->fillRect(QRect(left, top, right - left, bottom - top), ColourOf(hdc->brush->colour));
  if (hdc->pen->style != PS_NULL) {
    p->setBrush(Qt::NoBrush);
    p->drawRect(QRect(left, top, right - left - 1, bottom - top - 1));
  }
  return true;
}

bool Ellipse(HDC hdc, int left, int top, int right, int bottom) {
  if (Rec(hdc)) {
    Rec(hdc)->Ellipse(RECT{left, top, right, bottom});
    return true;
  }
  if (hdc && hdc->inPath) {
    hdc->path.addEllipse(QRectF(left, top, right - left - 1, bottom - top - 1));
    hdc->figureOpen = false;
    return true;
  }
  QPainter* p = Painter(hdc);
  if (!p) return false;
  if (!RectFits(left, top, std::int64_t(right) - left, std::int64_t(bottom) - top)) return false;
  PrepareShapes(hdc, p);
  // One less in each direction, as for Rectangle, because the pen adds its own pixel on the right
  // and at the bottom.
  p->drawEllipse(QRect(left, top, right - left - 1, bottom - top - 1));
  return true;
}

bool MoveToEx(HDC hdc, int x, int y, POINT* previous) {
  if (!hdc) return false;
  // Handed out before the position is overwritten.
  if (previous) *previous = hdc->position;
  hdc->position = POINT{x, y};
  // Recording does not end the call here: the position is kept for recording contexts too, so that
  // `previous` stays right.
  if (hdc->recorder) hdc->recorder->MoveTo(x, y);
  if (hdc->inPath) {
    hdc->path.moveTo(x, y);
    hdc->figureOpen = true;
  }
  return true;
}

bool LineTo(HDC hdc, int x, int y) {
  if (Rec(hdc)) {
    Rec(hdc)->LineTo(x, y);
    // Each way through this function that succeeds moves the position, so that the next line joins
    // on.
    hdc->position = POINT{x, y};
    return true;
  }
  if (hdc && hdc->inPath) {
    // After BeginPath, CloseFigure or a whole shape, the path's last point is not the context's
    // position, so a new figure is started there.
    if (!hdc->figureOpen) hdc->path.moveTo(hdc->position.x, hdc->position.y);
    hdc->path.lineTo(x, y);
    hdc->figureOpen = true;
    hdc->position = POINT{x, y};
    return true;
  }
  QPainter* p = Painter(hdc);
  if (!p) return false;
  PrepareShapes(hdc, p);
  p->drawLine(QPoint(hdc->position.x, hdc->position.y), QPoint(x, y));
  hdc->position = POINT{x, y};
  return true;
}

bool Polyline(HDC hdc, const POINT* points, int count) {
  // Fewer than two points are not recorded and fail further down.
  if (Rec(hdc) && points && count >= 2) {
    Rec(hdc)->Polyline(points, count);
    return true;
  }
  if (hdc && hdc->inPath && points && count >= 2) {
    hdc->path.moveTo(points[0].x, points[0].y);
    for (int i = 1; i < count; ++i) hdc->path.lineTo(points[i].x, points[i].y);
    // The position did not follow the polyline, so the next LineTo must start a new figure from
    // it.
    hdc->figureOpen = false;
    return true;
  }
  QPainter* p = Painter(hdc);
  if (!p || !points || count < 2) return false;
  PrepareShapes(hdc, p);
  QPolygon polygon;
  polygon.reserve(count);
  for (int i = 0; i < count; ++i) polygon << QPoint(points[i].x, points[i].y);
  p->drawPolyline(polygon);
  return true;
}

bool SetPixel(HDC hdc, int x, int y, COLORREF colour) {
  if (Rec(hdc)) {
    Rec(hdc)->SetPixel(x, y, colour);
    return true;
  }
  QPainter* p = Painter(hdc);
  if (!p) return false;
  p->setCompositionMode(QPainter::CompositionMode_Source);
  // Goes through the painter rather than into memory, so that the clip and a palette bitmap's
  // working copy are respected.
  p->fillRect(QRect(x, y, 1, 1), ColourOf(colour));
  p->setCompositionMode(QPainter::CompositionMode_SourceOver);
  return true;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  if (!hdc || !UsableBitmap(hdc->bitmap)) return CLR_INVALID;
  // Reads the working copy while one is open, so pending drawing is seen without a flush. Other
  // bitmaps are painted in place and can be read directly.
  const QImage image = hdc->workingCopy ? hdc->target : GdiBitmapView(hdc->bitmap);
  if (!image.valid(x, y)) return CLR_INVALID;
  const QRgb c = image.pixel(x, y);
  return RGB(BYTE(qRed(c)), BYTE(qGreen(c)), BYTE(qBlue(c)));
}

bool TextOut(HDC hdc, int x, int y, const char* text, int length) {
  if (!hdc || !text || length < 0 || !HaveGuiApplication()) return false;
  QPainter* p = Painter(hdc);
  if (!p) return false;
  // `length` counts UTF-8 bytes, not characters.
  const QString s = QString::fromUtf8(text, length);
  const QFont font = FontOf(hdc->font->lf);
  p->setCompositionMode(QPainter::CompositionMode_SourceOver);
  p->setFont(font);
  const QFontMetrics fm(font);
  const int width = fm.horizontalAdvance(s);
  int left = x;
  // TA_CENTER is 6 and contains the bit of TA_RIGHT, 2, so it is compared whole and tested first.
  // With x = 100 and a width of 31, centred text starts at 85 and right-aligned text at 69.
  if ((hdc->textAlign & TA_CENTER) == TA_CENTER)
    left = x - width / 2;
  else if (hdc->textAlign & TA_RIGHT)
    left = x - width;
  int baseline = y + fm.ascent();
  // TA_BASELINE, 24, likewise contains TA_BOTTOM, 8. With y = 50, ascent 12 and descent 3, the
  // baseline is 62 for top, 50 for baseline and 47 for bottom alignment.
  if ((hdc->textAlign & TA_BASELINE) == TA_BASELINE)
    baseline = y;
  else if (hdc->textAlign & TA_BOTTOM)
    baseline = y - fm.descent();
  if (hdc->bkMode == OPAQUE)
    p->fillRect(QRect(left, baseline - fm.ascent(), width, fm.ascent() + fm.descent()), ColourOf(hdc->bkColour));
  p->setPen(ColourOf(hdc->textColour));
  p->drawText(QPoint(left, baseline), s);
  return true;
}

bool GetTextExtentPoint32(HDC hdc, const char* text, int length, SIZE* size) {
  if (!hdc || !text || !size || length < 0 || !HaveGuiApplication()) return false;
  // Uses the same font as TextOut, so the width matches the one used there for alignment. No
  // painter is needed, so it also works for screen and recording contexts.
  const QFontMetrics fm(FontOf(hdc->font->lf));
  size->cx = fm.horizontalAdvance(QString::fromUtf8(text, length));
  size->cy = fm.height();
  return true;
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  auto* r = new (std::nothrow) GdiRegion;
  if (!r) return nullptr;
  // Corners may come in any order. A region without area is still created, with no rectangles.
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  if (left < right && top < bottom) r->rects.push_back(RECT{left, top, right, bottom});
  return r;
}

int CombineRgn(HRGN target, HRGN a, HRGN b, int mode) {
  // `b` may be null for RGN_COPY, which uses `a` alone.
  if (!target || !a || (mode != RGN_COPY && !b)) return RGN_ERROR;
  const QRegion qa = RegionOf(*a);
  QRegion out;
  switch (mode) {
    case RGN_AND: out = qa.intersected(RegionOf(*b)); break;
    case RGN_OR: out = qa.united(RegionOf(*b)); break;
    case RGN_XOR: out = qa.xored(RegionOf(*b)); break;
    case RGN_DIFF: out = qa.subtracted(RegionOf(*b)); break;
    case RGN_COPY: out = qa; break;
    default: return RGN_ERROR;
  }
  // Stored only after the result is complete, so `target` may be the same region as `a` or `b`.
  StoreRegion(target, out);
  return RegionKind(*target);
}

int GetRgnBox(HRGN region, RECT* box) {
  if (!region || !box) return RGN_ERROR;
  const QRect r = RegionOf(*region).boundingRect();
  *box = r.isEmpty() ? RECT{} : RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
  return RegionKind(*region);
}

int SelectClipRgn(HDC hdc, HRGN region) {
  if (!hdc) return RGN_ERROR;
  if (hdc->recorder) hdc->recorder->SelectClipRgn(region);
  // Only a null pointer removes the clip; an empty region counts as a clip.
  hdc->clipped = region != nullptr;
  hdc->clip = region ? RegionOf(*region) : QRegion();
  ApplyClip(hdc);
  if (!region) return SIMPLEREGION;
  // The kind is judged on the clip's own rectangles, so touching rectangles that QRegion has
  // merged count as one.
  GdiRegion copy;
  StoreRegion(&copy, hdc->clip);
  return RegionKind(copy);
}

// The mode is remembered and recorded, but the drawing calls here do not scale by it.
int SetMapMode(HDC hdc, int mode) {
  if (!hdc || mode < MM_TEXT || mode > MM_ANISOTROPIC) return 0;
  if (hdc->recorder) hdc->recorder->SetMapMode(mode);
  return std::exchange(hdc->mapMode, mode);
}

int GetMapMode(HDC hdc) { return hdc ? hdc->mapMode : 0; }

bool BeginPath(HDC hdc) {
  if (!hdc) return false;
  if (hdc->recorder) hdc->recorder->BeginPath();
  hdc->inPath = true;
  hdc->figureOpen = false;
  // Any earlier path is dropped, also one that was ended but never drawn.
  hdc->path = QPainterPath();
  return true;
}

bool EndPath(HDC hdc) {
  if (!hdc || !hdc->inPath) return false;
  if (hdc->recorder) hdc->recorder->EndPath();
  // The path itself stays, for StrokePath, FillPath or StrokeAndFillPath to use up.
  hdc->inPath = false;
  return true;
}

// Also works outside a path, where it discards one that has ended but was not drawn.
bool AbortPath(HDC hdc) {
  if (!hdc) return false;
  if (hdc->recorder) hdc->recorder->AbortPath();
  hdc->inPath = false;
  hdc->path = QPainterPath();
  return true;
}

bool CloseFigure(HDC hdc) {
  if (!hdc || !hdc->inPath) return false;
  if (hdc->recorder) hdc->recorder->CloseFigure();
  hdc->path.closeSubpath();
  hdc->figureOpen = false;
  return true;
}

namespace {

// Draws the ended path (stroke, fill or both) and discards it, as Windows does.
bool DrawPath(HDC hdc, bool fill, bool stroke) {
  // Requires EndPath first. With no path collected, the call succeeds and draws nothing.
  if (!hdc || hdc->inPath) return false;
  if (hdc->recorder) {
    if (fill && stroke)
      hdc->recorder->StrokeAndFillPath();
    else if (fill)
      hdc->recorder->FillPath();
    else
      hdc->recorder->StrokePath();
    hdc->path = QPainterPath();
    return true;
  }
  QPainter* p = Painter(hdc);
  if (!p) return false;
  PrepareShapes(hdc, p);
  // The fill comes first, so that the stroke lies on top of its edge.
  if (fill && !hdc->brush->null) p->fillPath(hdc->path, BrushOf(*hdc->brush));
  if (stroke && hdc->pen->style != PS_NULL) p->strokePath(hdc->path, PenOf(*hdc->pen));
  // Reached only after drawing; without a painter the call returns earlier and the path is kept.
  hdc->path = QPainterPath();
  return true;
}

}  // namespace

bool StrokePath(HDC hdc) { return DrawPath(hdc, false, true); }
bool FillPath(HDC hdc) { return DrawPath(hdc, true, false); }
bool StrokeAndFillPath(HDC hdc) { return DrawPath(hdc, true, true); }
