/*
 * Connects an editor inside a table cell with the table around it. Using an editor first selects
 * its row, and a changed value is reported with the stored row and column. A negative row means
 * the editor is not placed yet: it then selects nothing and reports nothing.
 */
#include "ui/ListCtrlEditors.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTableWidget>

// The table parents its cell widgets to its viewport, so the direct parent is not the list and the
// search has to climb.
QTableWidget* CListCtrlCell::ListOf(QWidget* editor) {
  for (QWidget* w = editor->parentWidget(); w; w = w->parentWidget())
    if (auto* list = qobject_cast<QTableWidget*>(w)) return list;
  return nullptr;
}

void CListCtrlCell::SelectRow(QWidget* editor) const {
  if (m_row < 0) return;
  if (QTableWidget* list = ListOf(editor)) list->selectRow(m_row);
}

bool CListCtrlCell::IsRowSelected(QWidget* editor) const {
  QTableWidget* list = ListOf(editor);
  if (!list || m_row < 0 || !list->selectionModel()) return false;
  return list->selectionModel()->isRowSelected(m_row, QModelIndex());
}

CListCtrlColourPicker::CListCtrlColourPicker(int row, int column, QWidget* parent)
    : CColourPicker(parent), CListCtrlCell(row, column) {}

void CListCtrlColourPicker::OnColourChanged() {
  CColourPicker::OnColourChanged();
  if (m_row >= 0 && parentWidget()) emit ItemChanged(m_row, m_column);
}

void CListCtrlColourPicker::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) SelectRow(this);
  CColourPicker::mousePressEvent(e);
}

// The picker's background follows its row: highlighted while the row is
// selected, the list's own colour otherwise.
void CListCtrlColourPicker::paintEvent(QPaintEvent* e) {
  if (m_row >= 0 && ListOf(this)) {
    // The painter lives only in this block, because it must be finished before the base class
    // paints on the same widget.
    QPainter p(this);
    const QTableWidget* list = ListOf(this);
    p.fillRect(rect(), IsRowSelected(this) ? list->palette().color(QPalette::Highlight)
                                           : list->palette().color(QPalette::Base));
  }
  CColourPicker::paintEvent(e);
}

CListCtrlComboBox::CListCtrlComboBox(int row, int column, QWidget* parent)
    : QComboBox(parent), CListCtrlCell(row, column) {
  // Qt emits activated only for a choice made by the user, so setting the index from code reports
  // no change.
  connect(this, &QComboBox::activated, this, [this](int) {
    if (m_row >= 0 && parentWidget()) emit ItemChanged(m_row, m_column);
  });
}

void CListCtrlComboBox::showPopup() {
  SelectRow(this);
  QComboBox::showPopup();
}
