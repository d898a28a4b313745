// System V message queues: get-or-create by key, typed send (sleeping
// while the queue is full, handing the message straight to a waiting
// receiver when one matches), receive by type rule, the control commands
// and /proc/sysvipc/msg.
#include "util.h"

#include <asm/uaccess.h>
#include <ovrin/audit.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/list.h>
#include <ovrin/mm.h>
#include <ovrin/msg.h>
#include <ovrin/pid.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/seq_file.h>
#include <ovrin/syscalls.h>
#include <ovrin/timekeeping.h>
#include <uapi/ovrin/msg.h>

namespace {

// Fields other than q_perm are guarded by the queue's lock.
struct msg_queue {
	struct kern_ipc_perm q_perm;
	time64_t q_stime;
	time64_t q_rtime;
	time64_t q_ctime;
	unsigned long q_cbytes;
	unsigned long q_qnum;
	unsigned long q_qbytes;
	struct pid *q_lspid;
	struct pid *q_lrpid;
	struct list_head q_messages;
	struct list_head q_receivers;
	struct list_head q_senders;
};

enum { SEARCH_ANY = 1, SEARCH_EQUAL, SEARCH_NOTEQUAL, SEARCH_LESSEQUAL };

// On a sleeping receiver's stack.  r_msg: ERR_PTR(-EAGAIN) while nothing
// was handed over.
struct msg_receiver {
	struct list_head r_list;
	struct task_struct *r_tsk;
	int r_mode;
	long r_msgtype;
	long r_maxsize;
	struct msg_msg *r_msg;
};

struct msg_sender {
	struct list_head list;
	struct task_struct *tsk;
	size_t msgsz;
};

inline struct ipc_ids &msg_ids(struct ipc_namespace *ns)
{
	return ns->ids[IPC_MSG_IDS];
}

inline struct msg_queue *msq_of(struct kern_ipc_perm *p)
{
	return container_of(p, struct msg_queue, q_perm);
}

struct msg_queue *msq_obtain_object_check(struct ipc_namespace *ns, int id)
{
	struct kern_ipc_perm *p = ipc_obtain_object_check(&msg_ids(ns), id);
	return IS_ERR(p) ? static_cast<struct msg_queue *>(static_cast<void *>(p)) : msq_of(p);
}

void msg_rcu_free(struct rcu_head *head)
{
	struct kern_ipc_perm *p = container_of(head, struct kern_ipc_perm, rcu);
	security_msg_queue_free(p);
	kvfree(msq_of(p));
}

int newque(struct ipc_namespace *ns, struct ipc_params *params)
{
	auto *msq = static_cast<struct msg_queue *>(kvmalloc(sizeof(struct msg_queue), GFP_KERNEL_ACCOUNT));
	if (!msq)
		return -ENOMEM;
	msq->q_perm.mode = static_cast<unsigned short>(params->flg & 0777);
	msq->q_perm.key = params->key;
	int err = security_msg_queue_alloc(&msq->q_perm);
	if (err) {
		kvfree(msq);
		return err;
	}
	msq->q_stime = msq->q_rtime = 0;
	msq->q_ctime = ktime_get_real_seconds();
	msq->q_cbytes = msq->q_qnum = 0;
	msq->q_qbytes = ns->msg_ctlmnb;
	msq->q_lspid = msq->q_lrpid = nullptr;
	INIT_LIST_HEAD(&msq->q_messages);
	INIT_LIST_HEAD(&msq->q_receivers);
	INIT_LIST_HEAD(&msq->q_senders);

	err = ipc_addid(&msg_ids(ns), &msq->q_perm, static_cast<int>(ns->msg_ctlmni));
	if (err < 0) {
		ipc_rcu_putref(&msq->q_perm, msg_rcu_free);
		return err;
	}
	ipc_unlock_object(&msq->q_perm);
	return msq->q_perm.id;
}

inline bool msg_fits_inqueue(struct msg_queue *msq, size_t msgsz)
{
	return msgsz + msq->q_cbytes <= msq->q_qbytes && 1 + msq->q_qnum <= msq->q_qbytes;
}

inline void ss_add(struct msg_queue *msq, struct msg_sender *mss, size_t msgsz)
{
	mss->tsk = current;
	mss->msgsz = msgsz;
	__set_current_state(TASK_INTERRUPTIBLE);
	list_add_tail(&mss->list, &msq->q_senders);
}

inline void ss_del(struct msg_sender *mss)
{
	if (mss->list.next)
		list_del(&mss->list);
}

void ss_wakeup(struct msg_queue *msq, struct wake_q_head *wake_q, bool kill)
{
	struct msg_sender *mss, *t;
	struct task_struct *stop_tsk = nullptr;
	struct list_head *h = &msq->q_senders;

	list_for_each_entry_safe(mss, t, h, list) {
		if (kill)
			mss->list.next = nullptr;
		else if (stop_tsk == mss->tsk)
			break;
		else if (!msg_fits_inqueue(msq, mss->msgsz)) {
			if (!stop_tsk)
				stop_tsk = mss->tsk;
			list_move_tail(&mss->list, &msq->q_senders);
			continue;
		}
		wake_q_add(wake_q, mss->tsk);
	}
}

void expunge_all(struct msg_queue *msq, int res, struct wake_q_head *wake_q)
{
	struct msg_receiver *msr, *t;
	list_for_each_entry_safe(msr, t, &msq->q_receivers, r_list) {
		get_task_struct(msr->r_tsk);
		// The receiver reads r_msg without the lock once woken.
		WRITE_ONCE(msr->r_msg, static_cast<struct msg_msg *>(ERR_PTR(res)));
		wake_q_add_safe(wake_q, msr->r_tsk);
	}
}

// Table rwsem held for writing, queue locked.
void freeque(struct ipc_namespace *ns, struct kern_ipc_perm *ipcp)
{
	struct msg_queue *msq = msq_of(ipcp);
	struct msg_msg *msg, *t;
	DEFINE_WAKE_Q(wake_q);

	expunge_all(msq, -EIDRM, &wake_q);
	ss_wakeup(msq, &wake_q, true);
	ipc_rmid(&msg_ids(ns), &msq->q_perm);
	ipc_unlock_object(&msq->q_perm);
	wake_up_q(&wake_q);

	list_for_each_entry_safe(msg, t, &msq->q_messages, m_list) {
		atomic_dec(&ns->msg_hdrs);
		free_msg(msg);
	}
	atomic_sub(static_cast<int>(msq->q_cbytes), &ns->msg_bytes);
	put_pid(msq->q_lspid);
	put_pid(msq->q_lrpid);
	ipc_rcu_putref(&msq->q_perm, msg_rcu_free);
}

bool testmsg(struct msg_msg *msg, long type, int mode)
{
	switch (mode) {
	case SEARCH_ANY:
		return true;
	case SEARCH_LESSEQUAL:
		return msg->m_type <= type;
	case SEARCH_EQUAL:
		return msg->m_type == type;
	case SEARCH_NOTEQUAL:
		return msg->m_type != type;
	}
	return false;
}

bool pipelined_send(struct msg_queue *msq, struct msg_msg *msg, struct wake_q_head *wake_q)
{
	struct msg_receiver *msr, *t;
	list_for_each_entry_safe(msr, t, &msq->q_receivers, r_list) {
		if (!testmsg(msg, msr->r_msgtype, msr->r_mode) ||
		    security_msg_queue_msgrcv(&msq->q_perm, msg, msr->r_tsk, msr->r_msgtype, msr->r_mode))
			continue;
		list_del(&msr->r_list);
		if (static_cast<unsigned long>(msr->r_maxsize) < msg->m_ts) {
			wake_q_add(wake_q, msr->r_tsk);
			WRITE_ONCE(msr->r_msg, static_cast<struct msg_msg *>(ERR_PTR(-E2BIG)));
		} else {
			put_pid(msq->q_lrpid);
			msq->q_lrpid = get_pid(task_pid(msr->r_tsk));
			msq->q_rtime = ktime_get_real_seconds();
			wake_q_add(wake_q, msr->r_tsk);
			WRITE_ONCE(msr->r_msg, msg);
			return true;
		}
	}
	return false;
}

int convert_mode(long *msgtyp, int msgflg)
{
	if (*msgtyp == 0)
		return SEARCH_ANY;
	if (*msgtyp < 0) {
		if (*msgtyp == LONG_MIN)
			*msgtyp = LONG_MAX;
		else
			*msgtyp = -*msgtyp;
		return SEARCH_LESSEQUAL;
	}
	return (msgflg & MSG_FLAG_EXCEPT) ? SEARCH_NOTEQUAL : SEARCH_EQUAL;
}

struct msg_msg *find_msg(struct msg_queue *msq, long *msgtyp, int mode)
{
	struct msg_msg *msg, *found = nullptr;
	list_for_each_entry(msg, &msq->q_messages, m_list) {
		if (!testmsg(msg, *msgtyp, mode) ||
		    security_msg_queue_msgrcv(&msq->q_perm, msg, current, *msgtyp, mode))
			continue;
		if (mode != SEARCH_LESSEQUAL || msg->m_type == 1)
			return msg;
		*msgtyp = msg->m_type - 1;
		found = msg;
	}
	return found ? found : static_cast<struct msg_msg *>(ERR_PTR(-EAGAIN));
}

void put_time(__kernel_ulong_t *lo, __kernel_ulong_t *hi, time64_t t)
{
	*lo = static_cast<__kernel_ulong_t>(t);
	*hi = static_cast<__kernel_ulong_t>(static_cast<u64>(t) >> 32);
}

long copy_msqid_to_user(user_ptr<void> buf, struct msqid64_ds *in, int version)
{
	if (version == IPC_VERSION_64)
		return copy_to_user(buf, in, sizeof(*in)) ? -EFAULT : 0;
	struct msqid_ds out = {};
	ipc64_perm_to_ipc_perm(&in->msg_perm, &out.msg_perm);
	out.msg_stime = static_cast<long>(in->msg_stime);
	out.msg_rtime = static_cast<long>(in->msg_rtime);
	out.msg_ctime = static_cast<long>(in->msg_ctime);
	out.msg_cbytes = static_cast<unsigned short>(in->msg_cbytes > 0xFFFF ? 0xFFFF : in->msg_cbytes);
	out.msg_lcbytes = in->msg_cbytes;
	out.msg_qnum = static_cast<unsigned short>(in->msg_qnum > 0xFFFF ? 0xFFFF : in->msg_qnum);
	out.msg_qbytes = static_cast<unsigned short>(in->msg_qbytes > 0xFFFF ? 0xFFFF : in->msg_qbytes);
	out.msg_lqbytes = in->msg_qbytes;
	out.msg_lspid = static_cast<unsigned short>(in->msg_lspid);
	out.msg_lrpid = static_cast<unsigned short>(in->msg_lrpid);
	return copy_to_user(buf, &out, sizeof(out)) ? -EFAULT : 0;
}

long copy_msqid_from_user(struct msqid64_ds *out, user_ptr<void> buf, int version)
{
	if (version == IPC_VERSION_64)
		return copy_from_user(out, buf, sizeof(*out)) ? -EFAULT : 0;
	struct msqid_ds in;
	if (copy_from_user(&in, buf, sizeof(in)))
		return -EFAULT;
	out->msg_perm.uid = in.msg_perm.uid;
	out->msg_perm.gid = in.msg_perm.gid;
	out->msg_perm.mode = in.msg_perm.mode;
	out->msg_qbytes = in.msg_qbytes ? in.msg_qbytes : in.msg_lqbytes;
	return 0;
}

long msgctl_down(struct ipc_namespace *ns, int msqid, int cmd, struct ipc64_perm *perm, unsigned long qbytes)
{
	struct ipc_ids *ids = &msg_ids(ns);
	down_write(&ids->rwsem);
	long err;
	struct kern_ipc_perm *ipcp = ipcctl_obtain_check(ns, ids, msqid, cmd, perm, static_cast<int>(qbytes));
	if (IS_ERR(ipcp)) {
		err = PTR_ERR(ipcp);
		goto out;
	}
	err = security_msg_queue_msgctl(ipcp, cmd);
	if (err)
		goto out;
	if (cmd == IPC_CMD_REMOVE) {
		ipc_lock_object(ipcp);
		freeque(ns, ipcp);
		err = 0;
	} else {
		struct msg_queue *msq = msq_of(ipcp);
		DEFINE_WAKE_Q(wake_q);
		if (qbytes > ns->msg_ctlmnb && !capable(CAP_SYS_RESOURCE)) {
			err = -EPERM;
			goto out;
		}
		ipc_lock_object(ipcp);
		err = ipc_update_perm(perm, ipcp);
		if (err) {
			ipc_unlock_object(ipcp);
			goto out;
		}
		msq->q_qbytes = qbytes;
		msq->q_ctime = ktime_get_real_seconds();
		// Sleeping receivers re-check their permission; a larger limit
		// may let senders in.
		expunge_all(msq, -EAGAIN, &wake_q);
		ss_wakeup(msq, &wake_q, false);
		ipc_unlock_object(ipcp);
		wake_up_q(&wake_q);
	}
out:
	up_write(&ids->rwsem);
	return err;
}

long msgctl_info(struct ipc_namespace *ns, int cmd, struct msginfo *info)
{
	if (int err = security_msg_queue_msgctl(nullptr, cmd))
		return err;
	*info = {};
	info->msgmni = static_cast<int>(ns->msg_ctlmni);
	info->msgmax = static_cast<int>(ns->msg_ctlmax);
	info->msgmnb = static_cast<int>(ns->msg_ctlmnb);
	info->msgssz = 16;
	info->msgseg = 65535;
	struct ipc_ids *ids = &msg_ids(ns);
	down_read(&ids->rwsem);
	if (cmd == MSG_CMD_INFO) {
		info->msgpool = ids->in_use;
		info->msgmap = atomic_read(&ns->msg_hdrs);
		info->msgtql = atomic_read(&ns->msg_bytes);
	} else {
		info->msgmap = 16384;
		info->msgpool = 512000;
		info->msgtql = 16384;
	}
	int max_idx = ipc_get_maxidx(ids);
	up_read(&ids->rwsem);
	return max_idx < 0 ? 0 : max_idx;
}

long msgctl_stat(struct ipc_namespace *ns, int msqid, int cmd, struct msqid64_ds *p)
{
	*p = {};
	struct kern_ipc_perm *ipcp = (cmd == MSG_CMD_STAT_INDEX || cmd == MSG_CMD_STAT_INDEX_ANY)
					     ? ipc_obtain_object_idr(&msg_ids(ns), msqid)
					     : ipc_obtain_object_check(&msg_ids(ns), msqid);
	if (IS_ERR(ipcp))
		return PTR_ERR(ipcp);
	if (cmd == MSG_CMD_STAT_INDEX_ANY)
		audit_ipc_obj(ipcp);
	else if (ipcperms(ns, ipcp, 0444))
		return -EACCES;
	if (int err = security_msg_queue_msgctl(ipcp, cmd))
		return err;
	ipc_lock_object(ipcp);
	if (!ipc_valid_object(ipcp)) {
		ipc_unlock_object(ipcp);
		return -EIDRM;
	}
	struct msg_queue *msq = msq_of(ipcp);
	kernel_to_ipc64_perm(ipcp, &p->msg_perm);
	put_time(&p->msg_stime, &p->msg_stime_high, msq->q_stime);
	put_time(&p->msg_rtime, &p->msg_rtime_high, msq->q_rtime);
	put_time(&p->msg_ctime, &p->msg_ctime_high, msq->q_ctime);
	p->msg_cbytes = msq->q_cbytes;
	p->msg_qnum = msq->q_qnum;
	p->msg_qbytes = msq->q_qbytes;
	p->msg_lspid = pid_vnr(msq->q_lspid);
	p->msg_lrpid = pid_vnr(msq->q_lrpid);
	int id = ipcp->id;
	ipc_unlock_object(ipcp);
	return cmd == IPC_CMD_STAT ? 0 : id;
}

int sysvipc_msg_proc_show(struct seq_file *s, void *it)
{
	auto *ipcp = static_cast<struct kern_ipc_perm *>(it);
	struct msg_queue *msq = msq_of(ipcp);
	struct pid_namespace *pid_ns = ipc_seq_pid_ns(s);
	struct user_namespace *user_ns = ipc_seq_user_ns(s);
	ipc_lock_object(ipcp);
	seq_printf(s, "%10d %10d  %4o  %10lu %10lu %5u %5u %5u %5u %5u %5u %10llu %10llu %10llu\n", ipcp->key, ipcp->id,
		   ipcp->mode, msq->q_cbytes, msq->q_qnum, static_cast<unsigned int>(pid_nr_ns(msq->q_lspid, pid_ns)),
		   static_cast<unsigned int>(pid_nr_ns(msq->q_lrpid, pid_ns)), from_kuid_munged(user_ns, ipcp->uid),
		   from_kgid_munged(user_ns, ipcp->gid), from_kuid_munged(user_ns, ipcp->cuid),
		   from_kgid_munged(user_ns, ipcp->cgid), static_cast<unsigned long long>(msq->q_stime),
		   static_cast<unsigned long long>(msq->q_rtime), static_cast<unsigned long long>(msq->q_ctime));
	ipc_unlock_object(ipcp);
	return 0;
}

int msg_associate(struct kern_ipc_perm *ipcp, int msgflg)
{
	return security_msg_queue_associate(ipcp, msgflg);
}

constexpr struct ipc_ops msg_ops = {
	.getnew = newque,
	.associate = msg_associate,
	.more_checks = nullptr,
};

} // namespace

extern "C" {

void msg_init_ns(struct ipc_namespace *ns)
{
	ns->msg_ctlmax = 8192;
	ns->msg_ctlmnb = 16384;
	ns->msg_ctlmni = 32000;
	atomic_set(&ns->msg_bytes, 0);
	atomic_set(&ns->msg_hdrs, 0);
	ipc_init_ids(&ns->ids[IPC_MSG_IDS]);
}

void msg_exit_ns(struct ipc_namespace *ns)
{
	free_ipcs(ns, &msg_ids(ns), freeque);
	ipc_destroy_ids(&msg_ids(ns));
}

void msg_init(void)
{
	msg_init_ns(&init_ipc_ns);
	ipc_init_proc_interface(
		"sysvipc/msg",
		"       key      msqid perms      cbytes       qnum lspid lrpid   uid   gid  cuid  cgid "
		"     stime      rtime      ctime\n",
		IPC_MSG_IDS, sysvipc_msg_proc_show);
}

} // extern "C"

namespace {

long ksys_msgget(int key, int msgflg)
{
	struct ipc_params params = {.key = key, .flg = msgflg, .u = {}};
	return ipcget(current_ipc_ns(), &msg_ids(current_ipc_ns()), &msg_ops, &params);
}

long do_msgsnd(int msqid, long mtype, user_ptr<const void> mtext, size_t msgsz, int msgflg)
{
	struct ipc_namespace *ns = current_ipc_ns();
	DEFINE_WAKE_Q(wake_q);

	if (msgsz > ns->msg_ctlmax || static_cast<long>(msgsz) < 0 || msqid < 0)
		return -EINVAL;
	if (mtype < 1)
		return -EINVAL;

	struct msg_msg *msg = load_msg(mtext, msgsz);
	if (IS_ERR(msg))
		return PTR_ERR(msg);
	msg->m_type = mtype;
	msg->m_ts = msgsz;

	long err;
	struct msg_queue *msq = msq_obtain_object_check(ns, msqid);
	if (IS_ERR(msq)) {
		err = PTR_ERR(msq);
		goto out_free;
	}
	ipc_lock_object(&msq->q_perm);

	for (;;) {
		struct msg_sender s;
		if (ipcperms(ns, &msq->q_perm, 0222)) {
			err = -EACCES;
			goto out_unlock;
		}
		if (!ipc_valid_object(&msq->q_perm)) {
			err = -EIDRM;
			goto out_unlock;
		}
		err = security_msg_queue_msgsnd(&msq->q_perm, msg, msgflg);
		if (err)
			goto out_unlock;
		if (msg_fits_inqueue(msq, msgsz))
			break;
		if (msgflg & IPC_FLAG_NOWAIT) {
			err = -EAGAIN;
			goto out_unlock;
		}
		ss_add(msq, &s, msgsz);
		if (!ipc_rcu_getref(&msq->q_perm)) {
			__set_current_state(TASK_RUNNING);
			ss_del(&s);
			err = -EIDRM;
			goto out_unlock;
		}
		ipc_unlock_object(&msq->q_perm);
		schedule();
		ipc_lock_object(&msq->q_perm);
		ipc_rcu_putref(&msq->q_perm, msg_rcu_free);
		// The queue memory stays until a grace period after the last
		// reference, so the test below may still read it.
		if (!ipc_valid_object(&msq->q_perm)) {
			err = -EIDRM;
			goto out_unlock;
		}
		ss_del(&s);
		if (signal_pending(current)) {
			err = -ERESTARTNOHAND;
			goto out_unlock;
		}
	}

	put_pid(msq->q_lspid);
	msq->q_lspid = get_pid(task_tgid(current));
	msq->q_stime = ktime_get_real_seconds();

	if (!pipelined_send(msq, msg, &wake_q)) {
		list_add_tail(&msg->m_list, &msq->q_messages);
		msq->q_cbytes += msgsz;
		msq->q_qnum++;
		atomic_add(static_cast<int>(msgsz), &ns->msg_bytes);
		atomic_inc(&ns->msg_hdrs);
	}
	msg = nullptr;
	err = 0;

out_unlock:
	ipc_unlock_object(&msq->q_perm);
	wake_up_q(&wake_q);
out_free:
	if (msg)
		free_msg(msg);
	return err;
}

long ksys_msgsnd(int msqid, user_ptr<struct msgbuf> msgp, size_t msgsz, int msgflg)
{
	long mtype;
	if (get_user(mtype, user_member(msgp, mtype)))
		return -EFAULT;
	return do_msgsnd(msqid, mtype, user_member(msgp, mtext).cast<const void>(), msgsz, msgflg);
}

long do_msgrcv(int msqid, user_ptr<struct msgbuf> buf, size_t bufsz, long msgtyp, int msgflg)
{
	struct ipc_namespace *ns = current_ipc_ns();
	DEFINE_WAKE_Q(wake_q);

	if (msqid < 0 || static_cast<long>(bufsz) < 0)
		return -EINVAL;
	if (msgflg & MSG_FLAG_COPY) {
		if ((msgflg & MSG_FLAG_EXCEPT) || !(msgflg & IPC_FLAG_NOWAIT))
			return -EINVAL;
		return -ENOSYS;
	}
	int mode = convert_mode(&msgtyp, msgflg);

	struct msg_queue *msq = msq_obtain_object_check(ns, msqid);
	if (IS_ERR(msq))
		return PTR_ERR(msq);

	struct msg_msg *msg;
	for (;;) {
		struct msg_receiver msr_d;
		msg = static_cast<struct msg_msg *>(ERR_PTR(-EACCES));
		if (ipcperms(ns, &msq->q_perm, 0444))
			goto out_unlock1;
		ipc_lock_object(&msq->q_perm);
		if (!ipc_valid_object(&msq->q_perm)) {
			msg = static_cast<struct msg_msg *>(ERR_PTR(-EIDRM));
			goto out_unlock0;
		}

		msg = find_msg(msq, &msgtyp, mode);
		if (!IS_ERR(msg)) {
			if (bufsz < msg->m_ts && !(msgflg & MSG_FLAG_NOERROR)) {
				msg = static_cast<struct msg_msg *>(ERR_PTR(-E2BIG));
				goto out_unlock0;
			}
			list_del(&msg->m_list);
			msq->q_qnum--;
			msq->q_rtime = ktime_get_real_seconds();
			put_pid(msq->q_lrpid);
			msq->q_lrpid = get_pid(task_tgid(current));
			msq->q_cbytes -= msg->m_ts;
			atomic_sub(static_cast<int>(msg->m_ts), &ns->msg_bytes);
			atomic_dec(&ns->msg_hdrs);
			ss_wakeup(msq, &wake_q, false);
			goto out_unlock0;
		}

		if (msgflg & IPC_FLAG_NOWAIT) {
			msg = static_cast<struct msg_msg *>(ERR_PTR(-ENOMSG));
			goto out_unlock0;
		}

		list_add_tail(&msr_d.r_list, &msq->q_receivers);
		msr_d.r_tsk = current;
		msr_d.r_msgtype = msgtyp;
		msr_d.r_mode = mode;
		msr_d.r_maxsize = (msgflg & MSG_FLAG_NOERROR) ? 0x7FFFFFFF : static_cast<long>(bufsz);
		msr_d.r_msg = static_cast<struct msg_msg *>(ERR_PTR(-EAGAIN));
		__set_current_state(TASK_INTERRUPTIBLE);
		ipc_unlock_object(&msq->q_perm);
		schedule();

		// A waker stores r_msg after it took the receiver off the list.
		msg = READ_ONCE(msr_d.r_msg);
		if (msg != ERR_PTR(-EAGAIN)) {
			__set_current_state(TASK_RUNNING);
			goto out_unlock1;
		}
		ipc_lock_object(&msq->q_perm);
		msg = READ_ONCE(msr_d.r_msg);
		if (msg != ERR_PTR(-EAGAIN))
			goto out_unlock0;
		list_del(&msr_d.r_list);
		if (signal_pending(current)) {
			msg = static_cast<struct msg_msg *>(ERR_PTR(-ERESTARTNOHAND));
			goto out_unlock0;
		}
		ipc_unlock_object(&msq->q_perm);
	}

out_unlock0:
	ipc_unlock_object(&msq->q_perm);
	wake_up_q(&wake_q);
out_unlock1:
	if (IS_ERR(msg))
		return PTR_ERR(msg);

	// Taken off the queue: a fault while copying out loses the message.
	size_t n = bufsz > msg->m_ts ? msg->m_ts : bufsz;
	long ret = static_cast<long>(n);
	if (put_user(msg->m_type, user_member(buf, mtype)) || store_msg(user_member(buf, mtext).cast<void>(), msg, n))
		ret = -EFAULT;
	free_msg(msg);
	return ret;
}

long ksys_msgrcv(int msqid, user_ptr<struct msgbuf> msgp, size_t msgsz, long msgtyp, int msgflg)
{
	return do_msgrcv(msqid, msgp, msgsz, msgtyp, msgflg);
}

long ksys_msgctl(int msqid, int cmd, user_ptr<void> buf, int version)
{
	struct ipc_namespace *ns = current_ipc_ns();
	if (msqid < 0 || cmd < 0)
		return -EINVAL;

	switch (cmd) {
	case IPC_CMD_INFO:
	case MSG_CMD_INFO: {
		struct msginfo info;
		long err = msgctl_info(ns, cmd, &info);
		if (err < 0)
			return err;
		return copy_to_user(buf, &info, sizeof(info)) ? -EFAULT : err;
	}
	case MSG_CMD_STAT_INDEX:
	case MSG_CMD_STAT_INDEX_ANY:
	case IPC_CMD_STAT: {
		struct msqid64_ds msqid64;
		long err = msgctl_stat(ns, msqid, cmd, &msqid64);
		if (err < 0)
			return err;
		long cerr = copy_msqid_to_user(buf, &msqid64, version);
		return cerr ? cerr : err;
	}
	case IPC_CMD_SET: {
		struct msqid64_ds msqid64 = {};
		if (copy_msqid_from_user(&msqid64, buf, version))
			return -EFAULT;
		return msgctl_down(ns, msqid, cmd, &msqid64.msg_perm, msqid64.msg_qbytes);
	}
	case IPC_CMD_REMOVE:
		return msgctl_down(ns, msqid, cmd, nullptr, 0);
	default:
		return -EINVAL;
	}
}

} // namespace

extern "C" {

long sys_msgget(int key, int msgflg)
{
	return ksys_msgget(key, msgflg);
}

long sys_msgsnd(int msqid, user_ptr<struct msgbuf> msgp, size_t msgsz, int msgflg)
{
	return ksys_msgsnd(msqid, msgp, msgsz, msgflg);
}

long sys_msgrcv(int msqid, user_ptr<struct msgbuf> msgp, size_t msgsz, long msgtyp, int msgflg)
{
	return ksys_msgrcv(msqid, msgp, msgsz, msgtyp, msgflg);
}

long sys_old_msgctl(int msqid, int cmd, user_ptr<void> buf)
{
	int version = ipc_parse_version(&cmd);
	return ksys_msgctl(msqid, cmd, buf, version);
}

} // extern "C"
