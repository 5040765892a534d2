// The smooth shrink of a palette or 24-bit picture into a 32-bit one, done
// as the raster painter does it (bilinear sampling in 16.16 fixed point,
// columns interpolated first, each step truncated) but without converting
// every fetched pixel through its generic format layer.
#include <QTransform>
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/gdi/GdiQt.h"

namespace {

constexpr int kShrinkFixedOne = 1 << 16;
constexpr int kShrinkHalfPoint = 1 << 15;
// The painter fetches a span in pieces of this many pixels and places each
// piece's first sample afresh.
constexpr int kShrinkSpanPiece = 2048;
// Beyond this the painter's fixed-point road (or the int range) no longer holds.
constexpr int kShrinkCoordinateLimit = 32000;

// (x * a + y * b) / 256 for each channel, truncated, two channels at a time.
inline quint32 ShrinkMix(quint32 x, quint32 a, quint32 y, quint32 b) {
  quint32 rb = (x & 0xff00ff) * a + (y & 0xff00ff) * b;
  rb = (rb >> 8) & 0xff00ff;
  quint32 ag = ((x >> 8) & 0xff00ff) * a + ((y >> 8) & 0xff00ff) * b;
  return (ag & 0xff00ff00) | rb;
}

// The two neighbours of a sample position and the weight of the second, in
// 256ths; at the edges of the source rectangle both are the edge pixel.
struct ShrinkTap {
  int first, second;
  quint32 weight;
};

inline ShrinkTap ShrinkTapAt(int fixed, int low, int high) {
  int first = fixed >> 16, second;
  if (first < low) {
    first = second = low;
  } else if (first >= high) {
    first = second = high;
  } else {
    second = first + 1;
  }
  return ShrinkTap{first, second, quint32((fixed & 0xffff) >> 8)};
}

struct ShrinkPaletteRow {
  const uchar* line;
  const quint32* colours;
  quint32 operator()(int x) const { return colours[line[x]]; }
};

struct ShrinkBgrRow {
  const uchar* line;
  quint32 operator()(int x) const {
    const uchar* p = line + 3 * std::size_t(x);
    return 0xff000000u | quint32(p[2]) << 16 | quint32(p[1]) << 8 | p[0];
  }
};

// Four target pixels at a time in 16-bit lanes: the same products and
// truncations as ShrinkMix, so the result is the same to the bit.
template <class Row>
void ShrinkRow(const Row& top, const Row& bottom, quint32 disty, const std::vector<ShrinkTap>& columns,
               const std::vector<quint16>& weights, quint32* out) {
  const quint32 idisty = 256 - disty;
  const __m128i zero = _mm_setzero_si128();
  const __m128i down = _mm_set1_epi16(short(disty)), up = _mm_set1_epi16(short(idisty));
  auto vertical = [&](__m128i t, __m128i b, bool high) {
    t = high ? _mm_unpackhi_epi8(t, zero) : _mm_unpacklo_epi8(t, zero);
    b = high ? _mm_unpackhi_epi8(b, zero) : _mm_unpacklo_epi8(b, zero);
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(t, up), _mm_mullo_epi16(b, down)), 8);
  };
  const std::size_t n = columns.size();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const ShrinkTap* c = &columns[i];
    const __m128i tl = _mm_set_epi32(int(top(c[3].first)), int(top(c[2].first)), int(top(c[1].first)),
                                     int(top(c[0].first)));
    const __m128i bl = _mm_set_epi32(int(bottom(c[3].first)), int(bottom(c[2].first)), int(bottom(c[1].first)),
                                     int(bottom(c[0].first)));
    const __m128i tr = _mm_set_epi32(int(top(c[3].second)), int(top(c[2].second)), int(top(c[1].second)),
                                     int(top(c[0].second)));
    const __m128i br = _mm_set_epi32(int(bottom(c[3].second)), int(bottom(c[2].second)), int(bottom(c[1].second)),
                                     int(bottom(c[0].second)));
    const __m128i* w = reinterpret_cast<const __m128i*>(&weights[8 * i]);
    __m128i low = _mm_add_epi16(_mm_mullo_epi16(vertical(tl, bl, false), _mm_loadu_si128(w)),
                                _mm_mullo_epi16(vertical(tr, br, false), _mm_loadu_si128(w + 1)));
    __m128i high = _mm_add_epi16(_mm_mullo_epi16(vertical(tl, bl, true), _mm_loadu_si128(w + 2)),
                                 _mm_mullo_epi16(vertical(tr, br, true), _mm_loadu_si128(w + 3)));
    low = _mm_srli_epi16(low, 8);
    high = _mm_srli_epi16(high, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
  }
  for (; i < n; ++i) {
    const ShrinkTap& c = columns[i];
    const quint32 left = ShrinkMix(top(c.first), idisty, bottom(c.first), disty);
    const quint32 right = ShrinkMix(top(c.second), idisty, bottom(c.second), disty);
    out[i] = ShrinkMix(left, 256 - c.weight, right, c.weight);
  }
}

}  // namespace

bool GdiShrinkHalftone(const QImage& source, const QRect& from, uchar* target, int targetStride,
                       const QSize& targetSize, const QRect& to) {
  const QImage::Format format = source.format();
  if (!target || (format != QImage::Format_Indexed8 && format != QImage::Format_BGR888)) return false;
  if (from.isEmpty() || to.isEmpty() || !source.rect().contains(from) || !QRect(QPoint(0, 0), targetSize).contains(to))
    return false;
  if (to.width() >= from.width() || to.height() >= from.height()) return false;
  if (from.right() >= kShrinkCoordinateLimit || from.bottom() >= kShrinkCoordinateLimit ||
      to.right() >= kShrinkCoordinateLimit || to.bottom() >= kShrinkCoordinateLimit)
    return false;
  std::vector<quint32> colours;
  if (format == QImage::Format_Indexed8) {
    const QList<QRgb> table = source.colorTable();
    if (table.size() != 256) return false;
    for (QRgb c : table) {
      // Translucent entries would be premultiplied first.
      if (qAlpha(c) != 255) return false;
      colours.push_back(c);
    }
  }

  // The painter's mapping of target pixel centres to source positions, with
  // its own nudge of 1/65536, in the same floating-point steps.
  QTransform place;
  place.translate(to.x(), to.y());
  place.scale(qreal(to.width()) / from.width(), qreal(to.height()) / from.height());
  place.translate(-from.x(), -from.y());
  QTransform nudge;
  nudge.translate(1.0 / 65536, 1.0 / 65536);
  bool invertible = false;
  const QTransform back = (nudge * place).inverted(&invertible);
  if (!invertible || back.m12() != 0.0 || back.m21() != 0.0 || !back.isAffine()) return false;
  const double m11 = back.m11(), m22 = back.m22(), dx = back.dx(), dy = back.dy();
  if (!(m11 * m11 < 1e4 && m22 * m22 < 1e4 && std::abs(dx) < 1e4 && std::abs(dy) < 1e4)) return false;

  std::vector<ShrinkTap> columns;
  columns.reserve(std::size_t(to.width()));
  const int step = int(m11 * kShrinkFixedOne);
  for (int x0 = to.left(); x0 <= to.right(); x0 += kShrinkSpanPiece) {
    const int piece = std::min(kShrinkSpanPiece, to.right() + 1 - x0);
    int fx = int((m11 * (x0 + 0.5) + dx) * kShrinkFixedOne) - kShrinkHalfPoint;
    for (int i = 0; i < piece; ++i, fx += step) columns.push_back(ShrinkTapAt(fx, from.left(), from.right()));
  }

  // For each group of four columns, the left and right weights of two
  // pixels, then of the next two, each weight once per channel.
  std::vector<quint16> weights(8 * columns.size());
  for (std::size_t i = 0; i + 4 <= columns.size(); i += 4)
    for (std::size_t k = 0; k < 4; ++k)
      for (int channel = 0; channel < 4; ++channel) {
        quint16* group = &weights[8 * i + (k / 2) * 16 + (k % 2) * 4 + std::size_t(channel)];
        group[0] = quint16(256 - columns[i + k].weight);
        group[8] = quint16(columns[i + k].weight);
      }

  for (int y = to.top(); y <= to.bottom(); ++y) {
    const int fy = int((m22 * (y + 0.5) + dy) * kShrinkFixedOne) - kShrinkHalfPoint;
    const ShrinkTap row = ShrinkTapAt(fy, from.top(), from.bottom());
    auto* out = reinterpret_cast<quint32*>(target + std::size_t(y) * std::size_t(targetStride)) + to.left();
    const uchar* top = source.constScanLine(row.first);
    const uchar* bottom = source.constScanLine(row.second);
    if (format == QImage::Format_Indexed8)
      ShrinkRow(ShrinkPaletteRow{top, colours.data()}, ShrinkPaletteRow{bottom, colours.data()}, row.weight, columns,
                weights, out);
    else
      ShrinkRow(ShrinkBgrRow{top}, ShrinkBgrRow{bottom}, row.weight, columns, weights, out);
  }
  return true;
}
