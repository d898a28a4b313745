// Audit's control protocol over netlink: who may send what, the status
// block and its changes, the daemon's registration, user messages, the
// feature bits, the caller's terminal auditing, who last signalled the
// daemon, the rule and tree requests, and the replies, which threads of
// their own send once the request's datagram has been handled.
#include <ovrin/audit.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/irqflags.h>
#include <ovrin/kthread.h>
#include <ovrin/limits.h>
#include <ovrin/mm_struct.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netlink.h>
#include <ovrin/pid.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/skbuff.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <ovrin/tty.h>
#include <uapi/ovrin/audit.h>
#include <uapi/ovrin/netlink.h>

#include "audit_internal.h"

extern "C" {
constinit struct audit_features af = {
	.vers = AUDIT_FEATURE_VERSION,
	.mask = 0xffffffffU,
	.features = 0,
	.lock = 0,
};
constinit pid_t audit_sig_pid = -1;
constinit u32 audit_sig_uid = 0xffffffffU;
constinit u32 audit_sig_sid = 0;
}

namespace {

// The control lock for a scope: no way out of it leaves the lock held.
class audit_ctl_guard {
public:
	audit_ctl_guard() { audit_ctl_lock(); }
	~audit_ctl_guard() { audit_ctl_unlock(); }
	audit_ctl_guard(const audit_ctl_guard &) = delete;
	audit_ctl_guard &operator=(const audit_ctl_guard &) = delete;
};

constexpr const char *audit_feature_names[] = {"only_unset_loginuid", "loginuid_immutable"};

// One reply on its way to the requester.
struct audit_reply {
	u32 portid;
	struct net *net;
	struct sk_buff *skb;
};

// The control requests: the status, rules, trees, terminal and features.
bool is_control(u16 type)
{
	return type == AUDIT_REQ_GET_STATUS || type == AUDIT_REQ_SET_STATUS ||
	       (type >= AUDIT_REQ_SIGNAL_INFO && type <= AUDIT_REQ_GET_FEATURE);
}

bool is_user_msg(u16 type)
{
	return type == AUDIT_REQ_USER || (type >= AUDIT_FIRST_USER_MSG && type <= AUDIT_LAST_USER_MSG) ||
	       (type >= AUDIT_FIRST_USER_MSG2 && type <= AUDIT_LAST_USER_MSG2);
}

int audit_netlink_ok(struct sk_buff *skb, u16 msg_type)
{
	// Only the initial user namespace's tasks speak to audit.
	if (current_user_ns() != &init_user_ns)
		return -ECONNREFUSED;
	if (msg_type == AUDIT_REQ_OLD_LIST || msg_type == AUDIT_REQ_OLD_ADD || msg_type == AUDIT_REQ_OLD_DEL)
		return -EOPNOTSUPP;
	if (is_control(msg_type)) {
		if (task_active_pid_ns(current) != &init_pid_ns)
			return -EPERM;
		if (!netlink_capable(skb, CAP_AUDIT_CONTROL))
			return -EPERM;
		return 0;
	}
	if (is_user_msg(msg_type))
		return netlink_capable(skb, CAP_AUDIT_WRITE) ? 0 : -EPERM;
	return -EINVAL;
}

const char *current_tty_name()
{
	struct tty_struct *tty = current->signal ? current->signal->tty : nullptr;
	return tty ? tty->name : "(none)";
}

struct audit_buffer *audit_log_common_recv_msg(struct audit_context *ctx, u16 msg_type)
{
	if (!audit_enabled && msg_type != AUDIT_REC_USER_AVC)
		return nullptr;
	struct audit_buffer *ab = audit_log_start(ctx, GFP_KERNEL, msg_type);
	if (!ab)
		return nullptr;
	audit_log_format(ab, "pid=%d uid=%u ", task_tgid_vnr(current), from_kuid(&init_user_ns, current_uid()));
	audit_log_session_info(ab);
	audit_log_task_context(ab);
	return ab;
}

// Applies new to *setting under the configuration rule: refused while
// locked, recorded while auditing is on.
int audit_do_config_change(const char *name, u32 *setting, u32 new_value)
{
	u32 old = *setting;
	u32 state = audit_enabled;
	int rc = 0;
	bool allow = true;
	if (state != AUDIT_OFF) {
		rc = audit_log_config_change(name, new_value, old, state == AUDIT_LOCKED ? 0 : 1);
		if (rc)
			allow = false;
	}
	if (state == AUDIT_LOCKED) {
		allow = false;
		rc = -EPERM;
	}
	if (allow)
		*setting = new_value;
	return rc;
}

void audit_log_feature_change(int which, u32 old_feature, u32 new_feature, u32 old_lock, u32 new_lock, int res)
{
	if (audit_enabled == AUDIT_OFF)
		return;
	struct audit_buffer *ab = audit_log_start(audit_context(), GFP_KERNEL, AUDIT_REC_FEATURE_CHANGE);
	if (!ab)
		return;
	audit_log_task_info(ab);
	audit_log_format(ab, " feature=%s old=%u new=%u old_lock=%u new_lock=%u res=%d", audit_feature_names[which],
			 !!old_feature, !!new_feature, !!old_lock, !!new_lock, res);
	audit_log_end(ab);
}

int audit_set_feature(const struct audit_features *uaf)
{
	// A locked bit changes nothing of the whole request.
	for (int i = 0; i <= AUDIT_LAST_FEATURE; i++) {
		u32 feature = 1U << i;
		if (!(feature & uaf->mask))
			continue;
		u32 old_feature = af.features & feature;
		u32 new_feature = uaf->features & feature;
		u32 old_lock = af.lock & feature;
		u32 new_lock = (uaf->lock | af.lock) & feature;
		if (old_lock && new_feature != old_feature) {
			audit_log_feature_change(i, old_feature, new_feature, old_lock, new_lock, 0);
			return -EPERM;
		}
	}
	for (int i = 0; i <= AUDIT_LAST_FEATURE; i++) {
		u32 feature = 1U << i;
		if (!(feature & uaf->mask))
			continue;
		u32 old_feature = af.features & feature;
		u32 new_feature = uaf->features & feature;
		u32 old_lock = af.lock & feature;
		u32 new_lock = (uaf->lock | af.lock) & feature;
		if (new_feature != old_feature)
			audit_log_feature_change(i, old_feature, new_feature, old_lock, new_lock, 1);
		if (new_feature)
			af.features |= feature;
		else
			af.features &= ~feature;
		af.lock |= new_lock;
	}
	return 0;
}

// Sends the daemon a probe: a dead one is found before a new one is let in.
int audit_replace(struct pid *pid)
{
	pid_t pvnr = pid_vnr(pid);
	struct sk_buff *skb = audit_make_reply(0, AUDIT_REC_DAEMON_PROBE, 0, 0, &pvnr, sizeof pvnr);
	if (!skb)
		return -ENOMEM;
	return auditd_send_unicast_skb(skb);
}

int audit_set_daemon(struct sk_buff *skb, const struct nlmsghdr *nlh, u32 new_pid, bool *ack)
{
	struct pid *req_pid = task_tgid(current);
	if (new_pid && new_pid != u32(pid_vnr(req_pid)))
		return -EINVAL;
	audit_replace(req_pid);
	pid_t auditd_pid = auditd_pid_vnr();
	if (auditd_pid) {
		if (new_pid) {
			audit_log_config_change("audit_pid", new_pid, u32(auditd_pid), 0);
			return -EEXIST;
		}
		if (pid_vnr(req_pid) != auditd_pid) {
			audit_log_config_change("audit_pid", new_pid, u32(auditd_pid), 0);
			return -EACCES;
		}
	}
	if (new_pid) {
		int err = auditd_set(req_pid, NETLINK_CB(skb).portid, sock_net(NETLINK_CB(skb).sk));
		if (!err && *ack) {
			// The daemon hears it is registered before any record.
			netlink_ack(skb, const_cast<struct nlmsghdr *>(nlh), 0, nullptr);
			*ack = false;
		}
		if (audit_enabled != AUDIT_OFF)
			audit_log_config_change("audit_pid", new_pid, u32(auditd_pid), !err);
		if (err)
			return err;
		kauditd_wake();
		return 0;
	}
	if (audit_enabled != AUDIT_OFF)
		audit_log_config_change("audit_pid", new_pid, u32(auditd_pid), 1);
	auditd_reset(nullptr);
	return 0;
}

int audit_set_status(struct sk_buff *skb, const struct nlmsghdr *nlh, const void *data, u32 data_len, bool *ack)
{
	struct audit_status s = {};
	memcpy(&s, data, data_len < sizeof s ? data_len : sizeof s);
	int err;
	if (s.mask & AUDIT_STATUS_ENABLED) {
		err = audit_set_enabled(s.enabled);
		if (err < 0)
			return err;
	}
	if (s.mask & AUDIT_STATUS_FAILURE) {
		if (s.failure > AUDIT_FAIL_PANIC)
			return -EINVAL;
		err = audit_do_config_change("audit_failure", &audit_failure, s.failure);
		if (err < 0)
			return err;
	}
	if (s.mask & AUDIT_STATUS_PID) {
		err = audit_set_daemon(skb, nlh, s.pid, ack);
		if (err < 0)
			return err;
	}
	if (s.mask & AUDIT_STATUS_RATE_LIMIT) {
		err = audit_do_config_change("audit_rate_limit", &audit_rate_limit, s.rate_limit);
		if (err < 0)
			return err;
	}
	if (s.mask & AUDIT_STATUS_BACKLOG_LIMIT) {
		err = audit_do_config_change("audit_backlog_limit", &audit_backlog_limit, s.backlog_limit);
		if (err < 0)
			return err;
	}
	if (s.mask & AUDIT_STATUS_BACKLOG_WAIT_TIME) {
		if (nlh->nlmsg_len < sizeof(struct audit_status) || s.backlog_wait_time > AUDIT_BACKLOG_WAIT_TIME_MAX)
			return -EINVAL;
		err = audit_do_config_change("audit_backlog_wait_time", &audit_backlog_wait_time, s.backlog_wait_time);
		if (err < 0)
			return err;
	}
	if (s.mask == AUDIT_STATUS_LOST) {
		u32 lost = u32(atomic_xchg(&audit_lost, 0));
		audit_log_config_change("lost", 0, lost, 1);
		return int(lost);
	}
	if (s.mask == AUDIT_STATUS_BACKLOG_WAIT_TIME_ACTUAL) {
		u32 actual = xchg(&audit_backlog_wait_time_actual, 0U);
		audit_log_config_change("backlog_wait_time_actual", 0, actual, 1);
		return int(actual);
	}
	return 0;
}

int audit_user_msg(struct sk_buff *skb, u16 msg_type, char *data, u32 data_len)
{
	if (!audit_enabled && msg_type != AUDIT_REC_USER_AVC)
		return 0;
	if (data_len < 2)
		return -EINVAL;
	if (!audit_filter(msg_type, AUDIT_FILTER_USER))
		return 0;
	if (msg_type == AUDIT_REC_USER_TTY) {
		int err = tty_audit_push();
		if (err)
			return err;
	}
	(void)skb;
	struct audit_buffer *ab = audit_log_common_recv_msg(nullptr, msg_type);
	if (msg_type != AUDIT_REC_USER_TTY) {
		// The text ends where the message does, whatever it holds.
		data[data_len - 1] = '\0';
		audit_log_format(ab, " msg='%.*s'", 8560, data);
	} else {
		size_t len = data_len;
		if (data[len - 1] == '\0')
			len--;
		audit_log_literal(ab, " data=");
		audit_log_n_untrustedstring(ab, data, len);
	}
	audit_log_end(ab);
	return 0;
}

int audit_tty_set(const void *data, u32 data_len)
{
	struct audit_tty_status s = {};
	memcpy(&s, data, data_len < sizeof s ? data_len : sizeof s);
	unsigned int old;
	int err = 0;
	if ((s.enabled != 0 && s.enabled != 1) || (s.log_passwd != 0 && s.log_passwd != 1)) {
		err = -EINVAL;
		old = READ_ONCE(current->signal->audit_tty);
	} else {
		old = xchg(&current->signal->audit_tty, s.enabled | (s.log_passwd ? 2U : 0U));
	}
	struct audit_buffer *ab = audit_log_common_recv_msg(audit_context(), AUDIT_REC_CONFIG_CHANGE);
	audit_log_format(ab, " op=tty_set old-enabled=%d new-enabled=%d old-log_passwd=%d new-log_passwd=%d res=%d",
			 int(old & 1), int(s.enabled), int(!!(old & 2)), int(s.log_passwd), !err);
	audit_log_end(ab);
	return err;
}

int audit_rule_request(struct sk_buff *skb, const struct nlmsghdr *nlh, void *data, u32 data_len)
{
	u16 type = nlh->nlmsg_type;
	if (data_len < sizeof(struct audit_rule_data))
		return -EINVAL;
	if (audit_enabled == AUDIT_LOCKED) {
		struct audit_buffer *ab = audit_log_common_recv_msg(audit_context(), AUDIT_REC_CONFIG_CHANGE);
		audit_log_format(ab, " op=%s audit_enabled=%d res=0",
				 type == AUDIT_REQ_ADD_RULE ? "add_rule" : "remove_rule", int(audit_enabled));
		audit_log_end(ab);
		return -EPERM;
	}
	(void)skb;
	return audit_rule_change(type, nlh->nlmsg_seq, data, data_len);
}

int audit_make_equiv(void *data, u32 data_len)
{
	if (data_len < 2 * sizeof(u32))
		return -EINVAL;
	u32 sizes[2];
	memcpy(sizes, data, sizeof sizes);
	void *bufp = static_cast<char *>(data) + sizeof sizes;
	size_t remaining = data_len - sizeof sizes;
	char *old = audit_unpack_string(&bufp, &remaining, sizes[0]);
	if (IS_ERR(old))
		return int(PTR_ERR(old));
	char *nw = audit_unpack_string(&bufp, &remaining, sizes[1]);
	if (IS_ERR(nw)) {
		kfree(old);
		return int(PTR_ERR(nw));
	}
	int err = audit_tag_tree(old, nw);
	struct audit_buffer *ab = audit_log_common_recv_msg(audit_context(), AUDIT_REC_CONFIG_CHANGE);
	audit_log_literal(ab, " op=make_equiv old=");
	audit_log_untrustedstring(ab, old);
	audit_log_literal(ab, " new=");
	audit_log_untrustedstring(ab, nw);
	audit_log_format(ab, " res=%d", !err);
	audit_log_end(ab);
	kfree(old);
	kfree(nw);
	return err;
}

int audit_signal_info_reply(struct sk_buff *skb, u32 seq)
{
	char *ctx = nullptr;
	u32 ctx_len = 0;
	if (audit_sig_sid) {
		int err = security_secid_to_secctx(audit_sig_sid, &ctx, &ctx_len);
		if (err)
			return err;
	}
	size_t len = sizeof(struct audit_sig_info) + ctx_len;
	auto *sig_data = static_cast<struct audit_sig_info *>(kmalloc(len, GFP_KERNEL));
	if (!sig_data) {
		if (ctx)
			security_release_secctx(ctx, ctx_len);
		return -ENOMEM;
	}
	sig_data->uid = audit_sig_uid;
	sig_data->pid = audit_sig_pid;
	if (ctx) {
		memcpy(sig_data->ctx, ctx, ctx_len);
		security_release_secctx(ctx, ctx_len);
	}
	int err = audit_send_reply(skb, seq, AUDIT_REQ_SIGNAL_INFO, sig_data, len);
	kfree(sig_data);
	return err;
}

int audit_send_reply_thread(void *arg)
{
	auto *reply = static_cast<struct audit_reply *>(arg);
	// Waits until the request's whole datagram has been handled.
	audit_ctl_lock();
	audit_ctl_unlock();
	netlink_unicast(audit_get_sk(reply->net), reply->skb, reply->portid, 0);
	reply->skb = nullptr;
	put_net(reply->net);
	kfree(reply);
	return 0;
}

} // namespace

extern "C" {

int audit_log_config_change(const char *function_name, u32 new_value, u32 old_value, int allow_changes)
{
	struct audit_buffer *ab = audit_log_start(audit_context(), GFP_KERNEL, AUDIT_REC_CONFIG_CHANGE);
	if (!ab)
		return 0;
	audit_log_format(ab, "op=set %s=%u old=%u ", function_name, new_value, old_value);
	audit_log_session_info(ab);
	int rc = audit_log_task_context(ab);
	if (rc)
		allow_changes = 0;
	audit_log_format(ab, " res=%d", allow_changes);
	audit_log_end(ab);
	return rc;
}

void audit_log_session_info(struct audit_buffer *ab)
{
	audit_log_format(ab, "auid=%u ses=%u", audit_get_loginuid(current), audit_get_sessionid(current));
}

int audit_set_enabled(u32 state)
{
	if (state > AUDIT_LOCKED)
		return -EINVAL;
	int rc = audit_do_config_change("audit_enabled", &audit_enabled, state);
	if (!rc)
		audit_ever_enabled |= !!state;
	return rc;
}

struct sk_buff *audit_make_reply(int seq, int type, int done, int multi, const void *payload, int size)
{
	int flags = multi ? NLM_F_MULTI : 0;
	int t = done ? NLMSG_DONE : type;
	struct sk_buff *skb = nlmsg_new(unsigned(size), GFP_KERNEL);
	if (!skb)
		return nullptr;
	struct nlmsghdr *nlh = nlmsg_put(skb, 0, u32(seq), t, size, flags);
	if (!nlh) {
		kfree_skb(skb);
		return nullptr;
	}
	if (size)
		memcpy(nlmsg_data(nlh), payload, size_t(size));
	return skb;
}

int audit_send_reply(struct sk_buff *request_skb, int seq, int type, const void *payload, int size)
{
	auto *reply = static_cast<struct audit_reply *>(kzalloc(sizeof(struct audit_reply), GFP_KERNEL));
	if (!reply)
		return -ENOMEM;
	reply->skb = audit_make_reply(seq, type, 0, 0, payload, size);
	if (!reply->skb) {
		kfree(reply);
		return -ENOMEM;
	}
	reply->net = get_net(sock_net(NETLINK_CB(request_skb).sk));
	reply->portid = NETLINK_CB(request_skb).portid;
	struct task_struct *tsk = kthread_run(audit_send_reply_thread, reply, "audit_send_reply");
	if (IS_ERR(tsk)) {
		kfree_skb(reply->skb);
		put_net(reply->net);
		kfree(reply);
		return int(PTR_ERR(tsk));
	}
	return 0;
}

int audit_send_list_thread(void *arg)
{
	auto *dest = static_cast<struct audit_netlink_list *>(arg);
	audit_ctl_lock();
	audit_ctl_unlock();
	struct sock *sk = audit_get_sk(dest->net);
	while (struct sk_buff *skb = skb_dequeue(&dest->q))
		netlink_unicast(sk, skb, dest->portid, 0);
	put_net(dest->net);
	kfree(dest);
	return 0;
}

int audit_receive_msg(struct sk_buff *skb, struct nlmsghdr *nlh, bool *ack)
{
	u16 msg_type = nlh->nlmsg_type;
	int err = audit_netlink_ok(skb, msg_type);
	if (err)
		return err;
	void *data = nlmsg_data(nlh);
	u32 data_len = u32(nlmsg_len(nlh));
	u32 seq = nlh->nlmsg_seq;

	switch (msg_type) {
	case AUDIT_REQ_GET_STATUS: {
		struct audit_status s = {};
		s.enabled = audit_enabled;
		s.failure = audit_failure;
		s.pid = u32(auditd_pid_vnr());
		s.rate_limit = audit_rate_limit;
		s.backlog_limit = audit_backlog_limit;
		s.lost = u32(atomic_read(&audit_lost));
		s.backlog = audit_queue_len();
		s.feature_bitmap = AUDIT_FEATURE_BITMAP_ALL;
		s.backlog_wait_time = audit_backlog_wait_time;
		s.backlog_wait_time_actual = audit_backlog_wait_time_actual;
		return audit_send_reply(skb, int(seq), AUDIT_REQ_GET_STATUS, &s, sizeof s);
	}
	case AUDIT_REQ_SET_STATUS:
		return audit_set_status(skb, nlh, data, data_len, ack);
	case AUDIT_REQ_GET_FEATURE:
		return audit_send_reply(skb, int(seq), AUDIT_REQ_GET_FEATURE, &af, sizeof af);
	case AUDIT_REQ_SET_FEATURE: {
		if (data_len < sizeof(struct audit_features))
			return -EINVAL;
		struct audit_features uaf;
		memcpy(&uaf, data, sizeof uaf);
		return audit_set_feature(&uaf);
	}
	case AUDIT_REQ_ADD_RULE:
	case AUDIT_REQ_DEL_RULE:
		return audit_rule_request(skb, nlh, data, data_len);
	case AUDIT_REQ_LIST_RULES:
		return audit_list_rules_send(skb, int(seq));
	case AUDIT_REQ_TRIM: {
		audit_trim_trees();
		struct audit_buffer *ab = audit_log_common_recv_msg(audit_context(), AUDIT_REC_CONFIG_CHANGE);
		audit_log_literal(ab, " op=trim res=1");
		audit_log_end(ab);
		return 0;
	}
	case AUDIT_REQ_MAKE_EQUIV:
		return audit_make_equiv(data, data_len);
	case AUDIT_REQ_SIGNAL_INFO:
		return audit_signal_info_reply(skb, seq);
	case AUDIT_REQ_TTY_GET: {
		unsigned int t = READ_ONCE(current->signal->audit_tty);
		struct audit_tty_status s = {.enabled = t & 1, .log_passwd = (t & 2) ? 1U : 0U};
		return audit_send_reply(skb, int(seq), AUDIT_REQ_TTY_GET, &s, sizeof s);
	}
	case AUDIT_REQ_TTY_SET:
		return audit_tty_set(data, data_len);
	default:
		// audit_netlink_ok let only user messages through to here.
		return audit_user_msg(skb, msg_type, static_cast<char *>(data), data_len);
	}
}

void audit_receive(struct sk_buff *skb)
{
	{
		audit_ctl_guard lock;
		auto *nlh = reinterpret_cast<struct nlmsghdr *>(skb->data);
		// A datagram too long for the header's int ends at once.
		int len = skb->len <= unsigned(INT_MAX) ? int(skb->len) : 0;
		while (nlmsg_ok(nlh, len)) {
			bool ack = nlh->nlmsg_flags & NLM_F_ACK;
			int err = audit_receive_msg(skb, nlh, &ack);
			// Every failure is answered, asked for or not.
			if (ack || err)
				netlink_ack(skb, nlh, err, nullptr);
			nlh = nlmsg_next(nlh, &len);
		}
	}
	// A sender that filled the backlog waits for kauditd, outside the lock.
	audit_backlog_penalty();
}

int audit_multicast_bind(struct net *, int group)
{
	int err = 0;
	if (!capable(CAP_AUDIT_READ))
		err = -EPERM;
	audit_log_multicast(group, "connect", err);
	return err;
}

void audit_multicast_unbind(struct net *, int group)
{
	audit_log_multicast(group, "disconnect", 0);
}

void audit_log_multicast(int group, const char *op, int err)
{
	if (!audit_enabled)
		return;
	struct audit_buffer *ab = audit_log_start(audit_context(), GFP_KERNEL, AUDIT_REC_LISTENER);
	if (!ab)
		return;
	const struct cred *cred = current_cred();
	audit_log_format(ab, "pid=%u uid=%u auid=%u tty=%s ses=%u", unsigned(task_tgid_vnr(current)),
			 from_kuid(&init_user_ns, cred->uid), audit_get_loginuid(current), current_tty_name(),
			 audit_get_sessionid(current));
	audit_log_task_context(ab);
	audit_log_literal(ab, " comm=");
	audit_log_untrustedstring(ab, current->comm);
	audit_log_d_path_exe(ab, current->mm);
	audit_log_format(ab, " nl-mcgrp=%d op=%s res=%d", group, op, !err);
	audit_log_end(ab);
}

void audit_log_d_path_exe(struct audit_buffer *ab, struct mm_struct *mm)
{
	// The path is written through an allocation that may sleep: the
	// file must be held meanwhile, or a racing exec or prctl frees it.
	struct file *exe = mm ? get_mm_exe_file(mm) : nullptr;
	if (!exe) {
		audit_log_literal(ab, " exe=(null)");
		return;
	}
	audit_log_d_path(ab, " exe=", &exe->f_path);
	fput(exe);
}

void audit_log_task_info(struct audit_buffer *ab)
{
	if (!ab)
		return;
	const struct cred *cred = current_cred();
	const struct audit_text_field identity[] = {
		{AUDIT_KEY(" ppid="), AUDIT_TEXT_INT, {.sval = audit_ppid_nr(current)}},
		{AUDIT_KEY(" pid="), AUDIT_TEXT_INT, {.sval = audit_tgid_nr(current)}},
		{AUDIT_KEY(" auid="), AUDIT_TEXT_UINT, {.uval = audit_get_loginuid(current)}},
		{AUDIT_KEY(" uid="), AUDIT_TEXT_UINT, {.uval = audit_init_uid(cred->uid)}},
		{AUDIT_KEY(" gid="), AUDIT_TEXT_UINT, {.uval = audit_init_gid(cred->gid)}},
		{AUDIT_KEY(" euid="), AUDIT_TEXT_UINT, {.uval = audit_init_uid(cred->euid)}},
		{AUDIT_KEY(" suid="), AUDIT_TEXT_UINT, {.uval = audit_init_uid(cred->suid)}},
		{AUDIT_KEY(" fsuid="), AUDIT_TEXT_UINT, {.uval = audit_init_uid(cred->fsuid)}},
		{AUDIT_KEY(" egid="), AUDIT_TEXT_UINT, {.uval = audit_init_gid(cred->egid)}},
		{AUDIT_KEY(" sgid="), AUDIT_TEXT_UINT, {.uval = audit_init_gid(cred->sgid)}},
		{AUDIT_KEY(" fsgid="), AUDIT_TEXT_UINT, {.uval = audit_init_gid(cred->fsgid)}},
		{AUDIT_KEY(" tty="), AUDIT_TEXT_STR, {.str = current_tty_name()}},
		{AUDIT_KEY(" ses="), AUDIT_TEXT_UINT, {.uval = audit_get_sessionid(current)}},
		{AUDIT_KEY(" comm="), AUDIT_TEXT_STR, {.str = ""}},
	};
	audit_log_fields(ab, identity, sizeof identity / sizeof identity[0]);
	audit_log_untrustedstring(ab, current->comm);
	audit_log_d_path_exe(ab, current->mm);
	audit_log_task_context(ab);
}

int audit_signal_info(int sig, struct task_struct *t)
{
	if (auditd_test_task(t) && (sig == SIGTERM || sig == SIGHUP || sig == SIGUSR1 || sig == SIGUSR2)) {
		audit_sig_pid = audit_tgid_nr(current);
		u32 auid = audit_get_loginuid(current);
		audit_sig_uid = auid != 0xffffffffU ? auid : from_kuid(&init_user_ns, current_uid());
		security_task_getsecid(current, &audit_sig_sid);
	}
	return audit_signal_info_syscall(t);
}

} // extern "C"
