// Windows metafiles turned into enhanced ones: each drawing record becomes
// its EMF counterpart, and the picture's window is mapped onto its frame.
// Every record is checked against the bytes present; records without an
// EMF counterpart here (text, bitmaps, palettes, regions) are left out.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/gdi/EmfWriter.h"
#include "platform/gdi/Metafile.h"

namespace {

bool Fail(std::string* error, const char* why) {
  if (error) *error = why;
  return false;
}

// The parameters of one record, as signed 16-bit words.
class Params {
 public:
  Params(const MetafileBytes& b, std::size_t at, std::size_t count) : m_b(b), m_at(at), m_count(count) {}
  std::size_t Count() const { return m_count; }
  // An index past the record's count yields 0 instead of reading into the next record.
  std::int16_t operator[](std::size_t i) const {
    std::int16_t v = 0;
    if (i < m_count) m_b.Read(m_at + 2 * i, &v);
    return v;
  }
  // The low word comes first: words 0x3412 and 0x0056 give 0x00563412. The casts through WORD stop
  // a negative low word from filling the upper half with ones.
  DWORD Dword(std::size_t i) const { return DWORD(WORD((*this)[i])) | (DWORD(WORD((*this)[i + 1])) << 16); }

 private:
  // Held by reference, so the byte view has to outlive the Params built on it.
  const MetafileBytes& m_b;
  std::size_t m_at, m_count;
};

// Translates one record at a time into m_out. Between records it carries the window origin and
// extent, which relative records build on, and a copy of the WMF object table, which turns slot
// numbers into EMF handles.
class Converter {
 public:
  Converter(WORD objects) : m_slots(objects, Slot::Free) {}

  // Parameters lie last to first, so a rectangle's left, top, right and bottom are p[3], p[2],
  // p[1] and p[0]. A record with too few parameters is dropped and the conversion goes on; the
  // result is true in every case.
  bool Record(WORD function, const Params& p) {
    const std::size_t n = p.Count();
    switch (function) {
      case META_SETBKCOLOR:
        if (n >= 2) m_out.AddDword(EMR_SETBKCOLOR, p.Dword(0));
        return true;
      case META_SETTEXTCOLOR:
        if (n >= 2) m_out.AddDword(EMR_SETTEXTCOLOR, p.Dword(0));
        return true;
      case META_SETBKMODE:
        if (n >= 1) m_out.AddDword(EMR_SETBKMODE, WORD(p[0]));
        return true;
      case META_SETPOLYFILLMODE:
        if (n >= 1) m_out.AddDword(EMR_SETPOLYFILLMODE, WORD(p[0]));
        return true;
      case META_SETTEXTALIGN:
        if (n >= 1) m_out.AddDword(EMR_SETTEXTALIGN, WORD(p[0]));
        return true;
      case META_SETWINDOWORG:
        if (n >= 2) SetOrigin(p[1], p[0]);
        return true;
      case META_OFFSETWINDOWORG:
        // The offset is written as a new absolute origin. Adding in 64 bits lets SetOrigin clamp
        // the sum before it can overflow.
        if (n >= 2) SetOrigin(std::int64_t(m_orgX) + p[1], std::int64_t(m_orgY) + p[0]);
        return true;
      case META_SETWINDOWEXT:
        if (n >= 2) SetExtent(p[1], p[0]);
        return true;
      // Multiplying before dividing keeps precision: an extent of 1000 scaled by 1/2 becomes 1000
      // * 1 / 2 = 500. A zero denominator drops the record.
      case META_SCALEWINDOWEXT:
        // xNum, xDenom, yNum, yDenom, stored last to first.
        if (n >= 4 && p[2] != 0 && p[0] != 0) SetExtent(std::int64_t(m_extX) * p[3] / p[2], std::int64_t(m_extY) * p[1] / p[0]);
        return true;
      case META_MOVETO:
        if (n >= 2) m_out.AddPoint(EMR_MOVETOEX, p[1], p[0]);
        return true;
      case META_LINETO:
        if (n >= 2) m_out.AddPoint(EMR_LINETO, p[1], p[0]);
        return true;
      case META_RECTANGLE:
      case META_ELLIPSE:
      case META_INTERSECTCLIPRECT:
      case META_EXCLUDECLIPRECT:
        if (n >= 4) {
          const DWORD type = function == META_RECTANGLE   ? EMR_RECTANGLE
                             : function == META_ELLIPSE ? EMR_ELLIPSE
                             : function == META_INTERSECTCLIPRECT ? EMR_INTERSECTCLIPRECT
                                                                  : EMR_EXCLUDECLIPRECT;
          m_out.AddRect(type, RECT{p[3], p[2], p[1], p[0]});
        }
        return true;
      case META_ROUNDRECT:
        if (n >= 6) m_out.Add(EMR_ROUNDRECT, EMRROUNDRECT{{}, RECT{p[5], p[4], p[3], p[2]}, SIZE{p[1], p[0]}});
        return true;
      case META_ARC:
      case META_PIE:
      case META_CHORD:
        if (n >= 8) {
          const DWORD type = function == META_ARC ? EMR_ARC : function == META_PIE ? EMR_PIE : EMR_CHORD;
          m_out.Add(type, EMRARC{{}, RECT{p[7], p[6], p[5], p[4]}, POINT{p[3], p[2]}, POINT{p[1], p[0]}});
        }
        return true;
      case META_POLYLINE:
      case META_POLYGON: {
        // After the count word each point takes two words, so n = 7 allows at most (7 - 1) / 2 = 3
        // points. The sign is tested first because a negative count would turn into a huge size.
        if (n < 1 || p[0] < 0 || std::size_t(p[0]) > (n - 1) / 2) return true;
        std::vector<POINT> pts(static_cast<std::size_t>(p[0]));
        for (std::size_t i = 0; i < pts.size(); ++i) pts[i] = POINT{p[1 + 2 * i], p[2 + 2 * i]};
        if (!pts.empty()) m_out.AddPoly(function == META_POLYLINE ? EMR_POLYLINE : EMR_POLYGON, pts.data(), pts.size(), BoundsOf(pts));
        return true;
      }
      case META_POLYPOLYGON: {
        // Limiting the polygon count to n - 1 also keeps n - 1 - polys below from wrapping under
        // zero.
        if (n < 1 || p[0] <= 0 || std::size_t(p[0]) > n - 1) return true;
        const std::size_t polys = std::size_t(p[0]);
        std::size_t total = 0;
        for (std::size_t i = 0; i < polys; ++i) total += WORD(p[1 + i]);
        // Checked before anything is allocated from the total. With n = 15 and two polygons of 3
        // points, 6 points just fit: (15 - 1 - 2) / 2 = 6.
        if (total > (n - 1 - polys) / 2) return true;
        std::vector<DWORD> counts(polys);
        for (std::size_t i = 0; i < polys; ++i) counts[i] = WORD(p[1 + i]);
        std::vector<std::int16_t> packed(2 * total);
        std::vector<POINT> pts(total);
        for (std::size_t i = 0; i < total; ++i) {
          packed[2 * i] = p[1 + polys + 2 * i];
          packed[2 * i + 1] = p[2 + polys + 2 * i];
          pts[i] = POINT{packed[2 * i], packed[2 * i + 1]};
        }
        // The data after the fixed part is one DWORD count per polygon, then the points as 16-bit
        // pairs. Two triangles take 4 * 2 + 2 * 12 = 32 bytes.
        std::vector<BYTE> extra(4 * polys + 2 * packed.size());
        std::memcpy(extra.data(), counts.data(), 4 * polys);
        if (!packed.empty()) std::memcpy(extra.data() + 4 * polys, packed.data(), 2 * packed.size());
        m_out.Add(EMR_POLYPOLYGON16, EMRPOLYPOLY{{}, BoundsOf(pts), DWORD(polys), DWORD(total)}, extra.data(),
                  extra.size());
        return true;
      }
      case META_SETPIXEL:
        if (n >= 4) m_out.Add(EMR_SETPIXELV, EMRSETPIXELV{{}, POINT{p[3], p[2]}, p.Dword(0)});
        return true;
      case META_SAVEDC: m_out.AddEmpty(EMR_SAVEDC); return true;
      case META_RESTOREDC:
        // The sign has to survive the widening: a negative value counts back from the current
        // state, so -1 restores the most recent save.
        if (n >= 1) m_out.AddDword(EMR_RESTOREDC, DWORD(std::int32_t(p[0])));
        return true;
      case META_CREATEPENINDIRECT: {
        // The slot is taken even when the record is too short to convert. Later records name
        // objects by slot number, so a skipped slot would shift every object created after it.
        const int slot = Take(n >= 5 ? Slot::Drawn : Slot::Other);
        if (slot < 0 || n < 5) return true;
        EMRCREATEPEN r{};
        // EMF handle 0 stands for the metafile itself, so slot 0 becomes handle 1. Selecting and
        // deleting add the same 1.
        r.ihPen = DWORD(slot + 1);
        r.lopnStyle = WORD(p[0]);
        r.lopnWidth = POINT{p[1], 0};
        r.lopnColor = p.Dword(3);
        m_out.Add(EMR_CREATEPEN, r);
        return true;
      }
      case META_CREATEBRUSHINDIRECT: {
        const int slot = Take(n >= 4 ? Slot::Drawn : Slot::Other);
        if (slot < 0 || n < 4) return true;
        EMRCREATEBRUSHINDIRECT r{};
        r.ihBrush = DWORD(slot + 1);
        r.lbStyle = WORD(p[0]);
        r.lbColor = p.Dword(1);
        r.lbHatch = WORD(p[3]);
        m_out.Add(EMR_CREATEBRUSHINDIRECT, r);
        return true;
      }
      case META_CREATEFONTINDIRECT:
      case META_CREATEPALETTE:
      case META_CREATEPATTERNBRUSH:
      case META_DIBCREATEPATTERNBRUSH:
      // These objects produce no output but still occupy a slot, which keeps the numbering of
      // later pens and brushes right.
      case META_CREATEREGION: Take(Slot::Other); return true;
      case META_SELECTOBJECT:
        // Selecting a slot without an EMF object is skipped, so the previous selection stays in
        // force.
        if (n >= 1 && Drawn(WORD(p[0]))) m_out.AddDword(EMR_SELECTOBJECT, DWORD(WORD(p[0])) + 1);
        return true;
      case META_DELETEOBJECT:
        if (n >= 1 && WORD(p[0]) < m_slots.size()) {
          if (Drawn(WORD(p[0]))) m_out.AddDword(EMR_DELETEOBJECT, DWORD(WORD(p[0])) + 1);
          // The slot is freed whatever it held, so the next creation can reuse it as the WMF
          // expects.
          m_slots[WORD(p[0])] = Slot::Free;
        }
        return true;
      // Map mode and viewport records end here too, so they cannot replace the mapping
      // ConvertWinMetaFile writes at the start.
      default: return true;
    }
  }

  EmfWriter& Out() { return m_out; }
  // One more than the slots, for the reserved handle 0. The cap matters at 65,535 objects, where
  // the sum would wrap to 0 in a WORD.
  WORD Handles() const { return WORD(std::min<std::size_t>(m_slots.size() + 1, 0xFFFF)); }

  // ConvertWinMetaFile overwrites these when it writes a starting window.
  LONG m_orgX = 0, m_orgY = 0, m_extX = 1, m_extY = 1;

 private:
  // Drawn slots have an object in m_out; Other slots are occupied in the WMF table only.
  enum class Slot { Free, Drawn, Other };

  // Origins moved and extents scaled record after record stop at the
  // limits of a 32-bit coordinate instead of wrapping round.
  static LONG Clamped(std::int64_t v) {
    return LONG(std::clamp<std::int64_t>(v, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()));
  }
  void SetOrigin(std::int64_t x, std::int64_t y) {
    m_orgX = Clamped(x);
    m_orgY = Clamped(y);
    m_out.AddPoint(EMR_SETWINDOWORGEX, m_orgX, m_orgY);
  }
  void SetExtent(std::int64_t x, std::int64_t y) {
    // A zero extent is ignored and the last usable one kept, so later scaling never starts from 0.
    if (x == 0 || y == 0) return;
    m_extX = Clamped(x);
    m_extY = Clamped(y);
    m_out.AddPoint(EMR_SETWINDOWEXTEX, m_extX, m_extY);
  }

  // The lowest free slot, as Windows fills the object table.
  int Take(Slot kind) {
    for (std::size_t i = 0; i < m_slots.size(); ++i)
      if (m_slots[i] == Slot::Free) {
        m_slots[i] = kind;
        return int(i);
      }
    // The table is full: the caller then writes no object.
    return -1;
  }
  bool Drawn(WORD index) const { return index < m_slots.size() && m_slots[index] == Slot::Drawn; }

  static RECT BoundsOf(const std::vector<POINT>& pts) {
    // No points give an inverted rectangle, right less than left, rather than one covering the
    // origin.
    if (pts.empty()) return RECT{0, 0, -1, -1};
    RECT b{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
    for (const POINT& q : pts) {
      b.left = std::min(b.left, q.x);
      b.top = std::min(b.top, q.y);
      b.right = std::max(b.right, q.x);
      b.bottom = std::max(b.bottom, q.y);
    }
    return b;
  }

  EmfWriter m_out;
  std::vector<Slot> m_slots;
};

}  // namespace

// Works in two passes: the first checks the record sizes and finds the window, the second
// converts. A bad record therefore fails the call before any output exists, and the vector,
// cleared at the start, stays empty.
bool ConvertWinMetaFile(const BYTE* data, std::size_t size, const METAFILEPICT* picture, std::vector<BYTE>* emf,
                        std::string* error) {
  if (!emf) return Fail(error, "no output");
  emf->clear();
  const MetafileBytes all(data, size);
  std::size_t start = 0;
  PLACEABLEHEADER placeable{};
  bool hasPlaceable = false;
  DWORD key = 0;
  if (all.Read(0, &key) && key == WMF_PLACEABLE_KEY) {
    if (!all.Read(0, &placeable)) return Fail(error, "placeable header cut short");
    hasPlaceable = true;
    start = sizeof placeable;
  }
  METAHEADER h{};
  if (!all.Read(start, &h)) return Fail(error, "shorter than a WMF header");
  if (h.mtHeaderSize != 9 || (h.mtType != 1 && h.mtType != 2) || (h.mtVersion != 0x0100 && h.mtVersion != 0x0300))
    return Fail(error, "not a WMF header");

  // The picture's window, from the placeable box or else the first window
  // records, is mapped onto a frame of the picture's size in pixels.
  struct Range {
    std::size_t at, words;
    WORD function;
  };
  std::vector<Range> records;
  std::size_t at = start + sizeof h;
  LONG winX = 0, winY = 0, extX = 0, extY = 0;
  bool haveOrg = false, haveExt = false;
  while (true) {
    METARECORD r{};
    if (!all.Read(at, &r)) break;  // a file cut after its last whole record ends there
    // Three words is the record header itself; a smaller size would make rdSize - 3 wrap, and 0
    // would never advance the loop. Halving the bytes left compares in words: 10 bytes allow a
    // size of at most 5.
    if (r.rdSize < 3 || std::size_t(r.rdSize) > (size - at) / 2) return Fail(error, "record size outside the file");
    if (r.rdFunction == META_EOF) break;
    records.push_back(Range{at, r.rdSize, r.rdFunction});
    if (r.rdSize >= 5 && r.rdFunction == META_SETWINDOWORG && !haveOrg) {
      const Params p(all, at + sizeof r, r.rdSize - 3);
      winX = p[1], winY = p[0], haveOrg = true;
    }
    if (r.rdSize >= 5 && r.rdFunction == META_SETWINDOWEXT && !haveExt) {
      const Params p(all, at + sizeof r, r.rdSize - 3);
      // A first extent with a zero side does not count, so a later record can still supply one.
      extX = p[1], extY = p[0], haveExt = extX != 0 && extY != 0;
    }
    at += 2 * std::size_t(r.rdSize);
  }

  double pixelsX = 0, pixelsY = 0;
  LONG org[2] = {winX, winY}, ext[2] = {extX, extY};
  if (hasPlaceable) {
    org[0] = placeable.left, org[1] = placeable.top;
    // A box stored right to left or bottom to top keeps its negative extent, which mirrors the
    // axis; only the pixel size takes the absolute value.
    ext[0] = placeable.right - placeable.left, ext[1] = placeable.bottom - placeable.top;
    const double inch = PlaceableUnitsPerInch(placeable);
    // At 1,440 units per inch a box 2,880 units wide gives 2880 * 96 / 1440 = 192 pixels.
    pixelsX = std::abs(ext[0]) * 96.0 / inch;
    pixelsY = std::abs(ext[1]) * 96.0 / inch;
  } else if (haveExt) {
    pixelsX = std::abs(extX);
    pixelsY = std::abs(extY);
  }
  // A size given by the caller, in 0.01 mm, overrides the pixel size but not the window: 5080 * 96
  // / 2540 = 192 pixels.
  if (picture && (picture->mm == MM_ANISOTROPIC || picture->mm == MM_ISOTROPIC) && picture->xExt > 0 &&
      picture->yExt > 0) {
    pixelsX = picture->xExt * 96.0 / 2540.0;
    pixelsY = picture->yExt * 96.0 / 2540.0;
  }

  Converter c(h.mtNoObjects);
  const bool mapped = pixelsX >= 1 && pixelsY >= 1 && ext[0] != 0 && ext[1] != 0;
  RECT frame{0, 0, -1, -1};
  if (mapped) {
    const LONG w = LONG(std::lround(pixelsX)), hgt = LONG(std::lround(pixelsY));
    // The mode goes first, because extents have no effect in the fixed map modes, and the window
    // extent precedes the viewport extent, as isotropic mode requires.
    c.Out().AddDword(EMR_SETMAPMODE, picture && picture->mm == MM_ISOTROPIC ? MM_ISOTROPIC : MM_ANISOTROPIC);
    c.Out().AddPoint(EMR_SETWINDOWORGEX, org[0], org[1]);
    c.Out().AddPoint(EMR_SETWINDOWEXTEX, ext[0], ext[1]);
    c.Out().AddPoint(EMR_SETVIEWPORTORGEX, 0, 0);
    c.Out().AddPoint(EMR_SETVIEWPORTEXTEX, w, hgt);
    // Set directly, since the records are already written; offsets and scalings in the picture
    // then start from this window.
    c.m_orgX = org[0], c.m_orgY = org[1], c.m_extX = ext[0], c.m_extY = ext[1];
    c.Out().IncludeBounds(RECT{0, 0, w - 1, hgt - 1});
    // The frame is inclusive, hence w - 1: 192 pixels give 191 * 2540 / 96, rounded to 5054.
    frame = RECT{0, 0, LONG(std::lround((w - 1) * 2540.0 / 96.0)), LONG(std::lround((hgt - 1) * 2540.0 / 96.0))};
  }
  for (const Range& r : records) c.Record(r.function, Params(all, r.at + sizeof(METARECORD), r.words - 3));
  *emf = c.Out().Finish(&frame, {}, c.Handles());
  return true;
}
