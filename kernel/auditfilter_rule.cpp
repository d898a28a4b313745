// A filter rule's two forms: the wire form a daemon loads, converted
// with every check into the kernel form (its operators, its fields and
// their values, its label tests compiled by the security module, its
// watch, tree and executable marks), the kernel form written back for a
// listing, a rule's copy and its release.  The lists the rules sit on
// are auditfilter.cpp's.
#include <ovrin/audit.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/printk.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <uapi/ovrin/unistd.h>

#include "audit_internal.h"
#include "audit_watch.h"

namespace {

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

} // namespace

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

} // extern "C"
