/*
 * Builds the configuration page and carries out its macro commands on the processor that the
 * application owns. The list widget holds only macro names; the records stay in the processor and
 * are fetched by name when needed. A command changes the processor first and then calls Changed,
 * which refills the list, restores a selection, refreshes the description and saves the set. The
 * System settings button follows the ingest and processing state instead.
 */
#include "app/GvarConfig.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AdvancedConfig.h"
#include "app/AppPrompt.h"
#include "app/GvarManual.h"
#include "app/MacroDefine.h"
#include "app/TessmirApp.h"
#include "app/TessmirDlg.h"

namespace {

QPushButton* Button(const char* text, const char* name, QWidget* parent) {
  QPushButton* button = new QPushButton(text, parent);
  button->setObjectName(name);
  // In a QDialog, push buttons are auto-default unless told otherwise, and Enter in a text field
  // could then press one of them.
  button->setAutoDefault(false);
  return button;
}

QLabel* Notice(const char* text, QWidget* parent) {
  QLabel* label = new QLabel(text, parent);
  label->setWordWrap(true);
  return label;
}

}  // namespace

// The window, the application and its processor are held by reference and must outlive the page.
CGvarConfig::CGvarConfig(CTessmirDlg& window, QWidget* parent)
    : QWidget(parent), m_window(window), m_app(window.App()), m_processor(window.App().m_processorB) {
  setObjectName("configurationPage");
  QVBoxLayout* page = new QVBoxLayout(this);

  QGroupBox* system = new QGroupBox("System settings", this);
  QHBoxLayout* systemRow = new QHBoxLayout(system);
  systemRow->addWidget(Notice("Changes can only be made when image ingest and scanning is switched off.", system), 1);
  m_systemSettings = Button("System settings...", "systemSettings", system);
  systemRow->addWidget(m_systemSettings, 0, Qt::AlignTop);
  page->addWidget(system);

  QGroupBox* macros = new QGroupBox("Post-ingest processing macros", this);
  QGridLayout* grid = new QGridLayout(macros);
  grid->addWidget(Notice("Changes to these settings will take effect when the next raw level 0 image is received.",
                         macros),
                  0, 0, 1, 2);
  grid->addWidget(new QLabel("Macros:", macros), 1, 0, 1, 2);
  m_list = new QListWidget(macros);
  m_list->setObjectName("macroList");
  grid->addWidget(m_list, 2, 0);
  QVBoxLayout* buttons = new QVBoxLayout;
  m_add = Button("Add new...", "addMacro", macros);
  m_duplicate = Button("Duplicate...", "duplicateMacro", macros);
  m_edit = Button("Edit...", "editMacro", macros);
  m_delete = Button("Delete", "deleteMacro", macros);
  m_enableAll = Button("Enable all", "enableAll", macros);
  m_disableAll = Button("Disable all", "disableAll", macros);
  for (QPushButton* b : {m_add, m_duplicate, m_edit, m_delete, m_enableAll, m_disableAll}) buttons->addWidget(b);
  buttons->addStretch(1);
  grid->addLayout(buttons, 2, 1);
  m_description = new QPlainTextEdit(macros);
  m_description->setObjectName("macroDescription");
  m_description->setReadOnly(true);
  grid->addWidget(m_description, 3, 0, 1, 2);
  QHBoxLayout* filterRow = new QHBoxLayout;
  filterRow->addWidget(new QLabel("Filter:", macros));
  m_filter = new QLineEdit(macros);
  m_filter->setObjectName("filter");
  filterRow->addWidget(m_filter, 1);
  m_enable = Button("Enable", "enableFiltered", macros);
  m_disable = Button("Disable", "disableFiltered", macros);
  filterRow->addWidget(m_enable);
  filterRow->addWidget(m_disable);
  grid->addLayout(filterRow, 4, 0, 1, 2);
  grid->setRowStretch(2, 1);
  page->addWidget(macros, 1);

  connect(m_systemSettings, &QPushButton::clicked, this, [this] { OnSystemSettings(); });
  connect(m_add, &QPushButton::clicked, this, [this] { OnAdd(); });
  connect(m_duplicate, &QPushButton::clicked, this, [this] { OnDuplicate(); });
  connect(m_edit, &QPushButton::clicked, this, [this] { OnEdit(); });
  connect(m_delete, &QPushButton::clicked, this, [this] { OnDelete(); });
  connect(m_enableAll, &QPushButton::clicked, this, [this] { OnEnableAll(true); });
  connect(m_disableAll, &QPushButton::clicked, this, [this] { OnEnableAll(false); });
  connect(m_enable, &QPushButton::clicked, this, [this] { OnEnableFiltered(true); });
  connect(m_disable, &QPushButton::clicked, this, [this] { OnEnableFiltered(false); });
  // Moving the selection refreshes the description. Code that fills the list blocks this signal
  // and calls UpdateDescription itself.
  connect(m_list, &QListWidget::currentRowChanged, this, [this] { UpdateDescription(); });

  // The macro set of the whole run is loaded here.
  m_processor.SetDataFolder(m_app.m_appDataFolder);
  m_processor.SetPromptService(&AppPromptService());
  // If nothing was loaded the list stays empty, and the UpdateDescription call below then disables
  // the controls that need a macro.
  if (m_processor.LoadMacros() > 0) {
    FillMacroList();
    if (m_list->count() > 0) m_list->setCurrentRow(0);
  }
  UpdateSystemSettingsButton();
  UpdateDescription();
}

CGvarConfig::~CGvarConfig() = default;

void CGvarConfig::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Refilling clears the selection, so its name is remembered first and looked up again
  // afterwards. If the macro has gone, the first row is taken.
  const std::string selected = SelectedName();
  FillMacroList();
  const QList<QListWidgetItem*> found = m_list->findItems(QString::fromStdString(selected), Qt::MatchExactly);
  if (!found.isEmpty())
    m_list->setCurrentItem(found.front());
  else if (m_list->count() > 0)
    m_list->setCurrentRow(0);
  // An ingest may have started or ended while the page was hidden, so the button is set afresh.
  UpdateSystemSettingsButton();
  UpdateDescription();
}

void CGvarConfig::FillMacroList() {
  // Blocked until the method returns: clearing would otherwise trigger UpdateDescription on a
  // half-built list. Afterwards no row is selected, so the caller has to choose one and refresh
  // the description.
  const QSignalBlocker block(m_list);
  m_list->clear();
  for (const std::string& name : m_processor.GetMacroNames()) m_list->addItem(QString::fromStdString(name));
}

std::string CGvarConfig::SelectedName() const {
  const QListWidgetItem* item = m_list->currentItem();
  return item ? item->text().toStdString() : std::string();
}

void CGvarConfig::UpdateSystemSettingsButton() {
  // Both conditions matter, because the processor's thread has a state of its own apart from the
  // ingest flag.
  m_systemSettings->setEnabled(!m_app.m_ingestBusy && !m_processor.IsThreadActive());
}

void CGvarConfig::UpdateDescription() {
  const bool any = m_list->count() > 0;
  if (any) {
    const std::string name = SelectedName();
    // With macros present but no current row, the description is blank; the placeholder text is
    // kept for an empty list.
    QString text = name.empty() ? QString() : QString::fromStdString(m_processor.DescribeMacro(name));
    text.replace("\r\n", "\n");
    m_description->setPlainText(text);
  } else {
    m_description->setPlainText("(no macros defined)");
  }
  // The Add button is left out on purpose of this list, as it must work when there is no macro
  // yet.
  for (QWidget* w : std::initializer_list<QWidget*>{m_list, m_description, m_duplicate, m_edit, m_delete,
                                                    m_enableAll, m_disableAll, m_enable, m_disable})
    w->setEnabled(any);
}

// Takes the name to select after a change. An empty or unknown name selects the first row, as
// after a deletion.
void CGvarConfig::Changed(const std::string& select) {
  FillMacroList();
  const QList<QListWidgetItem*> found = m_list->findItems(QString::fromStdString(select), Qt::MatchExactly);
  {
    // Blocked so that the description is built once, by the call below, and not also by the row
    // change.
    const QSignalBlocker block(m_list);
    if (!select.empty() && !found.isEmpty())
      m_list->setCurrentItem(found.front());
    else if (m_list->count() > 0)
      m_list->setCurrentRow(0);
  }
  UpdateDescription();
  m_processor.SaveMacros();
}

// Nothing here adds the accepted macro. The dialog is given the processor to store it in, and the
// callers go on only to refresh and save. On Cancel, savedName is left untouched.
bool CGvarConfig::DefineMacro(const GVAR_MACRO_RECORD& macro, std::string* savedName) {
  CMacroDefine dialog(this);
  dialog.SetProcessor(&m_processor);
  dialog.SetFolders(m_app.m_appDataFolder, m_app.m_imageFolder, m_app.m_level0Folder, m_app.m_mapFolder,
                    m_app.m_cineSatFolder);
  dialog.SetDefaultOverlays(m_app.m_defaultOverlays);
  dialog.SetMacro(macro);
  if (dialog.exec() != QDialog::Accepted) return false;
  *savedName = dialog.GetMacro().name;
  return true;
}

void CGvarConfig::OnSystemSettings() {
  CAdvancedConfig dialog(m_app, this);
  if (dialog.exec() != QDialog::Accepted) return;
  // The receiver is searched for again after OK, and then the ingest page, if there is one,
  // updates its live Start button from the result.
  m_app.FindUsbReceiver();
  if (CGvarManual* ingest = m_window.IngestPageWidget()) ingest->UpdateDeviceState();
}

void CGvarConfig::OnAdd() {
  std::string name;
  if (DefineMacro(CMacroDefine::SetDefaults(m_app.m_defaultOverlays), &name)) Changed(name);
}

void CGvarConfig::OnDuplicate() {
  GVAR_MACRO_RECORD macro;
  macro.name = SelectedName();
  // GetMacro uses the name in the record as its key and fills in the record.
  if (macro.name.empty() || !m_processor.GetMacro(&macro)) return;
  // The copy starts without a name, so it does not open under the name of the original.
  macro.name.clear();
  std::string name;
  if (DefineMacro(macro, &name)) Changed(name);
}

void CGvarConfig::OnEdit() {
  GVAR_MACRO_RECORD macro;
  const std::string old = SelectedName();
  macro.name = old;
  if (old.empty() || !m_processor.GetMacro(&macro)) return;
  std::string name;
  if (!DefineMacro(macro, &name)) return;
  // After a rename from "A" to "B" the processor holds both, so "A" is removed. With an unchanged
  // name this would delete the macro just saved. Removing comes after the dialog, so Cancel loses
  // nothing.
  if (name != old) m_processor.RemoveMacro(old);
  Changed(name);
}

void CGvarConfig::OnDelete() {
  if (!AppPrompt().AskYesNo(this, "Are you sure you want to delete the selected macro?", IAppPrompt::Question)) return;
  const std::string name = SelectedName();
  if (name.empty()) return;
  m_processor.RemoveMacro(name);
  // The deleted name cannot be selected again, so the empty string asks for the first row.
  Changed(std::string());
}

void CGvarConfig::SetEnabled(const std::string& name, bool enable) {
  GVAR_MACRO_RECORD macro;
  macro.name = name;
  if (!m_processor.GetMacro(&macro)) return;
  // The record is read whole and put back with this one field changed, which keeps the macro's
  // other settings.
  macro.enabled = enable ? 1 : 0;
  m_processor.AddMacro(macro, true);
}

void CGvarConfig::OnEnableAll(bool enable) {
  if (m_list->count() == 0) return;
  for (int i = 0; i < m_list->count(); ++i) SetEnabled(m_list->item(i)->text().toStdString(), enable);
  // The argument is evaluated before Changed clears the list, so the selection survives. Calling
  // it once after the loop means one refill and one save however many macros there are.
  Changed(SelectedName());
}

void CGvarConfig::OnEnableFiltered(bool enable) {
  const QString filter = m_filter->text();
  // Every string starts with an empty one, so an empty filter would act on the whole list; it does
  // nothing instead.
  if (m_list->count() == 0 || filter.isEmpty()) return;
  for (int i = 0; i < m_list->count(); ++i) {
    const QString name = m_list->item(i)->text();
    // Only the beginning counts, in either case: "vis" matches "Visible north" but not "North
    // vis".
    if (name.startsWith(filter, Qt::CaseInsensitive)) SetEnabled(name.toStdString(), enable);
  }
  Changed(SelectedName());
}
