/*
 * Declares memory and string routines under their standard C names.
 */
#ifndef _BOARD_LINUX_STRING_H
#define _BOARD_LINUX_STRING_H
#include <linux/types.h>
#ifdef __cplusplus
extern "C" {
#endif
void *memset(void *s, int c, size_t n);
void *memcpy(void *dest, const void *src, size_t n);
int memcmp(const void *a, const void *b, size_t n);
size_t strlen(const char *s);
/* Leaves dest unterminated when src has n or more characters. */
char *strncpy(char *dest, const char *src, size_t n);
#ifdef __cplusplus
}
#endif
#endif
