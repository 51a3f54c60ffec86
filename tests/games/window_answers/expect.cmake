set(EXTRA_ARGS --input input.txt --answers answers.txt --answer no)
