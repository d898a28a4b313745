// The symbol table's offsets and the unwind index as the boards' uImage
// stores them (tools/build/stored_tables.h has the layout): each offset as
// its distance from the one before; the index in blocks of 256 entries,
// first the block's function addresses as distances from the entry
// before's, then its second words, a pointer to unwind data as an offset
// from _stext; the function tracer's call sites each as the symbol it lies
// in, counted from the site before's (shifted left by 8), plus its
// distance in words from that symbol.  The Image loaded as linked has
// every word 0 and is left alone.
#include <asm/stacktrace.h>
#include <asm/stored_tables.h>

#include <ovrin/ftrace.h>
#include <ovrin/init.h>
#include <ovrin/sections.h>
#include <ovrin/string.h>

// Written by the build in the stored Image, so they must be in the
// Image's data, not in the zero-initialised area.
u32 kallsyms_offsets_stored __section(".data") = 0;
u32 unwind_index_stored __section(".data") = 0;
u32 mcount_table_stored __section(".data") = 0;

namespace {

// The tables as this step writes them (their users see them read-only).
extern "C" u32 stored_kallsyms_offsets[] asm("kallsyms_offsets");
extern "C" u32 stored_unwind_words[] asm("__start_unwind_idx");
extern "C" const u32 stored_kallsyms_count asm("kallsyms_num_syms");
extern "C" const u32 stored_kallsyms_base asm("kallsyms_relative_base");
extern "C" u32 stored_mcount_start[] asm("__start_mcount_loc");
extern "C" u32 stored_mcount_stop[] asm("__stop_mcount_loc");

constexpr u32 UNWIND_BLOCK = 256;

u32 unwind_scratch[2 * UNWIND_BLOCK] __initdata;

// The stored second word of an index entry is an offset of unwind data
// from _stext, which the build never lets be 0 or 1, unless it holds the
// data itself (top bit set) or says "cannot unwind" (1): a pointer is
// above 1 as a signed number, and nothing else is.
constexpr bool points_at_data(u32 w)
{
	return s32(w) > 1;
}

// A running sum, eight offsets a turn (one load and one store of eight
// words each in the common case).
__init void restore_kallsyms_offsets(void)
{
	u32 *p = stored_kallsyms_offsets;
	u32 *end = p + stored_kallsyms_count;
	if (p == end)
		return;
	u32 sum = *p++;
	for (; end - p >= 8; p += 8) {
		u32 a0 = p[0], a1 = p[1], a2 = p[2], a3 = p[3], a4 = p[4], a5 = p[5], a6 = p[6], a7 = p[7];
		a0 += sum;
		a1 += a0;
		a2 += a1;
		a3 += a2;
		a4 += a3;
		a5 += a4;
		a6 += a5;
		a7 += a6;
		p[0] = a0;
		p[1] = a1;
		p[2] = a2;
		p[3] = a3;
		p[4] = a4;
		p[5] = a5;
		p[6] = a6;
		p[7] = a7;
		sum = a7;
	}
	for (; p < end; p++)
		*p = sum += *p;
}

// Straight to the addresses the tracer's start-up would expand the linked
// form into (ftrace_expand_mcount_table), which it then leaves alone.
// Needs the symbol offsets restored.
__init void restore_mcount_table(void)
{
	if (restore_mcount_sites(stored_mcount_start, stored_mcount_stop, stored_kallsyms_offsets,
				 stored_kallsyms_count, stored_kallsyms_base))
		ftrace_mcount_table_expanded = true;
}

// Each block's second words go to the scratch copy with its function
// distances, then the block is written out in entry order: entry j's
// words land at 2j and 2j + 1, each computed from the copy alone.
__init void restore_unwind_index(void)
{
	u32 *words = stored_unwind_words;
	u32 entries = u32(__stop_unwind_idx - __start_unwind_idx);
	const u32 text_less_4 = u32(reinterpret_cast<unsigned long>(_stext)) - 4;
	u32 fn = 0;
	for (u32 first = 0; first < entries; first += UNWIND_BLOCK) {
		u32 n = entries - first < UNWIND_BLOCK ? entries - first : UNWIND_BLOCK;
		u32 *block = words + 2 * first;
		memcpy(unwind_scratch, block, 2 * n * sizeof(u32));
		// Each word counts from its own address: the entry's first from
		// `out`, its second, when it points at data, from out + 4.
		const u32 *dist = unwind_scratch, *second = unwind_scratch + n, *end = second;
		u32 *out = block;
		for (; dist < end; dist++, second++, out += 2) {
			u32 here = u32(reinterpret_cast<unsigned long>(out));
			fn += *dist;
			u32 data = *second;
			out[0] = (fn - here) & 0x7fffffff;
			out[1] = points_at_data(data) ? ((data + text_less_4 - here) & 0x7fffffff) : data;
		}
	}
}

} // namespace

__init void restore_stored_tables(void)
{
	if (kallsyms_offsets_stored) {
		restore_kallsyms_offsets();
		kallsyms_offsets_stored = 0;
	}
	if (mcount_table_stored) {
		restore_mcount_table();
		mcount_table_stored = 0;
	}
	if (unwind_index_stored) {
		restore_unwind_index();
		unwind_index_stored = 0;
	}
}
