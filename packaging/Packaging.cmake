# What a Linux desktop installs beside the binary, its extension, desktop entry, SVG icon and udev rule
# (installed by their own folders): the AppStream metainfo, the man page and PNG icons made from the SVG.
# The Debian package of it all is built from debian/ (scripts/package), which adds the licence and the
# changelog in Debian's places.
include(GNUInstallDirs)

option(KELVORA_PACKAGE "Fail unless everything the Debian package holds can be built (needs scdoc and rsvg-convert)" OFF)
set(kelvora_tools_needed "")
if(KELVORA_PACKAGE)
  set(kelvora_tools_needed REQUIRED)
endif()

set(kelvora_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(kelvora_generated ${CMAKE_BINARY_DIR}/packaging)

install(FILES ${kelvora_packaging}/metainfo/org.kelvora.Arcade.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# kelvora-arcade(1), from its scdoc source.
find_program(KELVORA_SCDOC scdoc ${kelvora_tools_needed})
if(KELVORA_SCDOC)
  set(kelvora_man_source ${kelvora_packaging}/man/kelvora-arcade.1.scd)
  set(kelvora_man ${kelvora_generated}/kelvora-arcade.1.gz)
  add_custom_command(
    OUTPUT ${kelvora_man}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${kelvora_generated}
    COMMAND sh -c "\"$0\" < \"$1\" | gzip -9n > \"$2\"" ${KELVORA_SCDOC} ${kelvora_man_source} ${kelvora_man}
    DEPENDS ${kelvora_man_source}
    VERBATIM)
  add_custom_target(kelvora-man-page ALL DEPENDS ${kelvora_man})
  install(FILES ${kelvora_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "scdoc not found: the man page is not built (apt install scdoc)")
endif()

# The sizes desktops and software centres look for, beside the scalable SVG.
find_program(KELVORA_RSVG_CONVERT rsvg-convert ${kelvora_tools_needed})
if(KELVORA_RSVG_CONVERT)
  set(kelvora_svg ${kelvora_packaging}/desktop/org.kelvora.Arcade.svg)
  set(kelvora_pngs "")
  foreach(size 16 22 24 32 48 64 128 256 512)
    set(png ${kelvora_generated}/icons/${size}x${size}/org.kelvora.Arcade.png)
    add_custom_command(
      OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${kelvora_generated}/icons/${size}x${size}
      COMMAND ${KELVORA_RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${kelvora_svg}
      DEPENDS ${kelvora_svg}
      VERBATIM)
    list(APPEND kelvora_pngs ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(kelvora-icons ALL DEPENDS ${kelvora_pngs})
else()
  message(STATUS "rsvg-convert not found: only the SVG icon is installed (apt install librsvg2-bin)")
endif()
