/* Memory: mappings of every kind in the playground, their protections,
 * advice, locks, remapping, and touching them from user space. */
#include <ovrin/mman.h>
#include <ovrin/memfd.h>
#include <ovrin/membarrier.h>

#include "calls.h"

FZ_VALS_DEF(prots, PROT_READ, PROT_WRITE, PROT_EXEC, PROT_NONE, PROT_READ | PROT_WRITE, PROT_GROWSDOWN, PROT_GROWSUP);
FZ_VALS_DEF(map_flags, MAP_SHARED, MAP_PRIVATE, MAP_SHARED_VALIDATE, MAP_ANONYMOUS, MAP_GROWSDOWN, MAP_DENYWRITE,
	    MAP_EXECUTABLE, MAP_LOCKED, MAP_NORESERVE, MAP_POPULATE, MAP_NONBLOCK, MAP_STACK, MAP_HUGETLB, MAP_SYNC);
FZ_VALS_DEF(advice, MADV_NORMAL, MADV_RANDOM, MADV_SEQUENTIAL, MADV_WILLNEED, MADV_DONTNEED, MADV_FREE, MADV_REMOVE,
	    MADV_DONTFORK, MADV_DOFORK, MADV_MERGEABLE, MADV_UNMERGEABLE, MADV_HUGEPAGE, MADV_NOHUGEPAGE, MADV_DONTDUMP,
	    MADV_DODUMP, MADV_WIPEONFORK, MADV_KEEPONFORK, MADV_COLD, MADV_PAGEOUT);
FZ_VALS_DEF(mremap_flags, MREMAP_MAYMOVE, MREMAP_FIXED | MREMAP_MAYMOVE, MREMAP_DONTUNMAP);
FZ_VALS_DEF(msync_flags, MS_ASYNC, MS_INVALIDATE, MS_SYNC);
FZ_VALS_DEF(mcl_flags, MCL_CURRENT, MCL_FUTURE, MCL_ONFAULT);
FZ_VALS_DEF(memfd_flags, MFD_CLOEXEC, MFD_ALLOW_SEALING, MFD_HUGETLB);
FZ_VALS_DEF(membarrier_cmds, MEMBARRIER_CMD_QUERY, MEMBARRIER_CMD_GLOBAL, MEMBARRIER_CMD_GLOBAL_EXPEDITED,
	    MEMBARRIER_CMD_REGISTER_GLOBAL_EXPEDITED, MEMBARRIER_CMD_PRIVATE_EXPEDITED,
	    MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, MEMBARRIER_CMD_PRIVATE_EXPEDITED_SYNC_CORE,
	    MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED_SYNC_CORE, MEMBARRIER_CMD_PRIVATE_EXPEDITED_RSEQ,
	    MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED_RSEQ);

/* An address to work on: the playground's, or a mapping a call made. */
static void target(struct fz_gen *g, struct fz_call *c, unsigned int i)
{
	int s = fz_slot_of(g, FZ_KM(FZ_K_ADDR));
	if (s >= 0 && fz_chance(g, 30))
		fz_arg_slot(c, i, (unsigned int)s);
	else
		fz_arg(c, i, fz_play_addr(g));
}

static void b_mmap(struct fz_gen *g, struct fz_call *c)
{
	__u32 flags = fz_flags(g, &map_flags);
	if (fz_chance(g, 70))
		flags = (flags & ~(__u32)MAP_TYPE) | (fz_chance(g, 60) ? MAP_PRIVATE : MAP_SHARED);
	int file = fz_chance(g, 40);
	if (!file)
		flags |= MAP_ANONYMOUS;
	/* Never placed by a hint where the layout keeps nothing mapped:
	 * fixed in the playground, or left to the kernel. */
	int fixed = fz_chance(g, 65);
	if (fixed)
		flags |= fz_chance(g, 85) ? MAP_FIXED : MAP_FIXED_NOREPLACE;
	else
		flags &= ~(__u32)(MAP_FIXED | MAP_FIXED_NOREPLACE);
	fz_arg(c, 0, fixed || fz_chance(g, 30) ? fz_play_addr(g) : 0);
	fz_arg(c, 1, fz_play_len(g));
	fz_arg(c, 2, fz_chance(g, 70) ? (PROT_READ | PROT_WRITE) : fz_flags(g, &prots));
	fz_arg(c, 3, flags);
	if (file)
		fz_arg_fd(g, c, 4,
			  KM_FILE | FZ_KM(FZ_K_PERF) | FZ_KM(FZ_K_BPF_MAP) | FZ_KM(FZ_K_URING) | FZ_KM(FZ_K_SYSFILE) |
				  FZ_KM(FZ_K_PTM) | FZ_KM(FZ_K_PIPE));
	else
		fz_arg(c, 4, (__u32)-1);
	fz_arg(c, 5, fz_chance(g, 80) ? fz_below(g, 4) : fz_word(g));
	if (!fixed)
		fz_ret_new(g, c, FZ_K_ADDR, 0);
}

static void addr_len(struct fz_gen *g, struct fz_call *c)
{
	target(g, c, 0);
	fz_arg(c, 1, fz_play_len(g));
}

static void b_munmap(struct fz_gen *g, struct fz_call *c)
{
	addr_len(g, c);
}

static void b_mprotect(struct fz_gen *g, struct fz_call *c)
{
	addr_len(g, c);
	fz_arg(c, 2, fz_flags(g, &prots));
}

static void b_madvise(struct fz_gen *g, struct fz_call *c)
{
	addr_len(g, c);
	fz_arg(c, 2, fz_pick(g, &advice));
}

static void b_msync(struct fz_gen *g, struct fz_call *c)
{
	addr_len(g, c);
	fz_arg(c, 2, fz_flags(g, &msync_flags));
}

static void b_mlock(struct fz_gen *g, struct fz_call *c)
{
	addr_len(g, c);
}

static void b_mlock2(struct fz_gen *g, struct fz_call *c)
{
	addr_len(g, c);
	fz_arg(c, 2, fz_chance(g, 50) ? MLOCK_ONFAULT : fz_word(g));
}

static void b_mincore(struct fz_gen *g, struct fz_call *c)
{
	addr_len(g, c);
	__u32 out = fz_space(g, c, 1100);
	fz_arg(c, 2, fz_ptr_or_bad(g, c, out, 1100));
}

static void b_mremap(struct fz_gen *g, struct fz_call *c)
{
	target(g, c, 0);
	fz_arg(c, 1, fz_play_len(g));
	fz_arg(c, 2, fz_play_len(g));
	__u32 flags = fz_flags(g, &mremap_flags);
	fz_arg(c, 3, flags);
	fz_arg(c, 4, fz_play_addr(g));
	if ((flags & (MREMAP_MAYMOVE | MREMAP_FIXED)) == MREMAP_MAYMOVE)
		fz_ret_new(g, c, FZ_K_ADDR, 0);
}

static void b_remap_file_pages(struct fz_gen *g, struct fz_call *c)
{
	addr_len(g, c);
	fz_arg(c, 2, 0);
	fz_arg(c, 3, fz_below(g, 16));
	fz_arg(c, 4, fz_chance(g, 90) ? 0 : fz_word(g));
}

static void b_touch(struct fz_gen *g, struct fz_call *c)
{
	target(g, c, 0);
	fz_arg(c, 1, fz_chance(g, 70) ? 1 + fz_below(g, 4096) : 4096 * (1 + fz_below(g, 16)));
	fz_arg(c, 2, fz_below(g, 2));
}

static void b_process_vm(struct fz_gen *g, struct fz_call *c)
{
	__u32 total;
	fz_arg_pid(g, c, 0);
	unsigned int n = fz_below(g, 4);
	fz_arg(c, 1, fz_iovec(g, c, n, 1, &total));
	fz_arg(c, 2, fz_chance(g, 95) ? n : fz_word(g));
	/* The remote side: playground pages only, never the fuzzer's own. */
	unsigned int m = fz_below(g, 4);
	__u32 at = fz_space(g, c, 8 * m);
	for (unsigned int i = 0; i < m; i++) {
		__u32 page = fz_below(g, FZ_PLAY_SIZE / 4096);
		fz_put32(c, at + 8 * i, FZ_PLAY + page * 4096 + fz_below(g, 64));
		fz_put32(c, at + 8 * i + 4, fz_len(g, 8192) & 0xffff);
	}
	fz_arg(c, 3, at);
	fz_arg(c, 4, fz_chance(g, 95) ? m : fz_word(g));
	fz_arg(c, 5, fz_chance(g, 95) ? 0 : fz_word(g));
}

static void b_process_madvise(struct fz_gen *g, struct fz_call *c)
{
	fz_arg_fd(g, c, 0, FZ_KM(FZ_K_PIDFD));
	unsigned int n = fz_below(g, 4);
	__u32 at = fz_space(g, c, 8 * n);
	for (unsigned int i = 0; i < n; i++) {
		fz_put32(c, at + 8 * i, FZ_PLAY + fz_below(g, FZ_PLAY_SIZE / 4096) * 4096);
		fz_put32(c, at + 8 * i + 4, 4096 * (1 + fz_below(g, 8)));
	}
	fz_arg(c, 1, at);
	fz_arg(c, 2, n);
	FZ_VALS_DEF(adv, MADV_COLD, MADV_PAGEOUT, MADV_WILLNEED, MADV_DONTNEED);
	fz_arg(c, 3, fz_pick(g, &adv));
	fz_arg(c, 4, fz_chance(g, 95) ? 0 : fz_word(g));
}

static void b_memfd(struct fz_gen *g, struct fz_call *c)
{
	static const char *const names[] = {
		"fz", "", "a/b", "memfd:x",
		"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"
		"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"
		"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"};
	fz_arg(c, 0, fz_string(g, c, names[fz_below(g, sizeof names / sizeof names[0])]));
	fz_arg(c, 1, fz_flags(g, &memfd_flags));
	fz_ret_new(g, c, FZ_K_MEMFD, 0);
}

static void b_brk(struct fz_gen *g, struct fz_call *c)
{
	/* Asking is safe; moving the break is the kernel's to refuse below
	 * the program's own end. */
	fz_arg(c, 0, fz_chance(g, 50) ? 0 : fz_word(g));
}

FZ_TABLE(fz_mm_table, "mm", {SC(mmap2), .weight = 30, .nargs = 6, .build = b_mmap},
	 {SC(munmap), .weight = 12, .nargs = 2, .build = b_munmap},
	 {SC(mprotect), .weight = 12, .nargs = 3, .build = b_mprotect},
	 {SC(madvise), .weight = 12, .nargs = 3, .build = b_madvise},
	 {SC(mremap), .weight = 8, .nargs = 5, .build = b_mremap},
	 {SC(msync), .weight = 3, .nargs = 3, .build = b_msync}, {SC(mlock), .weight = 3, .nargs = 2, .build = b_mlock},
	 {SC(munlock), .weight = 3, .nargs = 2, .build = b_mlock},
	 {SC(mlock2), .weight = 2, .nargs = 3, .build = b_mlock2},
	 {SC(mlockall), .weight = 1, ARGS(A_FLAGS(mcl_flags))}, {SC(munlockall), .weight = 1},
	 {SC(mincore), .weight = 3, .nargs = 3, .build = b_mincore},
	 {SC(remap_file_pages), .weight = 2, .nargs = 5, .build = b_remap_file_pages},
	 {OP(FZ_OP_TOUCH, "touch"), .weight = 25, .nargs = 3, .build = b_touch},
	 {SC(process_vm_readv), .weight = 2, .nargs = 6, .build = b_process_vm},
	 {SC(process_vm_writev), .weight = 2, .nargs = 6, .build = b_process_vm},
	 {SC(process_madvise), .weight = 2, .nargs = 5, .build = b_process_madvise},
	 {SC(memfd_create), .weight = 6, .nargs = 2, .build = b_memfd},
	 {SC(membarrier), .weight = 1, ARGS(A_ENUM(membarrier_cmds), A_WORD, A_WORD)},
	 {SC(brk), .weight = 1, .nargs = 1, .build = b_brk}, );
