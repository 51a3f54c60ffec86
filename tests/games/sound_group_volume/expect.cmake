set(MIX_CHECK mix.txt)
