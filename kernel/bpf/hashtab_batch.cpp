// Hash maps read (and emptied) in bulk by user space, a bucket at a time:
// the position handed back and forth is a bucket number, so a batch
// never splits a bucket, and one that does not fit the room left ends
// the batch before it.  Iterator programs walk the elements one by one.
#include "hashtab.h"

#include <ovrin/cpumask.h>
#include <ovrin/errno.h>
#include <ovrin/math.h>
#include <ovrin/mm.h>
#include <ovrin/percpu.h>
#include <ovrin/rcupdate.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>

namespace {

// Buckets are short: room for five elements first, more when one is
// longer.
constexpr u32 first_bucket_room = 5;

struct batch_bufs {
	char *keys = nullptr, *values = nullptr;
	~batch_bufs() { release(); }
	void release()
	{
		kvfree(keys);
		kvfree(values);
		keys = values = nullptr;
	}
	bool alloc(u32 key_size, u32 value_size, u32 n)
	{
		release();
		keys = static_cast<char *>(kvmalloc(u64(key_size) * n, GFP_USER | __GFP_NOWARN));
		values = static_cast<char *>(kvmalloc(u64(value_size) * n, GFP_USER | __GFP_NOWARN));
		return keys && values;
	}
};

u32 bucket_count(struct hlist_nulls_head *head)
{
	struct hlist_nulls_node *n;
	struct htab_elem *l;
	u32 cnt = 0;
	hlist_nulls_for_each_entry_rcu(l, n, head, hash_node)
		cnt++;
	return cnt;
}

// A per-CPU element's values, one after another, each size bytes.
void copy_percpu_values(char *dst, const struct htab_elem *l, u32 key_size, u32 size)
{
	void __percpu *pptr = htab_elem_get_ptr(l, key_size);
	int cpu;
	for_each_possible_cpu(cpu) {
		memcpy(dst, per_cpu_ptr(pptr, cpu), size);
		dst += size;
	}
}

// The walk of a hash map's elements for iterator programs.  Its place is
// a bucket and the elements of it already shown, so that it survives
// between reads; it holds the read-side lock while it stays in a bucket.
struct bpf_iter_seq_hash_map_info {
	struct bpf_map *map;
	void *percpu_value_buf;
	u32 bucket_id;
	u32 skip_elems;
};

inline struct bpf_iter_seq_hash_map_info *hash_iter_of(struct seq_file *seq)
{
	return static_cast<struct bpf_iter_seq_hash_map_info *>(seq->private_);
}

struct htab_elem *bpf_hash_map_seq_find_next(struct bpf_iter_seq_hash_map_info *info, struct htab_elem *prev)
{
	auto *htab = container_of(info->map, struct bpf_htab, map);
	u32 i = info->bucket_id, skip = info->skip_elems;
	if (prev) {
		// Still in prev's bucket, under the lock taken there.
		struct hlist_nulls_node *n = READ_ONCE(prev->hash_node.next);
		if (!is_a_nulls(n))
			return hlist_nulls_entry(n, struct htab_elem, hash_node);
		rcu_read_unlock();
		i++;
		skip = 0;
	}
	for (; i < htab->n_buckets; i++, skip = 0) {
		rcu_read_lock();
		u32 count = 0;
		struct hlist_nulls_node *n;
		struct htab_elem *l;
		hlist_nulls_for_each_entry_rcu(l, n, &htab->buckets[i].head, hash_node) {
			if (count++ < skip)
				continue;
			info->bucket_id = i;
			info->skip_elems = count - 1;
			return l;
		}
		rcu_read_unlock();
	}
	info->bucket_id = i;
	info->skip_elems = 0;
	return nullptr;
}

void *bpf_hash_map_seq_start(struct seq_file *seq, loff_t *pos)
{
	struct htab_elem *l = bpf_hash_map_seq_find_next(hash_iter_of(seq), nullptr);
	if (l && *pos == 0)
		++*pos;
	return l;
}

void *bpf_hash_map_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	struct bpf_iter_seq_hash_map_info *info = hash_iter_of(seq);
	++*pos;
	++info->skip_elems;
	return bpf_hash_map_seq_find_next(info, static_cast<struct htab_elem *>(v));
}

int hash_map_seq_show(struct seq_file *seq, struct htab_elem *l, bool in_stop)
{
	struct bpf_iter_seq_hash_map_info *info = hash_iter_of(seq);
	struct bpf_iter_meta meta = {};
	meta.seq = seq;
	struct bpf_prog *prog = bpf_iter_get_info(&meta, in_stop);
	if (!prog)
		return 0;
	struct bpf_iter__bpf_map_elem ctx = {};
	ctx.meta = &meta;
	ctx.map = info->map;
	if (l) {
		u32 key_size = info->map->key_size;
		ctx.key = l->key;
		if (info->percpu_value_buf) {
			copy_percpu_values(static_cast<char *>(info->percpu_value_buf), l, key_size,
					   u32(round_up(info->map->value_size, 8)));
			ctx.value = info->percpu_value_buf;
		} else {
			ctx.value = l->key + round_up(key_size, 8);
		}
	}
	return bpf_iter_run_prog(prog, &ctx);
}

int bpf_hash_map_seq_show(struct seq_file *seq, void *v)
{
	return hash_map_seq_show(seq, static_cast<struct htab_elem *>(v), false);
}

void bpf_hash_map_seq_stop(struct seq_file *seq, void *v)
{
	if (!v)
		hash_map_seq_show(seq, nullptr, true);
	else
		rcu_read_unlock();
}

int bpf_iter_init_hash_map(void *priv_data, struct bpf_iter_aux_info *aux)
{
	auto *info = static_cast<struct bpf_iter_seq_hash_map_info *>(priv_data);
	struct bpf_map *map = aux->map;
	if (map->map_type == BPF_MAP_TYPE_PERCPU_HASH || map->map_type == BPF_MAP_TYPE_LRU_PERCPU_HASH) {
		u32 size = u32(round_up(map->value_size, 8)) * num_possible_cpus();
		info->percpu_value_buf = kmalloc(size, GFP_USER | __GFP_NOWARN);
		if (!info->percpu_value_buf)
			return -ENOMEM;
	}
	bpf_map_inc_with_uref(map);
	info->map = map;
	return 0;
}

void bpf_iter_fini_hash_map(void *priv_data)
{
	auto *info = static_cast<struct bpf_iter_seq_hash_map_info *>(priv_data);
	bpf_map_put_with_uref(info->map);
	kfree(info->percpu_value_buf);
}

constexpr struct seq_operations bpf_hash_map_seq_ops = {
	.start = bpf_hash_map_seq_start,
	.stop = bpf_hash_map_seq_stop,
	.next = bpf_hash_map_seq_next,
	.show = bpf_hash_map_seq_show,
};

} // namespace

constinit const struct bpf_iter_seq_info htab_iter_seq_info = {
	.seq_ops = &bpf_hash_map_seq_ops,
	.init_seq_private = bpf_iter_init_hash_map,
	.fini_seq_private = bpf_iter_fini_hash_map,
	.seq_priv_size = sizeof(struct bpf_iter_seq_hash_map_info),
};

extern "C" {

int __htab_map_lookup_and_delete_batch(struct bpf_map *map, const union bpf_attr *attr, user_ptr<union bpf_attr> uattr,
				       bool do_delete, bool is_lru_map, bool is_percpu)
{
	struct bpf_htab *htab = container_of(map, struct bpf_htab, map);
	u64 elem_map_flags = attr->batch.elem_flags;
	if ((elem_map_flags & ~u64(BPF_F_LOCK)) || ((elem_map_flags & BPF_F_LOCK) && !map_value_has_spin_lock(map)) ||
	    attr->batch.flags)
		return -EINVAL;
	u32 max_count = attr->batch.count;
	if (!max_count)
		return 0;
	auto ucount = user_member(uattr, batch.count);
	if (put_user(0u, ucount))
		return -EFAULT;
	u32 batch = 0;
	auto in_batch = u64_to_user_ptr<const u32>(attr->batch.in_batch);
	if (in_batch && copy_from_user(&batch, in_batch, sizeof(batch)))
		return -EFAULT;
	if (batch >= htab->n_buckets)
		return -ENOENT;

	u32 key_size = map->key_size, roundup_key_size = u32(round_up(key_size, 8));
	u32 size = u32(round_up(map->value_size, 8));
	u32 value_size = is_percpu ? size * num_possible_cpus() : map->value_size;
	auto ukeys = u64_to_user_ptr<char>(attr->batch.keys);
	auto uvalues = u64_to_user_ptr<char>(attr->batch.values);
	u32 room = first_bucket_room, total = 0;
	batch_bufs bufs;
	int ret = 0;
	if (!bufs.alloc(key_size, value_size, room))
		return -ENOMEM;
	for (;;) {
		rcu_read_lock();
		// Empty buckets are passed without leaving the read section.
		u32 cnt = 0;
		struct bucket *b;
		for (;;) {
			b = &htab->buckets[batch];
			cnt = bucket_count(&b->head);
			if (cnt || batch + 1 >= htab->n_buckets)
				break;
			batch++;
		}
		unsigned long flags = 0;
		if (cnt) {
			spin_lock_irqsave(&b->lock, flags);
			cnt = bucket_count(&b->head);
		}
		if (cnt > max_count - total) {
			if (!total)
				ret = -ENOSPC;
			spin_unlock_irqrestore(&b->lock, flags);
			rcu_read_unlock();
			break;
		}
		if (cnt > room) {
			spin_unlock_irqrestore(&b->lock, flags);
			rcu_read_unlock();
			room = cnt;
			if (!bufs.alloc(key_size, value_size, room)) {
				ret = -ENOMEM;
				break;
			}
			continue;
		}
		struct htab_elem *to_free = nullptr;
		if (cnt) {
			char *dst_key = bufs.keys, *dst_val = bufs.values;
			struct hlist_nulls_node *n;
			struct htab_elem *l;
			// An unlinked element keeps its forward link: the walk goes on.
			hlist_nulls_for_each_entry_rcu(l, n, &b->head, hash_node) {
				memcpy(dst_key, l->key, key_size);
				if (is_percpu) {
					copy_percpu_values(dst_val, l, key_size, size);
				} else {
					void *value = l->key + roundup_key_size;
					if (elem_map_flags & BPF_F_LOCK)
						copy_map_value_locked(map, dst_val, value, true);
					else
						copy_map_value(map, dst_val, value);
					// The lock word never leaves the kernel.
					if (map_value_has_spin_lock(map))
						memset(dst_val + map->spin_lock_off, 0, 4);
				}
				if (do_delete) {
					__hlist_nulls_del(&l->hash_node);
					// LRU nodes go back once the bucket lock is dropped:
					// the allocator takes bucket locks itself.
					if (is_lru_map) {
						l->batch_flink = to_free;
						to_free = l;
					} else {
						free_htab_elem(htab, l);
					}
				}
				dst_key += key_size;
				dst_val += value_size;
			}
			spin_unlock_irqrestore(&b->lock, flags);
		}
		while (to_free) {
			struct htab_elem *l = to_free;
			to_free = l->batch_flink;
			bpf_lru_push_free(&htab->lru, &l->lru_node);
		}
		rcu_read_unlock();
		if (cnt && (copy_to_user(ukeys + u64(total) * key_size, bufs.keys, u64(key_size) * cnt) ||
			    copy_to_user(uvalues + u64(total) * value_size, bufs.values, u64(value_size) * cnt))) {
			ret = -EFAULT;
			break;
		}
		total += cnt;
		batch++;
		if (batch >= htab->n_buckets) {
			ret = -ENOENT;
			break;
		}
	}
	if (ret == -EFAULT)
		return ret;
	if (copy_to_user(u64_to_user_ptr<u32>(attr->batch.out_batch), &batch, sizeof(batch)) || put_user(total, ucount))
		ret = -EFAULT;
	return ret;
}

#define HTAB_DEFINE_BATCH(name, lru, percpu)                                                                     \
	int name##_lookup_batch(struct bpf_map *map, const union bpf_attr *attr, user_ptr<union bpf_attr> uattr) \
	{                                                                                                        \
		return __htab_map_lookup_and_delete_batch(map, attr, uattr, false, lru, percpu);                 \
	}                                                                                                        \
	int name##_lookup_and_delete_batch(struct bpf_map *map, const union bpf_attr *attr,                      \
					   user_ptr<union bpf_attr> uattr)                                       \
	{                                                                                                        \
		return __htab_map_lookup_and_delete_batch(map, attr, uattr, true, lru, percpu);                  \
	}
HTAB_DEFINE_BATCH(htab_map, false, false)
HTAB_DEFINE_BATCH(htab_percpu_map, false, true)
HTAB_DEFINE_BATCH(htab_lru_map, true, false)
HTAB_DEFINE_BATCH(htab_lru_percpu_map, true, true)
#undef HTAB_DEFINE_BATCH

} // extern "C"
