// The areas of an address space: the tree whose nodes carry the largest
// free gap of their subtree, the per-thread lookup cache, lookups, linking
// a new area into list, tree and its file, and the translation of area
// flags into page protections.
#include "mmap_internal.h"

#include <ovrin/export.h>
#include <ovrin/backing-dev.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/irqflags.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mutex.h>
#include <ovrin/rbtree_augmented.h>
#include <ovrin/rmap.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/dcache.h>

extern "C" {

// Indexed by the read, write, exec and shared bits: private writable
// pages start read-only so that the first write makes the private copy.
constinit pgprot_t protection_map[16] = {
	0xa83, 0x383, 0x383, 0x383, 0x183, 0x183, 0x183, 0x183, 0xa83, 0x383, 0x303, 0x303, 0x183, 0x183, 0x103, 0x103,
};

unsigned long stack_guard_gap = 256UL << PAGE_SHIFT;

} // extern "C"

namespace {

// The gap below an area: from its predecessor's end to its own start gap.
unsigned long vma_compute_gap(struct vm_area_struct *vma)
{
	unsigned long gap = vm_start_gap(vma);
	if (vma->vm_prev) {
		unsigned long prev_end = vm_end_gap(vma->vm_prev);
		gap = gap > prev_end ? gap - prev_end : 0;
	}
	return gap;
}

RB_DECLARE_CALLBACKS_MAX(static, vma_gap_callbacks, struct vm_area_struct, vm_rb, unsigned long, rb_subtree_gap,
			 vma_compute_gap)

DEFINE_MUTEX(mm_all_locks_mutex);

// Lookups may use the cache only from the space's own user thread.
bool vmacache_valid_mm(const struct task_struct *t, const struct mm_struct *mm)
{
	return t->mm == mm && !(t->flags & PF_KTHREAD);
}

// Whether the thread's cache may be read; a stale one is emptied.
bool vmacache_valid(struct task_struct *t, struct mm_struct *mm)
{
	if (!vmacache_valid_mm(t, mm))
		return false;
	if (t->vmacache.seqnum != mm->vmacache_seqnum) {
		t->vmacache.seqnum = mm->vmacache_seqnum;
		for (auto &v : t->vmacache.vmas)
			v = nullptr;
		return false;
	}
	return true;
}

unsigned vmacache_hash(unsigned long addr)
{
	return (addr >> PGDIR_SHIFT) & (VMACACHE_SLOTS - 1);
}

void __vma_link_file(struct vm_area_struct *vma)
{
	struct file *file = vma->vm_file;
	if (!file)
		return;
	struct address_space *mapping = file->f_mapping;
	if ((vma->vm_flags & VM_DENYWRITE) && file->f_inode)
		atomic_dec(&file->f_inode->i_writecount);
	if (vma->vm_flags & VM_SHARED)
		atomic_inc(&mapping->i_mmap_writable);
	if (vma->vm_flags & VM_MAYSHARE)
		set_bit(AS_MAYSHARE_LINKED, &mapping->flags);
	// Cache maintenance walks this tree with interrupts masked.
	unsigned long flags = arch_local_irq_save();
	vma_interval_tree_insert(vma, &mapping->i_mmap);
	arch_local_irq_restore(flags);
}

// Marks on the locks taken by mm_take_all_locks: bit 0 of an anon_vma
// root's tree pointer.
constexpr unsigned long ANON_LOCK_MARK = 1;

bool anon_marked(struct anon_vma *av)
{
	return reinterpret_cast<unsigned long>(av->root->rb_root.rb_root.rb_node) & ANON_LOCK_MARK;
}

void toggle_anon_mark(struct anon_vma *av)
{
	auto &node = av->root->rb_root.rb_root.rb_node;
	node = reinterpret_cast<struct rb_node *>(reinterpret_cast<unsigned long>(node) ^ ANON_LOCK_MARK);
}

void vm_lock_anon_vma(struct anon_vma *av)
{
	if (anon_marked(av))
		return;
	down_write(&av->root->rwsem);
	BUG_ON(anon_marked(av));
	toggle_anon_mark(av);
}

void vm_lock_mapping(struct address_space *mapping)
{
	if (test_bit(AS_MM_ALL_LOCKS, &mapping->flags))
		return;
	BUG_ON(test_and_set_bit(AS_MM_ALL_LOCKS, &mapping->flags));
	down_write(&mapping->i_mmap_rwsem);
}

void vm_unlock_anon_vma(struct anon_vma *av)
{
	if (!anon_marked(av))
		return;
	toggle_anon_mark(av);
	up_write(&av->root->rwsem);
}

void vm_unlock_mapping(struct address_space *mapping)
{
	if (!test_bit(AS_MM_ALL_LOCKS, &mapping->flags))
		return;
	up_write(&mapping->i_mmap_rwsem);
	BUG_ON(!test_and_clear_bit(AS_MM_ALL_LOCKS, &mapping->flags));
}

} // namespace

void vma_gap_update(struct vm_area_struct *vma)
{
	vma_gap_callbacks_propagate(&vma->vm_rb, nullptr);
}

void vma_rb_insert(struct vm_area_struct *vma, struct mm_struct *mm)
{
	rb_insert_augmented(&vma->vm_rb, &mm->mm_rb, &vma_gap_callbacks);
}

void vma_rb_erase(struct vm_area_struct *vma, struct mm_struct *mm)
{
	rb_erase_augmented(&vma->vm_rb, &mm->mm_rb, &vma_gap_callbacks);
}

void __vma_link_rb(struct mm_struct *mm, struct vm_area_struct *vma, struct rb_node **rb_link,
		   struct rb_node *rb_parent)
{
	if (vma->vm_next)
		vma_gap_update(vma->vm_next);
	else
		mm->highest_vm_end = vm_end_gap(vma);
	rb_link_node(&vma->vm_rb, rb_parent, rb_link);
	vma->rb_subtree_gap = 0;
	vma_gap_update(vma);
	vma_rb_insert(vma, mm);
}

void __vma_link(struct mm_struct *mm, struct vm_area_struct *vma, struct vm_area_struct *prev, struct rb_node **rb_link,
		struct rb_node *rb_parent)
{
	__vma_link_list(mm, vma, prev);
	__vma_link_rb(mm, vma, rb_link, rb_parent);
}

void __remove_shared_vm_struct(struct vm_area_struct *vma, struct address_space *mapping)
{
	if ((vma->vm_flags & VM_DENYWRITE) && vma->vm_file->f_inode)
		atomic_inc(&vma->vm_file->f_inode->i_writecount);
	if (vma->vm_flags & VM_SHARED)
		atomic_dec(&mapping->i_mmap_writable);
	unsigned long flags = arch_local_irq_save();
	vma_interval_tree_remove(vma, &mapping->i_mmap);
	arch_local_irq_restore(flags);
}

int find_vma_links(struct mm_struct *mm, unsigned long addr, unsigned long end, struct vm_area_struct **pprev,
		   struct rb_node ***rb_link, struct rb_node **rb_parent)
{
	struct rb_node **link = &mm->mm_rb.rb_node, *parent = nullptr, *prev = nullptr;
	while (*link) {
		parent = *link;
		struct vm_area_struct *v = rb_entry(parent, struct vm_area_struct, vm_rb);
		if (v->vm_end > addr) {
			if (v->vm_start < end)
				return -ENOMEM;
			link = &parent->rb_left;
		} else {
			prev = parent;
			link = &parent->rb_right;
		}
	}
	*pprev = prev ? rb_entry(prev, struct vm_area_struct, vm_rb) : nullptr;
	*rb_link = link;
	*rb_parent = parent;
	return 0;
}

extern "C" {

struct mm_struct *current_mm(void)
{
	return get_current()->mm;
}

struct vm_area_struct *vmacache_find(struct mm_struct *mm, unsigned long addr)
{
	struct task_struct *t = get_current();
	if (!vmacache_valid(t, mm))
		return nullptr;
	struct vmacache &c = t->vmacache;
	unsigned home = vmacache_hash(addr), idx = home;
	for (unsigned i = 0; i < VMACACHE_SLOTS; i++) {
		struct vm_area_struct *vma = c.vmas[idx];
		if (vma && vma->vm_start <= addr && vma->vm_end > addr) {
			// An area larger than a slot's span is found first in the
			// address's own slot next time.
			c.vmas[home] = vma;
			return vma;
		}
		idx = (idx + 1) & (VMACACHE_SLOTS - 1);
	}
	return nullptr;
}

void vmacache_update(unsigned long addr, struct vm_area_struct *vma)
{
	struct task_struct *t = get_current();
	if (vmacache_valid_mm(t, vma->vm_mm))
		t->vmacache.vmas[vmacache_hash(addr)] = vma;
}

struct vm_area_struct *find_vma(struct mm_struct *mm, unsigned long addr)
{
	struct vm_area_struct *vma = vmacache_find(mm, addr);
	if (vma)
		return vma;
	struct rb_node *node = mm->mm_rb.rb_node;
	while (node) {
		struct vm_area_struct *tmp = rb_entry(node, struct vm_area_struct, vm_rb);
		if (tmp->vm_end > addr) {
			vma = tmp;
			if (tmp->vm_start <= addr)
				break;
			node = node->rb_left;
		} else {
			node = node->rb_right;
		}
	}
	if (vma)
		vmacache_update(addr, vma);
	return vma;
}

struct vm_area_struct *find_vma_prev(struct mm_struct *mm, unsigned long addr, struct vm_area_struct **pprev)
{
	struct vm_area_struct *vma = find_vma(mm, addr);
	if (vma) {
		*pprev = vma->vm_prev;
	} else {
		struct rb_node *last = rb_last(&mm->mm_rb);
		*pprev = last ? rb_entry(last, struct vm_area_struct, vm_rb) : nullptr;
	}
	return vma;
}

void vma_link(struct mm_struct *mm, struct vm_area_struct *vma, struct vm_area_struct *prev, struct rb_node **rb_link,
	      struct rb_node *rb_parent)
{
	struct address_space *mapping = vma->vm_file ? vma->vm_file->f_mapping : nullptr;
	if (mapping)
		down_write(&mapping->i_mmap_rwsem);
	__vma_link(mm, vma, prev, rb_link, rb_parent);
	__vma_link_file(vma);
	if (mapping)
		up_write(&mapping->i_mmap_rwsem);
	mm->map_count++;
}

int insert_vm_struct(struct mm_struct *mm, struct vm_area_struct *vma)
{
	struct vm_area_struct *prev;
	struct rb_node **rb_link, *rb_parent;
	if (find_vma_links(mm, vma->vm_start, vma->vm_end, &prev, &rb_link, &rb_parent))
		return -ENOMEM;
	if ((vma->vm_flags & VM_ACCOUNT) && security_vm_enough_memory_mm(mm, long(vma_pages(vma))))
		return -ENOMEM;
	if (vma_is_anonymous(vma)) {
		BUG_ON(vma->anon_vma);
		vma->vm_pgoff = vma->vm_start >> PAGE_SHIFT;
	}
	vma_link(mm, vma, prev, rb_link, rb_parent);
	return 0;
}

void unlink_file_vma(struct vm_area_struct *vma)
{
	struct file *file = vma->vm_file;
	if (!file)
		return;
	struct address_space *mapping = file->f_mapping;
	down_write(&mapping->i_mmap_rwsem);
	__remove_shared_vm_struct(vma, mapping);
	up_write(&mapping->i_mmap_rwsem);
}

pgprot_t vm_get_page_prot(unsigned long vm_flags)
{
	return protection_map[vm_flags & (VM_READ | VM_WRITE | VM_EXEC | VM_SHARED)];
}

// A memory type the owner chose (uncached, write-combining, device) is
// kept across a change of the area's flags.
pgprot_t vm_pgprot_modify(pgprot_t oldprot, unsigned long vm_flags)
{
	pgprot_t prot = vm_get_page_prot(vm_flags);
	if (oldprot == (oldprot & ~L_PTE_MT_MASK))
		return prot & ~L_PTE_MT_MASK;
	if (oldprot == ((oldprot & ~L_PTE_MT_MASK) | L_PTE_MT_BUFFERABLE))
		return (prot & ~L_PTE_MT_MASK) | L_PTE_MT_BUFFERABLE;
	if (oldprot == ((oldprot & ~0x67cu) | 0x650u))
		return (prot & ~0x67cu) | 0x650u;
	return prot;
}

int vma_wants_writenotify(struct vm_area_struct *vma, pgprot_t vm_page_prot)
{
	unsigned long vm_flags = vma->vm_flags;
	if ((vm_flags & (VM_WRITE | VM_SHARED)) != (VM_WRITE | VM_SHARED))
		return 0;
	const struct vm_operations_struct *ops = vma->vm_ops;
	if (ops && (ops->page_mkwrite || ops->pfn_mkwrite))
		return 1;
	if (vm_page_prot != vm_pgprot_modify(vm_page_prot, vm_flags))
		return 0;
	if (vm_flags & VM_PFNMAP)
		return 0;
	return vma->vm_file && mapping_can_writeback(vma->vm_file->f_mapping);
}

void vma_set_page_prot(struct vm_area_struct *vma)
{
	unsigned long vm_flags = vma->vm_flags;
	pgprot_t prot = vm_pgprot_modify(vma->vm_page_prot, vm_flags);
	if (vma_wants_writenotify(vma, prot))
		prot = vm_pgprot_modify(prot, vm_flags & ~VM_SHARED);
	vma->vm_page_prot = prot;
}

void vm_stat_account(struct mm_struct *mm, unsigned long flags, long npages)
{
	mm->total_vm += npages;
	if ((flags & (VM_EXEC | VM_WRITE | VM_GROWSDOWN)) == VM_EXEC)
		mm->exec_vm += npages;
	else if (flags & VM_GROWSDOWN)
		mm->stack_vm += npages;
	else if ((flags & (VM_WRITE | VM_SHARED | VM_GROWSDOWN)) == VM_WRITE)
		mm->data_vm += npages;
}

__cold int mm_take_all_locks(struct mm_struct *mm)
{
	mmap_assert_write_locked(mm);
	mutex_lock(&mm_all_locks_mutex);
	for (struct vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next)
		if (signal_pending(get_current()))
			goto out_unlock;
	for (struct vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next) {
		if (signal_pending(get_current()))
			goto out_unlock;
		if (vma->vm_file && vma->vm_file->f_mapping)
			vm_lock_mapping(vma->vm_file->f_mapping);
	}
	for (struct vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next) {
		if (signal_pending(get_current()))
			goto out_unlock;
		if (vma->anon_vma) {
			struct anon_vma_chain *avc;
			list_for_each_entry(avc, &vma->anon_vma_chain, same_vma)
				vm_lock_anon_vma(avc->anon_vma);
		}
	}
	return 0;
out_unlock:
	mm_drop_all_locks(mm);
	return -EINTR;
}

__cold void mm_drop_all_locks(struct mm_struct *mm)
{
	mmap_assert_write_locked(mm);
	BUG_ON(!mutex_is_locked(&mm_all_locks_mutex));
	for (struct vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next) {
		if (vma->anon_vma) {
			struct anon_vma_chain *avc;
			list_for_each_entry(avc, &vma->anon_vma_chain, same_vma)
				vm_unlock_anon_vma(avc->anon_vma);
		}
		if (vma->vm_file && vma->vm_file->f_mapping)
			vm_unlock_mapping(vma->vm_file->f_mapping);
	}
	mutex_unlock(&mm_all_locks_mutex);
}

} // extern "C"

EXPORT_SYMBOL(insert_vm_struct);
