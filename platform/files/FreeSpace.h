#pragma once
// Free space of the file system that holds a folder, as the calling user may
// use it (statvfs: f_bavail * f_frsize). Tests install a provider of their own.
#include <cstdint>
#include <functional>
#include <string>

using FreeSpaceProvider = std::function<bool(const std::string& folder, std::uint64_t* bytes)>;

// False when the folder cannot be examined.
bool GetFreeSpace(const std::string& folder, std::uint64_t* bytes);
// An empty provider restores statvfs.
void SetFreeSpaceProvider(FreeSpaceProvider provider);
