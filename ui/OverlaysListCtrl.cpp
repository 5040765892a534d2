/*
 * Shows the overlays of a set as table rows whose name, colour, style and width cells hold live
 * editors. m_items runs parallel to the rows, entry r holding the editors of row r, so each
 * insertion or removal has to change both. The column layout and then the rows are set up by
 * InitList and LoadOverlays, and SaveOverlays rebuilds the set from what the rows show. Selection,
 * check box and editor changes all come out as ItemChanged, which carries no row.
 */
#include "ui/OverlaysListCtrl.h"

#include <QDir>
#include <QHeaderView>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScrollBar>

#include "satdata/overlays/Overlays.h"
#include "ui/LineStyleCombos.h"
#include "ui/ListCtrlEditors.h"

namespace {
// Must stay equal to Qt::UserRole, the role under which addItem and insertItem store their data
// argument; the name lookups read it back through this constant.
constexpr int kNameRole = Qt::UserRole;
}  // namespace

COverlaysListCtrl::COverlaysListCtrl(QWidget* parent) : QTableWidget(parent) {
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  verticalHeader()->setVisible(false);
  verticalHeader()->setDefaultSectionSize(25);
  // The colour pickers paint their row's highlight themselves, so they need a repaint when the
  // selection moves. GetRowItem can return null here while a row is being inserted, before its
  // entry is in m_items.
  connect(this, &QTableWidget::itemSelectionChanged, this, [this] {
    for (int r = 0; r < rowCount(); ++r)
      if (const COverlaysListItem* item = GetRowItem(r)) item->colour->update();
    emit ItemChanged();
  });
}

void COverlaysListCtrl::InitList() {
  DeleteAllRows();
  setColumnCount(6);
  setHorizontalHeaderLabels({"", "No.", "Overlay", "Colour", "Style", "Width"});
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  setColumnWidth(checkColumn, 25);
  setColumnWidth(numberColumn, 32);
  setColumnWidth(colourColumn, 52);
  setColumnWidth(styleColumn, 72);
  setColumnWidth(widthColumn, 84);
  horizontalHeader()->setSectionResizeMode(nameColumn, QHeaderView::Stretch);
}

void COverlaysListCtrl::resizeEvent(QResizeEvent* e) {
  QTableWidget::resizeEvent(e);
  PlaceAllEditors();
}

// Collects the file names without their four-character extension, so "Roads.dwf" becomes "Roads".
// Rows copy this list when they are added; rows that already exist do not follow a later change.
// Returns false for an empty folder name or when no file is found.
bool COverlaysListCtrl::LoadOverlayNames(const std::string& folder) {
  m_names.clear();
  if (folder.empty()) return false;
  // The pattern matches either case of the extension.
  const QStringList files = QDir(QString::fromStdString(folder)).entryList(QStringList("*.dwf"), QDir::Files);
  for (const QString& f : files) m_names << f.left(f.size() - 4);
  // SelectName relies on this case-insensitive order to find the place for a missing name.
  m_names.sort(Qt::CaseInsensitive);
  return !m_names.isEmpty();
}

QString COverlaysListCtrl::MissingText(const QString& name) { return name + " (missing)"; }

// Reads the item data instead of the visible text, so a missing overlay gives its plain name
// without the suffix. No selection gives an empty string.
std::string COverlaysListCtrl::SelectedName(const CListCtrlComboBox* box) {
  if (!box || box->currentIndex() < 0) return {};
  return box->currentData(kNameRole).toString().toStdString();
}

void COverlaysListCtrl::SelectName(CListCtrlComboBox* box, const std::string& name) const {
  box->setCurrentIndex(-1);
  if (name.empty()) return;
  const QString n = QString::fromStdString(name);
  int index = box->findData(n, kNameRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (index < 0) {
    // The file is not in the folder (or the folder cannot be reached): the
    // name is kept, shown as missing, so that saving does not lose it.
    int at = 0;
    while (at < box->count() && box->itemText(at).compare(n, Qt::CaseInsensitive) < 0) ++at;
    // With "Coast" and "Roads" listed, a missing "Lakes" goes in at index 1. It is shown as "Lakes
    // (missing)", while its data stays "Lakes" for saving.
    box->insertItem(at, MissingText(n), n);
    box->setItemData(at, QColor(Qt::darkRed), Qt::ForegroundRole);
    index = at;
  }
  box->setCurrentIndex(index);
}

void COverlaysListCtrl::LoadOverlays(const COverlays* set) {
  DeleteAllRows();
  if (set) {
    // Has to come before the rows are added, because AddRow fills each name box from m_names.
    LoadOverlayNames(set->m_overlayFolder);
    for (const auto& overlay : set->m_overlays) AddRow(overlay.get(), true);
  }
  // Adding the rows left the last one selected; the list starts on the first.
  if (rowCount() > 0) selectRow(0);
}

// Replaces the set's overlays with the rows from top to bottom, so the order on screen becomes the
// order in the set. A null set is refused.
bool COverlaysListCtrl::SaveOverlays(COverlays* set) const {
  if (!set) return false;
  set->m_overlays.clear();
  bool ok = true;
  for (int r = 0; r < rowCount(); ++r) {
    const COverlaysListItem* item = GetRowItem(r);
    // AddOverlay stands on the left of && so that it still runs for the remaining rows after one
    // has failed; the result is true only if all succeeded. A style or width box without a
    // selection has index -1 and is saved as 0.
    ok = set->AddOverlay(IsRowChecked(r), SelectedName(item->name), item->colour->GetColour(),
                         std::max(item->style->currentIndex(), 0), std::max(item->width->currentIndex(), 0)) &&
         ok;
  }
  return ok;
}

// Appends a row, taking the values from a default overlay when none is given. The editors start
// with row -1, which keeps them from reporting changes while they are filled, and get their real
// row once it exists.
void COverlaysListCtrl::AddRow(const COverlay* overlay, bool select) {
  const COverlay defaults;
  if (!overlay) overlay = &defaults;
  auto item = std::make_unique<COverlaysListItem>();
  auto* viewportParent = viewport();
  item->name = new CListCtrlComboBox(-1, nameColumn, viewportParent);
  item->colour = new CListCtrlColourPicker(-1, colourColumn, viewportParent);
  item->style = new CListCtrlComboBoxEx(-1, styleColumn, viewportParent);
  item->width = new CListCtrlComboBoxEx(-1, widthColumn, viewportParent);
  for (const QString& n : m_names) item->name->addItem(n, n);
  FillLineStyleCombo(item->style);
  FillLineWidthCombo(item->width);
  SelectName(item->name, overlay->m_name);
  item->colour->SetColour(overlay->m_colour);
  // Only 0 to 2 have an item in the box; a stored 5, for example, leaves the box without a
  // selection.
  item->style->setCurrentIndex(overlay->m_style >= 0 && overlay->m_style < 3 ? overlay->m_style : -1);
  item->width->setCurrentIndex(overlay->m_width >= 0 && overlay->m_width < 3 ? overlay->m_width : -1);
  item->name->setObjectName("overlayName");
  item->colour->setObjectName("overlayColour");
  item->style->setObjectName("overlayStyle");
  item->width->setObjectName("overlayWidth");

  const int row = rowCount();
  insertRow(row);
  auto* check = new QTableWidgetItem;
  // The item is not user-checkable, so Qt does not toggle it by itself; ToggleAt does that for the
  // whole cell.
  check->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  check->setCheckState(overlay->m_enabled ? Qt::Checked : Qt::Unchecked);
  setItem(row, checkColumn, check);
  auto* number = new QTableWidgetItem(QString::number(row + 1));
  number->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  number->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  setItem(row, numberColumn, number);
  for (CListCtrlCell* cell : std::initializer_list<CListCtrlCell*>{item->name, item->colour, item->style, item->width})
    cell->SetRow(row);
  setCellWidget(row, nameColumn, item->name);
  setCellWidget(row, colourColumn, item->colour);
  setCellWidget(row, styleColumn, item->style);
  setCellWidget(row, widthColumn, item->width);
  connect(item->name, &CListCtrlComboBox::ItemChanged, this, &COverlaysListCtrl::ItemChanged);
  connect(item->style, &CListCtrlComboBox::ItemChanged, this, &COverlaysListCtrl::ItemChanged);
  connect(item->width, &CListCtrlComboBox::ItemChanged, this, &COverlaysListCtrl::ItemChanged);
  connect(item->colour, &CListCtrlColourPicker::ItemChanged, this, &COverlaysListCtrl::ItemChanged);
  // Stored before the row is selected, since the selection handler and PlaceEditors both look the
  // editors up in m_items.
  m_items.push_back(std::move(item));
  if (select) {
    selectRow(row);
    scrollToItem(number);
    PlaceAllEditors();
  } else {
    PlaceEditors(row);
  }
}

const COverlaysListItem* COverlaysListCtrl::GetRowItem(int row) const {
  return row >= 0 && row < int(m_items.size()) ? m_items[std::size_t(row)].get() : nullptr;
}

bool COverlaysListCtrl::IsRowChecked(int row) const {
  const QTableWidgetItem* check = item(row, checkColumn);
  return check && check->checkState() == Qt::Checked;
}

void COverlaysListCtrl::SetRowChecked(int row, bool checked) {
  if (QTableWidgetItem* check = item(row, checkColumn)) check->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  PlaceEditors(row);
}

// Editors are usable only while both the list is enabled and their row is checked. It has to be
// called after either changes, as SetRowChecked and changeEvent do.
void COverlaysListCtrl::PlaceEditors(int row) {
  const COverlaysListItem* item = GetRowItem(row);
  if (!item) return;
  const bool enabled = isEnabled() && IsRowChecked(row);
  for (QWidget* w : std::initializer_list<QWidget*>{item->name, item->colour, item->style, item->width}) {
    w->setEnabled(enabled);
    w->update();
  }
}

void COverlaysListCtrl::PlaceAllEditors() {
  for (int r = 0; r < rowCount(); ++r) PlaceEditors(r);
}

void COverlaysListCtrl::changeEvent(QEvent* e) {
  QTableWidget::changeEvent(e);
  // Editors disabled one by one do not come back when the list is enabled again, so their states
  // are set anew here.
  if (e->type() == QEvent::EnabledChange) PlaceAllEditors();
}

// Returns the topmost selected row, or -1 when nothing is selected.
int COverlaysListCtrl::GetSelectedRow() const {
  const QList<QTableWidgetSelectionRange> ranges = selectedRanges();
  int row = -1;
  for (const QTableWidgetSelectionRange& r : ranges)
    if (row < 0 || r.topRow() < row) row = r.topRow();
  return row;
}

// Restores the shown numbers and the row stored in each editor after rows have shifted. Each table
// row must have its entry in m_items by now, as the entry is used without a null test.
void COverlaysListCtrl::Renumber() {
  for (int r = 0; r < rowCount(); ++r) {
    if (QTableWidgetItem* number = item(r, numberColumn)) number->setText(QString::number(r + 1));
    const COverlaysListItem* it = GetRowItem(r);
    for (CListCtrlCell* cell : std::initializer_list<CListCtrlCell*>{it->name, it->colour, it->style, it->width})
      cell->SetRow(r);
  }
}

bool COverlaysListCtrl::DeleteRow(int row, bool ask) {
  if (row == -1) row = GetSelectedRow();
  if (row < 0 || row >= rowCount()) return false;
  if (ask && QMessageBox::question(this, window()->windowTitle(),
                                   "Are you sure you want to delete the selected overlay?",
                                   QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
    return false;
  // Both answers are needed after the removal, when the row and its selection are gone, so they
  // are taken now.
  const bool wasSelected = GetSelectedRow() == row;
  const bool last = row == rowCount() - 1;
  // The entry goes before the row, so that a selection change raised by removeRow cannot reach the
  // editors being removed.
  m_items.erase(m_items.begin() + row);
  removeRow(row);
  Renumber();
  // The selection stays at the same position: deleting row 1 of 3 selects the former row 2, now
  // row 1. Deleting the last row, 2, selects the new last row, 1.
  if (rowCount() > 0 && (wasSelected || GetSelectedRow() < 0)) selectRow(last ? rowCount() - 1 : row);
  PlaceAllEditors();
  emit ItemChanged();
  return true;
}

void COverlaysListCtrl::DeleteAllRows() {
  while (rowCount() > 0) {
    m_items.erase(m_items.begin());
    removeRow(0);
  }
}

// Swaps the values of two rows and leaves the editors where they are, so their stored rows and the
// numbers stay right. A move past either end, or without a selected row, changes nothing and
// returns false.
bool COverlaysListCtrl::MoveRow(int row, int delta) {
  if (row == -1) row = GetSelectedRow();
  const int other = row + delta;
  if (row < 0 || row >= rowCount() || other < 0 || other >= rowCount()) return false;
  COverlaysListItem* a = m_items[std::size_t(row)].get();
  COverlaysListItem* b = m_items[std::size_t(other)].get();
  const bool checkA = IsRowChecked(row);
  const bool checkB = IsRowChecked(other);
  item(row, checkColumn)->setCheckState(checkB ? Qt::Checked : Qt::Unchecked);
  item(other, checkColumn)->setCheckState(checkA ? Qt::Checked : Qt::Unchecked);
  // Both names are read before either box changes. They are swapped by name, not by index, because
  // a missing name may be listed in only one of the boxes.
  const std::string nameA = SelectedName(a->name), nameB = SelectedName(b->name);
  SelectName(a->name, nameB);
  SelectName(b->name, nameA);
  const COLORREF colourA = a->colour->GetColour();
  a->colour->SetColour(b->colour->GetColour());
  b->colour->SetColour(colourA);
  const int styleA = a->style->currentIndex(), widthA = a->width->currentIndex();
  a->style->setCurrentIndex(b->style->currentIndex());
  b->style->setCurrentIndex(styleA);
  a->width->setCurrentIndex(b->width->currentIndex());
  b->width->setCurrentIndex(widthA);
  // The selection follows the moved overlay, so repeated moves carry the same one along.
  if (GetSelectedRow() == row) selectRow(other);
  PlaceEditors(row);
  PlaceEditors(other);
  emit ItemChanged();
  return true;
}

void COverlaysListCtrl::ToggleCheck(int row) {
  SetRowChecked(row, !IsRowChecked(row));
  if (GetSelectedRow() != row) selectRow(row);
  emit ItemChanged();
}

// A click or double-click anywhere in column 0 toggles the row's check box.
bool COverlaysListCtrl::ToggleAt(QMouseEvent* e) {
  const QModelIndex index = indexAt(e->position().toPoint());
  if (e->button() != Qt::LeftButton || !index.isValid() || index.column() != checkColumn) return false;
  ToggleCheck(index.row());
  return true;
}

void COverlaysListCtrl::mousePressEvent(QMouseEvent* e) {
  if (!ToggleAt(e)) QTableWidget::mousePressEvent(e);
}

void COverlaysListCtrl::mouseDoubleClickEvent(QMouseEvent* e) {
  // Qt delivers the second press of a quick pair as a double-click, so without this override two
  // fast clicks would toggle the box only once.
  if (!ToggleAt(e)) QTableWidget::mouseDoubleClickEvent(e);
}
