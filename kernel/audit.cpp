// Audit records: building one (start, appends, end), the backlog and rate
// limits that bound them, lost records and the failure mode, and their
// delivery by kauditd: by unicast to the registered daemon, a copy to the
// read-only listeners of multicast group 1, and without a daemon printed
// as "audit: type=%d %s" and, when auditing is on by default, kept on the
// hold queue for one to come.  The audit socket of every network
// namespace is audit_net.cpp's.
#include <ovrin/audit.h>
#include <ovrin/bug.h>
#include <ovrin/dcache.h>
#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/kstrtox.h>
#include <ovrin/kthread.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netlink.h>
#include <ovrin/pid.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched_signal.h>
#include <ovrin/skbuff.h>
#include <ovrin/sock.h>
#include <uapi/ovrin/audit.h>
#include <uapi/ovrin/netlink.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/time64.h>
#include <ovrin/timekeeping.h>
#include <ovrin/wait.h>

#include "audit_internal.h"

extern "C" {
constinit int audit_initialized = 0;
constinit u32 audit_enabled = AUDIT_OFF;
constinit bool audit_ever_enabled = false;
constinit u32 audit_default = AUDIT_OFF;
constinit u32 audit_failure = AUDIT_FAIL_PRINTK;
constinit u32 audit_rate_limit = 0;
constinit u32 audit_backlog_limit = 64;
constinit u32 audit_backlog_wait_time = 60 * HZ;
constinit u32 audit_backlog_wait_time_actual = 0;
constinit atomic_t audit_lost = ATOMIC_INIT(0);
}

// A record is one allocation: the builder's state, the queued message and
// its first AUDIT_BUFSIZ bytes of text (a longer text moves to kmalloc).
// The cache has a constructor, so its objects are not cleared when handed
// out: every byte of the text up to its length and terminating zero is
// written before anything reads it, and only that much is ever sent.
struct audit_record {
	struct audit_buffer ab;
	struct audit_msg msg;
	char text[AUDIT_BUFSIZ];
};

// The registered daemon: its thread group, its socket's port and the
// namespace of that socket.  Replaced under auditd_conn_lock, read under
// RCU.
struct auditd_connection {
	struct pid *pid;
	u32 portid;
	struct net *net;
	struct rcu_head rcu;
};

namespace {

// A queue of ended records with its own lock.
struct msg_queue {
	struct list_head head;
	u32 qlen;
	spinlock_t lock;
};

constinit struct msg_queue audit_queue = {LIST_HEAD_INIT(audit_queue.head), 0, {}};
constinit struct msg_queue audit_retry_queue = {LIST_HEAD_INIT(audit_retry_queue.head), 0, {}};
constinit struct msg_queue audit_hold_queue = {LIST_HEAD_INIT(audit_hold_queue.head), 0, {}};

DECLARE_WAIT_QUEUE_HEAD(kauditd_wait);
DECLARE_WAIT_QUEUE_HEAD(audit_backlog_wait);

constinit struct kmem_cache *audit_record_cache;
constinit struct task_struct *kauditd_task;

struct audit_ctl_mutex {
	struct mutex lock;
	struct task_struct *owner;
};
constinit struct audit_ctl_mutex audit_cmd_mutex = {};

constinit unsigned int serial;
constinit unsigned long rate_window_start;
constinit u32 rate_messages;
constinit unsigned long last_lost_report;

void enqueue(struct msg_queue *q, struct audit_msg *m)
{
	ovrin::spin_lock_irqsave_guard guard(q->lock);
	list_add_tail(&m->list, &q->head);
	q->qlen++;
}

struct audit_msg *dequeue(struct msg_queue *q)
{
	ovrin::spin_lock_irqsave_guard guard(q->lock);
	if (list_empty(&q->head))
		return nullptr;
	struct audit_msg *m = list_first_entry(&q->head, struct audit_msg, list);
	list_del(&m->list);
	q->qlen--;
	return m;
}

struct audit_record *msg_record(struct audit_msg *m)
{
	return container_of(m, struct audit_record, msg);
}

void free_msg(struct audit_msg *m)
{
	if (!m)
		return;
	struct audit_record *r = msg_record(m);
	if (m->text != r->text)
		kfree(m->text);
	kmem_cache_free(audit_record_cache, r);
}

void audit_record_ctor(void *p)
{
	static_cast<struct audit_record *>(p)->text[0] = 0;
}

bool ctl_owner_current()
{
	return READ_ONCE(audit_cmd_mutex.owner) == current;
}

// Whether one more record fits this second's budget.
bool rate_check()
{
	if (!audit_rate_limit)
		return true;
	unsigned long flags = arch_local_irq_save();
	bool pass = false;
	if (++rate_messages < audit_rate_limit) {
		pass = true;
	} else if (time_after(jiffies, rate_window_start + HZ)) {
		rate_window_start = jiffies;
		rate_messages = 0;
		pass = true;
	}
	arch_local_irq_restore(flags);
	return pass;
}

size_t room(const struct audit_buffer *ab)
{
	return ab->msg->size - ab->msg->len - 1;
}

// More text room; 0 when it could not be had (the append is dropped).
__cold size_t audit_expand(struct audit_buffer *ab, size_t extra)
{
	struct audit_msg *m = ab->msg;
	char *text;
	if (m->text == msg_record(m)->text) {
		// Out of the record: the text so far goes along.
		text = static_cast<char *>(kmalloc(m->size + extra, ab->gfp_mask));
		if (text)
			memcpy(text, m->text, m->len + 1);
	} else {
		text = static_cast<char *>(krealloc(m->text, m->size + extra, ab->gfp_mask));
	}
	if (!text) {
		audit_log_lost("out of memory in audit_expand");
		return 0;
	}
	ab->msg->text = text;
	ab->msg->size += extra;
	return room(ab);
}

// Text appended as it stands.
void append_text(struct audit_buffer *ab, const char *s)
{
	size_t n = strlen(s);
	if (char *out = audit_buffer_claim(ab, n)) {
		memcpy(out, s, n);
		audit_buffer_commit(ab, out + n);
	}
}

// The console copy: every record but the end-of-event marker.
void kauditd_printk(const struct audit_msg *m)
{
	if (m->type != AUDIT_REC_END_OF_EVENT && printk_ratelimit())
		pr_notice("audit: type=%d %s\n", m->type, m->text);
}

// Without a daemon: printed, then kept for one when auditing is on by
// default.
void kauditd_hold(struct audit_msg *m, int error)
{
	kauditd_printk(m);
	if (!audit_default) {
		free_msg(m);
		return;
	}
	if (error == -EAGAIN) {
		if (!audit_backlog_limit || audit_retry_queue.qlen < audit_backlog_limit) {
			enqueue(&audit_retry_queue, m);
			return;
		}
		audit_log_lost("kauditd retry queue overflow");
	} else {
		if (!audit_backlog_limit || audit_hold_queue.qlen < audit_backlog_limit) {
			enqueue(&audit_hold_queue, m);
			return;
		}
		audit_log_lost("kauditd hold queue overflow");
	}
	free_msg(m);
}

constinit struct auditd_connection *auditd_conn;
constinit spinlock_t auditd_conn_lock = {};

void auditd_conn_free(struct rcu_head *rcu)
{
	struct auditd_connection *ac = container_of(rcu, struct auditd_connection, rcu);
	put_pid(ac->pid);
	put_net(ac->net);
	kfree(ac);
}

// The wire form of a record: the header then the text and its NUL.  A
// daemon is told the text length in the header; listeners the full one.
struct sk_buff *audit_msg_skb(const struct audit_msg *m, bool full_length, gfp_t gfp)
{
	struct sk_buff *skb = nlmsg_new(unsigned(m->len + 1), gfp);
	if (!skb)
		return nullptr;
	struct nlmsghdr *nlh = __nlmsg_put(skb, 0, 0, m->type, int(m->len + 1), 0);
	memcpy(nlmsg_data(nlh), m->text, m->len + 1);
	nlh->nlmsg_len = full_length ? u32(NLMSG_HDRLEN + m->len + 1) : m->nlmsg_len;
	return skb;
}

void kauditd_rehold(struct audit_msg *m, int)
{
	enqueue(&audit_hold_queue, m);
}

void kauditd_retry(struct audit_msg *m, int)
{
	if (!audit_backlog_limit || audit_retry_queue.qlen < audit_backlog_limit) {
		enqueue(&audit_retry_queue, m);
		return;
	}
	kauditd_printk(m);
	audit_log_lost("kauditd retry queue overflow");
	free_msg(m);
}

// A copy for the read-only listeners of the initial namespace.
void kauditd_send_multicast(struct audit_msg *m)
{
	struct sock *sk = audit_get_sk(&init_net);
	if (!sk || !netlink_has_listeners(sk, AUDIT_NLGRP_READLOG))
		return;
	struct sk_buff *skb = audit_msg_skb(m, true, GFP_KERNEL);
	if (!skb)
		return;
	netlink_broadcast(sk, skb, 0, AUDIT_NLGRP_READLOG, GFP_KERNEL);
}

// Sends the records queued now (not those queued meanwhile) on q to the
// daemon's port; without a socket, or once the socket failed for good,
// each goes to the error hook.  The last negative result, else 0.
int kauditd_send_queue(struct sock *sk, u32 portid, struct msg_queue *q, unsigned int retry_limit,
		       void (*skb_hook)(struct audit_msg *), void (*err_hook)(struct audit_msg *, int))
{
	struct audit_msg *last;
	{
		ovrin::spin_lock_irqsave_guard guard(q->lock);
		last = list_empty(&q->head) ? nullptr : list_last_entry(&q->head, struct audit_msg, list);
	}
	if (!last)
		return 0;
	int rc = 0;
	unsigned int failed = 0;
	bool done = false;
	while (!done) {
		struct audit_msg *m = dequeue(q);
		if (!m)
			break;
		done = m == last;
		if (skb_hook)
			skb_hook(m);
		if (!sk) {
			if (err_hook)
				err_hook(m, -ECONNREFUSED);
			else
				free_msg(m);
			continue;
		}
		while (true) {
			struct sk_buff *skb = audit_msg_skb(m, false, GFP_KERNEL);
			rc = skb ? netlink_unicast(sk, skb, portid, 0) : -ENOMEM;
			if (rc >= 0) {
				failed = 0;
				free_msg(m);
				break;
			}
			if (++failed >= retry_limit || rc == -ECONNREFUSED || rc == -EPERM) {
				sk = nullptr;
				if (err_hook)
					err_hook(m, rc);
				else
					free_msg(m);
				if (rc == -EAGAIN)
					rc = 0;
				break;
			}
		}
	}
	return rc < 0 ? rc : 0;
}

int kauditd_thread(void *)
{
	while (!kthread_should_stop()) {
		kauditd_pass();
		wait_event_interruptible(kauditd_wait, READ_ONCE(audit_queue.qlen) != 0 || kthread_should_stop());
	}
	return 0;
}

__cold int audit_enable(char *str)
{
	long val;
	if (!strcasecmp(str, "off") || !strcmp(str, "0")) {
		val = AUDIT_OFF;
	} else if (!strcasecmp(str, "on") || !strcmp(str, "1")) {
		val = AUDIT_ON;
	} else {
		pr_err("audit: audit: invalid 'audit' parameter value (%s)\n", str);
		val = AUDIT_ON;
	}
	if (val == AUDIT_OFF)
		audit_initialized = AUDIT_UNINITIALIZED_DISABLED;
	int rc = audit_set_enabled(u32(val));
	if (rc)
		pr_err("audit: audit: error setting audit state (%d)\n", rc);
	audit_default = u32(val);
	pr_info("audit: %s\n", val ? "enabled (after initialization)" : "disabled (until reboot)");
	return 1;
}

} // namespace

__setup("audit=", audit_enable);

extern "C" __cold int audit_backlog_limit_set(char *str)
{
	u32 limit;
	pr_info("audit: audit_backlog_limit: ");
	if (kstrtouint(str, 0, &limit)) {
		pr_cont("using default of %u, unable to parse %s\n", audit_backlog_limit, str);
		return 1;
	}
	audit_backlog_limit = limit;
	pr_cont("%d\n", audit_backlog_limit);
	return 1;
}
__setup("audit_backlog_limit=", audit_backlog_limit_set);

extern "C" {

unsigned int audit_serial(void)
{
	unsigned long flags = arch_local_irq_save();
	unsigned int s = ++serial;
	arch_local_irq_restore(flags);
	return s;
}

bool auditd_test_task(struct task_struct *task)
{
	rcu_read_lock();
	struct auditd_connection *ac = READ_ONCE(auditd_conn);
	bool rc = ac && ac->pid == task_tgid(task);
	rcu_read_unlock();
	return rc;
}

void auditd_reset(const struct auditd_connection *ac)
{
	struct auditd_connection *old;
	{
		ovrin::spin_lock_irqsave_guard guard(auditd_conn_lock);
		old = auditd_conn;
		if (ac && ac != old)
			return;
		barrier();
		WRITE_ONCE(auditd_conn, nullptr);
	}
	if (old)
		call_rcu(&old->rcu, auditd_conn_free);
	// What waited for another try waits for the next daemon now.
	while (struct audit_msg *m = dequeue(&audit_retry_queue))
		kauditd_hold(m, -ECONNREFUSED);
}

int auditd_set(struct pid *pid, u32 portid, struct net *net)
{
	if (!pid || !net)
		return -EINVAL;
	auto *ac = static_cast<struct auditd_connection *>(kzalloc(sizeof(struct auditd_connection), GFP_KERNEL));
	if (!ac)
		return -ENOMEM;
	ac->pid = get_pid(pid);
	ac->portid = portid;
	ac->net = get_net(net);
	struct auditd_connection *old;
	{
		ovrin::spin_lock_irqsave_guard guard(auditd_conn_lock);
		old = auditd_conn;
		barrier();
		WRITE_ONCE(auditd_conn, ac);
	}
	if (old)
		call_rcu(&old->rcu, auditd_conn_free);
	return 0;
}

pid_t auditd_pid_vnr(void)
{
	rcu_read_lock();
	struct auditd_connection *ac = READ_ONCE(auditd_conn);
	pid_t pid = ac ? pid_vnr(ac->pid) : 0;
	rcu_read_unlock();
	return pid;
}

int auditd_send_unicast_skb(struct sk_buff *skb)
{
	struct sock *sk = nullptr;
	u32 portid = 0;
	struct net *net = nullptr;
	struct auditd_connection *ac;
	rcu_read_lock();
	ac = READ_ONCE(auditd_conn);
	if (ac) {
		net = get_net(ac->net);
		sk = audit_get_sk(net);
		portid = ac->portid;
	}
	rcu_read_unlock();
	if (!ac || !sk) {
		kfree_skb(skb);
		if (net)
			put_net(net);
		return -ECONNREFUSED;
	}
	int rc = netlink_unicast(sk, skb, portid, 0);
	put_net(net);
	if (rc == -ECONNREFUSED)
		auditd_reset(ac);
	return rc < 0 ? rc : 0;
}

void kauditd_wake(void)
{
	wake_up_interruptible(&kauditd_wait);
}

void audit_backlog_penalty(void)
{
	if (!audit_backlog_limit || READ_ONCE(audit_queue.qlen) <= audit_backlog_limit)
		return;
	wake_up_interruptible(&kauditd_wait);
	DEFINE_WAIT(wait);
	prepare_to_wait_exclusive(&audit_backlog_wait, &wait, TASK_UNINTERRUPTIBLE);
	schedule_timeout(long(audit_backlog_wait_time));
	finish_wait(&audit_backlog_wait, &wait);
}

void audit_ctl_lock(void)
{
	mutex_lock(&audit_cmd_mutex.lock);
	audit_cmd_mutex.owner = current;
}

void audit_ctl_unlock(void)
{
	audit_cmd_mutex.owner = nullptr;
	mutex_unlock(&audit_cmd_mutex.lock);
}

__cold void audit_panic(const char *message)
{
	switch (audit_failure) {
	case AUDIT_FAIL_SILENT:
		break;
	case AUDIT_FAIL_PRINTK:
		if (printk_ratelimit())
			pr_err("audit: %s\n", message);
		break;
	case AUDIT_FAIL_PANIC:
		panic("audit: %s\n", message);
		break;
	}
}

__cold void audit_log_lost(const char *message)
{
	atomic_inc(&audit_lost);
	bool report = audit_failure == AUDIT_FAIL_PANIC || !audit_rate_limit;
	if (!report) {
		unsigned long flags = arch_local_irq_save();
		if (time_after(jiffies, last_lost_report + HZ)) {
			last_lost_report = jiffies;
			report = true;
		}
		arch_local_irq_restore(flags);
	}
	if (report) {
		if (printk_ratelimit())
			pr_warn("audit: audit_lost=%u audit_rate_limit=%u audit_backlog_limit=%u\n",
				unsigned(atomic_read(&audit_lost)), audit_rate_limit, audit_backlog_limit);
		audit_panic(message);
	}
}

struct audit_buffer *audit_log_start(struct audit_context *ctx, gfp_t gfp_mask, int type)
{
	if (audit_initialized != AUDIT_INITIALIZED)
		return nullptr;
	if (!audit_filter(type, AUDIT_FILTER_EXCLUDE))
		return nullptr;

	// The daemon and the control path never wait on their own backlog.
	if (!(auditd_test_task(current) || ctl_owner_current())) {
		long stime = long(audit_backlog_wait_time);
		while (audit_backlog_limit && READ_ONCE(audit_queue.qlen) > audit_backlog_limit) {
			wake_up_interruptible(&kauditd_wait);
			if (gfpflags_allow_blocking(gfp_mask) && stime > 0) {
				DEFINE_WAIT(wait);
				prepare_to_wait_exclusive(&audit_backlog_wait, &wait, TASK_UNINTERRUPTIBLE);
				long left = schedule_timeout(stime);
				finish_wait(&audit_backlog_wait, &wait);
				audit_backlog_wait_time_actual += u32(stime - left);
				stime = left;
				continue;
			}
			if (rate_check() && printk_ratelimit())
				pr_warn("audit: audit_backlog=%d > audit_backlog_limit=%d\n", int(audit_queue.qlen),
					int(audit_backlog_limit));
			audit_log_lost("backlog limit exceeded");
			return nullptr;
		}
	}

	// Constructed objects are never cleared: no __GFP_ZERO either.
	gfp_mask &= ~__GFP_ZERO;
	auto *r = static_cast<struct audit_record *>(kmem_cache_alloc(audit_record_cache, gfp_mask));
	if (!r) {
		audit_log_lost("out of memory in audit_log_start");
		return nullptr;
	}
	struct audit_msg *m = &r->msg;
	struct audit_buffer *ab = &r->ab;
	INIT_LIST_HEAD(&m->list);
	m->type = type;
	m->nlmsg_len = 0;
	m->len = 0;
	m->size = AUDIT_BUFSIZ;
	m->text = r->text;
	r->text[0] = 0;
	ab->msg = m;
	ab->ctx = ctx;
	ab->gfp_mask = gfp_mask;

	audit_log_stamp(ab, ctx);
	return ab;
}

void audit_log_vformat(struct audit_buffer *ab, const char *fmt, va_list args)
{
	if (!ab)
		return;
	BUG_ON(!ab->msg);
	// Text without a conversion (the names of fields, fixed values) is
	// copied as it stands.
	if (!strchr(fmt, '%')) {
		append_text(ab, fmt);
		return;
	}
	size_t avail = room(ab);
	if (avail == 0) {
		avail = audit_expand(ab, AUDIT_BUFSIZ);
		if (!avail)
			return;
	}
	va_list args2;
	va_copy(args2, args);
	int len = vsnprintf(ab->msg->text + ab->msg->len, avail + 1, fmt, args);
	if (len > 0 && size_t(len) > avail) {
		size_t need = size_t(len) + 1 - avail;
		avail = audit_expand(ab, need > AUDIT_BUFSIZ ? need : AUDIT_BUFSIZ);
		if (!avail) {
			ab->msg->text[ab->msg->len] = 0;
			va_end(args2);
			return;
		}
		len = vsnprintf(ab->msg->text + ab->msg->len, avail + 1, fmt, args2);
	}
	va_end(args2);
	if (len > 0)
		ab->msg->len += size_t(len);
}

void audit_log_format(struct audit_buffer *ab, const char *fmt, ...)
{
	if (!ab)
		return;
	va_list args;
	va_start(args, fmt);
	audit_log_vformat(ab, fmt, args);
	va_end(args);
}

void audit_log_end(struct audit_buffer *ab)
{
	if (!ab)
		return;
	// The builder lives in the record: once queued, neither is ours.
	struct audit_msg *m = ab->msg;
	if (rate_check()) {
		// A daemon is told the text length alone.
		m->nlmsg_len = u32(m->len);
		enqueue(&audit_queue, m);
		// kauditd, once woken for the first record of an event, is off
		// the queue while it sends: the event's others need not wake it.
		if (waitqueue_active(&kauditd_wait))
			wake_up_interruptible(&kauditd_wait);
	} else {
		audit_log_lost("rate limit exceeded");
		free_msg(m);
	}
}

void audit_log(struct audit_context *ctx, gfp_t gfp_mask, int type, const char *fmt, ...)
{
	struct audit_buffer *ab = audit_log_start(ctx, gfp_mask, type);
	if (!ab)
		return;
	va_list args;
	va_start(args, fmt);
	audit_log_vformat(ab, fmt, args);
	va_end(args);
	audit_log_end(ab);
}

void audit_log_n_hex(struct audit_buffer *ab, const unsigned char *buf, size_t len)
{
	static const char hex[] = "0123456789ABCDEF";
	if (!ab)
		return;
	size_t avail = room(ab);
	if (2 * len >= avail) {
		avail = audit_expand(ab, AUDIT_BUFSIZ * ((2 * len - avail) / AUDIT_BUFSIZ + 1));
		if (!avail)
			return;
	}
	char *p = ab->msg->text + ab->msg->len;
	for (size_t i = 0; i < len; i++) {
		*p++ = hex[buf[i] >> 4];
		*p++ = hex[buf[i] & 0xf];
	}
	*p = 0;
	ab->msg->len += 2 * len;
}

bool audit_string_contains_control(const char *string, size_t len)
{
	// One unsigned comparison for the range 0x21-0x7e.
	const unsigned char *p = reinterpret_cast<const unsigned char *>(string), *end = p + len;
	for (; p < end; p++)
		if (unsigned(*p - 0x21) > 0x7e - 0x21 || *p == '"')
			return true;
	return false;
}

void audit_log_n_untrustedstring(struct audit_buffer *ab, const char *string, size_t len)
{
	if (audit_string_contains_control(string, len))
		audit_log_n_hex(ab, reinterpret_cast<const unsigned char *>(string), len);
	else
		audit_log_n_string(ab, string, len);
}

void audit_log_untrustedstring(struct audit_buffer *ab, const char *string)
{
	audit_log_n_untrustedstring(ab, string, strlen(string));
}

void audit_log_d_path(struct audit_buffer *ab, const char *prefix, const struct path *path)
{
	if (!ab)
		return;
	if (prefix)
		append_text(ab, prefix);
	char *buf = static_cast<char *>(kmalloc(4107, ab->gfp_mask));
	if (!buf) {
		audit_log_format(ab, "\"<no_memory>\"");
		return;
	}
	char *p = d_path(path, buf, 4107 - 11);
	if (IS_ERR(p))
		audit_log_format(ab, "\"<too_long>\"");
	else
		audit_log_untrustedstring(ab, p);
	kfree(buf);
}

void audit_log_key(struct audit_buffer *ab, const char *key)
{
	if (!key) {
		audit_log_literal(ab, " key=(null)");
		return;
	}
	audit_log_literal(ab, " key=");
	audit_log_untrustedstring(ab, key);
}

int audit_log_task_context(struct audit_buffer *ab)
{
	u32 sid;
	security_task_getsecid(current, &sid);
	if (!sid)
		return 0;
	char *ctx = nullptr;
	u32 len;
	int error = security_secid_to_secctx(sid, &ctx, &len);
	if (error) {
		// An id the module no longer knows has no context to give.
		if (error == -EINVAL)
			return 0;
		audit_panic("error in audit_log_task_context");
		return error;
	}
	audit_log_literal(ab, " subj=");
	audit_log_text(ab, ctx, len);
	security_release_secctx(ctx, len);
	return 0;
}

u32 audit_queue_len(void)
{
	return READ_ONCE(audit_queue.qlen);
}

void kauditd_pass(void)
{
	struct sock *sk = nullptr;
	u32 portid = 0;
	struct net *net = nullptr;
	struct auditd_connection *ac;
	rcu_read_lock();
	ac = READ_ONCE(auditd_conn);
	if (ac) {
		net = get_net(ac->net);
		sk = audit_get_sk(net);
		portid = ac->portid;
	}
	rcu_read_unlock();

	if (ac) {
		// What waited for a daemon goes first, then earlier failures.
		if (kauditd_send_queue(sk, portid, &audit_hold_queue, 5, nullptr, kauditd_rehold) < 0 ||
		    kauditd_send_queue(sk, portid, &audit_retry_queue, 5, nullptr, kauditd_hold) < 0) {
			auditd_reset(ac);
			sk = nullptr;
		}
	}
	int rc = kauditd_send_queue(sk, portid, &audit_queue, 1, kauditd_send_multicast,
				    sk ? kauditd_retry : kauditd_hold);
	if (ac && sk && rc < 0)
		auditd_reset(ac);
	if (net)
		put_net(net);
	wake_up(&audit_backlog_wait);
}

void audit_records_init(void)
{
	if (audit_record_cache)
		return;
	audit_record_cache =
		kmem_cache_create("audit_record", sizeof(struct audit_record), 0, SLAB_PANIC, audit_record_ctor);
	spin_lock_init(&audit_queue.lock);
	spin_lock_init(&audit_retry_queue.lock);
	spin_lock_init(&audit_hold_queue.lock);
	spin_lock_init(&auditd_conn_lock);
	mutex_init(&audit_cmd_mutex.lock);
	audit_cmd_mutex.owner = nullptr;
}

void audit_rate_window_reset(void)
{
	rate_window_start = jiffies;
	rate_messages = 0;
}

int audit_init(void)
{
	if (audit_initialized == AUDIT_UNINITIALIZED_DISABLED)
		return 0;
	audit_records_init();
	audit_classes_init();
	pr_info("audit: initializing netlink subsys (%s)\n", audit_default ? "enabled" : "disabled");
	if (audit_netlink_init())
		panic("audit: cannot initialize netlink socket\n");
	audit_initialized = AUDIT_INITIALIZED;
	kauditd_task = kthread_run(kauditd_thread, nullptr, "kauditd");
	if (IS_ERR(kauditd_task)) {
		int err = int(PTR_ERR(kauditd_task));
		panic("audit: failed to start the kauditd thread (%d)\n", err);
	}
	audit_log(nullptr, GFP_KERNEL, AUDIT_REC_KERNEL_STATE, "state=initialized audit_enabled=%u res=1",
		  audit_enabled);
	return 0;
}

} // extern "C"

postcore_initcall(audit_init);

extern "C" {

const char *audit_msg_text(const struct audit_msg *m)
{
	return m->text;
}

u32 audit_msg_nlmsg_len(const struct audit_msg *m)
{
	return m->nlmsg_len;
}

int audit_msg_type(const struct audit_msg *m)
{
	return m->type;
}

struct audit_msg *audit_queue_take(void)
{
	return dequeue(&audit_queue);
}

void audit_msg_free(struct audit_msg *m)
{
	free_msg(m);
}

const char *audit_buffer_text(const struct audit_buffer *ab)
{
	return ab && ab->msg ? ab->msg->text : nullptr;
}

size_t audit_buffer_room(const struct audit_buffer *ab)
{
	return ab && ab->msg ? room(ab) : 0;
}

char *audit_buffer_grow(struct audit_buffer *ab, size_t n)
{
	if (!ab || !ab->msg)
		return nullptr;
	size_t avail = room(ab);
	if (avail < n && audit_expand(ab, n - avail > AUDIT_BUFSIZ ? n - avail : AUDIT_BUFSIZ) < n)
		return nullptr;
	return ab->msg->text + ab->msg->len;
}

u32 audit_hold_queue_len(void)
{
	return READ_ONCE(audit_hold_queue.qlen);
}

void audit_hold_queue_purge(void)
{
	while (struct audit_msg *m = dequeue(&audit_hold_queue))
		free_msg(m);
}

} // extern "C"
