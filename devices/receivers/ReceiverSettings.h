/*
 * Holds the values to be applied to a receiver together with questions about what that receiver
 * type can do. The base class answers for a plain receiver, and derived classes override only the
 * answers and extra values in which they differ. Registry access and resetting run through the
 * base, which reaches the extra values through three protected hooks. The capability methods
 * merely inform the caller: the public fields can be set to anything without a check.
 */
#pragma once
// The station's receiver configuration, kept under
// "Software\Brenlow\GVAR\Receiver", and what the settings dialog may offer
// for the configured receiver type.
#include <memory>
#include <string>

#include "station/Settings.h"

// A forward declaration is enough, as the header only uses a pointer to the receiver.
class CReceiver;

inline constexpr const char* kReceiverSettingsKey = "Software\\Brenlow\\GVAR\\Receiver";

class CReceiverSettings : public CSettings {
 public:
  // The first applies SetDefaults(false), the second the defaults of a mode.
  explicit CReceiverSettings(int type);
  // Also resets the CSettings part, which the constructor above does not.
  CReceiverSettings(int type, int mode);

  CSettings* CopyFrom(const CSettings* other) override;
  void Reset() override;
  bool ReadFromRegistry(HKEY root, const std::string& subkey, bool resetFirst, HKEY openKey = nullptr) override;
  bool WriteToRegistry(HKEY root, const std::string& subkey, HKEY openKey = nullptr) override;

  // Discards every common value first, including the port names, so it is no way to merely switch
  // the mode of configured settings.
  virtual void SetDefaultsForMode(int mode);
  virtual bool IsReceiverType(int type) const { return type == m_nReceiverType; }
  virtual bool SupportsFrequency() const { return true; }
  virtual double GetMinimumFrequency() const { return 0.0; }
  // ReadFromRegistry enforces this limit and the minimum, both inclusive. An override therefore
  // also changes which stored frequencies are accepted.
  virtual double GetMaximumFrequency() const { return 9999.975; }
  virtual double GetFrequencyStep() const { return 0.0001; }
  virtual bool SupportsSignalDisplay() const { return false; }
  virtual bool SupportsDownconverter() const { return true; }
  virtual bool DownconverterSupportsMode(int downconverter, int mode) const;
  virtual bool SupportsPolarisation() const { return false; }
  virtual bool SupportsSimulator(int mode) const { return false; }
  // Returns -1 at the end of the enumeration. Start with GetFirstSignalDisplay, which resets the
  // shared position.
  virtual int GetNextSignalDisplay() { return -1; }
  virtual bool GetSignalDisplayName(std::string* name, int value) const;

  // Pass true to reset the CSettings part too. Extra values of derived classes are not covered;
  // Reset is the call that includes them.
  void SetDefaults(bool resetBase);
  bool MatchesReceiver(const CReceiver* receiver) const;
  bool UsesSerialPort() const;
  int GetFirstSignalDisplay();
  int GetReceiverType() const { return m_nReceiverType; }

  std::string m_sPort;
  std::string m_sDownconverterPort;
  double m_dFrequency = 0.0;
  int m_nDownconverter = 2;
  int m_nPolarisation = 1;
  int m_nSimulator = 0;
  int m_nDataRatePreset = 0;
  int m_nHousekeeping = 1;
  int m_nSignalDisplay = 0;

 protected:
  // The values after the common ones, in registry order, and what a reset
  // before reading clears besides the common defaults.
  virtual void ReadExtraValues(HKEY key) {}
  // Return false if any value could not be written; WriteToRegistry passes that on as its own
  // result.
  virtual bool WriteExtraValues(HKEY key) { return true; }
  // Runs after SetDefaults, so an override may also replace common defaults.
  virtual void ResetExtraValues() {}

  int m_nReceiverType;
  // Enumeration state rather than a setting: it is neither stored in the registry nor copied by
  // CopyFrom.
  int m_nSignalDisplayPosition = 0;
};

// Type 1.
class CQuorumMetComReceiverSettings : public CReceiverSettings {
 public:
  CQuorumMetComReceiverSettings();
  explicit CQuorumMetComReceiverSettings(int mode);

  CSettings* CopyFrom(const CSettings* other) override;
  void Reset() override;
  void SetDefaultsForMode(int mode) override;
  double GetFrequencyStep() const override { return 0.025; }
  bool SupportsSignalDisplay() const override { return true; }
  bool DownconverterSupportsMode(int downconverter, int mode) const override;
  bool SupportsPolarisation() const override { return true; }
  // The simulator is offered in mode 0 only.
  bool SupportsSimulator(int mode) const override { return mode == 0; }
  int GetNextSignalDisplay() override;
  // Names exist for 0 to 2, the values GetNextSignalDisplay hands out; others read as unknown.
  bool GetSignalDisplayName(std::string* name, int value) const override;

  int m_nRFInput = 0;
  int m_nDownconverterPower = 0;

 protected:
  void ReadExtraValues(HKEY key) override;
  bool WriteExtraValues(HKEY key) override;
  // Besides the two fields above it restores the MetCom default for the signal display.
  void ResetExtraValues() override;
};

// Type 6: a fixed frequency.
class CGTIReceiverSettings : public CReceiverSettings {
 public:
  CGTIReceiverSettings();
  explicit CGTIReceiverSettings(int mode);

  CSettings* CopyFrom(const CSettings* other) override;
  // Tells callers that the frequency is not theirs to choose; the constructors and CopyFrom set it
  // to the fixed value.
  bool SupportsFrequency() const override { return false; }
};

// Type 9.
class CQuorumLRD200BReceiverSettings : public CReceiverSettings {
 public:
  CQuorumLRD200BReceiverSettings();
  explicit CQuorumLRD200BReceiverSettings(int mode);

  CSettings* CopyFrom(const CSettings* other) override;
  void Reset() override;
  void SetDefaultsForMode(int mode) override;
  double GetFrequencyStep() const override { return 0.025; }
  bool DownconverterSupportsMode(int downconverter, int mode) const override;
  bool SupportsPolarisation() const override { return true; }
  bool SupportsSimulator(int mode) const override { return mode == 0; }

  // Same registry names as the MetCom extras, but a separate field, so copying between the two
  // types leaves it unchanged.
  int m_nRFInput = 0;
  int m_nDownconverterPower = 0;

 protected:
  void ReadExtraValues(HKEY key) override;
  bool WriteExtraValues(HKEY key) override;
  void ResetExtraValues() override;
};

// Settings of type 1, 6 or 9 with their defaults (the second with the
// defaults of the mode); null for any other type.
std::unique_ptr<CReceiverSettings> CreateReceiverSettings(int type);
std::unique_ptr<CReceiverSettings> CreateReceiverSettings(int type, int mode);
