/*
 * Answers free-space queries through the installed provider, or statvfs when there is none; a
 * mutex guards the shared provider.
 */
#include "platform/files/FreeSpace.h"

#include <sys/statvfs.h>

#include <mutex>

namespace {
std::mutex g_mutex;
FreeSpaceProvider g_provider;
}  // namespace

bool GetFreeSpace(const std::string& folder, std::uint64_t* bytes) {
  if (!bytes || folder.empty()) return false;
  // Called from a copy after the lock is released, so a provider may itself call
  // SetFreeSpaceProvider without deadlock.
  FreeSpaceProvider provider;
  {
    std::lock_guard lock(g_mutex);
    provider = g_provider;
  }
  if (provider) return provider(folder, bytes);
  struct statvfs sv {};
  if (::statvfs(folder.c_str(), &sv) != 0) return false;
  *bytes = static_cast<std::uint64_t>(sv.f_bavail) * sv.f_frsize;
  return true;
}

void SetFreeSpaceProvider(FreeSpaceProvider provider) {
  std::lock_guard lock(g_mutex);
  g_provider = std::move(provider);
}
