// Bringing every page of a swap area back into memory before the area goes:
// the page tables of every address space that holds swap entries are walked
// and each entry of the area is replaced by its page, then what is left in
// the swap cache is freed; the walk repeats until the area is empty or a
// signal interrupts it.  Also the /proc/swaps listing.
#include "internal.h"

#include <asm/cacheflush.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/init.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/mm_struct.h>
#include <ovrin/mutex.h>
#include <ovrin/pagemap.h>
#include <ovrin/poll.h>
#include <ovrin/proc_fs.h>
#include <ovrin/rmap.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/seq_file.h>
#include <ovrin/shmem.h>
#include <ovrin/swap.h>
#include <ovrin/writeback.h>
#include <uapi/ovrin/epoll.h>

namespace {

// The frontswap quota was reached: not an error for the caller.
constexpr int UNUSE_QUOTA_REACHED = 2;

// Puts the page where the swap entry was, if the entry is still there.
int unuse_pte(struct vm_area_struct *vma, pmd_t *pmd, unsigned long addr, swp_entry_t entry, struct page *page)
{
	spinlock_t *ptl;
	pte_t *pte = pte_offset_map_lock(vma->vm_mm, pmd, addr, &ptl);
	if (*pte == swp_entry_to_pte(entry)) {
		dec_mm_counter(vma->vm_mm, MM_SWAPENTS);
		inc_mm_counter(vma->vm_mm, MM_ANONPAGES);
		get_page(page);
		set_pte_at(vma->vm_mm, addr, pte, pte_mkold(mk_pte(page, vma->vm_page_prot)));
		page_add_anon_rmap(page, vma, addr, false);
		update_mmu_cache(vma, addr, pte);
		swap_free(entry);
	}
	pte_unmap_unlock(pte, ptl);
	return 0;
}

int unuse_pte_range(struct vm_area_struct *vma, pmd_t *pmd, unsigned long addr, unsigned long end, unsigned int type,
		    bool frontswap, unsigned long *fs_pages_to_unuse)
{
	struct swap_info_struct *si = swap_info[type];
	for (; addr != end; addr += PAGE_SIZE) {
		pte_t *pte = pte_offset_map(pmd, addr);
		pte_t v = *pte;
		pte_unmap(pte);
		if (!is_swap_pte(v))
			continue;
		swp_entry_t entry = pte_to_swp_entry(v);
		if (swp_type(entry) != type)
			continue;
		unsigned long offset = swp_offset(entry);
		if (frontswap && !frontswap_test(si, offset))
			continue;

		struct page *page = lookup_swap_cache(entry, vma, addr);
		if (!page) {
			struct vm_fault vmf = {};
			vmf.vma = vma;
			vmf.address = addr;
			vmf.pmd = pmd;
			page = swapin_readahead(entry, GFP_HIGHUSER_MOVABLE, &vmf);
		}
		if (!page) {
			unsigned char b = READ_ONCE(si->swap_map[offset]);
			if (b == 0 || b == SWAP_SLOT_BAD)
				continue;
			return -ENOMEM;
		}
		lock_page(page);
		wait_on_page_writeback(page);
		unuse_pte(vma, pmd, addr, entry, page);
		try_to_free_swap(page);
		unlock_page(page);
		put_page(page);
		if (*fs_pages_to_unuse && !--(*fs_pages_to_unuse))
			return UNUSE_QUOTA_REACHED;
	}
	return 0;
}

int unuse_vma(struct vm_area_struct *vma, unsigned int type, bool frontswap, unsigned long *fs_pages_to_unuse)
{
	for (unsigned long addr = vma->vm_start, next; addr < vma->vm_end; addr = next) {
		next = pmd_addr_end(addr, vma->vm_end);
		pmd_t *pmd = pmd_offset(vma->vm_mm, addr);
		if (pmd_none_or_clear_bad(pmd))
			continue;
		int ret = unuse_pte_range(vma, pmd, addr, next, type, frontswap, fs_pages_to_unuse);
		if (ret)
			return ret;
	}
	return 0;
}

int unuse_mm(struct mm_struct *mm, unsigned int type, bool frontswap, unsigned long *fs_pages_to_unuse)
{
	int ret = 0;
	mmap_read_lock(mm);
	for (struct vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next) {
		if (vma->anon_vma) {
			ret = unuse_vma(vma, type, frontswap, fs_pages_to_unuse);
			if (ret)
				break;
		}
		_cond_resched();
	}
	mmap_read_unlock(mm);
	return ret;
}

// The next slot in use after prev (0: none).
unsigned int find_next_to_unuse(struct swap_info_struct *si, unsigned int prev, bool frontswap)
{
	unsigned int i;
	for (i = prev + 1; i < si->max; i++) {
		unsigned char count = READ_ONCE(si->swap_map[i]);
		if (count && swap_count(count) != SWAP_SLOT_BAD && (!frontswap || frontswap_test(si, i)))
			break;
		if ((i % SWAP_SCAN_BUDGET) == 0)
			_cond_resched();
	}
	return i == si->max ? 0 : i;
}

} // namespace

extern "C" int try_to_unuse(unsigned int type, bool frontswap, unsigned long pages_to_unuse)
{
	struct swap_info_struct *si = swap_info[type];
	int retval = 0;
	if (!READ_ONCE(si->inuse_pages))
		return 0;
	// The quota only counts for frontswap.
	if (!frontswap)
		pages_to_unuse = 0;

	for (;;) {
		retval = shmem_unuse(type, frontswap, &pages_to_unuse);
		if (retval)
			goto out;

		// The spaces that hold swap entries, after the kernel's own.
		struct mm_struct *prev_mm = nullptr;
		spin_lock(&mmlist_lock);
		struct list_head *p = &init_mm.mmlist;
		while (READ_ONCE(si->inuse_pages) && !signal_pending(current) && (p = p->next) != &init_mm.mmlist) {
			struct mm_struct *mm = list_entry(p, struct mm_struct, mmlist);
			if (!atomic_inc_not_zero(&mm->mm_users))
				continue;
			spin_unlock(&mmlist_lock);
			if (prev_mm)
				mmput(prev_mm);
			prev_mm = mm;
			retval = unuse_mm(mm, type, frontswap, &pages_to_unuse);
			if (retval) {
				mmput(prev_mm);
				goto out;
			}
			_cond_resched();
			spin_lock(&mmlist_lock);
		}
		spin_unlock(&mmlist_lock);
		if (prev_mm)
			mmput(prev_mm);

		// What only the swap cache still holds.
		unsigned int i = 0;
		while (READ_ONCE(si->inuse_pages) && !signal_pending(current) &&
		       (i = find_next_to_unuse(si, i, frontswap)) != 0) {
			swp_entry_t entry = swp_entry(type, i);
			struct page *page = find_get_page(swap_address_space(entry), i);
			if (!page)
				continue;
			lock_page(page);
			wait_on_page_writeback(page);
			try_to_free_swap(page);
			unlock_page(page);
			put_page(page);
			if (pages_to_unuse && --pages_to_unuse == 0)
				goto out;
		}

		if (!READ_ONCE(si->inuse_pages))
			break;
		if (signal_pending(current)) {
			retval = -EINTR;
			break;
		}
	}
out:
	return retval == UNUSE_QUOTA_REACHED ? 0 : retval;
}

// --- /proc/swaps ----------------------------------------------------------------

namespace {

struct swap_info_struct *listed(unsigned int type)
{
	if (type >= READ_ONCE(nr_swapfiles))
		return nullptr;
	return READ_ONCE(swap_info[type]);
}

// The file's path with space, tab, newline and backslash as octal
// escapes; the characters written.
int seq_swap_path(struct seq_file *swap, struct file *file)
{
	char buf[256];
	char *path = file_path(file, buf, sizeof(buf));
	if (IS_ERR(path)) {
		seq_puts(swap, "(unknown)");
		return 9;
	}
	int len = 0;
	for (const char *c = path; *c; c++) {
		if (*c == ' ' || *c == '\t' || *c == '\n' || *c == '\\') {
			seq_printf(swap, "\\%03o", unsigned((unsigned char)*c));
			len += 4;
		} else {
			seq_putc(swap, *c);
			len++;
		}
	}
	return len;
}

const struct seq_operations swaps_op = {
	.start = swap_start,
	.stop = swap_stop,
	.next = swap_next,
	.show = swap_show,
};

} // namespace

extern "C" void *swap_start(struct seq_file *, loff_t *pos)
{
	loff_t l = *pos;
	// Released by swap_stop: the listing does not change meanwhile.
	mutex_lock(&swap_detail::swapon_mutex);
	if (!l)
		return SEQ_START_TOKEN;
	struct swap_info_struct *si;
	for (unsigned int type = 0; (si = listed(type)); type++) {
		if (!(si->flags & SWP_USED) || !si->swap_map)
			continue;
		if (!--l)
			return si;
	}
	return nullptr;
}

extern "C" void *swap_next(struct seq_file *, void *v, loff_t *pos)
{
	unsigned int type = v == SEQ_START_TOKEN ? 0 : unsigned(static_cast<struct swap_info_struct *>(v)->type) + 1;
	++*pos;
	struct swap_info_struct *si;
	for (; (si = listed(type)); type++) {
		if (!(si->flags & SWP_USED) || !si->swap_map)
			continue;
		return si;
	}
	return nullptr;
}

extern "C" void swap_stop(struct seq_file *, void *)
{
	mutex_unlock(&swap_detail::swapon_mutex);
}

extern "C" int swap_show(struct seq_file *swap, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_puts(swap, "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n");
		return 0;
	}
	auto *si = static_cast<struct swap_info_struct *>(v);
	unsigned int bytes = si->pages << (PAGE_SHIFT - 10);
	unsigned int inuse = si->inuse_pages << (PAGE_SHIFT - 10);
	struct file *file = si->swap_file;
	int len = seq_swap_path(swap, file);
	seq_printf(swap, "%*s%s\t%u\t%s%u\t%s%d\n", len < 40 ? 40 - len : 1, " ",
		   S_ISBLK(file_inode(file)->i_mode) ? "partition" : "file\t", bytes, bytes < 10000000 ? "\t" : "",
		   inuse, inuse < 10000000 ? "\t" : "", si->prio);
	return 0;
}

extern "C" int swaps_open(struct inode *, struct file *file)
{
	int ret = seq_open(file, &swaps_op);
	if (ret)
		return ret;
	auto *seq = static_cast<struct seq_file *>(file->private_data);
	seq->poll_event = atomic_read(&proc_poll_event);
	return 0;
}

extern "C" __poll_t swaps_poll(struct file *file, struct poll_table_struct *wait)
{
	auto *seq = static_cast<struct seq_file *>(file->private_data);
	poll_wait(file, &proc_poll_wait, wait);
	if (seq->poll_event != atomic_read(&proc_poll_event)) {
		seq->poll_event = atomic_read(&proc_poll_event);
		return EPOLLIN | EPOLLRDNORM | EPOLLERR | EPOLLPRI;
	}
	return EPOLLIN | EPOLLRDNORM;
}

namespace {

constinit const struct proc_ops swaps_proc_ops = {
	.proc_open = swaps_open,
	.proc_read = seq_read,
	.proc_lseek = seq_lseek,
	.proc_release = seq_release,
	.proc_poll = swaps_poll,
};

} // namespace

extern "C" int __init procswaps_init(void)
{
	proc_create("swaps", 0444, nullptr, &swaps_proc_ops);
	return 0;
}
device_initcall(procswaps_init);
