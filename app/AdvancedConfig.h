#pragma once
// The "System settings" dialog: receiver (type, control port, signal display,
// frequency, down-converter), ingest device, SAD/IDLE limit, folders, level 0
// archiving, the source of image times, quicklook enhancement, default
// overlays and diagnostics. Receiver, device, limit, enhancement, overlays and
// diagnostics are edited on copies and applied on OK; folders, archiving and
// the time source go into the station settings at once. The port and device
// lists follow devices as they arrive and leave.
#include <QDialog>
#include <QString>
#include <memory>
#include <string>

#include "satdata/overlays/Overlays.h"
#include "station/Diagnostics.h"

class CTessmirApp;
class CReceiverSettings;
class IDeviceNoticeSource;
class QAbstractSpinBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;

class CAdvancedConfig : public QDialog {
  Q_OBJECT
 public:
  // Frequency shown without receiver settings.
  static constexpr double kDefaultFrequency = 1685.7;

  explicit CAdvancedConfig(CTessmirApp& app, QWidget* parent = nullptr);
  ~CAdvancedConfig() override;

  int GetReceiverType() const { return m_receiverType; }
  const CReceiverSettings* GetReceiverSettings() const { return m_settings.get(); }
  const std::string& GetIngestDevicePath() const { return m_devicePath; }
  COverlays& Overlays() { return m_overlays; }
  CDiagnostics& Diagnostics() { return m_diagnostics; }

  void FillPortList();
  void FillIngestDeviceList();
  // The frequency edit left: checks the typed value against the limits and
  // the step (message when it fails), rewrites the text and stores it.
  // False when the message was shown.
  bool OnFrequencyChanged();
  void OnFrequencyStep(int steps);
  void OnReceiverType(int index);
  void ChooseFolder(int which);
  void OnDefaultOverlays();
  void OnDiagnostics();

  // The frequency text as the dialog writes it.
  static QString FrequencyText(double mhz);

  void accept() override;

 private:
  void FillSignalDisplayList();
  void FillDownconverterList();
  void EnableControls();
  void ShowFrequency(double mhz);
  void OnPortChosen();
  void OnSignalDisplayChosen();
  void OnDownconverterChosen();
  void OnIngestDeviceChosen();
  void ShowSliderValue();

  CTessmirApp& m_app;
  int m_receiverType = -1;
  std::unique_ptr<CReceiverSettings> m_settings;
  std::string m_devicePath;
  COverlays m_overlays;
  CDiagnostics m_diagnostics;
  std::unique_ptr<IDeviceNoticeSource> m_portNotices, m_deviceNotices;
  bool m_checkingFrequency = false;
  // The overlay or diagnostics copy was confirmed in its own dialog.
  bool m_overlaysSet = false, m_diagnosticsSet = false;

  QComboBox* m_type = nullptr;
  QComboBox* m_port = nullptr;
  QComboBox* m_signalDisplay = nullptr;
  QLineEdit* m_frequency = nullptr;
  QAbstractSpinBox* m_spin = nullptr;
  QComboBox* m_downconverter = nullptr;
  QComboBox* m_ingestDevice = nullptr;
  QSlider* m_maxIdle = nullptr;
  QLabel* m_maxIdleValue = nullptr;
  QLineEdit* m_paths[4] = {};
  QPushButton* m_choose[4] = {};
  QComboBox* m_archiveType = nullptr;
  QLabel* m_periodLabel = nullptr;
  QComboBox* m_archivePeriod = nullptr;
  QLabel* m_daysLabel = nullptr;
  QRadioButton* m_blockHeaders = nullptr;
  QRadioButton* m_pcClock = nullptr;
  QComboBox* m_enhancement = nullptr;
  QPushButton* m_overlaysButton = nullptr;
  QPushButton* m_diagnosticsButton = nullptr;
  QDialogButtonBox* m_buttons = nullptr;
};
