// The calls that read and change the caller's user and group ids: real,
// effective, saved and file-system.  Every change is a prepared copy of
// the credentials, checked against the current ones, adjusted by the
// security modules and then committed or aborted whole, so a refused call
// leaves the caller exactly as it was.
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/syscalls.h>
#include <ovrin/task.h>
#include <ovrin/uaccess.h>

#include "setid_internal.h"

namespace {

constexpr u32 unchanged = 0xffffffffU;

// The two families differ only in which fields they touch, which
// capability lets them past the equality rules, which security hook
// adjusts the result and what a new real id costs.
struct uid_family {
	using kid = kuid_t;
	static constexpr kid cred::*real = &cred::uid;
	static constexpr kid cred::*eff = &cred::euid;
	static constexpr kid cred::*saved = &cred::suid;
	static constexpr kid cred::*fs = &cred::fsuid;
	static constexpr int cap = CAP_SETUID;
	static kid make(struct user_namespace *ns, u32 id) { return make_kuid(ns, id); }
	static u32 munged(struct user_namespace *ns, kid id) { return from_kuid_munged(ns, id); }
	static int fix(struct cred *nw, const struct cred *old, int kind)
	{
		return security_task_fix_setuid(nw, old, kind);
	}
	static int real_changed(struct cred *nw) { return set_user(nw); }
};

struct gid_family {
	using kid = kgid_t;
	static constexpr kid cred::*real = &cred::gid;
	static constexpr kid cred::*eff = &cred::egid;
	static constexpr kid cred::*saved = &cred::sgid;
	static constexpr kid cred::*fs = &cred::fsgid;
	static constexpr int cap = CAP_SETGID;
	static kid make(struct user_namespace *ns, u32 id) { return make_kgid(ns, id); }
	static u32 munged(struct user_namespace *ns, kid id) { return from_kgid_munged(ns, id); }
	static int fix(struct cred *nw, const struct cred *old, int kind)
	{
		return security_task_fix_setgid(nw, old, kind);
	}
	static int real_changed(struct cred *) { return 0; }
};

template <typename K>
bool same(K a, K b)
{
	return a.val == b.val;
}

template <typename K>
bool valid(K id)
{
	return id.val != 0xffffffffU;
}

struct user_namespace *ns_of(const struct cred *c)
{
	return c->user_ns ? c->user_ns : &init_user_ns;
}

template <typename F>
bool privileged(const struct cred *old)
{
	return ns_capable_setid(ns_of(old), F::cap);
}

// The end every setter shares: the module's adjustment, then the commit.
// A prepared record that fails anywhere is dropped.
template <typename F>
long finish(struct cred *nw, const struct cred *old, int kind, long err)
{
	if (!err)
		err = F::fix(nw, old, kind);
	if (err < 0) {
		abort_creds(nw);
		return err;
	}
	return commit_creds(nw);
}

template <typename F>
long do_setid(u32 id)
{
	const struct cred *old = current_cred();
	auto k = F::make(ns_of(old), id);
	if (!valid(k))
		return -EINVAL;
	struct cred *nw = prepare_creds();
	if (!nw)
		return -ENOMEM;
	long err = 0;
	if (privileged<F>(old)) {
		nw->*F::real = nw->*F::saved = k;
		if (!same(k, old->*F::real))
			err = F::real_changed(nw);
	} else if (!same(k, old->*F::real) && !same(k, old->*F::saved)) {
		err = -EPERM;
	}
	nw->*F::eff = nw->*F::fs = k;
	return finish<F>(nw, old, LSM_SETID_ID, err);
}

template <typename F>
long do_setreid(u32 rid, u32 eid)
{
	const struct cred *old = current_cred();
	auto kr = F::make(ns_of(old), rid), ke = F::make(ns_of(old), eid);
	if ((rid != unchanged && !valid(kr)) || (eid != unchanged && !valid(ke)))
		return -EINVAL;
	struct cred *nw = prepare_creds();
	if (!nw)
		return -ENOMEM;
	long err = 0;
	if (rid != unchanged) {
		nw->*F::real = kr;
		if (!same(kr, old->*F::real) && !same(kr, old->*F::eff) && !privileged<F>(old))
			err = -EPERM;
	}
	if (!err && eid != unchanged) {
		nw->*F::eff = ke;
		if (!same(ke, old->*F::real) && !same(ke, old->*F::eff) && !same(ke, old->*F::saved) &&
		    !privileged<F>(old))
			err = -EPERM;
	}
	if (!err && !same(nw->*F::real, old->*F::real))
		err = F::real_changed(nw);
	if (rid != unchanged || (eid != unchanged && !same(ke, old->*F::real)))
		nw->*F::saved = nw->*F::eff;
	nw->*F::fs = nw->*F::eff;
	return finish<F>(nw, old, LSM_SETID_RE, err);
}

template <typename F>
long do_setresid(u32 rid, u32 eid, u32 sid)
{
	const struct cred *old = current_cred();
	struct user_namespace *ns = ns_of(old);
	auto kr = F::make(ns, rid), ke = F::make(ns, eid), ks = F::make(ns, sid);
	if ((rid != unchanged && !valid(kr)) || (eid != unchanged && !valid(ke)) || (sid != unchanged && !valid(ks)))
		return -EINVAL;
	bool r_given = rid != unchanged, e_given = eid != unchanged, s_given = sid != unchanged;
	// Nothing to do: not even a commit, so no hook sees a non-change.
	if ((!r_given || same(kr, old->*F::real)) && (!e_given || (same(ke, old->*F::eff) && same(ke, old->*F::fs))) &&
	    (!s_given || same(ks, old->*F::saved)))
		return 0;
	auto is_new = [old](bool given, typename F::kid k) {
		return given && !same(k, old->*F::real) && !same(k, old->*F::eff) && !same(k, old->*F::saved);
	};
	if ((is_new(r_given, kr) || is_new(e_given, ke) || is_new(s_given, ks)) && !privileged<F>(old))
		return -EPERM;
	struct cred *nw = prepare_creds();
	if (!nw)
		return -ENOMEM;
	long err = 0;
	if (r_given) {
		nw->*F::real = kr;
		if (!same(kr, old->*F::real))
			err = F::real_changed(nw);
	}
	if (e_given)
		nw->*F::eff = ke;
	if (s_given)
		nw->*F::saved = ks;
	nw->*F::fs = nw->*F::eff;
	return finish<F>(nw, old, LSM_SETID_RES, err);
}

// Never reports an error: the answer is always the previous file-system
// id, and a refused or impossible change simply does not happen.
template <typename F>
long do_setfsid(u32 id)
{
	const struct cred *old = current_cred();
	struct user_namespace *ns = ns_of(old);
	long was = long(F::munged(ns, old->*F::fs));
	auto k = F::make(ns, id);
	if (!valid(k))
		return was;
	struct cred *nw = prepare_creds();
	if (!nw)
		return was;
	bool allowed = same(k, old->*F::real) || same(k, old->*F::eff) || same(k, old->*F::saved) ||
		       same(k, old->*F::fs) || privileged<F>(old);
	if (allowed && !same(k, old->*F::fs)) {
		nw->*F::fs = k;
		if (F::fix(nw, old, LSM_SETID_FS) == 0) {
			commit_creds(nw);
			return was;
		}
	}
	abort_creds(nw);
	return was;
}

template <typename F, typename T>
long put_ids(user_ptr<T> r, user_ptr<T> e, user_ptr<T> s, T (*narrow)(u32))
{
	const struct cred *c = current_cred();
	struct user_namespace *ns = ns_of(c);
	if (put_user(narrow(F::munged(ns, c->*F::real)), r))
		return -EFAULT;
	if (put_user(narrow(F::munged(ns, c->*F::eff)), e))
		return -EFAULT;
	if (put_user(narrow(F::munged(ns, c->*F::saved)), s))
		return -EFAULT;
	return 0;
}

u32 wide(u32 id)
{
	return id;
}

} // namespace

extern "C" int set_user(struct cred *nw)
{
	struct user_struct *u = alloc_uid(nw->uid);
	if (!u)
		return -EAGAIN;
	// The change goes through; an exec then refuses while the user stays
	// over its limit.
	if (unsigned(atomic_read(&u->processes)) >= task_rlimit(current, RLIMIT_NPROC) && u != &root_user)
		current->flags |= PF_NPROC_EXCEEDED;
	else
		current->flags &= ~PF_NPROC_EXCEEDED;
	free_uid(nw->user);
	nw->user = u;
	return 0;
}

extern "C" {

long __sys_setuid(uid_t uid)
{
	return do_setid<uid_family>(uid);
}
long __sys_setgid(gid_t gid)
{
	return do_setid<gid_family>(gid);
}
long __sys_setreuid(uid_t ruid, uid_t euid)
{
	return do_setreid<uid_family>(ruid, euid);
}
long __sys_setregid(gid_t rgid, gid_t egid)
{
	return do_setreid<gid_family>(rgid, egid);
}
long __sys_setresuid(uid_t ruid, uid_t euid, uid_t suid)
{
	return do_setresid<uid_family>(ruid, euid, suid);
}
long __sys_setresgid(gid_t rgid, gid_t egid, gid_t sgid)
{
	return do_setresid<gid_family>(rgid, egid, sgid);
}
long __sys_setfsuid(uid_t uid)
{
	return do_setfsid<uid_family>(uid);
}
long __sys_setfsgid(gid_t gid)
{
	return do_setfsid<gid_family>(gid);
}

long sys_setuid(uid_t uid)
{
	return __sys_setuid(uid);
}
long sys_setgid(gid_t gid)
{
	return __sys_setgid(gid);
}
long sys_setreuid(uid_t ruid, uid_t euid)
{
	return __sys_setreuid(ruid, euid);
}
long sys_setregid(gid_t rgid, gid_t egid)
{
	return __sys_setregid(rgid, egid);
}
long sys_setresuid(uid_t ruid, uid_t euid, uid_t suid)
{
	return __sys_setresuid(ruid, euid, suid);
}
long sys_setresgid(gid_t rgid, gid_t egid, gid_t sgid)
{
	return __sys_setresgid(rgid, egid, sgid);
}
long sys_setfsuid(uid_t uid)
{
	return __sys_setfsuid(uid);
}
long sys_setfsgid(gid_t gid)
{
	return __sys_setfsgid(gid);
}

long sys_getuid(void)
{
	return long(from_kuid_munged(ns_of(current_cred()), current_cred()->uid));
}
long sys_geteuid(void)
{
	return long(from_kuid_munged(ns_of(current_cred()), current_cred()->euid));
}
long sys_getgid(void)
{
	return long(from_kgid_munged(ns_of(current_cred()), current_cred()->gid));
}
long sys_getegid(void)
{
	return long(from_kgid_munged(ns_of(current_cred()), current_cred()->egid));
}

long sys_getresuid(user_ptr<uid_t> ruid, user_ptr<uid_t> euid, user_ptr<uid_t> suid)
{
	return put_ids<uid_family, uid_t>(ruid, euid, suid, wide);
}

long sys_getresgid(user_ptr<gid_t> rgid, user_ptr<gid_t> egid, user_ptr<gid_t> sgid)
{
	return put_ids<gid_family, gid_t>(rgid, egid, sgid, wide);
}

// The 16-bit getters of the ids that do not fit show the overflow ids.
long getresid16(bool gids, user_ptr<u16> r, user_ptr<u16> e, user_ptr<u16> s)
{
	if (gids)
		return put_ids<gid_family, u16>(r, e, s, [](u32 id) { return u16(id > 0xffffU ? overflowgid : id); });
	return put_ids<uid_family, u16>(r, e, s, [](u32 id) { return u16(id > 0xffffU ? overflowuid : id); });
}

} // extern "C"
