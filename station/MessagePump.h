#pragma once
// Lets a loop on the UI thread keep the window responsive while it waits.
// The Qt application installs the hook that dispatches pending events; the
// station layer knows nothing of Qt.
#include <functional>

// Dispatches at most maxCount pending messages; returns how many it dispatched.
using MessagePumpHook = std::function<int(int maxCount)>;

// Installs the hook and makes the calling thread the UI thread. An empty
// hook removes it.
void SetMessagePumpHook(MessagePumpHook hook);

// Dispatches at most count pending messages of the UI thread and returns as
// soon as there are none. Does nothing on any other thread, without a hook,
// or for a count of 0.
void PumpMessages(int count);
