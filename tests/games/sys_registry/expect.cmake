# The store lives under XDG_CONFIG_HOME, here a folder of this run; the first run (here) deletes,
# the run the test compares reads what it left.
set(GAME_FILES registry.ini)
file(REMOVE_RECURSE ${GAME_DIR}/config)
set(ENV{XDG_CONFIG_HOME} ${GAME_DIR}/config)
file(COPY ${TEST_SOURCE_DIR}/registry.ini DESTINATION ${GAME_DIR})
execute_process(COMMAND ${ENGINE} --headless --virtual-time --frames 100 --game ${GAME_DIR}
                RESULT_VARIABLE first_rc OUTPUT_QUIET ERROR_QUIET)
if(NOT first_rc EQUAL 0)
  message(FATAL_ERROR "the first run ended with ${first_rc}")
endif()
file(READ ${GAME_DIR}/debuglog.txt first_log)
if(NOT first_log MATCHES "first run")
  message(FATAL_ERROR "the first run did not find the installer's values:\n${first_log}")
endif()
