#include "devices/receivers/QuorumMetComReceiver.h"

#include <chrono>
#include <thread>

#include "devices/receivers/ReceiverSettings.h"
#include "devices/receivers/ReceiverText.h"

namespace {

using Clock = std::chrono::steady_clock;

struct ModeLetter {
  int mode;
  char letter;
  const char* name;
};

const ModeLetter kModeLetters[] = {
    {0, '3', "HRPT"},  {1, '5', "CHRP"},  {3, '0', "GVAR"},  {4, '7', "MSLR"},  {5, '6', "MSHR"},
    {6, '8', "GOLR"},  {7, '9', "MTLR"},  {8, 'a', "MTHR"},  {12, 'b', "METP"}, {13, '2', "DMSP"},
    {14, 'd', "CMLR"}, {15, 'e', "CMHR"}, {16, '7', "MSLR"}, {27, 'f', "GRHR"},
};

const char* const kUnknown = "(unknown)";

}  // namespace

CQuorumMetComReceiver::CQuorumMetComReceiver(const CReceiverSettings* settings, int mode)
    : CReceiver(1, settings, mode) {
  UseQuorumLine();
}

CQuorumMetComReceiver::~CQuorumMetComReceiver() { ClosePort(true); }

void CQuorumMetComReceiver::SetDefaults() {
  CReceiver::SetDefaults();
  UseQuorumLine();
  m_bElectro = false;
  m_nRememberedInput = 0;
  m_nRememberedPower = 0;
}

char CQuorumMetComReceiver::ModeToCharacter(int mode) {
  for (const auto& m : kModeLetters)
    if (m.mode == mode) return m.letter;
  return '\0';
}

int CQuorumMetComReceiver::ModeFromCharacter(char letter) const {
  if (letter == '7') return m_bElectro ? 16 : 4;
  for (const auto& m : kModeLetters)
    if (m.letter == letter) return m.mode;
  return -1;
}

int CQuorumMetComReceiver::ModeFromName(const std::string& name) {
  const std::string trimmed = TrimText(name);
  if (trimmed == "MSLR") return m_bElectro ? 16 : 4;
  m_bElectro = false;
  for (const auto& m : kModeLetters)
    if (trimmed == m.name) return m.mode;
  return -1;
}

bool CQuorumMetComReceiver::SendCommand(const std::string& command, int retries, std::string* reply, bool multiLine,
                                        DWORD timeoutMs) {
  if (!OpenPortWithRetries(retries)) return false;

  m_port.PurgeReceive();
  m_port.PurgeTransmit();
  const std::string sent = "b" + command;
  m_port.Write(sent.data(), static_cast<UINT>(sent.size()));
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  bool complete = false;
  std::string text;
  if (m_port.GetLastError() == 0) {
    for (;;) {
      LONG waiting = m_port.GetReceiveCount();
      if (waiting < 0) break;
      std::size_t before = text.size();
      if (waiting > 0) {
        std::string chunk(static_cast<std::size_t>(waiting), '\0');
        chunk.resize(m_port.Read(chunk.data(), static_cast<UINT>(chunk.size())));
        text += chunk;
      }
      const bool endsWithCr = !text.empty() && text.back() == '\r';
      if (text == "k" || text == "x" || (endsWithCr && (!multiLine || text.size() == before))) {
        complete = true;
        break;
      }
      if (Clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(multiLine ? 25 : 5));
    }
  }
  ClosePort(false);
  if (!complete) return false;
  if (reply) *reply = text;
  // The receiver may or may not close a refusal with CR.
  return text != "x" && text != "x\r";
}

bool CQuorumMetComReceiver::QueryLine(const char* command, DWORD context, std::string* line) {
  std::string reply;
  if (!SendCommand(command, static_cast<int>(context), &reply, false)) return false;
  *line = TrimText(reply);
  return true;
}

bool CQuorumMetComReceiver::QueryDigit(const char* command, DWORD context, int* value) {
  std::string reply;
  if (!SendCommand(command, static_cast<int>(context), &reply, false) || reply.empty() || reply[0] < '0' ||
      reply[0] > '9')
    return false;
  *value = reply[0] - '0';
  return true;
}

bool CQuorumMetComReceiver::QueryDouble(const char* command, DWORD context, double* value) {
  std::string reply;
  return SendCommand(command, static_cast<int>(context), &reply, false) && ParseDecimal(reply, value);
}

bool CQuorumMetComReceiver::Set(const std::string& command, DWORD context) {
  return SendCommand(command + "\r", static_cast<int>(context), nullptr, false);
}

bool CQuorumMetComReceiver::SetMode(int mode, DWORD context) {
  m_bElectro = false;
  const bool accepted = mode == 0 || mode == 1 || (mode >= 3 && mode <= 8) || (mode >= 12 && mode <= 16) || mode == 27;
  const char letter = ModeToCharacter(mode);
  const int previous = m_nMode;
  if (!accepted || letter == '\0' || !CReceiver::SetMode(mode, context)) return false;
  if (!Set(std::string("m") + letter, context)) {
    // The receiver did not take the mode, so the stored one stays.
    m_nMode = previous;
    UpdateLOFrequency();
    return false;
  }
  if (mode == 16) m_bElectro = true;
  bool ok = Set("c1", context);
  ok = Set("d1", context) && ok;
  if (m_dLOFrequency > 0) ok = SetOffset(m_dLOFrequency, context) && ok;
  return ok;
}

bool CQuorumMetComReceiver::GetMode(int* mode, DWORD context) {
  std::string name;
  if (!mode || !QueryLine("sm\r", context, &name)) return false;
  m_nMode = ModeFromName(name);
  *mode = m_nMode;
  return true;
}

bool CQuorumMetComReceiver::SetDownconverter(int type, DWORD context) {
  if (!CReceiver::SetDownconverter(type, context)) return false;
  return m_dLOFrequency > 0 ? SetOffset(m_dLOFrequency, context) : true;
}

bool CQuorumMetComReceiver::GetDownconverterFrequency(double* mhz, DWORD context) {
  return mhz && QueryDouble("so\r", context, mhz);
}

bool CQuorumMetComReceiver::SetFrequency(double mhz, DWORD context) {
  m_dFrequency = mhz;
  return Set("f" + FormatFixed(mhz, 3), context);
}

bool CQuorumMetComReceiver::GetFrequency(double* mhz, DWORD context) {
  double value = 0;
  if (!mhz || !QueryDouble("sf\r", context, &value)) return false;
  m_dFrequency = value;
  *mhz = value;
  return true;
}

bool CQuorumMetComReceiver::SetOffset(double mhz, DWORD context) {
  if (!(mhz > 0)) return false;
  return Set("o" + FormatFixed(mhz, 3), context);
}

bool CQuorumMetComReceiver::SetSignalDisplay(int value, DWORD context) {
  if (value < 0 || value > 2) return false;
  return Set("r" + std::to_string(value), context);
}

bool CQuorumMetComReceiver::SetInput(int value, DWORD context, bool temporary) {
  if (value != 0 && value != 1) return false;
  if (!Set("i" + std::to_string(value), context)) return false;
  if (!temporary) m_nRememberedInput = value;
  return true;
}

bool CQuorumMetComReceiver::SetPower(int value, DWORD context, bool temporary) {
  if (value != 0 && value != 1) return false;
  if (!Set("p" + std::to_string(value), context)) return false;
  if (!temporary) m_nRememberedPower = value;
  return true;
}

bool CQuorumMetComReceiver::SetSimulator(int value, DWORD context) {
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

bool CQuorumMetComReceiver::ApplySettings(int mode, const CReceiverSettings* settings, bool onlyChanged, DWORD context) {
  return ApplyQuorumSettings(mode, settings, onlyChanged, context, [&] {
    const auto* own = dynamic_cast<const CQuorumMetComReceiverSettings*>(settings);
    if (!own || !settings->IsReceiverType(m_nReceiverType)) return true;
    bool ok = true;
    int value = 0;
    if (!onlyChanged || (GetSimulator(&value, context) && value != own->m_nSimulator))
      ok = SetSimulator(own->m_nSimulator, context) && ok;
    if (own->m_nSimulator == 0) {
      if (!onlyChanged || (QueryDigit("si\r", context, &value) && value != own->m_nRFInput))
        ok = SetInput(own->m_nRFInput, context, false) && ok;
      if (!onlyChanged || (QueryDigit("sp\r", context, &value) && value != own->m_nDownconverterPower))
        ok = SetPower(own->m_nDownconverterPower, context, false) && ok;
    }
    ok = SetSignalDisplay(own->m_nSignalDisplay, context) && ok;
    return ok;
  });
}

bool CQuorumMetComReceiver::GetStatusText(std::string* text, DWORD context) {
  if (!text) return false;
  const bool connectHere = !m_bConnected;
  if (connectHere && !Connect(true)) {
    Connect(false);
    text->clear();
    return false;
  }

  std::string type, identity, firmware, modes, mode, frequency, downconverter, offset, input, power, edge, truth,
      dbm, volts, lock, polarisation, reply;
  int value = 0;
  double number = 0;

  bool ok = GetReceiverTypeText(&type) && QueryLine("?t\r", context, &identity);
  ok = ok && QueryLine("?r\r", context, &firmware);
  if (ok && (ok = SendCommand("?m\r", static_cast<int>(context), &reply, true))) {
    std::size_t start = 0;
    while (start < reply.size()) {
      std::size_t end = reply.find_first_of("\r\n", start);
      if (end == std::string::npos) end = reply.size();
      if (end > start) {
        int m = ModeFromCharacter(reply[start]);
        if (m >= 0) {
          if (!modes.empty()) modes += ", ";
          modes += ModeName(m);
        }
      }
      start = end + 1;
    }
  }
  ok = ok && GetModeText(&mode, context) && GetFrequencyText(&frequency, context) &&
       GetDownconverterText(&downconverter, context) && GetDownconverterFrequencyText(&offset, context);
  if (ok && (ok = QueryDigit("si\r", context, &value))) input = value == 0 ? "0" : value == 1 ? "1" : kUnknown;
  if (ok && (ok = QueryDigit("sp\r", context, &value)))
    power = ChooseText(value, {"Input 0 off, input 1 off", "Input 0 on, input 1 off", "Input 0 off, input 1 on",
                           "Input 0 on, input 1 on"});
  if (ok && (ok = QueryDigit("sc\r", context, &value))) edge = ChooseText(value, {"Falling", "Rising"});
  if (ok && (ok = QueryDigit("sd\r", context, &value))) truth = ChooseText(value, {"Positive", "Negative"});
  if (ok && (ok = QueryDouble("ss\r", context, &number))) dbm = FormatFixed(number, 1) + "dBm";
  if (ok && (ok = QueryDouble("sv\r", context, &number))) volts = FormatFixed(number, 3) + "V";
  if (ok && (ok = QueryLine("sl\r", context, &lock))) {
    value = IndexOfText(lock, {"UL", "LK", "VS", "FR"});
    lock = ChooseText(value, {"Unlocked", "Locked", "Viterbi synchronised", "Frames detected"});
  }
  ok = ok && GetPolarisationText(&polarisation, context);

  if (connectHere) Connect(false);
  if (!ok) {
    text->clear();
    return false;
  }
  *text = "Receiver: " + type + " (" + identity + ")\r\nFirmware version: " + firmware +
          "\r\nSupported modes: " + modes + "\r\nMode: " + mode + "\r\nFrequency: " + frequency +
          "\r\nDownconverter: " + downconverter + "\r\nDownconverter offset: " + offset + "\r\nRF input: " + input +
          "\r\nDownconverter power: " + power + "\r\nData change edge: " + edge + "\r\nData true state: " + truth +
          "\r\nSignal: " + dbm + ", " + volts + "\r\nDemodulator status: " + lock + "\r\nPolarisation: " + polarisation;
  return true;
}
