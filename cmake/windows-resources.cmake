# Windows resources (windres): the version from the launcher's version
# constant, the application manifest and, for the launcher, its icon.
#
#   velmora_windows_resources(TARGET DESCRIPTION TEXT [ICON])
set(_velmora_res_dir ${PROJECT_SOURCE_DIR}/src/main/windows)

# The version: kLauncherVersion in src/ui/app/version.h, read again whenever
# that header changes.
set(_velmora_version_header ${PROJECT_SOURCE_DIR}/src/ui/app/version.h)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_velmora_version_header})
file(STRINGS ${_velmora_version_header} _velmora_version_line REGEX "kLauncherVersion = \"[0-9]+\\.[0-9]+\\.[0-9]+\"")
if(NOT _velmora_version_line MATCHES "\"([0-9]+)\\.([0-9]+)\\.([0-9]+)\"")
  message(FATAL_ERROR "No kLauncherVersion \"X.Y.Z\" in ${_velmora_version_header}")
endif()
set(VELMORA_RC_VERSION "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
set(VELMORA_RC_VERSION_DOTS "${VELMORA_RC_VERSION}.0")
set(VELMORA_RC_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")

set(VELMORA_RC_MANIFEST ${CMAKE_BINARY_DIR}/generated/windows/app.manifest)
configure_file(${_velmora_res_dir}/app.manifest ${VELMORA_RC_MANIFEST} @ONLY)

# The icon is drawn by the same code the window uses (src/main/icon.cpp):
# compiled for this machine and written out as an .ico at build time.
find_program(VELMORA_HOST_CXX NAMES g++ c++ REQUIRED
             DOC "C++ compiler of the build machine, for the icon writer")
set(VELMORA_ICON_FILE ${CMAKE_BINARY_DIR}/generated/windows/launcher.ico)
set(_velmora_icon_writer ${CMAKE_BINARY_DIR}/generated/windows/write_ico)
add_custom_command(
  OUTPUT ${VELMORA_ICON_FILE}
  COMMAND ${VELMORA_HOST_CXX} -std=c++23 -O1 -I${PROJECT_SOURCE_DIR}/src
          ${PROJECT_SOURCE_DIR}/src/main/icon.cpp ${_velmora_res_dir}/write_ico.cpp -o ${_velmora_icon_writer}
  COMMAND ${_velmora_icon_writer} ${VELMORA_ICON_FILE}
  DEPENDS ${PROJECT_SOURCE_DIR}/src/main/icon.cpp ${PROJECT_SOURCE_DIR}/src/main/icon.h
          ${_velmora_res_dir}/write_ico.cpp
  COMMENT "Writing the launcher icon"
  VERBATIM)
add_custom_target(velmora_icon DEPENDS ${VELMORA_ICON_FILE})

function(velmora_windows_resources target)
  cmake_parse_arguments(R "ICON" "DESCRIPTION" "" ${ARGN})
  set(VELMORA_RC_NAME ${target})
  set(VELMORA_RC_FILENAME ${target}.exe)
  set(VELMORA_RC_DESCRIPTION ${R_DESCRIPTION})
  set(VELMORA_RC_ICON "")
  set(VELMORA_RC_ICON_NOTE "")
  if(R_ICON)
    # The first icon resource is the one Explorer shows for the file.
    set(VELMORA_RC_ICON "1 ICON \"${VELMORA_ICON_FILE}\"")
    set(VELMORA_RC_ICON_NOTE "the icon, ")
  endif()
  set(rc ${CMAKE_BINARY_DIR}/generated/windows/${target}.rc)
  configure_file(${_velmora_res_dir}/resources.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set(deps ${VELMORA_RC_MANIFEST})
  if(R_ICON)
    list(APPEND deps ${VELMORA_ICON_FILE})
    add_dependencies(${target} velmora_icon)
  endif()
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${deps}")
endfunction()
