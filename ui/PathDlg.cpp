#include "ui/PathDlg.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/NewFolderDlg.h"

namespace {

constexpr int kChildrenListed = Qt::UserRole + 1;

// Splits a path into its components; '\' in a path from a Windows-made file
// counts as a separator too.
QStringList PathComponents(const QString& path) {
  QString p = path;
  p.replace('\\', '/');
  return p.split('/', Qt::SkipEmptyParts);
}

}  // namespace

CPathDlg::CPathDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Path selection");
  m_instruction = new QLabel(this);
  m_instruction->setObjectName("instruction");
  m_instruction->setWordWrap(true);
  m_tree = new QTreeWidget(this);
  m_tree->setObjectName("folders");
  m_tree->setHeaderHidden(true);
  m_tree->setColumnCount(1);
  m_tree->setSortingEnabled(false);
  m_newFolder = new QPushButton("Make new folder...", this);
  m_newFolder->setObjectName("newFolder");
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  m_ok = buttons->button(QDialogButtonBox::Ok);
  m_cancel = buttons->button(QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(m_newFolder, &QPushButton::clicked, this, &CPathDlg::OnMakeNewFolder);
  connect(m_tree, &QTreeWidget::itemExpanded, this, &CPathDlg::ExpandItem);
  connect(m_tree, &QTreeWidget::currentItemChanged, this, &CPathDlg::OnSelectionChanged);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(m_newFolder);
  bottom->addStretch(1);
  bottom->addWidget(buttons);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_instruction);
  layout->addWidget(m_tree, 1);
  layout->addLayout(bottom);
  resize(380, 440);
}

void CPathDlg::SetCaption(const QString& text) { m_caption = text; }
void CPathDlg::SetInstruction(const QString& text) { m_instruction->setText(text); }

void CPathDlg::showEvent(QShowEvent* e) {
  Populate();
  QDialog::showEvent(e);
}

// Opening: texts, the root, and the tree opened along the initial path.
void CPathDlg::Populate() {
  if (m_populated) return;
  m_populated = true;
  if (!m_caption.isEmpty()) setWindowTitle(m_caption);
  if (!m_okText.isEmpty()) m_ok->setText(m_okText);
  if (!m_cancelText.isEmpty()) m_cancel->setText(m_cancelText);
  if (!m_newFolderText.isEmpty()) m_newFolder->setText(m_newFolderText);
  auto* root = new QTreeWidgetItem(m_tree, QStringList("/"));
  root->setIcon(0, style()->standardIcon(QStyle::SP_DriveHDIcon));
  root->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  m_tree->setCurrentItem(root);
  if (!m_path.isEmpty()) OpenPath(m_path);
  OnSelectionChanged();
}

// Opens the tree along the path and stops at the first component that is
// not there, so that the dialog never offers a folder other than the one
// asked for or one of its parents.
void CPathDlg::OpenPath(const QString& path) {
  QTreeWidgetItem* reached = m_tree->topLevelItem(0);
  if (!QDir::isAbsolutePath(QString(path).replace('\\', '/'))) return;
  reached->setExpanded(true);
  for (const QString& component : PathComponents(path)) {
    QTreeWidgetItem* match = nullptr;
    for (int i = 0; i < reached->childCount() && !match; ++i)
      if (reached->child(i)->text(0).compare(component, Qt::CaseInsensitive) == 0) match = reached->child(i);
    // An exact spelling wins over one that differs only in case.
    for (int i = 0; i < reached->childCount(); ++i)
      if (reached->child(i)->text(0) == component) match = reached->child(i);
    if (!match) break;
    match->setExpanded(true);
    reached = match;
  }
  m_tree->setCurrentItem(reached);
  m_tree->scrollToItem(reached);
}

QString CPathDlg::GetItemPath(QTreeWidgetItem* item) const {
  QStringList parts;
  for (QTreeWidgetItem* i = item; i && i->parent(); i = i->parent()) parts.prepend(i->text(0));
  return item ? "/" + parts.join('/') : QString();
}

QTreeWidgetItem* CPathDlg::AddFolderItem(QTreeWidgetItem* parent, const QString& name) {
  auto* item = new QTreeWidgetItem(QStringList(name));
  item->setIcon(0, style()->standardIcon(QStyle::SP_DirClosedIcon));
  item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  int at = 0;
  while (at < parent->childCount() && QString::localeAwareCompare(parent->child(at)->text(0), name) < 0) ++at;
  parent->insertChild(at, item);
  return item;
}

void CPathDlg::ExpandItem(QTreeWidgetItem* item) {
  if (!item->data(0, kChildrenListed).toBool() && item->childCount() == 0) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QString path = GetItemPath(item);
    // Every subfolder, links to folders and hidden ones too.
    const QStringList names = QDir(path).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    // A link back to the folder or to one above it would open the same
    // folders again below themselves without end: it is listed, not opened.
    QStringList above;
    for (QTreeWidgetItem* i = item; i; i = i->parent()) above << QFileInfo(GetItemPath(i)).canonicalFilePath();
    m_tree->setUpdatesEnabled(false);
    for (const QString& name : names) {
      QTreeWidgetItem* child = AddFolderItem(item, name);
      const QFileInfo folder(QDir(path).filePath(name));
      if (above.contains(folder.canonicalFilePath())) {
        child->setData(0, kChildrenListed, true);
        child->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
      }
    }
    m_tree->setUpdatesEnabled(true);
    QApplication::restoreOverrideCursor();
  }
  item->setData(0, kChildrenListed, true);
  if (item->childCount() == 0) item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
  m_tree->setCurrentItem(item);
}

void CPathDlg::OnSelectionChanged() {
  const bool ok = m_tree->currentItem() != nullptr;
  m_ok->setEnabled(ok);
  m_newFolder->setEnabled(ok);
}

void CPathDlg::OnMakeNewFolder() {
  QTreeWidgetItem* selected = m_tree->currentItem();
  if (!selected) return;
  CNewFolderDlg dlg(this);
  dlg.SetCaption(m_newFolderCaption);
  dlg.SetPrompt(m_newFolderPrompt);
  dlg.SetInvalidNameMessage(m_invalidName);
  dlg.SetOKText(m_okText);
  dlg.SetCancelText(m_cancelText);
  if (dlg.exec() != QDialog::Accepted) return;
  const QString name = dlg.GetName();
  const QString parentPath = GetItemPath(selected);
  if (name.isEmpty() || !QDir(parentPath).mkdir(name)) {
    QMessageBox::warning(this, windowTitle(), "A folder with the specified name could not be created.");
    return;
  }
  // Children listed before the folder existed would miss it; list them now
  // when they never were, so the new folder is not added twice.
  if (!selected->data(0, kChildrenListed).toBool()) {
    selected->setExpanded(true);
  } else {
    selected->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    AddFolderItem(selected, name);
    selected->setExpanded(true);
  }
  QTreeWidgetItem* added = nullptr;
  for (int i = 0; i < selected->childCount(); ++i)
    if (selected->child(i)->text(0) == name) added = selected->child(i);
  if (!added) {
    QMessageBox::warning(this, windowTitle(), "The new folder could not be added to the tree.");
    return;
  }
  m_tree->setCurrentItem(added);
}

void CPathDlg::done(int result) {
  m_path = GetItemPath(m_tree->currentItem());
  QDialog::done(result);
}
