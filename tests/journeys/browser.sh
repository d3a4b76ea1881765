#!/bin/sh
# The journeys' web browser, started by xdg-open ($BROWSER): it keeps each
# address it is handed, one a line, for the journey to visit.
printf '%s\n' "$1" >> "$TDW_JOURNEY_BROWSER_LOG"
