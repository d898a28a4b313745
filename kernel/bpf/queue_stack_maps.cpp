// Queue and stack maps: bounded FIFO and LIFO stores of fixed-size
// values without keys, in a ring of max_entries + 1 slots (one always
// empty, so that head equal to tail means empty).
#include <ovrin/bpf.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/math.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>

namespace {

constexpr u32 queue_stack_create_flags =
	BPF_F_NUMA_NODE | BPF_F_RDONLY | BPF_F_WRONLY | BPF_F_RDONLY_PROG | BPF_F_WRONLY_PROG;
constexpr u32 max_value_size = 4u << 20;

struct bpf_queue_stack {
	struct bpf_map map;
	spinlock_t lock;
	u32 head, tail;
	u32 size;
	char elements[] __aligned(8);
};

struct bpf_queue_stack *qs_of(struct bpf_map *map)
{
	return container_of(map, struct bpf_queue_stack, map);
}

bool qs_is_empty(const struct bpf_queue_stack *qs)
{
	return qs->head == qs->tail;
}

bool qs_is_full(const struct bpf_queue_stack *qs)
{
	u32 head = qs->head + 1;
	if (unlikely(head >= qs->size))
		head = 0;
	return head == qs->tail;
}

int queue_stack_map_alloc_check(union bpf_attr *attr)
{
	if (!bpf_capable())
		return -EPERM;
	if (attr->max_entries == 0 || attr->key_size != 0 || attr->value_size == 0 ||
	    (attr->map_flags & ~queue_stack_create_flags) ||
	    ((attr->map_flags & BPF_F_RDONLY_PROG) && (attr->map_flags & BPF_F_WRONLY_PROG)))
		return -EINVAL;
	if (attr->value_size > max_value_size)
		return -E2BIG;
	return 0;
}

struct bpf_map *queue_stack_map_alloc(union bpf_attr *attr)
{
	u64 size = u64(attr->max_entries) + 1;
	u64 queue_size = sizeof(struct bpf_queue_stack) + size * attr->value_size;
	struct bpf_map_memory mem;
	int ret = bpf_map_charge_init(&mem, queue_size);
	if (ret < 0)
		return static_cast<struct bpf_map *>(ERR_PTR(ret));
	auto *qs = static_cast<struct bpf_queue_stack *>(bpf_map_area_alloc(queue_size, -1));
	if (!qs) {
		bpf_map_charge_finish(&mem);
		return static_cast<struct bpf_map *>(ERR_PTR(-ENOMEM));
	}
	memset(qs, 0, sizeof(*qs));
	bpf_map_init_from_attr(&qs->map, attr);
	bpf_map_charge_move(&qs->map.memory, &mem);
	qs->size = u32(size);
	spin_lock_init(&qs->lock);
	return &qs->map;
}

void queue_stack_map_free(struct bpf_map *map)
{
	bpf_map_area_free(qs_of(map));
}

int __queue_map_get(struct bpf_map *map, void *value, bool del)
{
	struct bpf_queue_stack *qs = qs_of(map);
	unsigned long flags;
	int err = 0;
	spin_lock_irqsave(&qs->lock, flags);
	if (qs_is_empty(qs)) {
		memset(value, 0, qs->map.value_size);
		err = -ENOENT;
	} else {
		memcpy(value, qs->elements + u64(qs->tail) * qs->map.value_size, qs->map.value_size);
		if (del && unlikely(++qs->tail >= qs->size))
			qs->tail = 0;
	}
	spin_unlock_irqrestore(&qs->lock, flags);
	return err;
}

int __stack_map_get(struct bpf_map *map, void *value, bool del)
{
	struct bpf_queue_stack *qs = qs_of(map);
	unsigned long flags;
	int err = 0;
	spin_lock_irqsave(&qs->lock, flags);
	if (qs_is_empty(qs)) {
		memset(value, 0, qs->map.value_size);
		err = -ENOENT;
	} else {
		u32 index = qs->head ? qs->head - 1 : qs->size - 1;
		memcpy(value, qs->elements + u64(index) * qs->map.value_size, qs->map.value_size);
		if (del)
			qs->head = index;
	}
	spin_unlock_irqrestore(&qs->lock, flags);
	return err;
}

int queue_map_peek_elem(struct bpf_map *map, void *value)
{
	return __queue_map_get(map, value, false);
}

int stack_map_peek_elem(struct bpf_map *map, void *value)
{
	return __stack_map_get(map, value, false);
}

int queue_map_pop_elem(struct bpf_map *map, void *value)
{
	return __queue_map_get(map, value, true);
}

int stack_map_pop_elem(struct bpf_map *map, void *value)
{
	return __stack_map_get(map, value, true);
}

// A full store refuses a new value unless BPF_EXIST lets it drop the
// oldest.
int queue_stack_map_push_elem(struct bpf_map *map, void *value, u64 flags)
{
	struct bpf_queue_stack *qs = qs_of(map);
	if (flags & BPF_NOEXIST || flags > BPF_EXIST)
		return -EINVAL;
	unsigned long irqflags;
	int err = 0;
	spin_lock_irqsave(&qs->lock, irqflags);
	if (qs_is_full(qs)) {
		if (!(flags & BPF_EXIST)) {
			err = -E2BIG;
			goto out;
		}
		if (unlikely(++qs->tail >= qs->size))
			qs->tail = 0;
	}
	memcpy(qs->elements + u64(qs->head) * qs->map.value_size, value, qs->map.value_size);
	if (unlikely(++qs->head >= qs->size))
		qs->head = 0;
out:
	spin_unlock_irqrestore(&qs->lock, irqflags);
	return err;
}

// The keyed commands have no meaning here.
void *queue_stack_map_lookup_elem(struct bpf_map *, void *)
{
	return nullptr;
}

int queue_stack_map_update_elem(struct bpf_map *, void *, void *, u64)
{
	return -EINVAL;
}

int queue_stack_map_delete_elem(struct bpf_map *, void *)
{
	return -EINVAL;
}

int queue_stack_map_get_next_key(struct bpf_map *, void *, void *)
{
	return -EINVAL;
}

// Where the parse of the kernel's own type information leaves the map
// structure's type ID.
int queue_stack_btf_id;

} // namespace

extern "C" {

constinit const struct bpf_map_ops queue_map_ops = {
	.map_alloc_check = queue_stack_map_alloc_check,
	.map_alloc = queue_stack_map_alloc,
	.map_free = queue_stack_map_free,
	.map_get_next_key = queue_stack_map_get_next_key,
	.map_lookup_elem = queue_stack_map_lookup_elem,
	.map_update_elem = queue_stack_map_update_elem,
	.map_delete_elem = queue_stack_map_delete_elem,
	.map_push_elem = queue_stack_map_push_elem,
	.map_pop_elem = queue_map_pop_elem,
	.map_peek_elem = queue_map_peek_elem,
	.map_meta_equal = bpf_map_meta_equal,
	.map_btf_name = "bpf_queue_stack",
	.map_btf_id = &queue_stack_btf_id,
};

constinit const struct bpf_map_ops stack_map_ops = {
	.map_alloc_check = queue_stack_map_alloc_check,
	.map_alloc = queue_stack_map_alloc,
	.map_free = queue_stack_map_free,
	.map_get_next_key = queue_stack_map_get_next_key,
	.map_lookup_elem = queue_stack_map_lookup_elem,
	.map_update_elem = queue_stack_map_update_elem,
	.map_delete_elem = queue_stack_map_delete_elem,
	.map_push_elem = queue_stack_map_push_elem,
	.map_pop_elem = stack_map_pop_elem,
	.map_peek_elem = stack_map_peek_elem,
	.map_meta_equal = bpf_map_meta_equal,
	.map_btf_name = "bpf_queue_stack",
	.map_btf_id = &queue_stack_btf_id,
};

} // extern "C"
