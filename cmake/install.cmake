# Installation. On Linux: header, libVelmora.so with libMareth.so beside it, the command-line
# host, a CMake package (Velmora::Velmora), velmora.pc, the licence and notices. On Windows, a
# software development kit in one folder: bin/ (Velmora.dll, velmora.exe, each with its debug
# information beside it), include/, lib/ (Velmora.lib for MSVC, libVelmora.dll.a for mingw,
# Velmora.def, the CMake package), the stand-in device identity library in a folder of its own
# so that no host ships it by mistake, the licence and notices.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(WIN32)
  install(TARGETS Velmora EXPORT VelmoraTargets RUNTIME DESTINATION bin ARCHIVE DESTINATION lib
    INCLUDES DESTINATION include)
  install(TARGETS velmora RUNTIME DESTINATION bin)
  install(FILES "$<TARGET_FILE:Velmora>.debug" "$<TARGET_FILE:velmora>.debug" DESTINATION bin)
  get_target_property(msvc_import_library Velmora VELMORA_MSVC_IMPORT_LIBRARY)
  install(FILES "${msvc_import_library}" Velmora/Velmora.def DESTINATION lib)
  install(FILES Velmora/include/Velmora.h DESTINATION include)
  install(FILES "$<TARGET_FILE:Mareth>" "$<TARGET_FILE:Mareth>.debug" DESTINATION stand-in)
  install(FILES LibMareth/README-stand-in.txt DESTINATION stand-in RENAME README.txt)
  install(FILES LICENSE THIRD-PARTY-NOTICES DESTINATION .)
  set(package_dir lib/cmake/Velmora)
else()
  install(FILES LICENSE THIRD-PARTY-NOTICES DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/velmora")
  set_target_properties(Velmora PROPERTIES PUBLIC_HEADER "${CMAKE_CURRENT_SOURCE_DIR}/Velmora/include/Velmora.h")
  install(TARGETS Velmora Mareth EXPORT VelmoraTargets
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    PUBLIC_HEADER DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
  install(TARGETS velmora RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  set(package_dir "${CMAKE_INSTALL_LIBDIR}/cmake/Velmora")
endif()

install(EXPORT VelmoraTargets NAMESPACE Velmora:: DESTINATION "${package_dir}")
configure_package_config_file(cmake/install/VelmoraConfig.cmake.in
  "${CMAKE_CURRENT_BINARY_DIR}/VelmoraConfig.cmake" INSTALL_DESTINATION "${package_dir}")
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/VelmoraConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/VelmoraConfig.cmake" "${CMAKE_CURRENT_BINARY_DIR}/VelmoraConfigVersion.cmake"
  DESTINATION "${package_dir}")

if(NOT WIN32)
  configure_file(cmake/install/velmora.pc.in "${CMAKE_CURRENT_BINARY_DIR}/velmora.pc" @ONLY)
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/velmora.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()
