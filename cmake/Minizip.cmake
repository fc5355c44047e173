# minizip, on both platforms, built from Debian's own sources (script/bootstrap
# fetches them into third_party/minizip, which is never committed or edited) with
# one fix of ours, made on a copy of unzip.c in the build folder.
#
# The fix: minizip 1.1 takes a size or the local header's offset from an entry's
# ZIP64 block only where the 32-bit field equals (unsigned long)-1, which is
# 0xFFFFFFFF only where `unsigned long` has 32 bits (Windows). Built for 64-bit
# Linux, as Debian's libminizip1 is, it never reads the block: an entry of 4 GiB
# or more reads as 0xFFFFFFFF bytes long, and one that starts beyond 4 GiB is
# looked for at 0xFFFFFFFF. The escapes are compared as the ZIP format states
# them (0xFFFFFFFF, and 0xFFFF for the 16-bit disk number), as later minizip
# releases of zlib do.
#
# Defines varnel_minizip, also known as PkgConfig::MINIZIP. Needs ZLIB::ZLIB.

enable_language(C)

set(VARNEL_MINIZIP_SOURCE ${PROJECT_SOURCE_DIR}/third_party/minizip CACHE PATH
    "Debian's minizip sources (script/fetch-minizip-source)")
if(NOT EXISTS ${VARNEL_MINIZIP_SOURCE}/unzip.c)
  message(FATAL_ERROR "No minizip sources in ${VARNEL_MINIZIP_SOURCE}: run script/bootstrap")
endif()

# Each line as Debian's 1.1-8 has it, and as it is built here. A source that
# lacks one (another minizip release) stops the configuration rather than be
# built unfixed.
set(minizip_fixes
    "if(file_info.uncompressed_size == (ZPOS64_T)(unsigned long)-1)"
    "if(file_info.uncompressed_size == (ZPOS64_T)0xFFFFFFFFu)"
    "if(file_info.compressed_size == (ZPOS64_T)(unsigned long)-1)"
    "if(file_info.compressed_size == (ZPOS64_T)0xFFFFFFFFu)"
    "if(file_info_internal.offset_curfile == (ZPOS64_T)(unsigned long)-1)"
    "if(file_info_internal.offset_curfile == (ZPOS64_T)0xFFFFFFFFu)"
    "if(file_info.disk_num_start == (unsigned long)-1)"
    "if(file_info.disk_num_start == 0xFFFFu)")
file(READ ${VARNEL_MINIZIP_SOURCE}/unzip.c minizip_unzip)
list(LENGTH minizip_fixes minizip_fix_count)
math(EXPR minizip_last "${minizip_fix_count} - 1")
foreach(old_at RANGE 0 ${minizip_last} 2)
  math(EXPR new_at "${old_at} + 1")
  list(GET minizip_fixes ${old_at} old)
  list(GET minizip_fixes ${new_at} new)
  string(FIND "${minizip_unzip}" "${old}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "${VARNEL_MINIZIP_SOURCE}/unzip.c has no line '${old}' to fix: a minizip other than "
                        "Debian's 1.1-8. See whether it still compares the ZIP64 escapes with (unsigned long)-1, "
                        "and bring cmake/Minizip.cmake up to date.")
  endif()
  string(REPLACE "${old}" "${new}" minizip_unzip "${minizip_unzip}")
endforeach()
# The zlib licence asks that an altered source say so.
string(PREPEND minizip_unzip
       "/* Altered by Varnel's build (cmake/Minizip.cmake): the ZIP64 escapes compared as 0xFFFFFFFF. */\n")
set(minizip_fixed ${CMAKE_BINARY_DIR}/minizip-fixed/unzip.c)
# Written only when it changes, so that a new configuration rebuilds nothing.
set(minizip_written "")
if(EXISTS ${minizip_fixed})
  file(READ ${minizip_fixed} minizip_written)
endif()
if(NOT minizip_written STREQUAL minizip_unzip)
  file(WRITE ${minizip_fixed} "${minizip_unzip}")
endif()
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VARNEL_MINIZIP_SOURCE}/unzip.c)

# The engine includes <minizip/unzip.h>, as Debian installs it.
set(minizip_include ${CMAKE_BINARY_DIR}/minizip-include)
file(COPY ${VARNEL_MINIZIP_SOURCE}/ioapi.h ${VARNEL_MINIZIP_SOURCE}/unzip.h ${VARNEL_MINIZIP_SOURCE}/zip.h
     DESTINATION ${minizip_include}/minizip)
add_library(varnel_minizip STATIC ${VARNEL_MINIZIP_SOURCE}/ioapi.c ${minizip_fixed} ${VARNEL_MINIZIP_SOURCE}/zip.c)
target_include_directories(varnel_minizip PUBLIC ${minizip_include} ${minizip_include}/minizip
                           PRIVATE ${VARNEL_MINIZIP_SOURCE})
target_link_libraries(varnel_minizip PUBLIC ZLIB::ZLIB)
# minizip's own code is not ours to clean up.
target_compile_options(varnel_minizip PRIVATE -w)
add_library(PkgConfig::MINIZIP ALIAS varnel_minizip)
