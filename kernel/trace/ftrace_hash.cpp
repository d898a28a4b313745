// The sets of functions a client names (its filter and notrace sets, and
// the sets a change builds before they take their place): hash tables of
// function addresses, made, filled, copied whole for a change and freed
// here; a retired set is freed only after a grace period, as the call
// sites read the sets without locks.  The empty set every client starts
// from is never freed.  The look-ups stay with the clients' tests in
// ftrace_ops.cpp, which make them at every call site and at every change.
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/ftrace.h>
#include <ovrin/gfp.h>
#include <ovrin/rculist.h>
#include <ovrin/rcupdate.h>
#include <ovrin/slab.h>
#include "ftrace_internal.h"

extern "C" {

struct ftrace_hash *alloc_ftrace_hash(int size_bits)
{
	auto *hash = static_cast<struct ftrace_hash *>(kzalloc(sizeof(struct ftrace_hash), GFP_KERNEL));
	if (!hash)
		return nullptr;
	hash->buckets =
		static_cast<struct hlist_head *>(kcalloc(1U << size_bits, sizeof(struct hlist_head), GFP_KERNEL));
	if (!hash->buckets) {
		kfree(hash);
		return nullptr;
	}
	hash->size_bits = unsigned(size_bits);
	return hash;
}

void __add_hash_entry(struct ftrace_hash *hash, struct ftrace_func_entry *entry)
{
	hlist_add_head(&entry->hlist, &hash->buckets[hash_bucket(entry->ip, hash->size_bits)]);
	hash->count++;
}

int add_hash_entry(struct ftrace_hash *hash, unsigned long ip)
{
	auto *entry = static_cast<struct ftrace_func_entry *>(kmalloc(sizeof(struct ftrace_func_entry), GFP_KERNEL));
	if (!entry)
		return -ENOMEM;
	entry->ip = ip;
	entry->direct = 0;
	__add_hash_entry(hash, entry);
	return 0;
}

void free_hash_entry(struct ftrace_hash *hash, struct ftrace_func_entry *entry)
{
	remove_hash_entry(hash, entry);
	kfree(entry);
}

void free_ftrace_hash(struct ftrace_hash *hash)
{
	if (!hash || hash == &empty_hash)
		return;
	unsigned long size = 1UL << hash->size_bits;
	for (unsigned long i = 0; hash->count && i < size; i++) {
		struct hlist_node *tmp;
		struct ftrace_func_entry *entry;
		hlist_for_each_entry_safe(entry, tmp, &hash->buckets[i], hlist)
			free_hash_entry(hash, entry);
	}
	kfree(hash->buckets);
	kfree(hash);
}

void free_ftrace_hash_rcu(struct ftrace_hash *hash)
{
	if (!hash || hash == &empty_hash)
		return;
	synchronize_rcu();
	free_ftrace_hash(hash);
}

struct ftrace_hash *alloc_and_copy_ftrace_hash(int size_bits, struct ftrace_hash *hash)
{
	struct ftrace_hash *new_hash = alloc_ftrace_hash(size_bits);
	if (!new_hash)
		return nullptr;
	if (hash)
		new_hash->flags = hash->flags;
	if (ftrace_hash_empty(hash))
		return new_hash;
	unsigned long size = 1UL << hash->size_bits;
	for (unsigned long i = 0; i < size; i++) {
		struct ftrace_func_entry *entry;
		hlist_for_each_entry(entry, &hash->buckets[i], hlist) {
			if (add_hash_entry(new_hash, entry->ip) < 0) {
				free_ftrace_hash(new_hash);
				return nullptr;
			}
		}
	}
	if (WARN_ON_ONCE(new_hash->count != hash->count)) {
		ftrace_kill();
		free_ftrace_hash(new_hash);
		return nullptr;
	}
	return new_hash;
}

} // extern "C"
