// devtmpfs: the nodes and directories it makes (modes, type, number), the
// directories it prunes when a node goes, and the nodes it leaves alone
// (stale ones of another device, ones user space replaced, directories it
// did not make).  The instance is looked at through a mount of the public
// type, as user space sees it.
#include "dm_fixture.h"
#include "../../kernel/actors.h"

#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/kdev_t.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>

namespace {

// The node calls sleep until the thread has done the work, so they run on
// an actor; the test body only looks.
struct device *call_dev;
int call_result;

int on_actor(actors::scene &s, actors::step_fn step, struct device *dev)
{
	call_dev = dev;
	call_result = 1;
	s.run(s.A, step);
	return call_result;
}

int create(actors::scene &s, struct device *dev)
{
	return on_actor(
		s, [] { call_result = devtmpfs_create_node(call_dev); }, dev);
}

int remove(actors::scene &s, struct device *dev)
{
	return on_actor(
		s, [] { call_result = devtmpfs_delete_node(call_dev); }, dev);
}

// devtmpfs brought up (once), and the public type mounted to look at it.
struct vfsmount *dev_mount;

struct vfsmount *dev_mnt(actors::scene &s)
{
	if (!dev_mount) {
		dmtest::ready();
		if (on_actor(
			    s, [] { call_result = devtmpfs_init(); }, nullptr))
			return nullptr;
		struct file_system_type *type = get_fs_type("devtmpfs");
		if (!type)
			return nullptr;
		dev_mount = vfs_kern_mount(type, 0, "devtmpfs", nullptr);
		if (IS_ERR(dev_mount))
			dev_mount = nullptr;
	}
	return dev_mount;
}

// The inode at path in the instance, or null.
struct inode *at(const char *path)
{
	struct path p;
	if (!dev_mount || vfs_path_lookup(dev_mount->mnt_root, dev_mount, path, 0, &p))
		return nullptr;
	struct inode *inode = d_inode(p.dentry);
	path_put(&p);
	return inode;
}

umode_t mode_of(const char *path)
{
	struct inode *inode = at(path);
	return inode ? inode->i_mode : 0;
}

char *devnode_0640(struct device *, umode_t *mode)
{
	if (mode)
		*mode = 0640;
	return nullptr;
}

constinit struct class_ private_class = {.name = "devtmpfs-test", .devnode = devnode_0640};

struct device make_dev(const char *name, dev_t devt, struct class_ *cls = nullptr)
{
	struct device d = {};
	d.init_name = name;
	d.devt = devt;
	d.class_ = cls;
	return d;
}

// In the instance's root directory, as user space would do it.
int user_op(const char *name, umode_t mode, dev_t devt, bool remove)
{
	struct dentry *root = dev_mount->mnt_root;
	struct dentry *d = lookup_one_len(name, root, int(strlen(name)));
	if (IS_ERR(d))
		return int(PTR_ERR(d));
	int err;
	if (remove)
		err = vfs_unlink(&init_user_ns, d_inode(root), d, nullptr);
	else if (S_ISDIR(mode))
		err = vfs_mkdir(&init_user_ns, d_inode(root), d, mode);
	else
		err = vfs_mknod(&init_user_ns, d_inode(root), d, mode, devt);
	dput(d);
	return err;
}

} // namespace

// A node's directories are made 0755, the node 0600 (or what the class
// asks for) of the device's type and number; removing it prunes the
// directories that became empty.
OVTEST(devtmpfs, nodes_and_pruned_directories)
{
	actors::scene s;
	ASSERT_NE(dev_mnt(s), nullptr);
	struct device usb = make_dev("bus!usb!001!002", MKDEV(189, 1));
	struct device tty = make_dev("ttytest", MKDEV(4, 70), &private_class);
	struct device sibling = make_dev("bus!usb!001!003", MKDEV(189, 2));
	EXPECT_EQ(create(s, &usb), 0);
	EXPECT_EQ(create(s, &sibling), 0);
	EXPECT_EQ(create(s, &tty), 0);

	static const struct {
		const char *path;
		umode_t mode;
	} made[] = {
		{"bus", S_IFDIR | 0755},
		{"bus/usb", S_IFDIR | 0755},
		{"bus/usb/001", S_IFDIR | 0755},
		{"bus/usb/001/002", S_IFCHR | 0600},
		{"bus/usb/001/003", S_IFCHR | 0600},
		{"ttytest", S_IFCHR | 0640},
	};
	for (const auto &m : made) {
		t->context = m.path;
		EXPECT_EQ(mode_of(m.path), m.mode);
	}
	t->context = nullptr;
	struct inode *node = at("bus/usb/001/002");
	ASSERT_NE(node, nullptr);
	EXPECT_EQ(node->i_rdev, MKDEV(189, 1));
	// A second node of the same name is never made over the first.
	EXPECT_EQ(create(s, &usb), -EEXIST);

	// The sibling keeps the directories.
	EXPECT_EQ(remove(s, &usb), 0);
	EXPECT_EQ(at("bus/usb/001/002"), nullptr);
	EXPECT_NE(at("bus/usb/001"), nullptr);
	EXPECT_EQ(remove(s, &sibling), 0);
	EXPECT_EQ(at("bus"), nullptr);
	EXPECT_EQ(remove(s, &tty), 0);
	EXPECT_EQ(at("ttytest"), nullptr);
	EXPECT_EQ(remove(s, &tty), -ENOENT);
}

// What devtmpfs did not make, or made for another device, stays: a stale
// node whose number changed, a node user space replaced by its own, a
// directory user space made (the walk stops there).
OVTEST(devtmpfs, foreign_nodes_kept)
{
	actors::scene s;
	ASSERT_NE(dev_mnt(s), nullptr);
	struct device old_dev = make_dev("stale", MKDEV(10, 1));
	struct device new_dev = make_dev("stale", MKDEV(10, 2));
	EXPECT_EQ(create(s, &old_dev), 0);
	EXPECT_EQ(remove(s, &new_dev), 0);
	EXPECT_NE(at("stale"), nullptr);
	EXPECT_EQ(remove(s, &old_dev), 0);
	EXPECT_EQ(at("stale"), nullptr);

	struct device mine = make_dev("replaced", MKDEV(10, 3));
	EXPECT_EQ(create(s, &mine), 0);
	EXPECT_EQ(user_op("replaced", 0, 0, true), 0);
	EXPECT_EQ(user_op("replaced", S_IFCHR | 0600, MKDEV(10, 3), false), 0);
	EXPECT_EQ(remove(s, &mine), 0);
	EXPECT_EQ(mode_of("replaced"), umode_t(S_IFCHR | 0600));
	EXPECT_EQ(user_op("replaced", 0, 0, true), 0);

	EXPECT_EQ(user_op("userdir", S_IFDIR | 0700, 0, false), 0);
	struct device inside = make_dev("userdir!node", MKDEV(10, 4));
	EXPECT_EQ(create(s, &inside), 0);
	EXPECT_EQ(mode_of("userdir/node"), umode_t(S_IFCHR | 0600));
	EXPECT_EQ(remove(s, &inside), 0);
	EXPECT_EQ(at("userdir/node"), nullptr);
	EXPECT_EQ(mode_of("userdir"), umode_t(S_IFDIR | 0700));
}
