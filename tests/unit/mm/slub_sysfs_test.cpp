// /sys/kernel/slab: directories of unmergeable caches by name, of
// mergeable ones by their unique id with a link per creator, the reading
// of the attributes and the three controls with their bad input.
#include "ovtest.h"
#include "slab_fixture.h"
#include "../drivers/base/dm_fixture.h"

#include "../../../mm/slab.h"

#include <ovrin/kernfs.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

char text[128];

// The text of /sys/kernel/slab/<entry>/<attr> ("" when it cannot be read).
const char *slab_file(const char *entry, const char *attr)
{
	static char path[96];
	strcpy(path, "kernel/slab/");
	strcat(path, entry);
	strcat(path, "/");
	strcat(path, attr);
	if (dmtest::read(nullptr, path, text, sizeof text) < 0)
		strcpy(text, "(unreadable)");
	return text;
}

ssize_t slab_write(const char *entry, const char *attr, const char *value)
{
	static char path[96];
	strcpy(path, "kernel/slab/");
	strcat(path, entry);
	strcat(path, "/");
	strcat(path, attr);
	return dmtest::write(nullptr, path, value);
}

struct kernfs_node *slab_entry(const char *name)
{
	static char path[96];
	strcpy(path, "kernel/slab/");
	strcat(path, name);
	return dmtest::node(nullptr, path);
}

bool is_dir(const char *name)
{
	struct kernfs_node *kn = slab_entry(name);
	return kn && kernfs_type(kn) == KERNFS_DIR;
}

// The directory a link names, or null when name is no link.
const char *link_target(const char *name)
{
	struct kernfs_node *kn = slab_entry(name);
	if (!kn || kernfs_type(kn) != KERNFS_LINK)
		return nullptr;
	return kn->symlink.target_kn->name;
}

void ctor_fn(void *p)
{
	*static_cast<int *>(p) = 7;
}

} // namespace

// Caches that never merge (kmalloc's, the allocator's own boot caches, one
// with a constructor) are directories named as the caches; the boot caches
// count no aliases.
OVTEST(slub_sysfs, unmergeable_caches_are_directories_by_name)
{
	EXPECT_TRUE(is_dir("kmalloc-64"));
	EXPECT_STREQ(slab_file("kmalloc-64", "object_size"), "64\n");
	EXPECT_STREQ(slab_file("kmalloc-64", "slab_size"), "64\n");
	EXPECT_STREQ(slab_file("kmalloc-64", "usersize"), "64\n");
	EXPECT_STREQ(slab_file("kmem_cache", "aliases"), "0\n");
	EXPECT_STREQ(slab_file("kmem_cache_node", "aliases"), "0\n");
	EXPECT_STREQ(slab_file("kmalloc-64", "ctor"), "");
	EXPECT_STREQ(slab_file("kmalloc-64", "objects"), "0\n");
	EXPECT_STREQ(slab_file("kmalloc-64", "slabs_cpu_partial"), "0(0)\n");
	EXPECT_STREQ(slab_file("kmalloc-64", "cpu_partial"), "0\n");
	EXPECT_STREQ(slab_file("kmalloc-rcl-128", "reclaim_account"), "1\n");

	struct kmem_cache *c = kmem_cache_create("sysfs_ctor", 40, 0, SLAB_HWCACHE_ALIGN, ctor_fn);
	ASSERT_TRUE(c != nullptr);
	EXPECT_TRUE(is_dir("sysfs_ctor"));
	const char *sym = "ctor_fn+0x0/0x";
	EXPECT_EQ(strncmp(slab_file("sysfs_ctor", "ctor"), sym, strlen(sym)), 0);
	EXPECT_STREQ(slab_file("sysfs_ctor", "hwcache_align"), "1\n");
	EXPECT_STREQ(slab_file("sysfs_ctor", "align"), "32\n");
	slabtest::destroy(c);
	EXPECT_TRUE(slab_entry("sysfs_ctor") == nullptr);
}

// Mergeable caches: the directory is the unique id, each creator's name a
// link to it, and "aliases" counts the creators after the first (other
// cases may have left 64-byte caches of their own in it).
OVTEST(slub_sysfs, merged_caches_share_a_directory_by_unique_id)
{
	struct kmem_cache *foo = kmem_cache_create("foo", 64, 0, 0, nullptr);
	ASSERT_TRUE(foo != nullptr);
	EXPECT_TRUE(is_dir(":0000064"));
	EXPECT_STREQ(link_target("foo"), ":0000064");
	const char *before = slab_file(":0000064", "aliases");
	int aliases = before[0] - '0';
	struct kmem_cache *bar = kmem_cache_create("bar", 60, 0, 0, nullptr);
	ASSERT_TRUE(bar == foo);
	EXPECT_STREQ(link_target("bar"), ":0000064");
	static char want[8];
	want[0] = char('0' + aliases + 1);
	want[1] = '\n';
	EXPECT_STREQ(slab_file(":0000064", "aliases"), want);
	EXPECT_EQ(foo->refcount - 1, aliases + 1);

	struct kmem_cache *rcl = kmem_cache_create("sysfs_rcl", 128, 0, SLAB_RECLAIM_ACCOUNT, nullptr);
	ASSERT_TRUE(rcl != nullptr);
	EXPECT_TRUE(is_dir(":a-0000128"));
	EXPECT_STREQ(link_target("sysfs_rcl"), ":a-0000128");
	EXPECT_STREQ(slab_file(":a-0000128", "reclaim_account"), "1\n");

	slabtest::destroy(bar);
	slabtest::destroy(foo);
	slabtest::destroy(rcl);
}

// The writable controls and what bad input gets.
OVTEST(slub_sysfs, shrink_min_partial_and_cpu_partial)
{
	struct kmem_cache *c = kmem_cache_create("sysfs_ctl", 100, 0, 0, ctor_fn);
	ASSERT_TRUE(c != nullptr);
	static void *objs[200];
	for (void *&o : objs)
		o = kmem_cache_alloc(c, GFP_KERNEL);
	EXPECT_STREQ(slab_file("sysfs_ctl", "cpu_slabs"), "1\n");
	// Every other object back: the slabs become partial.
	for (unsigned i = 0; i < 200; i += 2)
		kmem_cache_free(c, objs[i]);
	unsigned long partial = c->node[0]->nr_partial;
	EXPECT_GT(partial, 0ul);
	static char want[16];
	snprintf(want, sizeof want, "%lu\n", partial);
	EXPECT_STREQ(slab_file("sysfs_ctl", "partial"), want);
	unsigned long inuse = 0;
	struct page *page;
	list_for_each_entry(page, &c->node[0]->partial, slab_list)
		inuse += page->inuse;
	snprintf(want, sizeof want, "%lu\n", inuse);
	EXPECT_STREQ(slab_file("sysfs_ctl", "objects_partial"), want);

	struct row {
		const char *attr, *value;
		ssize_t result;
		unsigned long min_partial; // after the write
	} rows[] = {
		{"min_partial", "3", 1, 5},
		{"min_partial", "20\n", 3, 10},
		{"min_partial", "7", 1, 7},
		{"min_partial", "x", -EINVAL, 7},
		{"min_partial", "99999999999999999999", -ERANGE, 7},
		{"cpu_partial", "1", -EINVAL, 7},
		{"cpu_partial", "y", -EINVAL, 7},
		{"shrink", "2", -EINVAL, 7},
		{"objects", "1", -EACCES, 7},
	};
	for (const row &r : rows) {
		t->context = r.value;
		EXPECT_EQ(slab_write("sysfs_ctl", r.attr, r.value), r.result);
		EXPECT_EQ(c->min_partial, r.min_partial);
	}
	t->context = nullptr;

	// 0 flushes the CPU's slab.
	EXPECT_EQ(slab_write("sysfs_ctl", "cpu_partial", "0"), 1);
	EXPECT_STREQ(slab_file("sysfs_ctl", "cpu_slabs"), "0\n");
	for (unsigned i = 1; i < 200; i += 2)
		kmem_cache_free(c, objs[i]);
	// Shrinking frees the empty slabs.
	EXPECT_EQ(slab_write("sysfs_ctl", "shrink", "1\n"), 2);
	EXPECT_EQ(c->node[0]->nr_partial, 0ul);
	EXPECT_STREQ(slab_file("sysfs_ctl", "partial"), "0\n");
	EXPECT_STREQ(slab_file("sysfs_ctl", "shrink"), "");
	slabtest::destroy(c);
}
