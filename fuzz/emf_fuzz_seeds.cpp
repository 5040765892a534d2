// Seeds for the enhanced-metafile target: recordings of every call the
// recorder knows, and a converted Windows metafile with its mapping records.
#include <cstdio>

#include "fuzz/SeedFiles.h"
#include "platform/gdi/Metafile.h"
#include "tests/platform/MetafileSupport.h"

namespace {

// Records a fixed run of GDI calls into an enhanced metafile and returns its bytes. The argument
// switches the background mode, the kind of pen, and whether the path is only stroked or also
// filled, so two calls cover both branches. The main function adds a third seed, a small Windows
// metafile converted to enhanced form, and writes all three into the folder given.
std::vector<BYTE> Recording(int variant) {
  HDC dc = CreateEnhMetaFile(nullptr, nullptr, nullptr, "Brenlow(UK)\0GVAR overlay\0");
  HRGN clip = CreateRectRgn(0, 0, 60, 40);
  SelectClipRgn(dc, clip);
  // Selecting a clip region copies it, so the handle can go at once.
  DeleteObject(clip);
  SetMapMode(dc, MM_TEXT);
  SetBkMode(dc, variant ? TRANSPARENT : OPAQUE);
  LOGBRUSH b;
  b.lbColor = RGB(0, 255, 0);
  const DWORD dashes[] = {20, 25};
  HPEN pen = variant ? ExtCreatePen(PS_GEOMETRIC | PS_USERSTYLE, 5, &b, 2, dashes) : CreatePen(PS_SOLID, 0, 0);
  HBRUSH brush = CreateSolidBrush(RGB(9, 9, 200));
  SelectObject(dc, pen);
  SelectObject(dc, brush);
  BeginPath(dc);
  MoveToEx(dc, 1, 1, nullptr);
  LineTo(dc, 50, 30);
  Ellipse(dc, 10, 10, 20, 20);
  CloseFigure(dc);
  EndPath(dc);
  variant ? StrokePath(dc) : StrokeAndFillPath(dc);
  const POINT pts[] = {{0, 0}, {59, 5}, {30, 39}};
  Polyline(dc, pts, 3);
  Rectangle(dc, 5, 5, 25, 15);
  SetPixel(dc, 3, 3, RGB(1, 2, 3));
  // Stock objects take the place of the pen and brush first, because GDI does not delete an object
  // that is still selected.
  SelectObject(dc, GetStockObject(BLACK_PEN));
  SelectObject(dc, GetStockObject(NULL_BRUSH));
  DeleteObject(pen);
  DeleteObject(brush);
  SelectClipRgn(dc, nullptr);
  HENHMETAFILE m = CloseEnhMetaFile(dc);
  std::vector<BYTE> bytes = metafile_test::Bytes(m);
  DeleteEnhMetaFile(m);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  metafile_test::WmfBuilder w;
  // Windows metafile records hold their arguments last first: {100, 200} is a height of 100 and a
  // width of 200.
  w.Add(META_SETWINDOWEXT, {100, 200});
  w.Add(META_CREATEPENINDIRECT, {0, 3, 0, 0xFF, 0});
  w.Add(META_SELECTOBJECT, {0});
  w.Add(META_POLYGON, {3, 0, 0, 100, 0, 50, 90});
  w.Add(META_ARC, {0, 0, 100, 100, 90, 190, 10, 10});
  const std::vector<BYTE> wmf = w.Bytes(true, 200, 100);
  HENHMETAFILE converted = SetWinMetaFileBits(UINT(wmf.size()), wmf.data(), nullptr, nullptr);
  const SeedList seeds = {
      {"recording-0", Recording(0)}, {"recording-1", Recording(1)}, {"converted", metafile_test::Bytes(converted)}};
  DeleteEnhMetaFile(converted);
  return WriteSeedFiles(argv[1], seeds);
}
