// The product road of a post-ingest macro: line repair on the work bitmap,
// the document road with its archive copy and rolling animation, and the
// CineSat road, run on re-scans of synthesised level 0 files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>

#include "imaging/PLDIBSection.h"
#include "ingest/AnimationFile.h"
#include "ingest/CinesatExporter.h"
#include "ingest/GvarScanDisplay.h"
#include "ingest/Gvarmacros.h"
#include "station/Paths.h"
#include "station/RollingArchive.h"
#include "tests/imaging/ImageFileSupport.h"
#include "tests/ingest/DocumentTestSupport.h"
#include "tests/ingest/GuiTestSupport.h"
#include "tests/ingest/MacroTestSupport.h"
#include "tests/ingest/ScanTestSupport.h"
#include "tests/support/CrashedSet.h"
#include "tests/support/FullDisk.h"

namespace {

namespace fs = std::filesystem;

// Runs the product road directly on a record and work bitmap of its own.
class ProductProcessor : public CGvarmacros {
 public:
  void Make(const GVAR_MACRO_RECORD& macro, const FILESNODE& record) {
    SetCurrentMacro(macro);
    delete m_currentRecord;
    m_currentRecord = new FILESNODE(record);
    MakeProduct();
  }
};

bool Exists(const std::string& path) { return fs::exists(path); }

std::int64_t Modified(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtime) : -1;
}

// The animation frames carry legends, and legends need fonts.
class ProductRoad : public GuiTest {};

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (!fs::is_directory(folder)) return names;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) names.push_back(fs::relative(e.path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

// An 8-bit grey (or 32-bit) work bitmap whose line y holds value(y) in
// every byte, and a record of that size with every line drawn.
struct Direct {
  TempFolder folder;
  LogCapture log;
  ProductProcessor processor;
  PLDIBSection work, product;
  FILESNODE record = DiscRecord();

  Direct(int width, int height, int bits) {
    work.Create(width, height, work.PixelLayoutForBitCount(bits));
    for (int y = 0; y < height; ++y)
      for (int i = 0; i < width * bits / 8; ++i) work.GetLineArray()[y][i] = PLBYTE(y * 10);
    record.width = std::int16_t(width);
    record.height = std::int16_t(height);
    record.satellite = 13;
    record.greyChannel = record.redChannel = record.greenChannel = record.blueChannel = 1;
    record.imageTime = CUtcTime(CUtcTime::SecondsFromUtcDate(2013, 1, 1, 12, 0, 0));
    for (int y = 0; y < height; ++y) {
      record.drawnRows[y] = 1;
      record.rowRecords[y][0].index = std::int16_t(y);
    }
    processor.Attach(folder.Path(), folder.File("Images"), folder.File("CineSat"), folder.Path(), nullptr, &work,
                     &product, nullptr, nullptr, nullptr);
    processor.SetLogSink(log.Sink());
    processor.SetAlarmSink(log.AlarmSink());
  }
  PLBYTE At(int x, int y, int byte = 0) { return work.GetLineArray()[y][x * work.GetBitsPerPixel() / 8 + byte]; }
};

GVAR_MACRO_RECORD NoOutput(bool repair) {
  GVAR_MACRO_RECORD m;
  m.name = "repair";
  m.repair = repair;
  m.outputType = 2;
  return m;
}

GVAR_MACRO_RECORD Document(const std::string& name) {
  GVAR_MACRO_RECORD m = Region(name);
  m.redChannel = m.greenChannel = m.blueChannel = m.greyChannel = 1;
  m.save = 1;
  m.overlay = 1;
  m.animation = 1;
  m.frameSource = 1;  // any frame that holds the region
  m.frameDivisor = 2;
  m.maximumFrames = 2;
  m.legends = 1;
  m.archiveType = 1;
  m.outputType = 0;
  return m;
}

GVAR_MACRO_RECORD CineSat(const std::string& name) {
  GVAR_MACRO_RECORD m = Document(name);
  m.redChannel = m.greenChannel = m.blueChannel = m.greyChannel = 4;
  m.overlay = m.animation = m.legends = 0;
  m.outputType = 1;
  return m;
}

// An image control whose image cannot be made while fail is set, as when
// memory runs out.
class FailingDisplay : public IGvarScanDisplay {
 public:
  bool Lock(unsigned) override {
    ++locks;
    return true;
  }
  void Unlock() override { ++unlocks; }
  void CreateImage(int width, int height, int bits) override {
    if (fail) throw std::bad_alloc();
    image.Create(width, height, image.PixelLayoutForBitCount(bits));
  }
  PLBmp* GetImage() override { return &image; }
  void ClearImage() override {}
  void Refresh() override {}
  void ScrollTo(int, int) override {}
  int GetClientHeight() override { return 100; }

  bool fail = true;
  int locks = 0, unlocks = 0;
  PLDIBSection image;
};

// A road whose product is archived, with the names its product and the
// archive's copy of it take (up to their endings) for the fixture's frame.
struct ArchivedRoad {
  GVAR_MACRO_RECORD macro;
  std::string folder, period;  // the output folder and the copy's period folder
  std::string stem, copyStem;
  std::vector<std::string> endings;
};

ArchivedRoad ArchivedRoadOf(const Direct& d, bool cinesat, bool overlays) {
  ArchivedRoad road;
  road.macro = cinesat ? CineSat("Cine") : Document("Doc");
  road.macro.animation = road.macro.legends = 0;
  road.macro.overlay = overlays && !cinesat;
  road.folder = d.folder.File(cinesat ? "CineSat" : "Images");
  fs::create_directories(road.folder);
  CRollingArchive archive;
  archive.SetMode(road.macro.archiveType);
  archive.SetRootFolder(road.folder + "/");
  road.period = archive.GetPeriodFolder(d.record.imageTime, false);
  std::string name = "Doc.qvd";
  if (cinesat) {
    FILESNODE named = d.record;
    named.navigation.firstLine = std::int16_t(road.macro.firstLine);
    named.navigation.lastLine = std::int16_t(road.macro.lastLine);
    named.navigation.firstColumn = std::int16_t(road.macro.firstPixel);
    named.navigation.lastColumn = std::int16_t(road.macro.lastPixel);
    name = CCinesatExporter::MakeFileName(&named);
  }
  std::string copy = archive.GetArchiveFileName(name, d.record.imageTime, false);
  if (cinesat) copy = CCinesatExporter::SetFileName(copy);
  road.stem = name.substr(0, name.size() - 3);
  road.copyStem = copy.substr(0, copy.size() - 3);
  road.endings = cinesat ? std::vector<std::string>{"cal", "hdr", "pgm", "prj"}
                         : std::vector<std::string>{"enh", "hsd", "hsi", "inf", "qvd"};
  if (road.macro.overlay) road.endings.insert(road.endings.begin() + 4, "nmf");
  // A copy of last week, which the copy's cleaning takes first: its line in
  // the log marks the moment the copy begins.
  fs::create_directories(road.period);
  const std::string old = MakePath(road.period, cinesat ? "Old[11-00].hdr" : "Old [11-00].qvd");
  std::ofstream(old) << "last week";
  const std::int64_t lastWeek = ArchiveFileTime(CUtcTime(d.record.imageTime.GetTime() - 7 * 86400), false);
  const struct timespec times[2] = {{time_t(lastWeek), 0}, {time_t(lastWeek), 0}};
  utimensat(AT_FDCWD, old.c_str(), times, 0);
  return road;
}

constexpr const char* kCopyBegins = "[MACR] Deleted old archive file ";

// The endings of the files of one product in a folder whose names begin
// with stem, leaving out what only a save under way has (its temporary
// files and its journal).
std::vector<std::string> PartsIn(const std::string& folder, const std::string& stem) {
  std::vector<std::string> endings;
  for (const std::string& name : FilesIn(folder)) {
    const auto endsWith = [&](const std::string& end) {
      return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
    };
    if (name.rfind(stem, 0) == 0 && !endsWith(".tmp") && !endsWith(".journal"))
      endings.push_back(name.substr(stem.size()));
  }
  return endings;
}

}  // namespace

// A disk that fills as an archive copy begins (a copy of a frame of another
// day, which shares no bytes with the saved product): nothing of the copy is
// left in the period folder, not its definition nor its header either, and
// the log names the copy's file that could not be written and why. The
// product in the output folder stays whole.
TEST_F(ProductRoad, ADiskThatFillsDuringAnArchiveCopyLeavesNothingOfTheCopy) {
  for (const bool cinesat : {false, true}) {
    SCOPED_TRACE(cinesat ? "CineSat" : "document");
    Direct d(300, 64, 8);
    const ArchivedRoad road = ArchivedRoadOf(d, cinesat, true);
    std::optional<FullDisk> full;
    auto log = d.log.Sink();
    d.processor.SetLogSink([&](const std::string& line) {
      log(line);
      if (line.rfind(kCopyBegins, 0) == 0) full.emplace();
    });
    d.processor.Make(road.macro, d.record);
    full.reset();
    ASSERT_EQ(d.log.CountPrefix(kCopyBegins), 1);
    EXPECT_EQ(PartsIn(road.folder, road.stem), road.endings);
    EXPECT_EQ(FilesIn(road.period), std::vector<std::string>{});

    const std::string failed = "[MACR]   -  Error: Could not write " + MakePath(road.period, road.copyStem);
    const std::string reason = std::string(" - ") + std::strerror(EFBIG);
    int named = 0;
    for (const std::string& line : d.log.Lines()) {
      named += line.rfind(failed, 0) == 0 && line.size() > reason.size() &&
               line.compare(line.size() - reason.size(), reason.size(), reason) == 0;
      EXPECT_EQ(line.find("Could not date"), std::string::npos) << line;
    }
    EXPECT_EQ(named, 1) << ::testing::PrintToString(d.log.Lines());
    if (!cinesat)
      EXPECT_EQ(d.log.Count("[MACR]   -  Error: Document not saved - " + MakePath(road.period, road.copyStem) + "qvd"),
                1);
  }
}

// When the document's own save failed, its archive copy is written afresh
// from the image. Whatever cannot be written is named with its reason: the
// document's definition, the copy's definition, or a file of the copy that
// could not be put in place.
TEST_F(ProductRoad, AnArchiveCopySavedAfreshNamesTheFileItCouldNotWrite) {
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "a file put in place" : "the definition");
    Direct d(300, 64, 8);
    const ArchivedRoad road = ArchivedRoadOf(d, false, false);
    const std::string document = MakePath(road.folder, "Doc.qvd");
    fs::create_directory(document);
    const std::string copy = MakePath(road.period, road.copyStem);
    const std::string blocked = copy + (inPlace ? "hsi" : "qvd");
    if (!inPlace) fs::create_directory(blocked);
    auto log = d.log.Sink();
    d.processor.SetLogSink([&](const std::string& line) {
      log(line);
      // Every file of the copy is written by now; the image view's place is taken.
      if (inPlace && line == "[MACR]   -  definition  - " + copy + "qvd") fs::create_directory(blocked);
    });
    d.processor.Make(road.macro, d.record);
    const std::string reason = std::string(" - ") + std::strerror(EISDIR);
    EXPECT_EQ(d.log.Count("[MACR]   -  Error: Could not write " + document + reason), 1);
    EXPECT_EQ(d.log.Count("[MACR]   -  Error: Could not write " + blocked + reason), 1)
        << ::testing::PrintToString(d.log.Lines());
    EXPECT_EQ(d.log.Count("[MACR]   -  Error: Document not saved - " + copy + "qvd"), 1);
    EXPECT_EQ(PartsIn(road.period, road.copyStem), std::vector<std::string>{}) << "nothing of the copy is left";
  }
}

// A station killed during an archive copy, as it begins or at any point of
// putting it in place, and started again: the start's recovery leaves the
// copy whole, each of its files carrying the archive's file time, or leaves
// none of it; never a definition or a header alone. The same for the
// product in the output folder.
TEST_F(ProductRoad, AnArchiveCopyCutShortByAKillIsWholeOrAbsentAfterTheNextStart) {
  crashed_set::PlatformLines recovery;
  for (const bool cinesat : {false, true}) {
    // Step 0: killed as the copy begins; then at each commit step in turn
    // until the product is made whole.
    for (int step = 0;; ++step) {
      SCOPED_TRACE(std::string(cinesat ? "CineSat" : "document") + " killed at step " + std::to_string(step));
      ASSERT_LT(step, 100);
      Direct d(300, 64, 8);
      // No overlays: the child draws nothing.
      const ArchivedRoad road = ArchivedRoadOf(d, cinesat, false);
      const bool killed = crashed_set::RunUntilStep(step, [&] {
        if (step == 0)
          d.processor.SetLogSink([](const std::string& line) {
            if (line.rfind(kCopyBegins, 0) == 0) raise(SIGKILL);
          });
        d.processor.Make(road.macro, d.record);
      });
      ASSERT_TRUE(killed || step > 0);
      RecoverInterruptedSets(road.folder);
      RecoverInterruptedSets(road.period);
      for (const auto& [folder, stem] : {std::pair{road.folder, road.stem}, std::pair{road.period, road.copyStem}}) {
        const std::vector<std::string> parts = PartsIn(folder, stem);
        EXPECT_TRUE(parts.empty() || parts == road.endings) << folder << ": " << ::testing::PrintToString(parts);
        EXPECT_EQ(crashed_set::Leftovers(folder, false), std::vector<std::string>{}) << folder;
      }
      for (const std::string& ending : PartsIn(road.period, road.copyStem))
        EXPECT_EQ(Modified(MakePath(road.period, road.copyStem + ending)), ArchiveFileTime(d.record.imageTime, false))
            << ending;
      if (!killed) {
        EXPECT_EQ(PartsIn(road.period, road.copyStem), road.endings);
        break;
      }
    }
  }
}

// Any exception but the image library's while the product is copied and
// enhanced ends that product alone: logged, no document of a half-made
// image, the control's lock given back, and the next product is made.
TEST_F(ProductRoad, AnyOtherFailureWhileCopyingEndsOnlyThatProduct) {
  Direct d(300, 64, 8);
  FailingDisplay control;
  const std::string images = d.folder.File("Images");
  fs::create_directories(images);
  d.processor.Attach(d.folder.Path(), images, d.folder.File("CineSat"), d.folder.Path(), nullptr, &d.work, &d.product,
                     nullptr, nullptr, &control);
  GVAR_MACRO_RECORD m = Document("Sector");
  m.archiveType = 0;
  m.overlay = m.animation = 0;
  EXPECT_NO_THROW(d.processor.Make(m, d.record));
  EXPECT_TRUE(d.log.Has("[MACRO] -- ERROR, Cannot copy image output! (std::bad_alloc)"));
  EXPECT_EQ(d.log.Alarms(), std::vector<std::string>{"-- ERROR, Cannot copy image output!."});
  EXPECT_EQ(FilesIn(images), std::vector<std::string>{});
  EXPECT_EQ(control.unlocks, control.locks);

  control.fail = false;
  d.processor.Make(m, d.record);
  EXPECT_TRUE(Exists(images + "/Sector.qvd"));
}

// The archive's copy of a document of a frame just received shares the
// saved files instead of writing them again, and is what a save of its own
// would have written: byte for byte, the definition naming the copy's
// folder and companions. The document written next leaves the copy as it
// was.
TEST_F(ProductRoad, TheArchiveCopyIsTheSavedDocumentUnderItsOwnName) {
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::vector<std::string> endings = {"qvd", "hsi", "hsd", "inf", "enh", "nmf"};
  GVAR_MACRO_RECORD m = Document("Sector");
  m.animation = 0;
  ZoneForTest utc("UTC");
  for (const bool ownSave : {false, true}) {
    Direct d(300, 64, 8);
    d.record.imageTime = CUtcTime(static_cast<std::int64_t>(std::time(nullptr)));
    const std::string images = d.folder.File("Images");
    fs::create_directories(images);
    d.processor.Make(m, d.record);
    // Saved just past midnight the files would stand for the next day, and
    // the copy would have files of its own.
    const bool sameDay = ArchiveDateOfFile(Modified(images + "/Sector.hsd"), false) ==
                         ArchiveDateOfFile(d.record.imageTime.GetTime(), false);

    CRollingArchive archive;
    archive.SetMode(1);
    archive.SetRootFolder(images + "/");
    const std::string period = archive.GetPeriodFolder(d.record.imageTime, false);
    const std::string copy = archive.GetArchiveFileName("Sector.qvd", d.record.imageTime, false);
    const std::string stem = copy.substr(0, copy.size() - 3);
    std::map<std::string, std::string> copied;
    for (const std::string& e : endings) {
      copied[e] = read(MakePath(period, stem + e));
      ASSERT_FALSE(copied[e].empty()) << e;
      if (e != "qvd") EXPECT_EQ(fs::equivalent(MakePath(period, stem + e), images + "/Sector." + e), sameDay) << e;
    }
    CImageDocumentHeader h;
    ASSERT_TRUE(h.Load(MakePath(period, copy), true));
    EXPECT_EQ(h.String(2), stem + "hsi");
    EXPECT_EQ(h.String(6), stem + "nmf");

    if (ownSave) {
      // A save of its own, as made where the files cannot be shared.
      std::string folder = period;
      ASSERT_TRUE(d.processor.SaveImage(true, &folder, copy, nullptr, d.processor.GetCurrentRecord()));
      for (const std::string& e : endings) {
        EXPECT_EQ(read(MakePath(period, stem + e)), copied[e]) << e;
        if (e != "qvd") EXPECT_FALSE(fs::equivalent(MakePath(period, stem + e), images + "/Sector." + e)) << e;
      }
    } else {
      // The next document replaces the saved files; the copy keeps its own.
      for (int y = 0; y < d.work.GetHeight(); ++y) std::fill_n(d.work.GetLineArray()[y], 300, PLBYTE(200 - y));
      GVAR_MACRO_RECORD next = m;
      next.archiveType = 0;
      d.processor.Make(next, d.record);
      EXPECT_NE(read(images + "/Sector.hsd"), copied["hsd"]);
      for (const std::string& e : endings) EXPECT_EQ(read(MakePath(period, stem + e)), copied[e]) << e;
    }
  }
}

// Every file the archive keeps of a document or a CineSat set is dated as
// the archive dates its copies, whatever zone the station is in: the next
// frame's copy of the same UTC day keeps them all, also where the local date
// lags the UTC date (New York at 02:00 UTC). The saved document keeps its
// own time: the copy of a frame from another day has files of its own.
TEST_F(ProductRoad, ArchiveCopiesOfFramesEarlyInTheUtcDayStayAndCarryTheArchivesFileTime) {
  GVAR_MACRO_RECORD document = Document("Doc");
  document.animation = 0;
  const struct {
    GVAR_MACRO_RECORD macro;
    const char* folder;
    std::size_t files;  // of one frame's copy
  } roads[] = {{document, "Images", 6}, {CineSat("Cine"), "CineSat", 4}};
  const std::int64_t first = CUtcTime::SecondsFromUtcDate(2024, 1, 2, 2, 0, 0);  // a Tuesday
  for (const char* zone : {"America/New_York", "Australia/Sydney", "Pacific/Auckland", "Europe/London", "UTC"}) {
    ASSERT_TRUE(Exists(std::string("/usr/share/zoneinfo/") + zone)) << "tzdata is not installed";
    ZoneForTest tz(zone);
    for (const auto& road : roads) {
      SCOPED_TRACE(std::string(zone) + " " + road.folder);
      Direct d(300, 64, 8);
      fs::create_directories(d.folder.File(road.folder));
      const std::int64_t started = static_cast<std::int64_t>(std::time(nullptr));
      for (const std::int64_t frame : {first, first + 1800}) {
        d.record.imageTime = CUtcTime(frame);
        d.processor.Make(road.macro, d.record);
      }
      EXPECT_EQ(d.log.CountPrefix("[MACR] Deleted old archive file"), 0);
      const std::string period = d.folder.File(road.folder) + "/Weekly/2 Tuesday";
      const std::vector<std::string> copies = FilesIn(period);
      EXPECT_EQ(copies.size(), 2 * road.files) << ::testing::PrintToString(copies);
      for (const std::string& name : copies) {
        const std::int64_t frame = name.find("[02-30]") != std::string::npos ? first + 1800 : first;
        EXPECT_EQ(Modified(MakePath(period, name)), ArchiveFileTime(CUtcTime(frame), false)) << name;
      }
      for (const std::string& name : FilesIn(d.folder.File(road.folder)))
        if (name.find('/') == std::string::npos) EXPECT_GE(Modified(d.folder.File(road.folder) + "/" + name), started) << name;
    }
  }
}

// A week later the archive's weekday folder loses the documents and sets of
// the week before, of whichever macro, each named in the log; what is not
// the archive's stays.
TEST_F(ProductRoad, TheArchiveCopyClearsOnlyTheArchivesOwnFilesOfLastWeek) {
  GVAR_MACRO_RECORD document = Document("Sector");
  document.animation = 0;
  const std::string set = "GOES13_IR107_00001000640000100300_1212251100[11-00].";
  struct Road {
    GVAR_MACRO_RECORD macro;
    const char* folder;
    std::vector<std::string> old;
  };
  const Road roads[] = {
      {document, "Images",
       {"Sector [11-00].qvd", "Sector [11-00].hsi", "Sector [11-00].hsd", "Other [09-30].hmi", "Other [09-30].hmd",
        "Other [09-30].nmf", "Other [09-30].enh", "Other [09-30].inf"}},
      {CineSat("Cine"), "CineSat", {set + "pgm", set + "cal", set + "prj", set + "hdr"}},
  };
  const std::vector<std::string> foreign = {"operator notes.txt", "Other program/Sector [11-00].qvd",
                                            "Sector [11-00].txt"};
  for (const Road& road : roads) {
    SCOPED_TRACE(road.folder);
    Direct d(300, 64, 8);
    CRollingArchive archive;
    archive.SetMode(1);
    archive.SetRootFolder(d.folder.File(road.folder) + "/");
    const std::string period = archive.GetPeriodFolder(d.record.imageTime, false);
    fs::create_directories(period + "/Other program");
    const std::int64_t lastWeek = ArchiveFileTime(CUtcTime(d.record.imageTime.GetTime() - 7 * 86400), false);
    for (const std::vector<std::string>& names : {road.old, foreign})
      for (const std::string& name : names) {
        std::ofstream(MakePath(period, name)) << "last week";
        const struct timespec times[2] = {{time_t(lastWeek), 0}, {time_t(lastWeek), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, MakePath(period, name).c_str(), times, 0), 0) << name;
      }
    d.processor.Make(road.macro, d.record);
    for (const std::string& name : road.old) {
      EXPECT_FALSE(Exists(MakePath(period, name))) << name;
      EXPECT_EQ(d.log.Count("[MACR] Deleted old archive file " + MakePath(period, name)), 1) << name;
    }
    for (const std::string& name : foreign) EXPECT_TRUE(Exists(MakePath(period, name))) << name;
    EXPECT_EQ(FilesIn(period).size(), foreign.size() + (road.folder == std::string("Images") ? 6 : 4))
        << ::testing::PrintToString(FilesIn(period));
  }
}

// Undrawn lines between two drawn ones become a ramp between them; line 0
// serves as the upper end even when undrawn; lines after the last drawn one
// stay; the per-row records follow the last drawn line whatever the switch.
TEST_F(ProductRoad, UndrawnLinesAreRebuiltBetweenTheDrawnOnesAroundThem) {
  struct Case {
    const char* what;
    int bits;
    bool repair;
  };
  for (const Case& c : {Case{"grey", 8, true}, Case{"colour", 32, true}, Case{"switch clear", 8, false}}) {
    Direct d(4, 12, c.bits);
    for (int y : {0, 1, 2, 3, 6, 7, 8, 10, 11}) d.record.drawnRows[y] = 0;
    d.processor.Make(NoOutput(c.repair), d.record);
    const FILESNODE& r = *d.processor.GetCurrentRecord();
    // Lines 1-3 between line 0 (0) and line 4 (40); 6-8 between 5 and 9;
    // 10 and 11 have no drawn line below.
    const int expected[12] = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110};
    for (int y = 0; y < 12; ++y) {
      const int value = c.repair ? expected[y] : y * 10;
      EXPECT_EQ(d.At(2, y), value) << c.what << " line " << y;
      if (c.bits == 32) EXPECT_EQ(d.At(2, y, 3), y >= 1 && y <= 3 || y >= 6 && y <= 8 ? 255 : y * 10) << y;
    }
    const int recordOf[12] = {0, 0, 0, 0, 4, 5, 5, 5, 5, 9, 10, 11};
    for (int y = 0; y < 12; ++y) EXPECT_EQ(r.rowRecords[y][0].index, recordOf[y]) << c.what << " line " << y;
  }
}

// A record that claims more lines and columns than the work bitmap holds is
// repaired only within the bitmap.
TEST_F(ProductRoad, LineRepairStaysInsideTheBitmap) {
  Direct d(4, 6, 8);
  d.record.width = 4000;
  d.record.height = 20000;
  for (int y = 1; y < 20000; ++y) d.record.drawnRows[y] = y == 5;
  d.processor.Make(NoOutput(true), d.record);
  EXPECT_EQ(d.At(3, 1), 10);
  EXPECT_EQ(d.At(3, 4), 40);
  EXPECT_EQ(d.work.GetHeight(), 6);
}

// With the save switch clear a macro leaves no file at all, whatever its
// archive and animation switches say.
TEST_F(ProductRoad, NothingIsWrittenWithoutTheSaveSwitch) {
  for (GVAR_MACRO_RECORD m : {Document("quiet"), CineSat("quiet")}) {
    Direct d(300, 64, m.outputType == 1 ? 32 : 8);
    m.save = 0;
    d.processor.Make(m, d.record);
    EXPECT_EQ(FilesIn(d.folder.Path()), std::vector<std::string>{}) << m.outputType;
  }
}

// A macro without a name makes "Untitled" products.
TEST_F(ProductRoad, AnUnnamedMacroWritesUntitledFiles) {
  Direct d(300, 64, 8);
  GVAR_MACRO_RECORD m = Document("");
  m.archiveType = 0;
  m.overlay = 0;
  const std::string images = d.folder.File("Images");
  fs::create_directories(images);
  d.processor.Make(m, d.record);
  EXPECT_EQ(FilesIn(images), (std::vector<std::string>{"Untitled.enh", "Untitled.hsd", "Untitled.hsi", "Untitled.inf",
                                                        "Untitled.qva", "Untitled.qvd", "Untitled.qvm"}));
}

// An older animation kept as a QuickTime movie, and no frame store yet: the
// movie's frames start the store, and the movie goes once the animation
// document is written; a movie that cannot be imported, or whose animation
// document cannot be written, stays. The animation is updated beside the
// document's save: its failures still reach the macro's log.
TEST_F(ProductRoad, AnOlderMovieStartsTheStoreAndGoesOnlyOnceItsFramesAreSafe) {
  struct Case {
    const char* what;
    bool realMovie, documentWritable;
    int frames;
    bool movieKept;
  };
  const Case cases[] = {{"imported", true, true, 4, false},
                        {"not a movie", false, true, 1, true},
                        {"no animation document", true, false, 4, true}};
  for (const Case& c : cases) {
    Direct d(300, 64, 8);
    GVAR_MACRO_RECORD m = Document("Sector");
    m.archiveType = 0;
    m.overlay = 0;
    m.legends = 0;
    m.maximumFrames = 10;
    const std::string images = d.folder.File("Images");
    fs::create_directories(images);
    const std::string movie = images + "/Sector.mov";
    if (c.realMovie)
      ASSERT_EQ(RunTool("ffmpeg -v error -y -f lavfi -i testsrc=size=150x32:rate=10 -frames:v 3 -c:v qtrle "
                        "-pix_fmt rgb24 -f mov " + Quote(movie)),
                0);
    else
      std::ofstream(movie) << "not a movie";
    if (!c.documentWritable) fs::create_directories(images + "/Sector.qvm");
    d.processor.Make(m, d.record);
    CAnimationFile store;
    ASSERT_TRUE(store.Open(images + "/Sector.qva", false)) << c.what;
    EXPECT_EQ(store.GetFrameCount(), c.frames) << c.what;
    CAnimationData newest;
    ASSERT_TRUE(store.GetEntry(store.GetFrameCount() - 1, &newest));
    EXPECT_EQ(newest.time, d.record.imageTime.GetTime()) << c.what;
    EXPECT_EQ(Exists(movie), c.movieKept) << c.what;
    EXPECT_EQ(d.log.Has("[MACR]   -  Error: Could not write the animation document " + images + "/Sector.qvm"),
              !c.documentWritable)
        << c.what;
  }
}

// The rolling animation goes on after a disk that filled while its first
// frame was stored: that store is left whole (empty), and the next product
// adds its frame and writes the animation document. A store that a crash or
// an earlier build left unreadable is kept under a name of its own, and the
// animation starts afresh; one that another process holds is left alone.
TEST_F(ProductRoad, TheAnimationGoesOnAfterAFullDiskOrAnUnreadableStore) {
  enum class Before { kFullDisk, kUnreadable, kTwiceUnreadable, kHeld };
  struct Case {
    const char* what;
    Before before;
    std::vector<std::string> setAside;
    int frames;  // -1: the store is not changed
  };
  const Case cases[] = {{"a full disk", Before::kFullDisk, {}, 1},
                        {"an unreadable store", Before::kUnreadable, {"Sector.qva.unreadable"}, 1},
                        {"a second unreadable store", Before::kTwiceUnreadable,
                         {"Sector.qva.unreadable", "Sector.qva.unreadable-2"}, 1},
                        {"a store another process holds", Before::kHeld, {}, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Direct d(300, 64, 8);
    GVAR_MACRO_RECORD m = Document("Sector");
    m.archiveType = 0;
    m.overlay = m.legends = 0;
    const std::string images = d.folder.File("Images"), store = images + "/Sector.qva";
    fs::create_directories(images);
    // What an earlier build left when the disk filled under the first frame.
    std::vector<char> cut(4096, '\x5A');
    const char header[20] = {1, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 20};
    std::copy(std::begin(header), std::end(header), cut.begin());
    if (c.before == Before::kTwiceUnreadable) std::ofstream(store + ".unreadable") << "set aside before";
    if (c.before != Before::kFullDisk) std::ofstream(store, std::ios::binary).write(cut.data(), std::streamsize(cut.size()));
    if (c.before == Before::kFullDisk) {
      FullDisk full(50);
      d.processor.Make(m, d.record);
      EXPECT_TRUE(d.log.Has("[MACR]   -  Error: Could not add the frame to " + store));
    }
    std::unique_ptr<crashed_set::LockingProcess> holder;
    if (c.before == Before::kHeld) {
      holder = std::make_unique<crashed_set::LockingProcess>(store);
      ASSERT_TRUE(holder->Locked());
    }
    d.record.imageTime = CUtcTime(d.record.imageTime.GetTime() + 3600);
    d.processor.Make(m, d.record);
    holder.reset();

    std::vector<std::string> setAside;
    for (const auto& e : fs::directory_iterator(images))
      if (e.path().filename().string().rfind("Sector.qva.", 0) == 0) setAside.push_back(e.path().filename());
    std::sort(setAside.begin(), setAside.end());
    EXPECT_EQ(setAside, c.setAside);
    if (!c.setAside.empty()) {
      std::ifstream kept(images + "/" + c.setAside.back(), std::ios::binary);
      EXPECT_EQ(std::vector<char>(std::istreambuf_iterator<char>(kept), {}), cut);
      EXPECT_TRUE(d.log.Has("[MACR]   -  Error: The animation " + store + " could not be read; it is kept as " +
                            images + "/" + c.setAside.back() + " and a new animation is started"));
    }
    EXPECT_EQ(d.log.Has("[MACR]   -  Error: Could not open the animation " + store), c.frames < 0);
    if (c.frames < 0) {
      std::ifstream same(store, std::ios::binary);
      EXPECT_EQ(std::vector<char>(std::istreambuf_iterator<char>(same), {}), cut);
      continue;
    }
    CAnimationFile animation;
    ASSERT_TRUE(animation.Open(store, false));
    ASSERT_EQ(animation.GetFrameCount(), c.frames);
    CAnimationData newest;
    ASSERT_TRUE(animation.GetEntry(0, &newest));
    EXPECT_EQ(newest.time, d.record.imageTime.GetTime());
    CImageDocumentHeader document;
    ASSERT_TRUE(document.Load(images + "/Sector.qvm", true));
    EXPECT_EQ(document.utcTime, d.record.imageTime.GetTime());
  }
}

// A frame divisor of 0 (only a damaged macro has one) leaves the frame the
// product's size, whichever way the sources are compiled.
TEST_F(ProductRoad, AFrameDivisorOfZeroKeepsTheProductSize) {
  Direct d(300, 64, 8);
  GVAR_MACRO_RECORD m = Document("Sector");
  m.archiveType = 0;
  m.overlay = m.legends = 0;
  m.frameDivisor = 0;
  const std::string images = d.folder.File("Images");
  fs::create_directories(images);
  d.processor.Make(m, d.record);
  CAnimationFile store;
  ASSERT_TRUE(store.Open(images + "/Sector.qva", false));
  EXPECT_EQ(store.GetFrameSize().cx, 300);
  EXPECT_EQ(store.GetFrameSize().cy, 64);
}

// The animation document's local time is the image time plus the offset
// in force at the image time, as for image documents: Moscow kept UTC+4
// through 2013 and has kept UTC+3 since 2014.
TEST_F(ProductRoad, TheAnimationDocumentKeepsTheLocalTimeOfTheImageTime) {
  ZoneForTest zone("Europe/Moscow");
  Direct d(300, 64, 8);
  GVAR_MACRO_RECORD m = Document("Sector");
  m.archiveType = 0;
  m.overlay = m.legends = 0;
  const std::string images = d.folder.File("Images");
  fs::create_directories(images);
  d.processor.Make(m, d.record);
  CImageDocumentHeader animation, image;
  ASSERT_TRUE(animation.Load(images + "/Sector.qvm", true));
  ASSERT_TRUE(image.Load(images + "/Sector.qvd", true));
  const std::int64_t utc = d.record.imageTime.GetTime();
  EXPECT_EQ(animation.utcTime, utc);
  EXPECT_EQ(animation.localTime, utc + 4 * 3600);
  EXPECT_EQ(animation.localTime, image.localTime);
  EXPECT_EQ(animation.timeOffset, 0);
}

// One document macro and one CineSat macro re-scan a synthesised level 0
// file three times: documents, archive copies, a rolling animation of at
// most two frames and CineSat sets that netpbm reads.
TEST_F(ProductRoad, DocumentAndCineSatMacrosLeaveTheirProducts) {
  TempFolder folder;
  LogCapture log;
  CGvarmacros processor;
  PLDIBSection work, product;
  const std::string images = folder.File("Images"), cinesat = folder.File("CineSat");
  fs::create_directories(images);  // the CineSat folder is made by the export
  processor.Attach(folder.Path(), images, cinesat, folder.Path(), nullptr, &work, &product, nullptr, nullptr, nullptr);
  processor.SetLogSink(log.Sink());
  processor.SetAlarmSink(log.AlarmSink());
  ASSERT_TRUE(processor.AddMacro(Document("Sector"), false));
  ASSERT_TRUE(processor.AddMacro(CineSat("Cine"), false));

  std::vector<std::int64_t> times;
  for (int frame = 0; frame < 3; ++frame) {
    GvarSynthOptions options = WholeFrame();
    options.startTime += frame * 1800;
    times.push_back(options.startTime);
    CGvarSynth synth(options);
    FILESNODE r;
    r.currentLevel0Path = folder.File("GV_13_frame" + std::to_string(frame) + ".gl0");
    ASSERT_TRUE(synth.WriteFile(r.currentLevel0Path));
    processor.QueueImage(r);
    ASSERT_TRUE(WaitIdle(processor));
  }

  // The document of the last frame and its companions.
  for (const char* name : {"Sector.qvd", "Sector.hsi", "Sector.hsd", "Sector.inf", "Sector.enh", "Sector.nmf"})
    EXPECT_TRUE(Exists(images + "/" + name)) << name;

  // The archive copy of the last frame in the period folder of its time
  // (each copy clears the files of other days, as the writing of the older
  // copies looks to it, out of that folder first).
  CRollingArchive archive;
  archive.SetMode(1);
  archive.SetRootFolder(images + "/");
  const CUtcTime last(times[2]);
  const std::string copy =
      MakePath(archive.GetPeriodFolder(last, false), archive.GetArchiveFileName("Sector.qvd", last, false));
  CImageDocumentHeader h;
  EXPECT_TRUE(h.Load(copy, true)) << copy;
  EXPECT_TRUE(Exists(copy.substr(0, copy.size() - 3) + "hsi"));

  // The animation keeps the last two frames, each half the product's size.
  CAnimationFile store;
  ASSERT_TRUE(store.Open(images + "/Sector.qva", false));
  ASSERT_EQ(store.GetFrameCount(), 2);
  EXPECT_EQ(store.GetFrameSize().cx, 150);
  EXPECT_EQ(store.GetFrameSize().cy, 32);
  EXPECT_EQ(store.GetBitsPerPixel(), 24);
  CAnimationData entry;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(store.GetEntry(i, &entry));
    EXPECT_EQ(entry.time, times[i + 1]);
    EXPECT_EQ(entry.method, CAnimationData::lz4);
  }
  // python3-lz4 unpacks the newest frame into bottom-up rows that show the
  // picture, not an empty frame.
  {
    std::ifstream in(images + "/Sector.qva", std::ios::binary);
    std::vector<char> block(entry.size);
    in.seekg(entry.offset);
    in.read(block.data(), std::streamsize(block.size()));
    std::ofstream(folder.File("frame.lz4"), std::ios::binary).write(block.data(), std::streamsize(block.size()));
  }
  store.Close(false);
  const std::string script = "import lz4.block,sys; d=lz4.block.decompress(open(sys.argv[1],'rb').read(),"
                             "uncompressed_size=452*32); sys.stdout.write('%d %d' % (len(d), len(set(d))))";
  std::string out;
  ASSERT_EQ(RunTool("/usr/bin/python3 -c \"" + script + "\" " + Quote(folder.File("frame.lz4")), &out), 0);
  int size = 0, distinct = 0;
  std::sscanf(out.c_str(), "%d %d", &size, &distinct);
  EXPECT_EQ(size, 452 * 32);  // 150 x 3 bytes padded to 452
  EXPECT_GT(distinct, 8);

  // The animation document names the store and carries the newest time.
  CImageDocumentHeader animation;
  ASSERT_TRUE(animation.Load(images + "/Sector.qvm", true));
  EXPECT_EQ(animation.String(8), "Sector.qva");
  EXPECT_EQ(animation.formatCode, 7);
  EXPECT_EQ(animation.satelliteCode, 24);
  EXPECT_EQ(animation.utcTime, times[2]);

  // One CineSat set per frame, named by region and time, and the archive
  // copy of the last.
  FILESNODE named;
  named.satellite = 13;
  named.redChannel = 4;
  named.navigation.firstLine = 1;
  named.navigation.lastLine = 128;
  named.navigation.firstColumn = 1;
  named.navigation.lastColumn = 600;
  for (std::int64_t t : times) {
    named.imageTime = CUtcTime(t);
    const std::string name = CCinesatExporter::MakeFileName(&named);
    const std::string pgm = cinesat + "/" + name;
    std::string info;
    ASSERT_EQ(RunTool("pamfile " + Quote(pgm), &info), 0) << pgm;
    EXPECT_NE(info.find("PGM raw, 300 by 64  maxval 1023"), std::string::npos) << info;
    std::ifstream cal(pgm.substr(0, pgm.size() - 3) + "cal");
    std::string first;
    std::getline(cal, first);
    EXPECT_EQ(first, "CELSIUS\r");
    for (const char* ext : {"prj", "hdr"}) EXPECT_TRUE(Exists(pgm.substr(0, pgm.size() - 3) + ext)) << ext;
  }
  std::string archived = archive.GetArchiveFileName(CCinesatExporter::MakeFileName(&named), last, false);
  archived.erase(std::remove(archived.begin(), archived.end(), ' '), archived.end());
  archive.SetRootFolder(cinesat + "/");
  for (const char* ext : {"pgm", "cal", "prj", "hdr"}) {
    const std::string path = MakePath(archive.GetPeriodFolder(last, false), archived);
    EXPECT_TRUE(Exists(path.substr(0, path.size() - 3) + ext)) << path << " " << ext;
  }
  // Whole sets only: no header copy of its own under the archive's name with its blank.
  std::map<std::string, int> filesPerSet;
  for (const auto& entry : fs::directory_iterator(archive.GetPeriodFolder(last, false))) {
    const std::string file = entry.path().filename().string();
    ++filesPerSet[file.substr(0, file.size() - 3)];
  }
  for (const auto& [set, files] : filesPerSet) EXPECT_EQ(files, 4) << set;
  EXPECT_EQ(log.Alarms(), std::vector<std::string>{});
}
