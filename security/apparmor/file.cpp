// AppArmor's file mediation: an object's path turned into the name a
// profile's file rules match, the accept state of the match decoded into
// permissions for the object's owner or for others, the decision and its
// record, open files revalidated when another label uses them, and
// descriptors a new program may not inherit replaced by the null file.
#include <ovrin/audit.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/fs_struct.h>
#include <ovrin/mount.h>
#include <ovrin/proc_fs.h>
#include <ovrin/qfx_audit.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>
#include <ovrin/tty.h>
#include <ovrin/user_namespace.h>
#include <ovrin/vm_area.h>
#include <uapi/ovrin/fcntl.h>
#include <uapi/ovrin/mman.h>

#include "../../fs/mount_internal.h"
#include "apparmorfs.h"
#include "context.h"
#include "file.h"
#include "policy.h"
#include "policy_unpack.h"

extern "C" {
constinit const struct aa_perms nullperms = {};
}

namespace {

__always_inline bool unconfined(const struct aa_label *l)
{
	return !l || (l->flags & FLAG_UNCONFINED);
}

// Writes str before *p (which points into buf); false when it does not fit.
bool prepend(char **p, const char *buf, const char *str)
{
	size_t n = strlen(str);
	if (size_t(*p - buf) < n)
		return false;
	*p -= n;
	memcpy(*p, str, n);
	return true;
}

int name_error(int error, char *buffer, const char **name)
{
	*name = buffer;
	buffer[0] = 0;
	return error;
}

// The name without info text.
int build_name(const struct path *path, int flags, char *buffer, const char **name, const char *disconnected)
{
	const bool is_dir = flags & PATH_IS_DIR;
	const int buflen = int(aa_g_path_max) - (is_dir ? 1 : 0);
	struct mount *mnt = real_mount(path->mnt);
	bool disconn = false, internal = path->mnt->mnt_flags & MOUNT_INTERNAL;
	char *res;
	int error = 0;

	if (internal) {
		res = dentry_path_raw(path->dentry, buffer, buflen);
		if (IS_ERR(res))
			return name_error(int(PTR_ERR(res)), buffer, name);
		if (path->dentry->d_sb->s_magic == PROC_SUPER_MAGIC && !strncmp(res, "/sys/", 5)) {
			if (!prepend(&res, buffer, "/proc"))
				return name_error(-ENAMETOOLONG, buffer, name);
		} else {
			disconn = true;
		}
	} else {
		if (flags & PATH_CHROOT_REL) {
			struct path root = current->fs->root;
			res = __d_path(path, &root, buffer, buflen);
		} else {
			res = d_absolute_path(path, buffer, buflen);
		}
		if (IS_ERR_OR_NULL(res)) {
			if (res && PTR_ERR(res) == -ENAMETOOLONG)
				return name_error(-ENAMETOOLONG, buffer, name);
			res = dentry_path_raw(path->dentry, buffer, buflen);
			if (IS_ERR(res))
				return name_error(int(PTR_ERR(res)), buffer, name);
			disconn = true;
		} else if (mnt->mnt_ns != current_mnt_ns()) {
			disconn = true;
		}
	}

	if (disconn) {
		bool connect =
			(flags & PATH_CONNECT_PATH) || ((flags & PATH_CHROOT_REL) && (flags & PATH_CHROOT_NSCONNECT) &&
							mnt->mnt_ns == current_mnt_ns());
		if (!connect) {
			if (*res == '/')
				res++;
			error = -EACCES;
		} else if ((*res != '/' && !prepend(&res, buffer, "/")) ||
			   (disconnected && !prepend(&res, buffer, disconnected))) {
			return name_error(-ENAMETOOLONG, buffer, name);
		}
	}
	*name = res;
	if (!internal && d_unlinked(path->dentry) && path->dentry->d_inode &&
	    !(flags & (PATH_MEDIATE_DELETED | PATH_DELEGATE_DELETED)))
		return -ENOENT;
	if (error)
		return error;
	// Room for the slash was kept at the buffer's end.
	if (is_dir && strcmp(res, "/") != 0) {
		size_t n = strlen(res);
		res[n] = '/';
		res[n + 1] = 0;
	}
	return 0;
}

// The open-mode bits a request asks for.
u32 map_old_perms(u32 old)
{
	u32 perms = old & 0xf;
	if (old & AA_PERM_READ)
		perms |= AA_PERM_GETATTR | AA_PERM_OPEN;
	if (old & AA_PERM_WRITE)
		perms |= AA_PERM_SETATTR | AA_PERM_CREATE | AA_PERM_DELETE | AA_PERM_CHMOD | AA_PERM_CHOWN |
			 AA_PERM_OPEN;
	if (old & 0x10)
		perms |= AA_PERM_LINK;
	if (old & 0x20)
		perms |= AA_PERM_LOCK;
	if (old & 0x40)
		perms |= AA_PERM_MMAP;
	return perms;
}

// A mask as a file record writes it: attribute requests as "r" or "w".
__cold void audit_file_mask(struct audit_buffer *ab, u32 mask)
{
	char str[10];
	if (mask & AA_PERM_GETATTR)
		mask |= AA_PERM_READ;
	if (mask & (AA_PERM_SETATTR | AA_PERM_CHMOD | AA_PERM_CHOWN))
		mask |= AA_PERM_WRITE;
	aa_perm_mask_to_str(str, sizeof(str), aa_file_perm_chrs, mask & AA_AUDIT_CHRS_MASK);
	audit_log_format(ab, "\"%s\"", str);
}

__cold void file_audit_cb(struct audit_buffer *ab, void *va)
{
	auto *sa = static_cast<struct common_audit_data *>(va);
	struct apparmor_audit_data *ad = aad(sa);
	if (ad->request & AA_AUDIT_FILE_MASK) {
		audit_log_format(ab, " requested_mask=");
		audit_file_mask(ab, ad->request);
	}
	if (ad->denied & AA_AUDIT_FILE_MASK) {
		audit_log_format(ab, " denied_mask=");
		audit_file_mask(ab, ad->denied);
	}
	if (ad->request & AA_AUDIT_FILE_MASK)
		audit_log_format(ab, " fsuid=%d ouid=%d", int(from_kuid(&init_user_ns, current_fsuid())),
				 int(ad->fs.ouid));
	if (ad->peer) {
		char *text = nullptr;
		if (aa_label_asxprint(&text, labels_ns(ad->label), ad->peer, FLAG_VIEW_SUBNS, GFP_ATOMIC) > 0) {
			audit_log_format(ab, " target=");
			audit_log_untrustedstring(ab, text);
		}
		kfree(text);
	} else if (ad->fs.target) {
		audit_log_format(ab, " target=");
		audit_log_untrustedstring(ab, ad->fs.target);
	}
}

bool label_has(const struct aa_label *l, const struct aa_profile *p)
{
	for (int i = 0; i < l->size; i++)
		if (l->vec[i] == p)
			return true;
	return false;
}

// Every profile of sub is one of set's.
bool label_subset(const struct aa_label *sub, const struct aa_label *set)
{
	if (sub == set)
		return true;
	for (int i = 0; i < sub->size; i++)
		if (!label_has(set, sub->vec[i]))
			return false;
	return true;
}

bool profile_unconfined(const struct aa_profile *p)
{
	return p->mode == APPARMOR_UNCONFINED || (p->label.flags & FLAG_UNCONFINED);
}

int profile_path_perm(const char *op, struct aa_profile *profile, const struct path *path, char *buffer, u32 request,
		      const struct path_cond *cond, int flags, struct aa_perms *perms)
{
	if (profile_unconfined(profile))
		return 0;
	const char *name, *info = nullptr;
	int error = aa_path_name(path, flags | int(profile->path_flags), buffer, &name, &info, profile->disconnected);
	if (error)
		return aa_audit_file(profile, &nullperms, op, request, name, nullptr, nullptr, cond->uid, info, error);
	return __aa_path_perm(op, profile, name, request, cond, flags, perms);
}

bool path_mediated(const struct dentry *dentry)
{
	return !(dentry->d_sb->s_flags & SBF_NOUSER);
}

struct inherit_arg {
	struct aa_label *label;
};

// What holding a file open for its mode asks of a label.
u32 open_mode_perms(const struct file *file)
{
	u32 request = 0;
	if (file->f_mode & FMODE_READ)
		request |= AA_PERM_READ;
	if (file->f_mode & FMODE_WRITE)
		request |= (file->f_flags & O_APPEND) ? AA_PERM_APPEND : AA_PERM_WRITE;
	return request;
}

// fd + 1 of the first descriptor the new label may not use.
int revoked_fd(const void *p, struct file *file, unsigned int fd)
{
	auto *label = static_cast<struct aa_label *>(const_cast<void *>(p));
	return aa_file_perm("file_inherit", label, file, open_mode_perms(file), true) ? int(fd) + 1 : 0;
}

// An exec transition the link grants is one the target grants too; an
// unsafe link needs an unsafe target.
bool xindex_is_subset(u16 link, u16 target)
{
	if ((link & ~XINDEX_UNSAFE) != (target & ~XINDEX_UNSAFE))
		return false;
	return !(link & XINDEX_UNSAFE) || (target & XINDEX_UNSAFE);
}

// One profile's verdict on a hard link named by link to the object target.
int profile_path_link(struct aa_profile *profile, const struct path *link, char *buffer, const struct path *target,
		      char *buffer2, const struct path_cond *cond)
{
	if (profile_unconfined(profile))
		return 0;
	const char *lname, *tname = nullptr, *info = nullptr;
	const int flags = int(profile->path_flags);
	int error = aa_path_name(link, flags, buffer, &lname, &info, profile->disconnected);
	if (!error)
		error = aa_path_name(target, flags, buffer2, &tname, &info, profile->disconnected);
	if (error)
		return aa_audit_file(profile, &nullperms, "link", AA_PERM_LINK, lname, tname, nullptr, cond->uid, info,
				     error);

	const struct aa_dfa *dfa = profile->file.dfa;
	u32 request = AA_PERM_LINK;
	struct aa_perms lperms, perms;
	aa_state_t state = aa_str_perms(dfa, profile->file.start, lname, cond, &lperms);
	error = -EACCES;
	if (lperms.allow & AA_PERM_LINK) {
		// The pair: the link's name, a null transition, the target's.
		aa_str_perms(dfa, aa_dfa_next(dfa, state, 0), tname, cond, &perms);
		lperms.audit = perms.audit;
		lperms.quiet = perms.quiet;
		lperms.kill = perms.kill;
		if (!(perms.allow & AA_PERM_LINK)) {
			info = "target restricted";
			lperms = perms;
		} else if (!(perms.allow & AA_PERM_LOCK)) {
			error = 0;
		} else {
			// The link may grant nothing the target itself does not.
			aa_str_perms(dfa, profile->file.start, tname, cond, &perms);
			request = lperms.allow & ~AA_PERM_LINK;
			request |= AA_AUDIT_FILE_MASK & (lperms.allow & ~perms.allow);
			lperms.allow &= perms.allow | AA_PERM_LINK;
			if (request & ~lperms.allow) {
				error = -EACCES;
			} else if ((lperms.allow & AA_PERM_EXEC) && !xindex_is_subset(lperms.xindex, perms.xindex)) {
				lperms.allow &= ~AA_PERM_EXEC;
				request |= AA_PERM_EXEC;
				info = "link not subset of target";
			} else {
				error = 0;
			}
		}
	}
	return aa_audit_file(profile, &lperms, "link", request, lname, tname, nullptr, cond->uid, info, error);
}

} // namespace

namespace {

__always_inline bool is_null_file(const struct file *file)
{
	return aa_null.dentry && file->f_path.dentry == aa_null.dentry;
}

} // namespace

extern "C" bool aa_is_null_file(const struct file *file)
{
	return is_null_file(file);
}

extern "C" int aa_path_name(const struct path *path, int flags, char *buffer, const char **name, const char **info,
			    const char *disconnected)
{
	int error = build_name(path, flags, buffer, name, disconnected);
	if (error) {
		switch (error) {
		case -ENOENT:
			*info = "Failed name lookup - deleted entry";
			break;
		case -EACCES:
			*info = "Failed name lookup - disconnected path";
			break;
		case -ENAMETOOLONG:
			*info = "Failed name lookup - name too long";
			break;
		default:
			*info = "Failed name lookup";
			break;
		}
	}
	return error;
}

extern "C" struct aa_perms aa_compute_fperms(const struct aa_dfa *dfa, aa_state_t state, const struct path_cond *cond)
{
	u32 a = aa_dfa_accept(dfa, state), b = aa_dfa_accept2(dfa, state);
	unsigned int shift = uid_eq(current_fsuid(), cond->uid) ? 0 : 14;
	struct aa_perms perms = {};
	perms.allow = map_old_perms((a >> shift) & 0x7f) | AA_PERM_GETATTR;
	perms.audit = map_old_perms((b >> shift) & 0x7f);
	perms.quiet = map_old_perms((b >> (shift + 7)) & 0x7f);
	perms.xindex = dfa_map_xindex(u16((a >> shift) & 0x3fff));
	if (a & 0x80000000u)
		perms.allow |= AA_PERM_CHANGE_PROFILE;
	if (a & 0x40000000u)
		perms.allow |= AA_PERM_CHANGE_ONEXEC;
	return perms;
}

extern "C" aa_state_t aa_str_perms(const struct aa_dfa *dfa, aa_state_t start, const char *name,
				   const struct path_cond *cond, struct aa_perms *perms)
{
	aa_state_t state = aa_dfa_match(dfa, start, name);
	*perms = aa_compute_fperms(dfa, state, cond);
	return state;
}

extern "C" int aa_audit_file(struct aa_profile *profile, const struct aa_perms *perms, const char *op, u32 request,
			     const char *name, const char *target, struct aa_label *tlabel, kuid_t ouid,
			     const char *info, int error)
{
	int type = AUDIT_APPARMOR_AUTO;
	if (likely(!error)) {
		request &= AUDIT_MODE(profile) == AUDIT_ALL ? 0xffffu : perms->audit;
		if (!request)
			return 0;
		type = AUDIT_APPARMOR_AUDIT;
	} else {
		request &= ~perms->allow;
		if (request & perms->kill)
			type = AUDIT_APPARMOR_KILL;
		if ((request & perms->quiet) && AUDIT_MODE(profile) != AUDIT_NOQUIET &&
		    AUDIT_MODE(profile) != AUDIT_ALL)
			request &= ~perms->quiet;
		if (!request)
			return error;
	}
	struct apparmor_audit_data ad = {};
	struct common_audit_data sa = {.type = QFX_AUDIT_DATA_TASK, .u = {}, .apparmor_audit_data = &ad};
	ad.op = op;
	ad.request = request;
	ad.denied = request & ~perms->allow;
	ad.name = name;
	ad.fs.target = target;
	ad.peer = tlabel;
	ad.fs.ouid = from_kuid(&init_user_ns, ouid);
	ad.info = info;
	ad.error = error;
	return aa_audit(type, profile, &sa, file_audit_cb);
}

extern "C" int __aa_path_perm(const char *op, struct aa_profile *profile, const char *name, u32 request,
			      const struct path_cond *cond, int, struct aa_perms *perms)
{
	aa_str_perms(profile->file.dfa, profile->file.start, name, cond, perms);
	int error = (request & ~perms->allow) ? -EACCES : 0;
	return aa_audit_file(profile, perms, op, request, name, nullptr, nullptr, cond->uid, nullptr, error);
}

extern "C" int aa_path_perm(const char *op, struct aa_label *label, const struct path *path, int flags, u32 request,
			    const struct path_cond *cond)
{
	flags |= PATH_DELEGATE_DELETED | (S_ISDIR(cond->mode) ? PATH_IS_DIR : 0);
	char *buffer = aa_get_buffer(false);
	if (!buffer)
		return -ENOMEM;
	int error = 0;
	struct aa_perms perms;
	for (int i = 0; i < label->size; i++) {
		int e = profile_path_perm(op, label->vec[i], path, buffer, request, cond, flags, &perms);
		if (e)
			error = e;
	}
	aa_put_buffer(buffer);
	return error;
}

extern "C" int aa_file_perm(const char *op, struct aa_label *label, struct file *file, u32 request, bool in_atomic)
{
	struct aa_file_ctx *ctx = aa_file_ctx_of(file);
	if (!ctx || unconfined(label) || unconfined(ctx->label))
		return 0;
	bool beyond = request & ~ctx->allow;
	if (!beyond && label_subset(ctx->label, label))
		return 0;
	struct aa_label *flabel = aa_get_newest_label(ctx->label);
	int error = 0;
	if (file->f_path.mnt && path_mediated(file->f_path.dentry) && (beyond || !label_subset(flabel, label))) {
		char *buffer = aa_get_buffer(in_atomic);
		if (!buffer) {
			aa_put_label(flabel);
			return -ENOMEM;
		}
		struct inode *inode = file_inode(file);
		struct path_cond cond = {inode->i_uid, inode->i_mode};
		int flags = PATH_DELEGATE_DELETED | (S_ISDIR(cond.mode) ? PATH_IS_DIR : 0);
		struct aa_perms perms;
		for (int i = 0; i < label->size; i++) {
			if (label_has(flabel, label->vec[i]))
				continue;
			int e = profile_path_perm(op, label->vec[i], &file->f_path, buffer, request, &cond, flags,
						  &perms);
			if (e)
				error = e;
		}
		// The opener's profiles too, for what it was not granted yet.
		for (int i = 0; beyond && !error && i < flabel->size; i++) {
			if (flabel != label && label_has(label, flabel->vec[i]))
				continue;
			int e = profile_path_perm(op, flabel->vec[i], &file->f_path, buffer, request, &cond, flags,
						  &perms);
			if (e)
				error = e;
		}
		aa_put_buffer(buffer);
		if (!error) {
			// The checked label joins the file's; without memory the
			// file keeps its label and the access is still granted.
			struct aa_label *merged = aa_label_merge(ctx->label, label, GFP_ATOMIC);
			if (!IS_ERR_OR_NULL(merged)) {
				aa_put_label(ctx->label);
				ctx->label = merged;
				ctx->allow |= request;
			}
		}
	}
	aa_put_label(flabel);
	return error;
}

extern "C" int aa_path_link(struct aa_label *label, struct dentry *old_dentry, const struct path *new_dir,
			    struct dentry *new_dentry)
{
	struct path link = {new_dir->mnt, new_dentry}, target = {new_dir->mnt, old_dentry};
	struct path_cond cond = {old_dentry->d_inode->i_uid, old_dentry->d_inode->i_mode};
	char *buffer = aa_get_buffer(false);
	char *buffer2 = buffer ? aa_get_buffer(false) : nullptr;
	int error = -ENOMEM;
	if (buffer2) {
		error = 0;
		for (int i = 0; i < label->size; i++) {
			int e = profile_path_link(label->vec[i], &link, buffer, &target, buffer2, &cond);
			if (e)
				error = e;
		}
	}
	aa_put_buffer(buffer2);
	aa_put_buffer(buffer);
	return error;
}

extern "C" void aa_inherit_files(const struct cred *cred, struct files_struct *files)
{
	struct aa_label *label = aa_get_newest_cred_label(cred);
	// The controlling terminal goes with the first file open on it.
	if (struct tty_struct *tty = get_current_tty()) {
		bool detach = false;
		{
			ovrin::spin_lock_guard lock(tty->files_lock);
			if (!list_empty(&tty->tty_files)) {
				auto *priv = list_first_entry(&tty->tty_files, struct tty_file_private, list);
				detach = aa_file_perm("file_inherit", label, priv->file, AA_PERM_READ | AA_PERM_WRITE,
						      true) != 0;
			}
		}
		tty_kref_put(tty);
		if (detach)
			no_tty();
	}
	struct file *null_file = nullptr;
	bool tried = false;
	for (unsigned int n = 0; (n = unsigned(iterate_fd(files, n, revoked_fd, label))) != 0;) {
		if (!tried) {
			tried = true;
			null_file = aa_null.dentry ? dentry_open(&aa_null, O_RDWR, cred) : nullptr;
			if (IS_ERR(null_file))
				null_file = nullptr;
		}
		// Without the null file the descriptor is closed.
		replace_fd(n - 1, null_file, 0);
	}
	if (null_file)
		fput(null_file);
	aa_put_label(label);
}

// The file and path hooks.

namespace {

u32 map_file_to_perms(const struct file *file)
{
	u32 perms = 0;
	if (file->f_mode & FMODE_WRITE)
		perms |= AA_PERM_WRITE;
	if (file->f_mode & FMODE_READ)
		perms |= AA_PERM_READ;
	if ((file->f_flags & O_APPEND) && (perms & AA_PERM_WRITE))
		perms = (perms & ~AA_PERM_WRITE) | AA_PERM_APPEND;
	if (file->f_flags & O_TRUNC)
		perms |= AA_PERM_WRITE;
	if (file->f_flags & O_CREAT)
		perms |= AA_PERM_CREATE;
	return perms;
}

int label_file_perm(const char *op, struct file *file, u32 mask, bool in_atomic)
{
	struct aa_label *label = __begin_current_label_crit_section();
	int error = aa_file_perm(op, label, file, mask, in_atomic);
	end_current_label_crit_section(label);
	return error;
}

// A file without context, or opened by an unconfined task, is let through
// whoever asks, before the caller's label is looked up: the common case of
// every read and write, kept within the hook itself.
__always_inline int common_file_perm(const char *op, struct file *file, u32 mask, bool in_atomic)
{
	if (is_null_file(file))
		return -EACCES;
	struct aa_file_ctx *ctx = aa_file_ctx_of(file);
	if (!ctx || unconfined(ctx->label))
		return 0;
	return label_file_perm(op, file, mask, in_atomic);
}

int common_perm_cond(const char *op, const struct path *path, u32 mask, const struct path_cond *cond)
{
	if (!path_mediated(path->dentry))
		return 0;
	struct aa_label *label = __begin_current_label_crit_section();
	int error = unconfined(label) ? 0 : aa_path_perm(op, label, path, 0, mask, cond);
	end_current_label_crit_section(label);
	return error;
}

int common_perm_inode(const char *op, const struct path *path, u32 mask)
{
	struct inode *inode = path->dentry->d_inode;
	if (!inode)
		return 0;
	struct path_cond cond = {inode->i_uid, inode->i_mode};
	return common_perm_cond(op, path, mask, &cond);
}

int common_mmap(const char *op, struct file *file, unsigned long prot, bool priv, bool in_atomic)
{
	if (!file || !aa_file_ctx_of(file))
		return 0;
	u32 mask = 0;
	if (prot & PROT_READ)
		mask |= AA_PERM_READ;
	if ((prot & PROT_WRITE) && !priv)
		mask |= AA_PERM_WRITE;
	if (prot & PROT_EXEC)
		mask |= AA_PERM_MMAP;
	return common_file_perm(op, file, mask, in_atomic);
}

} // namespace

extern "C" int apparmor_file_open(struct file *file)
{
	struct aa_file_ctx *ctx = aa_file_ctx_of(file);
	if (!ctx || !path_mediated(file->f_path.dentry))
		return 0;
	// The program and its interpreter, opened by exec itself.
	if (current->in_execve) {
		ctx->allow = AA_PERM_EXEC | AA_PERM_READ | AA_PERM_MMAP;
		return 0;
	}
	struct aa_label *label = aa_get_newest_cred_label(file->f_cred);
	int error = 0;
	if (!unconfined(label)) {
		struct inode *inode = file_inode(file);
		struct path_cond cond = {inode->i_uid, inode->i_mode};
		u32 mask = map_file_to_perms(file);
		error = aa_path_perm("open", label, &file->f_path, 0, mask, &cond);
		ctx->allow = mask;
	}
	aa_put_label(label);
	return error;
}

extern "C" int apparmor_file_permission(struct file *file, int mask)
{
	return common_file_perm("file_perm", file,
				u32(mask) & (AA_PERM_EXEC | AA_PERM_WRITE | AA_PERM_READ | AA_PERM_APPEND), false);
}

extern "C" int apparmor_file_lock(struct file *file, unsigned int cmd)
{
	return common_file_perm("file_lock", file, AA_PERM_LOCK | (cmd == F_WRLCK ? AA_PERM_WRITE : 0), false);
}

extern "C" int apparmor_mmap_file(struct file *file, unsigned long, unsigned long prot, unsigned long flags)
{
	return common_mmap("file_mmap", file, prot, flags & MAP_PRIVATE, true);
}

extern "C" int apparmor_file_mprotect(struct vm_area_struct *vma, unsigned long, unsigned long prot)
{
	return common_mmap("file_mprotect", vma->vm_file, prot, !(vma->vm_flags & VM_SHARED), false);
}

extern "C" int apparmor_path_mknod(const struct path *dir, struct dentry *dentry, unsigned short mode, unsigned int)
{
	struct path path = {dir->mnt, dentry};
	struct path_cond cond = {current_fsuid(), mode};
	return common_perm_cond("mknod", &path, AA_PERM_CREATE, &cond);
}

extern "C" int apparmor_path_truncate(const struct path *path)
{
	return common_perm_inode("truncate", path, AA_PERM_WRITE | AA_PERM_SETATTR);
}

extern "C" int apparmor_path_chmod(const struct path *path, unsigned short)
{
	return common_perm_inode("chmod", path, AA_PERM_CHMOD);
}

extern "C" int apparmor_path_chown(const struct path *path, kuid_t, kgid_t)
{
	return common_perm_inode("chown", path, AA_PERM_CHOWN);
}

extern "C" int apparmor_inode_getattr(const struct path *path)
{
	return common_perm_inode("getattr", path, AA_PERM_GETATTR);
}

extern "C" int apparmor_path_rename(const struct path *old_dir, struct dentry *old_dentry, const struct path *new_dir,
				    struct dentry *new_dentry)
{
	if (!path_mediated(old_dentry) || !old_dentry->d_inode)
		return 0;
	struct aa_label *label = begin_current_label_crit_section();
	int error = 0;
	if (!unconfined(label)) {
		struct path old_path = {old_dir->mnt, old_dentry}, new_path = {new_dir->mnt, new_dentry};
		struct path_cond cond = {old_dentry->d_inode->i_uid, old_dentry->d_inode->i_mode};
		error = aa_path_perm("rename_src", label, &old_path, 0,
				     AA_PERM_READ | AA_PERM_WRITE | AA_PERM_DELETE | AA_PERM_SETATTR | AA_PERM_GETATTR,
				     &cond);
		if (!error)
			error = aa_path_perm("rename_dest", label, &new_path, 0,
					     AA_PERM_WRITE | AA_PERM_CREATE | AA_PERM_SETATTR, &cond);
	}
	end_current_label_crit_section(label);
	return error;
}

extern "C" int apparmor_path_unlink(const struct path *dir, struct dentry *dentry)
{
	struct path path = {dir->mnt, dentry};
	return common_perm_inode("unlink", &path, AA_PERM_DELETE);
}

extern "C" int apparmor_path_rmdir(const struct path *dir, struct dentry *dentry)
{
	struct path path = {dir->mnt, dentry};
	return common_perm_inode("rmdir", &path, AA_PERM_DELETE);
}

extern "C" int apparmor_path_mkdir(const struct path *dir, struct dentry *dentry, unsigned short mode)
{
	struct path path = {dir->mnt, dentry};
	struct path_cond cond = {current_fsuid(), umode_t(S_IFDIR | (mode & 07777))};
	return common_perm_cond("mkdir", &path, AA_PERM_CREATE, &cond);
}

extern "C" int apparmor_path_symlink(const struct path *dir, struct dentry *dentry, const char *)
{
	struct path path = {dir->mnt, dentry};
	struct path_cond cond = {current_fsuid(), S_IFLNK};
	return common_perm_cond("symlink", &path, AA_PERM_CREATE, &cond);
}

extern "C" int apparmor_path_link(struct dentry *old_dentry, const struct path *new_dir, struct dentry *new_dentry)
{
	if (!path_mediated(old_dentry) || !old_dentry->d_inode)
		return 0;
	struct aa_label *label = begin_current_label_crit_section();
	int error = unconfined(label) ? 0 : aa_path_link(label, old_dentry, new_dir, new_dentry);
	end_current_label_crit_section(label);
	return error;
}

extern "C" int apparmor_file_receive(struct file *file)
{
	return common_file_perm("file_receive", file, open_mode_perms(file), false);
}
