# Plays the pictures that make_pictures writes (ENGINE, ZNCG, MAKE_PICTURES, SCRIPTS, WORK):
# 1. the bitmap variants must give the very frame their plain PNG references give;
# 2. the Huffman bitmap is refused with 100090;
# 3. `zncg check` names every picture of its folder that the engine refuses or draws otherwise,
#    with exit status 1;
# 4. after `zncg check --fix` the fixed pictures give the frame of their references, and a
#    second check finds only the pictures no fix can help.
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${MAKE_PICTURES} ${WORK} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make_pictures failed: ${rc}")
endif()

# Runs the game on the pictures of WORK/<folder>; sets <folder>_frame, _rc, _err.
function(play folder)
  set(dir ${WORK}/${folder})
  file(COPY ${SCRIPTS}/znbin ${SCRIPTS}/system DESTINATION ${dir})
  execute_process(
    COMMAND ${ENGINE} --headless --virtual-time --frames 20 --game ${dir}
            --dump-frame ${WORK}/${folder}-frame.png
    RESULT_VARIABLE rc ERROR_VARIABLE err TIMEOUT 50)
  set(${folder}_rc ${rc} PARENT_SCOPE)
  set(${folder}_err "${err}" PARENT_SCOPE)
endfunction()

function(same_frame a b)
  foreach(f ${a} ${b})
    if(NOT ${f}_rc EQUAL 0)
      message(FATAL_ERROR "${f}: exit status ${${f}_rc}\n${${f}_err}")
    endif()
    if(NOT EXISTS ${WORK}/${f}-frame.png)
      message(FATAL_ERROR "${f}: no frame was written")
    endif()
  endforeach()
  file(SHA256 ${WORK}/${a}-frame.png sa)
  file(SHA256 ${WORK}/${b}-frame.png sb)
  if(NOT sa STREQUAL sb)
    message(FATAL_ERROR "the frames differ: ${WORK}/${a}-frame.png ${WORK}/${b}-frame.png")
  endif()
endfunction()

play(variants)
play(ref_variants)
same_frame(variants ref_variants)

play(huffman)
if(NOT huffman_rc EQUAL 1 OR NOT huffman_err MATCHES "error 100090")
  message(FATAL_ERROR "huffman: exit status ${huffman_rc}, expected 1 with 100090\n${huffman_err}")
endif()

function(check expect_rc)
  execute_process(COMMAND ${ZNCG} check ${ARGN} ${WORK}/check
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expect_rc)
    message(FATAL_ERROR "zncg check ${ARGN}: exit status ${rc}, expected ${expect_rc}\n${out}${err}")
  endif()
  set(check_out "${out}" PARENT_SCOPE)
endfunction()

function(expect_line text)
  string(FIND "${check_out}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "zncg check lacks \"${text}\":\n${check_out}")
  endif()
endfunction()

check(1)
foreach(line
    "trns.png: drawn differently: transparency from a tRNS chunk"
    "gamma.png: drawn differently: gamma chunk"
    "xrgb.bmp: drawn differently: 32-bit bitmap whose alpha bytes are all 0"
    "topdown.bmp: refused, error 100092: top-down bitmap"
    "rle8.bmp: refused, error 100090: run-length compressed bitmap (RLE8)"
    "bits16.bmp: refused, error 100090: 16-bit bitmap"
    "huffman.bmp: refused, error 100090: Huffman-compressed OS/2 bitmap"
    "cmyk.jpg: refused, error 100210: CMYK JPEG"
    "jpeg12.jpg: refused, error 100210: JPEG with 12-bit samples"
    "cut.png: refused, error 100200"
    "12 pictures checked: 7 refused, 3 drawn differently")
  expect_line("${line}")
endforeach()
foreach(fine fine.png fine.jpg)
  string(FIND "${check_out}" "${fine}:" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "zncg check reports ${fine}:\n${check_out}")
  endif()
endforeach()

check(1 --fix)
foreach(name trns.png gamma.png xrgb.bmp topdown.bmp rle8.bmp bits16.bmp)
  expect_line("${name}: fixed, original kept as ${WORK}/check/${name}.orig")
  if(NOT EXISTS ${WORK}/check/${name}.orig)
    message(FATAL_ERROR "no backup of ${name}")
  endif()
endforeach()
expect_line("12 pictures checked: 4 refused, 0 drawn differently, 6 fixed")
check(1)
expect_line("12 pictures checked: 4 refused, 0 drawn differently")

# The fixed pictures against their references (the check folder's refused ones aside: the
# script names none of them but huffman, which the references' folder lacks too).
file(REMOVE ${WORK}/check/huffman.bmp)
play(check)
play(ref_fixed)
same_frame(check ref_fixed)
