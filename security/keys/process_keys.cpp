// Process keyrings: the thread, process and session keyrings a task's
// credentials carry, the user and user-session keyrings kept per user
// namespace in a register, the order they are searched in, the special
// key ids of the system calls, and session keyrings joined by name or
// handed to the parent.
#include "internal.h"

#include <ovrin/bitops.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/task.h>
#include <ovrin/task_work.h>
#include <ovrin/timekeeping.h>
#include <ovrin/user_namespace.h>
#include <uapi/ovrin/keyctl.h>

extern "C" {
// Serialises making the user keyrings' registers and the keyrings in
// them (one for every namespace: creation is rare).
constinit struct rw_semaphore key_user_keyring_sem = {};
// Serialises joining session keyrings by name.
constinit struct mutex key_session_mutex = {};
}
BSS_INIT_LIST_HEAD(key_user_keyring_sem, &key_user_keyring_sem.wait_list);
BSS_INIT_LIST_HEAD(key_session_mutex, &key_session_mutex.wait_list);

namespace {

constexpr key_perm_t user_keyring_perm = (KEY_POS_ALL & ~KEY_POS_SETATTR) | KEY_USR_ALL;

struct key *err_key(long err)
{
	return static_cast<struct key *>(ERR_PTR(err));
}

// Finds the keyring described desc directly in the register, or makes it
// there; under key_user_keyring_sem.
struct key *user_keyring_in(struct key *reg, const char *desc, const struct cred *cred, bool link_now)
{
	key_ref_t ref = keyring_search(make_key_ref(reg, true), &key_type_keyring, desc, false);
	if (!IS_ERR(ref))
		return key_ref_to_ptr(ref);
	if (PTR_ERR(ref) != -EAGAIN)
		return err_key(PTR_ERR(ref));
	return keyring_alloc(desc, cred->user->uid, INVALID_GID, cred, user_keyring_perm, KEY_ALLOC_UID_KEYRING,
			     nullptr, link_now ? reg : nullptr);
}

bool lookup_user_key_possessed(const struct key *key, const struct key_match_data *match_data)
{
	return key == match_data->raw_data;
}

// Searches one process keyring as possessed and folds the outcome into
// the running choice.
bool search_one(struct key *keyring, struct keyring_search_context *ctx, key_ref_t *found, long *pref, long *other)
{
	if (!keyring)
		return false;
	key_ref_t ref = keyring_search_rcu(make_key_ref(keyring, true), ctx);
	if (!IS_ERR(ref)) {
		*found = ref;
		return true;
	}
	long err = PTR_ERR(ref);
	if (err == -EAGAIN || err == -ENOKEY) {
		// A negative key outranks nothing found.
		if (*pref == 0 || err == -ENOKEY)
			*pref = err;
	} else {
		*other = err;
	}
	return false;
}

// Commits a copy of the current credentials shaped by step.
template <typename F>
int change_creds(F step)
{
	struct cred *nw = prepare_creds();
	if (!nw)
		return -ENOMEM;
	int ret = step(nw);
	if (ret < 0) {
		abort_creds(nw);
		return ret;
	}
	commit_creds(nw);
	return ret;
}

} // namespace

extern "C" {

int look_up_user_keyrings(struct key **_user_keyring, struct key **_user_session_keyring)
{
	const struct cred *cred = current_cred();
	struct user_namespace *user_ns = cred->user_ns;
	u32 uid = from_kuid(user_ns, cred->user->uid);
	char buf[20];

	struct key *reg = READ_ONCE(user_ns->user_keyring_register);
	if (!reg) {
		down_write(&key_user_keyring_sem);
		reg = user_ns->user_keyring_register;
		if (!reg) {
			reg = keyring_alloc(".user_reg", user_ns->owner, INVALID_GID, &init_cred,
					    KEY_POS_WRITE | KEY_POS_SEARCH | KEY_USR_VIEW | KEY_USR_READ, 0, nullptr,
					    nullptr);
			if (IS_ERR(reg)) {
				up_write(&key_user_keyring_sem);
				return int(PTR_ERR(reg));
			}
			WRITE_ONCE(user_ns->user_keyring_register, reg);
		}
		up_write(&key_user_keyring_sem);
	}

	down_write(&key_user_keyring_sem);
	snprintf(buf, sizeof buf, "_uid.%u", uid);
	struct key *uid_keyring = user_keyring_in(reg, buf, cred, true);
	if (IS_ERR(uid_keyring)) {
		up_write(&key_user_keyring_sem);
		return int(PTR_ERR(uid_keyring));
	}
	snprintf(buf, sizeof buf, "_uid_ses.%u", uid);
	key_ref_t ref = keyring_search(make_key_ref(reg, true), &key_type_keyring, buf, false);
	struct key *session_keyring;
	if (!IS_ERR(ref)) {
		session_keyring = key_ref_to_ptr(ref);
	} else if (PTR_ERR(ref) != -EAGAIN) {
		up_write(&key_user_keyring_sem);
		key_put(uid_keyring);
		return int(PTR_ERR(ref));
	} else {
		session_keyring = user_keyring_in(reg, buf, cred, false);
		int ret = IS_ERR(session_keyring) ? int(PTR_ERR(session_keyring)) : 0;
		if (!ret) {
			ret = key_link(session_keyring, uid_keyring);
			if (!ret)
				ret = key_link(reg, session_keyring);
			if (ret)
				key_put(session_keyring);
		}
		if (ret) {
			up_write(&key_user_keyring_sem);
			key_put(uid_keyring);
			return ret;
		}
	}
	up_write(&key_user_keyring_sem);

	if (_user_keyring)
		*_user_keyring = uid_keyring;
	else
		key_put(uid_keyring);
	if (_user_session_keyring)
		*_user_session_keyring = session_keyring;
	else
		key_put(session_keyring);
	return 0;
}

struct key *get_user_session_keyring_rcu(const struct cred *cred)
{
	struct key *reg = READ_ONCE(cred->user_ns->user_keyring_register);
	if (!reg)
		return nullptr;
	char buf[20];
	snprintf(buf, sizeof buf, "_uid_ses.%u", from_kuid(cred->user_ns, cred->user->uid));
	struct keyring_search_context ctx = {};
	ctx.index_key.type = &key_type_keyring;
	ctx.index_key.description = buf;
	ctx.index_key.desc_len = u16(strlen(buf));
	ctx.cred = cred;
	ctx.match_data.cmp = key_default_cmp;
	ctx.match_data.raw_data = buf;
	ctx.match_data.lookup_type = KEYRING_SEARCH_LOOKUP_DIRECT;
	ctx.flags = KEYRING_SEARCH_DO_STATE_CHECK;
	key_ref_t ref = keyring_search_rcu(make_key_ref(reg, true), &ctx);
	return IS_ERR(ref) ? nullptr : key_ref_to_ptr(ref);
}

int install_thread_keyring_to_cred(struct cred *nw)
{
	if (nw->thread_keyring)
		return 0;
	struct key *keyring = keyring_alloc("_tid", nw->uid, nw->gid, nw, KEY_POS_ALL | KEY_USR_VIEW,
					    KEY_ALLOC_QUOTA_OVERRUN, nullptr, nullptr);
	if (IS_ERR(keyring))
		return int(PTR_ERR(keyring));
	nw->thread_keyring = keyring;
	return 0;
}

int install_process_keyring_to_cred(struct cred *nw)
{
	if (nw->process_keyring)
		return 0;
	struct key *keyring = keyring_alloc("_pid", nw->uid, nw->gid, nw, KEY_POS_ALL | KEY_USR_VIEW,
					    KEY_ALLOC_QUOTA_OVERRUN, nullptr, nullptr);
	if (IS_ERR(keyring))
		return int(PTR_ERR(keyring));
	nw->process_keyring = keyring;
	return 0;
}

int install_session_keyring_to_cred(struct cred *cred, struct key *keyring)
{
	if (!keyring) {
		unsigned long flags = cred->session_keyring ? KEY_ALLOC_IN_QUOTA : KEY_ALLOC_QUOTA_OVERRUN;
		keyring = keyring_alloc("_ses", cred->uid, cred->gid, cred, KEY_POS_ALL | KEY_USR_VIEW | KEY_USR_READ,
					flags, nullptr, nullptr);
		if (IS_ERR(keyring))
			return int(PTR_ERR(keyring));
	} else {
		__key_get(keyring);
	}
	struct key *old = cred->session_keyring;
	cred->session_keyring = keyring;
	key_put(old);
	return 0;
}

void key_fsuid_changed(struct cred *nw)
{
	if (nw->thread_keyring) {
		down_write(&nw->thread_keyring->sem);
		nw->thread_keyring->uid = nw->fsuid;
		up_write(&nw->thread_keyring->sem);
	}
}

void key_fsgid_changed(struct cred *nw)
{
	if (nw->thread_keyring) {
		down_write(&nw->thread_keyring->sem);
		nw->thread_keyring->gid = nw->fsgid;
		up_write(&nw->thread_keyring->sem);
	}
}

key_ref_t search_cred_keyrings_rcu(struct keyring_search_context *ctx)
{
	const struct cred *cred = ctx->cred;
	key_ref_t found = nullptr;
	long pref = 0, other = 0;
	if (search_one(cred->thread_keyring, ctx, &found, &pref, &other) ||
	    search_one(cred->process_keyring, ctx, &found, &pref, &other))
		return found;
	if (cred->session_keyring) {
		if (search_one(cred->session_keyring, ctx, &found, &pref, &other))
			return found;
	} else {
		struct key *user_session = get_user_session_keyring_rcu(cred);
		bool hit = search_one(user_session, ctx, &found, &pref, &other);
		key_put(user_session);
		if (hit)
			return found;
	}
	return make_key_ref(err_key(pref ? pref : other ? other : -EAGAIN), false);
}

key_ref_t search_process_keyrings_rcu(struct keyring_search_context *ctx)
{
	key_ref_t key_ref = search_cred_keyrings_rcu(ctx);
	if (!IS_ERR(key_ref))
		return key_ref;
	long err = PTR_ERR(key_ref);
	long second = 0;

	const struct cred *cred = ctx->cred;
	struct key *auth = cred->request_key_auth;
	if (auth && cred == current_cred() && ctx->index_key.type != &key_type_request_key_auth &&
	    key_validate(auth) == 0) {
		auto *rka = static_cast<struct request_key_auth *>(dereference_key_rcu(auth));
		if (rka) {
			ctx->cred = rka->cred;
			key_ref = search_cred_keyrings_rcu(ctx);
			ctx->cred = cred;
			if (!IS_ERR(key_ref))
				return key_ref;
			second = PTR_ERR(key_ref);
		}
	}
	if (err == -ENOKEY || second == -ENOKEY)
		return make_key_ref(err_key(-ENOKEY), false);
	if (err == -EACCES)
		return make_key_ref(err_key(second ? second : -EACCES), false);
	return make_key_ref(err_key(err), false);
}

key_ref_t lookup_user_key(key_serial_t id, unsigned long lflags, enum key_need_perm need_perm)
{
	// Set field by field: the search fills in the rest, and the index key
	// is the found key's own.
	struct keyring_search_context ctx;
	ctx.match_data.cmp = lookup_user_key_possessed;
	ctx.match_data.raw_data = nullptr;
	ctx.match_data.preparsed = nullptr;
	ctx.match_data.lookup_type = KEYRING_SEARCH_LOOKUP_DIRECT;
	ctx.flags = KEYRING_SEARCH_NO_STATE_CHECK | KEYRING_SEARCH_RECURSE;
	ctx.now = 0;
	key_ref_t key_ref;
	struct key *key;
	long ret;

try_again:
	// The task's own credentials change only when it commits new ones
	// itself, which it does below only before looking again.
	ctx.cred = current_cred();
	key_ref = make_key_ref(err_key(-ENOKEY), false);

	switch (id) {
	case KEY_SPEC_THREAD_KEYRING:
	case KEY_SPEC_PROCESS_KEYRING: {
		bool thread = id == KEY_SPEC_THREAD_KEYRING;
		struct key *keyring = thread ? ctx.cred->thread_keyring : ctx.cred->process_keyring;
		if (!keyring) {
			if (!(lflags & KEY_LOOKUP_CREATE))
				goto error;
			ret = change_creds([thread](struct cred *nw) {
				return thread ? install_thread_keyring_to_cred(nw)
					      : install_process_keyring_to_cred(nw);
			});
			if (ret < 0) {
				key_ref = make_key_ref(err_key(ret), false);
				goto error;
			}
			goto reget_creds;
		}
		key = keyring;
		__key_get(key);
		key_ref = make_key_ref(key, true);
		break;
	}

	case KEY_SPEC_SESSION_KEYRING:
		if (!ctx.cred->session_keyring) {
			struct key *user_session;
			ret = look_up_user_keyrings(nullptr, &user_session);
			if (ret < 0)
				goto error;
			if (lflags & KEY_LOOKUP_CREATE)
				ret = join_session_keyring(nullptr);
			else
				ret = change_creds([user_session](struct cred *nw) {
					return install_session_keyring_to_cred(nw, user_session);
				});
			key_put(user_session);
			if (ret < 0)
				goto error;
			goto reget_creds;
		}
		if (test_bit(KEY_FLAG_UID_KEYRING, &ctx.cred->session_keyring->flags) && (lflags & KEY_LOOKUP_CREATE)) {
			ret = join_session_keyring(nullptr);
			if (ret < 0)
				goto error;
			goto reget_creds;
		}
		key = ctx.cred->session_keyring;
		__key_get(key);
		key_ref = make_key_ref(key, true);
		break;

	case KEY_SPEC_USER_KEYRING:
	case KEY_SPEC_USER_SESSION_KEYRING:
		ret = id == KEY_SPEC_USER_KEYRING ? look_up_user_keyrings(&key, nullptr)
						  : look_up_user_keyrings(nullptr, &key);
		if (ret < 0)
			goto error;
		key_ref = make_key_ref(key, true);
		break;

	case KEY_SPEC_GROUP_KEYRING:
		key_ref = make_key_ref(err_key(-EINVAL), false);
		goto error;

	case KEY_SPEC_REQKEY_AUTH_KEY:
		key = ctx.cred->request_key_auth;
		if (!key)
			goto error;
		__key_get(key);
		key_ref = make_key_ref(key, true);
		break;

	case KEY_SPEC_REQUESTOR_KEYRING: {
		if (!ctx.cred->request_key_auth)
			goto error;
		struct key *auth = ctx.cred->request_key_auth;
		down_read(&auth->sem);
		if (test_bit(KEY_FLAG_REVOKED, &auth->flags)) {
			key_ref = make_key_ref(err_key(-EKEYREVOKED), false);
			key = nullptr;
		} else {
			auto *rka = static_cast<struct request_key_auth *>(dereference_key_locked(auth));
			key = rka->dest_keyring;
			__key_get(key);
		}
		up_read(&auth->sem);
		if (!key)
			goto error;
		key_ref = make_key_ref(key, true);
		break;
	}

	default:
		if (id < 1) {
			key_ref = make_key_ref(err_key(-EINVAL), false);
			goto error;
		}
		key = key_lookup(id);
		if (IS_ERR(key)) {
			key_ref = make_key_ref(key, false);
			goto error;
		}
		key_ref = make_key_ref(key, false);

		// Reached through one of the process keyrings, the key is
		// possessed.
		ctx.index_key = key->index_key;
		ctx.match_data.raw_data = key;
		rcu_read_lock();
		{
			key_ref_t skey_ref = search_process_keyrings_rcu(&ctx);
			rcu_read_unlock();
			if (!IS_ERR(skey_ref)) {
				key_put(key);
				key_ref = skey_ref;
			}
		}
		break;
	}

	if (need_perm != KEY_NEED_UNLINK) {
		key = key_ref_to_ptr(key_ref);
		if (!(lflags & KEY_LOOKUP_PARTIAL)) {
			ret = wait_for_key_construction(key, true);
			switch (ret) {
			case -ERESTARTSYS:
				goto invalid_key;
			default:
				if (need_perm != KEY_AUTHTOKEN_OVERRIDE && need_perm != KEY_DEFER_PERM_CHECK)
					goto invalid_key;
				break;
			case 0:
				break;
			}
		} else if (need_perm != KEY_DEFER_PERM_CHECK) {
			ret = key_validate(key);
			if (ret < 0)
				goto invalid_key;
		}
		ret = -EIO;
		if (!(lflags & KEY_LOOKUP_PARTIAL) && key_read_state(key) == KEY_IS_UNINSTANTIATED)
			goto invalid_key;
	}

	ret = key_task_permission(key_ref, ctx.cred, need_perm);
	if (ret < 0)
		goto invalid_key;
	// The search above, when there was one, read the clock already.
	key_ref_to_ptr(key_ref)->last_used_at = ctx.now ? ctx.now : ktime_get_real_seconds();

error:
	return key_ref;

invalid_key:
	key_put(key_ref_to_ptr(key_ref));
	key_ref = make_key_ref(err_key(ret), false);
	goto error;

reget_creds:
	goto try_again;
}

long join_session_keyring(const char *name)
{
	struct cred *nw = prepare_creds();
	if (!nw)
		return -ENOMEM;
	const struct cred *old = current_cred();
	long ret;

	if (!name) {
		ret = install_session_keyring_to_cred(nw, nullptr);
		if (ret < 0)
			goto error;
		commit_creds(nw);
		return nw->session_keyring->serial;
	}

	{
		ovrin::mutex_guard lock(key_session_mutex);
		struct key *keyring = find_keyring_by_name(name, false);
		if (PTR_ERR(keyring) == -ENOKEY) {
			keyring = keyring_alloc(name, old->uid, old->gid, old,
						KEY_POS_ALL | KEY_USR_VIEW | KEY_USR_READ | KEY_USR_LINK,
						KEY_ALLOC_IN_QUOTA, nullptr, nullptr);
			if (IS_ERR(keyring)) {
				ret = PTR_ERR(keyring);
				goto error;
			}
		} else if (IS_ERR(keyring)) {
			ret = PTR_ERR(keyring);
			goto error;
		} else if (keyring == nw->session_keyring) {
			key_put(keyring);
			ret = 0;
			goto error;
		}
		ret = install_session_keyring_to_cred(nw, keyring);
		if (ret < 0) {
			key_put(keyring);
			goto error;
		}
		commit_creds(nw);
		ret = keyring->serial;
		key_put(keyring);
		return ret;
	}

error:
	abort_creds(nw);
	return ret;
}

__cold void key_change_session_keyring(struct callback_head *twork)
{
	const struct cred *old = current_cred();
	struct cred *nw = container_of(twork, struct cred, rcu);
	if (unlikely(current->flags & PF_EXITING)) {
		put_cred(nw);
		return;
	}
	// The blank credentials hold the session keyring; the rest is the
	// task's own.  Their RCU head served as the work item: once
	// published they are freed after a grace period like any others.
	nw->non_rcu = 0;
	atomic_set(&nw->usage, 1);
	nw->uid = old->uid;
	nw->euid = old->euid;
	nw->suid = old->suid;
	nw->fsuid = old->fsuid;
	nw->gid = old->gid;
	nw->egid = old->egid;
	nw->sgid = old->sgid;
	nw->fsgid = old->fsgid;
	nw->user = get_uid(old->user);
	nw->user_ns = get_user_ns(old->user_ns);
	nw->group_info = old->group_info ? get_group_info(old->group_info) : nullptr;
	nw->securebits = old->securebits;
	nw->cap_inheritable = old->cap_inheritable;
	nw->cap_permitted = old->cap_permitted;
	nw->cap_effective = old->cap_effective;
	nw->cap_ambient = old->cap_ambient;
	nw->cap_bset = old->cap_bset;
	nw->jit_keyring = old->jit_keyring;
	nw->thread_keyring = key_get(old->thread_keyring);
	nw->process_keyring = key_get(old->process_keyring);
	security_transfer_creds(nw, old);
	commit_creds(nw);
}

__cold long keyctl_session_to_parent(void)
{
	key_ref_t keyring_r = lookup_user_key(KEY_SPEC_SESSION_KEYRING, 0, KEY_NEED_LINK);
	if (IS_ERR(keyring_r))
		return PTR_ERR(keyring_r);

	struct cred *cred = cred_alloc_blank();
	if (!cred) {
		key_put(key_ref_to_ptr(keyring_r));
		return -ENOMEM;
	}
	// The blank record carries the keyring reference until the parent
	// takes it up; its RCU head is the work item.
	cred->session_keyring = key_ref_to_ptr(keyring_r);
	struct callback_head *newwork = &cred->rcu;
	init_task_work(newwork, key_change_session_keyring);
	struct callback_head *oldwork = nullptr;
	long ret;
	{
		ovrin::spin_lock_irqsave_guard lock(tasklist_lock);
		struct task_struct *me = current;
		struct task_struct *parent = me->real_parent;
		const struct cred *mycred = current_cred();
		const struct cred *pcred = parent->real_cred;
		ret = -EPERM;
		if (task_tgid_vnr(parent) <= 1 || !parent->mm || !thread_group_empty(parent))
			goto unlock;
		ret = 0;
		if (pcred == mycred || pcred->session_keyring == mycred->session_keyring)
			goto unlock;
		ret = -EPERM;
		if (!uid_eq(pcred->uid, mycred->euid) || !uid_eq(pcred->euid, mycred->euid) ||
		    !uid_eq(pcred->suid, mycred->euid) || !gid_eq(pcred->gid, mycred->egid) ||
		    !gid_eq(pcred->egid, mycred->egid) || !gid_eq(pcred->sgid, mycred->egid))
			goto unlock;
		if ((pcred->session_keyring && !uid_eq(pcred->session_keyring->uid, mycred->euid)) ||
		    !uid_eq(mycred->session_keyring->uid, mycred->euid))
			goto unlock;
		oldwork = task_work_cancel_func(parent, key_change_session_keyring);
		ret = task_work_add(parent, newwork, TWA_RESUME);
		if (!ret)
			newwork = nullptr;
	}
unlock:
	if (oldwork)
		put_cred(container_of(oldwork, struct cred, rcu));
	if (newwork)
		put_cred(cred);
	return ret;
}

} // extern "C"

namespace {

int __init init_root_keyring(void)
{
	return look_up_user_keyrings(nullptr, nullptr);
}

} // namespace

late_initcall(init_root_keyring);
