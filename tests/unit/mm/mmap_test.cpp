// Mapping and unmapping as the system calls ask for it: the errors of
// mmap2 and munmap (nothing changes when they fail), hints, fixed
// mappings with and without replacing, shared mappings of a file, the map
// count limit, the commit charge, population and the lock downgrade.
#include "ovtest.h"
#include "user_mm.h"

#include <ovrin/dcache.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/init_syscalls.h>
#include <ovrin/mm.h>
#include <ovrin/mman.h>
#include <ovrin/rmap.h>
#include <ovrin/security.h>
#include <ovrin/init.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/vmstat.h>

using mmtest::user_mm;

namespace {

constexpr unsigned long P = PAGE_SIZE;
constexpr unsigned long ANON = MMAP_PRIVATE | MMAP_ANONYMOUS;
constexpr unsigned long RW = PROTECT_READ | PROTECT_WRITE;
constexpr unsigned long AREA = 0x10000000;

long map(unsigned long addr, unsigned long len, unsigned long flags, unsigned long prot = RW)
{
	return sys_mmap2(addr, len, prot, flags, ~0UL, 0);
}

struct layout {
	int count;
	unsigned long first_start, first_end, first_flags;
};

layout layout_of(struct mm_struct *mm)
{
	layout l = {mm->map_count, 0, 0, 0};
	if (mm->mmap)
		l = {mm->map_count, mm->mmap->vm_start, mm->mmap->vm_end, mm->mmap->vm_flags};
	return l;
}

bool same(const layout &a, const layout &b)
{
	return a.count == b.count && a.first_start == b.first_start && a.first_end == b.first_end &&
	       a.first_flags == b.first_flags;
}

} // namespace

OVTEST(mmap, errors_leave_the_space_as_it_was)
{
	static const struct {
		const char *row;
		unsigned long addr, len, prot, flags, fd;
		long want;
	} rows[] = {
		{"length 0", 0, 0, RW, ANON, ~0UL, -EINVAL},
		{"length wraps when rounded up", 0, 0xfffff001, RW, ANON, ~0UL, -ENOMEM},
		{"fixed below 0x2000", 0x1000, P, RW, ANON | MMAP_FIXED, ~0UL, -EINVAL},
		{"fixed, unaligned", AREA + 1, P, RW, ANON | MMAP_FIXED, ~0UL, -EINVAL},
		{"fixed past user space", 0xbefff000, 2 * P, RW, ANON | MMAP_FIXED, ~0UL, -ENOMEM},
		{"no replacing over an area", AREA + P, P, RW, ANON | MMAP_FIXED_NOREPLACE, ~0UL, -EEXIST},
		{"huge pages", 0, P, RW, ANON | MMAP_HUGETLB, ~0UL, -EINVAL},
		{"huge pages of a descriptor", 0, P, RW, MMAP_PRIVATE | MMAP_HUGETLB, 3, -EBADF},
		{"no file behind the descriptor", 0, P, RW, MMAP_PRIVATE, 3, -EBADF},
		{"shared and validated, anonymous", 0, P, RW, MMAP_SHARED_VALIDATE | MMAP_ANONYMOUS, ~0UL, -EINVAL},
		{"anonymous stack, shared", 0, P, RW, MMAP_SHARED | MMAP_ANONYMOUS | MMAP_GROWSDOWN, ~0UL, -EINVAL},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		user_mm um;
		ASSERT_EQ(map(AREA, 4 * P, ANON | MMAP_FIXED), long(AREA));
		const layout before = layout_of(um.mm());
		const s64 committed = vm_committed_as;
		EXPECT_EQ(sys_mmap2(r.addr, r.len, r.prot, r.flags, r.fd, 0), r.want);
		EXPECT_TRUE(same(layout_of(um.mm()), before));
		EXPECT_EQ(vm_committed_as, committed);
	}
}

OVTEST(mmap, hints_and_fixed_mappings)
{
	user_mm um;
	struct mm_struct *mm = um.mm();
	// No hint: the top-down search below the mmap base.
	long a = map(0, 2 * P, ANON);
	EXPECT_EQ(a, 0x40000000L - 2 * long(P));
	EXPECT_EQ(sys_munmap(a, 2 * P), 0);
	// A hint below one page rounds down to no hint at all.
	EXPECT_EQ(map(0x800, 2 * P, ANON), a);
	EXPECT_EQ(sys_munmap(a, 2 * P), 0);
	// A free hint is taken (rounded down to its page); a taken one is not.
	EXPECT_EQ(map(AREA + 0x123, P, ANON), long(AREA));
	EXPECT_EQ(map(AREA, P, ANON), 0x40000000L - long(P));
	// Below the lowest address allowed, a hint moves up to it.
	const unsigned long saved_min = mmap_min_addr;
	mmap_min_addr = 65536;
	EXPECT_EQ(map(0x3000, P, ANON), 0x10000L);
	mmap_min_addr = saved_min;

	// A fixed mapping replaces what is there.
	ASSERT_EQ(map(AREA + 4 * P, 4 * P, ANON | MMAP_FIXED), long(AREA + 4 * P));
	EXPECT_EQ(map(AREA + 5 * P, 2 * P, ANON | MMAP_FIXED, PROTECT_READ), long(AREA + 5 * P));
	struct vm_area_struct *mid = find_vma(mm, AREA + 5 * P);
	ASSERT_TRUE(mid != nullptr);
	EXPECT_EQ(mid->vm_start, AREA + 5 * P);
	EXPECT_EQ(mid->vm_end, AREA + 7 * P);
	EXPECT_EQ(mid->vm_flags & VM_ACCESS_FLAGS, VM_READ);
	// Mapped back as it was, the three merge into one.
	EXPECT_EQ(map(AREA + 5 * P, 2 * P, ANON | MMAP_FIXED), long(AREA + 5 * P));
	mid = find_vma(mm, AREA + 5 * P);
	EXPECT_EQ(mid->vm_start, AREA + 4 * P);
	EXPECT_EQ(mid->vm_end, AREA + 8 * P);
}

namespace {

unsigned long file_map(struct file *file, unsigned long prot, unsigned long flags)
{
	unsigned long populate;
	struct mm_struct *mm = current_mm();
	mmap_write_lock(mm);
	unsigned long r = do_mmap(file, 0, 2 * P, prot, flags, 0, &populate, nullptr);
	mmap_write_unlock(mm);
	return r;
}

} // namespace

OVTEST(mmap, shared_mappings_of_a_file)
{
	constexpr unsigned long UNKNOWN = 0x200; // no flag of the legacy set
	static const struct {
		const char *row;
		unsigned int mode;
		unsigned long prot, flags;
		long want;
		unsigned long vm_flags; // of the new area
	} rows[] = {
		{"shared: an unknown bit is dropped", FMODE_READ | FMODE_WRITE, RW, MMAP_SHARED | UNKNOWN, 0,
		 VM_SHARED | VM_MAYSHARE | VM_MAYWRITE},
		{"validated: an unknown bit is refused", FMODE_READ | FMODE_WRITE, RW, MMAP_SHARED_VALIDATE | UNKNOWN,
		 -EOPNOTSUPP, 0},
		{"writable shared of a read-only file", FMODE_READ, RW, MMAP_SHARED, -EACCES, 0},
		{"read-only shared of a read-only file", FMODE_READ, PROTECT_READ, MMAP_SHARED, 0, VM_MAYSHARE},
		{"private of a read-only file", FMODE_READ, RW, MMAP_PRIVATE, 0, VM_MAYWRITE},
		{"private of a file not open for reading", FMODE_WRITE, PROTECT_READ, MMAP_PRIVATE, -EACCES, 0},
		{"private stack of a file", FMODE_READ, PROTECT_READ, MMAP_PRIVATE | MMAP_GROWSDOWN, -EINVAL, 0},
		{"no mapping type", FMODE_READ, PROTECT_READ, 0, -EINVAL, 0},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		user_mm um;
		struct file *file = mmtest::open_scripted_file(r.mode);
		unsigned long addr = file_map(file, r.prot, r.flags);
		if (r.want) {
			EXPECT_EQ(long(addr), r.want);
			EXPECT_EQ(um.mm()->map_count, 0);
			EXPECT_EQ(mmtest::fixture_file.mmaps, 0u);
			continue;
		}
		struct vm_area_struct *vma = find_vma(um.mm(), addr);
		ASSERT_TRUE(vma != nullptr);
		EXPECT_EQ(vma->vm_flags & (VM_SHARED | VM_MAYSHARE | VM_MAYWRITE), r.vm_flags);
		EXPECT_TRUE(vma->vm_file == file);
		EXPECT_EQ(mmtest::fixture_file.mmaps, 1u);
		// The file's tree knows the area; the temporary writer count is gone.
		EXPECT_TRUE(vma_interval_tree_iter_first(&mmtest::fixture_file.pages.i_mmap, 0, 0) == vma);
		EXPECT_EQ(atomic_read(&mmtest::fixture_file.pages.i_mmap_writable), (r.vm_flags & VM_SHARED) ? 1 : 0);
		// Only an area that may share the pages tells the cache upkeep
		// to look for aliases of them.
		EXPECT_EQ(mapping_mayshare_linked(&mmtest::fixture_file.pages), (r.vm_flags & VM_MAYSHARE) != 0);
	}
}

OVTEST(mmap, munmap_errors_and_the_map_count_limit)
{
	user_mm um;
	struct mm_struct *mm = um.mm();
	ASSERT_EQ(map(AREA, 8 * P, ANON | MMAP_FIXED), long(AREA));
	EXPECT_EQ(sys_munmap(AREA + 1, P), -EINVAL);
	EXPECT_EQ(sys_munmap(AREA, 0), -EINVAL);
	EXPECT_EQ(sys_munmap(0xbf001000, P), -EINVAL);
	EXPECT_EQ(sys_munmap(0xbe000000, 0x2000000), -EINVAL);
	EXPECT_EQ(sys_munmap(AREA + 16 * P, P), 0); // nothing there: fine
	EXPECT_EQ(mm->map_count, 1);

	// At the limit a middle cannot go (it would add an area), the ends can.
	const int saved = sysctl_max_map_count;
	sysctl_max_map_count = mm->map_count;
	EXPECT_EQ(sys_munmap(AREA + 3 * P, P), -ENOMEM);
	EXPECT_EQ(mm->map_count, 1);
	EXPECT_EQ(find_vma(mm, AREA + 3 * P)->vm_start, AREA);
	EXPECT_EQ(sys_munmap(AREA, P), 0);
	EXPECT_EQ(sys_munmap(AREA + 7 * P, P), 0);
	EXPECT_EQ(mm->map_count, 1);
	sysctl_max_map_count = saved;
	EXPECT_EQ(sys_munmap(AREA + 3 * P, P), 0);
	EXPECT_EQ(mm->map_count, 2);
	EXPECT_EQ(find_vma(mm, AREA)->vm_start, AREA + P);
	EXPECT_EQ(find_vma(mm, AREA + 4 * P)->vm_start, AREA + 4 * P);
	EXPECT_EQ(mm->total_vm, 5ul);
}

OVTEST(mmap, commit_charge_and_population)
{
	user_mm um;
	const s64 committed = vm_committed_as;
	ASSERT_EQ(map(AREA, 8 * P, ANON | MMAP_FIXED), long(AREA));
	EXPECT_EQ(vm_committed_as, committed + 8); // private and writable
	ASSERT_EQ(map(AREA + 16 * P, 8 * P, ANON | MMAP_FIXED, PROTECT_READ), long(AREA + 16 * P));
	ASSERT_EQ(map(AREA + 32 * P, 8 * P, ANON | MMAP_FIXED | MMAP_NORESERVE), long(AREA + 32 * P));
	EXPECT_EQ(vm_committed_as, committed + 8);
	EXPECT_EQ(sys_munmap(AREA + 2 * P, 4 * P), 0);
	EXPECT_EQ(vm_committed_as, committed + 4);

	unsigned long populate = 1;
	struct mm_struct *mm = um.mm();
	mmap_write_lock(mm);
	EXPECT_EQ(do_mmap(nullptr, AREA + 48 * P, 4 * P, RW, ANON | MMAP_FIXED | MMAP_POPULATE, 0, &populate, nullptr),
		  AREA + 48 * P);
	EXPECT_EQ(populate, 4 * P);
	EXPECT_EQ(do_mmap(nullptr, AREA + 56 * P, 4 * P, RW, ANON | MMAP_FIXED | MMAP_POPULATE | MMAP_NONBLOCK, 0,
			  &populate, nullptr),
		  AREA + 56 * P);
	EXPECT_EQ(populate, 0ul);
	mmap_write_unlock(mm);
	um.exit();
	EXPECT_EQ(vm_committed_as, committed);
}

// munmap tears the tables down under a read lock, unless a stack right
// above the range could grow into it meanwhile.
OVTEST(mmap, munmap_downgrades_unless_a_stack_follows)
{
	user_mm um;
	struct mm_struct *mm = um.mm();
	ASSERT_EQ(map(AREA, 4 * P, ANON | MMAP_FIXED), long(AREA));
	um.add(AREA + 8 * P, AREA + 16 * P, VM_READ | VM_WRITE | VM_GROWSDOWN);
	ASSERT_EQ(map(AREA + 32 * P, 4 * P, ANON | MMAP_FIXED), long(AREA + 32 * P));
	mmap_write_lock(mm);
	EXPECT_EQ(__do_munmap(mm, AREA, 4 * P, nullptr, true), 0);
	EXPECT_EQ(__do_munmap(mm, AREA + 32 * P, 2 * P, nullptr, true), 1);
	mmap_read_unlock(mm);
	EXPECT_FALSE(rwsem_is_locked(&mm->mmap_lock));
}

namespace {

void setup_option(const char *name, const char *value)
{
	static char buf[32];
	strcpy(buf, value);
	for (const struct obs_kernel_param *p = __setup_start; p < __setup_end; p++)
		if (!p->early && !strcmp(p->str, name))
			p->setup_func(buf);
}

} // namespace

OVTEST(mmap, settings)
{
	const unsigned long gap = stack_guard_gap;
	static const struct {
		const char *value;
		unsigned long want;
	} gaps[] = {{"100", 100 * P}, {"12x", 100 * P}, {"", 100 * P}, {"0", 0}};
	for (const auto &g : gaps) {
		t->context = g.value;
		setup_option("stack_guard_gap=", g.value);
		EXPECT_EQ(stack_guard_gap, g.want);
	}
	t->context = nullptr;
	stack_guard_gap = gap;

	EXPECT_EQ(randomize_va_space, 2);
	setup_option("norandmaps", "");
	EXPECT_EQ(randomize_va_space, 0);
	randomize_va_space = 2;

	// A thirty-second of free memory, within 128 MiB and 8 MiB.
	const unsigned long user = sysctl_user_reserve_kbytes, admin = sysctl_admin_reserve_kbytes;
	const unsigned long kb = (global_zone_page_state(NR_FREE_PAGES) << 2) / 32;
	init_user_reserve();
	init_admin_reserve();
	EXPECT_EQ(sysctl_user_reserve_kbytes, kb < 131072 ? kb : 131072);
	EXPECT_EQ(sysctl_admin_reserve_kbytes, kb < 8192 ? kb : 8192);
	sysctl_user_reserve_kbytes = user;
	sysctl_admin_reserve_kbytes = admin;
}
