// tls_block_probe MODULE COUNT: makes COUNT heap blocks of the size of
// MODULE's thread-local block, so that the block, allocated next, lands
// COUNT chunks further on; then touches it, prints its offset in its page
// and exits, which runs the leak check. Run over a range of counts, the
// block lands on every offset of its size class, among them 16 bytes past a
// page, where the runtime's interceptor takes it for one with an old glibc
// header.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tls_block_probe MODULE COUNT\n");
    return 2;
  }
  void* module = dlopen(argv[1], RTLD_NOW);
  if (module == nullptr) {
    std::fprintf(stderr, "tls_block_probe: %s\n", dlerror());
    return 1;
  }
  auto size = reinterpret_cast<std::size_t (*)()>(dlsym(module, "tls_block_size"));
  auto address = reinterpret_cast<char* (*)()>(dlsym(module, "tls_block_address"));
  if (size == nullptr || address == nullptr) {
    std::fprintf(stderr, "tls_block_probe: %s has no TLS block functions\n", argv[1]);
    return 1;
  }
  // Kept, and freed at the end, so that the leak check has nothing to report.
  std::vector<void*> before(std::strtoul(argv[2], nullptr, 10));
  for (void*& chunk : before) {
    chunk = std::malloc(size());
  }
  const auto offset = reinterpret_cast<std::uintptr_t>(address()) % 4096;
  for (void* chunk : before) {
    std::free(chunk);
  }
  std::printf("%u\n", static_cast<unsigned>(offset));
  return 0;
}
