# libxlsxwriter for the Windows build: compiled here, as a static library,
# from Debian's own source package of the version Linux links (tools/setup
# windows unpacks it into build-deps/libxlsxwriter), with its own minizip,
# tmpfileplus and MD5 and the MinGW zlib (libz-mingw-w64-dev), so that the
# .exe needs no DLL beside it.  Defines the target xlsxwriter_static.
set(LIBXLSXWRITER_SOURCE "${PROJECT_SOURCE_DIR}/build-deps/libxlsxwriter"
    CACHE PATH "Debian's libxlsxwriter source, unpacked (tools/setup windows)")
if(NOT EXISTS "${LIBXLSXWRITER_SOURCE}/include/xlsxwriter.h")
  message(FATAL_ERROR "libxlsxwriter's source is not in ${LIBXLSXWRITER_SOURCE}: run tools/setup windows")
endif()
enable_language(C)
find_library(MINGW_ZLIB NAMES libz.a REQUIRED)

set(lxw ${LIBXLSXWRITER_SOURCE})
file(GLOB lxw_sources ${lxw}/src/*.c)
add_library(xlsxwriter_static STATIC ${lxw_sources}
  ${lxw}/third_party/minizip/ioapi.c ${lxw}/third_party/minizip/zip.c ${lxw}/third_party/minizip/iowin32.c
  ${lxw}/third_party/tmpfileplus/tmpfileplus.c ${lxw}/third_party/md5/md5.c)
# Its code, not ours: built with the compiler's defaults, warnings unseen.
set_property(TARGET xlsxwriter_static PROPERTY COMPILE_OPTIONS -w)
# As its own build configures a static MinGW build.
target_compile_definitions(xlsxwriter_static PRIVATE NOCRYPT NOUNCRYPT USE_FILE32API)
target_include_directories(xlsxwriter_static PUBLIC ${lxw}/include PRIVATE ${lxw}/include/xlsxwriter)
target_link_libraries(xlsxwriter_static PUBLIC ${MINGW_ZLIB})
