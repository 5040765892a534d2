#pragma once
// The colour picker's popup: the twenty colours of the shared palette and
// "Other..." for the desktop's colour dialog. A press outside it closes it
// without a choice.
#include <QDialog>
#include <array>

#include "platform/gdi/Gdi.h"

class QPushButton;
class CColourPicker;

class CColourPickerDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CColourPickerDlg(CColourPicker* owner);

  int GetChosenIndex() const { return m_chosen; }
  QPushButton* GetColourButton(int index) const { return m_buttons.at(index); }
  QPushButton* GetOtherButton() const { return m_other; }

  // Where the popup opens for an owner rectangle (global coordinates) inside
  // the screen area: below the owner, above it when it would reach the
  // bottom, moved left when it would reach the right edge.
  static QPoint PlacePopup(const QRect& owner, const QSize& popup, const QRect& screen);

 protected:
  void showEvent(QShowEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  void OnColour(int index);
  void OnOther();
  void Capture(bool on);

  CColourPicker* m_owner;
  std::array<QPushButton*, 20> m_buttons{};
  QPushButton* m_other = nullptr;
  int m_chosen = -1;
};
