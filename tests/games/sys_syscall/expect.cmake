set(GAME_FILES data.txt)
# Files left by an earlier run of the same folder would show in the listings.
file(REMOVE_RECURSE ${GAME_DIR}/out)
# A folder with a name that has no Shift-JIS form: the listing leaves it out and notes it.
file(REMOVE_RECURSE ${GAME_DIR}/names)
file(WRITE ${GAME_DIR}/names/ok.txt "")
file(WRITE "${GAME_DIR}/names/😀.txt" "")
# The opener is started as with a display; a stand-in first on PATH keeps it from the desktop.
set(ENV{PATH} "${TEST_SOURCE_DIR}/bin:$ENV{PATH}")
