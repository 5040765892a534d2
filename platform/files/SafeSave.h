#pragma once
#include <cstddef>
#include <string>

// Writes the bytes to a temporary file beside path (path's name + "." +
// unique hex + ".tmp"), flushes it to disk and renames it over path, which
// keeps its permissions. On any failure the temporary file is removed and the
// old file at path is left as it was.
bool SaveFileSafely(const std::string& path, const void* data, std::size_t size);
