// Audit's filter lists: the seven lists and the inode buckets, adding,
// deleting and listing rules, the rules recompiled when the security
// module's policy changes, and the user and exclude lists' verdicts.  A
// rule's wire and kernel forms are in auditfilter_rule.cpp, the
// system-call classes in audit_classes.cpp.
#include <ovrin/audit.h>
#include <ovrin/bitops.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/kthread.h>
#include <ovrin/lock_held.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netlink.h>
#include <ovrin/printk.h>
#include <ovrin/rculist.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <uapi/ovrin/unistd.h>

#include "audit_internal.h"
#include "audit_watch.h"

#define LIST_HEADS7(name)                                                                                           \
	{                                                                                                           \
		LIST_HEAD_INIT(name[0]), LIST_HEAD_INIT(name[1]), LIST_HEAD_INIT(name[2]), LIST_HEAD_INIT(name[3]), \
			LIST_HEAD_INIT(name[4]), LIST_HEAD_INIT(name[5]), LIST_HEAD_INIT(name[6])                   \
	}

extern "C" {
constinit struct list_head audit_filter_list[AUDIT_NR_FILTERS] = LIST_HEADS7(audit_filter_list);
constinit struct list_head audit_rules_list[AUDIT_NR_FILTERS] = LIST_HEADS7(audit_rules_list);
constinit struct list_head audit_inode_hash[AUDIT_INODE_BUCKETS] = {};
constinit struct mutex audit_filter_mutex = {};
constinit int audit_n_rules = 0;
constinit int audit_signals = 0;
}

namespace {

constinit u64 prio_low = 0x7fffffffffffffffULL;
constinit u64 prio_high = 0x7ffffffffffffffeULL;
constinit bool filter_lists_ready;

} // namespace

void audit_filter_lists_init(void)
{
	if (filter_lists_ready)
		return;
	for (auto &h : audit_inode_hash)
		INIT_LIST_HEAD(&h);
	mutex_init(&audit_filter_mutex);
	filter_lists_ready = true;
}

namespace {

bool audit_match_class_bits(int klass, const u32 *mask)
{
	const u32 *bits = audit_class_bits(klass);
	if (!bits)
		return false;
	for (int i = 0; i < AUDIT_BITMASK_SIZE; i++)
		if (mask[i] & bits[i])
			return true;
	return false;
}

// Whether the rule covers a call that sends a signal.
bool audit_match_signal(const struct audit_entry *entry)
{
	const struct audit_field *arch = entry->rule.arch_f;
	if (!arch)
		return audit_match_class_bits(8, entry->rule.mask) || audit_match_class_bits(9, entry->rule.mask);
	if (arch->val == 0x40000028U)
		return audit_match_class_bits(8, entry->rule.mask);
	return false;
}

// 0 when the two rules are the same rule.
int audit_compare_rule(const struct audit_krule *a, const struct audit_krule *b)
{
	if (a->flags != b->flags || a->pflags != b->pflags || a->listnr != b->listnr || a->action != b->action ||
	    a->field_count != b->field_count)
		return 1;
	for (u32 i = 0; i < a->field_count; i++) {
		const struct audit_field *fa = &a->fields[i], *fb = &b->fields[i];
		if (fa->type != fb->type || fa->op != fb->op)
			return 1;
		if (is_string_field(fa->type)) {
			const char *sa = field_string(a, fa), *sb = field_string(b, fb);
			if (!sa || !sb ? sa != sb : strcmp(sa, sb))
				return 1;
		} else if (fa->val != fb->val) {
			return 1;
		}
	}
	return memcmp(a->mask, b->mask, sizeof a->mask) ? 1 : 0;
}

// A rule that never went on a list (refused, or only the description of
// one to delete): its executable mark, which points back at it, goes
// before it does.
void audit_discard_entry(struct audit_entry *entry)
{
	if (entry->rule.exe)
		audit_remove_mark_rule(&entry->rule);
	audit_free_rule(entry);
}

struct audit_entry *audit_find_rule(struct audit_entry *entry, struct list_head **p)
{
	struct list_head *list;
	if (entry->rule.inode_f) {
		list = &audit_inode_hash[audit_hash_ino(entry->rule.inode_f->val)];
	} else if (entry->rule.watch) {
		for (auto &bucket : audit_inode_hash) {
			struct audit_entry *e;
			list_for_each_entry(e, &bucket, list)
				if (!audit_compare_rule(&entry->rule, &e->rule))
					return e;
		}
		*p = nullptr;
		return nullptr;
	} else {
		list = &audit_filter_list[entry->rule.listnr];
	}
	*p = list;
	struct audit_entry *e;
	list_for_each_entry(e, list, list)
		if (!audit_compare_rule(&entry->rule, &e->rule))
			return e;
	return nullptr;
}

void audit_log_rule_change(const char *action, const struct audit_krule *rule, int res)
{
	if (!audit_enabled)
		return;
	struct audit_buffer *ab = audit_log_start(audit_context(), GFP_KERNEL, AUDIT_REC_CONFIG_CHANGE);
	if (!ab)
		return;
	audit_log_session_info(ab);
	audit_log_task_context(ab);
	audit_log_format(ab, " op=%s", action);
	audit_log_key(ab, rule->filterkey);
	audit_log_format(ab, " list=%d res=%d", int(rule->listnr), res);
	audit_log_end(ab);
}

int audit_add_rule(struct audit_entry *entry)
{
	struct audit_krule *krule = &entry->rule;
	struct list_head *list;
	int err;
	mutex_lock(&audit_filter_mutex);
	struct audit_entry *e = audit_find_rule(entry, &list);
	if (e) {
		mutex_unlock(&audit_filter_mutex);
		if (krule->tree)
			audit_put_tree(krule->tree);
		return -EEXIST;
	}
	if (krule->watch) {
		// May move the rule to an inode bucket; drops and retakes the lock.
		err = audit_add_watch(krule, &list);
		if (err) {
			mutex_unlock(&audit_filter_mutex);
			if (krule->tree)
				audit_put_tree(krule->tree);
			return err;
		}
	}
	if (krule->tree) {
		err = audit_add_tree_rule(krule);
		if (err) {
			mutex_unlock(&audit_filter_mutex);
			return err;
		}
	}
	if (krule->listnr == AUDIT_FILTER_EXIT) {
		if (krule->flags & AUDIT_FILTER_PREPEND)
			krule->prio = ++prio_high;
		else
			krule->prio = --prio_low;
	} else {
		krule->prio = ~0ULL;
	}
	if (krule->flags & AUDIT_FILTER_PREPEND) {
		list_add(&krule->list, &audit_rules_list[krule->listnr]);
		list_add_rcu(&entry->list, list);
		krule->flags &= ~AUDIT_FILTER_PREPEND;
	} else {
		list_add_tail(&krule->list, &audit_rules_list[krule->listnr]);
		list_add_tail_rcu(&entry->list, list);
	}
	if (krule->listnr != AUDIT_FILTER_USER && krule->listnr != AUDIT_FILTER_EXCLUDE &&
	    krule->listnr != AUDIT_FILTER_FS) {
		// Tasks that left the audited call path come back to it.
		WRITE_ONCE(audit_n_rules, audit_n_rules + 1);
		if (audit_n_rules == 1)
			audit_rules_appeared();
	}
	if (audit_match_signal(entry))
		audit_signals++;
	mutex_unlock(&audit_filter_mutex);
	return 0;
}

} // namespace

namespace {

// One rule with label tests replaced in each of its lists by a copy
// compiled against the module's new policy; the original, whose
// executable mark points back at it, loses the mark and goes after a
// grace period.  A rule that cannot be copied is dropped.
int update_qfx_rule(struct audit_krule *r)
{
	lock_held(&audit_filter_mutex);
	struct audit_entry *entry = container_of(r, struct audit_entry, rule);
	struct audit_entry *nentry = audit_dupe_rule(r);
	int err = 0;
	if (IS_ERR(nentry)) {
		err = int(PTR_ERR(nentry));
		audit_panic("error updating QFX filters");
		if (r->watch || r->tree)
			list_del_init(&r->rlist);
		list_del_rcu(&entry->list);
		list_del(&r->list);
		if (r->listnr != AUDIT_FILTER_USER && r->listnr != AUDIT_FILTER_EXCLUDE && r->listnr != AUDIT_FILTER_FS)
			audit_n_rules--;
		if (audit_match_signal(entry))
			audit_signals--;
	} else {
		if (r->watch || r->tree)
			list_replace_init(&r->rlist, &nentry->rule.rlist);
		list_replace_rcu(&entry->list, &nentry->list);
		list_replace(&r->list, &nentry->rule.list);
	}
	if (r->exe)
		audit_remove_mark(r->exe);
	r->exe = nullptr;
	call_rcu(&entry->rcu, audit_free_rule_rcu);
	return err;
}

} // namespace

extern "C" {

int audit_update_qfx_rules(void)
{
	if (!filter_lists_ready)
		return 0;
	int err = 0;
	ovrin::mutex_guard guard(audit_filter_mutex);
	for (auto &rules : audit_rules_list) {
		struct audit_krule *r, *next;
		list_for_each_entry_safe(r, next, &rules, list) {
			if (!security_audit_rule_known(r))
				continue;
			if (int e = update_qfx_rule(r); e && !err)
				err = e;
		}
	}
	return err;
}

int audit_del_rule(struct audit_entry *entry)
{
	struct audit_krule *krule = &entry->rule;
	struct list_head *list;
	int ret = 0;
	mutex_lock(&audit_filter_mutex);
	struct audit_entry *e = audit_find_rule(entry, &list);
	if (!e) {
		ret = -ENOENT;
		goto out;
	}
	if (e->rule.watch)
		audit_remove_watch_rule(&e->rule);
	if (e->rule.tree)
		audit_remove_tree_rule(&e->rule);
	if (e->rule.exe)
		audit_remove_mark_rule(&e->rule);
	if (e->rule.listnr != AUDIT_FILTER_USER && e->rule.listnr != AUDIT_FILTER_EXCLUDE &&
	    e->rule.listnr != AUDIT_FILTER_FS)
		audit_n_rules--;
	if (audit_match_signal(e))
		audit_signals--;
	list_del_rcu(&e->list);
	list_del(&e->rule.list);
	call_rcu(&e->rcu, audit_free_rule_rcu);
out:
	mutex_unlock(&audit_filter_mutex);
	if (krule->tree)
		audit_put_tree(krule->tree);
	return ret;
}

int audit_rule_change(int type, int seq, void *data, size_t datasz)
{
	(void)seq;
	if (type != AUDIT_REQ_ADD_RULE && type != AUDIT_REQ_DEL_RULE) {
		WARN_ON(1);
		return -EINVAL;
	}
	if (datasz < sizeof(struct audit_rule_data))
		return -EINVAL;
	audit_filter_lists_init();
	struct audit_entry *entry = audit_data_to_entry(static_cast<const struct audit_rule_data *>(data), datasz);
	if (IS_ERR(entry))
		return int(PTR_ERR(entry));
	int err;
	if (type == AUDIT_REQ_ADD_RULE) {
		err = audit_add_rule(entry);
		audit_log_rule_change("add_rule", &entry->rule, !err);
		if (err)
			audit_discard_entry(entry);
	} else {
		err = audit_del_rule(entry);
		audit_log_rule_change("remove_rule", &entry->rule, !err);
		audit_discard_entry(entry);
	}
	return err;
}

int audit_list_rules_send(struct sk_buff *request_skb, int seq)
{
	auto *dest = static_cast<struct audit_netlink_list *>(kmalloc(sizeof(struct audit_netlink_list), GFP_KERNEL));
	if (!dest)
		return -ENOMEM;
	dest->net = get_net(sock_net(NETLINK_CB(request_skb).sk));
	dest->portid = NETLINK_CB(request_skb).portid;
	skb_queue_head_init(&dest->q);
	audit_filter_lists_init();
	{
		ovrin::mutex_guard guard(audit_filter_mutex);
		for (int i = 0; i < AUDIT_NR_FILTERS; i++) {
			struct audit_krule *r;
			list_for_each_entry(r, &audit_rules_list[i], list) {
				size_t size;
				struct audit_rule_data *data = audit_krule_to_data(r, &size);
				if (!data)
					break;
				struct sk_buff *skb =
					audit_make_reply(seq, AUDIT_REQ_LIST_RULES, 0, 1, data, int(size));
				kfree(data);
				if (skb)
					skb_queue_tail(&dest->q, skb);
			}
		}
	}
	if (struct sk_buff *skb = audit_make_reply(seq, AUDIT_REQ_LIST_RULES, 1, 1, nullptr, 0))
		skb_queue_tail(&dest->q, skb);
	struct task_struct *tsk = kthread_run(audit_send_list_thread, dest, "audit_send_list");
	if (IS_ERR(tsk)) {
		skb_queue_purge(&dest->q);
		put_net(dest->net);
		kfree(dest);
		return int(PTR_ERR(tsk));
	}
	return 0;
}

int audit_filter(int msgtype, unsigned int listtype)
{
	if (!filter_lists_ready)
		return 1;
	int ret = 1;
	rcu_read_lock();
	struct audit_entry *e;
	list_for_each_entry_rcu(e, &audit_filter_list[listtype], list) {
		int result = 0;
		for (u32 i = 0; i < e->rule.field_count; i++) {
			const struct audit_field *f = &e->rule.fields[i];
			switch (f->type) {
			case AUDIT_FIELD_PID:
				result = audit_comparator(u32(task_pid_vnr(current)), f->op, f->val);
				break;
			case AUDIT_FIELD_UID:
				result = audit_uid_comparator(current_uid(), f->op, f->uid);
				break;
			case AUDIT_FIELD_GID:
				result = audit_gid_comparator(current_cred()->gid, f->op, f->gid);
				break;
			case AUDIT_FIELD_LOGINUID:
				result = audit_uid_comparator(kuid_t{audit_get_loginuid(current)}, f->op, f->uid);
				break;
			case AUDIT_FIELD_LOGINUID_SET:
				result = audit_comparator(audit_get_loginuid(current) != 0xffffffffU, f->op, f->val);
				break;
			case AUDIT_FIELD_MSGTYPE:
				result = audit_comparator(u32(msgtype), f->op, f->val);
				break;
			case AUDIT_FIELD_SUBJ_PART1:
			case AUDIT_FIELD_SUBJ_PART1 + 1:
			case AUDIT_FIELD_SUBJ_PART1 + 2:
			case AUDIT_FIELD_SUBJ_PART1 + 3:
			case AUDIT_FIELD_SUBJ_PART5:
				// An uncompiled label test (text the module could
				// not parse, a label its policy lost) holds for no
				// one, wherever it stands in the rule.
				result = 0;
				if (f->qfx_rule) {
					u32 sid;
					security_task_getsecid(current, &sid);
					result = security_audit_rule_match(sid, f->type, f->op, f->qfx_rule);
				}
				break;
			case AUDIT_FIELD_EXE:
				result = audit_exe_compare(current, e->rule.exe);
				if (f->op == Audit_not_equal)
					result = !result;
				break;
			default:
				goto unlock;
			}
			if (result < 0)
				goto unlock;
			if (!result)
				break;
		}
		if (result > 0) {
			if (listtype == AUDIT_FILTER_EXCLUDE || e->rule.action == AUDIT_NEVER)
				ret = 0;
			break;
		}
	}
unlock:
	rcu_read_unlock();
	return ret;
}

} // extern "C"
