/*
 * Holds what the receivers have in common: name and frequency tables, a base class that keeps
 * settings in memory, and a Quorum layer that also sends them to the device. The oscillator
 * frequency follows from downconverter type and mode, so the setters of both work it out again.
 * Connect(true) keeps the ports open across commands; without it each Quorum exchange is followed
 * by a close. ApplySettings is the main path and sends either the full set or what differs from
 * the getters' answers.
 */
#include "devices/receivers/Receiver.h"

#include <chrono>
#include <thread>

#include "devices/receivers/QuorumMetComReceiver.h"
#include "devices/receivers/QuorumXRDReceiver.h"
#include "devices/receivers/ReceiverSettings.h"
#include "devices/receivers/ReceiverText.h"

namespace {

const char* const kUnknown = "(unknown)";

// Indexed by type number, so entries must keep their places; 5 is a gap.
const char* const kTypeNames[] = {
    "Brenlow Synthesised HRPT",     "Quorum MetCom/LRD-100",        "USB LRIT Receiver - M01 model",
    "USB LRIT Receiver - M02 model", "USB LRIT Receiver - M03 model", "(unknown)",
    "GTI Electronics",              "USB LRIT Receiver - M04 model", "USB HRIT Receiver - M04 model",
    "Quorum LRD-200B",              "Quorum HRD-200B",
};

// Indexed by mode number, 0 to 27. Mode 10 has no name and CReceiver::SetMode refuses it; the
// upper limit there has to move with this table.
const char* const kModeNames[] = {
    "HRPT",        "CHRPT",        "SeaWiFS",   "GVAR",       "MSG LRIT",  "MSG HRIT",  "GOES LRIT",
    "MTSAT LRIT",  "MTSAT HRIT",   "WEFAX",     nullptr,      "Metop LRPT", "Metop AHRPT", "DMSP",
    "COMS LRIT",   "COMS HRIT",    "Electro LRIT", "Electro HRIT", "FY-3 HRPT", "Terra", "Aqua",
    "NPP/JPSS",    "NPOESS",       "OCM1",      "OCM2",       "FY-3",      "FY-3C HRPT", "GOES HRIT",
};

struct Downconverter {
  int type;
  const char* name;
  // In MHz; the Quorum receivers are sent this value as their offset.
  double lo;
  double loDmsp;  // in mode 13 (DMSP)
};

// The type numbers have gaps, hence the search instead of an index. Only types 6 and 9 have
// another frequency for DMSP.
const Downconverter kDownconverters[] = {
    {0, "Wilmanco 1702.5-137.5MHz", 1565.0, 1565.0}, {2, "Quorum 1691-137.5MHz", 1553.5, 1553.5},
    {4, "Wilmanco 1691-137.5MHz", 1553.5, 1553.5},   {6, "Quorum METMF", 1556.0, 2115.0},
    {7, "Lannion DC-1555.4", 1555.4, 1555.4},        {8, "Lannion DC-1548.2", 1548.2, 1548.2},
    {9, "Quorum L/S-Band", 1565.0, 2115.0},          {10, "Quorum 1702.5-137.5MHz", 1565.0, 1565.0},
    {11, "DIRPF DC-1548.7", 1548.7, 1548.7},         {12, "DIRPF DC-1550.1", 1550.1, 1550.1},
    {13, "Brenlow KZR", 6950.0, 6950.0},
};

const Downconverter* FindDownconverter(int type) {
  for (const auto& d : kDownconverters)
    if (d.type == type) return &d;
  return nullptr;
}

// The one type that needs the second serial port; for other types OpenDownconverterPort reports
// success without opening anything.
constexpr int kKzrDownconverter = 13;

}  // namespace

std::string ReceiverTypeName(int type) {
  if (type < 0 || type >= static_cast<int>(std::size(kTypeNames))) return kUnknown;
  return kTypeNames[type];
}

std::string ModeName(int mode) {
  if (mode < 0 || mode >= static_cast<int>(std::size(kModeNames)) || !kModeNames[mode]) return kUnknown;
  return kModeNames[mode];
}

std::string DownconverterName(int type) {
  const Downconverter* d = FindDownconverter(type);
  return d ? d->name : kUnknown;
}

// An unknown type gives 0.0, and the Quorum code sends an offset only when the value is above 0.
// Type 6 gives 1556.0 in mode 0 and 2115.0 in mode 13.
double GetDownconverterLOFrequency(int type, int mode) {
  const Downconverter* d = FindDownconverter(type);
  if (!d) return 0.0;
  return mode == 13 ? d->loDmsp : d->lo;
}

// What 0 and 1 mean depends on the downconverter: for type 9 they select the band, for type 6 a 0
// is linear, and otherwise they give the hand of the circular polarisation.
std::string PolarisationName(int value, int downconverterType) {
  if (value == 0) {
    if (downconverterType == 6) return "Linear";
    if (downconverterType == 9) return "L-band";
    return "Left-hand circular";
  }
  if (value == 1) return downconverterType == 9 ? "S-band" : "Right-hand circular";
  return kUnknown;
}

bool ReceiverUsesSerialPort(int type) { return (type >= 1 && type <= 4) || (type >= 7 && type <= 9); }

// Overrides in derived classes cannot run yet, so those classes add their own defaults in their
// constructors. With null settings Initialise does nothing and the defaults stay.
CReceiver::CReceiver(int type, const CReceiverSettings* settings, int mode) : m_nReceiverType(type) {
  CReceiver::SetDefaults();
  CReceiver::Initialise(settings, mode);
}

// Forced, because an unforced close does nothing while m_bConnected is set.
CReceiver::~CReceiver() { ClosePort(true); CloseDownconverterPort(true); }

// The -1 in mode and downconverter means not set yet. Neither table has such an entry, so the
// names read as unknown and the oscillator frequency as 0.
void CReceiver::SetDefaults() {
  m_nMode = -1;
  m_nDownconverterType = -1;
  m_bConnected = false;
  m_bPortOpen = false;
  m_bDownconverterPortOpen = false;
  m_dLOFrequency = 0.0;
  m_nPolarisation = 0;
  m_dFrequency = 0.0;
  m_nSimulator = 0;
  m_nDataRatePreset = 0;
  m_portConfig.m_nPortId = COXSerialCommConfig::namedByDevice;
  m_pIngestDevice = nullptr;
}

// Stores the mode as given, without the range check of SetMode, and sends nothing to a device.
bool CReceiver::Initialise(const CReceiverSettings* settings, int mode) {
  if (!settings) return false;
  SetPortName(settings->m_sPort);
  SetDownconverterPortName(settings->m_sDownconverterPort);
  m_nMode = mode;
  m_dFrequency = settings->m_dFrequency;
  m_nDownconverterType = settings->m_nDownconverter;
  // Comes last because it reads both the mode and the downconverter type stored above.
  UpdateLOFrequency();
  return true;
}

void CReceiver::UpdateLOFrequency() { m_dLOFrequency = GetDownconverterLOFrequency(m_nDownconverterType, m_nMode); }

// With onlyChanged a setting is sent only if its getter works and returns another value; a getter
// that fails skips the step without spoiling the result. Each setter stands before ok in its line,
// so a failure is reported but does not stop later steps. The mode goes first because the
// oscillator frequency depends on it.
bool CReceiver::ApplySettings(int mode, const CReceiverSettings* settings, bool onlyChanged, DWORD context) {
  if (!settings) return false;
  bool ok = true;

  int currentMode = 0;
  if (!onlyChanged || (GetMode(&currentMode, context) && currentMode != mode)) ok = SetMode(mode, context) && ok;

  bool run = !onlyChanged || settings->m_nDownconverter != m_nDownconverterType;
  double lo = 0;
  if (!run && GetDownconverterFrequency(&lo, context) && lo != m_dLOFrequency) run = true;
  if (run) ok = SetDownconverter(settings->m_nDownconverter, context) && ok;

  double frequency = 0;
  if (!onlyChanged || (GetFrequency(&frequency, context) && frequency != settings->m_dFrequency))
    ok = SetFrequency(settings->m_dFrequency, context) && ok;

  int value = 0;
  if (settings->SupportsPolarisation() &&
      (!onlyChanged || (GetPolarisation(&value, context) && value != settings->m_nPolarisation)))
    ok = SetPolarisation(settings->m_nPolarisation, context) && ok;

  // In a mode without simulator support it is switched off whatever the settings say, and that
  // result is not counted.
  if (!settings->SupportsSimulator(mode))
    SetSimulator(0, context);
  else if (!onlyChanged || (GetSimulator(&value, context) && value != settings->m_nSimulator))
    ok = SetSimulator(settings->m_nSimulator, context) && ok;

  if (!onlyChanged || (GetDataRatePreset(&value, context) && value != settings->m_nDataRatePreset))
    ok = SetDataRatePreset(settings->m_nDataRatePreset, context) && ok;
  return ok;
}

bool CReceiver::SetMode(int mode, DWORD) {
  if (mode < 0 || mode > 27 || mode == 10) return false;
  m_nMode = mode;
  UpdateLOFrequency();
  return true;
}

bool CReceiver::GetMode(int* mode, DWORD) {
  if (!mode) return false;
  *mode = m_nMode;
  return true;
}

bool CReceiver::SetDownconverter(int type, DWORD) {
  const bool wasOpen = m_bDownconverterPortOpen;
  if (wasOpen) CloseDownconverterPort(false);
  if (!FindDownconverter(type)) return false;
  m_nDownconverterType = type;
  UpdateLOFrequency();
  // The open flag can also mean that no port was needed. On a change from such a type to 13 during
  // a connection, OpenDownconverterPort finds the port itself closed and opens it now.
  if (wasOpen) OpenDownconverterPort();
  return true;
}

bool CReceiver::GetDownconverter(int* type, DWORD) {
  if (!type) return false;
  *type = m_nDownconverterType;
  return true;
}

bool CReceiver::GetDownconverterFrequency(double* mhz, DWORD) {
  if (!mhz) return false;
  *mhz = m_dLOFrequency;
  return true;
}

bool CReceiver::GetDownconverterFrequencyText(std::string* text, DWORD context) {
  double mhz = 0;
  if (!text || !GetDownconverterFrequency(&mhz, context)) return false;
  *text = FormatFixed(mhz, 3) + "MHz";
  return true;
}

bool CReceiver::SetPolarisation(int value, DWORD) {
  if (value != 0 && value != 1) return false;
  m_nPolarisation = value;
  return true;
}

bool CReceiver::GetPolarisation(int* value, DWORD) {
  if (!value) return false;
  *value = m_nPolarisation;
  return true;
}

bool CReceiver::SetFrequency(double mhz, DWORD) {
  m_dFrequency = mhz;
  return true;
}

bool CReceiver::GetFrequency(double* mhz, DWORD) {
  if (!mhz) return false;
  *mhz = m_dFrequency;
  return true;
}

bool CReceiver::SetSignalDisplay(int, DWORD) { return false; }

bool CReceiver::SetSimulator(int value, DWORD) {
  m_nSimulator = value;
  return true;
}

bool CReceiver::GetSimulator(int* value, DWORD) {
  if (!value) return false;
  *value = m_nSimulator;
  return true;
}

bool CReceiver::SetDataRatePreset(int value, DWORD) {
  m_nDataRatePreset = value;
  return true;
}

bool CReceiver::GetDataRatePreset(int* value, DWORD) {
  if (!value) return false;
  *value = m_nDataRatePreset;
  return true;
}

bool CReceiver::GetStatusText(std::string* text, DWORD context) {
  if (!text) return false;
  std::string type, mode, frequency, downconverter;
  // The results are not checked: a part that cannot be read stays empty and the rest is still
  // reported.
  GetReceiverTypeText(&type);
  GetModeText(&mode, context);
  GetFrequencyText(&frequency, context);
  GetDownconverterText(&downconverter, context);
  *text = "Receiver: " + type + "\r\nMode: " + mode + "\r\nFrequency: " + frequency +
          "\r\nDownconverter: " + downconverter + "\r\nDownconverter offset: " + FormatFixed(m_dLOFrequency, 3) +
          "MHz";
  return true;
}

void CReceiver::SetPortName(const std::string& name) {
  m_portConfig.m_nPortId = COXSerialCommConfig::namedByDevice;
  m_portConfig.m_sDeviceName = name;
}

void CReceiver::SetDownconverterPortName(const std::string& name) {
  m_downconverterPortConfig.m_nPortId = COXSerialCommConfig::namedByDevice;
  m_downconverterPortConfig.m_sDeviceName = name;
}

// When opening fails, one of the two ports may still have opened, so the caller follows up with
// Connect(false), as ApplySettings and ComposeStatus do.
bool CReceiver::Connect(bool open) {
  if (!open) {
    m_bConnected = false;
    ClosePort(true);
    CloseDownconverterPort(true);
    return true;
  }
  // Set before opening, so that the two open calls keep a port that is already open instead of
  // reopening it.
  m_bConnected = true;
  if (!OpenPort() || !OpenDownconverterPort()) m_bConnected = false;
  return m_bConnected;
}

bool CReceiver::OpenPort() {
  if (!ReceiverUsesSerialPort(m_nReceiverType)) return m_bPortOpen = true;
  if (m_bConnected && m_bPortOpen && m_port.IsOpen()) return true;
  // Outside a connection the port is closed and opened afresh. An empty port name fails without an
  // attempt.
  m_port.Close();
  m_bPortOpen = !m_portConfig.GetPortName().empty() && m_port.Open(m_portConfig);
  return m_bPortOpen;
}

bool CReceiver::OpenDownconverterPort() {
  if (m_nDownconverterType != kKzrDownconverter) return m_bDownconverterPortOpen = true;
  if (m_bConnected && m_bDownconverterPortOpen && m_downconverterPort.IsOpen()) return true;
  m_downconverterPort.Close();
  m_bDownconverterPortOpen =
      !m_downconverterPortConfig.GetPortName().empty() && m_downconverterPort.Open(m_downconverterPortConfig);
  return m_bDownconverterPortOpen;
}

void CReceiver::ClosePort(bool force) {
  // Exchange makes an unforced call after each command, which must not end a connection that
  // Connect has set up.
  if (m_bConnected && !force) return;
  m_port.Close();
  m_bPortOpen = false;
}

void CReceiver::CloseDownconverterPort(bool force) {
  if (m_bConnected && !force) return;
  m_downconverterPort.Close();
  m_bDownconverterPortOpen = false;
}

bool CReceiver::GetReceiverTypeText(std::string* text) {
  if (!text) return false;
  *text = ReceiverTypeName(m_nReceiverType);
  return true;
}

bool CReceiver::GetModeText(std::string* text, DWORD context) {
  int mode = 0;
  if (!text || !GetMode(&mode, context)) return false;
  *text = ModeName(mode);
  return true;
}

bool CReceiver::GetDownconverterText(std::string* text, DWORD context) {
  int type = 0;
  if (!text || !GetDownconverter(&type, context)) return false;
  *text = DownconverterName(type);
  return true;
}

bool CReceiver::GetPolarisationText(std::string* text, DWORD context) {
  int value = 0, type = 0;
  if (!text || !GetPolarisation(&value, context) || !GetDownconverter(&type, context)) return false;
  *text = PolarisationName(value, type);
  return true;
}

bool CReceiver::GetFrequencyText(std::string* text, DWORD context) {
  double mhz = 0;
  if (!text || !GetFrequency(&mhz, context)) return false;
  *text = mhz > 0 ? FormatFixed(mhz, 3) + "MHz" : std::string(kUnknown);
  return true;
}

// The base constructor runs CReceiver::SetDefaults and not the override below, so the line
// settings have to be made here.
CQuorumReceiver::CQuorumReceiver(int type, const CReceiverSettings* settings, int mode)
    : CReceiver(type, settings, mode) {
  UseQuorumLine();
}

void CQuorumReceiver::SetDefaults() {
  CReceiver::SetDefaults();
  UseQuorumLine();
  m_bElectro = false;
  m_nRememberedInput = 0;
  m_nRememberedPower = 0;
}

void CQuorumReceiver::UseQuorumLine() {
  m_portConfig.m_nBaudRate = 9600;
  m_portConfig.m_nByteSize = 8;
  m_portConfig.m_nParity = 0;
  m_portConfig.m_nStopBits = 0;
  m_portConfig.m_eFlowControl = COXSerialCommConfig::flowNone;
}

// With retries at 0 there is one try and no pause. Otherwise each failure is followed by 100 ms,
// so 3 retries mean three tries and 300 ms of pauses before false.
bool CQuorumReceiver::OpenPortWithRetries(int retries) {
  const int attempts = retries > 1 ? retries : 1;
  for (int i = 0; i < attempts; ++i) {
    if (OpenPort()) return true;
    if (retries >= 1) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Sends a command and polls until complete accepts the text, the port reports an error or the time
// is up. The port has to be open already. What counts as a whole reply is left to complete, which
// lets both protocols share this loop. After a time-out reply holds whatever did arrive.
bool CQuorumReceiver::Exchange(const std::string& command, DWORD timeoutMs, int pollMs, const ReplyComplete& complete,
                               std::string* reply) {
  using Clock = std::chrono::steady_clock;
  // Bytes left over from an earlier, late reply would otherwise be read as the start of this one.
  m_port.PurgeReceive();
  m_port.PurgeTransmit();
  m_port.Write(command.data(), static_cast<UINT>(command.size()));
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  bool whole = false;
  reply->clear();
  if (m_port.GetLastError() == 0) {
    for (;;) {
      LONG waiting = m_port.GetReceiveCount();
      if (waiting < 0) break;
      const std::size_t before = reply->size();
      if (waiting > 0) {
        std::string chunk(static_cast<std::size_t>(waiting), '\0');
        // Read may deliver fewer bytes than were waiting; without the resize the unused NULs would
        // end up in the reply.
        chunk.resize(m_port.Read(chunk.data(), static_cast<UINT>(chunk.size())));
        *reply += chunk;
      }
      // Tested before the deadline, so a reply that arrives during the last pause still counts. It
      // is also asked when nothing came in, which is how the end of a multi-line reply is noticed.
      if (complete(*reply, reply->size() != before)) {
        whole = true;
        break;
      }
      if (Clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
  }
  ClosePort(false);
  return whole;
}

bool CQuorumReceiver::ApplySettings(int mode, const CReceiverSettings* settings, bool onlyChanged, DWORD context) {
  if (!settings) return false;
  // Without a connection of the caller's, one is held for the whole run so that the commands do
  // not each reopen the port. Only a connection made here is closed again.
  const bool connectHere = !m_bConnected;
  if (connectHere && !Connect(true)) {
    Connect(false);  // a port that did open is not left behind
    return false;
  }
  bool ok = ApplyOwnSettings(settings, onlyChanged, context);
  int value = 0;
  double mhz = 0;

  if (!onlyChanged || (GetMode(&value, context) && value != mode)) {
    // Stored ahead of SetMode so that the frequency it works out belongs to the new downconverter:
    // for mode 13 and type 6 it sends 2115.0 at once, not a value of the old type.
    m_nDownconverterType = settings->m_nDownconverter;
    ok = SetMode(mode, context) && ok;
  }
  // With every step running, SetMode has already sent the offset.
  bool downconverter = m_nDownconverterType != settings->m_nDownconverter;
  // This getter asks the receiver, so an offset that no longer matches the stored frequency is
  // sent again even though the type is the same.
  if (!downconverter && onlyChanged && GetDownconverterFrequency(&mhz, context) && mhz != m_dLOFrequency)
    downconverter = true;
  if (downconverter) ok = SetDownconverter(settings->m_nDownconverter, context) && ok;

  if (!onlyChanged || (GetFrequency(&mhz, context) && mhz != settings->m_dFrequency))
    ok = SetFrequency(settings->m_dFrequency, context) && ok;
  if (!onlyChanged || (GetPolarisation(&value, context) && value != settings->m_nPolarisation))
    ok = SetPolarisation(settings->m_nPolarisation, context) && ok;

  if (connectHere) Connect(false);
  // Done only when all the rest has worked, and its own result does not affect the answer.
  if (ok && (!onlyChanged || (GetDataRatePreset(&value, context) && value != settings->m_nDataRatePreset)))
    SetDataRatePreset(settings->m_nDataRatePreset, context);
  return ok;
}

// The report is built in a local string, so the caller gets either all of it or an empty text.
bool CQuorumReceiver::ComposeStatus(std::string* text, const std::function<bool(std::string* text)>& compose) {
  if (!text) return false;
  const bool connectHere = !m_bConnected;
  if (connectHere && !Connect(true)) {
    Connect(false);
    text->clear();
    return false;
  }
  std::string composed;
  const bool ok = compose(&composed);
  if (connectHere) Connect(false);
  if (!ok) {
    text->clear();
    return false;
  }
  *text = composed;
  return true;
}

// The simulator goes first because SetSimulator moves both switches itself. While it is on, the
// wanted input and power are not sent, as they would undo the 1 and 1 it has set. With it off they
// are sent and remembered for the next time the simulator is switched off.
bool CQuorumReceiver::ApplySimulatorAndInputs(int simulator, int input, int power, bool onlyChanged, DWORD context) {
  bool ok = true;
  int value = 0;
  if (!onlyChanged || (GetSimulator(&value, context) && value != simulator))
    ok = SetSimulator(simulator, context) && ok;
  if (simulator == 0) {
    if (!onlyChanged || (QuerySwitch(Setting::Input, &value, context) && value != input))
      ok = SetInput(input, context, false) && ok;
    if (!onlyChanged || (QuerySwitch(Setting::Power, &value, context) && value != power))
      ok = SetPower(power, context, false) && ok;
  }
  return ok;
}

bool CQuorumReceiver::SetMode(int mode, DWORD context) {
  m_bElectro = false;
  const std::string code = ModeCode(mode);
  const int previous = m_nMode;
  // A mode without a code is refused before it is stored.
  if (code.empty() || !CReceiver::SetMode(mode, context)) return false;
  if (!Send(Setting::Mode, code, context)) {
    // The receiver did not take the mode, so the stored one stays.
    m_nMode = previous;
    UpdateLOFrequency();
    return false;
  }
  // Modes 4 and 16 have the same code, so this flag is what lets ModeFromCode answer 16 later.
  if (mode == 16) m_bElectro = true;
  // Both polarities are sent again with each mode, and the offset follows because the mode may
  // have changed m_dLOFrequency. A failure from here on gives false, but the new mode stays
  // stored.
  bool ok = Send(Setting::ClockPolarity, "1", context);
  ok = Send(Setting::DataPolarity, "1", context) && ok;
  if (m_dLOFrequency > 0) ok = SetOffset(m_dLOFrequency, context) && ok;
  return ok;
}

// Also stores the mode that was read. A code missing from the class's table makes it -1, and the
// call still returns true.
bool CQuorumReceiver::GetMode(int* mode, DWORD context) {
  std::string code;
  if (!mode || !QueryModeCode(&code, context)) return false;
  m_nMode = ModeFromCode(code);
  *mode = m_nMode;
  return true;
}

// A code other than MSLR shows that the receiver is not in mode 16, so the flag is cleared; a
// later MSLR then reads as 4 until SetMode(16) succeeds again.
int CQuorumReceiver::ModeFromCode(const std::string& code) {
  const std::string trimmed = TrimText(code);
  if (trimmed == "MSLR") return m_bElectro ? 16 : 4;
  m_bElectro = false;
  return PlainModeFromCode(trimmed);
}

bool CQuorumReceiver::SetDownconverter(int type, DWORD context) {
  if (!CReceiver::SetDownconverter(type, context)) return false;
  return m_dLOFrequency > 0 ? SetOffset(m_dLOFrequency, context) : true;
}

// Leaves m_dLOFrequency alone, so that ApplySettings can compare the offset in the receiver with
// the one it should have.
bool CQuorumReceiver::GetDownconverterFrequency(double* mhz, DWORD context) {
  return mhz && QueryNumber(Setting::Offset, mhz, context);
}

bool CQuorumReceiver::SetFrequency(double mhz, DWORD context) {
  m_dFrequency = mhz;
  return Send(Setting::Frequency, FormatFixed(mhz, 3), context);
}

bool CQuorumReceiver::GetFrequency(double* mhz, DWORD context) {
  double value = 0;
  if (!mhz || !QueryNumber(Setting::Frequency, &value, context)) return false;
  m_dFrequency = value;
  *mhz = value;
  return true;
}

bool CQuorumReceiver::SetOffset(double mhz, DWORD context) {
  // Written this way round, the test refuses NaN as well as 0 and negative values.
  if (!(mhz > 0)) return false;
  return Send(Setting::Offset, FormatFixed(mhz, 3), context);
}

bool CQuorumReceiver::SetSwitch(Setting setting, int value, DWORD context, bool temporary) {
  if (value != 0 && value != 1) return false;
  if (!Send(setting, std::to_string(value), context)) return false;
  // Remembered only after the receiver has accepted it, and not for a temporary change, which must
  // leave the value to return to intact.
  if (!temporary) (setting == Setting::Input ? m_nRememberedInput : m_nRememberedPower) = value;
  return true;
}

bool CQuorumReceiver::SetInput(int value, DWORD context, bool temporary) {
  return SetSwitch(Setting::Input, value, context, temporary);
}

bool CQuorumReceiver::SetPower(int value, DWORD context, bool temporary) {
  return SetSwitch(Setting::Power, value, context, temporary);
}

// Switching on sets both switches to 1 without remembering it; switching off brings the remembered
// values back in the reverse order, power before input. With input 0 and power 1 remembered, on
// sends input 1 and power 1, off sends power 1 and input 0. The second command goes out even if
// the first fails, and the new state is stored only when both worked.
bool CQuorumReceiver::SetSimulator(int value, DWORD context) {
  bool first, second;
  if (value) {
    first = SetInput(1, context, true);
    second = SetPower(1, context, true);
  } else {
    first = SetPower(m_nRememberedPower, context, true);
    second = SetInput(m_nRememberedInput, context, true);
  }
  return first && second && CReceiver::SetSimulator(value, context);
}

// Type 6 is not among the serial types, so OpenPort succeeds for it without a port name.
CGTIReceiver::CGTIReceiver(const CReceiverSettings* settings, int mode) : CReceiver(6, settings, mode) {}

// Fewer types can be created than have a name: any number but 1, 6 and 9 gives null, which the
// caller has to test for.
std::unique_ptr<CReceiver> CreateReceiver(int type, const CReceiverSettings* settings, int mode) {
  switch (type) {
    case 1: return std::make_unique<CQuorumMetComReceiver>(settings, mode);
    case 6: return std::make_unique<CGTIReceiver>(settings, mode);
    case 9: return std::make_unique<CQuorumLRD200BReceiver>(settings, mode);
    default: return nullptr;
  }
}
