// The sysctl registry: the checks every table must pass (with their
// messages), duplicate names leaving the first table in place, the name
// order of a directory, shared and pruned directories, nested tables split
// into leaf tables, namespace sets linked into the common tree, and a
// removal that waits for a write in progress.
#include "ovtest.h"
#include "../kernel/actors.h"

#include "../../../fs/proc/sysctl_internal.h"

#include <ovrin/completion.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>

namespace {

int value_a, value_b, value_c;
unsigned long long wide;

int any_handler(struct ctl_table *, int, void *, size_t *, loff_t *)
{
	return 0;
}

// The entry under path ("dir/dir/name") in the common tree, with the
// table that holds it; that table is left again at once.
struct ctl_table *lookup(const char *path, struct ctl_table_header **phead = nullptr)
{
	const char *slash = strrchr(path, '/');
	char dirpath[64] = "";
	const char *name = path;
	if (slash) {
		memcpy(dirpath, path, size_t(slash - path));
		dirpath[slash - path] = 0;
		name = slash + 1;
	}
	struct ctl_dir *dir = sysctl_find_dir(&sysctl_table_root.default_set, dirpath);
	if (IS_ERR(dir))
		return nullptr;
	struct ctl_table_header *head;
	struct ctl_table *entry = sysctl_lookup_entry(dir, name, int(strlen(name)), &head);
	if (entry) {
		sysctl_head_finish(head);
		if (phead)
			*phead = head;
	}
	return entry;
}

// The names in a directory of the common tree, in listing order, joined
// by spaces; "-" when the directory does not exist.
const char *listing(const char *dirpath)
{
	static char out[128];
	struct ctl_dir *dir = sysctl_find_dir(&sysctl_table_root.default_set, dirpath);
	if (IS_ERR(dir))
		return "-";
	out[0] = 0;
	struct ctl_table_header *head;
	for (struct ctl_table *e = sysctl_first_entry(dir, &head); e; e = sysctl_next_entry(&head, e)) {
		if (out[0])
			strcat(out, " ");
		strcat(out, e->procname);
	}
	return out;
}

} // namespace

// Each broken entry is refused with its reason after the path and name;
// nothing of the table is linked.
OVTEST(sysctl, table_checks)
{
	static struct ctl_table child[] = {
		{.procname = "c", .data = &value_a, .maxlen = 4, .mode = 0644, .proc_handler = proc_dointvec}, {}};
	static const struct {
		struct ctl_table entry;
		const char *text;
	} cases[] = {
		{{.procname = "x", .data = &value_a, .maxlen = 4, .mode = 0755, .proc_handler = proc_dointvec},
		 "sysctl table check failed: chk/x bogus .mode 0755"},
		{{.procname = "x", .data = &wide, .maxlen = 8, .mode = 0644, .proc_handler = proc_douintvec},
		 "sysctl table check failed: chk/x array not allowed"},
		{{.procname = "x", .maxlen = 4, .mode = 0644, .proc_handler = proc_dointvec_minmax},
		 "sysctl table check failed: chk/x No data"},
		{{.procname = "x", .data = &value_a, .mode = 0644, .proc_handler = proc_doulongvec_minmax},
		 "sysctl table check failed: chk/x No maxlen"},
		{{.procname = "x", .data = &value_a, .maxlen = 4, .mode = 0644},
		 "sysctl table check failed: chk/x No proc_handler"},
		{{.procname = "x", .mode = 0555, .child = child, .proc_handler = any_handler},
		 "sysctl table check failed: chk/x Not a file"},
	};
	for (const auto &c : cases) {
		struct ctl_table table[] = {
			{.procname = "ok", .data = &value_b, .maxlen = 4, .mode = 0644, .proc_handler = proc_dointvec},
			c.entry,
			{},
		};
		ovtest_capture_start();
		struct ctl_table_header *h = register_sysctl("chk", table);
		ovtest_capture_stop();
		EXPECT_EQ(h, nullptr);
		EXPECT_LOGGED(c.text);
		EXPECT_EQ(lookup("chk/ok"), nullptr);
		EXPECT_STREQ(listing("chk"), "-");
	}
	// A handler the checks do not know may have any size; a one-element
	// unsigned entry passes.
	struct ctl_table good[] = {
		{.procname = "u", .data = &value_a, .maxlen = 4, .mode = 0600, .proc_handler = proc_douintvec},
		{.procname = "w", .data = &wide, .maxlen = 8, .mode = 0444, .proc_handler = any_handler},
		{},
	};
	struct ctl_table_header *h = register_sysctl("chk", good);
	ASSERT_NE(h, nullptr);
	EXPECT_STREQ(listing("chk"), "u w");
	unregister_sysctl_table(h);
	EXPECT_STREQ(listing("chk"), "-");
}

// A second table with a name already there is refused with the directory
// path in the message; the first table stays whole and usable.
OVTEST(sysctl, duplicate_leaves_first_table)
{
	struct ctl_table first[] = {
		{.procname = "a", .data = &value_a, .maxlen = 4, .mode = 0644, .proc_handler = proc_dointvec},
		{.procname = "b", .data = &value_b, .maxlen = 4, .mode = 0644, .proc_handler = proc_dointvec},
		{},
	};
	struct ctl_table second[] = {
		{.procname = "0", .data = &value_c, .maxlen = 4, .mode = 0644, .proc_handler = proc_dointvec},
		{.procname = "b", .data = &value_c, .maxlen = 4, .mode = 0644, .proc_handler = proc_dointvec},
		{},
	};
	struct ctl_table_header *h1 = register_sysctl("dup/inner", first);
	ASSERT_NE(h1, nullptr);
	ovtest_capture_start();
	struct ctl_table_header *h2 = register_sysctl("dup/inner", second);
	ovtest_capture_stop();
	EXPECT_EQ(h2, nullptr);
	EXPECT_LOGGED("sysctl duplicate entry: /dup/inner/b\n");
	// "0" was linked before "b" clashed: it is gone again.
	EXPECT_STREQ(listing("dup/inner"), "a b");
	struct ctl_table_header *head = nullptr;
	struct ctl_table *b = lookup("dup/inner/b", &head);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(b->data, &value_b);
	EXPECT_EQ(head, h1);
	unregister_sysctl_table(h1);
	EXPECT_STREQ(listing("dup/inner"), "-");
	EXPECT_STREQ(listing("dup"), "-");
}

// Entries of several tables in one directory list by name bytes, a name
// before its extensions; the directory goes with its last table.
OVTEST(sysctl, name_order_and_shared_directories)
{
	struct ctl_table t1[] = {
		{.procname = "abd", .data = &value_a, .maxlen = 4, .mode = 0644, .proc_handler = proc_dointvec},
		{.procname = "b", .data = &value_a, .maxlen = 4, .mode = 0644, .proc_handler = proc_dointvec},
		{},
	};
	struct ctl_table t2[] = {
		{.procname = "abc", .data = &value_b, .maxlen = 4, .mode = 0644, .proc_handler = proc_dointvec},
		{.procname = "ab", .data = &value_b, .maxlen = 4, .mode = 0644, .proc_handler = proc_dointvec},
		{.procname = "B", .data = &value_b, .maxlen = 4, .mode = 0644, .proc_handler = proc_dointvec},
		{},
	};
	struct ctl_table_header *h1 = register_sysctl("order/x", t1);
	struct ctl_table_header *h2 = register_sysctl("/order//x/", t2);
	ASSERT_NE(h1, nullptr);
	ASSERT_NE(h2, nullptr);
	EXPECT_STREQ(listing("order/x"), "B ab abc abd b");
	EXPECT_STREQ(listing("order"), "x");
	struct ctl_table *dir = lookup("order/x");
	ASSERT_NE(dir, nullptr);
	EXPECT_EQ(dir->mode, umode_t(S_IFDIR | 0555));

	unregister_sysctl_table(h1);
	EXPECT_STREQ(listing("order/x"), "B ab abc");
	unregister_sysctl_table(h2);
	EXPECT_STREQ(listing("order"), "-");
	unregister_sysctl_table(nullptr);
}

// A path through a file is -ENOTDIR; below a permanently empty directory
// nothing registers, and only an empty directory can become one.
OVTEST(sysctl, path_errors)
{
	struct ctl_table file[] = {
		{.procname = "f", .data = &value_a, .maxlen = 4, .mode = 0644, .proc_handler = proc_dointvec},
		{},
	};
	struct ctl_table other[] = {
		{.procname = "g", .data = &value_a, .maxlen = 4, .mode = 0644, .proc_handler = proc_dointvec},
		{},
	};
	struct ctl_table_header *hf = register_sysctl("pe", file);
	ASSERT_NE(hf, nullptr);
	ovtest_capture_start();
	EXPECT_EQ(register_sysctl("pe/f/deeper", other), nullptr);
	ovtest_capture_stop();
	EXPECT_LOGGED("sysctl could not get directory: /pe/f -20");

	EXPECT_EQ(register_sysctl("pe", sysctl_mount_point), nullptr);
	struct ctl_table_header *hm = register_sysctl("pe/empty", sysctl_mount_point);
	ASSERT_NE(hm, nullptr);
	EXPECT_STREQ(listing("pe"), "empty f");
	EXPECT_EQ(register_sysctl("pe/empty", other), nullptr);
	EXPECT_EQ(register_sysctl("pe/empty/sub", other), nullptr);
	EXPECT_STREQ(listing("pe/empty"), "");
	unregister_sysctl_table(hm);
	unregister_sysctl_table(hf);
	EXPECT_STREQ(listing("pe"), "-");
}

// A nested table with files and directories on one level registers one
// leaf table per level; the single returned header removes them all.
OVTEST(sysctl, nested_tables)
{
	static struct ctl_table inner[] = {
		{.procname = "deep", .data = &value_c, .maxlen = 4, .mode = 0644, .proc_handler = proc_dointvec},
		{},
	};
	static struct ctl_table mixed[] = {
		{.procname = "one", .data = &value_a, .maxlen = 4, .mode = 0644, .proc_handler = proc_dointvec},
		{.procname = "sub", .mode = 0555, .child = inner},
		{.procname = "two", .data = &value_b, .maxlen = 4, .mode = 0644, .proc_handler = proc_dointvec},
		{},
	};
	static struct ctl_table top[] = {
		{.procname = "nest", .mode = 0555, .child = mixed},
		{},
	};
	static const struct ctl_path path[] = {{.procname = "np"}, {}};
	struct ctl_table_header *h = register_sysctl_paths(path, top);
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(h->ctl_table_arg, top);
	EXPECT_STREQ(listing("np/nest"), "one sub two");
	EXPECT_STREQ(listing("np/nest/sub"), "deep");
	struct ctl_table *deep = lookup("np/nest/sub/deep");
	ASSERT_NE(deep, nullptr);
	EXPECT_EQ(deep->data, &value_c);
	unregister_sysctl_table(h);
	EXPECT_STREQ(listing("np"), "-");

	// One level of files only: a single leaf, registered at the root.
	static struct ctl_table flat[] = {{.procname = "flat", .mode = 0555, .child = inner}, {}};
	h = register_sysctl_table(flat);
	ASSERT_NE(h, nullptr);
	EXPECT_STREQ(listing("flat"), "deep");
	unregister_sysctl_table(h);
	EXPECT_STREQ(listing("flat"), "-");
}

namespace {

struct ctl_table_root ns_root;
struct ctl_table_set ns_a, ns_b;

} // namespace

// Tables of a namespace set show in the common tree as links (0xa1ff)
// leading to the set's root, made once and shared by every set; they go
// with the last set's table.
OVTEST(sysctl, namespace_links)
{
	struct ctl_table common[] = {
		{.procname = "shared", .data = &value_a, .maxlen = 4, .mode = 0644, .proc_handler = proc_dointvec},
		{},
	};
	struct ctl_table per_ns[] = {
		{.procname = "mine", .data = &value_b, .maxlen = 4, .mode = 0644, .proc_handler = proc_dointvec},
		{},
	};
	struct ctl_table_header *hc = register_sysctl("lnk/dir", common);
	ASSERT_NE(hc, nullptr);
	setup_sysctl_set(&ns_a, &ns_root, nullptr);
	setup_sysctl_set(&ns_b, &ns_root, nullptr);
	struct ctl_table_header *ha = __register_sysctl_table(&ns_a, "lnk/dir", per_ns);
	struct ctl_table_header *hb = __register_sysctl_table(&ns_b, "lnk/dir", per_ns);
	ASSERT_NE(ha, nullptr);
	ASSERT_NE(hb, nullptr);
	EXPECT_STREQ(listing("lnk/dir"), "mine shared");
	struct ctl_table_header *link_head = nullptr;
	struct ctl_table *link = lookup("lnk/dir/mine", &link_head);
	ASSERT_NE(link, nullptr);
	EXPECT_EQ(link->mode, umode_t(0xa1ff));
	EXPECT_EQ(link->data, &ns_root);
	EXPECT_EQ(link_head->nreg, 2);

	unregister_sysctl_table(ha);
	EXPECT_STREQ(listing("lnk/dir"), "mine shared");
	unregister_sysctl_table(hb);
	EXPECT_STREQ(listing("lnk/dir"), "shared");
	retire_sysctl_set(&ns_a);
	retire_sysctl_set(&ns_b);
	unregister_sysctl_table(hc);
	EXPECT_STREQ(listing("lnk"), "-");
}

namespace {

struct completion write_gate;
struct ctl_table_header *wait_header;
bool write_done, unregister_done;
int write_result;

// A write that takes its time: it stays inside the table until the test
// opens the gate.
int slow_handler(struct ctl_table *table, int write, void *, size_t *, loff_t *)
{
	wait_for_completion(&write_gate);
	*static_cast<int *>(table->data) = 42;
	return 0;
}

} // namespace

// Unregistering a table while a write to one of its entries runs returns
// only once the write has left; an entry looked up meanwhile is not found.
OVTEST(sysctl, unregistration_waits_for_write)
{
	static struct ctl_table slow[] = {
		{.procname = "slow", .data = &value_a, .maxlen = 4, .mode = 0644, .proc_handler = slow_handler},
		{},
	};
	actors::scene s;
	init_completion(&write_gate);
	write_done = unregister_done = false;
	value_a = 0;
	wait_header = register_sysctl("uw", slow);
	ASSERT_NE(wait_header, nullptr);

	s.run(s.A, [] {
		struct ctl_table_header *head;
		struct ctl_dir *dir = sysctl_find_dir(&sysctl_table_root.default_set, "uw");
		struct ctl_table *entry = sysctl_lookup_entry(dir, "slow", 4, &head);
		if (!entry)
			return;
		char text[] = "7";
		size_t len = 1;
		loff_t pos = 0;
		write_result = entry->proc_handler(entry, 1, text, &len, &pos);
		sysctl_head_finish(head);
		write_done = true;
	});
	EXPECT_TRUE(s.A.busy());
	s.run(s.B, [] {
		unregister_sysctl_table(wait_header);
		unregister_done = true;
	});
	EXPECT_TRUE(s.B.busy());
	EXPECT_FALSE(unregister_done);
	EXPECT_EQ(lookup("uw/slow"), nullptr);
	EXPECT_TRUE(IS_ERR(sysctl_head_grab(wait_header)));

	complete(&write_gate);
	actors::settle();
	EXPECT_TRUE(write_done);
	EXPECT_TRUE(unregister_done);
	EXPECT_EQ(write_result, 0);
	EXPECT_EQ(value_a, 42);
	EXPECT_STREQ(listing("uw"), "-");
}
