#pragma once
// The overlay list of the overlay dialog: one row per overlay with its check
// box, its number and in-place editors for the overlay file, colour, style
// and width.
#include <QStringList>
#include <QTableWidget>
#include <memory>
#include <string>
#include <vector>

class COverlay;
class COverlays;
class CListCtrlComboBox;
class CListCtrlComboBoxEx;
class CListCtrlColourPicker;

// A row's editors; the list owns them as cell widgets.
struct COverlaysListItem {
  CListCtrlComboBox* name = nullptr;
  CListCtrlColourPicker* colour = nullptr;
  CListCtrlComboBoxEx* style = nullptr;
  CListCtrlComboBoxEx* width = nullptr;
};

class COverlaysListCtrl : public QTableWidget {
  Q_OBJECT
 public:
  enum Column { checkColumn = 0, numberColumn, nameColumn, colourColumn, styleColumn, widthColumn };

  explicit COverlaysListCtrl(QWidget* parent = nullptr);

  void InitList();
  void LoadOverlays(const COverlays* set);
  // False when an overlay could not be appended.
  bool SaveOverlays(COverlays* set) const;
  // A null overlay adds a default one.
  void AddRow(const COverlay* overlay, bool select);
  // -1: the selected row. With ask, "no" to the question keeps the row.
  bool DeleteRow(int row, bool ask);
  void DeleteAllRows();
  bool MoveRow(int row, int delta);
  void PlaceEditors(int row);
  void PlaceAllEditors();
  bool LoadOverlayNames(const std::string& folder);
  int GetSelectedRow() const;

  bool IsRowChecked(int row) const;
  void SetRowChecked(int row, bool checked);
  const COverlaysListItem* GetRowItem(int row) const;
  const QStringList& GetOverlayNames() const { return m_names; }

  // The name a row's name box holds; empty when none is selected.
  static std::string SelectedName(const CListCtrlComboBox* box);
  // Shown in place of a name whose file is not in the folder.
  static QString MissingText(const QString& name);

 signals:
  // A row's check box, an editor's value or the selection changed.
  void ItemChanged();

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void changeEvent(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void SelectName(CListCtrlComboBox* box, const std::string& name) const;
  void Renumber();
  void ToggleCheck(int row);
  bool ToggleAt(QMouseEvent* e);

  QStringList m_names;
  std::vector<std::unique_ptr<COverlaysListItem>> m_items;
};
