// Audit records: building one (start, appends, end), the backlog and rate
// limits that bound them, lost records and the failure mode, and their
// delivery by kauditd.  No netlink exists yet, so no daemon can register:
// kauditd prints each record as "audit: type=%d %s" and, when auditing is
// on by default, keeps it on the hold queue for a daemon to come.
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
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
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

// One record: its type, the text length a daemon is told, and the text
// with room to grow (always NUL-terminated past the counted text).
struct audit_msg {
	struct list_head list;
	int type;
	u32 nlmsg_len;
	size_t len;  // text used
	size_t size; // text room, the NUL included
	char *text;
};

struct audit_buffer {
	struct audit_msg *msg;
	struct audit_context *ctx;
	gfp_t gfp_mask;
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

constinit struct kmem_cache *audit_buffer_cache;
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

void free_msg(struct audit_msg *m)
{
	if (!m)
		return;
	kfree(m->text);
	kfree(m);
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
size_t audit_expand(struct audit_buffer *ab, size_t extra)
{
	char *text = static_cast<char *>(krealloc(ab->msg->text, ab->msg->size + extra, ab->gfp_mask));
	if (!text) {
		audit_log_lost("out of memory in audit_expand");
		return 0;
	}
	ab->msg->text = text;
	ab->msg->size += extra;
	return room(ab);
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

// Takes the records queued now (not those queued meanwhile) off q.
void send_queue(struct msg_queue *q)
{
	struct audit_msg *last;
	{
		ovrin::spin_lock_irqsave_guard guard(q->lock);
		last = list_empty(&q->head) ? nullptr : list_last_entry(&q->head, struct audit_msg, list);
	}
	if (!last)
		return;
	struct audit_msg *m;
	do {
		m = dequeue(q);
		if (!m)
			break;
		// No daemon socket: every record goes to the error hook.
		bool was_last = m == last;
		kauditd_hold(m, -ECONNREFUSED);
		if (was_last)
			break;
	} while (true);
}

int kauditd_thread(void *)
{
	while (!kthread_should_stop()) {
		kauditd_pass();
		wait_event_interruptible(kauditd_wait, READ_ONCE(audit_queue.qlen) != 0 || kthread_should_stop());
	}
	return 0;
}

int audit_enable(char *str)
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

extern "C" int audit_backlog_limit_set(char *str)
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

bool auditd_test_task(struct task_struct *)
{
	return false;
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

int audit_set_enabled(u32 state)
{
	if (state > AUDIT_LOCKED)
		return -EINVAL;
	if (audit_enabled == AUDIT_LOCKED)
		return -EPERM;
	audit_enabled = state;
	if (state)
		audit_ever_enabled = true;
	return 0;
}

void audit_panic(const char *message)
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

void audit_log_lost(const char *message)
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
	if (!audit_filter_type(type, AUDIT_FILTER_EXCLUDE))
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

	auto *ab = static_cast<struct audit_buffer *>(kmem_cache_alloc(audit_buffer_cache, gfp_mask));
	auto *m = static_cast<struct audit_msg *>(kzalloc(sizeof(struct audit_msg), gfp_mask));
	char *text = static_cast<char *>(kmalloc(AUDIT_BUFSIZ + 1, gfp_mask));
	if (!ab || !m || !text) {
		kfree(text);
		kfree(m);
		if (ab)
			kmem_cache_free(audit_buffer_cache, ab);
		audit_log_lost("out of memory in audit_log_start");
		return nullptr;
	}
	text[0] = 0;
	m->type = type;
	m->text = text;
	m->size = AUDIT_BUFSIZ + 1;
	ab->msg = m;
	ab->ctx = ctx;
	ab->gfp_mask = gfp_mask;

	struct timespec64 t;
	unsigned int s;
	if (!ctx || !auditsc_get_stamp(ctx, &t, &s)) {
		ktime_get_coarse_real_ts64(&t);
		s = audit_serial();
	}
	audit_log_format(ab, "audit(%llu.%03lu:%u): ", (unsigned long long)t.tv_sec,
			 (unsigned long)(t.tv_nsec / 1000000), s);
	return ab;
}

void audit_log_vformat(struct audit_buffer *ab, const char *fmt, va_list args)
{
	if (!ab)
		return;
	BUG_ON(!ab->msg);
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
	if (rate_check()) {
		struct audit_msg *m = ab->msg;
		ab->msg = nullptr;
		// A daemon is told the text length alone.
		m->nlmsg_len = u32(m->len);
		enqueue(&audit_queue, m);
		wake_up_interruptible(&kauditd_wait);
	} else {
		audit_log_lost("rate limit exceeded");
	}
	free_msg(ab->msg);
	kmem_cache_free(audit_buffer_cache, ab);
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

void audit_log_n_string(struct audit_buffer *ab, const char *string, size_t len)
{
	if (!ab)
		return;
	size_t avail = room(ab);
	if (len + 2 > avail) {
		avail = audit_expand(ab, len + 3);
		if (!avail)
			return;
	}
	char *p = ab->msg->text + ab->msg->len;
	*p++ = '"';
	memcpy(p, string, len);
	p += len;
	*p++ = '"';
	*p = 0;
	ab->msg->len += len + 2;
}

bool audit_string_contains_control(const char *string, size_t len)
{
	for (size_t i = 0; i < len; i++) {
		unsigned char c = static_cast<unsigned char>(string[i]);
		if (c == '"' || c < 0x21 || c > 0x7e)
			return true;
	}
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
		audit_log_format(ab, "%s", prefix);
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
	audit_log_format(ab, " key=");
	if (key)
		audit_log_untrustedstring(ab, key);
	else
		audit_log_format(ab, "(null)");
}

// No module gives tasks security contexts yet: nothing to append.
int audit_log_task_context(struct audit_buffer *)
{
	return 0;
}

u32 audit_queue_len(void)
{
	return READ_ONCE(audit_queue.qlen);
}

void kauditd_pass(void)
{
	// No daemon can register without netlink: the hold and retry
	// queues only ever wait for one.
	send_queue(&audit_queue);
	wake_up(&audit_backlog_wait);
}

void audit_records_init(void)
{
	if (audit_buffer_cache)
		return;
	audit_buffer_cache = kmem_cache_create("audit_buffer", sizeof(struct audit_buffer), 0, SLAB_PANIC, nullptr);
	spin_lock_init(&audit_queue.lock);
	spin_lock_init(&audit_retry_queue.lock);
	spin_lock_init(&audit_hold_queue.lock);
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
	pr_info("audit: initializing netlink subsys (%s)\n", audit_default ? "enabled" : "disabled");
	audit_initialized = AUDIT_INITIALIZED;
	kauditd_task = kthread_run(kauditd_thread, nullptr, "kauditd");
	if (IS_ERR(kauditd_task)) {
		int err = int(PTR_ERR(kauditd_task));
		panic("audit: failed to start the kauditd thread (%d)\n", err);
	}
	audit_log(nullptr, GFP_KERNEL, AUDIT_REC_KERNEL_STATE, "state=initialized audit_enabled=%u res=1", audit_enabled);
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
