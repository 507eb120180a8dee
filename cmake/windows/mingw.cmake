# Cross-compiling for Windows with Debian's mingw-w64, included by the
# per-architecture toolchain files after they set SKINMARK_MINGW_TRIPLE.
# The -posix compilers: the -win32 ones have no std::thread or std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${SKINMARK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SKINMARK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SKINMARK_MINGW_TRIPLE}-windres)

# Libraries and headers come from the mingw tree and from the prefixes given
# in CMAKE_FIND_ROOT_PATH (the cross-built dependencies), never from the
# build machine's own /usr.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${SKINMARK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs that need only the system's own DLLs: the C and C++ runtimes and
# winpthreads are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
