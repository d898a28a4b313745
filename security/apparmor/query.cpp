// AppArmor's query file ".access": one write asks what a label's profiles
// allow for a match string, or for the values their data tables hold
// under a key; the reply is read back from the same open file, which
// keeps its last successful one.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/kref.h>
#include <ovrin/libfs.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>

#include "apparmorfs.h"
#include "context.h"
#include "file.h"
#include "policy.h"
#include "query.h"

namespace {

// One reply in one page: its count, its length and the rest of the page.
struct multi_transaction {
	struct kref count;
	ssize_t size;
	char data[];
};
constexpr size_t MULTI_TRANSACTION_LIMIT = PAGE_SIZE - sizeof(struct multi_transaction);

constinit DEFINE_SPINLOCK(multi_transaction_lock);

void multi_transaction_kref(struct kref *kref)
{
	kfree(container_of(kref, struct multi_transaction, count));
}

void put_multi_transaction(struct multi_transaction *t)
{
	if (t)
		kref_put(&t->count, multi_transaction_kref);
}

struct multi_transaction *get_multi_transaction(struct file *file)
{
	ovrin::spin_lock_guard lock(multi_transaction_lock);
	auto *t = static_cast<struct multi_transaction *>(file->private_data);
	if (t)
		kref_get(&t->count);
	return t;
}

bool profile_unconfined(const struct aa_profile *p)
{
	return p->mode == APPARMOR_UNCONFINED || (p->label.flags & FLAG_UNCONFINED);
}

// Whether the profile's policy database mediates the class the byte names.
bool profile_mediates(const struct aa_profile *p, unsigned char cls)
{
	if (cls <= AA_CLASS_LAST)
		return p->policy.start[cls] != 0;
	return aa_dfa_next(p->policy.dfa, p->policy.start[0], char(cls)) != 0;
}

void put_le32(char *p, u32 v)
{
	for (int i = 0; i < 4; i++)
		p[i] = char(v >> (8 * i));
}

// The label named at the start of query, parsed against the caller's; the
// length of the name, which is NUL-ended within the query.
struct aa_label *query_target(const char *query, size_t query_len, size_t *name_len)
{
	*name_len = strnlen(query, query_len);
	if (!*name_len || *name_len == query_len)
		return static_cast<struct aa_label *>(ERR_PTR(-EINVAL));
	struct aa_label *curr = begin_current_label_crit_section();
	struct aa_label *label = aa_label_strn_parse(curr, query, *name_len, GFP_KERNEL, false, false);
	end_current_label_crit_section(curr);
	return label;
}

} // namespace

extern "C" {

void profile_query_cb(struct aa_profile *profile, struct aa_perms *perms, const char *match_str, size_t match_len)
{
	if (profile_unconfined(profile))
		return;
	struct aa_perms tmp = {};
	unsigned char cls = static_cast<unsigned char>(match_str[0]);
	if (profile->file.dfa && profile->file.dfa != nulldfa && cls == AA_CLASS_FILE) {
		aa_state_t state =
			aa_dfa_match_len(profile->file.dfa, profile->file.start, match_str + 1, int(match_len) - 1);
		if (state) {
			struct path_cond cond = {GLOBAL_ROOT_UID, 0};
			tmp = aa_compute_fperms(profile->file.dfa, state, &cond);
		}
	} else if (profile->policy.dfa) {
		if (!profile_mediates(profile, cls))
			return;
		aa_state_t state =
			aa_dfa_match_len(profile->policy.dfa, profile->policy.start[0], match_str, int(match_len));
		if (state)
			aa_compute_perms(profile->policy.dfa, state, &tmp);
	}
	aa_apply_modes_to_perms(profile, &tmp);
	aa_perms_accum_raw(perms, &tmp);
}

ssize_t query_label(char *buf, size_t buf_len, char *query, size_t query_len, bool view_only)
{
	size_t name_len;
	struct aa_label *label = query_target(query, query_len, &name_len);
	if (IS_ERR(label))
		return PTR_ERR(label);
	const char *match_str = query + name_len + 1;
	size_t match_len = query_len - name_len - 1;
	struct aa_perms perms = aa_all_perms;
	struct aa_ns *ns = labels_ns(label);
	for (int i = 0; i < label->size; i++) {
		struct aa_profile *p = label->vec[i];
		if (!view_only || p->ns == ns)
			profile_query_cb(p, &perms, match_str, match_len);
	}
	aa_put_label(label);
	return scnprintf(buf, buf_len, "allow 0x%08x\ndeny 0x%08x\naudit 0x%08x\nquiet 0x%08x\n", perms.allow,
			 perms.deny, perms.audit, perms.quiet);
}

ssize_t query_data(char *buf, size_t buf_len, char *query, size_t query_len)
{
	if (!query_len)
		return -EINVAL;
	size_t name_len = strnlen(query, query_len);
	if (name_len == query_len || query_len - name_len - 1 < 2)
		return -EINVAL;
	const char *key = query + name_len + 1;
	size_t key_room = query_len - name_len - 1;
	if (strnlen(key, key_room) == key_room)
		return -EINVAL;
	struct aa_label *label = query_target(query, query_len, &name_len);
	if (IS_ERR(label))
		return PTR_ERR(label);
	// The header's two numbers come first.
	char *out = buf + 8;
	u32 blocks = 0;
	for (int i = 0; i < label->size; i++) {
		struct aa_profile *p = label->vec[i];
		if (profile_unconfined(p) || !p->data)
			continue;
		struct aa_data *data = aa_data_lookup(p->data, key);
		if (!data)
			continue;
		if (size_t(buf + buf_len - out) < 4 + size_t(data->size)) {
			aa_put_label(label);
			return -EINVAL;
		}
		put_le32(out, data->size);
		memcpy(out + 4, data->data, data->size);
		out += 4 + data->size;
		blocks++;
	}
	aa_put_label(label);
	put_le32(buf, u32(out - buf - 4));
	put_le32(buf + 4, blocks);
	return out - buf;
}

ssize_t aa_write_access(struct file *file, user_ptr<const char> ubuf, size_t count, loff_t *ppos)
{
	if (*ppos != 0)
		return -ESPIPE;
	if (count > MULTI_TRANSACTION_LIMIT - 1)
		return -EFBIG;
	// The query is kept apart from the reply built from it, so that a
	// reply never overwrites what the rest of the query still reads.
	char *query = static_cast<char *>(kzalloc(count + 1, GFP_KERNEL));
	if (!query)
		return -ENOMEM;
	if (copy_from_user(query, ubuf, count)) {
		kfree(query);
		return -EFAULT;
	}
	auto *t = static_cast<struct multi_transaction *>(kzalloc(PAGE_SIZE, GFP_KERNEL));
	if (!t) {
		kfree(query);
		return -ENOMEM;
	}
	kref_init(&t->count);
	// Each keyword counts with its NUL and needs something after it.
	auto is = [&](const char *cmd) {
		size_t n = strlen(cmd) + 1;
		return count > n && !memcmp(query, cmd, n);
	};
	ssize_t len;
	if (is("profile"))
		len = query_label(t->data, MULTI_TRANSACTION_LIMIT, query + 8, count - 8, true);
	else if (is("label"))
		len = query_label(t->data, MULTI_TRANSACTION_LIMIT, query + 6, count - 6, true);
	else if (is("labelall"))
		len = query_label(t->data, MULTI_TRANSACTION_LIMIT, query + 9, count - 9, false);
	else if (is("data"))
		len = query_data(t->data, MULTI_TRANSACTION_LIMIT, query + 5, count - 5);
	else
		len = -EINVAL;
	kfree(query);
	if (len < 0) {
		put_multi_transaction(t);
		return len;
	}
	t->size = len;
	struct multi_transaction *old;
	{
		ovrin::spin_lock_guard lock(multi_transaction_lock);
		old = static_cast<struct multi_transaction *>(file->private_data);
		file->private_data = t;
	}
	put_multi_transaction(old);
	return ssize_t(count);
}

ssize_t multi_transaction_read(struct file *file, user_ptr<char> buf, size_t size, loff_t *pos)
{
	struct multi_transaction *t = get_multi_transaction(file);
	if (!t)
		return 0;
	ssize_t ret = simple_read_from_buffer(buf.cast<void>(), size, pos, t->data, size_t(t->size));
	put_multi_transaction(t);
	return ret;
}

int multi_transaction_release(struct inode *, struct file *file)
{
	put_multi_transaction(static_cast<struct multi_transaction *>(file->private_data));
	file->private_data = nullptr;
	return 0;
}

constinit const struct file_operations aa_sfs_access = {
	.read = multi_transaction_read,
	.write = aa_write_access,
	.release = multi_transaction_release,
};
}
