// kernfs nodes and directories: the name hash and the listing positions it
// keeps clear, child order, namespace tags, where nodes may be added, ids
// and generations, removal that waits for running operations, renaming,
// paths and listings that resume.
#include "fs_fixture.h"

#include "../kernel/actors.h"

#include <ovrin/errno.h>
#include <ovrin/idr.h>
#include <ovrin/kernfs.h>
#include <ovrin/limits.h>
#include <ovrin/string.h>

namespace {

// Tags that make the hash of "x" come out as 0, 1 and 0x7fffffff before
// the remapping, and two tags that give "x" and "y" one hash.
const void *const TAG_HASH_0 = reinterpret_cast<const void *>(0xfffff879UL);
const void *const TAG_HASH_1 = reinterpret_cast<const void *>(0x7e278a3eUL);
const void *const TAG_HASH_MAX = reinterpret_cast<const void *>(0x01d866b4UL);
const void *const TAG_SAME_X = reinterpret_cast<const void *>(0x63887ad1UL);
const void *const TAG_SAME_Y = reinterpret_cast<const void *>(0x63887ac1UL);

constinit const struct kernfs_ops no_ops = {};

struct kernfs_node *mkfile(struct kernfs_node *parent, const char *name, const void *ns = nullptr)
{
	return __kernfs_create_file(parent, name, 0644, kuid_t{0}, kgid_t{0}, 0, &no_ops, nullptr, ns, nullptr);
}

struct kernfs_node *mkdir(struct kernfs_node *parent, const char *name)
{
	return kernfs_create_dir(parent, name, 0755, nullptr);
}

// A hierarchy of the test's own, gone at the end of the test.
struct tree {
	struct kernfs_root *root;
	explicit tree(unsigned int flags = 0) : root(kernfs_create_root(nullptr, flags, nullptr)) {}
	~tree() { kernfs_destroy_root(root); }
	tree(const tree &) = delete;
	struct kernfs_node *top() const { return root->kn; }
};

} // namespace

OVTEST(kernfs_dir, hashes_avoid_the_listing_markers)
{
	struct row {
		const void *tag;
		unsigned int hash;
	} rows[] = {{TAG_HASH_0, 2}, {TAG_HASH_1, 3}, {TAG_HASH_MAX, 0x7ffffffe}};
	tree tr;
	struct kernfs_node *tagged = mkdir(tr.top(), "tagged");
	ASSERT_TRUE(!IS_ERR(tagged));
	kernfs_enable_ns(tagged);
	for (const row &r : rows) {
		t->context = r.tag == TAG_HASH_0 ? "hash 0" : r.tag == TAG_HASH_1 ? "hash 1" : "hash 0x7fffffff";
		EXPECT_EQ(kernfs_name_hash("x", r.tag), r.hash);
		struct kernfs_node *kn = mkfile(tagged, "x", r.tag);
		ASSERT_TRUE(!IS_ERR(kn));
		EXPECT_EQ(kn->hash, r.hash);

		// The node lists after "." and "..", and the listing still ends.
		fstest::kernfs_sb sb(tr.root, r.tag);
		fstest::dir_dentry d(&sb.sb, tagged, kernfs_ino(tagged));
		fstest::listing l;
		EXPECT_EQ(kernfs_dir_fops.iterate_shared(&d.file, &l.ctx), 0);
		EXPECT_STREQ(l.names, ". .. x");
		EXPECT_EQ(l.ctx.pos, INT_MAX);
	}
	t->context = nullptr;
}

OVTEST(kernfs_dir, equal_hashes_order_by_tag_then_name)
{
	tree tr;
	struct kernfs_node *tagged = mkdir(tr.top(), "tagged");
	kernfs_enable_ns(tagged);
	struct kernfs_node *x = mkfile(tagged, "x", TAG_SAME_X);
	struct kernfs_node *y = mkfile(tagged, "y", TAG_SAME_Y);
	ASSERT_TRUE(!IS_ERR(x) && !IS_ERR(y));
	EXPECT_EQ(x->hash, y->hash);
	EXPECT_EQ(rb_entry(rb_first(&tagged->dir.children), struct kernfs_node, rb), y);
	struct kernfs_node *found = kernfs_find_and_get_ns(tagged, "x", TAG_SAME_X);
	EXPECT_EQ(found, x);
	kernfs_put(found);
	// One name may exist once per tag.
	struct kernfs_node *again = mkfile(tagged, "x", TAG_SAME_Y);
	EXPECT_TRUE(!IS_ERR(again));
	EXPECT_EQ(PTR_ERR(mkfile(tagged, "x", TAG_SAME_X)), -EEXIST);
}

OVTEST(kernfs_dir, where_nodes_may_be_added)
{
	tree tr;
	struct kernfs_node *tagged = mkdir(tr.top(), "tagged");
	kernfs_enable_ns(tagged);
	ovtest_capture_start();
	EXPECT_EQ(PTR_ERR(mkfile(tagged, "a")), -EINVAL);
	EXPECT_EQ(PTR_ERR(mkfile(tr.top(), "b", TAG_SAME_X)), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("kernfs: ns required in 'tagged' for 'a'");
	EXPECT_LOGGED("kernfs: ns invalid in '' for 'b'");

	struct kernfs_node *empty = kernfs_create_empty_dir(tr.top(), "empty");
	ASSERT_TRUE(!IS_ERR(empty));
	EXPECT_EQ(empty->mode, S_IFDIR | 0555);
	EXPECT_EQ(PTR_ERR(mkfile(empty, "c")), -ENOENT);
	struct kernfs_node *f = mkfile(tr.top(), "f");
	EXPECT_EQ(kernfs_rename(f, empty, "f"), -ENOENT);
	EXPECT_EQ(PTR_ERR(mkfile(f, "g")), -EINVAL);

	// Below a directory being removed: nothing new.
	struct kernfs_node *gone = mkdir(tr.top(), "gone");
	kernfs_get(gone);
	kernfs_remove(gone);
	EXPECT_EQ(PTR_ERR(mkfile(gone, "h")), -ENOENT);
	kernfs_put(gone);
}

OVTEST(kernfs_dir, id_wrap_starts_a_generation)
{
	tree tr;
	struct kernfs_node *a = mkfile(tr.top(), "a");
	EXPECT_EQ(kernfs_gen(a), 1u);
	// The cyclic ids reach the top and start again from the bottom.
	idr_set_cursor(&tr.root->ino_idr, INT_MAX);
	struct kernfs_node *top_id = mkfile(tr.top(), "top");
	struct kernfs_node *wrapped = mkfile(tr.top(), "wrapped");
	ASSERT_TRUE(!IS_ERR(top_id) && !IS_ERR(wrapped));
	EXPECT_EQ(kernfs_ino(top_id), ino_t(INT_MAX));
	EXPECT_EQ(kernfs_gen(top_id), 1u);
	EXPECT_LT(kernfs_ino(wrapped), kernfs_ino(top_id));
	EXPECT_EQ(kernfs_gen(wrapped), 2u);

	struct row {
		u64 id;
		struct kernfs_node *want;
	} rows[] = {
		{wrapped->id, wrapped},
		{kernfs_ino(wrapped), wrapped},			 // generation 0 matches any
		{(u64(3) << 32) | kernfs_ino(wrapped), nullptr}, // a wrong one none
	};
	for (const row &r : rows) {
		struct kernfs_node *kn = kernfs_find_and_get_node_by_id(tr.root, r.id);
		EXPECT_EQ(kn, r.want);
		kernfs_put(kn);
	}
}

OVTEST(kernfs_dir, nodes_stay_hidden_until_activated)
{
	tree tr(KERNFS_ROOT_CREATE_DEACTIVATED);
	kernfs_activate(tr.top());
	struct kernfs_node *d = mkdir(tr.top(), "d");
	struct kernfs_node *f = mkfile(d, "f");
	ASSERT_TRUE(!IS_ERR(d) && !IS_ERR(f));
	EXPECT_FALSE(kernfs_find_and_get_node_by_id(tr.root, f->id));
	EXPECT_FALSE(kernfs_get_active(f));
	kernfs_activate(d);
	struct kernfs_node *kn = kernfs_find_and_get_node_by_id(tr.root, f->id);
	EXPECT_EQ(kn, f);
	kernfs_put(kn);
	EXPECT_EQ(kernfs_get_active(f), f);
	kernfs_put_active(f);
}

OVTEST(kernfs_dir, removal_waits_for_running_operations)
{
	tree tr;
	actors::scene s;
	struct kernfs_node *d = mkdir(tr.top(), "d");
	struct kernfs_node *f = mkfile(d, "f");
	kernfs_get(f);

	// An operation of f is running while actor A removes d.
	static struct kernfs_node *dir;
	dir = d;
	EXPECT_EQ(kernfs_get_active(f), f);
	s.run(s.A, [] { kernfs_remove(dir); });
	EXPECT_TRUE(s.A.busy());
	// Deactivated, so no new operation starts, but still linked.
	EXPECT_FALSE(kernfs_get_active(f));
	EXPECT_FALSE(RB_EMPTY_NODE(&f->rb));

	kernfs_put_active(f);
	actors::settle();
	EXPECT_FALSE(s.A.busy());
	EXPECT_EQ(s.A.sleeps(), 1ul);
	EXPECT_TRUE(RB_EMPTY_NODE(&f->rb));
	EXPECT_EQ(atomic_read(&f->active), int(0x80000001U));
	EXPECT_FALSE(kernfs_get_active(f));
	kernfs_put(f);
}

OVTEST(kernfs_dir, self_removal_and_renaming)
{
	tree tr;
	struct kernfs_node *d1 = mkdir(tr.top(), "d1");
	struct kernfs_node *d2 = mkdir(tr.top(), "d2");
	struct kernfs_node *f = mkfile(d1, "f");
	mkfile(d2, "taken");

	EXPECT_EQ(kernfs_rename(f, d1, "f"), 0);
	EXPECT_EQ(kernfs_rename(f, d2, "taken"), -EEXIST);
	EXPECT_EQ(f->parent, d1);
	struct kernfs_node *sub = mkdir(d1, "sub");
	EXPECT_EQ(d1->dir.subdirs, 1ul);
	EXPECT_EQ(kernfs_rename(sub, d2, "moved"), 0);
	EXPECT_EQ(d1->dir.subdirs, 0ul);
	EXPECT_EQ(d2->dir.subdirs, 1ul);
	EXPECT_EQ(kernfs_name_hash("moved", nullptr), sub->hash);
	EXPECT_EQ(kernfs_rename(tr.top(), d2, "x"), -EINVAL);

	// An operation that removes its own node.
	kernfs_get(f);
	ASSERT_TRUE(kernfs_get_active(f));
	EXPECT_TRUE(kernfs_remove_self(f));
	kernfs_put_active(f);
	EXPECT_TRUE(RB_EMPTY_NODE(&f->rb));
	EXPECT_TRUE(f->flags & KERNFS_SUICIDED);
	kernfs_put(f);
}

OVTEST(kernfs_dir, paths_and_walks)
{
	tree tr, other;
	struct kernfs_node *a = mkdir(tr.top(), "a");
	struct kernfs_node *b = mkdir(a, "b");
	struct kernfs_node *c = mkdir(tr.top(), "c");
	struct kernfs_node *dd = mkfile(c, "d");

	char buf[32];
	struct row {
		struct kernfs_node *to, *from;
		size_t len;
		int ret;
		const char *text;
	} rows[] = {
		{dd, nullptr, sizeof buf, 4, "/c/d"},  {dd, b, sizeof buf, 10, "/../../c/d"},
		{dd, dd, sizeof buf, 1, "/"},	       {dd, b, 6, 10, "/../."},
		{nullptr, b, sizeof buf, 6, "(null)"},
	};
	for (const row &r : rows) {
		t->context = r.text;
		EXPECT_EQ(kernfs_path_from_node(r.to, r.from, buf, r.len), r.ret);
		EXPECT_STREQ(buf, r.text);
	}
	t->context = nullptr;
	ovtest_capture_start();
	EXPECT_EQ(kernfs_path_from_node(dd, other.top(), buf, sizeof buf), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING");
	EXPECT_EQ(kernfs_name(tr.top(), buf, sizeof buf), 1);
	EXPECT_STREQ(buf, "/");

	struct kernfs_node *kn = kernfs_walk_and_get(tr.top(), "//a///b/");
	EXPECT_EQ(kn, b);
	kernfs_put(kn);
	EXPECT_FALSE(kernfs_walk_and_get(tr.top(), "a/x"));
	static char longpath[4097];
	memset(longpath, '/', 4096);
	memcpy(longpath + 4090, "a/b", 3);
	EXPECT_FALSE(kernfs_walk_and_get(tr.top(), longpath));
}

OVTEST(kernfs_dir, listing_resumes_at_the_refused_entry)
{
	tree tr;
	static const char *const names[] = {"one", "two", "three", "four", "five"};
	for (const char *name : names)
		mkfile(tr.top(), name);
	struct kernfs_node *gone = mkfile(tr.top(), "gone");
	kernfs_remove(gone);

	fstest::kernfs_sb sb(tr.root);
	fstest::dir_dentry d(&sb.sb, tr.top(), kernfs_ino(tr.top()));
	fstest::listing all;
	EXPECT_EQ(kernfs_dir_fops.iterate_shared(&d.file, &all.ctx), 0);

	// Four names at a time, the refused one coming first in the next call.
	fstest::listing part;
	char joined[512] = "";
	d.file.private_data = nullptr;
	while (part.ctx.pos != INT_MAX) {
		part.stop_after = 4;
		kernfs_dir_fops.iterate_shared(&d.file, &part.ctx);
	}
	strscpy(joined, part.names, sizeof joined);
	EXPECT_STREQ(joined, all.names);
	EXPECT_FALSE(strstr(all.names, "gone"));
	EXPECT_EQ(strlen(all.names), strlen(". .. one two three four five"));
	kernfs_dir_fops.release(&d.inode, &d.file);
}
