# What a user of the library installs besides the targets: the public
# headers, the CMake package (find_package(skinmark) gives skinmark::skinmark),
# the pkg-config file, and the Debian package that CPack builds from it all.
include(CMakePackageConfigHelpers)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/skinmark
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")

# The CMake package is relocatable: its targets are found relative to the
# folder the package files sit in.
install(EXPORT ${SKINMARK_EXPORT_SET} NAMESPACE skinmark:: FILE skinmarkTargets.cmake
        DESTINATION ${SKINMARK_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/skinmarkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/skinmarkConfig.cmake
  INSTALL_DESTINATION ${SKINMARK_INSTALL_CMAKEDIR})
# The ABI follows the libraries' SOVERSION, which is the major version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/skinmarkConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/skinmarkConfig.cmake
              ${PROJECT_BINARY_DIR}/cmake/skinmarkConfigVersion.cmake
        DESTINATION ${SKINMARK_INSTALL_CMAKEDIR})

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
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# cpack -G DEB: one package with the programs, the libraries and the
# development files. Its Depends come from dpkg-shlibdeps, so they name the
# Debian packages of exactly the libraries the binaries link.
set(SKINMARK_PACKAGE_MAINTAINER "skinmark developers <skinmark@localhost>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_NAME skinmark)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "marks the skin-coloured parts of photos and videos")
set(CPACK_PACKAGE_DESCRIPTION
    "skinmark judges every pixel of a picture or video frame with a fixed integer
hue/saturation/value rule and paints every pixel that is not skin-coloured
pure blue. The package holds skinmark, the batch tool for files, folders,
video, masks and figures, skin-detector, the fixed interactive program, and
the library (the reference rule and fast SIMD kernels that give the same
bytes) with its headers, a CMake package and a pkg-config file.")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SKINMARK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Building against the installed headers needs OpenCV's (and opencv4.pc).
set(CPACK_DEBIAN_PACKAGE_SUGGESTS libopencv-dev)
include(CPack)
