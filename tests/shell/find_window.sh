# Sourced by the window checks.

# Prints the id of a visible window whose title matches the pattern, once one is shown (at most
# 6000 looks). xdotool gives up the whole search when a window it looks at goes away meanwhile
# (an X "BadWindow" error: a sign-in window closing, a helper window of the view), so the search
# is made again then.
find_window() {  # title pattern
  local id try
  for ((try = 0; try < 6000; try++)); do
    id=$(xdotool search --onlyvisible --limit 1 --name "$1" 2>/dev/null | head -1)
    [[ -n $id ]] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
