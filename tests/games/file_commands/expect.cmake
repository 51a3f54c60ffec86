# The tool and the notes are copied beside the game; the stand-in opener comes first on PATH.
set(GAME_FILES tool.sh notes.txt)
set(ENV{PATH} "${TEST_SOURCE_DIR}/bin:$ENV{PATH}")
set(ENV{ZN_GAME_DIR} "${GAME_DIR}")
