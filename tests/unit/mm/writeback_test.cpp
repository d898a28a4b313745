// Dirty pages and writeback passes: an integrity pass over a file whose
// pages are dirtied again as they are written still ends, a page the file
// system asks to keep active counts as written, and a failed write stops a
// background pass but not an integrity pass, which reports it.
#include "ovtest.h"
#include "pagecache_fixture.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/limits.h>
#include <ovrin/pagemap.h>
#include <ovrin/writeback.h>

using mmtest::cached_file;

namespace {

constexpr unsigned PAGES = 8;

enum how { REDIRTY, ACTIVATE, FAIL };
how writer_does;
unsigned writes;

int test_writepage(struct page *page, struct writeback_control *)
{
	writes++;
	switch (writer_does) {
	case REDIRTY:
		// Written, and dirtied again at once by a writer of the file.
		set_page_writeback(page);
		unlock_page(page);
		set_page_dirty(page);
		end_page_writeback(page);
		return 0;
	case ACTIVATE:
		return AOP_WRITEPAGE_ACTIVATE; // the page stays locked
	case FAIL:
		unlock_page(page);
		return -EIO;
	}
	return 0;
}

constexpr struct address_space_operations writable_aops = {
	.writepage = test_writepage,
	.readpage = cached_file::readpage,
	.set_page_dirty = __set_page_dirty_nobuffers,
};

} // namespace

OVTEST(writeback, passes_end_and_count_what_the_file_system_says)
{
	static const struct {
		const char *row;
		how does;
		enum writeback_sync_modes mode;
		unsigned writes;
		int result;
		bool dirty_after;
	} rows[] = {
		{"integrity pass over a file kept dirty", REDIRTY, WB_SYNC_ALL, PAGES, 0, true},
		{"kept active: a success", ACTIVATE, WB_SYNC_ALL, PAGES, 0, false},
		{"integrity pass goes on after an error", FAIL, WB_SYNC_ALL, PAGES, -EIO, false},
		{"background pass stops at an error", FAIL, WB_SYNC_NONE, 1, -EIO, false},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		cached_file f(PAGES * PAGE_SIZE);
		f.pages.a_ops = &writable_aops;
		struct page *pages[PAGES];
		for (unsigned i = 0; i < PAGES; i++) {
			pages[i] = read_mapping_page(&f.pages, i, nullptr);
			ASSERT_TRUE(!IS_ERR(pages[i]));
			set_page_dirty_lock(pages[i]);
		}
		writer_does = r.does;
		writes = 0;
		struct writeback_control wbc = {
			.nr_to_write = LONG_MAX, .range_start = 0, .range_end = LLONG_MAX, .sync_mode = r.mode};
		EXPECT_EQ(do_writepages(&f.pages, &wbc), r.result);
		EXPECT_EQ(writes, r.writes);
		unsigned locked = 0;
		for (unsigned i = 0; i < PAGES; i++) {
			locked += PageLocked(pages[i]);
			if (i < r.writes)
				EXPECT_EQ(PageDirty(pages[i]), r.dirty_after);
			put_page(pages[i]);
		}
		EXPECT_EQ(locked, 0u);
		EXPECT_EQ(filemap_check_errors(&f.pages), r.result);
		// Leave nothing dirty for the fixture's teardown.
		for (unsigned i = 0; i < PAGES; i++) {
			struct page *page = find_lock_page(&f.pages, i);
			if (page) {
				clear_page_dirty_for_io(page);
				unlock_page(page);
				put_page(page);
			}
		}
	}
	t->context = nullptr;
}
