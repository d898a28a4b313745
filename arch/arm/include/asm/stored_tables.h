// The address tables the boards' uImage stores packed (the symbol table's
// offsets, the unwind index and the function tracer's call sites,
// tools/build/stored_tables.h), and the start-up step that turns them back.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

__BEGIN_DECLS
// 0 in the Image as linked; the stored Image sets each to 1 for its table.
extern u32 kallsyms_offsets_stored;
extern u32 unwind_index_stored;
extern u32 mcount_table_stored;
// Turns the stored tables back into their linked form and clears their
// words: called by the entry code before start_kernel, so nothing reads a
// table in its stored form.  A table not stored is left as it is.
void restore_stored_tables(void);
// The call-site step of it over any table: each stored word of [start,
// stop) becomes base + offsets[symbol] + 4 * distance, the symbol counted
// on from the word before's.  A word naming a symbol past the count's end
// stops it there, that word and those after it left as they were: false
// (true when every word was turned back).
bool restore_mcount_sites(u32 *start, u32 *stop, const u32 *offsets, u32 count, u32 base);
__END_DECLS
