#pragma once
// The one way the programs run a shell command line.
//
// Every external action (killall, mount, ifconfig, insmod, ...) goes through
// kvt_system(), never through system() directly, so that the exact command
// text can be traced: when the environment variable KVT_SYSTEM_TRACE names a
// file, each command line is appended to it (one line each) before it runs.

// Runs cmd through the shell and returns system()'s result.
int kvt_system(const char *cmd);

// Replaces what actually runs the command (null restores system()); returns the
// previous runner. The trace is written either way. Meant for unit tests, which
// must never run killall or mount on the build machine.
using kvt_system_runner = int (*)(const char *cmd);
kvt_system_runner kvt_system_set_runner(kvt_system_runner runner);
