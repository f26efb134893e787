# What `cmake --install` puts where, and the Debian package made from it
# (`make package-debian`, which copies it to dist/).
#
# Every executable target outside tests/ is a program of the project: it is
# installed, and packaged, without being named here.  Manual pages, the desktop
# entry and the documentation are taken from packaging/ and docs/ as they are
# found there.
include(GNUInstallDirs)

function(library_collect_programs directory result)
  set(programs)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND programs ${target})
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR ${subdirectory} inside_project)
    cmake_path(IS_PREFIX LIBRARY_TESTS_DIR ${subdirectory} inside_tests)
    if(inside_project AND NOT inside_tests)
      library_collect_programs(${subdirectory} more)
      list(APPEND programs ${more})
    endif()
  endforeach()
  set(${result} ${programs} PARENT_SCOPE)
endfunction()

set(LIBRARY_TESTS_DIR ${PROJECT_SOURCE_DIR}/tests)
library_collect_programs(${PROJECT_SOURCE_DIR} library_programs)
install(TARGETS ${library_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The package test checks each of them is in the package.
list(JOIN library_programs "\n" programs_lines)
file(CONFIGURE OUTPUT programs.txt CONTENT "${programs_lines}\n")

# The icon: in every .exe on Windows, in the icon theme on Linux.
include(${CMAKE_CURRENT_LIST_DIR}/icon.cmake)

# The users' guide as a page to read, rendered from docs/使用说明.md at build
# time (tools/render-guide, with cmark-gfm); both the Linux and the Windows
# install sets hold it.  A build without cmark-gfm leaves it out, unless
# LIBRARY_GUIDE_PAGE asks for it, as the package builds do.
set(guide_source ${PROJECT_SOURCE_DIR}/docs/使用说明.md)
set(guide_page ${PROJECT_BINARY_DIR}/使用说明.html)
find_program(LIBRARY_CMARK_GFM cmark-gfm)
if(LIBRARY_CMARK_GFM)
  set(guide_page_default ON)
else()
  set(guide_page_default OFF)
endif()
option(LIBRARY_GUIDE_PAGE "Render the users' guide to HTML (needs cmark-gfm)" ${guide_page_default})
if(LIBRARY_GUIDE_PAGE)
  if(NOT LIBRARY_CMARK_GFM)
    message(FATAL_ERROR "cmark-gfm not found: it renders the guide's page (tools/setup package installs it)")
  endif()
  add_custom_command(OUTPUT ${guide_page}
    COMMAND ${PROJECT_SOURCE_DIR}/tools/render-guide ${guide_source} ${guide_page}
    DEPENDS ${guide_source} ${PROJECT_SOURCE_DIR}/tools/render-guide
    VERBATIM)
  add_custom_target(guide_page ALL DEPENDS ${guide_page})
  install(FILES ${guide_page} DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  message(STATUS "cmark-gfm not found: the guide's HTML page is not built")
endif()

if(WIN32)
  return()
endif()

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(packaging ${PROJECT_SOURCE_DIR}/packaging)
set(compressed)

# Files installed gzip-compressed, as Debian keeps manual pages and
# changelogs.  @PROJECT_VERSION@ in them becomes the version.
function(library_install_compressed source name destination)
  set(copy ${PROJECT_BINARY_DIR}/packaging/${destination}/${name})
  configure_file(${source} ${copy} @ONLY)
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND gzip -9 -n -f -k ${copy}
    DEPENDS ${copy}
    VERBATIM)
  install(FILES ${copy}.gz DESTINATION ${destination})
  set(compressed ${compressed} ${copy}.gz PARENT_SCOPE)
endfunction()

# packaging/man/LANGUAGE/NAME.SECTION; the English pages are the default
# ones (man/manN), the others go under their language (man/zh_CN/manN).
file(GLOB man_pages CONFIGURE_DEPENDS ${packaging}/man/*/*.[1-9])
foreach(page IN LISTS man_pages)
  cmake_path(GET page FILENAME name)
  cmake_path(GET page EXTENSION LAST_ONLY section)
  string(SUBSTRING ${section} 1 1 section)
  cmake_path(GET page PARENT_PATH language)
  cmake_path(GET language FILENAME language)
  if(language STREQUAL "en")
    set(destination ${CMAKE_INSTALL_MANDIR}/man${section})
  else()
    set(destination ${CMAKE_INSTALL_MANDIR}/${language}/man${section})
  endif()
  library_install_compressed(${page} ${name} ${destination})
endforeach()

# A package whose version has no Debian revision is a native one: its
# Debian changelog is the changelog.
library_install_compressed(${packaging}/debian/changelog changelog ${CMAKE_INSTALL_DOCDIR})
add_custom_target(compressed_files ALL DEPENDS ${compressed})

# Debian's machine-readable copyright file, made from LICENSE at the root:
# its copyright line gives the holders, the rest is the licence's text.
function(library_debian_copyright license output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${license})
  file(STRINGS ${license} lines ENCODING UTF-8)
  set(holders)
  set(text)
  foreach(line IN LISTS lines)
    if(line MATCHES "^Copyright \\(c\\) (.+)$")
      set(holders ${CMAKE_MATCH_1})
    elseif(holders AND (text OR NOT line STREQUAL ""))
      # Paragraph breaks of the text become " ." lines.
      if(line STREQUAL "")
        string(APPEND text " .\n")
      else()
        string(APPEND text " ${line}\n")
      endif()
    endif()
  endforeach()
  if(NOT holders OR NOT text)
    message(FATAL_ERROR "${license} has no copyright line or no licence text")
  endif()
  file(CONFIGURE OUTPUT ${output} @ONLY CONTENT [=[
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: library

Files: *
Copyright: @holders@
License: Expat

License: Expat
@text@]=])
endfunction()
library_debian_copyright(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/packaging/copyright)

file(GLOB guides CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${guides} ${PROJECT_BINARY_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${packaging}/linux/library.desktop
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
if(LIBRARY_GUIDE_PAGE)
  # The menu entry that opens the guide's page names where it is installed.
  configure_file(${packaging}/linux/library-guide.desktop.in
                 ${PROJECT_BINARY_DIR}/packaging/library-guide.desktop @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/library-guide.desktop
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
endif()

# The Debian package.  Its dependencies are those dpkg-shlibdeps finds for
# the programs, and sensible-utils for the guide's menu entry.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME library)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(LIBRARY_GUIDE_PAGE)
  # The guide's menu entry opens the page with sensible-browser.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS sensible-utils)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Library program developers <library@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console program for the books, readers and loans of a school library")
set(CPACK_PACKAGE_DESCRIPTION [=[
图书管理系统 keeps a small school library's catalogue of books, its
register of readers and the books each reader has on loan. One person at a
time works at the text console, in Chinese: readers register and sign in by
username, borrow and return books, and query, enter, modify and delete
books from menus.

The data lives in four binary files in the working directory, the same
bytes on Linux and on Windows. library-passwd sets the administrator
password that cancelling a reader's registration asks for.]=])
include(CPack)
