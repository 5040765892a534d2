#pragma once
// Temporary files with the program's prefixes ("GVS", "GVM"): prefix, the
// program's mark and ".tmp", created empty and atomically in the given
// folder, so that the clean-up of "*.tmp" finds them by prefix and
// extension. The mark is "hv", a unique number (8 upper-case hexadecimal
// digits) and a check value (8 more) computed from the rest of the name with
// a constant of the program's own: no other program's or user's file name
// carries it by accident, so a clean-up of left-over temporaries takes only
// the program's own.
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

// The marked name prefix + mark of number + suffix.
std::string TempFileName(const std::string& prefix, unsigned number, const std::string& suffix = ".tmp");
// A marked name of a number not given before in this process.
std::string NewTempFileName(const std::string& prefix, const std::string& suffix = ".tmp");

// True for a name that CreateTempFile gives with this prefix (TempFileName's
// form with that suffix).
bool IsTempFileName(const std::string& name, const std::string& prefix, const std::string& suffix = ".tmp");
// What comes before the mark of a name of TempFileName's form with this
// suffix; false for any other name.
bool StemOfTempFileName(const std::string& name, const std::string& suffix, std::string* stem);
// True for a name in the form earlier builds gave their temporary files,
// prefix + 1 to 8 upper-case hexadecimal digits + ".tmp": names that the
// program's own stores and journals may still hold, never proof by
// themselves that a file is the program's.
bool IsEarlierTempFileName(const std::string& name, const std::string& prefix);

// True when this process made the file at path with CreateTempFile and the
// path still leads to that very file: a sweep of temporary files takes only
// these, never another run's or another program's.
bool IsTempFileOfThisRun(const std::string& path);
