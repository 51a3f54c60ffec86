# Runs one game test (see CMakeLists.txt): ENGINE, GAME_DIR, EXPECTED, EXPECT_FILE.
# The engine runs in the test's source folder, so EXTRA_ARGS can name files beside the game.
# The run always writes a journal; a journal.txt beside the expected log must equal it.
set(EXPECT_EXIT 0)
set(EXPECT_STDERR "")
set(EXTRA_ARGS "")
get_filename_component(TEST_SOURCE_DIR ${EXPECTED} DIRECTORY)
if(EXISTS ${EXPECT_FILE})
  # EXTRA_ARGS: more engine options; file names in them are relative to the test's folder.
  include(${EXPECT_FILE})
endif()
file(REMOVE ${GAME_DIR}/debuglog.txt ${GAME_DIR}/journal.txt)
execute_process(
  COMMAND ${ENGINE} --headless --virtual-time --frames 2000 --game ${GAME_DIR}
          --journal ${GAME_DIR}/journal.txt ${EXTRA_ARGS}
  WORKING_DIRECTORY ${TEST_SOURCE_DIR}
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  TIMEOUT 50)
if(NOT rc EQUAL EXPECT_EXIT)
  message(FATAL_ERROR "exit status ${rc}, expected ${EXPECT_EXIT}\nstderr:\n${err}")
endif()
if(EXPECT_STDERR)
  string(FIND "${err}" "${EXPECT_STDERR}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "standard error lacks \"${EXPECT_STDERR}\":\n${err}")
  endif()
endif()
set(actual "")
if(EXISTS ${GAME_DIR}/debuglog.txt)
  file(READ ${GAME_DIR}/debuglog.txt actual)
endif()
file(READ ${EXPECTED} expected)
# The header of a run: three lines starting with "//" (the middle one is dated). It is
# compared only when the expected log holds it; the virtual wall clock makes it repeat.
if(NOT expected MATCHES "^//")
  string(REGEX REPLACE "^//[^\n]*\n//[^\n]*\n//[^\n]*\n" "" actual "${actual}")
endif()
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "debuglog.txt differs.\n--- expected\n${expected}--- actual\n${actual}")
endif()
set(expected_journal ${TEST_SOURCE_DIR}/journal.txt)
if(EXISTS ${expected_journal})
  file(READ ${expected_journal} expected)
  set(actual "")
  if(EXISTS ${GAME_DIR}/journal.txt)
    file(READ ${GAME_DIR}/journal.txt actual)
  endif()
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "journal.txt differs.\n--- expected\n${expected}--- actual\n${actual}")
  endif()
endif()
