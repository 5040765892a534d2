#pragma once
#include <cstddef>

// Byte-order reversal of whole 16-, 32- and 64-bit words; a trailing partial
// word is left alone. With a null destination the source is changed in place.
// False, changing nothing, when the source is null.
bool SwapBytes16(void* source, std::size_t lengthBytes, void* destination = nullptr);
bool SwapBytes32(void* values, std::size_t lengthBytes, void* destination = nullptr);
bool SwapBytes64(void* values, std::size_t lengthBytes, void* destination = nullptr);
