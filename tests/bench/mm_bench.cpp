// Address-space benchmarks: a user store to a fresh anonymous page (the
// abort, the fault with its zero-filled page, the return), a user load of
// one (the zero page), mmap2 and munmap of 1 MiB, the teardown of a space
// at exit, and a 4 KiB user copy through the pinned-page path.
#include "bench.h"
#include "entry_bench_user.h"
#include "../unit/arch/arm/kernel/entry_harness.h"

#include <ovrin/mman.h>
#include <ovrin/sched_mm.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>

using namespace entry_harness;

namespace {

// The free megabyte at the top of the harness's window.
constexpr unsigned long FREE = USER_BASE + 0x100000;
constexpr unsigned TOUCHED = 200;

void touch_pages(const char *name, const char *prog, const char *prog_end)
{
	trap_scope scope;
	machine m;
	m.space().add(FREE, FREE + TOUCHED * PAGE, VM_READ | VM_WRITE);
	m.load(prog, prog_end);
	struct pt_regs &f = m.prepare();
	f.ARM_r1 = FREE;
	f.ARM_r4 = TOUCHED;
	unsigned long faults = get_current()->min_flt;
	ovbench_start();
	m.run();
	ovbench_stop(name, TOUCHED, "fault");
	ovbench_keep(get_current()->min_flt - faults);
}

} // namespace

OVTEST(bench, anonymous_write_fault)
{
	touch_pages("mm.anon_write_fault", bench_touch_store, bench_touch_store_end);
}

OVTEST(bench, zero_page_read_fault)
{
	touch_pages("mm.zero_page_read_fault", bench_touch_load, bench_touch_load_end);
}

OVTEST(bench, mmap2_and_munmap_of_a_megabyte)
{
	constexpr unsigned ROUNDS = 100;
	mmtest::user_mm um;
	long last = 0;
	ovbench_start();
	for (unsigned i = 0; i < ROUNDS; i++) {
		last = sys_mmap2(0, 1 << 20, PROTECT_READ | PROTECT_WRITE, MMAP_PRIVATE | MMAP_ANONYMOUS, ~0UL, 0);
		sys_munmap(last, 1 << 20);
	}
	ovbench_stop("mm.mmap2_munmap_1mib", ROUNDS, "pair");
	ovbench_keep(last);
}

OVTEST(bench, exit_teardown)
{
	constexpr unsigned long PAGES = 1000, AREA = 0x10000000;
	mmtest::user_mm um;
	um.add(AREA, AREA + PAGES * PAGE, VM_READ | VM_WRITE);
	for (unsigned long i = 0; i < PAGES; i++)
		um.fault(AREA + i * PAGE, FAULT_WRITE);
	ovbench_start();
	um.exit();
	ovbench_stop("mm.exit_teardown", PAGES / 1000, "1000-pages");
}

OVTEST(bench, pinned_copy_to_user)
{
	constexpr unsigned ROUNDS = 100;
	trap_scope scope;
	machine m;
	m.space().add(FREE, FREE + PAGE, VM_READ | VM_WRITE);
	m.space().fault(FREE, FAULT_WRITE);
	static u8 src[PAGE];
	unsigned long left = 0;
	on_thread_stack([&] {
		ovbench_start();
		for (unsigned i = 0; i < ROUNDS; i++)
			left += copy_to_user(user_ptr<void>(FREE), src, PAGE);
		ovbench_stop("mm.copy_to_user_4k", ROUNDS, "copy");
	});
	ovbench_keep(left);
}
