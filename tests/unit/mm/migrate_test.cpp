// Page migration: mapped anonymous pages move with their contents and the
// write permission their entries had; a page freed after isolation counts
// as moved; no target stops the call with the rest still isolated; a busy
// page is retried for all ten passes; a dirty page-cache page without its
// own migratepage is written out first (only where the mode may wait);
// movable pages go through their owner; a fault on a page being copied
// waits for the copy.
#include "ovtest.h"
#include "pagecache_fixture.h"
#include "user_mm.h"
#include "../kernel/actors.h"

#include <ovrin/completion.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/highmem.h>
#include <ovrin/migrate.h>
#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/pgtable.h>
#include <ovrin/string.h>
#include <ovrin/swap.h>
#include <ovrin/vmstat.h>
#include <ovrin/writeback.h>

using mmtest::cached_file;
using mmtest::user_mm;

namespace {

constexpr unsigned long P = PAGE_SIZE;
constexpr unsigned long BASE = 0x10000000;
constexpr unsigned long RW = VM_READ | VM_WRITE;

// The targets migrate_pages asks for and gives back.
struct target_calls {
	bool none; // every request fails
	unsigned gets, puts;
	struct page *last;
};
target_calls tc;

struct page *get_target(struct page *, unsigned long)
{
	tc.gets++;
	if (tc.none)
		return nullptr;
	tc.last = alloc_page(GFP_HIGHUSER_MOVABLE);
	return tc.last;
}

void put_target(struct page *page, unsigned long)
{
	tc.puts++;
	__free_page(page);
}

// An LRU page taken off its list as compaction takes it.
bool isolate(struct page *page, struct list_head *list)
{
	lru_add_drain();
	if (isolate_lru_page(page))
		return false;
	mod_node_page_state(page_pgdat(page), (enum node_stat_item)(NR_ISOLATED_ANON + page_is_file_lru(page)), 1);
	list_add_tail(&page->lru, list);
	return true;
}

void fill(struct page *page, u8 seed)
{
	u8 *p = static_cast<u8 *>(kmap(page));
	for (unsigned i = 0; i < P; i++)
		p[i] = u8(seed + i * 3);
	kunmap(page);
}

bool holds(struct page *page, u8 seed)
{
	const u8 *p = static_cast<const u8 *>(kmap(page));
	bool ok = true;
	for (unsigned i = 0; i < P && ok; i++)
		ok = p[i] == u8(seed + i * 3);
	kunmap(page);
	return ok;
}

unsigned long events(enum vm_event_item item)
{
	static unsigned long ev[NR_VM_EVENT_ITEMS];
	all_vm_events(ev);
	return ev[item];
}

unsigned long isolated_anon()
{
	return global_node_page_state(NR_ISOLATED_ANON);
}

unsigned list_length(struct list_head *l)
{
	unsigned n = 0;
	struct list_head *pos;
	list_for_each(pos, l)
		n++;
	return n;
}

} // namespace

// The entry of a writable page stays writable; one that was read-only (a
// copy-on-write share, or an area made read-only) stays read-only, even
// where the area allows writing.
OVTEST(migrate, mapped_anonymous_pages_keep_contents_and_permissions)
{
	struct row {
		const char *name;
		bool wrprotect; // the entry read-only before the move
		bool area_ro;	// the area read-only too
		bool writable;	// the entry after the move
	} rows[] = {
		{"writable private page", false, false, true},
		{"copy-on-write share in a writable area", true, false, false},
		{"read-only area", true, true, false},
	};
	for (const row &r : rows) {
		t->context = r.name;
		user_mm um;
		struct vm_area_struct *vma = um.add(BASE, BASE + 2 * P, RW);
		ASSERT_EQ(um.fault(BASE + P, FAULT_WRITE), 0u);
		struct page *old = um.page_at(BASE + P);
		ASSERT_TRUE(old != nullptr);
		fill(old, 0x31);
		if (r.area_ro) {
			vma->vm_flags &= ~(VM_WRITE | VM_MAYWRITE);
			vma->vm_page_prot = vm_get_page_prot(vma->vm_flags);
		}
		if (r.wrprotect) {
			pmd_t *pmd = pmd_offset(um.mm(), BASE + P);
			pte_t *ptep = pte_offset_map(pmd, BASE + P);
			ptep_set_wrprotect(um.mm(), BASE + P, ptep);
			pte_unmap(ptep);
		}
		unsigned long ok = events(PGMIGRATE_SUCCESS), iso = isolated_anon();
		unsigned long index = old->index;
		void *anon = old->mapping;
		LIST_HEAD(list);
		ASSERT_TRUE(isolate(old, &list));
		tc = {};
		EXPECT_EQ(migrate_pages(&list, get_target, put_target, 0, MIGRATE_SYNC_LIGHT, MR_COMPACTION), 0);
		EXPECT_TRUE(list_empty(&list));
		struct page *moved = um.page_at(BASE + P);
		EXPECT_TRUE(moved == tc.last && moved != old);
		ASSERT_TRUE(moved != nullptr);
		EXPECT_TRUE(holds(moved, 0x31));
		EXPECT_EQ(pte_write(um.pte(BASE + P)), r.writable);
		EXPECT_FALSE(pte_young(um.pte(BASE + P)));
		EXPECT_EQ(page_mapcount(moved), 1);
		EXPECT_EQ(moved->index, index);
		EXPECT_EQ(static_cast<void *>(moved->mapping), anon);
		EXPECT_FALSE(PageLocked(moved));
		EXPECT_EQ(page_ref_count(old), 0); // freed
		EXPECT_EQ(tc.gets, 1u);
		EXPECT_EQ(tc.puts, 0u);
		EXPECT_EQ(events(PGMIGRATE_SUCCESS), ok + 1);
		EXPECT_EQ(isolated_anon(), iso);
		lru_add_drain();
		EXPECT_TRUE(PageLRU(moved));
		EXPECT_EQ(page_ref_count(moved), 1); // its mapping's
	}
	t->context = nullptr;
}

// A page its owner freed after isolation is done with: counted as moved,
// without a target.
OVTEST(migrate, a_page_freed_after_isolation_counts_as_migrated)
{
	struct page *page = alloc_page(GFP_HIGHUSER_MOVABLE);
	ASSERT_TRUE(page != nullptr);
	SetPageActive(page);
	lru_cache_add(page);
	LIST_HEAD(list);
	ASSERT_TRUE(isolate(page, &list));
	put_page(page); // the owner lets go: the isolation holds the last reference
	unsigned long ok = events(PGMIGRATE_SUCCESS), fail = events(PGMIGRATE_FAIL);
	tc = {};
	EXPECT_EQ(migrate_pages(&list, get_target, put_target, 0, MIGRATE_ASYNC, MR_COMPACTION), 0);
	EXPECT_TRUE(list_empty(&list));
	EXPECT_EQ(tc.gets, 0u);
	EXPECT_EQ(page_ref_count(page), 0);
	EXPECT_EQ(events(PGMIGRATE_SUCCESS), ok + 1);
	EXPECT_EQ(events(PGMIGRATE_FAIL), fail);
}

// Without a target page the call ends at once with -ENOMEM; every page
// stays isolated and mapped where it was, for the caller to put back.
// A page with an extra reference fails every one of the ten passes (each
// with a target of its own, given back) and comes back mapped.
OVTEST(migrate, no_target_and_a_busy_page)
{
	user_mm um;
	um.add(BASE, BASE + 4 * P, RW);
	struct page *pages[3];
	LIST_HEAD(list);
	unsigned long iso = isolated_anon();
	for (unsigned i = 0; i < 3; i++) {
		ASSERT_EQ(um.fault(BASE + i * P, FAULT_WRITE), 0u);
		pages[i] = um.page_at(BASE + i * P);
		ASSERT_TRUE(isolate(pages[i], &list));
	}
	unsigned long fail = events(PGMIGRATE_FAIL);
	tc = {true, 0, 0, nullptr};
	EXPECT_EQ(migrate_pages(&list, get_target, put_target, 0, MIGRATE_SYNC, MR_COMPACTION), -ENOMEM);
	EXPECT_EQ(tc.gets, 1u);
	EXPECT_EQ(list_length(&list), 3u);
	EXPECT_EQ(events(PGMIGRATE_FAIL), fail + 1);
	EXPECT_EQ(isolated_anon(), iso + 3);
	for (unsigned i = 0; i < 3; i++) {
		EXPECT_TRUE(um.page_at(BASE + i * P) == pages[i]);
		EXPECT_FALSE(PageLRU(pages[i]));
		EXPECT_FALSE(PageLocked(pages[i]));
	}
	putback_movable_pages(&list);
	EXPECT_TRUE(list_empty(&list));
	EXPECT_EQ(isolated_anon(), iso);

	// The busy page.
	ASSERT_TRUE(isolate(pages[1], &list));
	get_page(pages[1]);
	fill(pages[1], 0x77);
	tc = {};
	fail = events(PGMIGRATE_FAIL);
	EXPECT_EQ(migrate_pages(&list, get_target, put_target, 0, MIGRATE_SYNC, MR_COMPACTION), 1);
	EXPECT_EQ(tc.gets, 10u);
	EXPECT_EQ(tc.puts, 10u);
	EXPECT_EQ(list_length(&list), 1u);
	EXPECT_EQ(events(PGMIGRATE_FAIL), fail + 1);
	EXPECT_TRUE(um.page_at(BASE + P) == pages[1]);
	EXPECT_TRUE(pte_write(um.pte(BASE + P)));
	EXPECT_TRUE(holds(pages[1], 0x77));
	EXPECT_FALSE(PageLocked(pages[1]));
	putback_movable_pages(&list);
	lru_add_drain();
	put_page(pages[1]);
	EXPECT_EQ(page_ref_count(pages[1]), 1);
}

namespace {

// A file whose pages are written out by a writepage that finishes at
// once, with no migratepage of its own.
unsigned writes;
bool reclaim_style; // every write asked for one page, for reclaim, not waiting

int quick_writepage(struct page *page, struct writeback_control *wbc)
{
	writes++;
	reclaim_style &= wbc->for_reclaim && wbc->nr_to_write == 1 && wbc->sync_mode == WB_SYNC_NONE;
	set_page_writeback(page);
	unlock_page(page);
	end_page_writeback(page);
	return 0;
}

constexpr struct address_space_operations written_aops = {
	.writepage = quick_writepage,
	.readpage = cached_file::readpage,
	.set_page_dirty = __set_page_dirty_nobuffers,
};

} // namespace

// In a mode that may wait, the dirty page is written out in one pass and
// moved clean in the next; asynchronous migration refuses it at once and
// puts it back.
OVTEST(migrate, dirty_page_cache_page_without_migratepage)
{
	struct row {
		enum migrate_mode mode;
		int result;
		unsigned writes;
	} rows[] = {
		{MIGRATE_SYNC, 0, 1},
		{MIGRATE_ASYNC, 1, 0},
		{MIGRATE_SYNC_LIGHT, 1, 0},
	};
	for (const row &r : rows) {
		t->context = r.mode == MIGRATE_SYNC ? "sync" : r.mode == MIGRATE_ASYNC ? "async" : "sync light";
		cached_file f(P);
		f.pages.a_ops = &written_aops;
		struct page *page = read_mapping_page(&f.pages, 0, nullptr);
		ASSERT_TRUE(!IS_ERR(page));
		set_page_dirty(page);
		LIST_HEAD(list);
		ASSERT_TRUE(isolate(page, &list));
		put_page(page); // the cache and the isolation hold it
		writes = 0;
		reclaim_style = true;
		tc = {};
		EXPECT_EQ(migrate_pages(&list, get_target, put_target, 0, r.mode, MR_COMPACTION), r.result);
		EXPECT_EQ(writes, r.writes);
		EXPECT_TRUE(reclaim_style);
		EXPECT_TRUE(list_empty(&list));
		struct page *now = find_get_page(&f.pages, 0);
		ASSERT_TRUE(now != nullptr);
		if (r.result == 0) {
			EXPECT_TRUE(now == tc.last && now != page);
			EXPECT_FALSE(PageDirty(now));
			EXPECT_TRUE(PageUptodate(now));
			EXPECT_EQ(now->mapping, &f.pages);
			EXPECT_EQ(page_ref_count(page), 0);
			EXPECT_EQ(tc.gets, 2u);
			EXPECT_EQ(tc.puts, 1u);
		} else {
			EXPECT_TRUE(now == page);
			EXPECT_TRUE(PageDirty(page));
			lru_add_drain();
			EXPECT_TRUE(PageLRU(page));
			EXPECT_EQ(tc.gets, 1u);
			EXPECT_EQ(tc.puts, 1u);
			ClearPageDirty(page);
		}
		put_page(now);
	}
	t->context = nullptr;
}

namespace {

// An owner of movable pages off the LRU: a table of its pages, which its
// migratepage copies and replaces.
struct owner {
	struct address_space mapping;
	struct page *slot[4];
	unsigned isolates, migrates, putbacks;
	int migrate_result;
	bool refuse_isolation;
};
owner own;

bool own_isolate(struct page *, int)
{
	own.isolates++;
	return !own.refuse_isolation;
}

int own_migrate(struct address_space *mapping, struct page *newpage, struct page *page, int)
{
	own.migrates++;
	if (own.migrate_result)
		return own.migrate_result;
	for (struct page *&s : own.slot) {
		if (s != page)
			continue;
		memcpy(page_address(newpage), page_address(page), P);
		get_page(newpage);
		__SetPageMovable(newpage, mapping);
		s = newpage;
		__ClearPageMovable(page);
		put_page(page);
		return 0;
	}
	return -EINVAL;
}

void own_putback(struct page *)
{
	own.putbacks++;
}

constexpr struct address_space_operations owner_aops = {
	.migratepage = own_migrate,
	.isolate_page = own_isolate,
	.putback_page = own_putback,
};

struct page *own_page(unsigned i)
{
	struct page *page = alloc_page(GFP_KERNEL);
	lock_page(page);
	__SetPageMovable(page, &own.mapping);
	unlock_page(page);
	own.slot[i] = page;
	return page;
}

void own_release(unsigned i)
{
	struct page *page = own.slot[i];
	lock_page(page);
	__ClearPageMovable(page);
	unlock_page(page);
	put_page(page);
	own.slot[i] = nullptr;
}

} // namespace

// Pages off the LRU move through their owner: isolated once, migrated by
// its operation, or handed back to it; one it let go of after isolation
// counts as moved without asking it.
OVTEST(migrate, movable_pages_go_through_their_owner)
{
	own = {};
	own.mapping.a_ops = &owner_aops;
	struct page *a = own_page(0), *b = own_page(1), *c = own_page(2);
	fill(a, 5);
	EXPECT_EQ(isolate_movable_page(a, 0), 0);
	EXPECT_TRUE(PageIsolated(a));
	EXPECT_EQ(isolate_movable_page(a, 0), -EBUSY); // already isolated
	own.refuse_isolation = true;
	EXPECT_EQ(isolate_movable_page(b, 0), -EBUSY);
	EXPECT_EQ(page_ref_count(b), 1);
	own.refuse_isolation = false;
	EXPECT_EQ(isolate_movable_page(b, 0), 0);
	EXPECT_EQ(isolate_movable_page(c, 0), 0);
	EXPECT_EQ(own.isolates, 4u);
	own_release(2); // c: the owner lets go while it is isolated
	LIST_HEAD(list);
	list_add_tail(&a->lru, &list);
	list_add_tail(&c->lru, &list);
	tc = {};
	EXPECT_EQ(migrate_pages(&list, get_target, put_target, 0, MIGRATE_ASYNC, MR_COMPACTION), 0);
	EXPECT_EQ(own.migrates, 1u);
	EXPECT_EQ(tc.gets, 1u);
	EXPECT_TRUE(own.slot[0] == tc.last);
	EXPECT_TRUE(holds(own.slot[0], 5));
	EXPECT_FALSE(PageIsolated(own.slot[0]));
	EXPECT_EQ(page_ref_count(own.slot[0]), 1); // the owner's
	EXPECT_EQ(page_ref_count(a), 0);
	EXPECT_EQ(page_ref_count(c), 0);

	// A page the owner will not move comes back to it after ten passes.
	own.migrate_result = -EAGAIN;
	list_add_tail(&b->lru, &list);
	EXPECT_EQ(migrate_pages(&list, get_target, put_target, 0, MIGRATE_SYNC, MR_COMPACTION), 1);
	EXPECT_EQ(own.migrates, 11u);
	putback_movable_pages(&list);
	EXPECT_EQ(own.putbacks, 1u);
	EXPECT_FALSE(PageIsolated(b));
	EXPECT_EQ(page_ref_count(b), 1);
	own_release(0);
	own_release(1);
}

namespace {

// A file whose migratepage waits for the test between the unmapping and
// the copy.
struct completion in_copy, go_on;

int slow_migratepage(struct address_space *mapping, struct page *newpage, struct page *page, int mode)
{
	complete(&in_copy);
	wait_for_completion(&go_on);
	return migrate_page(mapping, newpage, page, mode);
}

constexpr struct address_space_operations slow_aops = {
	.readpage = cached_file::readpage,
	.migratepage = slow_migratepage,
};

const struct vm_operations_struct file_vm_ops = {.fault = filemap_fault};

user_mm *fault_um;
struct list_head *fault_list;
vm_fault_t fault_result;
int migrate_result;

} // namespace

// A mapped page-cache page: while it is being copied its entry is a
// migration entry, and a fault on it sleeps until the page is unlocked,
// then finds the new page.
OVTEST(migrate, a_fault_during_the_copy_waits)
{
	using namespace actors;
	scene s;
	cached_file f(P);
	atomic_long_set(&f.file.f_count, 1);
	f.pages.a_ops = &slow_aops;
	user_mm um;
	ASSERT_TRUE(um.add(BASE, BASE + P, VM_READ | VM_SHARED, &file_vm_ops, &f.file, 0) != nullptr);
	EXPECT_EQ(um.fault(BASE, 0) & VM_FAULT_ERROR, 0u);
	struct page *page = um.page_at(BASE);
	ASSERT_TRUE(page != nullptr);
	LIST_HEAD(list);
	ASSERT_TRUE(isolate(page, &list));
	fault_um = &um;
	fault_list = &list;
	init_completion(&in_copy);
	init_completion(&go_on);
	tc = {};
	s.run(s.A, [] {
		migrate_result = migrate_pages(fault_list, get_target, put_target, 0, MIGRATE_SYNC, MR_COMPACTION);
	});
	ASSERT_TRUE(s.A.busy());
	EXPECT_TRUE(completion_done(&in_copy));
	pte_t entry = um.pte(BASE);
	EXPECT_TRUE(is_swap_pte(entry) && is_migration_entry(pte_to_swp_entry(entry)));
	s.run(s.B, [] { fault_result = fault_um->fault(BASE, 0); });
	EXPECT_TRUE(s.B.busy()); // waiting for the page lock
	s.run(s.C, [] { complete(&go_on); });
	EXPECT_FALSE(s.A.busy());
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(migrate_result, 0);
	EXPECT_EQ(fault_result & VM_FAULT_ERROR, 0u);
	EXPECT_GE(s.B.sleeps(), 1ul);
	EXPECT_TRUE(um.page_at(BASE) == tc.last);
	EXPECT_TRUE(find_get_page(&f.pages, 0) == tc.last);
	put_page(tc.last);
	EXPECT_EQ(page_ref_count(page), 0);
	um.exit();
}
