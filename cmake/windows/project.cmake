# The Windows build, cross-compiled with mingw-w64 by scripts/build-windows
# (which builds the static OpenCV, Highway, libpng and libjpeg-turbo it
# finds here): the library (the rule, the Highway kernels, the picture
# layer, the batch engine and its console, as static libraries),
# skin-detector.exe, skinmark.exe, and the tests, which run under
# CMAKE_CROSSCOMPILING_EMULATOR (Wine) when one is given. Included by
# the top-level CMakeLists.txt in place of the Linux build.
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc imgcodecs highgui)
find_package(hwy REQUIRED)

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)

add_library(skinmark_warnings INTERFACE)
target_compile_options(skinmark_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                                   -Wno-sign-conversion)
if(SKINMARK_WERROR)
  target_compile_options(skinmark_warnings INTERFACE -Werror)
endif()

set(src ${PROJECT_SOURCE_DIR}/src)

add_library(skinmark_headers INTERFACE)
target_include_directories(skinmark_headers INTERFACE ${PROJECT_SOURCE_DIR}/include)
target_compile_features(skinmark_headers INTERFACE cxx_std_17)

add_library(skinmark_core STATIC ${src}/core/rule.cpp)
target_link_libraries(skinmark_core PUBLIC skinmark_headers opencv_core PRIVATE skinmark_warnings)

add_library(skinmark_fast STATIC ${src}/fast/kernels.cpp ${src}/fast/regions.cpp
                                 ${src}/fast/row_kernels_scalar.cpp ${src}/fast/row_kernels_simd.cpp)
target_include_directories(skinmark_fast PRIVATE ${src}/fast)
target_link_libraries(skinmark_fast PUBLIC skinmark_core opencv_core PRIVATE hwy::hwy skinmark_warnings)
add_library(skinmark_fast_internals INTERFACE)
target_include_directories(skinmark_fast_internals INTERFACE ${src}/fast)
target_link_libraries(skinmark_fast_internals INTERFACE skinmark_fast)

# The io layer for pictures: the shared sources, and beside them Windows'
# own files for what is POSIX's on Linux (atomic output, input files,
# interrupts, standard output, the private temporary folder, the modules).
# src/io/windows/include gives the shared sources the few POSIX calls they
# make (pread, preadv, writev, strerror_r) on the C runtime's descriptors.
# Video is not in this build; the imgcodecs module is linked in.
# Found afresh at every configure (not cached), so that a build folder
# follows the dependency folder when scripts/build-windows moves to a new one.
find_library(skinmark_tiff_library NAMES tiff REQUIRED NO_CACHE)
find_library(skinmark_deflate_library NAMES deflate REQUIRED NO_CACHE)
find_library(skinmark_webp_library NAMES webp REQUIRED NO_CACHE)
find_library(skinmark_webpmux_library NAMES webpmux REQUIRED NO_CACHE)
find_library(skinmark_webpdemux_library NAMES webpdemux REQUIRED NO_CACHE)
find_library(skinmark_png_library NAMES png16 REQUIRED NO_CACHE)
find_library(skinmark_jpeg_library NAMES jpeg REQUIRED NO_CACHE)
find_path(skinmark_codec_include_dir NAMES tiffio.h libdeflate.h webp/decode.h png.h jpeglib.h
          REQUIRED NO_CACHE)
# The static libtiff's own dependencies, after it on every link line.
set(skinmark_tiff_libraries ${skinmark_tiff_library} ${skinmark_deflate_library}
                            ${skinmark_jpeg_library} /usr/${SKINMARK_MINGW_TRIPLE}/lib/libz.a)
set_property(TARGET opencv_imgcodecs APPEND PROPERTY INTERFACE_LINK_LIBRARIES
                                                     ${skinmark_tiff_libraries})
set(io ${src}/io)
add_library(skinmark_io STATIC
  ${io}/formats.cpp ${io}/marking.cpp ${io}/picture_decoders.cpp ${io}/picture_decoders_jpeg.cpp
  ${io}/picture_decoders_png.cpp ${io}/picture_decoders_tiff.cpp ${io}/picture_decoders_webp.cpp
  ${io}/picture_encoders_jpeg.cpp ${io}/picture_encoders_png.cpp ${io}/picture_encoders_tiff.cpp
  ${io}/picture_encoders_webp.cpp ${io}/picture_header.cpp ${io}/picture_io.cpp
  ${io}/picture_metadata.cpp ${io}/picture_stream.cpp ${io}/pixel_limit.cpp ${io}/plain_bmp.cpp
  ${io}/run_deflate.cpp ${io}/system_error.cpp ${io}/temporary_names.cpp ${io}/video_io.cpp
  ${io}/atomic_output_ownership.cpp ${io}/temp_file_slots.cpp ${io}/standard_output_writes.cpp
  ${io}/atomic_output_windows.cpp ${io}/input_file_windows.cpp ${io}/interrupt_windows.cpp
  ${io}/modules_windows.cpp ${io}/posix_files_windows.cpp ${io}/standard_output_windows.cpp
  ${io}/temporary_folder_windows.cpp
  ${src}/modules/imgcodecs/picture_codecs_opencv.cpp)
target_include_directories(skinmark_io PUBLIC ${io}/include PRIVATE ${io}/windows/include ${io})
target_include_directories(skinmark_io SYSTEM PRIVATE ${skinmark_codec_include_dir})
# 64-bit file offsets for pread on the 32-bit build too; the wide API's
# declarations by default.
target_compile_definitions(skinmark_io PRIVATE _FILE_OFFSET_BITS=64 UNICODE _UNICODE)
target_link_libraries(skinmark_io PUBLIC skinmark_core skinmark_module_api opencv_core
                                  PRIVATE skinmark_fast opencv_imgcodecs ${skinmark_png_library}
                                          ${skinmark_webpdemux_library} ${skinmark_webpmux_library}
                                          ${skinmark_webp_library} ${skinmark_tiff_libraries}
                                          skinmark_warnings)
add_library(skinmark_io_internals INTERFACE)
target_include_directories(skinmark_io_internals INTERFACE ${io})
target_link_libraries(skinmark_io_internals INTERFACE skinmark_io)

add_library(skinmark_module_api INTERFACE)
target_include_directories(skinmark_module_api INTERFACE ${src}/modules/api/include)
target_link_libraries(skinmark_module_api INTERFACE skinmark_headers)

# A console program, as on Linux: its messages go to the debugger channel.
add_executable(skin-detector ${src}/detector/main.cpp ${src}/detector/skin_analysis.cpp
                             ${src}/detector/skin_detector.cpp
                             ${src}/detector/debug_channel_windows.cpp
                             ${src}/detector/display_windows.cpp
                             ${src}/detector/input_access_windows.cpp)
# OpenCV's exported configuration leaves out the common dialogs that
# HighGUI's Win32 windows use.
target_link_libraries(skin-detector PRIVATE skinmark_core skinmark_io skinmark_module_api opencv_core
                                            opencv_imgcodecs opencv_highgui comdlg32
                                            skinmark_warnings)
# Release programs ship without their symbol tables: 5.4 MB instead of 9.4.
target_link_options(skin-detector PRIVATE $<$<CONFIG:Release>:-s>)

# The batch tool, skinmark.exe: the batch engine, its console and its
# command line, with Windows' answers to the few system questions they ask
# (batch/system.h) and to the wide command line. skinmark serve is not in
# this build: its HTTP library is POSIX's. nlohmann's JSON and CLI11 are
# header-only; they come from the build machine through a folder of their
# own, so that no other header of its /usr/include reaches the cross build.
set(host_headers ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
foreach(name nlohmann CLI)
  if(NOT IS_DIRECTORY /usr/include/${name})
    message(FATAL_ERROR "/usr/include/${name} is missing (packages nlohmann-json3-dev, libcli11-dev)")
  endif()
  file(CREATE_LINK /usr/include/${name} ${host_headers}/${name} SYMBOLIC)
endforeach()
add_library(skinmark_host_headers INTERFACE)
target_include_directories(skinmark_host_headers SYSTEM INTERFACE ${host_headers})

set(batch ${src}/batch)
add_library(skinmark_batch STATIC ${batch}/hints.cpp ${batch}/inputs.cpp ${batch}/jobs.cpp
                                  ${batch}/options.cpp ${batch}/library_setup.cpp
                                  ${batch}/output_naming.cpp ${batch}/plan.cpp ${batch}/result.cpp
                                  ${batch}/rule_file.cpp ${batch}/runner.cpp ${batch}/settings.cpp
                                  ${batch}/system_windows.cpp)
target_include_directories(skinmark_batch PUBLIC ${batch}/include)
target_link_libraries(skinmark_batch PUBLIC skinmark_fast skinmark_io skinmark_host_headers
                                     PRIVATE skinmark_warnings)
add_library(skinmark_console STATIC ${src}/console/console.cpp ${src}/console/exit_status.cpp)
target_include_directories(skinmark_console PUBLIC ${src}/console/include)
target_link_libraries(skinmark_console PUBLIC skinmark_batch PRIVATE skinmark_warnings)

set(cli ${src}/cli)
add_executable(skinmark ${cli}/main.cpp ${cli}/arguments_windows.cpp ${cli}/options.cpp
                        ${cli}/kernel_choice.cpp ${cli}/self_test.cpp ${cli}/sha256.cpp
                        ${cli}/explain.cpp ${cli}/lut.cpp ${cli}/serve_windows.cpp)
target_link_libraries(skinmark PRIVATE skinmark_console skinmark_batch shell32 skinmark_warnings)
target_compile_definitions(skinmark PRIVATE SKINMARK_VERSION="${PROJECT_VERSION}")
target_link_options(skinmark PRIVATE $<$<CONFIG:Release>:-s>)

message(STATUS "skinmark ${PROJECT_VERSION} for Windows (${CMAKE_SYSTEM_PROCESSOR}): "
               "${CMAKE_BUILD_TYPE}, OpenCV ${OpenCV_VERSION}, tests ${SKINMARK_BUILD_TESTS}, "
               "emulator '${CMAKE_CROSSCOMPILING_EMULATOR}'")

if(NOT SKINMARK_BUILD_TESTS)
  return()
endif()

# GoogleTest from Debian's own sources (libgtest-dev ships them), built with
# the cross compiler.
set(gtest_source /usr/src/googletest)
if(NOT EXISTS ${gtest_source}/CMakeLists.txt)
  message(FATAL_ERROR "${gtest_source} is missing (package libgtest-dev)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${gtest_source} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

enable_testing()
set(tests ${PROJECT_SOURCE_DIR}/tests)
add_library(skinmark_oracle STATIC ${tests}/oracle/reference_oracle.cpp)
target_include_directories(skinmark_oracle PUBLIC ${tests})
target_link_libraries(skinmark_oracle PUBLIC skinmark_core opencv_core PRIVATE skinmark_warnings)
add_library(skinmark_test_support STATIC ${tests}/support/fixtures.cpp)
target_include_directories(skinmark_test_support PUBLIC ${tests})
target_link_libraries(skinmark_test_support PUBLIC skinmark_oracle skinmark_fast opencv_imgproc
                                                   opencv_imgcodecs gtest PRIVATE skinmark_warnings)
target_compile_definitions(skinmark_test_support PUBLIC
  SKINMARK_TEST_DATA_DIR="${tests}/data" SKINMARK_SAMPLE_IMAGE="${PROJECT_SOURCE_DIR}/image/nyuryoku1.bmp")

# The exhaustive rule and kernel tests: every colour, every variant this
# CPU runs, as in the Linux suite, and the skin regions. One CTest test per program: each start
# under Wine costs about two seconds, more than most cases take.
add_executable(core_test ${tests}/core/rgb_to_hsv_test.cpp ${tests}/core/mark_non_skin_test.cpp
                         ${tests}/core/rule_test.cpp)
add_executable(fast_kernels_test ${tests}/fast/skin_kernels_test.cpp)
target_link_libraries(fast_kernels_test PRIVATE skinmark_fast_internals)
# Skin regions against OpenCV's connectedComponentsWithStats.
add_executable(fast_regions_test ${tests}/fast/skin_regions_test.cpp)
# The io layer: the header checks and damaged files and the PNG writer's
# deflate, as on Linux, and Windows' own side (atomic output, UTF-16 names,
# standard output, video's refusal, Ctrl+C). The io tests that need POSIX (fork, /proc, signals, tmpfs) or
# programs of the build machine (ImageMagick, ffmpeg) stay in the Linux
# suite.
add_library(skinmark_crafted_pictures STATIC ${tests}/io/crafted_pictures.cpp)
target_link_libraries(skinmark_crafted_pictures PUBLIC skinmark_test_support
                                                       /usr/${SKINMARK_MINGW_TRIPLE}/lib/libz.a
                                                PRIVATE skinmark_warnings)
# The PNG writer's deflate streams are checked against zlib's inflate.
add_executable(io_test ${tests}/io/picture_header_test.cpp ${tests}/io/run_deflate_test.cpp
                       ${tests}/io/windows_io_test.cpp ${PROJECT_SOURCE_DIR}/fuzz/png_writer_check.cpp)
target_include_directories(io_test PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
target_link_libraries(io_test PRIVATE skinmark_io_internals skinmark_crafted_pictures)
foreach(name core_test fast_kernels_test fast_regions_test io_test)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE skinmark_test_support gtest_main skinmark_warnings)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 LABELS windows)
endforeach()
# Console events under Wine need a console, which Wine gives a program on a
# terminal only: the interrupt test runs again on a pseudo-terminal that
# util-linux's script makes (its status is the program's).
find_program(SKINMARK_SCRIPT script)
if(CMAKE_CROSSCOMPILING_EMULATOR AND SKINMARK_SCRIPT)
  add_test(NAME io_console_test
           COMMAND ${SKINMARK_SCRIPT} -qec
                   "'${CMAKE_CROSSCOMPILING_EMULATOR}' '$<TARGET_FILE:io_test>' --gtest_filter=WindowsInterrupt.*"
                   /dev/null)
  set_tests_properties(io_console_test PROPERTIES TIMEOUT 120 LABELS windows
                                       ENVIRONMENT SKINMARK_CONSOLE_TEST=1)
endif()
