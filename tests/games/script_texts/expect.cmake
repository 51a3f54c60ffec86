set(EXPECT_EXIT 1)
set(EXPECT_STDERR "ラベル[NO%s%n%x%d]が見つかりません。")
