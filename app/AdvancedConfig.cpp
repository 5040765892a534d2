/*
 * Builds the settings dialog from the program's current values, lets the operator edit them, and
 * hands the result back when OK is pressed. The constructor creates the widgets, fills them and
 * connects their signals last, so filling runs no handler. Receiver edits go into m_settings, an
 * object of the dialog's own, through the On... handlers, which also refresh the dependent lists
 * and enable states. Folder, archive and time source edits go straight to the app and so survive
 * Cancel. accept() rereads the receiver widgets, compares with what the app holds, marks what
 * changed as set by the operator, and saves.
 */
#include "app/AdvancedConfig.h"

#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "app/AppPrompt.h"
#include "app/AppStrings.h"
#include "app/DeviceNotices.h"
#include "app/DiagnosticsDlg.h"
#include "app/TessmirApp.h"
#include "devices/receivers/Receiver.h"
#include "devices/receivers/ReceiverSettings.h"
#include "ingest/Enhancement.h"
#include "platform/devices/DeviceInterfaces.h"
#include "ui/OverlaysDlg.h"
#include "ui/PathDlg.h"

namespace {

// The types on offer, in list order. A stored type outside this set leaves the type list without a
// choice, and accept() then insists on one.
constexpr int kReceiverTypes[] = {6, 1, 9};
// Candidates in list order; FillDownconverterList keeps those the current receiver settings
// support.
constexpr int kDownconverters[] = {2, 6, 4, 7, 8, 11, 12};
// Passed both when settings are created and when down-converters are filtered, so the two must use
// the same value.
constexpr int kSettingsMode = 3;

// Texts of the folder dialog. The index into kFolders is the one ChooseFolder receives, so the
// order must match the arrays there and in the constructor: level 0, map, image, CineSat.
struct FolderChoice {
  const char* caption;
  const char* prompt;
};
constexpr FolderChoice kFolders[4] = {
    {"Level 0 data path", "Choose the folder in which to store level 0 GVAR image data."},
    {"Map overlays path", "Choose the folder in which map overlays can be found."},
    {"Urvo images path", "Choose the folder in which to store Urvo image documents."},
    {"CineSat images path", "Choose the folder in which to store CineSat images."},
};

// Only the arrows of a spin box: each step goes to the handler.
class CStepArrows : public QAbstractSpinBox {
 public:
  // The fixed width leaves room for little more than the arrows; the number itself is shown in the
  // separate frequency edit, which is why the built-in edit is read-only.
  explicit CStepArrows(QWidget* parent) : QAbstractSpinBox(parent) {
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    lineEdit()->setReadOnly(true);
    setFixedWidth(22);
  }
  std::function<void(int)> onStep;
  // A positive count is up, a negative one down. The base class is not called because this box
  // holds no value of its own.
  void stepBy(int steps) override {
    if (onStep) onStep(steps);
  }

 protected:
  // Both arrows stay live even at a limit; OnFrequencyStep is what refuses a step that would leave
  // the range.
  StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }
};

// Frequencies are compared in whole hertz: the step of the Quorum receivers
// (25 kHz) is not exact in binary, so a remainder taken in megahertz flags
// valid values near the top of the range.
long long Hertz(double mhz) { return std::llround(mhz * 1e6); }

QComboBox* Combo(const char* name, QWidget* parent) {
  QComboBox* combo = new QComboBox(parent);
  combo->setObjectName(name);
  return combo;
}

// The entry whose value equals `value`; none (-1) when absent.
template <class T>
void SelectValue(QComboBox* combo, const T& value) {
  // The search runs to the end, so of several equal entries the last one wins.
  int found = -1;
  for (int i = 0; i < combo->count(); ++i)
    if (combo->itemData(i).value<T>() == value) found = i;
  // Set even when nothing was found: Qt selects the first entry when an empty combo is filled, and
  // -1 takes that accidental choice away again.
  combo->setCurrentIndex(found);
}

// The present devices of an interface class, each shown by its description
// or else its path, with the entry of `selected` chosen.
void FillDeviceList(QComboBox* combo, const std::string& interfaceGuid, const std::string& selected) {
  // The list is refilled whenever devices change, so old entries go first.
  combo->clear();
  for (const DeviceInterfaceInfo& info : GetDeviceInterfaceEnumerator()->Enumerate(interfaceGuid))
    combo->addItem(QString::fromStdString(info.description.empty() ? info.path : info.description),
                   QString::fromStdString(info.path));
  // The choice is matched by path, not by the shown description, which two devices may share. A
  // device that is gone leaves no entry chosen.
  SelectValue(combo, QString::fromStdString(selected));
}

}  // namespace

// The order matters: widgets first, then device notices whose callbacks fill those widgets, then
// the values, then the connections. Overlays and diagnostics start as copies of the app's, so
// edits stay here until accept().
CAdvancedConfig::CAdvancedConfig(CTessmirApp& app, QWidget* parent)
    : QDialog(parent), m_app(app), m_overlays(app.m_defaultOverlays), m_diagnostics(app.m_diagnostics) {
  setWindowTitle("System settings");
  QVBoxLayout* layout = new QVBoxLayout(this);

  QGroupBox* receiver = new QGroupBox("Receiver", this);
  QGridLayout* receiverGrid = new QGridLayout(receiver);
  m_type = Combo("receiverType", receiver);
  m_port = Combo("controlPort", receiver);
  m_signalDisplay = Combo("signalDisplay", receiver);
  m_frequency = new QLineEdit(receiver);
  m_frequency->setObjectName("frequency");
  CStepArrows* arrows = new CStepArrows(receiver);
  arrows->setObjectName("frequencySpin");
  // The arrows hold no value; the step count goes to OnFrequencyStep, which works on m_settings.
  arrows->onStep = [this](int steps) { OnFrequencyStep(steps); };
  m_spin = arrows;
  m_downconverter = Combo("downconverter", receiver);
  m_ingestDevice = Combo("ingestDevice", receiver);
  receiverGrid->addWidget(new QLabel("Type:", receiver), 0, 0);
  receiverGrid->addWidget(m_type, 0, 1, 1, 3);
  receiverGrid->addWidget(new QLabel("Control port:", receiver), 1, 0);
  receiverGrid->addWidget(m_port, 1, 1, 1, 3);
  receiverGrid->addWidget(new QLabel("Signal display:", receiver), 2, 0);
  receiverGrid->addWidget(m_signalDisplay, 2, 1, 1, 3);
  receiverGrid->addWidget(new QLabel("Frequency:", receiver), 3, 0);
  receiverGrid->addWidget(m_frequency, 3, 1);
  receiverGrid->addWidget(m_spin, 3, 2);
  receiverGrid->addWidget(new QLabel("MHz", receiver), 3, 3);
  receiverGrid->addWidget(new QLabel("Downconverter:", receiver), 4, 0);
  receiverGrid->addWidget(m_downconverter, 4, 1, 1, 3);
  receiverGrid->addWidget(new QLabel("Ingest device:", receiver), 5, 0);
  receiverGrid->addWidget(m_ingestDevice, 5, 1, 1, 3);
  receiverGrid->setColumnStretch(1, 1);
  layout->addWidget(receiver);

  QGroupBox* scanning = new QGroupBox("Scanning", this);
  QGridLayout* scanningGrid = new QGridLayout(scanning);
  QLabel* explanation = new QLabel(
      "Noisy data can cause a delay between a frame ending and being processed. Limiting the number of consecutive "
      "SAD/IDLE blocks can reduce this delay. Setting the limit too low can cause frames to be ended prematurely.",
      scanning);
  explanation->setWordWrap(true);
  m_maxIdle = new QSlider(Qt::Horizontal, scanning);
  m_maxIdle->setObjectName("maxIdleBlocks");
  // The slider counts in hundreds of blocks: 10 to 100 stands for limits of 1000 to 10000.
  m_maxIdle->setRange(10, 100);
  m_maxIdle->setTickInterval(5);
  m_maxIdle->setTickPosition(QSlider::TicksBelow);
  m_maxIdleValue = new QLabel(scanning);
  m_maxIdleValue->setObjectName("maxIdleBlocksValue");
  scanningGrid->addWidget(explanation, 0, 0, 1, 3);
  scanningGrid->addWidget(new QLabel("Maximum SAD/IDLE blocks:", scanning), 1, 0);
  scanningGrid->addWidget(m_maxIdle, 1, 1);
  scanningGrid->addWidget(m_maxIdleValue, 1, 2);
  layout->addWidget(scanning);

  QGroupBox* paths = new QGroupBox("Paths", this);
  QGridLayout* pathGrid = new QGridLayout(paths);
  const char* pathLabels[4] = {"Level 0 data:", "Map overlays:", "Urvo images:", "CineSat images:"};
  const char* pathNames[4] = {"level0Path", "mapPath", "imagePath", "cineSatPath"};
  const char* chooseNames[4] = {"chooseLevel0", "chooseMap", "chooseImage", "chooseCineSat"};
  // One index ties together label, edit, button and folder; the lambda takes it by value because
  // the loop variable is gone when the button is clicked.
  for (int i = 0; i < 4; ++i) {
    m_paths[i] = new QLineEdit(paths);
    m_paths[i]->setObjectName(pathNames[i]);
    // A path can be changed by the Choose button alone, so what is shown matches what ChooseFolder
    // stored.
    m_paths[i]->setReadOnly(true);
    m_choose[i] = new QPushButton("Choose...", paths);
    m_choose[i]->setObjectName(chooseNames[i]);
    // Push buttons in a QDialog are auto-default and could otherwise answer Enter in place of OK.
    m_choose[i]->setAutoDefault(false);
    pathGrid->addWidget(new QLabel(pathLabels[i], paths), i, 0);
    pathGrid->addWidget(m_paths[i], i, 1);
    pathGrid->addWidget(m_choose[i], i, 2);
    connect(m_choose[i], &QPushButton::clicked, this, [this, i] { ChooseFolder(i); });
  }
  layout->addWidget(paths);

  QGroupBox* archiving = new QGroupBox("Level 0 archiving", this);
  QGridLayout* archiveGrid = new QGridLayout(archiving);
  m_archiveType = Combo("archiveType", archiving);
  // The entry's index is the number stored in archiveType: 0 for Single, 1 for Multiple.
  m_archiveType->addItems({"Single", "Multiple"});
  m_periodLabel = new QLabel("Delete data over:", archiving);
  m_archivePeriod = Combo("archivePeriod", archiving);
  // Starting at 0 makes the index equal to the number of days, so index 7 is stored as 7 without a
  // lookup.
  for (int days = 0; days <= 14; ++days) m_archivePeriod->addItem(QString::number(days));
  m_daysLabel = new QLabel("days old", archiving);
  // The two radio buttons share a parent, and Qt makes such buttons exclusive, so no button group
  // is needed.
  m_blockHeaders = new QRadioButton("Block headers", archiving);
  m_blockHeaders->setObjectName("blockHeaders");
  m_pcClock = new QRadioButton("PC clock", archiving);
  m_pcClock->setObjectName("pcClock");
  archiveGrid->addWidget(new QLabel("Type:", archiving), 0, 0);
  archiveGrid->addWidget(m_archiveType, 0, 1);
  archiveGrid->addWidget(m_periodLabel, 1, 0);
  archiveGrid->addWidget(m_archivePeriod, 1, 1);
  archiveGrid->addWidget(m_daysLabel, 1, 2);
  archiveGrid->addWidget(new QLabel("Base GMT time on:", archiving), 2, 0);
  archiveGrid->addWidget(m_blockHeaders, 2, 1);
  archiveGrid->addWidget(m_pcClock, 2, 2);
  layout->addWidget(archiving);

  QGroupBox* processing = new QGroupBox("Processing", this);
  QHBoxLayout* processingRow = new QHBoxLayout(processing);
  m_enhancement = Combo("enhancement", processing);
  // The stored enhancement is the index in this list, so the order of the names decides what a
  // stored number means.
  for (const std::string& name : GetEnhancementTypeNames()) m_enhancement->addItem(QString::fromStdString(name));
  m_overlaysButton = new QPushButton("Default overlays...", processing);
  m_overlaysButton->setObjectName("defaultOverlays");
  m_overlaysButton->setAutoDefault(false);
  m_diagnosticsButton = new QPushButton("Diagnostics...", processing);
  m_diagnosticsButton->setObjectName("diagnostics");
  m_diagnosticsButton->setAutoDefault(false);
  processingRow->addWidget(new QLabel("Enhancement:", processing));
  processingRow->addWidget(m_enhancement, 1);
  processingRow->addWidget(m_overlaysButton);
  processingRow->addWidget(m_diagnosticsButton);
  layout->addWidget(processing);

  m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(m_buttons);
  connect(m_buttons, &QDialogButtonBox::accepted, this, &CAdvancedConfig::accept);
  connect(m_buttons, &QDialogButtonBox::rejected, this, &CAdvancedConfig::reject);

  // Device notices for the serial ports and the USB GVAR interfaces.
  m_portNotices = CreateDeviceNoticeSource();
  // Registered once the port list exists, since the callback refills it. FillPortList copes with
  // m_settings still being null at this point.
  m_portNotices->Register(kComPortInterfaceGuid, [this](const DeviceNotice&) {
    CWaitCursor wait;
    FillPortList();
  });
  m_deviceNotices = CreateDeviceNoticeSource();
  m_deviceNotices->Register(m_app.m_deviceInterfaceGuid, [this](const DeviceNotice& notice) {
    // Notices of a different interface class are ignored, which spares a needless enumeration.
    if (!SameInterfaceGuid(notice.interfaceGuid, m_app.m_deviceInterfaceGuid)) return;
    CWaitCursor wait;
    FillIngestDeviceList();
  });

  // The receiver.
  m_receiverType = static_cast<int>(m_app.m_receiverType);
  m_settings = CreateReceiverSettings(m_receiverType, kSettingsMode);
  // Copies the app's values into the dialog's own object, so that receiver edits do not reach the
  // app before OK.
  if (m_settings && m_app.m_receiverSettings) m_settings->CopyFrom(m_app.m_receiverSettings.get());
  for (int type : kReceiverTypes) m_type->addItem(QString::fromStdString(ReceiverTypeName(type)), type);
  // Selecting from code does not emit activated, and nothing is connected yet, so OnReceiverType
  // does not run and discard the values just copied.
  SelectValue(m_type, m_receiverType);
  FillPortList();
  FillSignalDisplayList();
  ShowFrequency(m_settings ? m_settings->m_dFrequency : kDefaultFrequency);
  FillDownconverterList();
  // Must be set before the list is filled, because FillIngestDeviceList selects the entry with
  // this path.
  m_devicePath = m_app.m_ingestDevicePath;
  FillIngestDeviceList();
  EnableControls();

  // Station values.
  const std::string* folders[4] = {&m_app.m_level0Folder, &m_app.m_mapFolder, &m_app.m_imageFolder,
                                   &m_app.m_cineSatFolder};
  for (int i = 0; i < 4; ++i) m_paths[i]->setText(QString::fromStdString(*folders[i]));
  const STATION_VALUES& station = m_app.m_station;
  // A stored number beyond the list shows no choice instead of a wrong one, and stays stored until
  // the operator picks an entry.
  m_archiveType->setCurrentIndex(station.archiveType < 2 ? static_cast<int>(station.archiveType) : -1);
  m_archivePeriod->setCurrentIndex(station.archivePeriod <= 14 ? static_cast<int>(station.archivePeriod) : -1);
  // From blocks to slider units: 5000 gives 50. 20000 gives 200 and is cut to 100; 500 gives 5,
  // which the slider raises to its minimum of 10.
  m_maxIdle->setValue(static_cast<int>(std::min<DWORD>(station.maxIdleBlocks / 100, 100)));
  m_enhancement->setCurrentIndex(station.quicklookEnhancement < static_cast<DWORD>(m_enhancement->count())
                                     ? static_cast<int>(station.quicklookEnhancement)
                                     : -1);
  // Keeps the overlay copy on the current map folder; ChooseFolder does the same when that folder
  // changes.
  m_overlays.m_overlayFolder = m_app.m_mapFolder;
  // With a stored value other than 0 or 1, neither button is checked.
  m_blockHeaders->setChecked(station.imageStartTime == 0);
  m_pcClock->setChecked(station.imageStartTime == 1);
  // Called by hand because valueChanged is not yet connected when the slider gets its value.
  ShowSliderValue();

  // activated reports choices made by the operator, not changes from code, so refilling a list
  // after a device notice does not overwrite what was remembered.
  connect(m_type, &QComboBox::activated, this, [this](int index) { OnReceiverType(index); });
  connect(m_port, &QComboBox::activated, this, [this] { OnPortChosen(); });
  connect(m_signalDisplay, &QComboBox::activated, this, [this] { OnSignalDisplayChosen(); });
  connect(m_downconverter, &QComboBox::activated, this, [this] { OnDownconverterChosen(); });
  connect(m_ingestDevice, &QComboBox::activated, this, [this] { OnIngestDeviceChosen(); });
  // Emitted on Enter as well as when the edit loses focus, so an unfinished number is not checked
  // at each key.
  connect(m_frequency, &QLineEdit::editingFinished, this, [this] { OnFrequencyChanged(); });
  connect(m_maxIdle, &QSlider::valueChanged, this, [this] { ShowSliderValue(); });
  connect(m_archiveType, &QComboBox::activated, this, [this](int index) {
    // Goes into the station values at once, not on OK; Cancel does not take it back.
    if (index >= 0) m_app.m_station.archiveType = static_cast<DWORD>(index);
    m_app.SettingsSetByOperator({CTessmirApp::kArchiveType});
    m_periodLabel->setEnabled(true);
    m_archivePeriod->setEnabled(true);
    m_daysLabel->setEnabled(true);
  });
  connect(m_archivePeriod, &QComboBox::activated, this, [this](int index) {
    if (index >= 0) m_app.m_station.archivePeriod = static_cast<DWORD>(index);
    m_app.SettingsSetByOperator({CTessmirApp::kArchivePeriod});
  });
  // clicked is not emitted by setChecked, so showing the stored value does not count as an
  // operator's choice.
  connect(m_blockHeaders, &QRadioButton::clicked, this, [this] {
    m_app.m_station.imageStartTime = 0;
    m_app.SettingsSetByOperator({CTessmirApp::kImageStartTime});
  });
  connect(m_pcClock, &QRadioButton::clicked, this, [this] {
    m_app.m_station.imageStartTime = 1;
    m_app.SettingsSetByOperator({CTessmirApp::kImageStartTime});
  });
  connect(m_overlaysButton, &QPushButton::clicked, this, [this] { OnDefaultOverlays(); });
  connect(m_diagnosticsButton, &QPushButton::clicked, this, [this] { OnDiagnostics(); });
}

// The callbacks capture this and refill the lists, so they have to be unregistered before the
// dialog goes away.
CAdvancedConfig::~CAdvancedConfig() {
  if (m_portNotices) m_portNotices->Unregister();
  if (m_deviceNotices) m_deviceNotices->Unregister();
}

// Four decimals, so 1685.7 reads 1685.7000. The message with the limits and step uses it too,
// which gives typed and quoted values the same form.
QString CAdvancedConfig::FrequencyText(double mhz) {
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", mhz);
  return QString::fromLatin1(text);
}

void CAdvancedConfig::FillPortList() {
  // The port comes from the settings, so one that disappears and returns is selected again.
  // Without settings the current entry is used, read here because refilling clears the list.
  const std::string port = m_settings ? m_settings->m_sPort : m_port->currentData().toString().toStdString();
  FillDeviceList(m_port, kComPortInterfaceGuid, port);
}

void CAdvancedConfig::FillIngestDeviceList() {
  // m_devicePath keeps the chosen device while it is absent, so it is selected again once it is
  // back.
  FillDeviceList(m_ingestDevice, m_app.m_deviceInterfaceGuid, m_devicePath);
}

void CAdvancedConfig::FillSignalDisplayList() {
  m_signalDisplay->clear();
  // Cleared before this test, so a receiver without signal displays does not keep the entries of
  // the previous type.
  if (!m_settings || !m_settings->SupportsSignalDisplay()) return;
  // The settings object keeps the position between the calls; -1 ends the series.
  for (int code = m_settings->GetFirstSignalDisplay(); code != -1; code = m_settings->GetNextSignalDisplay()) {
    std::string name;
    m_settings->GetSignalDisplayName(&name, code);
    m_signalDisplay->addItem(QString::fromStdString(name), code);
  }
  SelectValue(m_signalDisplay, m_settings->m_nSignalDisplay);
  // Types 1 and 9 fall back to code 2 when the stored one is not listed. This moves the list only;
  // m_nSignalDisplay follows when accept() reads the list.
  if (m_signalDisplay->currentIndex() < 0 && (m_receiverType == 1 || m_receiverType == 9))
    SelectValue(m_signalDisplay, 2);
}

void CAdvancedConfig::FillDownconverterList() {
  m_downconverter->clear();
  // The list stays empty without settings or down-converter support; accept() then reads -1 from
  // it.
  if (!m_settings || !m_settings->SupportsDownconverter()) return;
  for (int code : kDownconverters)
    if (m_settings->DownconverterSupportsMode(code, kSettingsMode))
      m_downconverter->addItem(QString::fromStdString(DownconverterName(code)), code);
  SelectValue(m_downconverter, m_settings->m_nDownconverter);
  // Code 2 is the fallback for a stored code that is not listed. If it was filtered out as well,
  // nothing is chosen.
  if (m_downconverter->currentIndex() < 0) SelectValue(m_downconverter, 2);
}

// What can be edited depends on what the settings object says it supports. Without one all five
// controls are off, while the type and ingest device lists stay usable so that a receiver can be
// picked.
void CAdvancedConfig::EnableControls() {
  const CReceiverSettings* s = m_settings.get();
  m_port->setEnabled(s && s->UsesSerialPort());
  m_signalDisplay->setEnabled(s && s->SupportsSignalDisplay());
  m_frequency->setEnabled(s && s->SupportsFrequency());
  m_spin->setEnabled(s && s->SupportsFrequency());
  m_downconverter->setEnabled(s && s->SupportsDownconverter());
}

// Keeps text and m_dFrequency together. setText also clears the edit's modified flag, which
// accept() uses to tell whether a typed value still needs its check.
void CAdvancedConfig::ShowFrequency(double mhz) {
  m_frequency->setText(FrequencyText(mhz));
  if (m_settings) m_settings->m_dFrequency = mhz;
}

void CAdvancedConfig::ShowSliderValue() { m_maxIdleValue->setText(QString::number(m_maxIdle->value() * 100)); }

// Swaps in fresh settings for the chosen type, refills the lists that depend on it and carries the
// typed frequency over. The port list is not refilled; accept() reads the port from it. Choosing
// the same type again starts from its defaults too.
void CAdvancedConfig::OnReceiverType(int index) {
  if (index < 0) return;
  m_receiverType = m_type->itemData(index).toInt();
  // Must come before the two fills and EnableControls, which read the supported features from
  // m_settings.
  m_settings = CreateReceiverSettings(m_receiverType, kSettingsMode);
  FillDownconverterList();
  FillSignalDisplayList();
  if (m_settings && m_settings->SupportsFrequency()) {
    bool ok = false;
    double typed = m_frequency->text().toDouble(&ok);
    if (!ok || !std::isfinite(typed)) typed = m_settings->m_dFrequency;
    // With limits of 1680 and 1700, for example, a typed 1710 becomes 1700 for the new receiver.
    ShowFrequency(std::clamp(typed, m_settings->GetMinimumFrequency(), m_settings->GetMaximumFrequency()));
  } else if (m_settings) {
    ShowFrequency(m_settings->m_dFrequency);
  }
  EnableControls();
}

void CAdvancedConfig::OnPortChosen() {
  // The entry's data holds the device path; its text may be a description. No choice is stored as
  // an empty port.
  if (m_settings) m_settings->m_sPort = m_port->currentIndex() >= 0 ? m_port->currentData().toString().toStdString() : "";
  EnableControls();
}

void CAdvancedConfig::OnSignalDisplayChosen() {
  // -1 means no choice, the same number SelectValue uses for an absent entry but here stored as
  // the code.
  if (m_settings) m_settings->m_nSignalDisplay = m_signalDisplay->currentIndex() >= 0 ? m_signalDisplay->currentData().toInt() : -1;
  EnableControls();
}

void CAdvancedConfig::OnDownconverterChosen() {
  if (m_settings) m_settings->m_nDownconverter = m_downconverter->currentIndex() >= 0 ? m_downconverter->currentData().toInt() : -1;
  EnableControls();
}

void CAdvancedConfig::OnIngestDeviceChosen() {
  m_devicePath = m_ingestDevice->currentIndex() >= 0 ? m_ingestDevice->currentData().toString().toStdString() : "";
  EnableControls();
}

// Parses the text, tests range and step, reports a failure, then rewrites the edit through
// ShowFrequency. accept() stays open when this returns false.
bool CAdvancedConfig::OnFrequencyChanged() {
  // The message box takes the focus from the edit, which emits editingFinished again; the flag
  // stops a second message from opening on top of the first.
  if (!m_settings || m_checkingFrequency) return true;
  m_checkingFrequency = true;
  const double minimum = m_settings->GetMinimumFrequency();
  const double maximum = m_settings->GetMaximumFrequency();
  const double step = m_settings->GetFrequencyStep();
  bool ok = false;
  double value = m_frequency->text().toDouble(&ok);
  // Text that is no number keeps the frequency there was.
  if (!ok || !std::isfinite(value)) value = m_settings->m_dFrequency;
  // ok is part of the test, so text that is no number brings the message even though value now
  // holds the earlier frequency.
  const bool inRange = ok && value >= minimum && value <= maximum;
  const long long stepHz = Hertz(step);
  // The step grid starts at zero. With a 25 kHz step, 1685.7 MHz is 1685700000 Hz with remainder 0
  // and passes; 1685.71 leaves 10000 and fails. A step of zero or less means no grid and avoids
  // dividing by zero.
  const bool onStep = inRange && (stepHz <= 0 || Hertz(value) % stepHz == 0);
  if (!inRange || !onStep) {
    const QString text = "The receiver frequency must be between " + FrequencyText(minimum) + "MHz and " +
                         FrequencyText(maximum) + "MHz in " + FrequencyText(step) + "MHz steps.";
    QMessageBox box(QMessageBox::Warning, kAppTitle, text, QMessageBox::Ok, this);
    box.setObjectName("frequencyMessage");
    box.exec();
    // A value beyond the limits moves to the nearer one, so the operator continues from a
    // frequency in range.
    value = std::clamp(value, minimum, maximum);
  }
  ShowFrequency(value);
  if (!inRange || !onStep) {
    // Puts the operator back in the edit with the text selected, ready to be typed over.
    m_frequency->setFocus();
    m_frequency->selectAll();
  }
  m_checkingFrequency = false;
  return inRange && onStep;
}

void CAdvancedConfig::OnFrequencyStep(int steps) {
  // The bound keeps the hertz value within 1e15, well inside long long. Written as a negated
  // comparison it also turns away NaN, which fails each comparison.
  if (!m_settings || steps == 0 || !(std::fabs(m_settings->m_dFrequency) < 1e9)) return;
  const long long stepHz = Hertz(m_settings->GetFrequencyStep());
  // Counting in whole hertz keeps repeated steps free of rounding drift: 1685.7 MHz plus two 25
  // kHz steps is 1685700000 + 50000, shown as 1685.7500.
  const long long next = Hertz(m_settings->m_dFrequency) + steps * stepHz;
  // A step past a limit is dropped whole, not shortened to end at the limit.
  if (next < Hertz(m_settings->GetMinimumFrequency()) || next > Hertz(m_settings->GetMaximumFrequency())) return;
  ShowFrequency(static_cast<double>(next) / 1e6);
}

// Stores the chosen folder in the app at once and marks that setting as the operator's.
// Cancelling, or an empty path, changes nothing.
void CAdvancedConfig::ChooseFolder(int which) {
  if (which < 0 || which > 3) return;
  // Same order as kFolders and the settings array below; a mismatch would store a folder under
  // another one's setting.
  std::string* folders[4] = {&m_app.m_level0Folder, &m_app.m_mapFolder, &m_app.m_imageFolder,
                             &m_app.m_cineSatFolder};
  CPathDlg dialog(this);
  dialog.SetCaption(kFolders[which].caption);
  dialog.SetInstruction(kFolders[which].prompt);
  dialog.SetPath(QString::fromStdString(*folders[which]));
  if (dialog.exec() != QDialog::Accepted) return;
  const QString path = dialog.GetPath();
  if (path.isEmpty()) return;
  *folders[which] = path.toStdString();
  const CTessmirApp::Setting settings[4] = {CTessmirApp::kLevel0Folder, CTessmirApp::kMapFolder,
                                            CTessmirApp::kImageFolder, CTessmirApp::kCineSatFolder};
  m_app.SettingsSetByOperator({settings[which]});
  m_paths[which]->setText(path);
  // Index 1 is the map folder, which the overlay copy also carries; without this the overlay
  // dialog would start from the old one.
  if (which == 1) m_overlays.m_overlayFolder = *folders[which];
}

void CAdvancedConfig::OnDefaultOverlays() {
  COverlaysDlg dialog(this);
  dialog.SetCaption("Default overlay settings");
  dialog.SetOverlays(&m_overlays);
  dialog.ShowDefaultsButton(false);
  // The flag stays set once the dialog was confirmed. It decides whether accept() marks the
  // overlays as the operator's; the copy itself goes to the app either way.
  if (dialog.exec() == QDialog::Accepted) m_overlaysSet = true;
}

void CAdvancedConfig::OnDiagnostics() {
  CDiagnosticsDlg dialog(m_diagnostics, this);
  // Works like m_overlaysSet: a later cancelled visit does not take the mark back.
  if (dialog.exec() == QDialog::Accepted) m_diagnosticsSet = true;
}

// Validates first, then collects the widgets into m_settings, compares with the app, applies and
// saves. The two early returns come before anything here is applied, so the dialog stays open with
// the app's receiver untouched.
void CAdvancedConfig::accept() {
  // Enter in the frequency edit: its check runs before anything is taken.
  if (m_frequency->isModified() && !OnFrequencyChanged()) return;
  const int typeIndex = m_type->currentIndex();
  if (typeIndex < 0) {
    // Storing "no type" would make every later live ingest fail.
    QMessageBox box(QMessageBox::Warning, kAppTitle, "Please choose the type of receiver.", QMessageBox::Ok, this);
    box.setObjectName("receiverTypeMessage");
    box.exec();
    m_type->setFocus();
    return;
  }
  m_receiverType = m_type->itemData(typeIndex).toInt();
  if (m_settings) {
    // Read from the widgets again because the fill functions may have selected a fallback without
    // storing it.
    m_settings->m_sPort = m_port->currentIndex() >= 0 ? m_port->currentData().toString().toStdString() : "";
    m_settings->m_nSignalDisplay = m_signalDisplay->currentIndex() >= 0 ? m_signalDisplay->currentData().toInt() : -1;
    m_settings->m_nDownconverter = m_downconverter->currentIndex() >= 0 ? m_downconverter->currentData().toInt() : -1;
    bool ok = false;
    const double frequency = m_frequency->text().toDouble(&ok);
    if (ok && std::isfinite(frequency)) m_settings->m_dFrequency = frequency;
  }

  // What OK applies is the operator's where it differs from what was in use
  // (or its own dialog confirmed it): a value left as it was may be a default
  // that stands for a stored one the store could not give at start. Without
  // receiver settings of its own the program's are the type's defaults.
  std::unique_ptr<CReceiverSettings> defaults;
  const CReceiverSettings* before = m_app.m_receiverSettings.get();
  if (!before) {
    // The object is kept in defaults, declared outside this block, because before points into it
    // during the comparison below.
    defaults = CreateReceiverSettings(m_receiverType, kSettingsMode);
    before = defaults.get();
  }
  const bool typeChanged = m_app.m_receiverType != static_cast<DWORD>(m_receiverType);
  // Of the same type, only what the dialog offers can have been changed.
  const CReceiverSettings* after = m_settings.get();
  const bool receiverChanged =
      typeChanged || !before != !after ||
      (before && after &&
       ((after->UsesSerialPort() && before->m_sPort != after->m_sPort) ||
        (after->SupportsSignalDisplay() && before->m_nSignalDisplay != after->m_nSignalDisplay) ||
        (after->SupportsDownconverter() && before->m_nDownconverter != after->m_nDownconverter) ||
        (after->SupportsFrequency() && before->m_dFrequency != after->m_dFrequency)));
  // A new type also makes receiverChanged true, so both settings get marked.
  if (typeChanged) m_app.SettingsSetByOperator({CTessmirApp::kReceiverTypeSetting});
  if (receiverChanged) m_app.SettingsSetByOperator({CTessmirApp::kReceiverSettings});
  // Also entered without a change when the app has no settings yet. From here on before may no
  // longer be valid, since the app builds its object anew.
  if (receiverChanged || !m_app.m_receiverSettings) {
    m_app.m_receiverType = static_cast<DWORD>(m_receiverType);
    m_app.CreateReceiverSettings();
    // Comes last because it fills the object that CreateReceiverSettings leaves in the app.
    if (m_app.m_receiverSettings && m_settings) m_app.m_receiverSettings->CopyFrom(m_settings.get());
  }
  if (m_app.m_ingestDevicePath != m_devicePath) {
    m_app.m_ingestDevicePath = m_devicePath;
    m_app.SettingsSetByOperator({CTessmirApp::kIngestDevice});
  }
  // Back from slider units to blocks: 55 is stored as 5500.
  if (const DWORD maxIdle = static_cast<DWORD>(m_maxIdle->value()) * 100; m_app.m_station.maxIdleBlocks != maxIdle) {
    m_app.m_station.maxIdleBlocks = maxIdle;
    m_app.SettingsSetByOperator({CTessmirApp::kMaxIdleBlocks});
  }
  // No choice keeps the stored number, which may be one this list does not contain.
  if (m_enhancement->currentIndex() >= 0 &&
      m_app.m_station.quicklookEnhancement != static_cast<DWORD>(m_enhancement->currentIndex())) {
    m_app.m_station.quicklookEnhancement = static_cast<DWORD>(m_enhancement->currentIndex());
    m_app.SettingsSetByOperator({CTessmirApp::kQuicklookEnhancement});
  }

  m_app.m_defaultOverlays = m_overlays;
  // The folder setting wins over whatever folder the overlay copy carries.
  m_app.m_defaultOverlays.m_overlayFolder = m_app.m_mapFolder;
  m_app.m_diagnostics = m_diagnostics;
  // Handed over after both assignments, so the processor is given the new overlays with the right
  // folder.
  m_app.m_processorA.SetOverlays(&m_app.m_defaultOverlays);
  if (m_overlaysSet) m_app.SettingsSetByOperator({CTessmirApp::kOverlaySettings});
  if (m_diagnosticsSet) m_app.SettingsSetByOperator({CTessmirApp::kDiagnosticsSettings});
  // A station runs for months: what was set here must survive a power cut,
  // not wait for a clean exit.
  if (!m_app.SaveSettings()) {
    // A failed save does not keep the dialog open: the values are already in use, so the operator
    // is told and the dialog still closes as accepted.
    QMessageBox box(QMessageBox::Warning, kAppTitle,
                    "The system settings could not be saved. They are in use until the program ends, which tries "
                    "to save them again.",
                    QMessageBox::Ok, this);
    box.setObjectName("settingsNotSaved");
    box.exec();
  }
  QDialog::accept();
}
