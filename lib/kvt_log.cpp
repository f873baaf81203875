#include "kvt_log.h"

#include <cstdarg>
#include <cstdio>

void kvt_log(int priority, const char *format, ...)
{
    char text[300];
    text[0] = '\0'; // stays a valid text even when formatting fails
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    syslog(priority, "%s", text);
    fprintf(stderr, "%s: %s\n", kvt_program_name, text);
}
