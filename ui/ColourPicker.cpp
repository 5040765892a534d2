/*
 * Paints a button with a colour swatch and a drop-down arrow, and runs the palette popup when it
 * is clicked. OnClicked waits in the modal popup, takes the chosen index and looks the colour up
 * in the shared palette. It then repaints and calls OnColourChanged, which emits the signal.
 * SetColour repaints too but emits nothing.
 */
#include "ui/ColourPicker.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

#include "ui/ColourPalette.h"
#include "ui/ColourPickerDlg.h"

namespace {
QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
}  // namespace

CColourPicker::CColourPicker(QWidget* parent) : CThemedButton(parent) {
  setMinimumSize(48, 23);
  connect(this, &QPushButton::clicked, this, &CColourPicker::OnClicked);
}

void CColourPicker::SetColour(COLORREF colour) {
  m_colour = colour & 0xFFFFFF;
  update();
}

void CColourPicker::OnClicked() {
  // Set before the popup opens, because the popup's colour dialog starts from GetPreviousColour.
  m_previous = m_colour;
  CColourPickerDlg popup(this);
  // The popup lives on the stack, so the pointer is valid only while exec runs.
  m_popup = &popup;
  const int result = popup.exec();
  m_popup = nullptr;
  // A cancelled popup leaves the colour alone. Choosing the same colour again still counts as a
  // change.
  if (result == QDialog::Accepted && popup.GetChosenIndex() >= 0) {
    m_colour = CColourPalette::Shared().GetColour(popup.GetChosenIndex());
    update();
    OnColourChanged();
  }
}

// An override has to call this or emit the signal itself, or listeners hear nothing.
void CColourPicker::OnColourChanged() { emit ColourChanged(m_colour); }

void CColourPicker::paintEvent(QPaintEvent*) {
  QStylePainter p(this);
  const bool pressed = isDown() || IsPressed();
  QStyleOptionButton option;
  initStyleOption(&option);
  option.text.clear();
  if (IsHot()) option.state |= QStyle::State_MouseOver;
  if (pressed) option.state |= QStyle::State_Sunken;
  if (OpenTheme(this, "Button", true) && IsThemed()) {
    const RECT r{0, 0, width(), height()};
    ThemeHelper().DrawThemeParentBackground(this, &p, &r);
    ThemeHelper().DrawThemeBackground(GetTheme(), &p, 1, pressed ? 3 : IsHot() ? 2 : 1, &r, nullptr);
  } else {
    p.drawControl(QStyle::CE_PushButtonBevel, option);
  }
  // The content shifts one pixel while pressed. At 48 by 23 unpressed, the swatch starts at x = 5
  // and its right bound is 25, the separator is at 29 and the arrow spans 34 to 40.
  const QRect r = rect().translated(pressed ? 1 : 0, pressed ? 1 : 0);
  const QColor outline = isEnabled() ? Qt::black : palette().color(QPalette::Dark);
  // The swatch, the separator and the drop-down arrow.
  const QRect swatch(QPoint(r.left() + 5, r.top() + 5), QPoint(r.right() - 22, r.bottom() - 5));
  p.setPen(outline);
  p.setBrush(ToQColor(m_colour));
  p.drawRect(swatch.adjusted(0, 0, -1, -1));
  const int sx = r.right() - 18;
  p.setPen(palette().color(QPalette::Dark));
  p.drawLine(sx, r.top() + 5, sx, r.bottom() - 5);
  p.setPen(palette().color(QPalette::Light));
  p.drawLine(sx + 1, r.top() + 5, sx + 1, r.bottom() - 5);
  const int m = r.top() + r.height() / 2;
  const QPoint arrow[3] = {QPoint(r.right() - 7, m - 2), QPoint(r.right() - 10, m + 1), QPoint(r.right() - 13, m - 2)};
  p.setPen(outline);
  p.setBrush(outline);
  p.drawPolygon(arrow, 3);
  // A light line one pixel below the arrow's right edge gives the disabled look.
  if (!isEnabled()) {
    p.setPen(palette().color(QPalette::Light));
    p.drawLine(r.right() - 7, m - 1, r.right() - 10, m + 2);
  }
}
