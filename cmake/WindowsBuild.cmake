# What the Windows build (cmake/mingw-w64.cmake) needs that Debian packages only
# for Linux: liblzma, built here from Debian's own sources (fetched by
# script/bootstrap into third_party/xz), and GoogleTest, built from Debian's
# googletest sources; minizip is built from Debian's sources on both platforms
# (cmake/Minizip.cmake). Also the Wine wrapper through which the tests run.

# minizip is C; the resources (manifest, version, icon) are compiled by windres.
enable_language(C)
enable_language(RC)

# zlib comes from libz-mingw-w64-dev; the static one, so the .exe needs no zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

include(${CMAKE_CURRENT_LIST_DIR}/Minizip.cmake)

# liblzma, for xdelta's LZMA-compressed VCDIFF sections: Debian packages it for
# Linux only, so it is built here from Debian's xz-utils sources (fetched by
# script/bootstrap into third_party/xz), static, without its tests or programs.
set(VARNEL_XZ_SOURCE ${PROJECT_SOURCE_DIR}/third_party/xz CACHE PATH "Debian's xz-utils sources (script/fetch-xz-source)")
if(NOT EXISTS ${VARNEL_XZ_SOURCE}/src/liblzma/api/lzma.h)
  message(FATAL_ERROR "No xz-utils sources in ${VARNEL_XZ_SOURCE}: run script/bootstrap")
endif()
set(BUILD_TESTING OFF)
set(BUILD_SHARED_LIBS OFF)
add_subdirectory(${VARNEL_XZ_SOURCE} ${CMAKE_BINARY_DIR}/xz EXCLUDE_FROM_ALL)
# The project's own BUILD_TESTING (include(CTest), later) decides for its tests.
unset(BUILD_TESTING)
unset(BUILD_SHARED_LIBS)
# liblzma's own code is not ours to clean up. Its build gives its users no
# include folder: its installed header's is added.
target_compile_options(liblzma PRIVATE -w)
target_include_directories(liblzma INTERFACE $<BUILD_INTERFACE:${VARNEL_XZ_SOURCE}/src/liblzma/api>)
# The name the Linux build gets from pkg-config.
add_library(PkgConfig::LZMA ALIAS liblzma)

set(VARNEL_GOOGLETEST_SOURCE /usr/src/googletest/googletest CACHE PATH "GoogleTest's sources (Debian's googletest)")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${VARNEL_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Only the tests run it: compiled for a short build, as the tests' own code is
# (tests/CMakeLists.txt); gtest-all.cc alone took 22 s of CPU at -O3.
target_compile_options(gtest PRIVATE -O1)
target_compile_options(gtest_main PRIVATE -O1)

# Test programs, and GoogleTest's listing of their cases, run through Wine.
set(VARNEL_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
# GoogleTest lists a program's cases when ctest first runs it (and again only once
# it is rebuilt), not as a step of its build: building needs no Wine, and a build
# that only makes the programs (script/package) starts no test program at all.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# The icon is drawn by the windows' own code (ui/tools/MakeIcons.cpp, on Qt),
# which the Windows build cannot run: script/build-windows draws it with the Linux
# build and passes the file here.
set(VARNEL_WINDOWS_ICON "" CACHE FILEPATH "varnel.ico drawn by the Linux build's varnel-icons")
set(VARNEL_WINDOWS_ICON_PIXELS "" CACHE FILEPATH "icon-pixels.inc written by the Linux build's varnel-icons")

# varnel_windows_resources(target description file-name)
# Gives a program its version information (the project's version, product
# "Varnel <major>.<minor>") and the application icon.
function(varnel_windows_resources target description file_name)
  set(VARNEL_TARGET ${target})
  set(VARNEL_FILE_DESCRIPTION ${description})
  set(VARNEL_FILE_NAME ${file_name})
  if(VARNEL_WINDOWS_ICON)
    set(VARNEL_ICON_LINE "MAINICON ICON \"${VARNEL_WINDOWS_ICON}\"")
  else()
    message(WARNING "No VARNEL_WINDOWS_ICON: ${file_name} gets no icon (script/build-windows provides it)")
    set(VARNEL_ICON_LINE "")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/Version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc
                 @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
endfunction()

# Every program of the build, test programs included, carries the manifest: the
# UTF-8 code page is what lets the C library open UTF-8 paths. Added once all
# targets exist, by walking the source tree's folders.
set(VARNEL_MANIFEST ${PROJECT_SOURCE_DIR}/cmake/windows/varnel.manifest)
configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/Manifest.rc.in ${CMAKE_BINARY_DIR}/varnel-manifest.rc @ONLY)
add_library(varnel_manifest OBJECT ${CMAKE_BINARY_DIR}/varnel-manifest.rc)
# windres reads the manifest through the .rc, which CMake does not scan: a changed
# manifest would otherwise leave the programs with the old one.
set_source_files_properties(${CMAKE_BINARY_DIR}/varnel-manifest.rc PROPERTIES OBJECT_DEPENDS ${VARNEL_MANIFEST})

function(varnel_add_manifests folder)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_libraries(${target} PRIVATE varnel_manifest)
    endif()
  endforeach()
  get_property(folders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(subfolder IN LISTS folders)
    varnel_add_manifests(${subfolder})
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL varnel_add_manifests ${PROJECT_SOURCE_DIR})
