// Live ingest end to end: the simulated USB GVAR interface streams a
// recording of a synthesised GVAR stream, the interface's reader thread
// fills the double buffer, and the acquisition and the scanner write the
// level 0 files.
#include <gtest/gtest.h>

#include <cstdio>

#include "devices/usb/BrenlowUSBInterface.h"
#include "devices/usb/UsbSimulator.h"
#include "platform/files/FreeSpace.h"
#include "tests/ingest/ScanTestSupport.h"
#include "tests/support/Waiting.h"

namespace {

constexpr char kDevicePath[] = "/sys/devices/sim/usb1/1-4";
// The box's clock runs this many times faster than the GVAR rate, so that a
// frame above 5 MB streams in a few seconds, yet slowly enough for the
// acquisition's 20 ms hand-over of 256 KiB halves and for the scanner, even
// on a small machine busy with other tests under the sanitizers (a half
// fills in about a third of a second).
constexpr double kSpeedUp = 3.0;

class UsbLiveIngest : public ::testing::Test {
 public:
  void SetUp() override {
    m_box = m_simulator->AddDevice(kDevicePath);
    m_scanner.Acquire().SetIngestDeviceFactory([]() -> std::unique_ptr<CIngestDevice> {
      return std::make_unique<CBrenlowUSBGVARInterface>();
    });
    m_scanner.Acquire().SetReceiverFactory([](int, const CReceiverSettings*) -> std::unique_ptr<CAcquireReceiver> {
      return std::make_unique<AcceptingReceiver>();
    });
    m_log.Attach(m_scanner);
    m_settings.receiverSettings = reinterpret_cast<const CReceiverSettings*>(&m_settingsToken);
    SetFreeSpaceProvider([](const std::string&, std::uint64_t* bytes) {
      *bytes = std::uint64_t(1) << 40;
      return true;
    });
    m_scanner.SetStationSettings(m_settings);
  }
  void TearDown() override { SetFreeSpaceProvider(nullptr); }

  // The box streams a recorded file of the bytes, read as it goes.
  void Stream(const std::vector<BYTE>& bytes) {
    const std::string path = m_recording.File("recorded.gl0");
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Trailing fill pushes the last block through the acquisition's framing.
    const std::vector<BYTE> fill(50000, 0);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fwrite(fill.data(), 1, fill.size(), f), fill.size());
    ASSERT_EQ(std::fclose(f), 0);
    auto source = std::make_unique<CUsbFileSource>(path);
    ASSERT_TRUE(source->IsOpen());
    m_box->SetSource(std::move(source));
    m_box->SetPaced(true, kSpeedUp);
  }

  bool StartLive(const std::string& folder) {
    return m_scanner.Start(0, kDevicePath, folder, "", 0, 0, 0, 1, nullptr, &m_display, nullptr);
  }

  static bool WaitFor(const std::function<bool()>& condition) { return ::WaitFor(condition, 120000); }

  std::shared_ptr<CUsbSimulator> m_simulator = std::make_shared<CUsbSimulator>();
  CUsbBackendScope m_scope{m_simulator};
  std::shared_ptr<CUsbSimDevice> m_box;
  TempFolder m_recording;
  LogCapture m_log;
  int m_settingsToken = 0;
  GVAR_SCAN_SETTINGS m_settings;
  PLAnyBmp m_display;
  TestScanner m_scanner;
};

GvarSynthOptions BigFrame(std::int64_t startTime) {
  GvarSynthOptions o;
  o.satellite = 13;
  o.scans = 4;
  o.columns = 600;
  o.sadBytes = 40000;
  o.minFrameBytes = 5242880;
  o.startTime = startTime;
  return o;
}

TEST_F(UsbLiveIngest, Level0FilesMatchTheStreamedFrames) {
  const GvarSynthOptions first = BigFrame(1357041600), second = BigFrame(1357041600 + 1800);
  const std::vector<BYTE> frameA = CGvarSynth(first).GenerateBytes();
  const std::vector<BYTE> frameB = CGvarSynth(second).GenerateBytes();
  std::vector<BYTE> stream(frameA);
  stream.insert(stream.end(), frameB.begin(), frameB.end());
  ASSERT_NO_FATAL_FAILURE(Stream(stream));

  TempFolder folder;
  ASSERT_TRUE(StartLive(folder.Path()));
  ASSERT_TRUE(WaitFor([&] { return m_log.CountPrefix("[SCAN] Attempting end of scan for ") == 2; }));
  ASSERT_TRUE(m_box->WaitUntilDrained(120000));
  EXPECT_TRUE(m_scanner.Acquire().IsRunning());
  m_scanner.Stop();

  auto records = TakeRecords(m_scanner);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]->finalLevel0Path, folder.File("GV_13_00001000320000100600_75.gl0"));
  EXPECT_EQ(records[1]->imageTime.GetTime(), second.startTime);
  EXPECT_TRUE(ReadWholeFile(records[0]->currentLevel0Path) == frameA);
  EXPECT_TRUE(ReadWholeFile(records[1]->currentLevel0Path) == frameB);
  EXPECT_EQ(m_log.Count("[ACQU] Buffer overflow detected"), 0);
  EXPECT_EQ(m_log.Count("[ACQU] Could not read data from ingest device"), 0);
  EXPECT_TRUE(m_box->DroppedRanges().empty());

  // The whole conversation with the box: the interface's handle (#1) opens
  // and configures it, the reader's own handle (#2) binds the IN pipe, the
  // stream goes on; at the end the reader goes first, then stream off,
  // unconfigure and close.
  EXPECT_EQ(m_box->ControlLog(),
            (std::vector<std::string>{"#1 Open", "#1 GetDriverInfo", "#1 ResetDevice", "#1 SetConfiguration",
                                      "#2 Open", "#2 GetDriverInfo", "#2 Bind 0x81", "#1 VendorRequestOut 1 value 1",
                                      "#2 AbortPipe", "#2 AbortPipe", "#2 Close", "#1 VendorRequestOut 1 value 0",
                                      "#1 UnconfigureDevice", "#1 Close"}));
  EXPECT_FALSE(m_box->IsStreaming());
  EXPECT_EQ(m_box->OpenHandles(), 0);
}

TEST_F(UsbLiveIngest, UnpluggedBoxEndsTheIngestByItself) {
  const std::vector<BYTE> frame = CGvarSynth(BigFrame(1357041600)).GenerateBytes();
  ASSERT_NO_FATAL_FAILURE(Stream(frame));
  TempFolder folder;
  ASSERT_TRUE(StartLive(folder.Path()));
  ASSERT_TRUE(WaitFor([&] { return m_box->BytesDelivered() > frame.size() / 4; }));
  m_simulator->RemoveDevice(kDevicePath);

  // The reader gives up after its error limit, the acquisition's next read
  // fails, the acquisition ends and closes the device, and the scan ends,
  // all by themselves.
  ASSERT_TRUE(WaitFor([&] { return m_scanner.Acquire().IsStopped(); }));
  EXPECT_GE(m_log.Count("[ACQU] Could not read data from ingest device"), 1);
  EXPECT_EQ(m_box->OpenHandles(), 0);
  EXPECT_TRUE(WaitFor([&] { return m_scanner.IsStopped(); }));
  m_scanner.Stop();
  EXPECT_TRUE(TakeRecords(m_scanner).empty());
}

}  // namespace
