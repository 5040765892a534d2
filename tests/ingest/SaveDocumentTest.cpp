// Saving image documents: every companion at its name and offsets, the views
// read back by netpbm's bmptopnm, the save dialog's names, and failures that
// are reported instead of passed off as success.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <thread>

#include "imaging/PLAnyBmp.h"
#include "imaging/PLPixelFormat.h"
#include "ingest/DocumentInfoFile.h"
#include "ingest/Gvarmacros.h"
#include "platform/files/SafeSave.h"
#include "platform/log/PlatformLog.h"
#include "tests/ingest/ScanTestSupport.h"
#include "tests/ingest/ScriptedPrompt.h"
#include "tests/ingest/DocumentTestSupport.h"
#include "tests/support/CrashedSet.h"
#include "tests/support/FullDisk.h"

namespace {

using Bytes = std::vector<BYTE>;

// A picture as netpbm reads it: rows of RGB triples (grey repeated).
struct Netpbm {
  int width = 0, height = 0;
  // Row by row from the top, so At(3, 2) in a picture 16 wide is entry 35. At checks no bounds:
  // compare the size first.
  std::vector<std::array<int, 3>> pixels;
  std::array<int, 3> At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Gives false when the tool cannot start, ends with an error or writes too few bytes. Pixels are
// appended, so out must be a fresh Netpbm. The path is put between single quotes for the shell and
// must hold none itself.
bool ReadWithBmptopnm(const std::string& path, Netpbm* out) {
  FILE* p = ::popen(("bmptopnm '" + path + "' 2>/dev/null").c_str(), "r");
  if (!p) return false;
  char magic[3] = {};
  int maxval = 0;
  const bool header = std::fscanf(p, "%2s %d %d %d", magic, &out->width, &out->height, &maxval) == 4;
  // One whitespace byte ends the header. Left unread, it would become the first sample and shift
  // all the others.
  std::fgetc(p);
  const bool colour = std::string(magic) == "P6";
  // With a maximum of 255 a sample is one byte, which the loop below relies on.
  bool ok = header && (colour || std::string(magic) == "P5") && maxval == 255;
  for (int i = 0; ok && i < out->width * out->height; ++i) {
    std::array<int, 3> px{};
    for (int c = 0; c < (colour ? 3 : 1); ++c) px[c] = std::fgetc(p);
    if (!colour) px[1] = px[2] = px[0];
    // The samples are kept as int so that EOF stays distinct from a byte of 255.
    ok = px[0] != EOF && px[1] != EOF && px[2] != EOF;
    out->pixels.push_back(px);
  }
  // pclose stands first so that the process is waited for even when the picture was already found
  // bad.
  return ::pclose(p) == 0 && ok;
}

// Derives from CGvarmacros to set members that a test could not reach from outside.
class DocumentProcessor : public CGvarmacros {
 public:
  // A real metafile of one line, as MakeOverlayMetafile keeps it.
  Bytes SetMetafileOfOneLine() {
    HDC dc = CreateEnhMetaFile(nullptr, nullptr, nullptr, nullptr);
    MoveToEx(dc, 2, 3, nullptr);
    LineTo(dc, 40, 30);
    HENHMETAFILE h = CloseEnhMetaFile(dc);
    // The first call, without a buffer, asks for the size; the second fetches the bytes.
    const UINT size = GetEnhMetaFileBits(h, 0, nullptr);
    Bytes bits(size);
    GetEnhMetaFileBits(h, size, bits.data());
    // The metafile held so far is released before its handle is overwritten. Handle and bytes are
    // set together, as both must describe the same metafile.
    ReleaseOverlayMetafile();
    m_overlayMetafileHandle = h;
    m_overlayMetafile = bits;
    return bits;
  }
  void SetCurrentMacroForTest(const GVAR_MACRO_RECORD& m) { m_currentMacro = m; }
};

// A folder, two bitmaps and a record, wired to a processor that is ready to save. The processor
// gets the addresses of the bitmaps and the prompt, so a fixture must stay where it was made and
// not be copied. A test may change bitmaps and record between saves, and the next save sees the
// change.
struct DocumentFixture {
  TempFolder folder;
  LogCapture log;
  DocumentProcessor processor;
  ScriptedPrompt prompt;
  PLAnyBmp work, product;
  FILESNODE record;

  explicit DocumentFixture(bool colour = false, int greyChannel = 3) {
    const PLPixelFormat& pf = colour ? PLPixelFormat::B8G8R8A8 : PLPixelFormat::I8;
    work.Create(16, 8, pf);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) {
        PLBYTE* line = work.GetLineArray()[y];
        if (colour) {
          line[4 * x] = static_cast<PLBYTE>(10 * x);  // blue
          line[4 * x + 1] = static_cast<PLBYTE>(20 * y);
          line[4 * x + 2] = static_cast<PLBYTE>(100 + x);
          line[4 * x + 3] = 255;
        } else {
          // From 20 to 177, so no value overflows a byte. As y stays below 10, no two pixels are
          // equal, and a flipped or shifted view shows up.
          line[x] = static_cast<PLBYTE>(20 + 10 * x + y);
        }
      }
    if (!colour) work.SetGreyPalette();
    product.AssignFrom(work);
    // The product keeps the same index bytes under an inverted palette: index 52 shows as 203.
    // This tells the product's view from the data's view.
    if (!colour)
      for (int i = 0; i < 256; ++i) product.SetPaletteEntry(static_cast<PLBYTE>(i), PLBYTE(255 - i), PLBYTE(255 - i),
                                                            PLBYTE(255 - i), 255);
    record.colour = colour ? 1 : 0;
    record.satellite = 13;
    record.greyChannel = static_cast<std::int16_t>(colour ? 0 : greyChannel);
    record.redChannel = 1;
    record.greenChannel = 2;
    record.blueChannel = 4;
    record.displayChannel = 4;
    record.columnScale = 2.5f;
    record.rowScale = 0.5f;
    record.width = 16;
    record.height = 8;
    record.imageTime = CUtcTime(1'300'000'000);
    record.navigation.valid = 1;
    record.navigation.firstLine = 11;
    // Byte i holds the low byte of i, so a byte found in a file tells where in the summary it came
    // from.
    for (std::size_t i = 0; i < record.documentationSummary.size(); ++i)
      record.documentationSummary[i] = static_cast<BYTE>(i);
    // The first row and the last, each in a different column, to pin both ends of the table in the
    // information file.
    record.rowRecords[0][1] = GVAR_DETECTOR_RECORD{3, 1.5f, -2.0f};
    record.rowRecords[20999][2] = GVAR_DETECTOR_RECORD{6, 7.0f, 8.0f};
    // Distinct band types at both ends of the three; a grey save stores one calibration, a colour
    // save all three.
    record.calibrations[0].SetBandType(1);
    record.calibrations[2].SetBandType(3);
    processor.Attach(folder.Path(), folder.Path(), folder.Path(), folder.Path(), nullptr, &work, &product, nullptr,
                     nullptr, nullptr);
    processor.SetLogSink(log.Sink());
    processor.SetPromptService(&prompt);
  }
  // Saves under the given name without asking, which is what the first argument true selects. The
  // folder is passed as a local copy, so a change the save makes to it is dropped.
  bool Save(const std::string& name = "Doc.qvd", std::string* outPath = nullptr) {
    std::string f = folder.Path();
    return processor.SaveImage(true, &f, name, outPath, &record);
  }
  std::string File(const std::string& name) const { return folder.File(name); }
  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }
};

}  // namespace

TEST(SaveDocument, AGreyDocumentWritesEveryCompanionUnderItsName) {
  DocumentFixture f(false, 3);
  std::string out;
  ASSERT_TRUE(f.Save("Doc.qvd", &out));
  EXPECT_EQ(out, f.File("Doc.qvd"));
  for (const char* name : {"Doc.qvd", "Doc.hsi", "Doc.hsd", "Doc.inf", "Doc.enh"}) EXPECT_TRUE(f.Exists(f.File(name))) << name;
  // Without a metafile there is no .nmf and its name in the header, string 6, stays empty, yet
  // overlaysPresent is still 1.
  EXPECT_FALSE(f.Exists(f.File("Doc.nmf")));  // no overlay metafile
  EXPECT_EQ(std::filesystem::file_size(f.File("Doc.enh")), CEnhancement::kFileSize);

  CImageDocumentHeader h;
  ASSERT_TRUE(h.Load(f.File("Doc.qvd"), true));
  // The header holds a code of its own for the satellite: number 13 in the record becomes 24.
  EXPECT_EQ(h.satelliteCode, 24);
  EXPECT_EQ(h.formatCode, 7);
  EXPECT_EQ(h.imageType, 3);
  EXPECT_EQ(h.utcTime, 1'300'000'000);
  EXPECT_EQ(h.String(1), "");
  // Companions are named without their folder.
  EXPECT_EQ(h.String(2), "Doc.hsi");
  EXPECT_EQ(h.String(3), "Doc.hsd");
  EXPECT_EQ(h.String(4), "Doc.inf");
  EXPECT_EQ(h.String(6), "");
  EXPECT_EQ(h.String(10), "Doc.enh");
  EXPECT_EQ(h.overlaysPresent, 1);
  EXPECT_EQ(h.calibrations.GetCount(), 1);
  // The navigation comes back through a base pointer; the cast must succeed before firstLine can
  // be read.
  ASSERT_NE(dynamic_cast<CGVARNavigation*>(h.GetNavigation()), nullptr);
  EXPECT_EQ(dynamic_cast<CGVARNavigation*>(h.GetNavigation())->firstLine, 11);
  EXPECT_EQ(f.processor.GetDocumentHeader().GetNavigation(), nullptr);  // the copy is deleted after the save
  // One log line for each of the five files written; the overlay line is missing here because
  // there is no metafile.
  for (const char* line : {"[MACR]   -  enhancement  - ", "[MACR]   -  imageview  - ", "[MACR]   -  dataview  - ",
                           "[MACR]   -  information  - ", "[MACR]   -  definition  - "})
    EXPECT_EQ(f.log.CountPrefix(line), 1) << line;
  EXPECT_EQ(f.processor.GetStatusText(), "Idle");
}

// The .hsd view must show the stored values and the .hsi view the product's inverted palette. At
// (3, 2) the data is 20 + 30 + 2 = 52 and the image 203.
TEST(SaveDocument, ViewsReadBackByNetpbmShowTheProductAndTheData) {
  DocumentFixture f;
  ASSERT_TRUE(f.Save());
  Netpbm image, data;
  ASSERT_TRUE(ReadWithBmptopnm(f.File("Doc.hsi"), &image));
  ASSERT_TRUE(ReadWithBmptopnm(f.File("Doc.hsd"), &data));
  ASSERT_EQ(image.width, 16);
  ASSERT_EQ(image.height, 8);
  ASSERT_EQ(data.width, 16);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      const int v = 20 + 10 * x + y;
      EXPECT_EQ(data.At(x, y), (std::array<int, 3>{v, v, v})) << x << "," << y;
      EXPECT_EQ(image.At(x, y), (std::array<int, 3>{255 - v, 255 - v, 255 - v})) << x << "," << y;
    }
}

TEST(SaveDocument, AColourDocumentHasMultiPlaneCompanionsAndThreeCalibrations) {
  DocumentFixture f(true);
  ASSERT_TRUE(f.Save("Colour.qvd"));
  for (const char* name : {"Colour.hmi", "Colour.hmd"}) EXPECT_TRUE(f.Exists(f.File(name))) << name;
  CImageDocumentHeader h;
  ASSERT_TRUE(h.Load(f.File("Colour.qvd"), true));
  EXPECT_EQ(h.imageType, 5);
  ASSERT_EQ(h.calibrations.GetCount(), 3);
  EXPECT_EQ(h.calibrations.GetCalibration(2)->GetBandType(), 3);
  Netpbm data;
  ASSERT_TRUE(ReadWithBmptopnm(f.File("Colour.hmd"), &data));
  // Red 100 + 3, green 20 * 2, blue 10 * 3: the bitmap holds blue first, netpbm gives red first.
  EXPECT_EQ(data.At(3, 2), (std::array<int, 3>{103, 40, 30}));

  // The reused header does not carry the colour planes into a grey document.
  f.record.colour = 0;
  f.record.greyChannel = 1;
  // The bitmaps must turn grey along with the record. They are recreated in place, so the
  // processor's pointers still hold.
  f.work.Create(16, 8, PLPixelFormat::I8);
  f.product.AssignFrom(f.work);
  ASSERT_TRUE(f.Save("Grey.qvd"));
  ASSERT_TRUE(h.Load(f.File("Grey.qvd"), true));
  EXPECT_EQ(h.imageType, 1);
  // h held three calibrations from the colour document, so this also shows that Load replaces the
  // list instead of adding to it.
  EXPECT_EQ(h.calibrations.GetCount(), 1);
}

// The satellite number and the grey channel are each mapped by a table of cases: channels 4, 5 and
// 6 share type 2, while channel 2 gives 6.
TEST(SaveDocument, HeaderCodesFollowTheRecord) {
  struct Case {
    int satellite, grey;
    std::int32_t code, type;
  };
  const Case cases[] = {{8, 1, 1024, 1}, {9, 2, 18, 6}, {11, 4, 23, 2}, {12, 5, 20, 2},
                        {14, 6, 32, 2},  {15, 3, 33, 3}, {13, 7, 24, 0}};
  for (const Case& c : cases) {
    // A new processor for each case: channel 7 leaves the type alone, and a shared header would
    // still hold the 3 of the case before it instead of 0.
    DocumentFixture f(false, c.grey);
    f.record.satellite = static_cast<std::int16_t>(c.satellite);
    ASSERT_TRUE(f.Save());
    CImageDocumentHeader h;
    ASSERT_TRUE(h.Load(f.File("Doc.qvd"), true));
    EXPECT_EQ(h.satelliteCode, c.code) << c.satellite;
    EXPECT_EQ(h.imageType, c.type) << c.grey;  // other channels leave the type as it was
  }
  // Satellite 8 gets a code, 1024, but no name.
  DocumentFixture f;
  f.record.satellite = 8;
  ASSERT_TRUE(f.Save());
  CImageDocumentHeader h;
  ASSERT_TRUE(h.Load(f.File("Doc.qvd"), true));
  EXPECT_EQ(h.GetSatelliteName(), "(unknown satellite)");
}

TEST(SaveDocument, LocalTimeIsTheImageTimePlusTheLocalOffset) {
  struct Case {
    const char* zone;
    std::int64_t offset;
  };
  // POSIX zone strings count hours west of Greenwich as positive, so EST5 is 5 * 3600 = 18000
  // seconds behind. None of the three has daylight saving, which keeps the offsets fixed.
  for (const Case& c : {Case{"EST5", -18000}, Case{"IST-5:30", 19800}, Case{"UTC0", 0}}) {
    // The zone must last to the end of the loop body, as reading the old header converts local
    // time back to UTC with it.
    ZoneForTest zone(c.zone);
    DocumentFixture f;
    ASSERT_TRUE(f.Save());
    CImageDocumentHeader h;
    ASSERT_TRUE(h.Load(f.File("Doc.qvd"), true));
    EXPECT_EQ(h.localTime, 1'300'000'000 + c.offset) << c.zone;
    EXPECT_EQ(h.timeOffset, 0);
    // Read back without its UTC time, the local time gives the same UTC time.
    h.utcTime = 0;
    // An archive made without bytes is written to; one made from bytes is read.
    CArchive out;
    h.Serialize(out);
    auto bytes = out.Buffer();
    bytes[0] = 13;  // before UTC times were stored
    // Cuts off the end that version 13 did not have: 23 bytes plus the length of the satellite
    // name. A field added to the end of what Serialize writes must be counted here too, or the old
    // header would carry bytes of the new one.
    bytes.resize(bytes.size() - (8 + 1 + h.satelliteName.size() + 4 + 1 + 1 + 4 + 4));
    CArchive in(bytes);
    CImageDocumentHeader old;
    old.Serialize(in);
    EXPECT_EQ(old.utcTime, 1'300'000'000) << c.zone;
  }
}

// Pins the layout byte by byte: 34 bytes of fields, 548 of summary, a count of rows at 582, then
// 21000 rows of three records of 12 bytes. That makes 584 + 756000 = 756584.
TEST(SaveDocument, InformationFileHoldsTheRecordAtItsOffsets) {
  DocumentFixture f;
  ASSERT_TRUE(f.Save());
  const Bytes b = ReadWholeFile(f.File("Doc.inf"));
  ASSERT_EQ(b.size(), 756584u);
  EXPECT_EQ(FieldAt<WORD>(b, 0), 4);
  EXPECT_EQ(FieldAt<std::int32_t>(b, 2), 0);
  // The channels are stored as red, green, blue and then grey, not in the order of the fixture's
  // assignments.
  EXPECT_EQ(FieldAt<std::int16_t>(b, 6), 1);
  EXPECT_EQ(FieldAt<std::int16_t>(b, 8), 2);
  EXPECT_EQ(FieldAt<std::int16_t>(b, 10), 4);
  EXPECT_EQ(FieldAt<std::int16_t>(b, 12), 3);
  EXPECT_EQ(FieldAt<float>(b, 14), 2.5f);
  EXPECT_EQ(FieldAt<float>(b, 18), 0.5f);
  EXPECT_EQ(FieldAt<std::int16_t>(b, 22), 4);
  EXPECT_EQ(FieldAt<std::int16_t>(b, 24), 13);
  EXPECT_EQ(FieldAt<std::int32_t>(b, 26), 0);
  EXPECT_EQ(FieldAt<std::int32_t>(b, 30), 0);
  // Bytes 39 and 44 lie on either side of the cleared word and show that nothing beyond its four
  // bytes is touched.
  EXPECT_EQ(b[34 + 39], 39);
  EXPECT_EQ(FieldAt<std::int32_t>(b, 34 + 40), 0);  // the summary word that is always cleared
  EXPECT_EQ(b[34 + 44], 44);
  EXPECT_EQ(f.record.documentationSummary[40], 0);  // in the record as well
  EXPECT_EQ(FieldAt<WORD>(b, 582), 21000);
  // Record [0][1] is the second of 12 bytes each. Its floats start at 4 and 8, after a 16-bit
  // number and two bytes of padding.
  EXPECT_EQ(FieldAt<std::int16_t>(b, 584 + 12), 3);
  EXPECT_EQ(FieldAt<float>(b, 584 + 12 + 4), 1.5f);
  EXPECT_EQ(FieldAt<float>(b, 584 + 12 + 8), -2.0f);
  // The last record starts at 584 + 62999 * 12 = 756572 and ends exactly at the end of the file.
  const std::size_t last = 584 + (20999 * 3 + 2) * 12;
  EXPECT_EQ(FieldAt<std::int16_t>(b, last), 6);
  EXPECT_EQ(FieldAt<float>(b, last + 8), 8.0f);
}

TEST(SaveDocument, TheInformationFileReadsBackAtEveryVersionAndGivesTheSummarysNavigation) {
  DocumentFixture f;
  ASSERT_TRUE(f.Save());
  const Bytes written = ReadWholeFile(f.File("Doc.inf"));
  DocumentInfoFile::Values v;
  ASSERT_TRUE(DocumentInfoFile::ReadFile(f.File("Doc.inf"), &v));
  EXPECT_EQ(v.version, 4);
  EXPECT_EQ(v.grey, 3);
  EXPECT_EQ(v.blue, 4);
  EXPECT_EQ(v.columnScale, 2.5f);
  EXPECT_EQ(v.displayChannel, 4);
  EXPECT_EQ(v.satellite, 13);
  EXPECT_EQ(v.summary[44], 44);

  // Older files: no satellite before version 2, no reserved words before 3.
  struct Case {
    WORD version;
    std::size_t summary;
    std::int16_t satellite;
  };
  for (const Case& c : {Case{1, 24, 8}, Case{2, 26, 13}, Case{3, 34, 13}}) {
    SCOPED_TRACE(c.version);
    // The older layouts are prefixes of the current one, so the first 34 bytes of a written file
    // are cut to the length each version had.
    Bytes b(written.begin(), written.begin() + 34);
    // The version is a little-endian word, and its high byte is already zero.
    b[0] = BYTE(c.version);
    b.resize(c.summary);
    Bytes summary(548, 0);
    std::int32_t valid = 1;
    std::int16_t fields[] = {1500, 3499, 500, 2499, 2500, 1500};
    float latitude = 0.0f, longitude = -75.0f;
    // A save clears this word, so a summary with valid navigation has to be made by hand. The line
    // and column numbers follow it at 44, the position at 56 and 60.
    std::memcpy(summary.data() + 40, &valid, 4);
    std::memcpy(summary.data() + 44, fields, sizeof fields);
    std::memcpy(summary.data() + 56, &latitude, 4);
    std::memcpy(summary.data() + 60, &longitude, 4);
    summary[64] = 7;
    b.insert(b.end(), summary.begin(), summary.end());
    ASSERT_TRUE(DocumentInfoFile::Read(b.data(), b.size(), &v));
    // v still holds 13 from the read before the loop, so the 8 of version 1 must be set by the
    // reader itself.
    EXPECT_EQ(v.satellite, c.satellite);
    // MakeNavigation below works from v, so a read that fails must leave the values of the good
    // read in place.
    EXPECT_FALSE(DocumentInfoFile::Read(b.data(), b.size() - 1, &v));  // the summary cut short
    CGVARNavigation n;
    DocumentInfoFile::MakeNavigation(v, &n);
    EXPECT_EQ(n.valid, 1);
    EXPECT_EQ(n.firstLine, 1500);
    EXPECT_EQ(n.lastColumn, 2499);
    EXPECT_EQ(n.referenceColumn, 1500);
    EXPECT_EQ(n.subSatelliteLongitude, -75.0);
    EXPECT_EQ(n.documentationValue1, 7);
    EXPECT_EQ(n.satelliteNumber, c.satellite);
    EXPECT_EQ(n.imageFormat, 4);
    EXPECT_EQ(n.GetScale(), 2.5);
  }
}

// A product that does not match the data in either dimension does not fail the save. The .hsi view
// is then made from the data bitmap, at the data's size, and one log line says so.
TEST(SaveDocument, AProductOfAnotherSizeIsLoggedAndTheViewMadeFromTheData) {
  struct Case {
    const char* what;
    int width, height;
  };
  for (const Case& c : {Case{"narrower", 8, 8}, Case{"wider", 32, 8}, Case{"as wide, lower", 16, 4}}) {
    DocumentFixture f;
    f.product.Create(c.width, c.height, PLPixelFormat::I8);
    ASSERT_TRUE(f.Save()) << c.what;
    EXPECT_EQ(f.log.Count("[MACR]   -  ERROR IN IMAGE SIZE - MAKING IMAGE FROM DATA - " + f.File("Doc.hsi")), 1)
        << c.what;
    Netpbm image;
    ASSERT_TRUE(ReadWithBmptopnm(f.File("Doc.hsi"), &image));
    EXPECT_EQ(image.width, 16) << c.what;
    // The data's own value, 41. The fixture's inverted product would have shown 214 here.
    EXPECT_EQ(image.At(2, 1)[0], 20 + 20 + 1) << c.what;
  }
}

TEST(SaveDocument, FailuresAreReportedAsFailures) {
  {
    SCOPED_TRACE("enhancement file cannot be written: nothing else is");
    DocumentFixture f;
    // This folder is not created, so the first file of the save, the enhancement, already fails
    // and no view is logged.
    std::string folder = f.File("missing");
    EXPECT_FALSE(f.processor.SaveImage(true, &folder, "Doc.qvd", nullptr, &f.record));
    EXPECT_TRUE(f.log.Has("[MACR]   -  Error: Failed to open file for writing."));
    EXPECT_EQ(f.log.CountPrefix("[MACR]   -  imageview"), 0);
    EXPECT_EQ(f.processor.GetStatusText(), "Idle");
  }
  {
    SCOPED_TRACE("definition cannot be written: neither are its companions");
    DocumentFixture f;
    // A folder at the document's own path cannot be replaced by a file.
    std::filesystem::create_directories(f.File("Doc.qvd/in the way"));
    // Filled beforehand to show that a failed save empties the caller's path.
    std::string out = "stale";
    EXPECT_FALSE(f.Save("Doc.qvd", &out));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(f.Exists(f.File("Doc.inf")));
    EXPECT_TRUE(f.log.Has("[MACR]   -  Error: Document not saved - " + f.File("Doc.qvd")));
  }
  for (const char* name : {"../Doc.qvd", "sub/Doc.qvd", "..", ".", "", "Doc\n.qvd", "a\\b.qvd"}) {
    SCOPED_TRACE("a name that would leave the folder or is none: " + std::string(name));
    DocumentFixture f;
    // The folder exists, so "sub/Doc.qvd" can be refused only for its name and not because the
    // path is missing.
    std::filesystem::create_directories(f.File("sub"));
    EXPECT_FALSE(f.Save(name));
    EXPECT_EQ(f.log.CountPrefix("[MACR]   -  Error: Document not saved - \""), 1);
    EXPECT_EQ(f.log.CountPrefix("[MACR]   -  enhancement"), 0);
    EXPECT_TRUE(std::filesystem::is_empty(f.File("sub")));
    // The one entry is sub itself: no companion and no temporary file was written.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.folder.Path()), {}), 1);
  }
  {
    SCOPED_TRACE("no record or no bitmaps");
    // A processor with nothing attached, given a null record as well, must return false instead of
    // reaching for either.
    CGvarmacros m;
    std::string folder = "/tmp";
    EXPECT_FALSE(m.SaveImage(true, &folder, "x.qvd", nullptr, nullptr));
  }
}

namespace {

// The regular files of a folder with their bytes.
std::map<std::string, std::vector<char>> DocumentFolderFiles(const std::string& folder) {
  std::map<std::string, std::vector<char>> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // Skipping folders matters for the case that puts a folder at Doc.nmf: it is not part of the
    // set being compared.
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] = std::vector<char>(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

}  // namespace

// A document set is whole or not there: a save over an existing document
// that fails in any of its parts leaves every file of the previous set as it
// was, writes none of its own and leaves no temporary file behind.
TEST(SaveDocument, ASaveThatFailsInAnyPartKeepsThePreviousDocumentWhole) {
  struct Case {
    const char* what;
    std::function<void(DocumentFixture&)> spoil;
    // The largest size a file may reach. At 256 KiB the information file with its 756584 bytes
    // does not fit.
    rlim_t room;  // per file
  };
  const rlim_t unlimited = RLIM_INFINITY;
  const Case cases[] = {
      {"the disk fills before the information file", [](DocumentFixture&) {}, 256 * 1024},
      {"a view cannot be encoded",
       [](DocumentFixture& f) {
         // A 16-bit format in both bitmaps, so that making the view from the data instead of the
         // product cannot rescue the save.
         f.work.Create(16, 8, PLPixelFormat::R5G6B5);
         f.product.Create(16, 8, PLPixelFormat::R5G6B5);
       },
       unlimited},
      {"a folder in the way of the overlay metafile",
       [](DocumentFixture& f) {
         // Without a metafile the save would write no .nmf and would not meet the folder in its
         // way.
         f.processor.SetMetafileOfOneLine();
         std::filesystem::create_directories(f.File("Doc.nmf"));
       },
       unlimited},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DocumentFixture f;
    ASSERT_TRUE(f.Save());
    const auto before = DocumentFolderFiles(f.folder.Path());
    ASSERT_EQ(before.size(), 5u);
    // The new document differs in every view.
    for (int y = 0; y < 8; ++y) f.work.GetLineArray()[y][0] ^= 0xFF;
    f.product.AssignFrom(f.work);
    f.record.imageTime = CUtcTime(1'400'000'000);
    c.spoil(f);
    {
      // The limit covers this save alone; the one that made the previous set ran without it.
      FullDisk full(c.room);
      EXPECT_FALSE(f.Save());
    }
    // Compares names and contents, so a changed, missing or additional file is caught. EXPECT_TRUE
    // keeps the file bytes out of the failure message.
    EXPECT_TRUE(DocumentFolderFiles(f.folder.Path()) == before);
    EXPECT_EQ(f.log.Count("[MACR]   -  Error: Document not saved - " + f.File("Doc.qvd")), 1);
  }
}

TEST(SaveDocument, TheOverlayMetafileIsWrittenAndNamedInTheHeader) {
  DocumentFixture f;
  const Bytes bits = f.processor.SetMetafileOfOneLine();
  ASSERT_GT(bits.size(), 100u);
  ASSERT_TRUE(f.Save());
  EXPECT_EQ(ReadWholeFile(f.File("Doc.nmf")), bits);
  // What the display product reads: a metafile that emf2svg turns into the line.
  const std::string svg = f.File("Doc.svg");
  // Runs the external converter, so the test also fails where emf2svg-conv is not installed.
  ASSERT_EQ(std::system(("emf2svg-conv -i '" + f.File("Doc.nmf") + "' -o '" + svg + "' >/dev/null 2>&1").c_str()), 0);
  const Bytes text = ReadWholeFile(svg);
  EXPECT_NE(std::string(text.begin(), text.end()).find("<path"), std::string::npos);
  EXPECT_TRUE(f.log.Has("[MACR]   -  overlays  - " + f.File("Doc.nmf")));
  CImageDocumentHeader h;
  ASSERT_TRUE(h.Load(f.File("Doc.qvd"), true));
  EXPECT_EQ(h.String(6), "Doc.nmf");
}

TEST(SaveDocument, TheDialogChoosesFolderAndNameWithTheDocumentExtension) {
  struct Case {
    std::string answer;
    bool saved;
    std::string document;
  };
  TempFolder other;
  // The last extension is replaced or one is added: "picture.bmp" becomes "picture.qvd", and
  // "two.dots.qvd" keeps its first dot.
  const Case cases[] = {
      {other.File("picture.bmp"), true, other.File("picture.qvd")},
      {other.File("noextension"), true, other.File("noextension.qvd")},
      {other.File("two.dots.qvd"), true, other.File("two.dots.qvd")},
      {"", false, ""},  // cancelled
  };
  for (const Case& c : cases) {
    DocumentFixture f;
    f.prompt.answers = {c.answer};
    std::string folder = f.folder.Path(), out = "stale";
    // With an empty macro SaveImageAs fails before it asks anything. That is why a single question
    // is counted after both calls.
    f.processor.SetCurrentMacroForTest(GVAR_MACRO_RECORD{});
    EXPECT_EQ(f.processor.SaveImageAs(&folder, &out), false) << "SaveImageAs needs a scanner's record";
    EXPECT_EQ(f.processor.SaveImage(false, &folder, "", &out, &f.record), c.saved) << c.answer;
    EXPECT_EQ(out, c.document);
    ASSERT_EQ(f.prompt.questions.size(), 1u);
    EXPECT_EQ(f.prompt.questions[0], "Save as|Urvo images (*.qvd)|*.qvd|||" + f.folder.Path());
    if (c.saved) {
      // The caller's folder follows the user's choice; after a cancel it stays as it was and the
      // path comes back empty.
      EXPECT_EQ(folder, other.Path());
      EXPECT_TRUE(f.Exists(c.document));
    } else {
      EXPECT_EQ(folder, f.folder.Path());
    }
    EXPECT_EQ(f.prompt.waitCursors, 0);
  }
}

// Two documents of one name that differ in their views, information and
// definition, and what a save of each leaves.
struct TwoDocuments {
  // The .nmf is among them because the constructor sets a metafile; a save without one writes five
  // files.
  const std::vector<std::string> parts = {"Doc.nmf", "Doc.enh", "Doc.hsi", "Doc.hsd", "Doc.inf", "Doc.qvd"};
  DocumentFixture f;
  std::map<std::string, std::vector<BYTE>> saved[2];

  // Saves variant 0 and then 1, so the folder holds document 1 when a test begins. The metafile
  // and the enhancement are the same in both and are left out of the comparison.
  TwoDocuments() {
    f.processor.SetMetafileOfOneLine();
    for (int variant : {0, 1}) {
      Become(variant);
      EXPECT_TRUE(f.Save());
      saved[variant] = Document();
      EXPECT_EQ(saved[variant].size(), parts.size());
    }
    for (const std::string& part : {"Doc.hsi", "Doc.hsd", "Doc.inf", "Doc.qvd"})
      EXPECT_NE(saved[0][part], saved[1][part]) << part;
  }
  // Sets up the next save without writing anything. The pixels change both views, the column scale
  // changes the information file and the time changes the definition. Setting the same variant
  // again must give the same bytes, since the tests compare whole files.
  void Become(int variant) {
    for (int y = 0; y < 8; ++y) f.work.GetLineArray()[y][0] = static_cast<PLBYTE>(variant ? 200 : 20);
    f.product.AssignFrom(f.work);
    f.record.imageTime = CUtcTime(1'300'000'000 + variant);
    f.record.columnScale = variant ? 3.0f : 2.5f;
  }
  std::map<std::string, std::vector<BYTE>> Document() {
    std::map<std::string, std::vector<BYTE>> document;
    for (const std::string& part : parts)
      if (f.Exists(f.File(part))) document[part] = ReadWholeFile(f.File(part));
    return document;
  }
  // Names that only a save or a recovery under way may leave.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(f.folder.Path())) {
      const std::string name = entry.path().filename();
      if (name.find(".old.tmp") != std::string::npos || name.find(".journal") != std::string::npos)
        left.push_back(name);
    }
    return left;
  }
};

// A save killed at any point of putting its files in place leaves a journal
// from which the next recovery makes the new document whole.
TEST(SaveDocument, ASaveKilledAtAnyPointOfItsCommitIsFinishedWhole) {
  TwoDocuments d;
  // Silences the log for the whole process until the reset at the end of the test.
  SetPlatformLogSink([](const std::string&) {});
  // Each save is of the other document than the one before it.
  int step = 1;
  for (;; ++step) {
    // Step 1 saves document 0 over the constructor's 1, step 2 saves 1 over 0, and so on. An old
    // file left in place therefore always differs from the expected one.
    const int variant = (step + 1) % 2;
    ASSERT_TRUE(d.Document() == d.saved[1 - variant]);
    d.Become(variant);
    // False means the save got through before reaching this step, which ends the loop.
    if (!crashed_set::RunUntilStep(step, [&] { d.f.Save(); })) break;
    // Recovery must finish one set even after a kill at step 1, and the result is the new
    // document, not the old one.
    EXPECT_EQ(RecoverInterruptedSets(d.f.folder.Path()), 1) << step;
    EXPECT_TRUE(d.Document() == d.saved[variant]) << "killed at step " << step;
    EXPECT_EQ(d.Leftovers(), std::vector<std::string>()) << step;
    // Stops the loop if the kills never run out.
    ASSERT_LT(step, 100);
  }
  // Journal, six backups, six renames, six backups removed.
  EXPECT_EQ(step, 1 + 6 + 6 + 6 + 1);
  SetPlatformLogSink(nullptr);
}

// Saves in a loop by a child killed at random moments: after each kill and
// the recovery the document's files are all of one save, and no backup or
// journal is left. HALVANE_SET_KILLS asks for more kills than the suite's 30.
TEST(SaveDocument, SavesKilledAtRandomLeaveWholeDocuments) {
  TwoDocuments d;
  const char* asked = std::getenv("HALVANE_SET_KILLS");
  const int kills = asked ? std::atoi(asked) : 30;
  // A child's first save takes a few times longer than the next ones (its
  // memory is copied as it writes): the kills fall over its first saves.
  const auto oneSave = crashed_set::TimeOneSave([&] { return d.f.Save(); });
  ASSERT_GT(oneSave.count(), 0);
  // A fixed seed repeats the same random sequence, though the delays also depend on the measured
  // time of a save.
  std::mt19937 random(7);
  auto delay = crashed_set::KillDelays(oneSave, 8, std::chrono::milliseconds(40), std::chrono::milliseconds(400));
  int interrupted = 0;
  SetPlatformLogSink([](const std::string&) {});
  for (int round = 0; round < kills; ++round) {
    // The child has its own copy of the fixture in memory but shares the folder on disk with the
    // parent.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The loop has no end, so the child never returns into the test runner or destroys the
      // fixture and its folder. Starting at round alternates which document is saved first.
      for (int i = round;; ++i) {
        d.Become(i % 2);
        d.f.Save();
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    // SIGKILL cannot be caught, so the child gets no chance to tidy up.
    kill(child, SIGKILL);
    int status = 0;
    // The child must be gone before recovery starts, or both could be moving the same files.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Adds nothing when the kill fell outside the time the files were being put in place.
    interrupted += RecoverInterruptedSets(d.f.folder.Path());
    const auto document = d.Document();
    // Either document is right, as a random kill may come before or after the switch; a mixture or
    // a missing part matches neither.
    ASSERT_TRUE(document == d.saved[0] || document == d.saved[1]) << "round " << round << ": a mixed document";
    ASSERT_EQ(d.Leftovers(), std::vector<std::string>()) << "round " << round;
  }
  SetPlatformLogSink(nullptr);
  // The count is printed and not checked, since how many kills hit that moment depends on the
  // machine.
  std::printf("%d kills, %d of them while the document was put in place (a save takes %ld us)\n", kills,
              interrupted, static_cast<long>(oneSave.count()));
}
