// Address-space records as process management sees them: area and space
// records from their caches, a new empty space (exec), the copy of the
// parent's space at fork (areas in order, each anon-linked, file-linked
// and its page tables copied, unless it asks not to be), users and
// references, and the dump-filter default.
#include <asm/cacheflush.h>
#include <asm/pgalloc.h>
#include <asm/tlbflush.h>
#include <ovrin/aio.h>
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/kstrtox.h>
#include <ovrin/mm.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/mmu_notifier.h>
#include <ovrin/mmap.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/rmap.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/swapfile.h>
#include <ovrin/workqueue.h>

extern "C" {
struct kmem_cache *mm_cachep;
struct kmem_cache *vm_area_cachep;
// The dump filter of a space made without a parent space.
unsigned long default_dump_filter = 0xcc;
}

namespace {

// What a child space inherits of its parent's flags: the dump mode and
// filter, and bit 24.
constexpr unsigned long MMF_INIT_MASK = 0x10007ffUL;
constexpr unsigned long DEF_FLAGS_INHERITED = 1UL << 30;

int __init coredump_filter_setup(char *s)
{
	unsigned long v;
	if (!kstrtoul(s, 0, &v))
		default_dump_filter = (v << 2) & 0x7fcUL;
	return 1;
}
__setup("coredump_filter=", coredump_filter_setup);

void *cache_alloc(struct kmem_cache *s, size_t size, gfp_t gfp)
{
	// Start-up code may ask before the caches exist.
	return s ? kmem_cache_alloc(s, gfp) : kmalloc(size, gfp);
}

void cache_free(struct kmem_cache *s, void *p)
{
	if (s)
		kmem_cache_free(s, p);
	else
		kfree(p);
}

struct mm_struct *mm_init(struct mm_struct *mm, struct task_struct *, struct user_namespace *user_ns)
{
	mm->mmap = nullptr;
	mm->mm_rb = RB_ROOT;
	mm->vmacache_seqnum = 0;
	atomic_set(&mm->mm_users, 1);
	atomic_set(&mm->mm_count, 1);
	mm->write_protect_seq = 0;
	init_rwsem(&mm->mmap_lock);
	INIT_LIST_HEAD(&mm->mmlist);
	mm->core_state = nullptr;
	atomic_long_set(&mm->pgtables_bytes, 0);
	mm->map_count = 0;
	mm->locked_vm = 0;
	atomic_set(&mm->has_pinned, 0);
	atomic64_set(&mm->pinned_vm, 0);
	for (auto &c : mm->rss_stat)
		atomic_long_set(&c, 0);
	spin_lock_init(&mm->page_table_lock);
	spin_lock_init(&mm->arg_lock);
	spin_lock_init(&mm->ioctx_lock);
	mm->cpu_bitmap = 0;
	mm->exe_file = nullptr;
	mm->ioctx_table = nullptr;
	mmu_notifier_subscriptions_init(mm);
	atomic_set(&mm->tlb_flush_pending, 0);

	if (current->mm) {
		mm->flags = current->mm->flags & MMF_INIT_MASK;
		mm->def_flags = current->mm->def_flags & DEF_FLAGS_INHERITED;
	} else {
		mm->flags = default_dump_filter;
		mm->def_flags = 0;
	}
	mm->pgd = pgd_alloc(mm);
	if (!mm->pgd) {
		cache_free(mm_cachep, mm);
		return nullptr;
	}
	mm->user_ns = user_ns;
	return mm;
}

// The child's areas, in address order.
int dup_mmap(struct mm_struct *mm, struct mm_struct *oldmm)
{
	if (mmap_write_lock_killable(oldmm))
		return -EINTR;
	flush_cache_mm(oldmm);
	mmap_write_lock(mm);
	// The child runs the same program.
	mm->exe_file = get_mm_exe_file(oldmm);
	mm->total_vm = oldmm->total_vm;
	mm->data_vm = oldmm->data_vm;
	mm->exec_vm = oldmm->exec_vm;
	mm->stack_vm = oldmm->stack_vm;

	struct vm_area_struct *prev = nullptr;
	struct rb_node **rb_link = &mm->mm_rb.rb_node, *rb_parent = nullptr;
	int retval = 0;
	for (struct vm_area_struct *mpnt = oldmm->mmap; mpnt; mpnt = mpnt->vm_next) {
		if (mpnt->vm_flags & VM_DONTCOPY) {
			vm_stat_account(mm, mpnt->vm_flags, -long(vma_pages(mpnt)));
			continue;
		}
		if (fatal_signal_pending(current)) {
			retval = -EINTR;
			break;
		}
		long charge = 0;
		if (mpnt->vm_flags & VM_ACCOUNT) {
			long len = long(vma_pages(mpnt));
			if (security_vm_enough_memory_mm(oldmm, len)) {
				retval = -ENOMEM;
				break;
			}
			charge = len;
		}
		struct vm_area_struct *tmp = vm_area_dup(mpnt);
		if (!tmp) {
			vm_unacct_memory(charge);
			retval = -ENOMEM;
			break;
		}
		tmp->vm_mm = mm;
		if (tmp->vm_flags & VM_WIPEONFORK) {
			// The child starts this area empty.
			tmp->anon_vma = nullptr;
		} else if (anon_vma_fork(tmp, mpnt)) {
			vm_area_free(tmp);
			vm_unacct_memory(charge);
			retval = -ENOMEM;
			break;
		}
		tmp->vm_flags &= ~(VM_LOCKED | VM_LOCKONFAULT);
		if (tmp->vm_file)
			get_file(tmp->vm_file);
		vma_link(mm, tmp, prev, rb_link, rb_parent);
		prev = tmp;
		rb_link = &tmp->vm_rb.rb_right;
		rb_parent = &tmp->vm_rb;
		if (!(tmp->vm_flags & VM_WIPEONFORK))
			retval = copy_page_range(tmp, mpnt);
		if (tmp->vm_ops && tmp->vm_ops->open)
			tmp->vm_ops->open(tmp);
		if (retval)
			break;
	}
	mmap_write_unlock(mm);
	// The parent's private pages are copy-on-write now.
	flush_tlb_mm(oldmm);
	mmap_write_unlock(oldmm);
	return retval;
}

void __mmput(struct mm_struct *mm)
{
	exit_aio(mm);
	exit_mmap(mm);
	set_mm_exe_file(mm, nullptr);
	if (!list_empty(&mm->mmlist)) {
		ovrin::spin_lock_guard lock(mmlist_lock);
		list_del(&mm->mmlist);
	}
	mmdrop(mm);
}

void mmput_async_fn(struct work_struct *work)
{
	__mmput(container_of(work, struct mm_struct, async_put_work));
}

void mmdrop_async_fn(struct work_struct *work)
{
	__mmdrop(container_of(work, struct mm_struct, async_put_work));
}

} // namespace

extern "C" void __init mm_cache_init(void)
{
	mm_cachep = kmem_cache_create_usercopy("mm_struct", sizeof(struct mm_struct), 0,
					       SLAB_HWCACHE_ALIGN | SLAB_PANIC, offsetof(struct mm_struct, saved_auxv),
					       sizeof(static_cast<struct mm_struct *>(nullptr)->saved_auxv), nullptr);
}

extern "C" struct vm_area_struct *vm_area_alloc(struct mm_struct *mm)
{
	auto *vma = static_cast<struct vm_area_struct *>(
		cache_alloc(vm_area_cachep, sizeof(struct vm_area_struct), GFP_KERNEL));
	if (!vma)
		return nullptr;
	memset(static_cast<void *>(vma), 0, sizeof *vma);
	vma->vm_mm = mm;
	vma->vm_ops = &dummy_vm_ops;
	INIT_LIST_HEAD(&vma->anon_vma_chain);
	return vma;
}

extern "C" struct vm_area_struct *vm_area_dup(struct vm_area_struct *orig)
{
	auto *n = static_cast<struct vm_area_struct *>(
		cache_alloc(vm_area_cachep, sizeof(struct vm_area_struct), GFP_KERNEL));
	if (!n)
		return nullptr;
	memcpy(static_cast<void *>(n), orig, sizeof *n);
	INIT_LIST_HEAD(&n->anon_vma_chain);
	n->vm_next = n->vm_prev = nullptr;
	return n;
}

extern "C" void vm_area_free(struct vm_area_struct *vma)
{
	cache_free(vm_area_cachep, vma);
}

extern "C" struct mm_struct *mm_alloc(void)
{
	auto *mm = static_cast<struct mm_struct *>(cache_alloc(mm_cachep, sizeof(struct mm_struct), GFP_KERNEL));
	if (!mm)
		return nullptr;
	memset(static_cast<void *>(mm), 0, sizeof *mm);
	mm->task_size = USER_SPACE_END;
	return mm_init(mm, current, current_cred()->user_ns);
}

extern "C" void mmgrab(struct mm_struct *mm)
{
	atomic_inc(&mm->mm_count);
}

extern "C" void __mmdrop(struct mm_struct *mm)
{
	BUG_ON(mm == &init_mm);
	WARN_ON_ONCE(mm == current->mm);
	WARN_ON_ONCE(mm == current->active_mm);
	mmu_notifier_subscriptions_destroy(mm);
	pgd_free(mm, mm->pgd);
	static const char *const names[NR_MM_COUNTERS] = {"MM_FILEPAGES", "MM_ANONPAGES", "MM_SWAPENTS",
							  "MM_SHMEMPAGES"};
	for (int i = 0; i < NR_MM_COUNTERS; i++) {
		long x = atomic_long_read(&mm->rss_stat[i]);
		if (unlikely(x))
			pr_alert("BUG: Bad rss-counter state mm:%p type:%s val:%ld\n", mm, names[i], x);
	}
	if (atomic_long_read(&mm->pgtables_bytes))
		pr_alert("BUG: non-zero pgtables_bytes on freeing mm: %ld\n", atomic_long_read(&mm->pgtables_bytes));
	cache_free(mm_cachep, mm);
}

extern "C" void mmdrop(struct mm_struct *mm)
{
	if (atomic_dec_and_test(&mm->mm_count))
		__mmdrop(mm);
}

extern "C" void mmput(struct mm_struct *mm)
{
	if (atomic_dec_and_test(&mm->mm_users))
		__mmput(mm);
}

extern "C" void mmput_async(struct mm_struct *mm)
{
	if (atomic_dec_and_test(&mm->mm_users)) {
		INIT_WORK(&mm->async_put_work, mmput_async_fn);
		schedule_work(&mm->async_put_work);
	}
}

// The work member serves both: the last reference cannot be dropped while
// a user's asynchronous release still holds one.
extern "C" void mmdrop_async(struct mm_struct *mm)
{
	if (atomic_dec_and_test(&mm->mm_count)) {
		INIT_WORK(&mm->async_put_work, mmdrop_async_fn);
		schedule_work(&mm->async_put_work);
	}
}

extern "C" bool mmget_not_zero(struct mm_struct *mm)
{
	return atomic_inc_not_zero(&mm->mm_users);
}

extern "C" struct file *get_mm_exe_file(struct mm_struct *mm)
{
	// Files are freed after a grace period, so the one read here stays a
	// file while the count is tried; a count already at zero is a file
	// on its way out, and a pointer changed meanwhile is read again.
	rcu_read_lock();
	struct file *exe;
	for (;;) {
		exe = READ_ONCE(mm->exe_file);
		if (!exe)
			break;
		if (atomic_long_inc_not_zero(&exe->f_count)) {
			if (READ_ONCE(mm->exe_file) == exe)
				break;
			fput(exe);
			continue;
		}
		if (READ_ONCE(mm->exe_file) == exe) {
			exe = nullptr;
			break;
		}
	}
	rcu_read_unlock();
	return exe;
}

extern "C" void set_mm_exe_file(struct mm_struct *mm, struct file *file)
{
	if (file)
		get_file(file);
	struct file *old = xchg(&mm->exe_file, file);
	if (old)
		fput(old);
}

extern "C" struct file *get_task_exe_file(struct task_struct *task)
{
	ovrin::spin_lock_guard lock(task->alloc_lock);
	struct mm_struct *mm = task->mm;
	if (!mm || (task->flags & PF_KTHREAD))
		return nullptr;
	return get_mm_exe_file(mm);
}

extern "C" struct mm_struct *get_task_mm(struct task_struct *task)
{
	ovrin::spin_lock_guard lock(task->alloc_lock);
	struct mm_struct *mm = task->mm;
	if (!mm || (task->flags & PF_KTHREAD))
		return nullptr;
	atomic_inc(&mm->mm_users);
	return mm;
}

extern "C" struct mm_struct *dup_mm(struct task_struct *tsk, struct mm_struct *oldmm)
{
	auto *mm = static_cast<struct mm_struct *>(cache_alloc(mm_cachep, sizeof(struct mm_struct), GFP_KERNEL));
	if (!mm)
		return nullptr;
	memcpy(static_cast<void *>(mm), oldmm, sizeof *mm);
	if (!mm_init(mm, tsk, static_cast<struct user_namespace *>(mm->user_ns)))
		return nullptr;
	if (dup_mmap(mm, oldmm)) {
		mm->binfmt = nullptr;
		mmput(mm);
		return nullptr;
	}
	mm->hiwater_rss = get_mm_rss(mm);
	mm->hiwater_vm = mm->total_vm;
	return mm;
}
