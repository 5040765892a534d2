/*
 * Checks that shrinking a picture in halftone mode gives byte for byte what Qt's painter gives for
 * the same rectangles. Random sections are drawn twice, by a QPainter into a QImage and through a
 * memory device context into a 32-bit section. Both results are flattened into rows of four bytes
 * a pixel, so one vector comparison covers the drawn area and the border around it.
 * GdiShrinkHalftone is also called directly, to pin down which cases it takes and that a refused
 * call leaves the target as it was.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imaging/PLDIBSection.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiQt.h"

namespace {

using PF = PLPixelFormat;

// Both targets start from this colour, so a pixel written outside the destination rectangle shows
// up as a difference.
constexpr QRgb kShrinkBackground = 0xff204060;

PLDIBSection RandomSection(int width, int height, int bits, bool greyPalette, std::mt19937* rng) {
  PLDIBSection s;
  s.Create(width, height, bits == 8 ? PF::I8 : bits == 24 ? PF::B8G8R8 : PF::X8B8G8R8);
  if (bits == 8)
    for (int i = 0; i < 256; ++i) {
      // Declarators of one declaration are initialised in order, so the random bytes go to red,
      // green, blue in that order. As arguments of one call their order would be unspecified, and
      // a seed would not fix the palette.
      const PLBYTE r = greyPalette ? PLBYTE(i) : PLBYTE((*rng)()), g = greyPalette ? r : PLBYTE((*rng)()),
                   b = greyPalette ? r : PLBYTE((*rng)());
      s.SetPaletteEntry(PLBYTE(i), r, g, b, PLBYTE((*rng)()));  // the fourth byte is not alpha
    }
  // Every byte random, the fourth of a 32-bit pixel too.
  for (int y = 0; y < height; ++y)
    for (int i = 0; i < width * bits / 8; ++i) s.GetLineArray()[y][i] = PLBYTE((*rng)());
  return s;
}

// What the drawing layer drew for every halftone stretch before: the
// painter's smooth drawImage into a copy of the target.
std::vector<PLBYTE> PainterStretch(PLDIBSection& source, const QRect& from, int width, int height, const QRect& to) {
  QImage target(width, height, QImage::Format_RGB32);
  target.fill(kShrinkBackground);
  {
    // The inner block destroys the painter, which ends the painting, before the rows are read.
    QPainter p(&target);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(to, GdiBitmapView(source.GetHandle()), from);
  }
  std::vector<PLBYTE> rows;
  // Only 4 * width bytes of a row are copied, so padding at its end never enters the comparison.
  for (int y = 0; y < height; ++y) rows.insert(rows.end(), target.constScanLine(y), target.constScanLine(y) + 4 * width);
  return rows;
}

// The same stretch through a memory context, as the products draw it.
std::vector<PLBYTE> ContextStretch(PLDIBSection& source, const QRect& from, int width, int height, const QRect& to) {
  PLDIBSection target;
  target.Create(width, height, PF::X8B8G8R8);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) reinterpret_cast<QRgb*>(target.GetLineArray()[y])[x] = kShrinkBackground;
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, target.GetHandle());
  SetStretchBltMode(dc, HALFTONE);
  // StretchDrawRect is given edges one past the last pixel, while QRect::right() is left + width -
  // 1, hence the + 1. QRect(5, 7, 50, 33) is passed as 5, 7, 55, 40.
  if (from == QRect(0, 0, source.GetWidth(), source.GetHeight()))
    EXPECT_NE(source.StretchDraw(dc, to.x(), to.y(), to.width(), to.height(), SRCCOPY), 0);
  else
    EXPECT_NE(source.StretchDrawRect(dc, to.left(), to.top(), to.right() + 1, to.bottom() + 1, from.left(), from.top(),
                                     from.right() + 1, from.bottom() + 1, SRCCOPY),
              0);
  SelectObject(dc, old);
  DeleteDC(dc);
  std::vector<PLBYTE> rows;
  for (int y = 0; y < height; ++y) rows.insert(rows.end(), target.GetLineArray()[y], target.GetLineArray()[y] + 4 * width);
  return rows;
}

TEST(HalftoneShrink, DrawsWhatThePainterDrawsForEveryDepthSizeAndDivisor) {
  struct Source {
    int bits;
    bool grey;
  } sources[] = {{8, true}, {8, false}, {24, false}, {32, false}};
  // Odd sizes, none a whole multiple of every divisor; the widest shrinks by
  // two to more than one of the painter's 2048-pixel span pieces.
  const QSize sizes[] = {{7, 5}, {33, 41}, {101, 77}, {4503, 9}};
  std::mt19937 rng(20261213);
  for (const Source& s : sources)
    for (const QSize& size : sizes) {
      PLDIBSection source = RandomSection(size.width(), size.height(), s.bits, s.grey, &rng);
      const QRect whole(0, 0, size.width(), size.height());
      for (int divisor = 1; divisor <= 5; ++divisor) {
        const QRect to(1, 2, std::max(1, size.width() / divisor), std::max(1, size.height() / divisor));
        // Leaves two columns and one row of background past the picture. A 7 x 5 source with
        // divisor 2 goes to 3 x 2 at (1, 2), so right() and bottom() are 3 and the target is 6 x
        // 5.
        const int width = to.right() + 3, height = to.bottom() + 2;
        const std::string name = std::to_string(s.bits) + (s.grey ? " grey " : " ") + std::to_string(size.width()) +
                                 "x" + std::to_string(size.height()) + " / " + std::to_string(divisor);
        EXPECT_EQ(ContextStretch(source, whole, width, height, to), PainterStretch(source, whole, width, height, to))
            << name;
        // The fast road does take the palette and 24-bit shrinks.
        std::vector<uchar> scratch(std::size_t(width) * height * 4);
        const bool taken = GdiShrinkHalftone(GdiBitmapView(source.GetHandle()), whole, scratch.data(), width * 4,
                                             QSize(width, height), to);
        // The direct call has to decline 32-bit sources, and at divisor 1 the other depths too,
        // because both sides must get smaller. The drawing compared above must match in either
        // case.
        EXPECT_EQ(taken, s.bits != 32 && to.width() < size.width() && to.height() < size.height()) << name;
      }
    }
}

// Only the pictures are compared here, so a case that GdiShrinkHalftone declines has to match the
// painter as well.
TEST(HalftoneShrink, DrawsWhatThePainterDrawsForPartsOfTheSourceAndUnevenScales) {
  std::mt19937 rng(7);
  for (int bits : {8, 24}) {
    PLDIBSection source = RandomSection(61, 47, bits, false, &rng);
    const struct {
      QRect from, to;
    } cases[] = {
        {QRect(0, 0, 61, 47), QRect(0, 0, 40, 31)},   // two thirds
        {QRect(0, 0, 61, 47), QRect(3, 1, 60, 30)},   // hardly narrower
        {QRect(5, 7, 50, 33), QRect(2, 2, 17, 11)},   // a part, off the origin
        {QRect(60, 46, 1, 1), QRect(0, 0, 1, 1)},     // one pixel: not a shrink
        {QRect(0, 0, 61, 47), QRect(0, 0, 61, 20)},   // only shorter
        {QRect(0, 0, 61, 47), QRect(0, 0, 1, 1)},     // to a single pixel
    };
    for (const auto& c : cases) {
      const int width = c.to.right() + 2, height = c.to.bottom() + 2;
      EXPECT_EQ(ContextStretch(source, c.from, width, height, c.to), PainterStretch(source, c.from, width, height, c.to))
          << bits << " bits, to " << c.to.width() << "x" << c.to.height();
    }
  }
}

TEST(HalftoneShrink, LeavesWhatItCannotDrawAsThePainterToThePainter) {
  std::mt19937 rng(3);
  PLDIBSection grey = RandomSection(20, 20, 8, true, &rng);
  const QImage view = GdiBitmapView(grey.GetHandle());
  // Ten lines of ten 4-byte pixels, hence the stride of 40 below. The marker byte is looked for at
  // the end, to show that no refused call wrote anything.
  std::vector<uchar> target(10 * 10 * 4, 0xAB);
  const QSize size(10, 10);
  // Outside the target, outside the source, an enlargement, a translucent palette.
  EXPECT_FALSE(GdiShrinkHalftone(view, QRect(0, 0, 20, 20), target.data(), 40, size, QRect(5, 5, 6, 6)));
  EXPECT_FALSE(GdiShrinkHalftone(view, QRect(10, 10, 11, 11), target.data(), 40, size, QRect(0, 0, 5, 5)));
  EXPECT_FALSE(GdiShrinkHalftone(view.copy(0, 0, 4, 4), QRect(0, 0, 4, 4), target.data(), 40, size, QRect(0, 0, 8, 8)));
  QImage translucent = view.copy();
  translucent.setColor(3, qRgba(1, 2, 3, 4));
  EXPECT_FALSE(GdiShrinkHalftone(translucent, QRect(0, 0, 20, 20), target.data(), 40, size, QRect(0, 0, 10, 10)));
  EXPECT_FALSE(GdiShrinkHalftone(view, QRect(0, 0, 20, 20), nullptr, 40, size, QRect(0, 0, 10, 10)));
  for (uchar b : target) ASSERT_EQ(b, 0xAB);
}

}  // namespace
