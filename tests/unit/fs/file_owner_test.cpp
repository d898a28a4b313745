// The module that owns a file's operations: every open file holds it, each
// way a file gets its operations (an open, an anonymous file, a debug
// file's proxies) takes the reference and gives it back when the open
// fails, and a module on its way out gets no new file.
#include "debugfs_fixture.h"
#include "../mm/slab_hooks.h"

#include <ovrin/anon_inodes.h>
#include <ovrin/errno.h>
#include <ovrin/module.h>

using debugfstest::mount;

namespace {

// A module as the loader leaves it once live: its base reference held.
struct module *fake_module()
{
	static struct module mod;
	mod.state = MODULE_STATE_LIVE;
	atomic_set(&mod.refcnt, 1);
	return &mod;
}

int open_answer;
int owned_open(struct inode *, struct file *)
{
	return open_answer;
}

ssize_t owned_read(struct file *, user_ptr<char>, size_t, loff_t *)
{
	return 0;
}

// The tables carry the fake module; set before each use.
struct file_operations owned_fops = {.read = owned_read, .open = owned_open};

} // namespace

OVTEST(file_owner, an_anonymous_file_holds_its_owner)
{
	if (!anon_inode_inode)
		ASSERT_EQ(anon_inode_init(), 0);
	flush_delayed_fput();
	struct module *mod = fake_module();
	owned_fops.owner = mod;

	struct file *f = anon_inode_getfile("[owned]", &owned_fops, nullptr, O_RDONLY);
	ASSERT_TRUE(!IS_ERR(f));
	EXPECT_EQ(module_refcount(mod), 1);
	fput(f);
	flush_delayed_fput();
	EXPECT_EQ(module_refcount(mod), 0);

	// A file that cannot be made gives the reference back.
	stub_slab_fail_next(1);
	f = anon_inode_getfile("[owned]", &owned_fops, nullptr, O_RDONLY);
	stub_slab_fail_next(0);
	EXPECT_TRUE(IS_ERR(f));
	EXPECT_EQ(module_refcount(mod), 0);

	// A module going away makes no new file.
	mod->state = MODULE_STATE_GOING;
	EXPECT_EQ(PTR_ERR(anon_inode_getfile("[owned]", &owned_fops, nullptr, O_RDONLY)), -ENOENT);
	EXPECT_EQ(module_refcount(mod), 0);
	owned_fops.owner = nullptr;
}

// An open takes the inode's operations with their owner: held until the
// last close, given back when the open fails, refused when going.
OVTEST(file_owner, an_open_holds_the_owner_of_the_inode_operations)
{
	mount m;
	ASSERT_EQ(m.error, 0);
	struct module *mod = fake_module();
	owned_fops.owner = mod;
	open_answer = 0;
	struct dentry *d = debugfs_create_file("owned", 0444, nullptr, nullptr, &owned_fops);
	ASSERT_TRUE(!IS_ERR(d));
	// The inode's own operations, as a file system of the module has them.
	const struct file_operations *proxy = d_inode(d)->i_fop;
	d_inode(d)->i_fop = &owned_fops;

	struct file *f = m.open("owned");
	ASSERT_TRUE(!IS_ERR(f));
	EXPECT_EQ(module_refcount(mod), 1);
	mount::close(f);
	EXPECT_EQ(module_refcount(mod), 0);

	open_answer = -EACCES;
	EXPECT_EQ(PTR_ERR(m.open("owned")), -EACCES);
	EXPECT_EQ(module_refcount(mod), 0);
	open_answer = 0;

	mod->state = MODULE_STATE_GOING;
	ovtest_capture_start();
	EXPECT_EQ(PTR_ERR(m.open("owned")), -ENODEV);
	ovtest_capture_stop();
	EXPECT_EQ(module_refcount(mod), 0);

	d_inode(d)->i_fop = proxy;
	debugfs_remove(d);
	owned_fops.owner = nullptr;
}

// Both proxies: the open holds the real table's owner until the close, a
// failing real open gives it back, a module going away is refused quietly
// and one that left its file behind with a warning.
OVTEST(file_owner, a_debug_file_proxy_holds_the_real_owner)
{
	mount m;
	ASSERT_EQ(m.error, 0);
	static const struct {
		const char *name;
		bool full; // the full proxy, else the open-only one
	} kinds[] = {{"owned-full", true}, {"owned-open", false}};
	for (const auto &k : kinds) {
		struct module *mod = fake_module();
		owned_fops.owner = mod;
		open_answer = 0;
		struct dentry *d = k.full ? debugfs_create_file(k.name, 0444, nullptr, nullptr, &owned_fops)
					  : debugfs_create_file_unsafe(k.name, 0444, nullptr, nullptr, &owned_fops);
		ASSERT_TRUE(!IS_ERR(d));

		struct file *f = m.open(k.name);
		ASSERT_TRUE(!IS_ERR(f));
		EXPECT_EQ(module_refcount(mod), 1);
		mount::close(f);
		EXPECT_EQ(module_refcount(mod), 0);

		open_answer = -EACCES;
		EXPECT_EQ(PTR_ERR(m.open(k.name)), -EACCES);
		EXPECT_EQ(module_refcount(mod), 0);
		open_answer = 0;

		mod->state = MODULE_STATE_GOING;
		ovtest_capture_start();
		EXPECT_EQ(PTR_ERR(m.open(k.name)), -ENXIO);
		ovtest_capture_stop();
		EXPECT_FALSE(ovtest_captured_contains("did not clean up"));

		// Gone without removing its file: its base reference is gone
		// too, the state never came to going.
		mod->state = MODULE_STATE_LIVE;
		atomic_set(&mod->refcnt, 0);
		ovtest_capture_start();
		EXPECT_EQ(PTR_ERR(m.open(k.name)), -ENXIO);
		ovtest_capture_stop();
		EXPECT_TRUE(ovtest_captured_contains("debugfs file owner did not clean up at exit: "));
		EXPECT_TRUE(ovtest_captured_contains(k.name));
		EXPECT_EQ(atomic_read(&mod->refcnt), 0);

		debugfs_remove(d);
	}
	owned_fops.owner = nullptr;
}
