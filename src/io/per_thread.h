#pragma once

#include <pthread.h>

namespace skinmark::io {

// The calling thread's own T, made on its first use and destroyed as the
// thread ends, through a POSIX thread key (winpthreads' on Windows). Not a
// thread_local object: with mingw-w64's emulated TLS, libgcc frees a
// thread's TLS block before libstdc++ runs its thread_local destructors,
// so a destructor that frees memory reads freed memory and frees it again.
// A key's value is held by the key, so its destructor sees a live object on
// every system.
template <class T>
T& perThread() {
  static const pthread_key_t key = [] {
    pthread_key_t made{};
    pthread_key_create(&made, [](void* object) { delete static_cast<T*>(object); });
    return made;
  }();
  void* object = pthread_getspecific(key);
  if (object == nullptr) {
    object = new T();
    pthread_setspecific(key, object);
  }
  return *static_cast<T*>(object);
}

}  // namespace skinmark::io
