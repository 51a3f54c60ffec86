# The demo's save and load screens played with scripted input (input.txt): the demo's scripts
# with the debug switch on (its save and load lines go to the debug log), run as a game test
# (run_game.cmake) in a folder that also gets the demo's packed pictures and sounds (DEMO_DIR).
file(COPY ${DEMO_DIR}/data.zpf ${DEMO_DIR}/zncfg.dat DESTINATION ${GAME_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/../run_game.cmake)
