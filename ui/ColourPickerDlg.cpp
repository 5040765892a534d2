/*
 * Shows the shared palette as a grid of cells and hands the choice back as a palette index. Once
 * shown, the popup grabs the mouse, so mousePressEvent has to pass presses on to the button under
 * the cursor. OnColour and OnOther release the grab, update the palette and accept. A popup that
 * ends without a choice leaves the index at -1.
 */
#include "ui/ColourPickerDlg.h"

#include <QColorDialog>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionFrame>

#include "ui/ColourPalette.h"
#include "ui/ColourPicker.h"

namespace {

QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

// One palette colour: a sunken frame around a swatch.
class CColourCell : public QPushButton {
 public:
  CColourCell(int index, QWidget* parent) : QPushButton(parent), m_index(index) {
    setFixedSize(18, 18);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.state |= QStyle::State_Sunken;
    frame.lineWidth = 1;
    style()->drawPrimitive(QStyle::PE_Frame, &frame, &p, this);
    // Both corners are inclusive, so an 18 pixel cell is filled from 2 to 16. The colour is looked
    // up at each paint, so the cell follows palette changes.
    p.fillRect(QRect(QPoint(2, 2), QPoint(width() - 2, height() - 2)),
               ToQColor(CColourPalette::Shared().GetColour(m_index)));
  }

 private:
  int m_index;
};

}  // namespace

CColourPickerDlg::CColourPickerDlg(CColourPicker* owner)
    : QDialog(owner, Qt::Tool | Qt::FramelessWindowHint), m_owner(owner) {
  setModal(true);
  setObjectName("colourPopup");
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(4, 4, 4, 4);
  grid->setSpacing(2);
  for (int i = 0; i < 20; ++i) {
    m_buttons[i] = new CColourCell(i, this);
    m_buttons[i]->setObjectName(QString("colour%1").arg(i));
    // Five cells to a row: index 7 lands in row 1, column 2. Row 4 is left for the "Other..."
    // button.
    grid->addWidget(m_buttons[i], i / 5, i % 5);
    connect(m_buttons[i], &QPushButton::clicked, this, [this, i] { OnColour(i); });
  }
  m_other = new QPushButton("Other...", this);
  m_other->setObjectName("other");
  m_other->setFocusPolicy(Qt::NoFocus);
  grid->addWidget(m_other, 4, 0, 1, 5);
  connect(m_other, &QPushButton::clicked, this, &CColourPickerDlg::OnOther);
}

// For a 1920 by 1080 screen, a 48 by 23 owner at (1900, 1000) and a 120 by 110 popup: below would
// end at 1133, so y becomes 890. The right side overflows by 100, so x becomes 1799, one pixel
// clear of the edge.
QPoint CColourPickerDlg::PlacePopup(const QRect& owner, const QSize& popup, const QRect& screen) {
  QPoint at(owner.left(), owner.bottom() + 1);
  // QRect::bottom() is the last row inside the rectangle, hence the + 1 to get the edge.
  if (at.y() + popup.height() >= screen.bottom() + 1) at.setY(owner.top() - popup.height());
  const int overflow = at.x() + popup.width() - (screen.right() + 1);
  if (overflow >= 0) at.setX(at.x() - overflow - 1);
  return at;
}

void CColourPickerDlg::showEvent(QShowEvent* e) {
  adjustSize();
  const QRect owner(m_owner->mapToGlobal(QPoint(0, 0)), m_owner->size());
  const QScreen* screen = m_owner->screen();
  // The virtual geometry covers the whole desktop, so the popup is not held to its owner's
  // monitor.
  const QRect area = screen ? screen->virtualGeometry() : QRect(0, 0, 1 << 16, 1 << 16);
  move(PlacePopup(owner, sizeHint(), area));
  QDialog::showEvent(e);
  // Qt lets only a visible widget grab the mouse, so the grab is taken here and not in the
  // constructor.
  Capture(true);
}

void CColourPickerDlg::Capture(bool on) {
  if (on)
    grabMouse();
  else
    releaseMouse();
}

// While the popup holds the mouse, a press outside it ends it without a
// choice, and a press inside goes to the cell under the cursor.
void CColourPickerDlg::mousePressEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  if (!rect().contains(p)) {
    Capture(false);
    reject();
    return;
  }
  QWidget* child = childAt(p);
  if (auto* button = qobject_cast<QPushButton*>(child)) {
    // Released before click(), which runs the slot to its end, including the modal colour dialog
    // behind "Other...".
    Capture(false);
    button->click();
    return;
  }
  QDialog::mousePressEvent(e);
}

void CColourPickerDlg::OnColour(int index) {
  // This alters ranks and not positions, so the index still names the same colour when the owner
  // reads it.
  CColourPalette::Shared().Choose(index);
  m_chosen = index;
  Capture(false);
  accept();
}

void CColourPickerDlg::OnOther() {
  Capture(false);
  const QColor start = ToQColor(m_owner->GetPreviousColour());
  QColorDialog dialog(start, this);
  dialog.setObjectName("otherColour");
  dialog.setOption(QColorDialog::DontUseNativeDialog);
  // Cancelling the colour dialog goes back to the open popup, which needs its grab again.
  if (dialog.exec() != QDialog::Accepted) {
    Capture(true);
    return;
  }
  const QColor c = dialog.selectedColor();
  // The colour may overwrite the least recently used slot; the returned index tells the owner
  // where it went.
  m_chosen = CColourPalette::Shared().ChooseColour(RGB(BYTE(c.red()), BYTE(c.green()), BYTE(c.blue())));
  accept();
}
