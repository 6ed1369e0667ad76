# Installation. On Linux: header, libVelmora.so with libMareth.so beside it, the command-line
# host, a CMake package (Velmora::Velmora) and velmora.pc. On Windows: one flat folder with the
# DLLs, the import library, the module export list, the header and the command-line host, ready
# to be zipped and handed to a host developer.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(WIN32)
  install(TARGETS Velmora Mareth velmora RUNTIME DESTINATION . ARCHIVE DESTINATION . LIBRARY DESTINATION .)
  install(FILES Velmora/include/Velmora.h Velmora/Velmora.def DESTINATION .)
  return()
endif()

set_target_properties(Velmora PROPERTIES PUBLIC_HEADER "${CMAKE_CURRENT_SOURCE_DIR}/Velmora/include/Velmora.h")
install(TARGETS Velmora Mareth EXPORT VelmoraTargets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  PUBLIC_HEADER DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(TARGETS velmora RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

set(package_dir "${CMAKE_INSTALL_LIBDIR}/cmake/Velmora")
install(EXPORT VelmoraTargets NAMESPACE Velmora:: DESTINATION "${package_dir}")
configure_package_config_file(cmake/install/VelmoraConfig.cmake.in
  "${CMAKE_CURRENT_BINARY_DIR}/VelmoraConfig.cmake" INSTALL_DESTINATION "${package_dir}")
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/VelmoraConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/VelmoraConfig.cmake" "${CMAKE_CURRENT_BINARY_DIR}/VelmoraConfigVersion.cmake"
  DESTINATION "${package_dir}")

configure_file(cmake/install/velmora.pc.in "${CMAKE_CURRENT_BINARY_DIR}/velmora.pc" @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/velmora.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
