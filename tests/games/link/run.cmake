# Runs the development-layout cases (ENGINE, ZNASM, ZNPACK, FAKE, GAME, SOURCE, WORK):
# 1. a folder with only the compiler and its source list runs the compiled scripts; after an
#    edit of the source, the next start runs the edited text;
# 2. a source that does not compile ends the start with status 1 and the compiler's errors;
# 3. with znbin\zncfg.zbn in a pack the compiler is never started.
file(REMOVE_RECURSE ${WORK})

# Runs the engine on WORK/<folder>; sets rc, err and log.
function(play folder)
  set(dir ${WORK}/${folder})
  file(REMOVE ${dir}/debuglog.txt)
  execute_process(COMMAND ${ENGINE} --headless --virtual-time --frames 5 --game ${dir}
                  RESULT_VARIABLE rc ERROR_VARIABLE err TIMEOUT 50)
  set(log "")
  if(EXISTS ${dir}/debuglog.txt)
    file(READ ${dir}/debuglog.txt log)
  endif()
  set(rc ${rc} PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
  set(log "${log}" PARENT_SCOPE)
endfunction()

function(expect_log folder text)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${folder}: exit status ${rc}\n${err}")
  endif()
  string(FIND "${log}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${folder}: the log lacks \"${text}\":\n${log}")
  endif()
endfunction()

# 1. Sources only: no znbin at all, the compiler hands every compiled file over.
set(dev ${WORK}/dev)
file(MAKE_DIRECTORY ${dev}/system/DODud)
file(CREATE_LINK ${ZNASM} ${dev}/system/DODud/DODud SYMBOLIC)
file(COPY ${SOURCE} DESTINATION ${dev}/src)
file(WRITE ${dev}/system/DODud/sources.txt "# the game's scripts\nsrc/main.zns\n")
play(dev)
expect_log(dev "compiled first")
if(EXISTS ${dev}/znbin)
  message(FATAL_ERROR "dev: the link wrote compiled files into the game folder")
endif()
file(READ ${dev}/src/main.zns text)
string(REPLACE "compiled first" "edited since" text "${text}")
file(WRITE ${dev}/src/main.zns "${text}")
play(dev)
expect_log(dev "edited since")

# 2. A compile error: the compiler says why, the game does not start.
file(WRITE ${dev}/src/main.zns "SYSTEM_START:\n  NOSUCHCOMMAND x=1\n")
play(dev)
if(NOT rc EQUAL 1 OR NOT err MATCHES "main.zns:2:[0-9]+: error" OR NOT log STREQUAL "")
  message(FATAL_ERROR "compile error: status ${rc}, log \"${log}\"\n${err}")
endif()

# 3. The configuration packed: a release layout, whatever compiler lies beside it.
set(packed ${WORK}/packed)
file(COPY ${GAME}/znbin DESTINATION ${WORK}/pack-source)
file(MAKE_DIRECTORY ${packed}/system/DODud)
execute_process(COMMAND ${ZNPACK} create ${packed}/data.zpf ${WORK}/pack-source
                RESULT_VARIABLE packed_rc ERROR_VARIABLE packed_err)
if(NOT packed_rc EQUAL 0)
  message(FATAL_ERROR "znpack: ${packed_rc}\n${packed_err}")
endif()
file(CREATE_LINK ${FAKE} ${packed}/system/DODud/DODud SYMBOLIC)
file(WRITE ${packed}/system/DODud/fake.txt "touch started.txt\ndie\n")
play(packed)
expect_log(packed "compiled first")
if(EXISTS ${packed}/started.txt)
  message(FATAL_ERROR "packed: the compiler was started")
endif()
# The same folder with its configuration loose does start it (and so ends the start).
file(REMOVE ${packed}/data.zpf)
file(COPY ${GAME}/znbin DESTINATION ${packed})
play(packed)
if(NOT rc EQUAL 1 OR NOT EXISTS ${packed}/started.txt)
  message(FATAL_ERROR "loose: status ${rc}, the compiler was not started\n${err}")
endif()
