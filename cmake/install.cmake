# What `cmake --install` puts under its prefix: the program with its page extension and crash companion, its
# desktop entry, its icon in the hicolor theme (the drawing, and PNGs rendered from it at the usual sizes) and
# its AppStream metadata.
include(GNUInstallDirs)

set(QUILLORBANT_DATA_DIR "${PROJECT_SOURCE_DIR}/data")
set(QUILLORBANT_ICON "${QUILLORBANT_DATA_DIR}/icons/com.dorvane.quillorbant.svg")

install(TARGETS quillorbant RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(TARGETS quillorbant_page_extension LIBRARY DESTINATION "${QUILLORBANT_PAGE_EXTENSION_DIR}")
install(TARGETS quillorbant_crash_companion RUNTIME DESTINATION "${QUILLORBANT_CRASH_COMPANION_DIR}")

# The entry names the program by its full path under the prefix given at install time (`--prefix`), which
# need not be the configured one; DESTDIR stages it without changing that path.
install(CODE "
    set(QUILLORBANT_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quillorbant\")
    configure_file(\"${QUILLORBANT_DATA_DIR}/com.dorvane.quillorbant.desktop.in\"
                   \"${CMAKE_BINARY_DIR}/data/com.dorvane.quillorbant.desktop\" @ONLY)
    file(INSTALL \"${CMAKE_BINARY_DIR}/data/com.dorvane.quillorbant.desktop\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
")

configure_file("${QUILLORBANT_DATA_DIR}/com.dorvane.quillorbant.metainfo.xml.in"
               "${CMAKE_BINARY_DIR}/data/com.dorvane.quillorbant.metainfo.xml" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/data/com.dorvane.quillorbant.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

install(FILES "${QUILLORBANT_ICON}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
    set(_quillorbant_icon_pngs "")
    foreach(size IN ITEMS 16 32 48 64 128 256)
        set(png "${CMAKE_BINARY_DIR}/data/icons/${size}x${size}/com.dorvane.quillorbant.png")
        add_custom_command(OUTPUT "${png}"
                           COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/data/icons/${size}x${size}"
                           COMMAND "${RSVG_CONVERT}" -w ${size} -h ${size} -o "${png}" "${QUILLORBANT_ICON}"
                           DEPENDS "${QUILLORBANT_ICON}"
                           COMMENT "Rendering the ${size}x${size} icon")
        install(FILES "${png}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
        list(APPEND _quillorbant_icon_pngs "${png}")
    endforeach()
    add_custom_target(quillorbant_icons ALL DEPENDS ${_quillorbant_icon_pngs})
    # The program's target brings everything the install takes, as it does its page extension and crash
    # companion: an install after building only the program (scripts/start) is whole.
    add_dependencies(quillorbant quillorbant_icons)
else()
    message(WARNING "rsvg-convert (librsvg2-bin) missing: only the scalable icon is installed")
endif()
