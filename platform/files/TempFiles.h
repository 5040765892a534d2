#pragma once
// Temporary files with the program's prefixes ("GVS", "GVM"): prefix, a
// unique hexadecimal number and ".tmp", created empty and atomically in the
// given folder, so that the clean-up of "*.tmp" finds them by prefix and
// extension.
#include <sys/types.h>

#include <string>

#include "platform/WinTypes.h"

// Creates the file (never one that exists) and gives its full path; mode is
// open's, to which the umask applies.
// A Windows error code: 0, 3 for a missing folder, 5 when it cannot be written.
LONG CreateTempFile(const std::string& folder, const std::string& prefix, std::string* path, mode_t mode = 0666);

// Makes a temporary file as CreateTempFile does and opens it for writing,
// locked (flock) so that no clean-up of stale temporary files takes it while
// it is written; the descriptor, or -1 with errno.
int OpenLockedTempFile(const std::string& folder, const std::string& prefix, std::string* path, mode_t mode = 0666);

// True for a name that CreateTempFile gives with this prefix.
bool IsTempFileName(const std::string& name, const std::string& prefix);

// True when this process made the file at path with CreateTempFile and the
// path still leads to that very file: a sweep of temporary files takes only
// these, never another run's or another program's.
bool IsTempFileOfThisRun(const std::string& path);
