#include "ui/ProgramIcon.h"

QIcon ProgramIcon() { return QIcon(":/halvane/halvane.svg"); }
