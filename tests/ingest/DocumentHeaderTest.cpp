// The image document header and image characteristics: the bytes of the
// newest version at their offsets, every older version read back from streams
// built from the version table, and damaged streams.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "ingest/ImageDocumentHeader.h"
#include "satdata/GVARCalibration.h"
#include "satdata/GVARNavigation.h"
#include "tests/platform/TempFolder.h"
#include "tests/ingest/DocumentTestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Little-endian stream writer for hand-built old versions.
struct Stream {
  Bytes b;
  // The value's own memory is copied, so the bytes are little-endian only on a little-endian host,
  // and the argument's type sets the width: put(2.5) adds eight bytes, put(2.0f) four and a WORD
  // two.
  template <class T>
  Stream& put(T v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    b.insert(b.end(), p, p + sizeof v);
    return *this;
  }
  Stream& i32(std::int32_t v) { return put(v); }
  // A single length byte precedes the characters, which covers lengths up to 254. The archive
  // encoding uses 0xFF to announce a longer prefix, so strings of 255 characters or more cannot be
  // built here.
  Stream& str(const std::string& s) {
    b.push_back(static_cast<std::uint8_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Stream& bytes(const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
    return *this;
  }
};

// The header is a non-const reference because one Serialize serves both directions: a
// default-constructed archive collects bytes, while one built from bytes is read from.
Bytes Store(CImageDocumentHeader& header) {
  CArchive ar;
  header.Serialize(ar);
  return ar.Buffer();
}

// The expected overlay block comes from COverlays itself, so the header test pins where the block
// sits and which settings it holds, not its inner layout. The folder is cleared because the
// header's block is expected with an empty one.
Bytes DefaultOverlayBytes() {
  COverlays overlays;
  overlays.Reset();
  overlays.SetDefaults(false);
  overlays.m_overlayFolder.clear();
  CArchive ar;
  overlays.Serialize(ar);
  return ar.Buffer();
}

// Offsets of the newest version with empty strings and no plane entries.
constexpr std::size_t kStrings = 24, kIntegerA = 34, kViewScale = 38, kViewX = 42, kIntegerB = 46,
                      kRangeStart = 50, kRangeFactor = 58, kRangeStep = 66, kValueC = 70, kIntegerD = 78,
                      kCharacteristics = 82, kHasNavigation = 130, kCalibrations = 134, kOverlays = 142;

}  // namespace

TEST(DocumentHeader, NewestVersionIsWrittenFieldByFieldAtItsOffsets) {
  CImageDocumentHeader header;
  header.version = 3;  // written as 24 whatever the record held
  header.satelliteCode = 24;
  header.formatCode = 7;
  header.imageType = 2;
  header.localTime = 1'000'000'000;
  header.timeOffset = -3600;
  // String 1 is set here only to show that it is dropped: the loop below expects a zero length
  // byte for it as for the nine strings left empty.
  header.String(1) = "/not/stored/";
  header.utcTime = 2'208'988'800;  // beyond 32 bits
  header.satelliteName = "GOES-13";
  header.overlaysPresent = 1;
  const Bytes b = Store(header);

  EXPECT_EQ(FieldAt<std::int32_t>(b, 0), 24);
  EXPECT_EQ(FieldAt<std::int32_t>(b, 4), 24);
  EXPECT_EQ(FieldAt<std::int32_t>(b, 8), 7);
  EXPECT_EQ(FieldAt<std::int32_t>(b, 12), 2);
  EXPECT_EQ(FieldAt<std::int32_t>(b, 16), 1'000'000'000);
  EXPECT_EQ(FieldAt<std::int32_t>(b, 20), -3600);
  // Each empty string is one zero length byte, so strings 1 to 10 fill offsets 24 to 33 and the
  // next integer starts at 34. Strings 11 and 12 come much later, after the satellite name.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(b[kStrings + i], 0) << "string " << i + 1;
  EXPECT_EQ(FieldAt<std::int32_t>(b, kIntegerA), 3);
  EXPECT_EQ(FieldAt<float>(b, kViewScale), 1.0f);
  EXPECT_EQ(FieldAt<WORD>(b, kViewX), 0);
  EXPECT_EQ(FieldAt<std::int32_t>(b, kIntegerB), 1);
  EXPECT_EQ(FieldAt<std::int32_t>(b, kRangeStart), -1);
  EXPECT_EQ(FieldAt<std::int32_t>(b, kRangeStart + 4), -1);
  EXPECT_EQ(FieldAt<double>(b, kRangeFactor), 1.0);
  EXPECT_EQ(FieldAt<std::int32_t>(b, kRangeStep), 0);
  EXPECT_EQ(FieldAt<double>(b, kValueC), 0.0);
  EXPECT_EQ(FieldAt<std::int32_t>(b, kIntegerD), 1);
  // Characteristics: schema 4, six values, legacy count 0, value 7, 5, no entries, value 8.
  EXPECT_EQ(FieldAt<std::int32_t>(b, kCharacteristics), 4);
  // The block is 48 bytes long: schema at 0, six values from 4, legacy count at 28, value 7 at 32,
  // this constant at 36, entry count at 40 and value 8 at 44. That puts the navigation flag at 82
  // + 48 = 130.
  EXPECT_EQ(FieldAt<std::int32_t>(b, kCharacteristics + 36), 5);
  EXPECT_EQ(FieldAt<std::int32_t>(b, kHasNavigation), 0);
  EXPECT_EQ(FieldAt<std::int32_t>(b, kCalibrations), 1);
  EXPECT_EQ(FieldAt<std::int32_t>(b, kCalibrations + 4), 0);
  const Bytes overlays = DefaultOverlayBytes();
  // Checked with ASSERT because the next line forms iterators up to this offset, which would be
  // undefined past the end of the buffer.
  ASSERT_GE(b.size(), kOverlays + overlays.size());
  EXPECT_EQ(Bytes(b.begin() + kOverlays, b.begin() + kOverlays + overlays.size()), overlays);
  // From here on offsets are relative, since the overlay block has no fixed length in this test.
  // The flag takes 4 bytes, the UTC time 8, and the name its length byte plus 7 characters, 20 in
  // total.
  std::size_t o = kOverlays + overlays.size();
  EXPECT_EQ(FieldAt<std::int32_t>(b, o), 1);
  EXPECT_EQ(FieldAt<std::int64_t>(b, o + 4), 2'208'988'800);
  EXPECT_EQ(b[o + 12], 7);
  EXPECT_EQ(std::string(b.begin() + o + 13, b.begin() + o + 20), "GOES-13");
  o += 20;
  EXPECT_EQ(FieldAt<std::int32_t>(b, o), 1000);
  // Strings 11 and 12, both empty, take one byte each between the integer 1000 and the two
  // trailing -1 fields.
  EXPECT_EQ(b[o + 4], 0);
  EXPECT_EQ(b[o + 5], 0);
  EXPECT_EQ(FieldAt<std::int32_t>(b, o + 6), -1);
  EXPECT_EQ(FieldAt<std::int32_t>(b, o + 10), -1);
  EXPECT_EQ(b.size(), o + 14);
}

TEST(DocumentHeader, StringLengthPrefixesFollowTheArchiveEncoding) {
  struct Case {
    std::size_t length;
    Bytes prefix;
  };
  // The lengths sit on both sides of each change of form: one byte up to 254, 0xFF plus 16 bits up
  // to 65533, then 0xFF 0xFFFF plus 32 bits. 65534 already needs the long form because 0xFFFE in
  // the 16-bit place is the wide-string marker. 70000 is 0x11170, stored as 70 11 01 00.
  const Case cases[] = {
      {0, {0x00}},
      {254, {0xFE}},
      {255, {0xFF, 0xFF, 0x00}},
      {65533, {0xFF, 0xFD, 0xFF}},
      {65534, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
      {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
  };
  for (const auto& c : cases) {
    CImageDocumentHeader header;
    header.String(2) = std::string(c.length, 'q');
    const Bytes b = Store(header);
    // String 2 starts one byte after kStrings because string 1 is stored as a single zero byte.
    EXPECT_EQ(Bytes(b.begin() + kStrings + 1, b.begin() + kStrings + 1 + c.prefix.size()), c.prefix) << c.length;
    if (c.length) EXPECT_EQ(b[kStrings + 1 + c.prefix.size()], 'q');
    CArchive ar(b);
    CImageDocumentHeader read;
    read.Serialize(ar);
    EXPECT_EQ(read.String(2).size(), c.length);
    // Nothing may be left over: a prefix read with the wrong width would shift every later field,
    // even if the string's own size came out right.
    EXPECT_EQ(ar.Remaining(), 0u);
  }
}

TEST(DocumentHeader, NamesOutsideWindows1252AreStoredWithTheWideMarkerAndReadBack) {
  CImageDocumentHeader header;
  header.String(3) = "Ω东.hsd";
  const Bytes b = Store(header);
  EXPECT_EQ(b[kStrings + 2], 0xFF);
  // The marker is the byte sequence FF FE FF; its last two bytes, read as a little-endian WORD,
  // give 0xFFFE. String 3 starts at kStrings + 2, after two empty strings.
  EXPECT_EQ(FieldAt<WORD>(b, kStrings + 3), 0xFFFE);
  CArchive ar(b);
  CImageDocumentHeader read;
  read.Serialize(ar);
  EXPECT_EQ(read.String(3), "Ω东.hsd");
}

TEST(DocumentHeader, NavigationCalibrationsAndPlanesRoundTripByTypeCode) {
  CImageDocumentHeader header;
  auto navigation = std::make_unique<CGVARNavigation>();
  navigation->valid = 1;
  navigation->firstLine = 100;
  navigation->lastColumn = 20000;
  navigation->subSatelliteLongitude = -75.0;
  header.SetNavigation(std::move(navigation));
  auto calibration = std::make_unique<CGVARCalibration>();
  calibration->SetBandType(2);
  header.calibrations.SetCalibration(0, std::move(calibration));
  header.characteristics.values[4] = 1;
  header.characteristics.planes[2] = TPlaneCharacteristics{{1, 2, 3, 4}, 0.5};
  const Bytes b = Store(header);
  // A plane entry is 28 bytes: a 4-byte key, four 4-byte values and an 8-byte double. The flag
  // therefore moves from 130 to 158, with the type code right behind it.
  EXPECT_EQ(FieldAt<std::int32_t>(b, kHasNavigation + 28), 1);  // one plane entry shifts the flag
  EXPECT_EQ(FieldAt<std::int32_t>(b, kHasNavigation + 32), NAVIGATION_GVAR);

  CArchive ar(b);
  CImageDocumentHeader read;
  read.Serialize(ar);
  // The cast succeeds only if loading created the class that belongs to the stored type code, not
  // just some navigation object.
  auto* gvar = dynamic_cast<CGVARNavigation*>(read.GetNavigation());
  ASSERT_NE(gvar, nullptr);
  EXPECT_EQ(gvar->firstLine, 100);
  EXPECT_EQ(gvar->lastColumn, 20000);
  EXPECT_EQ(gvar->subSatelliteLongitude, -75.0);
  ASSERT_NE(read.calibrations.GetCalibration(0), nullptr);
  EXPECT_EQ(read.calibrations.GetCalibration(0)->GetBandType(), 2);
  ASSERT_EQ(read.characteristics.planes.count(2), 1u);
  EXPECT_EQ(read.characteristics.planes[2].values[3], 4);
  EXPECT_EQ(read.characteristics.planes[2].value, 0.5);
  EXPECT_EQ(read.GetImageTypeName(true, false), "unknown type, with formula palette");

  CImageDocumentHeader copy;
  copy = read;
  ASSERT_NE(copy.GetNavigation(), nullptr);
  // A header owns its navigation, so assignment has to clone the object. Sharing the pointer would
  // leave two owners for one object; the cast below shows that the clone keeps its class and its
  // values.
  EXPECT_NE(copy.GetNavigation(), read.GetNavigation());
  EXPECT_EQ(dynamic_cast<CGVARNavigation*>(copy.GetNavigation())->lastColumn, 20000);
}

namespace {

// The stream of an older version, field by field as the version table has it.
struct Old {
  int version;
  std::int32_t format = 7;
  std::int32_t local = 1'000'000'000;
  std::int32_t offset = 0;
  float viewScale = 2.0f;
  WORD viewX = 10, viewY = 21;
  // Chosen to divide evenly by 200: versions before 23 are expected to give 400 / 200 = 2 for the
  // start, 600 / 200 = 3 for the step, and 4 for the end, one below 1000 / 200 = 5.
  std::int32_t rangeStart = 400, rangeEnd = 1000, rangeStep = 600;
  std::int64_t utc = 1'234'567'890;
};

// The stream carries no field tags, so the order of these writes must match the order in which the
// reader takes the fields, and each condition names the versions that hold the field. A field too
// many or too few shows up as leftover bytes or an exception in the tests.
Bytes OldStream(const Old& o) {
  const int v = o.version;
  Stream s;
  s.i32(v).i32(2).i32(o.format).i32(1).i32(o.local).i32(o.offset);
  for (int i = 1; i <= 8; ++i) s.str(i == 1 ? "" : "s" + std::to_string(i));
  if (v >= 2) s.str("s9");
  if (v >= 3) s.str("s10");
  if (v >= 4) s.i32(7);
  if (v >= 5) s.put(o.viewScale).put(o.viewX).put(o.viewY);
  // Only versions 6 to 8 hold this list: a count of 2 and then two pairs of integers. From version
  // 9 the characteristics block follows instead.
  if (v >= 6 && v <= 8) s.i32(2).i32(1).i32(2).i32(3).i32(4);
  if (v >= 7) s.i32(8).i32(o.rangeStart).i32(o.rangeEnd).put(2.5).i32(o.rangeStep);
  if (v >= 8) s.put(0.25).i32(9);
  if (v >= 9) {
    // Characteristics of schema 1 with one legacy plane.
    s.i32(1).i32(1).i32(2).i32(3).i32(4).i32(0).i32(6).i32(1).put(WORD(1)).i32(11).i32(12).i32(13).i32(14);
  }
  if (v >= 10) s.i32(0).i32(1).i32(0);
  // Left at the state of a new COverlays, apart from the folder. The block's length is whatever
  // COverlays writes, so the fields after it need no known offset.
  if (v >= 11) {
    COverlays overlays;
    overlays.m_overlayFolder.clear();
    CArchive ar;
    overlays.Serialize(ar);
    s.bytes(ar.Buffer());
  }
  if (v >= 12) s.i32(0);
  // Version 14 alone stores the UTC time in 32 bits; from 15 on it takes 64.
  if (v == 14) s.i32(static_cast<std::int32_t>(o.utc));
  if (v >= 15) s.put(o.utc);
  if (v >= 17) s.str("Sat");
  if (v >= 18) s.i32(500);
  if (v >= 21) s.str("s11");
  if (v >= 24) s.str("s12").i32(5).i32(6);
  return s.b;
}

}  // namespace

TEST(DocumentHeader, EveryOlderVersionReadsWithTheDefaultsOfFieldsItLacks) {
  for (int v = 1; v <= 24; ++v) {
    SCOPED_TRACE("version " + std::to_string(v));
    CArchive ar(OldStream(Old{v}));
    CImageDocumentHeader h;
    h.Serialize(ar);
    // Proves that the reader consumed exactly the fields this version has.
    EXPECT_EQ(ar.Remaining(), 0u);
    EXPECT_EQ(h.version, v);
    EXPECT_EQ(h.satelliteCode, 2);
    EXPECT_EQ(h.String(8), "s8");
    EXPECT_EQ(h.String(9), v >= 2 ? "s9" : "");
    EXPECT_EQ(h.String(10), v >= 3 ? "s10" : "");
    EXPECT_EQ(h.integerA, v >= 4 ? 7 : 3);
    EXPECT_EQ(h.viewScale, v >= 5 ? 2.0f : 1.0f);
    // Positions before 16 were stored unscaled.
    EXPECT_EQ(h.viewX, v < 5 ? 0 : v < 16 ? 20 : 10);
    EXPECT_EQ(h.viewY, v < 5 ? 0 : v < 16 ? 42 : 21);
    EXPECT_EQ(h.integerB, v >= 7 ? 8 : 1);
    // Ranges before 23 were stored 200 times larger.
    EXPECT_EQ(h.rangeStart, v < 7 ? -1 : v < 23 ? 2 : 400);
    EXPECT_EQ(h.rangeEnd, v < 7 ? -1 : v < 23 ? 4 : 1000);
    EXPECT_EQ(h.rangeStep, v < 7 ? 0 : v < 23 ? 3 : 600);
    EXPECT_EQ(h.rangeFactor, v >= 7 ? 2.5 : 1.0);
    EXPECT_EQ(h.valueC, v >= 8 ? 0.25 : 0.0);
    EXPECT_EQ(h.integerD, v >= 8 ? 9 : 1);
    EXPECT_EQ(h.characteristics.planes.size(), v >= 9 ? 1u : 0u);
    if (v >= 9) {
      // The legacy plane is written with a leading 16-bit 1 but is found under key 0 after
      // reading.
      EXPECT_EQ(h.characteristics.planes[0].values[2], 13);
    }
    EXPECT_EQ(h.characteristics.value7, 0);
    EXPECT_EQ(h.GetNavigation(), nullptr);
    // Version 11 has the overlay block but no flag for it, so the reader sets the flag itself.
    // From version 12 the stored 0 counts.
    EXPECT_EQ(h.overlaysPresent, v == 11 ? 1 : 0);
    EXPECT_EQ(h.satelliteName, v >= 17 ? "Sat" : "");
    EXPECT_EQ(h.integerE, v >= 18 ? 500 : 1000);
    EXPECT_EQ(h.String(11), v >= 21 ? "s11" : "");
    EXPECT_EQ(h.String(12), v >= 24 ? "s12" : "");
    EXPECT_EQ(h.integerF, v >= 24 ? 5 : -1);
    EXPECT_EQ(h.integerG, v >= 24 ? 6 : -1);
    // Earlier versions derive the UTC time from the local time in the machine's zone, so their
    // result is checked separately under a fixed zone.
    if (v >= 14) {
      EXPECT_EQ(h.utcTime, 1'234'567'890);
    }

    // Written again: the newest version with every newer field at its default.
    CImageDocumentHeader again;
    CArchive out;
    h.Serialize(out);
    CArchive in(out.Buffer());
    again.Serialize(in);
    EXPECT_EQ(again.version, 24);
    EXPECT_EQ(again.integerF, h.integerF);
    EXPECT_EQ(again.String(10), h.String(10));
  }
}

TEST(DocumentHeader, OldRangesWithEqualQuotientsBecomeUnset) {
  Old o{15};
  // 200 / 200 and 399 / 200 both give 1 in integer division, so no whole step lies between start
  // and end and both fall back to -1.
  o.rangeStart = 200;
  o.rangeEnd = 399;
  CArchive ar(OldStream(o));
  CImageDocumentHeader h;
  h.Serialize(ar);
  EXPECT_EQ(h.rangeStart, -1);
  EXPECT_EQ(h.rangeEnd, -1);
}

TEST(DocumentHeader, VersionsWithoutUtcTimeTakeItFromTheLocalTimeConsistently) {
  // Declared before tz so that it is destroyed after it: TZ gets its old value back first, and
  // only then does tzset make the C library read it.
  struct ZoneReset {
    ~ZoneReset() { tzset(); }
  } zoneReset;
  ScopedEnv tz("TZ", "EST5");  // local = UTC - 5 hours all year
  tzset();
  struct Case {
    std::int32_t format, offset;
    std::int64_t utc;
  };
  const std::int32_t local = 1'000'000'000;
  // Format 2 shows the offset at work: 1'000'000'000 - 60 + 18000 = 1'000'017'940. Format 3 has
  // the same offset of 60 and ignores both it and the zone.
  const Case cases[] = {
      {7, 0, local + 18000},    // GVAR: local time of the station
      {2, 60, local - 60 + 18000},
      {3, 60, local},           // other formats keep the local time as it is
  };
  for (const auto& c : cases) {
    Old o{13};
    o.format = c.format;
    o.local = local;
    o.offset = c.offset;
    CArchive ar(OldStream(o));
    CImageDocumentHeader h;
    h.Serialize(ar);
    EXPECT_EQ(h.utcTime, c.utc) << c.format;
  }
  // A zero UTC time in a newer version is derived the same way.
  Old o{15};
  o.utc = 0;
  CArchive ar(OldStream(o));
  CImageDocumentHeader h;
  h.Serialize(ar);
  EXPECT_EQ(h.utcTime, local + 18000);
}

TEST(DocumentHeader, DamagedStreamsThrowAndLeaveTheHeaderAsItWas) {
  CImageDocumentHeader source;
  source.satelliteCode = 33;
  source.satelliteName = "named";
  source.characteristics.planes[1] = TPlaneCharacteristics{{1, 1, 1, 1}, 1.0};
  const Bytes good = Store(source);
  // Every proper prefix is tried. The longest lacks just one byte, so the satellite code at offset
  // 4 has long been parsed when the read fails, yet h must still hold 9: loading may change the
  // header only once the whole stream has been read.
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    CImageDocumentHeader h;
    h.satelliteCode = 9;
    h.String(2) = "kept";
    CArchive ar(Bytes(good.begin(), good.begin() + cut));
    EXPECT_THROW(h.Serialize(ar), CArchiveException) << cut;
    EXPECT_EQ(h.satelliteCode, 9);
    EXPECT_EQ(h.String(2), "kept");
  }
  // Counts far beyond the bytes present.
  Bytes huge = good;
  // Offset 40 of the characteristics is the plane entry count, raised here to 2'147'483'647. The
  // reader has to refuse it with its own exception type; an allocation failure would not pass.
  std::memcpy(huge.data() + kCharacteristics + 40, "\xff\xff\xff\x7f", 4);
  CArchive ar(huge);
  CImageDocumentHeader h;
  EXPECT_THROW(h.Serialize(ar), CArchiveException);
  Bytes legacy = OldStream(Old{8});
  // The sum walks OldStream for version 8: six integers (24), strings 1 to 8 (1 + 7 * 3 = 22),
  // "s9" (3), "s10" (4), then integerA, the view scale and the two view positions at 4 each, 65 in
  // all. The ASSERT below catches a change in that layout.
  constexpr std::size_t kLegacyPairs = 24 + 22 + 3 + 4 + 4 + 4 + 4;
  ASSERT_EQ(FieldAt<std::int32_t>(legacy, kLegacyPairs), 2);
  std::memcpy(legacy.data() + kLegacyPairs, "\xff\xff\xff\x7f", 4);
  CArchive ar2(legacy);
  EXPECT_THROW(h.Serialize(ar2), CArchiveException);
}

TEST(DocumentHeader, FilesAreSavedAndLoadedAndAMissingOrDamagedFileGivesFalse) {
  TempFolder folder;
  CImageDocumentHeader h;
  h.imageType = 3;
  ASSERT_TRUE(h.Save(folder / "a.qvd", true));
  CImageDocumentHeader read;
  EXPECT_TRUE(read.Load(folder / "a.qvd", true));
  EXPECT_EQ(read.imageType, 3);
  EXPECT_FALSE(read.Load(folder / "missing.qvd", true));
  EXPECT_FALSE(read.Load(folder / "missing.qvd", false));
  FILE* f = std::fopen((folder / "bad.qvd").c_str(), "wb");
  // The version 24 and one byte of the satellite code. The length is passed explicitly because the
  // data contains zero bytes.
  std::fwrite("\x18\0\0\0\x01", 1, 5, f);
  std::fclose(f);
  EXPECT_FALSE(read.Load(folder / "bad.qvd", true));
  // The second argument decides how damage is reported: true turns the exception into false, false
  // lets it through. A missing file gives false either way.
  EXPECT_THROW(read.Load(folder / "bad.qvd", false), CArchiveException);
  EXPECT_EQ(read.imageType, 3);
  EXPECT_FALSE(h.Save(folder / "no/such/folder/a.qvd", true));
}

TEST(DocumentHeader, SatelliteFormatAndTypeTextsFollowTheirTables) {
  CImageDocumentHeader h;
  struct Sat {
    int code;
    const char* text;
  };
  // Besides known codes the list tries a gap inside the table (15), the code after the last entry
  // (53), and zero, negative and far too large codes, which must not index outside it.
  for (const Sat& s : {Sat{1, "METEOSAT"}, Sat{15, "(unknown satellite)"}, Sat{33, "GOES-15"},
                       Sat{52, "METEOSAT 11 (MSG-4)"}, Sat{53, "(unknown satellite)"}, Sat{1024, "(unknown satellite)"},
                       Sat{0, "(unknown satellite)"}, Sat{-1, "(unknown satellite)"}}) {
    h.satelliteCode = s.code;
    EXPECT_EQ(h.GetSatelliteName(), s.text) << s.code;
  }
  h.satelliteName = "Own name";
  // The code is still -1 from the loop, so a stored name wins even where the table has no entry.
  EXPECT_EQ(h.GetSatelliteName(), "Own name");

  struct Text {
    int code, satellite;
    bool keepCase, bracket;
    const char* text;
  };
  // Without keepCase ordinary words are lowered ("Fax" to "fax") while abbreviations such as GVAR
  // stay. Format 5 also depends on the satellite: code 12 gives CHRPT, code 7 HRPT.
  for (const Text& t : {Text{7, 0, false, false, "GVAR"}, Text{2, 0, false, false, "fax"}, Text{2, 0, true, false, "Fax"},
                        Text{5, 12, true, false, "CHRPT"}, Text{5, 7, true, false, "HRPT"},
                        Text{14, 0, false, true, "(unknown format)"}, Text{0, 0, true, false, "unknown format"}}) {
    h.formatCode = t.code;
    h.satelliteCode = t.satellite;
    EXPECT_EQ(h.GetFormatName(t.keepCase, t.bracket), t.text) << t.code;
  }
  for (const Text& t : {Text{1, 0, true, false, "Visible"}, Text{1, 0, false, false, "visible"},
                        Text{20, 0, false, false, "SST product"}, Text{21, 0, false, false, "NDVI product"},
                        Text{23, 0, true, false, "Density-slice product"}, Text{8, 0, true, false, "unknown type"},
                        Text{8, 0, true, true, "(unknown type)"}, Text{6, 0, false, false, "near infra-red"}}) {
    h.imageType = t.code;
    EXPECT_EQ(h.GetImageTypeName(t.keepCase, t.bracket), t.text) << t.code;
  }
}

TEST(ImageCharacteristics, EverySchemaReadsItsFieldsAndClearingZeroesThem) {
  struct Case {
    int schema;
    std::size_t planes;
    std::int32_t value7, value8;
  };
  // Fields are added at the end with each schema: 2 brings value 7, 3 the keyed plane entries, 4
  // value 8. From schema 3 the legacy plane and the entry with key 9 are both kept, hence two
  // planes.
  for (const Case& c : {Case{1, 1, 0, 0}, Case{2, 1, 7, 0}, Case{3, 2, 7, 0}, Case{4, 2, 7, 8}}) {
    Stream s;
    s.i32(c.schema).i32(1).i32(2).i32(3).i32(4).i32(5).i32(6);
    s.i32(1).put(WORD(1)).i32(1).i32(2).i32(3).i32(4);  // one legacy plane
    if (c.schema > 1) s.i32(7);
    // The constant 5, one entry, its key 9, four values and a double, the same entry form the
    // header writes.
    if (c.schema > 2) s.i32(5).i32(1).i32(9).i32(1).i32(1).i32(1).i32(1).put(3.5);
    if (c.schema > 3) s.i32(8);
    CArchive ar(s.b);
    CImageCharacteristics ch;
    ch.Serialize(ar);
    EXPECT_EQ(ar.Remaining(), 0u) << c.schema;
    EXPECT_EQ(ch.planes.size(), c.planes);
    EXPECT_EQ(ch.value7, c.value7);
    EXPECT_EQ(ch.value8, c.value8);
    EXPECT_TRUE(ch.HasFormulaPalette());
    ch.Clear();
    EXPECT_TRUE(ch.planes.empty());
    EXPECT_FALSE(ch.HasFormulaPalette());
  }
}
