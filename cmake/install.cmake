# Installation. On Linux, under the GNUInstallDirs layout of any prefix and libdir: the header,
# libVelmora.so with libMareth.so beside it, the command-line host, a CMake package
# (Velmora::Velmora), velmora.pc, and under share/doc/velmora the documents, the licence and
# notices and the example hosts. On Windows, a software development kit in one folder: bin/
# (Velmora.dll, velmora.exe, each with its debug information beside it, as a .debug file for gdb
# and a PDB for Windows debuggers), include/, lib/
# (Velmora.lib for MSVC, libVelmora.dll.a for mingw, Velmora.def, the CMake package), the
# stand-in device identity library in a folder of its own so that no host ships it by mistake,
# the documents, the example hosts, the licence and notices.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(velmora_documents README.md CHANGELOG.md docs/FORMAT.md docs/SECURITY.md docs/MIGRATION.md LICENSE
    THIRD-PARTY-NOTICES)
set(velmora_examples examples/round_trip.c examples/python_host.py)

if(WIN32)
  install(TARGETS Velmora EXPORT VelmoraTargets RUNTIME DESTINATION bin ARCHIVE DESTINATION lib
    INCLUDES DESTINATION include)
  install(TARGETS velmora RUNTIME DESTINATION bin)
  install(FILES "$<TARGET_FILE:Velmora>.debug" "$<TARGET_FILE:velmora>.debug"
    "$<TARGET_FILE_DIR:Velmora>/$<TARGET_FILE_BASE_NAME:Velmora>.pdb"
    "$<TARGET_FILE_DIR:velmora>/$<TARGET_FILE_BASE_NAME:velmora>.pdb" DESTINATION bin)
  get_target_property(msvc_import_library Velmora VELMORA_MSVC_IMPORT_LIBRARY)
  install(FILES "${msvc_import_library}" Velmora/Velmora.def DESTINATION lib)
  install(FILES Velmora/include/Velmora.h DESTINATION include)
  install(FILES "$<TARGET_FILE:LibMareth>" "$<TARGET_FILE:LibMareth>.debug"
    "$<TARGET_FILE_DIR:LibMareth>/$<TARGET_FILE_BASE_NAME:LibMareth>.pdb" DESTINATION stand-in)
  install(FILES LibMareth/README-stand-in.txt DESTINATION stand-in RENAME README.txt)
  install(FILES cmake/install/REDIST.txt DESTINATION .)
  install(FILES ${velmora_documents} DESTINATION .)
  install(FILES ${velmora_examples} DESTINATION examples)
  set(package_dir lib/cmake/Velmora)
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

  set_target_properties(Velmora PROPERTIES PUBLIC_HEADER "${CMAKE_CURRENT_SOURCE_DIR}/Velmora/include/Velmora.h")
  install(TARGETS Velmora LibMareth EXPORT VelmoraTargets
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    PUBLIC_HEADER DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}"
    INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set_target_properties(velmora PROPERTIES INSTALL_RPATH "${CMAKE_INSTALL_LIBDIR}")
  else()
    velmora_relative_path(bin_to_lib "${CMAKE_INSTALL_BINDIR}" "${CMAKE_INSTALL_LIBDIR}")
    set_target_properties(velmora PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
  endif()
  install(TARGETS velmora RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  set(package_dir "${CMAKE_INSTALL_LIBDIR}/cmake/Velmora")

  # velmora.pc finds the prefix from its own folder: libdir/pkgconfig back up to the prefix.
  set(pkgconfig_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(pc_prefix "${CMAKE_INSTALL_PREFIX}")
  else()
    velmora_relative_path(pc_to_prefix "${pkgconfig_dir}" "")
    set(pc_prefix "\${pcfiledir}/${pc_to_prefix}")
  endif()
  foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
      set(pc_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
      set(pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
  endforeach()
  configure_file(cmake/install/velmora.pc.in "${CMAKE_CURRENT_BINARY_DIR}/velmora.pc" @ONLY)
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/velmora.pc" DESTINATION "${pkgconfig_dir}")

  set(doc_dir "${CMAKE_INSTALL_DATAROOTDIR}/doc/velmora")
  install(FILES ${velmora_documents} DESTINATION "${doc_dir}")
  install(FILES ${velmora_examples} DESTINATION "${doc_dir}/examples")
endif()

# The bindings (.NET, Pascal, Python) as sources for a host's project, beside the example hosts
# (the Python example finds the package at ../bindings/python); Velmora.hpp goes with the header.
if(WIN32)
  set(bindings_destination .)
  set(header_destination include)
else()
  set(bindings_destination "${doc_dir}")
  set(header_destination "${CMAKE_INSTALL_INCLUDEDIR}")
endif()
install(DIRECTORY bindings DESTINATION "${bindings_destination}" PATTERN "__pycache__" EXCLUDE)
install(FILES Velmora/include/Velmora.hpp DESTINATION "${header_destination}")

install(EXPORT VelmoraTargets NAMESPACE Velmora:: DESTINATION "${package_dir}")
configure_package_config_file(cmake/install/VelmoraConfig.cmake.in
  "${CMAKE_CURRENT_BINARY_DIR}/VelmoraConfig.cmake" INSTALL_DESTINATION "${package_dir}")
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/VelmoraConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/VelmoraConfig.cmake" "${CMAKE_CURRENT_BINARY_DIR}/VelmoraConfigVersion.cmake"
  DESTINATION "${package_dir}")
