// What the two halves of fanotify share: the group flags, the event
// records and their kinds, the backend (fanotify.cpp) and the
// descriptor's side (fanotify_user.cpp).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/fsnotify_backend.h>
#include <ovrin/mempool.h>

struct pid;

// Initialisation flags (the group's fanotify flags).
#define FANO_CLOEXEC 0x1
#define FANO_NONBLOCK 0x2
#define FANO_CLASS_NOTIF 0x0
#define FANO_CLASS_CONTENT 0x4
#define FANO_CLASS_PRE_CONTENT 0x8
#define FANO_CLASS_BITS 0xc
#define FANO_UNLIMITED_QUEUE 0x10
#define FANO_UNLIMITED_MARKS 0x20
#define FANO_ENABLE_AUDIT 0x40
#define FANO_REPORT_PIDFD 0x80
#define FANO_REPORT_TID 0x100
#define FANO_REPORT_FID 0x200
#define FANO_REPORT_DIR_FID 0x400
#define FANO_REPORT_NAME 0x800
#define FANO_REPORT_TARGET_FID 0x1000
#define FANO_INIT_FLAGS 0x1fff
#define FANO_FID_MODE_BITS 0x1e00
#define FANO_INIT_FLAGS_SHOWN 0x1fbf
// A group made without the administrator's capability.
#define FANO_UNPRIV 0x80000000

// The event bits a record reports.
#define FANO_REPORT_BITS_FID 0x5807dfffU
#define FANO_REPORT_BITS_FD 0x1007dfffU
#define FANO_OUTGOING_MASK 0x5007dfffU

enum fanotify_event_type {
	FANOTIFY_EVENT_TYPE_FID = 0,
	FANOTIFY_EVENT_TYPE_FID_NAME = 1,
	FANOTIFY_EVENT_TYPE_PATH = 2,
	FANOTIFY_EVENT_TYPE_PATH_PERM = 3,
	FANOTIFY_EVENT_TYPE_OVERFLOW = 4,
	FANOTIFY_EVENT_TYPE_FS_ERROR = 5,
};

constexpr unsigned int FANOTIFY_MAX_FH_LEN = 128;
constexpr unsigned int FANOTIFY_INLINE_FH_LEN = 12;
constexpr unsigned int FANOTIFY_FH_FLAG_EXT_BUF = 1;
constexpr unsigned char FILEID_INVALID_TYPE = 255;

// An encoded file handle; its bytes follow it (or, with the flag, a
// separate buffer whose address starts the bytes).
struct fanotify_fh {
	u8 type;
	u8 len;
	u8 flags;
	u8 pad;
};

// Where the handle's bytes begin (or the separate buffer's address).
inline unsigned char *fanotify_fh_raw(struct fanotify_fh *fh)
{
	return reinterpret_cast<unsigned char *>(fh + 1);
}

struct fanotify_event {
	struct fsnotify_event fse;
	struct hlist_node merge_list;
	u32 mask;
	unsigned int type : 3;
	unsigned int hash : 29;
	struct pid *pid;
};

struct fanotify_fid_event {
	struct fanotify_event fae;
	__kernel_fsid_t fsid;
	struct fanotify_fh object_fh;
	unsigned char inline_buf[FANOTIFY_INLINE_FH_LEN] __attribute__((aligned(4)));
};

// Directory, new directory and child handles, then the two names, in buf.
struct fanotify_info {
	u8 dir_fh_totlen;
	u8 dir2_fh_totlen;
	u8 file_fh_totlen;
	u8 name_len;
	u8 name2_len;
	u8 pad[3];
	unsigned char buf[];
};

struct fanotify_name_event {
	struct fanotify_event fae;
	__kernel_fsid_t fsid;
	struct fanotify_info info;
};

struct fanotify_path_event {
	struct fanotify_event fae;
	struct path path;
};

struct fanotify_error_event {
	struct fanotify_event fae;
	s32 error;
	u32 err_count;
	__kernel_fsid_t fsid;
	struct fanotify_fh object_fh;
	unsigned char _inline_fh_buf[FANOTIFY_MAX_FH_LEN];
};

inline struct fanotify_event *FANOTIFY_E(struct fsnotify_event *fse)
{
	return container_of(fse, struct fanotify_event, fse);
}

inline unsigned char *fanotify_fh_buf(struct fanotify_fh *fh)
{
	if (fh->flags & FANOTIFY_FH_FLAG_EXT_BUF)
		return *reinterpret_cast<unsigned char **>(fanotify_fh_raw(fh));
	return fanotify_fh_raw(fh);
}

inline struct fanotify_fh *fanotify_info_dir_fh(struct fanotify_info *info)
{
	return reinterpret_cast<struct fanotify_fh *>(info->buf);
}

inline struct fanotify_fh *fanotify_info_dir2_fh(struct fanotify_info *info)
{
	return reinterpret_cast<struct fanotify_fh *>(info->buf + info->dir_fh_totlen);
}

inline struct fanotify_fh *fanotify_info_file_fh(struct fanotify_info *info)
{
	return reinterpret_cast<struct fanotify_fh *>(info->buf + info->dir_fh_totlen + info->dir2_fh_totlen);
}

inline char *fanotify_info_name(struct fanotify_info *info)
{
	return reinterpret_cast<char *>(info->buf + info->dir_fh_totlen + info->dir2_fh_totlen + info->file_fh_totlen);
}

inline char *fanotify_info_name2(struct fanotify_info *info)
{
	return fanotify_info_name(info) + info->name_len + 1;
}

__BEGIN_DECLS
extern const struct fsnotify_ops fanotify_fsnotify_ops;
extern struct kmem_cache *fanotify_mark_cache;
extern struct kmem_cache *fanotify_fid_event_cachep;
extern struct kmem_cache *fanotify_path_event_cachep;

int fanotify_merge(struct fsnotify_group *group, struct fsnotify_event *event);
void fanotify_insert_event(struct fsnotify_group *group, struct fsnotify_event *event);
// The record's object handle, directory info and fsid, where it has them.
struct fanotify_fh *fanotify_event_object_fh(struct fanotify_event *event);
struct fanotify_info *fanotify_event_info(struct fanotify_event *event);
__kernel_fsid_t *fanotify_event_fsid(struct fanotify_event *event);
struct path *fanotify_event_path(struct fanotify_event *event);
// The mark flags fdinfo shows.
unsigned int fanotify_mark_user_flags(struct fsnotify_mark *mark);
// Start-up: the caches and the initial namespace's limits.
int fanotify_user_setup(void);
__END_DECLS
