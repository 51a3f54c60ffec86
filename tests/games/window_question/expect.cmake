set(EXTRA_ARGS --input input.txt --answer no)
set(EXPECT_STDERR "終了します。よろしいですか？")
