// /proc/kpagecount and /proc/kpageflags: one 64-bit word per page frame,
// its mapping count or a set of state bits, read without locks (a value
// may change while it is read).
#include "internal.h"

#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/mm.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/page-flags.h>
#include <ovrin/sched.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/kernel-page-flags.h>

#include "../../mm/internal.h"

namespace {

constexpr size_t KPMSIZE = sizeof(u64);
constexpr size_t KPMMASK = KPMSIZE - 1;

// The type word holds a page type rather than a map count.
bool page_has_type(const struct page *page)
{
	return int(page->page_type) < PAGE_MAPCOUNT_RESERVE;
}

struct page *frame(unsigned long pfn)
{
	return pfn_valid(pfn) ? pfn_to_page(pfn) : nullptr;
}

u64 kpf_copy_bit(unsigned long flags, unsigned int ubit, unsigned int kbit)
{
	return u64((flags >> kbit) & 1) << ubit;
}

u64 kpagecount_of(struct page *page)
{
	if (!page || PageSlab(page) || page_has_type(page))
		return 0;
	return u64(page_mapcount(page));
}

u64 stable_page_flags(struct page *page)
{
	if (!page)
		return 1ULL << KPF_NOPAGE;
	unsigned long k = page->flags;
	u64 u = 0;
	if (!PageSlab(page) && page_mapped(page))
		u |= 1ULL << KPF_MMAP;
	if (PageAnon(page))
		u |= 1ULL << KPF_ANON;
	if (PageHead(page))
		u |= 1ULL << KPF_COMPOUND_HEAD;
	if (PageTail(page))
		u |= 1ULL << KPF_COMPOUND_TAIL;
	if (page_to_pfn(page) == zero_pfn)
		u |= 1ULL << KPF_ZERO_PAGE;
	if (PageBuddy(page) || (page_count(page) == 0 && is_free_buddy_page(page)))
		u |= 1ULL << KPF_BUDDY;
	if (PageOffline(page))
		u |= 1ULL << KPF_OFFLINE;
	if (PageTable(page))
		u |= 1ULL << KPF_PGTABLE;
	u |= kpf_copy_bit(k, KPF_LOCKED, PG_locked);
	u |= kpf_copy_bit(k, KPF_SLAB, PG_slab);
	if (PageTail(page) && PageSlab(compound_head(page)))
		u |= 1ULL << KPF_SLAB;
	u |= kpf_copy_bit(k, KPF_ERROR, PG_error);
	u |= kpf_copy_bit(k, KPF_DIRTY, PG_dirty);
	u |= kpf_copy_bit(k, KPF_UPTODATE, PG_uptodate);
	u |= kpf_copy_bit(k, KPF_WRITEBACK, PG_writeback);
	u |= kpf_copy_bit(k, KPF_LRU, PG_lru);
	u |= kpf_copy_bit(k, KPF_REFERENCED, PG_referenced);
	u |= kpf_copy_bit(k, KPF_ACTIVE, PG_active);
	u |= kpf_copy_bit(k, KPF_RECLAIM, PG_reclaim);
	if (PageSwapCache(page))
		u |= 1ULL << KPF_SWAPCACHE;
	u |= kpf_copy_bit(k, KPF_SWAPBACKED, PG_swapbacked);
	u |= kpf_copy_bit(k, KPF_UNEVICTABLE, PG_unevictable);
	u |= kpf_copy_bit(k, KPF_MLOCKED, PG_mlocked);
	u |= kpf_copy_bit(k, KPF_RESERVED, PG_reserved);
	u |= kpf_copy_bit(k, KPF_MAPPEDTODISK, PG_mappedtodisk);
	u |= kpf_copy_bit(k, KPF_PRIVATE, PG_private);
	u |= kpf_copy_bit(k, KPF_PRIVATE_2, PG_private_2);
	u |= kpf_copy_bit(k, KPF_OWNER_PRIVATE, PG_owner_priv_1);
	u |= kpf_copy_bit(k, KPF_ARCH, PG_arch_1);
	return u;
}

// One word per frame from the (word-aligned) position on.
ssize_t read_words(user_ptr<char> buf, size_t count, loff_t *ppos, u64 (*word)(struct page *))
{
	unsigned long src = (unsigned long)*ppos;
	if ((src & KPMMASK) || (count & KPMMASK) || *ppos < 0)
		return -EINVAL;
	unsigned long limit = max_pfn * KPMSIZE;
	if (src >= limit)
		return 0;
	if (count > limit - src)
		count = limit - src;
	user_ptr<u64> out = buf.cast<u64>();
	ssize_t ret = 0;
	for (unsigned long pfn = src / KPMSIZE; count > 0; pfn++, count -= KPMSIZE) {
		if (put_user(word(frame(pfn)), out)) {
			ret = -EFAULT;
			break;
		}
		out += 1;
		cond_resched();
	}
	ssize_t done = ssize_t(out.addr() - buf.addr());
	*ppos += done;
	return ret ? ret : done;
}

ssize_t kpagecount_read(struct file *, user_ptr<char> buf, size_t count, loff_t *ppos)
{
	return read_words(buf, count, ppos, kpagecount_of);
}

ssize_t kpageflags_read(struct file *, user_ptr<char> buf, size_t count, loff_t *ppos)
{
	return read_words(buf, count, ppos, stable_page_flags);
}

constinit const struct proc_ops kpagecount_proc_ops = {
	.proc_read = kpagecount_read,
	.proc_lseek = proc_mem_lseek,
};

constinit const struct proc_ops kpageflags_proc_ops = {
	.proc_read = kpageflags_read,
	.proc_lseek = proc_mem_lseek,
};

} // namespace

extern "C" int __init proc_page_init(void)
{
	proc_create("kpagecount", S_IRUSR, nullptr, &kpagecount_proc_ops);
	proc_create("kpageflags", S_IRUSR, nullptr, &kpageflags_proc_ops);
	return 0;
}

fs_initcall(proc_page_init);
