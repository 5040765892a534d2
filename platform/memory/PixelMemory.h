// Zeroed memory for bitmap pixels. Large blocks are mapped on their own,
// aligned to and advised for 2 MB pages: a full-disc bitmap of 100 MB is
// then made resident in fifty faults instead of 24,000, which on a virtual
// machine is the difference between milliseconds and a good part of a second.
// The large block freed last is kept for two seconds, so that a bitmap made
// again at its size takes it back resident.
#pragma once

#include <cstddef>

// Zeroed memory of `bytes`, or nullptr when there is none. Free with
// FreePixelMemory and the same size.
void* AllocatePixelMemory(std::size_t bytes);
void FreePixelMemory(void* memory, std::size_t bytes);
