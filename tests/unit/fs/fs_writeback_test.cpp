// Dirty-inode tracking: where marking puts an inode (which list, which
// bits, which dirtying time, whether the file system hears of it), how a
// pass picks expired inodes (future time stamps, superblocks kept
// together, retries first, timestamp-only inodes), and writing one inode.
#include "ovtest.h"

#include "../kernel/tp_install.h"
#include "../kernel/time/pass_time.h"

#include "../../../fs/writeback_internal.h"

#include <ovrin/backing-dev.h>
#include <ovrin/fs.h>
#include <ovrin/jiffies.h>
#include <ovrin/list.h>
#include <ovrin/pagemap.h>
#include <ovrin/trace_writeback_dirty.h>
#include <ovrin/trace_writeback_inode.h>
#include <ovrin/truncate.h>
#include <ovrin/string.h>
#include <ovrin/writeback.h>
#include <ovrin/workqueue.h>

namespace {

int dirty_inode_calls, write_inode_calls;

void count_dirty_inode(struct inode *, int)
{
	dirty_inode_calls++;
}

int count_write_inode(struct inode *, struct writeback_control *)
{
	write_inode_calls++;
	return 0;
}

constinit const struct super_operations counting_sops = {
	.dirty_inode = count_dirty_inode,
	.write_inode = count_write_inode,
};

// Static: too large for a test's stack.
struct backing_dev_info fixture_bdi;
struct super_block fixture_sb[2];
struct inode fixture_inode[6];

// One writeback-capable, registered device, two superblocks on it and a
// handful of inodes, none on any list.
struct fixture {
	struct backing_dev_info &bdi = fixture_bdi;
	struct super_block (&sb)[2] = fixture_sb;
	struct inode (&inode)[6] = fixture_inode;
	struct hlist_head hash = {};

	fixture()
	{
		bdi_init(&bdi);
		bdi.capabilities = BDI_CAP_WRITEBACK;
		bdi.wb.state = 1UL << WB_registered;
		for (struct super_block &s : sb) {
			memset(&s, 0, sizeof s);
			s.s_bdi = &bdi;
			s.s_op = &counting_sops;
			spin_lock_init(&s.s_inode_wblist_lock);
			INIT_LIST_HEAD(&s.s_inodes_wb);
		}
		for (struct inode &i : inode) {
			inode_init_once(&i);
			i.i_sb = &sb[0];
			i.i_mode = S_IFREG | 0644;
			i.i_mapping = &i.i_data;
			i.i_data.host = &i;
			atomic_set(&i.i_count, 1);
			hlist_add_head(&i.i_hash, &hash);
		}
		dirty_inode_calls = write_inode_calls = 0;
	}
	~fixture()
	{
		// bdi_init of the next case sets the flusher up afresh.
		cancel_delayed_work(&bdi.wb.dwork);
	}

	bool flusher_armed() { return delayed_work_pending(&bdi.wb.dwork); }

	struct list_head *list_of(const struct inode &i)
	{
		struct list_head *heads[] = {&bdi.wb.b_dirty, &bdi.wb.b_io, &bdi.wb.b_more_io, &bdi.wb.b_dirty_time};
		for (struct list_head *head : heads) {
			struct list_head *p;
			list_for_each(p, head) {
				if (p == &i.i_io_list)
					return head;
			}
		}
		return nullptr;
	}

	// The inodes of a list from its tail (oldest, taken first) to its
	// head, as indices into inode[].
	const char *order(struct list_head *head)
	{
		static char out[16];
		size_t n = 0;
		for (struct list_head *p = head->prev; p != head && n + 1 < sizeof out; p = p->prev)
			out[n++] = char('0' + (list_entry(p, struct inode, i_io_list) - inode));
		out[n] = 0;
		return out;
	}
};

enum where { NONE, DIRTY, DIRTY_TIME };

} // namespace

// Marking one inode: its bits, its list, its dirtying time, whether the
// file system's dirty_inode hears of it and whether the flusher is armed.
OVTEST(writeback, mark_inode_dirty)
{
	static const struct {
		const char *what;
		unsigned long state; // before
		enum where on;	     // before, dirtied 100 ticks ago
		bool unhashed, blockdev;
		int flags;
		unsigned long expect_state;
		enum where expect_on;
		bool new_time; // dirtied_when moved to now
		int fs_calls;
		bool armed;
	} cases[] = {
		{"pages only", 0, NONE, false, false, I_DIRTY_PAGES, I_DIRTY_PAGES, DIRTY, true, 0, true},
		{"metadata", 0, NONE, false, false, I_DIRTY_SYNC, I_DIRTY_SYNC, DIRTY, true, 1, true},
		{"times only", 0, NONE, false, false, I_DIRTY_TIME, I_DIRTY_TIME, DIRTY_TIME, true, 1, false},
		{"times on metadata-dirty", I_DIRTY_SYNC, DIRTY, false, false, I_DIRTY_TIME, I_DIRTY_SYNC, DIRTY, false,
		 1, false},
		{"metadata on times-dirty", I_DIRTY_TIME, DIRTY_TIME, false, false, I_DIRTY_SYNC, I_DIRTY_SYNC, DIRTY,
		 true, 1, true},
		{"times and metadata", 0, NONE, false, false, I_DIRTY_SYNC | I_DIRTY_TIME, I_DIRTY_SYNC, DIRTY, true, 1,
		 true},
		{"re-dirtied keeps place", I_DIRTY_SYNC, DIRTY, false, false, I_DIRTY_PAGES,
		 I_DIRTY_SYNC | I_DIRTY_PAGES, DIRTY, false, 0, false},
		{"already so", I_DIRTY_PAGES, DIRTY, false, false, I_DIRTY_PAGES, I_DIRTY_PAGES, DIRTY, false, 0,
		 false},
		{"unhashed", 0, NONE, true, false, I_DIRTY_SYNC, I_DIRTY_SYNC, NONE, false, 1, false},
		{"unhashed block device", 0, NONE, true, true, I_DIRTY_SYNC, I_DIRTY_SYNC, DIRTY, true, 1, true},
		{"queued for a pass", I_QUEUED_FOR_IO, NONE, false, false, I_DIRTY_PAGES,
		 I_QUEUED_FOR_IO | I_DIRTY_PAGES, NONE, false, 0, false},
		{"being freed", I_FREEING, NONE, false, false, I_DIRTY_PAGES, I_FREEING | I_DIRTY_PAGES, NONE, false, 0,
		 false},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		fixture f;
		struct inode &i = f.inode[0];
		// Another inode already dirty keeps the device busy when the
		// case's inode is on a dirty list.
		i.i_state = c.state;
		if (c.on != NONE) {
			unsigned long then = jiffies - 100;
			i.dirtied_when = i.dirtied_time_when = then;
			ovrin::spin_lock_guard lock(f.bdi.wb.list_lock);
			inode_io_list_move_locked(&i, &f.bdi.wb,
						  c.on == DIRTY ? &f.bdi.wb.b_dirty : &f.bdi.wb.b_dirty_time);
		}
		if (c.unhashed)
			hlist_del_init(&i.i_hash);
		if (c.blockdev)
			i.i_mode = S_IFBLK | 0600;
		unsigned long before = i.dirtied_when;
		__mark_inode_dirty(&i, c.flags);

		EXPECT_EQ(i.i_state, c.expect_state);
		struct list_head *expect_list = c.expect_on == DIRTY	    ? &f.bdi.wb.b_dirty
						: c.expect_on == DIRTY_TIME ? &f.bdi.wb.b_dirty_time
									    : nullptr;
		EXPECT_EQ(f.list_of(i), expect_list);
		EXPECT_EQ(i.dirtied_when, c.new_time ? jiffies : before);
		EXPECT_EQ(dirty_inode_calls, c.fs_calls);
		EXPECT_EQ(f.flusher_armed(), c.armed);
		bool has_io = c.expect_on == DIRTY;
		EXPECT_EQ(bool(f.bdi.wb.state & (1UL << WB_has_dirty_io)), has_io);
		EXPECT_EQ(atomic_long_read(&f.bdi.tot_write_bandwidth), has_io ? 25600L : 0L);
	}
	t->context = nullptr;
}

// A new dirty inode goes to the head of b_dirty; an unregistered
// writeback-capable device gets a warning and no flusher.
OVTEST(writeback, dirty_list_order_and_unregistered_device)
{
	fixture f;
	__mark_inode_dirty(&f.inode[2], I_DIRTY_PAGES);
	__mark_inode_dirty(&f.inode[0], I_DIRTY_PAGES);
	__mark_inode_dirty(&f.inode[1], I_DIRTY_SYNC);
	EXPECT_STREQ(f.order(&f.bdi.wb.b_dirty), "201");
	EXPECT_TRUE(f.flusher_armed());
	cancel_delayed_work(&f.bdi.wb.dwork);
	for (int n = 0; n < 3; n++)
		inode_io_list_del(&f.inode[n]);
	EXPECT_FALSE(f.bdi.wb.state & (1UL << WB_has_dirty_io));

	f.bdi.wb.state = 0;
	ovtest_capture_start();
	__mark_inode_dirty(&f.inode[3], I_DIRTY_PAGES);
	ovtest_capture_stop();
	EXPECT_LOGGED("bdi-(unknown) not registered");
	EXPECT_EQ(f.list_of(f.inode[3]), &f.bdi.wb.b_dirty);
	EXPECT_FALSE(f.flusher_armed());
	inode_io_list_del(&f.inode[3]);
}

// Queueing a pass: which inodes move to b_io and in what order (tail
// first).  Ages are ticks before now (negative: ahead of now); the limit
// takes inodes dirtied 150 ticks ago or earlier.
OVTEST(writeback, queue_io)
{
	static const struct {
		const char *what;
		// Per inode: list ('d' b_dirty, 't' b_dirty_time, 'm'
		// b_more_io, '-' none), superblock, age; listed oldest first.
		const char *lists;
		const char *sbs;
		long age[6];
		bool for_sync;
		const char *expect_io;	  // tail to head
		const char *expect_dirty; // what stays on b_dirty, tail to head
	} cases[] = {
		{"only the expired", "ddd---", "000000", {300, 200, 100}, false, "01", "2"},
		{"a future stamp is expired", "ddd---", "000000", {-1000, 200, 100}, false, "01", "2"},
		{"superblocks kept together", "dddd--", "0101", {400, 300, 200, 160}, false, "0213", ""},
		{"retries first", "mdd---", "000000", {0, 300, 100}, false, "01", "2"},
		{"young times wait", "tt----", "000000", {300, 200}, false, "", ""},
		{"sync takes times", "tt----", "000000", {300, 100}, true, "0", ""},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		fixture f;
		for (int n = 0; n < 6 && c.lists[n] != '-'; n++) {
			struct inode &i = f.inode[n];
			i.i_sb = &f.sb[c.sbs[n] - '0'];
			i.dirtied_when = jiffies - (unsigned long)c.age[n];
			struct list_head *head = c.lists[n] == 'd'   ? &f.bdi.wb.b_dirty
						 : c.lists[n] == 't' ? &f.bdi.wb.b_dirty_time
								     : &f.bdi.wb.b_more_io;
			i.i_state = c.lists[n] == 't' ? I_DIRTY_TIME : I_DIRTY_PAGES;
			list_add(&i.i_io_list, head);
		}
		struct wb_writeback_work work = {.for_sync = c.for_sync};
		queue_io(&f.bdi.wb, &work, jiffies - 150);
		EXPECT_STREQ(f.order(&f.bdi.wb.b_io), c.expect_io);
		EXPECT_STREQ(f.order(&f.bdi.wb.b_dirty), c.expect_dirty);
		EXPECT_TRUE(list_empty(&f.bdi.wb.b_more_io));
		if (c.expect_io[0])
			EXPECT_TRUE(f.inode[c.expect_io[strlen(c.expect_io) - 1] - '0'].i_state & I_QUEUED_FOR_IO);
	}
	t->context = nullptr;
}

// Writing one inode outside the flusher: dirty metadata reaches the file
// system's write_inode, the bits are cleared and the inode leaves its
// list; a clean inode is left alone; times become metadata on a sync.
OVTEST(writeback, write_one_inode)
{
	fixture f;
	struct inode &i = f.inode[0];
	__mark_inode_dirty(&i, I_DIRTY_SYNC);
	EXPECT_EQ(sync_inode_metadata(&i, 1), 0);
	EXPECT_EQ(write_inode_calls, 1);
	EXPECT_EQ(i.i_state, 0ul);
	EXPECT_EQ(f.list_of(i), nullptr);

	EXPECT_EQ(write_inode_now(&i, 1), 0);
	EXPECT_EQ(write_inode_calls, 1);

	__mark_inode_dirty(&i, I_DIRTY_TIME);
	EXPECT_EQ(f.list_of(i), &f.bdi.wb.b_dirty_time);
	dirty_inode_calls = 0;
	EXPECT_EQ(write_inode_now(&i, 1), 0);
	EXPECT_EQ(dirty_inode_calls, 1);
	EXPECT_EQ(write_inode_calls, 2);
	EXPECT_EQ(i.i_state, 0ul);
	EXPECT_EQ(f.list_of(i), nullptr);

	// A pages-only inode written without waiting stays clean of
	// metadata: write_inode is not called.
	__mark_inode_dirty(&i, I_DIRTY_PAGES);
	EXPECT_EQ(write_inode_now(&i, 0), 0);
	EXPECT_EQ(write_inode_calls, 2);
	EXPECT_EQ(f.list_of(i), nullptr);
}

// The superblock's list of inodes with pages under writeback holds each
// inode once, oldest at the tail.
OVTEST(writeback, superblock_writeback_list)
{
	fixture f;
	struct super_block &sb = f.sb[0];
	sb_mark_inode_writeback(&f.inode[0]);
	sb_mark_inode_writeback(&f.inode[1]);
	sb_mark_inode_writeback(&f.inode[0]);
	EXPECT_EQ(sb.s_inodes_wb.next, &f.inode[0].i_wb_list);
	EXPECT_EQ(sb.s_inodes_wb.prev, &f.inode[1].i_wb_list);
	sb_clear_inode_writeback(&f.inode[0]);
	sb_clear_inode_writeback(&f.inode[0]);
	EXPECT_EQ(sb.s_inodes_wb.next, &f.inode[1].i_wb_list);
	sb_clear_inode_writeback(&f.inode[1]);
	EXPECT_TRUE(list_empty(&sb.s_inodes_wb));
}

namespace {

// A second device beside the fixture's, set up the way start-up sets up
// every device.
struct backing_dev_info other_bdi;

// Each device says it has dirty I/O exactly while one of its three
// I/O lists holds an inode, and its total bandwidth counts its writeback
// exactly then.
bool populated_exactly(struct backing_dev_info *bdi)
{
	struct bdi_writeback *wb = &bdi->wb;
	bool lists = !list_empty(&wb->b_dirty) || !list_empty(&wb->b_io) || !list_empty(&wb->b_more_io);
	bool flag = wb->state & (1UL << WB_has_dirty_io);
	long want = lists ? long(wb->avg_write_bandwidth) : 0;
	return flag == lists && atomic_long_read(&bdi->tot_write_bandwidth) == want;
}

} // namespace

// Inodes of two devices moved through every list of each: after every step
// both devices' dirty-I/O state and bandwidth sums are exact.  A device
// fresh from bdi_init counts a write bandwidth of 25,600 pages a second.
OVTEST(writeback, io_lists_keep_the_populated_state_exact)
{
	// Each step moves time by hand, the devices' flushers held back.
	time_test::catch_up_at_end later;
	fixture f;
	bdi_init(&f.bdi);
	bdi_init(&other_bdi);
	f.bdi.capabilities = other_bdi.capabilities = BDI_CAP_WRITEBACK;
	f.bdi.wb.state = other_bdi.wb.state = 1UL << WB_registered;
	EXPECT_EQ(f.bdi.wb.avg_write_bandwidth, 25600ul);
	EXPECT_EQ(f.bdi.wb.write_bandwidth, 25600ul);
	EXPECT_EQ(f.bdi.wb.dirty_ratelimit, 25600ul);
	EXPECT_EQ(f.bdi.wb.balanced_dirty_ratelimit, 25600ul);
	EXPECT_EQ(f.bdi.max_ratio, 100u);
	EXPECT_EQ(f.bdi.max_prop_frac, 1024u);
	f.sb[1].s_bdi = &other_bdi;
	struct inode &a = f.inode[0], &b = f.inode[1], &c = f.inode[2];
	c.i_sb = &f.sb[1];
	struct bdi_writeback *wa = &f.bdi.wb, *wc = &other_bdi.wb;
	struct wb_writeback_work sync = {.for_sync = 1};

	enum op { MARK, MARK_TIME, QUEUE, QUEUE_SYNC, REQUEUE, REDIRTY, TO_TIME, DEL };
	static const struct {
		const char *what;
		enum op op;
		int inode; // 0: a, 1: b, 2: c (the second device)
	} steps[] = {
		{"a dirty", MARK, 0},
		{"c dirty on the other device", MARK, 2},
		{"b dirty", MARK, 1},
		{"a's device queues a pass", QUEUE, 0},
		{"a retried", REQUEUE, 0},
		{"b back to dirty", REDIRTY, 1},
		{"c queued", QUEUE, 2},
		{"c retried", REQUEUE, 2},
		{"a to the time list", TO_TIME, 0},
		{"b to the time list: a's device has no I/O left", TO_TIME, 1},
		{"c off its lists: nor has the other", DEL, 2},
		{"a sync pass takes the times", QUEUE_SYNC, 0},
		{"a gone", DEL, 0},
		{"b gone", DEL, 1},
		{"c dirty again", MARK, 2},
		{"c times only: a step back", MARK_TIME, 2},
		{"c gone", DEL, 2},
	};
	struct inode *inodes[] = {&a, &b, &c};
	for (const auto &st : steps) {
		t->context = st.what;
		struct inode *i = inodes[st.inode];
		struct bdi_writeback *wb = st.inode == 2 ? wc : wa;
		jiffies = jiffies + 10;
		switch (st.op) {
		case MARK:
			__mark_inode_dirty(i, I_DIRTY_PAGES);
			break;
		case MARK_TIME: {
			// Written back but for the times.
			ovrin::spin_lock_guard lock(wb->list_lock);
			i->i_state = I_DIRTY_TIME;
			inode_io_list_move_locked(i, wb, &wb->b_dirty_time);
			break;
		}
		case QUEUE: {
			ovrin::spin_lock_guard lock(wb->list_lock);
			struct wb_writeback_work work = {};
			queue_io(wb, &work, jiffies);
			break;
		}
		case QUEUE_SYNC: {
			ovrin::spin_lock_guard lock(wb->list_lock);
			queue_io(wb, &sync, jiffies);
			break;
		}
		case REQUEUE: {
			ovrin::spin_lock_guard lock(wb->list_lock);
			requeue_io(i, wb);
			break;
		}
		case REDIRTY: {
			ovrin::spin_lock_guard lock(wb->list_lock);
			redirty_tail(i, wb);
			break;
		}
		case TO_TIME: {
			ovrin::spin_lock_guard lock(wb->list_lock);
			i->i_state = I_DIRTY_TIME;
			i->dirtied_time_when = jiffies;
			inode_io_list_move_locked(i, wb, &wb->b_dirty_time);
			break;
		}
		case DEL:
			i->i_state = 0;
			inode_io_list_del(i);
			break;
		}
		EXPECT_TRUE(populated_exactly(&f.bdi));
		EXPECT_TRUE(populated_exactly(&other_bdi));
	}
	t->context = nullptr;
	EXPECT_TRUE(list_empty(&wa->b_dirty_time));
	EXPECT_TRUE(list_empty(&wc->b_dirty_time));
	cancel_delayed_work(&other_bdi.wb.dwork);
	cancel_delayed_work(&f.bdi.wb.dwork);
	// The clock moved by hand: the wheel catches up, or a timer armed in
	// a later case would be filed by the gap instead of its own delay.
	time_test::run_timers();
}

namespace {

// A file whose pages are written at once: writeback begins and ends in
// the writepage call.
int write_at_once(struct page *page, struct writeback_control *)
{
	set_page_writeback(page);
	unlock_page(page);
	end_page_writeback(page);
	return 0;
}

constinit const struct address_space_operations write_at_once_aops = {
	.writepage = write_at_once,
	.set_page_dirty = __set_page_dirty_nobuffers,
};

// The writeback events a case hears, by name in order, and what the
// writes reported.
char heard[1024];
long wrote_total;

void hear(const char *name)
{
	strlcat(heard, name, sizeof heard);
	strlcat(heard, " ", sizeof heard);
}

#define PROBE(ev, ...) \
	tp_install ev##_on(__tracepoint_##ev, reinterpret_cast<void *>(+[](void *, __VA_ARGS__) { hear(#ev); }))

} // namespace

// A dirtied page written back with its inode, then the inode's lazily
// kept times written on a sync: each step's event, in the order they
// happen.
OVTEST(writeback, a_page_and_an_inode_written_back_fire_their_events)
{
	fixture f;
	struct inode &i = f.inode[0];
	i.i_data.a_ops = &write_at_once_aops;
	heard[0] = 0;
	wrote_total = 0;
	{
		PROBE(writeback_dirty_page, struct page *, struct address_space *);
		PROBE(writeback_mark_inode_dirty, struct inode *, int);
		PROBE(writeback_dirty_inode_start, struct inode *, int);
		PROBE(writeback_dirty_inode, struct inode *, int);
		PROBE(writeback_dirty_inode_enqueue, struct inode *);
		PROBE(writeback_single_inode_start, struct inode *, struct writeback_control *, unsigned long);
		PROBE(wbc_writepage, struct writeback_control *, struct backing_dev_info *);
		PROBE(sb_mark_inode_writeback, struct inode *);
		PROBE(sb_clear_inode_writeback, struct inode *);
		PROBE(writeback_lazytime, struct inode *);
		PROBE(writeback_write_inode_start, struct inode *, struct writeback_control *);
		PROBE(writeback_write_inode, struct inode *, struct writeback_control *);
		tp_install single_on(__tracepoint_writeback_single_inode,
				     reinterpret_cast<void *>(+[](void *, struct inode *, struct writeback_control *wbc,
								  unsigned long nr_to_write) {
					     hear("writeback_single_inode");
					     wrote_total += long(nr_to_write) - wbc->nr_to_write;
				     }));
		struct page *page = find_or_create_page(&i.i_data, 3, GFP_KERNEL);
		ASSERT_TRUE(page);
		SetPageUptodate(page);
		EXPECT_EQ(set_page_dirty(page), 1);
		unlock_page(page);
		put_page(page);
		EXPECT_EQ(write_inode_now(&i, 1), 0);
		EXPECT_FALSE(i.i_state & I_DIRTY_PAGES);
		__mark_inode_dirty(&i, I_DIRTY_TIME);
		EXPECT_EQ(write_inode_now(&i, 1), 0);
	}
	truncate_inode_pages(&i.i_data, 0);
	i.i_data.a_ops = nullptr;
	EXPECT_STREQ(heard,
		     // The page dirtied, its inode marked and queued.
		     "writeback_dirty_page writeback_mark_inode_dirty writeback_dirty_inode_enqueue "
		     // The inode written: its page, under writeback and done.
		     "writeback_single_inode_start wbc_writepage sb_mark_inode_writeback sb_clear_inode_writeback "
		     "writeback_single_inode "
		     // Its times marked, queued and written on a sync.
		     "writeback_mark_inode_dirty writeback_dirty_inode_start writeback_dirty_inode "
		     "writeback_dirty_inode_enqueue writeback_single_inode_start writeback_lazytime "
		     // The times become metadata: the inode moves to the dirty list.
		     "writeback_mark_inode_dirty writeback_dirty_inode_start writeback_dirty_inode "
		     "writeback_dirty_inode_enqueue writeback_write_inode_start writeback_write_inode "
		     "writeback_single_inode ");
	EXPECT_EQ(wrote_total, 1L);
}
