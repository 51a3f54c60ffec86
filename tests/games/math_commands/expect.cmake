# Storing a number into a string variable is fatal.
set(EXPECT_EXIT 1)
set(EXPECT_STDERR "101140")
