set(EXTRA_ARGS --input input.txt)
