/*
 * Exchanges named queries and settings with the receiver and takes the payload out of each framed
 * reply. CQuorumXRDReceiver does the transport and keeps the last payload with a read position;
 * CQuorumLRD200BReceiver maps settings to names and turns payloads into numbers, switches and
 * modes. That payload is shared state: its fields have to be read before the next command, which
 * wipes it. The status report chains many such queries under one connection.
 */
#include "devices/receivers/QuorumXRDReceiver.h"

#include "devices/receivers/ReceiverSettings.h"
#include "devices/receivers/ReceiverText.h"

namespace {

struct ModeCode {
  int mode;
  const char* code;
};

// MSLR stands for both 4 and 16, and a search by code gives 4, the first of them.
const ModeCode kModeCodes[] = {
    {0, "HRPT"},  {1, "CHRP"},  {3, "GVAR"},  {4, "MSLR"},  {5, "MSHR"}, {6, "GOLR"},  {7, "MTLR"},  {8, "MTHR"},
    {12, "METP"}, {13, "DMSP"}, {14, "CMLR"}, {15, "CMHR"}, {16, "MSLR"}, {18, "FY3"}, {26, "FY3C"}, {27, "GRHR"},
};

// The mode a code names, without the Electro distinction.
int ModeOfCode(const std::string& code) {
  for (const auto& c : kModeCodes)
    if (code == c.code) return c.mode;
  return -1;
}

const char* const kUnknown = "(unknown)";

// These names go out on the line, after "?" in a query and after "!" in a setting, so changing one
// changes the protocol.
const char* SettingName(CQuorumReceiver::Setting setting) {
  switch (setting) {
    case CQuorumReceiver::Setting::Mode: return "mode";
    case CQuorumReceiver::Setting::ClockPolarity: return "clock_polarity";
    case CQuorumReceiver::Setting::DataPolarity: return "data_polarity";
    case CQuorumReceiver::Setting::Frequency: return "frequency";
    case CQuorumReceiver::Setting::Offset: return "offset";
    case CQuorumReceiver::Setting::Input: return "input";
    case CQuorumReceiver::Setting::Power: return "dc_power";
  }
  return "";
}

}  // namespace

// Transport

CQuorumXRDReceiver::CQuorumXRDReceiver(int type, const CReceiverSettings* settings, int mode)
    : CQuorumReceiver(type, settings, mode) {}

bool CQuorumXRDReceiver::SendCommand(const std::string& command, int retries, std::string* payload,
                                     DWORD timeoutMs) {
  // Wiped before anything can fail, so that after a failed command GetNextField cannot hand out
  // fields of an earlier reply.
  m_sPayload.clear();
  m_nFieldPosition = -1;
  if (!OpenPortWithRetries(retries)) return false;

  std::string reply;
  const auto complete = [](const std::string& r, bool) { return IsReplyComplete(r); };
  // A time-out skips ParseReply and leaves the payload empty. A reply with a failure status still
  // has its payload copied out below, though the result is false.
  const bool success = Exchange(command, timeoutMs, 5, complete, &reply) && ParseReply(reply);
  if (payload) *payload = m_sPayload;
  return success;
}

// Exchange asks this after each poll, so it must stay false while the reply is still growing: CR
// LF has to be the last two characters. The status is not looked at, as a failure reply is
// complete too.
bool CQuorumXRDReceiver::IsReplyComplete(const std::string& reply) {
  return reply.size() >= 6 && reply[0] == '!' && reply.compare(reply.size() - 2, 2, "\r\n") == 0;
}

// Drops five characters in front and two behind. Of "!1abc0;1" with CR LF, ten characters, the
// three from position 5 remain: "0;1". The '1' at position 1 is what counts as success.
bool CQuorumXRDReceiver::ParseReply(const std::string& reply) {
  m_sPayload.clear();
  m_nFieldPosition = -1;
  if (!IsReplyComplete(reply)) return false;
  // The shortest reply, six characters, has an empty payload.
  if (reply.size() > 7) m_sPayload = reply.substr(5, reply.size() - 7);
  // Set for a failure status as well, so the fields of such a reply can be read too.
  m_nFieldPosition = 0;
  return reply[1] == '1';
}

// The position is -1 when nothing is left, and may equal the payload's length, which means an
// empty last field. "0;1" gives "0" and moves to 2, then gives "1" and moves to -1; the next call
// returns false. An empty payload yields one empty field, and "a;" yields "a" and an empty one.
// With a null field the call just skips ahead.
bool CQuorumXRDReceiver::GetNextField(std::string* field) {
  if (m_nFieldPosition < 0 || m_nFieldPosition > static_cast<int>(m_sPayload.size())) return false;
  auto end = m_sPayload.find(';', static_cast<std::size_t>(m_nFieldPosition));
  if (field) *field = m_sPayload.substr(m_nFieldPosition, end == std::string::npos ? std::string::npos : end - m_nFieldPosition);
  m_nFieldPosition = end == std::string::npos ? -1 : static_cast<int>(end + 1);
  return true;
}

// LRD-200B

CQuorumLRD200BReceiver::CQuorumLRD200BReceiver(const CReceiverSettings* settings, int mode)
    : CQuorumXRDReceiver(9, settings, mode) {}

std::string CQuorumLRD200BReceiver::CodeFromMode(int mode) {
  for (const auto& c : kModeCodes)
    if (c.mode == mode) return c.code;
  return std::string();
}

// ModeFromCode has dealt with "MSLR" before it calls this, so the mode 4 found here for that code
// does not hide mode 16.
int CQuorumLRD200BReceiver::PlainModeFromCode(const std::string& trimmed) const { return ModeOfCode(trimmed); }

// On success the read position is at the first field, ready for GetNextField; context is the
// number of tries at opening the port.
bool CQuorumLRD200BReceiver::Query(const char* name, DWORD context, std::string* payload) {
  return SendCommand(std::string("?") + name + "\r", static_cast<int>(context), payload);
}

// Leaves the position behind the first field, so a caller can go on to the rest with GetNextField.
bool CQuorumLRD200BReceiver::QueryFirstField(const char* name, DWORD context, std::string* field) {
  std::string payload;
  return Query(name, context, &payload) && GetNextField(field);
}

bool CQuorumLRD200BReceiver::QueryDouble(const char* name, DWORD context, double* value) {
  std::string payload;
  return Query(name, context, &payload) && ParseDecimal(payload, value);
}

bool CQuorumLRD200BReceiver::QueryInt(const char* name, DWORD context, int* value) {
  std::string payload;
  return Query(name, context, &payload) && ParseInteger(payload, value);
}

// The offset 1565 MHz goes out as "!offset:1565.000" and CR. The result is the status in the
// receiver's reply.
bool CQuorumLRD200BReceiver::Set(const std::string& name, const std::string& value, DWORD context) {
  return SendCommand("!" + name + ":" + value + "\r", static_cast<int>(context), nullptr);
}

bool CQuorumLRD200BReceiver::Send(Setting setting, const std::string& value, DWORD context) {
  return Set(SettingName(setting), value, context);
}

bool CQuorumLRD200BReceiver::QueryModeCode(std::string* code, DWORD context) {
  return QueryFirstField(SettingName(Setting::Mode), context, code);
}

bool CQuorumLRD200BReceiver::QueryNumber(Setting setting, double* value, DWORD context) {
  return QueryDouble(SettingName(setting), context, value);
}

// Any setting other than Input is read as the downconverter power, so call this for the two
// switches only.
bool CQuorumLRD200BReceiver::QuerySwitch(Setting setting, int* value, DWORD context) {
  return setting == Setting::Input ? GetInput(value, context) : GetDcPower(value, context);
}

bool CQuorumLRD200BReceiver::GetInput(int* value, DWORD context) { return value && QueryInt("input", context, value); }

// The power is set as 0 or 1 but read back as a word. A word other than ON or OFF gives -1 and
// still returns true, so ApplySimulatorAndInputs sees a difference and sends the wanted value.
bool CQuorumLRD200BReceiver::GetDcPower(int* value, DWORD context) {
  std::string field;
  if (!value || !QueryFirstField("dc_power", context, &field)) return false;
  *value = EqualsNoCase(TrimText(field), "ON") ? 1 : EqualsNoCase(TrimText(field), "OFF") ? 0 : -1;
  return true;
}

bool CQuorumLRD200BReceiver::ApplyOwnSettings(const CReceiverSettings* settings, bool onlyChanged, DWORD context) {
  const auto* own = dynamic_cast<const CQuorumLRD200BReceiverSettings*>(settings);
  // Settings of another class or receiver type count as success, without a command being sent.
  if (!own || !settings->IsReceiverType(m_nReceiverType)) return true;
  return ApplySimulatorAndInputs(own->m_nSimulator, own->m_nRFInput, own->m_nDownconverterPower, onlyChanged, context);
}

bool CQuorumLRD200BReceiver::GetStatusText(std::string* text, DWORD context) {
  return ComposeStatus(text, [&](std::string* status) {
    std::string type, part, serial, firmware, modes, mode, frequency, downconverter, offset, input, power, clock,
        data, dbm, volts, demod, rfLock, ifLock, current, bits[4], ebno, revision, polarisation, payload, field;
    int attenuator = 0, count = 0, state = 0, value = 0;
    double number = 0, ber = 0;

    auto firstField = [&](const char* name, std::string* out) {
      if (!QueryFirstField(name, context, &field)) return false;
      *out = TrimText(field);
      return true;
    };
    auto lockText = [&](const char* name, std::string* out) {
      if (!firstField(name, out)) return false;
      *out = EqualsNoCase(*out, "unlocked") ? "Unlocked" : EqualsNoCase(*out, "locked") ? "Locked" : kUnknown;
      return true;
    };

    // Each step runs only while ok holds, so the first failure ends the queries and the report.
    bool ok = GetReceiverTypeText(&type);
    // The order of the fields is fixed: part number, serial number, firmware. A reply with fewer
    // than three fails the report.
    ok = ok && Query("product_info", context, &payload) && GetNextField(&part) && GetNextField(&serial) &&
         GetNextField(&firmware);
    if (ok && (ok = Query("mode_list", context, &payload))) {
      // No command may be sent inside this loop, as it would replace the payload being split.
      // Codes without a mode are left out, and MSLR is listed as mode 4 whatever the Electro flag
      // says.
      while (GetNextField(&field)) {
        int m = ModeOfCode(TrimText(field));
        if (m < 0) continue;
        if (!modes.empty()) modes += ", ";
        modes += ModeName(m);
      }
    }
    ok = ok && GetModeText(&mode, context) && GetFrequencyText(&frequency, context) &&
         GetDownconverterText(&downconverter, context) && GetDownconverterFrequencyText(&offset, context);
    if (ok && (ok = QueryInt("input", context, &value))) input = value == 0 ? "0" : value == 1 ? "1" : kUnknown;
    ok = ok && QueryInt("attenuator", context, &attenuator);
    if (ok && (ok = GetDcPower(&value, context))) power = ChooseText(value, {"Off", "On"});
    if (ok && (ok = QueryInt("clock_polarity", context, &value)))
      clock = value == 0 ? "0\u00B0" : value == 180 ? "180\u00B0" : kUnknown;
    if (ok && (ok = firstField("data_polarity", &data)))
      data = EqualsNoCase(data, "normal") ? "Normal" : EqualsNoCase(data, "invert") ? "Invert" : kUnknown;
    if (ok && (ok = QueryDouble("rssi_dbm", context, &number))) dbm = FormatFixed(number, 1) + "dBm";
    if (ok && (ok = QueryDouble("rssi_volts", context, &number))) volts = FormatFixed(number, 3) + "V";
    ok = ok && QueryInt("rssi_count", context, &count);
    if (ok && (ok = firstField("demod_status", &demod))) {
      value = IndexOfText(demod, {"UL", "LK", "VS", "FR"});
      demod = ChooseText(value, {"Unlocked", "Carrier locked", "Viterbi synchronised", "Frames detected"});
    }
    ok = ok && lockText("rf_lo_lk", &rfLock) && lockText("if_lo_lk", &ifLock);
    if (ok && (ok = firstField("dc_current", &current)))
      current = EqualsNoCase(current, "ok") ? "OK" : EqualsNoCase(current, "over current") ? "Over current" : kUnknown;
    if (ok && (ok = Query("demod_status_bits", context, &payload))) {
      static const char* const letters[] = {"C", "S", "V", "F"};
      static const char* const on[] = {"Carrier locked", "Symbol locked", "Viterbi locked", "Frame synced"};
      static const char* const off[] = {"Carrier unlocked", "Symbol unlocked", "Viterbi unlocked", "Not frame synced"};
      // Needs four fields, in the order of the letters. A field equal to its letter means on,
      // anything else off: "C;S;-;-" reads as carrier locked, symbol locked, Viterbi unlocked, not
      // frame synced.
      for (int i = 0; i < 4 && ok; ++i) {
        ok = GetNextField(&field);
        bits[i] = EqualsNoCase(TrimText(field), letters[i]) ? on[i] : off[i];
      }
    }
    // Read as hexadecimal and printed that way again: "1F" becomes 31 and then 0x1F.
    ok = ok && Query("demod_state", context, &payload) && ParseInteger(payload, &state, 16);
    if (ok && (ok = QueryDouble("rx_ebno", context, &number))) ebno = FormatFixed(number, 1) + "dBm";
    ok = ok && QueryDouble("rx_ber", context, &ber);
    // Takes the payload unsplit, so a ';' in it stays in the report.
    if (ok && (ok = Query("demod_rev", context, &payload))) revision = payload;
    ok = ok && GetPolarisationText(&polarisation, context);

    if (!ok) return false;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(state));
    *status = "Receiver: " + type + "\r\nPart number: " + part + "\r\nSerial number: " + serial +
              "\r\nFirmware revision: " + firmware + "\r\nSupported modes: " + modes + "\r\nMode: " + mode +
              "\r\nFrequency: " + frequency + "\r\nDownconverter: " + downconverter + "\r\nDownconverter offset: " +
              offset + "\r\nRF input: " + input + "\r\nInput attenuator value: " + std::to_string(attenuator) +
              "\r\nDownconverter power: " + power + "\r\nClock polarity: " + clock + "\r\nData polarity: " + data +
              "\r\nSignal: " + dbm + ", " + volts + ", " + std::to_string(count) + "\r\nDemodulator status: " + demod +
              "\r\nLO synthesiser status: RF " + rfLock + ", IF " + ifLock + "\r\nDownconverter current: " + current +
              "\r\nDemodulator status bits: " + bits[0] + ", " + bits[1] + ", " + bits[2] + ", " + bits[3] +
              "\r\nDemodulator internal state: " + hex + "\r\nReceived signal: " + ebno +
              "\r\nBit error rate: " + FormatFixed(ber, 10) + "\r\nDemodulator revision: " + revision +
              "\r\nPolarisation: " + polarisation;
    return true;
  });
}
