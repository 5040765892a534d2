/*
 * Keeps receiver settings in memory, moves them to and from the registry and answers which
 * down-converter goes with which mode. The base class handles the common values and calls virtual
 * hooks for the extra ones, so one read and one write routine serve every receiver type here.
 * Defaults are laid down in layers: common values first, then those of the mode, then those of the
 * receiver type, and a later layer may overwrite an earlier one. The two factories at the end turn
 * a type number into the matching class.
 */
#include "devices/receivers/ReceiverSettings.h"

#include "devices/receivers/Receiver.h"
#include "devices/receivers/ReceiverText.h"
#include "station/RegistryHelpers.h"

namespace {

bool InList(int value, std::initializer_list<int> list) {
  for (int v : list)
    if (v == value) return true;
  return false;
}

// The current value doubles as the default, so a failed read leaves the setting as it was.
void ReadInt(HKEY key, const char* name, int* value) {
  DWORD v = static_cast<DWORD>(*value);
  if (RegistryReadDword(key, name, &v, v) == ERROR_SUCCESS) *value = static_cast<int>(v);
}

// The cast to DWORD is undone by the cast in ReadInt, so a negative number survives the round
// trip: -1 is stored as 0xFFFFFFFF and read back as -1.
bool WriteInt(HKEY key, const char* name, int value) {
  return RegistryWriteDword(key, name, static_cast<DWORD>(value)) == ERROR_SUCCESS;
}

}  // namespace

// CSettings::Reset is not run on this path, whereas the constructor with a mode does run it.
CReceiverSettings::CReceiverSettings(int type) : m_nReceiverType(type) { SetDefaults(false); }

// While a base constructor runs, overrides in derived classes are out of reach, so the call names
// this class's version outright. Derived constructors therefore have to apply their own defaults
// afterwards.
CReceiverSettings::CReceiverSettings(int type, int mode) : m_nReceiverType(type) {
  CReceiverSettings::SetDefaultsForMode(mode);
}

// Not virtual, and it knows only the common values. A class with extra values must restore them
// after this call, because m_nSignalDisplay is put back to 0 here even for a type that prefers
// another default.
void CReceiverSettings::SetDefaults(bool resetBase) {
  if (resetBase) CSettings::Reset();
  m_sPort.clear();
  m_sDownconverterPort.clear();
  m_dFrequency = 0.0;
  m_nDownconverter = 2;
  m_nPolarisation = 1;
  m_nSimulator = 0;
  m_nDataRatePreset = 0;
  m_nHousekeeping = 1;
  m_nSignalDisplay = 0;
  m_nSignalDisplayPosition = 0;
}

// A mode missing from the table keeps the common defaults of frequency 0.0 and preset 0. Mode 5
// gives 1695.15 with preset 0, while mode 14 changes only the preset, to 1.
void CReceiverSettings::SetDefaultsForMode(int mode) {
  SetDefaults(true);
  struct ModeDefault {
    int mode;
    double frequency;
    int preset;
  };
  static const ModeDefault table[] = {
      {4, 1691.0, 0},  {5, 1695.15, 0}, {6, 1691.0, 0},  {7, 1691.0, 0},  {8, 1687.1, 0},
      {11, 137.1, 0},  {14, 0.0, 1},    {16, 1691.0, 0}, {17, 1691.0, 3}, {27, 1694.1, 3},
  };
  for (const auto& d : table)
    if (d.mode == mode) {
      m_dFrequency = d.frequency;
      m_nDataRatePreset = d.preset;
    }
}

// Takes the common values from settings of any receiver type, but keeps its own m_nReceiverType
// and its place in the signal display enumeration. A null pointer, a foreign CSettings class or
// the object itself changes nothing.
CSettings* CReceiverSettings::CopyFrom(const CSettings* other) {
  const auto* o = dynamic_cast<const CReceiverSettings*>(other);
  if (!o || o == this) return this;
  m_sPort = o->m_sPort;
  m_sDownconverterPort = o->m_sDownconverterPort;
  m_dFrequency = o->m_dFrequency;
  m_nDownconverter = o->m_nDownconverter;
  m_nPolarisation = o->m_nPolarisation;
  m_nSimulator = o->m_nSimulator;
  m_nDataRatePreset = o->m_nDataRatePreset;
  m_nHousekeeping = o->m_nHousekeeping;
  m_nSignalDisplay = o->m_nSignalDisplay;
  return this;
}

void CReceiverSettings::Reset() { SetDefaults(true); }

bool CReceiverSettings::ReadFromRegistry(HKEY root, const std::string& subkey, bool resetFirst, HKEY openKey) {
  HKEY key = OpenKey(root, subkey, openKey);
  if (!key) return false;
  // Resetting before reading means that values absent from the key end up as defaults; without it
  // they keep what the object held. ResetExtraValues must come second, since it may replace a
  // common default such as m_nSignalDisplay.
  if (resetFirst) {
    SetDefaults(true);
    ResetExtraValues();
  }
  RegistryReadString(key, "Port", &m_sPort, m_sPort);
  RegistryReadString(key, "Downconverter port", &m_sDownconverterPort, m_sDownconverterPort);
  std::string text;
  // The frequency is stored as text, and the fallback has the same format as the one
  // WriteToRegistry uses. The limits come from virtual methods and are inclusive: with the base
  // limits 9999.975 is accepted, while 10000 leaves m_dFrequency alone.
  if (RegistryReadString(key, "Frequency", &text, FormatFixed(m_dFrequency, 4)) == ERROR_SUCCESS) {
    double mhz = 0;
    // A value outside what the receiver can tune keeps the current one.
    if (ParseDecimal(text, &mhz) && mhz >= GetMinimumFrequency() && mhz <= GetMaximumFrequency()) m_dFrequency = mhz;
  }
  ReadInt(key, "Downconverter", &m_nDownconverter);
  ReadInt(key, "Polarisation", &m_nPolarisation);
  ReadInt(key, "Simulator", &m_nSimulator);
  ReadInt(key, "Data rate preset", &m_nDataRatePreset);
  ReadInt(key, "Housekeeping", &m_nHousekeeping);
  ReadInt(key, "Signal display", &m_nSignalDisplay);
  ReadExtraValues(key);
  // The second argument tells CloseKey whether the key was handed in by the caller or opened here.
  CloseKey(key, openKey != nullptr);
  return true;
}

bool CReceiverSettings::WriteToRegistry(HKEY root, const std::string& subkey, HKEY openKey) {
  HKEY key = OpenKey(root, subkey, openKey);
  if (!key) return false;
  // Every value is written even after a failure, so that as much as can be
  // is kept; the caller still hears that the set is incomplete.
  bool ok = RegistryWriteString(key, "Port", m_sPort) == ERROR_SUCCESS;
  // The write stands to the left of && on purpose. With ok first, one earlier failure would
  // short-circuit and skip the remaining writes.
  ok = RegistryWriteString(key, "Downconverter port", m_sDownconverterPort) == ERROR_SUCCESS && ok;
  ok = RegistryWriteString(key, "Frequency", FormatFixed(m_dFrequency, 4)) == ERROR_SUCCESS && ok;
  ok = WriteInt(key, "Downconverter", m_nDownconverter) && ok;
  ok = WriteInt(key, "Polarisation", m_nPolarisation) && ok;
  ok = WriteInt(key, "Simulator", m_nSimulator) && ok;
  ok = WriteInt(key, "Data rate preset", m_nDataRatePreset) && ok;
  ok = WriteInt(key, "Housekeeping", m_nHousekeeping) && ok;
  ok = WriteInt(key, "Signal display", m_nSignalDisplay) && ok;
  ok = WriteExtraValues(key) && ok;
  CloseKey(key, openKey != nullptr);
  return ok;
}

// Table of the modes each down-converter type can serve; types without a row serve none. For
// example, type 4 takes mode 5 but not mode 12. Modes 19 to 25 appear only under type 13, and
// modes 10 and 11 under no type.
bool CReceiverSettings::DownconverterSupportsMode(int downconverter, int mode) const {
  switch (downconverter) {
    case 0: return InList(mode, {0, 1, 2, 4, 6, 7, 9, 12, 14, 16, 18, 26, 27});
    case 2: return (mode >= 0 && mode <= 9) || mode == 12 || (mode >= 14 && mode <= 18) || mode == 26 || mode == 27;
    case 4: return (mode >= 3 && mode <= 9) || (mode >= 14 && mode <= 17) || mode == 27;
    case 6: return (mode >= 0 && mode <= 9) || (mode >= 12 && mode <= 18) || mode == 26 || mode == 27;
    case 7:
    case 8:
    case 11:
    case 12: return (mode >= 3 && mode <= 8) || (mode >= 14 && mode <= 17) || mode == 27;
    case 9: return InList(mode, {0, 1, 2, 4, 6, 7, 12, 13, 14, 16, 18, 26, 27});
    case 10: return InList(mode, {0, 1, 2, 4, 6, 7, 12, 14, 16, 18, 26, 27});
    case 13: return mode >= 19 && mode <= 25;
    default: return false;
  }
}

// The base has no names to offer, so any value reads as unknown, yet the call succeeds. Only a
// null pointer makes it fail.
bool CReceiverSettings::GetSignalDisplayName(std::string* name, int) const {
  if (!name) return false;
  *name = "(unknown)";
  return true;
}

// A null receiver matches nothing. The comparison goes through the virtual IsReceiverType, so a
// derived class can accept more than one type.
bool CReceiverSettings::MatchesReceiver(const CReceiver* receiver) const {
  return receiver && IsReceiverType(receiver->GetReceiverType());
}

bool CReceiverSettings::UsesSerialPort() const { return ReceiverUsesSerialPort(m_nReceiverType); }

// Rewinds the position and lets the virtual GetNextSignalDisplay deliver the first value. Callers
// continue with GetNextSignalDisplay until it returns -1; a type without signal displays returns
// -1 at once.
int CReceiverSettings::GetFirstSignalDisplay() {
  m_nSignalDisplayPosition = 0;
  return GetNextSignalDisplay();
}

// MetCom

namespace {

// Narrows the base table to the down-converters usable with Quorum receivers. Type 13 with mode 20
// passes the base table but is refused here.
bool QuorumDownconverterSupportsMode(const CReceiverSettings& s, int downconverter, int mode) {
  if (!(downconverter == 0 || downconverter == 2 || downconverter == 4 || (downconverter >= 6 && downconverter <= 12)))
    return false;
  // The qualified name bypasses virtual dispatch. A plain call would land in the override that
  // called this function and recurse without end.
  return s.CReceiverSettings::DownconverterSupportsMode(downconverter, mode);
}

// Copies the two extra values only when the source has the same class as the target. Between
// MetCom and LRD-200B settings the cast yields null, so just the common values carry over.
template <class T>
void CopyQuorumExtras(T* self, const CSettings* other) {
  if (const auto* o = dynamic_cast<const T*>(other)) {
    self->m_nRFInput = o->m_nRFInput;
    self->m_nDownconverterPower = o->m_nDownconverterPower;
  }
}

}  // namespace

// The base constructor has left m_nSignalDisplay at 0, so the MetCom default of 2, "Numeric", is
// set afterwards.
CQuorumMetComReceiverSettings::CQuorumMetComReceiverSettings() : CReceiverSettings(1) { m_nSignalDisplay = 2; }

CQuorumMetComReceiverSettings::CQuorumMetComReceiverSettings(int mode) : CReceiverSettings(1, mode) {
  m_nSignalDisplay = 2;
  if (DownconverterSupportsMode(2, mode)) m_nDownconverter = 2;
}

CSettings* CQuorumMetComReceiverSettings::CopyFrom(const CSettings* other) {
  CReceiverSettings::CopyFrom(other);
  CopyQuorumExtras(this, other);
  return this;
}

// The order matters: the base reset sets the signal display to 0 and ResetExtraValues then returns
// it to 2.
void CQuorumMetComReceiverSettings::Reset() {
  CReceiverSettings::Reset();
  ResetExtraValues();
}

void CQuorumMetComReceiverSettings::SetDefaultsForMode(int mode) {
  CReceiverSettings::SetDefaultsForMode(mode);
  ResetExtraValues();
  if (DownconverterSupportsMode(2, mode)) m_nDownconverter = 2;
}

bool CQuorumMetComReceiverSettings::DownconverterSupportsMode(int downconverter, int mode) const {
  return QuorumDownconverterSupportsMode(*this, downconverter, mode);
}

// Hands out 0, 1 and 2 on successive calls, then parks the position at 3 and answers -1 until the
// enumeration is rewound.
int CQuorumMetComReceiverSettings::GetNextSignalDisplay() {
  if (m_nSignalDisplayPosition < 0 || m_nSignalDisplayPosition > 2) {
    m_nSignalDisplayPosition = 3;
    return -1;
  }
  return m_nSignalDisplayPosition++;
}

bool CQuorumMetComReceiverSettings::GetSignalDisplayName(std::string* name, int value) const {
  if (!name) return false;
  static const char* const names[] = {"dBm", "Voltage", "Numeric"};
  *name = value >= 0 && value <= 2 ? names[value] : "(unknown)";
  return true;
}

void CQuorumMetComReceiverSettings::ReadExtraValues(HKEY key) {
  ReadInt(key, "RF input", &m_nRFInput);
  ReadInt(key, "Downconverter power", &m_nDownconverterPower);
}

bool CQuorumMetComReceiverSettings::WriteExtraValues(HKEY key) {
  bool ok = WriteInt(key, "RF input", m_nRFInput);
  // The second value is written even if the first failed, and the result still reports either
  // failure.
  return WriteInt(key, "Downconverter power", m_nDownconverterPower) && ok;
}

void CQuorumMetComReceiverSettings::ResetExtraValues() {
  m_nRFInput = 0;
  m_nDownconverterPower = 0;
  m_nSignalDisplay = 2;
}

// GTI

namespace {
constexpr double kGtiFrequency = 1685.7;
}

// Replaces the 0.0 left by the common defaults with the GTI frequency.
CGTIReceiverSettings::CGTIReceiverSettings() : CReceiverSettings(6) { m_dFrequency = kGtiFrequency; }

// Overrides the frequency of the mode as well: mode 4 first yields 1691.0, which then becomes
// 1685.7.
CGTIReceiverSettings::CGTIReceiverSettings(int mode) : CReceiverSettings(6, mode) { m_dFrequency = kGtiFrequency; }

CSettings* CGTIReceiverSettings::CopyFrom(const CSettings* other) {
  CReceiverSettings::CopyFrom(other);
  // The base copy has just taken over the source's frequency, which may belong to another receiver
  // type, so the GTI value is put back.
  m_dFrequency = kGtiFrequency;
  return this;
}

// LRD-200B

CQuorumLRD200BReceiverSettings::CQuorumLRD200BReceiverSettings() : CReceiverSettings(9) {}

CQuorumLRD200BReceiverSettings::CQuorumLRD200BReceiverSettings(int mode) : CReceiverSettings(9, mode) {
  if (DownconverterSupportsMode(2, mode)) m_nDownconverter = 2;
}

CSettings* CQuorumLRD200BReceiverSettings::CopyFrom(const CSettings* other) {
  CReceiverSettings::CopyFrom(other);
  CopyQuorumExtras(this, other);
  return this;
}

// ResetExtraValues is needed because the base reset does not touch the RF input or the
// down-converter power.
void CQuorumLRD200BReceiverSettings::Reset() {
  CReceiverSettings::Reset();
  ResetExtraValues();
}

void CQuorumLRD200BReceiverSettings::SetDefaultsForMode(int mode) {
  CReceiverSettings::SetDefaultsForMode(mode);
  ResetExtraValues();
  if (DownconverterSupportsMode(2, mode)) m_nDownconverter = 2;
}

bool CQuorumLRD200BReceiverSettings::DownconverterSupportsMode(int downconverter, int mode) const {
  return QuorumDownconverterSupportsMode(*this, downconverter, mode);
}

void CQuorumLRD200BReceiverSettings::ReadExtraValues(HKEY key) {
  ReadInt(key, "RF input", &m_nRFInput);
  ReadInt(key, "Downconverter power", &m_nDownconverterPower);
}

bool CQuorumLRD200BReceiverSettings::WriteExtraValues(HKEY key) {
  bool ok = WriteInt(key, "RF input", m_nRFInput);
  return WriteInt(key, "Downconverter power", m_nDownconverterPower) && ok;
}

// Unlike the MetCom version this leaves m_nSignalDisplay at its common default, as this type
// offers no signal display.
void CQuorumLRD200BReceiverSettings::ResetExtraValues() {
  m_nRFInput = 0;
  m_nDownconverterPower = 0;
}

// The caller owns the result and must check it for null before use.
std::unique_ptr<CReceiverSettings> CreateReceiverSettings(int type) {
  switch (type) {
    case 1: return std::make_unique<CQuorumMetComReceiverSettings>();
    case 6: return std::make_unique<CGTIReceiverSettings>();
    case 9: return std::make_unique<CQuorumLRD200BReceiverSettings>();
    default: return nullptr;
  }
}

// Must list the same types as the overload without a mode, or a type could be created one way and
// not the other.
std::unique_ptr<CReceiverSettings> CreateReceiverSettings(int type, int mode) {
  switch (type) {
    case 1: return std::make_unique<CQuorumMetComReceiverSettings>(mode);
    case 6: return std::make_unique<CGTIReceiverSettings>(mode);
    case 9: return std::make_unique<CQuorumLRD200BReceiverSettings>(mode);
    default: return nullptr;
  }
}
