# What every Windows binary that ships gets: a version resource of its own; the header fields
# and flags that loaders and binary scanners check (Windows Vista as the oldest system, ASLR with
# relocations, DEP, and on x86 no SEH handlers: the code has none, and the flag tells the system
# to run none); no time stamp, so that a commit always gives the same bytes; and its debug
# information split into a file beside it (NAME.debug, found through a debug link), so the
# shipped binary is stripped and a crash report can still be read, with a PDB beside it for
# Windows debuggers.
# The time stamp the binaries carry: SOURCE_DATE_EPOCH where the build sets it, else the time of
# the commit being built, else 0 (a source tree outside git).
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(velmora_epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    OUTPUT_VARIABLE velmora_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_failed)
  if(git_failed OR NOT velmora_epoch MATCHES "^[0-9]+$")
    set(velmora_epoch 0)
  endif()
endif()
set(VELMORA_SOURCE_DATE_EPOCH "${velmora_epoch}" CACHE STRING "The time stamp of the Windows binaries (seconds since 1970)")

function(velmora_windows_binary target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  target_link_options(${target} PRIVATE
    -Wl,--major-os-version=6,--minor-os-version=0,--major-subsystem-version=6,--minor-subsystem-version=0
    -Wl,--dynamicbase,--nxcompat,--no-insert-timestamp)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_link_options(${target} PRIVATE -Wl,--no-seh)
  else()
    target_link_options(${target} PRIVATE -Wl,--high-entropy-va)
  endif()
  if(type STREQUAL "EXECUTABLE")
    # An executable keeps its relocations only when asked, and ASLR needs them.
    target_link_options(${target} PRIVATE -Wl,--enable-reloc-section)
  endif()
  enable_language(RC)
  get_target_property(output_name ${target} OUTPUT_NAME)
  get_target_property(prefix ${target} PREFIX)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  if(NOT prefix)
    set(prefix "")
  endif()
  if(type STREQUAL "EXECUTABLE")
    set(velmora_rc_type VFT_APP)
    set(velmora_rc_file "${output_name}.exe")
  else()
    set(velmora_rc_type VFT_DLL)
    set(velmora_rc_file "${prefix}${output_name}.dll")
  endif()
  set(velmora_rc_description "${description}")
  set(velmora_rc_internal "${output_name}")
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/version.rc.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
  # The resource compiler reads the version macros from the public header.
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/Velmora/include")
  # objcopy writes a new PE time stamp, from SOURCE_DATE_EPOCH when that is set.
  set(objcopy "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${VELMORA_SOURCE_DATE_EPOCH}" "${CMAKE_OBJCOPY}")
  # A PDB too, for Visual Studio, WinDbg and crash-dump tools, which read no DWARF. binutils'
  # linker writes it, and the image's CodeView record names it: by its bare name, which the
  # debuggers look for beside the binary and on their symbol path, so it is written where the
  # linker runs and moved beside the binary. Its identity is a digest of the image, so the
  # record is the same wherever the commit is built. gcc writes DWARF only, so the PDB holds
  # the public symbols (every function and object with external linkage) without line
  # numbers; the .debug file keeps the full information. The linker writes the link time into
  # it and the absolute paths of what it read (the build folder's archives, its own working
  # folder, the PDB): after the link the time is set to the binaries' time stamp, and the
  # folders are mapped as the compiler's -ffile-prefix-map maps them in the debug information.
  set(pdb "$<TARGET_FILE_BASE_NAME:${target}>.pdb")
  target_link_options(${target} PRIVATE "-Wl,--pdb=${pdb}")
  if(CMAKE_GENERATOR MATCHES "Ninja")
    set(link_dir "${CMAKE_BINARY_DIR}")
  else()
    set(link_dir "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -E rename "${link_dir}/${pdb}" "${pdb}"
    COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/cmake/pdb_rewrite.py" "${pdb}" "${VELMORA_SOURCE_DATE_EPOCH}"
            "${CMAKE_SOURCE_DIR}=/velmora" "${CMAKE_BINARY_DIR}=/velmora/build"
    COMMAND ${objcopy} --only-keep-debug "$<TARGET_FILE_NAME:${target}>" "$<TARGET_FILE_NAME:${target}>.debug"
    COMMAND ${objcopy} --strip-all "--add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug"
            "$<TARGET_FILE_NAME:${target}>"
    WORKING_DIRECTORY "$<TARGET_FILE_DIR:${target}>"
    VERBATIM)
endfunction()

# An import library in MSVC's format, made from the target's .def file into library, for hosts
# linked by link.exe or lld-link (which refuse mingw's import libraries under /safeseh); recorded
# as the target's VELMORA_MSVC_IMPORT_LIBRARY for the install rules.
function(velmora_msvc_import_library target def_file library)
  find_program(VELMORA_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool REQUIRED)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(machine i386)
  else()
    set(machine i386:x86-64)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${VELMORA_DLLTOOL}" -m ${machine} -d "${def_file}" -l "${library}"
    VERBATIM)
  set_property(TARGET ${target} PROPERTY VELMORA_MSVC_IMPORT_LIBRARY "${library}")
endfunction()
