// Finding the USB GVAR interface by the station's device-interface GUID.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/devices/DeviceInterfaces.h"

namespace {

TEST(DiscoveryTest, GuidsCompareWithoutCaseOrBraces) {
  const std::string guid = kDefaultStationDeviceInterfaceGuid;
  // Neither the case of the hex digits nor the surrounding braces count, so a GUID written by hand
  // in another style still finds its device.
  EXPECT_TRUE(SameInterfaceGuid(guid, "{6f3a9c2e-41b7-4d05-8e6a-2c94b1d7e358}"));
  EXPECT_TRUE(SameInterfaceGuid(guid, "6F3A9C2E-41B7-4D05-8E6A-2C94B1D7E358"));
  // Ends in 9 where the constant ends in 8, so one differing digit is enough to fail the match.
  EXPECT_FALSE(SameInterfaceGuid(guid, "{6F3A9C2E-41B7-4D05-8E6A-2C94B1D7E359}"));
  // Two blank GUIDs are equal as text but must not match, or a device with no GUID would be found
  // by a search with none. Bare braces count as blank too.
  EXPECT_FALSE(SameInterfaceGuid("", ""));
  EXPECT_FALSE(SameInterfaceGuid("{}", "{}"));
}

TEST(DiscoveryTest, FakeListsOnlyDevicesOfTheGuid) {
  CFakeDeviceInterfaceEnumerator fake;
  fake.Add(kDefaultStationDeviceInterfaceGuid, {"/sys/devices/usb1/1-2", "USB GVAR interface"});
  fake.Add("{86E0D1E0-8089-11D0-9CE4-08003E301F73}", {"/dev/ttyS0", "COM port"});
  // Stored in lower case but searched for in the constant's spelling, so the fake has to compare
  // GUIDs rather than plain strings.
  fake.Add("{6f3a9c2e-41b7-4d05-8e6a-2c94b1d7e358}", {"/sys/devices/usb1/1-3", ""});
  auto found = fake.Enumerate(kDefaultStationDeviceInterfaceGuid);
  // ASSERT rather than EXPECT, because the lines below index into the result. Two of the three
  // added devices carry the GUID, and they come back in the order they were added.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].path, "/sys/devices/usb1/1-2");
  EXPECT_EQ(found[0].description, "USB GVAR interface");
  EXPECT_EQ(found[1].path, "/sys/devices/usb1/1-3");
  fake.Remove("/sys/devices/usb1/1-2");
  found = fake.Enumerate(kDefaultStationDeviceInterfaceGuid);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, "/sys/devices/usb1/1-3");
}

TEST(DiscoveryTest, EnumeratorCanBeReplaced) {
  auto fake = std::make_shared<CFakeDeviceInterfaceEnumerator>();
  auto previous = SetDeviceInterfaceEnumerator(fake);
  EXPECT_EQ(GetDeviceInterfaceEnumerator(), fake);
  // Setting an enumerator returns the one it replaced. It has to be put back here, since the
  // setting outlives this test and later code would otherwise get the fake.
  SetDeviceInterfaceEnumerator(previous);
  EXPECT_NE(GetDeviceInterfaceEnumerator(), fake);
}

TEST(DiscoveryTest, UdevListsOnlyUsbDevicesMarkedWithTheGuid) {
  // Whatever this machine has plugged in: only USB device paths, none for
  // a GUID that no rule sets.
  CUdevDeviceInterfaceEnumerator udev;
  // With nothing plugged in the loop body never runs and the test still passes. Searching
  // backwards from position 0 can match only at the start, so this is a prefix test.
  for (const DeviceInterfaceInfo& info : udev.Enumerate(kDefaultStationDeviceInterfaceGuid))
    EXPECT_EQ(info.path.rfind("/sys/", 0), 0u) << info.path;
  EXPECT_TRUE(udev.Enumerate("{00000000-0000-0000-0000-000000000001}").empty());
}

TEST(DiscoveryTest, ShippedRuleMarksTheDeviceTheWayTheEnumeratorLooks) {
  std::ifstream in(std::string(HALVANE_SOURCE_DIR) + "/packaging/udev/70-halvane-usb-gvar.rules");
  ASSERT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  const std::string rule = text.str();
  // The text is built from the shared constants, so changing one without the rule file fails the
  // test. In a udev rule a single = assigns and == compares; this must be the assignment. The
  // search is exact, so case and braces count here.
  const std::string assignment =
      std::string("ENV{") + kDeviceInterfaceGuidProperty + "}=\"" + kDefaultStationDeviceInterfaceGuid + "\"";
  EXPECT_NE(rule.find(assignment), std::string::npos);
  EXPECT_NE(rule.find("ATTR{idVendor}==\"VVVV\""), std::string::npos);
  EXPECT_NE(rule.find("ATTR{idProduct}==\"PPPP\""), std::string::npos);
  EXPECT_NE(rule.find("ENV{DEVTYPE}!=\"usb_device\""), std::string::npos);
}

}  // namespace
