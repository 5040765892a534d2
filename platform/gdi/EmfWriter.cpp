/*
 * Builds an enhanced metafile as one run of bytes. Records are appended to a buffer and counted as
 * they come, while the bounds of the drawing are gathered separately through IncludeBounds. The
 * header is made last, because its size, record count and bounds are known only then. Finish moves
 * the buffer out and puts the header and the EOF record around it.
 */
#include "platform/gdi/EmfWriter.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/gdi/Metafile.h"

DWORD Emf16BitType(DWORD type32) {
  switch (type32) {
    case EMR_POLYBEZIER: return EMR_POLYBEZIER16;
    case EMR_POLYGON: return EMR_POLYGON16;
    case EMR_POLYLINE: return EMR_POLYLINE16;
    case EMR_POLYBEZIERTO: return EMR_POLYBEZIERTO16;
    case EMR_POLYLINETO: return EMR_POLYLINETO16;
    case EMR_POLYPOLYLINE: return EMR_POLYPOLYLINE16;
    case EMR_POLYPOLYGON: return EMR_POLYPOLYGON16;
    default: return 0;
  }
}

void EmfWriter::Append(const void* fixed, std::size_t fixedSize, const void* extra, std::size_t extraSize) {
  const auto* f = static_cast<const BYTE*>(fixed);
  m_records.insert(m_records.end(), f, f + fixedSize);
  if (extra && extraSize) {
    const auto* e = static_cast<const BYTE*>(extra);
    m_records.insert(m_records.end(), e, e + extraSize);
  }
  // Zero padding brings the extra bytes to a multiple of 4, in step with the nSize that Add
  // computed: 6 extra bytes get 2 more. The fixed part is not padded.
  m_records.resize(m_records.size() + (((extraSize + 3) & ~std::size_t(3)) - extraSize), 0);
  ++m_count;
}

// The bounds go into the record only; the caller widens the file's bounds through IncludeBounds.
// An empty list counts as small.
void EmfWriter::AddPoly(DWORD type32, const POINT* points, std::size_t count, const RECT& bounds) {
  const bool small = std::all_of(points, points + count, [](const POINT& p) {
    return p.x >= INT16_MIN && p.x <= INT16_MAX && p.y >= INT16_MIN && p.y <= INT16_MAX;
  });
  EMRPOLY r{};
  r.rclBounds = bounds;
  r.count = DWORD(count);
  if (small) {
    std::vector<std::int16_t> packed;
    packed.reserve(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
      packed.push_back(std::int16_t(points[i].x));
      packed.push_back(std::int16_t(points[i].y));
    }
    // Two bytes per coordinate, so 3 points take 12 bytes.
    Add(Emf16BitType(type32), r, packed.data(), packed.size() * 2);
  } else {
    Add(type32, r, points, count * sizeof(POINT));
  }
}

void EmfWriter::IncludeBounds(const RECT& r) {
  // Edges are inclusive: left equal to right is still one pixel wide, and only a reversed
  // rectangle is empty.
  if (r.right < r.left || r.bottom < r.top) return;
  if (!m_hasBounds) {
    m_bounds = r;
    m_hasBounds = true;
    return;
  }
  m_bounds.left = std::min(m_bounds.left, r.left);
  m_bounds.top = std::min(m_bounds.top, r.top);
  m_bounds.right = std::max(m_bounds.right, r.right);
  m_bounds.bottom = std::max(m_bounds.bottom, r.bottom);
}

namespace {

LONG ToHundredthsMm(LONG pixels, LONG devicePixels, LONG deviceMm) {
  const double v = std::round(double(pixels) * deviceMm * 100.0 / devicePixels);
  // Clamped before the cast, since converting an out-of-range double to an integer is undefined.
  return LONG(std::clamp(v, double(std::numeric_limits<LONG>::min()), double(std::numeric_limits<LONG>::max())));
}

}  // namespace

std::vector<BYTE> EmfWriter::Finish(const RECT* frame, const std::vector<std::string>& description,
                                    WORD handles) {
  std::u16string text;
  for (const std::string& part : description) {
    text += QString::fromStdString(part).toStdU16String();
    text.push_back(u'\0');
  }
  // The second null ends the list: "ab" and "c" become a, b, 0, c, 0, 0.
  if (!text.empty()) text.push_back(u'\0');

  ENHMETAHEADER h{};
  h.iType = EMR_HEADER;
  // With inclusive edges, right and bottom of -1 mean an empty rectangle.
  h.rclBounds = m_hasBounds ? m_bounds : RECT{0, 0, -1, -1};
  if (frame) {
    h.rclFrame = *frame;
  } else if (m_hasBounds) {
    h.rclFrame = RECT{ToHundredthsMm(m_bounds.left, kMetafileDeviceWidth, kMetafileDeviceWidthMm),
                      ToHundredthsMm(m_bounds.top, kMetafileDeviceHeight, kMetafileDeviceHeightMm),
                      ToHundredthsMm(m_bounds.right, kMetafileDeviceWidth, kMetafileDeviceWidthMm),
                      ToHundredthsMm(m_bounds.bottom, kMetafileDeviceHeight, kMetafileDeviceHeightMm)};
  } else {
    h.rclFrame = RECT{0, 0, -1, -1};
  }
  h.dSignature = ENHMETA_SIGNATURE;
  h.nVersion = 0x10000;
  // Entry 0 of the handle table is reserved for the metafile itself, so the count is at least 1.
  h.nHandles = std::max<WORD>(handles, 1);
  h.nDescription = DWORD(text.size());
  h.offDescription = text.empty() ? 0 : DWORD(sizeof h);
  h.szlDevice = SIZE{kMetafileDeviceWidth, kMetafileDeviceHeight};
  h.szlMillimeters = SIZE{kMetafileDeviceWidthMm, kMetafileDeviceHeightMm};
  h.szlMicrometers = SIZE{kMetafileDeviceWidthMm * 1000, kMetafileDeviceHeightMm * 1000};
  const std::size_t textBytes = text.size() * 2;
  // The description counts as part of the header record, padded like other extra data.
  h.nSize = DWORD(sizeof h + ((textBytes + 3) & ~std::size_t(3)));

  EMREOF eof{};
  eof.emr.iType = EMR_EOF;
  eof.emr.nSize = sizeof eof;
  eof.offPalEntries = 16;  // where a palette would start, as Windows writes it
  eof.nSizeLast = sizeof eof;

  // The two added are the header and the EOF record.
  h.nRecords = m_count + 2;
  h.nBytes = DWORD(h.nSize + m_records.size() + sizeof eof);

  std::vector<BYTE> head;
  head.reserve(h.nSize);
  const auto* hb = reinterpret_cast<const BYTE*>(&h);
  head.insert(head.end(), hb, hb + sizeof h);
  for (char16_t c : text) {
    // Low byte first, whatever the byte order of the host.
    head.push_back(BYTE(c & 0xFF));
    head.push_back(BYTE(c >> 8));
  }
  head.resize(h.nSize, 0);
  std::vector<BYTE> out = std::move(m_records);
  m_records.clear();
  m_count = 0;
  // Reserving the final size first keeps the two inserts from reallocating again.
  out.reserve(h.nBytes);
  out.insert(out.begin(), head.begin(), head.end());
  const auto* eb = reinterpret_cast<const BYTE*>(&eof);
  out.insert(out.end(), eb, eb + sizeof eof);
  return out;
}
