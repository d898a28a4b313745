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

#include <ovrin/init.h>
#include <ovrin/sections.h>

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

u32 unwind_scratch[UNWIND_BLOCK] __initdata;

// The second word of an index entry points at unwind data unless it holds
// the data itself (top bit set) or says "cannot unwind" (1).
constexpr bool points_at_data(u32 w)
{
	return !(w & 0x80000000) && w != 1;
}

__init void restore_kallsyms_offsets(void)
{
	u32 *offsets = stored_kallsyms_offsets;
	for (u32 i = 1; i < stored_kallsyms_count; i++)
		offsets[i] += offsets[i - 1];
}

// Back to the linked form: each site as its distance in words from the
// one before (the tracer's start-up expands that, ftrace_expand_mcount_table).
// Needs the symbol offsets restored.
__init void restore_mcount_table(void)
{
	u32 sym = 0, prev = 0;
	for (u32 *p = stored_mcount_start; p < stored_mcount_stop; p++) {
		sym += *p >> 8;
		if (sym >= stored_kallsyms_count)
			break;
		u32 site = stored_kallsyms_base + stored_kallsyms_offsets[sym] + 4 * (*p & 0xff);
		*p = (site - prev) >> 2;
		prev = site;
	}
}

__init void restore_unwind_index(void)
{
	u32 *words = stored_unwind_words;
	u32 entries = u32(__stop_unwind_idx - __start_unwind_idx);
	u32 text = u32(reinterpret_cast<unsigned long>(_stext));
	u32 fn = 0;
	for (u32 first = 0; first < entries; first += UNWIND_BLOCK) {
		u32 n = entries - first < UNWIND_BLOCK ? entries - first : UNWIND_BLOCK;
		u32 *block = words + 2 * first;
		for (u32 j = 0; j < n; j++) {
			fn += block[j];
			block[j] = fn;
			unwind_scratch[j] = block[n + j];
		}
		// Backwards: entry j's words land at 2j and 2j + 1, never below
		// the addresses of entries not yet placed.
		for (u32 j = n; j-- > 0;) {
			u32 here = u32(reinterpret_cast<unsigned long>(&block[2 * j]));
			u32 data = unwind_scratch[j];
			block[2 * j] = (block[j] - here) & 0x7fffffff;
			block[2 * j + 1] = points_at_data(data) ? ((text + data - (here + 4)) & 0x7fffffff) : data;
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
