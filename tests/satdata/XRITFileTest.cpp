/*
 * Feeds hand-assembled header bytes to the XRIT readers and compares what the accessors return
 * with the values put in. A test builds its bytes with the fixture helpers and opens them from
 * memory or from a file in a temporary folder. CMSGXRITFile walks the header records while
 * opening, whereas CXRITFile stops after the primary header and takes the following records one
 * request at a time, in file order. Later tests cover what is derived from the annotation name,
 * the archive form of a file entry, and deletion on close. Each test builds its own input, so they
 * can run in any order.
 */
#include "satdata/xrit/MSGXRITFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "station/UtcTime.h"
#include "tests/platform/TempFolder.h"
#include "tests/satdata/XRITFixtures.h"

namespace {

using namespace xritfixture;

// The name has fixed-width fields, and tests below depend on the offsets. Counting from 0, the
// segment field starts at 36, the twelve time digits at 46, and the compression and encryption
// flags sit at 59 and 60.
const std::string kIr108 = "H-000-MSG1__-MSG1________-IR_108___-000001___-200306051200-C_";

// An MSG HRIT image segment with every record the layout defines, one
// ancillary text and one record of a type nobody here knows.
Bytes FullSegmentHeader() {
  // Braces make this a vector of one byte with the value 200, the record type; parentheses would
  // make 200 zero bytes. The length written next, 20, counts the 3-byte head plus the 17 bytes
  // from the loop.
  Bytes unknown{200};
  Be(unknown, 20, 2);
  for (int i = 0; i < 17; ++i) unknown.push_back(static_cast<std::uint8_t>(0xA0 + i));
  // The time stamp lies in 2004 while the date inside kIr108 lies in 2003, so a reader that took
  // one for the other would fail the checks. The two ancillary texts show that a repeated type is
  // collected, not overwritten.
  return File(0, {ImageStructure(10, 3712, 464, 1), ImageNavigation("GEOS(+000.0)", 13642337, -13642337, 1856, 1856),
                  Text(3, "$HALFTONE:=10\r\n_NAME:=IR\r\n"), Text(4, kIr108), TimeStamp(16957, 43200123),
                  Text(6, "first ancillary"), Text(6, "second"), unknown, KeyHeader(),
                  SegmentIdentification(322, 9, 2, 1, 8, 1),
                  SegmentLineQuality({{465, 16957, 43200500, 1, 4, 4}, {466, 16957, 43200700, 0, 3, 2}})});
}

TEST(XRITFile, EveryPublishedRecordReadsFieldByField) {
  TempFolder folder;
  const Bytes bytes = FullSegmentHeader();
  const std::string path = folder / "segment";
  ASSERT_TRUE(WriteFile(path, bytes));
  CMSGXRITFile file;
  ASSERT_TRUE(file.Open(path, false));
  EXPECT_FALSE(file.IsOpen());  // the MSG reader closes once the headers are in

  EXPECT_EQ(file.GetPrimaryHeader().fileTypeCode, 0);
  // The fixture has no data field, so the total header length equals the whole file and the data
  // length is 0 bits.
  EXPECT_EQ(file.GetHeaderLength(), bytes.size());
  EXPECT_EQ(file.GetDataLengthBits(), 0u);
  EXPECT_EQ(file.GetBitsPerPixel(), 10);
  EXPECT_EQ(file.GetColumns(), 3712);
  EXPECT_EQ(file.GetLines(), 464);
  EXPECT_EQ(file.GetImageStructure().compressionFlag, 1);
  EXPECT_EQ(file.GetImageNavigation().ProjectionName(), "GEOS(+000.0)");
  EXPECT_EQ(file.GetImageNavigation().columnScalingFactor, 13642337);
  EXPECT_EQ(file.GetImageNavigation().lineScalingFactor, -13642337);
  EXPECT_EQ(file.GetImageNavigation().columnOffset, 1856);
  EXPECT_EQ(file.GetImageNavigation().lineOffset, 1856);
  // The axis direction follows the sign of the scaling factor: the column factor is positive, and
  // the line factor is the same number negated.
  EXPECT_FALSE(file.IsColumnAxisReversed());
  EXPECT_TRUE(file.IsLineAxisReversed());
  EXPECT_EQ(file.GetImageDataFunction().text, "$HALFTONE:=10\r\n_NAME:=IR\r\n");
  EXPECT_EQ(file.GetAnnotation().text, kIr108);
  EXPECT_EQ(file.GetTimeStampHeader().cdsPField, 0x40);
  // Day 16957 counted from 1958-01-01 is 12574 days after 1970-01-01, which is 2004-06-05. The
  // 43200123 milliseconds are 12:00:00.123, and the fraction is dropped.
  EXPECT_EQ(file.GetTimeStamp(), CUtcTime::SecondsFromUtcDate(2004, 6, 5, 12, 0, 0));
  ASSERT_EQ(file.GetAncillaryText().size(), 2u);
  EXPECT_EQ(file.GetAncillaryText().front().text, "first ancillary");
  EXPECT_EQ(file.GetAncillaryText().back().text, "second");
  // Unknown records are kept whole, type and length bytes included: index 0 is the type 200 and
  // index 19 the last payload byte. Without the head they could not be written back.
  ASSERT_EQ(file.GetUnrecognisedRecords().size(), 20u);
  EXPECT_EQ(file.GetUnrecognisedRecords()[0], 200);
  EXPECT_EQ(file.GetUnrecognisedRecords()[19], 0xA0 + 16);
  EXPECT_EQ(file.GetKeyHeader().bytes[8], 9);
  EXPECT_EQ(file.GetSegmentIdentification().spacecraftId, 322);
  EXPECT_EQ(file.GetSegmentIdentification().spectralChannelId, 9);
  EXPECT_EQ(file.GetSegmentNumber(), 2);
  EXPECT_EQ(file.GetFirstSegment(), 1);
  EXPECT_EQ(file.GetLastSegment(), 8);
  EXPECT_EQ(file.GetSegmentCount(), 8);
  // The total covers the whole image, not this segment: 8 segments of 464 lines give 3712.
  EXPECT_EQ(file.GetTotalLines(), 8 * 464);
  EXPECT_EQ(file.GetCompressionFlag(), 1);
  EXPECT_EQ(file.GetCompressionName(), "JPEG");
  ASSERT_EQ(file.GetLineQuality().size(), 2u);
  EXPECT_EQ(file.GetLineQuality().front().lineNumberInGrid, 465);
  EXPECT_EQ(file.GetLineQuality().front().lineMeanAcquisitionMilliseconds, 43200500u);
  EXPECT_EQ(file.GetLineQuality().back().lineGeometricQuality, 2);
}

// Round trip over every record kind in the fixture. Comparing whole buffers also catches changes
// in record order, padding or length that field-by-field checks would miss.
TEST(XRITFile, WrittenHeadersAreTheReadBytes) {
  const Bytes bytes = FullSegmentHeader();
  CMSGXRITFile file;
  ASSERT_TRUE(file.OpenFromBytes(bytes.data(), bytes.size()));
  // Our writer keeps the MSG records after the ancillary ones and the raw
  // buffer; the fixture is laid out in that order.
  Bytes written;
  ASSERT_TRUE(file.WriteHeaders(&written));
  EXPECT_EQ(written, bytes);
  EXPECT_FALSE(file.WriteHeaders(nullptr));
}

TEST(XRITFile, PlainXRITReaderReadsRecordsOnRequest) {
  TempFolder folder;
  Bytes unknown{200};
  Be(unknown, 20, 2);
  unknown.resize(20, 0x55);
  // The header takes 16 + 9 + 20 + 12 = 57 bytes, followed by 5000 data bytes that must never turn
  // up among the header records.
  const Bytes bytes = File(0, {ImageStructure(8, 100, 50, 0), unknown, KeyHeader()}, Bytes(5000, 1));
  ASSERT_TRUE(WriteFile(folder / "lrit", bytes));
  CXRITFile file;
  ASSERT_TRUE(file.Open(folder / "lrit", false));
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(file.GetColumns(), 0);  // only the primary header so far
  EXPECT_EQ(file.GetDataLengthBytes(), 5000u);
  // A request for the wrong type fails without consuming the record, which is why the request for
  // type 1 on the next line still succeeds.
  EXPECT_FALSE(file.ReadHeaderRecord(2));  // the next record is not a navigation record
  EXPECT_TRUE(file.ReadHeaderRecord(1));
  EXPECT_EQ(file.GetColumns(), 100);
  EXPECT_TRUE(file.ReadHeaderRecord(200));
  EXPECT_TRUE(file.ReadHeaderRecord(7));  // unknown to the plain reader: kept raw
  // The raw buffer joins both records in file order: 20 bytes of type 200 and 12 of the key
  // header.
  EXPECT_EQ(file.GetUnrecognisedRecords().size(), 32u);
  EXPECT_FALSE(file.ReadHeaderRecord(1));  // end of the header
  Bytes written;
  ASSERT_TRUE(file.WriteHeaders(&written));
  // Writing gives back the 57 header bytes only; the data field is not part of it.
  EXPECT_EQ(written, Bytes(bytes.begin(), bytes.begin() + 16 + 9 + 20 + 12));
  // Closing ends record reading and also clears the stored path.
  file.Close();
  EXPECT_FALSE(file.ReadHeaderRecord(1));
  EXPECT_EQ(file.GetFileName(false, true), "");
}

TEST(XRITFile, DamagedHeadersAreRefusedOrCutShort) {
  struct Case {
    const char* what;
    Bytes bytes;
    bool opens;
    std::size_t records;  // ancillary texts read before reading stopped
  };
  // The primary header promises 20 bytes in total, 16 plus a 4-byte text, but only 19 are there.
  // The open has to fail before any record is taken.
  Bytes shortByOne = File(0, {Text(6, "a")});
  shortByOne.pop_back();
  Bytes firstNotPrimary = File(0, {});
  firstNotPrimary[0] = 1;
  Bytes primaryTooLong = File(0, {Text(6, "a")});
  // Byte 2 is the low byte of the big-endian record length, so this turns 16 into 17.
  primaryTooLong[2] = 17;
  Bytes zeroLengthPrimary = File(0, {});
  zeroLengthPrimary[1] = zeroLengthPrimary[2] = 0;
  Bytes pastHeaderEnd = File(0, {Text(6, "a"), Text(6, "bb")});
  // Index 22 is the low length byte of the second text, after the 16-byte primary header and the
  // 4-byte first text. The record starts at 20 and now claims to end at 29, while the header ends
  // at 25.
  pastHeaderEnd[16 + 4 + 2] = 9;  // the second text claims more than the header holds
  Bytes oddLineQuality = File(0, {Text(6, "a"), SegmentLineQuality({{1, 2, 3, 4, 5, 6}}), Text(6, "c")});
  oddLineQuality[16 + 4 + 2] = 3 + 13 + 5;
  Bytes structureTooLong = File(0, {Text(6, "a"), ImageStructure(8, 10, 10, 0), Text(6, "c")});
  // The claimed 10 bytes still fit inside the 33-byte header, so this case depends on the length
  // expected for an image structure, not on the header's end. The text after it must stay unread.
  structureTooLong[16 + 4 + 2] = 10;
  const Case cases[] = {
      {"empty", {}, false, 0},
      {"first byte is not a primary header", firstNotPrimary, false, 0},
      {"primary header of the wrong length", primaryTooLong, false, 0},
      {"primary header of length 0", zeroLengthPrimary, false, 0},
      {"file shorter than its header", shortByOne, false, 0},
      {"record past the header's end", pastHeaderEnd, true, 1},
      {"line quality with a partial entry", oddLineQuality, true, 1},
      {"image structure of the wrong length", structureTooLong, true, 1},
  };
  // Damage in the primary header, or a file too short for its header, refuses the open. Damage in
  // a later record only ends the reading: the open succeeds and the text before it is kept.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CMSGXRITFile file;
    EXPECT_EQ(file.OpenFromBytes(c.bytes.data(), c.bytes.size()), c.opens);
    EXPECT_EQ(file.GetAncillaryText().size(), c.records);
    EXPECT_TRUE(file.GetLineQuality().empty());
    EXPECT_EQ(file.GetColumns(), 0);
  }
}

// A length of 1 or 2 would make the next record start inside this one's
// head: reading stops there, with what came before kept.
TEST(XRITFile, RecordLengthsBelowThreeStopTheReader) {
  for (int type : {3, 4, 6, 129, 200})
    for (int length : {0, 1, 2}) {
      SCOPED_TRACE(std::to_string(type) + " length " + std::to_string(length));
      // If the reader went on after length 0 it would never advance. After length 1 it would take
      // the bytes 0, 1, 0 as a head, meaning type 0 with length 256. The text behind this record
      // shows whether it really stopped.
      Bytes bad{static_cast<std::uint8_t>(type), 0, static_cast<std::uint8_t>(length), 0, 0, 0};
      const Bytes bytes = File(0, {ImageStructure(8, 10, 20, 0), bad, Text(6, "after")});
      CMSGXRITFile file;
      EXPECT_TRUE(file.OpenFromBytes(bytes.data(), bytes.size()));
      EXPECT_EQ(file.GetColumns(), 10);
      EXPECT_TRUE(file.GetAncillaryText().empty());
      EXPECT_TRUE(file.GetUnrecognisedRecords().empty());
    }
}

// The JMA segment record (7 bytes) and the GOES one (17 bytes) share type
// 128 with the MSG segment identification; they are kept raw.
TEST(XRITFile, OtherMissionsSegmentRecordsAreKeptRaw) {
  const Bytes jma{128, 0, 7, 3, 10, 0x02, 0x27};
  Bytes goes{128, 0, 17};
  goes.resize(17, 9);
  const Bytes bytes = File(0, {jma, goes, Text(6, "after")});
  CMSGXRITFile file;
  ASSERT_TRUE(file.OpenFromBytes(bytes.data(), bytes.size()));
  // The type alone does not decide: the MSG record is 13 bytes long, and these are 7 and 17.
  // Unlike an image structure of the wrong length, they do not end the reading, so the text after
  // them is still found.
  EXPECT_FALSE(file.GetSegmentIdentification().IsPresent());
  Bytes raw = jma;
  raw.insert(raw.end(), goes.begin(), goes.end());
  EXPECT_EQ(file.GetUnrecognisedRecords(), raw);
  EXPECT_EQ(file.GetAncillaryText().size(), 1u);
}

TEST(XRITFile, LongAnnotationKeeps64CharactersAndTheRecordsAfterIt) {
  // At 80 characters the record is 83 bytes long and exceeds the 64 characters that are kept. The
  // reader must still advance by the stored length, or the time stamp after it would be lost.
  const std::string annotation(80, 'N');
  const Bytes bytes = File(0, {ImageStructure(8, 77, 5, 0), Text(4, annotation), TimeStamp(9, 9)});
  CMSGXRITFile file;
  ASSERT_TRUE(file.OpenFromBytes(bytes.data(), bytes.size()));
  EXPECT_EQ(file.GetAnnotation().text, std::string(64, 'N'));
  EXPECT_EQ(file.GetColumns(), 77);
  // Written back, the record keeps its stored length so the header keeps
  // its shape; the characters not kept come back as NULs.
  Bytes written;
  ASSERT_TRUE(file.WriteHeaders(&written));
  ASSERT_EQ(written.size(), bytes.size());
  // Offset of the first annotation character: 16 for the primary header, 9 for the image structure
  // and 3 for the record head. The time stamp record therefore starts at text + 80.
  const std::size_t text = 16 + 9 + 3;
  EXPECT_EQ(written[text + 63], 'N');
  EXPECT_EQ(written[text + 64], 0);
  EXPECT_TRUE(std::equal(written.begin() + text + 80, written.end(), bytes.begin() + text + 80));
  EXPECT_EQ(file.GetTimeStampHeader().days, 9);
}

TEST(XRITFile, LineQualityEntriesFollowTheRecordLength) {
  // The entry count is derived from the record length: 0, 1 and 5 entries of 13 bytes give lengths
  // of 3, 16 and 68. A record with no entries is valid and yields an empty list.
  for (std::size_t entries : {0u, 1u, 5u}) {
    const Bytes bytes = File(0, {SegmentLineQuality(std::vector<LineQuality>(entries, {7, 1, 2, 3, 4, 5}))});
    CMSGXRITFile file;
    ASSERT_TRUE(file.OpenFromBytes(bytes.data(), bytes.size()));
    EXPECT_EQ(file.GetLineQuality().size(), entries);
    EXPECT_EQ(file.GetLineQualityHead().recordLength, 3 + 13 * entries);
  }
}

TEST(XRITFile, CdsTimeStamps) {
  // CDS days count from 1958-01-01, and 4383 days later is 1970-01-01: 12 years of 365 days plus
  // the leap days of 1960, 1964 and 1968. Earlier days give negative times.
  EXPECT_EQ(CXRITFile::CdsToTime(4383, 0), 0);
  EXPECT_EQ(CXRITFile::CdsToTime(0, 0), CUtcTime::SecondsFromUtcDate(1958, 1, 1, 0, 0, 0));
  EXPECT_EQ(CXRITFile::CdsToTime(4383, 86399999), 86399);  // milliseconds are cut to whole seconds
  // With no time stamp record read, GetTimeStamp falls back to the acquisition time.
  CXRITFile noStamp;
  noStamp.SetAcquisitionTime(1234);
  EXPECT_EQ(noStamp.GetTimeStamp(), 1234);
}

TEST(MSGXRITFile, DescriptorsFromTheFileName) {
  struct Case {
    std::string name;
    int mission;
    const char* missionName;
    const char* product;
    const char* satellite;
    const char* channel;
    double wavelength;
    int band;
    int stream;
    bool thermal;
  };
  // Two times on one day, two hours apart. The MET7 cases use IR_115 with the earlier one and 11_5
  // with the later one, and both spellings must give 11.5.
  const std::string beforeRename = "200510250800", afterRename = "200510251000";
  // The stream code follows the satellite field, not the product: product MSG1 gives 13 with
  // satellite MSG1 but 17 with MET7. The thermal flag does not follow from the wavelength alone
  // either: 10_7 is thermal for GOES12 and GOES8 but not for GOES9. With an empty channel field
  // the segment text, such as PRO, serves as the channel name, and with both empty it is
  // "Product".
  const Case cases[] = {
      {kIr108, 1, "HRIT", "MSG1", "MSG1", "IR_108", 10.8, 1, 13, true},
      {MsgName('L', "MSG2", "MSG2", "VIS006", "000003", "200801011200"), 0, "LRIT", "MSG2", "MSG2", "VIS006", 0.6, 0,
       25, false},
      {MsgName('H', "MSG3", "MSG3", "HRV", "000010", "201301011200"), 1, "HRIT", "MSG3", "MSG3", "HRV", 0.7, 0, 26,
       false},
      {MsgName('H', "MSG2", "MSG2", "WV_062", "000001", "200801011200"), 1, "HRIT", "MSG2", "MSG2", "WV_062", 6.2, 3, 25,
       true},
      {MsgName('H', "MSG4", "MSG4", "IR_016", "000001", "201801011200"), 1, "HRIT", "MSG4", "MSG4", "IR_016", 1.6, 2, 52,
       false},
      {MsgName('L', "MSG1", "MET7", "00_7", "000001", beforeRename), 0, "LRIT", "MSG1", "MET7", "00_7", 0.7, 0, 17,
       false},
      {MsgName('L', "MSG1", "MET7", "IR_115", "000001", beforeRename), 0, "LRIT", "MSG1", "MET7", "IR_115", 11.5, 1, 17,
       true},
      {MsgName('L', "MSG1", "MET7", "11_5", "000001", afterRename), 0, "LRIT", "MSG1", "MET7", "11_5", 11.5, 1, 17,
       true},
      {MsgName('L', "MSG1", "GOES12", "10_7", "000001", afterRename), 0, "LRIT", "MSG1", "GOES12", "10_7", 10.7, 1, 20,
       true},
      {MsgName('L', "MSG1", "GOES13", "03_9", "000001", afterRename), 0, "LRIT", "MSG1", "GOES13", "03_9", 3.9, 1, 24,
       true},
      {MsgName('L', "MSG1", "GOES9", "10_7", "000001", afterRename), 0, "LRIT", "MSG1", "GOES9", "10_7", 10.7, 1, 18,
       false},
      {MsgName('L', "MSG1", "GOES8", "10_7", "000001", afterRename), 0, "LRIT", "MSG1", "GOES8", "10_7", 10.7, 1, 1024,
       true},
      {MsgName('L', "MSG1", "MTSAT1", "06_8", "000001", afterRename), 0, "LRIT", "MSG1", "MTSAT1", "06_8", 6.8, 3, 21,
       false},
      {MsgName('H', "MSG2", "MSG2", "", "PRO", "200801011200"), 1, "HRIT", "MSG2", "MSG2", "PRO", 0.0, -1, 25, false},
      {MsgName('X', "MPEF", "MPEF", "", "", "200801011200"), -1, "Unknown", "MPEF", "MPEF", "Product", 0.0, 4, 14,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The annotation record is the only source of the name here, since bytes opened from memory
    // have no path.
    const Bytes bytes = File(0, {Text(4, c.name)});
    CMSGXRITFile file;
    ASSERT_TRUE(file.OpenFromBytes(bytes.data(), bytes.size()));
    EXPECT_EQ(file.GetMissionCode(), c.mission);
    EXPECT_EQ(file.GetMissionName(), c.missionName);
    EXPECT_EQ(file.GetCategoryCode(), c.mission == 0 ? 8 : c.mission == 1 ? 9 : 1024);
    EXPECT_EQ(file.GetProductId(), c.product);
    EXPECT_EQ(file.GetSatelliteName(), c.satellite);
    EXPECT_EQ(file.GetChannelName(), c.channel);
    EXPECT_NEAR(file.GetWavelength(), c.wavelength, 1e-12);
    EXPECT_EQ(file.GetBandType(), c.band);
    EXPECT_EQ(file.GetStreamCode(), c.stream);
    EXPECT_EQ(file.IsThermalChannel(), c.thermal);
  }
}

TEST(MSGXRITFile, NamesTimesAndFlags) {
  const std::string encrypted = "H-000-MSG1__-MSG1________-IR_108___-000001___-200306051200-CE";
  const Bytes bytes = File(0, {ImageStructure(10, 3712, 464, 1), Text(4, encrypted),
                               SegmentIdentification(322, 9, 1, 1, 8, 1), TimeStamp(5000, 0)});
  TempFolder folder;
  const std::string path = folder / encrypted;
  ASSERT_TRUE(WriteFile(path, bytes));
  CMSGXRITFile file;
  ASSERT_TRUE(file.Open(path, false));
  // The date in the name wins over the time stamp record, whose day 5000 lies in 1971.
  EXPECT_EQ(file.GetAcquisitionTime(), CUtcTime::SecondsFromUtcDate(2003, 6, 5, 12, 0, 0));
  EXPECT_EQ(file.GetDescription(), "HRIT, MSG1, Image data, MSG1, IR_108");
  EXPECT_EQ(file.GetBandTypeName(), "Infra-red");
  EXPECT_EQ(file.GetBandTypeName(true), "IR");
  EXPECT_EQ(file.GetBandCode(), 2);
  EXPECT_TRUE(file.IsImage());
  EXPECT_TRUE(file.IsEncrypted());
  EXPECT_TRUE(file.IsCompressed());
  EXPECT_EQ(file.GetFileName(true, false), encrypted);
  EXPECT_EQ(file.GetFileName(true, true), path);
  EXPECT_EQ(file.GetFileName(false, false), std::filesystem::path(path).filename().string());
  EXPECT_EQ(file.GetName(false), kIr108);  // the encryption flag marked
  // Each name variant blanks its own flag only: GetName drops the E and keeps the C, while this
  // one drops the C and keeps the E.
  EXPECT_EQ(file.GetDecompressedName(false), "H-000-MSG1__-MSG1________-IR_108___-000001___-200306051200-_E");
  // The nine characters of the segment field become underscores, so segments of one image that
  // differ only in that field share this name.
  EXPECT_EQ(file.GetSegmentFileName(false), "H-000-MSG1__-MSG1________-IR_108___-_________-200306051200-CE");
  EXPECT_EQ(file.GetSegmentFileName(true), folder / "H-000-MSG1__-MSG1________-IR_108___-_________-200306051200-CE");
  EXPECT_EQ(file.GetInfoFileName(), std::filesystem::path(path).filename().string() + ".info");

  // These calls change the state held by the object: the annotation text loses its flag
  // characters, and clearing compression also resets the compression flag to 0.
  EXPECT_TRUE(file.ClearEncryptionFlag());
  EXPECT_FALSE(file.IsEncrypted());
  EXPECT_TRUE(file.ClearCompressionFlag());
  EXPECT_EQ(file.GetAnnotation().text, "H-000-MSG1__-MSG1________-IR_108___-000001___-200306051200-__");
  EXPECT_EQ(file.GetCompressionFlag(), 0);
  EXPECT_FALSE(file.IsCompressed());

  // A date that is no date falls back to the time stamp record.
  std::string badDate = kIr108;
  // Offset 46 is the start of the time field; the new text has month 13.
  badDate.replace(46, 12, "200313051200");
  const Bytes other = File(0, {Text(4, badDate), TimeStamp(5000, 0)});
  CMSGXRITFile undated;
  ASSERT_TRUE(undated.OpenFromBytes(other.data(), other.size()));
  EXPECT_EQ(undated.GetAcquisitionTime(), CXRITFile::CdsToTime(5000, 0));
  EXPECT_FALSE(undated.ClearCompressionFlag());  // no segment record
}

TEST(MSGXRITFile, CodeNamesAndSegmentFields) {
  struct Case {
    int fileType;
    std::string name;
    const char* typeName;
    int segmentField;
  };
  // The same segment text 000321 is read as 321 for file type 130 but gives 1 for type 3. For
  // SERVICE, DCP and GTS names the number is taken from the text with its leading zeros dropped;
  // the prologue, epilogue and binary cases give 1.
  const Case cases[] = {
      {0, MsgName('L', "MPEF", "SERVICE", "", "00123", "200801011200"), "Image data", 123},
      {2, MsgName('L', "MPEF", "SERVICE", "", "00042", "200801011200"), "Alpha-numeric text", 42},
      {1, MsgName('L', "MSG1", "DCP", "", "004567", "200801011200"), "GTS message", 4567},
      {1, MsgName('L', "MSG1", "GTS", "", "000089", "200801011200"), "GTS message", 89},
      {130, MsgName('L', "MSG1", "MSG1", "", "000321", "200801011200"), "DCP message", 321},
      {3, MsgName('L', "MSG1", "MSG1", "", "000321", "200801011200"), "Encryption key message", 1},
      {128, MsgName('H', "MSG1", "MSG1", "", "PRO", "200801011200"), "Repeat cycle prologue", 1},
      {129, MsgName('H', "MSG1", "MSG1", "", "EPI", "200801011200"), "Repeat cycle epilogue", 1},
      {144, MsgName('H', "MSG1", "MSG1", "", "", "200801011200"), "Binary file", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = File(static_cast<std::uint8_t>(c.fileType), {Text(4, c.name)});
    CMSGXRITFile file;
    ASSERT_TRUE(file.OpenFromBytes(bytes.data(), bytes.size()));
    EXPECT_EQ(file.GetFileTypeName(), c.typeName);
    EXPECT_EQ(file.GetSegmentField(), c.segmentField);
  }
  // A bare primary header is a complete file. Code 77 has no name, and the true argument adds the
  // number to the text.
  const Bytes odd = File(77, {});
  CMSGXRITFile file;
  ASSERT_TRUE(file.OpenFromBytes(odd.data(), odd.size()));
  EXPECT_EQ(file.GetFileTypeName(), "Unknown");
  EXPECT_EQ(file.GetFileTypeName(true), "Unknown (77)");
  EXPECT_EQ(file.GetCompressionName(true), "None");
  EXPECT_EQ(CAcquiredFile::BandTypeName(9, false, true), "Unknown (9)");
  EXPECT_EQ(CAcquiredFile::BandTypeName(4, true, false), "Class");
  EXPECT_EQ(CAcquiredFile::BandTypeName(5, false, false), "Chart");
}

TEST(AcquiredFile, ArchiveRecordInBothVersions) {
  CMSGXRITFile file;
  const Bytes bytes = File(0, {Text(4, kIr108)});
  ASSERT_TRUE(file.OpenFromBytes(bytes.data(), bytes.size()));
  // The value is 2003-06-05 12:00 UTC in seconds since 1970.
  file.SetAcquisitionTime(1054814400);
  CArchive out;
  file.Serialize(out);
  // The expected record is spelled out byte by byte, low byte first, so the check does not rely on
  // the archive class reading its own output. It comes to 25 bytes: 4 version, 1 name length, 8
  // time, 8 time span and 4 stream field.
  const std::vector<std::uint8_t> expected = [] {
    std::vector<std::uint8_t> b = {2, 0, 0, 0, 0};  // version 2, empty name
    const std::int64_t time = 1054814400;
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(time >> (8 * i)));
    for (int i = 0; i < 8; ++i) b.push_back(0);  // time span
    for (int i = 0; i < 4; ++i) b.push_back(0xFF);  // stream field -1
    return b;
  }();
  EXPECT_EQ(out.Buffer(), expected);

  // A version 1 record ends after the time span. The reader must set the stream field to -1 itself
  // and not try to read it, which the check for 0 remaining bytes confirms.
  std::vector<std::uint8_t> version1 = {1, 0, 0, 0, 3, 'a', 'b', 'c'};
  for (int i = 0; i < 8; ++i) version1.push_back(i == 0 ? 100 : 0);
  for (int i = 0; i < 8; ++i) version1.push_back(i == 0 ? 7 : 0);
  CArchive in(version1);
  CAcquiredFile read;
  read.Serialize(in);
  EXPECT_EQ(read.GetFileName(false, false), "abc");
  EXPECT_EQ(read.GetAcquisitionTime(), 100);
  EXPECT_EQ(read.GetTimeSpan(), 7);
  EXPECT_EQ(read.GetStreamField(), -1);
  EXPECT_EQ(in.Remaining(), 0u);
}

TEST(AcquiredFile, FlaggedFileIsDeletedOnceAndNeverByACopy) {
  TempFolder folder;
  const std::string path = folder / "flagged";
  ASSERT_TRUE(WriteFile(path, File(0, {Text(4, kIr108)})));
  {
    CXRITFile copy;
    {
      // The inner scope makes the flagged object's destructor delete the file while the copy is
      // still alive.
      CXRITFile file;
      ASSERT_TRUE(file.Open(path, true));
      EXPECT_TRUE(file.IsDeletedWhenClosed());
      copy.CopyFrom(file);
      EXPECT_FALSE(copy.IsDeletedWhenClosed());
      EXPECT_TRUE(std::filesystem::exists(path));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    // The copy keeps its path but was never asked to delete the file.
    EXPECT_EQ(copy.GetFileName(false, true), path);
    // The file is created again so that the copy's destructor has something at its path; if the
    // copy had taken over the flag, the file would be gone after this scope.
    ASSERT_TRUE(WriteFile(path, File(0, {})));
  }
  EXPECT_TRUE(std::filesystem::exists(path));

  CAcquiredFile plain;
  ASSERT_TRUE(plain.Open(path, true));
  // The base class does not interpret the header, so all 16 bytes of the bare primary header count
  // as data and the file type stays at -1.
  EXPECT_EQ(plain.GetDataLengthBytes(), 16u);
  EXPECT_EQ(plain.GetFileTypeName(true), "Unknown (-1)");
  EXPECT_EQ(plain.GetPreviewTitle(), "flagged preview");
  // Closing explicitly deletes a flagged file just as destruction does, and puts the acquisition
  // time back to its unset value.
  plain.Close();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(plain.GetAcquisitionTime(), CAcquiredFile::kUnsetTime);
  EXPECT_FALSE(plain.Open(folder / "missing", false));
}

}  // namespace
