/*
 * Draws the small line pictures and fills the style and width boxes with them. An item's position
 * is also its data, so the order of the name arrays fixes what a style or width number means.
 */
#include "ui/LineStyleCombos.h"

#include <QComboBox>
#include <QPainter>
#include <QPixmap>

namespace {

QIcon LineIcon(Qt::PenStyle style, int thickness) {
  QPixmap pixmap(15, 15);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  QPen pen(Qt::black, thickness, style, Qt::FlatCap);
  p.setPen(pen);
  p.drawLine(0, 7, 15, 7);
  return QIcon(pixmap);
}

}  // namespace

QIcon LineStyleIcon(int style) {
  return LineIcon(style == 1 ? Qt::DashLine : style == 2 ? Qt::DotLine : Qt::SolidLine, 1);
}

// Widths 0, 1 and 2 draw strokes of 1, 3 and 5 pixels; odd values keep the stroke centred on row 7
// of the 15.
QIcon LineWidthIcon(int width) { return LineIcon(Qt::SolidLine, 1 + 2 * width); }

void FillLineStyleCombo(QComboBox* box) {
  if (!box) return;
  box->clear();
  const char* names[] = {"Solid", "Dash", "Dot"};
  for (int i = 0; i < 3; ++i) box->addItem(LineStyleIcon(i), names[i], i);
}

void FillLineWidthCombo(QComboBox* box) {
  if (!box) return;
  const char* names[] = {"Thin", "Medium", "Thick"};
  for (int i = 0; i < 3; ++i) box->addItem(LineWidthIcon(i), names[i], i);
}
