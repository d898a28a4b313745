// Text helpers: human-readable sizes, escaping and unescaping of byte
// strings, and copies of strings quoted for messages.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/gfp.h>
#include <ovrin/types.h>

struct file;
struct task_struct;

enum string_size_units {
	STRING_UNITS_10, // 1000: "B", "kB", "MB", ...
	STRING_UNITS_2,	 // 1024: "B", "KiB", "MiB", ...
};

#define ESCAPE_SPACE 0x01
#define ESCAPE_SPECIAL 0x02
#define ESCAPE_NULL 0x04
#define ESCAPE_OCTAL 0x08
#define ESCAPE_ANY (ESCAPE_SPACE | ESCAPE_OCTAL | ESCAPE_SPECIAL | ESCAPE_NULL)
#define ESCAPE_NP 0x10
#define ESCAPE_ANY_NP (ESCAPE_ANY | ESCAPE_NP)
#define ESCAPE_HEX 0x20

#define UNESCAPE_SPACE 0x01
#define UNESCAPE_OCTAL 0x02
#define UNESCAPE_HEX 0x04
#define UNESCAPE_SPECIAL 0x08
#define UNESCAPE_ANY (UNESCAPE_SPACE | UNESCAPE_OCTAL | UNESCAPE_HEX | UNESCAPE_SPECIAL)

__BEGIN_DECLS
// size x blk_size as "%u%s %s": three significant digits and the unit.
void string_get_size(u64 size, u64 blk_size, enum string_size_units units, char *buf, int len);
// Escapes isz bytes into dst (only as far as osz; no terminator) by the
// classes in flags (with ESCAPE_NP only the non-printable bytes; with only,
// only the bytes it lists); answers the length the whole text needs.
int string_escape_mem(const char *src, size_t isz, char *dst, size_t osz, unsigned int flags, const char *only);
// Every byte that is not printable 7-bit ASCII, and '"' and '\', as "\xNN".
int string_escape_mem_ascii(const char *src, size_t isz, char *dst, size_t osz);
// Undoes the escapes of the classes in flags into dst (which may be src),
// terminated within size bytes; answers the length written.
int string_unescape(char *src, char *dst, size_t size, unsigned int flags);
// Copies with form feed, newline, return, tabs, bell, escape, '\' and '"'
// as "\xNN"; null for a null src or without memory.
char *kstrdup_quotable(const char *src, gfp_t gfp);
char *kstrdup_quotable_cmdline(struct task_struct *task, gfp_t gfp);
char *kstrdup_quotable_file(struct file *file, gfp_t gfp);
// Frees n strings and the array (null: nothing).
void kfree_strarray(char **array, size_t n);
__END_DECLS

inline int string_unescape_inplace(char *buf, unsigned int flags)
{
	return string_unescape(buf, buf, 0, flags);
}

inline int string_unescape_any_inplace(char *buf)
{
	return string_unescape(buf, buf, 0, UNESCAPE_ANY);
}
