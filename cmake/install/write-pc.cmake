# Run by `cmake --install`: writes velmora.pc for the prefix being installed to. A path of the
# form ${pcfiledir}/../.. would let the tree move, but pkg-config compares folders as written,
# so it would no longer recognise /usr/include and the system's library folder as the ones a
# compiler searches anyway, and would pass them on.
# A Windows SDK, unpacked anywhere and never under /usr, names its prefix relative to the file
# (velmora_pc_prefix).
if(DEFINED velmora_pc_prefix)
  set(pc_prefix "${velmora_pc_prefix}")
else()
  cmake_path(SET pc_prefix NORMALIZE "${CMAKE_INSTALL_PREFIX}")
  string(REGEX REPLACE "(.)/+$" "\\1" pc_prefix "${pc_prefix}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${velmora_pc_${dir}}")
    set(pc_${dir} "${velmora_pc_${dir}}")
  else()
    set(pc_${dir} "\${prefix}/${velmora_pc_${dir}}")
  endif()
endforeach()
set(PROJECT_VERSION "${velmora_pc_version}")
configure_file("${velmora_pc_template}" "${velmora_pc_output}" @ONLY)
