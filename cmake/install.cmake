# Installation, in two components: runtime (what a machine that runs a host needs: the library,
# the device identity library, the command-line host with its manual page, the documents) and
# development (what building a host needs: the header, the development link, the CMake package,
# velmora.pc, the example hosts and the bindings). `cmake --install` without --component
# installs both.
#
# On Linux, under the GNUInstallDirs layout of any prefix and libdir: libVelmora.so.1 with
# libMareth.so.1 beside it, the command-line host and velmora(1), the header, a CMake package
# (Velmora::Velmora), velmora.pc, and in CMAKE_INSTALL_DOCDIR the documents (in the folders they
# have in the repository, so that their links hold), the licence and notices and the example
# hosts. On Windows, a software development kit in one folder: bin/ (Velmora.dll, velmora.exe,
# each with its debug information beside it, as a .debug file for gdb and a PDB for Windows
# debuggers), include/, lib/ (Velmora.lib for MSVC, libVelmora.dll.a for mingw, Velmora.def,
# the CMake package), the stand-in device identity library in a folder of its own so that no
# host ships it by mistake, the documents, the example hosts, the licence and notices.
# The documents' folder is named like the package, not like the CMake project.
if(NOT CMAKE_INSTALL_DOCDIR)
  set(CMAKE_INSTALL_DOCDIR "share/doc/velmora" CACHE PATH "Documentation (share/doc/velmora)" FORCE)
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(velmora_examples examples/round_trip.c examples/python_host.py)
set(runtime COMPONENT runtime)
set(development COMPONENT development)

if(WIN32)
  set(doc_dir .)
  install(TARGETS Velmora EXPORT VelmoraTargets
    RUNTIME DESTINATION bin ${runtime} ARCHIVE DESTINATION lib ${development}
    INCLUDES DESTINATION include)
  install(TARGETS velmora RUNTIME DESTINATION bin ${runtime})
  install(FILES "$<TARGET_FILE:Velmora>.debug" "$<TARGET_FILE:velmora>.debug"
    "$<TARGET_FILE_DIR:Velmora>/$<TARGET_FILE_BASE_NAME:Velmora>.pdb"
    "$<TARGET_FILE_DIR:velmora>/$<TARGET_FILE_BASE_NAME:velmora>.pdb" DESTINATION bin ${development})
  get_target_property(msvc_import_library Velmora VELMORA_MSVC_IMPORT_LIBRARY)
  install(FILES "${msvc_import_library}" Velmora/Velmora.def DESTINATION lib ${development})
  install(FILES Velmora/include/Velmora.h DESTINATION include ${development})
  # With its import libraries (mingw's and MSVC's), for the CMake package's Velmora::LibMareth.
  get_target_property(mareth_msvc_import LibMareth VELMORA_MSVC_IMPORT_LIBRARY)
  install(FILES "$<TARGET_FILE:LibMareth>" "$<TARGET_FILE:LibMareth>.debug"
    "$<TARGET_FILE_DIR:LibMareth>/$<TARGET_FILE_BASE_NAME:LibMareth>.pdb" "$<TARGET_LINKER_FILE:LibMareth>"
    "${mareth_msvc_import}" DESTINATION stand-in ${development})
  install(FILES LibMareth/README-stand-in.txt DESTINATION stand-in RENAME README.txt ${development})
  install(FILES cmake/install/REDIST.txt DESTINATION . ${runtime})
  set(package_dir lib/cmake/Velmora)
  # velmora.pc names its prefix relative to its own folder: the SDK is unpacked anywhere.
  install(CODE "set(velmora_pc_LIBDIR lib)
    set(velmora_pc_INCLUDEDIR include)
    set(velmora_pc_prefix \"\\\${pcfiledir}/../..\")
    set(velmora_pc_version \"${PROJECT_VERSION}\")
    set(velmora_pc_template \"${CMAKE_CURRENT_SOURCE_DIR}/cmake/install/velmora.pc.in\")
    set(velmora_pc_output \"${CMAKE_CURRENT_BINARY_DIR}/velmora.pc\")
    include(\"${CMAKE_CURRENT_SOURCE_DIR}/cmake/install/write-pc.cmake\")" ${development})
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/velmora.pc" DESTINATION lib/pkgconfig ${development})
else()
  # Paths inside the installed tree are relative, so that it works from any prefix and from a
  # staging folder (DESTDIR) alike.
  function(velmora_relative_path variable from to)
    file(RELATIVE_PATH path "/root/${from}" "/root/${to}")
    if(path STREQUAL "")
      set(path ".")
    endif()
    set(${variable} "${path}" PARENT_SCOPE)
  endfunction()
  set(doc_dir "${CMAKE_INSTALL_DOCDIR}")

  # A library folder the linker searches anyway needs no search path in the programs, and a
  # distribution forbids one there; any other folder gets one relative to the program.
  set(velmora_libdir_full "${CMAKE_INSTALL_LIBDIR}")
  if(NOT IS_ABSOLUTE "${velmora_libdir_full}")
    set(velmora_libdir_full "${CMAKE_INSTALL_PREFIX}/${velmora_libdir_full}")
  endif()
  if("${velmora_libdir_full}" IN_LIST CMAKE_C_IMPLICIT_LINK_DIRECTORIES)
    set(rpath_default OFF)
  else()
    set(rpath_default ON)
  endif()
  option(VELMORA_INSTALL_RPATH "Installed programs and libVelmora.so find their libraries by a search path of their own"
    ${rpath_default})

  # The layout as this build installs it, for the tests that install it (GNUInstallDirs keeps
  # some of these folders out of the cache).
  file(WRITE "${CMAKE_BINARY_DIR}/install-layout.sh" "libdir='${CMAKE_INSTALL_LIBDIR}'
docdir='${CMAKE_INSTALL_DOCDIR}'
mandir='${CMAKE_INSTALL_MANDIR}'
rpath='${VELMORA_INSTALL_RPATH}'
")

  set_target_properties(Velmora PROPERTIES PUBLIC_HEADER "${CMAKE_CURRENT_SOURCE_DIR}/Velmora/include/Velmora.h")
  install(TARGETS Velmora LibMareth EXPORT VelmoraTargets
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" ${runtime} NAMELINK_COMPONENT development
    PUBLIC_HEADER DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" ${development}
    INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
  if(NOT VELMORA_INSTALL_RPATH)
    # libVelmora.so is built with its search path ($ORIGIN, for the tests' folders) in place, and
    # so is the program here (libMareth.so.1 lies beside it in the build tree): a path of the
    # build folder would reach the build ID, and every folder would give other bytes. Both
    # lose it when installed.
    set_target_properties(velmora PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN")
    foreach(installed "${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:Velmora>" "${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:velmora>")
      list(APPEND velmora_rpath_removal "file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${installed}\")")
    endforeach()
  elseif(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set_target_properties(velmora PROPERTIES INSTALL_RPATH "${CMAKE_INSTALL_LIBDIR}")
  else()
    velmora_relative_path(bin_to_lib "${CMAKE_INSTALL_BINDIR}" "${CMAKE_INSTALL_LIBDIR}")
    set_target_properties(velmora PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
  endif()
  install(TARGETS velmora RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" ${runtime})
  foreach(code IN LISTS velmora_rpath_removal)
    install(CODE "${code}" ${runtime})
  endforeach()
  install(FILES docs/velmora.1 DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" ${runtime})
  set(package_dir "${CMAKE_INSTALL_LIBDIR}/cmake/Velmora")

  # velmora.pc names the prefix it is installed under (cmake --install --prefix included) as a
  # plain path, so that pkg-config recognises /usr/include and the system's library folder and
  # leaves them out of the flags.
  set(pkgconfig_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  install(CODE "set(velmora_pc_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(velmora_pc_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(velmora_pc_version \"${PROJECT_VERSION}\")
    set(velmora_pc_template \"${CMAKE_CURRENT_SOURCE_DIR}/cmake/install/velmora.pc.in\")
    set(velmora_pc_output \"${CMAKE_CURRENT_BINARY_DIR}/velmora.pc\")
    include(\"${CMAKE_CURRENT_SOURCE_DIR}/cmake/install/write-pc.cmake\")" ${development})
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/velmora.pc" DESTINATION "${pkgconfig_dir}" ${development})
endif()

# The documents keep the folders they have in the repository, so that their links hold. The
# Windows SDK has a README of its own, for whoever unpacks it; the repository's stays in the source.
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(VELMORA_SDK_BITS 32)
  else()
    set(VELMORA_SDK_BITS 64)
  endif()
  configure_file(cmake/install/SDK-README.md.in "${CMAKE_CURRENT_BINARY_DIR}/SDK-README.md" @ONLY)
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/SDK-README.md" DESTINATION . RENAME README.md ${runtime})
else()
  install(FILES README.md DESTINATION "${doc_dir}" ${runtime})
endif()
install(FILES CONTRIBUTING.md CHANGELOG.md LICENSE THIRD-PARTY-NOTICES DESTINATION "${doc_dir}" ${runtime})
install(FILES docs/USING.md docs/WINDOWS.md docs/CLI.md docs/BEHAVIOUR.md docs/FORMAT.md docs/SECURITY.md
  docs/MIGRATION.md docs/PACKAGING.md docs/ARCHITECTURE.md docs/TESTING.md docs/BENCHMARKS.md docs/benchmarks.svg
  docs/WEB.md docs/web-support-page.png
  DESTINATION "${doc_dir}/docs" ${runtime})
install(FILES ${velmora_examples} DESTINATION "${doc_dir}/examples" ${development})

# The bindings (.NET, Pascal, Python) as sources for a host's project, beside the example hosts
# (the Python example finds the package at ../bindings/python); Velmora.hpp goes with the header.
if(WIN32)
  set(header_destination include)
else()
  set(header_destination "${CMAKE_INSTALL_INCLUDEDIR}")
endif()
install(DIRECTORY bindings DESTINATION "${doc_dir}" ${development} PATTERN "__pycache__" EXCLUDE)
install(FILES Velmora/include/Velmora.hpp DESTINATION "${header_destination}" ${development})

install(EXPORT VelmoraTargets NAMESPACE Velmora:: DESTINATION "${package_dir}" ${development})
configure_package_config_file(cmake/install/VelmoraConfig.cmake.in
  "${CMAKE_CURRENT_BINARY_DIR}/VelmoraConfig.cmake" INSTALL_DESTINATION "${package_dir}")
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/VelmoraConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/VelmoraConfig.cmake" "${CMAKE_CURRENT_BINARY_DIR}/VelmoraConfigVersion.cmake"
  DESTINATION "${package_dir}" ${development})
