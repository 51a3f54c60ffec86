# Runs one game test (see CMakeLists.txt): ENGINE, GAME_DIR, EXPECTED, EXPECT_FILE.
# The engine runs in the test's source folder, so EXTRA_ARGS can name files beside the game.
# The run always writes a journal; a journal.txt beside the expected log must equal it.
set(EXPECT_EXIT 0)
set(EXPECT_STDERR "")
set(EXTRA_ARGS "")
# GAME_FILES: files beside the test copied into the game folder (pictures the scripts load).
set(GAME_FILES "")
# ALSO_WINDOWED: run the game a second time through the SDL backend with its offscreen video
# driver; that run must end with the same status and write the same log.
set(ALSO_WINDOWED OFF)
# MIX_CHECK: a file of directives beside the test; the headless run writes its mix
# (--audio-out) and zn_mix_check (MIX_CHECKER) checks it.
set(MIX_CHECK "")
# SAVE_CHECK: a file of directives beside the test; the game starts with an empty save folder
# and zn_save_check (SAVE_CHECKER) checks the .sd files the headless run leaves in it.
set(SAVE_CHECK "")
# EXPECT_FRAME: a PNG beside the test that the headless run's last frame must equal byte for byte.
set(EXPECT_FRAME "")
get_filename_component(TEST_SOURCE_DIR ${EXPECTED} DIRECTORY)
if(EXISTS ${EXPECT_FILE})
  # EXTRA_ARGS: more engine options; file names in them are relative to the test's folder.
  include(${EXPECT_FILE})
endif()
foreach(f ${GAME_FILES})
  file(COPY ${TEST_SOURCE_DIR}/${f} DESTINATION ${GAME_DIR})
endforeach()
file(READ ${EXPECTED} expected)

function(run_once label)
  file(REMOVE ${GAME_DIR}/debuglog.txt ${GAME_DIR}/journal-${label}.txt)
  execute_process(
    COMMAND ${ARGN} --frames 2000 --game ${GAME_DIR} --journal ${GAME_DIR}/journal-${label}.txt
            ${EXTRA_ARGS}
    WORKING_DIRECTORY ${TEST_SOURCE_DIR}
    RESULT_VARIABLE rc
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    TIMEOUT 50)
  if(NOT rc EQUAL EXPECT_EXIT)
    message(FATAL_ERROR "${label}: exit status ${rc}, expected ${EXPECT_EXIT}\nstderr:\n${err}")
  endif()
  # A window shows the report in a dialog, not on standard error.
  if(EXPECT_STDERR AND label STREQUAL "headless")
    string(FIND "${err}" "${EXPECT_STDERR}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "standard error lacks \"${EXPECT_STDERR}\":\n${err}")
    endif()
  endif()
  set(actual "")
  if(EXISTS ${GAME_DIR}/debuglog.txt)
    file(READ ${GAME_DIR}/debuglog.txt actual)
  endif()
  # The header of a run: three lines starting with "//" (the middle one is dated). It is
  # compared only when the expected log holds it and the clock is virtual, so it repeats.
  if(NOT expected MATCHES "^//" OR NOT label STREQUAL "headless")
    string(REGEX REPLACE "^//[^\n]*\n//[^\n]*\n//[^\n]*\n" "" actual "${actual}")
  endif()
  set(want "${expected}")
  if(NOT label STREQUAL "headless")
    string(REGEX REPLACE "^//[^\n]*\n//[^\n]*\n//[^\n]*\n" "" want "${want}")
  endif()
  if(NOT actual STREQUAL want)
    message(FATAL_ERROR "${label}: debuglog.txt differs.\n--- expected\n${want}--- actual\n${actual}")
  endif()
endfunction()

if(SAVE_CHECK)
  file(REMOVE_RECURSE ${GAME_DIR}/save)
endif()
set(frame_args "")
if(EXPECT_FRAME)
  file(REMOVE ${GAME_DIR}/frame.png)
  set(frame_args --dump-frame ${GAME_DIR}/frame.png)
endif()
if(MIX_CHECK)
  run_once(headless ${ENGINE} --headless --virtual-time --audio-out ${GAME_DIR}/mix.wav ${frame_args})
  execute_process(COMMAND ${MIX_CHECKER} ${GAME_DIR}/mix.wav ${TEST_SOURCE_DIR}/${MIX_CHECK}
                          ${GAME_DIR}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the mix differs:\n${err}")
  endif()
else()
  run_once(headless ${ENGINE} --headless --virtual-time ${frame_args})
endif()
if(SAVE_CHECK)
  get_filename_component(engine_dir ${ENGINE} DIRECTORY)
  execute_process(COMMAND ${SAVE_CHECKER} ${engine_dir} ${GAME_DIR}/save
                          ${TEST_SOURCE_DIR}/${SAVE_CHECK}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the save files differ:\n${err}")
  endif()
endif()
if(EXPECT_FRAME)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${GAME_DIR}/frame.png
                          ${TEST_SOURCE_DIR}/${EXPECT_FRAME}
                  RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "the last frame ${GAME_DIR}/frame.png differs from ${EXPECT_FRAME}")
  endif()
endif()
if(ALSO_WINDOWED)
  run_once(windowed ${CMAKE_COMMAND} -E env SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
           ASAN_OPTIONS=detect_leaks=0 ${ENGINE})
endif()
set(expected_journal ${TEST_SOURCE_DIR}/journal.txt)
if(EXISTS ${expected_journal})
  file(READ ${expected_journal} expected)
  set(actual "")
  if(EXISTS ${GAME_DIR}/journal-headless.txt)
    file(READ ${GAME_DIR}/journal-headless.txt actual)
  endif()
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "journal.txt differs.\n--- expected\n${expected}--- actual\n${actual}")
  endif()
endif()
