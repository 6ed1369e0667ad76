# What every Windows binary that ships gets: a version resource of its own, and its debug
# information split into a file beside it (NAME.debug, found through a debug link), so the
# shipped binary is stripped and a crash report can still be read.
function(velmora_windows_binary target description)
  if(NOT WIN32)
    return()
  endif()
  enable_language(RC)
  get_target_property(type ${target} TYPE)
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
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_OBJCOPY}" --only-keep-debug "$<TARGET_FILE_NAME:${target}>" "$<TARGET_FILE_NAME:${target}>.debug"
    COMMAND "${CMAKE_OBJCOPY}" --strip-all "--add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug"
            "$<TARGET_FILE_NAME:${target}>"
    WORKING_DIRECTORY "$<TARGET_FILE_DIR:${target}>"
    VERBATIM)
endfunction()
