// AppArmor's mount rules: a mount is matched in each confined profile's
// mount class as the mount point, the source, the file-system type, one
// byte per set flag and, where the rule asks for it and the file system
// takes text options, the options; unmount and pivot_root match the
// mount point (and the old root).  A tree attached by move_mount is
// matched as the classic mount that would have made it: fsmount's new
// mount by its type and source, open_tree's copy as a bind of what it
// copied, a mount of the caller's tree as a move; fsconfig's
// reconfiguration of what fspick picked as the remount at the mount point
// it named.  Each outcome is recorded with the flags written out.
#include <ovrin/audit.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/fs_services.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/qfx_audit.h>
#include <uapi/ovrin/mount.h>

#include "../../fs/mount_internal.h"
#include "context.h"
#include "file.h"
#include "mount.h"
#include "policy.h"

namespace {

constexpr u32 AA_MAY_PIVOTROOT = 0x01;
constexpr u32 AA_MAY_MOUNT = 0x02;
constexpr u32 AA_MAY_UMOUNT = 0x04;
// In the allowed set: go on with the options; in the audit set: record them.
constexpr u32 AA_MNT_CONT_MATCH = 0x40;
constexpr u32 AA_AUDIT_DATA = 0x40;

constexpr const char *mnt_info_table[] = {
	"match succeeded",    "failed mntpnt match", "failed srcname match", "failed type match",
	"failed flags match", "failed data match",   "failed perms check",
};

// The record texts of the flags after "ro"/"rw", in record order; the
// recursive ones take an "r" in front with MS_REC.
struct mnt_flag_text {
	u32 bit;
	bool recursive;
	const char *text;
};
constexpr mnt_flag_text mnt_flag_texts[] = {
	{MS_NOSUID, false, "nosuid"},	{0x4, false, "nodev"},
	{0x8, false, "noexec"},		{0x10, false, "sync"},
	{MS_REMOUNT, false, "remount"}, {0x40, false, "mand"},
	{0x80, false, "dirsync"},	{0x400, false, "noatime"},
	{0x800, false, "nodiratime"},	{MS_BIND, true, "bind"},
	{MS_MOVE, false, "move"},	{MS_SILENT, false, "silent"},
	{0x10000, false, "acl"},	{MS_UNBINDABLE, true, "unbindable"},
	{MS_PRIVATE, true, "private"},	{MS_SLAVE, true, "slave"},
	{MS_SHARED, true, "shared"},	{0x200000, false, "relatime"},
	{0x800000, false, "iversion"},	{0x1000000, false, "strictatime"},
	{0x80000000u, false, "nouser"},
};

__cold void audit_mnt_flags(struct audit_buffer *ab, unsigned long flags)
{
	audit_log_format(ab, "%s", (flags & MS_RDONLY) ? "ro" : "rw");
	for (const auto &f : mnt_flag_texts)
		if (flags & f.bit)
			audit_log_format(ab, ", %s%s", f.recursive && (flags & MS_REC) ? "r" : "", f.text);
}

__cold void audit_cb(struct audit_buffer *ab, void *va)
{
	struct apparmor_audit_data *ad = aad(static_cast<struct common_audit_data *>(va));
	const struct {
		const char *key, *value;
	} texts[] = {{" fstype=", ad->mnt.type}, {" srcname=", ad->mnt.src_name}, {" trans=", ad->mnt.trans}};
	for (const auto &t : texts) {
		if (t.value) {
			audit_log_format(ab, "%s", t.key);
			audit_log_untrustedstring(ab, t.value);
		}
	}
	if (ad->mnt.flags) {
		audit_log_format(ab, " flags=\"");
		audit_mnt_flags(ab, ad->mnt.flags);
		audit_log_format(ab, "\"");
	}
	if (ad->mnt.data) {
		audit_log_format(ab, " options=");
		audit_log_untrustedstring(ab, ad->mnt.data);
	}
}

struct mnt_request {
	const char *op;
	const char *name;
	const char *src_name;
	const char *type;
	unsigned long flags;
	const char *data;
	u32 request;
};

int audit_mount(struct aa_profile *profile, const struct mnt_request &r, const struct aa_perms *perms, const char *info,
		int error)
{
	int type = AUDIT_APPARMOR_AUTO;
	u32 request = r.request;
	if (likely(!error)) {
		request &= AUDIT_MODE(profile) == AUDIT_ALL ? 0xffffu : perms->audit;
		if (!request)
			return 0;
		type = AUDIT_APPARMOR_AUDIT;
	} else {
		request &= ~perms->allow;
		if (request & perms->kill)
			type = AUDIT_APPARMOR_KILL;
		if (AUDIT_MODE(profile) != AUDIT_NOQUIET && AUDIT_MODE(profile) != AUDIT_ALL)
			request &= ~perms->quiet;
		if (!request)
			return error;
	}
	struct apparmor_audit_data ad = {};
	struct common_audit_data sa = {.type = QFX_AUDIT_DATA_NONE, .u = {}, .apparmor_audit_data = &ad};
	ad.op = r.op;
	ad.name = r.name;
	ad.mnt.src_name = r.src_name;
	ad.mnt.type = r.type;
	ad.mnt.flags = r.flags;
	if (r.data && (perms->audit & AA_AUDIT_DATA))
		ad.mnt.data = r.data;
	ad.info = info;
	ad.error = error;
	return aa_audit(type, profile, &sa, audit_cb);
}

struct aa_perms compute_mnt_perms(const struct aa_dfa *dfa, aa_state_t state)
{
	struct aa_perms perms = {};
	u32 b = aa_dfa_accept2(dfa, state);
	perms.allow = aa_dfa_accept(dfa, state) & 0x8000007fu;
	perms.audit = b & 0x7f;
	perms.quiet = (b >> 7) & 0x7f;
	return perms;
}

aa_state_t mount_start(const struct aa_profile *p)
{
	return p->policy.dfa ? p->policy.start[AA_CLASS_MOUNT] : 0;
}

bool confined_profile(const struct aa_profile *p)
{
	return p->mode != APPARMOR_UNCONFINED && !(p->label.flags & FLAG_UNCONFINED);
}

// 0 when a rule allows the mount, else the failing stage.
int do_match_mnt(const struct aa_dfa *dfa, aa_state_t start, const char *mntpnt, const char *devname, const char *type,
		 unsigned long flags, const char *data, bool binary, struct aa_perms *perms)
{
	aa_state_t state = aa_dfa_next(dfa, aa_dfa_match(dfa, start, mntpnt), 0);
	if (!state)
		return 1;
	if (devname)
		state = aa_dfa_match(dfa, state, devname);
	state = aa_dfa_next(dfa, state, 0);
	if (!state)
		return 2;
	if (type)
		state = aa_dfa_match(dfa, state, type);
	state = aa_dfa_next(dfa, state, 0);
	if (!state)
		return 3;
	for (unsigned i = 0; i < 32 && state; i++)
		if (flags & (1UL << i))
			state = aa_dfa_next(dfa, state, char(i + 1));
	if (!state)
		return 4;
	*perms = compute_mnt_perms(dfa, state);
	if (perms->allow & AA_MAY_MOUNT)
		return 0;
	if (data && !binary && (perms->allow & AA_MNT_CONT_MATCH)) {
		state = aa_dfa_next(dfa, state, 0);
		if (!state)
			return 4;
		state = aa_dfa_match(dfa, state, data);
		if (!state)
			return 5;
		*perms = compute_mnt_perms(dfa, state);
		if (perms->allow & AA_MAY_MOUNT)
			return 0;
	}
	return 6;
}

int path_flags(const struct aa_profile *profile, const struct path *path)
{
	return int(profile->path_flags) | (S_ISDIR(path->dentry->d_inode->i_mode) ? PATH_IS_DIR : 0);
}

// The match and its record once the mount point has its name, or the
// error of building it (name then what the record shows, if anything);
// devname may be an error, from building the source's name (devinfo).
int match_mnt_name(struct aa_profile *profile, const char *name, int error, const char *info, const char *devname,
		   const char *type, unsigned long flags, const char *data, bool binary, const char *devinfo)
{
	struct mnt_request r = {"mount", name, nullptr, type, flags, data, AA_MAY_MOUNT};
	struct aa_perms perms = {};
	if (!error && IS_ERR(devname)) {
		error = int(PTR_ERR(devname));
		info = devinfo;
	} else if (!error) {
		r.src_name = devname;
		int pos = do_match_mnt(profile->policy.dfa, mount_start(profile), r.name, devname, type, flags, data,
				       binary, &perms);
		if (pos) {
			error = -EACCES;
			info = mnt_info_table[pos];
		}
	}
	return audit_mount(profile, r, &perms, info, error);
}

int match_mnt_path_str(struct aa_profile *profile, const struct path *mntpath, char *buffer, const char *devname,
		       const char *type, unsigned long flags, const char *data, bool binary, const char *devinfo)
{
	if (!mount_start(profile))
		return 0;
	const char *name = nullptr, *info = nullptr;
	int error = aa_path_name(mntpath, path_flags(profile, mntpath), buffer, &name, &info, profile->disconnected);
	return match_mnt_name(profile, name, error, info, devname, type, flags, data, binary, devinfo);
}

int match_mnt(struct aa_profile *profile, const struct path *path, char *buffer, const struct path *devpath,
	      char *devbuffer, const char *type, unsigned long flags, const char *data, bool binary)
{
	if (!mount_start(profile))
		return 0;
	const char *devname = nullptr, *info = nullptr;
	if (devpath) {
		int error = aa_path_name(devpath, path_flags(profile, devpath), devbuffer, &devname, &info,
					 profile->disconnected);
		if (error)
			devname = static_cast<const char *>(ERR_PTR(error));
	}
	return match_mnt_path_str(profile, path, buffer, devname, type, flags, data, binary, info);
}

// Work buffers that go back when the scope ends.
struct buffers {
	char *a = nullptr, *b = nullptr;
	bool get(bool two)
	{
		a = aa_get_buffer(false);
		if (two)
			b = aa_get_buffer(false);
		return a && (!two || b);
	}
	~buffers()
	{
		if (a)
			aa_put_buffer(a);
		if (b)
			aa_put_buffer(b);
	}
};

// Every confined profile of label matched; the last refusal.
int match_all(struct aa_label *label, const struct path *path, const struct path *devpath, const char *type,
	      unsigned long flags, const char *data, bool binary)
{
	buffers buf;
	if (!buf.get(devpath))
		return -ENOMEM;
	int error = 0;
	for (int i = 0; i < label->size; i++) {
		struct aa_profile *p = label->vec[i];
		if (!confined_profile(p))
			continue;
		int e = match_mnt(p, path, buf.a, devpath, buf.b, type, flags, data, binary);
		if (e)
			error = e;
	}
	return error;
}

int match_source(struct aa_label *label, const struct path *path, const char *source, unsigned int lookup,
		 unsigned long flags)
{
	if (!source || !*source)
		return -EINVAL;
	struct path old_path;
	int error = kern_path(source, lookup, &old_path);
	if (error)
		return error;
	error = match_all(label, path, &old_path, nullptr, flags, nullptr, false);
	path_put(&old_path);
	return error;
}

// The mount flags a classic mount would have passed for a new mount's
// attributes (relative access times being the classic default).
unsigned long classic_flags(const struct vfsmount *mnt)
{
	const int f = mnt->mnt_flags;
	unsigned long flags = 0;
	if ((f & MOUNT_READONLY) || (mnt->mnt_sb->s_flags & SBF_READONLY))
		flags |= MS_RDONLY;
	constexpr struct {
		int mount;
		unsigned long ms;
	} map[] = {{MOUNT_NOSUID, MS_NOSUID},
		   {MOUNT_NODEV, MS_NODEV},
		   {MOUNT_NOEXEC, MS_NOEXEC},
		   {MOUNT_NOATIME, MS_NOATIME},
		   {MOUNT_NODIRATIME, MS_NODIRATIME}};
	for (const auto &m : map)
		if (f & m.mount)
			flags |= m.ms;
	if (!(f & (MOUNT_RELATIME | MOUNT_NOATIME)))
		flags |= MS_STRICTATIME;
	return flags;
}

// A name the VFS kept (none when it had none) as a path's name is
// written, a directory's with its slash, into buffer; or the error, with
// the info a path's would have.
const char *kept_name(const char *kept, bool dir, char *buffer, const char **info)
{
	if (!kept) {
		*info = "Failed name lookup - disconnected path";
		return static_cast<const char *>(ERR_PTR(-EACCES));
	}
	size_t n = strlen(kept);
	if (n + 2 > aa_g_path_max) {
		*info = "Failed name lookup - name too long";
		return static_cast<const char *>(ERR_PTR(-ENAMETOOLONG));
	}
	memcpy(buffer, kept, n);
	if (dir && strcmp(kept, "/") != 0)
		buffer[n++] = '/';
	buffer[n] = 0;
	return buffer;
}

// A copy open_tree made, attached at path: the bind of what it copied.
int match_copy(struct aa_label *label, const struct path *path, const struct mnt_namespace *ns, bool dir)
{
	buffers buf;
	if (!buf.get(true))
		return -ENOMEM;
	const char *info = nullptr;
	const char *src = kept_name(ns->copied_from, dir, buf.b, &info);
	unsigned long flags = MS_BIND | (ns->copied_recursive ? MS_REC : 0);
	int error = 0;
	for (int i = 0; i < label->size; i++) {
		struct aa_profile *p = label->vec[i];
		if (!confined_profile(p))
			continue;
		int e = match_mnt_path_str(p, path, buf.a, src, nullptr, flags, nullptr, false, info);
		if (e)
			error = e;
	}
	return error;
}

} // namespace

extern "C" {

int aa_move_mount_tree(struct aa_label *label, const struct path *from_path, const struct path *to_path)
{
	struct mount *mnt = real_mount(from_path->mnt);
	struct mnt_namespace *ns = mnt->mnt_ns;
	// Only the root of a detached tree can be attached; anything else
	// moves (or is refused by the move itself).
	if (!ns || ns == MNT_NS_INTERNAL || !is_anon_ns(ns) || ns->root != mnt ||
	    from_path->dentry != from_path->mnt->mnt_root)
		return match_all(label, to_path, from_path, nullptr, MS_MOVE, nullptr, false);
	if (ns->copied)
		return match_copy(label, to_path, ns, d_is_dir(from_path->dentry));
	struct vfsmount *m = from_path->mnt;
	return aa_new_mount(label, mnt->mnt_devname, to_path, m->mnt_sb->s_type->name, classic_flags(m), nullptr);
}

int aa_reconfigure(struct aa_label *label, struct fs_context *fc)
{
	struct super_block *sb = fc->root->d_sb;
	// The superblock flags as the reconfiguration leaves them, as the
	// classic remount would have asked for them.
	unsigned long sb_flags = (sb->s_flags & ~fc->sb_flags_mask) | (fc->sb_flags & fc->sb_flags_mask);
	unsigned long flags = MS_REMOUNT | (sb_flags & SBF_REMOUNT_MASK);
	bool binary = sb->s_type->fs_flags & FSTYPE_BINARY_MOUNTDATA;
	buffers buf;
	if (!buf.get(false))
		return -ENOMEM;
	const char *info = nullptr;
	const char *name = kept_name(fc->mountpoint, d_is_dir(fc->root), buf.a, &info);
	int name_error = IS_ERR(name) ? int(PTR_ERR(name)) : 0;
	if (name_error)
		name = nullptr;
	int error = 0;
	for (int i = 0; i < label->size; i++) {
		struct aa_profile *p = label->vec[i];
		if (!confined_profile(p) || !mount_start(p))
			continue;
		int e = match_mnt_name(p, name, name_error, info, nullptr, nullptr, flags, nullptr, binary, nullptr);
		if (e)
			error = e;
	}
	return error;
}

int aa_remount(struct aa_label *label, const struct path *path, unsigned long flags, void *data)
{
	bool binary = path->dentry->d_sb->s_type->fs_flags & FSTYPE_BINARY_MOUNTDATA;
	return match_all(label, path, nullptr, nullptr, flags, static_cast<const char *>(data), binary);
}

int aa_bind_mount(struct aa_label *label, const struct path *path, const char *dev_name, unsigned long flags)
{
	return match_source(label, path, dev_name, WALK_FOLLOW | WALK_AUTOMOUNT, flags & (MS_REC | MS_BIND));
}

int aa_mount_change_type(struct aa_label *label, const struct path *path, unsigned long flags)
{
	flags &= MS_REC | MS_SILENT | MS_SHARED | MS_PRIVATE | MS_SLAVE | MS_UNBINDABLE;
	return match_all(label, path, nullptr, nullptr, flags, nullptr, false);
}

int aa_move_mount(struct aa_label *label, const struct path *path, const char *orig_name)
{
	return match_source(label, path, orig_name, WALK_FOLLOW, MS_MOVE);
}

int aa_new_mount(struct aa_label *label, const char *dev_name, const struct path *path, const char *type,
		 unsigned long flags, void *data)
{
	bool binary = true;
	if (type) {
		struct file_system_type *fstype = get_fs_type(type);
		if (!fstype)
			return -ENODEV;
		binary = fstype->fs_flags & FSTYPE_BINARY_MOUNTDATA;
		bool requires_dev = fstype->fs_flags & FSTYPE_REQUIRES_DEV;
		put_filesystem(fstype);
		if (requires_dev) {
			if (!dev_name || !*dev_name)
				return -ENOENT;
			struct path dev_path;
			int error = kern_path(dev_name, WALK_FOLLOW, &dev_path);
			if (error)
				return error;
			error = match_all(label, path, &dev_path, type, flags, static_cast<const char *>(data), binary);
			path_put(&dev_path);
			return error;
		}
	}
	buffers buf;
	if (!buf.get(false))
		return -ENOMEM;
	int error = 0;
	for (int i = 0; i < label->size; i++) {
		struct aa_profile *p = label->vec[i];
		if (!confined_profile(p))
			continue;
		int e = match_mnt_path_str(p, path, buf.a, dev_name, type, flags, static_cast<const char *>(data),
					   binary, nullptr);
		if (e)
			error = e;
	}
	return error;
}

int aa_umount(struct aa_label *label, struct vfsmount *mnt, int)
{
	struct path path = {mnt, mnt->mnt_root};
	buffers buf;
	if (!buf.get(false))
		return -ENOMEM;
	int error = 0;
	for (int i = 0; i < label->size; i++) {
		struct aa_profile *p = label->vec[i];
		if (!confined_profile(p) || !mount_start(p))
			continue;
		struct mnt_request r = {"umount", nullptr, nullptr, nullptr, 0, nullptr, AA_MAY_UMOUNT};
		struct aa_perms perms = {};
		const char *info = nullptr;
		int e = aa_path_name(&path, path_flags(p, &path), buf.a, &r.name, &info, p->disconnected);
		if (!e) {
			perms = compute_mnt_perms(p->policy.dfa, aa_dfa_match(p->policy.dfa, mount_start(p), r.name));
			if (AA_MAY_UMOUNT & ~perms.allow)
				e = -EACCES;
		}
		e = audit_mount(p, r, &perms, info, e);
		if (e)
			error = e;
	}
	return error;
}

int aa_pivotroot(struct aa_label *label, const struct path *old_path, const struct path *new_path)
{
	buffers buf;
	if (!buf.get(true))
		return -ENOMEM;
	for (int i = 0; i < label->size; i++) {
		struct aa_profile *p = label->vec[i];
		if (!confined_profile(p) || !mount_start(p))
			continue;
		struct mnt_request r = {"pivotroot", nullptr, nullptr, nullptr, 0, nullptr, AA_MAY_PIVOTROOT};
		struct aa_perms perms = {};
		const char *info = nullptr;
		int e = aa_path_name(old_path, path_flags(p, old_path), buf.b, &r.src_name, &info, p->disconnected);
		if (!e)
			e = aa_path_name(new_path, path_flags(p, new_path), buf.a, &r.name, &info, p->disconnected);
		if (!e) {
			const struct aa_dfa *dfa = p->policy.dfa;
			aa_state_t state = aa_dfa_match(dfa, mount_start(p), r.name);
			state = aa_dfa_match(dfa, aa_dfa_next(dfa, state, 0), r.src_name);
			perms = compute_mnt_perms(dfa, state);
			if (AA_MAY_PIVOTROOT & ~perms.allow)
				e = -EACCES;
		}
		e = audit_mount(p, r, &perms, info, e);
		if (e)
			return e;
	}
	// Every profile keeps its own label: the task takes the newest
	// version of the one it has.
	struct aa_label *target = aa_get_newest_label(label);
	int error = aa_replace_current_label(target);
	aa_put_label(target);
	return error;
}
}
