/*
 * Simulates a receiver on a serial line by means of a pseudo-terminal. Start opens the terminal
 * pair and a thread that reads commands ending in CR from the master side, records them, and
 * writes back replies in one of two protocols. Queries and settings work on the same map,
 * m_values, so a setting shows up in later queries. Tests change values and behaviour from other
 * threads, with m_mutex guarding what is shared. Stop wakes the thread through a pipe and joins it
 * before closing the descriptors.
 */
#include "tools/receiversim/ReceiverSimulator.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

// Keys are the query text after '?': "?mode" is answered from "mode". The entry "mode_list" also
// decides which modes a set command may choose.
const std::map<std::string, std::string> kLrdValues = {
    {"product_info", "LRD-200B-01;S/N 40213;2.07"},
    {"mode_list", "HRPT;CHRP;GVAR;MSLR;XXXX;GRHR"},
    {"mode", "HRPT"},
    {"frequency", "1698.000"},
    {"offset", "1565.000"},
    {"input", "1"},
    {"attenuator", "6"},
    {"dc_power", "ON"},
    {"clock_polarity", "180"},
    {"data_polarity", "invert"},
    {"rssi_dbm", "-61.25"},
    {"rssi_volts", "1.2345"},
    {"rssi_count", "812"},
    {"demod_status", "FR"},
    {"rf_lo_lk", "LOCKED"},
    {"if_lo_lk", "unlocked"},
    {"dc_current", "Over Current"},
    {"demod_status_bits", "C;S;-;F"},
    {"demod_state", "1a2F"},
    {"rx_ebno", "7.26"},
    {"rx_ber", "1.2345E-06"},
    {"demod_rev", "DM 1.4;b"},
};

// Keys are the command text after the leading 'b', so "b?t" is answered from "?t". The "?m" answer
// has several lines and carries its own CRs.
const std::map<std::string, std::string> kMetComValues = {
    {"?t", "METCOM 4"},  {"?r", "3.2a"}, {"?m", "0 GVAR\r7 MSLR\r3 HRPT\rz future\r"},
    {"sm", "HRPT"},      {"sf", "1698.000"}, {"so", "1565.000"}, {"si", "1"}, {"sp", "3"},
    {"sc", "0"},         {"sd", "1"},        {"ss", "-70.04"},   {"sv", "0.8125"}, {"sl", "VS"},
};

// The MetCom's mode letters and the names it reports for them.
const std::map<char, std::string> kMetComModes = {
    {'0', "GVAR"}, {'2', "DMSP"}, {'3', "HRPT"}, {'5', "CHRP"}, {'6', "MSHR"}, {'7', "MSLR"}, {'8', "GOLR"},
    {'9', "MTLR"}, {'a', "MTHR"}, {'b', "METP"}, {'d', "CMLR"}, {'e', "CMHR"}, {'f', "GRHR"},
};

}  // namespace

// The table is copied, so settings change this simulator alone and a new one starts from the
// initial values.
CReceiverSimulator::CReceiverSimulator(Protocol protocol)
    : m_protocol(protocol), m_values(protocol == Protocol::LRD200B ? kLrdValues : kMetComValues) {}

CReceiverSimulator::~CReceiverSimulator() { Stop(); }

bool CReceiverSimulator::Start() {
  // A second Start keeps the running thread and its terminal.
  if (m_thread.joinable()) return true;
  termios raw{};
  // Raw mode turns off echo and the translation of CR and line feed, so commands and replies pass
  // byte for byte.
  cfmakeraw(&raw);
  cfsetspeed(&raw, B9600);
  char name[256] = {};
  // The slave side stays open here until Stop. Otherwise reads on the master would fail once a
  // client closed its end, and Run would return.
  if (::openpty(&m_master, &m_slave, name, &raw, nullptr) != 0) return false;
  m_slavePath = name;
  ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
  ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
  ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
  if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    // No thread runs yet, so Stop merely closes the terminal pair.
    Stop();
    return false;
  }
  m_thread = std::thread([this] { Run(); });
  return true;
}

void CReceiverSimulator::Stop() {
  if (m_thread.joinable()) {
    // The value does not matter. Run never reads the byte, so the pipe stays readable and ends
    // both the main poll and a pause in the middle of a reply.
    char c = 0;
    (void)!::write(m_wake[1], &c, 1);
    m_thread.join();
  }
  // Comes after the join because the thread uses these descriptors. Setting them to -1 lets Stop
  // run again, as it does from the destructor.
  for (int* fd : {&m_master, &m_slave, &m_wake[0], &m_wake[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

std::vector<std::string> CReceiverSimulator::GetCommands() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_commands;
}

void CReceiverSimulator::ClearCommands() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_commands.clear();
}

// Counts what has been recorded since the last ClearCommands, including commands from before this
// call. A command is recorded before its reply is written, so returning true does not mean that
// the reply has been sent.
bool CReceiverSimulator::WaitForCommands(std::size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_commands.size() >= count; });
}

void CReceiverSimulator::Refuse(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_refused.push_back(prefix);
}

void CReceiverSimulator::StaySilent(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_silent.push_back(prefix);
}

// The reply is sent exactly as given, without an added line end. Where several prefixes fit a
// command, the one registered first wins.
void CReceiverSimulator::Answer(const std::string& prefix, const std::string& reply) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_answers.emplace_back(prefix, reply);
}

// Leaves the values, the recorded commands and the setting of SetRefusalWithCr as they are.
void CReceiverSimulator::ClearBehaviour() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_refused.clear();
  m_silent.clear();
  m_answers.clear();
  m_delayMs = 0;
  m_pacingMs = 0;
}

void CReceiverSimulator::SetReplyDelay(int milliseconds) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_delayMs = milliseconds;
}

void CReceiverSimulator::SetReplyPacing(int milliseconds, bool byLine) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pacingMs = milliseconds;
  m_pacingByLine = byLine;
}

void CReceiverSimulator::SetRefusalWithCr(bool withCr) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_refusalWithCr = withCr;
}

// An unknown name and an empty value both give an empty string.
std::string CReceiverSimulator::GetValue(const std::string& name) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_values.find(name);
  return it == m_values.end() ? std::string() : it->second;
}

void CReceiverSimulator::SetValue(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_values[name] = value;
}

bool CReceiverSimulator::Matches(const std::vector<std::string>& prefixes, const std::string& command) const {
  // A command shorter than the prefix does not match, and an empty prefix matches every command.
  for (const auto& p : prefixes)
    if (command.compare(0, p.size(), p) == 0) return true;
  return false;
}

void CReceiverSimulator::Run() {
  std::string pending;
  for (;;) {
    pollfd fds[2] = {{m_master, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the master, so a stop takes precedence over input that is still waiting.
    if (fds[1].revents) return;
    char buf[256];
    ssize_t n = ::read(m_master, buf, sizeof buf);
    if (n <= 0) {
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      return;
    }
    // A read may end inside a command or hold several. The loop below takes the complete ones and
    // leaves the rest for the next read.
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = pending.find('\r')) != std::string::npos) {
      // The CR stays in the recorded command, and the Respond methods count on it being there.
      std::string command = pending.substr(0, end + 1);
      pending.erase(0, end + 1);
      std::string reply;
      int delay = 0, pacing = 0;
      bool byLine = false;
      {
        // The lock covers recording and working out the reply, but not the pauses and writes, so
        // tests can call in while a slow reply is going out. The copied delay and pacing hold for
        // this whole reply.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_commands.push_back(command);
        m_changed.notify_all();
        // Goes on to the next pending command. Silence is tested first, so it outranks a
        // registered answer or a refusal.
        if (Matches(m_silent, command)) continue;
        delay = m_delayMs;
        pacing = m_pacingMs;
        byLine = m_pacingByLine;
        reply = Respond(command);
      }
      // Sleeps by polling the wake pipe; true means that Stop was called and the thread has to
      // end.
      auto pause = [this](int ms) {
        pollfd wake{m_wake[0], POLLIN, 0};
        return ms > 0 && ::poll(&wake, 1, ms) > 0;
      };
      if (pause(delay)) return;
      std::size_t written = 0;
      while (written < reply.size()) {
        if (written > 0 && pause(pacing)) return;
        std::size_t piece = reply.size() - written;
        if (pacing > 0 && !byLine) piece = 1;
        if (pacing > 0 && byLine) {
          // A piece runs up to and including the next CR: for "0 GVAR\r7 MSLR\r" the first is 7
          // bytes, then 7 more. Whatever follows the last CR, such as a line feed, goes out as a
          // piece of its own.
          const std::size_t cr = reply.find('\r', written);
          if (cr != std::string::npos) piece = cr + 1 - written;
        }
        ssize_t w = ::write(m_master, reply.data() + written, piece);
        // A write may take fewer bytes than offered; the next round continues behind those taken.
        if (w > 0) {
          written += static_cast<std::size_t>(w);
        } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
          pollfd out{m_master, POLLOUT, 0};
          ::poll(&out, 1, 10);
        } else {
          // On another error the rest of this reply is dropped, and the loop goes on with the next
          // command.
          break;
        }
      }
    }
  }
}

// Called with the mutex held.
std::string CReceiverSimulator::Respond(const std::string& command) {
  // Registered answers come before the refusals and the protocol, so they leave m_values
  // untouched.
  for (const auto& [prefix, reply] : m_answers)
    if (command.compare(0, prefix.size(), prefix) == 0) return reply;
  return m_protocol == Protocol::LRD200B ? RespondLrd(command) : RespondMetCom(command);
}

std::string CReceiverSimulator::RespondLrd(const std::string& command) {
  const std::string refusal = "!0E01\r\n";
  // Three characters are the least that hold a lead character, a body and the CR, so body below is
  // never empty.
  if (Matches(m_refused, command) || command.size() < 3) return refusal;
  // Drops the lead character and the CR: "!input:1\r" becomes "input:1".
  const std::string body = command.substr(1, command.size() - 2);
  if (command[0] == '?') {
    auto it = m_values.find(body);
    return it == m_values.end() ? refusal : "!1000" + it->second + "\r\n";
  }
  if (command[0] != '!') return refusal;
  auto colon = body.find(':');
  if (colon == std::string::npos) return refusal;
  const std::string name = body.substr(0, colon), value = body.substr(colon + 1);
  // These are set with 0 or 1, but three of them are reported in other words: clock_polarity set
  // to 1 reads back as "0", and set to 0 as "180".
  if (name == "dc_power" || name == "input" || name == "clock_polarity" || name == "data_polarity") {
    if (value != "0" && value != "1") return refusal;
    if (name == "dc_power") m_values[name] = value == "1" ? "ON" : "OFF";
    if (name == "input") m_values[name] = value;
    if (name == "clock_polarity") m_values[name] = value == "1" ? "0" : "180";
    if (name == "data_polarity") m_values[name] = value == "1" ? "invert" : "normal";
  } else if (name == "mode") {
    // The empty value needs its own test because find would locate it at position 0.
    if (value.empty() || m_values["mode_list"].find(value) == std::string::npos) return refusal;
    m_values[name] = value;
  } else if (name == "frequency" || name == "offset") {
    // Kept as text without a check and reported back unchanged.
    m_values[name] = value;
  } else {
    return refusal;
  }
  return "!1000\r\n";
}

std::string CReceiverSimulator::RespondMetCom(const std::string& command) {
  const std::string refusal = m_refusalWithCr ? "x\r" : "x";
  if (Matches(m_refused, command) || command.size() < 3 || command[0] != 'b') return refusal;
  const std::string body = command.substr(1, command.size() - 2);
  // Queries begin with '?' or 's', so 's' cannot serve as a setting letter below. "bsf\r" has the
  // body "sf" and is answered "1698.000\r" at first.
  if (body[0] == '?' || body[0] == 's') {
    auto it = m_values.find(body);
    if (it == m_values.end()) return refusal;
    // A multi-line answer already ends each line with CR.
    return !it->second.empty() && it->second.back() == '\r' ? it->second : it->second + "\r";
  }
  const char letter = body[0];
  const std::string value = body.substr(1);
  switch (letter) {
    case 'm': {
      // A value that is not exactly one character takes the same path as an unknown letter.
      // "bm0\r" stores "GVAR" under "sm", and the reply "k" has no CR.
      auto it = value.size() == 1 ? kMetComModes.find(value[0]) : kMetComModes.end();
      if (it == kMetComModes.end()) return refusal;
      m_values["sm"] = it->second;
      return "k";
    }
    case 'f': m_values["sf"] = value; return "k";
    case 'o': m_values["so"] = value; return "k";
    case 'i':
    case 'p':
    case 'c':
    case 'd':
      if (value != "0" && value != "1") return refusal;
      // Builds the key of the matching query, so 'i' is stored under "si".
      m_values[std::string("s") + letter] = value;
      return "k";
    case 'r':
      if (value != "0" && value != "1" && value != "2") return refusal;
      // Queries start with '?' or 's' and so do not reach this key; a test reads it with
      // GetValue("r").
      m_values["r"] = value;
      return "k";
    default: return refusal;
  }
}
