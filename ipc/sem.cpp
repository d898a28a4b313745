// System V semaphore sets: get-or-create, atomic arrays of operations
// with sleeping until they apply, and the undo records applied at exit.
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

// Records the last changer of a semaphore, keeping the reference it holds
// when that is the same process again.
inline void set_sempid(struct sem *curr, struct pid *pid)
{
	if (curr->sempid == pid)
		return;
	put_pid(curr->sempid);
	curr->sempid = get_pid(pid);
}

void free_undo_rcu(struct rcu_head *head)
{
	kfree(container_of(head, struct sem_undo, rcu));
}

// --- queue layout and locking modes -------------------------------------

void unmerge_queues(struct sem_array *sma)
{
	if (sma->complex_count)
		return;
	struct sem_queue *q, *tq;
	list_for_each_entry_safe(q, tq, &sma->pending_alter, list) {
		struct sem *curr = &sma->sems[q->sops[0].sem_num];
		list_move_tail(&q->list, &curr->pending_alter);
	}
	INIT_LIST_HEAD(&sma->pending_alter);
}

void merge_queues(struct sem_array *sma)
{
	for (int i = 0; i < sma->sem_nsems; i++) {
		struct sem *sem = &sma->sems[i];
		list_splice_init(&sem->pending_alter, &sma->pending_alter);
	}
}

void complexmode_enter(struct sem_array *sma)
{
	// Taking and releasing every semaphore lock once costs nothing here.
	sma->use_global_lock = USE_GLOBAL_LOCK_HYSTERESIS;
}

void complexmode_tryleave(struct sem_array *sma)
{
	if (sma->complex_count)
		return;
	if (sma->use_global_lock == 1)
		sma->use_global_lock = 0;
	else if (sma->use_global_lock)
		sma->use_global_lock--;
}

constexpr int SEM_GLOBAL_LOCK = -1;

// The lock a call takes: the set's (global mode) for more than one
// operation, else its semaphore's while the set is not in global mode.
int sem_lock(struct sem_array *sma, struct sembuf *sops, int nsops)
{
	if (nsops != 1) {
		ipc_lock_object(&sma->sem_perm);
		complexmode_enter(sma);
		return SEM_GLOBAL_LOCK;
	}
	if (!sma->use_global_lock)
		return sops->sem_num;
	ipc_lock_object(&sma->sem_perm);
	return SEM_GLOBAL_LOCK;
}

void sem_unlock(struct sem_array *sma, int locknum)
{
	if (locknum == SEM_GLOBAL_LOCK) {
		unmerge_queues(sma);
		complexmode_tryleave(sma);
		ipc_unlock_object(&sma->sem_perm);
	}
}

// --- creation -----------------------------------------------------------

int newary(struct ipc_namespace *ns, struct ipc_params *params)
{
	int nsems = params->u.nsems;
	if (!nsems)
		return -EINVAL;
	if (static_cast<long long>(ns->used_sems) + nsems > ns->sem_ctls[1])
		return -ENOSPC;
	if (nsems > 67108860)
		return -ENOMEM;
	size_t size = sizeof(struct sem_array) + sizeof(struct sem) * static_cast<size_t>(nsems);
	auto *sma = static_cast<struct sem_array *>(kvzalloc(size, GFP_KERNEL_ACCOUNT));
	if (!sma)
		return -ENOMEM;
	sma->sem_perm.mode = static_cast<unsigned short>(params->flg & 0777);
	sma->sem_perm.key = params->key;
	if (int err = security_sem_alloc(&sma->sem_perm)) {
		kvfree(sma);
		return err;
	}
	for (int i = 0; i < nsems; i++) {
		INIT_LIST_HEAD(&sma->sems[i].pending_alter);
		INIT_LIST_HEAD(&sma->sems[i].pending_const);
	}
	sma->complex_count = 0;
	sma->use_global_lock = USE_GLOBAL_LOCK_HYSTERESIS;
	INIT_LIST_HEAD(&sma->pending_alter);
	INIT_LIST_HEAD(&sma->pending_const);
	INIT_LIST_HEAD(&sma->list_id);
	sma->sem_nsems = nsems;
	sma->sem_ctime = ktime_get_real_seconds();

	int err = ipc_addid(&sem_ids(ns), &sma->sem_perm, ns->sem_ctls[3]);
	if (err < 0) {
		ipc_rcu_putref(&sma->sem_perm, sem_rcu_free);
		return err;
	}
	ns->used_sems += nsems;
	sem_unlock_global(sma);
	return sma->sem_perm.id;
}

int sem_associate(struct kern_ipc_perm *ipcp, int semflg)
{
	return security_sem_associate(ipcp, semflg);
}

int sem_more_checks(struct kern_ipc_perm *ipcp, struct ipc_params *params)
{
	return params->u.nsems > sma_of(ipcp)->sem_nsems ? -EINVAL : 0;
}

constexpr struct ipc_ops sem_ops = {
	.getnew = newary,
	.associate = sem_associate,
	.more_checks = sem_more_checks,
};

// --- operations ---------------------------------------------------------

int perform_atomic_semop_slow(struct sem_array *sma, struct sem_queue *q)
{
	struct sembuf *sops = q->sops, *sop;
	int nsops = q->nsops, result;
	struct sem_undo *un = q->undo;

	for (sop = sops; sop < sops + nsops; sop++) {
		int idx = sop->sem_num;
		struct sem *curr = &sma->sems[idx];
		int sem_op = sop->sem_op;
		result = curr->semval;
		if (!sem_op && result)
			goto would_block;
		result += sem_op;
		if (result < 0)
			goto would_block;
		if (result > SEM_VALUE_MAX)
			goto out_of_range;
		if (sop->sem_flg & SEM_FLAG_UNDO) {
			int undo = un->semadj[idx] - sem_op;
			if (undo < -32768 || undo > 32767)
				goto out_of_range;
			un->semadj[idx] = static_cast<short>(undo);
		}
		curr->semval = result;
	}
	sop--;
	for (; sop >= sops; sop--) {
		set_sempid(&sma->sems[sop->sem_num], q->pid);
	}
	return 0;

out_of_range:
	result = -ERANGE;
	goto undo;

would_block:
	q->blocking = sop;
	result = (sop->sem_flg & IPC_FLAG_NOWAIT) ? -EAGAIN : 1;

undo:
	sop--;
	while (sop >= sops) {
		int sem_op = sop->sem_op;
		sma->sems[sop->sem_num].semval -= sem_op;
		if (sop->sem_flg & SEM_FLAG_UNDO)
			un->semadj[sop->sem_num] = static_cast<short>(un->semadj[sop->sem_num] + sem_op);
		sop--;
	}
	return result;
}

int perform_atomic_semop(struct sem_array *sma, struct sem_queue *q)
{
	if (q->dupsop)
		return perform_atomic_semop_slow(sma, q);

	struct sembuf *sops = q->sops, *sop;
	int nsops = q->nsops;
	struct sem_undo *un = q->undo;

	for (sop = sops; sop < sops + nsops; sop++) {
		int idx = sop->sem_num;
		struct sem *curr = &sma->sems[idx];
		int sem_op = sop->sem_op;
		int result = curr->semval;
		if (!sem_op && result)
			goto would_block;
		result += sem_op;
		if (result < 0)
			goto would_block;
		if (result > SEM_VALUE_MAX)
			return -ERANGE;
		if (sop->sem_flg & SEM_FLAG_UNDO) {
			int undo = un->semadj[idx] - sem_op;
			if (undo < -32768 || undo > 32767)
				return -ERANGE;
		}
	}
	for (sop = sops; sop < sops + nsops; sop++) {
		struct sem *curr = &sma->sems[sop->sem_num];
		int sem_op = sop->sem_op;
		if (sop->sem_flg & SEM_FLAG_UNDO)
			un->semadj[sop->sem_num] = static_cast<short>(un->semadj[sop->sem_num] - sem_op);
		curr->semval += sem_op;
		set_sempid(curr, q->pid);
	}
	return 0;

would_block:
	q->blocking = sop;
	return (sop->sem_flg & IPC_FLAG_NOWAIT) ? -EAGAIN : 1;
}

void wake_up_sem_queue_prepare(struct sem_queue *q, int error, struct wake_q_head *wake_q)
{
	struct task_struct *sleeper = get_task_struct(q->sleeper);
	// The sleeper reads status without the lock once it sees a result.
	WRITE_ONCE(q->status, error);
	wake_q_add_safe(wake_q, sleeper);
}

void unlink_queue(struct sem_array *sma, struct sem_queue *q)
{
	list_del(&q->list);
	if (q->nsops > 1)
		sma->complex_count--;
}

bool check_restart(struct sem_array *sma, struct sem_queue *q)
{
	if (!list_empty(&sma->pending_alter))
		return true;
	return q->nsops > 1;
}

bool wake_const_ops(struct sem_array *sma, int semnum, struct wake_q_head *wake_q)
{
	struct list_head *pending = semnum == -1 ? &sma->pending_const : &sma->sems[semnum].pending_const;
	struct sem_queue *q, *tmp;
	bool semop_completed = false;
	list_for_each_entry_safe(q, tmp, pending, list) {
		int error = perform_atomic_semop(sma, q);
		if (error > 0)
			continue;
		unlink_queue(sma, q);
		wake_up_sem_queue_prepare(q, error, wake_q);
		if (error == 0)
			semop_completed = true;
	}
	return semop_completed;
}

bool do_smart_wakeup_zero(struct sem_array *sma, struct sembuf *sops, int nsops, struct wake_q_head *wake_q)
{
	bool semop_completed = false;
	bool got_zero = false;
	if (sops) {
		for (int i = 0; i < nsops; i++) {
			int num = sops[i].sem_num;
			if (sma->sems[num].semval == 0) {
				got_zero = true;
				semop_completed |= wake_const_ops(sma, num, wake_q);
			}
		}
	} else {
		for (int i = 0; i < sma->sem_nsems; i++) {
			if (sma->sems[i].semval == 0) {
				got_zero = true;
				semop_completed |= wake_const_ops(sma, i, wake_q);
			}
		}
	}
	if (got_zero)
		semop_completed |= wake_const_ops(sma, -1, wake_q);
	return semop_completed;
}

bool update_queue(struct sem_array *sma, int semnum, struct wake_q_head *wake_q)
{
	struct list_head *pending = semnum == -1 ? &sma->pending_alter : &sma->sems[semnum].pending_alter;
	bool semop_completed = false;
again:
	struct sem_queue *q, *tmp;
	list_for_each_entry_safe(q, tmp, pending, list) {
		// Only decrements wait on a semaphore's own list: nothing more
		// can proceed once it is 0.
		if (semnum != -1 && sma->sems[semnum].semval == 0)
			break;
		int error = perform_atomic_semop(sma, q);
		if (error > 0)
			continue;
		unlink_queue(sma, q);
		bool restart = false;
		if (error) {
			restart = false;
		} else {
			semop_completed = true;
			do_smart_wakeup_zero(sma, q->sops, q->nsops, wake_q);
			restart = check_restart(sma, q);
		}
		wake_up_sem_queue_prepare(q, error, wake_q);
		if (restart)
			goto again;
	}
	return semop_completed;
}

void set_semotime(struct sem_array *sma, struct sembuf *sops)
{
	sma->sems[sops ? sops[0].sem_num : 0].sem_otime = ktime_get_real_seconds();
}

bool check_qop(struct sem_array *sma, int semnum, struct sem_queue *q, bool count_zero)
{
	struct sembuf *sop = q->blocking;
	static bool warned;
	if (!warned) {
		warned = true;
		pr_info("semctl(GETNCNT/GETZCNT) is since 3.16 Single Unix Specification compliant.\n"
			"The task %s (%d) triggered the difference, watch for misbehavior.\n",
			current->comm, task_pid_nr(current));
	}
	if (sop->sem_num != semnum)
		return false;
	if (count_zero && sop->sem_op == 0)
		return true;
	if (!count_zero && sop->sem_op < 0)
		return true;
	return false;
}

// --- undo records -------------------------------------------------------

int get_undo_list(struct sem_undo_list **ulpp)
{
	struct sem_undo_list *undo_list = current->sysvsem.undo_list;
	if (!undo_list) {
		undo_list = static_cast<struct sem_undo_list *>(kzalloc(sizeof(*undo_list), GFP_KERNEL_ACCOUNT));
		if (!undo_list)
			return -ENOMEM;
		refcount_set(&undo_list->refcnt, 1);
		INIT_LIST_HEAD(&undo_list->list_proc);
		current->sysvsem.undo_list = undo_list;
	}
	*ulpp = undo_list;
	return 0;
}

struct sem_undo *lookup_undo(struct sem_undo_list *ulp, int semid)
{
	struct sem_undo *un;
	list_for_each_entry(un, &ulp->list_proc, list_proc) {
		if (un->semid == semid) {
			list_move(&un->list_proc, &ulp->list_proc);
			return un;
		}
	}
	return nullptr;
}

struct sem_undo *find_alloc_undo(struct ipc_namespace *ns, int semid)
{
	struct sem_undo_list *ulp;
	int error = get_undo_list(&ulp);
	if (error)
		return static_cast<struct sem_undo *>(ERR_PTR(error));

	struct sem_undo *un = lookup_undo(ulp, semid);
	if (un)
		return un;

	struct sem_array *sma = sem_obtain_object_check(ns, semid);
	if (IS_ERR(sma))
		return static_cast<struct sem_undo *>(static_cast<void *>(sma));
	int nsems = sma->sem_nsems;
	if (!ipc_rcu_getref(&sma->sem_perm))
		return static_cast<struct sem_undo *>(ERR_PTR(-EIDRM));

	auto *nw = static_cast<struct sem_undo *>(
		kzalloc(sizeof(struct sem_undo) + sizeof(short) * static_cast<size_t>(nsems), GFP_KERNEL_ACCOUNT));
	if (!nw) {
		ipc_rcu_putref(&sma->sem_perm, sem_rcu_free);
		return static_cast<struct sem_undo *>(ERR_PTR(-ENOMEM));
	}

	sem_lock_and_putref(sma);
	if (!ipc_valid_object(&sma->sem_perm)) {
		sem_unlock_global(sma);
		kfree(nw);
		return static_cast<struct sem_undo *>(ERR_PTR(-EIDRM));
	}
	un = lookup_undo(ulp, semid);
	if (un) {
		kfree(nw);
	} else {
		nw->semadj = reinterpret_cast<short *>(&nw[1]);
		nw->ulp = ulp;
		nw->semid = semid;
		list_add(&nw->list_proc, &ulp->list_proc);
		list_add(&nw->list_id, &sma->list_id);
		un = nw;
	}
	sem_unlock_global(sma);
	return un;
}

// --- semop --------------------------------------------------------------

long do_semtimedop(int semid, user_ptr<struct sembuf> tsops, unsigned int nsops, const struct timespec64 *timeout)
{
	struct ipc_namespace *ns = current_ipc_ns();
	struct sembuf fast_sops[SEMOPM_FAST];
	struct sembuf *sops = fast_sops;
	long jiffies_left = 0;
	long error;

	if (nsops < 1 || semid < 0)
		return -EINVAL;
	if (nsops > static_cast<unsigned int>(ns->sem_ctls[2]))
		return -E2BIG;
	if (nsops > SEMOPM_FAST) {
		// The limit is a setting: a count whose size would not fit is
		// memory that cannot be had.
		if (nsops > ~size_t(0) / sizeof(*sops))
			return -ENOMEM;
		sops = static_cast<struct sembuf *>(kvmalloc(sizeof(*sops) * nsops, GFP_KERNEL));
		if (!sops)
			return -ENOMEM;
	}
	if (nsops == 1) {
		// One operation, the common case: three loads, without the
		// range check a copy into the stack buffer makes.
		if (get_user(sops->sem_num, user_member(tsops, sem_num)) ||
		    get_user(sops->sem_op, user_member(tsops, sem_op)) ||
		    get_user(sops->sem_flg, user_member(tsops, sem_flg))) {
			error = -EFAULT;
			goto out_free;
		}
	} else if (copy_from_user(sops, tsops, sizeof(*sops) * nsops)) {
		error = -EFAULT;
		goto out_free;
	}
	if (timeout) {
		if (timeout->tv_sec < 0 || timeout->tv_nsec < 0 || timeout->tv_nsec >= 1000000000L) {
			error = -EINVAL;
			goto out_free;
		}
		jiffies_left = static_cast<long>(timespec64_to_jiffies(timeout));
	}

	{
		unsigned long dup = 0;
		int max = 0;
		bool undos = false, alter = false, dupsop = false;
		for (struct sembuf *sop = sops; sop < sops + nsops; sop++) {
			unsigned long mask = 1UL << (sop->sem_num % 32);
			if (sop->sem_num >= max)
				max = sop->sem_num;
			if (sop->sem_flg & SEM_FLAG_UNDO)
				undos = true;
			if (dup & mask)
				dupsop = true;
			if (sop->sem_op != 0) {
				alter = true;
				dup |= mask;
			}
		}

		struct sem_undo *un = nullptr;
		if (undos) {
			un = find_alloc_undo(ns, semid);
			if (IS_ERR(un)) {
				error = PTR_ERR(un);
				goto out_free;
			}
		}

		struct sem_array *sma = sem_obtain_object_check(ns, semid);
		if (IS_ERR(sma)) {
			error = PTR_ERR(sma);
			goto out_free;
		}
		if (max >= sma->sem_nsems) {
			error = -EFBIG;
			goto out_free;
		}
		if (ipcperms(ns, &sma->sem_perm, alter ? 0222 : 0444)) {
			error = -EACCES;
			goto out_free;
		}
		error = security_sem_semop(&sma->sem_perm, sops, nsops, alter);
		if (error)
			goto out_free;

		int locknum = sem_lock(sma, sops, static_cast<int>(nsops));
		if (!ipc_valid_object(&sma->sem_perm) || (un && un->semid == -1)) {
			sem_unlock(sma, locknum);
			error = -EIDRM;
			goto out_free;
		}

		struct sem_queue queue;
		queue.sops = sops;
		queue.nsops = static_cast<int>(nsops);
		queue.undo = un;
		queue.pid = task_tgid(current);
		queue.alter = alter;
		queue.dupsop = dupsop;
		queue.blocking = nullptr;

		DEFINE_WAKE_Q(wake_q);
		error = perform_atomic_semop(sma, &queue);
		if (error == 0) {
			if (alter)
				do_smart_update(sma, sops, static_cast<int>(nsops), true, &wake_q);
			else
				set_semotime(sma, sops);
			sem_unlock(sma, locknum);
			wake_up_q(&wake_q);
			goto out_free;
		}
		if (error < 0) {
			sem_unlock(sma, locknum);
			goto out_free;
		}

		// Sleep until a waker completes the call.
		if (nsops == 1) {
			struct sem *curr = &sma->sems[sops->sem_num];
			if (alter) {
				if (sma->complex_count)
					list_add_tail(&queue.list, &sma->pending_alter);
				else
					list_add_tail(&queue.list, &curr->pending_alter);
			} else {
				list_add_tail(&queue.list, &curr->pending_const);
			}
		} else {
			if (!sma->complex_count)
				merge_queues(sma);
			if (alter)
				list_add_tail(&queue.list, &sma->pending_alter);
			else
				list_add_tail(&queue.list, &sma->pending_const);
			sma->complex_count++;
		}

		for (;;) {
			WRITE_ONCE(queue.status, -EINTR);
			queue.sleeper = current;
			__set_current_state(TASK_INTERRUPTIBLE);
			sem_unlock(sma, locknum);
			if (timeout)
				jiffies_left = schedule_timeout(jiffies_left);
			else
				schedule();

			error = READ_ONCE(queue.status);
			if (error != -EINTR)
				goto out_free;

			locknum = sem_lock(sma, sops, static_cast<int>(nsops));
			if (!ipc_valid_object(&sma->sem_perm)) {
				sem_unlock(sma, locknum);
				error = -EIDRM;
				goto out_free;
			}
			error = READ_ONCE(queue.status);
			if (error != -EINTR) {
				sem_unlock(sma, locknum);
				goto out_free;
			}
			if (timeout && jiffies_left == 0) {
				error = -EAGAIN;
				break;
			}
			if (signal_pending(current)) {
				error = -EINTR;
				break;
			}
		}
		unlink_queue(sma, &queue);
		sem_unlock(sma, locknum);
	}

out_free:
	if (sops != fast_sops)
		kvfree(sops);
	return error;
}

} // namespace

extern "C" {

struct sem_array *sem_obtain_object(struct ipc_namespace *ns, int id)
{
	struct kern_ipc_perm *p = ipc_obtain_object_idr(&sem_ids(ns), id);
	return IS_ERR(p) ? static_cast<struct sem_array *>(static_cast<void *>(p)) : sma_of(p);
}

struct sem_array *sem_obtain_object_check(struct ipc_namespace *ns, int id)
{
	struct kern_ipc_perm *p = ipc_obtain_object_check(&sem_ids(ns), id);
	return IS_ERR(p) ? static_cast<struct sem_array *>(static_cast<void *>(p)) : sma_of(p);
}

void sem_rcu_free(struct rcu_head *head)
{
	struct kern_ipc_perm *p = container_of(head, struct kern_ipc_perm, rcu);
	security_sem_free(p);
	kvfree(sma_of(p));
}

void sem_lock_and_putref(struct sem_array *sma)
{
	sem_lock(sma, nullptr, -1);
	ipc_rcu_putref(&sma->sem_perm, sem_rcu_free);
}

void sem_lock_global(struct sem_array *sma)
{
	sem_lock(sma, nullptr, -1);
}

void sem_unlock_global(struct sem_array *sma)
{
	sem_unlock(sma, SEM_GLOBAL_LOCK);
}

void do_smart_update(struct sem_array *sma, struct sembuf *sops, int nsops, bool otime, struct wake_q_head *wake_q)
{
	otime |= do_smart_wakeup_zero(sma, sops, nsops, wake_q);
	if (!list_empty(&sma->pending_alter)) {
		otime |= update_queue(sma, -1, wake_q);
	} else if (!sops) {
		for (int i = 0; i < sma->sem_nsems; i++)
			otime |= update_queue(sma, i, wake_q);
	} else {
		for (int i = 0; i < nsops; i++)
			if (sops[i].sem_op > 0)
				otime |= update_queue(sma, sops[i].sem_num, wake_q);
	}
	if (otime)
		set_semotime(sma, sops);
}

int count_semcnt(struct sem_array *sma, int semnum, bool count_zero)
{
	struct sem_queue *q;
	int semcnt = 0;
	struct list_head *l = count_zero ? &sma->sems[semnum].pending_const : &sma->sems[semnum].pending_alter;
	list_for_each_entry(q, l, list)
		semcnt++;
	list_for_each_entry(q, &sma->pending_alter, list)
		semcnt += check_qop(sma, semnum, q, count_zero);
	if (count_zero)
		list_for_each_entry(q, &sma->pending_const, list)
			semcnt += check_qop(sma, semnum, q, count_zero);
	return semcnt;
}

// Table rwsem held for writing, set locked globally.
void freeary(struct ipc_namespace *ns, struct kern_ipc_perm *ipcp)
{
	struct sem_array *sma = sma_of(ipcp);
	struct sem_undo *un, *tu;
	struct sem_queue *q, *tq;
	DEFINE_WAKE_Q(wake_q);

	list_for_each_entry_safe(un, tu, &sma->list_id, list_id) {
		list_del(&un->list_id);
		list_del(&un->list_proc);
		un->semid = -1;
		call_rcu(&un->rcu, free_undo_rcu);
	}
	list_for_each_entry_safe(q, tq, &sma->pending_const, list) {
		unlink_queue(sma, q);
		wake_up_sem_queue_prepare(q, -EIDRM, &wake_q);
	}
	list_for_each_entry_safe(q, tq, &sma->pending_alter, list) {
		unlink_queue(sma, q);
		wake_up_sem_queue_prepare(q, -EIDRM, &wake_q);
	}
	for (int i = 0; i < sma->sem_nsems; i++) {
		struct sem *sem = &sma->sems[i];
		list_for_each_entry_safe(q, tq, &sem->pending_const, list) {
			unlink_queue(sma, q);
			wake_up_sem_queue_prepare(q, -EIDRM, &wake_q);
		}
		list_for_each_entry_safe(q, tq, &sem->pending_alter, list) {
			unlink_queue(sma, q);
			wake_up_sem_queue_prepare(q, -EIDRM, &wake_q);
		}
		put_pid(sem->sempid);
		sem->sempid = nullptr;
	}
	ipc_rmid(&sem_ids(ns), &sma->sem_perm);
	sem_unlock_global(sma);
	wake_up_q(&wake_q);
	ns->used_sems -= sma->sem_nsems;
	ipc_rcu_putref(&sma->sem_perm, sem_rcu_free);
}

__cold void sem_init_ns(struct ipc_namespace *ns)
{
	ns->sem_ctls[0] = 32000;
	ns->sem_ctls[1] = 1024000000;
	ns->sem_ctls[2] = 500;
	ns->sem_ctls[3] = SEMMNI_DEFAULT;
	ns->used_sems = 0;
	ipc_init_ids(&ns->ids[IPC_SEM_IDS]);
}

__cold void sem_exit_ns(struct ipc_namespace *ns)
{
	free_ipcs(ns, &sem_ids(ns), freeary);
	ipc_destroy_ids(&sem_ids(ns));
}

void sem_init(void)
{
	sem_init_ns(&init_ipc_ns);
	ipc_init_proc_interface(
		"sysvipc/sem", "       key      semid perms      nsems   uid   gid  cuid  cgid      otime      ctime\n",
		IPC_SEM_IDS, sysvipc_sem_proc_show);
}

int copy_semundo(unsigned long clone_flags, struct task_struct *tsk)
{
	if (clone_flags & CLONE_SYSVSEM) {
		struct sem_undo_list *undo_list;
		int error = get_undo_list(&undo_list);
		if (error)
			return error;
		refcount_inc(&undo_list->refcnt);
		tsk->sysvsem.undo_list = undo_list;
	} else {
		tsk->sysvsem.undo_list = nullptr;
	}
	return 0;
}

void exit_sem(struct task_struct *tsk)
{
	struct sem_undo_list *ulp = tsk->sysvsem.undo_list;
	if (!ulp)
		return;
	tsk->sysvsem.undo_list = nullptr;
	if (!refcount_dec_and_test(&ulp->refcnt))
		return;

	for (;;) {
		_cond_resched();
		if (list_empty(&ulp->list_proc))
			break;
		struct sem_undo *un = list_first_entry(&ulp->list_proc, struct sem_undo, list_proc);
		int semid = un->semid;
		struct sem_array *sma = sem_obtain_object_check(tsk->nsproxy->ipc_ns, semid);
		if (IS_ERR(sma)) {
			// Only a stale record can name a set that is gone (its
			// removal unlinks the others): nothing to apply.
			list_del(&un->list_proc);
			call_rcu(&un->rcu, free_undo_rcu);
			continue;
		}
		sem_lock_global(sma);
		if (!ipc_valid_object(&sma->sem_perm)) {
			sem_unlock_global(sma);
			continue;
		}
		un = lookup_undo(ulp, semid);
		if (!un) {
			sem_unlock_global(sma);
			continue;
		}
		list_del(&un->list_id);
		list_del(&un->list_proc);

		for (int i = 0; i < sma->sem_nsems; i++) {
			struct sem *semaphore = &sma->sems[i];
			if (!un->semadj[i])
				continue;
			semaphore->semval += un->semadj[i];
			if (semaphore->semval < 0)
				semaphore->semval = 0;
			if (semaphore->semval > SEM_VALUE_MAX)
				semaphore->semval = SEM_VALUE_MAX;
			put_pid(semaphore->sempid);
			semaphore->sempid = get_pid(task_tgid(current));
		}
		DEFINE_WAKE_Q(wake_q);
		do_smart_update(sma, nullptr, 0, true, &wake_q);
		sem_unlock_global(sma);
		wake_up_q(&wake_q);
		call_rcu(&un->rcu, free_undo_rcu);
	}
	kfree(ulp);
}

long sys_semget(int key, int nsems, int semflg)
{
	struct ipc_namespace *ns = current_ipc_ns();
	if (nsems < 0 || nsems > ns->sem_ctls[0])
		return -EINVAL;
	struct ipc_params params = {.key = key, .flg = semflg, .u = {}};
	params.u.nsems = nsems;
	return ipcget(ns, &sem_ids(ns), &sem_ops, &params);
}

long sys_semop(int semid, user_ptr<struct sembuf> tsops, unsigned int nsops)
{
	return do_semtimedop(semid, tsops, nsops, nullptr);
}

long sys_semtimedop(int semid, user_ptr<struct sembuf> tsops, unsigned int nsops,
		    user_ptr<const struct __kernel_timespec> timeout)
{
	if (timeout) {
		struct timespec64 ts;
		if (get_timespec64(&ts, timeout))
			return -EFAULT;
		return do_semtimedop(semid, tsops, nsops, &ts);
	}
	return do_semtimedop(semid, tsops, nsops, nullptr);
}

long sys_semtimedop_time32(int semid, user_ptr<struct sembuf> tsops, unsigned int nsops,
			   user_ptr<const struct old_timespec32> timeout)
{
	if (timeout) {
		struct timespec64 ts;
		if (get_old_timespec32(&ts, timeout))
			return -EFAULT;
		return do_semtimedop(semid, tsops, nsops, &ts);
	}
	return do_semtimedop(semid, tsops, nsops, nullptr);
}

long sys_old_semctl(int semid, int semnum, int cmd, unsigned long arg)
{
	int version = ipc_parse_version(&cmd);
	return ksys_semctl(semid, semnum, cmd, arg, version);
}

} // extern "C"
