// System V IPC's shared core: the initial namespace, identifier tables
// (index and key), get-or-create, permission checks, look-ups, removal,
// permission-record conversions and the /proc/sysvipc listings.
#include "util.h"

#include <asm/current.h>
#include <ovrin/audit.h>
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/gfp.h>
#include <ovrin/highuid.h>
#include <ovrin/idr.h>
#include <ovrin/init.h>
#include <ovrin/kstrtox.h>
#include <ovrin/pid.h>
#include <ovrin/printk.h>
#include <ovrin/proc_fs.h>
#include <ovrin/radix-tree.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>

extern "C" {

int ipc_mni = 32768;
int ipc_mni_shift = 15;
int ipc_min_cycle = 64;

// Zero-initialised but for five words, which the entry code stores with
// the bss: the rest takes no room in the image.
constinit struct ipc_namespace init_ipc_ns;
BSS_INIT_FIELD(init_ipc_ns_count, init_ipc_ns.count.refs.counter, 1);
BSS_INIT_FIELD(init_ipc_ns_user_ns, init_ipc_ns.user_ns, &init_user_ns);
BSS_INIT_FIELD(init_ipc_ns_ops, init_ipc_ns.ns.ops, &ipcns_operations);
BSS_INIT_FIELD(init_ipc_ns_inum, init_ipc_ns.ns.inum, PROC_IPC_INIT_INO);
BSS_INIT_FIELD(init_ipc_ns_ns_count, init_ipc_ns.ns.count.refs.counter, 1);

} // extern "C"

namespace {

constexpr struct rhashtable_params ipc_kht_params = {
	.nelem_hint = 0,
	.key_len = sizeof(int),
	.key_offset = offsetof(struct kern_ipc_perm, key),
	.head_offset = offsetof(struct kern_ipc_perm, khtnode),
	.max_size = 0,
	.min_size = 0,
	.automatic_shrinking = true,
	.hashfn = nullptr,
	.obj_hashfn = nullptr,
	.obj_cmpfn = nullptr,
};

int ipc_mni_extend(char *)
{
	ipc_mni = 1 << 24;
	ipc_mni_shift = 24;
	ipc_min_cycle = 4096;
	pr_info("IPCMNI extended to %d.\n", ipc_mni);
	return 0;
}

struct kern_ipc_perm *ipc_findkey(struct ipc_ids *ids, int key)
{
	return static_cast<struct kern_ipc_perm *>(rhashtable_lookup_fast(&ids->key_ht, &key, ipc_kht_params));
}

int ipc_idr_alloc(struct ipc_ids *ids, struct kern_ipc_perm *nw)
{
	int max_idx = ids->in_use * 3 / 2;
	if (max_idx < ipc_min_cycle)
		max_idx = ipc_min_cycle;
	if (max_idx > ipc_mni)
		max_idx = ipc_mni;
	int idx = idr_alloc_cyclic(&ids->ipcs_idr, nullptr, 0, max_idx, GFP_NOWAIT);
	if (idx >= 0) {
		if (idx <= ids->last_idx) {
			ids->seq++;
			if (ids->seq >= ipcid_seq_max())
				ids->seq = 0;
		}
		ids->last_idx = idx;
		nw->seq = ids->seq;
		idr_replace(&ids->ipcs_idr, nw, static_cast<unsigned long>(idx));
		nw->id = static_cast<int>((static_cast<unsigned int>(nw->seq) << ipc_mni_shift) +
					  static_cast<unsigned int>(idx));
	}
	return idx;
}

int ipc_check_perms(struct ipc_namespace *ns, struct kern_ipc_perm *ipcp, const struct ipc_ops *ops,
		    struct ipc_params *params)
{
	if (ipcperms(ns, ipcp, static_cast<short>(params->flg)))
		return -EACCES;
	int err = ops->associate(ipcp, params->flg);
	return err ? err : ipcp->id;
}

// ids->rwsem held for writing.
int ipcget_public(struct ipc_namespace *ns, struct ipc_ids *ids, const struct ipc_ops *ops, struct ipc_params *params)
{
	struct kern_ipc_perm *ipcp = ipc_findkey(ids, params->key);
	if (!ipcp)
		return (params->flg & IPC_FLAG_CREATE) ? ops->getnew(ns, params) : -ENOENT;
	if ((params->flg & IPC_FLAG_CREATE) && (params->flg & IPC_FLAG_EXCLUSIVE))
		return -EEXIST;
	int err = ops->more_checks ? ops->more_checks(ipcp, params) : 0;
	return err ? err : ipc_check_perms(ns, ipcp, ops, params);
}

} // namespace

early_param("ipcmni_extend", ipc_mni_extend);

extern "C" {

void ipc_init_ids(struct ipc_ids *ids)
{
	ids->in_use = 0;
	ids->seq = 0;
	init_rwsem(&ids->rwsem);
	(void)rhashtable_init(&ids->key_ht, &ipc_kht_params);
	idr_init(&ids->ipcs_idr);
	ids->max_idx = -1;
	ids->last_idx = -1;
}

__cold void ipc_destroy_ids(struct ipc_ids *ids)
{
	idr_destroy(&ids->ipcs_idr);
	rhashtable_destroy(&ids->key_ht);
}

int ipc_addid(struct ipc_ids *ids, struct kern_ipc_perm *nw, int limit)
{
	refcount_set(&nw->refcount, 1);
	if (limit > ipc_mni)
		limit = ipc_mni;
	if (ids->in_use >= limit)
		return -ENOSPC;

	idr_preload(GFP_KERNEL);
	nw->deleted = false;
	const struct cred *cred = current_cred();
	nw->uid = nw->cuid = cred->euid;
	nw->gid = nw->cgid = cred->egid;

	int idx = ipc_idr_alloc(ids, nw);
	idr_preload_end();

	if (idx >= 0 && nw->key != IPC_KEY_PRIVATE) {
		int err = rhashtable_insert_fast(&ids->key_ht, &nw->khtnode, ipc_kht_params);
		if (err < 0) {
			idr_remove(&ids->ipcs_idr, static_cast<unsigned long>(idx));
			idx = err;
		}
	}
	if (idx < 0) {
		nw->deleted = true;
		return idx;
	}
	ids->in_use++;
	if (idx > ids->max_idx)
		ids->max_idx = idx;
	return idx;
}

int ipcget(struct ipc_namespace *ns, struct ipc_ids *ids, const struct ipc_ops *ops, struct ipc_params *params)
{
	down_write(&ids->rwsem);
	int ret = params->key == IPC_KEY_PRIVATE ? ops->getnew(ns, params) : ipcget_public(ns, ids, ops, params);
	up_write(&ids->rwsem);
	return ret;
}

int ipcperms(struct ipc_namespace *ns, struct kern_ipc_perm *ipcp, short flag)
{
	audit_ipc_obj(ipcp);
	int requested = flag | flag >> 3 | flag >> 6;
	int granted = ipcp->mode;
	const struct cred *cred = current_cred();
	if (uid_eq(cred->euid, ipcp->cuid) || uid_eq(cred->euid, ipcp->uid))
		granted >>= 6;
	else if (in_group_p(ipcp->cgid) || in_group_p(ipcp->gid))
		granted >>= 3;
	if ((requested & ~granted & 7) && !ns_capable(ns->user_ns, CAP_IPC_OWNER))
		return -1;
	return security_ipc_permission(ipcp, flag);
}

struct kern_ipc_perm *ipc_obtain_object_idr(struct ipc_ids *ids, int id)
{
	auto *out = static_cast<struct kern_ipc_perm *>(
		idr_find(&ids->ipcs_idr, static_cast<unsigned long>(ipcid_to_idx(id))));
	return out ? out : static_cast<struct kern_ipc_perm *>(ERR_PTR(-EINVAL));
}

struct kern_ipc_perm *ipc_obtain_object_check(struct ipc_ids *ids, int id)
{
	struct kern_ipc_perm *out = ipc_obtain_object_idr(ids, id);
	if (IS_ERR(out))
		return out;
	if (ipcid_to_seqx(id) != static_cast<int>(out->seq))
		return static_cast<struct kern_ipc_perm *>(ERR_PTR(-EINVAL));
	return out;
}

struct kern_ipc_perm *ipcctl_obtain_check(struct ipc_namespace *ns, struct ipc_ids *ids, int id, int cmd,
					  struct ipc64_perm *perm, int extra_perm)
{
	struct kern_ipc_perm *ipcp = ipc_obtain_object_check(ids, id);
	if (IS_ERR(ipcp))
		return ipcp;
	audit_ipc_obj(ipcp);
	if (cmd == IPC_CMD_SET && perm)
		audit_ipc_set_perm(static_cast<unsigned long>(extra_perm), perm->uid, perm->gid, perm->mode);
	kuid_t euid = current_euid();
	if (uid_eq(euid, ipcp->cuid) || uid_eq(euid, ipcp->uid) || ns_capable(ns->user_ns, CAP_SYS_ADMIN))
		return ipcp;
	return static_cast<struct kern_ipc_perm *>(ERR_PTR(-EPERM));
}

int ipc_update_perm(struct ipc64_perm *in, struct kern_ipc_perm *out)
{
	struct user_namespace *ns = current_cred()->user_ns;
	kuid_t uid = make_kuid(ns, in->uid);
	kgid_t gid = make_kgid(ns, in->gid);
	if (uid_eq(uid, INVALID_UID) || gid_eq(gid, INVALID_GID))
		return -EINVAL;
	out->uid = uid;
	out->gid = gid;
	out->mode = static_cast<unsigned short>((out->mode & ~0777) | (in->mode & 0777));
	return 0;
}

void ipc_rmid(struct ipc_ids *ids, struct kern_ipc_perm *ipcp)
{
	int idx = ipcid_to_idx(ipcp->id);
	WARN_ON_ONCE(idr_remove(&ids->ipcs_idr, static_cast<unsigned long>(idx)) != ipcp);
	if (ipcp->key != IPC_KEY_PRIVATE)
		WARN_ON_ONCE(rhashtable_remove_fast(&ids->key_ht, &ipcp->khtnode, ipc_kht_params));
	ids->in_use--;
	ipcp->deleted = true;
	if (idx == ids->max_idx) {
		do {
			idx--;
		} while (idx >= 0 && !idr_find(&ids->ipcs_idr, static_cast<unsigned long>(idx)));
		ids->max_idx = idx;
	}
}

__cold void ipc_set_key_private(struct ipc_ids *ids, struct kern_ipc_perm *ipcp)
{
	if (ipcp->key != IPC_KEY_PRIVATE)
		WARN_ON_ONCE(rhashtable_remove_fast(&ids->key_ht, &ipcp->khtnode, ipc_kht_params));
	ipcp->key = IPC_KEY_PRIVATE;
}

void kernel_to_ipc64_perm(struct kern_ipc_perm *in, struct ipc64_perm *out)
{
	struct user_namespace *ns = current_cred()->user_ns;
	out->key = in->key;
	out->uid = from_kuid_munged(ns, in->uid);
	out->gid = from_kgid_munged(ns, in->gid);
	out->cuid = from_kuid_munged(ns, in->cuid);
	out->cgid = from_kgid_munged(ns, in->cgid);
	out->mode = in->mode;
	out->seq = static_cast<unsigned short>(in->seq);
}

void ipc64_perm_to_ipc_perm(struct ipc64_perm *in, struct ipc_perm *out)
{
	out->key = in->key;
	out->uid = high2lowuid(in->uid);
	out->gid = high2lowgid(in->gid);
	out->cuid = high2lowuid(in->cuid);
	out->cgid = high2lowgid(in->cgid);
	out->mode = in->mode;
	out->seq = in->seq;
}

int ipc_parse_version(int *cmd)
{
	if (*cmd & IPC_VERSION_64) {
		*cmd ^= IPC_VERSION_64;
		return IPC_VERSION_64;
	}
	return IPC_VERSION_OLD;
}

bool ipc_rcu_getref(struct kern_ipc_perm *ptr)
{
	return refcount_inc_not_zero(&ptr->refcount);
}

void ipc_rcu_putref(struct kern_ipc_perm *ptr, void (*func)(struct rcu_head *head))
{
	if (!refcount_dec_and_test(&ptr->refcount))
		return;
	call_rcu(&ptr->rcu, func);
}

int ipc_get_maxidx(struct ipc_ids *ids)
{
	if (ids->in_use == 0)
		return 0;
	if (ids->in_use == ipc_mni)
		return ipc_mni - 1;
	return ids->max_idx;
}

void free_ipcs(struct ipc_namespace *ns, struct ipc_ids *ids,
	       void (*free)(struct ipc_namespace *ns, struct kern_ipc_perm *perm))
{
	down_write(&ids->rwsem);
	int in_use = ids->in_use;
	for (int total = 0, next_id = 0; total < in_use; next_id++) {
		auto *perm = static_cast<struct kern_ipc_perm *>(
			idr_find(&ids->ipcs_idr, static_cast<unsigned long>(next_id)));
		if (!perm)
			continue;
		ipc_lock_object(perm);
		free(ns, perm);
		total++;
	}
	up_write(&ids->rwsem);
}

} // extern "C"

// ---------------------------------------------------------------------------
// /proc/sysvipc

namespace {

struct ipc_proc_iface {
	const char *path;
	const char *header;
	int ids;
	int (*show)(struct seq_file *s, void *it);
};

struct ipc_proc_iter {
	struct ipc_namespace *ns;
	struct pid_namespace *pid_ns;
	struct ipc_proc_iface *iface;
};

struct kern_ipc_perm *sysvipc_find_ipc(struct ipc_ids *ids, loff_t pos, loff_t *new_pos)
{
	int total = ids->in_use == 0 ? -1 : (ids->in_use == ipc_mni ? ipc_mni - 1 : ids->max_idx);
	if (total == -1 || pos > total) {
		*new_pos = pos + 1;
		return nullptr;
	}
	for (; pos <= total; pos++) {
		auto *ipc =
			static_cast<struct kern_ipc_perm *>(idr_find(&ids->ipcs_idr, static_cast<unsigned long>(pos)));
		if (ipc) {
			*new_pos = pos + 1;
			return ipc;
		}
	}
	*new_pos = pos + 1;
	return nullptr;
}

__cold void *sysvipc_proc_next(struct seq_file *s, void *, loff_t *pos)
{
	auto *iter = static_cast<struct ipc_proc_iter *>(s->private_);
	struct ipc_ids *ids = &iter->ns->ids[iter->iface->ids];
	return sysvipc_find_ipc(ids, *pos, pos);
}

__cold void *sysvipc_proc_start(struct seq_file *s, loff_t *pos)
{
	auto *iter = static_cast<struct ipc_proc_iter *>(s->private_);
	struct ipc_ids *ids = &iter->ns->ids[iter->iface->ids];
	down_read(&ids->rwsem);
	if (*pos < 0)
		return nullptr;
	if (*pos == 0)
		return SEQ_START_TOKEN;
	return sysvipc_find_ipc(ids, *pos - 1, pos);
}

__cold void sysvipc_proc_stop(struct seq_file *s, void *)
{
	auto *iter = static_cast<struct ipc_proc_iter *>(s->private_);
	up_read(&iter->ns->ids[iter->iface->ids].rwsem);
}

__cold int sysvipc_proc_show(struct seq_file *s, void *it)
{
	auto *iter = static_cast<struct ipc_proc_iter *>(s->private_);
	if (it == SEQ_START_TOKEN) {
		seq_puts(s, iter->iface->header);
		return 0;
	}
	return iter->iface->show(s, it);
}

constexpr struct seq_operations sysvipc_proc_seqops = {
	.start = sysvipc_proc_start,
	.stop = sysvipc_proc_stop,
	.next = sysvipc_proc_next,
	.show = sysvipc_proc_show,
};

__cold int sysvipc_proc_open(struct inode *inode, struct file *file)
{
	auto *iter = static_cast<struct ipc_proc_iter *>(
		__seq_open_private(file, &sysvipc_proc_seqops, sizeof(struct ipc_proc_iter)));
	if (!iter)
		return -ENOMEM;
	iter->iface = static_cast<struct ipc_proc_iface *>(PDE_DATA(inode));
	iter->ns = get_ipc_ns(current_ipc_ns());
	iter->pid_ns = get_pid_ns(task_active_pid_ns(current));
	return 0;
}

__cold int sysvipc_proc_release(struct inode *inode, struct file *file)
{
	auto *seq = static_cast<struct seq_file *>(file->private_data);
	auto *iter = static_cast<struct ipc_proc_iter *>(seq->private_);
	put_ipc_ns(iter->ns);
	put_pid_ns(iter->pid_ns);
	return seq_release_private(inode, file);
}

constexpr struct proc_ops sysvipc_proc_ops = {
	.proc_flags = PROC_ENTRY_PERMANENT,
	.proc_open = sysvipc_proc_open,
	.proc_read = seq_read,
	.proc_lseek = seq_lseek,
	.proc_release = sysvipc_proc_release,
};

} // namespace

extern "C" {

void ipc_init_proc_interface(const char *path, const char *header, int ids, int (*show)(struct seq_file *s, void *it))
{
	auto *iface = static_cast<struct ipc_proc_iface *>(kmalloc(sizeof(struct ipc_proc_iface), GFP_KERNEL));
	if (!iface)
		return;
	iface->path = path;
	iface->header = header;
	iface->ids = ids;
	iface->show = show;
	if (!proc_create_data(path, 0444, nullptr, &sysvipc_proc_ops, iface))
		kfree(iface);
}

__cold struct pid_namespace *ipc_seq_pid_ns(struct seq_file *s)
{
	return static_cast<struct ipc_proc_iter *>(s->private_)->pid_ns;
}

__cold struct user_namespace *ipc_seq_user_ns(struct seq_file *s)
{
	return s->file->f_cred->user_ns;
}

} // extern "C"

namespace {

int ipc_init(void)
{
	proc_mkdir("sysvipc", nullptr);
	sem_init();
	msg_init();
	shm_init();
	return 0;
}

} // namespace

device_initcall(ipc_init);
