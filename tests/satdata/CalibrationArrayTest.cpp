/*
 * Checks a container of calibrations keyed by plane number through what it gives back: archive
 * bytes, a saved file with its report text, and registry subkeys. The tests build planes with one
 * helper and turn arrays into bytes with another, so two arrays count as equal when their stored
 * bytes match. Failure cases matter as much as round trips: a refused load, save or registry read
 * must leave the earlier contents in place. The registry test runs in a fixture that redirects the
 * configuration folder before the store is reopened.
 */
#include "satdata/CalibrationArray.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>

#include "platform/files/SharedFile.h"
#include "satdata/GVARCalibration.h"
#include "satdata/TabularCalibration.h"
#include "station/RegistryHelpers.h"
#include "tests/platform/TempFolder.h"

namespace {

// SetDefaultCoefficients takes no arguments, so whatever it derives from the spacecraft or channel
// must already be set; keep the two setters ahead of it.
std::unique_ptr<CCalibration> Gvar(int spacecraft, int channel) {
  auto c = std::make_unique<CGVARCalibration>();
  c->SetSpacecraft(spacecraft);
  c->SetChannel(channel);
  c->SetDefaultCoefficients();
  return c;
}

// A default-constructed archive is in storing mode, so Serialize writes here. The buffer is
// returned by value and outlives the local archive.
std::vector<std::uint8_t> Store(CCalibrationArray& array) {
  CArchive out;
  array.Serialize(out);
  return out.Buffer();
}

// The destructor bumps a counter owned by the test, which must outlive each object. That makes the
// moment of deletion visible from outside the array.
class CountedCalibration : public CCalibration {
 public:
  explicit CountedCalibration(int* deletions) : m_deletions(deletions) {}
  ~CountedCalibration() override { ++*m_deletions; }

 private:
  int* m_deletions;
};

TEST(CalibrationArray, PlanesKeepTheirNumbersAndFamiliesThroughAnArchive) {
  CCalibrationArray array;
  ASSERT_TRUE(array.SetCalibration(0, Gvar(13, 4)));
  auto table = std::make_unique<CTabularCalibration>();
  table->SetTableValue(1, 2.0);
  ASSERT_TRUE(array.SetCalibration(2, std::move(table)));
  const auto bytes = Store(array);
  // The record opens with three 32-bit integers: version 1, the count of planes held (2, for
  // planes 0 and 2), then the first plane's own number, 0.
  std::int32_t head[3];
  std::memcpy(head, bytes.data(), sizeof head);
  EXPECT_EQ(head[0], 1);
  EXPECT_EQ(head[1], 2);
  EXPECT_EQ(head[2], 0);

  CArchive in(bytes);
  CCalibrationArray loaded;
  // Plane 7 is there beforehand to show that a load replaces the contents instead of merging into
  // them.
  loaded.SetCalibration(7, Gvar(8, 1));
  loaded.Serialize(in);
  EXPECT_EQ(in.Remaining(), 0u);
  ASSERT_EQ(loaded.GetCount(), 2);
  EXPECT_FALSE(loaded.GetCalibration(7));
  ASSERT_TRUE(loaded.GetCalibration(0));
  ASSERT_TRUE(loaded.GetCalibration(2));
  EXPECT_EQ(loaded.GetCalibration(0)->GetTypeCode(), CALIBRATION_GVAR);
  EXPECT_EQ(loaded.GetCalibration(2)->GetTypeCode(), CALIBRATION_TABULAR);
  EXPECT_EQ(Store(loaded), bytes);
}

TEST(CalibrationArray, UnreadablePlaneFailsTheLoadAndKeepsTheArray) {
  CCalibrationArray source;
  source.SetCalibration(0, Gvar(8, 1));
  source.SetCalibration(1, Gvar(8, 4));
  auto bytes = Store(source);
  // Plane 1's record starts after version, count, plane 0's number and record.
  const std::size_t plane0 = 12 + 36 + 8 + 60;
  // The offset adds up to 116, where plane 1's number lies. Its type code follows at byte 120, and
  // 5 is a code for which the factory creates nothing.
  std::int32_t unknownCode = 5;
  std::memcpy(bytes.data() + plane0 + 4, &unknownCode, 4);

  CCalibrationArray target;
  target.SetCalibration(3, Gvar(15, 5));
  CArchive in(bytes);
  EXPECT_THROW(target.Serialize(in), CArchiveException);
  // Plane 0 of the damaged record is still readable, yet it must not turn up here: the array
  // changes after a complete load or not at all.
  ASSERT_EQ(target.GetCount(), 1);
  EXPECT_TRUE(target.GetCalibration(3));

  // A truncated or absurd count fails the same way.
  std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + 40);
  // Forty bytes keep the 12-byte header and 28 of the 36 bytes of plane 0's base record, so the
  // count is plausible and the data runs out inside a plane.
  CArchive short1(cut);
  EXPECT_THROW(target.Serialize(short1), CArchiveException);
  // The eight-byte archive promises 1,073,741,824 planes and holds none of them.
  std::int32_t absurd[2] = {1, 0x40000000};
  CArchive short2(absurd, sizeof absurd);
  EXPECT_THROW(target.Serialize(short2), CArchiveException);
  EXPECT_EQ(target.GetCount(), 1);
}

TEST(CalibrationArray, SetCalibrationReplacesAndRefusesNull) {
  int deletions = 0;
  CCalibrationArray array;
  array.SetCalibration(0, std::make_unique<CountedCalibration>(&deletions));
  // Storing to an occupied plane destroys the old object at once, hence one deletion here and the
  // second at Reset.
  array.SetCalibration(0, std::make_unique<CountedCalibration>(&deletions));
  EXPECT_EQ(deletions, 1);
  EXPECT_FALSE(array.SetCalibration(1, nullptr));
  EXPECT_EQ(array.GetCount(), 1);
  array.Reset();
  EXPECT_EQ(deletions, 2);
  EXPECT_EQ(array.GetCount(), 0);
}

TEST(CalibrationArray, CopiesAreIndependent) {
  CCalibrationArray source;
  source.SetCalibration(0, Gvar(10, 2));
  source.SetCalibration(1, Gvar(10, 3));
  CCalibrationArray copy = source;
  ASSERT_EQ(copy.GetCount(), 2);
  EXPECT_EQ(Store(copy), Store(source));
  // Equal bytes with different pointers mean that the copy owns its own objects; resetting one
  // through the copy must then leave the source calibrated.
  EXPECT_NE(copy.GetCalibration(0), source.GetCalibration(0));
  copy.GetCalibration(0)->Reset();
  EXPECT_TRUE(source.GetCalibration(0)->IsCalibrated());
  EXPECT_EQ(dynamic_cast<CGVARCalibration*>(source.GetCalibration(0))->GetSpacecraft(), 10);
}

TEST(CalibrationArray, ExportReports) {
  TempFolder folder;
  CCalibrationArray one;
  one.SetCalibration(0, Gvar(8, 1));
  ASSERT_TRUE(one.SaveToFile(folder / "one.cal"));
  // Reports count planes from 1, so plane 0 appears as "Plane 1", and a single plane takes the
  // singular wording.
  EXPECT_EQ(one.GetExportReport(), "Plane 1 was exported.\r\n\r\nThe calibration data was exported successfully.");

  CCalibrationArray three;
  // Planes go in as 2, 0, 1, but the report must list them in ascending order.
  for (int plane : {2, 0, 1}) three.SetCalibration(plane, Gvar(12, plane + 2));
  ASSERT_TRUE(three.SaveToFile(folder / "three.cal"));
  EXPECT_EQ(three.GetExportReport(),
            "Planes 1, 2, 3 were exported.\r\n\r\nThe calibration data was exported successfully.");

  // The file holds the array's archive record.
  CArchive in;
  ASSERT_TRUE(CArchive::LoadFile(folder / "three.cal", in));
  CCalibrationArray back;
  back.Serialize(in);
  EXPECT_EQ(Store(back), Store(three));

  // Another opener holding the file keeps it as it was.
  {
    std::vector<std::uint8_t> before;
    CSharedFile holder;
    ASSERT_EQ(holder.Open(folder / "three.cal", CSharedFile::read, ShareMode::exclusive), ERROR_SUCCESS);
    ASSERT_TRUE(holder.ReadAll(&before));
    // The array being saved has one plane and the file has three, so a partial overwrite would
    // show up in the byte comparison below.
    EXPECT_FALSE(one.SaveToFile(folder / "three.cal"));
    EXPECT_EQ(one.GetExportReport(), "No planes were exported.\r\n\r\nThe calibration data could not be exported to \"" +
                                         (folder / "three.cal") + "\".");
    holder.Close();
    CArchive still;
    ASSERT_TRUE(CArchive::LoadFile(folder / "three.cal", still));
    EXPECT_EQ(still.Buffer(), before);
  }

  const std::string bad = folder / "missing/x.cal";
  EXPECT_FALSE(one.SaveToFile(bad));
  EXPECT_EQ(one.GetExportReport(), "No planes were exported.\r\n\r\nThe calibration data could not be exported to \"" +
                                       bad + "\".");
  // An earlier save of this array succeeded, so the answer describes the latest attempt and not
  // the array's history.
  EXPECT_FALSE(one.AnyExported());
}

class CalibrationArrayRegistry : public ::testing::Test {
 protected:
  // The folder is declared before the variable override because members are built in declaration
  // order and the override needs its path. The store is reopened in the body, once the variable is
  // set.
  CalibrationArrayRegistry() : m_env("XDG_CONFIG_HOME", m_folder.path()) { RegistryReopenStore(); }
  ~CalibrationArrayRegistry() override { RegistryReopenStore(); }

 private:
  TempFolder m_folder;
  ScopedEnv m_env;
};

TEST_F(CalibrationArrayRegistry, WriteReplacesOldPlanesAndReadFillsExistingOnes) {
  const std::string key = "Software\\Brenlow\\GVAR\\Calibrations";
  HKEY stale = nullptr;
  // The leftover key has a child of its own, so clearing it takes a recursive delete.
  ASSERT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, key + "\\9\\deeper", &stale, nullptr, true), ERROR_SUCCESS);
  RegCloseKey(stale);

  CCalibrationArray array;
  array.SetCalibration(0, Gvar(8, 4));
  array.SetCalibration(1, Gvar(8, 5));
  ASSERT_TRUE(array.WriteToRegistry(HKEY_CURRENT_USER, key));

  HKEY root = nullptr;
  ASSERT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, key, &root, nullptr, false), ERROR_SUCCESS);
  std::vector<std::string> subkeys;
  std::string name;
  for (DWORD i = 0; RegEnumKeyEx(root, i, &name) == ERROR_SUCCESS; ++i) subkeys.push_back(name);
  RegCloseKey(root);
  EXPECT_EQ(subkeys, (std::vector<std::string>{"0", "1"}));

  CCalibrationArray read;
  // Plane 1 starts without a spacecraft, channel or coefficients from this test, so the values
  // checked below have to come from the registry. Plane 0 is stored there too but has no object to
  // fill.
  read.SetCalibration(1, std::make_unique<CGVARCalibration>());
  ASSERT_TRUE(read.ReadFromRegistry(HKEY_CURRENT_USER, key, true));
  EXPECT_EQ(read.GetCount(), 1);  // nothing is created from the registry
  auto* plane1 = dynamic_cast<CGVARCalibration*>(read.GetCalibration(1));
  EXPECT_DOUBLE_EQ(plane1->GetM(), 5.0273);
  EXPECT_DOUBLE_EQ(plane1->GetV(), 837.06);

  // A key that cannot be opened reads and writes nothing.
  EXPECT_FALSE(read.ReadFromRegistry(nullptr, key, true));
  EXPECT_FALSE(array.WriteToRegistry(nullptr, key));
  EXPECT_DOUBLE_EQ(plane1->GetM(), 5.0273);
}

}  // namespace
