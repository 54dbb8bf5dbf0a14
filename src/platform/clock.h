// Time from the system: the local calendar time of a moment (log lines, the
// day's log file, screenshot names) and monotonic seconds for timeouts.
//
// A system module: it includes nothing of ours, so every layer may use it.
// Threads: any (the local-time conversion is the reentrant one on both systems).
#pragma once

#include <ctime>

void clock_local(time_t t, struct tm& out);  // out zeroed when the system cannot convert
double clock_seconds();                      // monotonic; only differences mean anything
