#pragma once
// "Path selection": picks a folder from the tree of the file system and can
// create a new folder under the selected one. Linux has one root, "/", and
// no network neighbourhood: network shares appear where they are mounted.
#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class CPathDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CPathDlg(QWidget* parent = nullptr);

  // Empty texts leave the dialog's own.
  void SetCaption(const QString& text);
  void SetNewFolderCaption(const QString& text) { m_newFolderCaption = text; }
  void SetOKText(const QString& text) { m_okText = text; }
  void SetCancelText(const QString& text) { m_cancelText = text; }
  void SetNewFolderButtonText(const QString& text) { m_newFolderText = text; }
  void SetNewFolderPrompt(const QString& text) { m_newFolderPrompt = text; }
  void SetInvalidNameMessage(const QString& text) { m_invalidName = text; }
  void SetInstruction(const QString& text);
  // The folder the tree opens at; the chosen folder after OK.
  void SetPath(const QString& path) { m_path = path; }
  QString GetPath() const { return m_path; }

  // The folder an item stands for.
  QString GetItemPath(QTreeWidgetItem* item) const;
  QTreeWidget* GetTree() const { return m_tree; }
  QPushButton* GetNewFolderButton() const { return m_newFolder; }
  QPushButton* GetOKButton() const { return m_ok; }

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void Populate();
  void OpenPath(const QString& path);
  void ExpandItem(QTreeWidgetItem* item);
  QTreeWidgetItem* AddFolderItem(QTreeWidgetItem* parent, const QString& name);
  void OnSelectionChanged();
  void OnMakeNewFolder();

  QString m_caption, m_newFolderCaption, m_path, m_okText, m_cancelText, m_newFolderText;
  QString m_newFolderPrompt = "Please enter the name of the new folder.";
  QString m_invalidName = "The folder name contains illegal characters.";
  QLabel* m_instruction = nullptr;
  QTreeWidget* m_tree = nullptr;
  QPushButton* m_ok = nullptr;
  QPushButton* m_cancel = nullptr;
  QPushButton* m_newFolder = nullptr;
  bool m_populated = false;
};
