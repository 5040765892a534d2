#include "devices/receivers/QuorumXRDReceiver.h"

#include <chrono>
#include <thread>

#include "devices/receivers/ReceiverSettings.h"
#include "devices/receivers/ReceiverText.h"

namespace {

using Clock = std::chrono::steady_clock;

struct ModeCode {
  int mode;
  const char* code;
};

const ModeCode kModeCodes[] = {
    {0, "HRPT"},  {1, "CHRP"},  {3, "GVAR"},  {4, "MSLR"},  {5, "MSHR"}, {6, "GOLR"},  {7, "MTLR"},  {8, "MTHR"},
    {12, "METP"}, {13, "DMSP"}, {14, "CMLR"}, {15, "CMHR"}, {16, "MSLR"}, {18, "FY3"}, {26, "FY3C"}, {27, "GRHR"},
};

// The mode a code names, without the Electro distinction.
int PlainModeFromCode(const std::string& code) {
  for (const auto& c : kModeCodes)
    if (code == c.code) return c.mode;
  return -1;
}

const char* const kUnknown = "(unknown)";

}  // namespace

// Transport

CQuorumXRDReceiver::CQuorumXRDReceiver(int type, const CReceiverSettings* settings, int mode)
    : CReceiver(type, settings, mode) {
  UseQuorumLine();
}

CQuorumXRDReceiver::~CQuorumXRDReceiver() { ClosePort(true); }

void CQuorumXRDReceiver::SetDefaults() {
  CReceiver::SetDefaults();
  UseQuorumLine();
}

bool CQuorumXRDReceiver::SendCommand(const std::string& command, int retries, std::string* payload,
                                     DWORD timeoutMs) {
  m_sPayload.clear();
  m_nFieldPosition = -1;
  if (!OpenPortWithRetries(retries)) return false;

  m_port.PurgeReceive();
  m_port.PurgeTransmit();
  m_port.Write(command.data(), static_cast<UINT>(command.size()));
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  bool success = false;
  std::string reply;
  if (m_port.GetLastError() == 0) {
    for (;;) {
      LONG waiting = m_port.GetReceiveCount();
      if (waiting < 0) break;
      if (waiting > 0) {
        std::string chunk(static_cast<std::size_t>(waiting), '\0');
        chunk.resize(m_port.Read(chunk.data(), static_cast<UINT>(chunk.size())));
        reply += chunk;
        if (IsReplyComplete(reply)) {
          success = ParseReply(reply);
          break;
        }
      }
      if (Clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ClosePort(false);
  if (payload) *payload = m_sPayload;
  return success;
}

bool CQuorumXRDReceiver::IsReplyComplete(const std::string& reply) {
  return reply.size() >= 6 && reply[0] == '!' && reply.compare(reply.size() - 2, 2, "\r\n") == 0;
}

bool CQuorumXRDReceiver::ParseReply(const std::string& reply) {
  m_sPayload.clear();
  m_nFieldPosition = -1;
  if (!IsReplyComplete(reply)) return false;
  // The shortest reply, six characters, has an empty payload.
  if (reply.size() > 7) m_sPayload = reply.substr(5, reply.size() - 7);
  m_nFieldPosition = 0;
  return reply[1] == '1';
}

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

void CQuorumLRD200BReceiver::SetDefaults() {
  CQuorumXRDReceiver::SetDefaults();
  m_bElectro = false;
  m_nRememberedInput = 0;
  m_nRememberedPower = 0;
}

std::string CQuorumLRD200BReceiver::CodeFromMode(int mode) {
  for (const auto& c : kModeCodes)
    if (c.mode == mode) return c.code;
  return std::string();
}

int CQuorumLRD200BReceiver::ModeFromCode(const std::string& code) {
  const std::string trimmed = TrimText(code);
  if (trimmed == "MSLR") return m_bElectro ? 16 : 4;
  m_bElectro = false;
  return PlainModeFromCode(trimmed);
}

bool CQuorumLRD200BReceiver::Query(const char* name, DWORD context, std::string* payload) {
  return SendCommand(std::string("?") + name + "\r", static_cast<int>(context), payload);
}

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

bool CQuorumLRD200BReceiver::Set(const std::string& name, const std::string& value, DWORD context) {
  return SendCommand("!" + name + ":" + value + "\r", static_cast<int>(context), nullptr);
}

bool CQuorumLRD200BReceiver::SetMode(int mode, DWORD context) {
  m_bElectro = false;
  const bool accepted = (mode >= 0 && mode <= 1) || (mode >= 3 && mode <= 8) || (mode >= 12 && mode <= 18) ||
                        mode == 26 || mode == 27;
  const std::string code = CodeFromMode(mode);
  const int previous = m_nMode;
  // A mode without a code (17) is refused before it is stored.
  if (!accepted || code.empty() || !CReceiver::SetMode(mode, context)) return false;
  if (!Set("mode", code, context)) {
    // The receiver did not take the mode, so the stored one stays.
    m_nMode = previous;
    UpdateLOFrequency();
    return false;
  }
  if (mode == 16) m_bElectro = true;
  bool ok = Set("clock_polarity", "1", context);
  ok = Set("data_polarity", "1", context) && ok;
  if (m_dLOFrequency > 0) ok = SetOffset(m_dLOFrequency, context) && ok;
  return ok;
}

bool CQuorumLRD200BReceiver::GetMode(int* mode, DWORD context) {
  std::string code;
  if (!mode || !QueryFirstField("mode", context, &code)) return false;
  m_nMode = ModeFromCode(code);
  *mode = m_nMode;
  return true;
}

bool CQuorumLRD200BReceiver::SetDownconverter(int type, DWORD context) {
  if (!CReceiver::SetDownconverter(type, context)) return false;
  return m_dLOFrequency > 0 ? SetOffset(m_dLOFrequency, context) : true;
}

bool CQuorumLRD200BReceiver::GetDownconverterFrequency(double* mhz, DWORD context) {
  return mhz && QueryDouble("offset", context, mhz);
}

bool CQuorumLRD200BReceiver::SetFrequency(double mhz, DWORD context) {
  m_dFrequency = mhz;
  return Set("frequency", FormatFixed(mhz, 3), context);
}

bool CQuorumLRD200BReceiver::GetFrequency(double* mhz, DWORD context) {
  double value = 0;
  if (!mhz || !QueryDouble("frequency", context, &value)) return false;
  m_dFrequency = value;
  *mhz = value;
  return true;
}

bool CQuorumLRD200BReceiver::SetOffset(double mhz, DWORD context) {
  if (!(mhz > 0)) return false;
  return Set("offset", FormatFixed(mhz, 3), context);
}

bool CQuorumLRD200BReceiver::SetInput(int value, DWORD context, bool temporary) {
  if (value != 0 && value != 1) return false;
  if (!Set("input", std::to_string(value), context)) return false;
  if (!temporary) m_nRememberedInput = value;
  return true;
}

bool CQuorumLRD200BReceiver::SetDcPower(int value, DWORD context, bool temporary) {
  if (value != 0 && value != 1) return false;
  if (!Set("dc_power", std::to_string(value), context)) return false;
  if (!temporary) m_nRememberedPower = value;
  return true;
}

bool CQuorumLRD200BReceiver::GetInput(int* value, DWORD context) { return value && QueryInt("input", context, value); }

bool CQuorumLRD200BReceiver::GetDcPower(int* value, DWORD context) {
  std::string field;
  if (!value || !QueryFirstField("dc_power", context, &field)) return false;
  *value = EqualsNoCase(TrimText(field), "ON") ? 1 : EqualsNoCase(TrimText(field), "OFF") ? 0 : -1;
  return true;
}

bool CQuorumLRD200BReceiver::SetSimulator(int value, DWORD context) {
  bool first, second;
  if (value) {
    first = SetInput(1, context, true);
    second = SetDcPower(1, context, true);
  } else {
    first = SetDcPower(m_nRememberedPower, context, true);
    second = SetInput(m_nRememberedInput, context, true);
  }
  return first && second && CReceiver::SetSimulator(value, context);
}

bool CQuorumLRD200BReceiver::ApplySettings(int mode, const CReceiverSettings* settings, bool onlyChanged, DWORD context) {
  return ApplyQuorumSettings(mode, settings, onlyChanged, context, [&] {
    const auto* own = dynamic_cast<const CQuorumLRD200BReceiverSettings*>(settings);
    if (!own || !settings->IsReceiverType(m_nReceiverType)) return true;
    bool ok = true;
    int value = 0;
    if (!onlyChanged || (GetSimulator(&value, context) && value != own->m_nSimulator))
      ok = SetSimulator(own->m_nSimulator, context) && ok;
    if (own->m_nSimulator == 0) {
      if (!onlyChanged || (GetInput(&value, context) && value != own->m_nRFInput))
        ok = SetInput(own->m_nRFInput, context, false) && ok;
      if (!onlyChanged || (GetDcPower(&value, context) && value != own->m_nDownconverterPower))
        ok = SetDcPower(own->m_nDownconverterPower, context, false) && ok;
    }
    return ok;
  });
}

bool CQuorumLRD200BReceiver::GetStatusText(std::string* text, DWORD context) {
  if (!text) return false;
  const bool connectHere = !m_bConnected;
  if (connectHere && !Connect(true)) {
    Connect(false);
    text->clear();
    return false;
  }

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

  bool ok = GetReceiverTypeText(&type);
  ok = ok && Query("product_info", context, &payload) && GetNextField(&part) && GetNextField(&serial) &&
       GetNextField(&firmware);
  if (ok && (ok = Query("mode_list", context, &payload))) {
    while (GetNextField(&field)) {
      int m = PlainModeFromCode(TrimText(field));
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
    for (int i = 0; i < 4 && ok; ++i) {
      ok = GetNextField(&field);
      bits[i] = EqualsNoCase(TrimText(field), letters[i]) ? on[i] : off[i];
    }
  }
  ok = ok && Query("demod_state", context, &payload) && ParseInteger(payload, &state, 16);
  if (ok && (ok = QueryDouble("rx_ebno", context, &number))) ebno = FormatFixed(number, 1) + "dBm";
  ok = ok && QueryDouble("rx_ber", context, &ber);
  if (ok && (ok = Query("demod_rev", context, &payload))) revision = payload;
  ok = ok && GetPolarisationText(&polarisation, context);

  if (connectHere) Connect(false);
  if (!ok) {
    text->clear();
    return false;
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(state));
  *text = "Receiver: " + type + "\r\nPart number: " + part + "\r\nSerial number: " + serial +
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
}
