set(EXPECT_EXIT 1)
set(EXPECT_STDERR "エラー番号：10040")
set(GAME_FILES broken.wav)
