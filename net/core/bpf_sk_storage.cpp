// Socket storage: the socket owner of the local-storage maps.  Each
// socket gets at most one value per map, charged to its option memory,
// made on demand by programs or set through bpf() with a socket
// descriptor as the key, copied to accepted sockets when the map asks
// for it, and freed with the socket.
#include <ovrin/bpf.h>
#include <ovrin/bpf_local_storage.h>
#include <ovrin/bpf_sk_storage.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/net.h>
#include <ovrin/rculist.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>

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
template <typename F> long with_fd_sock(void *key, F f)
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

template <typename T> T *arg(u64 r)
{
	return reinterpret_cast<T *>(uintptr_t(r));
}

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
			if (map_value_has_spin_lock(map))
				copy_map_value_locked(map, copy->sdata.data, selem->sdata.data, true);
			else
				copy_map_value(map, copy->sdata.data, selem->sdata.data);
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
		sdata = bpf_local_storage_update(sk, smap_of(arg<struct bpf_map>(map)), arg<void>(value),
						 BPF_NOEXIST);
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

} // extern "C"
