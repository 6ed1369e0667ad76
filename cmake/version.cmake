# The version lives in the public header, the one place it is written; every build reads it
# from there into VELMORA_VERSION ("MAJOR.MINOR.PATCH"). (scripts/lib/version.sh is the same
# for the scripts.)
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../Velmora/include/Velmora.h" velmora_version_lines
     REGEX "^#define VELMORA_VERSION_(MAJOR|MINOR|PATCH) ")
foreach(line IN LISTS velmora_version_lines)
  string(REGEX MATCH "VELMORA_VERSION_([A-Z]+) ([0-9]+)" _ "${line}")
  set(velmora_version_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
set(VELMORA_VERSION "${velmora_version_MAJOR}.${velmora_version_MINOR}.${velmora_version_PATCH}")
if(NOT VELMORA_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "no version in Velmora/include/Velmora.h")
endif()
