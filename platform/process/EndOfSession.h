#pragma once
// The platform's end-of-session notices: SIGTERM (a service stop, a
// shut-down), SIGINT and SIGHUP (a closed terminal). The handler only writes
// the signal's number into a pipe; the program watches the pipe's read end
// on its UI thread and ends there as its own Exit does.

// Installs the handlers (once) and answers the pipe's read end, -1 when the
// pipe could not be made (the signals then keep their default action).
int InstallEndOfSessionSignals();

// The read end once the handlers are installed, else -1.
int EndOfSessionSignalFd();

// Empties the pipe; the last signal read, 0 when there was none.
int TakeEndOfSessionSignal();
