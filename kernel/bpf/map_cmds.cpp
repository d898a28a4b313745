// The element commands of bpf() that work on any map type: lookup,
// update, delete, next key, lookup-and-delete, freeze and the batches,
// with the generic batch operations map types plug in; access through
// a map's ID, and a map file's information record.
#include <ovrin/bpf.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/interrupt.h>
#include <ovrin/math.h>
#include <ovrin/mm.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>

#include "bpf_internal.h"

namespace {

template <class T>
T *err_ptr(long err)
{
	return static_cast<T *>(ERR_PTR(err));
}

// What the map file's mode lets bpf() do: a frozen map is not written.
fmode_t map_get_sys_perms(struct bpf_map *map, struct file *f)
{
	fmode_t mode = f->f_mode;
	if (READ_ONCE(map->frozen))
		mode &= ~FMODE_WRITE;
	return mode;
}

bool is_map_in_map(const struct bpf_map *map)
{
	return map->map_type == BPF_MAP_TYPE_ARRAY_OF_MAPS || map->map_type == BPF_MAP_TYPE_HASH_OF_MAPS;
}

// A program may still use an inner map the call just replaced.
void maybe_wait_bpf_programs(struct bpf_map *map)
{
	if (is_map_in_map(map))
		synchronize_rcu();
}

// The map of an open descriptor for an element command, with the file.
struct map_fd {
	struct fd f;
	struct bpf_map *map;

	explicit map_fd(u32 ufd) : f(fdget(ufd)), map(__bpf_map_get(f.file)) {}
	~map_fd() { fdput(f); }
	map_fd(const map_fd &) = delete;
	map_fd &operator=(const map_fd &) = delete;
	long error() const { return IS_ERR(map) ? PTR_ERR(map) : 0; }
};

// A writer for as long as it exists.
struct write_active {
	struct bpf_map *map;
	explicit write_active(struct bpf_map *m) : map(m) { bpf_map_write_active_inc(map); }
	~write_active() { bpf_map_write_active_dec(map); }
	write_active(const write_active &) = delete;
	write_active &operator=(const write_active &) = delete;
};

// Frees a kernel buffer on every way out.
// A key or value of one element: inline when small, as most are, else
// from the allocator.
struct elem_buf {
	static constexpr u32 inline_size = 64;
	u64 small[inline_size / sizeof(u64)];
	void *p = nullptr;
	bool heap = false;

	elem_buf() = default;
	~elem_buf()
	{
		if (heap)
			kvfree(p);
	}
	elem_buf(const elem_buf &) = delete;
	elem_buf &operator=(const elem_buf &) = delete;

	bool alloc(u32 size)
	{
		if (size <= inline_size) {
			p = small;
			return true;
		}
		p = kvmalloc(size, GFP_USER | __GFP_NOWARN);
		heap = p != nullptr;
		return heap;
	}
};

// The key the caller passed: none for a map without keys (where a
// non-null one is -EINVAL).
int copy_key(elem_buf &key, user_ptr<const void> ukey, u32 key_size)
{
	if (!key_size)
		return ukey ? -EINVAL : 0;
	if (!key.alloc(key_size))
		return -ENOMEM;
	return copy_from_user(key.p, ukey, key_size) ? -EFAULT : 0;
}

struct kbuf {
	void *p;
	explicit kbuf(void *q = nullptr) : p(q) {}
	~kbuf() { kvfree(p); }
	kbuf(const kbuf &) = delete;
	kbuf &operator=(const kbuf &) = delete;
};

// The checks every batch starts with: the element flags (BPF_F_LOCK only,
// and only for a map whose values hold a lock), then the count, which
// reads 0 to the caller until elements are done.  1 to go on with *count
// elements, 0 when none were asked for, or an error.
int batch_start(struct bpf_map *map, const union bpf_attr *attr, user_ptr<union bpf_attr> uattr, u32 *count)
{
	u64 elem_flags = attr->batch.elem_flags;
	if (elem_flags & ~u64(BPF_F_LOCK))
		return -EINVAL;
	if ((elem_flags & BPF_F_LOCK) && !map_value_has_spin_lock(map))
		return -EINVAL;
	*count = attr->batch.count;
	if (!*count)
		return 0;
	if (put_user(0u, user_member(uattr, batch.count)))
		return -EFAULT;
	return 1;
}

} // namespace

extern "C" {

int bpf_map_copy_value(struct bpf_map *map, void *key, void *value, u64 flags)
{
	if (bpf_map_is_dev_bound(map))
		return bpf_map_offload_lookup_elem(map, key, value);
	int err;
	switch (map->map_type) {
	case BPF_MAP_TYPE_PERCPU_HASH:
	case BPF_MAP_TYPE_LRU_PERCPU_HASH:
		err = bpf_percpu_hash_copy(map, key, value);
		break;
	case BPF_MAP_TYPE_PERCPU_ARRAY:
		err = bpf_percpu_array_copy(map, key, value);
		break;
	case BPF_MAP_TYPE_PROG_ARRAY:
	case BPF_MAP_TYPE_PERF_EVENT_ARRAY:
	case BPF_MAP_TYPE_CGROUP_ARRAY:
	case BPF_MAP_TYPE_ARRAY_OF_MAPS:
		err = bpf_fd_array_map_lookup_elem(map, key, static_cast<u32 *>(value));
		break;
	case BPF_MAP_TYPE_HASH_OF_MAPS:
		err = bpf_fd_htab_map_lookup_elem(map, key, static_cast<u32 *>(value));
		break;
	case BPF_MAP_TYPE_REUSEPORT_SOCKARRAY:
		err = bpf_fd_reuseport_array_lookup_elem(map, key, value);
		break;
	case BPF_MAP_TYPE_QUEUE:
	case BPF_MAP_TYPE_STACK:
		err = map->ops->map_peek_elem(map, value);
		break;
	case BPF_MAP_TYPE_STACK_TRACE:
		err = bpf_stackmap_copy(map, key, value);
		break;
	case BPF_MAP_TYPE_STRUCT_OPS:
		err = -EINVAL;
		break;
	default: {
		rcu_read_lock();
		void *ptr = map->ops->map_lookup_elem_sys_only ? map->ops->map_lookup_elem_sys_only(map, key)
							       : map->ops->map_lookup_elem(map, key);
		if (IS_ERR(ptr)) {
			err = int(PTR_ERR(ptr));
		} else if (!ptr) {
			err = -ENOENT;
		} else {
			err = 0;
			if (flags & BPF_F_LOCK)
				copy_map_value_locked(map, value, ptr, true);
			else
				copy_map_value(map, value, ptr);
			// The lock word never leaves the kernel.
			if (map_value_has_spin_lock(map))
				memset(static_cast<char *>(value) + map->spin_lock_off, 0, 4);
		}
		rcu_read_unlock();
		break;
	}
	}
	maybe_wait_bpf_programs(map);
	return err;
}

int bpf_map_update_value(struct bpf_map *map, struct file *f, void *key, void *value, u64 flags)
{
	if (bpf_map_is_dev_bound(map))
		return bpf_map_offload_update_elem(map, key, value, flags);
	int err;
	switch (map->map_type) {
	case BPF_MAP_TYPE_CPUMAP:
	case BPF_MAP_TYPE_STRUCT_OPS:
		return map->ops->map_update_elem(map, key, value, flags);
	case BPF_MAP_TYPE_SOCKHASH:
	case BPF_MAP_TYPE_SOCKMAP:
		return -EOPNOTSUPP;
	case BPF_MAP_TYPE_PERCPU_HASH:
	case BPF_MAP_TYPE_LRU_PERCPU_HASH:
		err = bpf_percpu_hash_update(map, key, value, flags);
		break;
	case BPF_MAP_TYPE_PERCPU_ARRAY:
		err = bpf_percpu_array_update(map, key, value, flags);
		break;
	case BPF_MAP_TYPE_PROG_ARRAY:
	case BPF_MAP_TYPE_PERF_EVENT_ARRAY:
	case BPF_MAP_TYPE_CGROUP_ARRAY:
	case BPF_MAP_TYPE_ARRAY_OF_MAPS:
		// Outside a read-side section: dropping the slot's old program
		// may be its last reference, whose release may sleep.
		err = bpf_fd_array_map_update_elem(map, f, key, value, flags);
		break;
	case BPF_MAP_TYPE_HASH_OF_MAPS:
		rcu_read_lock();
		err = bpf_fd_htab_map_update_elem(map, f, key, value, flags);
		rcu_read_unlock();
		break;
	case BPF_MAP_TYPE_REUSEPORT_SOCKARRAY:
		err = bpf_fd_reuseport_array_update_elem(map, key, value, flags);
		break;
	case BPF_MAP_TYPE_QUEUE:
	case BPF_MAP_TYPE_STACK:
		err = map->ops->map_push_elem(map, value, flags);
		break;
	default:
		rcu_read_lock();
		err = map->ops->map_update_elem(map, key, value, flags);
		rcu_read_unlock();
		break;
	}
	maybe_wait_bpf_programs(map);
	return err;
}

int map_lookup_elem(union bpf_attr *attr)
{
	if (attr->flags & ~u64(BPF_F_LOCK))
		return -EINVAL;
	map_fd m(attr->map_fd);
	if (m.error())
		return int(m.error());
	struct bpf_map *map = m.map;
	if (!(map_get_sys_perms(map, m.f.file) & FMODE_READ))
		return -EPERM;
	if ((attr->flags & BPF_F_LOCK) && !map_value_has_spin_lock(map))
		return -EINVAL;
	elem_buf key, value;
	int err = copy_key(key, u64_to_user_ptr<const void>(attr->key), map->key_size);
	if (err)
		return err;
	u32 value_size = bpf_map_value_size(map);
	if (!value.alloc(value_size))
		return -ENOMEM;
	err = bpf_map_copy_value(map, key.p, value.p, attr->flags);
	if (err)
		return err;
	if (copy_to_user(u64_to_user_ptr<void>(attr->value), value.p, value_size))
		return -EFAULT;
	return 0;
}

int map_update_elem(union bpf_attr *attr)
{
	map_fd m(attr->map_fd);
	if (m.error())
		return int(m.error());
	struct bpf_map *map = m.map;
	write_active writer(map);
	if (!(map_get_sys_perms(map, m.f.file) & FMODE_WRITE))
		return -EPERM;
	if ((attr->flags & BPF_F_LOCK) && !map_value_has_spin_lock(map))
		return -EINVAL;
	elem_buf key, value;
	int err = copy_key(key, u64_to_user_ptr<const void>(attr->key), map->key_size);
	if (err)
		return err;
	u32 value_size =
		is_percpu_value(map) ? u32(round_up(map->value_size, 8)) * num_possible_cpus() : map->value_size;
	if (!value.alloc(value_size))
		return -ENOMEM;
	if (copy_from_user(value.p, u64_to_user_ptr<const void>(attr->value), value_size))
		return -EFAULT;
	return bpf_map_update_value(map, m.f.file, key.p, value.p, attr->flags);
}

int map_delete_elem(union bpf_attr *attr)
{
	map_fd m(attr->map_fd);
	if (m.error())
		return int(m.error());
	struct bpf_map *map = m.map;
	write_active writer(map);
	if (!(map_get_sys_perms(map, m.f.file) & FMODE_WRITE))
		return -EPERM;
	elem_buf key;
	int err = copy_key(key, u64_to_user_ptr<const void>(attr->key), map->key_size);
	if (err)
		return err;
	if (bpf_map_is_dev_bound(map))
		return bpf_map_offload_delete_elem(map, key.p);
	if (map->map_type == BPF_MAP_TYPE_PROG_ARRAY || map->map_type == BPF_MAP_TYPE_STRUCT_OPS)
		return map->ops->map_delete_elem(map, key.p);
	rcu_read_lock();
	err = map->ops->map_delete_elem(map, key.p);
	rcu_read_unlock();
	maybe_wait_bpf_programs(map);
	return err;
}

int map_get_next_key(union bpf_attr *attr)
{
	map_fd m(attr->map_fd);
	if (m.error())
		return int(m.error());
	struct bpf_map *map = m.map;
	if (!(map_get_sys_perms(map, m.f.file) & FMODE_READ))
		return -EPERM;
	elem_buf key, next_key;
	int err;
	if (attr->key) {
		err = copy_key(key, u64_to_user_ptr<const void>(attr->key), map->key_size);
		if (err)
			return err;
	}
	if (!next_key.alloc(map->key_size))
		return -ENOMEM;
	if (bpf_map_is_dev_bound(map)) {
		err = bpf_map_offload_get_next_key(map, key.p, next_key.p);
	} else {
		rcu_read_lock();
		err = map->ops->map_get_next_key(map, key.p, next_key.p);
		rcu_read_unlock();
	}
	if (err)
		return err;
	if (copy_to_user(u64_to_user_ptr<void>(attr->next_key), next_key.p, map->key_size))
		return -EFAULT;
	return 0;
}

int map_lookup_and_delete_elem(union bpf_attr *attr)
{
	map_fd m(attr->map_fd);
	if (m.error())
		return int(m.error());
	struct bpf_map *map = m.map;
	write_active writer(map);
	fmode_t perms = map_get_sys_perms(map, m.f.file);
	if (!(perms & FMODE_READ) || !(perms & FMODE_WRITE))
		return -EPERM;
	elem_buf key, value;
	int err = copy_key(key, u64_to_user_ptr<const void>(attr->key), map->key_size);
	if (err)
		return err;
	if (map->map_type != BPF_MAP_TYPE_QUEUE && map->map_type != BPF_MAP_TYPE_STACK)
		return -ENOTSUPP;
	if (!value.alloc(map->value_size))
		return -ENOMEM;
	err = map->ops->map_pop_elem(map, value.p);
	if (err)
		return err;
	if (copy_to_user(u64_to_user_ptr<void>(attr->value), value.p, map->value_size))
		return -EFAULT;
	return 0;
}

int map_freeze(const union bpf_attr *attr)
{
	map_fd m(attr->map_fd);
	if (m.error())
		return int(m.error());
	struct bpf_map *map = m.map;
	if (map->map_type == BPF_MAP_TYPE_STRUCT_OPS)
		return -ENOTSUPP;
	ovrin::mutex_guard lock(map->freeze_mutex);
	if (bpf_map_write_active(map))
		return -EBUSY;
	if (READ_ONCE(map->frozen))
		return -EBUSY;
	if (!bpf_capable())
		return -EPERM;
	WRITE_ONCE(map->frozen, true);
	return 0;
}

int bpf_map_do_batch(const union bpf_attr *attr, user_ptr<union bpf_attr> uattr, int cmd)
{
	map_fd m(attr->batch.map_fd);
	if (m.error())
		return int(m.error());
	struct bpf_map *map = m.map;
	bool has_read = cmd == BPF_MAP_LOOKUP_BATCH || cmd == BPF_MAP_LOOKUP_AND_DELETE_BATCH;
	bool has_write = cmd != BPF_MAP_LOOKUP_BATCH;
	if (has_write)
		bpf_map_write_active_inc(map);
	int err;
	fmode_t perms = map_get_sys_perms(map, m.f.file);
	if ((has_read && !(perms & FMODE_READ)) || (has_write && !(perms & FMODE_WRITE))) {
		err = -EPERM;
	} else {
		int (*op)(struct bpf_map *, const union bpf_attr *, user_ptr<union bpf_attr>) = nullptr;
		switch (cmd) {
		case BPF_MAP_LOOKUP_BATCH:
			op = map->ops->map_lookup_batch;
			break;
		case BPF_MAP_LOOKUP_AND_DELETE_BATCH:
			op = map->ops->map_lookup_and_delete_batch;
			break;
		case BPF_MAP_UPDATE_BATCH:
			op = map->ops->map_update_batch;
			break;
		case BPF_MAP_DELETE_BATCH:
			op = map->ops->map_delete_batch;
			break;
		}
		err = op ? op(map, attr, uattr) : -ENOTSUPP;
	}
	if (has_write)
		bpf_map_write_active_dec(map);
	return err;
}

__cold int generic_map_delete_batch(struct bpf_map *map, const union bpf_attr *attr, user_ptr<union bpf_attr> uattr)
{
	u32 max_count;
	int started = batch_start(map, attr, uattr, &max_count);
	if (started <= 0)
		return started;
	auto ucount = user_member(uattr, batch.count);
	kbuf key(kvmalloc(map->key_size, GFP_USER | __GFP_NOWARN));
	if (!key.p)
		return -ENOMEM;
	auto keys = u64_to_user_ptr<const char>(attr->batch.keys);
	int err = 0;
	u32 cp;
	for (cp = 0; cp < max_count; cp++) {
		if (copy_from_user(key.p, keys + cp * map->key_size, map->key_size)) {
			err = -EFAULT;
			break;
		}
		rcu_read_lock();
		err = map->ops->map_delete_elem(map, key.p);
		rcu_read_unlock();
		maybe_wait_bpf_programs(map);
		if (err)
			break;
		cond_resched();
	}
	if (copy_to_user(ucount, &cp, sizeof(cp)))
		err = -EFAULT;
	return err;
}

__cold int generic_map_update_batch(struct bpf_map *map, const union bpf_attr *attr, user_ptr<union bpf_attr> uattr)
{
	u64 elem_flags = attr->batch.elem_flags;
	u32 max_count;
	int started = batch_start(map, attr, uattr, &max_count);
	if (started <= 0)
		return started;
	auto ucount = user_member(uattr, batch.count);
	u32 value_size = bpf_map_value_size(map);
	kbuf key(kvmalloc(map->key_size, GFP_USER | __GFP_NOWARN));
	if (!key.p)
		return -ENOMEM;
	kbuf value(kvmalloc(value_size, GFP_USER | __GFP_NOWARN));
	if (!value.p)
		return -ENOMEM;
	struct fd f = fdget(attr->batch.map_fd);
	auto keys = u64_to_user_ptr<const char>(attr->batch.keys);
	auto values = u64_to_user_ptr<const char>(attr->batch.values);
	int err = 0;
	u32 cp;
	for (cp = 0; cp < max_count; cp++) {
		if (copy_from_user(key.p, keys + cp * map->key_size, map->key_size) ||
		    copy_from_user(value.p, values + cp * value_size, value_size)) {
			err = -EFAULT;
			break;
		}
		err = bpf_map_update_value(map, f.file, key.p, value.p, elem_flags);
		if (err)
			break;
		cond_resched();
	}
	fdput(f);
	if (copy_to_user(ucount, &cp, sizeof(cp)))
		err = -EFAULT;
	return err;
}

__cold int generic_map_lookup_batch(struct bpf_map *map, const union bpf_attr *attr, user_ptr<union bpf_attr> uattr)
{
	u64 elem_flags = attr->batch.elem_flags;
	u32 max_count;
	int started = batch_start(map, attr, uattr, &max_count);
	if (started <= 0)
		return started;
	auto ucount = user_member(uattr, batch.count);
	u32 value_size = bpf_map_value_size(map);
	kbuf prev_buf(kvmalloc(map->key_size, GFP_USER | __GFP_NOWARN));
	kbuf buf(kvmalloc(map->key_size + value_size, GFP_USER | __GFP_NOWARN));
	if (!prev_buf.p || !buf.p)
		return -ENOMEM;
	auto ubatch = u64_to_user_ptr<const void>(attr->batch.in_batch);
	auto uobatch = u64_to_user_ptr<void>(attr->batch.out_batch);
	auto keys = u64_to_user_ptr<char>(attr->batch.keys);
	auto values = u64_to_user_ptr<char>(attr->batch.values);
	if (ubatch && copy_from_user(prev_buf.p, ubatch, map->key_size))
		return -EFAULT;
	// key and prev_key take turns in the two buffers.
	void *prev_key = ubatch ? prev_buf.p : nullptr;
	void *key = buf.p;
	void *value = static_cast<char *>(buf.p) + map->key_size;
	void *spare = prev_buf.p;
	int err = 0;
	u32 cp;
	for (cp = 0; cp < max_count;) {
		rcu_read_lock();
		err = map->ops->map_get_next_key(map, prev_key, key);
		rcu_read_unlock();
		if (err)
			break;
		err = bpf_map_copy_value(map, key, value, elem_flags);
		if (err == -ENOENT) {
			// Gone meanwhile: go on after it.
			void *old = prev_key ? prev_key : spare;
			prev_key = key;
			key = old;
			err = 0;
			continue;
		}
		if (err)
			return err;
		if (copy_to_user(keys + cp * map->key_size, key, map->key_size) ||
		    copy_to_user(values + cp * value_size, value, value_size)) {
			err = -EFAULT;
			break;
		}
		void *old = prev_key ? prev_key : spare;
		prev_key = key;
		key = old;
		cp++;
		cond_resched();
	}
	if (err == -EFAULT)
		return err;
	if (copy_to_user(ucount, &cp, sizeof(cp)) || (cp && copy_to_user(uobatch, prev_key, map->key_size)))
		err = -EFAULT;
	return err;
}

int bpf_map_get_fd_by_id(const union bpf_attr *attr)
{
	u32 id = attr->map_id;
	if (attr->open_flags & ~(BPF_F_RDONLY | BPF_F_WRONLY))
		return -EINVAL;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	int f_flags = bpf_get_file_flag(int(attr->open_flags));
	if (f_flags < 0)
		return f_flags;
	struct bpf_map *map;
	spin_lock_bh(&map_idr_lock);
	map = static_cast<struct bpf_map *>(idr_find(&map_idr, id));
	map = map ? __bpf_map_inc_not_zero(map, true) : err_ptr<struct bpf_map>(-ENOENT);
	spin_unlock_bh(&map_idr_lock);
	if (IS_ERR(map))
		return int(PTR_ERR(map));
	int fd = bpf_map_new_fd(map, f_flags);
	if (fd < 0)
		bpf_map_put_with_uref(map);
	return fd;
}

int bpf_map_get_info_by_fd(struct file *file, struct bpf_map *map, const union bpf_attr *attr,
			   user_ptr<union bpf_attr> uattr)
{
	auto uinfo = u64_to_user_ptr<struct bpf_map_info>(attr->info.info);
	struct bpf_map_info info = {};
	u32 info_len = attr->info.info_len;
	int err = bpf_check_uarg_tail_zero(uinfo.cast<const void>(), sizeof(info), info_len);
	if (err)
		return err;
	info_len = info_len < sizeof(info) ? info_len : u32(sizeof(info));
	info.type = map->map_type;
	info.id = map->id;
	info.key_size = map->key_size;
	info.value_size = map->value_size;
	info.max_entries = map->max_entries;
	info.map_flags = map->map_flags;
	memcpy(info.name, map->name, sizeof(map->name));
	if (map->btf) {
		info.btf_id = btf_obj_id(map->btf);
		info.btf_key_type_id = map->btf_key_type_id;
		info.btf_value_type_id = map->btf_value_type_id;
	}
	info.btf_vmovrin_value_type_id = map->btf_vmovrin_value_type_id;
	if (bpf_map_is_dev_bound(map)) {
		err = bpf_map_offload_info_fill(&info, map);
		if (err)
			return err;
	}
	if (copy_to_user(uinfo, &info, info_len) || put_user(info_len, user_member(uattr, info.info_len)))
		return -EFAULT;
	return 0;
}
} // extern "C"
