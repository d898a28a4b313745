// The flag-name tables that print page flags ("%pGp"), VMA flags ("%pGv")
// and allocation flags ("%pGg"), and the names of migration reasons.
// Combinations come before single bits so they print as one name.
#include <ovrin/gfp.h>
#include <ovrin/trace_flags.h>

#define F(mask, name)                       \
	{                                   \
		(unsigned long)(mask), name \
	}
#define GFP(name)                            \
	{                                    \
		(unsigned long)(name), #name \
	}

extern "C" {

const struct trace_print_flags pageflag_names[] = {
	F(1UL << 0, "locked"),
	F(1UL << 7, "waiters"),
	F(1UL << 8, "error"),
	F(1UL << 1, "referenced"),
	F(1UL << 2, "uptodate"),
	F(1UL << 3, "dirty"),
	F(1UL << 4, "lru"),
	F(1UL << 5, "active"),
	F(1UL << 6, "workingset"),
	F(1UL << 9, "slab"),
	F(1UL << 10, "owner_priv_1"),
	F(1UL << 11, "arch_1"),
	F(1UL << 12, "reserved"),
	F(1UL << 13, "private"),
	F(1UL << 14, "private_2"),
	F(1UL << 15, "writeback"),
	F(1UL << 16, "head"),
	F(1UL << 17, "mappedtodisk"),
	F(1UL << 18, "reclaim"),
	F(1UL << 19, "swapbacked"),
	F(1UL << 20, "unevictable"),
	F(1UL << 21, "mlocked"),
	{0, nullptr},
};

const struct trace_print_flags gfpflag_names[] = {
	GFP(GFP_TRANSHUGE),
	GFP(GFP_TRANSHUGE_LIGHT),
	GFP(GFP_HIGHUSER_MOVABLE),
	GFP(GFP_HIGHUSER),
	GFP(GFP_USER),
	GFP(GFP_KERNEL_ACCOUNT),
	GFP(GFP_KERNEL),
	GFP(GFP_NOFS),
	GFP(GFP_ATOMIC),
	GFP(GFP_NOIO),
	GFP(GFP_NOWAIT),
	GFP(GFP_DMA),
	GFP(__GFP_HIGHMEM),
	GFP(GFP_DMA32),
	GFP(__GFP_HIGH),
	GFP(__GFP_ATOMIC),
	GFP(__GFP_IO),
	GFP(__GFP_FS),
	GFP(__GFP_NOWARN),
	GFP(__GFP_RETRY_MAYFAIL),
	GFP(__GFP_NOFAIL),
	GFP(__GFP_NORETRY),
	GFP(__GFP_COMP),
	GFP(__GFP_ZERO),
	GFP(__GFP_NOMEMALLOC),
	GFP(__GFP_MEMALLOC),
	GFP(__GFP_HARDWALL),
	GFP(__GFP_THISNODE),
	GFP(__GFP_RECLAIMABLE),
	GFP(__GFP_MOVABLE),
	GFP(__GFP_ACCOUNT),
	GFP(__GFP_WRITE),
	GFP(__GFP_RECLAIM),
	GFP(__GFP_DIRECT_RECLAIM),
	GFP(__GFP_KSWAPD_RECLAIM),
	{0, nullptr},
};

const struct trace_print_flags vmaflag_names[] = {
	F(0x00000001, "read"),	     F(0x00000002, "write"),
	F(0x00000004, "exec"),	     F(0x00000008, "shared"),
	F(0x00000010, "mayread"),    F(0x00000020, "maywrite"),
	F(0x00000040, "mayexec"),    F(0x00000080, "mayshare"),
	F(0x00000100, "growsdown"),  F(0x00000200, "uffd_missing"),
	F(0x00000400, "pfnmap"),     F(0x00000800, "denywrite"),
	F(0x00001000, "uffd_wp"),    F(0x00002000, "locked"),
	F(0x00004000, "io"),	     F(0x00008000, "seqread"),
	F(0x00010000, "randread"),   F(0x00020000, "dontcopy"),
	F(0x00040000, "dontexpand"), F(0x00080000, "lockonfault"),
	F(0x00100000, "account"),    F(0x00200000, "noreserve"),
	F(0x00400000, "hugetlb"),    F(0x00800000, "sync"),
	F(0x01000000, "arch_1"),     F(0x02000000, "wipeonfork"),
	F(0x04000000, "dontdump"),   F(0x10000000, "mixedmap"),
	F(0x20000000, "hugepage"),   F(0x40000000, "nohugepage"),
	F(0x80000000, "mergeable"),  {0, nullptr},
};

const char *const migrate_reason_names[] = {
	"compaction", "memory_failure", "memory_hotplug", "syscall_or_cpuset", "mempolicy_mbind", "numa_misplaced",
	"cma",
};

} // extern "C"
