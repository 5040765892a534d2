/*
 * Checks drawing through the GDI-style interface on DIB sections by reading the pixels back from
 * their memory. A Canvas selects the section into a memory context, drawing calls go through that
 * context, and the destructor puts the old object back. Tests on palette bitmaps read their pixels
 * after the Canvas has gone, because painted colours become indices at a flush. Rectangles leave
 * out their right and bottom edges, which the expected ranges rely on.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "imaging/PLAnyBmp.h"
#include "imaging/PLDIBSection.h"
#include "imaging/PLFilterFill.h"
#include "imaging/PLFilterQuantize.h"
#include "imaging/PLWinBmp.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiQt.h"

namespace {

using PF = PLPixelFormat;

PLPixel32 Px(int r, int g, int b) { return PLPixel32(PLBYTE(r), PLBYTE(g), PLBYTE(b), 255); }

// Leaves out alpha, so the checks do not depend on what drawing puts in the fourth byte.
bool SameColour(PLPixel32 a, PLPixel32 b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// A memory context drawing into a DIB section for the test's scope.
class Canvas {
 public:
  // The section must not be selected into another context at the time, or SelectObject fails and
  // drawing has no target. Re-creating the section while the Canvas lives takes the target away as
  // well.
  explicit Canvas(PLDIBSection& dib) : m_dc(CreateCompatibleDC(nullptr)) {
    m_old = SelectObject(m_dc, dib.GetHandle());
  }
  ~Canvas() {
    // The old object goes back before the context is deleted, which releases the section for
    // another context.
    SelectObject(m_dc, m_old);
    DeleteDC(m_dc);
  }
  HDC dc() const { return m_dc; }

 private:
  HDC m_dc;
  HGDIOBJ m_old;
};

PLDIBSection Section32(int w, int h, PLPixel32 fill) {
  PLDIBSection d;
  d.Create(w, h, PF::X8B8G8R8);
  d.ApplyFilter(PLFilterFill<PLPixel32>(fill));
  return d;
}

TEST(Drawing, BlitCopiesPixelByPixel) {
  PLDIBSection src;
  src.Create(3, 2, PF::X8B8G8R8);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) src.GetLineArray32()[y][x] = Px(10 * x, 20 * y, 7);
  PLDIBSection dst = Section32(6, 5, Px(1, 1, 1));
  // A null target is answered with 0; a BlitTo that copies gives non-zero.
  EXPECT_EQ(src.BlitTo(nullptr, 0, 0), 0);
  EXPECT_NE(src.BlitTo(&dst, 2, 1), 0);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
      const PLPixel32 want = inside ? Px(10 * (x - 2), 20 * (y - 1), 7) : Px(1, 1, 1);
      EXPECT_TRUE(SameColour(dst.GetLineArray32()[y][x], want)) << x << "," << y;
    }
  // Here 0 accompanies a copy that did take place, unlike BlitTo. The source rectangle (1,1)-(3,2)
  // is two pixels wide and one high, so row 1 of the target stays as it was.
  EXPECT_EQ(src.BlitRectTo(&dst, 0, 0, 1, 1, 3, 2), 0);
  EXPECT_TRUE(SameColour(dst.GetLineArray32()[0][0], Px(10, 20, 7)));
  EXPECT_TRUE(SameColour(dst.GetLineArray32()[0][1], Px(20, 20, 7)));
  EXPECT_TRUE(SameColour(dst.GetLineArray32()[1][0], Px(1, 1, 1)));
}

TEST(Drawing, ColorOnColorStretchIsNearest) {
  PLDIBSection src;
  src.Create(2, 2, PF::X8B8G8R8);
  const PLPixel32 c[2][2] = {{Px(255, 0, 0), Px(0, 255, 0)}, {Px(0, 0, 255), Px(9, 9, 9)}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) src.GetLineArray32()[y][x] = c[y][x];
  PLDIBSection dst = Section32(6, 6, Px(0, 0, 0));
  {
    Canvas canvas(dst);
    SetStretchBltMode(canvas.dc(), COLORONCOLOR);
    // Draws 2 x 2 onto 4 x 4 at (1,1), so each source pixel becomes a 2 x 2 block: target x 3
    // shows column (3 - 1) / 2 = 1.
    EXPECT_NE(src.StretchDraw(canvas.dc(), 1, 1, 4, 4), 0);
  }
  for (int y = 1; y < 5; ++y)
    for (int x = 1; x < 5; ++x)
      EXPECT_TRUE(SameColour(dst.GetLineArray32()[y][x], c[(y - 1) / 2][(x - 1) / 2])) << x << "," << y;
  EXPECT_TRUE(SameColour(dst.GetLineArray32()[0][0], Px(0, 0, 0)));
  EXPECT_TRUE(SameColour(dst.GetLineArray32()[5][5], Px(0, 0, 0)));
}

TEST(Drawing, HalftoneStretchIsSmooth) {
  PLDIBSection src;
  src.Create(2, 1, PF::X8B8G8R8);
  src.GetLineArray32()[0][0] = Px(0, 0, 0);
  src.GetLineArray32()[0][1] = Px(255, 255, 255);
  PLDIBSection dst = Section32(16, 1, Px(0, 0, 0));
  {
    Canvas canvas(dst);
    SetStretchBltMode(canvas.dc(), HALFTONE);
    src.StretchDraw(canvas.dc(), 0, 0, 16, 1);
  }
  int between = 0;
  for (int x = 0; x < 16; ++x) {
    const int v = dst.GetLineArray32()[0][x].r;
    if (v > 10 && v < 245) ++between;
    if (x > 0) {
      EXPECT_GE(v, dst.GetLineArray32()[0][x - 1].r);
    }
  }
  // Nearest sampling would leave pure black and white and count 0 here.
  EXPECT_GT(between, 2);
}

TEST(Drawing, PackedDibIsDrawnTheRightWayUp) {
  PLWinBmp win;
  win.Create(3, 3, PF::B8G8R8);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) win.GetLineArray24()[y][x] = PLPixel24(PLBYTE(100 + x), PLBYTE(10 * y), 0);
  PLDIBSection dst = Section32(8, 8, Px(0, 0, 0));
  {
    Canvas canvas(dst);
    SetStretchBltMode(canvas.dc(), COLORONCOLOR);
    EXPECT_NE(win.DrawAt(canvas.dc(), 0, 0), 0);
    EXPECT_NE(win.DrawSourceRect(canvas.dc(), 4, 0, 1, 1, 3, 3), 0);
    // Both rectangles are given as left, top, right, bottom, target first. A 2 x 2 source goes to
    // 4 x 4.
    EXPECT_NE(win.StretchDrawRect(canvas.dc(), 4, 4, 8, 8, 0, 1, 2, 3), 0);
    // 3 x 1.5 truncates to 4 pixels square, at (0,3)-(4,7).
    EXPECT_NE(win.StretchDrawByFactor(canvas.dc(), 0, 3, 1.5), 0);
  }
  EXPECT_TRUE(SameColour(dst.GetLineArray32()[3][0], Px(100, 0, 0)));
  // Last pixel of the 4 x 4 area at (0,3): it must show the source's last column and row, (2,2).
  EXPECT_TRUE(SameColour(dst.GetLineArray32()[6][3], Px(102, 20, 0)));
  // One column past that area; rounding 4.5 up to 5 would have coloured it.
  EXPECT_TRUE(SameColour(dst.GetLineArray32()[3][4], Px(0, 0, 0)));
  EXPECT_TRUE(SameColour(dst.GetLineArray32()[7][0], Px(0, 0, 0)));
  // Row 0 has green 0 and row 2 has 20, so a picture drawn upside down would show here.
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_TRUE(SameColour(dst.GetLineArray32()[y][x], Px(100 + x, 10 * y, 0)));
  }
  // The source rectangle (1,1)-(3,3) at (4,0).
  EXPECT_TRUE(SameColour(dst.GetLineArray32()[0][4], Px(101, 10, 0)));
  EXPECT_TRUE(SameColour(dst.GetLineArray32()[1][5], Px(102, 20, 0)));
  EXPECT_TRUE(SameColour(dst.GetLineArray32()[2][4], Px(0, 0, 0)));
  // (0,1)-(2,3) doubled into (4,4)-(8,8).
  EXPECT_TRUE(SameColour(dst.GetLineArray32()[4][4], Px(100, 10, 0)));
  // (7,7) lies 3 into the doubled area: column 0 + 3 / 2 = 1 and row 1 + 3 / 2 = 2, hence (101,
  // 20).
  EXPECT_TRUE(SameColour(dst.GetLineArray32()[7][7], Px(101, 20, 0)));
  EXPECT_TRUE(SameColour(dst.GetLineArray32()[6][5], Px(100, 20, 0)));
}

TEST(Drawing, FillsPensAndShapes) {
  PLDIBSection dst = Section32(10, 10, Px(255, 255, 255));
  {
    Canvas canvas(dst);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    RECT r{1, 1, 3, 4};
    EXPECT_EQ(FillRect(canvas.dc(), &r, red), 1);
    HPEN blue = CreatePen(PS_SOLID, 1, RGB(0, 0, 255));
    HGDIOBJ oldPen = SelectObject(canvas.dc(), blue);
    // With the null brush Rectangle draws the outline alone, and the inside must stay white.
    HGDIOBJ oldBrush = SelectObject(canvas.dc(), GetStockObject(NULL_BRUSH));
    EXPECT_TRUE(Rectangle(canvas.dc(), 4, 4, 8, 7));
    MoveToEx(canvas.dc(), 0, 9, nullptr);
    EXPECT_TRUE(LineTo(canvas.dc(), 5, 9));
    // Pens and brushes have to leave the context before they are deleted, so the old ones go back
    // first.
    SelectObject(canvas.dc(), oldPen);
    SelectObject(canvas.dc(), oldBrush);
    DeleteObject(blue);
    DeleteObject(red);
  }
  auto at = [&](int x, int y) { return dst.GetLineArray32()[y][x]; };
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      PLPixel32 want = Px(255, 255, 255);
      if (x >= 1 && x < 3 && y >= 1 && y < 4) want = Px(255, 0, 0);
      // Rectangle(4, 4, 8, 7) has its last column at 7 and its last row at 6.
      const bool outline = x >= 4 && x <= 7 && y >= 4 && y <= 6 && (x == 4 || x == 7 || y == 4 || y == 6);
      if (outline) want = Px(0, 0, 255);
      if (y == 9 && x < 5) want = Px(0, 0, 255);  // the end point is left out
      EXPECT_TRUE(SameColour(at(x, y), want)) << x << "," << y;
    }
}

TEST(Drawing, PaletteBitmapIsPaintedThroughThirtyTwoBits) {
  PLDIBSection eight;
  eight.Create(6, 4, PF::I8);
  // Entries 200 and 10 hold the same colour: pixels the drawing does not touch keep their index.
  eight.SetPaletteEntry(10, 200, 200, 200, 255);
  eight.ApplyFilter(PLFilterFill<PLPixel8>(PLPixel8(10)));
  {
    Canvas canvas(eight);
    // Not a grey, so the flush has to look for the closest palette entry; in the default grey
    // palette that is index 90, 2 away in green and in blue.
    HBRUSH b = CreateSolidBrush(RGB(90, 92, 88));
    RECT r{0, 0, 2, 2};
    FillRect(canvas.dc(), &r, b);
    EXPECT_EQ(GetPixel(canvas.dc(), 0, 0), RGB(90, 92, 88));  // the painted colour until the flush
    DeleteObject(b);
  }
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(eight.GetLineArray()[y][x], (x < 2 && y < 2) ? 90 : 10) << x << "," << y;

  PLDIBSection one;
  one.Create(16, 2, PF::L1);
  {
    Canvas canvas(one);
    PatBlt(canvas.dc(), 3, 0, 2, 1, WHITENESS);
  }
  // Pixels 3 and 4 are bits 0x10 and 0x08. White is a set bit in the palette that Create sets up.
  EXPECT_EQ(one.GetLineArray()[0][0], 0x18);
  EXPECT_EQ(one.GetLineArray()[1][0], 0x00);
}

TEST(Drawing, QuantisedPalettesDisplayOpaque) {
  // The quantiser's palettes carry alpha 0; drawn, they must still show.
  PLAnyBmp src;
  src.Create(4, 4, PF::X8R8G8B8);
  src.ApplyFilter(PLFilterFill<PLPixel32>(Px(255, 0, 0)));
  PLDIBSection eight;
  eight.SetQuantizationMode(0, 2);
  eight.CopyInFormat(src, PF::I8);
  // Guards the premise: if the quantiser's entry were opaque, the checks below would prove nothing
  // about alpha.
  ASSERT_EQ(eight.GetPalette()[eight.GetLineArray()[0][0]].a, 0);
  const QImage view = GdiBitmapView(eight.GetHandle());
  EXPECT_EQ(qAlpha(view.pixel(1, 1)), 255);
  EXPECT_EQ(qRed(view.pixel(1, 1)), 255);
  PLDIBSection dst = Section32(4, 4, Px(0, 0, 0));
  eight.BlitTo(&dst, 0, 0);
  EXPECT_TRUE(SameColour(dst.GetLineArray32()[2][2], Px(255, 0, 0)));
}

TEST(Drawing, SixteenAndTwentyFourBitTargets) {
  for (const PF& pf : {PF::B5G5R5X1, PF::B8G8R8}) {
    PLDIBSection dib;
    dib.Create(4, 2, pf);
    {
      Canvas canvas(dib);
      // Multiples of 8 lose nothing in five bits per channel, so both depths must return the same
      // colour.
      HBRUSH b = CreateSolidBrush(RGB(248, 8, 16));
      RECT r{1, 0, 3, 1};
      FillRect(canvas.dc(), &r, b);
      DeleteObject(b);
    }
    PLAnyBmp wide;
    wide.CopyInFormat(dib, PF::X8R8G8B8);
    EXPECT_TRUE(SameColour(wide.GetLineArray32()[0][1], Px(248, 8, 16))) << pf.GetName();
    EXPECT_TRUE(SameColour(wide.GetLineArray32()[0][0], Px(0, 0, 0))) << pf.GetName();
    EXPECT_TRUE(SameColour(wide.GetLineArray32()[1][1], Px(0, 0, 0))) << pf.GetName();
  }
}

TEST(Drawing, TextWithFontAndAlignment) {
  PLDIBSection dst = Section32(120, 60, Px(255, 255, 255));
  LOGFONT lf;
  // A negative height asks for the character height without internal leading, so the cell measured
  // below is at least 16 high.
  lf.lfHeight = -16;
  lf.lfWeight = FW_BOLD;
  lf.lfFaceName = "DejaVu Sans";
  HFONT font = CreateFontIndirect(&lf);
  SIZE extent;
  {
    Canvas canvas(dst);
    HGDIOBJ old = SelectObject(canvas.dc(), font);
    SetBkMode(canvas.dc(), TRANSPARENT);
    SetTextColor(canvas.dc(), RGB(0, 0, 0));
    ASSERT_TRUE(GetTextExtentPoint32(canvas.dc(), "W", 1, &extent));
    // The reference point is the middle of the cell's top edge at (30, 10); further down it is the
    // middle of the bottom edge at (90, 50).
    SetTextAlign(canvas.dc(), TA_CENTER | TA_TOP);
    EXPECT_TRUE(TextOut(canvas.dc(), 30, 10, "W", 1));
    SetTextAlign(canvas.dc(), TA_CENTER | TA_BOTTOM);
    EXPECT_TRUE(TextOut(canvas.dc(), 90, 50, "W", 1));
    SelectObject(canvas.dc(), old);
  }
  DeleteObject(font);
  EXPECT_GT(extent.cx, 8);
  EXPECT_GE(extent.cy, 16);
  // The dark pixels of each glyph, by half of the bitmap.
  int top[2] = {1000, 1000}, bottom[2] = {-1, -1}, left[2] = {1000, 1000}, right[2] = {-1, -1};
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 120; ++x)
      if (dst.GetLineArray32()[y][x].r < 128) {
        // The glyphs are centred at 30 and 90, so x = 60 splits them.
        const int h = x < 60 ? 0 : 1;
        top[h] = std::min(top[h], y);
        bottom[h] = std::max(bottom[h], y);
        left[h] = std::min(left[h], x);
        right[h] = std::max(right[h], x);
      }
  // -1 means that no dark pixel was found, and the limits below would then be meaningless.
  ASSERT_GE(bottom[0], 0);
  ASSERT_GE(bottom[1], 0);
  EXPECT_GE(top[0], 10);
  EXPECT_LE(top[0], 16);
  // The cell's bottom edge is at 50 and is itself left out.
  EXPECT_LT(bottom[1], 50);
  EXPECT_GE(bottom[1], 40);
  // W is close to symmetric, so the middle of its ink lies near the middle of the cell.
  EXPECT_NEAR((left[0] + right[0]) / 2.0, 30, 2);
  EXPECT_NEAR((left[1] + right[1]) / 2.0, 90, 2);
}

TEST(Drawing, OpaqueTextFillsItsCell) {
  PLDIBSection dst = Section32(60, 30, Px(255, 255, 255));
  {
    Canvas canvas(dst);
    SetBkMode(canvas.dc(), OPAQUE);
    SetBkColor(canvas.dc(), RGB(0, 255, 0));
    SetTextColor(canvas.dc(), RGB(0, 0, 0));
    TextOut(canvas.dc(), 2, 2, "ii", 2);
  }
  // Inside the text cell but off the strokes, so the background colour shows; (2,1) lies just
  // above the cell and stays white.
  EXPECT_TRUE(SameColour(dst.GetLineArray32()[3][2], Px(0, 255, 0)));
  EXPECT_TRUE(SameColour(dst.GetLineArray32()[1][2], Px(255, 255, 255)));
}

TEST(Drawing, HandlesFailSafely) {
  PLDIBSection dib;
  dib.Create(4, 4, PF::X8B8G8R8);
  HDC dc = CreateCompatibleDC(nullptr);
  RECT r{0, 0, 2, 2};
  HBRUSH b = CreateSolidBrush(RGB(1, 2, 3));
  EXPECT_EQ(FillRect(dc, &r, b), 0);  // nothing selected yet
  SelectObject(dc, dib.GetHandle());
  // A second context cannot take a selected bitmap.
  HDC other = CreateCompatibleDC(nullptr);
  EXPECT_EQ(SelectObject(other, dib.GetHandle()), nullptr);
  EXPECT_EQ(FillRect(dc, &r, b), 1);
  // Re-creating the bitmap frees the selected handle: the context lets go of it.
  dib.Create(8, 8, PF::X8B8G8R8);
  EXPECT_EQ(FillRect(dc, &r, b), 0);
  EXPECT_FALSE(BitBlt(dc, 0, 0, 2, 2, other, 0, 0, SRCCOPY));
  EXPECT_FALSE(BitBlt(nullptr, 0, 0, 2, 2, dc, 0, 0, SRCCOPY));
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), 96);
  // The screen context answers queries but takes no drawing.
  EXPECT_FALSE(Rectangle(screen, 0, 0, 2, 2));
  // GetDC is paired with ReleaseDC, CreateCompatibleDC with DeleteDC.
  ReleaseDC(nullptr, screen);
  DeleteObject(b);
  DeleteDC(other);
  DeleteDC(dc);
}

TEST(Drawing, ExtremeCoordinatesAndFactorsDrawNothing) {
  PLDIBSection target = Section32(8, 8, Px(1, 1, 1));
  PLDIBSection source = Section32(4, 4, Px(200, 100, 50));
  PLWinBmp plain;
  plain.Create(4, 4, PF::X8B8G8R8);
  Canvas canvas(target);
  constexpr int lo = INT32_MIN, hi = INT32_MAX;
  // Runs the two bitmap kinds through the same calls by way of their common PLWinBmp type.
  for (PLWinBmp* bmp : std::initializer_list<PLWinBmp*>{&source, &plain}) {
    for (double factor : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -2.0})
      EXPECT_EQ(bmp->StretchDrawByFactor(canvas.dc(), 0, 0, factor), 0) << factor;
    // An extent of hi - lo is 4294967295, beyond an int, so working it out in int would overflow.
    EXPECT_EQ(bmp->StretchDrawRect(canvas.dc(), lo, lo, hi, hi, 0, 0, 4, 4), 0);
    EXPECT_EQ(bmp->StretchDrawRect(canvas.dc(), 0, 0, 4, 4, lo, lo, hi, hi), 0);
    EXPECT_EQ(bmp->DrawSourceRect(canvas.dc(), 0, 0, lo, lo, hi, hi), 0);
    // Here the position plus the size overflows instead.
    EXPECT_EQ(bmp->StretchDraw(canvas.dc(), hi, hi, hi, hi), 0);
  }
  RECT r{lo, lo, hi, hi};
  HBRUSH b = CreateSolidBrush(RGB(9, 9, 9));
  EXPECT_EQ(FillRect(canvas.dc(), &r, b), 0);
  DeleteObject(b);
  EXPECT_FALSE(Rectangle(canvas.dc(), lo, lo, hi, hi));
  EXPECT_FALSE(Ellipse(canvas.dc(), lo, lo, hi, hi));
  EXPECT_FALSE(PatBlt(canvas.dc(), hi, hi, hi, hi, BLACKNESS));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_TRUE(SameColour(target.GetLineArray32()[y][x], Px(1, 1, 1)));
  // Ordinary drawing still works afterwards.
  EXPECT_NE(source.StretchDrawByFactor(canvas.dc(), 0, 0, 2.0), 0);
  EXPECT_TRUE(SameColour(target.GetLineArray32()[7][7], Px(200, 100, 50)));
}

TEST(Drawing, BlitRasterOperations) {
  // With these bit patterns or, and and xor give different bytes: for red, 0x0F | 0x33 is 0x3F, &
  // gives 0x03 and ^ gives 0x3C.
  const PLPixel32 d = Px(0x0F, 0xF0, 0x55), sc = Px(0x33, 0x3C, 0xAA);
  const struct {
    DWORD rop;
    PLPixel32 want;
  } cases[] = {
      {SRCCOPY, sc},
      {SRCPAINT, Px(0x3F, 0xFC, 0xFF)},
      {SRCAND, Px(0x03, 0x30, 0x00)},
      {SRCINVERT, Px(0x3C, 0xCC, 0xFF)},
      {BLACKNESS, Px(0, 0, 0)},
      {WHITENESS, Px(255, 255, 255)},
      {DSTINVERT, Px(0xF0, 0x0F, 0xAA)},
      {PATCOPY, Px(255, 255, 255)},  // a new context's brush is white
  };
  PLDIBSection src = Section32(2, 1, sc);
  for (const auto& c : cases) {
    PLDIBSection dst = Section32(4, 1, d);
    // The source is two pixels wide and lands on 1 and 2, so pixels 0 and 3 would show a spill.
    src.BlitTo(&dst, 1, 0, c.rop);
    for (int x = 0; x < 4; ++x)
      EXPECT_TRUE(SameColour(dst.GetLineArray32()[0][x], x == 1 || x == 2 ? c.want : d))
          << std::hex << c.rop << " pixel " << x;
  }
}

TEST(Drawing, SectionDrawOperationsPlaceEveryPixel) {
  PLDIBSection src;
  src.Create(3, 3, PF::X8B8G8R8);
  // Red encodes the column and green the row, so each pixel names its own source position.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) src.GetLineArray32()[y][x] = Px(50 * x + 5, 50 * y + 5, 99);
  const PLPixel32 bg = Px(1, 2, 3);
  PLDIBSection dst = Section32(12, 10, bg);
  {
    Canvas canvas(dst);
    SetStretchBltMode(canvas.dc(), COLORONCOLOR);
    EXPECT_NE(src.DrawAt(canvas.dc(), 0, 0), 0);
    EXPECT_NE(src.DrawSourceRect(canvas.dc(), 4, 0, 1, 1, 3, 3), 0);
    // Doubles 3 x 3 to 6 x 6, filling (0,4)-(6,10) down to the last row.
    EXPECT_NE(src.StretchDrawByFactor(canvas.dc(), 0, 4, 2.0), 0);
    EXPECT_NE(src.StretchDrawRect(canvas.dc(), 8, 0, 12, 4, 1, 1, 3, 3), 0);
  }
  auto source = [&](int x, int y) { return src.GetLineArray32()[y][x]; };
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) {
      PLPixel32 want = bg;
      if (x < 3 && y < 3) want = source(x, y);
      // Target (4,0) shows source (1,1), hence x - 3 and y + 1.
      if (x >= 4 && x < 6 && y < 2) want = source(x - 3, y + 1);
      if (x < 6 && y >= 4) want = source(x / 2, (y - 4) / 2);
      if (x >= 8 && y < 4) want = source(1 + (x - 8) / 2, 1 + y / 2);
      EXPECT_TRUE(SameColour(dst.GetLineArray32()[y][x], want)) << x << "," << y;
    }
}

TEST(Drawing, BrushesFillAndWidePensCoverTheirWidth) {
  PLDIBSection dst = Section32(20, 12, Px(255, 255, 255));
  {
    Canvas canvas(dst);
    HBRUSH green = CreateSolidBrush(RGB(0, 200, 0));
    HPEN red = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
    HGDIOBJ oldBrush = SelectObject(canvas.dc(), green);
    HGDIOBJ oldPen = SelectObject(canvas.dc(), red);
    EXPECT_TRUE(Rectangle(canvas.dc(), 1, 1, 6, 5));
    // PATCOPY paints with the selected brush and without an outline, unlike Rectangle.
    EXPECT_TRUE(PatBlt(canvas.dc(), 7, 1, 2, 2, PATCOPY));
    HPEN wide = CreatePen(PS_SOLID, 3, RGB(0, 0, 255));
    // The return value is the red pen, already held in red; oldPen is still the one to put back at
    // the end.
    SelectObject(canvas.dc(), wide);
    MoveToEx(canvas.dc(), 3, 9, nullptr);
    EXPECT_TRUE(LineTo(canvas.dc(), 16, 9));
    SelectObject(canvas.dc(), oldPen);
    SelectObject(canvas.dc(), oldBrush);
    DeleteObject(wide);
    DeleteObject(red);
    DeleteObject(green);
  }
  auto at = [&](int x, int y) { return dst.GetLineArray32()[y][x]; };
  const PLPixel32 white = Px(255, 255, 255), red = Px(255, 0, 0), green = Px(0, 200, 0), blue = Px(0, 0, 255);
  // Stops at row 6, since the wide line occupies rows 8 to 10.
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 10; ++x) {
      PLPixel32 want = white;
      if (x >= 1 && x <= 5 && y >= 1 && y <= 4) want = (x == 1 || x == 5 || y == 1 || y == 4) ? red : green;
      if (x >= 7 && x < 9 && y >= 1 && y < 3) want = green;
      EXPECT_TRUE(SameColour(at(x, y), want)) << x << "," << y;
    }
  // A 3-pixel pen covers the line's row and one each side along its length, and no more.
  for (int x = 4; x < 16; ++x) {
    // The line runs from 3 to 16; the columns checked lie inside it, so the shape of its ends is
    // left open.
    for (int y = 8; y <= 10; ++y) EXPECT_TRUE(SameColour(at(x, y), blue)) << x << "," << y;
    EXPECT_TRUE(SameColour(at(x, 7), white)) << x;
    EXPECT_TRUE(SameColour(at(x, 11), white)) << x;
  }
}

TEST(Drawing, DashedPensLeaveGaps) {
  for (int style : {PS_DASH, PS_DOT}) {
    PLDIBSection dst = Section32(64, 3, Px(255, 255, 255));
    {
      Canvas canvas(dst);
      HPEN pen = CreatePen(style, 1, RGB(0, 0, 0));
      HGDIOBJ old = SelectObject(canvas.dc(), pen);
      MoveToEx(canvas.dc(), 0, 1, nullptr);
      LineTo(canvas.dc(), 64, 1);
      SelectObject(canvas.dc(), old);
      DeleteObject(pen);
    }
    int ink = 0, runs = 0;
    for (int x = 0; x < 64; ++x) {
      const bool dark = dst.GetLineArray32()[1][x].r < 128;
      ink += dark;
      // A run starts at a dark pixel with a light one, or the bitmap's edge, to its left.
      if (dark && (x == 0 || dst.GetLineArray32()[1][x - 1].r >= 128)) ++runs;
    }
    // A solid line would give 64 dark pixels in a single run, so the upper limit and the run count
    // are what show the gaps.
    EXPECT_GT(ink, 10) << style;
    EXPECT_LT(ink, 56) << style;
    EXPECT_GE(runs, 4) << style;
  }
}


TEST(Drawing, ShrinkingKeepsSourceColoursOnlyWithColorOnColor) {
  // Alternate black and white columns, halved: nearest picks one of them, halftone blends.
  PLDIBSection src;
  src.Create(8, 1, PF::X8B8G8R8);
  for (int x = 0; x < 8; ++x) src.GetLineArray32()[0][x] = x % 2 ? Px(255, 255, 255) : Px(0, 0, 0);
  for (int mode : {COLORONCOLOR, HALFTONE}) {
    PLDIBSection dst = Section32(4, 1, Px(9, 9, 9));
    {
      Canvas canvas(dst);
      SetStretchBltMode(canvas.dc(), mode);
      EXPECT_NE(src.StretchDraw(canvas.dc(), 0, 0, 4, 1), 0);
    }
    // Each target pixel covers one black and one white column, whose mean is about 127; blending
    // must land between 64 and 192, nearest on 0 or 255.
    for (int x = 0; x < 4; ++x) {
      const int v = dst.GetLineArray32()[0][x].r;
      if (mode == COLORONCOLOR)
        EXPECT_TRUE(v == 0 || v == 255) << x << ": " << v;
      else
        EXPECT_TRUE(v > 64 && v < 192) << x << ": " << v;
    }
  }
}

}  // namespace
