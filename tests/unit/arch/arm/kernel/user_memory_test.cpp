// User memory through the real vectors and the fault core: a program that
// maps, touches and unmaps memory with the system calls; a bad access
// ending in SIGBUS; and the pinned-page path of long user copies and
// clears across page boundaries, into pages not there yet and into gaps.
#include "entry_harness.h"

#include <ovrin/mman.h>
#include <ovrin/signal.h>
#include <ovrin/uaccess.h>

using namespace entry_harness;

namespace {

// Free user space at the top of the window.
constexpr unsigned long FREE = USER_BASE + 0x100000;

} // namespace

OVTEST(user_memory, map_touch_unmap_from_user_mode)
{
	trap_scope scope;
	machine m;
	m.load(prog_map_touch, prog_map_touch_end);
	struct pt_regs &f = m.prepare();
	f.ARM_r0 = FREE;
	f.ARM_r1 = 16 * PAGE;
	f.ARM_r2 = PROTECT_READ | PROTECT_WRITE;
	f.ARM_r3 = MMAP_PRIVATE | MMAP_ANONYMOUS;
	f.ARM_r4 = ~0ul;
	f.ARM_r5 = 0;
	f.ARM_r9 = 0xc0ffee;
	unsigned long faults = get_current()->min_flt;
	struct pt_regs &out = m.run();
	EXPECT_EQ(out.ARM_fp, FREE);
	EXPECT_EQ(out.ARM_r6, 0ul);	   // the zero page
	EXPECT_EQ(out.ARM_r8, 0xc0ffeeul); // the private copy
	EXPECT_EQ(out.ARM_ip, 0ul);	   // munmap
	// The read, then the write (taking the zero page's copy-on-write path).
	EXPECT_EQ(get_current()->min_flt, faults + 2);
	EXPECT_EQ(delivered.sig, SIGSEGV);
	EXPECT_EQ(delivered.code, SEGV_MAPERR);
	EXPECT_EQ(delivered.addr, FREE);
	EXPECT_EQ(signals_delivered, 1u);
	EXPECT_TRUE(find_vma(m.space().mm(), FREE) == nullptr);
}

OVTEST(user_memory, shared_area_without_operations_is_a_bus_error)
{
	trap_scope scope;
	machine m;
	m.space().add(FREE, FREE + PAGE, VM_READ | VM_WRITE | VM_SHARED | VM_MAYSHARE);
	m.load(prog_load_store, prog_load_store_end);
	m.prepare().ARM_r1 = FREE;
	struct pt_regs &out = m.run();
	EXPECT_EQ(delivered.sig, SIGBUS);
	EXPECT_EQ(delivered.code, BUS_ADRERR);
	EXPECT_EQ(delivered.addr, FREE);
	EXPECT_EQ(out.ARM_pc, SIGNAL_EXIT);
}

namespace {

struct copy_result {
	unsigned long copy, clear, atomic_copy;
};

} // namespace

// 64 bytes and more go through the pinned-page path: across a page
// boundary into a page not faulted in yet the whole copy lands; into a gap
// the count says how much did not.
OVTEST(user_memory, pinned_copies_and_clears)
{
	trap_scope scope;
	machine m;
	m.space().add(FREE, FREE + 4 * PAGE, VM_READ | VM_WRITE);
	static u8 src[600];
	for (unsigned i = 0; i < sizeof src; i++)
		src[i] = u8(i * 7 + 1);
	m.space().fault(FREE, FAULT_WRITE); // only the first page is there
	copy_result res = {};
	on_thread_stack([&] { res.copy = copy_to_user(user_ptr<void>(FREE + PAGE - 100), src, 300); });
	EXPECT_EQ(res.copy, 0ul);
	const u8 *p0 = static_cast<const u8 *>(page_address(m.space().page_at(FREE)));
	struct page *second = m.space().page_at(FREE + PAGE);
	ASSERT_TRUE(second != nullptr);
	const u8 *p1 = static_cast<const u8 *>(page_address(second));
	unsigned bad = 0;
	for (unsigned i = 0; i < 100; i++)
		bad += p0[PAGE - 100 + i] != src[i];
	for (unsigned i = 100; i < 300; i++)
		bad += p1[i - 100] != src[i];
	EXPECT_EQ(bad, 0u);

	// The area ends two pages later: the rest of the copy would land in a
	// gap; the clear's second half too (its first half lands).
	on_thread_stack([&] {
		res.copy = copy_to_user(user_ptr<void>(FREE + 4 * PAGE - 200), src, 500);
		res.clear = clear_user(user_ptr<void>(FREE + 4 * PAGE - 64), 128);
	});
	EXPECT_EQ(res.copy, 300ul);
	EXPECT_EQ(res.clear, 64ul);
	const u8 *p3 = static_cast<const u8 *>(page_address(m.space().page_at(FREE + 3 * PAGE)));
	bad = 0;
	for (unsigned i = 0; i < 136; i++)
		bad += p3[PAGE - 200 + i] != src[i];
	for (unsigned i = 136; i < 200; i++)
		bad += p3[PAGE - 200 + i] != 0;
	EXPECT_EQ(bad, 0u);

	// With page faults disabled a page not there yet is not faulted in.
	on_thread_stack([&] {
		pagefault_disable();
		res.atomic_copy = copy_to_user(user_ptr<void>(FREE + 2 * PAGE), src, 100);
		pagefault_enable();
	});
	EXPECT_EQ(res.atomic_copy, 100ul);
	EXPECT_TRUE(m.space().page_at(FREE + 2 * PAGE) == nullptr);
	EXPECT_EQ(delivered.count, 0u);
}
