// Audit's filter rules: the wire form a daemon loads, its conversion with
// every check into the kernel form, the seven filter lists and the inode
// buckets, adding, deleting and listing rules, and the user and exclude
// lists' verdicts (the system-call classes are in audit_classes.cpp).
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

// The wire value of each operator.
constexpr u32 audit_ops[] = {
	AUDIT_EQUAL,	 AUDIT_NOT_EQUAL,    AUDIT_BIT_MASK,	       AUDIT_BIT_TEST,
	AUDIT_LESS_THAN, AUDIT_GREATER_THAN, AUDIT_LESS_THAN_OR_EQUAL, AUDIT_GREATER_THAN_OR_EQUAL,
};

u32 audit_to_op(u32 op)
{
	for (u32 n = Audit_equal; n < Audit_bad; n++)
		if (audit_ops[n] == op)
			return n;
	return Audit_bad;
}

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

bool is_label_field(u32 type)
{
	return (type >= AUDIT_FIELD_SUBJ_PART1 && type <= AUDIT_FIELD_SUBJ_PART5) ||
	       (type >= AUDIT_FIELD_OBJ_PART1 && type <= AUDIT_FIELD_OBJ_PART5);
}

// A label test compiled by the security modules.  Text a module cannot
// parse keeps the test uncompiled (a policy load may make it valid);
// another error fails the rule.
int compile_label(struct audit_field *f)
{
	int err = security_audit_rule_init(f->type, f->op, f->qfx_str, &f->qfx_rule, GFP_KERNEL);
	if (err == -EINVAL) {
		pr_warn("auditfilter: audit rule for QFX '%s' is invalid\n", f->qfx_str);
		f->qfx_rule = nullptr;
		return 0;
	}
	return err;
}

bool is_uid_field(u32 type)
{
	return (type >= AUDIT_FIELD_UID && type <= AUDIT_FIELD_FSUID) || type == AUDIT_FIELD_LOGINUID ||
	       type == AUDIT_FIELD_OBJ_UID;
}

bool is_gid_field(u32 type)
{
	return (type >= AUDIT_FIELD_GID && type <= AUDIT_FIELD_FSGID) || type == AUDIT_FIELD_OBJ_GID;
}

// Whether the list and the operator suit the field type.
int audit_field_valid(const struct audit_entry *entry, const struct audit_field *f)
{
	switch (f->type) {
	case AUDIT_FIELD_MSGTYPE:
		if (entry->rule.listnr != AUDIT_FILTER_EXCLUDE && entry->rule.listnr != AUDIT_FILTER_USER)
			return -EINVAL;
		break;
	case AUDIT_FIELD_FSTYPE:
		if (entry->rule.listnr != AUDIT_FILTER_FS)
			return -EINVAL;
		break;
	}
	if (entry->rule.listnr == AUDIT_FILTER_FS && f->type != AUDIT_FIELD_FSTYPE && f->type != AUDIT_FIELD_FILTERKEY)
		return -EINVAL;

	bool bits_ok = false, all_ok = false, eq_only = false;
	switch (f->type) {
	case AUDIT_FIELD_PID:
	case AUDIT_FIELD_UID:
	case AUDIT_FIELD_EUID:
	case AUDIT_FIELD_SUID:
	case AUDIT_FIELD_FSUID:
	case AUDIT_FIELD_GID:
	case AUDIT_FIELD_EGID:
	case AUDIT_FIELD_SGID:
	case AUDIT_FIELD_FSGID:
	case AUDIT_FIELD_LOGINUID:
	case AUDIT_FIELD_MSGTYPE:
	case AUDIT_FIELD_PPID:
	case AUDIT_FIELD_DEVMAJOR:
	case AUDIT_FIELD_EXIT:
	case AUDIT_FIELD_SUCCESS:
	case AUDIT_FIELD_INODE:
	case AUDIT_FIELD_SESSIONID:
	case AUDIT_FIELD_OBJ_UID:
	case AUDIT_FIELD_OBJ_GID:
	case AUDIT_FIELD_SADDR_FAM:
	case AUDIT_FIELD_SUBJ_PART1 + 3:
	case AUDIT_FIELD_SUBJ_PART5:
	case AUDIT_FIELD_OBJ_PART1 + 3:
	case AUDIT_FIELD_OBJ_PART5:
		break;
	case AUDIT_FIELD_PERSONALITY:
	case AUDIT_FIELD_DEVMINOR:
		all_ok = true;
		break;
	case AUDIT_FIELD_ARCH:
	case AUDIT_FIELD_LOGINUID_SET:
	case AUDIT_FIELD_FSTYPE:
	case AUDIT_FIELD_WATCH:
	case AUDIT_FIELD_PERM:
	case AUDIT_FIELD_DIR:
	case AUDIT_FIELD_FILETYPE:
	case AUDIT_FIELD_COMPARE:
	case AUDIT_FIELD_EXE:
	case AUDIT_FIELD_FILTERKEY:
	case AUDIT_FIELD_SUBJ_PART1:
	case AUDIT_FIELD_SUBJ_PART1 + 1:
	case AUDIT_FIELD_SUBJ_PART1 + 2:
	case AUDIT_FIELD_OBJ_PART1:
	case AUDIT_FIELD_OBJ_PART1 + 1:
	case AUDIT_FIELD_OBJ_PART1 + 2:
		eq_only = true;
		break;
	default:
		if (f->type >= AUDIT_FIELD_ARG0 && f->type <= AUDIT_FIELD_ARG3) {
			all_ok = true;
			break;
		}
		return -EINVAL;
	}
	(void)bits_ok;
	if (eq_only && f->op != Audit_equal && f->op != Audit_not_equal)
		return -EINVAL;
	if (!all_ok && !eq_only && (f->op == Audit_bitmask || f->op == Audit_bittest))
		return -EINVAL;

	switch (f->type) {
	case AUDIT_FIELD_LOGINUID_SET:
		if (f->val != 0 && f->val != 1)
			return -EINVAL;
		break;
	case AUDIT_FIELD_PERM:
		if (f->val & ~15U)
			return -EINVAL;
		break;
	case AUDIT_FIELD_FILETYPE:
		if (f->val & ~0xf000U)
			return -EINVAL;
		break;
	case AUDIT_FIELD_COMPARE:
		if (f->val > 25)
			return -EINVAL;
		break;
	case AUDIT_FIELD_SADDR_FAM:
		if (f->val >= 45)
			return -EINVAL;
		break;
	}
	return 0;
}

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

struct audit_entry *audit_init_entry(u32 field_count)
{
	auto *entry = static_cast<struct audit_entry *>(kzalloc(sizeof(struct audit_entry), GFP_KERNEL));
	if (!entry)
		return nullptr;
	auto *fields = static_cast<struct audit_field *>(
		kcalloc(field_count ? field_count : 1, sizeof(struct audit_field), GFP_KERNEL));
	if (!fields) {
		kfree(entry);
		return nullptr;
	}
	entry->rule.fields = fields;
	INIT_LIST_HEAD(&entry->rule.rlist);
	INIT_LIST_HEAD(&entry->rule.list);
	INIT_LIST_HEAD(&entry->list);
	return entry;
}

struct audit_entry *audit_data_to_entry(const struct audit_rule_data *data, size_t datasz)
{
	u32 listnr = data->flags & ~AUDIT_FILTER_PREPEND;
	switch (listnr) {
	case AUDIT_FILTER_ENTRY:
		pr_err("auditfilter: AUDIT_FILTER_ENTRY is deprecated\n");
		return static_cast<struct audit_entry *>(ERR_PTR(-EINVAL));
	case AUDIT_FILTER_USER:
	case AUDIT_FILTER_TASK:
	case AUDIT_FILTER_EXIT:
	case AUDIT_FILTER_TYPE:
	case AUDIT_FILTER_FS:
		break;
	default:
		return static_cast<struct audit_entry *>(ERR_PTR(-EINVAL));
	}
	if (data->action == AUDIT_POSSIBLE) {
		pr_err("auditfilter: AUDIT_POSSIBLE is deprecated\n");
		return static_cast<struct audit_entry *>(ERR_PTR(-EINVAL));
	}
	if (data->action != AUDIT_NEVER && data->action != AUDIT_ALWAYS)
		return static_cast<struct audit_entry *>(ERR_PTR(-EINVAL));
	if (data->field_count > AUDIT_MAX_FIELDS)
		return static_cast<struct audit_entry *>(ERR_PTR(-EINVAL));

	struct audit_entry *entry = audit_init_entry(data->field_count);
	if (!entry)
		return static_cast<struct audit_entry *>(ERR_PTR(-ENOMEM));
	struct audit_krule *krule = &entry->rule;
	krule->flags = data->flags & AUDIT_FILTER_PREPEND;
	krule->listnr = listnr;
	krule->action = data->action;
	krule->field_count = data->field_count;
	memcpy(krule->mask, data->mask, sizeof krule->mask);

	// Class selectors in the top word become their calls.
	for (int k = 0; k < 16; k++) {
		u32 bit = 1U << (31 - k);
		if (!(krule->mask[AUDIT_BITMASK_SIZE - 1] & bit))
			continue;
		krule->mask[AUDIT_BITMASK_SIZE - 1] &= ~bit;
		if (const u32 *bits = audit_class_bits(int(k)))
			for (int i = 0; i < AUDIT_BITMASK_SIZE; i++)
				krule->mask[i] |= bits[i];
	}

	void *bufp = const_cast<char *>(data->buf);
	size_t remain = datasz - sizeof(struct audit_rule_data);
	int err = 0;
	for (u32 i = 0; i < data->field_count; i++) {
		struct audit_field *f = &krule->fields[i];
		f->op = audit_to_op(data->fieldflags[i] & AUDIT_OPERATORS);
		f->type = data->fields[i];
		f->val = data->values[i];
		// A label field's value is its text's length, and the union
		// holds the text: none is there to free until it is read.
		if (is_label_field(f->type)) {
			f->qfx_str = nullptr;
			f->qfx_rule = nullptr;
		}
		err = -EINVAL;
		if (f->op == Audit_bad)
			goto fail;
		// A login-uid test for "unset" is a login-uid-set test.
		if (f->type == AUDIT_FIELD_LOGINUID && f->val == 0xffffffffU) {
			f->type = AUDIT_FIELD_LOGINUID_SET;
			f->val = 0;
			krule->pflags |= AUDIT_RULE_PFLAG_LEGACY;
		}
		err = audit_field_valid(entry, f);
		if (err)
			goto fail;

		u32 len = data->values[i];
		if (is_uid_field(f->type)) {
			f->uid = make_kuid(current_user_ns(), f->val);
			if (!uid_valid(f->uid))
				goto fail_inval;
		} else if (is_gid_field(f->type)) {
			f->gid = make_kgid(current_user_ns(), f->val);
			if (!gid_valid(f->gid))
				goto fail_inval;
		} else if (f->type == AUDIT_FIELD_ARCH) {
			krule->arch_f = f;
		} else if (is_label_field(f->type)) {
			char *str = audit_unpack_string(&bufp, &remain, len);
			if (IS_ERR(str)) {
				err = int(PTR_ERR(str));
				goto fail;
			}
			krule->buflen += len;
			f->qfx_str = str;
			f->qfx_rule = nullptr;
			err = compile_label(f);
			if (err)
				goto fail;
		} else if (f->type == AUDIT_FIELD_WATCH) {
			char *str = audit_unpack_string(&bufp, &remain, len);
			if (IS_ERR(str)) {
				err = int(PTR_ERR(str));
				goto fail;
			}
			err = audit_to_watch(krule, str, len, f->op);
			if (err) {
				kfree(str);
				goto fail;
			}
			krule->buflen += len;
		} else if (f->type == AUDIT_FIELD_DIR) {
			char *str = audit_unpack_string(&bufp, &remain, len);
			if (IS_ERR(str)) {
				err = int(PTR_ERR(str));
				goto fail;
			}
			err = audit_make_tree(krule, str, f->op);
			kfree(str);
			if (err)
				goto fail;
			krule->buflen += len;
		} else if (f->type == AUDIT_FIELD_INODE) {
			if (krule->listnr != AUDIT_FILTER_EXIT || krule->inode_f || krule->watch || krule->tree ||
			    (f->op != Audit_equal && f->op != Audit_not_equal))
				goto fail_inval;
			krule->inode_f = f;
		} else if (f->type == AUDIT_FIELD_EXE) {
			if (krule->exe || len > 4096)
				goto fail_inval;
			char *str = audit_unpack_string(&bufp, &remain, len);
			if (IS_ERR(str)) {
				err = int(PTR_ERR(str));
				goto fail;
			}
			krule->buflen += len;
			struct audit_fsnotify_mark *mark = audit_alloc_mark(krule, str, len);
			if (IS_ERR(mark)) {
				kfree(str);
				err = int(PTR_ERR(mark));
				goto fail;
			}
			krule->exe = mark;
		} else if (f->type == AUDIT_FIELD_FILTERKEY) {
			if (krule->filterkey || len > AUDIT_MAX_KEY_LEN)
				goto fail_inval;
			char *str = audit_unpack_string(&bufp, &remain, len);
			if (IS_ERR(str)) {
				err = int(PTR_ERR(str));
				goto fail;
			}
			krule->buflen += len;
			krule->filterkey = str;
		}
	}
	if (krule->inode_f && krule->inode_f->op == Audit_not_equal)
		krule->inode_f = nullptr;
	return entry;

fail_inval:
	err = -EINVAL;
fail:
	if (krule->tree)
		audit_put_tree(krule->tree);
	if (krule->exe)
		audit_remove_mark(krule->exe);
	krule->tree = nullptr;
	krule->exe = nullptr;
	audit_free_rule(entry);
	return static_cast<struct audit_entry *>(ERR_PTR(err));
}

const char *field_string(const struct audit_krule *krule, const struct audit_field *f)
{
	if (is_label_field(f->type))
		return f->qfx_str;
	switch (f->type) {
	case AUDIT_FIELD_WATCH:
		return audit_watch_path(krule->watch);
	case AUDIT_FIELD_DIR:
		return audit_tree_path(krule->tree);
	case AUDIT_FIELD_EXE:
		return audit_mark_path(krule->exe);
	case AUDIT_FIELD_FILTERKEY:
		return krule->filterkey;
	}
	return nullptr;
}

bool is_string_field(u32 type)
{
	return is_label_field(type) || type == AUDIT_FIELD_WATCH || type == AUDIT_FIELD_DIR ||
	       type == AUDIT_FIELD_EXE || type == AUDIT_FIELD_FILTERKEY;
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

// The wire form of a rule: 1040 bytes and its strings.
struct audit_rule_data *audit_krule_to_data(const struct audit_krule *krule, size_t *size)
{
	*size = sizeof(struct audit_rule_data) + krule->buflen;
	auto *data = static_cast<struct audit_rule_data *>(kzalloc(*size, GFP_KERNEL));
	if (!data)
		return nullptr;
	data->flags = krule->listnr;
	data->action = krule->action;
	data->field_count = krule->field_count;
	char *bufp = data->buf;
	for (u32 i = 0; i < krule->field_count; i++) {
		const struct audit_field *f = &krule->fields[i];
		data->fields[i] = f->type;
		data->fieldflags[i] = audit_ops[f->op];
		if (is_string_field(f->type)) {
			const char *str = field_string(krule, f);
			size_t len = str ? strlen(str) : 0;
			if (bufp + len > data->buf + krule->buflen)
				len = size_t(data->buf + krule->buflen - bufp);
			memcpy(bufp, str, len);
			bufp += len;
			data->values[i] = u32(len);
			data->buflen += u32(len);
		} else if (f->type == AUDIT_FIELD_LOGINUID_SET && (krule->pflags & AUDIT_RULE_PFLAG_LEGACY) &&
			   !f->val) {
			data->fields[i] = AUDIT_FIELD_LOGINUID;
			data->values[i] = 0xffffffffU;
		} else {
			data->values[i] = f->val;
		}
	}
	memcpy(data->mask, krule->mask, sizeof data->mask);
	return data;
}

} // namespace

extern "C" {

char *audit_unpack_string(void **bufp, size_t *remain, size_t len)
{
	if (!*bufp || !len || len > *remain)
		return static_cast<char *>(ERR_PTR(-EINVAL));
	if (len > 4096)
		return static_cast<char *>(ERR_PTR(-ENAMETOOLONG));
	char *str = static_cast<char *>(kmalloc(len + 1, GFP_KERNEL));
	if (!str)
		return static_cast<char *>(ERR_PTR(-ENOMEM));
	memcpy(str, *bufp, len);
	str[len] = 0;
	*bufp = static_cast<char *>(*bufp) + len;
	*remain -= len;
	return str;
}

void audit_free_rule(struct audit_entry *e)
{
	struct audit_krule *krule = &e->rule;
	if (krule->watch)
		audit_put_watch(krule->watch);
	if (krule->fields)
		for (u32 i = 0; i < krule->field_count; i++)
			if (is_label_field(krule->fields[i].type)) {
				kfree(krule->fields[i].qfx_str);
				security_audit_rule_free(krule->fields[i].qfx_rule);
			}
	kfree(krule->fields);
	kfree(krule->filterkey);
	kfree(e);
}

void audit_free_rule_rcu(struct rcu_head *head)
{
	audit_free_rule(container_of(head, struct audit_entry, rcu));
}

} // extern "C"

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

struct audit_entry *audit_dupe_rule(struct audit_krule *old)
{
	struct audit_entry *entry = audit_init_entry(old->field_count);
	if (!entry)
		return static_cast<struct audit_entry *>(ERR_PTR(-ENOMEM));
	struct audit_krule *nw = &entry->rule;
	nw->flags = old->flags;
	nw->pflags = old->pflags;
	nw->listnr = old->listnr;
	nw->action = old->action;
	memcpy(nw->mask, old->mask, sizeof nw->mask);
	nw->prio = old->prio;
	nw->buflen = old->buflen;
	nw->inode_f = old->inode_f ? &nw->fields[old->inode_f - old->fields] : nullptr;
	nw->arch_f = old->arch_f ? &nw->fields[old->arch_f - old->fields] : nullptr;
	nw->field_count = old->field_count;
	nw->tree = old->tree;
	memcpy(nw->fields, old->fields, sizeof(struct audit_field) * old->field_count);
	int err = 0;
	for (u32 i = 0; i < old->field_count && !err; i++) {
		struct audit_field *f = &nw->fields[i];
		if (is_label_field(f->type)) {
			f->qfx_str = kstrdup(old->fields[i].qfx_str, GFP_KERNEL);
			f->qfx_rule = nullptr;
			err = f->qfx_str ? compile_label(f) : -ENOMEM;
			// A label gone with its policy (a profile removed)
			// leaves the test uncompiled, holding for no one,
			// until a policy change brings it back: the rule
			// stays.
			if (err == -ENOENT) {
				f->qfx_rule = nullptr;
				err = 0;
			}
		} else if (f->type == AUDIT_FIELD_FILTERKEY) {
			nw->filterkey = kstrdup(old->filterkey, GFP_KERNEL);
			if (!nw->filterkey)
				err = -ENOMEM;
		} else if (f->type == AUDIT_FIELD_EXE) {
			err = audit_dupe_exe(nw, old);
		}
	}
	if (err) {
		if (nw->exe)
			audit_remove_mark(nw->exe);
		nw->exe = nullptr;
		audit_free_rule(entry);
		return static_cast<struct audit_entry *>(ERR_PTR(err));
	}
	if (old->watch) {
		audit_get_watch(old->watch);
		nw->watch = old->watch;
	}
	return entry;
}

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
