set(EXTRA_ARGS --answers answers.txt)
