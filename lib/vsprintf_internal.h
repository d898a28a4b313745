// Pieces of the printing engine shared by its files: the number and string
// writers, the format decoder and the pointer formatter.  Every writer takes
// the output position and the buffer end, writes only below the end, and
// returns the position advanced by the full length of what it would write.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/sprintf.h>
#include <ovrin/types.h>

// printf_spec.flags
#define SIGN 1	   // signed conversion
#define LEFT 2	   // "-"
#define PLUS 4	   // "+"
#define SPACE 8	   // " "
#define ZEROPAD 16 // "0"
#define SMALL 32   // lower-case hexadecimal; 0x20 turns an upper-case letter into lower case
#define SPECIAL 64 // "#"

namespace vsprintf_detail {

constexpr unsigned long MAX_ERRNO_VALUE = 4095;

inline bool is_err_value(const void *p)
{
	return reinterpret_cast<unsigned long>(p) >= -MAX_ERRNO_VALUE;
}

// The page at address 0 is never mapped: smaller values are bad pointers.
inline bool is_bad_low(const void *p)
{
	return reinterpret_cast<unsigned long>(p) < 4096;
}

inline char *put_char(char *buf, char *end, char c)
{
	if (buf < end)
		*buf = c;
	return buf + 1;
}

char *put_dec(char *buf, unsigned long long n);
char *number(char *buf, char *end, unsigned long long num, struct printf_spec spec);
char *special_hex_number(char *buf, char *end, unsigned long long num, int size);
char *string(char *buf, char *end, const char *s, struct printf_spec spec);
char *string_nocheck(char *buf, char *end, const char *s, struct printf_spec spec);
char *widen_string(char *buf, int n, char *end, struct printf_spec spec);
char *error_string(char *buf, char *end, const char *s, struct printf_spec spec);
// The message for an unreadable pointer, or NULL when it can be read.
const char *check_pointer_msg(const void *ptr);
// Writes the message and returns true when ptr cannot be read.
bool check_pointer(char **buf, char *end, const void *ptr, struct printf_spec spec);

int format_decode(const char *fmt, struct printf_spec *spec);
void set_field_width(struct printf_spec *spec, int width);
void set_precision(struct printf_spec *spec, int prec);

// fmt points just after the "p".
char *pointer(const char *fmt, char *buf, char *end, void *ptr, struct printf_spec spec);

} // namespace vsprintf_detail
