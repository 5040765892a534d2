/*
 * Edits an overlay set that belongs to the caller, through controls that are filled on the first
 * show. LoadControls copies the set into the controls and SaveControls copies them back; both do
 * nothing to the set until the dialog has been opened. Every user change that affects what is
 * available leads to UpdateControlStates, which works out all enabled states afresh. The dialog
 * also holds its own copy of the defaults, which a reset copies over the set.
 */
#include "ui/OverlaysDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdlib>

#include "satdata/overlays/Overlays.h"
#include "ui/ColourPalette.h"
#include "ui/ColourPicker.h"
#include "ui/LineStyleCombos.h"
#include "ui/OverlaysListCtrl.h"

namespace {

// Anything other than a clear Yes counts as a refusal, so callers go on only when this returns
// true.
bool AskYesNo(QWidget* parent, const char* text) {
  return QMessageBox::question(parent, parent->windowTitle(), text, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

QComboBox* MakeCombo(QWidget* parent, const char* name) {
  auto* box = new QComboBox(parent);
  box->setObjectName(name);
  return box;
}

}  // namespace

COverlaysDlg::COverlaysDlg(QWidget* parent) : QDialog(parent), m_defaults(std::make_unique<COverlays>()) {
  m_defaults->SetDefaults(false);
  setWindowTitle("Overlay settings");

  m_create = new QCheckBox("Create overlays", this);
  m_create->setObjectName("createOverlays");
  m_major = new QCheckBox("Major", this);
  m_major->setObjectName("major");
  m_minor = new QCheckBox("Minor", this);
  m_minor->setObjectName("minor");
  m_majorSpacing = MakeCombo(this, "majorSpacing");
  // LoadControls finds the stored spacing by its text, so these entries have to be written exactly
  // as "%.1f" prints them.
  m_majorSpacing->addItems({"1.0", "2.0", "5.0", "10.0", "15.0", "20.0"});
  m_minorSpacing = MakeCombo(this, "minorSpacing");
  // These have to match what MinorSpacingText returns, with two decimals only where the second is
  // not zero.
  m_minorSpacing->addItems({"0.25", "0.5", "1.0", "1.5", "2.0", "2.5", "5.0", "7.5", "10.0"});
  m_majorColour = new CColourPicker(this);
  m_majorColour->setObjectName("majorColour");
  m_minorColour = new CColourPicker(this);
  m_minorColour->setObjectName("minorColour");
  m_majorStyle = MakeCombo(this, "majorStyle");
  m_majorWidth = MakeCombo(this, "majorWidth");
  m_minorStyle = MakeCombo(this, "minorStyle");
  m_minorWidth = MakeCombo(this, "minorWidth");
  m_spacingLabel = new QLabel("Spacing:", this);
  m_majorDegrees = new QLabel("degrees", this);
  m_minorDegrees = new QLabel("degrees", this);
  m_colourLabel = new QLabel("Colour:", this);
  m_styleLabel = new QLabel("Style:", this);
  m_widthLabel = new QLabel("Width:", this);
  m_list = new COverlaysListCtrl(this);
  m_list->setObjectName("overlayList");
  m_add = new QPushButton("Add overlay", this);
  m_add->setObjectName("addOverlay");
  m_delete = new QPushButton("Delete overlay...", this);
  m_delete->setObjectName("deleteOverlay");
  m_up = new QPushButton("Move up", this);
  m_up->setObjectName("moveUp");
  m_down = new QPushButton("Move down", this);
  m_down->setObjectName("moveDown");
  m_reset = new QPushButton("Reset to defaults...", this);
  m_reset->setObjectName("resetDefaults");
  m_saveDefaults = new QPushButton("Save as defaults...", this);
  m_saveDefaults->setObjectName("saveDefaults");
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);

  auto* grid = new QGridLayout;
  grid->addWidget(m_spacingLabel, 0, 1);
  grid->addWidget(m_colourLabel, 0, 3);
  grid->addWidget(m_styleLabel, 0, 4);
  grid->addWidget(m_widthLabel, 0, 5);
  grid->addWidget(m_major, 1, 0);
  grid->addWidget(m_majorSpacing, 1, 1);
  grid->addWidget(m_majorDegrees, 1, 2);
  grid->addWidget(m_majorColour, 1, 3);
  grid->addWidget(m_majorStyle, 1, 4);
  grid->addWidget(m_majorWidth, 1, 5);
  grid->addWidget(m_minor, 2, 0);
  grid->addWidget(m_minorSpacing, 2, 1);
  grid->addWidget(m_minorDegrees, 2, 2);
  grid->addWidget(m_minorColour, 2, 3);
  grid->addWidget(m_minorStyle, 2, 4);
  grid->addWidget(m_minorWidth, 2, 5);
  auto* listButtons = new QHBoxLayout;
  for (QPushButton* b : {m_add, m_delete, m_up, m_down}) listButtons->addWidget(b);
  listButtons->addStretch(1);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(m_reset);
  bottom->addWidget(m_saveDefaults);
  bottom->addStretch(1);
  bottom->addWidget(buttons);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_create);
  layout->addLayout(grid);
  layout->addWidget(m_list, 1);
  layout->addLayout(listButtons);
  layout->addLayout(bottom);
  resize(640, 420);

  connect(buttons, &QDialogButtonBox::accepted, this, &COverlaysDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &COverlaysDlg::reject);
  // clicked is emitted for user clicks but not for setChecked, so LoadControls can set the three
  // boxes without an update for each and finish with a single one.
  for (QCheckBox* check : {m_create, m_major, m_minor})
    connect(check, &QCheckBox::clicked, this, &COverlaysDlg::UpdateControlStates);
  // The list also emits this when its selection moves, which keeps the delete and move buttons in
  // step with the selected row.
  connect(m_list, &COverlaysListCtrl::ItemChanged, this, &COverlaysDlg::UpdateControlStates);
  // A null overlay makes the list add a row with the values of a default-constructed overlay. In
  // the lines below, row -1 stands for the selected row.
  connect(m_add, &QPushButton::clicked, this, [this] { m_list->AddRow(nullptr, true); });
  connect(m_delete, &QPushButton::clicked, this, [this] { m_list->DeleteRow(-1, true); });
  connect(m_up, &QPushButton::clicked, this, [this] { m_list->MoveRow(-1, -1); });
  connect(m_down, &QPushButton::clicked, this, [this] { m_list->MoveRow(-1, 1); });
  connect(m_reset, &QPushButton::clicked, this, &COverlaysDlg::OnResetToDefaults);
  connect(m_saveDefaults, &QPushButton::clicked, this, &COverlaysDlg::OnSaveAsDefaults);
}

// Defined here because the header only declares COverlays, and destroying the unique_ptr needs the
// complete type.
COverlaysDlg::~COverlaysDlg() = default;

// Keeps the pointer to the set, so the set must outlive its use by the dialog, but copies the
// defaults. The controls are not refreshed; if the dialog is already open, LoadControls has to be
// called to show the new set.
void COverlaysDlg::SetOverlays(COverlays* set, const COverlays* defaults) {
  m_set = set;
  if (defaults) *m_defaults = *defaults;
  // Done after the defaults are copied, so that a later reset keeps the set's own folder and the
  // list still looks for its files there.
  if (set) m_defaults->m_overlayFolder = set->m_overlayFolder;
}

// Before the first show the wish is only remembered, and showEvent applies it.
void COverlaysDlg::ShowDefaultsButton(bool show) {
  m_showDefaultsButton = show;
  if (m_opened) m_saveDefaults->setVisible(show);
}

void COverlaysDlg::SetCaption(const QString& text) {
  m_caption = text;
  if (!text.isEmpty()) setWindowTitle(text);
}

void COverlaysDlg::showEvent(QShowEvent* e) {
  // The setup runs once; showing the dialog again keeps the controls as they are. The flag is set
  // first because LoadControls refuses to work without it, and the boxes are filled before it
  // because an index cannot be selected in an empty box.
  if (!m_opened) {
    m_opened = true;
    if (!m_caption.isEmpty()) setWindowTitle(m_caption);
    CColourPalette::Shared().Load();
    FillLineStyleCombo(m_majorStyle);
    FillLineStyleCombo(m_minorStyle);
    FillLineWidthCombo(m_majorWidth);
    FillLineWidthCombo(m_minorWidth);
    m_list->InitList();
    m_saveDefaults->setVisible(m_showDefaultsButton);
    LoadControls();
  }
  QDialog::showEvent(e);
}

// Both accept and reject end here, so the shared colour palette is saved after Cancel too. A
// dialog that was never shown has not loaded the palette and leaves it alone.
void COverlaysDlg::done(int result) {
  if (m_opened) CColourPalette::Shared().Save();
  QDialog::done(result);
}

// Turns 0.25 into "0.25", 0.5 into "0.50" and then "0.5", and 10 into "10.00" and then "10.0". At
// most one zero is removed, so one decimal always remains.
QString COverlaysDlg::MinorSpacingText(double frequency) {
  QString text = QString::asprintf("%.2f", frequency);
  if (text.endsWith('0')) text.chop(1);
  return text;
}

bool COverlaysDlg::LoadControls() {
  if (!m_set || !m_opened) {
    UpdateControlStates();
    return false;
  }
  m_create->setChecked(m_set->m_enabled);
  m_major->setChecked(m_set->m_grids);
  m_minor->setChecked(m_set->m_minorGrids);
  // A grid frequency of 2 becomes "2.0" and selects index 1. A value of 3 becomes "3.0", which is
  // not listed: findText returns -1 and the box shows no selection.
  m_majorSpacing->setCurrentIndex(m_majorSpacing->findText(QString::asprintf("%.1f", m_set->m_gridFrequency)));
  m_minorSpacing->setCurrentIndex(m_minorSpacing->findText(MinorSpacingText(m_set->m_minorGridFrequency)));
  m_majorStyle->setCurrentIndex(m_set->m_gridStyle);
  m_majorWidth->setCurrentIndex(m_set->m_gridWidth);
  m_minorStyle->setCurrentIndex(m_set->m_minorGridStyle);
  m_minorWidth->setCurrentIndex(m_set->m_minorGridWidth);
  m_majorColour->SetColour(m_set->m_gridColour);
  m_minorColour->SetColour(m_set->m_minorGridColour);
  // Loaded before the states are updated, because the row buttons depend on the row count and the
  // selection.
  m_list->LoadOverlays(m_set);
  UpdateControlStates();
  return true;
}

// A spacing or box with nothing selected (a stored value the lists do not
// offer) keeps the set's value.
bool COverlaysDlg::SaveControls() {
  if (!m_set || !m_opened) return false;
  m_set->m_enabled = m_create->isChecked();
  m_set->m_grids = m_major->isChecked();
  m_set->m_minorGrids = m_minor->isChecked();
  // The conversion stops at the decimal point, so "15.0" gives 15. Nothing is lost, as each major
  // spacing offered is a whole number; a fractional entry would be cut.
  if (m_majorSpacing->currentIndex() >= 0) m_set->m_gridFrequency = std::atoi(m_majorSpacing->currentText().toLatin1());
  if (m_minorSpacing->currentIndex() >= 0) m_set->m_minorGridFrequency = m_minorSpacing->currentText().toDouble();
  if (m_majorStyle->currentIndex() >= 0) m_set->m_gridStyle = m_majorStyle->currentIndex();
  if (m_majorWidth->currentIndex() >= 0) m_set->m_gridWidth = m_majorWidth->currentIndex();
  if (m_minorStyle->currentIndex() >= 0) m_set->m_minorGridStyle = m_minorStyle->currentIndex();
  if (m_minorWidth->currentIndex() >= 0) m_set->m_minorGridWidth = m_minorWidth->currentIndex();
  m_set->m_gridColour = m_majorColour->GetColour();
  m_set->m_minorGridColour = m_minorColour->GetColour();
  // The result is that of the list alone; by now the grid settings are already in the set.
  return m_list->SaveOverlays(m_set);
}

// Works from the set pointer, the three check boxes and the list's selection, without relying on
// earlier states, so it may be called at any time. Without a set everything handled here is
// disabled, including the main check box.
void COverlaysDlg::UpdateControlStates() {
  const bool c = m_set && m_create->isChecked();
  const bool major = c && m_major->isChecked();
  const bool minor = c && m_minor->isChecked();
  m_create->setEnabled(m_set != nullptr);
  for (QWidget* w : std::initializer_list<QWidget*>{m_major, m_minor, m_list, m_add}) w->setEnabled(c);
  // The column headings serve both grid rows, so they stay enabled while either grid is on.
  for (QWidget* w : std::initializer_list<QWidget*>{m_spacingLabel, m_colourLabel, m_styleLabel, m_widthLabel})
    w->setEnabled(major || minor);
  for (QWidget* w : std::initializer_list<QWidget*>{m_majorSpacing, m_majorDegrees, m_majorColour, m_majorStyle,
                                                    m_majorWidth})
    w->setEnabled(major);
  for (QWidget* w : std::initializer_list<QWidget*>{m_minorSpacing, m_minorDegrees, m_minorColour, m_minorStyle,
                                                    m_minorWidth})
    w->setEnabled(minor);
  // With three rows and row 0 selected, up is disabled and down enabled, since 0 is less than 2.
  // Without a selection the row is -1 and all three buttons are disabled.
  const int row = m_list->GetSelectedRow();
  const bool selected = c && row >= 0;
  m_delete->setEnabled(selected);
  m_up->setEnabled(selected && row > 0);
  m_down->setEnabled(selected && row < m_list->rowCount() - 1);
}

void COverlaysDlg::accept() {
  SaveControls();
  QDialog::accept();
}

// Overwrites the set itself as soon as the user agrees, not just the controls, so a later Cancel
// does not bring the former settings back.
void COverlaysDlg::OnResetToDefaults() {
  if (!m_set) return;
  if (!AskYesNo(this, "Are you sure you want to replace the current overlay settings with the defaults?")) return;
  *m_set = *m_defaults;
  LoadControls();
}

void COverlaysDlg::OnSaveAsDefaults() {
  if (!m_set) return;
  if (!AskYesNo(this, "Are you sure you want to replace the default overlay settings with the current settings?"))
    return;
  // Brings the edits still held in the controls into the set first, since the registry is written
  // from the set.
  SaveControls();
  m_set->WriteToRegistry(HKEY_CURRENT_USER, COverlays::kSharedDefaultsKey);
}
