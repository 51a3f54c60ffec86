set(GAME_FILES data.txt)
# Files left by an earlier run of the same folder would show in the listings.
file(REMOVE_RECURSE ${GAME_DIR}/out)
