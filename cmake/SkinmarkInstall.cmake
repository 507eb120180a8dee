# Install rules shared by every folder. Each folder installs its own targets
# with skinmark_install(), so a new product (a Python module, a GStreamer
# plugin) names its own destination and gets an RPATH that finds the
# installed libraries from there, wherever the prefix is.
include(GNUInstallDirs)

# The installed CMake package: one export set for the public libraries.
set(SKINMARK_EXPORT_SET skinmark_targets)
set(SKINMARK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/skinmark)

# The parts of an install, one a Debian package (SkinmarkPackage.cmake
# names them): the shared libraries and the modules they load, the files
# for building against them, the two programs, and the bindings.
set(SKINMARK_COMPONENT_RUNTIME runtime)
set(SKINMARK_COMPONENT_DEV dev)
set(SKINMARK_COMPONENT_PROGRAMS programs)
set(SKINMARK_COMPONENT_PYTHON python)
set(SKINMARK_COMPONENT_GSTREAMER gstreamer)

# skinmark_link_libc(TARGET): the shared object TARGET names libc among what
# it needs even when it calls none of libc's functions (the rule is
# arithmetic), which Debian's gcc, linking with --as-needed, would drop:
# Debian wants every installed library to name libc, which the loader then
# sets up before it.
function(skinmark_link_libc target)
  target_link_options(${target} PRIVATE "LINKER:--push-state,--no-as-needed,-lc,--pop-state")
endfunction()

# skinmark_install(TARGET DESTINATION DIR COMPONENT NAME [EXPORT] [NO_NAMELINK])
#   DIR is relative to the prefix (bin, lib/skinmark) or absolute (a system
#   folder such as Python's or GStreamer's). The installed file gets the RPATH
#   $ORIGIN/<path from DIR to the library folder>; the build tree keeps its own
#   absolute RPATH and install replaces it, so no build path is installed.
#   EXPORT adds the target to the CMake package; NO_NAMELINK installs a shared
#   library without its libNAME.so link, for libraries that only the
#   project's programs link. COMPONENT is the part the files belong to; a
#   library's libNAME.so link belongs to the development files.
function(skinmark_install target)
  cmake_parse_arguments(ARG "EXPORT;NO_NAMELINK" "DESTINATION;COMPONENT" "" ${ARGN})
  if(NOT ARG_DESTINATION OR NOT ARG_COMPONENT)
    message(FATAL_ERROR "skinmark_install(${target}): DESTINATION and COMPONENT are required")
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
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
    skinmark_link_libc(${target})
  endif()

  set(export_args)
  if(ARG_EXPORT)
    set(export_args EXPORT ${SKINMARK_EXPORT_SET})
  endif()
  set(namelink_args NAMELINK_COMPONENT ${SKINMARK_COMPONENT_DEV})
  if(ARG_NO_NAMELINK)
    set(namelink_args NAMELINK_SKIP)
  endif()
  install(TARGETS ${target} ${export_args}
    RUNTIME DESTINATION "${ARG_DESTINATION}" COMPONENT ${ARG_COMPONENT}
    LIBRARY DESTINATION "${ARG_DESTINATION}" COMPONENT ${ARG_COMPONENT} ${namelink_args}
    ARCHIVE DESTINATION "${ARG_DESTINATION}" COMPONENT ${SKINMARK_COMPONENT_DEV})
endfunction()

# skinmark_install_man_page(PAGE COMPONENT NAME): installs the manual page
# PAGE (a file of the build tree, section 1) to share/man/man1/. A whole
# install (cmake --install) gets the page as it is; the component's package
# gets it compressed with gzip -9n, as Debian ships manual pages.
function(skinmark_install_man_page page)
  cmake_parse_arguments(ARG "" "COMPONENT" "" ${ARGN})
  get_filename_component(name "${page}" NAME)
  set(compressed "${page}.gz")
  add_custom_command(OUTPUT "${compressed}"
    COMMAND gzip -9n -c "${page}" > "${compressed}"
    DEPENDS "${page}"
    COMMENT "Compressing the manual page ${name}")
  add_custom_target(${name}_gz ALL DEPENDS "${compressed}")
  # A part of its own that no package takes.
  install(FILES "${page}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT uncompressed-man)
  install(FILES "${compressed}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT ${ARG_COMPONENT} EXCLUDE_FROM_ALL)
endfunction()
