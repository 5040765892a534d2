// Plays enhanced metafiles onto a device context. Every record is read
// within its own stated size; records the player does not know, or that are
// too short for what they claim, are skipped.
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/gdi/GdiQt.h"
#include "platform/gdi/MetafileHandles.h"

namespace {

constexpr DWORD PS_ENDCAP_MASK = 0x00000F00;
constexpr DWORD PS_JOIN_MASK = 0x0000F000;
constexpr DWORD PS_ENDCAP_FLAT = 0x00000200;
constexpr DWORD PS_ENDCAP_SQUARE = 0x00000100;
constexpr DWORD PS_JOIN_BEVEL = 0x00001000;
constexpr DWORD PS_JOIN_MITER = 0x00002000;
constexpr DWORD BS_HATCHED = 2;
constexpr DWORD kMaxHandles = 0xFFFF;
constexpr int kMaxSavedStates = 1024;

// The cap and join keep the raw style bits, masked, and are compared with the constants above when
// a wide geometric pen is built. Zero leaves whatever GdiQtPen chose.
struct PenObject {
  GdiPen pen;
  DWORD endCap = 0;  // PS_ENDCAP_* of a geometric pen
  DWORD join = 0;
};

// A null brush wins over the other two fields. A hatch outside 0 to 5 paints in the plain colour,
// so the default of -1 means solid.
struct BrushObject {
  bool null = false;
  COLORREF colour = 0;
  int hatch = -1;  // HS_* of a hatched brush
};

// One slot of the handle table. The kind tells which member holds something; Other marks a slot
// taken by a font, palette or pattern brush, which selecting passes over.
struct Object {
  enum Kind { None, Pen, Brush, Other } kind = None;
  PenObject pen;
  BrushObject brush;
};

// What SAVEDC stores and RESTOREDC brings back, copied whole. Pen and brush are held by value and
// not by handle index, so deleting a slot leaves saved states as they were. The path and the
// handle table stand outside and are not rolled back.
struct State {
  int mapMode = MM_TEXT;
  QPointF windowOrg, viewportOrg;
  QSizeF windowExt{1, 1}, viewportExt{1, 1};
  QTransform world;
  PenObject pen;
  BrushObject brush;
  COLORREF textColour = 0;
  COLORREF bkColour = RGB(255, 255, 255);
  int bkMode = OPAQUE;
  int fillMode = ALTERNATE;
  QPointF position;  // logical
  bool clipped = false;
  QRegion clip;  // target device pixels
};

// Walks the records in order, each one changing m_s or drawing with it. A point goes through the
// world transform, then the page mapping, then m_playback, which carries the picture's device
// pixels onto the target. Paths collect points already in target pixels, so a later change of
// mapping does not move them. Painter and metafile are held by pointer and reference and must
// outlive the player.
class Player {
 public:
  Player(QPainter* painter, const GdiEnhMetaFile& m, const RECT& rect) : m_p(painter), m_m(m) {
    const ENHMETAHEADER& h = m.parsed.header;
    // Pixels per millimetre of the device the picture was made for; a header without usable sizes
    // counts as 96 pixels per inch.
    const double devX = h.szlDevice.cx > 0 && h.szlMillimeters.cx > 0
                            ? double(h.szlDevice.cx) / h.szlMillimeters.cx
                            : 96.0 / 25.4;
    const double devY = h.szlDevice.cy > 0 && h.szlMillimeters.cy > 0
                            ? double(h.szlDevice.cy) / h.szlMillimeters.cy
                            : 96.0 / 25.4;
    m_pixelsPerMm = QPointF(devX, devY);
    // The frame (0.01 mm, inclusive) in the picture's device pixels, mapped
    // onto the destination rectangle.
    const double fl = h.rclFrame.left * devX / 100.0, fr = h.rclFrame.right * devX / 100.0;
    const double ft = h.rclFrame.top * devY / 100.0, fb = h.rclFrame.bottom * devY / 100.0;
    // A frame stored in 0.01 mm comes back a little off whole pixels; a
    // picture played at its own size must land on the same pixels.
    const auto whole = [](double v) { return std::abs(v - std::round(v)) < 0.05 ? std::round(v) : v; };
    // The frame names its last pixel, hence the + 1. At 1920 pixels over 508 mm, a right edge of
    // 2619 gives 98.99, which rounds to 99, so the picture is 100 pixels wide and a 100-pixel
    // target gets a scale of exactly 1.
    const double fw = whole(fr - fl) + 1.0, fh = whole(fb - ft) + 1.0;
    const double sx = fw > 0 && std::isfinite(fw) ? (rect.right - rect.left) / fw : 1.0;
    const double sy = fh > 0 && std::isfinite(fh) ? (rect.bottom - rect.top) / fh : 1.0;
    // The translation puts the frame's left and top edges on the rectangle's corner: x becomes (x
    // - left edge) * sx + rect.left.
    m_playback = QTransform(sx, 0, 0, sy, rect.left - whole(fl) * sx, rect.top - whole(ft) * sy);
    // The header's count sizes the table once, with at least one slot and at most 65535. Slot
    // turns away indexes beyond it, so the table never grows while records play.
    m_objects.resize(std::min<DWORD>(std::max<DWORD>(h.nHandles, 1), kMaxHandles));
    // The caller's clip is kept aside because Qt replaces the clip on each setClipRegion;
    // ApplyClip cuts the picture's own clip with it.
    m_initialClipped = painter->hasClipping();
    if (m_initialClipped) m_initialClip = painter->clipRegion();
    m_s.pen.pen.colour = 0;
    m_s.pen.pen.width = 1;
    m_s.brush.colour = RGB(255, 255, 255);
    m_path.setFillRule(Qt::OddEvenFill);
  }

  void Play() {
    const BYTE* data = m_m.bytes.data();
    for (const EmfRecordView& r : m_m.parsed.records) {
      // The handlers read through m_r, so it has to point at the current record before Record is
      // called.
      m_r = MetafileBytes(data + r.offset, r.size);
      Record(r.type);
      // The kept mapping is dropped after the handler has run, since that is when the fields
      // behind it have their new values. The next Full rebuilds it.
      if (ChangesMapping(r.type)) m_fullValid = false;
      if (r.type == EMR_EOF) break;
    }
  }

 private:
  template <class T>
  bool Get(T* out) const {
    return m_r.Read(0, out);
  }

  // Page units to the picture's device pixels. The metric and English modes have y growing
  // upwards, hence the negative sy. In MM_TWIPS at 96 pixels per inch, 1440 units come to 96
  // pixels.
  QTransform Page() const {
    double sx = 1, sy = 1;
    const double inch = 25.4;
    switch (m_s.mapMode) {
      case MM_LOMETRIC: sx = m_pixelsPerMm.x() * 0.1, sy = -m_pixelsPerMm.y() * 0.1; break;
      case MM_HIMETRIC: sx = m_pixelsPerMm.x() * 0.01, sy = -m_pixelsPerMm.y() * 0.01; break;
      case MM_LOENGLISH: sx = m_pixelsPerMm.x() * inch * 0.01, sy = -m_pixelsPerMm.y() * inch * 0.01; break;
      case MM_HIENGLISH: sx = m_pixelsPerMm.x() * inch * 0.001, sy = -m_pixelsPerMm.y() * inch * 0.001; break;
      case MM_TWIPS: sx = m_pixelsPerMm.x() * inch / 1440, sy = -m_pixelsPerMm.y() * inch / 1440; break;
      case MM_ISOTROPIC:
      case MM_ANISOTROPIC:
        // A zero window extent would divide by zero; the scale then stays 1.
        if (m_s.windowExt.width() != 0 && m_s.windowExt.height() != 0) {
          sx = m_s.viewportExt.width() / m_s.windowExt.width();
          sy = m_s.viewportExt.height() / m_s.windowExt.height();
          // Isotropic takes the smaller scale for both axes and keeps each sign. A window of 100
          // by 100 on a viewport of 200 by -100 gives 2 and -1, which become 1 and -1.
          if (m_s.mapMode == MM_ISOTROPIC) {
            const double s = std::min(std::abs(sx), std::abs(sy));
            sx = std::copysign(s, sx);
            sy = std::copysign(s, sy);
          }
        }
        break;
      default: break;
    }
    // The window origin lands on the viewport origin: x becomes (x - windowOrg.x) * sx +
    // viewportOrg.x.
    return QTransform(sx, 0, 0, sy, m_s.viewportOrg.x() - m_s.windowOrg.x() * sx,
                      m_s.viewportOrg.y() - m_s.windowOrg.y() * sy);
  }

  // Logical units to the target's pixels, kept from one record to the next
  // until a record changes the mapping: an overlay is tens of thousands of
  // LINETO records, each mapping two points.
  const QTransform& Full() const {
    if (!m_fullValid) {
      // Qt applies the left factor first, so the order is world, page, playback. Swapping factors
      // would scale or shift in the wrong units.
      m_full = m_s.world * Page() * m_playback;
      m_fullValid = true;
      // The point remembered by D was mapped with the old transform and must not be reused.
      m_lastMapped = false;
    }
    return m_full;
  }

  // Each record type whose handler alters a field that Full or Page reads has to be listed here.
  // One left out would keep later points on the old mapping. RESTOREDC belongs because it replaces
  // the whole state.
  static bool ChangesMapping(DWORD type) {
    switch (type) {
      case EMR_SETWINDOWEXTEX:
      case EMR_SETWINDOWORGEX:
      case EMR_SETVIEWPORTEXTEX:
      case EMR_SETVIEWPORTORGEX:
      case EMR_SETMAPMODE:
      case EMR_SETWORLDTRANSFORM:
      case EMR_MODIFYWORLDTRANSFORM:
      case EMR_RESTOREDC: return true;
      default: return false;
    }
  }

  // One factor for pen widths, the square root of the area scale: 4 across and 1 down give 2, so a
  // pen 3 units wide becomes 6 pixels. The sign is dropped because a mirrored mapping has a
  // negative determinant.
  double Scale() const {
    const QTransform t = Full();
    const double s = std::sqrt(std::abs(t.determinant()));
    return std::isfinite(s) ? s : 1.0;
  }

  QPen CurrentPen() const {
    const GdiPen& g = m_s.pen.pen;
    QPen pen = GdiQtPen(g);
    if (pen.style() == Qt::NoPen) return pen;
    // Widths of 0 and 1 are left as GdiQtPen made them and do not grow with the picture. Wider
    // pens scale but never fall below one pixel, and caps and joins from the record count for
    // geometric pens alone.
    if (g.width > 1) {
      pen.setWidthF(std::max(1.0, g.width * Scale()));
      if (g.geometric) {
        switch (m_s.pen.endCap) {
          case PS_ENDCAP_FLAT: pen.setCapStyle(Qt::FlatCap); break;
          case PS_ENDCAP_SQUARE: pen.setCapStyle(Qt::SquareCap); break;
          default: break;
        }
        switch (m_s.pen.join) {
          case PS_JOIN_BEVEL: pen.setJoinStyle(Qt::BevelJoin); break;
          case PS_JOIN_MITER: pen.setJoinStyle(Qt::MiterJoin); break;
          default: break;
        }
      }
    }
    return pen;
  }

  QBrush CurrentBrush() const {
    const BrushObject& b = m_s.brush;
    if (b.null) return QBrush(Qt::NoBrush);
    static const Qt::BrushStyle hatches[] = {Qt::HorPattern,   Qt::VerPattern,   Qt::FDiagPattern,
                                             Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
    // The hatch number indexes the table directly, so the order of its six entries matters. Any
    // other number falls through to the plain colour.
    if (b.hatch >= 0 && b.hatch < 6) return QBrush(GdiColour(b.colour), hatches[b.hatch]);
    return QBrush(GdiColour(b.colour));
  }

  // Sets what the painter needs before a shape is drawn. It runs for each shape because background
  // mode and brush can change between any two records.
  void Prepare() {
    m_p->setRenderHint(QPainter::Antialiasing, false);
    m_p->setCompositionMode(QPainter::CompositionMode_SourceOver);
    // Only hatched brushes show the background colour; Qt would otherwise
    // draw shapes through another path and land on other pixels.
    const bool opaque = m_s.bkMode == OPAQUE && !m_s.brush.null && m_s.brush.hatch >= 0;
    m_p->setBackgroundMode(opaque ? Qt::OpaqueMode : Qt::TransparentMode);
    if (opaque) m_p->setBackground(GdiColour(m_s.bkColour));
  }

  // Logical units to whole device pixels, as Windows rounds them.
  QPoint D(const QPointF& logical) const {
    // Full has to come first: when it rebuilds the mapping it clears m_lastMapped, without which
    // the test below could hand back a point of the old mapping.
    const QTransform& t = Full();
    // A figure's LINETO maps the point the one before it ended on.
    if (m_lastMapped && logical.x() == m_lastLogical.x() && logical.y() == m_lastLogical.y()) return m_lastDevice;
    // QTransform::map's own sums for an affine mapping, without its call.
    const QPointF d = t.isAffine() ? QPointF(t.m11() * logical.x() + t.m21() * logical.y() + t.dx(),
                                             t.m12() * logical.x() + t.m22() * logical.y() + t.dy())
                                   : t.map(logical);
    // std::lround (halves away from zero) of the clamped value, without the
    // call: the fraction left after truncating is exact.
    const auto clampRound = [](double v) {
      if (!std::isfinite(v)) return 0;
      // The clamp keeps the value within int, where the conversion below is defined. Infinite and
      // NaN results have already become 0.
      v = std::clamp(v, -1e8, 1e8);
      const auto whole = static_cast<long long>(v);
      const double fraction = v - double(whole);
      // Each comparison counts as 1 or 0: 2.5 leaves 0.5 and gives 2 + 1 = 3, -2.5 gives -2 - 1 =
      // -3, and -2.4 stays -2.
      return int(whole + (fraction >= 0.5) - (fraction <= -0.5));
    };
    m_lastLogical = logical;
    m_lastDevice = QPoint(clampRound(d.x()), clampRound(d.y()));
    m_lastMapped = true;
    return m_lastDevice;
  }
  QPolygon D(const QPolygonF& logical) const {
    QPolygon out;
    out.reserve(logical.size());
    for (const QPointF& q : logical) out.push_back(D(q));
    return out;
  }

  // The same Qt primitives as the drawing layer, so that a picture played at
  // its own size lands on the pixels drawn directly.
  void Lines(const QPolygonF& logical) {
    const QPolygon pts = D(logical);
    if (m_inPath) {
      // A polyline inside a path starts its own figure, unlike the "to" records, which go through
      // ContinueFigure.
      m_path.moveTo(pts[0]);
      for (int i = 1; i < pts.size(); ++i) m_path.lineTo(pts[i]);
      return;
    }
    Prepare();
    m_p->setPen(CurrentPen());
    m_p->setBrush(Qt::NoBrush);
    if (pts.size() == 2)
      m_p->drawLine(pts[0], pts[1]);
    else
      m_p->drawPolyline(pts);
  }

  // All polygons go into one path, so the fill rule works across them: under ALTERNATE a square
  // inside another leaves a hole. Filling them one by one would paint the hole over.
  void Polygons(const std::vector<QPolygonF>& logical) {
    QPainterPath path;
    for (const QPolygonF& poly : logical) {
      const QPolygon pts = D(poly);
      if (pts.isEmpty()) continue;
      path.moveTo(pts[0]);
      for (int i = 1; i < pts.size(); ++i) path.lineTo(pts[i]);
      path.closeSubpath();
    }
    // While a path is open nothing is painted, and the fill mode is left to PathRecord, which
    // reads it when the path is drawn.
    if (m_inPath) {
      m_path.addPath(path);
      return;
    }
    Prepare();
    path.setFillRule(m_s.fillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
    // The outline comes after the fill so that the fill does not cover its inner half.
    m_p->fillPath(path, CurrentBrush());
    m_p->strokePath(path, CurrentPen());
  }

  // Inside a path, the "to" records carry on the figure from the current
  // position; only a move (or a different starting point) begins a new one.
  void ContinueFigure(const QPoint& from) {
    // An empty path is tested separately because its current position reads as (0, 0), which would
    // match a figure starting there and leave out the move.
    if (m_path.elementCount() == 0 || m_path.currentPosition() != QPointF(from)) m_path.moveTo(from);
  }

  void Curve(const QPainterPath& device) {
    if (m_inPath) {
      m_path.addPath(device);
      return;
    }
    Prepare();
    m_p->strokePath(device, CurrentPen());
  }

  // Windows leaves out the right and bottom edge of a box.
  QRect Box(const RECT& r) const {
    const QPoint a = D(QPointF(r.left, r.top)), b = D(QPointF(r.right, r.bottom));
    return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                 QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
  }

  void BoxShape(const QRect& box, bool ellipse) {
    // A Qt outline covers one pixel more than the width it is given. Edges at 10 and 20 arrive as
    // width 11, and 11 - 2 = 9 draws columns 10 to 19, leaving out 20.
    const QRect inner(box.left(), box.top(), box.width() - 2, box.height() - 2);
    if (m_inPath) {
      if (ellipse)
        m_path.addEllipse(QRectF(inner));
      else
        m_path.addRect(QRectF(inner));
      return;
    }
    Prepare();
    if (ellipse) {
      m_p->setPen(CurrentPen());
      m_p->setBrush(CurrentBrush());
      m_p->drawEllipse(inner);
      return;
    }
    if (box.width() - 1 < 1 || box.height() - 1 < 1) return;
    // A fill takes its width as a count of pixels, so 1 is subtracted and not 2: 11 - 1 = 10 fills
    // columns 10 to 19, the same ones the outline spans.
    m_p->fillRect(QRect(box.left(), box.top(), box.width() - 1, box.height() - 1), CurrentBrush());
    if (m_s.pen.pen.style != PS_NULL) {
      m_p->setPen(CurrentPen());
      m_p->setBrush(Qt::NoBrush);
      m_p->drawRect(QRect(box.left(), box.top(), box.width() - 2, box.height() - 2));
    }
  }

  // Arcs are worked out in target pixels: the box is mapped and loses one pixel at right and
  // bottom, and the two points of the record give the directions in which the arc starts and ends.
  void ArcShape(DWORD type) {
    EMRARC a{};
    if (!Get(&a)) return;
    const QTransform t = Full();
    const QRectF box = t.mapRect(QRectF(QPointF(a.rclBox.left, a.rclBox.top),
                                        QPointF(a.rclBox.right, a.rclBox.bottom)).normalized())
                           .adjusted(0, 0, -1, -1);
    if (box.width() <= 0 || box.height() <= 0) return;
    const QPointF c = box.center();
    const double rx = box.width() / 2, ry = box.height() / 2;
    // Dividing by the radii turns the ellipse into a circle, which is how Qt measures arc angles;
    // y is negated because Qt counts them anticlockwise while pixels grow downwards. With centre
    // (50, 50) and radii 50, the point (100, 50) gives 0 and (50, 0) gives 90.
    auto angle = [&](const POINT& p) {
      const QPointF d = t.map(QPointF(p.x, p.y));
      return std::atan2(-(d.y() - c.y()) / ry, (d.x() - c.x()) / rx) * 180.0 / M_PI;
    };
    const double start = angle(a.ptlStart);
    // The sweep is made positive, so arcs run anticlockwise on the target. A start of 170 and an
    // end of -170 give -340, which becomes 20; equal angles give 360, the whole ellipse.
    double sweep = angle(a.ptlEnd) - start;
    while (sweep <= 0) sweep += 360.0;
    QPainterPath path;
    // A pie begins at the centre and closes back to it, while a chord closes straight from the
    // arc's end to its start.
    if (type == EMR_PIE) {
      path.moveTo(c);
      path.arcTo(box, start, sweep);
      path.closeSubpath();
    } else {
      path.arcMoveTo(box, start);
      path.arcTo(box, start, sweep);
      if (type == EMR_CHORD) path.closeSubpath();
    }
    if (type == EMR_ARCTO) {
      // Joined to the current position, which then lies at the arc's end.
      QPainterPath joined;
      joined.moveTo(t.map(m_s.position));
      joined.connectPath(path);
      path = joined;
      // The position is stored in logical units, so the path's end is mapped back; a following
      // LINETO maps it forward again.
      m_s.position = t.inverted().map(path.currentPosition());
    }
    if (m_inPath) {
      m_path.addPath(path);
      return;
    }
    Prepare();
    // A plain arc is stroked without a fill; pies and chords enclose an area.
    if (type == EMR_PIE || type == EMR_CHORD) m_p->fillPath(path, CurrentBrush());
    m_p->strokePath(path, CurrentPen());
  }

  // Points of a POLY* record (16 or 32 bits) after `skip` bytes of counts.
  bool Points(bool small, std::size_t at, std::size_t count, QPolygonF* out) const {
    const std::size_t each = small ? 4 : 8;
    // Dividing the room left, instead of multiplying the count, cannot overflow, and the min keeps
    // the subtraction from wrapping when `at` lies past the end. With 36 bytes and `at` 28, at
    // most two small points fit. Passing this test also means the reads below stay inside the
    // record.
    if (count > (m_r.Size() - std::min(at, m_r.Size())) / each) return false;
    out->reserve(int(count));
    for (std::size_t i = 0; i < count; ++i) {
      if (small) {
        std::int16_t xy[2];
        m_r.Read(at + 4 * i, &xy);
        out->push_back(QPointF(xy[0], xy[1]));
      } else {
        POINT p;
        m_r.Read(at + 8 * i, &p);
        out->push_back(QPointF(p.x, p.y));
      }
    }
    return true;
  }

  void Poly(DWORD type) {
    EMRPOLY r{};
    if (!Get(&r)) return;
    const bool small = type >= EMR_POLYBEZIER16 && type <= EMR_POLYLINETO16;
    QPolygonF pts;
    if (!Points(small, sizeof r, r.count, &pts) || pts.isEmpty()) return;
    // The 16-bit types run in the same order as the 32-bit ones, so shifting by the distance
    // between the two series gives the matching type, and one switch serves both.
    const DWORD base = small ? type - EMR_POLYBEZIER16 + EMR_POLYBEZIER : type;
    switch (base) {
      case EMR_POLYLINE:
        if (pts.size() >= 2) Lines(pts);
        return;
      case EMR_POLYGON: Polygons({pts}); return;
      case EMR_POLYLINETO:
        // The figure starts at the old position, which therefore has to be prepended before the
        // position moves to the last point.
        pts.prepend(m_s.position);
        m_s.position = pts.back();
        if (m_inPath) {
          const QPolygon device = D(pts);
          ContinueFigure(device[0]);
          for (int i = 1; i < device.size(); ++i) m_path.lineTo(device[i]);
          return;
        }
        Lines(pts);
        return;
      case EMR_POLYBEZIER:
      case EMR_POLYBEZIERTO: {
        const bool to = base == EMR_POLYBEZIERTO;
        if (to) pts.prepend(m_s.position);
        // Takes the control points in threes after the starting point at index 0; a remainder of
        // one or two is ignored. With a start and 3 points the loop ends at i = 4, and the
        // position becomes pts[3], the curve's end. With no full group it stays at pts[0], the old
        // position.
        const auto curves = [&](QPainterPath& into) {
          int i = 1;
          for (; i + 2 < pts.size(); i += 3) into.cubicTo(D(pts[i]), D(pts[i + 1]), D(pts[i + 2]));
          if (to) m_s.position = pts[std::min<int>(i - 1, pts.size() - 1)];
        };
        if (to && m_inPath) {
          // The start is mapped before curves runs, and the curve is added straight to m_path so
          // that it stays joined to the figure before it.
          ContinueFigure(D(pts[0]));
          curves(m_path);
          return;
        }
        QPainterPath path;
        path.moveTo(D(pts[0]));
        curves(path);
        Curve(path);
        return;
      }
      default: return;
    }
  }

  void PolyPoly(DWORD type) {
    EMRPOLYPOLY r{};
    if (!Get(&r)) return;
    const bool small = type == EMR_POLYPOLYLINE16 || type == EMR_POLYPOLYGON16;
    const bool polygon = type == EMR_POLYPOLYGON || type == EMR_POLYPOLYGON16;
    // The table of counts must fit before its length is used to find the points. Get has
    // succeeded, so the subtraction does not wrap.
    if (r.nPolys > (m_r.Size() - sizeof r) / 4) return;
    QPolygonF pts;
    const std::size_t at = sizeof r + 4 * std::size_t(r.nPolys);
    if (!Points(small, at, r.cpts, &pts)) return;
    std::vector<QPolygonF> polys;
    std::size_t used = 0;
    for (DWORD i = 0; i < r.nPolys; ++i) {
      DWORD n = 0;
      m_r.Read(sizeof r + 4 * std::size_t(i), &n);
      // Counts are compared with the points still unused, so their sum cannot pass the total. One
      // bad count drops the whole record, and nothing has been drawn by then.
      if (n > std::size_t(pts.size()) - used) return;
      polys.push_back(pts.mid(int(used), int(n)));
      used += n;
    }
    if (polygon) {
      Polygons(polys);
      return;
    }
    for (const QPolygonF& poly : polys)
      if (poly.size() >= 2) Lines(poly);
  }

  // Puts m_s.clip onto the painter, cut by the clip the caller had, so a picture can narrow that
  // clip but not draw outside it. It has to follow each change of the clip fields, RESTOREDC
  // included.
  void ApplyClip() {
    if (m_s.clipped) {
      m_p->setClipRegion(m_initialClipped ? m_s.clip.intersected(m_initialClip) : m_s.clip);
    } else if (m_initialClipped) {
      m_p->setClipRegion(m_initialClip);
    } else {
      m_p->setClipping(false);
    }
  }

  // A clip path as a region of target pixels. The time Qt takes to make a
  // region grows with the polygon's height, and past 100,000 pixels it
  // fails (and leaks memory trying), so a path reaching beyond the device is
  // first cut to a box just around it: nothing is drawn outside it anyway.
  QRegion PathRegion(const QPainterPath& path) const {
    QPolygonF polygon = path.toFillPolygon();
    const QPaintDevice* device = m_p->device();
    const double w = device ? device->width() : 0, h = device ? device->height() : 0;
    // The margin of 16 pixels keeps the edges made by the cut outside the visible area.
    const QRectF box(-16, -16, w + 32, h + 32);
    if (!box.contains(polygon.boundingRect())) {
      QPainterPath cut;
      cut.setFillRule(path.fillRule());
      cut.addPolygon(polygon);
      cut.closeSubpath();
      QPainterPath boxPath;
      boxPath.addRect(box);
      polygon = cut.intersected(boxPath).toFillPolygon();
    }
    return QRegion(polygon.toPolygon(), path.fillRule());
  }

  // Combines a region (target pixels) into the clip.
  void CombineClip(const QRegion& region, DWORD mode) {
    // Stands in for "no clip" with a rectangle reaching 2^28 pixels each way, since a QRegion
    // cannot be unbounded. RGN_DIFF without a clip thus leaves everything but the region.
    const QRegion everything(QRect(-(1 << 28), -(1 << 28), 1 << 29, 1 << 29));
    const QRegion current = m_s.clipped ? m_s.clip : everything;
    switch (mode) {
      case RGN_AND: m_s.clip = current.intersected(region); break;
      case RGN_OR: m_s.clip = current.united(region); break;
      case RGN_XOR: m_s.clip = current.xored(region); break;
      case RGN_DIFF: m_s.clip = current.subtracted(region); break;
      case RGN_COPY: m_s.clip = region; break;
      // An unknown mode leaves both the clip and the painter untouched.
      default: return;
    }
    m_s.clipped = true;
    ApplyClip();
  }

  void SelectClipRegion() {
    EMREXTSELECTCLIPRGN r{};
    if (!Get(&r)) return;
    // No region data with RGN_COPY removes the picture's clip, and the caller's applies again.
    // With other modes the record does nothing.
    if (r.cbRgnData == 0) {
      if (r.iMode == RGN_COPY) {
        m_s.clipped = false;
        m_s.clip = QRegion();
        ApplyClip();
      }
      return;
    }
    RGNDATAHEADER h{};
    if (r.cbRgnData > m_r.Size() - sizeof r || !m_r.Read(sizeof r, &h)) return;
    // The bounds are checked from the outside in: the data must fit in the record, then the
    // rectangles in the data. The min stops the subtraction from wrapping when the data is shorter
    // than its header.
    if (h.nCount > (r.cbRgnData - std::min<DWORD>(r.cbRgnData, sizeof h)) / sizeof(RECT)) return;
    QRegion region;
    for (DWORD i = 0; i < h.nCount; ++i) {
      RECT rc{};
      m_r.Read(sizeof r + sizeof h + sizeof(RECT) * std::size_t(i), &rc);
      // Region rectangles are in the picture's device pixels.
      const QRectF mapped = m_playback.mapRect(QRectF(QPointF(rc.left, rc.top), QPointF(rc.right, rc.bottom)));
      // Rounds outwards, so a pixel partly covered after scaling stays inside the region. A count
      // of 0 leaves an empty region, which is still combined.
      region += mapped.toAlignedRect();
    }
    CombineClip(region, r.iMode);
  }

  // Unlike the rectangles of a clip region, this one is in logical units and goes through the
  // whole mapping. A rotated rectangle is clipped by its upright bounds.
  void ClipRect(DWORD type) {
    EMRRECT r{};
    if (!Get(&r)) return;
    const QRectF device =
        Full().mapRect(QRectF(QPointF(r.rcl.left, r.rcl.top), QPointF(r.rcl.right, r.rcl.bottom)).normalized());
    CombineClip(QRegion(device.toAlignedRect()), type == EMR_INTERSECTCLIPRECT ? RGN_AND : RGN_DIFF);
  }

  void SelectStock(DWORD index) {
    switch (index) {
      case WHITE_BRUSH: m_s.brush = BrushObject{false, RGB(255, 255, 255)}; break;
      case 1: m_s.brush = BrushObject{false, RGB(192, 192, 192)}; break;
      case 2: m_s.brush = BrushObject{false, RGB(128, 128, 128)}; break;
      case 3: m_s.brush = BrushObject{false, RGB(64, 64, 64)}; break;
      case BLACK_BRUSH: m_s.brush = BrushObject{false, RGB(0, 0, 0)}; break;
      case NULL_BRUSH: m_s.brush = BrushObject{true, 0}; break;
      case WHITE_PEN:
      case BLACK_PEN:
      case NULL_PEN:
        // Starting from an empty pen clears dashes, caps and the geometric flag left by the pen
        // selected before.
        m_s.pen = PenObject{};
        m_s.pen.pen.colour = index == WHITE_PEN ? RGB(255, 255, 255) : 0;
        m_s.pen.pen.style = index == NULL_PEN ? PS_NULL : PS_SOLID;
        m_s.pen.pen.width = 1;
        break;
      default: break;  // fonts, palettes
    }
  }

  // Index 0 is refused as well as those beyond the table; callers skip the record on null.
  Object* Slot(DWORD index) { return index > 0 && index < m_objects.size() ? &m_objects[index] : nullptr; }

  void CreatePen() {
    EMRCREATEPEN r{};
    if (!Get(&r)) return;
    Object* o = Slot(r.ihPen);
    if (!o) return;
    *o = Object{};
    o->kind = Object::Pen;
    o->pen.pen.style = int(r.lopnStyle & PS_STYLE_MASK);
    // Negative widths become 0 and very large ones stop at 1000 logical units, before Scale is
    // applied.
    o->pen.pen.width = std::clamp<LONG>(r.lopnWidth.x, 0, 1000);
    o->pen.pen.colour = r.lopnColor & 0xFFFFFF;
  }

  void ExtCreatePen() {
    EMREXTCREATEPEN r{};
    if (!Get(&r)) return;
    Object* o = Slot(r.ihPen);
    if (!o) return;
    *o = Object{};
    o->kind = Object::Pen;
    GdiPen& p = o->pen.pen;
    p.style = int(r.elpPenStyle & PS_STYLE_MASK);
    p.geometric = (r.elpPenStyle & PS_GEOMETRIC) != 0;
    p.width = int(std::min<DWORD>(r.elpWidth, 1000));
    p.colour = r.elpColor & 0xFFFFFF;
    // A pen whose brush is null draws nothing, whatever its line style says.
    if (r.elpBrushStyle == BS_NULL) p.style = PS_NULL;
    o->pen.endCap = r.elpPenStyle & PS_ENDCAP_MASK;
    o->pen.join = r.elpPenStyle & PS_JOIN_MASK;
    if (p.style == PS_USERSTYLE) {
      const std::size_t room = (m_r.Size() - sizeof r) / 4;
      // Takes the smallest of the stated count, the entries that fit in the rest of the record,
      // and 16.
      const std::size_t n = std::min<std::size_t>({r.elpNumEntries, room, 16});
      for (std::size_t i = 0; i < n; ++i) {
        DWORD d = 0;
        m_r.Read(sizeof r + 4 * i, &d);
        p.dashes.push_back(std::min<DWORD>(d, 100000));
      }
      // A user style without any dash lengths is drawn as a solid line.
      if (p.dashes.empty()) p.style = PS_SOLID;
    }
  }

  void CreateBrush() {
    EMRCREATEBRUSHINDIRECT r{};
    if (!Get(&r)) return;
    Object* o = Slot(r.ihBrush);
    if (!o) return;
    *o = Object{};
    o->kind = Object::Brush;
    o->brush.null = r.lbStyle == BS_NULL;
    o->brush.colour = r.lbColor & 0xFFFFFF;
    // Numbers above 6 become 6, which CurrentBrush treats as solid. Without the limit a huge value
    // could turn negative as an int.
    if (r.lbStyle == BS_HATCHED) o->brush.hatch = int(std::min<DWORD>(r.lbHatch, 6));
  }

  // Fills the slot so that a pen or brush made there earlier can no longer be selected under this
  // index.
  void CreateOther(DWORD index) {
    if (Object* o = Slot(index)) {
      *o = Object{};
      o->kind = Object::Other;
    }
  }

  void SelectObject(DWORD index) {
    if (index & ENHMETA_STOCK_OBJECT) {
      SelectStock(index & ~ENHMETA_STOCK_OBJECT);
      return;
    }
    const Object* o = Slot(index);
    if (!o) return;
    if (o->kind == Object::Pen) {
      // The pen is copied into the state, so reusing the slot later does not change what is drawn.
      // The index is remembered for DeleteObject. An empty slot or one of kind Other changes
      // nothing.
      m_s.pen = o->pen;
      m_selectedPen = index;
    } else if (o->kind == Object::Brush) {
      m_s.brush = o->brush;
      m_selectedBrush = index;
    }
  }

  void DeleteObject(DWORD index) {
    Object* o = Slot(index);
    if (!o) return;
    // A deleted object that is still selected gives way to the default, as
    // in the drawing layer.
    if (index == m_selectedPen) SelectStock(BLACK_PEN), m_selectedPen = 0;
    if (index == m_selectedBrush) SelectStock(WHITE_BRUSH), m_selectedBrush = 0;
    *o = Object{};
  }

  void Transform(DWORD type) {
    EMRXFORM r{};
    if (!Get(&r)) return;
    const QTransform x(r.eM11, r.eM12, r.eM21, r.eM22, r.eDx, r.eDy);
    bool finite = true;
    // One infinite or NaN entry would spread to every point mapped afterwards, so such a matrix is
    // refused and the old one stays.
    for (float f : {r.eM11, r.eM12, r.eM21, r.eM22, r.eDx, r.eDy}) finite = finite && std::isfinite(f);
    if (type == EMR_SETWORLDTRANSFORM) {
      if (finite) m_s.world = x;
      return;
    }
    DWORD mode = 0;
    if (!m_r.Read(sizeof r, &mode)) return;
    switch (mode) {
      case MWT_IDENTITY: m_s.world = QTransform(); break;
      case MWT_LEFTMULTIPLY:
        // Left multiplication applies the new matrix before the existing one, right multiplication
        // after it. With a world scale of 2 and a new shift of 10, the origin lands at 20 for left
        // and at 10 for right.
        if (finite) m_s.world = x * m_s.world;
        break;
      case MWT_RIGHTMULTIPLY:
        if (finite) m_s.world = m_s.world * x;
        break;
      case MWT_SET:
        if (finite) m_s.world = x;
        break;
      default: break;
    }
  }

  // Negative values count back from the latest save, positive ones name a level from the first.
  // With three saves, -1 takes index 2 and 2 takes index 1. The state taken and those saved after
  // it are dropped; 0 or a value beyond the saves does nothing.
  void RestoreState() {
    std::int32_t relative = 0;
    EMRDWORD r{};
    if (!Get(&r)) return;
    relative = std::int32_t(r.value);
    std::size_t keep;
    if (relative < 0) {
      // Widened to 64 bits before negating, because the lowest 32-bit value has no positive
      // counterpart.
      const std::size_t back = std::size_t(-std::int64_t(relative));
      if (back > m_saved.size()) return;
      keep = m_saved.size() - back;
    } else {
      if (relative == 0 || std::size_t(relative) > m_saved.size()) return;
      keep = std::size_t(relative) - 1;
    }
    m_s = m_saved[keep];
    m_saved.resize(keep);
    ApplyClip();
  }

  // A path is collected between BEGINPATH and ENDPATH, kept after ENDPATH, and used up by the next
  // record that fills, strokes or clips with it.
  void PathRecord(DWORD type) {
    switch (type) {
      case EMR_BEGINPATH:
        m_inPath = true;
        m_path = QPainterPath();
        return;
      case EMR_ENDPATH: m_inPath = false; return;
      case EMR_ABORTPATH:
        m_inPath = false;
        m_path = QPainterPath();
        return;
      case EMR_CLOSEFIGURE:
        if (m_inPath) m_path.closeSubpath();
        return;
      default: break;
    }
    // Painting or clipping needs a finished path; while one is still open these records are
    // ignored and the path goes on.
    if (m_inPath) return;
    Prepare();
    // The rule comes from the fill mode at this moment, not from when the path was begun, and
    // PathRegion reads it from the path too.
    m_path.setFillRule(m_s.fillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
    if (type == EMR_FILLPATH || type == EMR_STROKEANDFILLPATH) m_p->fillPath(m_path, CurrentBrush());
    if (type == EMR_STROKEPATH || type == EMR_STROKEANDFILLPATH) m_p->strokePath(m_path, CurrentPen());
    if (type == EMR_SELECTCLIPPATH) {
      DWORD mode = RGN_COPY;
      EMRDWORD r{};
      if (Get(&r)) mode = r.value;
      CombineClip(PathRegion(m_path), mode);
    }
    // Emptied after use, so a second FILLPATH without a new path paints nothing.
    m_path = QPainterPath();
  }

  // Sends each record to its handler. Handlers return early when Get cannot read the fixed part,
  // leaving the state as it was.
  void Record(DWORD type) {
    switch (type) {
      case EMR_POLYBEZIER:
      case EMR_POLYGON:
      case EMR_POLYLINE:
      case EMR_POLYBEZIERTO:
      case EMR_POLYLINETO:
      case EMR_POLYBEZIER16:
      case EMR_POLYGON16:
      case EMR_POLYLINE16:
      case EMR_POLYBEZIERTO16:
      case EMR_POLYLINETO16: Poly(type); return;
      case EMR_POLYPOLYLINE:
      case EMR_POLYPOLYGON:
      case EMR_POLYPOLYLINE16:
      case EMR_POLYPOLYGON16: PolyPoly(type); return;
      case EMR_SETWINDOWEXTEX:
      case EMR_SETWINDOWORGEX:
      case EMR_SETVIEWPORTEXTEX:
      case EMR_SETVIEWPORTORGEX: {
        EMRPOINT r{};
        if (!Get(&r)) return;
        const QPointF p(r.ptl.x, r.ptl.y);
        // An extent with a zero in either direction is ignored and the former one stays, so a
        // window extent set here never makes Page divide by zero.
        if (type == EMR_SETWINDOWEXTEX && r.ptl.x != 0 && r.ptl.y != 0) m_s.windowExt = QSizeF(p.x(), p.y());
        if (type == EMR_SETVIEWPORTEXTEX && r.ptl.x != 0 && r.ptl.y != 0) m_s.viewportExt = QSizeF(p.x(), p.y());
        if (type == EMR_SETWINDOWORGEX) m_s.windowOrg = p;
        if (type == EMR_SETVIEWPORTORGEX) m_s.viewportOrg = p;
        return;
      }
      case EMR_SETMAPMODE: {
        EMRDWORD r{};
        if (Get(&r) && r.value >= DWORD(MM_TEXT) && r.value <= DWORD(MM_ANISOTROPIC)) {
          m_s.mapMode = int(r.value);
          // Modes with a fixed scale forget the extents, so a later change to an isotropic or
          // anisotropic mode starts at one to one until new extents arrive.
          if (m_s.mapMode != MM_ISOTROPIC && m_s.mapMode != MM_ANISOTROPIC) {
            m_s.windowExt = m_s.viewportExt = QSizeF(1, 1);
          }
        }
        return;
      }
      case EMR_SETBKMODE: {
        EMRDWORD r{};
        if (Get(&r) && (r.value == DWORD(TRANSPARENT) || r.value == DWORD(OPAQUE))) m_s.bkMode = int(r.value);
        return;
      }
      case EMR_SETPOLYFILLMODE: {
        EMRDWORD r{};
        if (Get(&r) && (r.value == DWORD(ALTERNATE) || r.value == DWORD(WINDING))) m_s.fillMode = int(r.value);
        return;
      }
      case EMR_SETTEXTCOLOR:
      case EMR_SETBKCOLOR: {
        EMRDWORD r{};
        if (!Get(&r)) return;
        (type == EMR_SETTEXTCOLOR ? m_s.textColour : m_s.bkColour) = r.value & 0xFFFFFF;
        return;
      }
      case EMR_MOVETOEX: {
        EMRPOINT r{};
        if (!Get(&r)) return;
        m_s.position = QPointF(r.ptl.x, r.ptl.y);
        // A move inside a path begins a new figure even when it goes to the point where the last
        // one ended.
        if (m_inPath) m_path.moveTo(D(m_s.position));
        return;
      }
      case EMR_LINETO: {
        EMRPOINT r{};
        if (!Get(&r)) return;
        const QPointF to(r.ptl.x, r.ptl.y);
        if (m_inPath) {
          ContinueFigure(D(m_s.position));
          m_path.lineTo(D(to));
        } else {
          Lines(QPolygonF({m_s.position, to}));
        }
        // Set after drawing, since both branches above start from the old position.
        m_s.position = to;
        return;
      }
      case EMR_SETPIXELV: {
        EMRSETPIXELV r{};
        if (!Get(&r)) return;
        const QPointF d = Full().map(QPointF(r.ptlPixel.x, r.ptlPixel.y));
        // The pixel holding the mapped point is filled, so coordinates round down here: 2.7 falls
        // in pixel 2. It stays one target pixel at any scale.
        m_p->fillRect(QRectF(std::floor(d.x()), std::floor(d.y()), 1, 1), GdiColour(r.crColor & 0xFFFFFF));
        return;
      }
      case EMR_SAVEDC:
        // Saves past 1024 are ignored, which bounds the memory a file can claim.
        if (m_saved.size() < kMaxSavedStates) m_saved.push_back(m_s);
        return;
      case EMR_RESTOREDC: RestoreState(); return;
      case EMR_SETWORLDTRANSFORM:
      case EMR_MODIFYWORLDTRANSFORM: Transform(type); return;
      case EMR_SELECTOBJECT: {
        EMRDWORD r{};
        if (Get(&r)) SelectObject(r.value);
        return;
      }
      case EMR_DELETEOBJECT: {
        EMRDWORD r{};
        if (Get(&r)) DeleteObject(r.value);
        return;
      }
      case EMR_CREATEPEN: CreatePen(); return;
      case EMR_EXTCREATEPEN: ExtCreatePen(); return;
      case EMR_CREATEBRUSHINDIRECT: CreateBrush(); return;
      case EMR_EXTCREATEFONTINDIRECTW:
      case 49:  // EMR_CREATEPALETTE
      case 93:  // EMR_CREATEMONOBRUSH
      case 94: {  // EMR_CREATEDIBPATTERNBRUSHPT
        EMRDWORD r{};
        if (Get(&r)) CreateOther(r.value);
        return;
      }
      case EMR_ELLIPSE:
      case EMR_RECTANGLE: {
        EMRRECT r{};
        if (Get(&r)) BoxShape(Box(r.rcl), type == EMR_ELLIPSE);
        return;
      }
      case EMR_ROUNDRECT: {
        EMRROUNDRECT r{};
        if (!Get(&r)) return;
        const QRect whole = Box(r.rclBox);
        // Reduced by 2 for the same reason as in BoxShape: the stroke covers one pixel more than
        // the width.
        const QRectF box(whole.left(), whole.top(), whole.width() - 2, whole.height() - 2);
        const QTransform t = Full();
        // The record gives the corner ellipse's full width and height, Qt wants radii. A corner 20
        // units wide at scale 2 gives 20 * 2 / 2 = 20 pixels.
        const double cx = std::abs(r.szlCorner.cx * t.m11()) / 2, cy = std::abs(r.szlCorner.cy * t.m22()) / 2;
        QPainterPath path;
        path.addRoundedRect(box, cx, cy);
        if (m_inPath) {
          m_path.addPath(path);
          return;
        }
        Prepare();
        m_p->fillPath(path, CurrentBrush());
        m_p->strokePath(path, CurrentPen());
        return;
      }
      case EMR_ARC:
      case EMR_ARCTO:
      case EMR_CHORD:
      case EMR_PIE: ArcShape(type); return;
      case EMR_BEGINPATH:
      case EMR_ENDPATH:
      case EMR_ABORTPATH:
      case EMR_CLOSEFIGURE:
      case EMR_FILLPATH:
      case EMR_STROKEPATH:
      case EMR_STROKEANDFILLPATH:
      case EMR_SELECTCLIPPATH: PathRecord(type); return;
      case EMR_EXTSELECTCLIPRGN: SelectClipRegion(); return;
      case EMR_INTERSECTCLIPRECT:
      case EMR_EXCLUDECLIPRECT: ClipRect(type); return;
      default: return;  // header, EOF, comments and what the station never draws
    }
  }

  QPainter* m_p;
  const GdiEnhMetaFile& m_m;
  MetafileBytes m_r{nullptr, 0};
  QPointF m_pixelsPerMm;
  QTransform m_playback;
  // Mutable because the mapping and the last point are filled in from const methods; they are
  // caches and hold nothing that cannot be computed again from m_s and m_playback.
  mutable QTransform m_full;
  mutable bool m_fullValid = false;
  mutable bool m_lastMapped = false;
  mutable QPointF m_lastLogical;
  mutable QPoint m_lastDevice;
  std::vector<Object> m_objects;
  // Slots the current pen and brush came from, 0 for none; DeleteObject compares against them.
  DWORD m_selectedPen = 0, m_selectedBrush = 0;
  State m_s;
  std::vector<State> m_saved;
  bool m_inPath = false;
  QPainterPath m_path;
  bool m_initialClipped = false;
  QRegion m_initialClip;
};

}  // namespace

bool PlayEnhMetaFile(HDC hdc, HENHMETAFILE metafile, const RECT* rect) {
  if (!hdc || !metafile || !rect) return false;
  QPainter* p = GdiPainterOf(hdc);
  if (!p) return false;
  // Playing changes pen, brush, clip and background on the caller's painter; the save and restore
  // around it give them back.
  p->save();
  // The transform is cleared before the player is built, because its constructor reads the clip
  // region, which Qt reports in the painter's logical coordinates and the player treats as target
  // pixels.
  if (!p->worldTransform().isIdentity()) p->setWorldTransform(QTransform());
  Player(p, *metafile, *rect).Play();
  p->restore();
  return true;
}
