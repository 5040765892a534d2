#pragma once
// A colour button: shows its colour and, when pressed, opens the palette
// popup (CColourPickerDlg); a colour chosen there becomes its colour.
#include "platform/gdi/Gdi.h"
#include "ui/ThemedControl.h"

class CColourPickerDlg;

class CColourPicker : public CThemedButton {
  Q_OBJECT
 public:
  explicit CColourPicker(QWidget* parent = nullptr);

  COLORREF GetColour() const { return m_colour; }
  void SetColour(COLORREF colour);
  COLORREF GetPreviousColour() const { return m_previous; }
  // The popup while it is open, else null.
  CColourPickerDlg* GetPopup() const { return m_popup; }

 signals:
  // The operator chose a colour.
  void ColourChanged(COLORREF colour);

 protected:
  void paintEvent(QPaintEvent* e) override;
  virtual void OnColourChanged();

 private:
  void OnClicked();

  COLORREF m_colour = 0xFFFFFF;
  COLORREF m_previous = 0xFFFFFF;
  CColourPickerDlg* m_popup = nullptr;
};
