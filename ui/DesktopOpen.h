#pragma once
// Opens a web address, a mail address or a file as the desktop would (the
// help page, the About box's links), and says whether anything took it.
#include <QUrl>
#include <functional>

class QObject;

// True when the desktop's opener (xdg-open) took the address: it ended
// without an error, or it still runs the program it opened the address in.
// An opener still running may yet end with an error (on a busy machine
// xdg-open itself can take that long): then `lateFailure` is called, unless
// `context` is gone by then. Without xdg-open the toolkit's own choice is
// tried (a browser named by BROWSER, or one of the well-known ones).
bool OpenWithDesktop(const QUrl& url, QObject* context = nullptr, std::function<void()> lateFailure = {});
