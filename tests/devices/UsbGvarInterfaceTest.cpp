// The USB GVAR interface as an ingest device, on the simulated box.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "devices/usb/BrenlowUSBInterface.h"
#include "devices/usb/UsbSimulator.h"

namespace {

constexpr char kPath[] = "sim:usb-gvar-1";
constexpr unsigned kGuardMs = 20000;  // reached only when a test fails
// One transfer carries 16 packets of 320 bytes: 5120 bytes of data.
constexpr std::size_t kTransferBytes = 16 * 320;
// 1048576 bytes for each buffer half, more than the longest stream used here, which is 100 * 5120
// + 77 = 512077 bytes.
constexpr int kWholeStream = 1 << 20;

// Repeatable test data: the same length and seed give the same bytes, and they follow no simple
// pattern, so a lost, repeated or swapped packet shows in a comparison.
std::vector<BYTE> Bytes(std::size_t n, unsigned seed = 1) {
  std::vector<BYTE> bytes(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (BYTE& b : bytes) {
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    b = static_cast<BYTE>(x >> 24);
  }
  return bytes;
}

// Marks the dropped bytes first and copies the rest afterwards, so ranges may overlap or come in
// any order, and a range reaching past the end is cut there. From ten bytes, the range {2, 3}
// removes those at 2, 3 and 4.
std::vector<BYTE> WithoutRanges(const std::vector<BYTE>& source,
                                std::vector<std::pair<std::uint64_t, std::uint64_t>> dropped) {
  std::vector<bool> keep(source.size(), true);
  for (auto [offset, length] : dropped)
    for (std::uint64_t i = offset; i < offset + length && i < source.size(); ++i) keep[i] = false;
  std::vector<BYTE> out;
  for (std::size_t i = 0; i < source.size(); ++i)
    if (keep[i]) out.push_back(source[i]);
  return out;
}

// Runs each test on a fresh simulator holding one device at kPath. m_scope is built from
// m_simulator and so must stay declared after it.
class UsbGvarInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override { m_device = m_simulator->AddDevice(kPath); }

  // Takes buffers as the acquisition does until `want` bytes came or the
  // device answers false. Answers whether the last call succeeded.
  bool Collect(CBrenlowUSBGVARInterface& usb, std::size_t want, std::vector<BYTE>* out, bool* overflow = nullptr) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
    // Running out of time also ends the loop and still answers true, so callers have to compare
    // the bytes as well.
    while (out->size() < want && std::chrono::steady_clock::now() < end) {
      void* data = nullptr;
      int length = -1;
      bool over = false;
      if (!usb.GetNextBuffer(&data, &length, &over)) return false;
      // Set but never cleared, so the caller starts it at false and learns whether an overflow
      // happened in any of the calls.
      if (over && overflow != nullptr) *overflow = true;
      // The bytes are copied out before the next GetNextBuffer call, as the pointer belongs to the
      // interface's own buffer.
      out->insert(out->end(), static_cast<BYTE*>(data), static_cast<BYTE*>(data) + length);
      if (length == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  std::shared_ptr<CUsbSimulator> m_simulator = std::make_shared<CUsbSimulator>();
  CUsbBackendScope m_scope{m_simulator};
  std::shared_ptr<CUsbSimDevice> m_device;
};

using Log = std::vector<std::string>;

TEST_F(UsbGvarInterfaceTest, ControlSequencesOfOpenStartStopAndClose) {
  CBrenlowUSBGVARInterface usb;
  EXPECT_EQ(usb.GetKind(), 1);
  ASSERT_TRUE(usb.AllocateBuffers(262144));
  ASSERT_TRUE(usb.Open(kPath));
  EXPECT_TRUE(usb.IsOpen());
  EXPECT_EQ(usb.GetDevicePath(), kPath);
  // The number before each entry is the handle: #1 comes from Open and carries the control
  // requests, while every Start opens another one for its reader.
  EXPECT_EQ(m_device->ControlLog(), (Log{"#1 Open", "#1 GetDriverInfo", "#1 ResetDevice", "#1 SetConfiguration"}));

  // The configuration record byte for byte: index 1, one interface, interface
  // 0 in alternate setting 1 with 320-byte transfers, zeros after.
  const UsbSimControl configure = m_device->Controls().back();
  ASSERT_EQ(configure.input.size(), 260u);
  // The transfer size stands low byte first: 0x40, 0x01 is 0x0140, or 320.
  const std::vector<BYTE> head = {1, 0, 1, 0, 0, 0, 1, 0, 0x40, 0x01, 0, 0};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), configure.input.begin()));
  EXPECT_TRUE(std::all_of(configure.input.begin() + 12, configure.input.end(), [](BYTE b) { return b == 0; }));

  m_device->ClearControls();
  ASSERT_TRUE(usb.Start());
  EXPECT_TRUE(usb.IsReaderStarted());
  EXPECT_TRUE(m_device->IsStreaming());
  // The reader opens and binds its own handle before the stream is switched on through #1, so the
  // pipe is ready when data starts to flow.
  EXPECT_EQ(m_device->ControlLog(),
            (Log{"#2 Open", "#2 GetDriverInfo", "#2 Bind 0x81", "#1 VendorRequestOut 1 value 1"}));
  const std::vector<BYTE> streamOn = {0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0};
  EXPECT_EQ(m_device->Controls().back().input, streamOn);

  m_device->ClearControls();
  // Stopping goes the other way round: the reader and its handle go first, then the stream is
  // switched off. Handle #1 stays open for another Start.
  EXPECT_TRUE(usb.Stop());
  EXPECT_FALSE(m_device->IsStreaming());
  EXPECT_TRUE(usb.IsReaderStarted());  // what the last Start did
  // The shutdown aborts the pipe, and the reader loop aborts it once more
  // as it ends.
  EXPECT_EQ(m_device->ControlLog(),
            (Log{"#2 AbortPipe", "#2 AbortPipe", "#2 Close", "#1 VendorRequestOut 1 value 0"}));

  // The second reader gets a new handle, hence #3 in the log below.
  ASSERT_TRUE(usb.Start());
  m_device->ClearControls();
  // Close while streaming does the work of Stop first, then removes the configuration and closes
  // #1.
  EXPECT_TRUE(usb.Close());
  EXPECT_FALSE(usb.IsOpen());
  EXPECT_EQ(usb.GetDevicePath(), "");
  EXPECT_EQ(m_device->ControlLog(), (Log{"#3 AbortPipe", "#3 AbortPipe", "#3 Close", "#1 VendorRequestOut 1 value 0",
                                         "#1 UnconfigureDevice", "#1 Close"}));
  EXPECT_EQ(m_device->OpenHandles(), 0);
}

TEST_F(UsbGvarInterfaceTest, ReaderKeepsSixteenIsochronousReadsQueued) {
  // A box that holds every read shows what the reader keeps in flight.
  m_device->SetHung(true);
  CBrenlowUSBGVARInterface usb;
  ASSERT_TRUE(usb.AllocateBuffers(262144));
  ASSERT_TRUE(usb.Open(kPath));
  ASSERT_TRUE(usb.Start());
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
  // The reader queues its reads from its own thread, so the test has to wait for them to build up.
  while (m_device->QueuedReads().size() < 16 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::vector<UsbSimRead> reads = m_device->QueuedReads();
  ASSERT_EQ(reads.size(), 16u);
  std::vector<DWORD> offsets;
  // The packet data starts 208 bytes into the read and each packet takes 320: the last one starts
  // at 208 + 320 * 15 = 5008 and ends at 5328, the size of the whole read.
  for (DWORD i = 0; i < 16; ++i) offsets.push_back(208 + 320 * i);
  for (const UsbSimRead& read : reads) {
    EXPECT_EQ(read.handle, 2);  // the reader's own handle, bound to 0x81
    EXPECT_EQ(read.bytes, 5328u);
    EXPECT_EQ(read.header.NumberOfPackets, 16u);
    EXPECT_EQ(read.header.Flags, 0x00030000u);
    EXPECT_EQ(read.offsets, offsets);
  }
  m_device->SetHung(false);
  EXPECT_TRUE(usb.Close());
}

TEST_F(UsbGvarInterfaceTest, TestOpenSendsResetConfigureStreamOffUnconfigure) {
  {
    CBrenlowUSBGVARInterface usb;
    ASSERT_TRUE(usb.Open(kPath));
    EXPECT_TRUE(usb.Close());
  }
  // The stream-off request goes out even though Start was never called; there is no AbortPipe,
  // because no reader existed.
  EXPECT_EQ(m_device->ControlLog(),
            (Log{"#1 Open", "#1 GetDriverInfo", "#1 ResetDevice", "#1 SetConfiguration",
                 "#1 VendorRequestOut 1 value 0", "#1 UnconfigureDevice", "#1 Close"}));
}

TEST_F(UsbGvarInterfaceTest, DestructionSendsNoRequest) {
  {
    CBrenlowUSBGVARInterface usb;
    ASSERT_TRUE(usb.Open(kPath));
    ASSERT_TRUE(usb.Start());
    // Cleared inside the block, so the log holds just what the destructor causes.
    m_device->ClearControls();
  }
  // The destructor ends the reader and closes both handles but sends neither the stream-off
  // request nor UnconfigureDevice. An owner who wants those has to call Close.
  EXPECT_EQ(m_device->ControlLog(), (Log{"#2 AbortPipe", "#2 AbortPipe", "#2 Close", "#1 Close"}));
}

TEST_F(UsbGvarInterfaceTest, OpenFailuresLeaveTheDeviceClosed) {
  struct Case {
    const char* name;
    // The major version is the high byte and the minor one the low byte: 0x0231 is 2.49 and 0x0232
    // is 2.50, the first that is accepted.
    WORD version;
    DWORD failingCode;
    bool opens;
  } cases[] = {
      {"driver 2.49", 0x0231, 0, false},
      {"driver 2.50", 0x0232, 0, true},
      {"configuration refused", 0x0232, IOCTL_USBIO_SET_CONFIGURATION, false},
      {"reset refused is ignored", 0x0232, IOCTL_USBIO_RESET_DEVICE, true},
      {"driver info refused", 0x0232, IOCTL_USBIO_GET_DRIVER_INFO, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name doubles as the device path, so a fault set for one case cannot reach the next.
    auto device = m_simulator->AddDevice(c.name);
    device->SetDriverVersion(c.version);
    if (c.failingCode != 0) device->FailControl(c.failingCode, USB_ERROR_GEN_FAILURE);
    CBrenlowUSBGVARInterface usb;
    EXPECT_EQ(usb.Open(c.name), c.opens);
    EXPECT_EQ(usb.IsOpen(), c.opens);
    EXPECT_EQ(usb.GetDevicePath(), c.opens ? c.name : "");
    if (!c.opens) {
      // An Open that fails halfway has to give back the handle it had already opened.
      EXPECT_EQ(device->OpenHandles(), 0);
    }
  }
  CBrenlowUSBGVARInterface usb;
  EXPECT_FALSE(usb.Open(""));
  EXPECT_FALSE(usb.IsOpen());
  EXPECT_FALSE(usb.Open("sim:absent"));
  EXPECT_FALSE(usb.IsOpen());
}

TEST_F(UsbGvarInterfaceTest, StatusByte) {
  CBrenlowUSBGVARInterface usb;
  // 0 is the answer for a closed interface, for a status byte of 0 and for a failed request alike,
  // so a caller cannot tell these apart by the status.
  EXPECT_EQ(usb.GetStatus(), 0);  // closed
  ASSERT_TRUE(usb.Open(kPath));
  m_device->ClearControls();
  m_device->SetStatusByte(0);
  EXPECT_EQ(usb.GetStatus(), 0);
  m_device->SetStatusByte(0x80);
  // The result is 0 or 1 and not the raw byte: 0x80 gives 1.
  EXPECT_EQ(usb.GetStatus(), 1);
  const UsbSimControl read = m_device->Controls().back();
  EXPECT_EQ(read.code, IOCTL_USBIO_CLASS_OR_VENDOR_IN_REQUEST);
  EXPECT_EQ(read.outputSize, 1u);
  const std::vector<BYTE> record = {0, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0};
  EXPECT_EQ(read.input, record);
  m_device->FailControl(IOCTL_USBIO_CLASS_OR_VENDOR_IN_REQUEST, USB_ERROR_GEN_FAILURE);
  EXPECT_EQ(usb.GetStatus(), 0);
}

TEST_F(UsbGvarInterfaceTest, StartFailures) {
  CBrenlowUSBGVARInterface usb;
  ASSERT_TRUE(usb.AllocateBuffers(262144));
  EXPECT_FALSE(usb.Start());  // not open: no path for the reader
  ASSERT_TRUE(usb.Open(kPath));
  ASSERT_TRUE(usb.Start());
  ASSERT_TRUE(usb.Stop());
  // The reader now fails to open: no stream-on request goes out.
  m_device->SetDriverVersion(0x0231);
  m_device->ClearControls();
  EXPECT_FALSE(usb.Start());
  EXPECT_FALSE(usb.IsReaderStarted());
  EXPECT_FALSE(m_device->IsStreaming());
  // Handle #2 went to the first Start. This one is opened, turned down for its version and closed
  // again, and nothing is sent through #1.
  EXPECT_EQ(m_device->ControlLog(), (Log{"#3 Open", "#3 GetDriverInfo", "#3 Close"}));
  EXPECT_TRUE(usb.IsOpen());
  void* data;
  int length;
  bool overflow;
  EXPECT_FALSE(usb.GetNextBuffer(&data, &length, &overflow));  // no reader runs
  EXPECT_TRUE(usb.Close());
  EXPECT_FALSE(usb.Stop());  // closed: only the reader goes
}

TEST_F(UsbGvarInterfaceTest, NoDataYetIsNotAnError) {
  CBrenlowUSBGVARInterface usb;
  ASSERT_TRUE(usb.AllocateBuffers(262144));
  ASSERT_TRUE(usb.Open(kPath));
  ASSERT_TRUE(usb.Start());
  void* data = nullptr;
  int length = -1;
  // Started at true, as length is at -1, to show that the call writes both even when there is
  // nothing to hand over.
  bool overflow = true;
  EXPECT_TRUE(usb.GetNextBuffer(&data, &length, &overflow));
  EXPECT_EQ(length, 0);
  EXPECT_FALSE(overflow);
  EXPECT_FALSE(usb.GetNextBuffer(nullptr, &length, &overflow));
  int size = 0;
  EXPECT_TRUE(usb.PeekBuffer(&data, &size));
  // PeekBuffer reports the size given to AllocateBuffers, not the number of bytes waiting.
  EXPECT_EQ(size, 262144);
}

TEST_F(UsbGvarInterfaceTest, GoodPacketsArriveInOrder) {
  // The 77 bytes at the end fill less than one packet, so the last transfer is short and must
  // arrive without any padding.
  const std::vector<BYTE> source = Bytes(kTransferBytes * 100 + 77);
  m_device->SetSource(std::make_unique<CUsbMemorySource>(source));
  CBrenlowUSBGVARInterface usb;
  // Halves that hold the whole unpaced stream: no overflow however late the
  // consumer comes.
  ASSERT_TRUE(usb.AllocateBuffers(kWholeStream));
  ASSERT_TRUE(usb.Open(kPath));
  ASSERT_TRUE(usb.Start());
  std::vector<BYTE> got;
  bool overflow = false;
  ASSERT_TRUE(Collect(usb, source.size(), &got, &overflow));
  EXPECT_EQ(got, source);
  EXPECT_FALSE(overflow);
  EXPECT_TRUE(usb.IsReaderRunning());
  EXPECT_TRUE(usb.Close());
}

TEST_F(UsbGvarInterfaceTest, OverflowIsFlaggedAndTheRestDropped) {
  // 20480 bytes meet a buffer half of 1000, so it is full within the first transfer.
  const std::vector<BYTE> source = Bytes(kTransferBytes * 4);
  m_device->SetSource(std::make_unique<CUsbMemorySource>(source));
  CBrenlowUSBGVARInterface usb;
  ASSERT_TRUE(usb.AllocateBuffers(1000));
  ASSERT_TRUE(usb.Open(kPath));
  ASSERT_TRUE(usb.Start());
  ASSERT_TRUE(m_device->WaitUntilDrained(kGuardMs));
  // Nothing was taken while the box delivered: one half saw it all.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
  void* data = nullptr;
  int length = 0;
  bool overflow = false;
  do {
    // The reader may still be appending the last packets.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Peeking does not take the half: the data is still there for GetNextBuffer below.
    ASSERT_TRUE(usb.PeekBuffer(&data, &length));
  } while (std::chrono::steady_clock::now() < end && m_device->DataTransfers() < 4);
  usb.Stop();  // no more appends after this
  // What the reader had stored can still be fetched after Stop.
  ASSERT_TRUE(usb.GetNextBuffer(&data, &length, &overflow));
  EXPECT_TRUE(overflow);
  ASSERT_EQ(length, 1000);
  // The oldest bytes are kept and later ones dropped, so the data handed over has no gap inside
  // it.
  EXPECT_TRUE(std::equal(source.begin(), source.begin() + 1000, static_cast<BYTE*>(data)));
}

// inject is a plain function pointer, so the lambdas in the table must not capture anything.
struct FaultCase {
  const char* name;
  void (*inject)(CUsbSimDevice&);
};

TEST_F(UsbGvarInterfaceTest, InjectedFaultsDropOnlyTheirOwnBytes) {
  const FaultCase cases[] = {
      {"bad packets", [](CUsbSimDevice& d) { d.InjectBadPacket(2, 0), d.InjectBadPacket(2, 7), d.InjectBadPacket(9, 15); }},
      {"failed transfers", [](CUsbSimDevice& d) { d.InjectFailedTransfers(3, 5); }},
      {"uncounted failures", [](CUsbSimDevice& d) { d.InjectFailedTransfers(1, 60, USBIO_ERR_UNCOUNTED_TRANSFER); }},
      {"cancelled transfer", [](CUsbSimDevice& d) { d.InjectCancellation(4); }},
      {"fifty failures in a row", [](CUsbSimDevice& d) { d.InjectFailedTransfers(0, 50); }},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = m_simulator->AddDevice(c.name);
    const std::vector<BYTE> source = Bytes(kTransferBytes * 80 + 1234, 7);
    device->SetSource(std::make_unique<CUsbMemorySource>(source));
    c.inject(*device);
    CBrenlowUSBGVARInterface usb;
    ASSERT_TRUE(usb.AllocateBuffers(kWholeStream));
    ASSERT_TRUE(usb.Open(c.name));
    ASSERT_TRUE(usb.Start());
    // The device has to be finished before its list of dropped ranges is read, since the expected
    // bytes are worked out from that list.
    ASSERT_TRUE(device->WaitUntilDrained(kGuardMs));
    const std::vector<BYTE> expected = WithoutRanges(source, device->DroppedRanges());
    // Makes sure the fault really cost some bytes; otherwise the comparison would pass without
    // testing anything.
    EXPECT_LT(expected.size(), source.size());
    std::vector<BYTE> got;
    ASSERT_TRUE(Collect(usb, expected.size(), &got));
    EXPECT_EQ(got, expected);
    // The reader survives fifty failures in a row, and sixty of the uncounted kind. The next test
    // shows that fifty-one counted ones end it.
    EXPECT_TRUE(usb.IsReaderRunning());
  }
}

TEST_F(UsbGvarInterfaceTest, RunPastTheErrorLimitEndsTheReader) {
  const std::vector<BYTE> source = Bytes(kTransferBytes * 100);
  m_device->SetSource(std::make_unique<CUsbMemorySource>(source));
  // The failures begin after two good transfers and run one past the fifty that the reader
  // tolerates.
  m_device->InjectFailedTransfers(2, 51);
  CBrenlowUSBGVARInterface usb;
  ASSERT_TRUE(usb.AllocateBuffers(262144));
  ASSERT_TRUE(usb.Open(kPath));
  ASSERT_TRUE(usb.Start());
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
  while (usb.IsReaderRunning() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_FALSE(usb.IsReaderRunning());
  // What was still in the write half comes first, then the end.
  void* data = nullptr;
  int length = 0;
  bool overflow = false;
  ASSERT_TRUE(usb.GetNextBuffer(&data, &length, &overflow));
  // The two good transfers, 2 * 5120 = 10240 bytes, can still be fetched after the reader has
  // ended; the next call answers false.
  ASSERT_EQ(length, int(2 * kTransferBytes));
  EXPECT_TRUE(std::equal(source.begin(), source.begin() + length, static_cast<BYTE*>(data)));
  EXPECT_FALSE(usb.GetNextBuffer(&data, &length, &overflow));
  // The device stays open with its stream on until the ingest closes it.
  EXPECT_TRUE(usb.IsOpen());
  EXPECT_TRUE(m_device->IsStreaming());
  EXPECT_TRUE(usb.Close());
  EXPECT_EQ(m_device->OpenHandles(), 0);
}

TEST_F(UsbGvarInterfaceTest, SurpriseRemovalEndsTheIngestCleanly) {
  const std::vector<BYTE> source = Bytes(kTransferBytes * 100);
  m_device->SetSource(std::make_unique<CUsbMemorySource>(source));
  m_device->InjectRemoval(3);
  CBrenlowUSBGVARInterface usb;
  ASSERT_TRUE(usb.AllocateBuffers(262144));
  ASSERT_TRUE(usb.Open(kPath));
  ASSERT_TRUE(usb.Start());
  std::vector<BYTE> got;
  // Collect first receives the three transfers that came before the removal and then gets false
  // from GetNextBuffer.
  EXPECT_FALSE(Collect(usb, source.size(), &got));
  EXPECT_EQ(got, std::vector<BYTE>(source.begin(), source.begin() + 3 * kTransferBytes));
  EXPECT_FALSE(usb.IsReaderRunning());
  EXPECT_EQ(usb.GetStatus(), 0);
  // Closing succeeds even though the device can no longer answer, so the usual shutdown path works
  // after a removal.
  EXPECT_TRUE(usb.Close());
  EXPECT_FALSE(usb.IsOpen());
  EXPECT_FALSE(usb.Open(kPath));  // gone
}

TEST_F(UsbGvarInterfaceTest, PacedStreamKeepsTheBytes) {
  // 15860 bytes: three whole transfers and 500 more, which is not a multiple of the 320-byte
  // packet.
  const std::vector<BYTE> source = Bytes(kTransferBytes * 3 + 500);
  m_device->SetSource(std::make_unique<CUsbMemorySource>(source));
  m_device->SetPaced(true);
  CBrenlowUSBGVARInterface usb;
  ASSERT_TRUE(usb.AllocateBuffers(262144));
  ASSERT_TRUE(usb.Open(kPath));
  ASSERT_TRUE(usb.Start());
  std::vector<BYTE> got;
  ASSERT_TRUE(Collect(usb, source.size(), &got));
  EXPECT_EQ(got, source);
}

TEST_F(UsbGvarInterfaceTest, ResetForgetsPathAndBuffers) {
  CBrenlowUSBGVARInterface usb;
  ASSERT_TRUE(usb.AllocateBuffers(4096));
  ASSERT_TRUE(usb.Open(kPath));
  EXPECT_TRUE(usb.Reset());
  EXPECT_FALSE(usb.IsOpen());
  EXPECT_EQ(usb.GetDevicePath(), "");
  void* data = nullptr;
  int size = -1;
  // Reset has released the buffers as well, so the call fails and sets the size to 0.
  // AllocateBuffers is needed again before the next use.
  EXPECT_FALSE(usb.PeekBuffer(&data, &size));
  EXPECT_EQ(size, 0);
}

}  // namespace
