// Page faults of user areas: anonymous reads and writes, shared anonymous
// and inaccessible areas, fault-around through an area's map_pages and its
// limits, the fault-around size rule, a fault that loses its race, a retry
// counted once, the access bits of a present entry (and the dirty bit an
// unmap hands on), the report of a corrupt entry with its rate limit, the
// file system's say in a first shared write (page_mkwrite) and the retry
// after it, and a fault whose operation made the private copy itself.
#include "ovtest.h"
#include "../fs/debugfs_fixture.h"
#include "user_mm.h"
#include "../arch/arm/kernel/trap_fixture.h"
#include "../kernel/time/pass_time.h"

#include <asm/fault.h>
#include <ovrin/backing-dev.h>
#include <ovrin/debugfs.h>
#include <ovrin/sprintf.h>
#include <ovrin/highmem.h>
#include <ovrin/jiffies.h>
#include <ovrin/libfs.h>
#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/panic.h>
#include <ovrin/sched.h>
#include <ovrin/rmap.h>
#include <ovrin/signal.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/writeback.h>

using mmtest::script;
using mmtest::user_mm;

namespace {

constexpr unsigned long P = PAGE_SIZE;
constexpr unsigned long BASE = 0x10000000;
constexpr unsigned long RW = VM_READ | VM_WRITE;

struct fault_counts {
	unsigned long min, maj;
	fault_counts() : min(get_current()->min_flt), maj(get_current()->maj_flt) {}
	unsigned long minor() const { return get_current()->min_flt - min; }
	unsigned long major() const { return get_current()->maj_flt - maj; }
};

} // namespace

OVTEST(fault_core, anonymous_read_maps_the_zero_page_and_a_write_a_zeroed_page)
{
	user_mm um;
	um.add(BASE, BASE + 4 * P, RW);
	fault_counts counts;
	EXPECT_EQ(um.fault(BASE, 0), 0u);
	pte_t pte = um.pte(BASE);
	EXPECT_EQ(pte_pfn(pte), zero_pfn);
	EXPECT_FALSE(pte_write(pte));
	EXPECT_TRUE(pte_young(pte));
	EXPECT_EQ(get_mm_counter(um.mm(), MM_ANONPAGES), 0ul);
	EXPECT_EQ(counts.minor(), 1ul);

	// A dirty page freed just before: the fault must not show its bytes.
	struct page *dirty = alloc_page(GFP_HIGHUSER_MOVABLE);
	memset(page_address(dirty), 0xa5, P);
	__free_page(dirty);
	EXPECT_EQ(um.fault(BASE + P, FAULT_WRITE), 0u);
	pte = um.pte(BASE + P);
	EXPECT_TRUE(pte_write(pte));
	EXPECT_TRUE(pte_dirty(pte));
	struct page *page = pfn_to_page(pte_pfn(pte));
	const u8 *bytes = static_cast<const u8 *>(page_address(page));
	unsigned nonzero = 0;
	for (unsigned long i = 0; i < P; i++)
		nonzero += bytes[i] != 0;
	EXPECT_EQ(nonzero, 0u);
	EXPECT_TRUE(PageAnon(page));
	EXPECT_EQ(get_mm_counter(um.mm(), MM_ANONPAGES), 1ul);
	EXPECT_EQ(counts.minor(), 2ul);

	// An address space the reaper tore down answers SIGBUS.
	set_bit(MMFLAG_UNSTABLE, &um.mm()->flags);
	EXPECT_EQ(um.fault(BASE + 2 * P, 0), unsigned(VM_FAULT_SIGBUS));
	EXPECT_EQ(um.fault(BASE + 3 * P, FAULT_WRITE), unsigned(VM_FAULT_SIGBUS));
	EXPECT_FALSE(pte_present(um.pte(BASE + 3 * P)));
	clear_bit(MMFLAG_UNSTABLE, &um.mm()->flags);
}

// From user mode: a shared area without operations has nothing to map
// (SIGBUS); an area without access is refused before the core runs.
OVTEST(fault_core, shared_anonymous_without_operations_and_no_access)
{
	static const struct {
		const char *row;
		unsigned long flags;
		int sig, code;
	} rows[] = {
		{"shared, no operations", VM_READ | VM_WRITE | VM_SHARED | VM_MAYSHARE, SIGBUS, BUS_ADRERR},
		{"no access", VM_NONE, SIGSEGV, SEGV_ACCERR},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		trap_scope scope;
		user_mm um;
		um.add(BASE, BASE + P, r.flags);
		struct svc_pt_regs f = make_frame(USR_MODE, 0x8000);
		do_DataAbort(BASE + 8, 0x7, &f.regs);
		EXPECT_EQ(queued_signal().sig, r.sig);
		EXPECT_EQ(queued_signal().code, r.code);
		EXPECT_EQ(queued_signal().addr, BASE + 8);
		EXPECT_FALSE(pte_present(um.pte(BASE)));
	}
}

namespace {

struct around_record {
	unsigned calls;
	unsigned long start, end;
} around;

// Maps the file page at every offset of the window, as the page cache's
// map_pages does for cached pages: the table stays mapped and locked at
// the last entry.
void map_every_page(struct vm_fault *vmf, unsigned long start, unsigned long end)
{
	around.calls++;
	around.start = start;
	around.end = end;
	struct page *page = script.page;
	unsigned long last = start;
	for (unsigned long pgoff = start; pgoff <= end; pgoff++) {
		vmf->address += (pgoff - last) << PAGE_SHIFT;
		if (vmf->pte)
			vmf->pte += pgoff - last;
		last = pgoff;
		get_page(page);
		if (alloc_set_pte(vmf, page))
			put_page(page);
	}
}

const struct vm_operations_struct around_ops = {
	.fault = mmtest::scripted_fault,
	.map_pages = map_every_page,
};

} // namespace

OVTEST(fault_core, fault_around_stays_in_the_area_and_the_table)
{
	EXPECT_EQ(fault_around_bytes, 65536ul);
	{
		t->context = "window start below the area";
		user_mm um;
		script.page = um.file_page();
		um.add(BASE + 3 * P, BASE + 40 * P, VM_READ, &around_ops);
		around = {};
		EXPECT_EQ(um.fault(BASE + 5 * P, 0), unsigned(VM_FAULT_NOPAGE));
		EXPECT_EQ(around.calls, 1u);
		EXPECT_EQ(around.start, 0ul);
		EXPECT_EQ(around.end, 15ul);
		EXPECT_EQ(mmtest::present_entries(um, BASE, BASE + 3 * P), 0ul);
		EXPECT_EQ(mmtest::present_entries(um, BASE + 3 * P, BASE + 19 * P), 16ul);
		EXPECT_FALSE(pte_present(um.pte(BASE + 19 * P)));
		EXPECT_EQ(script.calls, 0u); // nothing left for the fault operation
		script.page = nullptr;
	}
	{
		t->context = "window past the table's end";
		constexpr unsigned long B = BASE + PGDIR_SIZE;
		user_mm um;
		script.page = um.file_page();
		um.add(B - 4 * P, B + 20 * P, VM_READ, &around_ops);
		around = {};
		EXPECT_EQ(um.fault(B - 2 * P, 0), unsigned(VM_FAULT_NOPAGE));
		EXPECT_EQ(around.start, 0ul);
		EXPECT_EQ(around.end, 3ul);
		EXPECT_EQ(mmtest::present_entries(um, B - 4 * P, B), 4ul);
		EXPECT_TRUE(pmd_none(pmd_offset(um.mm(), B)));
		script.page = nullptr;
	}
	{
		t->context = "switched off";
		user_mm um;
		fault_around_bytes = PAGE_SIZE;
		um.add(BASE, BASE + 16 * P, VM_READ, &around_ops);
		around = {};
		EXPECT_EQ(um.fault(BASE + 5 * P, 0), 0u);
		EXPECT_EQ(around.calls, 0u);
		EXPECT_EQ(script.calls, 1u);
		EXPECT_EQ(mmtest::present_entries(um, BASE, BASE + 16 * P), 1ul);
		fault_around_bytes = 65536;
	}
}

OVTEST(fault_core, fault_around_size_rule)
{
	debugfstest::mount m;
	fault_around_debugfs();
	struct kstat st;
	ASSERT_EQ(m.stat("fault_around_bytes", &st), 0);
	EXPECT_EQ(st.mode, umode_t(S_IFREG | 0644));
	static const struct {
		const char *write;
		long result;
		const char *stored;
	} rows[] = {
		{"4096", 4, "4096\n"},						// one page: off
		{"100", 3, "4096\n"},						// less than a page: off too
		{"100000", 6, "65536\n"},					// rounded down to a power of two
		{"2101247", 7, "2097152\n"}, {"2101248", -EINVAL, "2097152\n"}, // 513 pages: refused, unchanged
	};
	for (const auto &r : rows) {
		EXPECT_EQ(m.write("fault_around_bytes", r.write), r.result);
		char text[32];
		EXPECT_EQ(m.read("fault_around_bytes", text, sizeof(text)), long(strlen(r.stored)));
		EXPECT_STREQ(text, r.stored);
	}
	fault_around_bytes = 65536;
	debugfs_lookup_and_remove("fault_around_bytes", nullptr);
}

namespace {

// Another fault of the same page wins while this one is in the file's
// fault operation.  It maps and counts its page as a real fault would, so
// that the teardown's uncounting balances.
void win_the_race(struct vm_fault *vmf)
{
	struct page *other = alloc_page(GFP_KERNEL | __GFP_ZERO);
	spinlock_t *ptl;
	pte_t *pte = pte_offset_map_lock(vmf->vma->vm_mm, vmf->pmd, vmf->address, &ptl);
	page_add_file_rmap(other, false);
	inc_mm_counter(vmf->vma->vm_mm, MM_FILEPAGES);
	set_pte_at(vmf->vma->vm_mm, vmf->address, pte, mk_pte(other, vmf->vma->vm_page_prot));
	pte_unmap_unlock(pte, ptl);
}

} // namespace

OVTEST(fault_core, a_fault_that_lost_its_race_backs_out)
{
	user_mm um;
	um.add(BASE, BASE + 4 * P, VM_READ, &mmtest::scripted_ops);
	um.fault(BASE + P, 0); // the table exists from here on
	script.on_fault = win_the_race;
	int refs = page_ref_count(um.file_page());
	EXPECT_EQ(um.fault(BASE, 0), unsigned(VM_FAULT_NOPAGE));
	EXPECT_EQ(page_ref_count(um.file_page()), refs); // its reference was given back
	EXPECT_NE(pte_pfn(um.pte(BASE)), page_to_pfn(um.file_page()));
	script.on_fault = nullptr;
	// The winner's page goes with the space.
	struct page *other = um.page_at(BASE);
	get_page(other);
	// Every page the space counted is uncounted once: no counter ends
	// below zero.
	ovtest_capture_start();
	um.exit();
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains("Bad rss-counter"));
	EXPECT_EQ(page_mapcount(other), 0);
	put_page(other);
}

OVTEST(fault_core, a_retried_fault_counts_once_as_major)
{
	user_mm um;
	um.add(BASE, BASE + 4 * P, VM_READ, &mmtest::scripted_ops);
	script.retry_once = true;
	fault_counts counts;
	EXPECT_EQ(um.fault(BASE, FAULT_ALLOW_RETRY), 0u);
	EXPECT_EQ(script.calls, 2u);
	EXPECT_EQ(counts.major(), 1ul);
	EXPECT_EQ(counts.minor(), 0ul);
}

// A write to a present writable entry that is not dirty yet only sets the
// access bits: the same page, now dirty and young.
OVTEST(fault_core, a_write_to_a_clean_writable_entry_dirties_it)
{
	user_mm um;
	um.add(BASE, BASE + 4 * P, RW | VM_SHARED | VM_MAYSHARE, &mmtest::scripted_ops);
	EXPECT_EQ(um.fault(BASE, 0), 0u);
	pte_t before = um.pte(BASE);
	EXPECT_TRUE(pte_write(before));
	EXPECT_FALSE(pte_dirty(before));
	EXPECT_EQ(um.fault(BASE, FAULT_WRITE), 0u);
	pte_t after = um.pte(BASE);
	EXPECT_TRUE(pte_dirty(after));
	EXPECT_EQ(pte_pfn(after), pte_pfn(before));
	EXPECT_EQ(script.calls, 1u);
	// Only the entry knows the page was written: unmapping hands that on
	// to the page, or the file would lose the bytes.
	struct page *page = um.page_at(BASE);
	ASSERT_TRUE(page != nullptr);
	EXPECT_FALSE(PageDirty(page));
	EXPECT_EQ(vm_munmap(BASE, 4 * P), 0);
	EXPECT_TRUE(PageDirty(page));
	ClearPageDirty(page);
}

OVTEST(fault_core, bad_page_map_report_and_its_rate_limit)
{
	const unsigned long saved_taint = tainted_mask;
	user_mm um;
	struct vm_area_struct *vma = um.add(BASE, BASE + 2 * P, RW);
	EXPECT_EQ(um.fault(BASE, 0), 0u);
	// An entry whose frame has no descriptor.
	const pte_t bad = ((highest_memmap_pfn + 1) << PAGE_SHIFT) | 0x383;
	ovtest_capture_start();
	EXPECT_TRUE(vm_normal_page(vma, BASE, bad) == nullptr);
	ovtest_capture_stop();
	char line[96];
	snprintf(line, sizeof line, "BUG: Bad page map in process swapper  pte:%08x pmd:%08x\n", bad,
		 pmd_offset(um.mm(), BASE)[0]);
	EXPECT_LOGGED(line);
	EXPECT_LOGGED("addr:");
	EXPECT_TRUE(tainted_mask & (1UL << TAINT_BAD_PAGE));

	// 60 a minute, this one included: the rest are counted, and the first
	// after the minute says how many were not shown.
	unsigned shown = 0;
	for (int i = 0; i < 63; i++) {
		ovtest_capture_start();
		print_bad_pte(vma, BASE, bad, nullptr);
		ovtest_capture_stop();
		shown += ovtest_captured_contains("BUG: Bad page map in");
	}
	EXPECT_EQ(shown, 59u);
	time_test::pass_jiffies(60 * HZ);
	ovtest_capture_start();
	print_bad_pte(vma, BASE, bad, nullptr);
	ovtest_capture_stop();
	EXPECT_LOGGED("BUG: Bad page map: 4 messages suppressed\n");
	EXPECT_LOGGED("BUG: Bad page map in process");
	tainted_mask = saved_taint;
}

// The report names the area's handlers: its fault operation, its file's
// mmap and the file's readpage.
OVTEST(fault_core, bad_page_map_report_names_the_handlers)
{
	const unsigned long saved_taint = tainted_mask;
	static const struct file_operations fops = {.mmap = generic_file_mmap};
	static const struct address_space_operations aops = {.readpage = simple_readpage};
	static struct address_space pages;
	static struct file file;
	pages.a_ops = &aops;
	file.f_op = &fops;
	file.f_mapping = &pages;
	user_mm um;
	struct vm_area_struct *vma = um.add(BASE, BASE + P, VM_READ, &generic_file_vm_ops);
	ASSERT_TRUE(vma != nullptr);
	vma->vm_file = &file; // for the report only: the area is not in the file's tree
	time_test::pass_jiffies(61 * HZ);
	ovtest_capture_start();
	print_bad_pte(vma, BASE, 0x383, nullptr);
	ovtest_capture_stop();
	vma->vm_file = nullptr;
	EXPECT_LOGGED("fault:filemap_fault mmap:generic_file_mmap readpage:simple_readpage\n");
	tainted_mask = saved_taint;
}

// 60 reports a window: the window starts at the first report after the
// last one ended, however few that one printed.
OVTEST(fault_core, bad_page_map_window_restarts_after_a_quiet_minute)
{
	const unsigned long saved_taint = tainted_mask;
	user_mm um;
	struct vm_area_struct *vma = um.add(BASE, BASE + P, RW);
	auto reports = [&](unsigned n) {
		unsigned shown = 0;
		for (unsigned i = 0; i < n; i++) {
			ovtest_capture_start();
			print_bad_pte(vma, BASE, 0x383, nullptr);
			ovtest_capture_stop();
			shown += ovtest_captured_contains("BUG: Bad page map in");
		}
		return shown;
	};
	time_test::pass_jiffies(61 * HZ);
	EXPECT_EQ(reports(1), 1u);
	// A minute later a burst: its own window of 60.
	time_test::pass_jiffies(61 * HZ);
	EXPECT_EQ(reports(100), 60u);
	time_test::pass_jiffies(30 * HZ);
	EXPECT_EQ(reports(5), 0u);
	time_test::pass_jiffies(31 * HZ);
	ovtest_capture_start();
	print_bad_pte(vma, BASE, 0x383, nullptr);
	ovtest_capture_stop();
	EXPECT_LOGGED("BUG: Bad page map: 45 messages suppressed\n");
	tainted_mask = saved_taint;
}

namespace {

// A shared file area whose page the file system wants told of a first
// write (page_mkwrite), answering what the test says.
enum class mkwrite_answer { locked, unlocked, truncated, sigbus };
mkwrite_answer mkwrite_says;
unsigned mkwrite_calls;

vm_fault_t scripted_mkwrite(struct vm_fault *vmf)
{
	mkwrite_calls++;
	switch (mkwrite_says) {
	case mkwrite_answer::locked:
		lock_page(vmf->page);
		return VM_FAULT_LOCKED;
	case mkwrite_answer::unlocked:
		return 0;
	case mkwrite_answer::truncated:
		// Truncation took the page out of the file meanwhile.
		vmf->page->mapping = nullptr;
		return 0;
	case mkwrite_answer::sigbus:
		return VM_FAULT_SIGBUS;
	}
	return 0;
}

const struct vm_operations_struct mkwrite_ops = {
	.fault = mmtest::scripted_fault,
	.page_mkwrite = scripted_mkwrite,
};

const struct address_space_operations dirtying_aops = {
	.set_page_dirty = __set_page_dirty_no_writeback,
};

// A shared writable area of the scripted file at BASE whose page belongs
// to the file, clean.
struct vm_area_struct *shared_file_area(user_mm &um)
{
	struct file *file = mmtest::open_scripted_file(FMODE_READ | FMODE_WRITE);
	mmtest::fixture_file.pages.a_ops = &dirtying_aops;
	struct vm_area_struct *vma = um.add(BASE, BASE + P, RW | VM_SHARED | VM_MAYSHARE, &mkwrite_ops, file);
	struct page *page = um.file_page();
	page->mapping = &mmtest::fixture_file.pages;
	page->index = 0;
	ClearPageDirty(page);
	mkwrite_calls = 0;
	return vma;
}

void release_file_page(user_mm &um)
{
	struct page *page = um.file_page();
	page->mapping = nullptr;
	ClearPageDirty(page);
}

} // namespace

// A first write to a shared file page asks the file system first: what
// it answers decides whether the page is mapped.  A page that lost its
// file meanwhile (truncated) is not mapped, and the fault is given up
// for the program to take again; a failure is the fault's result.
OVTEST(fault_core, page_mkwrite_decides_the_shared_write)
{
	static const struct {
		const char *name;
		mkwrite_answer says;
		vm_fault_t result;
		bool mapped;
	} rows[] = {
		{"locked", mkwrite_answer::locked, 0, true},
		{"unlocked", mkwrite_answer::unlocked, 0, true},
		{"truncated meanwhile", mkwrite_answer::truncated, 0, false},
		{"failed", mkwrite_answer::sigbus, VM_FAULT_SIGBUS, false},
	};
	for (const auto &r : rows) {
		t->context = r.name;
		user_mm um;
		shared_file_area(um);
		mkwrite_says = r.says;
		struct page *page = um.file_page();
		int count = page_count(page);
		EXPECT_EQ(um.fault(BASE, FAULT_WRITE), r.result);
		EXPECT_EQ(mkwrite_calls, 1u);
		pte_t pte = um.pte(BASE);
		EXPECT_EQ(pte_present(pte), r.mapped);
		EXPECT_EQ(PageDirty(page), r.mapped);
		EXPECT_FALSE(PageLocked(page));
		// Mapped, the entry holds the reference the fault took; else none.
		EXPECT_EQ(page_count(page), count + (r.mapped ? 1 : 0));
		if (r.mapped)
			EXPECT_TRUE(pte_dirty(pte) && pte_write(pte));
		um.exit();
		release_file_page(um);
	}
	t->context = nullptr;
}

// Having dirtied a shared page, a fault that may be retried drops the
// address-space lock to let the writer be throttled, and asks for the
// retry; the page is mapped already.  Once tried, or when it may not
// wait, the lock stays; so it does for a file whose device does no
// writeback (a memory file's), which never throttles its writers.
OVTEST(fault_core, a_shared_write_fault_retries_after_dirtying)
{
	static const struct {
		const char *name;
		unsigned int flags;
		bool writeback;
		bool retry;
	} rows[] = {
		{"may retry", FAULT_ALLOW_RETRY | FAULT_KILLABLE, true, true},
		{"tried already", FAULT_ALLOW_RETRY | FAULT_TRIED, true, false},
		{"may not wait", FAULT_ALLOW_RETRY | FAULT_RETRY_NOWAIT, true, false},
		{"may not retry", 0, true, false},
		{"no writeback to wait for", FAULT_ALLOW_RETRY | FAULT_KILLABLE, false, false},
	};
	// The file's device; the writer stays far from its next throttling look.
	struct backing_dev_info bdi {};
	bdi_init(&bdi);
	struct super_block sb {};
	sb.s_bdi = &bdi;
	int saved_pause = current->nr_dirtied_pause;
	current->nr_dirtied_pause = INT_MAX;
	for (const auto &r : rows) {
		t->context = r.name;
		bdi.capabilities = r.writeback ? BDI_CAP_WRITEBACK : 0;
		user_mm um;
		struct vm_area_struct *vma = shared_file_area(um);
		mmtest::fixture_file.inode.i_sb = &sb;
		mmtest::fixture_file.pages.host = &mmtest::fixture_file.inode;
		mkwrite_says = mkwrite_answer::locked;
		mmap_read_lock(um.mm());
		vm_fault_t ret = handle_mm_fault(vma, BASE, FAULT_WRITE | r.flags, nullptr);
		EXPECT_EQ(!!(ret & VM_FAULT_RETRY), r.retry);
		// Held or not: only a free lock can be taken for writing.
		bool free = down_write_trylock(&um.mm()->mmap_lock);
		EXPECT_EQ(free, r.retry);
		if (free)
			mmap_write_unlock(um.mm());
		else
			mmap_read_unlock(um.mm());
		EXPECT_TRUE(pte_present(um.pte(BASE)));
		EXPECT_TRUE(PageDirty(um.file_page()));
		EXPECT_FALSE(PageLocked(um.file_page()));
		um.exit();
		release_file_page(um);
	}
	t->context = nullptr;
	current->nr_dirtied_pause = saved_pause;
	del_timer_sync(&bdi.laptop_mode_wb_timer);
}

namespace {

// A fault operation that makes the private copy itself (as one that
// reads straight into it would) and maps it: it hands back no page.
void copy_done_by_the_file_system(struct vm_fault *vmf)
{
	void *kaddr = kmap_atomic(vmf->cow_page);
	memset(kaddr, 0xc5, PAGE_SIZE);
	kunmap_atomic(kaddr);
	__SetPageUptodate(vmf->cow_page);
	finish_fault(vmf);
}

} // namespace

// A private write fault whose operation reports the copy already made
// ("fault already copied") is done: the core neither copies from a page
// nor maps anything of its own.
OVTEST(fault_core, a_fault_that_made_its_own_copy_is_done)
{
	user_mm um;
	um.add(BASE, BASE + P, RW, &mmtest::scripted_ops);
	script.on_fault = copy_done_by_the_file_system;
	script.result = VM_FAULT_DONE_COW;
	int file_page_count = page_count(um.file_page());
	vm_fault_t ret = um.fault(BASE, FAULT_WRITE);
	EXPECT_FALSE(ret & VM_FAULT_ERROR);
	struct page *page = um.page_at(BASE);
	ASSERT_TRUE(page != nullptr);
	EXPECT_TRUE(page != um.file_page());
	EXPECT_TRUE(PageAnon(page));
	void *kaddr = kmap_atomic(page);
	EXPECT_EQ(static_cast<unsigned char *>(kaddr)[100], 0xc5);
	kunmap_atomic(kaddr);
	EXPECT_EQ(page_count(um.file_page()), file_page_count);
	EXPECT_EQ(script.calls, 1u);
}
