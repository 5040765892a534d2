/*
 * Edits one macro record in a dialog and hands it to the macro processor on OK. SetMacro copies
 * the record into m_macro and ShowMacro fills the controls from it. Most controls write their
 * change straight back to m_macro, while the name, the typed path and the maximum frames are
 * collected in accept. UpdateDescriptions and UpdateControlStates derive the texts and the enabled
 * states from m_macro, so they have to run after a change to it that affects them. Folders should
 * be set before the macro, as the default folder label is refreshed only with the descriptions.
 */
#include "app/MacroDefine.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "app/SubSamplerDlg.h"
#include "ui/PathDlg.h"
#include "ingest/Enhancement.h"
#include "ingest/Gvarmacros.h"

namespace {

// Arguments that the format does not use are ignored, so "1:%d" needs only the first. Text beyond
// 255 characters is cut off.
std::string Format(const char* format, int a, int b = 0, int c = 0) {
  char text[256];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

}  // namespace

CMacroDefine::CMacroDefine(QWidget* parent) : QDialog(parent) { BuildControls(); }

// Returns a fresh record and leaves the one being edited alone. The empty name and the zero size
// are not acceptable to accept, so the operator must type a name and set a sub-sample before the
// macro can be stored.
GVAR_MACRO_RECORD CMacroDefine::SetDefaults(const COverlays& defaultOverlays) {
  // Value-initialised first: a new macro carries no stale output type.
  GVAR_MACRO_RECORD m{};
  m.referenceLevel0File.clear();
  m.name.clear();
  m.width = m.firstPixel = m.lastPixel = m.firstLine = m.lastLine = m.height = 0;
  // With grey at 0 the three colours differ from it, so the description starts as a colour one:
  // "Channels: R=1, G=1, B=1".
  m.redChannel = m.greenChannel = m.blueChannel = 1;
  m.greyChannel = 0;
  m.enhancementType = 1;
  m.repair = m.overlay = m.save = 1;
  m.resolveBands = m.animation = m.legends = 0;
  m.frameSource = 0;
  m.frameDivisor = 1;
  m.maximumFrames = 24;
  m.archiveType = 0;
  m.outputType = 0;
  m.overlays = defaultOverlays;
  m.ownPath = 0;
  m.enabled = 1;
  return m;
}

// Only stores the paths; the default folder label on screen changes with the next
// UpdateDescriptions.
void CMacroDefine::SetFolders(const std::string& applicationData, const std::string& images,
                              const std::string& level0, const std::string& overlays, const std::string& cineSat) {
  m_applicationFolder = applicationData;
  m_imageFolder = images;
  m_level0Folder = level0;
  m_overlayFolder = overlays;
  m_cineSatFolder = cineSat;
}

void CMacroDefine::BuildControls() {
  setWindowTitle("Macro settings");
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  layout->addLayout(form);

  m_name = new QLineEdit;
  m_name->setObjectName("Name:");
  form->addRow("Name:", m_name);
  // textEdited comes from typing only, so ShowMacro can fill the field without marking the name as
  // changed. Typing the opened name again clears the mark.
  connect(m_name, &QLineEdit::textEdited, this,
          [this](const QString& text) { m_nameChanged = text.toStdString() != m_openedName; });

  m_type = new QComboBox;
  m_type->setObjectName("Type:");
  m_type->addItems({"Brenlow Urvo", "CineSat"});
  form->addRow("Type:", m_type);
  // activated is sent for the operator's choice only, so setCurrentIndex in ShowMacro does not run
  // the handlers of these lists.
  connect(m_type, &QComboBox::activated, this, &CMacroDefine::OnType);

  m_archive = new QComboBox;
  m_archive->setObjectName("Archive type:");
  m_archive->addItems({"Single", "Weekly", "Monthly", "Yearly"});
  form->addRow("Archive type:", m_archive);
  connect(m_archive, &QComboBox::activated, this, [this](int i) { m_macro.archiveType = std::int16_t(i); });

  auto* info = new QHBoxLayout;
  auto* icon = new QLabel;
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
  m_typeDescription = new QLabel;
  m_typeDescription->setObjectName("Type description");
  m_typeDescription->setWordWrap(true);
  info->addWidget(icon);
  info->addWidget(m_typeDescription, 1);
  layout->addLayout(info);

  auto* subSample = new QHBoxLayout;
  m_subSample = new QPlainTextEdit;
  m_subSample->setObjectName("Sub-sample settings:");
  m_subSample->setReadOnly(true);
  m_edit = new QPushButton("Edit...");
  subSample->addWidget(m_subSample, 1);
  subSample->addWidget(m_edit);
  form->addRow("Sub-sample settings:", subSample);
  connect(m_edit, &QPushButton::clicked, this, &CMacroDefine::OnEdit);

  m_animation = new QCheckBox("Animation");
  m_animation->setObjectName("Animation");
  layout->addWidget(m_animation);
  // clicked, unlike toggled, is not sent by setChecked; code that changes the tick must set
  // m_macro.animation itself.
  connect(m_animation, &QCheckBox::clicked, this, [this](bool on) {
    m_macro.animation = on ? 1 : 0;
    UpdateControlStates();
  });
  auto* animation = new QFormLayout;
  layout->addLayout(animation);
  auto* divisor = new QHBoxLayout;
  m_divisor = new QSlider(Qt::Horizontal);
  m_divisor->setObjectName("Sub-sample level:");
  m_divisor->setRange(1, 5);
  m_divisor->setTickInterval(1);
  m_divisor->setTickPosition(QSlider::TicksBelow);
  m_divisorText = new QLabel;
  divisor->addWidget(m_divisor, 1);
  divisor->addWidget(m_divisorText);
  animation->addRow("Sub-sample level:", divisor);
  // The handler uses m_frameSize, which is created further down. It is connected after setRange,
  // which moves the value from 0 to 1, and the slider must not change again until that field
  // exists.
  connect(m_divisor, &QSlider::valueChanged, this, [this](int value) {
    m_macro.frameDivisor = std::int16_t(value);
    m_divisorText->setText(QString::fromStdString(Format("1:%d", value)));
    m_frameSize->setText(QString::fromStdString(FrameSizeText()));
  });
  m_frameSize = new QLineEdit;
  m_frameSize->setObjectName("Frame size:");
  m_frameSize->setReadOnly(true);
  animation->addRow("Frame size:", m_frameSize);
  m_maximumFrames = new QSpinBox;
  m_maximumFrames->setObjectName("Maximum frames:");
  // The upper bound is the largest std::int16_t, the type that accept stores the number in.
  m_maximumFrames->setRange(1, 32767);
  animation->addRow("Maximum frames:", m_maximumFrames);
  m_frameSource = new QComboBox;
  m_frameSource->setObjectName("Frame source:");
  m_frameSource->addItems({"Identical format images", "Any encompassing images"});
  animation->addRow("Frame source:", m_frameSource);
  connect(m_frameSource, &QComboBox::activated, this, [this](int i) { m_macro.frameSource = std::int16_t(i); });
  m_legends = new QCheckBox("Latitude/longitude legends");
  animation->addRow(m_legends);
  connect(m_legends, &QCheckBox::clicked, this, [this](bool on) { m_macro.legends = on ? 1 : 0; });

  auto* paths = new QFormLayout;
  layout->addLayout(paths);
  auto* defaultRow = new QHBoxLayout;
  m_defaultPath = new QRadioButton("Default:");
  m_defaultFolder = new QLabel("(default path)");
  m_defaultFolder->setObjectName("Default folder");
  defaultRow->addWidget(m_defaultPath);
  defaultRow->addWidget(m_defaultFolder, 1);
  paths->addRow(defaultRow);
  auto* customRow = new QHBoxLayout;
  m_customPath = new QRadioButton;
  m_customPath->setObjectName("Custom path");
  m_path = new QLineEdit;
  m_path->setObjectName("Output path");
  m_choose = new QPushButton("Choose...");
  m_choose->setObjectName("Choose...");
  customRow->addWidget(m_customPath);
  customRow->addWidget(m_path, 1);
  customRow->addWidget(m_choose);
  paths->addRow(customRow);
  connect(m_choose, &QPushButton::clicked, this, &CMacroDefine::OnChoosePath);
  connect(m_defaultPath, &QRadioButton::clicked, this, [this] {
    m_macro.ownPath = 0;
    UpdateControlStates();
  });
  connect(m_customPath, &QRadioButton::clicked, this, [this] {
    m_macro.ownPath = 1;
    UpdateControlStates();
  });

  m_enabled = new QCheckBox("Enabled");
  layout->addWidget(m_enabled);
  connect(m_enabled, &QCheckBox::clicked, this, [this](bool on) { m_macro.enabled = on ? 1 : 0; });

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Ok)->setText("OK");
  // accept is virtual, so this connection reaches CMacroDefine::accept and its checks, although it
  // names the base class.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);

  // Must come last, as it writes to the controls created above.
  ShowMacro();
}

void CMacroDefine::SetMacro(const GVAR_MACRO_RECORD& macro) {
  m_macro = macro;
  ShowMacro();
}

void CMacroDefine::ShowMacro() {
  // The name as opened is remembered so that accept can tell saving the same macro again from
  // giving it a name that may be taken.
  m_openedName = m_macro.name;
  m_nameChanged = false;
  m_name->setText(QString::fromStdString(m_macro.name));
  m_defaultPath->setChecked(m_macro.ownPath == 0);
  m_customPath->setChecked(m_macro.ownPath != 0);
  // The bracketed text only stands in for an empty path; accept compares against the same words so
  // as not to store them.
  m_path->setText(m_macro.outputPath.empty() ? "(custom path)" : QString::fromStdString(m_macro.outputPath));
  // Only document output can be animated, so a leftover flag is dropped before the tick is set
  // from it.
  if (!CGvarmacros::IsDocumentOutput(&m_macro)) m_macro.animation = 0;
  // A stored number outside the list would leave no entry selected, so the nearest entry is shown:
  // archive type 7 appears as "Yearly", index 3.
  m_type->setCurrentIndex(std::clamp<int>(m_macro.outputType, 0, 1));
  m_archive->setCurrentIndex(std::clamp<int>(m_macro.archiveType, 0, 3));
  m_animation->setChecked(m_macro.animation != 0);
  {
    // Without the blocker the slider's handler would write to m_macro while the record is merely
    // being shown. The label beside it is therefore set by hand below.
    const QSignalBlocker block(m_divisor);
    m_divisor->setValue(std::clamp<int>(m_macro.frameDivisor, 1, 5));
  }
  m_divisorText->setText(QString::fromStdString(Format("1:%d", m_divisor->value())));
  m_maximumFrames->setValue(std::clamp<int>(m_macro.maximumFrames, 1, 32767));
  m_frameSource->setCurrentIndex(std::clamp<int>(m_macro.frameSource, 0, 1));
  m_legends->setChecked(m_macro.legends != 0);
  m_enabled->setChecked(m_macro.enabled != 0);
  UpdateDescriptions();
  UpdateControlStates();
}

std::string CMacroDefine::SubSampleDescription() const {
  const GVAR_MACRO_RECORD& m = m_macro;
  std::string text;
  // One channel line is enough for CineSat output or when all three colours equal the grey
  // channel: R=G=B=4 with grey 4 reads "Channel: 4", while R=1, G=2, B=4 lists all three.
  const bool single = m.outputType == 1 || (m.redChannel == m.greyChannel && m.greenChannel == m.greyChannel &&
                                             m.blueChannel == m.greyChannel);
  if (single)
    text = Format("Size: %d pixels x %d lines\r\nChannel: %d\r\n", m.width, m.height, m.greyChannel);
  else
    text = Format("Size: %d pixels x %d lines\r\n", m.width, m.height) +
           Format("Channels: R=%d, G=%d, B=%d\r\n", m.redChannel, m.greenChannel, m.blueChannel);
  text += std::string("Repair bad lines: ") + (m.repair ? "Yes" : "No") + "\r\n";
  if (m.outputType == 0) text += "Enhancement: " + GetEnhancementTypeName(m.enhancementType) + "\r\n";
  return text;
}

std::string CMacroDefine::FrameSizeText() const {
  // Relies on the slider's enabled state, so UpdateControlStates has to set that state before it
  // asks for this text.
  if (!m_divisor->isEnabled()) return "(none)";
  return Format("%d x %d", m_macro.FrameWidth(), m_macro.FrameHeight());
}

void CMacroDefine::UpdateDescriptions() {
  m_typeDescription->setText(QString::fromStdString(CGvarmacros::GetOutputTypeDescription(&m_macro)));
  m_subSample->setPlainText(QString::fromStdString(SubSampleDescription()));
  const std::string folder = DefaultFolder();
  m_defaultFolder->setText(folder.empty() ? "(default path)" : QString::fromStdString(folder));
}

void CMacroDefine::UpdateControlStates() {
  m_enabled->setEnabled(true);
  // A macro without a size yet has no frames to scale, so animation stays unavailable until OnEdit
  // has brought in a width and a height.
  const bool animatable = CGvarmacros::IsDocumentOutput(&m_macro) && m_macro.width > 0 && m_macro.height > 0;
  m_animation->setEnabled(animatable);
  // The tick can still be set while its box is disabled, so both conditions are needed.
  const bool options = animatable && m_animation->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{m_divisor, m_divisorText, m_frameSize, m_maximumFrames,
                                                    m_frameSource, m_legends})
    w->setEnabled(options);
  m_frameSize->setText(QString::fromStdString(FrameSizeText()));
  m_path->setEnabled(m_macro.ownPath != 0);
  m_choose->setEnabled(m_macro.ownPath != 0);
}

void CMacroDefine::OnType(int index) {
  m_macro.outputType = std::int16_t(index);
  // CineSat output uses the grey channel alone, and SetDefaults leaves that at 0; a new macro
  // switched to CineSat thus gets channel 1. A channel already chosen is kept.
  if (m_macro.outputType == 1 && m_macro.greyChannel == 0) m_macro.greyChannel = 1;
  if (!CGvarmacros::IsDocumentOutput(&m_macro)) {
    // The flag and the tick are cleared separately because setChecked does not run the clicked
    // handler. UpdateControlStates reads the tick, so it follows afterwards.
    m_macro.animation = 0;
    m_animation->setChecked(false);
  }
  UpdateControlStates();
  UpdateDescriptions();
}

void CMacroDefine::OnEdit() {
  CSubSamplerDlg dlg(this);
  dlg.SetRegistryKey("Software\\Brenlow\\GVAR\\Sticky");
  dlg.SetMacroPath1(m_applicationFolder);
  dlg.SetMacroPath3(m_level0Folder);
  dlg.SetMacroPath2(m_imageFolder);
  dlg.SetMacroPath4(m_overlayFolder);
  dlg.SetOverlays(m_defaultOverlays, true);
  dlg.LoadMacroSettings(m_macro);
  // Cancel leaves m_macro as it was; the settings are copied back only after OK.
  if (dlg.exec() != QDialog::Accepted) return;
  dlg.GetMacroSettings(&m_macro);
  UpdateDescriptions();
  // The size may have gone from zero to a real one, which can make the animation controls
  // available.
  UpdateControlStates();
}

std::string CMacroDefine::DefaultFolder() const {
  return m_macro.outputType == 1 ? m_cineSatFolder : m_imageFolder;
}

void CMacroDefine::OnChoosePath() {
  CPathDlg dlg(this);
  dlg.SetCaption("Output path");
  dlg.SetInstruction("Choose the folder in which to store images saved by this macro.");
  // Starts from the macro's stored path, or from the default folder of its output type when there
  // is none.
  dlg.SetPath(QString::fromStdString(m_macro.outputPath.empty() ? DefaultFolder() : m_macro.outputPath));
  if (dlg.exec() != QDialog::Accepted) return;
  // Record and field are set together, as accept reads the path back from the field.
  m_macro.outputPath = dlg.GetPath().toStdString();
  m_path->setText(dlg.GetPath());
}

// The fields are copied into m_macro before the checks, so a refused OK leaves the dialog open
// with the typed values already in the record. Each check returns without calling the base class,
// which is what closes the dialog.
void CMacroDefine::accept() {
  m_macro.name = m_name->text().toStdString();
  m_macro.maximumFrames = std::int16_t(m_maximumFrames->value());
  // A typed path is taken only while the custom path is selected; with the default selected the
  // stored path stays as it was.
  if (m_macro.ownPath && m_path->text() != "(custom path)") m_macro.outputPath = m_path->text().toStdString();
  if (m_macro.name.empty()) {
    QMessageBox::warning(this, windowTitle(), "Please enter a name for this macro.");
    m_name->setFocus();
    return;
  }
  if (!IsUsableMacroFileName(m_macro.name)) {
    QMessageBox::warning(this, windowTitle(),
                         "The macro's name names its files, so it cannot contain \"/\", \"\\\" or control "
                         "characters, nor be \".\" or \"..\".\nPlease enter another name.");
    m_name->setFocus();
    return;
  }
  if (m_macro.width < 1 || m_macro.height < 1) {
    QMessageBox::warning(this, windowTitle(),
                         "The macro cannot be saved because you have not\nspecified any image sub-sample settings.");
    return;
  }
  // The second argument allows replacing. Opening "Storm", changing its size and pressing OK
  // replaces it without a question; renaming it to an existing "Fog" is refused first and stored
  // only after Yes. With no processor set, the dialog just closes as accepted and the record stays
  // in m_macro.
  if (m_processor && !m_processor->AddMacro(m_macro, !m_nameChanged)) {
    if (QMessageBox::question(this, windowTitle(), "A macro with this name already exists.\nDo you want to replace it?",
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
      return;
    m_processor->AddMacro(m_macro, true);
  }
  QDialog::accept();
}
