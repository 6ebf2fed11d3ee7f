# What the desktop sees of the agent: its tray icon, its desktop entries and where
# `cmake --install` puts them. The agent reads its settings file, certificate and key from
# beside its binary, so the icon and the settings example go there too.
include(GNUInstallDirs)

# The tray shows the file named like the executable plus ".png"; it is rendered from the
# committed drawing whenever the drawing changes.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(ONDREL_ICON ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/ondrel${CMAKE_EXECUTABLE_SUFFIX}.png)
add_custom_command(
  OUTPUT ${ONDREL_ICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
  COMMAND ${RSVG_CONVERT} --width 64 --height 64 --format png --output ${ONDREL_ICON}
          ${PROJECT_SOURCE_DIR}/data/ondrel.svg
  DEPENDS ${PROJECT_SOURCE_DIR}/data/ondrel.svg
  COMMENT "Rendering the tray icon"
  VERBATIM)
add_custom_target(ondrel_icon ALL DEPENDS ${ONDREL_ICON})

if(TARGET ondrel)
  # Building the agent brings its icon, so that `make run` shows it.
  add_dependencies(ondrel ondrel_icon)
  install(TARGETS ondrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${ONDREL_ICON} ${PROJECT_SOURCE_DIR}/data/ondrel.ini.example
          DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Opens ondrel: links with `ondrel <link>`; registered with xdg-mime (see README.md).
  install(FILES ${PROJECT_SOURCE_DIR}/data/ondrel.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  # Not put into effect: a user who wants the agent at every login copies it to
  # ~/.config/autostart.
  install(FILES ${PROJECT_SOURCE_DIR}/data/ondrel-autostart.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/ondrel)
endif()
