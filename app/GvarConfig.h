#pragma once
// The Configuration page: opens the System settings and manages processor B's
// list of post-ingest macros (add, duplicate, edit, delete, enable or disable
// all or those whose names begin with a filter). Every change is saved to the
// macro set file at once. Creating the page loads the macro set.
#include <QWidget>
#include <string>

#include "ingest/GvarMacroRecord.h"

class CTessmirDlg;
class CTessmirApp;
class CGvarmacros;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

class CGvarConfig : public QWidget {
  Q_OBJECT
 public:
  CGvarConfig(CTessmirDlg& window, QWidget* parent = nullptr);
  ~CGvarConfig() override;

  void FillMacroList();
  void UpdateSystemSettingsButton();
  void UpdateDescription();

  void OnSystemSettings();
  void OnAdd();
  void OnDuplicate();
  void OnEdit();
  void OnDelete();
  void OnEnableAll(bool enable);
  void OnEnableFiltered(bool enable);

  std::string SelectedName() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Runs the macro settings dialog on the macro; true on OK, with the name it
  // was saved under.
  bool DefineMacro(const GVAR_MACRO_RECORD& macro, std::string* savedName);
  // The end of every command that changed the macros.
  void Changed(const std::string& select);
  void SetEnabled(const std::string& name, bool enable);

  CTessmirDlg& m_window;
  CTessmirApp& m_app;
  CGvarmacros& m_processor;

  QPushButton* m_systemSettings = nullptr;
  QListWidget* m_list = nullptr;
  QPlainTextEdit* m_description = nullptr;
  QPushButton* m_add = nullptr;
  QPushButton* m_duplicate = nullptr;
  QPushButton* m_edit = nullptr;
  QPushButton* m_delete = nullptr;
  QPushButton* m_enableAll = nullptr;
  QPushButton* m_disableAll = nullptr;
  QLineEdit* m_filter = nullptr;
  QPushButton* m_enable = nullptr;
  QPushButton* m_disable = nullptr;
};
