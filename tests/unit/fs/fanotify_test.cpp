// fanotify in identifier mode on the test file system, first as it is
// (no file-system id, no export operations), then given both: records
// with file handles and names, and which records merge.
#include "ofs.h"

#include "../../../fs/notify/fanotify/fanotify.h"
#include "../../../fs/notify/fsnotify.h"

#include <ovrin/anon_inodes.h>
#include <ovrin/exportfs.h>
#include <ovrin/fsnotify.h>
#include <ovrin/syscalls.h>
#include <uapi/ovrin/fanotify.h>

namespace {

void notify_startup()
{
	if (!fsnotify_mark_connector_cachep)
		fsnotify_init();
	if (!fanotify_mark_cache)
		fanotify_user_setup();
	if (!anon_inode_inode)
		BUG_ON(anon_inode_init());
}

constexpr s32 FSID0 = 0x1234, FSID1 = 0x5678;

int statfs_with_fsid(struct dentry *dentry, struct kstatfs *buf)
{
	int err = simple_statfs(dentry, buf);
	buf->f_fsid[0] = FSID0;
	buf->f_fsid[1] = FSID1;
	return err;
}

struct dentry *no_decode(struct super_block *, struct fid *, int, int)
{
	return nullptr;
}

constinit const struct export_operations handle_ops = {.fh_to_dentry = no_decode};

// The session's file system with an id and file handles for a while.
struct identified {
	struct super_block *sb;
	const struct super_operations *saved_ops;
	struct super_operations ops;
	explicit identified(struct super_block *s) : sb(s), saved_ops(s->s_op), ops(*s->s_op)
	{
		ops.statfs = statfs_with_fsid;
		sb->s_op = &ops;
		sb->s_export_op = &handle_ops;
	}
	~identified()
	{
		sb->s_op = saved_ops;
		sb->s_export_op = nullptr;
	}
	identified(const identified &) = delete;
};

// One record taken apart: its mask and its information records' types
// and names.
struct record {
	u64 mask;
	int infos;
	u8 type[3];
	s32 fsid[2];
	u32 handle_bytes;
	char name[16];
};

int read_records(long fan, record *out, int max)
{
	static unsigned char buf[512] __attribute__((aligned(8)));
	long n = sys_read(unsigned(fan), ovtest_user(reinterpret_cast<char *>(buf)), sizeof buf);
	if (n < 0)
		return int(n);
	int count = 0;
	for (long at = 0; at < n && count < max; count++) {
		auto *md = reinterpret_cast<struct fanotify_event_metadata *>(buf + at);
		record &r = out[count];
		r = {};
		r.mask = md->mask;
		for (u32 off = md->metadata_len; off < md->event_len;) {
			auto *hdr = reinterpret_cast<struct fanotify_event_info_header *>(buf + at + off);
			if (r.infos < 3)
				r.type[r.infos] = hdr->info_type;
			r.infos++;
			memcpy(r.fsid, buf + at + off + 4, 8);
			memcpy(&r.handle_bytes, buf + at + off + 12, 4);
			if (hdr->info_type == FAN_EVENT_INFO_TYPE_DFID_NAME)
				strscpy(r.name, reinterpret_cast<char *>(buf + at + off + 20 + r.handle_bytes),
					sizeof r.name);
			off += hdr->len;
		}
		at += md->event_len;
	}
	return count;
}

} // namespace

OVTEST(fanotify, identifier_mode_needs_an_id_and_handles)
{
	notify_startup();
	ofs::cwd_session s;
	long fan = sys_fanotify_init(FAN_REPORT_FID | FAN_NONBLOCK, O_RDONLY);
	ASSERT_TRUE(fan >= 0);
	// The file system reports a zero id and cannot decode handles.
	EXPECT_EQ(sys_fanotify_mark(int(fan), FAN_MARK_ADD, FAN_MODIFY, AT_FDCWD, ovtest_user("file")), -ENODEV);
	{
		identified id(s.mnt->mnt_sb);
		EXPECT_EQ(sys_fanotify_mark(int(fan), FAN_MARK_ADD, FAN_MODIFY, AT_FDCWD, ovtest_user("file")), 0);
		// Two writes by one process: one record, one handle record.
		long fd = s.open("file", O_WRONLY);
		ASSERT_TRUE(fd >= 0);
		EXPECT_EQ(sys_write(unsigned(fd), ovtest_user("ab"), 1), 1);
		EXPECT_EQ(sys_write(unsigned(fd), ovtest_user("ab"), 1), 1);
		record r[4];
		ASSERT_EQ(read_records(fan, r, 4), 1);
		EXPECT_EQ(r[0].mask, u64(FAN_MODIFY));
		EXPECT_EQ(r[0].infos, 1);
		EXPECT_EQ(r[0].type[0], FAN_EVENT_INFO_TYPE_FID);
		EXPECT_EQ(r[0].fsid[0], FSID0);
		EXPECT_EQ(r[0].fsid[1], FSID1);
		EXPECT_EQ(r[0].handle_bytes, 8u);
		s.close(fd);
	}
	s.close(fan);
	fsnotify_wait_marks_destroyed();
}

OVTEST(fanotify, records_merge_only_when_alike)
{
	notify_startup();
	ofs::cwd_session s;
	identified id(s.mnt->mnt_sb);
	long fan = sys_fanotify_init(FAN_REPORT_DIR_FID | FAN_REPORT_NAME | FAN_NONBLOCK, O_RDONLY);
	ASSERT_TRUE(fan >= 0);
	ASSERT_EQ(sys_fanotify_mark(int(fan), FAN_MARK_ADD, FAN_CREATE | FAN_ONDIR | FAN_RENAME | FAN_MOVED_TO,
				    AT_FDCWD, ovtest_user("tmp")),
		  0);
	long fd = s.open("tmp/new", O_WRONLY | O_CREAT, 0644);
	ASSERT_TRUE(fd >= 0);
	record r[6];
	ASSERT_EQ(read_records(fan, r, 6), 1);
	EXPECT_EQ(r[0].type[0], FAN_EVENT_INFO_TYPE_DFID_NAME);
	EXPECT_STREQ(r[0].name, "new");

	// The same name created as a file twice, then as a directory: the
	// file creates unite, the directory's stays apart.
	struct dentry *dentry = s.file(fd)->f_path.dentry;
	struct inode *dir = d_inode(dentry->d_parent);
	fsnotify_create(dir, dentry);
	fsnotify_create(dir, dentry);
	fsnotify_mkdir(dir, dentry);
	ASSERT_EQ(read_records(fan, r, 6), 2);
	EXPECT_EQ(r[0].mask, u64(FAN_CREATE));
	EXPECT_EQ(r[1].mask, u64(FAN_CREATE | FAN_ONDIR));
	EXPECT_STREQ(r[1].name, "new");

	// A rename inside the directory: its own record (old and new
	// directory records), never merged with the move that follows it.
	// (Sent as a rename sends them, without taking a cookie.)
	struct qstr old_name = QSTR_INIT("old", 3);
	fsnotify(FSN_RENAME, dentry, FSNOTIFY_EVENT_DENTRY, dir, &old_name, nullptr, 0);
	fsnotify(FSN_MOVED_TO, dentry, FSNOTIFY_EVENT_DENTRY, dir, &dentry->d_name, nullptr, 7);
	ASSERT_EQ(read_records(fan, r, 6), 2);
	EXPECT_EQ(r[0].mask, u64(FAN_RENAME));
	EXPECT_EQ(r[0].infos, 2);
	EXPECT_EQ(r[0].type[0], FAN_EVENT_INFO_TYPE_OLD_DFID_NAME);
	EXPECT_EQ(r[0].type[1], FAN_EVENT_INFO_TYPE_NEW_DFID_NAME);
	EXPECT_EQ(r[1].mask, u64(FAN_MOVED_TO));
	s.close(fd);
	s.close(fan);
	fsnotify_wait_marks_destroyed();
}
