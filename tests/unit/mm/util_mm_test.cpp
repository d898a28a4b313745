// Address-space helpers: mapping into the current process from kernel code
// (argument checks, the security hook, the lock, populating), the locked
// memory account against its limit, a task's command line, the areas'
// list, and the memory-map layout with its randomisation.
#include "../image/image.h"
#include "ovtest.h"
#include "user_mm.h"
#include "../arch/arm/kernel/trap_fixture.h"
#include "../security/hook_fixture.h"

#include <asm/mmap.h>
#include <asm/thread_info.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/highmem.h>
#include <ovrin/mm.h>
#include <ovrin/mm_struct.h>
#include <ovrin/mman.h>
#include <ovrin/mmap.h>
#include <ovrin/personality.h>
#include <ovrin/resource.h>
#include <ovrin/sched_mm.h>
#include <ovrin/sched_signal.h>
#include <ovrin/string.h>
#include <stubs/sched.h>

using mmtest::user_mm;

namespace {

constexpr unsigned long AREA = 0x10000000;

// The current task's flags and personality for one scope.
struct task_scope {
	struct task_struct *task = get_current();
	unsigned int flags = task->flags, personality = task->personality;
	int rnd_bits = mmap_rnd_bits, legacy = sysctl_legacy_va_layout;
	task_scope(unsigned int set_flags, unsigned int pers)
	{
		task->flags |= set_flags;
		task->personality = pers;
	}
	~task_scope()
	{
		task->flags = flags;
		task->personality = personality;
		mmap_rnd_bits = rnd_bits;
		sysctl_legacy_va_layout = legacy;
	}
};

bool lock_free(struct mm_struct *mm)
{
	return !rwsem_is_locked(&mm->mmap_lock);
}

} // namespace

OVTEST(vm_mmap, checks_then_maps_under_the_lock)
{
	static const struct {
		const char *row;
		unsigned long len, offset;
		long result;
	} refused[] = {
		{"offset inside a page", 0x1000, 0x1800, -EINVAL},
		{"offset and length wrap", 0x3000, 0xffffe000, -EINVAL},
		{"length rounds past the top", 0xfffff001, 0, -EINVAL},
	};
	for (const auto &c : refused) {
		t->context = c.row;
		user_mm um;
		EXPECT_EQ(vm_mmap(nullptr, 0, c.len, PROTECT_READ, MMAP_PRIVATE | MMAP_ANONYMOUS, c.offset),
			  static_cast<unsigned long>(c.result));
		EXPECT_EQ(um.mm()->map_count, 0);
	}
	t->context = nullptr;
	{
		// A file mapped from page 5 on, faulted in at once.
		user_mm um;
		struct file *file = mmtest::open_scripted_file(FMODE_READ);
		EXPECT_EQ(vm_mmap(file, AREA, 0x3000, PROTECT_READ, MMAP_SHARED | MMAP_POPULATE, 0x5000), AREA);
		EXPECT_EQ(um.mm()->map_count, 1);
		EXPECT_EQ(mmtest::fixture_file.mmaps, 1u);
		struct vm_area_struct *vma = find_vma(um.mm(), AREA);
		ASSERT_TRUE(vma != nullptr);
		EXPECT_EQ(vma->vm_start, AREA);
		EXPECT_EQ(vma->vm_end, AREA + 0x3000);
		EXPECT_EQ(vma->vm_pgoff, 5ul);
		EXPECT_TRUE(vma->vm_file == file);
		EXPECT_EQ(vma->vm_flags & (VM_READ | VM_WRITE | VM_EXEC), VM_READ);
		EXPECT_TRUE(lock_free(um.mm())); // released again
		EXPECT_EQ(mmtest::present_entries(um, AREA, AREA + 0x3000), 3ul);
		EXPECT_EQ(mmtest::present_entries(um, AREA + 0x3000, AREA + 0x4000), 0ul);
	}
	{
		user_mm um;
		{
			// A module refuses the mapping.
			qfxtest::hook refuse(QFX_HOOK_INIT(mmap_file, [](struct file *, unsigned long, unsigned long,
									 unsigned long) { return -EACCES; }));
			EXPECT_EQ(vm_mmap(nullptr, 0, 0x1000, PROTECT_EXEC, MMAP_PRIVATE | MMAP_ANONYMOUS, 0),
				  static_cast<unsigned long>(-EACCES));
		}
		EXPECT_EQ(um.mm()->map_count, 0);
	}
	{
		// The lock is held elsewhere and a fatal signal comes while
		// waiting for it.
		user_mm um;
		mmap_read_lock(um.mm());
		stub_set_signal(get_current(), false, true);
		unsigned long r = vm_mmap(nullptr, 0, 0x1000, PROTECT_READ, MMAP_PRIVATE | MMAP_ANONYMOUS, 0);
		stub_set_signal(get_current(), false, false);
		mmap_read_unlock(um.mm());
		EXPECT_EQ(r, static_cast<unsigned long>(-EINTR));
		EXPECT_EQ(um.mm()->map_count, 0);
		EXPECT_TRUE(lock_free(um.mm()));
	}
	{
		// The mapping fails (it would run past user space): nothing
		// is populated.
		user_mm um;
		unsigned long r = vm_mmap(nullptr, TASK_SIZE - 0x1000, 0x2000, PROTECT_READ | PROTECT_WRITE,
					  MMAP_PRIVATE | MMAP_ANONYMOUS | MMAP_FIXED | MMAP_POPULATE, 0);
		EXPECT_EQ(r, static_cast<unsigned long>(-ENOMEM));
		EXPECT_EQ(um.mm()->map_count, 0);
		EXPECT_EQ(mmtest::present_entries(um, TASK_SIZE - 0x1000, TASK_SIZE), 0ul);
		EXPECT_TRUE(lock_free(um.mm()));
	}
}

OVTEST(locked_vm, limit_bypass_and_release)
{
	struct mm_struct *mm = mm_alloc();
	ASSERT_TRUE(mm != nullptr);
	unsigned long saved_limit = current->signal->rlim[RLIMIT_MEMLOCK].rlim_cur;
	current->signal->rlim[RLIMIT_MEMLOCK].rlim_cur = 16 * PAGE_SIZE;
	struct task_struct *task = get_current();

	EXPECT_EQ(__account_locked_vm(mm, 10, true, task, false), 0);
	EXPECT_EQ(__account_locked_vm(mm, 6, true, task, false), 0);
	EXPECT_EQ(mm->locked_vm, 16ul);
	EXPECT_EQ(__account_locked_vm(mm, 1, true, task, false), -ENOMEM);
	EXPECT_EQ(__account_locked_vm(mm, ~0UL, true, task, false), -ENOMEM); // the sum would wrap
	EXPECT_EQ(mm->locked_vm, 16ul);
	EXPECT_EQ(__account_locked_vm(mm, 4, true, task, true), 0); // privileged
	EXPECT_EQ(mm->locked_vm, 20ul);
	EXPECT_EQ(__account_locked_vm(mm, 5, false, task, false), 0);
	EXPECT_EQ(mm->locked_vm, 15ul);

	// More released than held: a warning, and the count stops at zero.
	ovtest_capture_start();
	EXPECT_EQ(__account_locked_vm(mm, 100, false, task, false), 0);
	ovtest_capture_stop();
	EXPECT_EQ(mm->locked_vm, 0ul);

	// The locking form: nothing to do for no pages or no address space;
	// the capability to lock memory lifts the limit.
	EXPECT_EQ(account_locked_vm(nullptr, 5, true), 0);
	EXPECT_EQ(account_locked_vm(mm, 0, true), 0);
	EXPECT_EQ(account_locked_vm(mm, 17, true), 0);
	EXPECT_EQ(mm->locked_vm, 17ul);
	stub_caps_denied = 1ULL << CAP_IPC_LOCK;
	EXPECT_EQ(account_locked_vm(mm, 1, true), -ENOMEM);
	EXPECT_EQ(account_locked_vm(mm, 17, false), 0);
	EXPECT_EQ(account_locked_vm(mm, 16, true), 0);
	stub_caps_denied = 0;
	current->signal->rlim[RLIMIT_MEMLOCK].rlim_cur = saved_limit;
	EXPECT_TRUE(lock_free(mm));
	mmput(mm);
}

OVTEST(get_cmdline, arguments_and_rewritten_arguments)
{
	// Another task running a real space: arguments at the start of its
	// page, the environment right behind them.
	user_mm um;
	um.add(AREA, AREA + PAGE_SIZE, VM_READ | VM_WRITE);
	ASSERT_EQ(um.fault(AREA, FAULT_WRITE), 0u);
	char *mem = static_cast<char *>(page_address(um.page_at(AREA)));
	struct mm_struct *mm = um.mm();
	static struct task_struct other;
	struct task_struct *task = &other;
	task->mm = mm;
	auto set = [&](const char *a, size_t alen, const char *e, size_t elen) {
		memset(mem, 'X', 64);
		memcpy(mem, a, alen);
		memcpy(mem + alen, e, elen);
		mm->arg_start = AREA;
		mm->arg_end = AREA + alen;
		mm->env_start = mm->arg_end;
		mm->env_end = mm->env_start + elen;
	};
	char buf[64];
	static const struct {
		const char *row;
		const char *args;
		size_t alen;
		const char *env;
		size_t elen;
		int buflen, result;
		const char *text;
	} cases[] = {
		{"plain arguments", "ls\0-l\0", 6, "A=1\0", 4, 64, 6, "ls\0-l\0"},
		{"cut at the buffer", "ls\0-l\0", 6, "A=1\0", 4, 4, 4, "ls\0-"},
		// The program rewrote its arguments: up to the first NUL.
		{"rewritten with a NUL", "name: x\0yz", 10, "A=1\0", 4, 64, 7, "name: x"},
		// No NUL at all: the text runs on into the environment.
		{"rewritten without a NUL", "long title", 10, " more\0B=2", 9, 64, 15, "long title more"},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		set(c.args, c.alen, c.env, c.elen);
		memset(buf, 0, sizeof(buf));
		EXPECT_EQ(get_cmdline(task, buf, c.buflen), c.result);
		EXPECT_EQ(memcmp(buf, c.text, size_t(c.result)), 0);
	}
	t->context = "arguments in a hole";
	mm->arg_start = AREA + PAGE_SIZE;
	mm->arg_end = mm->arg_start + 8;
	EXPECT_EQ(get_cmdline(task, buf, 64), 0);
	t->context = "not started";
	mm->arg_end = 0;
	EXPECT_EQ(get_cmdline(task, buf, 64), 0);
	EXPECT_EQ(atomic_read(&mm->mm_users), 1); // every reference dropped
	t->context = "no address space";
	task->mm = nullptr;
	EXPECT_EQ(get_cmdline(task, buf, 64), 0);
}

OVTEST(vma_list, link_and_unlink_keep_both_directions)
{
	struct mm_struct mm = {};
	struct vm_area_struct a = {}, b = {}, c = {};
	__vma_link_list(&mm, &b, nullptr);
	__vma_link_list(&mm, &a, nullptr); // at the head
	__vma_link_list(&mm, &c, &b);	   // after b
	EXPECT_TRUE(mm.mmap == &a && a.vm_next == &b && b.vm_next == &c && !c.vm_next);
	EXPECT_TRUE(!a.vm_prev && b.vm_prev == &a && c.vm_prev == &b);
	__vma_unlink_list(&mm, &b);
	EXPECT_TRUE(a.vm_next == &c && c.vm_prev == &a);
	__vma_unlink_list(&mm, &a);
	EXPECT_TRUE(mm.mmap == &c && !c.vm_prev);

	static int closes;
	static const vm_operations_struct ops = {.close = [](struct vm_area_struct *) { closes++; }};
	a.vm_ops = &ops;
	vma_close(&a);
	vma_close(&a); // the hook runs once
	EXPECT_EQ(closes, 1);
	// Anonymous memory has no operations and keeps none.
	vma_close(&b);
	EXPECT_TRUE(vma_is_anonymous(&b));
}

// A new area carries placeholder operations, so that nothing takes it for
// anonymous memory before its maker says so; then it has none.
OVTEST(vma_list, a_new_area_is_anonymous_only_when_made_so)
{
	struct mm_struct mm = {};
	struct vm_area_struct *vma = vm_area_alloc(&mm);
	ASSERT_TRUE(vma != nullptr);
	EXPECT_FALSE(vma_is_anonymous(vma));
	vma_set_anonymous(vma);
	EXPECT_TRUE(vma_is_anonymous(vma));
	vm_area_free(vma);
}

OVTEST(vma_list, failed_file_mmap_leaves_no_hooks)
{
	static int closes;
	static const vm_operations_struct ops = {.close = [](struct vm_area_struct *) { closes++; }};
	static const file_operations good = {.mmap = [](struct file *, struct vm_area_struct *vma) {
		vma->vm_ops = &ops;
		return 0;
	}};
	static const file_operations bad = {.mmap = [](struct file *, struct vm_area_struct *vma) {
		vma->vm_ops = &ops;
		return -ENODEV;
	}};
	struct file file = {};
	struct vm_area_struct vma = {};
	file.f_op = &good;
	EXPECT_EQ(mmap_file(&file, &vma), 0);
	EXPECT_TRUE(vma.vm_ops == &ops);
	file.f_op = &bad;
	EXPECT_EQ(mmap_file(&file, &vma), -ENODEV);
	EXPECT_TRUE(vma.vm_ops == &dummy_vm_ops);
	vma_close(&vma);
	EXPECT_EQ(closes, 0);
}

OVTEST(vma_list, stack_of_the_current_task)
{
	// The user stack pointer the current task's frame holds, whatever it is.
	unsigned long sp = task_pt_regs(get_current())->ARM_sp & ~0xffful;
	if (sp < 0x10000 || sp > 0xbf000000)
		sp = 0x10000; // a frame that never held a user stack: give it one
	unsigned long saved = task_pt_regs(get_current())->ARM_sp;
	task_pt_regs(get_current())->ARM_sp = sp;
	struct vm_area_struct vma = {};
	vma.vm_start = sp - 0x1000;
	vma.vm_end = sp + 0x1000;
	bool inside = vma_is_stack_for_current(&vma);
	vma.vm_start = sp + 4;
	bool above = vma_is_stack_for_current(&vma);
	vma.vm_start = sp - 0x2000;
	vma.vm_end = sp - 4;
	bool below = vma_is_stack_for_current(&vma);
	task_pt_regs(get_current())->ARM_sp = saved;
	EXPECT_TRUE(inside);
	EXPECT_FALSE(above);
	EXPECT_FALSE(below);
}

OVTEST(mmap_layout, bases_by_personality_limit_and_setting)
{
	const unsigned long guard = stack_guard_gap;
	static const struct {
		const char *row;
		unsigned int personality;
		unsigned long stack_limit;
		int legacy_setting;
		unsigned long base;
		bool topdown;
	} cases[] = {
		// The gap is at least 128 MiB below a full-size stack top.
		{"default", ADDR_LIMIT_32BIT, 8UL << 20, 0, 0xbf000000 - (128UL << 20), true},
		{"large stack", ADDR_LIMIT_32BIT, 512UL << 20, 0, 0xbf000000 - (512UL << 20) - 0x100000, true},
		// At most five sixths of the stack top.
		{"huge stack", ADDR_LIMIT_32BIT, 0xf0000000, 0, 0x1fd56000, true},
		// The old 64 MiB stack top: 128 MiB would not fit.
		{"26-bit stack top", 0, 8UL << 20, 0, 0x04000000 - (8UL << 20) - 0x100000, true},
		{"compatible layout", ADDR_LIMIT_32BIT | ADDR_COMPAT_LAYOUT, 8UL << 20, 0, 0x40000000, false},
		{"unlimited stack", ADDR_LIMIT_32BIT, RLIM_INFINITY, 0, 0x40000000, false},
		{"legacy setting", ADDR_LIMIT_32BIT, 8UL << 20, 1, 0x40000000, false},
	};
	EXPECT_EQ(guard, 0x100000ul); // the rows assume the default guard gap
	for (const auto &c : cases) {
		t->context = c.row;
		task_scope ts(0, c.personality);
		sysctl_legacy_va_layout = c.legacy_setting;
		struct mm_struct mm = {};
		struct rlimit stack = {c.stack_limit, RLIM_INFINITY};
		arch_pick_mmap_layout(&mm, &stack);
		EXPECT_EQ(mm.mmap_base, c.base);
		EXPECT_TRUE(mm.get_unmapped_area ==
			    (c.topdown ? arch_get_unmapped_area_topdown : arch_get_unmapped_area));
	}
}

OVTEST(mmap_layout, randomisation_stays_in_its_bounds)
{
	struct rlimit stack = {8UL << 20, RLIM_INFINITY};
	{
		task_scope ts(PF_RANDOMIZE, ADDR_LIMIT_32BIT);
		bool ok = true;
		for (int i = 0; i < 64; i++) {
			unsigned long rnd = arch_mmap_rnd();
			ok &= !(rnd & ~PAGE_MASK) && rnd < (1UL << (8 + PAGE_SHIFT));
			struct mm_struct mm = {};
			arch_pick_mmap_layout(&mm, &stack);
			// The gap (with the stack's randomisation) is still
			// below 128 MiB; the base moves down by the mmap
			// randomisation.
			unsigned long top = 0xbf000000 - (128UL << 20);
			ok &= mm.mmap_base <= top && mm.mmap_base > top - (1UL << (8 + PAGE_SHIFT)) - PAGE_SIZE;
			unsigned long st = randomize_stack_top(0x7f000123);
			ok &= !(st & ~PAGE_MASK) && st <= 0x7f001000 && st >= 0x7f001000 - 0x7ff000;
			unsigned long brk = 0x00500800;
			mm.brk = brk;
			unsigned long nb = arch_randomize_brk(&mm);
			ok &= nb >= 0x00501000 && nb < 0x00501000 + 0x02000000 && !(nb & ~PAGE_MASK);
		}
		EXPECT_TRUE(ok);
		// 16 random bits may exceed the 26-bit layout's room: no
		// randomisation rather than a base above the stack.
		mmap_rnd_bits = 16;
		task_scope old(PF_RANDOMIZE, 0);
		ok = true;
		for (int i = 0; i < 32; i++) {
			struct mm_struct mm = {};
			arch_pick_mmap_layout(&mm, &stack);
			ok &= mm.mmap_base < 0x04000000;
		}
		EXPECT_TRUE(ok);
	}
	task_scope fixed(0, ADDR_LIMIT_32BIT);
	EXPECT_EQ(randomize_stack_top(0x7f000123), 0x7f001000ul);
	static const struct {
		unsigned long start, range, lo, hi;
	} pages[] = {
		{0x10000000, 0, 0x10000000, 0x10000000},
		{0x10000800, 0x800, 0x10001000, 0x10001000}, // the range is spent on alignment
		{0x10000800, 0x400, 0x10001000, 0x10001000},
		{0xfffff000, 0x100000, 0xfffff000, 0xfffff000}, // no room above
		{0x10000000, 0x4000, 0x10000000, 0x10003000},
	};
	for (const auto &p : pages) {
		unsigned long r = randomize_page(p.start, p.range);
		EXPECT_TRUE(r >= p.lo && r <= p.hi && !(r & ~PAGE_MASK));
	}
}
