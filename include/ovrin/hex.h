// Hexadecimal text: digits to values and back, byte strings as hex, and
// MAC addresses in their colon form.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

__BEGIN_DECLS
// 0-15 for a hex digit of either case, else -1 (no branch on the character).
int hex_to_bin(unsigned char ch);
// Converts 2 x count hex characters into count bytes: 0, or -EINVAL at the
// first that is no hex digit.
int hex2bin(u8 *dst, const char *src, size_t count);
// Writes 2 x count lower-case hex characters; answers the end.
char *bin2hex(char *dst, const void *src, size_t count);
// "xx:xx:xx:xx:xx:xx" (either case) into six bytes; false, nothing written,
// for anything else in the first 17 characters.
bool mac_pton(const char *s, u8 *mac);
__END_DECLS
