# Install rules shared by every folder. Each folder installs its own targets
# with skinmark_install(), so a new product (a Python module, a GStreamer
# plugin) names its own destination and gets an RPATH that finds the
# installed libraries from there, wherever the prefix is.
include(GNUInstallDirs)

# The installed CMake package: one export set for the public libraries.
set(SKINMARK_EXPORT_SET skinmark_targets)
set(SKINMARK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/skinmark)

# skinmark_install(TARGET DESTINATION DIR [EXPORT] [NO_NAMELINK])
#   DIR is relative to the prefix (bin, lib/skinmark) or absolute (a system
#   folder such as Python's or GStreamer's). The installed file gets the RPATH
#   $ORIGIN/<path from DIR to the library folder>; the build tree keeps its own
#   absolute RPATH and install replaces it, so no build path is installed.
#   EXPORT adds the target to the CMake package; NO_NAMELINK installs a shared
#   library without its libNAME.so link, for libraries that only the
#   project's programs link.
function(skinmark_install target)
  cmake_parse_arguments(ARG "EXPORT;NO_NAMELINK" "DESTINATION" "" ${ARGN})
  if(NOT ARG_DESTINATION)
    message(FATAL_ERROR "skinmark_install(${target}): DESTINATION is required")
  endif()
  if(IS_ABSOLUTE "${ARG_DESTINATION}")
    set(from "${ARG_DESTINATION}")
  else()
    set(from "${CMAKE_INSTALL_PREFIX}/${ARG_DESTINATION}")
  endif()
  file(RELATIVE_PATH to_libdir "${from}" "${CMAKE_INSTALL_FULL_LIBDIR}")
  string(REGEX REPLACE "/$" "" to_libdir "${to_libdir}")
  if(to_libdir STREQUAL "")
    set(rpath "$ORIGIN")
  else()
    set(rpath "$ORIGIN/${to_libdir}")
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${rpath}")

  set(export_args)
  if(ARG_EXPORT)
    set(export_args EXPORT ${SKINMARK_EXPORT_SET})
  endif()
  set(namelink_args)
  if(ARG_NO_NAMELINK)
    set(namelink_args NAMELINK_SKIP)
  endif()
  install(TARGETS ${target} ${export_args}
    RUNTIME DESTINATION "${ARG_DESTINATION}"
    LIBRARY DESTINATION "${ARG_DESTINATION}" ${namelink_args}
    ARCHIVE DESTINATION "${ARG_DESTINATION}")
endfunction()
