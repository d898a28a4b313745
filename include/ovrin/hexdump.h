// Hex dumps of memory: one row at a time into a buffer, groups of 1, 2, 4
// or 8 bytes read as native integers, with an optional column of the
// printable characters.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

// What a dump puts before each row: nothing, the row's address or its
// offset from the start.
enum { DUMP_PREFIX_NONE, DUMP_PREFIX_ADDRESS, DUMP_PREFIX_OFFSET };

__BEGIN_DECLS
// Formats up to rowsize (16 or 32) bytes of buf into linebuf, always
// terminated when anything fits; answers the length written, or the length
// the whole row needs when linebuflen is too small.
int hex_dump_to_buffer(const void *buf, size_t len, int rowsize, int groupsize, char *linebuf, size_t linebuflen,
		       bool ascii);
// Logs buf at level, one row a line, each after prefix_str and the row's
// (hashed) address, its offset, or nothing.
void print_hex_dump(const char *level, const char *prefix_str, int prefix_type, int rowsize, int groupsize,
		    const void *buf, size_t len, bool ascii);
__END_DECLS
