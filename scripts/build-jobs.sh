#!/usr/bin/env bash
# Prints how many compile jobs a build may run: the machine's cores, at least 2 and at most 8 (a C++ job
# of this project takes up to a gigabyte). Tests stay two at a time whatever this says, as their
# timings are judged on a machine of two cores.
jobs=$(nproc 2>/dev/null || echo 2)
if [ "$jobs" -gt 8 ]; then jobs=8; elif [ "$jobs" -lt 2 ]; then jobs=2; fi
echo "$jobs"
