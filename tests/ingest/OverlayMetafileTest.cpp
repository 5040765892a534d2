// The overlay metafile of a product: a real EMF, read by emf2svg, recorded
// through a temporary file in the image folder that is removed again.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "imaging/PLAnyBmp.h"
#include "ingest/Gvarmacros.h"
#include "platform/files/FreeSpace.h"
#include "tests/ingest/ScanTestSupport.h"
#include "tests/ingest/DocumentTestSupport.h"

namespace {

// Opens two protected doors for the tests: it reaches the inherited m_currentMacro, which
// MakeOverlayMetafile uses when no scanner is attached.
class MetafileProcessor : public CGvarmacros {
 public:
  // Stores a copy, so a macro changed afterwards has to be set again before the next metafile is
  // made.
  void SetCurrentMacroForTest(const GVAR_MACRO_RECORD& m) { m_currentMacro = m; }
};

// The SVG that emf2svg makes of the bytes; empty when it refuses them.
std::string ToSvg(const TempFolder& folder, const std::vector<BYTE>& emf) {
  const std::string in = folder.File("overlay.emf"), out = folder.File("overlay.svg");
  // The stream is a temporary: it is flushed and closed at the end of this statement, before the
  // converter opens the file.
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(emf.data()), std::streamsize(emf.size()));
  // A converter that is not installed also gives a nonzero status, so it shows up as an empty SVG
  // too.
  if (std::system(("emf2svg-conv -i '" + in + "' -o '" + out + "' >/dev/null 2>&1").c_str()) != 0) return "";
  std::ifstream svg(out);
  std::stringstream text;
  text << svg.rdbuf();
  return text.str();
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  // The search resumes one character after the start of a match, so overlapping matches count:
  // "aa" is found twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The folder and the log are declared before the processor, so they are destroyed after it and its
// log sink stays valid for its whole life.
struct MetafileFixture {
  TempFolder folder;
  LogCapture log;
  MetafileProcessor processor;
  PLAnyBmp work, product;
  FILESNODE record = DiscRecord();
  MetafileFixture() {
    work.Create(200, 200, PLPixelFormat::I8);
    product.Create(200, 200, PLPixelFormat::I8);
    // All four folders are the same one, so the image folder is the folder itself. The scanner is
    // declared further down but is already constructed when this body runs.
    processor.Attach(folder.Path(), folder.Path(), folder.Path(), folder.Path(), nullptr, &work, &product,
                     &scanner, nullptr, nullptr);
    processor.SetLogSink(log.Sink());
  }
  bool TemporaryFilesLeft() const {
    // Looks at the top level only, which is enough because the image folder is this folder. The
    // .emf and .svg files of ToSvg do not count.
    for (const auto& e : std::filesystem::directory_iterator(folder.Path()))
      if (e.path().extension() == ".tmp") return true;
    return false;
  }
  CGvarscan scanner;
};

}  // namespace

TEST(OverlayMetafile, GridsAreRecordedIntoARealEnhancedMetafile) {
  MetafileFixture f;
  f.processor.MakeOverlayMetafile(&f.record);
  ASSERT_TRUE(f.processor.HasOverlayMetafile());
  const std::vector<BYTE>& bits = f.processor.GetOverlayMetafileBits();
  EXPECT_EQ(GetEnhMetaFileDescriptionTexts(f.processor.GetOverlayMetafile()),
            (std::vector<std::string>{"Brenlow(UK)", "GVAR overlay"}));
  EXPECT_FALSE(f.TemporaryFilesLeft());
  // The colour is counted in both spellings below, so the letter case the converter writes does
  // not matter.
  const std::string svg = ToSvg(f.folder, bits);
  ASSERT_FALSE(svg.empty());
  // The yellow grid of the default set crosses the frame.
  EXPECT_GT(Count(svg, "#FFFF00") + Count(svg, "#ffff00"), 0) << svg.substr(0, 2000);
}

TEST(OverlayMetafile, ADisabledSetRecordsAnEmptyMetafile) {
  MetafileFixture f;
  COverlays off;
  // Only the master switch is cleared; the grids and overlays of the set keep their defaults, so
  // the switch alone has to stop the drawing.
  off.m_enabled = false;
  f.processor.SetOverlays(&off);
  f.processor.MakeOverlayMetafile(&f.record);
  // Nothing to draw is not a failure: the metafile still exists, unlike when space or the folder
  // is missing.
  ASSERT_TRUE(f.processor.HasOverlayMetafile());
  EmfParsed parsed;
  std::string error;
  const auto& bits = f.processor.GetOverlayMetafileBits();
  ASSERT_TRUE(ParseEnhMetaFile(bits.data(), bits.size(), &parsed, &error)) << error;
  EXPECT_EQ(parsed.records.size(), 2u);  // header and end of file
}

TEST(OverlayMetafile, ThePostIngestProcessorDrawsTheMacrosSetOverItsRegion) {
  TempFolder folder;
  MetafileProcessor b;
  PLAnyBmp work, product;
  // No scanner is attached, unlike in MetafileFixture; region and overlay set are expected to come
  // from the current macro.
  b.Attach(folder.Path(), folder.Path(), folder.Path(), folder.Path(), nullptr, &work, &product, nullptr, nullptr,
           nullptr);
  GVAR_MACRO_RECORD macro;
  macro.firstPixel = 700;
  macro.lastPixel = 2300;
  macro.firstLine = 1700;
  macro.lastLine = 3300;
  // The macro's set draws nothing; the processor's own set would draw grids.
  macro.overlays.m_grids = false;
  // Grids and the overlay list are separate sources of drawing, so both are emptied for the
  // baseline count.
  macro.overlays.m_overlays.clear();
  b.SetCurrentMacroForTest(macro);
  FILESNODE r = DiscRecord();
  b.MakeOverlayMetafile(&r);
  // The record is also an output: the macro's region is written into its navigation.
  EXPECT_EQ(r.navigation.firstColumn, 700);
  EXPECT_EQ(r.navigation.lastLine, 3300);
  ASSERT_TRUE(b.HasOverlayMetafile());
  EmfParsed parsed;
  std::string error;
  ASSERT_TRUE(ParseEnhMetaFile(b.GetOverlayMetafileBits().data(), b.GetOverlayMetafileBits().size(), &parsed, &error));
  // With the macro's grids on, the same frame gains their lines.
  macro.overlays.m_grids = true;
  b.SetCurrentMacroForTest(macro);
  b.MakeOverlayMetafile(&r);
  EmfParsed gridded;
  ASSERT_TRUE(ParseEnhMetaFile(b.GetOverlayMetafileBits().data(), b.GetOverlayMetafileBits().size(), &gridded, &error));
  // At least five more records are required: a baseline of 2 would need 7.
  EXPECT_GT(gridded.records.size(), parsed.records.size() + 4);
}

// Without the metafile a product has no overlays: the reason is logged.
TEST(OverlayMetafile, NoMetafileWithoutSpaceOrAFolderAndTheReasonIsLogged) {
  {
    MetafileFixture f;
    // Succeeds first, so that the failing call below has an earlier metafile to release.
    EXPECT_TRUE(f.processor.MakeOverlayMetafile(&f.record));
    ASSERT_TRUE(f.processor.HasOverlayMetafile());
    // The query itself succeeds but reports just 100 KiB, which is too little; the second block
    // covers a query that fails.
    SetFreeSpaceProvider([](const std::string&, std::uint64_t* bytes) {
      *bytes = 102400;
      return true;
    });
    EXPECT_FALSE(f.processor.MakeOverlayMetafile(&f.record));
    // The provider outlives the fixture, so it is reset before later checks and tests use the real
    // free space again.
    SetFreeSpaceProvider(nullptr);
    EXPECT_FALSE(f.processor.HasOverlayMetafile());  // the earlier one is released
    EXPECT_EQ(f.log.Lines(), (std::vector<std::string>{"[MACR] Not enough free space for the overlay file in " +
                                                       f.folder.Path() + "/"}));
  }
  {
    MetafileFixture f;
    // Removed after Attach, so the processor still holds the path but its free space can no longer
    // be found.
    std::filesystem::remove_all(f.folder.Path());
    EXPECT_FALSE(f.processor.MakeOverlayMetafile(&f.record));
    EXPECT_FALSE(f.processor.HasOverlayMetafile());
    EXPECT_EQ(f.log.Lines(), (std::vector<std::string>{"[MACR] Could not find the free space of " + f.folder.Path() +
                                                       "/ for the overlay file"}));
    std::filesystem::create_directories(f.folder.Path());
  }
}

TEST(OverlayMetafile, AnImageFolderThatTakesNoTemporaryFileIsLogged) {
  TempFolder folder;
  // Only the image folder is replaced by a plain file; the other three paths stay real folders.
  const std::string notAFolder = folder.File("Images");
  std::ofstream(notAFolder) << "a file where the image folder should be";
  MetafileProcessor processor;
  LogCapture log;
  PLAnyBmp work, product;
  processor.Attach(folder.Path(), notAFolder, folder.Path(), folder.Path(), nullptr, &work, &product, nullptr,
                   nullptr, nullptr);
  processor.SetLogSink(log.Sink());
  FILESNODE record = DiscRecord();
  // Reports 1 GiB free, so the space check passes and the failure comes from creating the
  // temporary file.
  SetFreeSpaceProvider([](const std::string&, std::uint64_t* bytes) {
    *bytes = 1ull << 30;
    return true;
  });
  processor.MakeOverlayMetafile(&record);
  SetFreeSpaceProvider(nullptr);
  EXPECT_FALSE(processor.HasOverlayMetafile());
  EXPECT_TRUE(log.Has("[MACR] Could not create temporary overlay file"));
}
