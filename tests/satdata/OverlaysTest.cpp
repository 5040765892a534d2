/*
 * Checks how a set of map overlays and its latitude/longitude grids is given defaults, stored,
 * reloaded and drawn. The registry tests write a set, alter single values or sub-keys directly,
 * then read into a fresh set, so both the stored form and the handling of bad input show. The
 * archive tests do the same on raw bytes, including a stream built by hand in the oldest layout.
 * The drawing tests render through a navigation whose pixel positions can be worked out
 * independently, then inspect canvas pixels, metafile record counts or the paths that emf2svg
 * extracts. Registry tests share one fixture, which points the store at a temporary folder, so
 * they don't see each other's keys.
 */
#include "satdata/overlays/Overlays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>

#include "platform/gdi/Metafile.h"
#include "platform/log/PlatformLog.h"
#include "platform/registry/Registry.h"
#include "satdata/GVARNavigation.h"
#include "satdata/overlays/OverlayVectorFile.h"
#include "station/RegistryHelpers.h"
#include "tests/platform/MetafileSupport.h"
#include "tests/platform/TempFolder.h"
#include "tests/satdata/GvarFrame.h"
#include "tests/satdata/RecordBytes.h"

using namespace metafile_test;

namespace {

// Longitude -180..180 and latitude 90..-90 laid out at k display pixels per degree.
class PlateCarree : public CNavigation {
 public:
  explicit PlateCarree(int k) : CNavigation(NAVIGATION_CARTOGRAPHIC), m_k(k) {}
  // The extra one makes both edges real columns: at k = 2 longitude -180 is column 0 and +180 is
  // column 720, so the width is 721.
  int GetRawWidth() const override { return 360 * m_k + 1; }
  int GetRawHeight() const override { return 180 * m_k + 1; }
  bool LatLonToImage(double latitude, double longitude, double* column, double* line) const override {
    // Both limits are inclusive, so the poles and the date line still project. Outside them the
    // outputs are left untouched, and longitudes are not wrapped.
    if (latitude < -90 || latitude > 90 || longitude < -180 || longitude > 180) return false;
    *column = (longitude + 180.0) * m_k;
    *line = (90.0 - latitude) * m_k;
    return true;
  }
  using CNavigation::LatLonToImage;

 private:
  int m_k;
};

class OverlaysTest : public ::testing::Test {
 protected:
  // The members are constructed before SetUp runs, so the environment already names the temporary
  // folder when the store is reopened.
  void SetUp() override { RegistryReopenStore(); }
  void TearDown() override { RegistryReopenStore(); }

  // A key that can't be opened gives an empty list, the same as a key without children. Names come
  // in enumeration order, and some tests compare that order too.
  std::vector<std::string> Subkeys(const std::string& path) {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, path, &key) != ERROR_SUCCESS) return names;
    std::string name;
    for (DWORD i = 0; RegEnumKeyEx(key, i, &name) == ERROR_SUCCESS; ++i) names.push_back(name);
    RegCloseKey(key);
    return names;
  }
  // Returns "(missing)" for an absent key or value, so a failed expectation tells an absent value
  // from one stored as empty text.
  std::string ReadText(const std::string& path, const std::string& value) {
    HKEY key = nullptr;
    std::string text = "(missing)";
    if (RegOpenKeyEx(HKEY_CURRENT_USER, path, &key) != ERROR_SUCCESS) return text;
    // Existence is tested first because the read below is given an empty default, which would hide
    // a missing value.
    if (!RegistryValueExists(key, value)) {
      RegCloseKey(key);
      return text;
    }
    RegistryReadString(key, value, &text, "");
    RegCloseKey(key);
    return text;
  }
  // Creates the key if it isn't there yet, so a test can plant a value before any set has been
  // written. A failed ASSERT leaves this helper but not the test that called it.
  void WriteText(const std::string& path, const std::string& value, const std::string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, path, &key, nullptr), ERROR_SUCCESS);
    RegistryWriteString(key, value, text);
    RegCloseKey(key);
  }
  // Used to overwrite a stored "Count" behind the back of the set, and to plant values under keys
  // that a set doesn't write itself.
  void WriteDword(const std::string& path, const std::string& value, DWORD v) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, path, &key, nullptr), ERROR_SUCCESS);
    RegistryWriteDword(key, value, v);
    RegCloseKey(key);
  }

  // Must stay declared before the two environment members: their initialisers call m_dir.path(),
  // and reverse destruction keeps the folder alive until both are gone.
  TempFolder m_dir;
  ScopedEnv m_env{"XDG_CONFIG_HOME", m_dir.path()};
  ScopedEnv m_home{"HOME", m_dir.path()};
};

// A set stores its grid settings as values directly under this key. Its overlays go into the
// "Overlays" sub-key, one sub-key per index from "0", beside a "Count" value.
const std::string kKey = "Software\\Brenlow\\GVAR\\Default overlays";

// Follows the defaults in two stages: with an empty shared key SetDefaults supplies two world
// overlays, and once that key holds a list of its own, the stored list replaces them.
TEST_F(OverlaysTest, DefaultsAndTheWorldOverlaysFromAnEmptySharedKey) {
  COverlays set;
  EXPECT_TRUE(set.m_enabled);
  EXPECT_TRUE(set.m_overlays.empty());
  EXPECT_EQ(set.m_overlayFolder, m_dir.path() + "/Brenlow/Map overlays");
  // Colours are COLORREF values with red in the lowest byte, so 0x00FFFF is yellow and 0x007F7F
  // the same hue at half brightness.
  EXPECT_EQ(set.m_gridColour, 0x00FFFFu);
  EXPECT_EQ(set.m_minorGridColour, 0x007F7Fu);
  EXPECT_EQ(set.m_minorGridStyle, COverlay::dash);

  // Turned off first so that the check after SetDefaults proves the flag was reset rather than
  // merely left as constructed.
  set.m_grids = false;
  EXPECT_TRUE(set.SetDefaults(true));
  ASSERT_EQ(set.m_overlays.size(), 2u);
  EXPECT_TRUE(set.m_grids);
  EXPECT_EQ(set.m_overlays[0]->m_name, "World 2km coastlines");
  EXPECT_EQ(set.m_overlays[0]->m_colour, 0x00FF00u);
  EXPECT_EQ(set.m_overlays[1]->m_name, "World 2km political boundaries");
  EXPECT_EQ(set.m_overlays[1]->m_colour, 0x0000FFu);
  // The shared key filled itself with the defaults it was read with.
  EXPECT_EQ(ReadText(COverlays::kSharedDefaultsKey, "Grid frequency"), "10.000");
  // The text formats differ: the major increment is written with one decimal, the frequency and
  // the minor increment with three. The round trip test below shows the same with 0.5 and 0.250.
  EXPECT_EQ(ReadText(COverlays::kSharedDefaultsKey, "Grid increment"), "0.1");
  EXPECT_EQ(ReadText(COverlays::kSharedDefaultsKey, "Grid minor increment"), "0.100");

  // Once the shared key has its overlays, they are the defaults.
  COverlays shared;
  shared.AddOverlay(true, "Rivers", RGB(0, 0, 255), COverlay::dot, COverlay::medium);
  ASSERT_TRUE(shared.WriteToRegistry(HKEY_CURRENT_USER, COverlays::kSharedDefaultsKey));
  COverlays fresh;
  EXPECT_TRUE(fresh.SetDefaults(true));
  // One overlay, not three: the stored list is taken instead of the world pair, not added to it.
  ASSERT_EQ(fresh.m_overlays.size(), 1u);
  EXPECT_EQ(fresh.m_overlays[0]->m_name, "Rivers");
  EXPECT_EQ(fresh.m_overlays[0]->m_style, COverlay::dot);
}

// Writes values that differ from the defaults and reads them back, then replaces one stored text
// at a time to show what happens beyond its limits.
TEST_F(OverlaysTest, RegistryRoundTripAndValuesReadWithTheirLimits) {
  COverlays set;
  set.m_gridFrequency = 15.0;
  set.m_gridIncrement = 0.5;
  set.m_minorGrids = true;
  set.m_minorGridFrequency = 5.0;
  set.m_minorGridIncrement = 0.25;
  set.m_gridStyle = COverlay::dot;
  set.m_overlayFolder = "/maps";
  set.AddOverlay(false, "A", RGB(1, 2, 3), COverlay::dash, COverlay::thick);
  set.AddOverlay(true, "B", RGB(4, 5, 6), COverlay::solid, COverlay::medium);
  ASSERT_TRUE(set.WriteToRegistry(HKEY_CURRENT_USER, kKey));
  EXPECT_EQ(ReadText(kKey, "Grid frequency"), "15.000");
  EXPECT_EQ(ReadText(kKey, "Grid increment"), "0.5");
  EXPECT_EQ(ReadText(kKey, "Grid minor increment"), "0.250");

  COverlays back;
  ASSERT_TRUE(back.ReadFromRegistry(HKEY_CURRENT_USER, kKey, true));
  EXPECT_EQ(back.m_gridFrequency, 15.0);
  EXPECT_EQ(back.m_gridIncrement, 0.5);
  EXPECT_TRUE(back.m_minorGrids);
  EXPECT_EQ(back.m_minorGridIncrement, 0.25);
  EXPECT_EQ(back.m_gridStyle, COverlay::dot);
  EXPECT_EQ(back.m_overlayFolder, "/maps");
  ASSERT_EQ(back.m_overlays.size(), 2u);
  EXPECT_FALSE(back.m_overlays[0]->m_enabled);
  EXPECT_EQ(back.m_overlays[0]->m_colour, RGB(1, 2, 3));
  EXPECT_EQ(back.m_overlays[0]->m_width, COverlay::thick);
  EXPECT_EQ(back.m_overlays[1]->m_name, "B");

  // Each row is one stored value, the text put in its place and the result expected. Frequencies
  // are raised to their lower limit: "0.5" becomes 1.0 and a minor "0.1" becomes 0.25. Increments
  // outside 0.05 to 1.0 fall back to the default 0.1, while 0.05 itself is accepted. Text that
  // isn't a number ends at the frequency's lower limit, not at its default of 10.
  struct Case {
    const char* value;
    const char* text;
    std::function<bool(const COverlays&)> check;
  } cases[] = {
      {"Grid frequency", "0.5", [](const COverlays& s) { return s.m_gridFrequency == 1.0; }},
      {"Grid frequency", "not a number", [](const COverlays& s) { return s.m_gridFrequency == 1.0; }},
      // Read with reset first: a value out of range leaves the default.
      {"Grid increment", "5", [](const COverlays& s) { return s.m_gridIncrement == 0.1; }},
      {"Grid increment", "0.01", [](const COverlays& s) { return s.m_gridIncrement == 0.1; }},
      {"Grid minor frequency", "0.1", [](const COverlays& s) { return s.m_minorGridFrequency == 0.25; }},
      {"Grid minor increment", "1.5", [](const COverlays& s) { return s.m_minorGridIncrement == 0.1; }},
      {"Grid minor increment", "0.05", [](const COverlays& s) { return s.m_minorGridIncrement == 0.05; }},
  };
  for (const Case& c : cases) {
    // Rewriting the whole set restores the value altered by the previous row, so each row tests a
    // single bad value. The set holds increments 0.5 and 0.25, so a result of 0.1 can't be a
    // leftover of the stored ones.
    ASSERT_TRUE(set.WriteToRegistry(HKEY_CURRENT_USER, kKey));
    WriteText(kKey, c.value, c.text);
    COverlays read;
    read.ReadFromRegistry(HKEY_CURRENT_USER, kKey, true);
    EXPECT_TRUE(c.check(read)) << c.value << " = " << c.text;
  }
}

// Plants values under two superseded names, one of which is literally "%.1f", and checks that one
// read moves the settings to the current names and deletes the old ones.
TEST_F(OverlaysTest, OlderValuesAreTakenOverAndRemoved) {
  WriteDword(kKey, "MinorGrids", 1);
  WriteText(kKey, "%.1f", "0.3");
  COverlays set;
  // A false result doesn't mean nothing was read: the grid settings are taken over even though the
  // overlay list is absent, as the next check shows.
  EXPECT_FALSE(set.ReadFromRegistry(HKEY_CURRENT_USER, kKey, true));  // no "Overlays" yet
  EXPECT_TRUE(set.m_minorGrids);
  HKEY key = nullptr;
  // The key is inspected directly because the read itself is expected to have changed the store.
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kKey, &key), ERROR_SUCCESS);
  EXPECT_FALSE(RegistryValueExists(key, "MinorGrids"));
  EXPECT_FALSE(RegistryValueExists(key, "%.1f"));
  EXPECT_TRUE(RegistryValueExists(key, "Minor grids"));
  RegCloseKey(key);
}

// Uses the largest DWORD as the count, so a reader that trusted it would try over four billion
// indices. The size check on the sub-keys shows that reading didn't create any.
TEST_F(OverlaysTest, ADamagedCountReadsOnlyTheOverlaysThatExist) {
  COverlays set;
  set.AddOverlay(true, "A", 1, 0, 0);
  set.AddOverlay(true, "B", 2, 0, 0);
  ASSERT_TRUE(set.WriteToRegistry(HKEY_CURRENT_USER, kKey));
  WriteDword(kKey + "\\Overlays", "Count", 0xFFFFFFFF);
  COverlays back;
  ASSERT_TRUE(back.ReadFromRegistry(HKEY_CURRENT_USER, kKey, true));
  EXPECT_EQ(back.m_overlays.size(), 2u);
  EXPECT_EQ(Subkeys(kKey + "\\Overlays").size(), 2u);
}

// A count and sub-keys that disagree (a damaged or hand-edited store): every
// stored overlay the count covers is read, in index order, and no sub-key
// is made for an index that has none.
TEST_F(OverlaysTest, EveryStoredOverlayTheCountCoversIsReadAndNoneIsMade) {
  // A count of n covers indices 0 to n-1. With count 3 and sub-key 1 removed, indices 0 and 2 give
  // A and C; with count 2 and nothing removed, C stays stored under 2 but isn't read. The `left`
  // column is what the store must still hold after the read.
  struct Case {
    const char* what;
    DWORD count;
    std::vector<std::string> removed;
    std::vector<std::string> read, left;
  } cases[] = {
      {"a gap in the middle", 3, {"1"}, {"A", "C"}, {"0", "2"}},
      {"the first gone", 3, {"0"}, {"B", "C"}, {"1", "2"}},
      {"a sub-key beyond the count", 2, {}, {"A", "B"}, {"0", "1", "2"}},
      {"a count beyond every sub-key", 5, {"1"}, {"A", "C"}, {"0", "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    COverlays set;
    for (const char* name : {"A", "B", "C"}) set.AddOverlay(true, name, 0, 0, 0);
    // Writing the full three-overlay set again undoes the removals and the count of the previous
    // row.
    ASSERT_TRUE(set.WriteToRegistry(HKEY_CURRENT_USER, kKey));
    for (const std::string& gone : c.removed)
      ASSERT_EQ(RegistryDeleteKeyTree(HKEY_CURRENT_USER, kKey + "\\Overlays\\" + gone), ERROR_SUCCESS);
    // Set after the deletions and directly in the store, so the count stays independent of the
    // sub-keys that remain.
    WriteDword(kKey + "\\Overlays", "Count", c.count);
    COverlays back;
    ASSERT_TRUE(back.ReadFromRegistry(HKEY_CURRENT_USER, kKey, true));
    std::vector<std::string> names;
    for (const auto& overlay : back.m_overlays) names.push_back(overlay->m_name);
    EXPECT_EQ(names, c.read);
    EXPECT_EQ(Subkeys(kKey + "\\Overlays"), c.left);
  }
}

// A shorter list written over a longer one must remove the surplus sub-keys, or stale overlays
// would remain behind the new count.
TEST_F(OverlaysTest, WritingTwoOverlaysOverFiveLeavesTwoSubkeys) {
  COverlays five;
  for (int i = 0; i < 5; ++i) five.AddOverlay(true, "O" + std::to_string(i), 0, 0, 0);
  ASSERT_TRUE(five.WriteToRegistry(HKEY_CURRENT_USER, kKey));
  // Gives a surplus sub-key a child of its own. A plain RegDeleteKey refuses a key that has
  // children, so the write has to delete the whole tree.
  WriteDword(kKey + "\\Overlays\\3\\Deeper", "x", 1);
  COverlays two;
  two.AddOverlay(true, "X", 0, 0, 0);
  two.AddOverlay(true, "Y", 0, 0, 0);
  ASSERT_TRUE(two.WriteToRegistry(HKEY_CURRENT_USER, kKey));
  EXPECT_EQ(Subkeys(kKey + "\\Overlays"), (std::vector<std::string>{"0", "1"}));
  COverlays back;
  ASSERT_TRUE(back.ReadFromRegistry(HKEY_CURRENT_USER, kKey, true));
  ASSERT_EQ(back.m_overlays.size(), 2u);
  EXPECT_EQ(back.m_overlays[1]->m_name, "Y");
}

// A list swollen far beyond any station's (a damaged or hostile store) is
// read up to the bound, with a line saying what was dropped, and written
// back as read.
TEST_F(OverlaysTest, ASwollenListIsReadUpToItsBoundAndWrittenBackAsRead) {
  // The surplus of 300 appears as a literal in the log line expected below; change both together.
  const std::size_t stored = COverlays::kMaxOverlays + 300;
  COverlays swollen;
  for (std::size_t i = 0; i < stored; ++i) swollen.AddOverlay(true, "O" + std::to_string(i), 0, 0, 0);
  ASSERT_TRUE(swollen.WriteToRegistry(HKEY_CURRENT_USER, kKey));
  std::vector<std::string> lines;
  // The sink holds a reference to `lines`, so it has to be removed before that vector goes out of
  // scope.
  SetPlatformLogSink([&](const std::string& line) { lines.push_back(line); });
  COverlays back;
  // The result is kept and asserted only after the sink is reset. A failing ASSERT at this point
  // would return from the test and leave a sink that refers to a dead local.
  const bool read = back.ReadFromRegistry(HKEY_CURRENT_USER, kKey, true);
  SetPlatformLogSink(nullptr);
  ASSERT_TRUE(read);
  ASSERT_EQ(back.m_overlays.size(), COverlays::kMaxOverlays);
  // The bound keeps the front of the list: the last overlay read has index kMaxOverlays - 1.
  EXPECT_EQ(back.m_overlays.back()->m_name, "O" + std::to_string(COverlays::kMaxOverlays - 1));
  // Comparing the whole vector also proves that the read logs exactly one line, not one per
  // dropped overlay.
  EXPECT_EQ(lines, (std::vector<std::string>{"The overlay list " + kKey + "\\Overlays holds " +
                                             std::to_string(stored) + " overlays; the first " +
                                             std::to_string(COverlays::kMaxOverlays) + " are read and the other 300 "
                                                                                       "dropped"}));
  // After the write both the number of sub-keys and the stored count must equal the bound, so the
  // next read has nothing left to drop.
  ASSERT_TRUE(back.WriteToRegistry(HKEY_CURRENT_USER, kKey));
  EXPECT_EQ(Subkeys(kKey + "\\Overlays").size(), COverlays::kMaxOverlays);
  HKEY list = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kKey + "\\Overlays", &list), ERROR_SUCCESS);
  DWORD count = 0;
  EXPECT_EQ(RegistryReadDword(list, "Count", &count, 0), ERROR_SUCCESS);
  EXPECT_EQ(count, COverlays::kMaxOverlays);
  RegCloseKey(list);
}

// ---- Archive -------------------------------------------------------------------

std::vector<std::uint8_t> Stored(COverlays& set) {
  // A default-constructed archive stores and one built from bytes loads; Serialize handles both
  // directions.
  CArchive ar;
  set.Serialize(ar);
  return ar.Buffer();
}

// Checks the current layout by a round trip, then loads a hand-built version 1 stream to show what
// is filled in for fields that layout lacks.
TEST(Overlays, ArchiveRoundTripAndOlderVersions) {
  COverlays set;
  set.m_enabled = false;
  set.m_minorGrids = true;
  set.m_minorGridFrequency = 5.0;
  set.m_gridStyle = COverlay::dash;
  set.AddOverlay(true, "Coast", RGB(9, 8, 7), COverlay::dot, COverlay::thick);
  std::vector<std::uint8_t> bytes = Stored(set);
  std::int32_t version = 0;
  // The version is the first four bytes of the stream; memcpy reads them without relying on the
  // buffer's alignment.
  std::memcpy(&version, bytes.data(), 4);
  EXPECT_EQ(version, 3);
  COverlays back;
  CArchive in(bytes);
  back.Serialize(in);
  EXPECT_EQ(in.Remaining(), 0u);
  // Storing the loaded set again and comparing bytes covers every archived field without naming
  // them one by one.
  EXPECT_EQ(Stored(back), bytes);

  // Version 1: enabled, grids, frequency 0.5, colour, folder, one overlay of version 1.
  std::vector<std::uint8_t> v1;
  Append<std::int32_t>(v1, 1);
  Append<std::int32_t>(v1, 1);
  Append<std::int32_t>(v1, 1);
  // Below the lower limit on purpose: the loaded frequency must come out as 1.0, so limits apply
  // to old archives as well.
  Append<double>(v1, 0.5);
  Append<std::uint32_t>(v1, 0x123456);
  // Strings are a length byte followed by the characters, here 3 and "/mo".
  v1.push_back(3), v1.insert(v1.end(), {'/', 'm', 'o'});
  Append<std::int32_t>(v1, 1);
  Append<std::int32_t>(v1, 1);  // overlay version 1
  Append<std::int32_t>(v1, 0);
  v1.push_back(1), v1.push_back('c');
  Append<std::uint32_t>(v1, 0xABCDEF);
  COverlays old;
  // Non-default values are set before loading. Version 1 stores neither field, so the load itself
  // must reset them to false and 0.1 instead of keeping what the object held.
  old.m_minorGrids = true;
  old.m_gridIncrement = 0.7;
  CArchive oldIn(v1);
  old.Serialize(oldIn);
  EXPECT_EQ(old.m_gridFrequency, 1.0);
  EXPECT_EQ(old.m_gridIncrement, 0.1);
  EXPECT_FALSE(old.m_minorGrids);
  EXPECT_EQ(old.m_overlayFolder, "/mo");
  ASSERT_EQ(old.m_overlays.size(), 1u);
  EXPECT_FALSE(old.m_overlays[0]->m_enabled);
  EXPECT_EQ(old.m_overlays[0]->m_style, COverlay::solid);
  EXPECT_EQ(old.m_overlays[0]->m_colour, 0xABCDEFu);
}

// Loads the archive once per kind of damage and checks the grid limits afterwards, whether the
// load succeeded or was broken off.
TEST(Overlays, DamagedArchivesNeverLeaveValuesThatBreakDrawing) {
  COverlays set;
  set.AddOverlay(true, "Coast", 1, 1, 1);
  set.m_minorGrids = true;
  ForEachDamagedByte(Stored(set), [](CArchive& in, std::size_t at) {
    COverlays back;
    // The exception is an accepted outcome and is swallowed. What matters is the object it leaves
    // behind, which may be partly loaded and must still be within the limits.
    try {
      back.Serialize(in);
    } catch (const CArchiveException&) {
    }
    // These comparisons also fail for NaN, which damaged bytes of a double can produce.
    EXPECT_GE(back.m_gridFrequency, 1.0) << at;
    EXPECT_GE(back.m_minorGridFrequency, 0.25) << at;
    EXPECT_TRUE(back.m_gridIncrement >= 0.05 && back.m_gridIncrement <= 1.0) << at;
  });
}

// ---- Drawing -------------------------------------------------------------------

// Columns of the display at latitude 1 degree that carry the grid colour.
std::set<int> GridColumns(COverlays& set, PlateCarree& nav) {
  Canvas canvas(nav.GetWidth(), nav.GetHeight(), RGB(0, 0, 0));
  // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
  EXPECT_TRUE(set.DrawOnDC(canvas.dc(), &nav));
  std::set<int> columns;
  // Latitude 1 at 2 pixels a degree is (90 - 1) x 2 = 178, so callers must pass a navigation with
  // k = 2. No parallel runs along this row, so the pixels found belong to meridians.
  const int y = 89 * 2;
  for (int x = 0; x < nav.GetWidth(); ++x)
    if (canvas.At(x, y) != RGB(0, 0, 0)) columns.insert(x);
  return columns;
}

// Where a minor line would coincide with a major one it is left out, even if the major grid is
// switched off. Only a major frequency of zero brings minor lines back at those places.
TEST(Overlays, MinorGridLeavesOutWhereMajorLinesWouldLie) {
  PlateCarree nav(2);
  // Longitudes are whole numbers, with -177 and -172 standing for the half degrees -177.5 and
  // -172.5. The spacing of 2.5 degrees is the default minor frequency, which the test leaves
  // unset.
  struct Case {
    const char* name;
    bool grids;
    double frequency;
    std::vector<int> drawn, empty;  // longitudes
  } cases[] = {
      {"major grid on", true, 10.0, {-177, -175, -172}, {}},
      {"major grid off", false, 10.0, {-177, -175, -172}, {-180, -170, 0}},
      {"no major frequency", false, 0.0, {-180, -177, -175, -172, -170}, {}},
  };
  for (const Case& c : cases) {
    COverlays set;
    set.m_grids = c.grids;
    set.m_gridFrequency = c.frequency;
    set.m_gridColour = RGB(255, 255, 0);
    set.m_minorGrids = true;
    // The default minor style is dashed, and a gap could fall on the sampled row and look like a
    // missing line.
    set.m_minorGridStyle = COverlay::solid;
    const std::set<int> columns = GridColumns(set, nav);
    // -177 stands for -177.5: pixel (2.5 x 2) = 5.
    auto x = [](int lon) { return lon == -177 ? 5 : lon == -172 ? 15 : (lon + 180) * 2; };
    for (int lon : c.drawn) EXPECT_TRUE(columns.count(x(lon))) << c.name << " " << lon;
    for (int lon : c.empty) EXPECT_FALSE(columns.count(x(lon))) << c.name << " " << lon;
  }
}

// The record types of a set drawn into a metafile.
std::vector<DWORD> RecordTypesOfDrawing(COverlays& set, CNavigation& nav) {
  // No file name, so the metafile is recorded in memory. Closing the context is what turns it into
  // a handle whose bytes can be read.
  HDC dc = CreateEnhMetaFile(nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(set.Draw(dc, &nav));
  HENHMETAFILE m = CloseEnhMetaFile(dc);
  const std::vector<DWORD> types = RecordTypes(Bytes(m));
  DeleteEnhMetaFile(m);
  return types;
}

// Counts the records for each style: solid gives 37 x 180 + 19 x 360 = 13500 line segments, dashes
// half of that, 6750. Dots halve the increment and use every second interval, which is 13500
// ellipses again.
TEST(Overlays, DashedAndDottedMajorGridsDrawEverySecondInterval) {
  // 37 meridians and 19 parallels at 1-degree points: 180 and 360 intervals each.
  struct Case {
    int style;
    std::size_t lines, ellipses;
  } cases[] = {
      {COverlay::solid, 37 * 180 + 19 * 360, 0},
      {COverlay::dash, 37 * 90 + 19 * 180, 0},
      {COverlay::dot, 0, 37 * 180 + 19 * 360},  // half the increment, every second interval
  };
  for (const Case& c : cases) {
    PlateCarree nav(2);
    COverlays set;
    set.m_gridStyle = c.style;
    set.m_gridIncrement = 1.0;
    const std::vector<DWORD> types = RecordTypesOfDrawing(set, nav);
    // Two line records beyond those of the grid are expected for every style, the dotted one
    // included.
    EXPECT_EQ(std::size_t(std::count(types.begin(), types.end(), EMR_LINETO)), c.lines + 2) << c.style;
    EXPECT_EQ(std::size_t(std::count(types.begin(), types.end(), EMR_ELLIPSE)), c.ellipses) << c.style;
    // One stroked path per meridian or parallel, 56 in total, whatever the style.
    EXPECT_EQ(std::size_t(std::count(types.begin(), types.end(), EMR_STROKEPATH)), 37u + 19u) << c.style;
  }
}

TEST(Overlays, ASolidGridAtAFineStepRecordsOneLineAPixel) {
  // Points every 0.1 degree at 2 pixels a degree: five points a pixel.
  PlateCarree nav(2);
  COverlays set;
  set.m_gridStyle = COverlay::solid;
  set.m_gridIncrement = 0.1;
  const std::vector<DWORD> types = RecordTypesOfDrawing(set, nav);
  // Each meridian crosses 360 rows, each parallel 720 columns; a parallel's
  // last point may fall short of the edge by the steps' rounding.
  const std::size_t lines = std::size_t(std::count(types.begin(), types.end(), EMR_LINETO));
  // The limits are 27002 and 26946 records; the lower one allows each grid line to be one segment
  // short.
  EXPECT_LE(lines, 37u * 360 + 19u * 720 + 2);
  EXPECT_GE(lines, 37u * 359 + 19u * 719 + 2);
}

void WriteDwf(const std::string& path, const std::vector<std::vector<DWF_POINT>>& lines, std::int16_t kind = 0) {
  std::vector<std::uint8_t> bytes;
  // Each line becomes its own record, appended to one buffer, so separate outlines are not joined.
  for (const auto& l : lines) COverlayVectorFile::AppendRecord(&bytes, kind, l.data(), l.size());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The full disc at infra-red size.
CGVARNavigation InfraRedFrame() {
  CGVARNavigation n = GvarFrame({3000, 27000, 1000, 9000, 15000, 5000}, -75.0, 13, 4);
  n.SetScale(16.0);
  return n;
}

// Compares drawn coastline vertices with the positions the navigation computes, and checks how
// missing files, disabled overlays, display offsets and null arguments are treated.
TEST(Overlays, CoastlineVerticesLandOnThePixelsTheNavigationGives) {
  TempFolder tmp;
  // Vertices near Florida and the Yucatan, each line two points apart.
  const std::vector<std::vector<DWF_POINT>> lines = {
      {{25.0f, -80.0f}, {25.5f, -80.2f}}, {{21.0f, -87.0f}, {21.3f, -86.0f}}, {{-10.0f, -40.0f}, {-10.5f, -40.5f}}};
  // The file name differs in case from the overlay name "coast lines", extension included, so
  // finding it shows that the lookup ignores case.
  WriteDwf(tmp / "Coast Lines.DWF", lines);
  CGVARNavigation nav = InfraRedFrame();
  ASSERT_GT(nav.GetWidth(), 1000);
  ASSERT_GT(nav.GetHeight(), 400);
  // A non-zero offset is set to show that drawing covers the whole display regardless of it and
  // puts it back afterwards.
  nav.SetDisplayOffset(7, 9);
  COverlays set;
  set.m_grids = false;
  set.m_overlayFolder = tmp.path();
  // A medium pen (5 pixels, round ends) covers each vertex whichever way its line runs.
  set.AddOverlay(true, "coast lines", RGB(0, 255, 0), COverlay::solid, COverlay::medium);
  // An overlay without a file must neither make the drawing fail nor leave red pixels.
  set.AddOverlay(true, "missing", RGB(255, 0, 0), COverlay::solid, COverlay::thin);
  Canvas canvas(nav.GetWidth(), nav.GetHeight(), RGB(0, 0, 0));
  ASSERT_TRUE(set.DrawOnDC(canvas.dc(), &nav));
  EXPECT_EQ(nav.GetDisplayOffsetX(), 7);
  EXPECT_EQ(nav.GetDisplayOffsetY(), 9);
  // The canvas was drawn as if the offset were zero, so the expected positions have to be computed
  // the same way.
  nav.SetDisplayOffset(0, 0);
  for (const auto& l : lines) {
    double x = 0, y = 0;
    ASSERT_TRUE(nav.LatLonToDisplay(l[0].latitude, l[0].longitude, &x, &y));
    EXPECT_EQ(canvas.At(int(x), int(y)), RGB(0, 255, 0)) << l[0].latitude << "," << l[0].longitude;
    // The pen reaches about 2 pixels from the vertex, so 6 pixels right and down is outside it.
    // None of the three lines runs to the south-east; one that did could colour this pixel.
    EXPECT_EQ(canvas.At(int(x) + 6, int(y) + 6), RGB(0, 0, 0)) << l[0].latitude << "," << l[0].longitude;
  }
  EXPECT_EQ(canvas.CountColour(RGB(255, 0, 0)), 0);
  set.m_overlays[0]->m_enabled = false;
  Canvas empty(nav.GetWidth(), nav.GetHeight(), RGB(0, 0, 0));
  ASSERT_TRUE(set.DrawOnDC(empty.dc(), &nav));
  EXPECT_EQ(empty.CountColour(RGB(0, 255, 0)), 0);
  EXPECT_FALSE(set.DrawOnDC(nullptr, &nav));
  EXPECT_FALSE(set.DrawOnDC(empty.dc(), nullptr));
}

// Draws the default yellow grid onto a palette bitmap and checks that the pixels come back as
// palette indices.
TEST(Overlays, EightBitSectionsAreDrawnThroughThirtyTwoBitsAndMappedBack) {
  PlateCarree nav(1);
  // BITMAPINFO declares a single colour entry, so the buffer is sized for the header plus all four
  // used here.
  std::vector<BYTE> info(sizeof(BITMAPINFOHEADER) + 4 * sizeof(RGBQUAD));
  auto* bmi = reinterpret_cast<BITMAPINFO*>(info.data());
  bmi->bmiHeader = BITMAPINFOHEADER{};
  bmi->bmiHeader.biWidth = nav.GetWidth();
  bmi->bmiHeader.biHeight = nav.GetHeight();
  bmi->bmiHeader.biBitCount = 8;
  bmi->bmiHeader.biClrUsed = 4;
  RGBQUAD* pal = bmi->bmiColors;
  pal[0] = RGBQUAD{0, 0, 0, 0};
  // RGBQUAD lists blue, green, red, so this matches the default grid colour exactly and grid
  // pixels must map to index 1.
  pal[1] = RGBQUAD{0, 255, 255, 0};  // yellow
  pal[2] = RGBQUAD{255, 255, 255, 0};
  pal[3] = RGBQUAD{0, 0, 255, 0};
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, bmi, DIB_RGB_COLORS, &bits);
  ASSERT_NE(dib, nullptr);
  COverlays set;
  ASSERT_TRUE(set.DrawOnBitmap(dib, &nav));
  // Row 90 is the middle of 181 rows, so it is the equator whether rows are stored from the top or
  // from the bottom. Column 100 is longitude -80, a crossing of two grid lines.
  const BYTE* row = static_cast<const BYTE*>(bits) + std::size_t(90) * dib->stride;  // the equator
  EXPECT_EQ(row[100], 1);
  // Row 45 is latitude 45 or -45 and column 5 is longitude -175. None is a multiple of 10, so the
  // pixel must still hold the background index 0.
  EXPECT_EQ(static_cast<const BYTE*>(bits)[std::size_t(45) * dib->stride + 5], 0);
  EXPECT_FALSE(set.DrawOnBitmap(nullptr, &nav));
  DeleteObject(dib);
}

// Records to a file this time, so that the result can be judged by a separate reader, emf2svg, as
// well as by its header.
TEST(Overlays, TheRecordedOverlayMetafileSpansTheDisplayAndEmf2svgFindsTheCoast) {
  TempFolder tmp;
  WriteDwf(tmp / "coast.dwf", {{{25.0f, -80.0f}, {26.0f, -80.5f}, {27.0f, -81.0f}}});
  CGVARNavigation nav = InfraRedFrame();
  COverlays set;
  set.m_overlayFolder = tmp.path();
  set.m_minorGrids = true;
  set.m_gridStyle = COverlay::dot;
  set.AddOverlay(true, "coast", RGB(0, 255, 0), COverlay::solid, COverlay::medium);
  const std::string emf = tmp / "GVM0001.tmp";
  // The description is two strings, each ended by a zero; the literal's own terminator supplies
  // the final second zero that the format needs.
  HDC dc = CreateEnhMetaFile(nullptr, emf.c_str(), nullptr, "Brenlow(UK)\0GVAR overlay\0");
  ASSERT_NE(dc, nullptr);
  ASSERT_TRUE(set.DrawOnDC(dc, &nav));
  HENHMETAFILE m = CloseEnhMetaFile(dc);
  ASSERT_NE(m, nullptr);
  ENHMETAHEADER h{};
  GetEnhMetaFileHeader(m, sizeof h, &h);
  EXPECT_EQ(h.rclBounds.left, 0);
  EXPECT_EQ(h.rclBounds.top, 0);
  // Metafile bounds are inclusive, so a display w pixels wide ends at w - 1.
  EXPECT_EQ(h.rclBounds.right, nav.GetWidth() - 1);
  EXPECT_EQ(h.rclBounds.bottom, nav.GetHeight() - 1);
  // This releases the handle but leaves the file on disk, which the conversion below still needs.
  DeleteEnhMetaFile(m);

  const std::vector<SvgPath> paths = Emf2SvgPaths(emf, tmp / "overlay.svg");
  // Points into `paths`, so that vector must outlive it. The coast is found by its colour, which
  // no grid shares.
  const SvgPath* coast = nullptr;
  for (const SvgPath& p : paths)
    if (p.stroke == "#00FF00") coast = &p;
  ASSERT_NE(coast, nullptr);
  // The three vertices must arrive as one path with no point added or dropped.
  ASSERT_EQ(coast->points.size(), 3u);
  const double lat[] = {25.0, 26.0, 27.0}, lon[] = {-80.0, -80.5, -81.0};
  for (int i = 0; i < 3; ++i) {
    double x = 0, y = 0;
    ASSERT_TRUE(nav.LatLonToDisplay(lat[i], lon[i], &x, &y));
    // Expected positions are cut to whole pixels, not rounded, matching how the vertices are
    // recorded.
    EXPECT_EQ(coast->points[i].first, int(x));
    EXPECT_EQ(coast->points[i].second, int(y));
  }
}

}  // namespace
