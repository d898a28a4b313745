// The fanotify backend: for each event the dispatch hands a fanotify
// group, the bits the group reports, a record of the kind its mode wants
// (an open path, a file handle, a directory handle with names, a
// file-system error), a merge key, and the record queued or merged into
// an equal one already waiting.  There are no permission events: nothing
// here sleeps but for memory.
#include "fanotify.h"

#include <ovrin/bug.h>
#include <ovrin/dcache.h>
#include <ovrin/exportfs.h>
#include <ovrin/fs.h>
#include <ovrin/mount.h>
#include <ovrin/pid.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/ucount.h>

extern "C" {
constinit struct kmem_cache *fanotify_mark_cache = nullptr;
constinit struct kmem_cache *fanotify_fid_event_cachep = nullptr;
constinit struct kmem_cache *fanotify_path_event_cachep = nullptr;
}

namespace {

constexpr unsigned int FANOTIFY_HASH_BITS = 29;
constexpr unsigned int FANOTIFY_MAX_MERGE = 128;

u32 hash29(u32 v)
{
	return (v * 0x61c88647U) >> (32 - FANOTIFY_HASH_BITS);
}

u32 hash_ptr29(const void *p)
{
	return hash29(u32(reinterpret_cast<uintptr_t>(p)));
}

u32 hash_bytes(const void *salt, const unsigned char *bytes, unsigned int len)
{
	return full_name_hash(salt, reinterpret_cast<const char *>(bytes), len);
}

bool fanotify_fh_equal(struct fanotify_fh *a, struct fanotify_fh *b)
{
	return a->type == b->type && a->len == b->len && !memcmp(fanotify_fh_buf(a), fanotify_fh_buf(b), a->len);
}

bool fsid_equal(const __kernel_fsid_t *a, const __kernel_fsid_t *b)
{
	return a->val[0] == b->val[0] && a->val[1] == b->val[1];
}

bool fanotify_info_equal(struct fanotify_info *a, struct fanotify_info *b)
{
	if (a->dir_fh_totlen != b->dir_fh_totlen || a->dir2_fh_totlen != b->dir2_fh_totlen ||
	    a->file_fh_totlen != b->file_fh_totlen || a->name_len != b->name_len || a->name2_len != b->name2_len)
		return false;
	if (a->dir_fh_totlen && !fanotify_fh_equal(fanotify_info_dir_fh(a), fanotify_info_dir_fh(b)))
		return false;
	if (a->dir2_fh_totlen && !fanotify_fh_equal(fanotify_info_dir2_fh(a), fanotify_info_dir2_fh(b)))
		return false;
	if (a->file_fh_totlen && !fanotify_fh_equal(fanotify_info_file_fh(a), fanotify_info_file_fh(b)))
		return false;
	return !memcmp(fanotify_info_name(a), fanotify_info_name(b), a->name_len) &&
	       !memcmp(fanotify_info_name2(a), fanotify_info_name2(b), a->name2_len);
}

bool fanotify_should_merge(struct fanotify_event *old, struct fanotify_event *n)
{
	if (old->hash != n->hash || old->type != n->type || old->pid != n->pid)
		return false;
	// A create of a directory and of a file stay apart; so do renames.
	if ((old->mask ^ n->mask) & (FSN_ISDIR | FSN_RENAME))
		return false;
	switch (old->type) {
	case FANOTIFY_EVENT_TYPE_PATH: {
		struct path *p1 = fanotify_event_path(old), *p2 = fanotify_event_path(n);
		return p1->mnt == p2->mnt && p1->dentry == p2->dentry;
	}
	case FANOTIFY_EVENT_TYPE_FID: {
		auto *f1 = container_of(old, struct fanotify_fid_event, fae);
		auto *f2 = container_of(n, struct fanotify_fid_event, fae);
		return f1->object_fh.len && fsid_equal(&f1->fsid, &f2->fsid) &&
		       fanotify_fh_equal(&f1->object_fh, &f2->object_fh);
	}
	case FANOTIFY_EVENT_TYPE_FID_NAME: {
		auto *n1 = container_of(old, struct fanotify_name_event, fae);
		auto *n2 = container_of(n, struct fanotify_name_event, fae);
		return n1->info.dir_fh_totlen && fsid_equal(&n1->fsid, &n2->fsid) &&
		       fanotify_info_equal(&n1->info, &n2->info);
	}
	case FANOTIFY_EVENT_TYPE_FS_ERROR: {
		auto *e1 = container_of(old, struct fanotify_error_event, fae);
		auto *e2 = container_of(n, struct fanotify_error_event, fae);
		return fsid_equal(&e1->fsid, &e2->fsid);
	}
	default:
		WARN_ON_ONCE(1);
		return false;
	}
}

// The handle an inode needs, in bytes (0 without an inode).
int fanotify_encode_fh_len(struct inode *inode)
{
	if (!inode)
		return 0;
	int dwords = 0;
	exportfs_encode_inode_fh(inode, nullptr, &dwords, nullptr);
	return dwords << 2;
}

// Encodes inode's handle into fh: the size stored (4 + length) or 0.
int fanotify_encode_fh(struct fanotify_fh *fh, struct inode *inode, unsigned int fh_len, unsigned int *hash, gfp_t gfp,
		       bool may_ext)
{
	int dwords, type = 0;
	int err = -ENOENT;
	unsigned char *buf = fanotify_fh_raw(fh);
	fh->type = 0;
	fh->len = 0;
	fh->flags = 0;
	if (!inode)
		return 0;
	if (fh_len < 4 || WARN_ON_ONCE(fh_len % 4) || fh_len > FANOTIFY_MAX_FH_LEN)
		goto out_err;
	if (may_ext && fh_len > FANOTIFY_INLINE_FH_LEN) {
		err = -ENOMEM;
		buf = static_cast<unsigned char *>(kmalloc(fh_len, gfp));
		if (!buf)
			goto out_err;
		*reinterpret_cast<unsigned char **>(fanotify_fh_raw(fh)) = buf;
		fh->flags |= FANOTIFY_FH_FLAG_EXT_BUF;
	}
	dwords = int(fh_len >> 2);
	type = exportfs_encode_inode_fh(inode, reinterpret_cast<struct fid *>(buf), &dwords, nullptr);
	err = -EINVAL;
	if (!type || type == FILEID_INVALID_TYPE || fh_len != unsigned(dwords) << 2)
		goto out_err;
	fh->type = u8(type);
	fh->len = u8(fh_len);
	if (hash)
		*hash ^= hash_bytes(reinterpret_cast<void *>(uintptr_t(fh->type | (fh->len << 8))), buf, fh_len);
	return int(sizeof(struct fanotify_fh) + fh_len);

out_err : {
	static DEFINE_RATELIMIT_STATE(encode_rs, 5 * HZ, 10);
	if (__ratelimit(&encode_rs))
		printk(KERN_WARNING "fanotify: failed to encode fid (type=%d, len=%d, err=%i)\n", type, fh_len, err);
}
	if (fh->flags & FANOTIFY_FH_FLAG_EXT_BUF)
		kfree(buf);
	fh->type = FILEID_INVALID_TYPE;
	fh->len = 0;
	fh->flags = 0;
	return 0;
}

u32 fanotify_effective_ignore(const struct fsnotify_mark *mark, bool is_dir, int type)
{
	u32 ignore = mark->ignore_mask & FSN_ALL_EVENTS;
	if (!ignore)
		return 0;
	if (!is_dir && type != FSNOTIFY_ITER_TYPE_PARENT)
		return ignore;
	u32 flags_mask = (mark->flags & FSN_MARK_HAS_IGNORE_FLAGS)
				 ? mark->ignore_mask
				 : (mark->ignore_mask | FSN_EVENT_ON_CHILD | FSN_ISDIR);
	if (is_dir && !(flags_mask & FSN_ISDIR))
		return 0;
	if (type == FSNOTIFY_ITER_TYPE_PARENT && !(flags_mask & FSN_EVENT_ON_CHILD))
		return 0;
	return ignore;
}

u32 fanotify_group_event_mask(struct fsnotify_group *group, struct fsnotify_iter_info *iter_info, u32 *match_mask,
			      u32 event_mask, const void *data, int data_type, struct inode *dir)
{
	int fid_mode = group->fanotify_data.flags & FANO_FID_MODE_BITS;
	bool ondir = event_mask & FSN_ISDIR;
	if (!fid_mode) {
		const struct path *path = fsnotify_data_path(data, data_type);
		if (!path || !path->dentry->d_inode)
			return 0;
		umode_t mode = path->dentry->d_inode->i_mode;
		if (!S_ISREG(mode) && !S_ISDIR(mode))
			return 0;
	} else if (!(fid_mode & FANO_REPORT_FID)) {
		if (!dir && !ondir)
			return 0;
	}
	u32 marks_mask = 0, ignore = 0;
	for (int type = 0; type < FSNOTIFY_ITER_TYPE_COUNT; type++) {
		if (!fsnotify_iter_should_report_type(iter_info, type))
			continue;
		struct fsnotify_mark *mark = iter_info->marks[type];
		if (!mark)
			continue;
		ignore |= fanotify_effective_ignore(mark, ondir, type);
		if (ondir && !(mark->mask & FSN_ISDIR))
			continue;
		if (type == FSNOTIFY_ITER_TYPE_PARENT && !(mark->mask & FSN_EVENT_ON_CHILD))
			continue;
		marks_mask |= mark->mask;
		*match_mask |= 1U << type;
	}
	u32 test = event_mask & marks_mask & ~ignore;
	if (fid_mode) {
		if (!(test & ~(FSN_ISDIR | FSN_EVENT_ON_CHILD)))
			return 0;
		return test & FANO_REPORT_BITS_FID;
	}
	return test & FANO_REPORT_BITS_FD;
}

struct inode *fanotify_fid_inode(u32 mask, const void *data, int data_type, struct inode *dir, int fid_mode)
{
	if ((mask & FSN_DIRENT_EVENTS) && !(fid_mode & FANO_REPORT_TARGET_FID))
		return dir;
	return fsnotify_data_inode(data, data_type);
}

struct inode *fanotify_dfid_inode(u32 mask, const void *data, int data_type, struct inode *dir)
{
	struct inode *inode = fsnotify_data_inode(data, data_type);
	if (mask & FSN_DIRENT_EVENTS)
		return dir;
	if (inode && S_ISDIR(inode->i_mode))
		return inode;
	return dir;
}

struct fanotify_event *fanotify_alloc_path_event(const struct path *path, unsigned int *hash, gfp_t gfp)
{
	auto *pevent = static_cast<struct fanotify_path_event *>(kmem_cache_alloc(fanotify_path_event_cachep, gfp));
	if (!pevent)
		return nullptr;
	pevent->fae.type = FANOTIFY_EVENT_TYPE_PATH;
	pevent->path = *path;
	*hash ^= hash_ptr29(path->mnt) ^ hash_ptr29(path->dentry);
	path_get(path);
	return &pevent->fae;
}

struct fanotify_event *fanotify_alloc_fid_event(struct inode *id, __kernel_fsid_t *fsid, unsigned int *hash, gfp_t gfp)
{
	auto *ffe = static_cast<struct fanotify_fid_event *>(kmem_cache_alloc(fanotify_fid_event_cachep, gfp));
	if (!ffe)
		return nullptr;
	ffe->fae.type = FANOTIFY_EVENT_TYPE_FID;
	ffe->fsid = *fsid;
	*hash ^= hash29(u32(fsid->val[0])) ^ hash29(u32(fsid->val[1]));
	fanotify_encode_fh(&ffe->object_fh, id, unsigned(fanotify_encode_fh_len(id)), hash, gfp, true);
	return &ffe->fae;
}

struct fanotify_event *fanotify_alloc_name_event(struct inode *dir, __kernel_fsid_t *fsid, const struct qstr *name,
						 struct inode *child, struct dentry *moved, unsigned int *hash,
						 gfp_t gfp)
{
	struct inode *dir2 = moved ? d_inode(moved->d_parent) : nullptr;
	const struct qstr *name2 = moved ? &moved->d_name : nullptr;
	int dir_fh_len = fanotify_encode_fh_len(dir);
	int dir2_fh_len = fanotify_encode_fh_len(dir2);
	int child_fh_len = fanotify_encode_fh_len(child);
	unsigned int name_len = name ? name->len : 0, name2_len = name2 ? name2->len : 0;
	unsigned int size = sizeof(struct fanotify_name_event) + name_len + name2_len + 2;
	if (dir_fh_len)
		size += sizeof(struct fanotify_fh) + unsigned(dir_fh_len);
	if (dir2_fh_len)
		size += sizeof(struct fanotify_fh) + unsigned(dir2_fh_len);
	if (child_fh_len)
		size += sizeof(struct fanotify_fh) + unsigned(child_fh_len);
	if (WARN_ON_ONCE(name_len > 255 || name2_len > 255))
		return nullptr;
	auto *fne = static_cast<struct fanotify_name_event *>(kmalloc(size, gfp));
	if (!fne)
		return nullptr;
	fne->fae.type = FANOTIFY_EVENT_TYPE_FID_NAME;
	fne->fsid = *fsid;
	*hash ^= hash29(u32(fsid->val[0])) ^ hash29(u32(fsid->val[1]));
	struct fanotify_info *info = &fne->info;
	memset(info, 0, sizeof *info);
	if (dir_fh_len)
		info->dir_fh_totlen =
			u8(fanotify_encode_fh(fanotify_info_dir_fh(info), dir, unsigned(dir_fh_len), hash, 0, false));
	if (dir2_fh_len)
		info->dir2_fh_totlen = u8(
			fanotify_encode_fh(fanotify_info_dir2_fh(info), dir2, unsigned(dir2_fh_len), hash, 0, false));
	if (child_fh_len)
		info->file_fh_totlen = u8(
			fanotify_encode_fh(fanotify_info_file_fh(info), child, unsigned(child_fh_len), hash, 0, false));
	info->name_len = u8(name_len);
	char *n = fanotify_info_name(info);
	if (name_len)
		memcpy(n, name->name, name_len);
	n[name_len] = 0;
	*hash ^= full_name_hash(reinterpret_cast<void *>(uintptr_t(name_len)), n, name_len);
	info->name2_len = u8(name2_len);
	char *n2 = fanotify_info_name2(info);
	if (name2_len)
		memcpy(n2, name2->name, name2_len);
	n2[name2_len] = 0;
	if (name2_len)
		*hash ^= full_name_hash(reinterpret_cast<void *>(uintptr_t(name2_len)), n2, name2_len);
	return &fne->fae;
}

struct fanotify_event *fanotify_alloc_error_event(struct fsnotify_group *group, __kernel_fsid_t *fsid, const void *data,
						  int data_type, unsigned int *hash)
{
	if (WARN_ON_ONCE(data_type != FSNOTIFY_EVENT_ERROR) || !group->fanotify_data.error_events_pool)
		return nullptr;
	const struct fs_error_report *report = static_cast<const struct fs_error_report *>(data);
	auto *fee = static_cast<struct fanotify_error_event *>(
		mempool_alloc(group->fanotify_data.error_events_pool, GFP_NOFS));
	if (!fee)
		return nullptr;
	fee->fae.type = FANOTIFY_EVENT_TYPE_FS_ERROR;
	fee->error = report->error;
	fee->err_count = 1;
	fee->fsid = *fsid;
	*hash ^= hash29(u32(fsid->val[0])) ^ hash29(u32(fsid->val[1]));
	int len = fanotify_encode_fh_len(report->inode);
	if (len <= 0 || unsigned(len) > FANOTIFY_MAX_FH_LEN) {
		fee->object_fh.type = FILEID_INVALID_TYPE;
		fee->object_fh.len = 0;
		fee->object_fh.flags = 0;
	} else {
		fanotify_encode_fh(&fee->object_fh, report->inode, unsigned(len), nullptr, 0, false);
	}
	return &fee->fae;
}

struct fanotify_event *fanotify_alloc_event(struct fsnotify_group *group, u32 mask, const void *data, int data_type,
					    struct inode *dir, const struct qstr *file_name, __kernel_fsid_t *fsid,
					    u32 match_mask)
{
	int fid_mode = group->fanotify_data.flags & FANO_FID_MODE_BITS;
	struct inode *id = fanotify_fid_inode(mask, data, data_type, dir, fid_mode);
	struct inode *dirid = fanotify_dfid_inode(mask, data, data_type, dir);
	const struct path *path = fsnotify_data_path(data, data_type);
	struct inode *child = nullptr;
	bool name_event = false;
	struct dentry *moved = nullptr;
	unsigned int hash = 0;
	bool ondir = mask & FSN_ISDIR;

	if ((fid_mode & FANO_REPORT_DIR_FID) && dirid) {
		if (id != dirid && (((mask & FSN_DIRENT_EVENTS) && (fid_mode & FANO_REPORT_TARGET_FID)) ||
				    (!(mask & FSN_DIRENT_EVENTS) && (fid_mode & FANO_REPORT_FID) && !ondir)))
			child = id;
		id = dirid;
		if (!(fid_mode & FANO_REPORT_NAME)) {
			file_name = nullptr;
			name_event = child != nullptr;
		} else {
			name_event = (mask & FSN_DIRENT_EVENTS) || !ondir;
		}
		if (mask & FSN_RENAME) {
			bool report_old =
				match_mask & ((1U << FSNOTIFY_ITER_TYPE_SB) | (1U << FSNOTIFY_ITER_TYPE_INODE));
			bool report_new =
				match_mask & ((1U << FSNOTIFY_ITER_TYPE_SB) | (1U << FSNOTIFY_ITER_TYPE_INODE2));
			if (WARN_ON_ONCE(!match_mask))
				return nullptr;
			if (!report_old) {
				id = nullptr;
				file_name = nullptr;
			}
			if (report_new)
				moved = fsnotify_data_dentry(data, data_type);
		}
	}
	// A queue with a limit may lose a record rather than wait for memory.
	gfp_t gfp = group->max_events == 0xffffffffU ? GFP_KERNEL : GFP_KERNEL | __GFP_NOWARN;

	struct fanotify_event *event;
	if (mask & FSN_ERROR)
		event = fanotify_alloc_error_event(group, fsid, data, data_type, &hash);
	else if (name_event && (file_name || moved || child))
		event = fanotify_alloc_name_event(id, fsid, file_name, child, moved, &hash, gfp);
	else if (fid_mode)
		event = fanotify_alloc_fid_event(id, fsid, &hash, gfp);
	else
		event = fanotify_alloc_path_event(path, &hash, gfp);
	if (!event)
		return nullptr;
	INIT_LIST_HEAD(&event->fse.list);
	INIT_HLIST_NODE(&event->merge_list);
	event->mask = mask;
	event->pid = get_pid((group->fanotify_data.flags & FANO_REPORT_TID) ? task_pid(current) : task_tgid(current));
	hash ^= hash_ptr29(event->pid) | (ondir ? 1 : 0);
	event->hash = hash & ((1U << FANOTIFY_HASH_BITS) - 1);
	return event;
}

__kernel_fsid_t *fanotify_marks_fsid(struct fsnotify_iter_info *iter_info, __kernel_fsid_t *out)
{
	for (int type = 0; type < FSNOTIFY_ITER_TYPE_COUNT; type++) {
		if (!fsnotify_iter_should_report_type(iter_info, type))
			continue;
		struct fsnotify_mark *mark = iter_info->marks[type];
		if (!mark)
			continue;
		struct fsnotify_mark_connector *conn = READ_ONCE(mark->connector);
		if (!conn || !(conn->flags & FSN_CONN_HAS_FSID))
			continue;
		if (WARN_ON_ONCE(!conn->fsid.val[0] && !conn->fsid.val[1]))
			continue;
		*out = conn->fsid;
		return out;
	}
	return nullptr;
}

int fanotify_handle_event(struct fsnotify_group *group, u32 mask, const void *data, int data_type, struct inode *dir,
			  const struct qstr *file_name, u32, struct fsnotify_iter_info *iter_info)
{
	u32 match_mask = 0;
	mask = fanotify_group_event_mask(group, iter_info, &match_mask, mask, data, data_type, dir);
	if (!mask)
		return 0;
	__kernel_fsid_t fsid = {};
	if (group->fanotify_data.flags & FANO_FID_MODE_BITS) {
		if (!fanotify_marks_fsid(iter_info, &fsid))
			return 0;
	}
	struct fanotify_event *event =
		fanotify_alloc_event(group, mask, data, data_type, dir, file_name, &fsid, match_mask);
	if (unlikely(!event)) {
		// The reader learns that something was lost.
		fsnotify_insert_event(group, group->overflow_event, nullptr, nullptr);
		return -ENOMEM;
	}
	if (fsnotify_insert_event(group, &event->fse, fanotify_merge, fanotify_insert_event))
		fsnotify_destroy_event(group, &event->fse);
	return 0;
}

void fanotify_free_group_priv(struct fsnotify_group *group)
{
	kfree(group->fanotify_data.merge_hash);
	if (group->fanotify_data.ucounts)
		dec_ucount(group->fanotify_data.ucounts, UCOUNT_FANOTIFY_GROUPS);
	if (group->fanotify_data.error_events_pool)
		mempool_destroy(group->fanotify_data.error_events_pool);
}

void fanotify_free_event(struct fsnotify_group *group, struct fsnotify_event *fse)
{
	struct fanotify_event *event = FANOTIFY_E(fse);
	put_pid(event->pid);
	switch (event->type) {
	case FANOTIFY_EVENT_TYPE_PATH: {
		auto *p = container_of(event, struct fanotify_path_event, fae);
		path_put(&p->path);
		kmem_cache_free(fanotify_path_event_cachep, p);
		break;
	}
	case FANOTIFY_EVENT_TYPE_FID: {
		auto *f = container_of(event, struct fanotify_fid_event, fae);
		if (f->object_fh.flags & FANOTIFY_FH_FLAG_EXT_BUF)
			kfree(fanotify_fh_buf(&f->object_fh));
		kmem_cache_free(fanotify_fid_event_cachep, f);
		break;
	}
	case FANOTIFY_EVENT_TYPE_FID_NAME:
	case FANOTIFY_EVENT_TYPE_OVERFLOW:
		kfree(event);
		break;
	case FANOTIFY_EVENT_TYPE_FS_ERROR:
		mempool_free(container_of(event, struct fanotify_error_event, fae),
			     group->fanotify_data.error_events_pool);
		break;
	default:
		WARN_ON_ONCE(1);
	}
}

void fanotify_freeing_mark(struct fsnotify_mark *, struct fsnotify_group *group)
{
	if (!(group->fanotify_data.flags & FANO_UNLIMITED_MARKS))
		dec_ucount(group->fanotify_data.ucounts, UCOUNT_FANOTIFY_MARKS);
}

void fanotify_free_mark(struct fsnotify_mark *fsn_mark)
{
	kmem_cache_free(fanotify_mark_cache, fsn_mark);
}

} // namespace

extern "C" {

constinit const struct fsnotify_ops fanotify_fsnotify_ops = {
	.handle_event = fanotify_handle_event,
	.free_group_priv = fanotify_free_group_priv,
	.freeing_mark = fanotify_freeing_mark,
	.free_event = fanotify_free_event,
	.free_mark = fanotify_free_mark,
};

struct fanotify_fh *fanotify_event_object_fh(struct fanotify_event *event)
{
	switch (event->type) {
	case FANOTIFY_EVENT_TYPE_FID:
		return &container_of(event, struct fanotify_fid_event, fae)->object_fh;
	case FANOTIFY_EVENT_TYPE_FID_NAME: {
		struct fanotify_info *info = &container_of(event, struct fanotify_name_event, fae)->info;
		return info->file_fh_totlen ? fanotify_info_file_fh(info) : nullptr;
	}
	case FANOTIFY_EVENT_TYPE_FS_ERROR:
		return &container_of(event, struct fanotify_error_event, fae)->object_fh;
	default:
		return nullptr;
	}
}

struct fanotify_info *fanotify_event_info(struct fanotify_event *event)
{
	if (event->type != FANOTIFY_EVENT_TYPE_FID_NAME)
		return nullptr;
	return &container_of(event, struct fanotify_name_event, fae)->info;
}

__kernel_fsid_t *fanotify_event_fsid(struct fanotify_event *event)
{
	switch (event->type) {
	case FANOTIFY_EVENT_TYPE_FID:
		return &container_of(event, struct fanotify_fid_event, fae)->fsid;
	case FANOTIFY_EVENT_TYPE_FID_NAME:
		return &container_of(event, struct fanotify_name_event, fae)->fsid;
	case FANOTIFY_EVENT_TYPE_FS_ERROR:
		return &container_of(event, struct fanotify_error_event, fae)->fsid;
	default:
		return nullptr;
	}
}

struct path *fanotify_event_path(struct fanotify_event *event)
{
	if (event->type != FANOTIFY_EVENT_TYPE_PATH)
		return nullptr;
	return &container_of(event, struct fanotify_path_event, fae)->path;
}

int fanotify_merge(struct fsnotify_group *group, struct fsnotify_event *fse)
{
	struct fanotify_event *n = FANOTIFY_E(fse);
	struct hlist_head *hlist = &group->fanotify_data.merge_hash[n->hash & (FANOTIFY_HTABLE_SIZE - 1)];
	unsigned int i = 0;
	struct fanotify_event *old;
	hlist_for_each_entry(old, hlist, merge_list) {
		if (++i > FANOTIFY_MAX_MERGE)
			break;
		if (fanotify_should_merge(old, n)) {
			old->mask |= n->mask;
			if (old->type == FANOTIFY_EVENT_TYPE_FS_ERROR)
				container_of(old, struct fanotify_error_event, fae)->err_count++;
			return 1;
		}
	}
	return 0;
}

void fanotify_insert_event(struct fsnotify_group *group, struct fsnotify_event *fse)
{
	struct fanotify_event *event = FANOTIFY_E(fse);
	if (event->type == FANOTIFY_EVENT_TYPE_OVERFLOW)
		return;
	// Newest first: a merge looks at recent records.
	hlist_add_head(&event->merge_list, &group->fanotify_data.merge_hash[event->hash & (FANOTIFY_HTABLE_SIZE - 1)]);
}

} // extern "C"
