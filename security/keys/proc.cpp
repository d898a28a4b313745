// /proc/keys and /proc/key-users: every key the reader may view, in
// serial order, and every key owner's counts and quotas, both as seen
// from the user namespace of whoever opened the file.
#include "internal.h"

#include <ovrin/bitops.h>
#include <ovrin/err.h>
#include <ovrin/limits.h>
#include <ovrin/sprintf.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/panic.h>
#include <ovrin/proc_fs.h>
#include <ovrin/seq_file.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>

namespace {

const struct cred *opener(struct seq_file *p)
{
	return p->file ? p->file->f_cred : current_cred();
}

struct user_namespace *reader_ns(struct seq_file *p)
{
	return opener(p)->user_ns;
}

struct rb_node *key_serial_next(struct seq_file *p, struct rb_node *n)
{
	struct user_namespace *ns = reader_ns(p);
	for (n = rb_next(n); n; n = rb_next(n)) {
		struct key *key = rb_entry(n, struct key, serial_node);
		if (kuid_has_mapping(ns, key->user->uid))
			break;
	}
	return n;
}

struct key *find_ge_key(struct seq_file *p, key_serial_t id)
{
	struct user_namespace *ns = reader_ns(p);
	struct rb_node *n = key_serial_tree.rb_node;
	struct key *minkey = nullptr;
	while (n) {
		struct key *key = rb_entry(n, struct key, serial_node);
		if (id < key->serial) {
			if (!minkey || minkey->serial > key->serial)
				minkey = key;
			n = n->rb_left;
		} else if (id > key->serial) {
			n = n->rb_right;
		} else {
			minkey = key;
			break;
		}
	}
	if (!minkey)
		return nullptr;
	for (;;) {
		if (kuid_has_mapping(ns, minkey->user->uid))
			return minkey;
		n = rb_next(&minkey->serial_node);
		if (!n)
			return nullptr;
		minkey = rb_entry(n, struct key, serial_node);
	}
}

void *proc_keys_start(struct seq_file *p, loff_t *_pos)
{
	key_serial_t pos = key_serial_t(*_pos);
	spin_lock(&key_serial_lock);
	if (*_pos > INT_MAX)
		return nullptr;
	struct key *key = find_ge_key(p, pos);
	if (!key)
		return nullptr;
	*_pos = key->serial;
	return &key->serial_node;
}

void *proc_keys_next(struct seq_file *p, void *v, loff_t *_pos)
{
	struct rb_node *n = key_serial_next(p, static_cast<struct rb_node *>(v));
	if (n)
		*_pos = rb_entry(n, struct key, serial_node)->serial;
	else
		(*_pos)++;
	return n;
}

void proc_keys_stop(struct seq_file *, void *)
{
	spin_unlock(&key_serial_lock);
}

bool proc_keys_possessed(const struct key *key, const struct key_match_data *match_data)
{
	return key == match_data->raw_data;
}

int proc_keys_show(struct seq_file *m, void *v)
{
	struct key *key = rb_entry(static_cast<struct rb_node *>(v), struct key, serial_node);
	const struct cred *cred = opener(m);
	key_ref_t key_ref = make_key_ref(key, false);

	// Possessed when the reader's own keyrings lead to it.
	if (key->perm & KEY_POS_VIEW) {
		struct keyring_search_context ctx = {};
		ctx.index_key = key->index_key;
		ctx.cred = cred;
		ctx.match_data.cmp = proc_keys_possessed;
		ctx.match_data.raw_data = key;
		ctx.match_data.lookup_type = KEYRING_SEARCH_LOOKUP_DIRECT;
		ctx.flags = KEYRING_SEARCH_NO_STATE_CHECK | KEYRING_SEARCH_RECURSE | KEYRING_SEARCH_NO_UPDATE_TIME;
		rcu_read_lock();
		key_ref_t skey_ref = search_cred_keyrings_rcu(&ctx);
		rcu_read_unlock();
		if (!IS_ERR(skey_ref)) {
			key_ref_put(skey_ref);
			key_ref = make_key_ref(key, true);
		}
	}
	if (key_task_permission(key_ref, cred, KEY_NEED_VIEW) < 0)
		return 0;

	char xbuf[16];
	time64_t now = ktime_get_real_seconds();
	time64_t expiry = READ_ONCE(key->expiry);
	if (expiry == TIME64_MAX) {
		memcpy(xbuf, "perm", 5);
	} else if (now >= expiry) {
		memcpy(xbuf, "expd", 5);
	} else {
		unsigned long long t = (unsigned long long)(expiry - now);
		if (t < 60)
			snprintf(xbuf, sizeof xbuf, "%llus", t);
		else if (t < 60 * 60)
			snprintf(xbuf, sizeof xbuf, "%llum", t / 60);
		else if (t < 60 * 60 * 24)
			snprintf(xbuf, sizeof xbuf, "%lluh", t / (60 * 60));
		else if (t < 60 * 60 * 24 * 7)
			snprintf(xbuf, sizeof xbuf, "%llud", t / (60 * 60 * 24));
		else
			snprintf(xbuf, sizeof xbuf, "%lluw", t / (60 * 60 * 24 * 7));
	}

	short state = key_read_state(key);
	unsigned long flags = READ_ONCE(key->flags);
	auto flag = [flags](int bit, char c) { return (flags & (1UL << bit)) ? c : '-'; };
	struct user_namespace *ns = cred->user_ns;
	seq_printf(m, "%08x %c%c%c%c%c%c%c %5d %4s %08x %5d %5d %-9.9s ", key->serial,
		   state != KEY_IS_UNINSTANTIATED ? 'I' : '-', flag(KEY_FLAG_REVOKED, 'R'), flag(KEY_FLAG_DEAD, 'D'),
		   flag(KEY_FLAG_IN_QUOTA, 'Q'), flag(KEY_FLAG_USER_CONSTRUCT, 'U'), state < 0 ? 'N' : '-',
		   flag(KEY_FLAG_INVALIDATED, 'i'), refcount_read(&key->usage), xbuf, key->perm,
		   from_kuid_munged(ns, key->uid), from_kgid_munged(ns, key->gid), key->type->name);
	if (key->type->describe)
		key->type->describe(key, m);
	seq_putc(m, '\n');
	return 0;
}

constexpr struct seq_operations proc_keys_ops = {
	.start = proc_keys_start,
	.stop = proc_keys_stop,
	.next = proc_keys_next,
	.show = proc_keys_show,
};

struct rb_node *key_user_first(struct user_namespace *ns, struct rb_root *r)
{
	for (struct rb_node *n = rb_first(r); n; n = rb_next(n))
		if (kuid_has_mapping(ns, rb_entry(n, struct key_user, node)->uid))
			return n;
	return nullptr;
}

struct rb_node *key_user_next(struct user_namespace *ns, struct rb_node *n)
{
	for (n = rb_next(n); n; n = rb_next(n))
		if (kuid_has_mapping(ns, rb_entry(n, struct key_user, node)->uid))
			return n;
	return nullptr;
}

void *proc_key_users_start(struct seq_file *p, loff_t *_pos)
{
	loff_t pos = *_pos;
	spin_lock(&key_user_lock);
	struct rb_node *n = key_user_first(reader_ns(p), &key_user_tree);
	while (pos > 0 && n) {
		n = key_user_next(reader_ns(p), n);
		pos--;
	}
	return n;
}

void *proc_key_users_next(struct seq_file *p, void *v, loff_t *_pos)
{
	(*_pos)++;
	return key_user_next(reader_ns(p), static_cast<struct rb_node *>(v));
}

void proc_key_users_stop(struct seq_file *, void *)
{
	spin_unlock(&key_user_lock);
}

int proc_key_users_show(struct seq_file *m, void *v)
{
	struct key_user *user = rb_entry(static_cast<struct rb_node *>(v), struct key_user, node);
	bool root = uid_eq(user->uid, GLOBAL_ROOT_UID);
	unsigned maxkeys = root ? key_quota_root_maxkeys : key_quota_maxkeys;
	unsigned maxbytes = root ? key_quota_root_maxbytes : key_quota_maxbytes;
	seq_printf(m, "%5u: %5d %d/%d %d/%d %d/%d\n", from_kuid_munged(reader_ns(m), user->uid),
		   refcount_read(&user->usage), atomic_read(&user->nkeys), atomic_read(&user->nikeys), user->qnkeys,
		   int(maxkeys), user->qnbytes, int(maxbytes));
	return 0;
}

constexpr struct seq_operations proc_key_users_ops = {
	.start = proc_key_users_start,
	.stop = proc_key_users_stop,
	.next = proc_key_users_next,
	.show = proc_key_users_show,
};

int __init key_proc_init(void)
{
	if (!proc_create_seq("keys", 0, nullptr, &proc_keys_ops))
		panic("Cannot create /proc/keys\n");
	if (!proc_create_seq("key-users", 0, nullptr, &proc_key_users_ops))
		panic("Cannot create /proc/key-users\n");
	return 0;
}

} // namespace

device_initcall(key_proc_init);
