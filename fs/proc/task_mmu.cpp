// The views of a process's address space: "maps" and "smaps" (one record
// per area), "smaps_rollup" (the sums), "pagemap" (one 64-bit entry per
// virtual page) and "clear_refs" (forgets the accessed state), with the
// memory numbers "status", "statm" and "stat" print.
#include "pid_entry.h"
#include "task_mmu.h"

#include "../mount_internal.h"

#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/kstrtox.h>
#include <ovrin/kdev_t.h>
#include <ovrin/math.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/mm_struct.h>
#include <ovrin/pagemap.h>
#include <ovrin/pgtable.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/seq_file.h>
#include <ovrin/shmem.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/swapfile.h>
#include <ovrin/uaccess.h>
#include <ovrin/vm_area.h>
#include <ovrin/xarray.h>

#include <asm/tlbflush.h>

namespace {

struct proc_maps_private {
	struct inode *inode;
	struct task_struct *task;
	struct mm_struct *mm;
	struct vm_area_struct *tail_vma;
};

constexpr int PSS_SHIFT = 12;
constexpr unsigned long END_OF_AREAS = ~0UL;

// Calls fn(addr, pte) for every page of [start, end) whose table exists,
// and hole(addr, next) for every range without one; fn or hole returning
// non-zero ends the walk with that value.  Tables are mapped per pair.
template <class Entry, class Hole>
int walk_range(struct mm_struct *mm, unsigned long start, unsigned long end, Entry fn, Hole hole)
{
	for (unsigned long addr = start; addr < end;) {
		unsigned long next = pmd_addr_end(addr, end);
		pmd_t *pmd = pmd_offset(mm, addr);
		if (pmd_none(pmd) || pmd_bad(pmd)) {
			int r = hole(addr, next);
			if (r)
				return r;
		} else {
			spinlock_t *ptl;
			pte_t *pte = pte_offset_map_lock(mm, pmd, addr, &ptl);
			pte_t *first = pte;
			int r = 0;
			for (; addr < next; addr += PAGE_SIZE, pte++) {
				r = fn(addr, pte);
				if (r)
					break;
			}
			pte_unmap_unlock(first, ptl);
			if (r)
				return r;
			cond_resched();
		}
		addr = next;
	}
	return 0;
}

void smaps_page_accumulate(struct mem_size_stats *mss, struct page *page, unsigned long size, u64 pss, bool dirty,
			   bool locked, bool priv)
{
	mss->pss += pss;
	if (PageAnon(page))
		mss->pss_anon += pss;
	else if (PageSwapBacked(page))
		mss->pss_shmem += pss;
	else
		mss->pss_file += pss;
	if (locked)
		mss->pss_locked += pss;
	if (dirty || PageDirty(page)) {
		if (priv)
			mss->private_dirty += size;
		else
			mss->shared_dirty += size;
	} else {
		if (priv)
			mss->private_clean += size;
		else
			mss->shared_clean += size;
	}
}

void smaps_account(struct mem_size_stats *mss, struct page *page, bool young, bool dirty, bool locked, bool migration)
{
	const unsigned long size = PAGE_SIZE;
	if (PageAnon(page)) {
		mss->anonymous += size;
		if (!PageSwapBacked(page) && !dirty && !PageDirty(page))
			mss->lazyfree += size;
	}
	mss->resident += size;
	if (young || PageReferenced(page))
		mss->referenced += size;
	if (page_count(page) == 1 || migration) {
		smaps_page_accumulate(mss, page, size, u64(size) << PSS_SHIFT, dirty, locked, true);
		return;
	}
	int mapcount = page_mapcount(page);
	u64 pss = u64(size) << PSS_SHIFT;
	if (mapcount >= 2)
		pss /= unsigned(mapcount);
	smaps_page_accumulate(mss, page, size, pss, dirty, locked, mapcount < 2);
}

} // namespace

void smap_gather_stats(struct vm_area_struct *vma, struct mem_size_stats *mss, unsigned long start)
{
	// The gate area belongs to no address space: it has no page tables of
	// its own to walk.
	if (!vma->vm_mm || start >= vma->vm_end)
		return;
	bool locked = vma->vm_flags & VM_LOCKED;
	mss->check_shmem_swap = false;
	struct address_space *shmem = nullptr;
	if (vma->vm_file && shmem_mapping(vma->vm_file->f_mapping)) {
		// A shared or read-only area sees the file's pages as they are,
		// swapped ones included.  A private writable one may hold copies
		// of some, and a later start covers only part of the range:
		// those count the swapped pages one by one.
		unsigned long swapped = shmem_swap_usage(vma);
		if (start == vma->vm_start &&
		    (!swapped || (vma->vm_flags & VM_SHARED) || !(vma->vm_flags & VM_WRITE))) {
			mss->swap += swapped;
		} else {
			mss->check_shmem_swap = true;
			shmem = vma->vm_file->f_mapping;
		}
	}
	walk_range(
		vma->vm_mm, start, vma->vm_end,
		[&](unsigned long addr, pte_t *ptep) {
			pte_t pte = *ptep;
			struct page *page = nullptr;
			bool migration = false;
			if (pte_present(pte)) {
				page = vm_normal_page(vma, addr, pte);
			} else if (is_swap_pte(pte)) {
				swp_entry_t e = pte_to_swp_entry(pte);
				if (!is_migration_entry(e)) {
					int count = swp_swapcount(e);
					u64 pss = u64(PAGE_SIZE) << PSS_SHIFT;
					mss->swap += PAGE_SIZE;
					mss->swap_pss += count >= 2 ? pss / unsigned(count) : pss;
				} else {
					page = migration_entry_to_page(e);
					migration = true;
				}
			} else if (shmem) {
				void *entry = xa_load(&shmem->i_pages, linear_page_index(vma, addr));
				if (xa_is_value(entry))
					mss->swap += PAGE_SIZE;
			}
			if (page)
				smaps_account(mss, page, pte_present(pte) && pte_young(pte),
					      pte_present(pte) && pte_dirty(pte), locked, migration);
			return 0;
		},
		[&](unsigned long addr, unsigned long next) {
			if (shmem)
				mss->swap += shmem_partial_swap_usage(shmem, linear_page_index(vma, addr),
								      linear_page_index(vma, next));
			return 0;
		});
}

namespace {

void show_vma_header_prefix(struct seq_file *m, unsigned long start, unsigned long end, unsigned long flags,
			    unsigned long long pgoff, dev_t dev, unsigned long ino)
{
	// The name, if any, starts in the same column on every line.
	m->pad_until = m->count + 25 + sizeof(void *) * 6 - 1;
	seq_put_hex_ll(m, nullptr, start, 8);
	seq_put_hex_ll(m, "-", end, 8);
	seq_putc(m, ' ');
	seq_putc(m, flags & VM_READ ? 'r' : '-');
	seq_putc(m, flags & VM_WRITE ? 'w' : '-');
	seq_putc(m, flags & VM_EXEC ? 'x' : '-');
	seq_putc(m, flags & VM_MAYSHARE ? 's' : 'p');
	seq_put_hex_ll(m, " ", pgoff, 8);
	seq_put_hex_ll(m, " ", MAJOR(dev), 2);
	seq_put_hex_ll(m, ":", MINOR(dev), 2);
	seq_put_decimal_ull(m, " ", ino);
	seq_putc(m, ' ');
}

void show_map_vma(struct seq_file *m, struct vm_area_struct *vma)
{
	struct mm_struct *mm = vma->vm_mm;
	struct file *file = vma->vm_file;
	dev_t dev = 0;
	unsigned long ino = 0;
	unsigned long long pgoff = 0;
	if (file) {
		struct inode *inode = file_inode(file);
		dev = inode->i_sb->s_dev;
		ino = inode->i_ino;
		pgoff = (unsigned long long)vma->vm_pgoff << PAGE_SHIFT;
	}
	show_vma_header_prefix(m, vma->vm_start, vma->vm_end, vma->vm_flags, pgoff, dev, ino);
	if (file) {
		seq_pad(m, ' ');
		seq_file_path(m, file, "\n");
		seq_putc(m, '\n');
		return;
	}
	const char *name = nullptr;
	if (vma->vm_ops && vma->vm_ops->name)
		name = vma->vm_ops->name(vma);
	if (!name)
		name = arch_vma_name(vma);
	if (!name) {
		if (!mm)
			name = "[vdso]";
		else if (vma->vm_start <= mm->brk && vma->vm_end >= mm->start_brk)
			name = "[heap]";
		else if (vma->vm_start <= mm->start_stack && vma->vm_end >= mm->start_stack)
			name = "[stack]";
	}
	if (name) {
		seq_pad(m, ' ');
		seq_puts(m, name);
	}
	seq_putc(m, '\n');
}

int proc_maps_open(struct inode *inode, struct file *file, const struct seq_operations *ops)
{
	auto *priv = static_cast<struct proc_maps_private *>(
		__seq_open_private(file, ops, sizeof(struct proc_maps_private)));
	if (!priv)
		return -ENOMEM;
	priv->inode = inode;
	priv->mm = proc_mem_open(inode, PTRACE_MODE_READ);
	if (IS_ERR(priv->mm)) {
		int err = int(PTR_ERR(priv->mm));
		seq_release_private(inode, file);
		return err;
	}
	return 0;
}

int proc_map_release(struct inode *inode, struct file *file)
{
	auto *seq = static_cast<struct seq_file *>(file->private_data);
	auto *priv = static_cast<struct proc_maps_private *>(seq->private_);
	if (priv->mm)
		mmdrop(priv->mm);
	return seq_release_private(inode, file);
}

void *m_start(struct seq_file *m, loff_t *ppos)
{
	auto *priv = static_cast<struct proc_maps_private *>(m->private_);
	unsigned long last_addr = (unsigned long)*ppos;
	if (last_addr == END_OF_AREAS)
		return nullptr;
	priv->task = get_proc_task(priv->inode);
	if (!priv->task)
		return ERR_PTR(-ESRCH);
	struct mm_struct *mm = priv->mm;
	if (!mm || !atomic_inc_not_zero(&mm->mm_users)) {
		put_task_struct(priv->task);
		priv->task = nullptr;
		return nullptr;
	}
	mmap_read_lock(mm);
	// The vectors page comes after the last area.
	priv->tail_vma = get_gate_vma(mm);
	struct vm_area_struct *vma = find_vma(mm, last_addr);
	return vma ? vma : priv->tail_vma;
}

void *m_next(struct seq_file *m, void *v, loff_t *ppos)
{
	auto *priv = static_cast<struct proc_maps_private *>(m->private_);
	auto *vma = static_cast<struct vm_area_struct *>(v);
	struct vm_area_struct *next;
	if (vma == priv->tail_vma)
		next = nullptr;
	else
		next = vma->vm_next ? vma->vm_next : priv->tail_vma;
	*ppos = next ? loff_t(next->vm_start) : loff_t(END_OF_AREAS);
	return next;
}

void m_stop(struct seq_file *m, void *v)
{
	(void)v;
	auto *priv = static_cast<struct proc_maps_private *>(m->private_);
	if (!priv->task)
		return;
	mmap_read_unlock(priv->mm);
	mmput(priv->mm);
	put_task_struct(priv->task);
	priv->task = nullptr;
}

int show_map(struct seq_file *m, void *v)
{
	show_map_vma(m, static_cast<struct vm_area_struct *>(v));
	return 0;
}

constinit const struct seq_operations proc_pid_maps_op = {
	.start = m_start,
	.stop = m_stop,
	.next = m_next,
	.show = show_map,
};

void show_val_kb(struct seq_file *m, const char *s, unsigned long num)
{
	seq_put_decimal_ull_width(m, s, num, 8);
}

void __show_smap(struct seq_file *m, const struct mem_size_stats *mss, bool rollup)
{
	show_val_kb(m, "Rss:            ", mss->resident >> 10);
	show_val_kb(m, " kB\nPss:            ", ((unsigned long)(mss->pss >> (10 + PSS_SHIFT))));
	if (rollup) {
		show_val_kb(m, " kB\nPss_Anon:       ", ((unsigned long)(mss->pss_anon >> (10 + PSS_SHIFT))));
		show_val_kb(m, " kB\nPss_File:       ", ((unsigned long)(mss->pss_file >> (10 + PSS_SHIFT))));
		show_val_kb(m, " kB\nPss_Shmem:      ", ((unsigned long)(mss->pss_shmem >> (10 + PSS_SHIFT))));
	}
	show_val_kb(m, " kB\nShared_Clean:   ", mss->shared_clean >> 10);
	show_val_kb(m, " kB\nShared_Dirty:   ", mss->shared_dirty >> 10);
	show_val_kb(m, " kB\nPrivate_Clean:  ", mss->private_clean >> 10);
	show_val_kb(m, " kB\nPrivate_Dirty:  ", mss->private_dirty >> 10);
	show_val_kb(m, " kB\nReferenced:     ", mss->referenced >> 10);
	show_val_kb(m, " kB\nAnonymous:      ", mss->anonymous >> 10);
	show_val_kb(m, " kB\nLazyFree:       ", mss->lazyfree >> 10);
	show_val_kb(m, " kB\nAnonHugePages:  ", 0);
	show_val_kb(m, " kB\nShmemPmdMapped: ", 0);
	show_val_kb(m, " kB\nFilePmdMapped:  ", 0);
	show_val_kb(m, " kB\nShared_Hugetlb: ", 0);
	seq_put_decimal_ull_width(m, " kB\nPrivate_Hugetlb: ", 0, 7);
	show_val_kb(m, " kB\nSwap:           ", mss->swap >> 10);
	show_val_kb(m, " kB\nSwapPss:        ", ((unsigned long)(mss->swap_pss >> (10 + PSS_SHIFT))));
	show_val_kb(m, " kB\nLocked:         ", ((unsigned long)(mss->pss_locked >> (10 + PSS_SHIFT))));
	seq_puts(m, " kB\n");
}

void show_smap_vma_flags(struct seq_file *m, struct vm_area_struct *vma)
{
	static constexpr char mnemonics[32][2] = {
		{'r', 'd'}, {'w', 'r'}, {'e', 'x'}, {'s', 'h'}, {'m', 'r'}, {'m', 'w'}, {'m', 'e'}, {'m', 's'},
		{'g', 'd'}, {'u', 'm'}, {'p', 'f'}, {'d', 'w'}, {'u', 'w'}, {'l', 'o'}, {'i', 'o'}, {'s', 'r'},
		{'r', 'r'}, {'d', 'c'}, {'d', 'e'}, {'?', '?'}, {'a', 'c'}, {'n', 'r'}, {'h', 't'}, {'s', 'f'},
		{'a', 'r'}, {'w', 'f'}, {'d', 'd'}, {'?', '?'}, {'m', 'm'}, {'h', 'g'}, {'n', 'h'}, {'m', 'g'},
	};
	seq_puts(m, "VmFlags: ");
	for (unsigned int i = 0; i < 32; i++) {
		if (vma->vm_flags & (1UL << i)) {
			seq_putc(m, mnemonics[i][0]);
			seq_putc(m, mnemonics[i][1]);
			seq_putc(m, ' ');
		}
	}
	seq_putc(m, '\n');
}

int show_smap(struct seq_file *m, void *v)
{
	auto *vma = static_cast<struct vm_area_struct *>(v);
	struct mem_size_stats mss = {};
	smap_gather_stats(vma, &mss, vma->vm_start);
	show_map_vma(m, vma);
	show_val_kb(m, "Size:           ", (vma->vm_end - vma->vm_start) >> 10);
	show_val_kb(m, " kB\nKernelPageSize: ", PAGE_SIZE >> 10);
	show_val_kb(m, " kB\nMMUPageSize:    ", PAGE_SIZE >> 10);
	seq_puts(m, " kB\n");
	__show_smap(m, &mss, false);
	seq_printf(m, "THPeligible:    %d\n", 0);
	show_smap_vma_flags(m, vma);
	return 0;
}

constinit const struct seq_operations proc_pid_smaps_op = {
	.start = m_start,
	.stop = m_stop,
	.next = m_next,
	.show = show_smap,
};

int pid_maps_open(struct inode *inode, struct file *file)
{
	return proc_maps_open(inode, file, &proc_pid_maps_op);
}

int pid_smaps_open(struct inode *inode, struct file *file)
{
	return proc_maps_open(inode, file, &proc_pid_smaps_op);
}

int show_smaps_rollup(struct seq_file *m, void *)
{
	auto *priv = static_cast<struct proc_maps_private *>(m->private_);
	struct task_struct *task = get_proc_task(priv->inode);
	if (!task)
		return -ESRCH;
	struct mm_struct *mm = priv->mm;
	if (!mm || !atomic_inc_not_zero(&mm->mm_users)) {
		put_task_struct(task);
		return -ESRCH;
	}
	struct mem_size_stats mss = {};
	mmap_read_lock(mm);
	unsigned long last_vma_end = 0;
	struct vm_area_struct *vma = mm->mmap;
	for (; vma; vma = vma->vm_next) {
		smap_gather_stats(vma, &mss, vma->vm_start);
		last_vma_end = vma->vm_end;
	}
	show_vma_header_prefix(m, mm->mmap ? mm->mmap->vm_start : 0, last_vma_end, 0, 0, 0, 0);
	seq_pad(m, ' ');
	seq_puts(m, "[rollup]\n");
	__show_smap(m, &mss, true);
	mmap_read_unlock(mm);
	mmput(mm);
	put_task_struct(task);
	return 0;
}

int smaps_rollup_open(struct inode *inode, struct file *file)
{
	auto *priv = static_cast<struct proc_maps_private *>(kzalloc(sizeof(struct proc_maps_private), GFP_KERNEL));
	if (!priv)
		return -ENOMEM;
	int ret = single_open(file, show_smaps_rollup, priv);
	if (ret) {
		kfree(priv);
		return ret;
	}
	priv->inode = inode;
	priv->mm = proc_mem_open(inode, PTRACE_MODE_READ);
	if (IS_ERR(priv->mm)) {
		ret = int(PTR_ERR(priv->mm));
		single_release(inode, file);
		kfree(priv);
		return ret;
	}
	return 0;
}

int smaps_rollup_release(struct inode *inode, struct file *file)
{
	auto *seq = static_cast<struct seq_file *>(file->private_data);
	auto *priv = static_cast<struct proc_maps_private *>(seq->private_);
	if (priv->mm)
		mmdrop(priv->mm);
	kfree(priv);
	return single_release(inode, file);
}

// Pagemap: one entry per virtual page.
constexpr u64 PM_PFRAME_MASK = (1ULL << 55) - 1;
constexpr u64 PM_MMAP_EXCLUSIVE = 1ULL << 56;
constexpr u64 PM_FILE = 1ULL << 61;
constexpr u64 PM_SWAP = 1ULL << 62;
constexpr u64 PM_PRESENT = 1ULL << 63;
constexpr int PAGEMAP_WALK_SIZE = 1 << 21;
constexpr int PM_ENTRY_BYTES = 8;
constexpr int PAGEMAP_ENTRIES = int(PAGE_SIZE) / PM_ENTRY_BYTES;
constexpr int PM_END_OF_BUFFER = 1;

struct pagemapread {
	int pos, len;
	u64 *buffer;
	bool show_pfn;
};

int add_to_pagemap(u64 pme, struct pagemapread *pm)
{
	pm->buffer[pm->pos++] = pme;
	return pm->pos >= pm->len ? PM_END_OF_BUFFER : 0;
}

u64 pte_to_pagemap_entry(struct pagemapread *pm, struct vm_area_struct *vma, unsigned long addr, pte_t pte)
{
	u64 frame = 0, flags = 0;
	struct page *page = nullptr;
	bool migration = false;
	if (pte_present(pte)) {
		if (pm->show_pfn)
			frame = pte_pfn(pte);
		flags |= PM_PRESENT;
		page = vm_normal_page(vma, addr, pte);
	} else if (is_swap_pte(pte)) {
		swp_entry_t entry = pte_to_swp_entry(pte);
		if (pm->show_pfn)
			frame = swp_type(entry) | (u64(swp_offset(entry)) << 5);
		flags |= PM_SWAP;
		if (is_migration_entry(entry)) {
			migration = true;
			page = migration_entry_to_page(entry);
		}
	}
	if (page && !PageAnon(page))
		flags |= PM_FILE;
	if (page && !migration && page_mapcount(page) == 1)
		flags |= PM_MMAP_EXCLUSIVE;
	return (frame & PM_PFRAME_MASK) | flags;
}

// Fills pm from start up to end (or a full buffer): entries of areas,
// zeros for the gaps between them.
int pagemap_fill(struct mm_struct *mm, struct pagemapread *pm, unsigned long start, unsigned long end)
{
	unsigned long addr = start;
	while (addr < end) {
		struct vm_area_struct *vma = find_vma(mm, addr);
		unsigned long hole_end = vma ? (vma->vm_start < end ? vma->vm_start : end) : end;
		for (; addr < hole_end; addr += PAGE_SIZE) {
			int err = add_to_pagemap(0, pm);
			if (err)
				return err;
		}
		if (!vma || addr >= end)
			break;
		unsigned long vend = vma->vm_end < end ? vma->vm_end : end;
		int err = walk_range(
			mm, addr, vend,
			[&](unsigned long a, pte_t *ptep) {
				return add_to_pagemap(pte_to_pagemap_entry(pm, vma, a, *ptep), pm);
			},
			[&](unsigned long a, unsigned long n) {
				for (; a < n; a += PAGE_SIZE) {
					int e = add_to_pagemap(0, pm);
					if (e)
						return e;
				}
				return 0;
			});
		if (err)
			return err;
		addr = vend;
	}
	return 0;
}

int pagemap_open(struct inode *inode, struct file *file)
{
	struct mm_struct *mm = proc_mem_open(inode, PTRACE_MODE_READ);
	if (IS_ERR(mm))
		return int(PTR_ERR(mm));
	file->private_data = mm;
	return 0;
}

int pagemap_release(struct inode *, struct file *file)
{
	auto *mm = static_cast<struct mm_struct *>(file->private_data);
	if (mm)
		mmdrop(mm);
	return 0;
}

ssize_t pagemap_read(struct file *file, user_ptr<char> buf, size_t count, loff_t *ppos)
{
	auto *mm = static_cast<struct mm_struct *>(file->private_data);
	if (!mm || !atomic_inc_not_zero(&mm->mm_users))
		return 0;
	ssize_t ret = -EINVAL;
	struct pagemapread pm;
	unsigned long svpfn, start_vaddr, end_vaddr;
	if ((*ppos % PM_ENTRY_BYTES) || (count % PM_ENTRY_BYTES))
		goto out_mm;
	ret = 0;
	if (!count)
		goto out_mm;
	// The opener's privilege decides, not the reader's.
	pm.show_pfn = file_ns_capable(file, &init_user_ns, CAP_SYS_ADMIN);
	pm.len = PAGEMAP_ENTRIES;
	pm.pos = 0;
	pm.buffer = static_cast<u64 *>(kmalloc_array(size_t(pm.len), PM_ENTRY_BYTES, GFP_KERNEL));
	ret = -ENOMEM;
	if (!pm.buffer)
		goto out_mm;
	svpfn = ((unsigned long)(*ppos / PM_ENTRY_BYTES));
	start_vaddr = svpfn << PAGE_SHIFT;
	end_vaddr = mm->task_size;
	if (svpfn > mm->task_size >> PAGE_SHIFT || start_vaddr >= end_vaddr)
		start_vaddr = end_vaddr;
	ret = 0;
	while (count && start_vaddr < end_vaddr) {
		unsigned long end = (start_vaddr + PAGEMAP_WALK_SIZE) & ~((unsigned long)(PAGEMAP_WALK_SIZE - 1));
		if (end < start_vaddr || end > end_vaddr)
			end = end_vaddr;
		pm.pos = 0;
		mmap_read_lock(mm);
		pagemap_fill(mm, &pm, start_vaddr, end);
		mmap_read_unlock(mm);
		start_vaddr = end;
		size_t len = ovrin::min<size_t>(count, size_t(pm.pos) * PM_ENTRY_BYTES);
		if (copy_to_user(buf, pm.buffer, len)) {
			ret = -EFAULT;
			goto out_free;
		}
		// A full buffer may have stopped short of end.
		start_vaddr = (unsigned long)((*ppos + loff_t(len)) / PM_ENTRY_BYTES) << PAGE_SHIFT;
		ret += ssize_t(len);
		buf += len;
		count -= len;
		*ppos += loff_t(len);
		if (len == 0)
			break;
	}
out_free:
	kfree(pm.buffer);
out_mm:
	mmput(mm);
	return ret;
}

loff_t pagemap_lseek(struct file *file, loff_t offset, int whence)
{
	switch (whence) {
	case SEEK_SET:
		break;
	case SEEK_CUR:
		offset += file->f_pos;
		break;
	default:
		return -EINVAL;
	}
	if (offset < 0)
		return -EINVAL;
	file->f_pos = offset;
	return offset;
}

// clear_refs: 1 all pages, 2 anonymous, 3 file-backed, 4 soft-dirty (no
// page bits on this system), 5 resets the resident peak.
enum clear_refs_types {
	CLEAR_REFS_ALL = 1,
	CLEAR_REFS_ANON,
	CLEAR_REFS_MAPPED,
	CLEAR_REFS_SOFT_DIRTY,
	CLEAR_REFS_MM_HIWATER_RSS,
	CLEAR_REFS_LAST,
};

ssize_t clear_refs_write(struct file *file, user_ptr<const char> buf, size_t count, loff_t *)
{
	char buffer[13] = {};
	if (count > sizeof(buffer) - 1)
		count = sizeof(buffer) - 1;
	if (copy_from_user(buffer, buf.cast<const void>(), count))
		return -EFAULT;
	int itype;
	int rv = kstrtoint(strim(buffer), 10, &itype);
	if (rv < 0)
		return rv;
	if (itype < CLEAR_REFS_ALL || itype >= CLEAR_REFS_LAST)
		return -EINVAL;
	auto type = clear_refs_types(itype);
	struct task_struct *task = get_proc_task(file_inode(file));
	if (!task)
		return -ESRCH;
	struct mm_struct *mm = get_task_mm(task);
	if (mm) {
		mmap_write_lock(mm);
		if (type == CLEAR_REFS_MM_HIWATER_RSS) {
			mm->hiwater_rss = get_mm_rss(mm);
		} else if (type != CLEAR_REFS_SOFT_DIRTY) {
			for (struct vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next) {
				if (vma->vm_flags & VM_PFNMAP)
					continue;
				if (type == CLEAR_REFS_ANON && vma->vm_file)
					continue;
				if (type == CLEAR_REFS_MAPPED && !vma->vm_file)
					continue;
				walk_range(
					mm, vma->vm_start, vma->vm_end,
					[&](unsigned long addr, pte_t *ptep) {
						pte_t pte = *ptep;
						if (!pte_present(pte))
							return 0;
						struct page *page = vm_normal_page(vma, addr, pte);
						if (!page)
							return 0;
						if (pte_young(pte))
							set_pte_at(mm, addr, ptep, pte_mkold(pte));
						ClearPageReferenced(page);
						return 0;
					},
					[](unsigned long, unsigned long) { return 0; });
			}
		}
		if (type != CLEAR_REFS_MM_HIWATER_RSS)
			flush_tlb_mm(mm);
		mmap_write_unlock(mm);
		mmput(mm);
	}
	put_task_struct(task);
	return ssize_t(count);
}

} // namespace

extern "C" {

constinit const struct file_operations proc_pid_maps_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = pid_maps_open,
	.release = proc_map_release,
};

constinit const struct file_operations proc_pid_smaps_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = pid_smaps_open,
	.release = proc_map_release,
};

constinit const struct file_operations proc_pid_smaps_rollup_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = smaps_rollup_open,
	.release = smaps_rollup_release,
};

constinit const struct file_operations proc_pagemap_operations = {
	.llseek = pagemap_lseek,
	.read = pagemap_read,
	.open = pagemap_open,
	.release = pagemap_release,
};

constinit const struct file_operations proc_clear_refs_operations = {
	.llseek = noop_llseek,
	.write = clear_refs_write,
};

void task_mem(struct seq_file *m, struct mm_struct *mm)
{
	unsigned long anon = get_mm_counter(mm, MM_ANONPAGES);
	unsigned long file = get_mm_counter(mm, MM_FILEPAGES);
	unsigned long shmem = get_mm_counter(mm, MM_SHMEMPAGES);
	unsigned long hiwater_vm = mm->total_vm > mm->hiwater_vm ? mm->total_vm : mm->hiwater_vm;
	unsigned long total_rss = anon + file + shmem;
	unsigned long hiwater_rss = total_rss > mm->hiwater_rss ? total_rss : mm->hiwater_rss;
	unsigned long text = PAGE_ALIGN(mm->end_code) - (mm->start_code & PAGE_MASK);
	if (text > mm->exec_vm << PAGE_SHIFT)
		text = mm->exec_vm << PAGE_SHIFT;
	unsigned long lib = (mm->exec_vm << PAGE_SHIFT) - text;
	unsigned long swap = get_mm_counter(mm, MM_SWAPENTS);
	const unsigned int kb = PAGE_SHIFT - 10;
	seq_put_decimal_ull_width(m, "VmPeak:\t", hiwater_vm << kb, 8);
	seq_put_decimal_ull_width(m, " kB\nVmSize:\t", mm->total_vm << kb, 8);
	seq_put_decimal_ull_width(m, " kB\nVmLck:\t", mm->locked_vm << kb, 8);
	seq_put_decimal_ull_width(m, " kB\nVmPin:\t", (unsigned long long)atomic64_read(&mm->pinned_vm) << kb, 8);
	seq_put_decimal_ull_width(m, " kB\nVmHWM:\t", hiwater_rss << kb, 8);
	seq_put_decimal_ull_width(m, " kB\nVmRSS:\t", total_rss << kb, 8);
	seq_put_decimal_ull_width(m, " kB\nRssAnon:\t", anon << kb, 8);
	seq_put_decimal_ull_width(m, " kB\nRssFile:\t", file << kb, 8);
	seq_put_decimal_ull_width(m, " kB\nRssShmem:\t", shmem << kb, 8);
	seq_put_decimal_ull_width(m, " kB\nVmData:\t", mm->data_vm << kb, 8);
	seq_put_decimal_ull_width(m, " kB\nVmStk:\t", mm->stack_vm << kb, 8);
	seq_put_decimal_ull_width(m, " kB\nVmExe:\t", text >> 10, 8);
	seq_put_decimal_ull_width(m, " kB\nVmLib:\t", lib >> 10, 8);
	seq_put_decimal_ull_width(m, " kB\nVmPTE:\t", (unsigned long)atomic_long_read(&mm->pgtables_bytes) >> 10, 8);
	seq_put_decimal_ull_width(m, " kB\nVmSwap:\t", swap << kb, 8);
	seq_puts(m, " kB\n");
}

unsigned long task_vsize(struct mm_struct *mm)
{
	return PAGE_SIZE * mm->total_vm;
}

unsigned long task_statm(struct mm_struct *mm, unsigned long *shared, unsigned long *text, unsigned long *data,
			 unsigned long *resident)
{
	*shared = get_mm_counter(mm, MM_FILEPAGES) + get_mm_counter(mm, MM_SHMEMPAGES);
	*text = (PAGE_ALIGN(mm->end_code) - (mm->start_code & PAGE_MASK)) >> PAGE_SHIFT;
	*data = mm->data_vm + mm->stack_vm;
	*resident = *shared + get_mm_counter(mm, MM_ANONPAGES);
	return mm->total_vm;
}

} // extern "C"
