// Formatted printing into buffers, formatted scanning, the binary-argument
// printf pair and the lenient number readers.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/stdarg.h>
#include <ovrin/types.h>

// What one format directive asks for.  Packed into 64 bits so that it can be
// passed around by value as cheaply as a pointer.
enum format_type {
	FORMAT_TYPE_NONE, // literal text
	FORMAT_TYPE_WIDTH,
	FORMAT_TYPE_PRECISION,
	FORMAT_TYPE_CHAR,
	FORMAT_TYPE_STR,
	FORMAT_TYPE_PTR,
	FORMAT_TYPE_PERCENT_CHAR,
	FORMAT_TYPE_INVALID,
	FORMAT_TYPE_LONG_LONG,
	FORMAT_TYPE_ULONG,
	FORMAT_TYPE_LONG,
	FORMAT_TYPE_UBYTE,
	FORMAT_TYPE_BYTE,
	FORMAT_TYPE_USHORT,
	FORMAT_TYPE_SHORT,
	FORMAT_TYPE_UINT,
	FORMAT_TYPE_INT,
	FORMAT_TYPE_SIZE_T,
	FORMAT_TYPE_PTRDIFF,
};

struct printf_spec {
	unsigned int type : 8;	     // enum format_type
	signed int field_width : 24; // -1: none
	unsigned int flags : 8;	     // SIGN, LEFT, ...
	unsigned int base : 8;
	signed int precision : 16; // -1: none
} __packed;
static_assert(sizeof(struct printf_spec) == 8, "printf_spec is 64 bits");

#define FIELD_WIDTH_MAX ((1 << 23) - 1)
#define PRECISION_MAX ((1 << 15) - 1)

// A format and its arguments handed to "%pV".
struct va_format {
	const char *fmt;
	va_list *va;
};

__BEGIN_DECLS
extern const char hex_asc[];
extern const char hex_asc_upper[];
extern const char decpair[100][2];

__printf(3, 4) int snprintf(char *buf, size_t size, const char *fmt, ...);
int vsnprintf(char *buf, size_t size, const char *fmt, va_list args);
__printf(3, 4) int scnprintf(char *buf, size_t size, const char *fmt, ...);
int vscnprintf(char *buf, size_t size, const char *fmt, va_list args);
__printf(2, 3) int sprintf(char *buf, const char *fmt, ...);
int vsprintf(char *buf, const char *fmt, va_list args);

__scanf(2, 3) int sscanf(const char *buf, const char *fmt, ...);
int vsscanf(const char *buf, const char *fmt, va_list args);

int vbin_printf(u32 *bin_buf, size_t size, const char *fmt, va_list args);
__printf(3, 4) int bprintf(u32 *bin_buf, size_t size, const char *fmt, ...);
int bstr_printf(char *buf, size_t size, const char *fmt, const u32 *bin_buf);

unsigned long long simple_strtoull(const char *cp, char **endp, unsigned int base);
unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base);
long simple_strtol(const char *cp, char **endp, unsigned int base);
long long simple_strtoll(const char *cp, char **endp, unsigned int base);
unsigned long long simple_strntoull(const char *cp, char **endp, unsigned int base, size_t max_chars);
long long simple_strntoll(const char *cp, char **endp, unsigned int base, size_t max_chars);

int num_to_str(char *buf, int size, unsigned long long num, unsigned int width);

// Pointer hashing for "%p", also offered to other code that must show an
// object's identity without its address.
int ptr_to_hashval(const void *ptr, unsigned long *hashval_out);
// The "kptr_restrict" setting read by "%pK".
extern int kptr_restrict;

// Newly allocated formatted strings; null when the allocation fails.  The
// _const form may return fmt itself when it holds no conversion; free that
// result with kfree_const.
__printf(2, 3) char *kasprintf(gfp_t gfp, const char *fmt, ...);
char *kvasprintf(gfp_t gfp, const char *fmt, va_list args);
const char *kvasprintf_const(gfp_t gfp, const char *fmt, va_list args);
__END_DECLS

inline char *hex_byte_pack(char *buf, u8 byte)
{
	*buf++ = hex_asc[byte >> 4];
	*buf++ = hex_asc[byte & 0x0f];
	return buf;
}

inline char *hex_byte_pack_upper(char *buf, u8 byte)
{
	*buf++ = hex_asc_upper[byte >> 4];
	*buf++ = hex_asc_upper[byte & 0x0f];
	return buf;
}
