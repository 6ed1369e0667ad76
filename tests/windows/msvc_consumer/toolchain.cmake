# A host developer without Visual Studio building for the MSVC ABI, for the SDK test: clang-cl
# and lld-link, or (VELMORA_MSVC_DRIVER=gnu) clang's own GNU-style driver for the same target,
# which CMake reports as Clang simulating MSVC, not as MSVC. No MSVC C run time or Windows SDK
# libraries here, so CMake's own compiler checks stop at a static library.
# VELMORA_MSVC_TARGET: i686-pc-windows-msvc or x86_64-pc-windows-msvc.
set(CMAKE_SYSTEM_NAME Windows)
if(VELMORA_MSVC_TARGET MATCHES "^i686")
  set(CMAKE_SYSTEM_PROCESSOR X86)
else()
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
endif()
if(VELMORA_MSVC_DRIVER STREQUAL "gnu")
  set(CMAKE_C_COMPILER clang-14)
  find_program(velmora_lld_link NAMES lld-link-14 lld-link REQUIRED)
  set(CMAKE_EXE_LINKER_FLAGS_INIT "--ld-path=${velmora_lld_link}")
  # CMake drives the archiver as ar for this driver.
  set(CMAKE_AR llvm-ar-14)
else()
  set(CMAKE_C_COMPILER clang-cl-14)
  set(CMAKE_AR llvm-lib-14)
endif()
set(CMAKE_C_COMPILER_TARGET "${VELMORA_MSVC_TARGET}")
set(CMAKE_LINKER lld-link-14)
set(CMAKE_MT llvm-mt-14)
set(CMAKE_RC_COMPILER llvm-rc-14)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMORA_MSVC_TARGET VELMORA_MSVC_DRIVER)
# As a cross toolchain usually does: packages only from inside the target's root, which is why
# a host points Velmora_DIR at the SDK's package.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
