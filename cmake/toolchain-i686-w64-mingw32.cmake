# 32-bit Windows (PE32, i386): the library's real target.
set(VELMORA_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
# The x86 Windows ABI promises callers only 4-byte stack alignment, and MSVC-built hosts keep
# no more, while gcc assumes 16 at every function entry. With this, every function that keeps
# SSE values on its stack (the AES-NI code) realigns its own frame, whoever calls it, including
# the run-time's exit list and threads a host starts.
set(CMAKE_C_FLAGS_INIT "-mincoming-stack-boundary=2")
set(CMAKE_CXX_FLAGS_INIT "-mincoming-stack-boundary=2")
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")
