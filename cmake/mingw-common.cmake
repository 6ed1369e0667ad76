# Cross build for Windows with mingw-w64, tests run under wine. Included by the per-target
# toolchain files, which set VELMORA_MINGW_TRIPLET. The win32 thread model: the posix one links
# winpthreads into every binary, which leaves a thread-local storage slot behind at each unload
# of a DLL and imports thread-suspending functions that a text cipher has no use for.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER "${VELMORA_MINGW_TRIPLET}-gcc-win32")
set(CMAKE_CXX_COMPILER "${VELMORA_MINGW_TRIPLET}-g++-win32")
set(CMAKE_RC_COMPILER "${VELMORA_MINGW_TRIPLET}-windres")
# Debug information in every build; the shipped binaries carry it in a separate file each
# (cmake/windows-binary.cmake).
string(APPEND CMAKE_C_FLAGS_INIT " -g")
string(APPEND CMAKE_CXX_FLAGS_INIT " -g")

set(CMAKE_FIND_ROOT_PATH "/usr/${VELMORA_MINGW_TRIPLET}")
# A libcrypto for Windows, only for the benchmark's comparison (scripts/bench): nothing that
# ships links one.
if(OPENSSL_ROOT_DIR)
  list(APPEND CMAKE_FIND_ROOT_PATH "${OPENSSL_ROOT_DIR}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run")
