// System V semaphore control: the semctl commands (stat, info, values,
// removal and ownership) and the /proc/sysvipc/sem listing.
#include "sem_internal.h"
#include "util.h"

#include <asm/uaccess.h>
#include <ovrin/audit.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/ipc.h>
#include <ovrin/jiffies.h>
#include <ovrin/list.h>
#include <ovrin/mm.h>
#include <ovrin/pid.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/syscalls.h>
#include <ovrin/time.h>
#include <ovrin/timekeeping.h>
#include <uapi/ovrin/sched.h>
#include <uapi/ovrin/sem.h>

namespace {

// --- control ------------------------------------------------------------

time64_t get_semotime(struct sem_array *sma)
{
	time64_t res = sma->sems[0].sem_otime;
	for (int i = 1; i < sma->sem_nsems; i++)
		if (sma->sems[i].sem_otime > res)
			res = sma->sems[i].sem_otime;
	return res;
}

long copy_semid_to_user(user_ptr<void> buf, struct semid64_ds *in, int version)
{
	if (version == IPC_VERSION_64)
		return copy_to_user(buf, in, sizeof(*in)) ? -EFAULT : 0;
	struct semid_ds out = {};
	ipc64_perm_to_ipc_perm(&in->sem_perm, &out.sem_perm);
	out.sem_otime = static_cast<long>(in->sem_otime);
	out.sem_ctime = static_cast<long>(in->sem_ctime);
	out.sem_nsems = static_cast<unsigned short>(in->sem_nsems);
	return copy_to_user(buf, &out, sizeof(out)) ? -EFAULT : 0;
}

long copy_semid_from_user(struct semid64_ds *out, user_ptr<void> buf, int version)
{
	if (version == IPC_VERSION_64)
		return copy_from_user(out, buf, sizeof(*out)) ? -EFAULT : 0;
	struct semid_ds in;
	if (copy_from_user(&in, buf, sizeof(in)))
		return -EFAULT;
	out->sem_perm.uid = in.sem_perm.uid;
	out->sem_perm.gid = in.sem_perm.gid;
	out->sem_perm.mode = in.sem_perm.mode;
	return 0;
}

long semctl_stat(struct ipc_namespace *ns, int semid, int cmd, struct semid64_ds *semid64)
{
	*semid64 = {};
	struct sem_array *sma = (cmd == SEM_CMD_STAT_INDEX || cmd == SEM_CMD_STAT_INDEX_ANY)
					? sem_obtain_object(ns, semid)
					: sem_obtain_object_check(ns, semid);
	if (IS_ERR(sma))
		return PTR_ERR(sma);
	if (cmd == SEM_CMD_STAT_INDEX_ANY)
		audit_ipc_obj(&sma->sem_perm);
	else if (ipcperms(ns, &sma->sem_perm, 0444))
		return -EACCES;
	if (int err = security_sem_semctl(&sma->sem_perm, cmd))
		return err;
	sem_lock_global(sma);
	if (!ipc_valid_object(&sma->sem_perm)) {
		sem_unlock_global(sma);
		return -EIDRM;
	}
	kernel_to_ipc64_perm(&sma->sem_perm, &semid64->sem_perm);
	time64_t otime = get_semotime(sma);
	semid64->sem_otime = static_cast<__kernel_ulong_t>(otime);
	semid64->sem_otime_high = static_cast<__kernel_ulong_t>(static_cast<u64>(otime) >> 32);
	semid64->sem_ctime = static_cast<__kernel_ulong_t>(sma->sem_ctime);
	semid64->sem_ctime_high = static_cast<__kernel_ulong_t>(static_cast<u64>(sma->sem_ctime) >> 32);
	semid64->sem_nsems = static_cast<__kernel_ulong_t>(sma->sem_nsems);
	int id = sma->sem_perm.id;
	sem_unlock_global(sma);
	return cmd == IPC_CMD_STAT ? 0 : id;
}

long semctl_info(struct ipc_namespace *ns, int cmd, user_ptr<void> p)
{
	if (int err = security_sem_semctl(nullptr, cmd))
		return err;
	struct seminfo seminfo = {};
	seminfo.semmni = ns->sem_ctls[3];
	seminfo.semmns = ns->sem_ctls[1];
	seminfo.semmsl = ns->sem_ctls[0];
	seminfo.semopm = ns->sem_ctls[2];
	seminfo.semvmx = SEM_VALUE_MAX;
	seminfo.semmnu = 1024000000;
	seminfo.semmap = 1024000000;
	seminfo.semume = 500;
	struct ipc_ids *ids = &sem_ids(ns);
	down_read(&ids->rwsem);
	if (cmd == SEM_CMD_INFO) {
		seminfo.semusz = ids->in_use;
		seminfo.semaem = ns->used_sems;
	} else {
		seminfo.semusz = 20;
		seminfo.semaem = SEM_VALUE_MAX;
	}
	int max_idx = ipc_get_maxidx(ids);
	up_read(&ids->rwsem);
	if (copy_to_user(p, &seminfo, sizeof(seminfo)))
		return -EFAULT;
	return max_idx < 0 ? 0 : max_idx;
}

// Clears semaphore semnum's adjustment (all of them for -1) in every undo
// record of the set.
void clear_adjustments(struct sem_array *sma, int semnum)
{
	struct sem_undo *un;
	list_for_each_entry(un, &sma->list_id, list_id) {
		if (semnum >= 0)
			un->semadj[semnum] = 0;
		else
			for (int i = 0; i < sma->sem_nsems; i++)
				un->semadj[i] = 0;
	}
}

long semctl_setval(struct ipc_namespace *ns, int semid, int semnum, unsigned long arg)
{
	int val = static_cast<int>(arg);
	if (val > SEM_VALUE_MAX || val < 0)
		return -ERANGE;
	struct sem_array *sma = sem_obtain_object_check(ns, semid);
	if (IS_ERR(sma))
		return PTR_ERR(sma);
	if (semnum < 0 || semnum >= sma->sem_nsems)
		return -EINVAL;
	if (ipcperms(ns, &sma->sem_perm, 0222) || security_sem_semctl(&sma->sem_perm, SEM_CMD_SET_VALUE))
		return -EACCES;
	sem_lock_global(sma);
	if (!ipc_valid_object(&sma->sem_perm)) {
		sem_unlock_global(sma);
		return -EIDRM;
	}
	clear_adjustments(sma, semnum);
	struct sem *curr = &sma->sems[semnum];
	curr->semval = val;
	put_pid(curr->sempid);
	curr->sempid = get_pid(task_tgid(current));
	sma->sem_ctime = ktime_get_real_seconds();
	DEFINE_WAKE_Q(wake_q);
	do_smart_update(sma, nullptr, 0, false, &wake_q);
	sem_unlock_global(sma);
	wake_up_q(&wake_q);
	return 0;
}

long semctl_main(struct ipc_namespace *ns, int semid, int semnum, int cmd, user_ptr<void> p)
{
	struct sem_array *sma = sem_obtain_object_check(ns, semid);
	if (IS_ERR(sma))
		return PTR_ERR(sma);
	int nsems = sma->sem_nsems;
	if (ipcperms(ns, &sma->sem_perm, cmd == SEM_CMD_SET_ALL ? 0222 : 0444))
		return -EACCES;
	if (long err = security_sem_semctl(&sma->sem_perm, cmd))
		return err;

	unsigned short fast_sem_io[SEMMSL_FAST];
	unsigned short *sem_io = fast_sem_io;
	long err;

	switch (cmd) {
	case SEM_CMD_GET_ALL: {
		user_ptr<unsigned short> array = p.cast<unsigned short>();
		sem_lock_global(sma);
		if (!ipc_valid_object(&sma->sem_perm)) {
			sem_unlock_global(sma);
			return -EIDRM;
		}
		if (nsems > SEMMSL_FAST) {
			if (!ipc_rcu_getref(&sma->sem_perm)) {
				sem_unlock_global(sma);
				return -EIDRM;
			}
			sem_unlock_global(sma);
			sem_io = static_cast<unsigned short *>(
				kvmalloc(sizeof(unsigned short) * static_cast<size_t>(nsems), GFP_KERNEL));
			if (!sem_io) {
				ipc_rcu_putref(&sma->sem_perm, sem_rcu_free);
				return -ENOMEM;
			}
			sem_lock_and_putref(sma);
			if (!ipc_valid_object(&sma->sem_perm)) {
				sem_unlock_global(sma);
				err = -EIDRM;
				goto out_free;
			}
		}
		for (int i = 0; i < sma->sem_nsems; i++)
			sem_io[i] = static_cast<unsigned short>(sma->sems[i].semval);
		sem_unlock_global(sma);
		err = copy_to_user(array, sem_io, static_cast<unsigned long>(nsems) * sizeof(unsigned short)) ? -EFAULT
													      : 0;
		goto out_free;
	}
	case SEM_CMD_SET_ALL: {
		if (!ipc_rcu_getref(&sma->sem_perm))
			return -EIDRM;
		if (nsems > SEMMSL_FAST) {
			sem_io = static_cast<unsigned short *>(
				kvmalloc(sizeof(unsigned short) * static_cast<size_t>(nsems), GFP_KERNEL));
			if (!sem_io) {
				ipc_rcu_putref(&sma->sem_perm, sem_rcu_free);
				return -ENOMEM;
			}
		}
		if (copy_from_user(sem_io, p, static_cast<unsigned long>(nsems) * sizeof(unsigned short))) {
			ipc_rcu_putref(&sma->sem_perm, sem_rcu_free);
			err = -EFAULT;
			goto out_free;
		}
		for (int i = 0; i < nsems; i++) {
			if (sem_io[i] > SEM_VALUE_MAX) {
				ipc_rcu_putref(&sma->sem_perm, sem_rcu_free);
				err = -ERANGE;
				goto out_free;
			}
		}
		sem_lock_and_putref(sma);
		if (!ipc_valid_object(&sma->sem_perm)) {
			sem_unlock_global(sma);
			err = -EIDRM;
			goto out_free;
		}
		for (int i = 0; i < nsems; i++) {
			sma->sems[i].semval = sem_io[i];
			put_pid(sma->sems[i].sempid);
			sma->sems[i].sempid = get_pid(task_tgid(current));
		}
		clear_adjustments(sma, -1);
		sma->sem_ctime = ktime_get_real_seconds();
		DEFINE_WAKE_Q(wake_q);
		do_smart_update(sma, nullptr, 0, false, &wake_q);
		sem_unlock_global(sma);
		wake_up_q(&wake_q);
		err = 0;
		goto out_free;
	}
	}

	if (semnum < 0 || semnum >= nsems)
		return -EINVAL;
	sem_lock_global(sma);
	if (!ipc_valid_object(&sma->sem_perm)) {
		sem_unlock_global(sma);
		return -EIDRM;
	}
	switch (cmd) {
	case SEM_CMD_GET_VALUE:
		err = sma->sems[semnum].semval;
		break;
	case SEM_CMD_GET_PID:
		err = pid_vnr(sma->sems[semnum].sempid);
		break;
	case GETNCNT:
		err = count_semcnt(sma, semnum, false);
		break;
	default: // GETZCNT
		err = count_semcnt(sma, semnum, true);
		break;
	}
	sem_unlock_global(sma);
	return err;

out_free:
	if (sem_io != fast_sem_io)
		kvfree(sem_io);
	return err;
}

long semctl_down(struct ipc_namespace *ns, int semid, int cmd, struct semid64_ds *semid64)
{
	struct ipc_ids *ids = &sem_ids(ns);
	down_write(&ids->rwsem);
	long err = 0;
	struct kern_ipc_perm *ipcp =
		ipcctl_obtain_check(ns, ids, semid, cmd, semid64 ? &semid64->sem_perm : nullptr, 0);
	if (IS_ERR(ipcp)) {
		err = PTR_ERR(ipcp);
	} else if ((err = security_sem_semctl(ipcp, cmd)) == 0) {
		struct sem_array *sma = sma_of(ipcp);
		sem_lock_global(sma);
		if (cmd == IPC_CMD_REMOVE) {
			freeary(ns, ipcp);
		} else {
			err = ipc_update_perm(&semid64->sem_perm, ipcp);
			if (!err)
				sma->sem_ctime = ktime_get_real_seconds();
			sem_unlock_global(sma);
		}
	}
	up_write(&ids->rwsem);
	return err;
}

} // namespace

extern "C" {

long ksys_semctl(int semid, int semnum, int cmd, unsigned long arg, int version)
{
	struct ipc_namespace *ns = current_ipc_ns();
	user_ptr<void> p(arg);
	if (semid < 0)
		return -EINVAL;

	switch (cmd) {
	case IPC_CMD_INFO:
	case SEM_CMD_INFO:
		return semctl_info(ns, cmd, p);
	case IPC_CMD_STAT:
	case SEM_CMD_STAT_INDEX:
	case SEM_CMD_STAT_INDEX_ANY: {
		struct semid64_ds semid64;
		long err = semctl_stat(ns, semid, cmd, &semid64);
		if (err < 0)
			return err;
		long cerr = copy_semid_to_user(p, &semid64, version);
		return cerr ? cerr : err;
	}
	case SEM_CMD_GET_ALL:
	case SEM_CMD_GET_VALUE:
	case SEM_CMD_GET_PID:
	case GETNCNT:
	case GETZCNT:
	case SEM_CMD_SET_ALL:
		return semctl_main(ns, semid, semnum, cmd, p);
	case SEM_CMD_SET_VALUE:
		return semctl_setval(ns, semid, semnum, arg);
	case IPC_CMD_SET: {
		struct semid64_ds semid64 = {};
		if (copy_semid_from_user(&semid64, p, version))
			return -EFAULT;
		return semctl_down(ns, semid, cmd, &semid64);
	}
	case IPC_CMD_REMOVE:
		return semctl_down(ns, semid, cmd, nullptr);
	default:
		return -EINVAL;
	}
}

int sysvipc_sem_proc_show(struct seq_file *s, void *it)
{
	struct sem_array *sma = sma_of(static_cast<struct kern_ipc_perm *>(it));
	struct user_namespace *user_ns = ipc_seq_user_ns(s);
	sem_lock_global(sma);
	time64_t sem_otime = get_semotime(sma);
	seq_printf(s, "%10d %10d  %4o %10u %5u %5u %5u %5u %10llu %10llu\n", sma->sem_perm.key, sma->sem_perm.id,
		   sma->sem_perm.mode, static_cast<unsigned int>(sma->sem_nsems),
		   from_kuid_munged(user_ns, sma->sem_perm.uid), from_kgid_munged(user_ns, sma->sem_perm.gid),
		   from_kuid_munged(user_ns, sma->sem_perm.cuid), from_kgid_munged(user_ns, sma->sem_perm.cgid),
		   static_cast<unsigned long long>(sem_otime), static_cast<unsigned long long>(sma->sem_ctime));
	sem_unlock_global(sma);
	return 0;
}

} // extern "C"
