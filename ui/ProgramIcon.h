#pragma once
// The program's own pictures, drawn here as SVGs: its icon (the window's, and
// the one in the About box) and the About box's picture of the station.
#include <QIcon>

// Null when the SVG plugins are missing.
QIcon ProgramIcon();
QIcon AboutPicture();
