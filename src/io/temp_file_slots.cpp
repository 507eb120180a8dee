// The outputs in progress, for the interrupt handlers of every system: one
// slot per temporary file, in static memory, so that a handler reads them
// without allocating or locking.
#include "temp_file_slots.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "io/interrupt.h"

namespace skinmark::io {

namespace {

// Far more than the workers of a batch.
constexpr int kSlots = 256;
// Bytes of a path with its end, as PATH_MAX on Linux; a longer one is not
// registered.
constexpr std::size_t kPathMax = 4096;

// Slot states. Only kReady slots are removed by a handler, which claims each
// one first (kClaimed).
enum : int { kFree = 0, kBusy = 1, kReady = 2, kClaimed = 3 };

struct Slot {
  std::atomic<int> state{kFree};
  char path[kPathMax];
};

Slot gSlots[kSlots];

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");

}  // namespace

bool registerTempFile(const char* path) {
  const std::size_t length = std::strlen(path);
  if (length >= kPathMax) return false;
  for (Slot& slot : gSlots) {
    int free = kFree;
    if (!slot.state.compare_exchange_strong(free, kBusy)) continue;
    std::memcpy(slot.path, path, length + 1);
    slot.state.store(kReady);
    return true;
  }
  return false;
}

void unregisterTempFile(const char* path) {
  for (Slot& slot : gSlots) {
    if (slot.state.load() != kReady || std::strcmp(slot.path, path) != 0) continue;
    int ready = kReady;
    // Fails only when the handler has claimed the slot; the process is
    // ending then and the slot is left as it is.
    if (slot.state.compare_exchange_strong(ready, kBusy)) {
      slot.path[0] = '\0';
      slot.state.store(kFree);
    }
    return;
  }
}

namespace detail {

void removeRegisteredTempFiles(void (*remove)(const char* path)) {
  for (Slot& slot : gSlots) {
    int ready = kReady;
    if (slot.state.compare_exchange_strong(ready, kClaimed)) remove(slot.path);
  }
}

}  // namespace detail

}  // namespace skinmark::io
