// Credentials: the records that say who a task is and what it may do, and
// the one protocol that changes them (prepare a private copy, then commit
// or abort it).  A published record is never written again but for its
// count; its last put frees it after a grace period unless no reader can
// have seen it.
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/cred_override.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/gfp.h>
#include <ovrin/key.h>
#include <ovrin/panic.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/task.h>
#include <ovrin/user_namespace.h>

#include <ovrin/mm_struct.h>

extern "C" {

constinit struct cred init_cred = {
	.usage = ATOMIC_INIT(4),
	.cap_permitted = CAP_FULL_SET,
	.cap_effective = CAP_FULL_SET,
	.cap_bset = CAP_FULL_SET,
	.user = &root_user,
	.user_ns = &init_user_ns,
	.group_info = &init_groups,
};

// fs.suid_dumpable: 0, a task that changed identity does not dump core.
int suid_dumpable;
}

namespace {

constinit struct kmem_cache *cred_jar;

// Whether nw's permitted set lies within old's: the same namespace and no
// new bit, or nw's namespace lies under a child of old's that old's
// effective user owns.
bool cap_subset_of_old(const struct cred *old, const struct cred *nw)
{
	if (nw->user_ns == old->user_ns)
		return !(nw->cap_permitted.val & ~old->cap_permitted.val);
	for (struct user_namespace *ns = nw->user_ns; ns && ns != &init_user_ns; ns = ns->parent)
		if (ns->parent == old->user_ns && uid_eq(ns->owner, old->euid))
			return true;
	return false;
}

void put_cred_rcu(struct callback_head *rcu)
{
	struct cred *cred = container_of(rcu, struct cred, rcu);
	if (atomic_read(&cred->usage) != 0)
		panic("CRED: put_cred_rcu() sees %p with usage %ld\n", cred, long(atomic_read(&cred->usage)));
	security_cred_free(cred);
	key_put(cred->session_keyring);
	key_put(cred->process_keyring);
	key_put(cred->thread_keyring);
	key_put(cred->request_key_auth);
	free_uid(cred->user);
	put_user_ns(cred->user_ns);
	put_group_info(cred->group_info);
	kmem_cache_free(cred_jar, cred);
}

struct cred *cred_alloc(gfp_t gfp)
{
	if (!cred_jar)
		return static_cast<struct cred *>(kmalloc(sizeof(struct cred), gfp));
	return static_cast<struct cred *>(kmem_cache_alloc(cred_jar, gfp));
}

// The references a copy holds: its user record, its user namespace and
// its groups.
void take_refs(struct cred *nw)
{
	key_get(nw->session_keyring);
	key_get(nw->process_keyring);
	key_get(nw->thread_keyring);
	key_get(nw->request_key_auth);
	get_uid(nw->user);
	get_user_ns(nw->user_ns);
	if (nw->group_info)
		get_group_info(nw->group_info);
}

} // namespace

extern "C" void __init cred_init(void)
{
	cred_jar = kmem_cache_create("cred_jar", sizeof(struct cred), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
}

extern "C" void __put_cred(struct cred *cred)
{
	BUG_ON(atomic_read(&cred->usage) != 0);
	BUG_ON(cred == current->cred || cred == current->real_cred);
	if (cred->non_rcu) {
		put_cred_rcu(&cred->rcu);
		return;
	}
	call_rcu(&cred->rcu, put_cred_rcu);
}

extern "C" struct cred *prepare_creds(void)
{
	const struct cred *old = current_cred();
	struct cred *nw = cred_alloc(GFP_KERNEL);
	if (!nw)
		return nullptr;
	memcpy(nw, old, sizeof *nw);
	nw->non_rcu = 0;
	atomic_set(&nw->usage, 1);
	take_refs(nw);
	nw->security = nullptr;
	if (security_prepare_creds(nw, old, GFP_KERNEL_ACCOUNT) < 0) {
		abort_creds(nw);
		return nullptr;
	}
	return nw;
}

extern "C" struct cred *prepare_exec_creds(void)
{
	struct cred *nw = prepare_creds();
	if (!nw)
		return nullptr;
	// A new program starts without the old one's thread and process
	// keyrings.
	key_put(nw->thread_keyring);
	nw->thread_keyring = nullptr;
	key_put(nw->process_keyring);
	nw->process_keyring = nullptr;
	nw->suid = nw->fsuid = nw->euid;
	nw->sgid = nw->fsgid = nw->egid;
	return nw;
}

extern "C" struct cred *prepare_kernel_cred(struct task_struct *daemon)
{
	struct cred *nw = cred_alloc(GFP_KERNEL);
	if (!nw)
		return nullptr;
	const struct cred *old = daemon ? get_task_cred(daemon) : get_cred(&init_cred);
	memcpy(nw, old, sizeof *nw);
	nw->non_rcu = 0;
	atomic_set(&nw->usage, 1);
	nw->session_keyring = nw->process_keyring = nw->thread_keyring = nw->request_key_auth = nullptr;
	take_refs(nw);
	nw->jit_keyring = 1;
	nw->security = nullptr;
	if (security_prepare_creds(nw, old, GFP_KERNEL_ACCOUNT) < 0) {
		put_cred(nw);
		put_cred(old);
		return nullptr;
	}
	put_cred(old);
	return nw;
}

extern "C" struct cred *cred_alloc_blank(void)
{
	struct cred *nw = cred_alloc(GFP_KERNEL | __GFP_ZERO);
	if (!nw)
		return nullptr;
	memset(nw, 0, sizeof *nw);
	atomic_set(&nw->usage, 1);
	if (security_cred_alloc_blank(nw, GFP_KERNEL_ACCOUNT) < 0) {
		abort_creds(nw);
		return nullptr;
	}
	return nw;
}

extern "C" int commit_creds(struct cred *nw)
{
	struct task_struct *task = current;
	const struct cred *old = task->real_cred;

	BUG_ON(task->cred != old);
	BUG_ON(atomic_read(&nw->usage) < 1);

	get_cred(nw);
	if (!uid_eq(nw->fsuid, old->fsuid))
		key_fsuid_changed(nw);
	if (!gid_eq(nw->fsgid, old->fsgid))
		key_fsgid_changed(nw);
	if (!uid_eq(old->euid, nw->euid) || !gid_eq(old->egid, nw->egid) || !uid_eq(old->fsuid, nw->fsuid) ||
	    !gid_eq(old->fsgid, nw->fsgid) || !cap_subset_of_old(old, nw)) {
		if (task->mm)
			set_dumpable(task->mm, suid_dumpable);
		task->pdeath_signal = 0;
	}
	if (nw->user != old->user)
		atomic_inc(&nw->user->processes);
	WRITE_ONCE(task->real_cred, nw);
	WRITE_ONCE(task->cred, nw);
	if (nw->user != old->user)
		atomic_dec(&old->user->processes);
	put_cred(old);
	put_cred(old);
	return 0;
}

extern "C" void abort_creds(struct cred *nw)
{
	BUG_ON(atomic_read(&nw->usage) < 1);
	put_cred(nw);
}

extern "C" const struct cred *override_creds(const struct cred *nw)
{
	const struct cred *old = current->cred;
	atomic_inc(&const_cast<struct cred *>(nw)->usage);
	WRITE_ONCE(current->cred, nw);
	return old;
}

extern "C" void revert_creds(const struct cred *old)
{
	const struct cred *override = current->cred;
	WRITE_ONCE(current->cred, old);
	put_cred(override);
}

extern "C" const struct cred *get_task_cred(struct task_struct *task)
{
	for (;;) {
		auto *cred = const_cast<struct cred *>(READ_ONCE(task->real_cred));
		BUG_ON(!cred);
		int usage = atomic_read(&cred->usage);
		if (usage == 0)
			continue;
		if (atomic_cmpxchg(&cred->usage, usage, usage + 1) == usage) {
			cred->non_rcu = 0;
			return cred;
		}
	}
}

extern "C" int copy_creds(struct task_struct *p, unsigned long clone_flags)
{
	if (!p->cred->thread_keyring && (clone_flags & CF_SAME_GROUP)) {
		p->real_cred = get_cred(p->cred);
		get_cred(p->cred);
		atomic_inc(&p->cred->user->processes);
		return 0;
	}
	struct cred *nw = prepare_creds();
	if (!nw)
		return -ENOMEM;
	if (clone_flags & CF_NEW_USER_NS) {
		int ret = create_user_ns(nw);
		if (ret < 0) {
			put_cred(nw);
			return ret;
		}
	}
	// A new thread gets a keyring of its own when its parent had one; a
	// new process starts without a process keyring.
	if (nw->thread_keyring) {
		key_put(nw->thread_keyring);
		nw->thread_keyring = nullptr;
		if (clone_flags & CF_SAME_GROUP) {
			int ret = install_thread_keyring_to_cred(nw);
			if (ret < 0) {
				abort_creds(nw);
				return ret;
			}
		}
	}
	if (!(clone_flags & CF_SAME_GROUP)) {
		key_put(nw->process_keyring);
		nw->process_keyring = nullptr;
	}
	atomic_inc(&nw->user->processes);
	p->cred = p->real_cred = get_cred(nw);
	return 0;
}

extern "C" void exit_creds(struct task_struct *tsk)
{
	const struct cred *cred = tsk->real_cred;
	tsk->real_cred = nullptr;
	put_cred(cred);
	cred = tsk->cred;
	tsk->cred = nullptr;
	put_cred(cred);
}

extern "C" int cred_fscmp(const struct cred *a, const struct cred *b)
{
	if (a == b)
		return 0;
	if (a->fsuid.val != b->fsuid.val)
		return a->fsuid.val < b->fsuid.val ? -1 : 1;
	if (a->fsgid.val != b->fsgid.val)
		return a->fsgid.val < b->fsgid.val ? -1 : 1;
	if (a->group_info == b->group_info)
		return 0;
	if (!a->group_info)
		return -1;
	if (!b->group_info)
		return 1;
	const struct group_info *ga = a->group_info, *gb = b->group_info;
	if (ga->ngroups != gb->ngroups)
		return ga->ngroups < gb->ngroups ? -1 : 1;
	for (int i = 0; i < ga->ngroups; i++)
		if (ga->gid[i].val != gb->gid[i].val)
			return ga->gid[i].val < gb->gid[i].val ? -1 : 1;
	return 0;
}

// Services for security modules: make a prepared record act as another
// security identity, or create files as the owner (and label) of an inode.
extern "C" int set_security_override(struct cred *nw, u32 secid)
{
	return security_kernel_act_as(nw, secid);
}

extern "C" int set_security_override_from_ctx(struct cred *nw, const char *secctx)
{
	u32 secid;
	int ret = security_secctx_to_secid(secctx, static_cast<u32>(strlen(secctx)), &secid);
	if (ret < 0)
		return ret;
	return set_security_override(nw, secid);
}

extern "C" int set_create_files_as(struct cred *nw, struct inode *inode)
{
	if (!uid_valid(inode->i_uid) || !gid_valid(inode->i_gid))
		return -EINVAL;
	nw->fsuid = inode->i_uid;
	nw->fsgid = inode->i_gid;
	return security_kernel_create_files_as(nw, inode);
}
