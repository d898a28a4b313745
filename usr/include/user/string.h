/* Memory and string routines.  The compiler may call the first four on
 * its own, for copies and clears of records. */
#pragma once

#include <ovrin/types.h>

#ifdef __cplusplus
extern "C" {
#endif

void *memcpy(void *dst, const void *src, __kernel_size_t n);
void *memmove(void *dst, const void *src, __kernel_size_t n);
void *memset(void *dst, int c, __kernel_size_t n);
int memcmp(const void *a, const void *b, __kernel_size_t n);
__kernel_size_t strlen(const char *s);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, __kernel_size_t n);
char *strchr(const char *s, int c);
char *strcpy(char *dst, const char *src);

#ifdef __cplusplus
}
#endif
