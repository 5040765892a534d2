/*
 * Keeps one process-wide hook together with the thread that installed it, and runs the hook on
 * that thread only.
 */
#include "station/MessagePump.h"

#include <mutex>
#include <thread>

namespace {
std::mutex g_mutex;
MessagePumpHook g_hook;
std::thread::id g_uiThread;
}  // namespace

void SetMessagePumpHook(MessagePumpHook hook) {
  std::lock_guard lock(g_mutex);
  g_hook = std::move(hook);
  g_uiThread = g_hook ? std::this_thread::get_id() : std::thread::id();
}

void PumpMessages(int count) {
  if (count <= 0) return;
  MessagePumpHook hook;
  {
    std::lock_guard lock(g_mutex);
    if (!g_hook || std::this_thread::get_id() != g_uiThread) return;
    // The copy stays callable even if the hook is replaced or removed during the call.
    hook = g_hook;
  }
  // Called without the lock: a dispatched message may pump again.
  hook(count);
}
