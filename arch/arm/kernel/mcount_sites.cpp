// The function tracer's call sites as the boards' uImage stores them (each
// the symbol it lies in, counted from the site before's, shifted left by
// 8, plus its distance in words from that symbol) turned back into
// addresses.  Apart from the start-up step that calls it
// (stored_tables.cpp), so that the unit image can hand it tables of its
// own: the linked tables are not in that image.
#include <asm/stored_tables.h>

#include <ovrin/compiler.h>
#include <ovrin/init.h>

__init bool restore_mcount_sites(u32 *start, u32 *stop, const u32 *offsets, u32 count, u32 base)
{
	u32 sym = 0;
	for (u32 *p = start; p < stop; p++) {
		u32 w = *p;
		sym += w >> 8;
		// A damaged table reads no symbol offset past the table's end.
		if (unlikely(sym >= count))
			return false;
		*p = base + offsets[sym] + 4 * (w & 0xff);
	}
	return true;
}
