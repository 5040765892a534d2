// A new station out of the box: from empty folders, with the default overlay
// files that the start command makes from Debian's GSHHG data, the quicklook
// of a full-disc frame carries its map overlays. The saved image view with
// the saved overlay metafile played over it shows coastlines where GSHHG has
// coasts, borders and the grid, each found by navigating known places.
#include <gtest/gtest.h>

#include <cstdlib>

#include "imaging/PLAnyPicDecoder.h"
#include "imaging/PLDIBSection.h"
#include "ingest/ImageDocumentHeader.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/Metafile.h"
#include "satdata/Navigation.h"
#include "tests/app/AppTestSupport.h"
#include "tools/dwfmake/DwfMake.h"

namespace {

struct Place {
  const char* what;
  double latitude, longitude;
  COLORREF colour;
};

// Coast and border points as `gmt coast -Dl` gives them; grid points on the
// 10-degree parallels and meridians, out at sea.
const Place kPlaces[] = {
    {"Cape Hatteras", 35.2842, -75.5193, RGB(0, 255, 0)},
    {"southern Florida", 25.2517, -80.9038, RGB(0, 255, 0)},
    {"north-east Brazil", -5.4817, -35.2604, RGB(0, 255, 0)},
    {"Chile near La Serena", -29.7542, -71.3463, RGB(0, 255, 0)},
    {"Arizona and Sonora", 31.3330, -109.5, RGB(255, 0, 0)},
    {"the 20th parallel in the Atlantic", 20.0, -45.0, RGB(255, 255, 0)},
    {"the 100th meridian west in the Pacific", -13.0, -100.0, RGB(255, 255, 0)},
};

// A 32-bit picture of a file, with the metafile played over it when given.
class View {
 public:
  View(const std::string& bitmap, const std::string& metafile) {
    PLAnyPicDecoder decoder;
    decoder.DecodeFile(bitmap, &m_bitmap, PLPixelFormat::FromName("X8B8G8R8"));
    if (metafile.empty()) return;
    HENHMETAFILE emf = GetEnhMetaFile(metafile.c_str());
    EXPECT_NE(emf, nullptr) << metafile;
    if (!emf) return;
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, m_bitmap.GetHandle());
    const RECT frame{0, 0, m_bitmap.GetWidth(), m_bitmap.GetHeight()};
    EXPECT_TRUE(PlayEnhMetaFile(dc, emf, &frame));
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteEnhMetaFile(emf);
  }
  int Width() const { return m_bitmap.GetWidth(); }
  int Height() const { return m_bitmap.GetHeight(); }
  // Pixels of the colour within two pixels of (x, y).
  int Near(int x, int y, COLORREF colour) {
    int n = 0;
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        const int px = x + dx, py = y + dy;
        if (px < 0 || py < 0 || px >= Width() || py >= Height()) continue;
        const PLBYTE* p = m_bitmap.GetLineArray()[py] + 4 * px;
        n += RGB(p[2], p[1], p[0]) == colour;
      }
    return n;
  }

 private:
  PLDIBSection m_bitmap;
};

using QuicklookOverlay = StationTest;

TEST_F(QuicklookOverlay, FullDiscQuicklookOnANewStationShowsCoastsBordersAndGrid) {
  // What the start command does on a new machine before the program starts.
  const DwfMakeResult made = MakeWorldOverlays(m_home + "/Brenlow/Map overlays", false);
  ASSERT_TRUE(made.error.empty()) << made.error;
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string level0 = m_app->m_level0Folder;
  ASSERT_TRUE(std::filesystem::is_directory(level0));
  ASSERT_TRUE(std::filesystem::is_directory(m_app->m_imageFolder));

  GvarSynthOptions fullDisc;
  fullDisc.satellite = 13;
  fullDisc.scans = 10832 / 8;
  fullDisc.columns = 20836;
  fullDisc.sadBlocksPerScan = 0;
  const std::string file = level0 + "/GV_13_fulldisc.gl0";
  ASSERT_TRUE(CGvarSynth(fullDisc).WriteFile(file));
  m_prompt->m_file = file;
  Click("choose");
  Click("fileStart");
  ASSERT_TRUE(WaitForIngestEnd(600));
  std::filesystem::remove(file);
  EXPECT_EQ(m_lines.CountPrefix("[MACR] Could not"), 0);
  EXPECT_EQ(m_lines.CountPrefix("[MAIN] Could not"), 0);

  CImageDocumentHeader header;
  ASSERT_TRUE(header.Load(level0 + "/GV_13_fulldisc.qvd", true));
  ASSERT_EQ(header.String(6), "GV_13_fulldisc.nmf");
  ASSERT_NE(header.GetNavigation(), nullptr);
  const std::string imageView = level0 + "/" + header.String(2);
  View bare(imageView, std::string());
  View overlaid(imageView, level0 + "/" + header.String(6));
  ASSERT_GT(overlaid.Width(), 400);

  for (const Place& place : kPlaces) {
    double x = 0, y = 0;
    ASSERT_TRUE(header.GetNavigation()->LatLonToDisplay(place.latitude, place.longitude, &x, &y)) << place.what;
    const int px = static_cast<int>(x + 0.5), py = static_cast<int>(y + 0.5);
    EXPECT_GT(overlaid.Near(px, py, place.colour), 0) << place.what << " at " << px << ", " << py;
    EXPECT_EQ(bare.Near(px, py, place.colour), 0) << place.what;
  }
}

}  // namespace
