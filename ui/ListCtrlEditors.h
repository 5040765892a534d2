#pragma once
// Editors placed into the cells of a list: each knows its row and column,
// selects its row when the operator starts using it, and tells the list when
// its value changes.
#include <QComboBox>

#include "ui/ColourPicker.h"

class QTableWidget;

// What the three editors share: their cell and the list they sit in.
class CListCtrlCell {
 public:
  CListCtrlCell(int row, int column) : m_row(row), m_column(column) {}
  virtual ~CListCtrlCell() = default;
  void SetRow(int row) { m_row = row; }
  int GetRow() const { return m_row; }
  int GetColumn() const { return m_column; }

 protected:
  // The list the editor is a cell of, or null.
  static QTableWidget* ListOf(QWidget* editor);
  void SelectRow(QWidget* editor) const;
  bool IsRowSelected(QWidget* editor) const;

  int m_row;
  int m_column;
};

class CListCtrlColourPicker : public CColourPicker, public CListCtrlCell {
  Q_OBJECT
 public:
  CListCtrlColourPicker(int row, int column, QWidget* parent = nullptr);

 signals:
  void ItemChanged(int row, int column);

 protected:
  void OnColourChanged() override;
  void mousePressEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
};

class CListCtrlComboBox : public QComboBox, public CListCtrlCell {
  Q_OBJECT
 public:
  CListCtrlComboBox(int row, int column, QWidget* parent = nullptr);
  void showPopup() override;

 signals:
  void ItemChanged(int row, int column);
};

// The extended combo box: items with images.
class CListCtrlComboBoxEx : public CListCtrlComboBox {
  Q_OBJECT
 public:
  using CListCtrlComboBox::CListCtrlComboBox;
};
