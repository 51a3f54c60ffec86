set(GAME_FILES table.csv)
