/*
 * Turns receiver settings and queries into short serial commands and the replies back into
 * numbers, modes or text. The hooks that CQuorumReceiver calls pick one letter per setting and end
 * in SendCommand, which puts "b" in front, opens the port and leaves the waiting to Exchange. On
 * that path the context argument becomes the number of tries at opening the port. The status
 * report runs its queries inside ComposeStatus, so one connection serves them all.
 */
#include "devices/receivers/QuorumMetComReceiver.h"

#include "devices/receivers/ReceiverSettings.h"
#include "devices/receivers/ReceiverText.h"

namespace {

struct ModeLetter {
  int mode;
  char letter;
  const char* name;
};

// Modes 4 and 16 share the letter '7' and the name MSLR, so a search by either stops at 4, and the
// Electro flag has to tell them apart.
const ModeLetter kModeLetters[] = {
    {0, '3', "HRPT"},  {1, '5', "CHRP"},  {3, '0', "GVAR"},  {4, '7', "MSLR"},  {5, '6', "MSHR"},
    {6, '8', "GOLR"},  {7, '9', "MTLR"},  {8, 'a', "MTHR"},  {12, 'b', "METP"}, {13, '2', "DMSP"},
    {14, 'd', "CMLR"}, {15, 'e', "CMHR"}, {16, '7', "MSLR"}, {27, 'f', "GRHR"},
};

const char* const kUnknown = "(unknown)";

// The letter of each setting; its query is "s" and the same letter.
char SettingLetter(CQuorumReceiver::Setting setting) {
  switch (setting) {
    case CQuorumReceiver::Setting::Mode: return 'm';
    case CQuorumReceiver::Setting::ClockPolarity: return 'c';
    case CQuorumReceiver::Setting::DataPolarity: return 'd';
    case CQuorumReceiver::Setting::Frequency: return 'f';
    case CQuorumReceiver::Setting::Offset: return 'o';
    case CQuorumReceiver::Setting::Input: return 'i';
    case CQuorumReceiver::Setting::Power: return 'p';
  }
  return '\0';
}

std::string QueryOf(CQuorumReceiver::Setting setting) { return std::string("s") + SettingLetter(setting) + "\r"; }

}  // namespace

CQuorumMetComReceiver::CQuorumMetComReceiver(const CReceiverSettings* settings, int mode)
    : CQuorumReceiver(1, settings, mode) {}

char CQuorumMetComReceiver::ModeToCharacter(int mode) {
  for (const auto& m : kModeLetters)
    if (m.mode == mode) return m.letter;
  return '\0';
}

int CQuorumMetComReceiver::ModeFromCharacter(char letter) const {
  // Has to come before the search, which would find mode 4 first and never give 16.
  if (letter == '7') return IsElectro() ? 16 : 4;
  for (const auto& m : kModeLetters)
    if (m.letter == letter) return m.mode;
  return -1;
}

// An empty string marks a mode without a letter; CQuorumReceiver::SetMode tests for it and refuses
// the mode.
std::string CQuorumMetComReceiver::ModeCode(int mode) const {
  const char letter = ModeToCharacter(mode);
  return letter == '\0' ? std::string() : std::string(1, letter);
}

// Matches the mode's name, not its letter. ModeFromCode answers "MSLR" itself before it calls
// this.
int CQuorumMetComReceiver::PlainModeFromCode(const std::string& trimmed) const {
  for (const auto& m : kModeLetters)
    if (trimmed == m.name) return m.mode;
  return -1;
}

bool CQuorumMetComReceiver::SendCommand(const std::string& command, int retries, std::string* reply, bool multiLine,
                                        DWORD timeoutMs) {
  if (!OpenPortWithRetries(retries)) return false;

  std::string text;
  // Asked after each poll; grew tells whether bytes came in since the last one. A lone k or x ends
  // the wait without a CR. A one-line reply ends at its CR, but in a list each line ends so, and
  // only a poll that brings nothing new after a CR shows that the list is over.
  const auto complete = [multiLine](const std::string& t, bool grew) {
    const bool endsWithCr = !t.empty() && t.back() == '\r';
    return t == "k" || t == "x" || (endsWithCr && (!multiLine || !grew));
  };
  // The longer poll for lists gives the next line time to arrive, so that a short gap is not taken
  // for the end.
  if (!Exchange("b" + command, timeoutMs, multiLine ? 25 : 5, complete, &text)) return false;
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

// Looks at the first character only: "1" and CR gives 1. An empty reply or a refusal gives false
// and leaves value alone.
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

// Mode 0 goes out as "bm3" and CR: the m is added here, the CR in Set and the b in SendCommand.
bool CQuorumMetComReceiver::Send(Setting setting, const std::string& value, DWORD context) {
  return Set(SettingLetter(setting) + value, context);
}

bool CQuorumMetComReceiver::QueryModeCode(std::string* code, DWORD context) {
  return QueryLine(QueryOf(Setting::Mode).c_str(), context, code);
}

bool CQuorumMetComReceiver::QueryNumber(Setting setting, double* value, DWORD context) {
  return QueryDouble(QueryOf(setting).c_str(), context, value);
}

bool CQuorumMetComReceiver::QuerySwitch(Setting setting, int* value, DWORD context) {
  return QueryDigit(QueryOf(setting).c_str(), context, value);
}

bool CQuorumMetComReceiver::SetSignalDisplay(int value, DWORD context) {
  if (value < 0 || value > 2) return false;
  return Set("r" + std::to_string(value), context);
}

bool CQuorumMetComReceiver::ApplyOwnSettings(const CReceiverSettings* settings, bool onlyChanged, DWORD context) {
  const auto* own = dynamic_cast<const CQuorumMetComReceiverSettings*>(settings);
  // Settings for another receiver type are not an error; there is nothing of this class in them to
  // apply.
  if (!own || !settings->IsReceiverType(m_nReceiverType)) return true;
  const bool ok =
      ApplySimulatorAndInputs(own->m_nSimulator, own->m_nRFInput, own->m_nDownconverterPower, onlyChanged, context);
  // Sent even with onlyChanged, as the current value is not queried, and called before ok is
  // tested so that an earlier failure does not skip it.
  return SetSignalDisplay(own->m_nSignalDisplay, context) && ok;
}

bool CQuorumMetComReceiver::GetStatusText(std::string* text, DWORD context) {
  return ComposeStatus(text, [&](std::string* status) {
    std::string type, identity, firmware, modes, mode, frequency, downconverter, offset, input, power, edge, truth,
        dbm, volts, lock, polarisation, reply;
    int value = 0;
    double number = 0;

    // From here on ok carries a failure forward: once it is false no further query is sent, and
    // the whole report is dropped.
    bool ok = GetReceiverTypeText(&type) && QueryLine("?t\r", context, &identity);
    ok = ok && QueryLine("?r\r", context, &firmware);
    // Each line stands for one mode, told by its first character. Empty stretches between CR and
    // LF are passed over, as are letters without a mode: "3", CR, "5", CR adds HRPT and then
    // CHRPT.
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
      // The place of the code in this list picks the text in the next one, so both must keep the
      // same order.
      value = IndexOfText(lock, {"UL", "LK", "VS", "FR"});
      lock = ChooseText(value, {"Unlocked", "Locked", "Viterbi synchronised", "Frames detected"});
    }
    ok = ok && GetPolarisationText(&polarisation, context);

    if (!ok) return false;
    *status = "Receiver: " + type + " (" + identity + ")\r\nFirmware version: " + firmware +
              "\r\nSupported modes: " + modes + "\r\nMode: " + mode + "\r\nFrequency: " + frequency +
              "\r\nDownconverter: " + downconverter + "\r\nDownconverter offset: " + offset + "\r\nRF input: " + input +
              "\r\nDownconverter power: " + power + "\r\nData change edge: " + edge + "\r\nData true state: " + truth +
              "\r\nSignal: " + dbm + ", " + volts + "\r\nDemodulator status: " + lock +
              "\r\nPolarisation: " + polarisation;
    return true;
  });
}
