#pragma once
// Tells the operator, in a window that does not stop the station, that the
// settings store could not be read or cannot be written.
#include <string>

class QWidget;

// Nothing for an empty text; the notice opens once the event loop runs.
void ShowSettingsStoreNotice(QWidget* window, const std::string& text);
