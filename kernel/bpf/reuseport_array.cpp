// Reuseport socket arrays: slots holding members of reuseport groups,
// stored by user space through socket descriptors and picked by a
// group's selection program.  A stored socket points back at its slot
// through sk_user_data (tagged so that the group code knows whose word
// it is), so that a socket leaving its group empties its slot.  Slots
// change under the global reuseport lock and the socket's callback
// lock; programs read them under RCU.
#include <ovrin/bpf.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <uapi/ovrin/in.h>
#include <ovrin/net.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/sock_reuseport.h>
#include <ovrin/socket.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>

namespace {

// sk_user_data's tag bits: not copied to clones, and "a slot of ours".
// Slots are only 4-byte aligned here, so the slot's address is the word
// without exactly these two bits (clearing a third would name the slot
// before an odd one, leaving the socket's own slot stale).
constexpr unsigned long user_data_nocopy = 1, user_data_reuseport = 2;
constexpr unsigned long user_data_ptr_mask = ~(user_data_nocopy | user_data_reuseport);
static_assert(alignof(struct sock *) >= 4);

struct reuseport_array {
	struct bpf_map map;
	struct sock *ptrs[];
};

struct reuseport_array *array_of(struct bpf_map *map)
{
	return container_of(map, struct reuseport_array, map);
}

struct bpf_map *map_err(long err)
{
	return static_cast<struct bpf_map *>(ERR_PTR(err));
}

// Empties the slot sk points back at; the caller holds sk's callback lock.
void clear_back_pointer(struct sock *sk, struct sock **slot)
{
	WRITE_ONCE(sk->sk_user_data, nullptr);
	WRITE_ONCE(*slot, nullptr);
}

int reuseport_array_alloc_check(union bpf_attr *attr)
{
	if (attr->value_size != sizeof(u32) && attr->value_size != sizeof(u64))
		return -EINVAL;
	return array_map_ops.map_alloc_check(attr);
}

struct bpf_map *reuseport_array_alloc(union bpf_attr *attr)
{
	if (!bpf_capable())
		return map_err(-EPERM);
	u64 size = sizeof(struct reuseport_array) + u64(attr->max_entries) * sizeof(struct sock *);
	struct bpf_map_memory mem;
	int err = bpf_map_charge_init(&mem, size);
	if (err < 0)
		return map_err(err);
	auto *array = static_cast<struct reuseport_array *>(bpf_map_area_alloc(size, -1));
	if (!array) {
		bpf_map_charge_finish(&mem);
		return map_err(-ENOMEM);
	}
	memset(array, 0, size_t(size));
	bpf_map_init_from_attr(&array->map, attr);
	bpf_map_charge_move(&array->map.memory, &mem);
	return &array->map;
}

// No program can see the map any more; only a socket leaving its group
// may race, and both sides clear the words under its callback lock.
void reuseport_array_free(struct bpf_map *map)
{
	struct reuseport_array *array = array_of(map);
	// A socket read from a slot is freed no sooner than a grace period
	// after it left (SOCK_RCU_FREE).
	rcu_read_lock();
	for (u32 i = 0; i < map->max_entries; i++) {
		struct sock *sk = READ_ONCE(array->ptrs[i]);
		if (!sk)
			continue;
		ovrin::spin_lock_bh_guard lock(sk->sk_callback_lock);
		if (READ_ONCE(array->ptrs[i]) == sk)
			clear_back_pointer(sk, &array->ptrs[i]);
	}
	rcu_read_unlock();
	bpf_map_area_free(array);
}

void *reuseport_array_lookup_elem(struct bpf_map *map, void *key)
{
	u32 index = *static_cast<u32 *>(key);
	if (index >= map->max_entries)
		return nullptr;
	return READ_ONCE(array_of(map)->ptrs[index]);
}

int reuseport_array_get_next_key(struct bpf_map *map, void *key, void *next_key)
{
	u32 index = key ? *static_cast<u32 *>(key) : U32_MAX;
	auto *next = static_cast<u32 *>(next_key);
	if (index >= map->max_entries) {
		*next = 0;
		return 0;
	}
	if (index == map->max_entries - 1)
		return -ENOENT;
	*next = index + 1;
	return 0;
}

int reuseport_array_delete_elem(struct bpf_map *map, void *key)
{
	struct reuseport_array *array = array_of(map);
	u32 index = *static_cast<u32 *>(key);
	if (index >= map->max_entries)
		return -E2BIG;
	if (!READ_ONCE(array->ptrs[index]))
		return -ENOENT;
	ovrin::spin_lock_bh_guard reuse(reuseport_lock);
	struct sock *sk = array->ptrs[index];
	if (!sk)
		return -ENOENT;
	ovrin::spin_lock_bh_guard lock(sk->sk_callback_lock);
	clear_back_pointer(sk, &array->ptrs[index]);
	return 0;
}

int reuseport_array_update_check(const struct reuseport_array *, const struct sock *nsk, const struct sock *osk,
				 const struct sock_reuseport *nsk_reuse, u64 flags)
{
	if (osk && flags == BPF_NOEXIST)
		return -EEXIST;
	if (!osk && flags == BPF_EXIST)
		return -ENOENT;
	if ((nsk->sk_protocol != IPPROTO_TCP && nsk->sk_protocol != IPPROTO_UDP) ||
	    (nsk->sk_family != AF_INET && nsk->sk_family != AF_INET6) ||
	    (nsk->sk_type != SOCK_STREAM && nsk->sk_type != SOCK_DGRAM))
		return -ENOTSUPP;
	if (!sock_flag(nsk, SOCK_RCU_FREE) || !sk_hashed(nsk) || !nsk_reuse)
		return -EINVAL;
	if (READ_ONCE(nsk->sk_user_data))
		return -EBUSY;
	return 0;
}

// Where the parse of the kernel's own type information leaves the map
// structure's type ID.
int reuseport_array_btf_id;

} // namespace

extern "C" {

int bpf_fd_reuseport_array_lookup_elem(struct bpf_map *map, void *key, void *value)
{
	if (map->value_size != sizeof(u64))
		return -ENOSPC;
	rcu_read_lock();
	auto *sk = static_cast<struct sock *>(reuseport_array_lookup_elem(map, key));
	int err = -ENOENT;
	if (sk) {
		*static_cast<u64 *>(value) = __sock_gen_cookie(sk);
		err = 0;
	}
	rcu_read_unlock();
	return err;
}

int bpf_fd_reuseport_array_update_elem(struct bpf_map *map, void *key, void *value, u64 flags)
{
	struct reuseport_array *array = array_of(map);
	u32 index = *static_cast<u32 *>(key);
	if (flags > BPF_EXIST)
		return -EINVAL;
	if (index >= map->max_entries)
		return -E2BIG;
	int fd;
	if (map->value_size == sizeof(u64)) {
		u64 fd64 = *static_cast<u64 *>(value);
		if (fd64 > u64(S32_MAX))
			return -EINVAL;
		fd = int(fd64);
	} else {
		fd = int(*static_cast<u32 *>(value));
	}
	int err;
	struct socket *socket = sockfd_lookup(fd, &err);
	if (!socket)
		return err;
	struct sock *nsk = socket->sk;
	if (!nsk) {
		sockfd_put(socket);
		return -EINVAL;
	}
	// A first look without locks refuses the plainly unfit cheaply.
	rcu_read_lock();
	err = reuseport_array_update_check(array, nsk, READ_ONCE(array->ptrs[index]), READ_ONCE(nsk->sk_reuseport_cb),
					   flags);
	rcu_read_unlock();
	if (err) {
		sockfd_put(socket);
		return err;
	}
	spin_lock_bh(&reuseport_lock);
	spin_lock_bh(&nsk->sk_callback_lock);
	struct sock *osk = array->ptrs[index];
	err = reuseport_array_update_check(array, nsk, osk, nsk->sk_reuseport_cb, flags);
	if (!err) {
		WRITE_ONCE(nsk->sk_user_data,
			   reinterpret_cast<void *>(reinterpret_cast<unsigned long>(&array->ptrs[index]) |
						    user_data_nocopy | user_data_reuseport));
		WRITE_ONCE(array->ptrs[index], nsk);
	}
	spin_unlock_bh(&nsk->sk_callback_lock);
	if (!err && osk) {
		ovrin::spin_lock_bh_guard lock(osk->sk_callback_lock);
		WRITE_ONCE(osk->sk_user_data, nullptr);
	}
	spin_unlock_bh(&reuseport_lock);
	sockfd_put(socket);
	return err;
}

// Called by the group code, reuseport lock held.
void bpf_sk_reuseport_detach(struct sock *sk)
{
	ovrin::spin_lock_bh_guard lock(sk->sk_callback_lock);
	auto word = reinterpret_cast<unsigned long>(sk->sk_user_data);
	if (word & user_data_reuseport) {
		WRITE_ONCE(sk->sk_user_data, nullptr);
		WRITE_ONCE(*reinterpret_cast<struct sock **>(word & user_data_ptr_mask), nullptr);
	}
}

constinit const struct bpf_map_ops reuseport_array_ops = {
	.map_alloc_check = reuseport_array_alloc_check,
	.map_alloc = reuseport_array_alloc,
	.map_free = reuseport_array_free,
	.map_get_next_key = reuseport_array_get_next_key,
	.map_lookup_elem = reuseport_array_lookup_elem,
	.map_delete_elem = reuseport_array_delete_elem,
	.map_meta_equal = bpf_map_meta_equal,
	.map_btf_name = "reuseport_array",
	.map_btf_id = &reuseport_array_btf_id,
};

} // extern "C"
