set(GAME_FILES zncfg.dat)
