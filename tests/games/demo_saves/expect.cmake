set(EXTRA_ARGS --input input.txt --answer yes)
set(SAVE_CHECK saves.txt)
set(EXPECT_FRAME last.png)
