/* Formatted text: %d %i %u %x %X %o %c %s %p and %%, with the flags '-',
 * '0' and '#', a width (or '*'), a precision for strings, and the size
 * prefixes h, l and ll.  A null string prints as "(null)".  The header
 * needs no other, so that host tests can compile the formatter too. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef __builtin_va_list user_va_list;
#define user_va_start(ap, last) __builtin_va_start(ap, last)
#define user_va_end(ap) __builtin_va_end(ap)
#define user_va_arg(ap, type) __builtin_va_arg(ap, type)

/* Writes at most n bytes including the terminating NUL (none when n is 0)
 * and returns the length the whole text has. */
int user_vsnprintf(char *buf, __SIZE_TYPE__ n, const char *fmt, user_va_list ap);
int user_snprintf(char *buf, __SIZE_TYPE__ n, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

/* Formats into a buffer of 512 bytes (longer text is cut) and writes it
 * to the descriptor; returns the write's result. */
long user_dprintf(int fd, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
#define user_printf(...) user_dprintf(1, __VA_ARGS__)

#ifdef __cplusplus
}
#endif
