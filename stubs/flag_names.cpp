// Stand-in for the page allocator's and address-space code's flag-name
// tables until they are built: page flag names, and none yet for VMA and
// allocation flags (those print as hexadecimal).
#include <ovrin/trace_flags.h>

#define F(bit, name) {1UL << (bit), name}

extern "C" const struct trace_print_flags pageflag_names[] = {
	F(0, "locked"), F(7, "waiters"), F(8, "error"), F(1, "referenced"), F(2, "uptodate"),
	F(3, "dirty"), F(4, "lru"), F(5, "active"), F(6, "workingset"), F(9, "slab"),
	F(10, "owner_priv_1"), F(11, "arch_1"), F(12, "reserved"), F(13, "private"),
	F(14, "private_2"), F(15, "writeback"), F(16, "head"), F(17, "mappedtodisk"),
	F(18, "reclaim"), F(19, "swapbacked"), F(20, "unevictable"), F(21, "mlocked"),
	{0, nullptr},
};

extern "C" const struct trace_print_flags vmaflag_names[] = {{0, nullptr}};
extern "C" const struct trace_print_flags gfpflag_names[] = {{0, nullptr}};
