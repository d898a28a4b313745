// File handles: the default encoding and the lengths it asks for, kernfs's
// own encoding, and the errors decoding hands back.
#include "fs_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/exportfs.h>
#include <ovrin/mount.h>

namespace {

// A file and a directory under one parent directory, on a superblock
// without export operations.
struct scene {
	struct super_block sb = {};
	struct inode parent = {}, file = {}, dir = {};
	struct dentry parent_dentry = {}, file_dentry = {}, dir_dentry = {};
	scene()
	{
		set(&parent, S_IFDIR | 0755, 10, 3);
		set(&file, S_IFREG | 0644, 42, 7);
		set(&dir, S_IFDIR | 0755, 43, 8);
		parent_dentry.d_inode = &parent;
		parent_dentry.d_parent = &parent_dentry;
		parent_dentry.d_lockref.count = 1;
		file_dentry.d_parent = dir_dentry.d_parent = &parent_dentry;
		file_dentry.d_lockref.count = dir_dentry.d_lockref.count = 1;
		file_dentry.d_inode = &file;
		dir_dentry.d_inode = &dir;
	}
	scene(const scene &) = delete;
	void set(struct inode *inode, umode_t mode, unsigned long ino, u32 gen)
	{
		inode->i_mode = mode;
		inode->i_sb = &sb;
		inode->i_ino = ino;
		inode->i_generation = gen;
	}
};

struct dentry *decode_result;

struct dentry *fixed_fh_to_dentry(struct super_block *, struct fid *, int, int)
{
	return decode_result;
}

constinit const struct export_operations fixed_ops = {.fh_to_dentry = fixed_fh_to_dentry};

} // namespace

OVTEST(exportfs, default_encoding_asks_for_what_it_needs)
{
	scene s;
	struct row {
		const char *what;
		struct dentry *dentry;
		int connectable;
		int room;
		int type;
		int len;
	} rows[] = {
		{"connectable file, 3 words", &s.file_dentry, 1, 3, FILEID_INVALID, 4},
		{"connectable file, 4 words", &s.file_dentry, 1, 4, FILEID_INO32_GEN_PARENT, 4},
		{"connectable directory: no parent", &s.dir_dentry, 1, 2, FILEID_INO32_GEN, 2},
		{"plain file, 1 word", &s.file_dentry, 0, 1, FILEID_INVALID, 2},
		{"plain file, 6 words", &s.file_dentry, 0, 6, FILEID_INO32_GEN, 2},
	};
	for (const row &r : rows) {
		t->context = r.what;
		struct fid fid = {};
		int len = r.room;
		EXPECT_EQ(exportfs_encode_fh(r.dentry, &fid, &len, r.connectable), r.type);
		EXPECT_EQ(len, r.len);
		if (r.type == FILEID_INO32_GEN_PARENT) {
			EXPECT_EQ(fid.i32.ino, 42u);
			EXPECT_EQ(fid.i32.gen, 7u);
			EXPECT_EQ(fid.i32.parent_ino, 10u);
			EXPECT_EQ(fid.i32.parent_gen, 3u);
		}
	}
	t->context = nullptr;
}

OVTEST(exportfs, kernfs_encodes_the_node_id_in_two_words)
{
	struct kernfs_root *root = kernfs_create_root(nullptr, KERNFS_ROOT_SUPPORT_EXPORTOP, nullptr);
	static const struct kernfs_ops no_ops = {};
	struct kernfs_node *kn =
		__kernfs_create_file(root->kn, "f", 0644, kuid_t{0}, kgid_t{0}, 0, &no_ops, nullptr, nullptr, nullptr);
	{
		fstest::kernfs_sb sb(root);
		sb.sb.s_export_op = &kernfs_export_ops;
		struct inode *inode = kernfs_get_inode(&sb.sb, kn);
		struct fid fid = {};
		int len = 1;
		EXPECT_EQ(exportfs_encode_inode_fh(inode, &fid, &len, nullptr), FILEID_INVALID);
		EXPECT_EQ(len, 2);
		len = 2;
		// A parent changes nothing.
		EXPECT_EQ(exportfs_encode_inode_fh(inode, &fid, &len, inode), FILEID_KERNFS);
		EXPECT_EQ(len, 2);
		EXPECT_EQ(fid.i32.ino, u32(kn->id));
		EXPECT_EQ(fid.i32.gen, u32(kn->id >> 32));
		iput(inode);
	}
	kernfs_destroy_root(root);
}

OVTEST(exportfs, decoding_failures_become_stale_but_for_memory)
{
	struct super_block sb = {};
	struct vfsmount mnt = {};
	mnt.mnt_sb = &sb;
	struct fid fid = {};
	EXPECT_EQ(PTR_ERR(exportfs_decode_fh(&mnt, &fid, 2, FILEID_INO32_GEN, nullptr, nullptr)), -ESTALE);

	sb.s_export_op = &fixed_ops;
	struct row {
		struct dentry *answer;
		long raw, decoded;
	} rows[] = {
		{nullptr, 0, -ESTALE},
		{static_cast<struct dentry *>(ERR_PTR(-EIO)), -EIO, -ESTALE},
		{static_cast<struct dentry *>(ERR_PTR(-ENOMEM)), -ENOMEM, -ENOMEM},
	};
	for (const row &r : rows) {
		decode_result = r.answer;
		EXPECT_EQ(PTR_ERR(exportfs_decode_fh_raw(&mnt, &fid, 2, FILEID_INO32_GEN, nullptr, nullptr)), r.raw);
		EXPECT_EQ(PTR_ERR(exportfs_decode_fh(&mnt, &fid, 2, FILEID_INO32_GEN, nullptr, nullptr)), r.decoded);
	}
}
