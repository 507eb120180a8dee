// A module with a thread-local block of its own: loaded with dlopen, its
// block is allocated with malloc on the first access from each thread, the
// dynamic TLS that the sanitizer runtime's __tls_get_addr interceptor sees.
#include <cstddef>

namespace {
thread_local char block[40] = {1};
}

extern "C" std::size_t tls_block_size() { return sizeof block; }

extern "C" char* tls_block_address() { return block; }
