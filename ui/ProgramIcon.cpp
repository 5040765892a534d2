/*
 * Builds both pictures from SVG files in the application's Qt resources.
 */
#include "ui/ProgramIcon.h"

QIcon ProgramIcon() { return QIcon(":/halvane/halvane.svg"); }

QIcon AboutPicture() { return QIcon(":/halvane/about.svg"); }
