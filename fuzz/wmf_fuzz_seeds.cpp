// Seeds for the Windows-metafile target: placeable and plain metafiles with
// the records the conversion knows.
#include <cstdio>

#include "fuzz/SeedFiles.h"
#include "tests/platform/MetafileSupport.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  metafile_test::WmfBuilder w;
  w.Add(META_SETWINDOWORG, {0, 0});
  // Metafile records hold their parameters in the reverse of the GDI call's order, so this is
  // height 100, then width 200.
  w.Add(META_SETWINDOWEXT, {100, 200});
  w.Add(META_SETBKMODE, {1});
  w.Add(META_SETTEXTCOLOR, {0, 0});
  w.Add(META_CREATEFONTINDIRECT, {-12, 0, 0, 0, 400, 0, 0, 0, 0});
  w.Add(META_CREATEBRUSHINDIRECT, {2, 0x00FF, 0, 3});
  w.Add(META_CREATEPENINDIRECT, {1, 2, 0, 0, 0xFF});
  // Objects are numbered from 0 as they are created: the font is 0, the brush 1 and the pen 2.
  // These two records select the brush and the pen.
  w.Add(META_SELECTOBJECT, {1});
  w.Add(META_SELECTOBJECT, {2});
  w.Add(META_SAVEDC, {});
  w.Add(META_INTERSECTCLIPRECT, {90, 190, 10, 10});
  w.Add(META_RECTANGLE, {50, 100, 0, 0});
  w.Add(META_ROUNDRECT, {10, 10, 90, 190, 60, 110});
  w.Add(META_PIE, {0, 0, 100, 100, 90, 190, 10, 10});
  // Two polygons of 3 points each, then their six points as x, y pairs.
  w.Add(META_POLYPOLYGON, {2, 3, 3, 0, 0, 10, 0, 5, 9, 20, 20, 30, 20, 25, 29});
  w.Add(META_RESTOREDC, {-1});
  w.Add(META_POLYLINE, {2, 0, 99, 199, 0});
  w.Add(META_SETPIXEL, {0, 0, 5, 5});
  w.Add(META_DELETEOBJECT, {2});
  w.Add(META_OFFSETWINDOWORG, {5, 5});
  w.Add(META_SCALEWINDOWEXT, {1, 2, 1, 2});
  w.Add(META_MOVETO, {0, 0});
  w.Add(META_LINETO, {100, 200});
  // The same records go out three times, so the seeds differ in their header alone.
  return WriteSeedFiles(argv[1], {{"placeable", w.Bytes(true, 200, 100, 96)},
                                  {"placeable-no-units", w.Bytes(true, 200, 100, 0)},
                                  {"plain", w.Bytes(false)}});
}
