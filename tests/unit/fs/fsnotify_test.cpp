// File-notification dispatch over marks the tests hang on fake inodes,
// dentries and a superblock: the order groups are served in, ignore masks
// across a write, an event reported to a watching parent and to the child,
// renames with their cookies, and refused permission requests.
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/fsnotify.h>
#include <ovrin/string.h>

namespace {

struct event {
	struct fsnotify_group *group;
	struct fsnotify_mark *mark; // NULL through handle_event
	u32 mask;
	struct inode *inode, *dir;
	char name[16];
	u32 cookie;
	unsigned int report_mask;
};

struct event_log {
	int n;
	event ev[8];
};
constinit event_log seen = {};
// What handle_event answers (a permission refusal).
constinit int answer = 0;

void record(struct fsnotify_group *group, struct fsnotify_mark *mark, u32 mask, struct inode *inode, struct inode *dir,
	    const struct qstr *name, u32 cookie, unsigned int report_mask)
{
	if (seen.n == 8)
		return;
	event &e = seen.ev[seen.n++];
	e = {group, mark, mask, inode, dir, {}, cookie, report_mask};
	if (name)
		strscpy(e.name, reinterpret_cast<const char *>(name->name), sizeof e.name);
}

int inode_event(struct fsnotify_mark *mark, u32 mask, struct inode *inode, struct inode *dir, const struct qstr *name,
		u32 cookie)
{
	record(mark->group, mark, mask, inode, dir, name, cookie, 0);
	return 0;
}

int group_event(struct fsnotify_group *group, u32 mask, const void *data, int data_type, struct inode *dir,
		const struct qstr *name, u32 cookie, struct fsnotify_iter_info *iter_info)
{
	record(group, nullptr, mask, fsnotify_data_inode(data, data_type), dir, name, cookie, iter_info->report_mask);
	return answer;
}

void free_mark(struct fsnotify_mark *)
{
}

constinit const struct fsnotify_ops per_inode_ops = {.handle_inode_event = inode_event, .free_mark = free_mark};
constinit const struct fsnotify_ops whole_ops = {.handle_event = group_event, .free_mark = free_mark};

// Hangs marks (given in group order, highest first) on an object and
// makes its interest their union.
template <size_t N>
void hang(struct fsnotify_mark_connector *conn, struct fsnotify_mark_connector **slot, u32 *obj_mask,
	  struct fsnotify_mark *const (&marks)[N])
{
	INIT_HLIST_HEAD(&conn->list);
	*obj_mask = 0;
	for (size_t i = N; i-- > 0;) {
		hlist_add_head(&marks[i]->obj_list, &conn->list);
		*obj_mask |= marks[i]->mask;
	}
	*slot = conn;
}

// A superblock with a directory, a child in it and a second directory.
struct scene {
	struct super_block sb = {};
	struct inode dir = {}, child = {}, other_dir = {};
	struct dentry dir_dentry = {}, child_dentry = {}, other_dentry = {};
	struct fsnotify_mark_connector conns[4] = {};
	scene()
	{
		seen = {};
		answer = 0;
		atomic_long_set(&sb.s_fsnotify_connectors, 1);
		dir.i_mode = S_IFDIR | 0755;
		other_dir.i_mode = S_IFDIR | 0755;
		child.i_mode = S_IFREG | 0644;
		dir.i_sb = child.i_sb = other_dir.i_sb = &sb;
		dir_dentry.d_inode = &dir;
		dir_dentry.d_parent = &dir_dentry;
		other_dentry.d_inode = &other_dir;
		other_dentry.d_parent = &other_dentry;
		child_dentry.d_inode = &child;
		child_dentry.d_parent = &dir_dentry;
		// An inline name, as the dentry cache stores short ones.
		memcpy(child_dentry.d_iname, "child", 6);
		child_dentry.d_name = QSTR_INIT(child_dentry.d_iname, 5);
		// Hashed on no chain: enough for a name that is still linked.
		child_dentry.d_hash.pprev = &child_dentry.d_hash.next;
		// Pinned by the test: the dispatch's own references come and go.
		dir_dentry.d_lockref.count = other_dentry.d_lockref.count = child_dentry.d_lockref.count = 1;
		dir_dentry.d_sb = child_dentry.d_sb = other_dentry.d_sb = &sb;
	}
	scene(const scene &) = delete;
};

struct fsnotify_group group(const struct fsnotify_ops *ops, unsigned int priority)
{
	struct fsnotify_group g = {};
	g.ops = ops;
	refcount_set(&g.refcnt, 1);
	g.priority = priority;
	return g;
}

struct fsnotify_mark mark(struct fsnotify_group *g, u32 mask, u32 ignore_mask = 0, unsigned int flags = 0)
{
	struct fsnotify_mark m = {};
	m.group = g;
	m.mask = mask;
	m.ignore_mask = ignore_mask;
	m.flags = flags;
	refcount_set(&m.refcnt, 1);
	return m;
}

} // namespace

// First in the file: nothing else takes cookies.
OVTEST(fsnotify, a_rename_reports_both_moves_with_one_cookie)
{
	scene s;
	struct fsnotify_group g = group(&per_inode_ops, 0);
	struct fsnotify_mark from = mark(&g, FSN_MOVED_FROM | FSN_RENAME);
	struct fsnotify_mark to = mark(&g, FSN_MOVED_TO);
	struct fsnotify_mark self = mark(&g, FSN_MOVE_SELF);
	struct fsnotify_mark *const from_marks[] = {&from};
	struct fsnotify_mark *const to_marks[] = {&to};
	struct fsnotify_mark *const self_marks[] = {&self};
	hang(&s.conns[0], &s.dir.i_fsnotify_marks, &s.dir.i_fsnotify_mask, from_marks);
	hang(&s.conns[1], &s.other_dir.i_fsnotify_marks, &s.other_dir.i_fsnotify_mask, to_marks);
	hang(&s.conns[2], &s.child.i_fsnotify_marks, &s.child.i_fsnotify_mask, self_marks);

	// "child" moves from dir to other_dir as "moved".
	struct qstr old_name = QSTR_INIT("child", 5);
	s.child_dentry.d_parent = &s.other_dentry;
	s.child_dentry.d_name = QSTR_INIT("moved", 5);
	fsnotify_move(&s.dir, &s.other_dir, &old_name, 0, nullptr, &s.child_dentry);

	// Across directories no per-inode group hears the rename itself.
	ASSERT_EQ(seen.n, 3);
	EXPECT_EQ(seen.ev[0].mask, FSN_MOVED_FROM);
	EXPECT_STREQ(seen.ev[0].name, "child");
	// Cookies count the renames since start-up, earlier tests' included.
	const u32 cookie = seen.ev[0].cookie;
	EXPECT_NE(cookie, 0u);
	EXPECT_EQ(seen.ev[1].mask, FSN_MOVED_TO);
	EXPECT_STREQ(seen.ev[1].name, "moved");
	EXPECT_EQ(seen.ev[1].cookie, cookie);
	EXPECT_EQ(seen.ev[2].mark, &self);
	EXPECT_EQ(seen.ev[2].mask, FSN_MOVE_SELF);

	// Inside one directory the rename is heard, and the cookie moves on.
	seen = {};
	s.child_dentry.d_parent = &s.dir_dentry;
	fsnotify_move(&s.dir, &s.dir, &old_name, 0, nullptr, &s.child_dentry);
	ASSERT_EQ(seen.n, 3);
	EXPECT_EQ(seen.ev[0].mask, FSN_RENAME);
	EXPECT_EQ(seen.ev[0].cookie, 0u);
	EXPECT_EQ(seen.ev[1].mask, FSN_MOVED_FROM);
	EXPECT_EQ(seen.ev[1].cookie, cookie + 1);
}

OVTEST(fsnotify, groups_are_served_by_priority_then_address)
{
	scene s;
	struct fsnotify_group high = group(&whole_ops, 2);
	struct fsnotify_group mid = group(&whole_ops, 1);
	static struct fsnotify_group low[2];
	low[0] = group(&whole_ops, 0);
	low[1] = group(&whole_ops, 0);
	// Each object's list is in group order already.
	struct fsnotify_mark i_high = mark(&high, FSN_MODIFY), i_low1 = mark(&low[1], FSN_MODIFY);
	struct fsnotify_mark s_mid = mark(&mid, FSN_MODIFY), s_low1 = mark(&low[1], FSN_MODIFY),
			     s_low0 = mark(&low[0], FSN_MODIFY);
	struct fsnotify_mark *const inode_marks[] = {&i_high, &i_low1};
	struct fsnotify_mark *const sb_marks[] = {&s_mid, &s_low1, &s_low0};
	hang(&s.conns[0], &s.child.i_fsnotify_marks, &s.child.i_fsnotify_mask, inode_marks);
	hang(&s.conns[1], &s.sb.s_fsnotify_marks, &s.sb.s_fsnotify_mask, sb_marks);

	EXPECT_EQ(fsnotify_inode(&s.child, FSN_MODIFY), 0);
	ASSERT_EQ(seen.n, 4);
	EXPECT_EQ(seen.ev[0].group, &high);
	EXPECT_EQ(seen.ev[1].group, &mid);
	EXPECT_EQ(seen.ev[2].group, &low[1]);
	EXPECT_EQ(seen.ev[3].group, &low[0]);
	// The group with marks on two objects hears the event once, for both.
	EXPECT_EQ(seen.ev[2].report_mask, (1u << FSNOTIFY_ITER_TYPE_INODE) | (1u << FSNOTIFY_ITER_TYPE_SB));

	// A refused permission request goes no further down.
	seen = {};
	answer = -EPERM;
	i_high.mask = s_mid.mask = FSN_OPEN_PERM;
	s.child.i_fsnotify_mask |= FSN_OPEN_PERM;
	EXPECT_EQ(fsnotify_inode(&s.child, FSN_OPEN_PERM), -EPERM);
	EXPECT_EQ(seen.n, 1);
}

OVTEST(fsnotify, a_write_clears_ignore_masks_unless_they_survive)
{
	struct row {
		const char *what;
		u32 ignore;
		unsigned int flags;
		u32 event;
		bool heard;
		u32 ignore_after;
	} rows[] = {
		{"write clears the ignore mask first", FSN_MODIFY, 0, FSN_MODIFY, true, 0},
		{"a surviving ignore mask stays", FSN_MODIFY, FSN_MARK_IGNORED_SURV_MODIFY, FSN_MODIFY, false,
		 FSN_MODIFY},
		{"a read keeps it", FSN_ACCESS, 0, FSN_ACCESS, false, FSN_ACCESS},
		{"unrelated ignore bits", FSN_ACCESS, 0, FSN_MODIFY, true, 0},
	};
	for (const row &r : rows) {
		t->context = r.what;
		scene s;
		struct fsnotify_group g = group(&per_inode_ops, 0);
		struct fsnotify_mark m = mark(&g, FSN_MODIFY | FSN_ACCESS, r.ignore, r.flags);
		struct fsnotify_mark *const marks[] = {&m};
		hang(&s.conns[0], &s.child.i_fsnotify_marks, &s.child.i_fsnotify_mask, marks);
		fsnotify_inode(&s.child, r.event);
		EXPECT_EQ(seen.n, r.heard ? 1 : 0);
		EXPECT_EQ(m.ignore_mask, r.ignore_after);
	}
	t->context = nullptr;

	// An ignore mask with its own flags but without FSN_ISDIR leaves
	// events on directories alone.
	scene s;
	struct fsnotify_group g = group(&per_inode_ops, 0);
	struct fsnotify_mark m = mark(&g, FSN_ATTRIB, FSN_ATTRIB, FSN_MARK_HAS_IGNORE_FLAGS);
	struct fsnotify_mark *const marks[] = {&m};
	hang(&s.conns[0], &s.dir.i_fsnotify_marks, &s.dir.i_fsnotify_mask, marks);
	fsnotify_inode(&s.dir, FSN_ATTRIB);
	EXPECT_EQ(seen.n, 1);
	EXPECT_EQ(seen.ev[0].mask, FSN_ATTRIB | FSN_ISDIR);
}

OVTEST(fsnotify, a_watching_parent_and_the_child_each_hear_it_once)
{
	for (int same_group = 0; same_group < 2; same_group++) {
		t->context = same_group ? "one group" : "two groups";
		scene s;
		struct fsnotify_group gp = group(&per_inode_ops, 0), gc = group(&per_inode_ops, 0);
		struct fsnotify_mark pm = mark(&gp, FSN_MODIFY | FSN_EVENT_ON_CHILD);
		struct fsnotify_mark cm = mark(same_group ? &gp : &gc, FSN_MODIFY);
		struct fsnotify_mark *const parent_marks[] = {&pm};
		struct fsnotify_mark *const child_marks[] = {&cm};
		hang(&s.conns[0], &s.dir.i_fsnotify_marks, &s.dir.i_fsnotify_mask, parent_marks);
		hang(&s.conns[1], &s.child.i_fsnotify_marks, &s.child.i_fsnotify_mask, child_marks);
		s.child_dentry.d_flags |= DENTRY_PARENT_WATCHED;

		fsnotify_dentry(&s.child_dentry, FSN_MODIFY);
		ASSERT_EQ(seen.n, 2);
		const event &to_parent = seen.ev[0].mark == &pm ? seen.ev[0] : seen.ev[1];
		const event &to_child = seen.ev[0].mark == &pm ? seen.ev[1] : seen.ev[0];
		EXPECT_EQ(to_parent.mark, &pm);
		EXPECT_EQ(to_parent.mask, FSN_MODIFY | FSN_EVENT_ON_CHILD);
		EXPECT_EQ(to_parent.dir, &s.dir);
		EXPECT_STREQ(to_parent.name, "child");
		EXPECT_EQ(to_child.mark, &cm);
		EXPECT_EQ(to_child.mask, FSN_MODIFY);
		EXPECT_EQ(to_child.dir, nullptr);
		EXPECT_STREQ(to_child.name, "");
	}
	t->context = nullptr;

	// Once the parent stops watching, the child's flag goes at the next
	// event, which reaches the child alone.
	scene s;
	struct fsnotify_group g = group(&per_inode_ops, 0);
	struct fsnotify_mark cm = mark(&g, FSN_MODIFY);
	struct fsnotify_mark *const child_marks[] = {&cm};
	hang(&s.conns[1], &s.child.i_fsnotify_marks, &s.child.i_fsnotify_mask, child_marks);
	s.child_dentry.d_flags |= DENTRY_PARENT_WATCHED;
	fsnotify_dentry(&s.child_dentry, FSN_MODIFY);
	EXPECT_EQ(seen.n, 1);
	EXPECT_FALSE(s.child_dentry.d_flags & DENTRY_PARENT_WATCHED);

	// Nothing attached to the superblock: nothing looked at at all.
	seen = {};
	atomic_long_set(&s.sb.s_fsnotify_connectors, 0);
	fsnotify_dentry(&s.child_dentry, FSN_MODIFY);
	EXPECT_EQ(seen.n, 0);
}
