# Plays the demo with scripted input twice, with one thread (ONE_THREAD, the demo's game folder)
# and with the frame thread (FRAME_THREAD, the same scripts with frame_thread.zns appended):
# both must end through the exit question with status 0 and leave the same last frame and the
# same screenshot.
get_filename_component(here ${CMAKE_CURRENT_LIST_FILE} DIRECTORY)
file(COPY ${ONE_THREAD}/data.zpf ${ONE_THREAD}/zncfg.dat DESTINATION ${FRAME_THREAD})
foreach(mode one_thread frame_thread)
  if(mode STREQUAL "one_thread")
    set(game ${ONE_THREAD})
  else()
    set(game ${FRAME_THREAD})
  endif()
  set(frame ${FRAME_THREAD}/last-${mode}.png)
  file(REMOVE ${frame})
  file(REMOVE_RECURSE ${game}/save)
  execute_process(
    COMMAND ${ENGINE} --headless --virtual-time --frames 1800 --game ${game}
            --input input.txt --answer yes --dump-frame ${frame}
    WORKING_DIRECTORY ${here}
    RESULT_VARIABLE rc
    ERROR_VARIABLE err
    TIMEOUT 170)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${mode}: exit status ${rc}\nstderr:\n${err}")
  endif()
  string(FIND "${err}" "終了します。よろしいですか？" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${mode}: the exit question was not asked\nstderr:\n${err}")
  endif()
  if(NOT EXISTS ${frame})
    message(FATAL_ERROR "${mode}: no last frame was written")
  endif()
  file(SHA256 ${frame} sum_${mode})
  # The S key wrote what the screen showed then, into a save folder made for it.
  set(shot ${game}/save/screenshot.png)
  if(NOT EXISTS ${shot})
    message(FATAL_ERROR "${mode}: no screenshot was written")
  endif()
  file(SHA256 ${shot} shot_${mode})
endforeach()
if(NOT shot_one_thread STREQUAL shot_frame_thread)
  message(FATAL_ERROR "the screenshots differ: ${ONE_THREAD}/save/screenshot.png and "
                      "${FRAME_THREAD}/save/screenshot.png")
endif()
if(NOT sum_one_thread STREQUAL sum_frame_thread)
  message(FATAL_ERROR "the last frames differ: ${FRAME_THREAD}/last-one_thread.png and "
                      "${FRAME_THREAD}/last-frame_thread.png")
endif()
