#include "imaging/PLWEMFDecoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "imaging/PLAnyBmp.h"
#include "imaging/PLAnyPicDecoder.h"
#include "imaging/PLDataSource.h"
#include "imaging/PLTextException.h"
#include "imaging/PLWinBmp.h"
#include "tests/imaging/ImageFileSupport.h"
#include "tests/platform/MetafileSupport.h"
#include "tests/platform/TempFolder.h"

namespace {

void Write(const std::string& path, const std::vector<BYTE>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<BYTE> RecordedEmf(bool drawSomething) {
  HDC dc = CreateEnhMetaFile(nullptr, nullptr, nullptr, nullptr);
  if (drawSomething) {
    HBRUSH b = CreateSolidBrush(RGB(255, 0, 0));
    SelectObject(dc, b);
    SelectObject(dc, GetStockObject(NULL_PEN));
    Rectangle(dc, 0, 0, 41, 21);
    SelectObject(dc, GetStockObject(WHITE_BRUSH));
    DeleteObject(b);
  }
  HENHMETAFILE m = CloseEnhMetaFile(dc);
  std::vector<BYTE> bytes = metafile_test::Bytes(m);
  DeleteEnhMetaFile(m);
  return bytes;
}

TEST(WEMFDecoder, PlaceableMetafilesTakeTheirSizeFromBoxAndUnitsPerInch) {
  TempFolder dir;
  metafile_test::WmfBuilder w;
  w.Add(META_SETWINDOWEXT, {720, 1440});
  w.Add(META_CREATEBRUSHINDIRECT, {0, 0, 0xFF, 0});
  w.Add(META_SELECTOBJECT, {0});
  w.Add(META_RECTANGLE, {720, 720, 0, 0});
  Write(dir / "chart.wmf", w.Bytes(true, 1440, 720, 1440));
  PLAnyPicDecoder d;
  PLAnyBmp bmp;
  d.DecodeFile(dir / "chart.wmf", &bmp);
  EXPECT_EQ(d.GetFileFormat(), PLAnyPicDecoder::PL_FT_WMF);
  EXPECT_EQ(bmp.GetWidth(), 96);
  EXPECT_EQ(bmp.GetHeight(), 48);
  EXPECT_EQ(bmp.GetPixelFormat(), PLPixelFormat::B8G8R8A8);
  const PLPixel32 inside = bmp.GetLineArray32()[20][20], outside = bmp.GetLineArray32()[20][70];
  EXPECT_EQ(inside.b, 255);
  EXPECT_EQ(inside.r, 0);
  EXPECT_EQ(outside.r, 255);
  EXPECT_EQ(outside.g, 255);
}

TEST(WEMFDecoder, AnEmptyFrameDecodesAsAWhiteDefaultSizedBitmap) {
  TempFolder dir;
  Write(dir / "empty.emf", RecordedEmf(false));
  PLAnyPicDecoder d;
  PLWinBmp bmp;
  d.DecodeFile(dir / "empty.emf", &bmp);
  ASSERT_EQ(bmp.GetWidth(), 320);
  ASSERT_EQ(bmp.GetHeight(), 200);
  for (int y : {0, 199})
    for (int x : {0, 319}) EXPECT_EQ(bmp.GetLineArray32()[y][x].g, 255);
}

TEST(WEMFDecoder, TheNameDecidesEnhancedWhetherNarrowOrWide) {
  TempFolder dir;
  const std::vector<BYTE> emf = RecordedEmf(true);
  Write(dir / "drawing.emf", emf);
  Write(dir / "DRAWING.EMF.bak", emf);
  Write(dir / "drawing.wmf", emf);
  for (const char* name : {"drawing.emf", "DRAWING.EMF.bak"}) {
    PLAnyPicDecoder d;
    PLAnyBmp bmp;
    d.DecodeFile(dir / name, &bmp);
    EXPECT_EQ(d.GetFileFormat(), PLAnyPicDecoder::PL_FT_EMF) << name;
    // A frame of 40 pixels, inclusive, stored in 0.01 mm: the integer
    // arithmetic of the size gives one pixel less, as on Windows.
    EXPECT_EQ(bmp.GetWidth(), 39) << name;
    EXPECT_EQ(bmp.GetLineArray32()[5][5].r, 255) << name;
    EXPECT_EQ(bmp.GetLineArray32()[5][5].g, 0) << name;
  }
  // A source named by a wide string.
  for (const wchar_t* name : {L"drawing.emf", L"Zeichnung.Emf"}) {
    PLMemSource source;
    ASSERT_EQ(source.Open(emf.data(), int(emf.size())), 0);
    source.InitNameW(name, int(emf.size()));
    PLWEMFDecoder d;
    ASSERT_NO_THROW(d.Open(&source));
    EXPECT_EQ(d.GetWidth(), 39);
    d.Close();
  }
  // The same bytes named as a Windows metafile are no Windows metafile.
  PLAnyPicDecoder d;
  PLAnyBmp bmp;
  try {
    d.DecodeFile(dir / "drawing.wmf", &bmp);
    ADD_FAILURE();
  } catch (const PLTextException& e) {
    EXPECT_EQ(e.GetCode(), 6);
  }
  EXPECT_EQ(d.GetDataSource(), nullptr);
}

// Metafiles that LibreOffice writes from a drawing of a red square and a
// blue disc side by side, decoded and compared with the drawing.
TEST(WEMFDecoder, MetafilesWrittenByLibreOfficeShowTheirDrawing) {
  if (RunTool("command -v soffice") != 0) GTEST_SKIP() << "soffice is not installed";
  TempFolder dir;
  {
    std::ofstream svg(dir / "shapes.svg");
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"100\" viewBox=\"0 0 200 100\">"
           "<rect x=\"0\" y=\"0\" width=\"100\" height=\"100\" fill=\"#ff0000\"/>"
           "<circle cx=\"150\" cy=\"50\" r=\"50\" fill=\"#0000ff\"/></svg>\n";
  }
  const std::string soffice = "cd " + Quote(dir.path()) + " && soffice -env:UserInstallation=file://" + dir.path() +
                              "/profile --headless --convert-to ";
  ASSERT_EQ(RunTool(soffice + "wmf shapes.svg"), 0);
  ASSERT_EQ(RunTool(soffice + "emf shapes.svg"), 0);
  for (const char* name : {"shapes.wmf", "shapes.emf"}) {
    PLAnyPicDecoder d;
    PLAnyBmp bmp;
    ASSERT_NO_THROW(d.DecodeFile(dir / name, &bmp)) << name;
    ASSERT_GT(bmp.GetWidth(), 100) << name;
    ASSERT_GT(bmp.GetHeight(), 40) << name;
    // Cells away from the shapes' edges, in the drawing's coordinates.
    int agree = 0, cells = 0;
    for (int cy = 0; cy < 10; ++cy)
      for (int cx = 0; cx < 20; ++cx) {
        const double x = cx * 10 + 5, y = cy * 10 + 5;
        const double disc = std::hypot(x - 150, y - 50);
        if (std::abs(x - 100) < 8 || std::abs(disc - 50) < 8) continue;
        const char want = x < 100 ? 'r' : disc < 50 ? 'b' : 'w';
        const PLPixel32 p = bmp.GetLineArray32()[int(y / 100 * bmp.GetHeight())][int(x / 200 * bmp.GetWidth())];
        const char got = p.r > 200 && p.g > 200 && p.b > 200 ? 'w' : p.r > 200 ? 'r' : p.b > 200 ? 'b' : '?';
        ++cells;
        agree += got == want;
      }
    EXPECT_GE(agree, cells * 95 / 100) << name << ": " << agree << " of " << cells;
  }
}

}  // namespace
