// Socket storage: the socket owner of the local-storage maps.  Each
// socket gets at most one value per map, charged to its option memory,
// made on demand by programs or set through bpf() with a socket
// descriptor as the key, copied to accepted sockets when the map asks
// for it, and freed with the socket.  Socket diagnostics dump a socket's
// values; an iterator walks one map's values with their sockets.
#include <ovrin/bpf.h>
#include <ovrin/bpf_local_storage.h>
#include <ovrin/bpf_sk_storage.h>
#include <ovrin/bpf_verifier.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/filter.h>
#include <ovrin/init.h>
#include <ovrin/net.h>
#include <ovrin/netlink.h>
#include <ovrin/rculist.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <uapi/ovrin/sock_diag.h>

namespace {

// How many live socket-storage maps use each cache slot.
struct bpf_local_storage_cache sk_cache;

struct bpf_local_storage_map *smap_of(struct bpf_map *map)
{
	return container_of(map, struct bpf_local_storage_map, map);
}

struct bpf_local_storage_data *sk_storage_lookup(struct sock *sk, struct bpf_map *map, bool cacheit_lockit)
{
	struct bpf_local_storage *storage = READ_ONCE(sk->sk_bpf_storage);
	return storage ? bpf_local_storage_lookup(storage, smap_of(map), cacheit_lockit) : nullptr;
}

int sk_storage_delete(struct sock *sk, struct bpf_map *map)
{
	struct bpf_local_storage_data *sdata = sk_storage_lookup(sk, map, false);
	if (!sdata)
		return -ENOENT;
	bpf_selem_unlink(container_of(sdata, struct bpf_local_storage_elem, sdata));
	return 0;
}

struct bpf_map *sk_storage_map_alloc(union bpf_attr *attr)
{
	struct bpf_local_storage_map *smap = bpf_local_storage_map_alloc(attr);
	if (IS_ERR(smap))
		return reinterpret_cast<struct bpf_map *>(smap);
	smap->cache_idx = bpf_local_storage_cache_idx_get(&sk_cache);
	return &smap->map;
}

void sk_storage_map_free(struct bpf_map *map)
{
	struct bpf_local_storage_map *smap = smap_of(map);
	bpf_local_storage_cache_idx_free(&sk_cache, smap->cache_idx);
	bpf_local_storage_map_free(smap);
}

int notsupp_get_next_key(struct bpf_map *, void *, void *)
{
	return -ENOTSUPP;
}

// The socket a descriptor of the caller names, held until put.
template <typename F>
long with_fd_sock(void *key, F f)
{
	int err;
	struct socket *sock = sockfd_lookup(*static_cast<int *>(key), &err);
	if (!sock)
		return err;
	long ret = f(sock->sk);
	sockfd_put(sock);
	return ret;
}

void *bpf_fd_sk_storage_lookup_elem(struct bpf_map *map, void *key)
{
	void *value = nullptr;
	long err = with_fd_sock(key, [&](struct sock *sk) {
		struct bpf_local_storage_data *sdata = sk_storage_lookup(sk, map, true);
		value = sdata ? sdata->data : nullptr;
		return 0L;
	});
	return err ? ERR_PTR(err) : value;
}

int bpf_fd_sk_storage_update_elem(struct bpf_map *map, void *key, void *value, u64 map_flags)
{
	return int(with_fd_sock(key, [&](struct sock *sk) {
		struct bpf_local_storage_data *sdata = bpf_local_storage_update(sk, smap_of(map), value, map_flags);
		return IS_ERR(sdata) ? PTR_ERR(sdata) : 0L;
	}));
}

int bpf_fd_sk_storage_delete_elem(struct bpf_map *map, void *key)
{
	return int(with_fd_sock(key, [&](struct sock *sk) { return long(sk_storage_delete(sk, map)); }));
}

int sk_storage_charge(struct bpf_map *, void *owner, u32 size)
{
	auto *sk = static_cast<struct sock *>(owner);
	unsigned long flags;
	local_irq_save(flags);
	bool ok = int(size) <= sysctl_optmem_max && atomic_read(&sk->sk_omem_alloc) + int(size) < sysctl_optmem_max;
	if (ok)
		atomic_add(int(size), &sk->sk_omem_alloc);
	local_irq_restore(flags);
	return ok ? 0 : -ENOMEM;
}

void sk_storage_uncharge(struct bpf_map *, void *owner, u32 size)
{
	atomic_sub(int(size), &static_cast<struct sock *>(owner)->sk_omem_alloc);
}

void **sk_storage_ptr(void *owner)
{
	return reinterpret_cast<void **>(&static_cast<struct sock *>(owner)->sk_bpf_storage);
}

template <typename T>
T *arg(u64 r)
{
	return reinterpret_cast<T *>(uintptr_t(r));
}

// The bytes one value takes in a dump: its nest, the map's id and the
// value behind a pad attribute that aligns it to 64 bits.
u32 diag_value_size(u32 value_size)
{
	return u32(nla_total_size(0) + nla_total_size(sizeof(u32)) + nla_total_size_64bit(int(value_size)));
}

// A value read whole, around its lock when it has one.
void copy_value_out(struct bpf_local_storage_map *smap, void *dst, void *src)
{
	if (map_value_has_spin_lock(&smap->map))
		copy_map_value_locked(&smap->map, dst, src, true);
	else
		copy_map_value(&smap->map, dst, src);
}

int diag_put_one(struct bpf_local_storage_data *sdata, struct sk_buff *skb)
{
	struct nlattr *nla_stg = nla_nest_start(skb, SK_DIAG_BPF_STORAGE);
	if (!nla_stg)
		return -EMSGSIZE;
	struct bpf_local_storage_map *smap = READ_ONCE(sdata->smap);
	struct nlattr *nla_value = nullptr;
	if (!nla_put_u32(skb, SK_DIAG_BPF_STORAGE_MAP_ID, smap->map.id))
		nla_value = nla_reserve_64bit(skb, SK_DIAG_BPF_STORAGE_MAP_VALUE, int(smap->map.value_size),
					      SK_DIAG_BPF_STORAGE_PAD);
	if (!nla_value) {
		nla_nest_cancel(skb, nla_stg);
		return -EMSGSIZE;
	}
	copy_value_out(smap, nla_data(nla_value), sdata->data);
	nla_nest_end(skb, nla_stg);
	return 0;
}

// The iterator's place: the bucket, and how many of its elements were
// passed already.
struct bpf_iter_seq_sk_storage_map_info {
	struct bpf_map *map;
	unsigned int bucket_id;
	unsigned int skip_elems;
};

struct bpf_local_storage_elem *map_node_next(struct bpf_local_storage_elem *selem)
{
	return hlist_entry_safe(READ_ONCE(selem->map_node.next), struct bpf_local_storage_elem, map_node);
}

// The next value still owned by a socket after prev (from the saved
// place without one).  RCU stays held while an element is returned.
struct bpf_local_storage_elem *iter_find_next(struct bpf_iter_seq_sk_storage_map_info *info,
					      struct bpf_local_storage_elem *prev)
{
	struct bpf_local_storage_map *smap = smap_of(info->map);
	u32 bucket_id = info->bucket_id, skip = info->skip_elems;
	if (prev) {
		u32 count = 0;
		for (struct bpf_local_storage_elem *selem = map_node_next(prev); selem; selem = map_node_next(selem)) {
			if (READ_ONCE(selem->local_storage)) {
				info->skip_elems = skip + count;
				return selem;
			}
			count++;
		}
		rcu_read_unlock();
		bucket_id++;
		skip = 0;
	}
	for (; bucket_id < (1u << smap->bucket_log); bucket_id++, skip = 0) {
		rcu_read_lock();
		u32 count = 0;
		struct bpf_local_storage_elem *selem;
		hlist_for_each_entry_rcu(selem, &smap->buckets[bucket_id].list, map_node) {
			if (READ_ONCE(selem->local_storage) && count >= skip) {
				info->bucket_id = bucket_id;
				info->skip_elems = count;
				return selem;
			}
			count++;
		}
		rcu_read_unlock();
	}
	info->bucket_id = bucket_id;
	info->skip_elems = 0;
	return nullptr;
}

struct bpf_iter_seq_sk_storage_map_info *iter_info(struct seq_file *seq)
{
	return static_cast<struct bpf_iter_seq_sk_storage_map_info *>(seq->private_);
}

void *iter_seq_start(struct seq_file *seq, loff_t *pos)
{
	struct bpf_local_storage_elem *selem = iter_find_next(iter_info(seq), nullptr);
	if (selem && *pos == 0)
		++*pos;
	return selem;
}

void *iter_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	struct bpf_iter_seq_sk_storage_map_info *info = iter_info(seq);
	++*pos;
	++info->skip_elems;
	return iter_find_next(info, static_cast<struct bpf_local_storage_elem *>(v));
}

int iter_show(struct seq_file *seq, struct bpf_local_storage_elem *selem, bool in_stop)
{
	struct bpf_iter_meta meta = {};
	meta.seq = seq;
	struct bpf_prog *prog = bpf_iter_get_info(&meta, in_stop);
	if (!prog)
		return 0;
	struct bpf_iter__bpf_sk_storage_map ctx = {};
	ctx.meta = &meta;
	ctx.map = iter_info(seq)->map;
	if (selem) {
		struct bpf_local_storage *storage = READ_ONCE(selem->local_storage);
		ctx.sk = static_cast<struct sock *>(READ_ONCE(storage->owner));
		ctx.value = selem->sdata.data;
	}
	return bpf_iter_run_prog(prog, &ctx);
}

int iter_seq_show(struct seq_file *seq, void *v)
{
	return iter_show(seq, static_cast<struct bpf_local_storage_elem *>(v), false);
}

void iter_seq_stop(struct seq_file *seq, void *v)
{
	if (!v)
		iter_show(seq, nullptr, true);
	else
		rcu_read_unlock();
}

int iter_init(void *priv_data, struct bpf_iter_aux_info *aux)
{
	bpf_map_inc_with_uref(aux->map);
	static_cast<struct bpf_iter_seq_sk_storage_map_info *>(priv_data)->map = aux->map;
	return 0;
}

void iter_fini(void *priv_data)
{
	bpf_map_put_with_uref(static_cast<struct bpf_iter_seq_sk_storage_map_info *>(priv_data)->map);
}

// The value is a buffer the program may write as well as read: neither
// kind of access may reach past it.
int iter_attach(struct bpf_prog *prog, union bpf_iter_link_info *linfo, struct bpf_iter_aux_info *aux)
{
	if (!linfo->map.map_fd)
		return -EBADF;
	struct bpf_map *map = bpf_map_get_with_uref(linfo->map.map_fd);
	if (IS_ERR(map))
		return int(PTR_ERR(map));
	int err = 0;
	if (map->map_type != BPF_MAP_TYPE_SK_STORAGE)
		err = -EINVAL;
	else if (prog->aux->max_rdonly_access > map->value_size || prog->aux->max_rdwr_access > map->value_size)
		err = -EACCES;
	if (err) {
		bpf_map_put_with_uref(map);
		return err;
	}
	aux->map = map;
	return 0;
}

constexpr struct seq_operations iter_seq_ops = {
	.start = iter_seq_start, .stop = iter_seq_stop, .next = iter_seq_next, .show = iter_seq_show};

constexpr struct bpf_iter_seq_info iter_seq_info = {
	.seq_ops = &iter_seq_ops,
	.init_seq_private = iter_init,
	.fini_seq_private = iter_fini,
	.seq_priv_size = sizeof(struct bpf_iter_seq_sk_storage_map_info),
};

constexpr struct bpf_iter_reg iter_reg = {
	.target = "bpf_sk_storage_map",
	.attach_target = iter_attach,
	.detach_target = bpf_iter_detach_map,
	.ctx_arg_info_size = 2,
	.ctx_arg_info = {{offsetof(struct bpf_iter__bpf_sk_storage_map, sk), PTR_TO_BTF_ID_OR_NULL, 0},
			 {offsetof(struct bpf_iter__bpf_sk_storage_map, value), PTR_TO_RDWR_BUF_OR_NULL, 0}},
	.seq_info = &iter_seq_info,
};

} // namespace

extern "C" {

constinit const struct bpf_map_ops sk_storage_map_ops = {
	.map_alloc_check = bpf_local_storage_map_alloc_check,
	.map_alloc = sk_storage_map_alloc,
	.map_free = sk_storage_map_free,
	.map_get_next_key = notsupp_get_next_key,
	.map_lookup_elem = bpf_fd_sk_storage_lookup_elem,
	.map_update_elem = bpf_fd_sk_storage_update_elem,
	.map_delete_elem = bpf_fd_sk_storage_delete_elem,
	.map_check_btf = bpf_local_storage_map_check_btf,
	.map_local_storage_charge = sk_storage_charge,
	.map_local_storage_uncharge = sk_storage_uncharge,
	.map_owner_storage_ptr = sk_storage_ptr,
	.map_meta_equal = bpf_map_meta_equal,
};

void bpf_sk_storage_free(struct sock *sk)
{
	rcu_read_lock();
	struct bpf_local_storage *storage = READ_ONCE(sk->sk_bpf_storage);
	if (!storage) {
		rcu_read_unlock();
		return;
	}
	bool free_storage = false;
	{
		ovrin::spin_lock_bh_guard guard(storage->lock);
		struct bpf_local_storage_elem *selem;
		struct hlist_node *n;
		hlist_for_each_entry_safe(selem, n, &storage->list, snode) {
			// The map's link goes first: a map being freed then finds
			// nothing of this socket's left to unlink.
			bpf_selem_unlink_map(selem);
			free_storage = bpf_selem_unlink_storage_nolock(storage, selem, true);
		}
	}
	rcu_read_unlock();
	if (free_storage)
		kfree_rcu(storage, rcu);
}

int bpf_sk_storage_clone(const struct sock *sk, struct sock *newsk)
{
	newsk->sk_bpf_storage = nullptr;
	rcu_read_lock();
	struct bpf_local_storage *storage = READ_ONCE(sk->sk_bpf_storage);
	struct bpf_local_storage *new_storage = nullptr;
	int ret = 0;
	struct bpf_local_storage_elem *selem;
	if (storage) {
		hlist_for_each_entry_rcu(selem, &storage->list, snode) {
			struct bpf_local_storage_map *smap = READ_ONCE(selem->sdata.smap);
			if (!(smap->map.map_flags & BPF_F_CLONE))
				continue;
			// A map on its way out is skipped.
			struct bpf_map *map = bpf_map_inc_not_zero(&smap->map);
			if (IS_ERR(map))
				continue;
			struct bpf_local_storage_elem *copy = bpf_selem_alloc(smap, newsk, nullptr, true);
			if (!copy) {
				bpf_map_put(map);
				ret = -ENOMEM;
				break;
			}
			copy_value_out(smap, copy->sdata.data, selem->sdata.data);
			if (new_storage) {
				bpf_selem_link_map(smap, copy);
				ovrin::spin_lock_bh_guard guard(new_storage->lock);
				bpf_selem_link_storage_nolock(new_storage, copy);
			} else {
				ret = bpf_local_storage_alloc(newsk, smap, copy);
				if (ret) {
					kfree(copy);
					atomic_sub(smap->elem_size, &newsk->sk_omem_alloc);
					bpf_map_put(map);
					break;
				}
				new_storage = newsk->sk_bpf_storage;
			}
			bpf_map_put(map);
		}
	}
	rcu_read_unlock();
	return ret;
}

u64 bpf_sk_storage_get(u64 map, u64 sk_arg, u64 value, u64 flags, u64)
{
	auto *sk = arg<struct sock>(sk_arg);
	if (!sk || !sk_fullsock(sk) || flags > BPF_SK_STORAGE_GET_F_CREATE)
		return 0;
	struct bpf_local_storage_data *sdata = sk_storage_lookup(sk, arg<struct bpf_map>(map), true);
	if (sdata)
		return u64(uintptr_t(sdata->data));
	// A socket whose count reached 0 is on its way out: no new value.
	if (flags == BPF_SK_STORAGE_GET_F_CREATE && refcount_inc_not_zero(&sk->sk_refcnt)) {
		sdata = bpf_local_storage_update(sk, smap_of(arg<struct bpf_map>(map)), arg<void>(value), BPF_NOEXIST);
		sock_put(sk);
		return IS_ERR(sdata) ? 0 : u64(uintptr_t(sdata->data));
	}
	return 0;
}

u64 bpf_sk_storage_delete(u64 map, u64 sk_arg, u64, u64, u64)
{
	auto *sk = arg<struct sock>(sk_arg);
	if (!sk || !sk_fullsock(sk))
		return u64(-EINVAL);
	if (!refcount_inc_not_zero(&sk->sk_refcnt))
		return u64(-ENOENT);
	int err = sk_storage_delete(sk, arg<struct bpf_map>(map));
	sock_put(sk);
	return u64(s64(err));
}

// The verifier has no socket type information: any socket pointer a
// program holds (common part, full socket or TCP view) is taken.
constinit const struct bpf_func_proto bpf_sk_storage_get_proto = {
	.func = bpf_sk_storage_get,
	.ret_type = RET_PTR_TO_MAP_VALUE_OR_NULL,
	.arg_type = {ARG_CONST_MAP_PTR, ARG_PTR_TO_SOCK_COMMON, ARG_PTR_TO_MAP_VALUE_OR_NULL, ARG_ANYTHING},
};

constinit const struct bpf_func_proto bpf_sk_storage_delete_proto = {
	.func = bpf_sk_storage_delete,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_CONST_MAP_PTR, ARG_PTR_TO_SOCK_COMMON},
};

constinit const struct bpf_func_proto bpf_sk_storage_get_cg_sock_proto = {
	.func = bpf_sk_storage_get,
	.ret_type = RET_PTR_TO_MAP_VALUE_OR_NULL,
	.arg_type = {ARG_CONST_MAP_PTR, ARG_PTR_TO_CTX, ARG_PTR_TO_MAP_VALUE_OR_NULL, ARG_ANYTHING},
};

void bpf_sk_storage_diag_free(struct bpf_sk_storage_diag *diag)
{
	if (!diag)
		return;
	for (u32 i = 0; i < diag->nr_maps; i++)
		bpf_map_put(diag->maps[i]);
	kfree(diag);
}
EXPORT_SYMBOL_GPL(bpf_sk_storage_diag_free);

struct bpf_sk_storage_diag *bpf_sk_storage_diag_alloc(const struct nlattr *nla_stgs)
{
	if (!bpf_capable())
		return static_cast<struct bpf_sk_storage_diag *>(ERR_PTR(-EPERM));
	const struct nlattr *nla;
	int rem;
	u32 nr_maps = 0;
	nla_for_each_nested(nla, nla_stgs, rem) {
		if (nla_type(nla) != SK_DIAG_BPF_STORAGE_REQ_MAP_FD)
			continue;
		if (nla->nla_len != nla_attr_size(sizeof(u32)))
			return static_cast<struct bpf_sk_storage_diag *>(ERR_PTR(-EINVAL));
		nr_maps++;
	}
	auto *diag = static_cast<struct bpf_sk_storage_diag *>(
		kzalloc(sizeof(struct bpf_sk_storage_diag) + sizeof(struct bpf_map *) * nr_maps, GFP_KERNEL));
	if (!diag)
		return static_cast<struct bpf_sk_storage_diag *>(ERR_PTR(-ENOMEM));
	nla_for_each_nested(nla, nla_stgs, rem) {
		if (nla_type(nla) != SK_DIAG_BPF_STORAGE_REQ_MAP_FD)
			continue;
		struct bpf_map *map = bpf_map_get(nla_get_u32(nla));
		long err = 0;
		if (IS_ERR(map)) {
			err = PTR_ERR(map);
			map = nullptr;
		} else if (map->map_type != BPF_MAP_TYPE_SK_STORAGE) {
			err = -EINVAL;
		} else {
			for (u32 i = 0; i < diag->nr_maps; i++)
				if (diag->maps[i] == map)
					err = -EEXIST;
		}
		if (err) {
			if (map)
				bpf_map_put(map);
			bpf_sk_storage_diag_free(diag);
			return static_cast<struct bpf_sk_storage_diag *>(ERR_PTR(err));
		}
		diag->maps[diag->nr_maps++] = map;
	}
	return diag;
}
EXPORT_SYMBOL_GPL(bpf_sk_storage_diag_alloc);

int bpf_sk_storage_diag_put(struct bpf_sk_storage_diag *diag, struct sock *sk, struct sk_buff *skb, int stg_array_type,
			    unsigned int *res_diag_size)
{
	*res_diag_size = 0;
	rcu_read_lock();
	struct bpf_local_storage *storage = READ_ONCE(sk->sk_bpf_storage);
	if (!storage || hlist_empty(&storage->list)) {
		rcu_read_unlock();
		return 0;
	}
	int err = 0;
	struct nlattr *nla_stgs = nla_nest_start(skb, stg_array_type);
	if (!nla_stgs)
		err = -EMSGSIZE;
	unsigned int empty_len = skb->len;
	u32 diag_size = u32(nla_total_size(0));
	auto put = [&](struct bpf_local_storage_data *sdata) {
		diag_size += diag_value_size(READ_ONCE(sdata->smap)->map.value_size);
		if (nla_stgs && diag_put_one(sdata, skb))
			err = -EMSGSIZE;
	};
	if (!diag->nr_maps) {
		struct bpf_local_storage_elem *selem;
		hlist_for_each_entry_rcu(selem, &storage->list, snode)
			put(&selem->sdata);
	} else {
		for (u32 i = 0; i < diag->nr_maps; i++) {
			struct bpf_local_storage_data *sdata =
				bpf_local_storage_lookup(storage, smap_of(diag->maps[i]), false);
			if (sdata)
				put(sdata);
		}
	}
	if (nla_stgs) {
		if (skb->len == empty_len)
			nla_nest_cancel(skb, nla_stgs);
		else
			nla_nest_end(skb, nla_stgs);
	}
	rcu_read_unlock();
	if (diag_size == u32(nla_total_size(0)))
		return 0;
	*res_diag_size = diag_size;
	return err;
}
EXPORT_SYMBOL_GPL(bpf_sk_storage_diag_put);

int bpf_sk_storage_map_iter_init(void)
{
	return bpf_iter_reg_target(&iter_reg);
}
late_initcall(bpf_sk_storage_map_iter_init);

} // extern "C"
