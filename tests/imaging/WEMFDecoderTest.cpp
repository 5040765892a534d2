#include "imaging/PLWEMFDecoder.h"

#include <gtest/gtest.h>

#include <QPainterPath>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "imaging/PLAnyBmp.h"
#include "imaging/PLAnyPicDecoder.h"
#include "imaging/PLDataSource.h"
#include "imaging/PLTextException.h"
#include "imaging/PLWinBmp.h"
#include "platform/gdi/MetafileRecords.h"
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

// A header that leaves the units per inch 0 is read at the usual 1,440, not
// at one unit an inch (a picture 96 times too large each way).
TEST(WEMFDecoder, PlaceableMetafilesTakeTheirSizeFromBoxAndUnitsPerInch) {
  TempFolder dir;
  metafile_test::WmfBuilder w;
  w.Add(META_SETWINDOWEXT, {720, 1440});
  w.Add(META_CREATEBRUSHINDIRECT, {0, 0, 0xFF, 0});
  w.Add(META_SELECTOBJECT, {0});
  w.Add(META_RECTANGLE, {720, 720, 0, 0});
  struct Case {
    WORD inch;
    int width, height;
  };
  for (const Case c : {Case{1440, 96, 48}, Case{0, 96, 48}, Case{720, 192, 96}}) {
    SCOPED_TRACE(c.inch);
    Write(dir / "chart.wmf", w.Bytes(true, 1440, 720, c.inch));
    PLAnyPicDecoder d;
    PLAnyBmp bmp;
    d.DecodeFile(dir / "chart.wmf", &bmp);
    EXPECT_EQ(d.GetFileFormat(), PLAnyPicDecoder::PL_FT_WMF);
    ASSERT_EQ(bmp.GetWidth(), c.width);
    ASSERT_EQ(bmp.GetHeight(), c.height);
    EXPECT_EQ(bmp.GetPixelFormat(), PLPixelFormat::B8G8R8A8);
    const PLPixel32 inside = bmp.GetLineArray32()[c.height * 5 / 12][c.width * 5 / 24];
    const PLPixel32 outside = bmp.GetLineArray32()[c.height * 5 / 12][c.width * 17 / 24];
    EXPECT_EQ(inside.b, 255);
    EXPECT_EQ(inside.r, 0);
    EXPECT_EQ(outside.r, 255);
    EXPECT_EQ(outside.g, 255);
  }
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

// An enhanced metafile written record by record: a 100 x 100 picture at one
// pixel a millimetre, then the records.
class EmfRecords {
 public:
  EmfRecords() : m_b(108, 0) {}
  void Add(DWORD type, std::initializer_list<std::int64_t> values) {
    Put(type);
    Put(DWORD(8 + 4 * values.size()));
    for (std::int64_t v : values) Put(DWORD(v));
    ++m_count;
  }
  std::vector<BYTE> Bytes() {
    Add(EMR_EOF, {0, 16, 20});
    std::vector<BYTE> b = m_b;
    const auto at = [&b](std::size_t i, DWORD v) { std::memcpy(b.data() + i, &v, 4); };
    at(0, EMR_HEADER), at(4, 108), at(16, 99), at(20, 99), at(32, 9900), at(36, 9900);
    at(40, 0x464D4520), at(44, 0x10000), at(48, DWORD(b.size())), at(52, m_count + 1);
    at(72, 100), at(76, 100), at(80, 100), at(84, 100);
    b[56] = 2;  // handles: the header's and one object
    return b;
  }

 private:
  void Put(DWORD v) {
    const std::size_t at = m_b.size();
    m_b.resize(at + 4);
    std::memcpy(m_b.data() + at, &v, 4);
  }
  std::vector<BYTE> m_b;
  DWORD m_count = 0;
};

// The filled figures of the SVG that emf2svg makes of a metafile, flattened:
// "M x,y" starts a figure, "L x,y" and "C x1,y1 x2,y2 x,y" continue it.
std::vector<std::vector<QPointF>> Emf2SvgFigures(const std::string& emf, const std::string& svg) {
  std::vector<std::vector<QPointF>> figures;
  if (RunTool("emf2svg-conv -i " + Quote(emf) + " -o " + Quote(svg)) != 0) return figures;
  const std::string text = metafile_test::ReadText(svg);
  const std::size_t d = text.find("<path d=\"");
  if (d == std::string::npos) return figures;
  std::istringstream in(text.substr(d + 9, text.find('"', d + 9) - d - 9));
  const auto point = [&in] {
    double x = 0, y = 0;
    char comma = 0;
    in >> x >> comma >> y;
    return QPointF(x, y);
  };
  std::string op;
  while (in >> op) {
    if (op == "M") figures.push_back({point()});
    if (figures.empty()) continue;
    if (op == "L") figures.back().push_back(point());
    if (op == "C") {
      const QPointF p0 = figures.back().back(), p1 = point(), p2 = point(), p3 = point();
      for (int i = 1; i <= 32; ++i) {
        const double t = i / 32.0, u = 1 - t;
        figures.back().push_back(u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3);
      }
    }
  }
  return figures;
}

// A disc drawn as one figure of four Bezier records inside a path (as Pillow
// and LibreOffice write circles) is filled whole, as emf2svg reads it.
TEST(WEMFDecoder, BezierRecordsInsideAPathContinueOneFigure) {
  TempFolder dir;
  EmfRecords e;
  e.Add(EMR_CREATEBRUSHINDIRECT, {1, BS_SOLID, 0xFF0000, 0});  // blue
  e.Add(EMR_SELECTOBJECT, {1});
  e.Add(EMR_SELECTOBJECT, {0x80000000 | NULL_PEN});
  e.Add(EMR_BEGINPATH, {});
  e.Add(EMR_MOVETOEX, {90, 50});
  e.Add(EMR_POLYBEZIERTO, {0, 0, 100, 100, 3, 90, 72, 72, 90, 50, 90});
  e.Add(EMR_POLYBEZIERTO, {0, 0, 100, 100, 3, 28, 90, 10, 72, 10, 50});
  e.Add(EMR_POLYBEZIERTO16, {0, 0, 100, 100, 3, 10 | 28 << 16, 28 | 10 << 16, 50 | 10 << 16});
  e.Add(EMR_POLYLINETO, {0, 0, 100, 100, 2, 72, 10, 90, 50});
  e.Add(EMR_CLOSEFIGURE, {});
  e.Add(EMR_ENDPATH, {});
  e.Add(EMR_FILLPATH, {0, 0, 100, 100});
  Write(dir / "disc.emf", e.Bytes());
  const std::vector<std::vector<QPointF>> figures = Emf2SvgFigures(dir / "disc.emf", dir / "disc.svg");
  ASSERT_EQ(figures.size(), 1u);
  QPainterPath theirs;
  theirs.addPolygon(QPolygonF(QList<QPointF>(figures[0].begin(), figures[0].end())));
  PLAnyPicDecoder d;
  PLAnyBmp bmp;
  d.DecodeFile(dir / "disc.emf", &bmp);
  ASSERT_GT(bmp.GetWidth(), 50);
  int agree = 0, cells = 0;
  for (int cy = 0; cy < 25; ++cy)
    for (int cx = 0; cx < 25; ++cx) {
      const QPointF at(cx * 4 + 2, cy * 4 + 2);
      // Away from the outline, where a pixel's rounding decides.
      if (std::abs(std::hypot(at.x() - 50, at.y() - 50) - 40) < 3) continue;
      const bool inside = theirs.contains(at);
      const PLPixel32 p = bmp.GetLineArray32()[int(at.y() / 100 * bmp.GetHeight())][int(at.x() / 100 * bmp.GetWidth())];
      const bool blue = p.b > 200 && p.r < 50;
      ++cells;
      agree += blue == inside;
    }
  EXPECT_EQ(agree, cells);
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
