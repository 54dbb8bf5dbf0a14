// The system the program runs on, as far as the game must say or use it: its
// name (for the version text servers are told) and the system's opener of web
// addresses, handed the address as one argument and never through a shell.
//
// A system module: it includes nothing of ours, so every layer may use it.
// Threads: any.
#pragma once

const char* process_system_name();      // "Linux" or "Windows"
bool process_open_url(const char* url);  // false: the opener could not be started
