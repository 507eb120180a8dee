# What a user of the library installs besides the targets: the public
# headers, the CMake package (find_package(skinmark) gives skinmark::skinmark),
# the pkg-config file, and the Debian packages that CPack builds from it all.
include(CMakePackageConfigHelpers)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/skinmark
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT ${SKINMARK_COMPONENT_DEV}
        FILES_MATCHING PATTERN "*.h")

# The CMake package is relocatable: its targets are found relative to the
# folder the package files sit in.
install(EXPORT ${SKINMARK_EXPORT_SET} NAMESPACE skinmark:: FILE skinmarkTargets.cmake
        DESTINATION ${SKINMARK_INSTALL_CMAKEDIR} COMPONENT ${SKINMARK_COMPONENT_DEV})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/skinmarkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/skinmarkConfig.cmake
  INSTALL_DESTINATION ${SKINMARK_INSTALL_CMAKEDIR})
# The ABI follows the libraries' SOVERSION, which is the major version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/skinmarkConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/skinmarkConfig.cmake
              ${PROJECT_BINARY_DIR}/cmake/skinmarkConfigVersion.cmake
        DESTINATION ${SKINMARK_INSTALL_CMAKEDIR} COMPONENT ${SKINMARK_COMPONENT_DEV})

# The prefix is named from where skinmark.pc is installed (${pcfiledir},
# which pkg-config fills in), so a moved or copied prefix still gives its own
# paths, as the CMake package and the programs do. An absolute library folder
# has no place relative to the prefix, which the file then names as it is.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(SKINMARK_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH pc_to_prefix "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(SKINMARK_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/skinmark.pc.in ${PROJECT_BINARY_DIR}/cmake/skinmark.pc
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/cmake/skinmark.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT ${SKINMARK_COMPONENT_DEV})

# cpack -G DEB: the packages Debian would split the install into, one per
# install component (SkinmarkInstall.cmake): libskinmark0 (the shared
# libraries and the modules they load), libskinmark-dev (headers, .so links,
# the CMake package, skinmark.pc), skinmark (the two programs and their
# manual pages), python3-skinmark and gstreamer1.0-skinmark. dpkg-shlibdeps
# works out each package's Depends on other projects' libraries from what its
# binaries link; the Depends between these packages are written here, on the
# same version, as the libraries have no stable ABI beyond it.
set(SKINMARK_PACKAGE_MAINTAINER "skinmark developers <skinmark@example.org>"
    CACHE STRING "Maintainer field of the Debian packages")
# Build folders configured before kept the earlier default, an address at
# localhost that lintian refuses; it was never a choice of the user's.
if(SKINMARK_PACKAGE_MAINTAINER STREQUAL "skinmark developers <skinmark@localhost>")
  set(SKINMARK_PACKAGE_MAINTAINER "skinmark developers <skinmark@example.org>"
      CACHE STRING "Maintainer field of the Debian packages" FORCE)
endif()
set(SKINMARK_PACKAGE_RELEASE 1)
set(SKINMARK_PACKAGE_VERSION ${PROJECT_VERSION}-${SKINMARK_PACKAGE_RELEASE})

# Each package's /usr/share/doc/PACKAGE/: the copyright file in Debian's
# machine-readable form, with the licence text of LICENSE, and the Debian
# changelog compressed as Debian ships it. A whole install (cmake --install)
# leaves them out: they describe the packages.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
list(FILTER license_lines EXCLUDE REGEX "^MIT License$")
set(SKINMARK_COPYRIGHT "")
set(SKINMARK_LICENSE_TEXT "")
foreach(line IN LISTS license_lines)
  if(line MATCHES "^Copyright \\(c\\) (.*)$")
    set(SKINMARK_COPYRIGHT "${CMAKE_MATCH_1}")
  elseif(SKINMARK_COPYRIGHT)
    if(line STREQUAL "")
      string(APPEND SKINMARK_LICENSE_TEXT " .\n")
    else()
      string(APPEND SKINMARK_LICENSE_TEXT " ${line}\n")
    endif()
  endif()
endforeach()
string(REGEX REPLACE "^ \\.\n" "" SKINMARK_LICENSE_TEXT "${SKINMARK_LICENSE_TEXT}")
string(REGEX REPLACE "\n$" "" SKINMARK_LICENSE_TEXT "${SKINMARK_LICENSE_TEXT}")
if(NOT SKINMARK_COPYRIGHT OR NOT SKINMARK_LICENSE_TEXT)
  message(FATAL_ERROR "LICENSE has no copyright line followed by the licence text")
endif()
set(package_doc ${PROJECT_BINARY_DIR}/cmake/debian)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${package_doc}/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${package_doc}/changelog @ONLY)
add_custom_command(OUTPUT ${package_doc}/changelog.Debian.gz
  COMMAND gzip -9n -c ${package_doc}/changelog > ${package_doc}/changelog.Debian.gz
  DEPENDS ${package_doc}/changelog
  COMMENT "Compressing the Debian changelog")
add_custom_target(skinmark_package_changelog ALL DEPENDS ${package_doc}/changelog.Debian.gz)

# The packages, component by component: NAME SECTION SUMMARY DESCRIPTION.
set(SKINMARK_PACKAGES)
function(skinmark_package component name section summary description)
  string(TOUPPER ${component} c)
  set(CPACK_DEBIAN_${c}_PACKAGE_NAME ${name} PARENT_SCOPE)
  set(CPACK_DEBIAN_${c}_PACKAGE_SECTION ${section} PARENT_SCOPE)
  set(CPACK_DEBIAN_${c}_DESCRIPTION "${summary}\n${description}" PARENT_SCOPE)
  set(CPACK_DEBIAN_${c}_FILE_NAME DEB-DEFAULT PARENT_SCOPE)
  install(FILES ${package_doc}/copyright ${package_doc}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
  set(SKINMARK_PACKAGES ${SKINMARK_PACKAGES} ${component} PARENT_SCOPE)
endfunction()

set(about "skinmark judges every pixel of a picture or video frame with a fixed
integer hue/saturation/value rule and paints every pixel that is not
skin-coloured pure blue.")
skinmark_package(${SKINMARK_COMPONENT_RUNTIME} libskinmark0 libs
  "skin-colour marking library"
  "${about}
.
This package holds the shared libraries: the reference rule, the fast SIMD
kernels that give the same bytes, the picture and video input and output,
and the modules they load for video and further picture formats.")
skinmark_package(${SKINMARK_COMPONENT_DEV} libskinmark-dev libdevel
  "skin-colour marking library - development files"
  "${about}
.
This package holds the headers, the CMake package (find_package(skinmark))
and the pkg-config file for building against the library.")
skinmark_package(${SKINMARK_COMPONENT_PROGRAMS} skinmark graphics
  "marks the skin-coloured parts of photos and videos"
  "${about}
.
This package holds skinmark, the batch tool for files, folders, video, masks
and figures, and skin-detector, the fixed interactive program.")
if(SKINMARK_PYTHON_MODULE)
  # The extension is built for one minor version of Python (its file name
  # says which), so the package holds to the interpreter it can load in.
  set(python_version ${SKINMARK_PYTHON_VERSION_MAJOR}.${SKINMARK_PYTHON_VERSION_MINOR})
  math(EXPR python_next "${SKINMARK_PYTHON_VERSION_MINOR} + 1")
  set(python_depends "python3 (>= ${python_version}), python3 (<< ${SKINMARK_PYTHON_VERSION_MAJOR}.${python_next}), \
python3-numpy, libskinmark0 (= ${SKINMARK_PACKAGE_VERSION})")
  skinmark_package(${SKINMARK_COMPONENT_PYTHON} python3-skinmark python
    "skin-colour marking for Python 3"
    "${about}
.
This package holds the Python 3 module skinmark, for numpy arrays and
files, and skinmark.dask, which spreads a batch over a Dask cluster.")
endif()
if(TARGET gstskinmark)
  skinmark_package(${SKINMARK_COMPONENT_GSTREAMER} gstreamer1.0-skinmark video
    "skin-colour marking element for GStreamer"
    "${about}
.
This package holds the GStreamer 1.0 element skinmark, which marks, masks
or counts the skin of live and recorded video.")
endif()

set(CPACK_PACKAGE_NAME skinmark)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${SKINMARK_PACKAGES})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${SKINMARK_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SKINMARK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The other packages' binaries link libskinmark0's libraries, which
# dpkg-shlibdeps finds in the build tree (the same files); the Depends on
# libskinmark0 is written below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
# libskinmark0's shlibs file: what a package built against its libraries
# depends on. (The other packages' shared objects are modules, with no
# SONAME, so they get none.)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# dpkg runs ldconfig once for every package that installs libraries, as
# Debian's own library packages ask it to.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(this_version "(= ${SKINMARK_PACKAGE_VERSION})")
# The installed headers include OpenCV's (and skinmark.pc requires opencv4).
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libskinmark0 ${this_version}, libopencv-dev")
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS "libskinmark0 ${this_version}")
if(SKINMARK_PYTHON_MODULE)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${python_depends}")
endif()
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_DEPENDS "libskinmark0 ${this_version}")
include(CPack)
