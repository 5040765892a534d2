/*
 * Carries signals out of handler context through a pipe, made before the handlers are installed so
 * that they find it ready.
 */
#include "platform/process/EndOfSession.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>

namespace {

int g_endPipe[2] = {-1, -1};

// Only async-signal-safe calls in here.
extern "C" void OnEndOfSessionSignal(int signal) {
  // The interrupted code may be about to read errno, which write can change.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  if (g_endPipe[1] >= 0) {
    // A full pipe already holds a notice: this one may be lost.
    [[maybe_unused]] const ssize_t written = ::write(g_endPipe[1], &byte, 1);
  }
  errno = saved;
}

}  // namespace

int InstallEndOfSessionSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Non-blocking, so a full pipe cannot stall the handler and an empty one ends the drain.
    if (::pipe2(g_endPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      g_endPipe[0] = g_endPipe[1] = -1;
      return;
    }
    struct sigaction action {};
    action.sa_handler = OnEndOfSessionSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
  });
  return g_endPipe[0];
}

int EndOfSessionSignalFd() { return g_endPipe[0]; }

int TakeEndOfSessionSignal() {
  // Bytes keep their order: SIGHUP then SIGTERM reads 1, 15 and returns 15.
  int last = 0;
  unsigned char buffer[64];
  ssize_t n;
  while (g_endPipe[0] >= 0 && (n = ::read(g_endPipe[0], buffer, sizeof buffer)) > 0) last = buffer[n - 1];
  return last;
}
