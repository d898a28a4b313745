// Notification marks on real ramfs inodes and group queues: the order a
// connector keeps its marks in, duplicates, the object's interest, the
// inode pin, the teardown of an object's marks; the queue's overflow
// event, merges and shutdown; and inotify's watch count across a watch
// whose attach fails.
#include "ofs.h"
#include "ramfs_fixture.h"

#include "../../../fs/notify/fsnotify.h"
#include "../../../fs/notify/inotify/inotify.h"
#include "../../../mm/slab.h"
#include "../mm/slab_hooks.h"

#include <ovrin/anon_inodes.h>
#include <ovrin/fsnotify_backend.h>
#include <ovrin/slab.h>
#include <ovrin/syscalls.h>
#include <ovrin/task_work.h>
#include <ovrin/ucount.h>
#include <uapi/ovrin/inotify.h>

namespace {

// What start-up makes for file notification, once.
void notify_startup()
{
	if (!fsnotify_mark_connector_cachep)
		fsnotify_init();
	if (!inotify_inode_mark_cachep)
		inotify_user_setup();
	if (!anon_inode_inode)
		BUG_ON(anon_inode_init());
}

struct backend_log {
	int freeing, freed, events_freed;
};
constinit backend_log logged = {};

void test_free_mark(struct fsnotify_mark *mark)
{
	logged.freed++;
	kfree(mark);
}

void test_freeing_mark(struct fsnotify_mark *, struct fsnotify_group *)
{
	logged.freeing++;
}

struct test_event {
	struct fsnotify_event fse;
	int id;
};

void test_free_event(struct fsnotify_group *, struct fsnotify_event *event)
{
	logged.events_freed++;
	kfree(container_of(event, struct test_event, fse));
}

constinit const struct fsnotify_ops test_ops = {
	.freeing_mark = test_freeing_mark,
	.free_event = test_free_event,
	.free_mark = test_free_mark,
};

struct fsnotify_group *new_group(unsigned int priority, int flags = 0)
{
	struct fsnotify_group *g = fsnotify_alloc_group(&test_ops, flags);
	BUG_ON(IS_ERR(g));
	g->priority = priority;
	return g;
}

struct fsnotify_mark *new_mark(struct fsnotify_group *g, u32 mask, unsigned int flags = 0, u32 ignore_mask = 0)
{
	struct fsnotify_mark *m = static_cast<struct fsnotify_mark *>(kzalloc(sizeof *m, GFP_KERNEL));
	BUG_ON(!m);
	fsnotify_init_mark(m, g);
	m->mask = mask;
	m->flags = flags;
	m->ignore_mask = ignore_mask;
	return m;
}

// Attaches and drops the creation reference, as backends do: the mark
// then lives as long as it is attached.
int attach(struct fsnotify_mark *m, struct inode *inode)
{
	int err = fsnotify_add_mark(m, &inode->i_fsnotify_marks, FSNOTIFY_OBJ_TYPE_INODE, 0, nullptr);
	fsnotify_put_mark(m);
	return err;
}

struct test_event *new_event(int id)
{
	struct test_event *e = static_cast<struct test_event *>(kzalloc(sizeof *e, GFP_KERNEL));
	BUG_ON(!e);
	fsnotify_init_event(&e->fse);
	e->id = id;
	return e;
}

int id_of(struct fsnotify_event *e)
{
	return container_of(e, struct test_event, fse)->id;
}

// A mounted ramfs with one regular file, its inode and the log cleared.
struct scene {
	ramfs_test::mounted fs;
	struct dentry *file;
	struct inode *inode;
	scene()
	{
		notify_startup();
		logged = {};
		file = ramfs_test::make(fs.root(), "watched", S_IFREG | 0644);
		BUG_ON(IS_ERR(file));
		inode = d_inode(file);
	}
	~scene()
	{
		fsnotify_wait_marks_destroyed();
		ramfs_test::remove(fs.root(), file);
	}
	scene(const scene &) = delete;
};

int merge_always(struct fsnotify_group *, struct fsnotify_event *)
{
	return 1;
}

} // namespace

OVTEST(fsnotify_marks, connector_keeps_group_rank_order_and_refuses_duplicates)
{
	scene s;
	struct fsnotify_group *low = new_group(0), *high = new_group(2), *mid = new_group(1);
	struct fsnotify_group *dups = new_group(1, FSN_GROUP_DUPS);
	struct fsnotify_mark *m_low = new_mark(low, FSN_ACCESS), *m_high = new_mark(high, FSN_MODIFY),
			     *m_mid = new_mark(mid, FSN_OPEN);
	EXPECT_EQ(attach(m_low, s.inode), 0);
	EXPECT_EQ(attach(m_high, s.inode), 0);
	EXPECT_EQ(attach(m_mid, s.inode), 0);
	// A second mark of one group on one object, unless the group allows it.
	EXPECT_EQ(attach(new_mark(mid, FSN_CLOSE_WRITE), s.inode), -EEXIST);
	EXPECT_EQ(attach(new_mark(dups, FSN_ATTRIB), s.inode), 0);
	EXPECT_EQ(attach(new_mark(dups, FSN_ATTRIB), s.inode), 0);
	// The refused mark went away whole.
	fsnotify_wait_marks_destroyed();
	EXPECT_EQ(logged.freed, 1);
	EXPECT_EQ(logged.freeing, 0);

	struct fsnotify_mark_connector *conn = s.inode->i_fsnotify_marks;
	ASSERT_TRUE(conn != nullptr);
	struct fsnotify_group *order[6] = {};
	int n = 0;
	struct fsnotify_mark *m;
	hlist_for_each_entry(m, &conn->list, obj_list) {
		if (n < 6)
			order[n] = m->group;
		n++;
	}
	ASSERT_EQ(n, 5);
	EXPECT_EQ(order[0], high);
	// The two priority-1 groups by address, higher first.
	EXPECT_EQ(order[1], mid > dups ? mid : dups);
	EXPECT_EQ(order[4], low);
	EXPECT_EQ(s.inode->i_fsnotify_mask, FSN_ACCESS | FSN_MODIFY | FSN_OPEN | FSN_ATTRIB);

	struct fsnotify_mark *found = fsnotify_find_mark(&s.inode->i_fsnotify_marks, mid);
	EXPECT_EQ(found, m_mid);
	if (found)
		fsnotify_put_mark(found);
	struct fsnotify_group *none = new_group(5);
	EXPECT_TRUE(fsnotify_find_mark(&s.inode->i_fsnotify_marks, none) == nullptr);
	fsnotify_destroy_group(none);

	// The object's teardown tells every mark, then frees it.
	fsnotify_destroy_marks(&s.inode->i_fsnotify_marks);
	EXPECT_TRUE(s.inode->i_fsnotify_marks == nullptr);
	EXPECT_EQ(s.inode->i_fsnotify_mask, 0u);
	EXPECT_EQ(logged.freeing, 5);
	fsnotify_wait_marks_destroyed();
	EXPECT_EQ(logged.freed, 6);
	EXPECT_TRUE(low->marks_list.next == &low->marks_list);
	struct fsnotify_group *const groups[] = {low, high, mid, dups};
	for (struct fsnotify_group *g : groups)
		fsnotify_destroy_group(g);
}

OVTEST(fsnotify_marks, object_interest_counts_ignore_masks_and_the_pin_follows_marks)
{
	static const struct {
		u32 mask, ignore;
		unsigned int flags;
		u32 interest;
	} cases[] = {
		{FSN_OPEN, 0, 0, FSN_OPEN},
		// An ignore mask must hear of writes, which clear it.
		{FSN_OPEN, FSN_ACCESS, 0, FSN_OPEN | FSN_ACCESS | FSN_MODIFY},
		{FSN_OPEN, FSN_ACCESS, FSN_MARK_IGNORED_SURV_MODIFY, FSN_OPEN | FSN_ACCESS},
		// Only flag bits: nothing is ignored.
		{FSN_OPEN, FSN_ISDIR, 0, FSN_OPEN},
	};
	scene s;
	struct fsnotify_group *g = new_group(0);
	for (const auto &c : cases) {
		struct fsnotify_mark *m = new_mark(g, c.mask, c.flags, c.ignore);
		ASSERT_EQ(attach(m, s.inode), 0);
		EXPECT_EQ(s.inode->i_fsnotify_mask, c.interest);
		fsnotify_destroy_mark(m, g);
	}

	// A mark that does not pin leaves the inode's count alone; another
	// that does takes one reference, given back when it goes.
	int count = atomic_read(&s.inode->i_count);
	long connectors = atomic_long_read(&s.inode->i_sb->s_fsnotify_connectors);
	struct fsnotify_group *g2 = new_group(0);
	struct fsnotify_mark *weak = new_mark(g, FSN_OPEN, FSN_MARK_NO_IREF);
	ASSERT_EQ(attach(weak, s.inode), 0);
	EXPECT_EQ(atomic_read(&s.inode->i_count), count);
	EXPECT_EQ(s.inode->i_fsnotify_marks->flags & FSN_CONN_HAS_IREF, 0u);
	EXPECT_EQ(atomic_long_read(&s.inode->i_sb->s_fsnotify_connectors), connectors + 1);
	struct fsnotify_mark *strong = new_mark(g2, FSN_MODIFY);
	ASSERT_EQ(attach(strong, s.inode), 0);
	EXPECT_EQ(atomic_read(&s.inode->i_count), count + 1);
	EXPECT_EQ(s.inode->i_fsnotify_marks->flags & FSN_CONN_HAS_IREF, FSN_CONN_HAS_IREF);
	EXPECT_EQ(atomic_long_read(&s.inode->i_sb->s_fsnotify_connectors), connectors + 2);
	fsnotify_destroy_mark(strong, g2);
	EXPECT_EQ(atomic_read(&s.inode->i_count), count);
	EXPECT_EQ(s.inode->i_fsnotify_mask, FSN_OPEN);
	fsnotify_destroy_mark(weak, g);
	EXPECT_TRUE(s.inode->i_fsnotify_marks == nullptr);
	EXPECT_EQ(atomic_long_read(&s.inode->i_sb->s_fsnotify_connectors), connectors);
	fsnotify_destroy_group(g);
	fsnotify_destroy_group(g2);
	EXPECT_EQ(logged.freed, int(ARRAY_SIZE(cases)) + 2);
}

OVTEST(fsnotify_marks, full_queue_queues_one_overflow_event)
{
	notify_startup();
	logged = {};
	struct fsnotify_group *g = new_group(0);
	g->max_events = 2;
	g->overflow_event = &new_event(-1)->fse;
	struct test_event *e[5];
	for (int i = 0; i < 5; i++)
		e[i] = new_event(i);
	EXPECT_EQ(fsnotify_insert_event(g, &e[0]->fse, nullptr, nullptr), 0);
	// A merge leaves the queue as it was; the caller frees the event.
	EXPECT_EQ(fsnotify_insert_event(g, &e[1]->fse, merge_always, nullptr), 1);
	EXPECT_EQ(g->q_len, 1u);
	EXPECT_EQ(fsnotify_insert_event(g, &e[1]->fse, nullptr, nullptr), 0);
	// The third is the overflow event; the fourth finds it queued.
	EXPECT_EQ(fsnotify_insert_event(g, &e[2]->fse, nullptr, nullptr), FSN_INSERT_DROPPED);
	EXPECT_EQ(fsnotify_insert_event(g, &e[3]->fse, nullptr, nullptr), FSN_INSERT_DROPPED);
	EXPECT_EQ(g->q_len, 3u);
	fsnotify_destroy_event(g, &e[2]->fse);
	fsnotify_destroy_event(g, &e[3]->fse);

	int ids[3] = {};
	for (int &id : ids) {
		spin_lock(&g->notification_lock);
		struct fsnotify_event *first = fsnotify_remove_first_event(g);
		spin_unlock(&g->notification_lock);
		ASSERT_TRUE(first != nullptr);
		id = id_of(first);
		// Never freed before the group goes.
		fsnotify_destroy_event(g, first);
	}
	EXPECT_EQ(ids[0], 0);
	EXPECT_EQ(ids[1], 1);
	EXPECT_EQ(ids[2], -1);
	EXPECT_EQ(logged.events_freed, 4);
	// Once read, the overflow event can be queued again.
	EXPECT_EQ(fsnotify_insert_event(g, g->overflow_event, nullptr, nullptr), FSN_INSERT_DROPPED);
	EXPECT_EQ(g->q_len, 1u);
	fsnotify_flush_notify(g);
	EXPECT_EQ(logged.events_freed, 4);

	// After teardown starts nothing is queued.
	fsnotify_group_stop_queueing(g);
	EXPECT_EQ(fsnotify_insert_event(g, &e[4]->fse, nullptr, nullptr), FSN_INSERT_DROPPED);
	EXPECT_EQ(g->q_len, 0u);
	fsnotify_destroy_event(g, &e[4]->fse);
	fsnotify_destroy_group(g);
	EXPECT_EQ(logged.events_freed, 6);
}

// A watch whose attach fails on an allocation gives its count back: with
// room for one watch, every failure along the way leaves that room.
OVTEST(fsnotify_marks, failed_inotify_watch_gives_its_count_back)
{
	notify_startup();
	ofs::cwd_session s;
	int saved = init_user_ns.ucount_max[UCOUNT_INOTIFY_WATCHES];
	init_user_ns.ucount_max[UCOUNT_INOTIFY_WATCHES] = 1;
	long in = sys_inotify_init1(0);
	ASSERT_TRUE(in >= 0);
	// Open, the file's name stays in the cache whatever fails below.
	long pin = s.open("file", O_RDONLY);
	ASSERT_TRUE(pin >= 0);
	// Each allocation of the call fails in turn (one the callee can do
	// without lets it through) until a call makes no allocation that
	// could fail; a count kept by a failed attempt would make the next
	// -ENOSPC.
	int failures = 0;
	for (unsigned int skip = 0; skip < 64; skip++) {
		stub_slab_fail_from(skip, 1);
		long wd = sys_inotify_add_watch(int(in), ovtest_user("file"), IN_MODIFY);
		bool injected = !failslab_hook;
		stub_slab_fail_next(0);
		if (wd >= 0) {
			EXPECT_EQ(sys_inotify_rm_watch(int(in), s32(wd)), 0);
		} else {
			EXPECT_EQ(wd, -ENOMEM);
			failures++;
		}
		if (!injected)
			break;
	}
	EXPECT_GT(failures, 2);
	long wd = sys_inotify_add_watch(int(in), ovtest_user("file"), IN_MODIFY);
	EXPECT_GT(wd, 0);
	EXPECT_EQ(sys_inotify_add_watch(int(in), ovtest_user("ro"), IN_MODIFY), -ENOSPC);
	EXPECT_EQ(sys_inotify_rm_watch(int(in), s32(wd)), 0);
	EXPECT_GT(sys_inotify_add_watch(int(in), ovtest_user("ro"), IN_MODIFY), wd);
	ofs::session::close(in);
	fsnotify_wait_marks_destroyed();
	init_user_ns.ucount_max[UCOUNT_INOTIFY_WATCHES] = saved;
}
