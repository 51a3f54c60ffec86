# zn_add_game(NAME name SOURCES a.zns ... OUTPUT_DIR dir)
# Compiles the script sources with znasm at build time into OUTPUT_DIR/znbin. The target
# <name> builds the game's scripts; script numbers follow the order of SOURCES.
# Every game folder is also a development layout: system/DODud/DODud (a link to znasm) is the
# script compiler the engine starts while znbin\zncfg.zbn is not in a pack, and
# system/DODud/sources.txt lists the sources it compiles then (see docs/compiler-link.md), so
# a script edited in the source tree runs at the next start without a build.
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
  set(compiler_dir ${G_OUTPUT_DIR}/system/DODud)
  string(JOIN "\n" source_list ${abs_sources})
  file(GENERATE OUTPUT ${compiler_dir}/sources.txt CONTENT "${source_list}\n")
  add_custom_command(
    OUTPUT ${stamp} ${compiler_dir}/DODud
    COMMAND ${CMAKE_COMMAND} -E make_directory ${G_OUTPUT_DIR} ${compiler_dir}
    COMMAND $<TARGET_FILE:znasm> -o ${G_OUTPUT_DIR} ${abs_sources}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${compiler_dir}/DODud
    COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:znasm> ${compiler_dir}/DODud
    DEPENDS znasm ${abs_sources}
    COMMENT "znasm: ${G_NAME} scripts"
    VERBATIM)
  add_custom_target(${G_NAME} ALL DEPENDS ${stamp} ${compiler_dir}/DODud)
endfunction()
