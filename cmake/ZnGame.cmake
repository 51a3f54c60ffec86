# zn_add_game(NAME name SOURCES a.zns ... OUTPUT_DIR dir)
# Compiles the script sources with znasm at build time into OUTPUT_DIR/znbin. The target
# <name> builds the game's scripts; script numbers follow the order of SOURCES.
function(zn_add_game)
  cmake_parse_arguments(G "" "NAME;OUTPUT_DIR" "SOURCES" ${ARGN})
  if(NOT G_NAME OR NOT G_SOURCES OR NOT G_OUTPUT_DIR)
    message(FATAL_ERROR "zn_add_game needs NAME, SOURCES and OUTPUT_DIR")
  endif()
  set(abs_sources "")
  foreach(src ${G_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND abs_sources ${abs})
  endforeach()
  set(stamp ${G_OUTPUT_DIR}/znbin/znl.zbn)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${G_OUTPUT_DIR}
    COMMAND $<TARGET_FILE:znasm> -o ${G_OUTPUT_DIR} ${abs_sources}
    DEPENDS znasm ${abs_sources}
    COMMENT "znasm: ${G_NAME} scripts"
    VERBATIM)
  add_custom_target(${G_NAME} ALL DEPENDS ${stamp})
endfunction()
