#pragma once
// The line style and line width boxes of the overlay dialog and list: items
// "Solid", "Dash", "Dot" and "Thin", "Medium", "Thick", each with its picture
// and its index as item data.
#include <QIcon>

class QComboBox;

void FillLineStyleCombo(QComboBox* box);
void FillLineWidthCombo(QComboBox* box);
// The pictures: 15 pixels wide, one per style or width.
QIcon LineStyleIcon(int style);
QIcon LineWidthIcon(int width);
