// The USB class library over the simulated driver.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <numeric>
#include <thread>

#include "devices/usb/UsbIo.h"
#include "platform/log/PlatformLog.h"
#include "devices/usb/UsbSimulator.h"
#include "tests/support/Waiting.h"

namespace {

constexpr char kPath[] = "sim:usb-gvar-0";
constexpr unsigned kGuardMs = 20000;  // only ever reached when a test fails

std::vector<BYTE> Bytes(std::size_t n) {
  std::vector<BYTE> bytes(n);
  // Since 7 * 256 is a multiple of 256, the first term alone would repeat every 256 bytes; i / 251
  // breaks that. Byte 0 is 0 and byte 5120, the first of the second 5120-byte transfer, is 20, so
  // swapped or repeated transfers show up in a comparison.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<BYTE>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// The leading :: is needed: inside this namespace the plain name would find this one-argument
// wrapper instead of the global helper.
bool WaitFor(const std::function<bool()>& condition) { return ::WaitFor(condition, kGuardMs); }

class UsbIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lock lets a line arrive from another thread while LogLines copies the vector. Lines
    // without the [USB] prefix are dropped, so tests can compare the exact number of lines.
    SetPlatformLogSink([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(m_logMutex);
      if (line.rfind("[USB]", 0) == 0) m_log.push_back(line);
    });
    m_device = m_simulator->AddDevice(kPath);
  }
  // The sink captures this fixture, so it has to be removed before the members it writes to are
  // destroyed.
  void TearDown() override { SetPlatformLogSink(nullptr); }
  std::vector<std::string> LogLines() {
    std::lock_guard<std::mutex> lock(m_logMutex);
    return m_log;
  }

  // Must stay declared above m_scope, whose initializer reads it.
  std::shared_ptr<CUsbSimulator> m_simulator = std::make_shared<CUsbSimulator>();
  CUsbBackendScope m_scope{m_simulator};
  std::shared_ptr<CUsbSimDevice> m_device;
  std::mutex m_logMutex;
  std::vector<std::string> m_log;
};

// A reader on the GVAR geometry that keeps what it was handed.
class RecordingReader : public CUsbIoReader {
 public:
  // Lets a test run the protected thread loop on its own thread, without StartThread.
  void RunThreadMain() { ThreadMain(); }
  // Atomic because tests poll these while the reader thread raises them.
  std::atomic<int> completed{0}, errors{0}, stops{0}, exits{0};
  // The two vectors have no lock. Read them after ShutdownThread has returned true, not while the
  // reader runs.
  std::vector<DWORD> statuses;
  std::vector<BYTE> data;

 protected:
  DWORD PrepareBuffer(CUsbIoBuf* buffer) override {
    // The base class decides the transfer size; this override just lays 16 packets of 320 bytes,
    // 5120 data bytes, over the buffer. The buffer must therefore hold at least the 5328 bytes
    // that PrepareReader asks for.
    const DWORD size = CUsbIoReader::PrepareBuffer(buffer);
    buffer->InitIsoHeader(320, 16);
    return size;
  }
  void BufferCompleted(CUsbIoBuf* buffer) override {
    statuses.push_back(buffer->Status);
    // A failed transfer adds no bytes to data but is still counted in completed, which ErrorLimit
    // relies on.
    if (buffer->Status == 0)
      buffer->ForEachIsoPacketDo([this](const BYTE* p, DWORD n) {
        data.insert(data.end(), p, p + n);
        return true;
      });
    // Raised last, so once a test sees a count, the bytes of that many transfers have already been
    // appended.
    ++completed;
  }
  void TransferError(CUsbIoBuf*) override { ++errors; }
  void StopTransfers() override {
    ++stops;
    // The base call has to stay: counting alone would leave the transfers running during a
    // shutdown.
    CUsbIoReader::StopTransfers();
  }
  void ThreadExit() override { ++exits; }
};

// Configures the simulated box the way the GVAR interface does.
void Configure(CUsbIo& io) {
  // The braces zero the whole record, so interface entries beyond the first go to the driver as
  // zeros.
  TUsbConfiguration configuration{};
  configuration.ConfigurationIndex = 1;
  configuration.NbOfInterfaces = 1;
  configuration.InterfaceList[0] = {0, 1, 320};
  // A failing ASSERT returns from this helper only; the calling test carries on with an
  // unconfigured device.
  ASSERT_EQ(io.SetConfiguration(&configuration), 0u);
  // Differs from the "off" request in ControlCodesAndRecordSizes just in the sixth field, which is
  // 1 here and 0 there.
  TUsbVendorRequest on{0, kUsbRequestTypeVendor, kUsbRecipientDevice, 0, 1, 1, 0};
  DWORD length = 0;
  ASSERT_EQ(io.VendorRequestOut(nullptr, &length, &on), 0u);
}

void PrepareReader(RecordingReader& reader) {
  ASSERT_EQ(reader.Open(kPath, true), 0u);
  ASSERT_EQ(reader.Bind(0x81), 0u);
  // Sixteen buffers of 5328 bytes each; HungDriverCannotHoldTheShutdown counts on seeing exactly
  // this many queued reads.
  ASSERT_TRUE(reader.AllocateBuffers(CUsbIoBuf::IsoBufferSize(320, 16), 16));
}

TEST_F(UsbIoTest, OpenTwiceKeepsTheFirstHandle) {
  CUsbIo io;
  ASSERT_EQ(io.Open(kPath, true), 0u);
  EXPECT_EQ(io.Open(kPath, true), USBIO_ERR_ALREADY_OPEN);
  EXPECT_TRUE(io.IsOpen());
  EXPECT_EQ(m_device->OpenHandles(), 1);
  EXPECT_EQ(io.ResetDevice(), 0u);
  // The refused second Open leaves no entry: the log holds one open with its driver query, then
  // the reset, which shows that the first handle still works.
  EXPECT_EQ(m_device->ControlLog(), (std::vector<std::string>{"#1 Open", "#1 GetDriverInfo", "#1 ResetDevice"}));
  io.Close();
  EXPECT_FALSE(io.IsOpen());
  EXPECT_EQ(io.Open(kPath, false), 0u);  // can be opened again
}

TEST_F(UsbIoTest, OpenFailures) {
  CUsbIo io;
  EXPECT_EQ(io.Open("sim:nothing-here", true), USBIO_ERR_DEVICE_NOT_FOUND);
  EXPECT_EQ(io.Open("", true), USBIO_ERR_DEVICE_NOT_FOUND);
  EXPECT_EQ(io.ResetDevice(), USBIO_ERR_DEVICE_NOT_OPEN);
  // The device is not open here either, yet the answer is the parameter error: the null check
  // comes before the open check.
  EXPECT_EQ(io.SetConfiguration(nullptr), DWORD(ERROR_INVALID_PARAMETER));
  TUsbDriverInfo info;
  EXPECT_EQ(io.GetDriverInfo(&info), USBIO_ERR_DEVICE_NOT_OPEN);

  // Open is called without the version check below and still fails, so it queries the driver
  // information in both modes. The handle it had already obtained must be given back, hence the
  // count of 0.
  m_device->FailControl(IOCTL_USBIO_GET_DRIVER_INFO, USB_ERROR_GEN_FAILURE);
  EXPECT_EQ(io.Open(kPath, false), USB_ERROR_GEN_FAILURE);
  EXPECT_FALSE(io.IsOpen());
  EXPECT_EQ(m_device->OpenHandles(), 0);
}

TEST_F(UsbIoTest, DriverApiVersionCheck) {
  struct Case {
    WORD version;
    bool check;
    DWORD expected;
  } cases[] = {
      {0x0231, true, USBIO_ERR_VERSION_MISMATCH},  // 2.49
      {0x0232, true, 0},                           // 2.50
      {0x02FF, true, 0},
      {0x0332, true, USBIO_ERR_VERSION_MISMATCH},  // 3.50
      {0x0132, true, USBIO_ERR_VERSION_MISMATCH},
      {0x0231, false, 0},
      {0x0000, false, 0},
  };
  // With the check on, the high byte must be 2 and the low byte at least 0x32 (50). So 0x0231 is
  // too old, while 0x0332 has a sufficient low byte but the wrong high byte. With the check off
  // even 0 passes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    m_device->SetDriverVersion(c.version);
    CUsbIo io;
    EXPECT_EQ(io.Open(kPath, c.check), c.expected);
    EXPECT_EQ(io.IsOpen(), c.expected == 0);
    io.Close();
    // Holds for refused versions as well: a mismatch is found after the handle was opened, so Open
    // has to release it.
    EXPECT_EQ(m_device->OpenHandles(), 0);
  }
}

TEST_F(UsbIoTest, IsoHeaderLayout) {
  CUsbIoBuf buffer;
  EXPECT_FALSE(buffer.InitIsoHeader(320, 16));  // no data
  // 16 bytes of header, 16 descriptors of 12 bytes and 16 packets of 320 bytes: 16 + 192 + 5120 =
  // 5328.
  ASSERT_EQ(CUsbIoBuf::IsoBufferSize(320, 16), 5328u);
  ASSERT_TRUE(buffer.AllocateOwn(5328));
  // Filled with a non-zero pattern so that the zeros expected below must have been written by
  // InitIsoHeader and cannot be left over from the allocation.
  std::memset(buffer.Buffer, 0xAA, buffer.Size);
  ASSERT_TRUE(buffer.InitIsoHeader(320, 16));
  TUsbIsoHeader header;
  std::memcpy(&header, buffer.Buffer, sizeof header);
  EXPECT_EQ(header.NumberOfPackets, 16u);
  EXPECT_EQ(header.Flags, 0x00030000u);
  EXPECT_EQ(header.Reserved1, 0u);
  EXPECT_EQ(header.Reserved2, 0u);
  for (DWORD i = 0; i < 16; ++i) {
    TUsbIsoPacket packet;
    std::memcpy(&packet, buffer.Buffer + 16 + 12 * i, sizeof packet);
    // Data starts behind the header and descriptors, at 16 + 192 = 208. The last packet starts at
    // 208 + 4800 = 5008 and ends exactly at 5328.
    EXPECT_EQ(packet.Offset, 208 + 320 * i);
    EXPECT_EQ(packet.Length, 0u);
    EXPECT_EQ(packet.Status, 0u);
  }
  EXPECT_EQ(buffer.Buffer[5327], 0);  // the packet areas are zeroed too
  // Seventeen packets need 16 + 204 + 5440 = 5660 bytes.
  EXPECT_FALSE(buffer.InitIsoHeader(320, 17));  // would not fit
}

TEST_F(UsbIoTest, IsoPacketWalkSkipsBadAndDistrustsTheDriver) {
  CUsbIoBuf buffer;
  // 16 + 4 * 12 + 4 * 8 = 96 bytes, with the packet areas at 64, 72, 80 and 88.
  ASSERT_TRUE(buffer.AllocateOwn(CUsbIoBuf::IsoBufferSize(8, 4)));
  ASSERT_TRUE(buffer.InitIsoHeader(8, 4));
  auto setPacket = [&](DWORD i, DWORD offset, DWORD length, DWORD status, BYTE fill) {
    TUsbIsoPacket packet{offset, length, status};
    std::memcpy(buffer.Buffer + 16 + 12 * i, &packet, sizeof packet);
    // The sum is taken in 64 bits. For the oversized packet below, 90 + 0xFFFFFFF0 would wrap to
    // 74 in 32 bits, pass the test and let memset run far past the buffer.
    if (std::uint64_t(offset) + length <= buffer.Size) std::memset(buffer.Buffer + offset, fill, length);
  };
  setPacket(0, 64, 8, 0, 'a');
  setPacket(1, 72, 3, USBD_STATUS_ISO_PACKET_ERROR, 'b');  // bad: skipped
  setPacket(2, 80, 0, 0, 'c');                              // empty: skipped
  setPacket(3, 88, 5, 0, 'd');
  std::string got;
  auto collect = [&](const BYTE* p, DWORD n) {
    got.append(reinterpret_cast<const char*>(p), n);
    return true;
  };
  EXPECT_TRUE(buffer.ForEachIsoPacketDo(collect));
  EXPECT_EQ(got, "aaaaaaaaddddd");

  // A descriptor pointing past the buffer is skipped and reported.
  got.clear();
  // The same wrap to 74 would fool a 32-bit bounds check in the walk. The intact packet 0 must
  // still be delivered although the walk returns false.
  setPacket(3, 90, 0xFFFFFFF0u, 0, 'd');
  EXPECT_FALSE(buffer.ForEachIsoPacketDo(collect));
  EXPECT_EQ(got, "aaaaaaaa");
  // So is a packet count larger than the buffer can describe.
  DWORD huge = 1000000;
  // Overwrites the packet count, the first word of the header. A million descriptors would take
  // 12,000,000 bytes; the buffer has 96.
  std::memcpy(buffer.Buffer, &huge, 4);
  EXPECT_FALSE(buffer.ForEachIsoPacketDo(collect));
  EXPECT_FALSE(buffer.ForEachIsoPacket(nullptr));
}

TEST_F(UsbIoTest, WaitForCompletionAnswers) {
  struct Case {
    const char* name;
    DWORD submitted;     // the status SubmitRead left
    bool completed;      // the driver has finished the read
    DWORD result;        // ...with this status
    bool stopSet;
    DWORD expected;
    DWORD expectedBytes;
  } cases[] = {
      {"final at submission", USB_ERROR_GEN_FAILURE, false, 0, true, USB_ERROR_GEN_FAILURE, 0},
      {"completed", USB_ERROR_IO_PENDING, true, 0, false, 0, 96},
      {"completed with an error", USB_ERROR_IO_PENDING, true, USB_ERROR_OPERATION_ABORTED, false,
       USB_ERROR_OPERATION_ABORTED, 96},
      {"completed beats the stop event", USB_ERROR_IO_PENDING, true, 0, true, 0, 96},
      {"stop event", USB_ERROR_IO_PENDING, false, 0, true, USBIO_ERR_STOP_EVENT, 0},
      {"timed out", USB_ERROR_IO_PENDING, false, 0, false, USBIO_ERR_TIMEOUT, 0},
  };
  // The rows fix the precedence: a status that was final at submission is returned at once, a
  // finished read wins over the stop event, and the stop event wins over the timeout.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CUsbIoPipe pipe;
    CUsbIoBuf buffer;
    CUsbEvent stop(true);
    buffer.Status = c.submitted;
    if (c.completed) buffer.CompleteTransfer(c.result, 96);
    if (c.stopSet) stop.Set();
    EXPECT_EQ(pipe.WaitForCompletion(&buffer, 10, &stop), c.expected);
    EXPECT_EQ(buffer.BytesTransferred, c.expectedBytes);
    // The stop and timeout answers are just return values. The buffer stays at
    // USB_ERROR_IO_PENDING, because its read has not finished.
    EXPECT_EQ(buffer.Status, c.completed ? c.result : c.submitted);
  }
}

TEST_F(UsbIoTest, PoolHandsOutTheLastBufferFirst) {
  CUsbIoBufPool pool;
  ASSERT_TRUE(pool.Allocate(100, 3));
  // A pool that already holds buffers refuses a second allocation.
  EXPECT_FALSE(pool.Allocate(100, 3));
  EXPECT_EQ(pool.CurrentCount(), 3u);
  CUsbIoBuf* a = pool.Get();
  CUsbIoBuf* b = pool.Get();
  CUsbIoBuf* c = pool.Get();
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(pool.Get(), nullptr);
  EXPECT_EQ(pool.CurrentCount(), 0u);
  // The buffers are slices of one block. The first one handed out has the highest address: c at 0,
  // b at 100, a at 200.
  EXPECT_EQ(b->Buffer - c->Buffer, 100);
  EXPECT_EQ(a->Buffer - b->Buffer, 100);
  EXPECT_EQ(a->Size, 100u);
  EXPECT_EQ(a->Next, nullptr);
  pool.Put(c);
  EXPECT_EQ(pool.Get(), c);
  // All three buffers are still out at this point; Free does not wait for them, and the pool can
  // be allocated anew.
  pool.Free();
  EXPECT_TRUE(pool.Allocate(10, 1));
  EXPECT_FALSE(CUsbIoBufPool().Allocate(0, 4));
}

TEST_F(UsbIoTest, EmptyPoolReturnsWithoutTouchingThePipe) {
  RecordingReader reader;
  ASSERT_EQ(reader.Open(kPath, true), 0u);
  // Drops the entries left by Open, so the log shows what the thread loop alone does.
  m_device->ClearControls();
  reader.RunThreadMain();
  EXPECT_TRUE(m_device->ControlLog().empty());
  EXPECT_EQ(reader.completed, 0);
}

TEST_F(UsbIoTest, ShutdownWithoutThreadDoesNotStopTransfers) {
  RecordingReader reader;
  EXPECT_TRUE(reader.ShutdownThread());
  EXPECT_EQ(reader.stops, 0);
}

TEST_F(UsbIoTest, ReadsCompleteInSubmissionOrder) {
  // Forty full transfers and a last one of 100 bytes, hence the 41 completions awaited below.
  const std::vector<BYTE> source = Bytes(5120 * 40 + 100);
  m_device->SetSource(std::make_unique<CUsbMemorySource>(source));
  // Configuration goes through a handle of its own; the reader opens the same device a second
  // time.
  CUsbIo control;
  ASSERT_EQ(control.Open(kPath, true), 0u);
  Configure(control);
  RecordingReader reader;
  PrepareReader(reader);
  ASSERT_TRUE(reader.StartThread(3));
  EXPECT_FALSE(reader.StartThread(3));  // one thread at a time
  ASSERT_TRUE(m_device->WaitUntilDrained(kGuardMs));
  // A drained source means that the driver has given out its data, not that the reader has
  // processed the last buffer, so both waits are needed.
  ASSERT_TRUE(WaitFor([&] { return reader.completed >= 41; }));
  EXPECT_EQ(reader.errors, 0);
  ASSERT_TRUE(reader.ShutdownThread());
  EXPECT_EQ(reader.stops, 1);
  EXPECT_EQ(reader.exits, 1);
  EXPECT_EQ(reader.data, source);
  // Can be started again once it has ended.
  EXPECT_TRUE(reader.StartThread(3));
  EXPECT_TRUE(reader.ShutdownThread());
}

// Fault runs counted in data transfers; the source holds ten transfers.
struct ErrorLimitCase {
  const char* name;
  // Index of the data transfer that fails, and the status it fails with.
  std::vector<std::pair<std::uint64_t, DWORD>> failures;
  bool endsByItself;
  int expectedErrors;
};

TEST_F(UsbIoTest, ErrorLimit) {
  const ErrorLimitCase cases[] = {
      {"four in a row end it", {{0, 31}, {1, 31}, {2, 31}, {3, 31}}, true, 4},
      {"three in a row do not", {{0, 31}, {1, 31}, {2, 31}}, false, 3},
      {"a success resets the count", {{0, 31}, {1, 31}, {2, 31}, {4, 31}, {5, 31}, {6, 31}}, false, 6},
      {"uncounted failures never end it",
       {{0, USBIO_ERR_UNCOUNTED_TRANSFER}, {1, USBIO_ERR_UNCOUNTED_TRANSFER}, {2, USBIO_ERR_UNCOUNTED_TRANSFER},
        {3, USBIO_ERR_UNCOUNTED_TRANSFER}, {4, USBIO_ERR_UNCOUNTED_TRANSFER}, {5, USBIO_ERR_UNCOUNTED_TRANSFER}},
       false, 6},
  };
  // StartThread(3) tolerates three failures in a row; the fourth ends the thread. In the reset
  // case transfer 3 succeeds between two runs of three, so six errors do not end it. Uncounted
  // failures still reach TransferError but do not advance the count.
  for (const ErrorLimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = m_simulator->AddDevice(c.name);
    device->SetSource(std::make_unique<CUsbMemorySource>(Bytes(5120 * 10)));
    for (auto [transfer, status] : c.failures) device->InjectFailedTransfers(transfer, 1, status);
    CUsbIo control;
    ASSERT_EQ(control.Open(c.name, true), 0u);
    Configure(control);
    RecordingReader reader;
    ASSERT_EQ(reader.Open(c.name, true), 0u);
    ASSERT_EQ(reader.Bind(0x81), 0u);
    ASSERT_TRUE(reader.AllocateBuffers(CUsbIoBuf::IsoBufferSize(320, 16), 16));
    ASSERT_TRUE(reader.StartThread(3));
    if (c.endsByItself) {
      ASSERT_TRUE(WaitFor([&] { return reader.exits == 1; }));
      // Checked right after exits was seen to change, so the thread must give up its handle before
      // it calls ThreadExit.
      EXPECT_FALSE(reader.IsThreadHandleHeld());
      // The four failed transfers were handed over; the reads still queued behind them were not.
      EXPECT_EQ(reader.completed, 4);
      EXPECT_EQ(reader.errors, c.expectedErrors);
      EXPECT_TRUE(reader.ShutdownThread());
      EXPECT_EQ(reader.stops, 0);  // it had ended: nothing to stop
    } else {
      // The highest failing index is 6, so after ten completions every injected error has been
      // counted.
      ASSERT_TRUE(WaitFor([&] { return reader.completed >= 10; }));
      EXPECT_TRUE(reader.IsThreadHandleHeld());
      EXPECT_EQ(reader.exits, 0);
      EXPECT_EQ(reader.errors, c.expectedErrors);
      EXPECT_TRUE(reader.ShutdownThread());
    }
  }
}

// Starts the reader on a driver whose reads never complete.
void StartOnHungDriver(CUsbSimDevice& device, CUsbIo& control, RecordingReader& reader) {
  ASSERT_EQ(control.Open(kPath, true), 0u);
  Configure(control);
  PrepareReader(reader);
  // Set before the thread starts, so that not even the first read can complete.
  device.SetHung(true);
  ASSERT_TRUE(reader.StartThread(50));
}

TEST_F(UsbIoTest, HungDriverEndsTheReaderAndIsLogged) {
  CUsbIo control;
  RecordingReader reader;
  reader.m_transferWaitMs = 50;
  StartOnHungDriver(*m_device, control, reader);
  ASSERT_TRUE(WaitFor([&] { return reader.exits == 1; }));
  EXPECT_TRUE(reader.ShutdownThread());
  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[USB] Isochronous transfer did not complete within 50 ms; stopping the reader");
  EXPECT_EQ(lines[1], "[USB] Transfers still outstanding after aborting the pipe; keeping their memory");
  reader.Close();
}

TEST_F(UsbIoTest, HungDriverCannotHoldTheShutdown) {
  // Shut down while every transfer hangs: the wait for the oldest and the
  // wait for all of them after the abort share nothing with the number of
  // transfers, so the thread ends well within the shutdown's limit.
  CUsbIo control;
  RecordingReader reader;
  reader.m_transferWaitMs = 200;
  // At 200 ms a wait, waiting for sixteen reads one by one would take 3200 ms and exceed this
  // limit.
  reader.m_shutdownWaitMs = 2000;
  StartOnHungDriver(*m_device, control, reader);
  ASSERT_TRUE(WaitFor([&] { return m_device->QueuedReads().size() == 16; }));
  EXPECT_TRUE(reader.ShutdownThread());
  EXPECT_EQ(reader.exits, 1);
  EXPECT_FALSE(reader.IsThreadHandleHeld());
  reader.Close();
}

TEST_F(UsbIoTest, ControlCodesAndRecordSizes) {
  CUsbIoPipe io;
  ASSERT_EQ(io.Open(kPath, false), 0u);
  TUsbConfiguration configuration{};
  configuration.ConfigurationIndex = 1;
  configuration.NbOfInterfaces = 1;
  configuration.InterfaceList[0] = {0, 1, 320};
  TUsbVendorRequest status{kUsbShortTransferOk, kUsbRequestTypeVendor, kUsbRecipientDevice, 0, 2, 0, 0};
  TUsbVendorRequest off{0, kUsbRequestTypeVendor, kUsbRecipientDevice, 0, 1, 0, 0};
  BYTE statusByte = 0;
  DWORD length = 1;
  EXPECT_EQ(io.ResetDevice(), 0u);
  EXPECT_EQ(io.SetConfiguration(&configuration), 0u);
  EXPECT_EQ(io.VendorRequestIn(&statusByte, &length, &status), 0u);
  EXPECT_EQ(length, 1u);
  length = 0;
  EXPECT_EQ(io.VendorRequestOut(nullptr, &length, &off), 0u);
  EXPECT_EQ(io.Bind(0x81), 0u);
  EXPECT_EQ(io.AbortPipe(), 0u);
  EXPECT_EQ(io.UnconfigureDevice(), 0u);

  struct Expected {
    DWORD code;
    std::size_t inputSize;
    DWORD outputSize;
  };
  const std::vector<Expected> expected = {
      {0x8094206C, 0, 12}, {0x80942054, 0, 0}, {0x80942024, 260, 0}, {0x80942032, 18, 1},
      {0x80942035, 18, 0}, {0x80942078, 1, 0}, {0x80942084, 0, 0},  {0x80942028, 0, 0},
  };
  std::vector<UsbSimControl> controls = m_device->Controls();
  // Open also queried the driver information, so the first expected row belongs to that query and
  // the others follow the calls above in order.
  controls.erase(controls.begin());  // the open
  ASSERT_EQ(controls.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(controls[i].code, expected[i].code);
    EXPECT_EQ(controls[i].input.size(), expected[i].inputSize);
    EXPECT_EQ(controls[i].outputSize, expected[i].outputSize);
    EXPECT_EQ(controls[i].status, 0u);
  }
  // Entry 5 is Bind, whose whole input is the endpoint address.
  EXPECT_EQ(controls[5].input, std::vector<BYTE>{0x81});
}

// A worker that does not look at its terminate flag until released.
class StuckThread : public CUsbIoThread {
 public:
  void Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The flag stays set, so a Release that comes before ThreadMain starts waiting is not lost.
    m_released = true;
    m_cv.notify_all();
  }

 protected:
  void ThreadMain() override {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_released; });
  }
  // Nothing ShutdownThread does can wake the worker; Release alone ends it.
  void StopTransfers() override {}

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_released = false;
};

TEST_F(UsbIoTest, ShutdownWaitIsBoundedAndCanBeRetried) {
  StuckThread thread;
  thread.m_shutdownWaitMs = 20;
  ASSERT_TRUE(thread.StartThread(3));
  EXPECT_FALSE(thread.ShutdownThread());
  // A shutdown that timed out keeps the handle, which is what makes the second attempt possible.
  EXPECT_TRUE(thread.IsThreadHandleHeld());
  ASSERT_EQ(LogLines(), std::vector<std::string>{"[USB] Reader thread did not end within 20 ms"});
  thread.Release();
  // Raised so that a slow machine does not fail the retry, which now waits for a thread that is
  // about to end.
  thread.m_shutdownWaitMs = kGuardMs;
  EXPECT_TRUE(thread.ShutdownThread());
  EXPECT_FALSE(thread.IsThreadHandleHeld());
}

}  // namespace
