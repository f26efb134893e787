# The programs' icon, a book drawn in packaging/icons/library.svg.
#
# On Windows every program carries it as its first icon resource, which
# Explorer, the Start-menu entries and the list of installed programs show:
# rsvg-convert renders the sizes Windows picks from, icotool packs them into
# library.ico (the largest as PNG, as Windows reads it), windres builds it
# into each .exe.  On Linux the drawing itself is installed into the icon
# theme, under the name the desktop entry gives (Icon=library).
set(icon_source ${PROJECT_SOURCE_DIR}/packaging/icons/library.svg)

if(NOT WIN32)
  install(FILES ${icon_source} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)
  return()
endif()

find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ICOTOOL icotool REQUIRED)
enable_language(RC)

set(icon_folder ${PROJECT_BINARY_DIR}/icon)
set(icon_sizes 16 20 24 32 40 48 64 256)
set(icon_pictures)
foreach(size IN LISTS icon_sizes)
  set(picture ${icon_folder}/${size}.png)
  add_custom_command(OUTPUT ${picture}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_folder}
    COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${picture} ${icon_source}
    DEPENDS ${icon_source}
    VERBATIM)
  list(APPEND icon_pictures ${picture})
endforeach()
list(POP_BACK icon_pictures largest)
add_custom_command(OUTPUT ${icon_folder}/library.ico
  COMMAND ${ICOTOOL} --create --output ${icon_folder}/library.ico ${icon_pictures} --raw=${largest}
  DEPENDS ${icon_pictures} ${largest}
  VERBATIM)

file(CONFIGURE OUTPUT ${icon_folder}/library.rc CONTENT "1 ICON \"${icon_folder}/library.ico\"\n")
set_source_files_properties(${icon_folder}/library.rc PROPERTIES OBJECT_DEPENDS ${icon_folder}/library.ico)
foreach(program IN LISTS library_programs)
  target_sources(${program} PRIVATE ${icon_folder}/library.rc)
endforeach()
