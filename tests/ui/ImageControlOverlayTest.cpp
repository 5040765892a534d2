/*
 * Checks where the image control paints an overlay metafile: scaled with the image, shifted by its
 * offset and clipped to the view. Overlays come from RedSquare, which records one in memory, or
 * from metafiles written to a temporary folder. The tests then render the control and use IsRed to
 * test single pixels, against a blue or black image. Loading is covered too, including a failed
 * load and one that leaves the overlay hidden.
 */
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "platform/gdi/Metafile.h"
#include "tests/ingest/ScanTestSupport.h"
#include "tests/platform/MetafileSupport.h"

namespace {

// An overlay over a width x height image: a red square (10, 10)-(20, 20)
// and the two corner points that make the picture span the whole image.
HENHMETAFILE RedSquare(int width, int height) {
  HDC rec = CreateEnhMetaFile(nullptr, nullptr, nullptr, nullptr);
  // No frame rectangle was given, so the picture's bounds come from what is drawn. Without these
  // two points the square alone would be the picture and would be stretched over the image. Their
  // near-black colour fails IsRed.
  SetPixel(rec, 0, 0, RGB(0, 0, 1));
  SetPixel(rec, width - 1, height - 1, RGB(0, 0, 1));
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  HGDIOBJ oldBrush = SelectObject(rec, red);
  // Without a pen Rectangle draws no outline, so only the red fill shows.
  HGDIOBJ oldPen = SelectObject(rec, GetStockObject(NULL_PEN));
  Rectangle(rec, 10, 10, 20, 20);
  // The old objects go back first, since a brush must not be deleted while it is selected into a
  // device context.
  SelectObject(rec, oldPen);
  SelectObject(rec, oldBrush);
  DeleteObject(red);
  return CloseEnhMetaFile(rec);
}

bool IsRed(QRgb c) { return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60; }

}  // namespace

TEST(ImageControlOverlay, TheOverlayIsScaledWithTheImageAndShiftedByTheOffset) {
  ControlHost host(200, 150);
  CImageControl* c = host.control;
  ASSERT_TRUE(c->CreateImage(100, 80, 24, RGB(0, 0, 255), true, false));
  HENHMETAFILE m = RedSquare(100, 80);
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(c->SetOverlayMetafile(m, true, true, true));
  struct Case {
    double zoom;
    POINT offset;
  };
  for (const Case k : {Case{1, {0, 0}}, Case{2, {0, 0}}, Case{2, {5, -3}}, Case{0.5, {0, 0}}}) {
    c->SetZoom(k.zoom, true, false);
    c->SetOverlayOffset(k.offset.x, k.offset.y, true);
    const QImage shot = Rendered(c);
    // The offset counts in image pixels and is scaled with them. At zoom 2 with offset (5, -3) the
    // image point (15, 15) is looked up at view point ((15 + 5) * 2, (15 - 3) * 2) = (40, 24). The
    // three points tested lie 5 image pixels from the square's edges, so rounding at an edge does
    // not matter.
    auto at = [&](double ix, double iy) {
      return shot.pixel(ViewPoint(c, int((ix + k.offset.x) * k.zoom), int((iy + k.offset.y) * k.zoom)));
    };
    EXPECT_TRUE(IsRed(at(15, 15))) << k.zoom;
    EXPECT_FALSE(IsRed(at(25, 15))) << k.zoom;
    EXPECT_FALSE(IsRed(at(15, 5))) << k.zoom;
  }
  // Hidden again when the image goes.
  c->ClearImage();
  EXPECT_EQ(c->GetOverlayMetafile(), nullptr);
}

TEST(ImageControlOverlay, TheOverlayStaysInsideTheView) {
  ControlHost host(100, 100);
  CImageControl* c = host.control;
  c->ShowScrollBars(true, false);
  ASSERT_TRUE(c->CreateImage(400, 400, 24, RGB(0, 0, 255), true, false));
  ASSERT_TRUE(c->SetOverlayMetafile(RedSquare(400, 400), true, true, true));
  c->SetZoom(8, true, false);  // the square covers 80..160 zoomed: past the view's right and bottom
  const QImage shot = Rendered(c);
  const RECT v = c->GetViewRect();
  // Shows that the square really reaches the view's last pixel; without this the loop below would
  // also pass for an overlay that was not painted at all.
  EXPECT_TRUE(IsRed(shot.pixel(v.right - 1, v.bottom - 1)));
  for (int x = 0; x < shot.width(); ++x) {
    for (int y = 0; y < shot.height(); ++y) {
      // The view's right and bottom are exclusive.
      const bool outside = x < v.left || x >= v.right || y < v.top || y >= v.bottom;
      if (outside) {
        ASSERT_FALSE(IsRed(shot.pixel(x, y))) << x << "," << y;
      }
    }
  }
}

TEST(ImageControlOverlay, AWindowsMetafileLoadsAsAnOverlayAndAMissingFileLeavesNone) {
  using metafile_test::WmfBuilder;
  TempFolder folder;
  // A placeable Windows metafile of 100 x 80 units at 96 per inch: a red
  // brush, a rectangle (10, 10)-(20, 20).
  WmfBuilder wmf;
  // The colour is a COLORREF split into words, low word first: 0x00FF and 0 make 0x000000FF, which
  // has red in the low byte.
  wmf.Add(0x02FC, {0, 0x00FF, 0, 0});  // CREATEBRUSHINDIRECT: solid, red
  wmf.Add(0x012D, {0});                // SELECTOBJECT 0
  wmf.Add(0x041B, {20, 20, 10, 10});   // RECTANGLE bottom, right, top, left
  const std::vector<BYTE> bytes = wmf.Bytes(true, 100, 80, 96);
  const std::string path = folder.File("overlay.wmf");
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);

  ControlHost host(200, 150);
  CImageControl* c = host.control;
  ASSERT_TRUE(c->CreateImage(100, 80, 24, RGB(0, 0, 255), true, false));
  ASSERT_TRUE(c->LoadOverlayMetafile(path, true, true, true));
  EXPECT_TRUE(c->IsOverlayVisible());
  const QImage shot = Rendered(c);
  EXPECT_TRUE(IsRed(shot.pixel(ViewPoint(c, 15, 15))));
  EXPECT_FALSE(IsRed(shot.pixel(ViewPoint(c, 50, 50))));

  // A failed load also drops the overlay that was there before, so the old one does not stay on
  // show.
  EXPECT_FALSE(c->LoadOverlayMetafile(folder.File("missing.emf"), true, true, true));
  EXPECT_EQ(c->GetOverlayMetafile(), nullptr);
  // An enhanced metafile from a file, kept in memory.
  HENHMETAFILE m = RedSquare(100, 80);
  const std::string emf = folder.File("overlay.emf");
  // Copying to a file name writes the file and returns a second handle. Deleting that handle frees
  // it but leaves the file on disk for the load below.
  HENHMETAFILE written = CopyEnhMetaFile(m, emf.c_str());
  DeleteEnhMetaFile(written);
  DeleteEnhMetaFile(m);
  ASSERT_TRUE(c->LoadOverlayMetafile(emf, true, false, true));
  EXPECT_FALSE(IsRed(Rendered(c).pixel(ViewPoint(c, 15, 15))));  // loaded hidden
}
