#include "platform/memory/PixelMemory.h"

#include <sys/mman.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/threads/Thread.h"

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
// Below this a block goes to the heap: rounding up to a whole large page
// would waste more than it holds.
constexpr std::size_t kMappedFrom = kHugePage / 2;

std::size_t MappedLength(std::size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

// The last large block freed, kept for a moment: a bitmap made again at the
// same size (the work bitmap of the next re-scan) takes it back resident
// instead of faulting in fresh large pages, which the kernel may first have
// to gather by compaction once the page cache has filled the memory (up to
// a fifth of a second for a full disc). A block of another size, or two
// seconds without one, gives it back to the system.
class KeptBlock {
 public:
  static KeptBlock& Instance() {
    // Never destroyed: its thread may still wait when statics are torn down.
    static KeptBlock* kept = new KeptBlock;
    return *kept;
  }

  // The kept block when it has this length; any other is let go.
  void* Take(std::size_t length) {
    void* taken = nullptr;
    void* other = nullptr;
    std::size_t otherLength = 0;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_block && m_length == length) {
        taken = m_block;
      } else {
        other = m_block;
        otherLength = m_length;
      }
      m_block = nullptr;
    }
    if (other) munmap(other, otherLength);
    return taken;
  }

  void Keep(void* block, std::size_t length) {
    void* older = nullptr;
    std::size_t olderLength = 0;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_running) {
        older = m_block;
        olderLength = m_length;
        m_block = block;
        m_length = length;
        m_until = std::chrono::steady_clock::now() + kKeptFor;
      } else {
        older = block;
        olderLength = length;
      }
    }
    if (older) munmap(older, olderLength);
    m_wake.notify_one();
  }

 private:
  static constexpr std::chrono::seconds kKeptFor{2};

  KeptBlock() {
    m_running = StartDetachedThread([this] { Run(); });
  }

  void Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_wake.wait(lock, [this] { return m_block != nullptr; });
      if (m_wake.wait_until(lock, m_until, [this] { return m_block == nullptr; })) continue;
      // A newer block moved the time on.
      if (std::chrono::steady_clock::now() < m_until) continue;
      void* block = m_block;
      const std::size_t length = m_length;
      m_block = nullptr;
      lock.unlock();
      munmap(block, length);
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  void* m_block = nullptr;
  std::size_t m_length = 0;
  std::chrono::steady_clock::time_point m_until;
  bool m_running = false;
};

}  // namespace

void* AllocatePixelMemory(std::size_t bytes) {
  if (bytes < kMappedFrom) return std::calloc(bytes == 0 ? 1 : bytes, 1);
  const std::size_t length = MappedLength(bytes);
  if (length < bytes || length + kHugePage < length) return nullptr;
  if (void* kept = KeptBlock::Instance().Take(length)) {
    std::memset(kept, 0, bytes);
    return kept;
  }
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
    KeptBlock::Instance().Keep(memory, MappedLength(bytes));
}
