/*
 * Opens a serial port under two locks, sets it to raw mode from a stored configuration and moves
 * bytes with time-outs. The configuration names the port and loads and stores itself; the file
 * object copies what it needs from it in Open and holds the descriptor until Close. The descriptor
 * never blocks, so Read and Write wait in poll against a deadline on the steady clock. Failures
 * end up in m_nLastError, where UpdateError prefers a line error counted by the driver to the
 * plain errno.
 */
#include "devices/serial/SerialComm.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// B0 marks a rate that is not in the table. Open has to refuse it, since B0 set as a speed means
// hang up.
speed_t SpeedFor(DWORD baud) {
  switch (baud) {
    case 110: return B110;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B0;
  }
}

// O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from becoming
// the controlling terminal. tcgetattr turns away anything that is not a terminal before a lock is
// tried. The result is a descriptor holding both locks, or -1 with nothing left open.
int OpenExclusive(const std::string& path) {
  if (path.empty()) return -1;
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios t{};
  if (::tcgetattr(fd, &t) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Both locks are lifted while the descriptor is still valid; the exclusive mark sits on the
// terminal, not on the descriptor.
void CloseExclusive(int fd) {
  ::ioctl(fd, TIOCNXCL);
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

// Never negative, because poll takes a negative time-out as waiting for ever.
int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

std::string COXSerialCommConfig::GetPortName() const {
  if (m_nPortId == namedByDevice) return m_sDeviceName;
  return "/dev/ttyS" + std::to_string(m_nPortId);
}

bool COXSerialCommConfig::IsPortAvailable() const {
  if (m_nPortId == namedByDevice) return !m_sDeviceName.empty();
  int fd = OpenExclusive(GetPortName());
  if (fd < 0) return false;
  CloseExclusive(fd);
  return true;
}

void COXSerialCommConfig::Serialize(CArchive& ar) {
  // Both branches must keep the same order and widths: the port number, the rate as a WORD, three
  // bytes, six WORDs, then the version and the name.
  if (ar.IsStoring()) {
    ar << m_nPortId << static_cast<WORD>(m_nBaudRate) << m_nByteSize << m_nParity << m_nStopBits;
    for (DWORD v : {m_eFlowControl, m_nSizeReceivingQueue, m_nSizeTransmissionQueue, m_nCdTimeout, m_nWriteTimeout,
                    m_nReadTimeout})
      ar << static_cast<WORD>(v);
    ar << static_cast<DWORD>(2);
    ar << m_sDeviceName;
    return;
  }
  WORD w = 0;
  ar >> m_nPortId >> w >> m_nByteSize >> m_nParity >> m_nStopBits;
  m_nBaudRate = w;
  for (DWORD* v : {&m_eFlowControl, &m_nSizeReceivingQueue, &m_nSizeTransmissionQueue, &m_nCdTimeout,
                   &m_nWriteTimeout, &m_nReadTimeout}) {
    ar >> w;
    *v = w;
  }
  m_sDeviceName.clear();
  // Data that ends after the WORD fields still loads: the exception is swallowed, the fields read
  // so far stay and the device name is empty. The name is also left empty for a version below 2.
  try {
    DWORD version = 0;
    ar >> version;
    if (version >= 2) ar >> m_sDeviceName;
  } catch (const CArchiveException&) {
    m_sDeviceName.clear();
  }
}

// In a destructor the virtual call reaches this class's own Close, not an override.
COXSerialCommFile::~COXSerialCommFile() { Close(); }

bool COXSerialCommFile::Open(const COXSerialCommConfig& config, CSerialFileException* error) {
  const std::string name = config.GetPortName();
  if (error) {
    error->m_strFileName = name;
    error->m_cause = CSerialFileException::none;
  }
  // Must come before the port is probed and opened below: a flock held through another descriptor
  // conflicts even within one process, so opening the same port again would otherwise fail.
  Close();

  // Every failure after this leaves through here, so the locks go with the descriptor and the
  // object stays closed.
  auto fail = [&](int fd) {
    if (fd >= 0) CloseExclusive(fd);
    if (error) error->m_cause = CSerialFileException::generic;
    return false;
  };
  if (!config.IsPortAvailable()) return fail(-1);
  int fd = OpenExclusive(name);
  if (fd < 0) return fail(-1);

  // Queue sizes and XON/XOFF limits belong to the driver on Linux.
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return fail(fd);
  speed_t speed = SpeedFor(config.m_nBaudRate);
  if (speed == B0) return fail(fd);
  cfmakeraw(&t);
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  switch (config.m_nByteSize) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    case 8: t.c_cflag |= CS8; break;
    default: return fail(fd);
  }
  switch (config.m_nParity) {
    case 0: break;
    case 1: t.c_cflag |= PARENB | PARODD; break;
    case 2: t.c_cflag |= PARENB; break;
    // CMSPAR makes the parity bit constant: with PARODD it is always 1 (mark), without it always 0
    // (space).
    case 3: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 4: t.c_cflag |= PARENB | CMSPAR; break;
    default: return fail(fd);
  }
  if (config.m_nParity != 0) t.c_iflag |= INPCK;
  if (config.m_nStopBits > 2) return fail(fd);
  // termios knows only one or two stop bits, so one and a half asks for CSTOPB just as two does.
  if (config.m_nStopBits != 0) t.c_cflag |= CSTOPB;
  t.c_cflag |= CREAD | CLOCAL;
  if (config.m_eFlowControl == COXSerialCommConfig::flowHardware) t.c_cflag |= CRTSCTS;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  if (config.m_eFlowControl == COXSerialCommConfig::flowXonXoff) t.c_iflag |= IXON | IXOFF;
  // With both at 0 a read returns at once with what is there; the waiting is left to poll in Read.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return fail(fd);
  if (config.m_eFlowControl != COXSerialCommConfig::flowHardware) {
    // Holds DTR and RTS on; a pseudo-terminal has no modem lines to set.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &lines);
  }

  // The descriptor is taken over only when no step can fail any more, and before ClearError and
  // SetTimeouts, which do nothing useful while m_fd is negative.
  m_fd = fd;
  m_sPath = name;
  m_nLastError = 0;
  m_nBytesWritten = 0;
  m_countersKnown = false;
  ClearError();
  SetTimeouts(config.m_nReadTimeout, config.m_nWriteTimeout);
  ::tcflush(m_fd, TCIOFLUSH);
  return true;
}

// Harmless on a closed port. Output not yet sent is thrown away, not drained.
void COXSerialCommFile::Close() {
  if (m_fd < 0) return;
  ::tcflush(m_fd, TCIFLUSH);
  ::tcflush(m_fd, TCOFLUSH);
  CloseExclusive(m_fd);
  m_fd = -1;
}

UINT COXSerialCommFile::Read(void* buffer, UINT count) {
  if (m_fd < 0) {
    m_nLastError = errNotOpen;
    return 0;
  }
  if (count == 0 || !buffer) {
    m_nLastError = 0;
    return 0;
  }
  auto* out = static_cast<unsigned char*>(buffer);
  // With a read time-out of 5000 ms, 10 bytes have 5010 ms in all. After the first byte each wait
  // is cut to 5000 ms, so a silent line ends the read sooner than a long count would allow.
  const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long long>(m_nReadTimeout) + count);
  UINT got = 0;
  while (got < count) {
    int wait = MillisecondsLeft(deadline);
    if (got > 0 && wait > static_cast<int>(m_nReadTimeout)) wait = static_cast<int>(m_nReadTimeout);
    pollfd p{m_fd, POLLIN, 0};
    int r = ::poll(&p, 1, wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      UpdateError(errno);
      return got;
    }
    if (r == 0) break;  // time-out
    ssize_t n = ::read(m_fd, out + got, count - got);
    if (n > 0) {
      got += static_cast<UINT>(n);
      continue;
    }
    if (n == 0) break;  // end of file: a hung-up line
    if (errno == EAGAIN || errno == EINTR) continue;
    UpdateError(errno);
    return got;
  }
  // A time-out or hang-up without a single byte gives -10, the same code as a closed port; a
  // partial read counts as success, and the caller must compare the count.
  m_nLastError = got == 0 ? errNotOpen : 0;
  return got;
}

void COXSerialCommFile::Write(const void* buffer, UINT count) {
  // Doubles as the loop's position, so that GetBytesWritten tells how far a failed write came.
  m_nBytesWritten = 0;
  if (m_fd < 0) {
    m_nLastError = errNotOpen;
    return;
  }
  const auto* in = static_cast<const unsigned char*>(buffer);
  const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long long>(m_nWriteTimeout) + count);
  int failure = 0;
  while (m_nBytesWritten < count && buffer) {
    pollfd p{m_fd, POLLOUT, 0};
    int r = ::poll(&p, 1, MillisecondsLeft(deadline));
    if (r < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    if (r == 0) break;  // time-out
    ssize_t n = ::write(m_fd, in + m_nBytesWritten, count - m_nBytesWritten);
    if (n > 0) {
      m_nBytesWritten += static_cast<UINT>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    failure = n < 0 ? errno : EIO;
    break;
  }
  // After a time-out failure is still 0, which UpdateError turns into errOther unless a line
  // counter has moved. A null buffer with a count above 0 takes the same way.
  if (m_nBytesWritten < count)
    UpdateError(failure);
  else
    m_nLastError = 0;
}

LONG COXSerialCommFile::PurgeReceive() {
  if (m_fd < 0) return m_nLastError = errNotOpen;
  ::tcflush(m_fd, TCIFLUSH);
  return m_nLastError = 0;
}

LONG COXSerialCommFile::PurgeTransmit() {
  if (m_fd < 0) return m_nLastError = errNotOpen;
  ::tcflush(m_fd, TCOFLUSH);
  return m_nLastError = 0;
}

LONG COXSerialCommFile::GetReceiveCount() {
  if (m_fd < 0) return m_nLastError = errNotOpen;
  // Line errors up to now are not held against a later failure. When the ioctl fails the answer is
  // 0, and only GetLastError shows that it was no empty queue.
  ClearError();
  int waiting = 0;
  if (::ioctl(m_fd, FIONREAD, &waiting) != 0) {
    UpdateError(errno);
    return 0;
  }
  return waiting;
}

// Refused while closed; Open sets both from the configuration anyway.
bool COXSerialCommFile::SetTimeouts(DWORD readMs, DWORD writeMs) {
  if (m_fd < 0) return false;
  m_nReadTimeout = readMs;
  m_nWriteTimeout = writeMs;
  return true;
}

// Takes the line error counters as the new base, so that the next failure
// is judged by what happened after this.
void COXSerialCommFile::ClearError() {
  serial_icounter_struct c{};
  if (m_fd >= 0 && ::ioctl(m_fd, TIOCGICOUNT, &c) == 0) {
    m_countersKnown = true;
    m_parity = c.parity;
    m_overrun = c.overrun;
    m_frame = c.frame;
    m_brk = c.brk;
    m_bufOverrun = c.buf_overrun;
  } else {
    m_countersKnown = false;
  }
}

void COXSerialCommFile::UpdateError(int sysErrno) {
  serial_icounter_struct c{};
  // Only a change since the last ClearError counts, and the first that differs wins. If the parity
  // count went from 3 to 4, the code is -20; the base then becomes 4, so the next failure is not
  // blamed on the same error.
  if (m_countersKnown && ::ioctl(m_fd, TIOCGICOUNT, &c) == 0) {
    LONG code = 0;
    if (c.parity != m_parity)
      code = errParity;
    else if (c.overrun != m_overrun)
      code = errOverrun;
    else if (c.frame != m_frame)
      code = errFrame;
    else if (c.brk != m_brk)
      code = errBreak;
    else if (c.buf_overrun != m_bufOverrun)
      code = errRxOver;
    ClearError();
    if (code != 0) {
      m_nLastError = code;
      return;
    }
  }
  // Drivers without counters (a pseudo-terminal) only tell the errno.
  switch (sysErrno) {
    case EIO: m_nLastError = errIo; break;
    case EBADF:
    case ENOTTY: m_nLastError = errMode; break;
    default: m_nLastError = errOther; break;
  }
}
