// Superblocks on block devices, over a memdisk and a small test file
// system mounted through a context (get_tree_bdev) and the legacy call
// (mount_bdev): one superblock per device shared by mounts of the same
// read-only state, the device opened exclusively in the mode the flags
// ask for and closed at the kill, the refusals with their messages, the
// thawed look-ups, and a private backing device.
#include "ovtest.h"
#include "wfs.h"
#include "../drivers/base/dm_fixture.h"
#include "../init/fs_fake.h"
#include "debugfs_fixture.h"
#include "../kernel/actors.h"

#include <ovrin/backing-dev.h>
#include <ovrin/blkdev.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/fs_services.h>
#include <ovrin/init_syscalls.h>
#include <ovrin/kdev_t.h>
#include <ovrin/libfs.h>
#include <ovrin/mount.h>
#include <ovrin/rwsem.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <tests/fixtures/block/memdisk.h>

namespace {

struct {
	int fills;
	int fill_error;
	int silent;
	bool private_bdi;
} seen;

int fill(struct super_block *sb)
{
	seen.fills++;
	if (seen.fill_error)
		return seen.fill_error;
	if (seen.private_bdi) {
		int err = super_setup_bdi(sb);
		if (err)
			return err;
	}
	struct inode *root = new_inode(sb);
	if (!root)
		return -ENOMEM;
	root->i_ino = 1;
	root->i_mode = S_IFDIR | 0755;
	root->i_op = &simple_dir_inode_operations;
	root->i_fop = &simple_dir_operations;
	set_nlink(root, 2);
	sb->s_root = d_make_root(root);
	return sb->s_root ? 0 : -ENOMEM;
}

int fill_fc(struct super_block *sb, struct fs_context *)
{
	return fill(sb);
}

int fill_legacy(struct super_block *sb, void *, int silent)
{
	seen.silent = silent;
	return fill(sb);
}

int get_tree(struct fs_context *fc)
{
	return get_tree_bdev(fc, fill_fc);
}

constexpr struct fs_context_operations context_ops = {.get_tree = get_tree};

int init_fs_context(struct fs_context *fc)
{
	fc->ops = &context_ops;
	return 0;
}

struct file_system_type bdfs = {
	.name = "bdfs",
	.fs_flags = FSTYPE_REQUIRES_DEV,
	.init_fs_context = init_fs_context,
	.kill_sb = kill_block_super,
};

struct dentry *legacy_mount(struct file_system_type *type, int flags, const char *dev_name, void *data)
{
	return mount_bdev(type, flags, dev_name, data, fill_legacy);
}

struct file_system_type bdfs_legacy = {
	.name = "bdfs_legacy",
	.fs_flags = FSTYPE_REQUIRES_DEV,
	.mount = legacy_mount,
	.kill_sb = kill_block_super,
};

// The root of a superblock got through a mount context of the type, with
// an active reference and unlocked as a mount leaves it; or an error
// pointer.
struct dentry *get_root(struct file_system_type *type, const char *source, unsigned int sb_flags)
{
	struct fs_context *fc = fs_context_for_mount(type, sb_flags);
	if (IS_ERR(fc))
		return reinterpret_cast<struct dentry *>(fc);
	int err = source ? vfs_parse_fs_string(fc, "source", source, strlen(source)) : 0;
	if (!err)
		err = vfs_get_tree(fc);
	struct dentry *root = nullptr;
	if (!err) {
		// An active reference of its own, as a mount holds one: the
		// context lets its own go.
		root = dget(fc->root);
		atomic_inc(&root->d_sb->s_active);
		up_write(&root->d_sb->s_umount);
	}
	put_fs_context(fc);
	return err ? static_cast<struct dentry *>(ERR_PTR(err)) : root;
}

void put_root(struct dentry *root)
{
	struct super_block *sb = root->d_sb;
	dput(root);
	deactivate_super(sb);
}

// A memdisk with a node "disk" in a scratch file system, and its device
// object (not opened).
struct disk {
	wfs::scratch s;
	struct memdisk *md = nullptr;
	struct block_device *bdev = nullptr;

	disk()
	{
		seen = {};
		struct memdisk_config cfg = {};
		cfg.name = "sbdisk";
		cfg.capacity = 64;
		md = memdisk_create(&cfg);
		if (IS_ERR(md)) {
			md = nullptr;
			return;
		}
		unsigned int major = unsigned(md->disk->major), minor = unsigned(md->disk->first_minor);
		if (__real_init_mknod("disk", S_IFBLK | 0600, new_encode_dev(major, minor)))
			return;
		bdev = bdget(MKDEV(major, minor));
	}

	~disk()
	{
		if (bdev)
			bdput(bdev);
		if (md)
			memdisk_destroy(md);
	}

	// Freezes or thaws the device as the freeze ioctl does with nothing
	// mounted.
	void freeze(bool on)
	{
		struct block_device *b = blkdev_get_by_path("disk", FMODE_READ, nullptr);
		if (IS_ERR(b))
			return;
		if (on)
			freeze_bdev(b);
		else
			thaw_bdev(b, nullptr);
		blkdev_put(b, FMODE_READ);
	}
};

} // namespace

// A mount opens the device for reading and writing (reading only when
// read-only) exclusively for the type and binds the new superblock to it;
// a second mount of the same mode shares the superblock and closes its
// extra open, one of the other mode is refused; the last put closes the
// device and gives the backing device's reference back.
OVTEST(super_bdev, one_superblock_per_device_in_the_mode_asked_for)
{
	disk d;
	ASSERT_TRUE(d.bdev != nullptr);
	ASSERT_EQ(register_filesystem(&bdfs), 0);
	const struct {
		unsigned int flags, mode, other;
	} modes[] = {
		{0, FMODE_READ | FMODE_WRITE | FMODE_EXCL, SBF_READONLY},
		{SBF_READONLY, FMODE_READ | FMODE_EXCL, 0},
	};
	for (const auto &m : modes) {
		t->context = m.flags ? "read-only" : "writable";
		seen.fills = 0;
		struct dentry *root = get_root(&bdfs, "disk", m.flags);
		ASSERT_TRUE(!IS_ERR(root));
		struct super_block *sb = root->d_sb;
		EXPECT_TRUE(sb->s_bdev == d.bdev);
		EXPECT_EQ(sb->s_dev, d.bdev->bd_dev);
		EXPECT_EQ(sb->s_mode, m.mode);
		EXPECT_STREQ(sb->s_id, "sbdisk");
		EXPECT_EQ(sb->s_blocksize, 512u);
		EXPECT_TRUE((sb->s_flags & (SBF_NOSEC | SBF_ACTIVE | SBF_BORN)) == (SBF_NOSEC | SBF_ACTIVE | SBF_BORN));
		EXPECT_TRUE(d.bdev->bd_super == sb);
		EXPECT_TRUE(d.bdev->bd_holder == &bdfs);
		struct backing_dev_info *bdi = d.bdev->bd_bdi;
		EXPECT_TRUE(sb->s_bdi == bdi);
		EXPECT_TRUE(bdi != &noop_backing_dev_info);
		unsigned int bdi_refs = kref_read(&bdi->refcnt);

		struct dentry *again = get_root(&bdfs, "disk", m.flags);
		ASSERT_TRUE(!IS_ERR(again));
		EXPECT_TRUE(again == root);
		EXPECT_EQ(seen.fills, 1);
		EXPECT_EQ(d.bdev->bd_openers, 1);
		EXPECT_EQ(atomic_read(&sb->s_active), 2);

		ovtest_capture_start();
		EXPECT_EQ(PTR_ERR(get_root(&bdfs, "disk", m.other)), -EBUSY);
		ovtest_capture_stop();
		EXPECT_TRUE(ovtest_captured_contains("sbdisk: Can't mount, would change RO state"));
		EXPECT_EQ(atomic_read(&sb->s_active), 2);
		EXPECT_EQ(d.bdev->bd_openers, 1);

		put_root(again);
		put_root(root);
		EXPECT_EQ(d.bdev->bd_openers, 0);
		EXPECT_TRUE(d.bdev->bd_super == nullptr);
		EXPECT_TRUE(d.bdev->bd_holder == nullptr);
		EXPECT_EQ(kref_read(&bdi->refcnt), bdi_refs - 1);
		EXPECT_EQ(d.md->opens, d.md->releases);
	}
	unregister_filesystem(&bdfs);
}

// No source, a source that opens nothing, a frozen device and a failing
// fill: each is refused with its text, holding nothing afterwards.
OVTEST(super_bdev, refusals_leave_the_device_closed)
{
	disk d;
	ASSERT_TRUE(d.bdev != nullptr);
	ASSERT_EQ(register_filesystem(&bdfs), 0);
	const struct {
		const char *row, *source;
		bool frozen;
		int fill_error, error;
		const char *text;
	} cases[] = {
		{"no source", nullptr, false, 0, -EINVAL, "No source specified"},
		{"no device", "missing", false, 0, -ENOENT, "missing: Can't open blockdev"},
		{"frozen", "disk", true, 0, -EBUSY, "sbdisk: Can't mount, blockdev is frozen"},
		{"fill fails", "disk", false, -EIO, -EIO, nullptr},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		seen.fills = 0;
		seen.fill_error = c.fill_error;
		if (c.frozen)
			d.freeze(true);
		ovtest_capture_start();
		EXPECT_EQ(PTR_ERR(get_root(&bdfs, c.source, 0)), c.error);
		ovtest_capture_stop();
		if (c.text)
			EXPECT_TRUE(ovtest_captured_contains(c.text));
		if (c.frozen) {
			EXPECT_EQ(seen.fills, 0);
			d.freeze(false);
		}
		EXPECT_EQ(d.bdev->bd_openers, 0);
		EXPECT_TRUE(d.bdev->bd_super == nullptr);
		EXPECT_TRUE(get_super(d.bdev) == nullptr);
	}
	seen.fill_error = 0;
	// Held exclusively by someone else, the device does not open.
	static int other;
	struct block_device *held = blkdev_get_by_path("disk", FMODE_READ | FMODE_EXCL, &other);
	ASSERT_TRUE(!IS_ERR(held));
	ovtest_capture_start();
	EXPECT_EQ(PTR_ERR(get_root(&bdfs, "disk", 0)), -EBUSY);
	ovtest_capture_stop();
	EXPECT_TRUE(ovtest_captured_contains("disk: Can't open blockdev"));
	blkdev_put(held, FMODE_READ | FMODE_EXCL);
	unregister_filesystem(&bdfs);
}

// The legacy call shares and refuses as the context does (without the
// messages) and tells the fill to be silent when asked.
OVTEST(super_bdev, the_legacy_mount_shares_the_same_way)
{
	disk d;
	ASSERT_TRUE(d.bdev != nullptr);
	ASSERT_EQ(register_filesystem(&bdfs_legacy), 0);
	struct vfsmount *a = vfs_kern_mount(&bdfs_legacy, int(SBF_SILENT), "disk", nullptr);
	ASSERT_TRUE(!IS_ERR(a));
	EXPECT_EQ(seen.silent, 1);
	struct super_block *sb = a->mnt_sb;
	EXPECT_EQ(sb->s_mode, FMODE_READ | FMODE_WRITE | FMODE_EXCL);
	EXPECT_TRUE(sb->s_flags & SBF_NOSEC);
	EXPECT_TRUE(d.bdev->bd_super == sb);
	struct vfsmount *b = vfs_kern_mount(&bdfs_legacy, 0, "disk", nullptr);
	ASSERT_TRUE(!IS_ERR(b));
	EXPECT_TRUE(b->mnt_sb == sb);
	EXPECT_EQ(seen.fills, 1);
	EXPECT_EQ(d.bdev->bd_openers, 1);
	EXPECT_EQ(PTR_ERR(vfs_kern_mount(&bdfs_legacy, int(SBF_READONLY), "disk", nullptr)), -EBUSY);
	EXPECT_EQ(PTR_ERR(vfs_kern_mount(&bdfs_legacy, 0, "missing", nullptr)), -ENOENT);
	mntput(b);
	mntput(a);
	flush_work(&delayed_mntput_work);
	EXPECT_EQ(d.bdev->bd_openers, 0);
	EXPECT_TRUE(d.bdev->bd_super == nullptr);

	d.freeze(true);
	EXPECT_EQ(PTR_ERR(vfs_kern_mount(&bdfs_legacy, 0, "disk", nullptr)), -EBUSY);
	d.freeze(false);
	EXPECT_EQ(d.bdev->bd_openers, 0);
	unregister_filesystem(&bdfs_legacy);
}

namespace {

struct block_device *wanted;
struct super_block *found, *to_freeze;
int freeze_result;

// The freeze waits for the device's flusher, so it runs in an actor.
void freeze()
{
	freeze_result = freeze_super(to_freeze);
}

void look_shared()
{
	found = get_super_thawed(wanted);
}

void look_exclusive()
{
	found = get_super_exclusive_thawed(wanted);
}

} // namespace

// The thawed look-ups find the device's superblock locked as they say,
// and wait while it is frozen.
OVTEST(super_bdev, thawed_lookups_wait_out_a_freeze)
{
	disk d;
	ASSERT_TRUE(d.bdev != nullptr);
	ASSERT_EQ(register_filesystem(&bdfs), 0);
	struct dentry *root = get_root(&bdfs, "disk", 0);
	ASSERT_TRUE(!IS_ERR(root));
	struct super_block *sb = root->d_sb;
	EXPECT_TRUE(get_super_thawed(nullptr) == nullptr);
	const struct {
		const char *row;
		actors::step_fn look;
		bool exclusive;
	} cases[] = {
		{"shared", look_shared, false},
		{"exclusive", look_exclusive, true},
	};
	wanted = d.bdev;
	to_freeze = sb;
	for (const auto &c : cases) {
		t->context = c.row;
		actors::scene s;
		found = nullptr;
		s.run(s.B, freeze);
		ASSERT_TRUE(!s.B.busy());
		ASSERT_EQ(freeze_result, 0);
		s.run(s.A, c.look);
		EXPECT_TRUE(s.A.busy());
		EXPECT_TRUE(found == nullptr);
		ASSERT_EQ(thaw_super(sb), 0);
		actors::settle();
		EXPECT_FALSE(s.A.busy());
		EXPECT_TRUE(found == sb);
		// Held the way asked for.
		if (c.exclusive) {
			EXPECT_FALSE(down_read_trylock(&sb->s_umount));
			drop_super_exclusive(sb);
		} else {
			EXPECT_FALSE(down_write_trylock(&sb->s_umount));
			EXPECT_TRUE(down_read_trylock(&sb->s_umount));
			up_read(&sb->s_umount);
			drop_super(sb);
		}
	}
	put_root(root);
	EXPECT_TRUE(get_super_thawed(d.bdev) == nullptr);
	unregister_filesystem(&bdfs);
}

namespace {

int fill_nodev(struct super_block *sb, struct fs_context *)
{
	return fill(sb);
}

int get_tree_nodev_bdi(struct fs_context *fc)
{
	return get_tree_nodev(fc, fill_nodev);
}

constexpr struct fs_context_operations nodev_ops = {.get_tree = get_tree_nodev_bdi};

int init_nodev(struct fs_context *fc)
{
	fc->ops = &nodev_ops;
	return 0;
}

struct file_system_type bdi_fs = {
	.name = "a-type-whose-name-runs-past-28-characters",
	.init_fs_context = init_nodev,
	.kill_sb = kill_anon_super,
};

} // namespace

// A superblock's own backing device is registered under the type's name
// (cut at 28 characters) and a sequence number, and goes with it.
OVTEST(super_bdev, a_private_backing_device_lives_with_its_superblock)
{
	// The class of the devices, which start-up makes.
	dmtest::ready();
	debugfstest::ensure_registered();
	if (!bdi_class)
		bdi_class_init();
	seen = {};
	seen.private_bdi = true;
	ASSERT_EQ(register_filesystem(&bdi_fs), 0);
	struct dentry *root = get_root(&bdi_fs, nullptr, 0);
	struct dentry *other = get_root(&bdi_fs, nullptr, 0);
	ASSERT_TRUE(!IS_ERR(root) && !IS_ERR(other));
	struct backing_dev_info *bdi = root->d_sb->s_bdi, *bdi2 = other->d_sb->s_bdi;
	EXPECT_TRUE(root->d_sb->s_iflags & SBI_PERSB_BDI);
	EXPECT_TRUE(bdi != &noop_backing_dev_info && bdi2 != bdi);
	EXPECT_EQ(strncmp(bdi->dev_name, "a-type-whose-name-runs-past--", 29), 0);
	// The numbers follow each other.
	long n1 = simple_strtol(bdi->dev_name + 29, nullptr, 10);
	long n2 = simple_strtol(bdi2->dev_name + 29, nullptr, 10);
	EXPECT_EQ(n2, n1 + 1);
	u64 id = bdi->id;
	struct backing_dev_info *got = bdi_get_by_id(id);
	EXPECT_TRUE(got == bdi);
	if (got)
		bdi_put(got);
	put_root(root);
	EXPECT_TRUE(bdi_get_by_id(id) == nullptr);
	put_root(other);
	seen.private_bdi = false;
	unregister_filesystem(&bdi_fs);
}
