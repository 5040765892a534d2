// The serial port layer against a pseudo-terminal; stty reads back the line
// settings the port was given.
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "devices/serial/SerialComm.h"
#include "tests/devices/ReceiverOnPty.h"

namespace {

// A pseudo-terminal pair for one test. If openpty fails, path stays empty and both descriptors
// stay -1, so a test can check path before it goes on.
class Pty {
 public:
  Pty() {
    termios raw{};
    // Raw mode passes bytes unchanged and without echo, so "\r\n" arrives as sent. cfmakeraw
    // changes only some of the fields, which is why the structure is zeroed first.
    cfmakeraw(&raw);
    char name[256] = {};
    if (::openpty(&master, &slave, name, &raw, nullptr) == 0) path = name;
  }
  ~Pty() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  void CloseMaster() {
    ::close(master);
    // Keeps the destructor from closing the same number again, which by then could belong to
    // another file.
    master = -1;
  }
  int master = -1;
  int slave = -1;  // held so the pty lives between opens of the port
  std::string path;
};

// The port number namedByDevice makes the configuration use m_sDeviceName; the line settings stay
// at their defaults unless the test changes them.
COXSerialCommConfig ConfigFor(const std::string& path) {
  COXSerialCommConfig c;
  c.m_nPortId = COXSerialCommConfig::namedByDevice;
  c.m_sDeviceName = path;
  return c;
}

// Polls up to 400 times at 5 ms, about two seconds, and returns the last count seen. That may be
// less than asked for, or negative on a closed port, so callers compare the result.
LONG WaitForReceiveCount(COXSerialCommFile& file, LONG count) {
  LONG n = 0;
  for (int i = 0; i < 400 && (n = file.GetReceiveCount()) < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return n;
}

}  // namespace

TEST(SerialCommConfig, NamesPortsAndAvailability) {
  COXSerialCommConfig c;
  c.m_nPortId = 2;
  EXPECT_EQ(c.GetPortName(), "/dev/ttyS2");

  // A numbered port is tried at once; one that does not exist is unavailable.
  c.m_nPortId = 254;
  // Skipped on a machine that really has this port.
  if (::access("/dev/ttyS254", F_OK) != 0) {
    EXPECT_FALSE(c.IsPortAvailable());
    COXSerialCommFile numbered;
    CSerialFileException error;
    EXPECT_FALSE(numbered.Open(c, &error));
    EXPECT_EQ(error.m_strFileName, "/dev/ttyS254");
    EXPECT_EQ(error.m_cause, CSerialFileException::generic);
  }

  c.m_nPortId = COXSerialCommConfig::namedByDevice;
  c.m_sDeviceName.clear();
  EXPECT_FALSE(c.IsPortAvailable());
  COXSerialCommFile file;
  CSerialFileException error;
  // 99 is overwritten below, which shows that a failed Open fills in the cause itself.
  error.m_cause = 99;
  EXPECT_FALSE(file.Open(c, &error));
  EXPECT_EQ(error.m_cause, CSerialFileException::generic);
  EXPECT_FALSE(file.IsOpen());

  c.m_sDeviceName = "/nonexistent/tty";
  EXPECT_TRUE(c.IsPortAvailable());  // named ports are tried only when opened
  EXPECT_FALSE(file.Open(c, &error));
  EXPECT_EQ(error.m_strFileName, "/nonexistent/tty");
  EXPECT_EQ(error.m_cause, CSerialFileException::generic);

  // Not a terminal.
  c.m_sDeviceName = "/dev/null";
  // /dev/null can be opened but takes no line settings, so Open has to fail after the system's own
  // open has worked.
  EXPECT_FALSE(file.Open(c, &error));
}

TEST(SerialCommConfig, SerializeKeepsLayoutAndLowBaudBits) {
  COXSerialCommConfig c;
  c.m_nPortId = 3;
  c.m_nBaudRate = 115200;
  c.m_nParity = 2;
  c.m_eFlowControl = COXSerialCommConfig::flowXonXoff;
  c.m_nReadTimeout = 250;
  c.m_sDeviceName = "/dev/ttyUSB0";
  CArchive out;
  c.Serialize(out);
  const auto& bytes = out.Buffer();
  // Port number 1 byte, baud rate 2, three single bytes, six 2-byte fields, a 4-byte version, then
  // a length byte and the 12 characters of the name: 35 bytes. The version therefore starts at 1 +
  // 2 + 3 + 12 = 18.
  ASSERT_EQ(bytes.size(), 1u + 2 + 3 + 6 * 2 + 4 + 1 + 12);
  EXPECT_EQ(bytes[0], 3);
  // Just the low 16 bits of the baud rate are stored, low byte first: 115200 - 65536 = 49664, and
  // that is what reading gives back.
  EXPECT_EQ(bytes[1] | bytes[2] << 8, 115200 & 0xFFFF);
  EXPECT_EQ(bytes[4], 2);
  EXPECT_EQ(bytes[18] | bytes[19] << 8, 2);  // version

  CArchive in(bytes);
  COXSerialCommConfig back;
  back.Serialize(in);
  EXPECT_EQ(back.m_nPortId, 3);
  EXPECT_EQ(back.m_nBaudRate, 115200u & 0xFFFF);
  EXPECT_EQ(back.m_nParity, 2);
  EXPECT_EQ(back.m_eFlowControl, COXSerialCommConfig::flowXonXoff);
  EXPECT_EQ(back.m_nReadTimeout, 250u);
  EXPECT_EQ(back.m_sDeviceName, "/dev/ttyUSB0");

  // An older record (version 1) and one cut before its version have no name.
  std::vector<std::uint8_t> v1(bytes.begin(), bytes.begin() + 22);
  v1[18] = 1;
  // The first record stops after its version at 22 bytes, the second before it at 18. Neither
  // throws, and both must clear the name the object held.
  for (auto record : {v1, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 18)}) {
    CArchive old(record);
    COXSerialCommConfig named;
    named.m_sDeviceName = "stale";
    EXPECT_NO_THROW(named.Serialize(old));
    EXPECT_EQ(named.m_sDeviceName, "");
    EXPECT_EQ(named.m_nPortId, 3);
  }
  // Cut inside the fixed fields: the archive error reaches the caller.
  CArchive cut(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 10));
  // Ten bytes end among the 2-byte fields, which have no fallback.
  EXPECT_THROW(back.Serialize(cut), CArchiveException);
}

TEST(SerialCommFile, AppliesLineSettingsThatSttyReadsBack) {
  // Parity 2 shows in stty as -parodd and 1 as parodd; stop bits 2 shows as cstopb and 0 as
  // -cstopb.
  struct Case {
    DWORD baud;
    BYTE byteSize, parity, stopBits;
    DWORD flow;
    std::vector<std::string> words;
  };
  // A pseudo-terminal always reports cs8 and no parity bit, whatever it was
  // given; the parity sense and checking it does keep.
  const Case cases[] = {
      {9600, 8, 0, 0, COXSerialCommConfig::flowNone, {"cs8", "-parenb", "-cstopb", "-crtscts", "-ixon", "-ixoff",
                                                      "-icanon", "-echo", "-opost", "-icrnl", "clocal", "cread"}},
      {19200, 7, 2, 2, COXSerialCommConfig::flowHardware, {"-parodd", "cstopb", "crtscts", "inpck",
                                                           "-ixon"}},
      {4800, 8, 1, 0, COXSerialCommConfig::flowXonXoff, {"parodd", "-cstopb", "-crtscts", "ixon", "ixoff"}},
  };
  for (const auto& k : cases) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    // The pseudo-terminal starts raw, which already matches some of the expected words. Changing
    // the line first makes Open responsible for them.
    ASSERT_TRUE(ScrambleLine(pty.path));
    auto config = ConfigFor(pty.path);
    config.m_nBaudRate = k.baud;
    config.m_nByteSize = k.byteSize;
    config.m_nParity = k.parity;
    config.m_nStopBits = k.stopBits;
    config.m_eFlowControl = k.flow;
    COXSerialCommFile file;
    ASSERT_TRUE(file.Open(config)) << k.baud;
    EXPECT_EQ(file.GetFilePath(), pty.path);
    // The port is held exclusively while open, so it must be closed before stty can open it by
    // path. The settings outlast the close because Pty keeps its slave descriptor open.
    file.Close();
    const std::string stty = Stty(pty.path);
    EXPECT_NE(stty.find("speed " + std::to_string(k.baud) + " baud"), std::string::npos) << stty;
    for (const auto& w : k.words) EXPECT_TRUE(SttyHas(stty, w)) << w << " in" << stty;
  }
}

TEST(SerialCommFile, RefusesUnsupportedLineSettings) {
  Pty pty;
  // One field is wrong in each pass, so each refusal has a single cause.
  for (int i = 0; i < 3; ++i) {
    auto config = ConfigFor(pty.path);
    if (i == 0) config.m_nBaudRate = 12345;
    if (i == 1) config.m_nByteSize = 9;
    if (i == 2) config.m_nParity = 5;
    COXSerialCommFile file;
    EXPECT_FALSE(file.Open(config)) << i;
    EXPECT_FALSE(file.IsOpen());
  }
  // The refused attempts left the port free.
  COXSerialCommFile file;
  EXPECT_TRUE(file.Open(ConfigFor(pty.path)));
}

TEST(SerialCommFile, OpensExclusivelyUntilClosed) {
  Pty pty;
  auto config = ConfigFor(pty.path);
  COXSerialCommFile first, second;
  ASSERT_TRUE(first.Open(config));
  int exclusive = 0;
  // Asked through the descriptor Pty already held, as exclusive use stops new opens and not
  // existing ones.
  ASSERT_EQ(::ioctl(pty.slave, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  CSerialFileException error;
  EXPECT_FALSE(second.Open(config, &error));
  EXPECT_EQ(error.m_cause, CSerialFileException::generic);

  first.Close();
  ASSERT_EQ(::ioctl(pty.slave, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  EXPECT_TRUE(second.Open(config));
  // Reopening the same file object closes its old handle first.
  EXPECT_TRUE(second.Open(config));
}

TEST(SerialCommFile, ReadsWritesCountsAndPurges) {
  Pty pty;
  COXSerialCommFile file;
  ASSERT_TRUE(file.Open(ConfigFor(pty.path)));
  ASSERT_TRUE(file.SetTimeouts(50, 500));

  file.Write("?mode\r", 6);
  EXPECT_EQ(file.GetLastError(), 0);
  EXPECT_EQ(file.GetBytesWritten(), 6u);
  char got[16] = {};
  ssize_t n = 0;
  for (int i = 0; i < 400 && n < 6; ++i) {
    // The six bytes may arrive in pieces, so each read continues after the last; a result of -1
    // must not be added to n.
    ssize_t r = ::read(pty.master, got + n, sizeof got - n);
    if (r > 0) n += r;
  }
  EXPECT_EQ(std::string(got, n), "?mode\r");

  ASSERT_EQ(::write(pty.master, "abc\r\n", 5), 5);
  // Waits until the whole text is there, so that the Read below is not measured against a partial
  // arrival.
  EXPECT_EQ(WaitForReceiveCount(file, 5), 5);
  char buf[8] = {};
  EXPECT_EQ(file.Read(buf, 5), 5u);
  EXPECT_EQ(std::string(buf, 5), "abc\r\n");
  EXPECT_EQ(file.GetLastError(), 0);

  // Nothing arrives: the read ends at its time-out with nothing.
  EXPECT_EQ(file.Read(buf, 4), 0u);
  // A read that times out leaves the same code as one on a closed port, so the code alone does not
  // tell the two apart.
  EXPECT_EQ(file.GetLastError(), COXSerialCommFile::errNotOpen);

  ASSERT_EQ(::write(pty.master, "stale", 5), 5);
  // The bytes must have arrived before the purge, or the count of 0 below would prove nothing.
  EXPECT_EQ(WaitForReceiveCount(file, 5), 5);
  EXPECT_EQ(file.PurgeReceive(), 0);
  EXPECT_EQ(file.GetReceiveCount(), 0);
  EXPECT_EQ(file.PurgeTransmit(), 0);
}

TEST(SerialCommFile, ClosedPortGivesMinusTen) {
  COXSerialCommFile file;
  char buf[4];
  file.Write("x", 1);
  EXPECT_EQ(file.GetLastError(), COXSerialCommFile::errNotOpen);
  EXPECT_EQ(file.GetBytesWritten(), 0u);
  EXPECT_EQ(file.Read(buf, 4), 0u);
  EXPECT_EQ(file.GetLastError(), COXSerialCommFile::errNotOpen);
  EXPECT_EQ(file.PurgeReceive(), COXSerialCommFile::errNotOpen);
  EXPECT_EQ(file.PurgeTransmit(), COXSerialCommFile::errNotOpen);
  // The count comes back as a negative code here, so callers have to check the sign before using
  // it as a length.
  EXPECT_EQ(file.GetReceiveCount(), COXSerialCommFile::errNotOpen);
  EXPECT_FALSE(file.SetTimeouts(10, 10));
  file.Close();  // harmless when closed
}

TEST(SerialCommFile, HungUpLineGivesDeviceError) {
  // A pseudo-terminal keeps no line error counters: the failed write is
  // judged by the system's error alone.
  Pty pty;
  COXSerialCommFile file;
  ASSERT_TRUE(file.Open(ConfigFor(pty.path)));
  // With the master gone the slave line is hung up, and writing to it fails although the port
  // object is still open.
  pty.CloseMaster();
  file.Write("!mode:GVAR\r", 11);
  EXPECT_EQ(file.GetLastError(), COXSerialCommFile::errIo);
  EXPECT_LT(file.GetBytesWritten(), 11u);
}
