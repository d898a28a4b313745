// Map objects: the generic head every map type embeds, the type table,
// creation and memory charging, the map file with its text description
// and memory mappings, references and the deferred free.
#include <ovrin/anon_inodes.h>
#include <ovrin/bpf.h>
#include <ovrin/btf.h>
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/limits.h>
#include <ovrin/math.h>
#include <ovrin/fcntl.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/interrupt.h>
#include <ovrin/mm.h>
#include <ovrin/rcupdate_trace.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>
#include <ovrin/vm_area.h>
#include <ovrin/vmalloc.h>
#include <uapi/ovrin/epoll.h>
#include <asm/cacheflush.h>
#include <asm/pgtable.h>

#include "bpf_internal.h"

namespace {

// Map types by number; an empty slot is a type this system does not have.
constexpr unsigned nr_map_types = 28;

constexpr u64 slab_area_limit = 32768;

template <class T>
T *err_ptr(long err)
{
	return static_cast<T *>(ERR_PTR(err));
}

int charge_memlock(struct user_struct *user, u32 pages)
{
	return __bpf_prog_charge(user, pages);
}

void bpf_map_free_deferred(struct work_struct *work)
{
	struct bpf_map *map = container_of(work, struct bpf_map, work);
	struct bpf_map_memory mem;
	bpf_map_charge_move(&mem, &map->memory);
	security_bpf_map_free(map);
	map->ops->map_free(map);
	bpf_map_charge_finish(&mem);
}

void bpf_map_free_mult_rcu_gp(struct rcu_head *rcu)
{
	struct bpf_map *map = container_of(rcu, struct bpf_map, rcu);
	INIT_WORK(&map->work, bpf_map_free_deferred);
	schedule_work(&map->work);
}

// Frees a map that never got a file: its ID (if any) is not yet seen.
void free_unpublished(struct bpf_map *map)
{
	struct bpf_map_memory mem;
	btf_put(map->btf);
	map->btf = nullptr;
	bpf_map_charge_move(&mem, &map->memory);
	map->ops->map_free(map);
	bpf_map_charge_finish(&mem);
}

int map_check_btf(struct bpf_map *map, const struct btf *btf, u32 btf_key_id, u32 btf_value_id)
{
	const struct btf_type *key_type = nullptr, *value_type;
	u32 key_size, value_size;
	if (btf_key_id) {
		key_type = btf_type_id_size(btf, &btf_key_id, &key_size);
		if (!key_type || key_size != map->key_size)
			return -EINVAL;
	} else if (!map->ops->map_check_btf) {
		return -EINVAL;
	}
	value_type = btf_type_id_size(btf, &btf_value_id, &value_size);
	if (!value_type || value_size != map->value_size)
		return -EINVAL;
	map->spin_lock_off = btf_find_spin_lock(btf, value_type);
	if (map_value_has_spin_lock(map)) {
		if (map->map_flags & BPF_F_RDONLY_PROG)
			return -EACCES;
		if (map->map_type != BPF_MAP_TYPE_HASH && map->map_type != BPF_MAP_TYPE_ARRAY &&
		    map->map_type != BPF_MAP_TYPE_CGROUP_STORAGE && map->map_type != BPF_MAP_TYPE_SK_STORAGE &&
		    map->map_type != BPF_MAP_TYPE_INODE_STORAGE)
			return -ENOTSUPP;
		if (u32(map->spin_lock_off) + 4 > map->value_size) {
			WARN_ONCE(1, "verifier bug spin_lock_off %d value_size %d\n", map->spin_lock_off,
				  map->value_size);
			return -EFAULT;
		}
	}
	if (map->ops->map_check_btf)
		return map->ops->map_check_btf(map, btf, key_type, value_type);
	return 0;
}

ssize_t bpf_dummy_read(struct file *, user_ptr<char>, size_t, loff_t *)
{
	return -EINVAL;
}

ssize_t bpf_dummy_write(struct file *, user_ptr<const char>, size_t, loff_t *)
{
	return -EINVAL;
}

int bpf_map_release(struct inode *, struct file *filp)
{
	auto *map = static_cast<struct bpf_map *>(filp->private_data);
	if (map->ops->map_release)
		map->ops->map_release(map, filp);
	bpf_map_put_with_uref(map);
	return 0;
}

void bpf_map_show_fdinfo(struct seq_file *m, struct file *filp)
{
	auto *map = static_cast<const struct bpf_map *>(filp->private_data);
	seq_printf(m,
		   "map_type:\t%u\nkey_size:\t%u\nvalue_size:\t%u\nmax_entries:\t%u\nmap_flags:\t%#x\n"
		   "memlock:\t%llu\nmap_id:\t%u\nfrozen:\t%u\n",
		   map->map_type, map->key_size, map->value_size, map->max_entries, map->map_flags,
		   u64(map->memory.pages) * PAGE_SIZE, map->id, unsigned(READ_ONCE(map->frozen)));
	if (map->map_type == BPF_MAP_TYPE_PROG_ARRAY) {
		const struct bpf_array_aux *aux = reinterpret_cast<const struct bpf_array *>(map)->aux;
		if (aux && aux->type) {
			seq_printf(m, "owner_prog_type:\t%u\n", aux->type);
			seq_printf(m, "owner_jited:\t%u\n", unsigned(aux->jited));
		}
	}
}

__poll_t bpf_map_poll(struct file *filp, struct poll_table_struct *pts)
{
	auto *map = static_cast<struct bpf_map *>(filp->private_data);
	if (map->ops->map_poll)
		return map->ops->map_poll(map, filp, pts);
	return EPOLLERR;
}

// Every copy of a mapping that may become writable counts as a writer.
void bpf_map_mmap_open(struct vm_area_struct *vma)
{
	auto *map = static_cast<struct bpf_map *>(vma->vm_private_data);
	if (vma->vm_flags & VM_MAYWRITE)
		bpf_map_write_active_inc(map);
}

void bpf_map_mmap_close(struct vm_area_struct *vma)
{
	auto *map = static_cast<struct bpf_map *>(vma->vm_private_data);
	if (vma->vm_flags & VM_MAYWRITE)
		bpf_map_write_active_dec(map);
}

constinit const struct vm_operations_struct bpf_map_default_vmops = {
	.open = bpf_map_mmap_open,
	.close = bpf_map_mmap_close,
};

int bpf_map_mmap(struct file *filp, struct vm_area_struct *vma)
{
	auto *map = static_cast<struct bpf_map *>(filp->private_data);
	if (!map->ops->map_mmap || map_value_has_spin_lock(map))
		return -ENOTSUPP;
	if (!(vma->vm_flags & VM_SHARED))
		return -EINVAL;
	ovrin::mutex_guard lock(map->freeze_mutex);
	if (vma->vm_flags & VM_WRITE) {
		if (map->frozen)
			return -EPERM;
		// A map the programs may only read is not written through a
		// mapping either.
		if (map->map_flags & BPF_F_RDONLY_PROG)
			return -EACCES;
	}
	vma->vm_ops = &bpf_map_default_vmops;
	vma->vm_private_data = map;
	vma->vm_flags &= ~VM_MAYEXEC;
	if (!(vma->vm_flags & VM_WRITE))
		vma->vm_flags &= ~VM_MAYWRITE;
	if (vma->vm_flags & VM_MAYWRITE)
		bpf_map_write_active_inc(map);
	int err = map->ops->map_mmap(map, vma);
	if (err && (vma->vm_flags & VM_MAYWRITE))
		bpf_map_write_active_dec(map);
	return err;
}

} // namespace

extern "C" {

constinit struct idr map_idr = IDR_INIT(map_idr);
constinit spinlock_t map_idr_lock = __SPIN_LOCK_UNLOCKED(map_idr_lock);

constinit const struct file_operations bpf_map_fops = {
	.read = bpf_dummy_read,
	.write = bpf_dummy_write,
	.poll = bpf_map_poll,
	.mmap = bpf_map_mmap,
	.release = bpf_map_release,
	.show_fdinfo = bpf_map_show_fdinfo,
};

// By type number (positional: the compiler takes no sparse designators).
constinit const struct bpf_map_ops *const bpf_map_types[nr_map_types] = {
	nullptr,		   // unspec
	&htab_map_ops,		   // hash
	&array_map_ops,		   // array
	&prog_array_map_ops,	   // program array
	&perf_event_array_map_ops, // perf-event array
	&htab_percpu_map_ops,	   // per-CPU hash
	&percpu_array_map_ops,	   // per-CPU array
	&stack_trace_map_ops,	   // stack trace
	&cgroup_array_map_ops,	   // control-group array
	&htab_lru_map_ops,	   // LRU hash
	&htab_lru_percpu_map_ops,  // LRU per-CPU hash
	&trie_map_ops,		   // longest-prefix-match trie
	&array_of_maps_map_ops,	   // array of maps
	&htab_of_maps_map_ops,	   // hash of maps
	&dev_map_ops,		   // device map
	nullptr,		   // socket map
	&cpu_map_ops,		   // CPU map
	nullptr,		   // XDP socket map
	nullptr,		   // socket hash
	nullptr,		   // control-group storage
	&reuseport_array_ops,	   // reuseport socket array
	nullptr,		   // per-CPU control-group storage
	&queue_map_ops,		   // queue
	&stack_map_ops,		   // stack
	&sk_storage_map_ops,	   // socket storage
	&dev_map_hash_ops,	   // device hash map
	nullptr,		   // structure operations
	&ringbuf_map_ops,	   // ring buffer
};
constinit unsigned int bpf_map_types_count = nr_map_types;

void *bpf_map_area_alloc(u64 size, int numa_node)
{
	if (size >= U32_MAX)
		return nullptr;
	if (size <= slab_area_limit) {
		void *area = kmalloc(size_t(size), GFP_USER | __GFP_NORETRY | __GFP_NOWARN | __GFP_ZERO);
		if (area)
			return area;
	}
	return __vmalloc(static_cast<unsigned long>(size),
			 GFP_KERNEL | __GFP_RETRY_MAYFAIL | __GFP_NOWARN | __GFP_ZERO);
}

// Zeroed, page-aligned and mappable into user space.  The caches are
// virtually indexed and tagged, so the kernel's mapping and every user
// mapping of these pages would each hold lines of their own: the area is
// mapped uncached (bufferable), as user mappings of it are, and the
// pages' linear-map lines (the zeroing went through them) are flushed
// once, so that none is ever written back over the values.
void *bpf_map_area_mmapable_alloc(u64 size, int numa_node)
{
	if (size >= U32_MAX)
		return nullptr;
	BUG_ON(size & (PAGE_SIZE - 1));
	void *area = __vmalloc_node_range(static_cast<unsigned long>(size), SHMLBA, VMALLOC_START, VMALLOC_END,
					  GFP_KERNEL | __GFP_ZERO, pgprot_writecombine(PAGE_KERNEL), VMAREA_USERMAP,
					  numa_node, __builtin_return_address(0));
	if (!area)
		return nullptr;
	for (u64 off = 0; off < size; off += PAGE_SIZE) {
		void *linear = page_address(vmalloc_to_page(static_cast<char *>(area) + off));
		cpu_cache.flush_kern_dcache_area(linear, PAGE_SIZE);
		outer_flush_range(__pa(linear), __pa(linear) + PAGE_SIZE);
	}
	return area;
}

void bpf_map_area_free(void *area)
{
	kvfree(area);
}

int bpf_map_charge_init(struct bpf_map_memory *mem, u64 size)
{
	if (size >= U32_MAX - PAGE_SIZE)
		return -E2BIG;
	u32 pages = u32(round_up(size, PAGE_SIZE) >> PAGE_SHIFT);
	struct user_struct *user = get_uid(current_cred()->user);
	int ret = charge_memlock(user, pages);
	if (ret) {
		free_uid(user);
		return ret;
	}
	mem->pages = pages;
	mem->user = user;
	return 0;
}

void bpf_map_charge_finish(struct bpf_map_memory *mem)
{
	if (!mem->user)
		return;
	__bpf_prog_uncharge(mem->user, mem->pages);
	free_uid(mem->user);
	mem->user = nullptr;
	mem->pages = 0;
}

void bpf_map_charge_move(struct bpf_map_memory *dst, struct bpf_map_memory *src)
{
	*dst = *src;
	*src = {};
}

int bpf_map_charge_memlock(struct bpf_map *map, u32 pages)
{
	int ret = charge_memlock(map->memory.user, pages);
	if (ret)
		return ret;
	map->memory.pages += pages;
	return 0;
}

void bpf_map_uncharge_memlock(struct bpf_map *map, u32 pages)
{
	__bpf_prog_uncharge(map->memory.user, pages);
	map->memory.pages -= pages;
}

void bpf_map_init_from_attr(struct bpf_map *map, union bpf_attr *attr)
{
	map->map_type = static_cast<enum bpf_map_type>(attr->map_type);
	map->key_size = attr->key_size;
	map->value_size = attr->value_size;
	map->max_entries = attr->max_entries;
	map->map_flags = attr->map_flags & ~(BPF_F_RDONLY | BPF_F_WRONLY);
	map->numa_node = (attr->map_flags & BPF_F_NUMA_NODE) ? int(attr->numa_node) : -1;
}

bool map_value_has_spin_lock(const struct bpf_map *map)
{
	return map->spin_lock_off >= 0;
}

void copy_map_value(const struct bpf_map *map, void *dst, const void *src)
{
	if (!map_value_has_spin_lock(map)) {
		memcpy(dst, src, map->value_size);
		return;
	}
	u32 off = u32(map->spin_lock_off);
	memcpy(dst, src, off);
	memcpy(static_cast<char *>(dst) + off + 4, static_cast<const char *>(src) + off + 4, map->value_size - off - 4);
}

// One processor: holding off interrupts is holding the value's lock.
void copy_map_value_locked(const struct bpf_map *map, void *dst, const void *src, bool lock_src)
{
	unsigned long flags;
	local_irq_save(flags);
	copy_map_value(map, dst, src);
	local_irq_restore(flags);
}

u32 bpf_map_value_size(const struct bpf_map *map)
{
	if (is_percpu_value(map))
		return u32(round_up(map->value_size, 8)) * num_possible_cpus();
	switch (map->map_type) {
	case BPF_MAP_TYPE_PERF_EVENT_ARRAY:
	case BPF_MAP_TYPE_CGROUP_ARRAY:
	case BPF_MAP_TYPE_PROG_ARRAY:
	case BPF_MAP_TYPE_ARRAY_OF_MAPS:
	case BPF_MAP_TYPE_HASH_OF_MAPS:
		return sizeof(u32);
	default:
		return map->value_size;
	}
}

void bpf_map_seq_show_percpu(struct bpf_map *map, void __percpu *pptr, struct seq_file *m)
{
	for (unsigned cpu = 0; cpu < num_possible_cpus(); cpu++) {
		seq_printf(m, "\tcpu%u: ", cpu);
		btf_type_seq_show(map->btf, map->btf_value_type_id, per_cpu_ptr(pptr, cpu), m);
		seq_puts(m, "\n");
	}
	seq_puts(m, "}\n");
}

int map_check_no_btf(const struct bpf_map *, const struct btf *, const void *, const void *)
{
	return -ENOTSUPP;
}

int bpf_obj_name_cpy(char *dst, const char *src, unsigned int size)
{
	const char *end = src + size;
	const char *orig_src = src;
	memset(dst, 0, size);
	while (src < end && *src) {
		char c = *src;
		if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
		      c == '.'))
			return -EINVAL;
		*dst++ = *src++;
	}
	// No NUL within the field.
	if (src == end)
		return -EINVAL;
	return int(src - orig_src);
}

int bpf_get_file_flag(int flags)
{
	if ((flags & BPF_F_RDONLY) && (flags & BPF_F_WRONLY))
		return -EINVAL;
	if (flags & BPF_F_RDONLY)
		return O_RDONLY;
	if (flags & BPF_F_WRONLY)
		return O_WRONLY;
	return O_RDWR;
}

int bpf_map_new_fd(struct bpf_map *map, int flags)
{
	int ret = security_bpf_map(map, ((unsigned(flags) + 1) & O_ACCMODE) | FMODE_NONOTIFY);
	if (ret < 0)
		return ret;
	return anon_inode_getfd("bpf-map", &bpf_map_fops, map, flags | O_CLOEXEC);
}

int bpf_map_alloc_id(struct bpf_map *map)
{
	int id;
	{
		spin_lock_bh(&map_idr_lock);
		id = idr_alloc_cyclic(&map_idr, map, 1, 0, GFP_ATOMIC);
		if (id > 0)
			map->id = u32(id);
		spin_unlock_bh(&map_idr_lock);
	}
	if (WARN_ON_ONCE(!id))
		return -ENOSPC;
	return id > 0 ? 0 : id;
}

void bpf_map_free_id(struct bpf_map *map, bool do_idr_lock)
{
	if (!map->id)
		return;
	unsigned long flags;
	if (do_idr_lock)
		spin_lock_irqsave(&map_idr_lock, flags);
	idr_remove(&map_idr, map->id);
	map->id = 0;
	if (do_idr_lock)
		spin_unlock_irqrestore(&map_idr_lock, flags);
}

void bpf_map_inc(struct bpf_map *map)
{
	atomic64_inc(&map->refcnt);
}

void bpf_map_inc_with_uref(struct bpf_map *map)
{
	atomic64_inc(&map->refcnt);
	atomic64_inc(&map->usercnt);
}

struct bpf_map *__bpf_map_inc_not_zero(struct bpf_map *map, bool uref)
{
	if (atomic64_fetch_add_unless(&map->refcnt, 1, 0) == 0)
		return err_ptr<struct bpf_map>(-ENOENT);
	if (uref)
		atomic64_inc(&map->usercnt);
	return map;
}

struct bpf_map *bpf_map_inc_not_zero(struct bpf_map *map)
{
	spin_lock_bh(&map_idr_lock);
	map = __bpf_map_inc_not_zero(map, false);
	spin_unlock_bh(&map_idr_lock);
	return map;
}

void bpf_map_put(struct bpf_map *map)
{
	if (atomic64_sub_return(1, &map->refcnt) != 0)
		return;
	// Gone from the table at once; the memory after the programs.
	bpf_map_free_id(map, true);
	btf_put(map->btf);
	map->btf = nullptr;
	if (map->free_after_mult_rcu_gp) {
		call_rcu_tasks_trace(&map->rcu, bpf_map_free_mult_rcu_gp);
	} else {
		INIT_WORK(&map->work, bpf_map_free_deferred);
		schedule_work(&map->work);
	}
}

void bpf_map_put_with_uref(struct bpf_map *map)
{
	if (atomic64_sub_return(1, &map->usercnt) == 0 && map->ops->map_release_uref)
		map->ops->map_release_uref(map);
	bpf_map_put(map);
}

struct bpf_map *__bpf_map_get(struct file *f)
{
	if (!f)
		return err_ptr<struct bpf_map>(-EBADF);
	if (f->f_op != &bpf_map_fops)
		return err_ptr<struct bpf_map>(-EINVAL);
	return static_cast<struct bpf_map *>(f->private_data);
}

struct bpf_map *bpf_map_get(u32 ufd)
{
	struct fd f = fdget(ufd);
	struct bpf_map *map = __bpf_map_get(f.file);
	if (!IS_ERR(map))
		bpf_map_inc(map);
	fdput(f);
	return map;
}

struct bpf_map *bpf_map_get_with_uref(u32 ufd)
{
	struct fd f = fdget(ufd);
	struct bpf_map *map = __bpf_map_get(f.file);
	if (!IS_ERR(map))
		bpf_map_inc_with_uref(map);
	fdput(f);
	return map;
}

void bpf_map_write_active_inc(struct bpf_map *map)
{
	atomic64_inc(&map->writecnt);
}

void bpf_map_write_active_dec(struct bpf_map *map)
{
	atomic64_sub(1, &map->writecnt);
}

bool bpf_map_write_active(const struct bpf_map *map)
{
	return atomic64_read(&map->writecnt) != 0;
}

int map_create(union bpf_attr *attr)
{
	if (attr->btf_vmovrin_value_type_id) {
		if (attr->map_type != BPF_MAP_TYPE_STRUCT_OPS || attr->btf_key_type_id || attr->btf_value_type_id)
			return -EINVAL;
	} else if (attr->btf_key_type_id && !attr->btf_value_type_id) {
		return -EINVAL;
	}
	int f_flags = bpf_get_file_flag(int(attr->map_flags));
	if (f_flags < 0)
		return f_flags;
	int numa_node = (attr->map_flags & BPF_F_NUMA_NODE) ? int(attr->numa_node) : -1;
	if (numa_node != -1 && numa_node != 0)
		return -EINVAL;

	u32 type = attr->map_type;
	if (type >= nr_map_types || !bpf_map_types[type])
		return -EINVAL;
	const struct bpf_map_ops *ops = bpf_map_types[type];
	if (ops->map_alloc_check) {
		int err = ops->map_alloc_check(attr);
		if (err)
			return err;
	}
	if (attr->map_ifindex)
		ops = nullptr;
	struct bpf_map *map = ops ? ops->map_alloc(attr) : bpf_map_offload_map_alloc(attr);
	if (IS_ERR(map))
		return int(PTR_ERR(map));
	if (ops)
		map->ops = ops;
	map->map_type = static_cast<enum bpf_map_type>(type);

	int err = bpf_obj_name_cpy(map->name, attr->map_name, sizeof(attr->map_name));
	if (err < 0) {
		free_unpublished(map);
		return err;
	}
	atomic64_set(&map->refcnt, 1);
	atomic64_set(&map->usercnt, 1);
	mutex_init(&map->freeze_mutex);
	map->spin_lock_off = -EINVAL;

	if (attr->btf_key_type_id || attr->btf_value_type_id || attr->btf_vmovrin_value_type_id) {
		struct btf *btf = btf_get_by_fd(int(attr->btf_fd));
		if (IS_ERR(btf)) {
			free_unpublished(map);
			return int(PTR_ERR(btf));
		}
		map->btf = btf;
		if (attr->btf_value_type_id) {
			err = map_check_btf(map, btf, attr->btf_key_type_id, attr->btf_value_type_id);
			if (err) {
				free_unpublished(map);
				return err;
			}
		}
		map->btf_key_type_id = attr->btf_key_type_id;
		map->btf_value_type_id = attr->btf_value_type_id;
		map->btf_vmovrin_value_type_id = attr->btf_vmovrin_value_type_id;
	}

	err = security_bpf_map_alloc(map);
	if (err) {
		free_unpublished(map);
		return err;
	}
	err = bpf_map_alloc_id(map);
	if (err) {
		security_bpf_map_free(map);
		free_unpublished(map);
		return err;
	}
	err = bpf_map_new_fd(map, f_flags);
	if (err < 0) {
		// The ID is out already: the map goes the way every map goes.
		bpf_map_put_with_uref(map);
		return err;
	}
	return err;
}

struct bpf_map *bpf_map_get_curr_or_next(u32 *id)
{
	struct bpf_map *map;
	spin_lock_bh(&map_idr_lock);
	for (;;) {
		int next = int(*id);
		map = static_cast<struct bpf_map *>(idr_get_next(&map_idr, &next));
		if (!map)
			break;
		*id = u32(next);
		if (!IS_ERR(__bpf_map_inc_not_zero(map, false)))
			break;
		(*id)++;
	}
	spin_unlock_bh(&map_idr_lock);
	return map;
}

} // extern "C"
