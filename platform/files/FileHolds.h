#pragma once
// Whether a file that looks left over is really unused. Before the program
// removes or renames a file it did not just make itself, it proves that no
// one holds it: a writer of this program holds a lock on its file while it
// writes, and another program's writer holds the file open or locked.
#include <string>

// Opens the file at path (read-only) when it is a regular file, not a
// symbolic link, of this user, that no process holds by a lock of any kind
// (flock, POSIX record lock, open file description lock; this process's own
// included) nor has open for writing. The descriptor holds an exclusive flock
// on the file until it is closed, so that no writer of this program takes the
// file meanwhile, and path still names that file when it is returned; -1
// when the file is held, not there, or cannot be told.
// Whether a file is open for writing is told where the file system grants
// leases; elsewhere the locks alone decide.
int OpenUnheldFile(const std::string& path);

// True while path names the very file open at fd.
bool PathStillNames(const std::string& path, int fd);
