#!/usr/bin/env bash
# Runs a command under a virtual X server of its own (1920x1080, 24 bits), so display tests
# never share windows, focus or the pointer with each other.
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$@"
