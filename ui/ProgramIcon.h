#pragma once
// The program's own icon: the window's, and the picture in the About box.
#include <QIcon>

// Null when the SVG plugins are missing.
QIcon ProgramIcon();
