// The process's console: the requests to quit that come from it (Ctrl+C,
// SIGTERM from a supervisor; on Windows Ctrl+C, Ctrl+Break and closing the
// console window) and whether a stream is a terminal that shows colour escapes.
//
// A system module: it includes nothing of ours, so every layer may use it.
// Threads: console_catch_quit from main before other threads exist; the flag
// is set from a signal handler (POSIX) or the console's own thread (Windows).
#pragma once

#include <atomic>
#include <cstdio>

// A windowed Windows program starts without a console: when it has no
// standard streams of its own and was started from a console (a command
// prompt), its output goes there. Nothing anywhere else.
void console_attach();
// Each quit request sets *flag; the program notices it in its loop. The flag
// must outlive the process's handling of signals (a static or a global).
void console_catch_quit(std::atomic<bool>* flag);
bool console_colours(FILE* stream);  // a terminal that understands ANSI colour escapes (turned on where needed)
