// Page-cache and copy-on-write benchmarks: a read fault on cached file
// pages (each fault maps its neighbours too), a copy-on-write fault after
// fork, the copy and teardown of a small address space (the memory side
// of fork, exit and wait), and a cached 64 KiB read, per byte.
#include "bench.h"
#include "../unit/mm/pagecache_fixture.h"
#include "../unit/mm/user_mm.h"

#include <ovrin/dcache.h>
#include <ovrin/file.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/pagemap.h>
#include <ovrin/sched_mm.h>
#include <ovrin/swap.h>
#include <ovrin/uio.h>

namespace {

constexpr unsigned long P = PAGE_SIZE;
constexpr unsigned long AREA = 0x10000000;

void read_whole(mmtest::cached_file &f, void *buf, size_t len)
{
	struct kvec v = {buf, len};
	struct iov_iter it;
	iov_iter_kvec(&it, READ, &v, 1, len);
	struct kiocb kiocb = {.ki_filp = &f.file, .ki_pos = 0};
	ovbench_keep(generic_file_read_iter(&kiocb, &it));
}

vm_fault_t fault_in(struct mm_struct *mm, unsigned long addr, unsigned int flags)
{
	mmap_read_lock(mm);
	vm_fault_t ret = handle_mm_fault(find_vma(mm, addr), addr, flags, nullptr);
	mmap_read_unlock(mm);
	return ret;
}

u8 buffer[64 * 1024];

} // namespace

OVTEST(bench, page_cache_read_fault_with_fault_around)
{
	constexpr unsigned long PAGES = 256;
	mmtest::cached_file f(PAGES * P);
	read_whole(f, buffer, sizeof buffer); // the first 16 pages...
	for (unsigned long i = 16; i < PAGES; i++) {
		struct page *page = read_mapping_page(&f.pages, i, nullptr);
		put_page(page);
	}
	atomic_long_set(&f.file.f_count, 1);
	// A first mapping of the file leaves every page clean in the data
	// cache, as a file mapped before would be.
	for (int pass = 0; pass < 2; pass++) {
		mmtest::user_mm um;
		struct vm_area_struct *vma = um.add(AREA, AREA + PAGES * P, VM_READ, &generic_file_vm_ops);
		vma->vm_file = get_file(&f.file);
		vma->vm_pgoff = 0;
		// Each fault maps the 16 pages of its 64 KiB window.
		unsigned faults = 0;
		if (pass)
			ovbench_start();
		for (unsigned long a = AREA; a < AREA + PAGES * P; a += 16 * P) {
			um.fault(a, 0);
			faults++;
		}
		if (pass)
			ovbench_stop("mm.pagecache_read_fault_around_16", faults, "fault");
		ovbench_keep(faults);
		um.exit();
	}
}

OVTEST(bench, copy_on_write_fault)
{
	constexpr unsigned long PAGES = 64;
	mmtest::user_mm um;
	um.add(AREA, AREA + PAGES * P, VM_READ | VM_WRITE);
	for (unsigned long i = 0; i < PAGES; i++)
		um.fault(AREA + i * P, FAULT_WRITE);
	lru_add_drain();
	struct mm_struct *child = dup_mm(nullptr, um.mm());
	ovbench_start();
	for (unsigned long i = 0; i < PAGES; i++)
		fault_in(child, AREA + i * P, FAULT_WRITE);
	ovbench_stop("mm.cow_fault", PAGES, "fault");
	mmput(child);
}

OVTEST(bench, small_space_fork_and_exit)
{
	// A small program's space: text, data, heap and stack areas with a
	// few pages each.
	constexpr unsigned ROUNDS = 20;
	mmtest::user_mm um;
	static const struct {
		unsigned long start, pages, flags;
	} areas[] = {
		{0x8000, 8, VM_READ | VM_EXEC},
		{0x20000, 4, VM_READ | VM_WRITE},
		{0x30000, 8, VM_READ | VM_WRITE},
		{0xbe000000, 4, VM_READ | VM_WRITE | VM_GROWSDOWN},
	};
	for (const auto &a : areas) {
		um.add(a.start, a.start + a.pages * P, a.flags);
		for (unsigned long i = 0; i < a.pages; i++)
			um.fault(a.start + i * P, (a.flags & VM_WRITE) ? FAULT_WRITE : 0);
	}
	lru_add_drain();
	ovbench_start();
	for (unsigned r = 0; r < ROUNDS; r++) {
		struct mm_struct *child = dup_mm(nullptr, um.mm());
		mmput(child);
	}
	ovbench_stop("mm.small_space_fork_exit", ROUNDS, "round");
}

OVTEST(bench, cached_read_64k)
{
	constexpr unsigned ROUNDS = 10;
	mmtest::cached_file f(sizeof buffer);
	read_whole(f, buffer, sizeof buffer);
	ovbench_start();
	for (unsigned r = 0; r < ROUNDS; r++)
		read_whole(f, buffer, sizeof buffer);
	ovbench_stop("mm.cached_read_64k", ROUNDS * sizeof buffer, "byte");
}
