// The audit hooks of the subsystems a system call passes through: each
// notes in the call's context what the call did (message queue and IPC
// arguments, time changes, the program run, socket arguments and
// addresses, ptrace and signal targets, capability changes, mmap, module
// names, fanotify answers) for the event written at exit.
#include <ovrin/audit.h>
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_struct.h>
#include <ovrin/ipc_namespace.h>
#include <ovrin/kdev_t.h>
#include <ovrin/mm.h>
#include <ovrin/mm_struct.h>
#include <ovrin/namei.h>
#include <ovrin/printk.h>
#include <ovrin/rculist.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include <ovrin/binfmts.h>
#include <asm/thread_info.h>
#include <uapi/ovrin/fcntl.h>
#include <uapi/ovrin/unistd.h>

#include "auditsc_internal.h"
#include "audit_watch.h"

extern "C" {

void __audit_mq_open(int oflag, umode_t mode, const struct mq_attr *attr)
{
	struct audit_context *context = audit_context();
	if (attr)
		memcpy(&context->mq_open.attr, attr, sizeof(struct mq_attr));
	else
		memset(&context->mq_open.attr, 0, sizeof(struct mq_attr));
	context->mq_open.oflag = oflag;
	context->mq_open.mode = mode;
	context->type = AUDIT_REC_MQ_OPEN;
}

void __audit_mq_sendrecv(int mqdes, size_t msg_len, unsigned int msg_prio, const struct timespec64 *abs_timeout)
{
	struct audit_context *context = audit_context();
	if (abs_timeout)
		context->mq_sendrecv.abs_timeout = *abs_timeout;
	else
		context->mq_sendrecv.abs_timeout = {};
	context->mq_sendrecv.mqdes = mqdes;
	context->mq_sendrecv.msg_len = msg_len;
	context->mq_sendrecv.msg_prio = msg_prio;
	context->type = AUDIT_REC_MQ_SENDRECV;
}

void __audit_mq_notify(int mqdes, const struct sigevent *notification)
{
	struct audit_context *context = audit_context();
	context->mq_notify.sigev_signo = notification ? notification->sigev_signo : 0;
	context->mq_notify.mqdes = mqdes;
	context->type = AUDIT_REC_MQ_NOTIFY;
}

void __audit_mq_getsetattr(int mqdes, const struct mq_attr *mqstat)
{
	struct audit_context *context = audit_context();
	context->mq_getsetattr.mqdes = mqdes;
	context->mq_getsetattr.mqstat = *mqstat;
	context->type = AUDIT_REC_MQ_GETSETATTR;
}

void __audit_ipc_obj(struct kern_ipc_perm *ipcp)
{
	struct audit_context *context = audit_context();
	context->ipc.uid = ipcp->uid;
	context->ipc.gid = ipcp->gid;
	context->ipc.mode = ipcp->mode;
	context->ipc.has_perm = 0;
	security_ipc_getsecid(ipcp, &context->ipc.osid);
	context->type = AUDIT_REC_IPC;
}

void __audit_ipc_set_perm(unsigned long qbytes, uid_t uid, gid_t gid, umode_t mode)
{
	struct audit_context *context = audit_context();
	context->ipc.qbytes = qbytes;
	context->ipc.perm_uid = uid;
	context->ipc.perm_gid = gid;
	context->ipc.perm_mode = mode;
	context->ipc.has_perm = 1;
}

void __audit_tk_injoffset(struct timespec64 offset)
{
	struct audit_context *context = audit_context();
	// An adjtimex call notes the NTP values after the offset: its type wins.
	if (!context->type)
		context->type = AUDIT_REC_TIME_INJOFFSET;
	context->time.tk_injoffset = offset;
}

void __audit_ntp_log(const struct audit_ntp_data *ad)
{
	bool changed = false;
	for (const struct audit_ntp_val &v : ad->vals)
		changed |= v.newval != v.oldval;
	if (!changed)
		return;
	struct audit_context *context = audit_context();
	// The union may still hold another kind's data: no offset unless one
	// was injected in this call.
	if (context->type != AUDIT_REC_TIME_INJOFFSET)
		context->time.tk_injoffset = {};
	context->type = AUDIT_REC_TIME_ADJNTPVAL;
	context->time.ntp_data = *ad;
}

void __audit_bprm(struct ovrin_binprm *bprm)
{
	struct audit_context *context = audit_context();
	context->type = AUDIT_REC_EXECVE;
	context->execve.argc = bprm->argc;
}

int __audit_socketcall(int nargs, const unsigned long *args)
{
	struct audit_context *context = audit_context();
	if (nargs <= 0 || nargs > 6 || !args)
		return -EINVAL;
	context->type = AUDIT_REC_SOCKETCALL;
	context->socketcall.nargs = nargs;
	for (int i = 0; i < nargs; i++)
		context->socketcall.args[i] = long(args[i]);
	return 0;
}

void __audit_fd_pair(int fd1, int fd2)
{
	struct audit_context *context = audit_context();
	context->fds[0] = fd1;
	context->fds[1] = fd2;
}

int __audit_sockaddr(int len, void *a)
{
	struct audit_context *context = audit_context();
	if (!context->sockaddr) {
		context->sockaddr = static_cast<struct __kernel_sockaddr_storage *>(
			kmalloc(sizeof(struct __kernel_sockaddr_storage), GFP_KERNEL));
		if (!context->sockaddr)
			return -ENOMEM;
	}
	if (len < 0 || size_t(len) > sizeof(struct __kernel_sockaddr_storage))
		len = 0;
	context->sockaddr_len = size_t(len);
	memcpy(context->sockaddr, a, size_t(len));
	return 0;
}

void __audit_ptrace(struct task_struct *t)
{
	struct audit_context *context = audit_context();
	context->target_pid = audit_tgid_nr(t);
	context->target_auid = audit_get_loginuid(t);
	context->target_uid = task_uid(t);
	context->target_sessionid = audit_get_sessionid(t);
	security_task_getsecid(t, &context->target_sid);
	memcpy(context->target_comm, t->comm, sizeof context->target_comm);
}

int audit_signal_info_syscall(struct task_struct *t)
{
	struct audit_context *ctx = audit_context();
	if (!audit_signals || !ctx || ctx->dummy)
		return 0;
	kuid_t t_uid = task_uid(t);
	if (!ctx->target_pid) {
		ctx->target_pid = audit_tgid_nr(t);
		ctx->target_auid = audit_get_loginuid(t);
		ctx->target_uid = t_uid;
		ctx->target_sessionid = audit_get_sessionid(t);
		security_task_getsecid(t, &ctx->target_sid);
		memcpy(ctx->target_comm, t->comm, sizeof ctx->target_comm);
		return 0;
	}
	auto *axp = reinterpret_cast<struct audit_aux_data_pids *>(ctx->aux_pids);
	if (!axp || axp->pid_count == AUDIT_AUX_PIDS) {
		axp = static_cast<struct audit_aux_data_pids *>(kzalloc(sizeof(*axp), GFP_ATOMIC));
		if (!axp)
			return -ENOMEM;
		axp->d.type = AUDIT_REC_OBJ_PID;
		axp->d.next = ctx->aux_pids;
		ctx->aux_pids = &axp->d;
	}
	BUG_ON(axp->pid_count >= AUDIT_AUX_PIDS);
	int i = axp->pid_count++;
	axp->target_pid[i] = audit_tgid_nr(t);
	axp->target_auid[i] = audit_get_loginuid(t);
	axp->target_uid[i] = t_uid;
	axp->target_sessionid[i] = audit_get_sessionid(t);
	security_task_getsecid(t, &axp->target_sid[i]);
	memcpy(axp->target_comm[i], t->comm, 16);
	return 0;
}

int __audit_log_bprm_fcaps(struct ovrin_binprm *bprm, const struct cred *nw, const struct cred *old)
{
	struct audit_context *context = audit_context();
	auto *ax = static_cast<struct audit_aux_data_bprm_fcaps *>(
		kzalloc(sizeof(struct audit_aux_data_bprm_fcaps), GFP_KERNEL));
	if (!ax)
		return -ENOMEM;
	ax->d.type = AUDIT_REC_EXEC_FCAPS;
	ax->d.next = context->aux;
	context->aux = &ax->d;
	struct cpu_vfs_cap_data vcaps;
	if (bprm->file && !get_vfs_caps_from_disk(bprm->file->f_path.dentry, &vcaps)) {
		ax->fcap.permitted = vcaps.permitted;
		ax->fcap.inheritable = vcaps.inheritable;
		ax->fcap.fE = !!(vcaps.magic_etc & 1);
		ax->fcap.rootid = vcaps.rootid;
		ax->fcap_ver = vcaps.magic_etc >> 24;
	}
	ax->old_pcap.permitted = old->cap_permitted;
	ax->old_pcap.inheritable = old->cap_inheritable;
	ax->old_pcap.effective = old->cap_effective;
	ax->old_pcap.ambient = old->cap_ambient;
	ax->new_pcap.permitted = nw->cap_permitted;
	ax->new_pcap.inheritable = nw->cap_inheritable;
	ax->new_pcap.effective = nw->cap_effective;
	ax->new_pcap.ambient = nw->cap_ambient;
	return 0;
}

void __audit_log_capset(const struct cred *nw, const struct cred *)
{
	struct audit_context *context = audit_context();
	context->capset.pid = audit_tgid_nr(current);
	context->capset.cap.effective = nw->cap_effective;
	context->capset.cap.inheritable = nw->cap_inheritable;
	context->capset.cap.permitted = nw->cap_permitted;
	context->capset.cap.ambient = nw->cap_ambient;
	context->type = AUDIT_REC_CAPSET;
}

void __audit_mmap_fd(int fd, int flags)
{
	struct audit_context *context = audit_context();
	context->mmap.fd = fd;
	context->mmap.flags = flags;
	context->type = AUDIT_REC_MMAP;
}

void __audit_log_kern_module(const char *name)
{
	struct audit_context *context = audit_context();
	context->module.name = kstrdup(name, GFP_KERNEL);
	if (!context->module.name)
		audit_log_lost("out of memory in __audit_log_kern_module");
	context->type = AUDIT_REC_KERN_MODULE;
}

void __audit_fanotify(u32 response)
{
	audit_log(audit_context(), GFP_KERNEL, AUDIT_REC_FANOTIFY, "resp=%u", response);
}

} // extern "C"
