// Character classes over Latin-1, one flag byte per character in _ctype.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

#define _U 0x01	 /* upper */
#define _L 0x02	 /* lower */
#define _D 0x04	 /* digit */
#define _C 0x08	 /* control */
#define _P 0x10	 /* punctuation */
#define _S 0x20	 /* white space */
#define _X 0x40	 /* hexadecimal digit */
#define _SP 0x80 /* hard space */

__BEGIN_DECLS
extern const unsigned char _ctype[256];
__END_DECLS

inline unsigned char __ismask(int c)
{
	return _ctype[(unsigned char)c];
}

inline bool isalnum(int c)
{
	return __ismask(c) & (_U | _L | _D);
}
inline bool isalpha(int c)
{
	return __ismask(c) & (_U | _L);
}
inline bool iscntrl(int c)
{
	return __ismask(c) & _C;
}
inline bool isdigit(int c)
{
	return unsigned(c - '0') < 10;
}
inline bool isgraph(int c)
{
	return __ismask(c) & (_P | _U | _L | _D);
}
inline bool islower(int c)
{
	return __ismask(c) & _L;
}
inline bool isprint(int c)
{
	return __ismask(c) & (_P | _U | _L | _D | _SP);
}
inline bool ispunct(int c)
{
	return __ismask(c) & _P;
}
inline bool isspace(int c)
{
	return __ismask(c) & _S;
}
inline bool isupper(int c)
{
	return __ismask(c) & _U;
}
inline bool isxdigit(int c)
{
	return __ismask(c) & (_D | _X);
}
inline bool isascii(int c)
{
	return (unsigned char)c <= 0x7f;
}

inline unsigned char __tolower(unsigned char c)
{
	return isupper(c) ? c + 0x20 : c;
}
inline unsigned char __toupper(unsigned char c)
{
	return islower(c) ? c - 0x20 : c;
}
inline int tolower(int c)
{
	return __tolower((unsigned char)c);
}
inline int toupper(int c)
{
	return __toupper((unsigned char)c);
}

// Lower-cases an ASCII letter or digit quickly (hex parsing).
inline char _tolower(const char c)
{
	return c | 0x20;
}
