// Stand-in for process management's side of address spaces until process
// creation and exit are built: area and space records from the object
// allocator, user and structure counts, and the copy of a space at fork
// (every area not marked VM_DONTCOPY, its anon_vma links, file link and
// page tables; the child's commit charge is not taken).
#include <asm/pgalloc.h>
#include <ovrin/dcache.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/mmap.h>
#include <ovrin/rmap.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/slab.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>

extern "C" {

struct vm_area_struct *vm_area_alloc(struct mm_struct *mm)
{
	auto *vma = static_cast<struct vm_area_struct *>(kzalloc(sizeof(struct vm_area_struct), GFP_KERNEL));
	if (!vma)
		return nullptr;
	vma->vm_mm = mm;
	vma->vm_ops = &dummy_vm_ops;
	INIT_LIST_HEAD(&vma->anon_vma_chain);
	return vma;
}

struct vm_area_struct *vm_area_dup(struct vm_area_struct *orig)
{
	auto *n = static_cast<struct vm_area_struct *>(kmalloc(sizeof(struct vm_area_struct), GFP_KERNEL));
	if (!n)
		return nullptr;
	*n = *orig;
	INIT_LIST_HEAD(&n->anon_vma_chain);
	return n;
}

void vm_area_free(struct vm_area_struct *vma)
{
	kfree(vma);
}

struct mm_struct *mm_alloc(void)
{
	auto *mm = static_cast<struct mm_struct *>(kzalloc(sizeof(struct mm_struct), GFP_KERNEL));
	if (!mm)
		return nullptr;
	mm->mm_rb = RB_ROOT;
	atomic_set(&mm->mm_users, 1);
	atomic_set(&mm->mm_count, 1);
	init_rwsem(&mm->mmap_lock);
	INIT_LIST_HEAD(&mm->mmlist);
	mm->task_size = USER_SPACE_END;
	mm->pgd = pgd_alloc(mm);
	if (!mm->pgd) {
		kfree(mm);
		return nullptr;
	}
	return mm;
}

void mmgrab(struct mm_struct *mm)
{
	atomic_inc(&mm->mm_count);
}

void __mmdrop(struct mm_struct *mm)
{
	pgd_free(mm, mm->pgd);
	kfree(mm);
}

void mmdrop(struct mm_struct *mm)
{
	if (atomic_dec_and_test(&mm->mm_count))
		__mmdrop(mm);
}

void mmput(struct mm_struct *mm)
{
	if (!atomic_dec_and_test(&mm->mm_users))
		return;
	exit_mmap(mm);
	mmdrop(mm);
}

struct mm_struct *get_task_mm(struct task_struct *task)
{
	struct mm_struct *mm = task->mm;
	if (mm && !(task->flags & PF_KTHREAD))
		atomic_inc(&mm->mm_users);
	else
		mm = nullptr;
	return mm;
}

// The child's areas, in order, each linked, anon-linked and copied.
struct mm_struct *dup_mm(struct task_struct *, struct mm_struct *oldmm)
{
	struct mm_struct *mm = mm_alloc();
	if (!mm)
		return nullptr;
	mmap_write_lock(oldmm);
	mm->mmap_base = oldmm->mmap_base;
	mm->get_unmapped_area = oldmm->get_unmapped_area;
	mm->total_vm = oldmm->total_vm;
	mm->data_vm = oldmm->data_vm;
	mm->exec_vm = oldmm->exec_vm;
	mm->stack_vm = oldmm->stack_vm;
	struct vm_area_struct *prev = nullptr;
	struct rb_node **rb_link = &mm->mm_rb.rb_node, *rb_parent = nullptr;
	int err = 0;
	for (struct vm_area_struct *mpnt = oldmm->mmap; mpnt; mpnt = mpnt->vm_next) {
		if (mpnt->vm_flags & VM_DONTCOPY) {
			vm_stat_account(mm, mpnt->vm_flags, -long(vma_pages(mpnt)));
			continue;
		}
		struct vm_area_struct *tmp = vm_area_dup(mpnt);
		if (!tmp) {
			err = -ENOMEM;
			break;
		}
		tmp->vm_mm = mm;
		if (anon_vma_fork(tmp, mpnt)) {
			vm_area_free(tmp);
			err = -ENOMEM;
			break;
		}
		tmp->vm_flags &= ~VM_LOCKED;
		tmp->vm_next = tmp->vm_prev = nullptr;
		if (tmp->vm_file)
			get_file(tmp->vm_file);
		// Areas come in address order: each is the rightmost so far.
		vma_link(mm, tmp, prev, rb_link, rb_parent);
		prev = tmp;
		rb_link = &tmp->vm_rb.rb_right;
		rb_parent = &tmp->vm_rb;
		if (!(tmp->vm_flags & VM_WIPEONFORK) && copy_page_range(tmp, mpnt)) {
			err = -ENOMEM;
			break;
		}
		if (tmp->vm_ops && tmp->vm_ops->open)
			tmp->vm_ops->open(tmp);
	}
	mmap_write_unlock(oldmm);
	if (err) {
		mmput(mm);
		return nullptr;
	}
	return mm;
}

} // extern "C"
