/*
 * Exercises the nested catalogue of received satellite files: lookup by a chain of keys, copying,
 * file deletion and the search for an image's prologue. Most tests fill a catalogue by indexing
 * down from service to segment, then read it back through Find methods that report success and
 * fill a caller's object. Segments and products may own files on disk through a delete flag, so
 * the order in which objects are destroyed or assigned decides when a file disappears. The last
 * test goes through real files, opened first and then registered with AddReceivedFile.
 */
#include "satdata/xrit/SegmentCatalogue.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "satdata/GVARNavigation.h"
#include "satdata/xrit/MSGXRITFile.h"
#include "tests/platform/TempFolder.h"
#include "tests/satdata/XRITFixtures.h"

namespace {

using namespace xritfixture;

// The catalogue starts empty, so each index step creates the level it names. The one segment
// carries a navigation object, which lets the tests see whether a copy brings its own.
CAvailableDataCatalogue OneSegment(std::int64_t time, const std::string& path) {
  CAvailableDataCatalogue catalogue;
  CAvailableDataSegment& segment =
      catalogue.Services()["MSG2"].types[128].subTypes["MSG2"].times[time].products["PRO"].segments[1];
  segment.path = path;
  auto navigation = std::make_unique<CGVARNavigation>();
  navigation->subSatelliteLongitude = -75.0;
  segment.navigation = std::move(navigation);
  return catalogue;
}

TEST(SegmentCatalogue, LookupsCheckEveryLevelFromTheServiceDown) {
  const CAvailableDataCatalogue catalogue = OneSegment(1000, "/data/pro");
  CAvailableDataSegment found;
  ASSERT_TRUE(catalogue.FindAvailableDataSegment("MSG2", 128, "MSG2", 1000, "PRO", 1, &found));
  EXPECT_EQ(found.path, "/data/pro");
  ASSERT_NE(found.navigation, nullptr);
  EXPECT_EQ(found.navigation->GetType(), NAVIGATION_GVAR);
  // The segment holds its navigation by unique pointer, so the found copy must have a clone of the
  // derived object; -75.0 shows that the derived fields came along.
  EXPECT_EQ(static_cast<CGVARNavigation*>(found.navigation.get())->subSatelliteLongitude, -75.0);

  struct Case {
    const char* what;
    bool found;
    std::string service;
    int type;
    std::string satellite;
    std::int64_t time;
    std::string product;
    int segment;
  };
  // Each failing row differs from the first in exactly one key, so a level that ignored its key
  // would turn that row into a false hit. Times match exactly: 1001 does not find 1000.
  const Case cases[] = {
      {"all keys", true, "MSG2", 128, "MSG2", 1000, "PRO", 1},
      {"other service", false, "MSG1", 128, "MSG2", 1000, "PRO", 1},
      {"other file type", false, "MSG2", 0, "MSG2", 1000, "PRO", 1},
      {"other satellite", false, "MSG2", 128, "MSG3", 1000, "PRO", 1},
      {"one second later", false, "MSG2", 128, "MSG2", 1001, "PRO", 1},
      {"other product", false, "MSG2", 128, "MSG2", 1000, "EPI", 1},
      {"other segment", false, "MSG2", 128, "MSG2", 1000, "PRO", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CAvailableDataSegment out;
    // A failed lookup must leave the caller's object as it was, which this marker makes visible.
    out.path = "untouched";
    EXPECT_EQ(catalogue.FindAvailableDataSegment(c.service, c.type, c.satellite, c.time, c.product, c.segment, &out),
              c.found);
    if (!c.found) {
      EXPECT_EQ(out.path, "untouched");
    }
  }
  CAvailableDataService service;
  service.name = "untouched";
  EXPECT_FALSE(catalogue.FindService("MSG9", &service));
  EXPECT_EQ(service.name, "untouched");
  // The output pointer may be left out when just the presence of a level matters.
  EXPECT_TRUE(catalogue.FindService("MSG2"));
  EXPECT_TRUE(catalogue.FindType("MSG2", 128));
  EXPECT_TRUE(catalogue.FindSubType("MSG2", 128, "MSG2"));
  EXPECT_TRUE(catalogue.FindTime("MSG2", 128, "MSG2", 1000));
  EXPECT_FALSE(catalogue.FindTime("MSG2", 128, "MSG2", 999));
  CAvailableDataProduct product;
  EXPECT_TRUE(catalogue.FindProduct("MSG2", 128, "MSG2", 1000, "PRO", &product));
  EXPECT_EQ(product.segments.size(), 1u);
}

TEST(SegmentCatalogue, CopiesAreDeep) {
  CAvailableDataCatalogue catalogue = OneSegment(1000, "/data/pro");
  const CAvailableDataCatalogue copy = catalogue;
  // Dropping the original's navigation must not reach the copy, which would lose it too if the
  // levels were shared.
  catalogue.Services()["MSG2"].types[128].subTypes["MSG2"].times[1000].products["PRO"].segments[1].navigation.reset();
  CAvailableDataSegment found;
  ASSERT_TRUE(copy.FindAvailableDataSegment("MSG2", 128, "MSG2", 1000, "PRO", 1, &found));
  EXPECT_NE(found.navigation, nullptr);
  CAvailableDataProduct product;
  // Set beforehand so that the false below proves the lookup overwrote the flag.
  product.changed = true;
  ASSERT_TRUE(copy.FindProduct("MSG2", 128, "MSG2", 1000, "PRO", &product));
  EXPECT_FALSE(product.changed);
}

TEST(SegmentCatalogue, FlaggedFilesAreDeletedOnceAndCopiesNeverDeleteThem) {
  TempFolder folder;
  const std::string first = folder / "first", second = folder / "second";
  ASSERT_TRUE(WriteFile(first, {1}));
  ASSERT_TRUE(WriteFile(second, {2}));
  {
    CAvailableDataSegment owner;
    owner.path = first;
    owner.deleteFile = true;
    owner.object = std::make_shared<int>(5);
    owner.ownsObject = true;
    // The copy shares the object but not the duty to delete the file. With the flag copied too,
    // the first of the two to go would remove a file the other still names.
    CAvailableDataSegment copy(owner);
    EXPECT_FALSE(copy.deleteFile);
    EXPECT_EQ(copy.object, owner.object);
    {
      CAvailableDataSegment target;
      target.path = second;
      target.deleteFile = true;
      target = owner;  // the target's own file goes first
      EXPECT_FALSE(std::filesystem::exists(second));
      EXPECT_EQ(target.path, first);
      EXPECT_FALSE(target.deleteFile);
    }
    EXPECT_TRUE(std::filesystem::exists(first));
    // Self-assignment must not run the step that deletes the target's own file, since source and
    // target name the same one.
    CAvailableDataSegment& self = owner;
    owner = self;
    EXPECT_TRUE(std::filesystem::exists(first));
  }
  // The copy was destroyed before the owner, being declared later; the file goes with the owner.
  EXPECT_FALSE(std::filesystem::exists(first));

  // A product deletes its files and its segments' when it goes; its copy
  // deletes none.
  const std::string a = folder / "a", b = folder / "b", c = folder / "c";
  for (const std::string& p : {a, b, c}) ASSERT_TRUE(WriteFile(p, {0}));
  {
    CAvailableDataProduct product;
    product.filePath = a;
    product.filePath2 = b;
    product.deleteFiles = true;
    product.segments[1].path = c;
    product.segments[1].deleteFile = true;
    // Declared after the product and so destroyed first, while the product still holds its flags.
    CAvailableDataProduct copy = product;
    EXPECT_FALSE(copy.deleteFiles);
    EXPECT_FALSE(copy.segments[1].deleteFile);
  }
  for (const std::string& p : {a, b, c}) EXPECT_FALSE(std::filesystem::exists(p)) << p;
}

// Image and prologue share service, satellite and time but differ in file type (0 and 128), which
// is how one leads to the other.
TEST(SegmentCatalogue, ReceivedFilesFindTheirPrologue) {
  TempFolder folder;
  const std::string time = "200801011200";
  const Bytes prologue = File(128, {Text(4, MsgName('H', "MSG2", "MSG2", "", "PRO", time))});
  const Bytes image =
      File(0, {Text(4, MsgName('H', "MSG2", "MSG2", "IR_108", "000003", time)), SegmentIdentification(1, 9, 3, 1, 8, 0)});
  ASSERT_TRUE(WriteFile(folder / "pro", prologue));
  ASSERT_TRUE(WriteFile(folder / "ir", image));
  CMSGXRITFile pro, ir;
  ASSERT_TRUE(pro.Open(folder / "pro", false));
  ASSERT_TRUE(ir.Open(folder / "ir", false));

  CAvailableDataCatalogue catalogue;
  EXPECT_EQ(catalogue.FindProloguePath(ir), "");
  EXPECT_TRUE(catalogue.AddReceivedFile(ir));
  // The image's own entry does not count as a prologue, so the answer stays empty until the type
  // 128 file arrives.
  EXPECT_EQ(catalogue.FindProloguePath(ir), "");
  EXPECT_TRUE(catalogue.AddReceivedFile(pro));
  EXPECT_EQ(catalogue.FindProloguePath(ir), folder / "pro");
  // The image is filed under its channel name as product and segment number 3.
  EXPECT_TRUE(catalogue.FindAvailableDataSegment("MSG2", 0, "MSG2", ir.GetAcquisitionTime(), "IR_108", 3));
  CAcquiredFile unopened;
  EXPECT_FALSE(catalogue.AddReceivedFile(unopened));
}

}  // namespace
