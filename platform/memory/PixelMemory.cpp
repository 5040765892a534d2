#include "platform/memory/PixelMemory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
// Below this a block goes to the heap: rounding up to a whole large page
// would waste more than it holds.
constexpr std::size_t kMappedFrom = kHugePage / 2;

std::size_t MappedLength(std::size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

}  // namespace

void* AllocatePixelMemory(std::size_t bytes) {
  if (bytes < kMappedFrom) return std::calloc(bytes == 0 ? 1 : bytes, 1);
  const std::size_t length = MappedLength(bytes);
  if (length < bytes || length + kHugePage < length) return nullptr;
  // Mapped with a large page to spare, then cut to an aligned start.
  void* mapped = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t(kHugePage - 1);
  if (aligned > start) munmap(mapped, aligned - start);
  const std::size_t tail = kHugePage - (aligned - start);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + length), tail);
  // Only advice: without large pages the memory is as good, only slower to fault in.
  madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void FreePixelMemory(void* memory, std::size_t bytes) {
  if (!memory) return;
  if (bytes < kMappedFrom)
    std::free(memory);
  else
    munmap(memory, MappedLength(bytes));
}
