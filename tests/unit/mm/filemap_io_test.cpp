// Reading files through the page cache: a read stops at the end of the
// file without copying the rest of the last page; reads within one page
// mark it accessed once; a fault past the end is SIGBUS; after 100 faults
// that missed, a fault reads nothing around it.
#include "ovtest.h"
#include "pagecache_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/string.h>
#include <ovrin/swap.h>
#include <ovrin/uio.h>
#include <ovrin/truncate.h>

using mmtest::cached_file;
using mmtest::file_byte;

namespace {

ssize_t read_at(cached_file &f, loff_t pos, void *buf, size_t len)
{
	struct kvec v = {buf, len};
	struct iov_iter it;
	iov_iter_kvec(&it, READ, &v, 1, len);
	struct kiocb kiocb = {.ki_filp = &f.file, .ki_pos = pos};
	ssize_t ret = generic_file_read_iter(&kiocb, &it);
	// The position moves by what was read.
	if (kiocb.ki_pos != pos + (ret > 0 ? ret : 0))
		return -1000;
	return ret;
}

u8 buffer[3 * PAGE_SIZE];

} // namespace

OVTEST(filemap_read, reads_stop_at_the_end_of_the_file)
{
	static const struct {
		const char *row;
		loff_t pos;
		size_t len;
		ssize_t result;
	} rows[] = {
		{"whole file and more", 0, 2 * PAGE_SIZE, 5000},
		{"across the end", 4000, 2000, 1000},
		{"at the end", 5000, 100, 0},
		{"past the end", 9000, 100, 0},
		{"inside", 10, 20, 20},
	};
	cached_file f(5000);
	for (const auto &r : rows) {
		t->context = r.row;
		memset(buffer, 0xee, sizeof buffer);
		EXPECT_EQ(read_at(f, r.pos, buffer, r.len), r.result);
		bool ok = true;
		for (ssize_t i = 0; i < r.result; i++)
			ok &= buffer[i] == file_byte(r.pos + i);
		EXPECT_TRUE(ok);
		// The zeros after the end in the last page are never copied.
		EXPECT_EQ(buffer[r.result], 0xee);
	}
	t->context = nullptr;
}

OVTEST(filemap_read, byte_by_byte_reads_mark_the_page_accessed_once)
{
	cached_file f(2 * PAGE_SIZE);
	for (loff_t pos = 0; pos < 64; pos++) {
		u8 b;
		ASSERT_EQ(read_at(f, pos, &b, 1), ssize_t(1));
		EXPECT_EQ(b, file_byte(pos));
	}
	lru_add_drain();
	struct page *page = find_get_page(&f.pages, 0);
	ASSERT_TRUE(page != nullptr);
	EXPECT_TRUE(PageReferenced(page));
	EXPECT_FALSE(PageActive(page));
	put_page(page);

	// A read that starts in a new page marks that one.
	u8 b;
	ASSERT_EQ(read_at(f, PAGE_SIZE, &b, 1), ssize_t(1));
	lru_add_drain();
	page = find_get_page(&f.pages, 1);
	ASSERT_TRUE(page != nullptr);
	EXPECT_TRUE(PageReferenced(page));
	put_page(page);
}

OVTEST(filemap_fault, past_the_end_is_sigbus_and_misses_stop_reading_around)
{
	cached_file f(200 * PAGE_SIZE + 10);
	struct vm_area_struct vma = {};
	vma.vm_file = &f.file;
	vma.vm_flags = VM_READ | VM_MAYREAD;
	auto fault = [&](unsigned long pgoff) {
		struct vm_fault vmf = {.vma = &vma, .gfp_mask = GFP_KERNEL, .pgoff = pgoff};
		vm_fault_t ret = filemap_fault(&vmf);
		if (ret & VM_FAULT_LOCKED) {
			unlock_page(vmf.page);
			put_page(vmf.page);
		}
		return ret;
	};
	EXPECT_EQ(fault(201), unsigned(VM_FAULT_SIGBUS));
	EXPECT_EQ(fault(300), unsigned(VM_FAULT_SIGBUS));
	// The last, partial page is inside.
	EXPECT_EQ(fault(200), unsigned(VM_FAULT_MAJOR | VM_FAULT_LOCKED));

	// Misses 2..100 still read a window of 32 pages around the page (the
	// cache emptied after each); the 101st reads only its page.
	for (unsigned long pgoff = 0; pgoff < 99; pgoff++) {
		truncate_inode_pages(&f.pages, 0);
		EXPECT_EQ(fault(pgoff), unsigned(VM_FAULT_MAJOR | VM_FAULT_LOCKED));
		EXPECT_EQ(f.pages.nrpages, 32UL);
	}
	EXPECT_EQ(f.file.f_ra.mmap_miss, 100u);
	truncate_inode_pages(&f.pages, 0);
	EXPECT_EQ(fault(150), unsigned(VM_FAULT_MAJOR | VM_FAULT_LOCKED));
	EXPECT_EQ(f.pages.nrpages, 1UL);
	// A hit in the cache is no major fault and earns a miss back.
	EXPECT_EQ(fault(150), unsigned(VM_FAULT_LOCKED));
	EXPECT_EQ(f.file.f_ra.mmap_miss, 100u);
}
