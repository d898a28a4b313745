// The per-descriptor information of inotify descriptors: one line per
// mark of the group, newest first, with the watched inode's file handle
// where it can be encoded.
#include "fanotify/fanotify.h"
#include "inotify/inotify.h"

#include "../mount_internal.h"

#include <ovrin/exportfs.h>
#include <ovrin/fs.h>
#include <ovrin/fsnotify_backend.h>
#include <ovrin/seq_file.h>

namespace {

constexpr int FDINFO_FH_BYTES = 128;

void show_mark_fhandle(struct seq_file *m, struct inode *inode)
{
	union {
		struct fid fid;
		u32 raw[FDINFO_FH_BYTES / 4];
	} f;
	int size = FDINFO_FH_BYTES >> 2;
	int ret = exportfs_encode_inode_fh(inode, &f.fid, &size, nullptr);
	if (ret == FILEID_INVALID || ret < 0) {
		WARN_ONCE(1, "Can't encode file handler for inotify: %d\n", ret);
		return;
	}
	seq_printf(m, "fhandle-bytes:%x fhandle-type:%x f_handle:", size * 4, ret);
	const u8 *bytes = reinterpret_cast<const u8 *>(f.raw);
	for (int i = 0; i < size * 4; i++)
		seq_printf(m, "%02x", bytes[i]);
}

// Lists the group's marks under its mark lock, newest first, until the
// output overflows.
template <class Show>
void show_fdinfo(struct seq_file *m, struct file *f, Show show)
{
	struct fsnotify_group *group = static_cast<struct fsnotify_group *>(f->private_data);
	fsnotify_group_lock(group);
	struct fsnotify_mark *mark;
	list_for_each_entry(mark, &group->marks_list, g_list) {
		show(m, mark);
		if (seq_has_overflowed(m))
			break;
	}
	fsnotify_group_unlock(group);
}

// The inode of an inode mark, with a reference, or NULL when it is going.
struct inode *mark_inode(struct fsnotify_mark *mark)
{
	struct fsnotify_mark_connector *conn = mark->connector;
	if (!conn || conn->type != FSNOTIFY_OBJ_TYPE_INODE)
		return nullptr;
	return igrab(container_of(conn->obj, struct inode, i_fsnotify_marks));
}

void inotify_fdinfo(struct seq_file *m, struct fsnotify_mark *mark)
{
	struct inode *inode = mark_inode(mark);
	if (!inode)
		return;
	struct inotify_inode_mark *inode_mark = container_of(mark, struct inotify_inode_mark, fsn_mark);
	seq_printf(m, "inotify wd:%x ino:%lx sdev:%x mask:%x ignored_mask:0 ", inode_mark->wd, inode->i_ino,
		   inode->i_sb->s_dev, inotify_mark_user_mask(mark));
	show_mark_fhandle(m, inode);
	seq_putc(m, '\n');
	iput(inode);
}

void fanotify_fdinfo(struct seq_file *m, struct fsnotify_mark *mark)
{
	unsigned int mflags = fanotify_mark_user_flags(mark);
	struct fsnotify_mark_connector *conn = mark->connector;
	if (!conn)
		return;
	if (conn->type == FSNOTIFY_OBJ_TYPE_INODE) {
		struct inode *inode = mark_inode(mark);
		if (!inode)
			return;
		seq_printf(m, "fanotify ino:%lx sdev:%x mflags:%x mask:%x ignored_mask:%x ", inode->i_ino,
			   inode->i_sb->s_dev, mflags, mark->mask, mark->ignore_mask);
		show_mark_fhandle(m, inode);
		seq_putc(m, '\n');
		iput(inode);
	} else if (conn->type == FSNOTIFY_OBJ_TYPE_VFSMOUNT) {
		struct vfsmount *mnt = container_of(conn->obj, struct vfsmount, mnt_fsnotify_marks);
		seq_printf(m, "fanotify mnt_id:%x mflags:%x mask:%x ignored_mask:%x\n", real_mount(mnt)->mnt_id, mflags,
			   mark->mask, mark->ignore_mask);
	} else if (conn->type == FSNOTIFY_OBJ_TYPE_SB) {
		struct super_block *sb = container_of(conn->obj, struct super_block, s_fsnotify_marks);
		seq_printf(m, "fanotify sdev:%x mflags:%x mask:%x ignored_mask:%x\n", sb->s_dev, mflags, mark->mask,
			   mark->ignore_mask);
	}
}

} // namespace

extern "C" void inotify_show_fdinfo(struct seq_file *m, struct file *f)
{
	show_fdinfo(m, f, inotify_fdinfo);
}

extern "C" void fanotify_show_fdinfo(struct seq_file *m, struct file *f)
{
	struct fsnotify_group *group = static_cast<struct fsnotify_group *>(f->private_data);
	seq_printf(m, "fanotify flags:%x event-flags:%x\n", group->fanotify_data.flags & FANO_INIT_FLAGS_SHOWN,
		   group->fanotify_data.f_flags);
	show_fdinfo(m, f, fanotify_fdinfo);
}
