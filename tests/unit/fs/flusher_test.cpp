// The flusher, run on its workqueue as the system runs it: which inodes a
// sync, periodic, background or write-everything pass writes and in which
// order, what gives way to what, when the flusher is armed again, and the
// size of the chunk each inode write may take; sync and a file system's
// sync writing through the flushers.
#include "ovtest.h"
#include "../kernel/actors.h"

#include "../../../fs/writeback_internal.h"

#include <ovrin/backing-dev.h>
#include <ovrin/err.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/mutex.h>
#include <ovrin/pagemap.h>
#include <ovrin/rculist.h>
#include <ovrin/xarray.h>
#include <ovrin/jiffies.h>
#include <ovrin/list.h>
#include <ovrin/rwsem.h>
#include <ovrin/string.h>
#include <ovrin/truncate.h>
#include <ovrin/vmstat.h>
#include <ovrin/workqueue.h>
#include <ovrin/writeback.h>

namespace {

constexpr int NR = 5;

struct flusher_fixture;
flusher_fixture *fx;

// Static: too large for a test's stack.
struct backing_dev_info fl_bdi;
struct super_block fl_sb[2];
struct inode fl_inode[NR];

int fake_writepages(struct address_space *mapping, struct writeback_control *wbc);

int fake_readpage(struct file *, struct page *page)
{
	SetPageUptodate(page);
	unlock_page(page);
	return 0;
}

constinit const struct address_space_operations fake_aops = {
	.readpage = fake_readpage,
	.writepages = fake_writepages,
};

void set_node_stat(enum node_stat_item item, unsigned long value)
{
	mod_node_page_state(NODE_DATA(0), item, long(value) - long(global_node_page_state(item)));
}

// A registered, writeback-capable device on bdi_list with two mounted
// superblocks and five inodes ('A' to 'E'), each holding some dirty pages
// that its writepages "writes" (logging the inode) without any page.
struct flusher_fixture {
	struct backing_dev_info &bdi = fl_bdi;
	struct hlist_head instances = {};
	struct hlist_head hash = {};
	struct dentry *const root = reinterpret_cast<struct dentry *>(0x1000);
	long pages[NR] = {};
	bool skip[NR] = {};
	char log[32] = {};
	// Runs inside the write of the inode it names (-1: none).
	int hook_at = -1;
	void (*hook)(flusher_fixture &) = nullptr;
	unsigned int saved_interval = dirty_writeback_interval;
	unsigned long saved_dirty = global_node_page_state(NR_FILE_DIRTY);
	unsigned long saved_bg_bytes = dirty_background_bytes;

	flusher_fixture()
	{
		fx = this;
		bdi_init(&bdi);
		bdi.capabilities = BDI_CAP_WRITEBACK;
		bdi.wb.state = 1UL << WB_registered;
		list_add_tail_rcu(&bdi.bdi_list, &bdi_list);
		for (struct super_block &s : fl_sb) {
			memset(&s, 0, sizeof s);
			s.s_bdi = &bdi;
			s.s_root = root;
			s.s_flags = SBF_BORN;
			init_rwsem(&s.s_umount);
			spin_lock_init(&s.s_inode_wblist_lock);
			INIT_LIST_HEAD(&s.s_inodes_wb);
			mutex_init(&s.s_sync_lock);
			hlist_add_head(&s.s_instances, &instances);
		}
		for (struct inode &i : fl_inode) {
			inode_init_once(&i);
			i.i_sb = &fl_sb[0];
			i.i_mode = S_IFREG | 0644;
			i.i_mapping = &i.i_data;
			i.i_data.host = &i;
			i.i_data.a_ops = &fake_aops;
			i.i_data.gfp_mask = GFP_HIGHUSER_MOVABLE;
			atomic_set(&i.i_count, 1);
			hlist_add_head(&i.i_hash, &hash);
		}
		// Something is dirty, nothing near the background threshold.
		set_node_stat(NR_FILE_DIRTY, 16);
		dirty_background_bytes = 0;
	}
	~flusher_fixture()
	{
		cancel_delayed_work(&bdi.wb.dwork);
		for (struct inode &i : fl_inode) {
			i.i_state = 0;
			inode_io_list_del(&i);
			if (i.i_data.nrpages)
				truncate_inode_pages(&i.i_data, 0);
			else
				xa_erase(&i.i_data.i_pages, 0);
		}
		list_del_init(&bdi.bdi_list);
		dirty_writeback_interval = saved_interval;
		dirty_background_bytes = saved_bg_bytes;
		set_node_stat(NR_FILE_DIRTY, saved_dirty);
		fx = nullptr;
	}

	int index(const struct inode *i) const { return int(i - fl_inode); }

	// Dirty pages of inode n, dirtied ago ticks before now.
	void dirty(int n, long npages, unsigned long ago, int flags = I_DIRTY_PAGES)
	{
		pages[n] = npages;
		unsigned long now = jiffies;
		jiffies = now - ago;
		__mark_inode_dirty(&fl_inode[n], flags);
		jiffies = now;
	}

	// Inode n's write skips its pages (locked buffers, say): they stay
	// dirty.
	void skips(int n)
	{
		skip[n] = true;
		xa_store(&fl_inode[n].i_data.i_pages, 0, xa_mk_value(1), GFP_KERNEL);
		xa_set_mark(&fl_inode[n].i_data.i_pages, 0, PAGECACHE_TAG_DIRTY);
	}

	// A page of inode n, under writeback as a driver holds it.
	struct page *start_writeback(int n)
	{
		struct page *page = read_mapping_page(&fl_inode[n].i_data, 0, nullptr);
		if (IS_ERR(page))
			return nullptr;
		lock_page(page);
		set_page_writeback(page);
		unlock_page(page);
		return page;
	}

	void on_sb(int n, int s) { fl_inode[n].i_sb = &fl_sb[s]; }

	// Lets the flusher run what was queued or armed now.
	void run_flusher()
	{
		mod_delayed_work(bdi_wq, &bdi.wb.dwork, 0);
		actors::settle();
	}
	// The test body never sleeps: what waits runs as an actor, and the
	// workers run whenever the body lets them.
	static void in_actor(actors::step_fn fn)
	{
		actors::scene s;
		s.run(s.A, fn);
		actors::settle();
	}

	// Which list holds inode n: 'd', 'i', 'm', 't' or '-'.
	char where(int n)
	{
		struct bdi_writeback *wb = &bdi.wb;
		const struct {
			struct list_head *head;
			char c;
		} lists[] = {{&wb->b_dirty, 'd'}, {&wb->b_io, 'i'}, {&wb->b_more_io, 'm'}, {&wb->b_dirty_time, 't'}};
		for (const auto &l : lists) {
			struct list_head *p;
			list_for_each(p, l.head) {
				if (p == &fl_inode[n].i_io_list)
					return l.c;
			}
		}
		return '-';
	}
	const char *places()
	{
		static char out[NR + 1];
		for (int n = 0; n < NR; n++)
			out[n] = where(n);
		out[NR] = 0;
		return out;
	}
};

int fake_writepages(struct address_space *mapping, struct writeback_control *wbc)
{
	flusher_fixture &f = *fx;
	int n = f.index(mapping->host);
	size_t len = strlen(f.log);
	if (len + 1 < sizeof f.log)
		f.log[len] = char('A' + n);
	if (f.skip[n]) {
		wbc->pages_skipped++;
		return 0;
	}
	long done = f.pages[n] < wbc->nr_to_write ? f.pages[n] : wbc->nr_to_write;
	f.pages[n] -= done;
	wbc->nr_to_write -= done;
	if (n == f.hook_at && f.hook)
		f.hook(f);
	return 0;
}

// A request that arrives while the flusher writes; checked afterwards.
struct wb_writeback_work late_request;

} // namespace

namespace {

void sync_first_sb()
{
	down_read(&fl_sb[0].s_umount);
	sync_inodes_sb(&fl_sb[0]);
	up_read(&fl_sb[0].s_umount);
}

} // namespace

// The flusher's passes from one situation each.  Ages are in ticks; the
// periodic pass takes inodes older than 30 s (7500 ticks); places are the
// lists of A to E afterwards ('d' b_dirty, 't' b_dirty_time, '-' none).
OVTEST(flusher, passes)
{
	enum kick { SYNC, PERIODIC, START_ALL, BACKGROUND };
	static const struct {
		const char *row;
		enum kick kick;
		unsigned int interval; // dirty_writeback_interval
		void (*setup)(flusher_fixture &);
		const char *want_log;
		const char *want_places;
		bool want_armed;
	} cases[] = {
		{"sync writes what was dirty at its start, times of any age", SYNC, 500,
		 [](flusher_fixture &f) {
			 f.dirty(0, 3, 10);
			 f.dirty(1, 0, 5, I_DIRTY_TIME);
			 // C is dirtied while A is written, after the sync began.
			 f.hook_at = 0;
			 f.hook = [](flusher_fixture &g) {
				 jiffies = jiffies + 1;
				 g.dirty(2, 1, 0);
			 };
		 },
		 "AB", "--d--", true},
		{"the periodic pass takes the expired inodes only", PERIODIC, 500,
		 [](flusher_fixture &f) {
			 f.dirty(0, 2, 8000);
			 f.dirty(2, 1, 7600);
			 f.dirty(1, 2, 100);
		 },
		 "AC", "-d---", true},
		{"no periodic pass at interval 0, and no re-arming", PERIODIC, 0,
		 [](flusher_fixture &f) { f.dirty(0, 2, 8000); }, "", "d----", false},
		{"write-everything takes the young inodes too", START_ALL, 500,
		 [](flusher_fixture &f) {
			 f.dirty(0, 2, 1);
			 f.on_sb(3, 1);
			 f.dirty(3, 2, 0);
		 },
		 "AD", "-----", false},
		{"an inode with skipped pages goes back to b_dirty", START_ALL, 500,
		 [](flusher_fixture &f) {
			 f.dirty(0, 2, 1);
			 f.skips(0);
		 },
		 "A", "d----", true},
		{"a background pass gives way to a queued request, which runs next", BACKGROUND, 500,
		 [](flusher_fixture &f) {
			 // Over the background threshold (one page) throughout.
			 set_node_stat(NR_FILE_DIRTY, 1000);
			 f.dirty(0, 1, 3);
			 f.dirty(1, 4, 2);
			 f.dirty(2, 8, 1);
			 f.hook_at = 0;
			 f.hook = [](flusher_fixture &g) {
				 late_request = {};
				 late_request.nr_pages = 100;
				 late_request.sync_mode = WB_SYNC_NONE;
				 late_request.reason = WB_REASON_FS_FREE_SPACE;
				 wb_queue_work(&g.bdi.wb, &late_request);
				 // The slice is over.
				 jiffies = jiffies + HZ / 10 + 1;
			 };
		 },
		 "ABC", "-----", false},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		// The hooks move time by hand, in the middle of a pass.
		time_test::catch_up_at_end later;
		flusher_fixture f;
		dirty_background_bytes = PAGE_SIZE;
		if (c.kick != BACKGROUND)
			dirty_background_bytes = 0;
		dirty_writeback_interval = c.interval;
		c.setup(f);
		cancel_delayed_work(&f.bdi.wb.dwork);
		switch (c.kick) {
		case SYNC:
			flusher_fixture::in_actor(sync_first_sb);
			break;
		case PERIODIC:
			f.bdi.wb.last_old_flush = jiffies - 2000;
			f.run_flusher();
			break;
		case START_ALL:
			wakeup_flusher_threads_bdi(&f.bdi, WB_REASON_VMSCAN);
			actors::settle();
			break;
		case BACKGROUND:
			wb_start_background_writeback(&f.bdi.wb);
			// The request queued from inside the pass runs the
			// flusher once more.
			actors::settle();
			// Background alone would have written B and C within the
			// request's slice; the request wrote them instead.
			EXPECT_EQ(late_request.nr_pages, 100 - 4 - 8);
			break;
		}
		EXPECT_STREQ(f.log, c.want_log);
		EXPECT_STREQ(f.places(), c.want_places);
		EXPECT_EQ(delayed_work_pending(&f.bdi.wb.dwork), c.want_armed);
		EXPECT_FALSE(test_bit(WB_start_all, &f.bdi.wb.state));
		EXPECT_FALSE(test_bit(WB_writeback_running, &f.bdi.wb.state));
	}
	t->context = nullptr;
}

// Wake-ups of a device's flushers while a write-everything request is
// pending add nothing: one pass, for the first reason; a device without
// dirty I/O gets none.
OVTEST(flusher, write_everything_is_asked_once)
{
	flusher_fixture f;
	f.dirty(0, 2, 0);
	wakeup_flusher_threads_bdi(&f.bdi, WB_REASON_VMSCAN);
	wakeup_flusher_threads(WB_REASON_SYNC);
	wakeup_flusher_threads_bdi(&f.bdi, WB_REASON_LAPTOP_TIMER);
	EXPECT_TRUE(test_bit(WB_start_all, &f.bdi.wb.state));
	EXPECT_EQ(f.bdi.wb.start_all_reason, WB_REASON_VMSCAN);
	actors::settle();
	EXPECT_STREQ(f.log, "A");
	EXPECT_FALSE(test_bit(WB_start_all, &f.bdi.wb.state));

	wakeup_flusher_threads(WB_REASON_SYNC);
	EXPECT_FALSE(test_bit(WB_start_all, &f.bdi.wb.state));
	EXPECT_FALSE(delayed_work_pending(&f.bdi.wb.dwork));
}

// A file system short of space asks for writeback of its superblock only
// when that costs no wait: not while the flusher runs, not while its
// s_umount is contended.
OVTEST(flusher, try_to_writeback_inodes_sb_gives_up_when_busy)
{
	static const struct {
		const char *row;
		bool running, contended;
		const char *want_log;
	} cases[] = {
		{"the flusher runs", true, false, ""},
		{"s_umount is contended", false, true, ""},
		{"idle", false, false, "AB"},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		flusher_fixture f;
		f.dirty(0, 2, 2);
		f.on_sb(2, 1);
		f.dirty(2, 2, 1);
		f.dirty(1, 2, 0);
		cancel_delayed_work(&f.bdi.wb.dwork);
		if (c.running)
			set_bit(WB_writeback_running, &f.bdi.wb.state);
		if (c.contended)
			down_write(&fl_sb[0].s_umount);
		flusher_fixture::in_actor([] { try_to_writeback_inodes_sb(&fl_sb[0], WB_REASON_FS_FREE_SPACE); });
		if (c.contended)
			up_write(&fl_sb[0].s_umount);
		clear_bit(WB_writeback_running, &f.bdi.wb.state);
		// Only the superblock's own inodes; C of the other waits.
		EXPECT_STREQ(f.log, c.want_log);
		EXPECT_EQ(f.where(2), 'd');
	}
	t->context = nullptr;
}

// The pages one inode write may take: everything for integrity and tagged
// passes; else half a second of the device's bandwidth, an eighth of the
// dirty limit or what the request has left, whichever is least, plus 1024
// and rounded down to a multiple of 1024.
OVTEST(flusher, chunk_size)
{
	static const struct {
		const char *row;
		unsigned long bandwidth, dirty_limit;
		long nr_pages;
		enum writeback_sync_modes mode;
		bool tagged;
		long want;
	} cases[] = {
		{"integrity", 25600, 80000, 10, WB_SYNC_ALL, false, 0x7fffffff},
		{"tagged", 25600, 80000, 10, WB_SYNC_NONE, true, 0x7fffffff},
		{"the dirty limit's eighth", 25600, 80000, 100000, WB_SYNC_NONE, false, 10240},
		{"half the bandwidth", 4000, 80000, 100000, WB_SYNC_NONE, false, 2048},
		{"what is left", 25600, 80000, 3000, WB_SYNC_NONE, false, 3072},
		{"never under 1024", 25600, 80000, 10, WB_SYNC_NONE, false, 1024},
	};
	const unsigned long saved = global_wb_domain.dirty_limit;
	struct bdi_writeback wb = {};
	for (const auto &c : cases) {
		t->context = c.row;
		wb.avg_write_bandwidth = c.bandwidth;
		global_wb_domain.dirty_limit = c.dirty_limit;
		struct wb_writeback_work work = {};
		work.nr_pages = c.nr_pages;
		work.sync_mode = c.mode;
		work.tagged_writepages = c.tagged;
		EXPECT_EQ(writeback_chunk_size(&wb, &work), c.want);
	}
	t->context = nullptr;
	global_wb_domain.dirty_limit = saved;
}

// A sync of a superblock with nothing dirty still waits for the pages
// that were under writeback when it began, and not for writeback that
// started while it waited.
OVTEST(flusher, sync_waits_for_writeback_begun_before_it)
{
	flusher_fixture f;
	struct page *first = f.start_writeback(0);
	ASSERT_TRUE(first);
	actors::scene s;
	s.run(s.A, sync_first_sb);
	EXPECT_TRUE(s.A.busy());
	struct page *later = f.start_writeback(1);
	ASSERT_TRUE(later);
	end_page_writeback(first);
	actors::settle();
	EXPECT_FALSE(s.A.busy());
	EXPECT_STREQ(f.log, "");
	end_page_writeback(later);
	put_page(first);
	put_page(later);
}

namespace {

constinit const struct super_operations no_sync_fs = {};

void sync_filesystem_of_first_sb()
{
	down_read(&fl_sb[0].s_umount);
	fx->hook_at = sync_filesystem(&fl_sb[0]) ? -2 : -1;
	up_read(&fl_sb[0].s_umount);
}

} // namespace

// A file system's sync (syncfs, freezing, unmounting) has the device's
// flusher write its superblock's inodes, and sync(2) has every flusher
// write everything, whichever superblock the inodes belong to.
OVTEST(flusher, sync_and_syncfs_write_through_the_flushers)
{
	{
		flusher_fixture f;
		for (struct super_block &s : fl_sb) {
			s.s_op = &no_sync_fs;
			INIT_LIST_HEAD(&s.s_inodes);
		}
		f.dirty(0, 2, 0);
		f.on_sb(2, 1);
		f.dirty(2, 1, 0);
		flusher_fixture::in_actor(sync_filesystem_of_first_sb);
		EXPECT_EQ(f.hook_at, -1);
		EXPECT_STREQ(f.log, "A");
		EXPECT_STREQ(f.places(), "--d--");
	}
	{
		flusher_fixture f;
		for (struct super_block &s : fl_sb) {
			s.s_op = &no_sync_fs;
			INIT_LIST_HEAD(&s.s_inodes);
		}
		f.on_sb(3, 1);
		f.dirty(3, 2, 0);
		flusher_fixture::in_actor([] { ksys_sync(); });
		EXPECT_STREQ(f.log, "D");
		EXPECT_STREQ(f.places(), "-----");
	}
}
