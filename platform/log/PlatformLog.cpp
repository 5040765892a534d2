/*
 * Passes each line to the installed sink under one mutex, so a sink that logs again itself would
 * deadlock.
 */
#include "platform/log/PlatformLog.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex g_mutex;
PlatformLogSink g_sink;
}  // namespace

void SetPlatformLogSink(PlatformLogSink sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}

void PlatformLog(const std::string& line) {
  std::lock_guard lock(g_mutex);
  if (g_sink)
    g_sink(line);
  else
    std::fprintf(stderr, "%s\n", line.c_str());
}
