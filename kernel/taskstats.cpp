// Task statistics over generic netlink ("TASKSTATS"): a task's or a
// thread group's record on request, and unsolicited to the registered
// listeners whenever a task exits (with the group's sums when its last
// thread goes).  A listener whose port refuses a message is dropped.
#include <ovrin/bitmap.h>
#include <ovrin/cgroup.h>
#include <ovrin/cred.h>
#include <ovrin/delayacct.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/genetlink.h>
#include <ovrin/net_namespace.h>
#include <ovrin/init.h>
#include <ovrin/pid.h>
#include <ovrin/printk.h>
#include <ovrin/rwsem.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/task.h>
#include <ovrin/taskstats.h>
#include <ovrin/timekeeping.h>
#include <ovrin/tsacct.h>
#include <ovrin/user_namespace.h>
#include <uapi/ovrin/taskstats.h>

namespace {

// The longest CPU list a registration may name: 100 bytes plus 6 per CPU.
constexpr int TASKSTATS_CPUMASK_MAXLEN = 100 + 6;

struct listener {
	struct list_head list;
	u32 pid;
	char valid;
};

struct listener_list {
	struct rw_semaphore sem;
	struct list_head list;
};

constinit struct listener_list listener_array = {};
constinit u32 taskstats_seqnum = 0;
constinit bool family_registered = false;
constinit struct kmem_cache *taskstats_cache = nullptr;

int taskstats_user_cmd(struct sk_buff *skb, struct genl_info *info);
int cgroupstats_user_cmd(struct sk_buff *skb, struct genl_info *info);

constexpr struct genl_ops taskstats_ops[] = {
	{.doit = taskstats_user_cmd,
	 .cmd = TASKSTATS_CMD_GET,
	 .flags = GENL_ADMIN_PERM,
	 .validate = GENL_DONT_VALIDATE_STRICT | GENL_DONT_VALIDATE_DUMP,
	 .maxattr = TASKSTATS_CMD_ATTR_DEREGISTER_CPUMASK},
	{.doit = cgroupstats_user_cmd,
	 .cmd = CGROUPSTATS_CMD_GET,
	 .flags = 0,
	 .validate = GENL_DONT_VALIDATE_STRICT | GENL_DONT_VALIDATE_DUMP,
	 .maxattr = CGROUPSTATS_CMD_ATTR_FD},
};

constinit struct genl_family family = {
	.name = TASKSTATS_GENL_NAME,
	.version = TASKSTATS_GENL_VERSION,
	.maxattr = TASKSTATS_CMD_ATTR_DEREGISTER_CPUMASK,
	.ops = taskstats_ops,
	.n_ops = sizeof taskstats_ops / sizeof taskstats_ops[0],
};

int prepare_reply(struct genl_info *info, u8 cmd, struct sk_buff **skbp, size_t size)
{
	struct sk_buff *skb = genlmsg_new(unsigned(size), GFP_KERNEL);
	if (!skb)
		return -ENOMEM;
	void *reply;
	if (!info)
		reply = genlmsg_put(skb, 0, taskstats_seqnum++, &family, 0, cmd);
	else
		reply = genlmsg_put(skb, info->snd_portid, info->snd_seq, &family, 0, cmd);
	if (!reply) {
		nlmsg_free(skb);
		return -EINVAL;
	}
	*skbp = skb;
	return 0;
}

// Where the family's part of a message built by prepare_reply starts.
void *family_header(struct sk_buff *skb)
{
	return static_cast<char *>(nlmsg_data(reinterpret_cast<struct nlmsghdr *>(skb->data))) + GENL_HDRLEN;
}

int send_reply(struct sk_buff *skb, struct genl_info *info)
{
	genlmsg_end(skb, family_header(skb));
	return genlmsg_reply(skb, info);
}

// Every listener gets the message; each send but the last goes with a
// copy made for the next.
void send_cpu_listeners(struct sk_buff *skb, struct listener_list *listeners)
{
	genlmsg_end(skb, family_header(skb));
	int delcount = 0;
	struct sk_buff *skb_cur = skb;
	{
		ovrin::read_guard lock(listeners->sem);
		struct listener *s;
		list_for_each_entry(s, &listeners->list, list) {
			struct sk_buff *skb_next = nullptr;
			if (!list_is_last(&s->list, &listeners->list)) {
				skb_next = skb_clone(skb_cur, GFP_KERNEL);
				if (!skb_next)
					break;
			}
			if (genlmsg_unicast(&init_net, skb_cur, s->pid) == -ECONNREFUSED) {
				s->valid = 0;
				delcount++;
			}
			skb_cur = skb_next;
		}
	}
	if (skb_cur)
		nlmsg_free(skb_cur);
	if (!delcount)
		return;
	ovrin::write_guard lock(listeners->sem);
	struct listener *s, *tmp;
	list_for_each_entry_safe(s, tmp, &listeners->list, list) {
		if (!s->valid) {
			list_del(&s->list);
			kfree(s);
		}
	}
}

void fill_stats(struct user_namespace *user_ns, struct pid_namespace *pid_ns, struct task_struct *tsk,
		struct taskstats *stats)
{
	memset(stats, 0, sizeof *stats);
	delayacct_add_tsk(stats, tsk);
	stats->version = TASKSTATS_VERSION;
	stats->nvcsw = tsk->nvcsw;
	stats->nivcsw = tsk->nivcsw;
	bacct_add_tsk(user_ns, pid_ns, stats, tsk);
	xacct_add_tsk(stats, tsk);
}

int fill_stats_for_pid(pid_t pid, struct taskstats *stats)
{
	struct task_struct *tsk = find_get_task_by_vpid(pid);
	if (!tsk)
		return -ESRCH;
	fill_stats(current_cred()->user_ns, task_active_pid_ns(current), tsk, stats);
	put_task_struct(tsk);
	return 0;
}

int fill_stats_for_tgid(pid_t tgid, struct taskstats *stats)
{
	struct task_struct *first = find_task_by_vpid(tgid);
	unsigned long flags;
	if (!first || !__lock_task_sighand(first, &flags))
		return -ESRCH;
	if (first->signal->stats)
		memcpy(stats, first->signal->stats, sizeof *stats);
	else
		memset(stats, 0, sizeof *stats);
	u64 start_time = ktime_get_ns();
	struct task_struct *tsk;
	for_each_thread(first, tsk) {
		if (tsk->exit_state)
			continue;
		delayacct_add_tsk(stats, tsk);
		stats->ac_etime += (start_time - tsk->start_time) / 1000;
		u64 utime, stime;
		task_cputime_adjusted(tsk, &utime, &stime);
		stats->ac_utime += utime / 1000;
		stats->ac_stime += stime / 1000;
		stats->nvcsw += tsk->nvcsw;
		stats->nivcsw += tsk->nivcsw;
	}
	spin_unlock_irqrestore(&first->sighand->siglock, flags);
	stats->version = TASKSTATS_VERSION;
	return 0;
}

void fill_tgid_exit(struct task_struct *tsk)
{
	ovrin::spin_lock_irqsave_guard lock(tsk->sighand->siglock);
	if (tsk->signal->stats)
		delayacct_add_tsk(tsk->signal->stats, tsk);
}

// The CPU list of a registration: only CPU 0 exists.
int parse(struct nlattr *na, unsigned long *mask)
{
	if (!na)
		return 1;
	int len = nla_len(na);
	if (len > TASKSTATS_CPUMASK_MAXLEN)
		return -E2BIG;
	if (len < 1)
		return -EINVAL;
	auto *data = static_cast<char *>(kmalloc(size_t(len) + 1, GFP_KERNEL));
	if (!data)
		return -ENOMEM;
	memcpy(data, nla_data(na), size_t(len));
	data[len] = 0;
	int ret = bitmap_parselist(data, mask, 1);
	kfree(data);
	return ret;
}

int add_del_listener(u32 pid, bool isadd)
{
	if (current_cred()->user_ns != &init_user_ns || task_active_pid_ns(current) != &init_pid_ns)
		return -EINVAL;
	struct listener_list *listeners = &listener_array;
	if (isadd) {
		auto *s = static_cast<struct listener *>(kmalloc(sizeof(struct listener), GFP_KERNEL));
		if (!s) {
			add_del_listener(pid, false);
			return -ENOMEM;
		}
		s->pid = pid;
		s->valid = 1;
		ovrin::write_guard lock(listeners->sem);
		struct listener *s2;
		list_for_each_entry(s2, &listeners->list, list) {
			if (s2->pid == pid && s2->valid) {
				kfree(s);
				return 0;
			}
		}
		list_add(&s->list, &listeners->list);
		return 0;
	}
	ovrin::write_guard lock(listeners->sem);
	struct listener *s, *tmp;
	list_for_each_entry_safe(s, tmp, &listeners->list, list) {
		if (s->pid == pid) {
			list_del(&s->list);
			kfree(s);
			break;
		}
	}
	return 0;
}

struct taskstats *mk_reply(struct sk_buff *skb, int type, u32 pid)
{
	int aggr = type == TASKSTATS_TYPE_PID ? TASKSTATS_TYPE_AGGR_PID : TASKSTATS_TYPE_AGGR_TGID;
	struct nlattr *na = nla_nest_start_noflag(skb, aggr);
	if (!na)
		return nullptr;
	if (nla_put(skb, type, sizeof pid, &pid) < 0)
		return nullptr;
	struct nlattr *ret =
		nla_reserve_64bit(skb, TASKSTATS_TYPE_STATS, sizeof(struct taskstats), TASKSTATS_TYPE_NULL);
	if (!ret)
		return nullptr;
	nla_nest_end(skb, na);
	return static_cast<struct taskstats *>(nla_data(ret));
}

size_t taskstats_packet_size(void)
{
	return size_t(nla_total_size(sizeof(u32)) + nla_total_size_64bit(sizeof(struct taskstats)) + nla_total_size(0));
}

int cmd_attr_pid(struct genl_info *info, int type)
{
	u32 id =
		nla_get_u32(info->attrs[type == TASKSTATS_TYPE_PID ? TASKSTATS_CMD_ATTR_PID : TASKSTATS_CMD_ATTR_TGID]);
	struct sk_buff *rep_skb;
	int rc = prepare_reply(info, TASKSTATS_CMD_NEW, &rep_skb, taskstats_packet_size());
	if (rc < 0)
		return rc;
	rc = -EINVAL;
	struct taskstats *stats = mk_reply(rep_skb, type, id);
	if (stats) {
		rc = type == TASKSTATS_TYPE_PID ? fill_stats_for_pid(pid_t(id), stats)
						: fill_stats_for_tgid(pid_t(id), stats);
		if (!rc)
			return send_reply(rep_skb, info);
	}
	nlmsg_free(rep_skb);
	return rc;
}

int taskstats_user_cmd(struct sk_buff *, struct genl_info *info)
{
	unsigned long mask = 0;
	if (info->attrs[TASKSTATS_CMD_ATTR_REGISTER_CPUMASK]) {
		int rc = parse(info->attrs[TASKSTATS_CMD_ATTR_REGISTER_CPUMASK], &mask);
		if (rc < 0)
			return rc;
		return add_del_listener(info->snd_portid, true);
	}
	if (info->attrs[TASKSTATS_CMD_ATTR_DEREGISTER_CPUMASK]) {
		int rc = parse(info->attrs[TASKSTATS_CMD_ATTR_DEREGISTER_CPUMASK], &mask);
		if (rc < 0)
			return rc;
		return add_del_listener(info->snd_portid, false);
	}
	if (info->attrs[TASKSTATS_CMD_ATTR_PID])
		return cmd_attr_pid(info, TASKSTATS_TYPE_PID);
	if (info->attrs[TASKSTATS_CMD_ATTR_TGID])
		return cmd_attr_pid(info, TASKSTATS_TYPE_TGID);
	return -EINVAL;
}

int cgroupstats_user_cmd(struct sk_buff *, struct genl_info *info)
{
	struct nlattr *na = info->attrs[CGROUPSTATS_CMD_ATTR_FD];
	if (!na)
		return -EINVAL;
	struct fd f = fdget(nla_get_u32(na));
	if (!f.file)
		return 0;
	struct sk_buff *rep_skb;
	int rc = prepare_reply(info, CGROUPSTATS_CMD_NEW, &rep_skb, sizeof(struct cgroupstats));
	if (rc < 0)
		goto out;
	{
		struct nlattr *attr = nla_reserve_64bit(rep_skb, CGROUPSTATS_TYPE_CGROUP_STATS,
							sizeof(struct cgroupstats), CGROUPSTATS_TYPE_UNSPEC);
		if (!attr) {
			nlmsg_free(rep_skb);
			rc = -EMSGSIZE;
			goto out;
		}
		auto *stats = static_cast<struct cgroupstats *>(nla_data(attr));
		memset(stats, 0, sizeof *stats);
		rc = cgroupstats_build(stats, f.file->f_path.dentry);
		if (rc < 0) {
			nlmsg_free(rep_skb);
			goto out;
		}
		rc = send_reply(rep_skb, info);
	}
out:
	fdput(f);
	return rc;
}

// The process's summed record, made when a thread of a threaded process
// first exits (or null for a process alone).
struct taskstats *taskstats_tgid_alloc(struct task_struct *tsk)
{
	struct signal_struct *sig = tsk->signal;
	struct taskstats *stats = READ_ONCE(sig->stats);
	if (stats || thread_group_empty(tsk))
		return stats;
	auto *stats_new = static_cast<struct taskstats *>(kmem_cache_zalloc(taskstats_cache, GFP_KERNEL));
	{
		ovrin::spin_lock_irqsave_guard lock(tsk->sighand->siglock);
		stats = sig->stats;
		if (!stats) {
			stats = stats_new;
			stats_new = nullptr;
			WRITE_ONCE(sig->stats, stats);
		}
	}
	if (stats_new)
		kmem_cache_free(taskstats_cache, stats_new);
	return stats;
}

} // namespace

extern "C" int __init taskstats_init(void)
{
	int rc = genl_register_family(&family);
	if (rc)
		return rc;
	family_registered = true;
	pr_info("registered taskstats version %d\n", TASKSTATS_GENL_VERSION);
	return 0;
}

late_initcall(taskstats_init);

extern "C" {

void taskstats_init_early(void)
{
	taskstats_cache = kmem_cache_create("taskstats", sizeof(struct taskstats), 8, SLAB_PANIC, nullptr);
	init_rwsem(&listener_array.sem);
	INIT_LIST_HEAD(&listener_array.list);
}

void taskstats_tgid_free(struct signal_struct *sig)
{
	if (sig->stats)
		kmem_cache_free(taskstats_cache, sig->stats);
}

void taskstats_exit(struct task_struct *tsk, int group_dead)
{
	if (!family_registered)
		return;
	size_t size = taskstats_packet_size();
	bool is_thread_group = taskstats_tgid_alloc(tsk) != nullptr;
	if (is_thread_group) {
		size *= 2;
		fill_tgid_exit(tsk);
	}
	if (list_empty(&listener_array.list))
		return;
	struct sk_buff *rep_skb;
	if (prepare_reply(nullptr, TASKSTATS_CMD_NEW, &rep_skb, size) < 0)
		return;
	struct taskstats *stats =
		mk_reply(rep_skb, TASKSTATS_TYPE_PID, u32(__task_pid_nr_ns(tsk, PIDTYPE_PID, &init_pid_ns)));
	if (!stats)
		goto err;
	fill_stats(&init_user_ns, &init_pid_ns, tsk, stats);
	if (group_dead && is_thread_group) {
		stats = mk_reply(rep_skb, TASKSTATS_TYPE_TGID, u32(__task_pid_nr_ns(tsk, PIDTYPE_TGID, &init_pid_ns)));
		if (!stats)
			goto err;
		memcpy(stats, tsk->signal->stats, sizeof *stats);
	}
	send_cpu_listeners(rep_skb, &listener_array);
	return;
err:
	nlmsg_free(rep_skb);
}

} // extern "C"
