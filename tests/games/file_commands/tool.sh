#!/bin/sh
# A program the game starts itself: writes its arguments into the game's log, one per bracket.
sleep 0.2
{
  printf 'tool'
  for a in "$@"; do printf ' [%s]' "$a"; done
  printf '\n'
} >> "$ZN_GAME_DIR/debuglog.txt"
