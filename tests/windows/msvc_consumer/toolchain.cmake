# clang-cl and lld-link building for the MSVC ABI, as a host developer without Visual Studio
# would, for the SDK test: no MSVC C run time or Windows SDK libraries here, so CMake's own
# compiler checks stop at a static library. VELMORA_MSVC_TARGET: i686-pc-windows-msvc or
# x86_64-pc-windows-msvc.
set(CMAKE_SYSTEM_NAME Windows)
if(VELMORA_MSVC_TARGET MATCHES "^i686")
  set(CMAKE_SYSTEM_PROCESSOR X86)
else()
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
endif()
set(CMAKE_C_COMPILER clang-cl-14)
set(CMAKE_C_COMPILER_TARGET "${VELMORA_MSVC_TARGET}")
set(CMAKE_LINKER lld-link-14)
set(CMAKE_AR llvm-lib-14)
set(CMAKE_MT llvm-mt-14)
set(CMAKE_RC_COMPILER llvm-rc-14)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMORA_MSVC_TARGET)
# As a cross toolchain usually does: packages only from inside the target's root, which is why
# a host points Velmora_DIR at the SDK's package.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
