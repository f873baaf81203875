#pragma once
// Program logging: every line goes to syslog and to standard error.
#include <syslog.h>

// The fixed program name that prefixes each line on standard error; each
// program defines it once ("kvt_ptp2d", "kvtctrl", "vigild").
extern const char *const kvt_program_name;

// Formats at most 299 characters; the text reaches syslog as data, never as a format.
void kvt_log(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));
