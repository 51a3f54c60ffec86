set(EXPECT_EXIT 1)
set(EXPECT_STDERR "main.zns")
