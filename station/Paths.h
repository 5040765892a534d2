#pragma once
// Path texts and folders. Paths are '/'-separated; a '\' in a name read from
// a Windows-made file is taken as a separator too. There are no drive letters
// on Linux: the root of an absolute path is "/", and a "UNC" path is one that
// begins with two slashes (or backslashes).
#include <cstdint>
#include <optional>
#include <string>

#include "station/UtcTime.h"

// Each returns false, leaving the output unchanged, for a null output or an
// empty path.
bool GetFileNameFromPath(const std::string& path, std::string* name);
bool GetFolderFromPath(const std::string& path, std::string* folder);
// The text after the n-th dot from the end of the last path component.
bool GetExtension(const std::string& path, std::string* extension, int n = 1, bool withDot = false);
bool RemoveExtension(const std::string& path, std::string* out);
bool IsUNCPath(const std::string& path);
bool GetPathRoot(const std::string& path, std::string* root, bool withSeparator);
// The folder and the name joined by one separator; empty for an empty folder,
// which names no place (callers check before they write).
std::string MakePath(const std::string& folder, const std::string& fileName, bool folderOnlyForUNC = false);

// Creates the folder and any missing parents; true when this call created it.
bool CreateFolderTree(const std::string& folder, const CUtcTime* time = nullptr);
// True when the folder exists or was created; fullPath receives the folder
// with its trailing separator followed by fileName. False leaves the reason
// in errno.
bool CheckFolder(const std::string& folder, const std::string& fileName, std::string* fullPath, bool create,
                 const CUtcTime* time = nullptr);

struct FileVersion {
  std::int32_t major = -1, minor = -1, third = -1;
};
// The program's own version for its own executable; -1s for any other file.
bool GetFileVersion(const std::string& filePath, FileVersion* version);
std::string FormatVersion(const FileVersion& version);
