// Stack-trace maps: call stacks programs capture, stored once each under
// an ID taken from their hash, in buckets preallocated at creation and
// moved between the slots and a free list by atomic exchange; the
// helpers that copy a stack straight into a program's buffer; and the
// resolver that turns user addresses into build IDs and file offsets.
#include <asm/cmpxchg.h>
#include <asm/ptrace.h>
#include <ovrin/bpf.h>
#include <ovrin/elf.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/highmem.h>
#include <ovrin/init.h>
#include <ovrin/irq_work.h>
#include <ovrin/irqflags.h>
#include <ovrin/jhash.h>
#include <ovrin/log2.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mm_struct.h>
#include <ovrin/mm_types.h>
#include <ovrin/pagemap.h>
#include <ovrin/perf_event.h>
#include <ovrin/sched.h>
#include <ovrin/stacktrace.h>
#include <ovrin/string.h>

#include "percpu_freelist.h"

static_assert(sizeof(struct bpf_stack_build_id) == 32 && offsetof(struct bpf_stack_build_id, offset) == 24,
	      "a build-ID frame is 32 bytes, its offset at 24");

namespace {

constexpr u32 stack_create_flag_mask = BPF_F_NUMA_NODE | BPF_F_RDONLY | BPF_F_WRONLY | BPF_F_STACK_BUILD_ID;

struct stack_map_bucket {
	struct pcpu_freelist_node fnode;
	u32 hash;
	u32 nr;
	u64 data[];
};

struct bpf_stack_map {
	struct bpf_map map;
	void *elems;
	struct pcpu_freelist freelist;
	u32 n_buckets;
	// Changed only by atomic exchange; null for an empty ID.
	struct stack_map_bucket *buckets[];
};

// The address-space lock the resolver took with interrupts off, released
// from interrupt work.
struct stack_map_irq_work {
	struct irq_work irq_work;
	struct mm_struct *mm;
};

struct stack_map_irq_work up_read_work;

struct bpf_stack_map *smap_of(struct bpf_map *map)
{
	return container_of(map, struct bpf_stack_map, map);
}

bool stack_map_use_build_id(const struct bpf_map *map)
{
	return map->map_flags & BPF_F_STACK_BUILD_ID;
}

u32 stack_map_data_size(const struct bpf_map *map)
{
	return stack_map_use_build_id(map) ? sizeof(struct bpf_stack_build_id) : sizeof(u64);
}

struct stack_map_bucket *xchg_bucket(struct stack_map_bucket **slot, struct stack_map_bucket *b)
{
	return xchg(slot, b);
}

void do_up_read(struct irq_work *entry)
{
	auto *work = container_of(entry, struct stack_map_irq_work, irq_work);
	mmap_read_unlock(work->mm);
}

int stack_map_init()
{
	init_irq_work(&up_read_work.irq_work, do_up_read);
	return 0;
}
subsys_initcall(stack_map_init);

struct bpf_map *stack_map_alloc(union bpf_attr *attr)
{
	auto err_map = [](long err) { return static_cast<struct bpf_map *>(ERR_PTR(err)); };
	if (!bpf_capable())
		return err_map(-EPERM);
	if (attr->map_flags & ~stack_create_flag_mask)
		return err_map(-EINVAL);
	if (attr->max_entries == 0 || attr->key_size != 4 || attr->value_size < 8 || attr->value_size % 8)
		return err_map(-EINVAL);
	u32 limit = u32(sysctl_perf_event_max_stack);
	if (attr->map_flags & BPF_F_STACK_BUILD_ID) {
		if (attr->value_size % sizeof(struct bpf_stack_build_id) ||
		    attr->value_size / sizeof(struct bpf_stack_build_id) > limit)
			return err_map(-EINVAL);
	} else if (attr->value_size / 8 > limit) {
		return err_map(-EINVAL);
	}
	if (attr->max_entries > 1u << 31)
		return err_map(-E2BIG);
	u32 n_buckets = u32(roundup_pow_of_two(attr->max_entries));
	u64 elem_size = sizeof(struct stack_map_bucket) + u64(attr->value_size);
	u64 header = sizeof(struct bpf_stack_map) + u64(n_buckets) * sizeof(struct stack_map_bucket *);
	struct bpf_map_memory mem;
	int err = bpf_map_charge_init(&mem, header + elem_size * attr->max_entries);
	if (err)
		return err_map(err);
	auto *smap = static_cast<struct bpf_stack_map *>(bpf_map_area_alloc(header, -1));
	if (!smap) {
		bpf_map_charge_finish(&mem);
		return err_map(-ENOMEM);
	}
	memset(smap, 0, size_t(header));
	bpf_map_init_from_attr(&smap->map, attr);
	smap->n_buckets = n_buckets;
	err = get_callchain_buffers(int(limit));
	if (err)
		goto free_smap;
	err = -ENOMEM;
	smap->elems = bpf_map_area_alloc(elem_size * attr->max_entries, smap->map.numa_node);
	if (!smap->elems)
		goto put_buffers;
	err = pcpu_freelist_init(&smap->freelist);
	if (err)
		goto free_elems;
	pcpu_freelist_populate(&smap->freelist, smap->elems, u32(elem_size), attr->max_entries);
	bpf_map_charge_move(&smap->map.memory, &mem);
	return &smap->map;
free_elems:
	bpf_map_area_free(smap->elems);
put_buffers:
	put_callchain_buffers();
free_smap:
	bpf_map_charge_finish(&mem);
	bpf_map_area_free(smap);
	return err_map(err);
}

void stack_map_free(struct bpf_map *map)
{
	struct bpf_stack_map *smap = smap_of(map);
	bpf_map_area_free(smap->elems);
	pcpu_freelist_destroy(&smap->freelist);
	bpf_map_area_free(smap);
	put_callchain_buffers();
}

void *stack_map_lookup_elem(struct bpf_map *, void *)
{
	return ERR_PTR(-EOPNOTSUPP);
}

int stack_map_update_elem(struct bpf_map *, void *, void *, u64)
{
	return -EINVAL;
}

int stack_map_get_next_key(struct bpf_map *map, void *key, void *next_key)
{
	struct bpf_stack_map *smap = smap_of(map);
	u32 id = key ? *static_cast<u32 *>(key) : U32_MAX;
	if (id >= smap->n_buckets || !READ_ONCE(smap->buckets[id]))
		id = 0;
	else
		id++;
	for (; id < smap->n_buckets; id++)
		if (READ_ONCE(smap->buckets[id])) {
			*static_cast<u32 *>(next_key) = id;
			return 0;
		}
	return -ENOENT;
}

int stack_map_delete_elem(struct bpf_map *map, void *key)
{
	struct bpf_stack_map *smap = smap_of(map);
	u32 id = *static_cast<u32 *>(key);
	if (unlikely(id >= smap->n_buckets))
		return -E2BIG;
	struct stack_map_bucket *old = xchg_bucket(&smap->buckets[id], nullptr);
	if (!old)
		return -ENOENT;
	pcpu_freelist_push(&smap->freelist, &old->fnode);
	return 0;
}

// The build ID of the note segment at note_start, note_size bytes long,
// within the page.
int stack_map_parse_build_id(const void *page_addr, unsigned char *build_id, const void *note_start, u32 note_size)
{
	auto *base = static_cast<const char *>(page_addr);
	auto *note = static_cast<const char *>(note_start);
	if (note < base || note_size > PAGE_SIZE || note + note_size > base + PAGE_SIZE)
		return -EINVAL;
	u32 offs = 0;
	while (note_size >= offs + 12) {
		u32 namesz, descsz, type;
		memcpy(&namesz, note + offs, 4);
		memcpy(&descsz, note + offs + 4, 4);
		memcpy(&type, note + offs + 8, 4);
		if (type == 3 && namesz == 4 && descsz > 0 && descsz <= BPF_BUILD_ID_SIZE) {
			if (offs + 12 + 4 + descsz > note_size)
				return -EINVAL;
			memcpy(build_id, note + offs + 12 + 4, descsz);
			memset(build_id + descsz, 0, BPF_BUILD_ID_SIZE - descsz);
			return 0;
		}
		u64 next = u64(offs) + 12 + ((u64(namesz) + 3) & ~3ull) + ((u64(descsz) + 3) & ~3ull);
		if (next <= offs || next > U32_MAX)
			return -EINVAL;
		offs = u32(next);
	}
	return -EINVAL;
}

// The note segments of an ELF object whose headers all lie in its first
// page.  Only 32-bit objects: nothing else runs on this processor.
int stack_map_get_build_id(struct vm_area_struct *vma, unsigned char *build_id)
{
	if (!vma->vm_file)
		return -EFAULT;
	struct page *page = find_get_page(vma->vm_file->f_mapping, 0);
	if (!page)
		return -EFAULT;
	int ret = -EINVAL;
	auto *addr = static_cast<const unsigned char *>(kmap_atomic(page));
	struct elf32_hdr ehdr;
	memcpy(&ehdr, addr, sizeof(ehdr));
	if (!memcmp(ehdr.e_ident, "\177ELF\1", 5) && (ehdr.e_type == 2 || ehdr.e_type == 3) &&
	    ehdr.e_phnum <= (PAGE_SIZE - sizeof(ehdr)) / sizeof(struct elf32_phdr) && ehdr.e_phoff <= PAGE_SIZE &&
	    ehdr.e_phoff + ehdr.e_phnum * sizeof(struct elf32_phdr) <= PAGE_SIZE) {
		for (u32 i = 0; i < ehdr.e_phnum && ret; i++) {
			struct elf32_phdr phdr;
			memcpy(&phdr, addr + ehdr.e_phoff + i * sizeof(phdr), sizeof(phdr));
			if (phdr.p_type == 4 && phdr.p_offset < PAGE_SIZE)
				ret = stack_map_parse_build_id(addr, build_id, addr + phdr.p_offset, phdr.p_filesz);
		}
	}
	kunmap_atomic(const_cast<unsigned char *>(addr));
	put_page(page);
	return ret;
}

void stack_map_get_build_id_offset(struct bpf_stack_build_id *id_offs, const u64 *ips, u32 trace_nr, bool user)
{
	struct stack_map_irq_work *work = nullptr;
	bool irq_work_busy = false;
	if (irqs_disabled()) {
		work = &up_read_work;
		irq_work_busy = irq_work_is_busy(&work->irq_work);
	}
	struct mm_struct *mm = current ? current->mm : nullptr;
	bool locked = user && mm && !irq_work_busy && mmap_read_trylock(mm);
	for (u32 i = 0; i < trace_nr; i++) {
		struct vm_area_struct *vma = locked ? find_vma(mm, static_cast<unsigned long>(ips[i])) : nullptr;
		if (!vma || ips[i] < vma->vm_start || stack_map_get_build_id(vma, id_offs[i].build_id)) {
			id_offs[i].status = BPF_STACK_BUILD_ID_IP;
			id_offs[i].ip = ips[i];
			memset(id_offs[i].build_id, 0, BPF_BUILD_ID_SIZE);
			continue;
		}
		id_offs[i].offset = (u64(vma->vm_pgoff) << PAGE_SHIFT) + ips[i] - vma->vm_start;
		id_offs[i].status = BPF_STACK_BUILD_ID_VALID;
	}
	if (!locked)
		return;
	if (!work) {
		mmap_read_unlock(mm);
	} else {
		work->mm = mm;
		irq_work_queue(&work->irq_work);
	}
}

// Kernel entries of a sample's chain: those before the user marker.
u32 count_kernel_ip(const struct perf_callchain_entry *trace)
{
	u32 nr = 0;
	while (nr < trace->nr && trace->ip[nr] != PERF_CONTEXT_USER)
		nr++;
	return nr;
}

template <class T>
T *as_ptr(u64 v)
{
	return reinterpret_cast<T *>(uintptr_t(v));
}

u64 as_ret(long v)
{
	return u64(s64(v));
}

constexpr u64 stackid_flags = BPF_F_SKIP_FIELD_MASK | BPF_F_USER_STACK | BPF_F_FAST_STACK_CMP | BPF_F_REUSE_STACKID;
constexpr u64 stack_flags = BPF_F_SKIP_FIELD_MASK | BPF_F_USER_STACK | BPF_F_USER_BUILD_ID;

u32 capped_depth(u64 depth)
{
	u32 limit = u32(sysctl_perf_event_max_stack);
	return depth > limit ? limit : u32(depth);
}

// Where the parse of the kernel's own type information leaves the map
// structure's type ID.
int stack_map_btf_id;

} // namespace

extern "C" {

long __bpf_get_stackid(struct bpf_map *map, struct perf_callchain_entry *trace, u64 flags)
{
	struct bpf_stack_map *smap = smap_of(map);
	u32 elem_size = stack_map_data_size(map);
	u32 skip = u32(flags & BPF_F_SKIP_FIELD_MASK);
	if (trace->nr <= skip)
		return -EFAULT;
	// A sample's chain may hold more frames than a bucket: the first ones.
	u32 trace_nr = u32(trace->nr) - skip;
	if (trace_nr > map->value_size / elem_size)
		trace_nr = map->value_size / elem_size;
	u32 trace_len = trace_nr * u32(sizeof(u64));
	const u64 *ips = trace->ip + skip;
	u32 hash = jhash2(reinterpret_cast<const u32 *>(ips), trace_len / 4, 0);
	u32 id = hash & (smap->n_buckets - 1);
	struct stack_map_bucket *bucket = READ_ONCE(smap->buckets[id]);
	bool hash_matches = bucket && bucket->hash == hash;
	if (hash_matches && (flags & BPF_F_FAST_STACK_CMP))
		return id;

	struct stack_map_bucket *new_bucket;
	if (stack_map_use_build_id(map)) {
		auto *node = pcpu_freelist_pop(&smap->freelist);
		if (unlikely(!node))
			return -ENOMEM;
		new_bucket = container_of(node, struct stack_map_bucket, fnode);
		auto *id_offs = reinterpret_cast<struct bpf_stack_build_id *>(new_bucket->data);
		stack_map_get_build_id_offset(id_offs, ips, trace_nr, flags & BPF_F_USER_STACK);
		u32 len = trace_nr * elem_size;
		if (hash_matches && bucket->nr == trace_nr && !memcmp(bucket->data, new_bucket->data, len)) {
			pcpu_freelist_push(&smap->freelist, &new_bucket->fnode);
			return id;
		}
		if (bucket && !(flags & BPF_F_REUSE_STACKID)) {
			pcpu_freelist_push(&smap->freelist, &new_bucket->fnode);
			return -EEXIST;
		}
	} else {
		if (hash_matches && bucket->nr == trace_nr && !memcmp(bucket->data, ips, trace_len))
			return id;
		if (bucket && !(flags & BPF_F_REUSE_STACKID))
			return -EEXIST;
		auto *node = pcpu_freelist_pop(&smap->freelist);
		if (unlikely(!node))
			return -ENOMEM;
		new_bucket = container_of(node, struct stack_map_bucket, fnode);
		memcpy(new_bucket->data, ips, trace_len);
	}
	new_bucket->hash = hash;
	new_bucket->nr = trace_nr;
	struct stack_map_bucket *old = xchg_bucket(&smap->buckets[id], new_bucket);
	if (old)
		pcpu_freelist_push(&smap->freelist, &old->fnode);
	return id;
}

int bpf_stackmap_copy(struct bpf_map *map, void *key, void *value)
{
	struct bpf_stack_map *smap = smap_of(map);
	u32 id = *static_cast<u32 *>(key);
	if (unlikely(id >= smap->n_buckets))
		return -ENOENT;
	// Out of its slot while it is read, so that no replacement frees it.
	struct stack_map_bucket *bucket = xchg_bucket(&smap->buckets[id], nullptr);
	if (!bucket)
		return -ENOENT;
	u32 len = bucket->nr * stack_map_data_size(map);
	memcpy(value, bucket->data, len);
	memset(static_cast<char *>(value) + len, 0, map->value_size - len);
	struct stack_map_bucket *old = xchg_bucket(&smap->buckets[id], bucket);
	if (old)
		pcpu_freelist_push(&smap->freelist, &old->fnode);
	return 0;
}

u64 bpf_get_stackid(u64 r1, u64 r2, u64 flags, u64, u64)
{
	auto *regs = as_ptr<struct pt_regs>(r1);
	auto *map = as_ptr<struct bpf_map>(r2);
	if (unlikely(flags & ~stackid_flags))
		return as_ret(-EINVAL);
	bool user = flags & BPF_F_USER_STACK;
	u32 depth = capped_depth(map->value_size / stack_map_data_size(map) + (flags & BPF_F_SKIP_FIELD_MASK));
	struct perf_callchain_entry *trace = get_perf_callchain(regs, 0, !user, user, depth, false, false);
	if (unlikely(!trace))
		return as_ret(-EFAULT);
	return as_ret(__bpf_get_stackid(map, trace, flags));
}

u64 bpf_get_stackid_pe(u64 r1, u64 r2, u64 flags, u64, u64)
{
	auto *ctx = as_ptr<struct bpf_perf_event_data_kern>(r1);
	auto *map = as_ptr<struct bpf_map>(r2);
	if (!(ctx->event->attr.sample_type & __PERF_SAMPLE_CALLCHAIN_EARLY))
		return bpf_get_stackid(reinterpret_cast<uintptr_t>(ctx->regs), r2, flags, 0, 0);
	if (unlikely(flags & ~stackid_flags))
		return as_ret(-EINVAL);
	struct perf_callchain_entry *trace = ctx->data->callchain;
	if (unlikely(!trace))
		return as_ret(-EFAULT);
	u32 nr_kernel = count_kernel_ip(trace);
	if (!(flags & BPF_F_USER_STACK)) {
		u64 nr = trace->nr;
		trace->nr = nr_kernel;
		long ret = __bpf_get_stackid(map, trace, flags);
		trace->nr = nr;
		return as_ret(ret);
	}
	// The user frames follow the kernel ones and their marker.
	u64 skip = (flags & BPF_F_SKIP_FIELD_MASK) + nr_kernel + (nr_kernel < trace->nr);
	if (skip > BPF_F_SKIP_FIELD_MASK)
		return as_ret(-EFAULT);
	return as_ret(__bpf_get_stackid(map, trace, (flags & ~BPF_F_SKIP_FIELD_MASK) | skip));
}

long __bpf_get_stack(struct pt_regs *regs, struct task_struct *task, struct perf_callchain_entry *trace_in, void *buf,
		     u32 size, u64 flags)
{
	bool user = flags & BPF_F_USER_STACK;
	bool user_build_id = flags & BPF_F_USER_BUILD_ID;
	u32 elem_size = user_build_id ? sizeof(struct bpf_stack_build_id) : sizeof(u64);
	u32 skip = u32(flags & BPF_F_SKIP_FIELD_MASK);
	long err = -EINVAL;
	int rctx = -1;
	struct perf_callchain_entry *trace;
	u32 num_elem, trace_nr, copy_len;
	if (unlikely(flags & ~stack_flags) || (user_build_id && !user) || size % elem_size)
		goto clear;
	err = -EFAULT;
	if (task && user && !user_mode(regs))
		goto clear;
	err = -EOPNOTSUPP;
	if (task && user && task != current)
		goto clear;
	num_elem = size / elem_size;
	if (trace_in) {
		trace = trace_in;
	} else if (task && !user) {
		// The task's saved kernel stack, widened in place.
		trace = get_callchain_entry(&rctx);
		if (trace) {
			auto *store = reinterpret_cast<unsigned long *>(trace->ip);
			u32 n = stack_trace_save_tsk(task, store, capped_depth(u64(num_elem) + skip), 0);
			for (u32 i = n; i-- > 0;) {
				unsigned long pc;
				memcpy(&pc, reinterpret_cast<char *>(trace->ip) + i * sizeof(pc), sizeof(pc));
				trace->ip[i] = pc;
			}
			trace->nr = n;
		}
	} else {
		trace = get_perf_callchain(regs, 0, !user, user, capped_depth(u64(num_elem) + skip), false, false);
	}
	err = -EFAULT;
	if (unlikely(!trace) || trace->nr < skip) {
		if (rctx >= 0)
			put_callchain_entry(rctx);
		goto clear;
	}
	trace_nr = u32(trace->nr) - skip;
	if (trace_nr > num_elem)
		trace_nr = num_elem;
	copy_len = trace_nr * elem_size;
	if (user_build_id)
		stack_map_get_build_id_offset(static_cast<struct bpf_stack_build_id *>(buf), trace->ip + skip, trace_nr,
					      user);
	else
		memcpy(buf, trace->ip + skip, copy_len);
	if (rctx >= 0)
		put_callchain_entry(rctx);
	if (size > copy_len)
		memset(static_cast<char *>(buf) + copy_len, 0, size - copy_len);
	return copy_len;
clear:
	memset(buf, 0, size);
	return err;
}

u64 bpf_get_stack(u64 r1, u64 buf, u64 size, u64 flags, u64)
{
	return as_ret(
		__bpf_get_stack(as_ptr<struct pt_regs>(r1), nullptr, nullptr, as_ptr<void>(buf), u32(size), flags));
}

u64 bpf_get_task_stack(u64 r1, u64 buf, u64 size, u64 flags, u64)
{
	auto *task = as_ptr<struct task_struct>(r1);
	if (!task->stack)
		return as_ret(-EFAULT);
	struct pt_regs *regs = task_pt_regs(task);
	if (!regs)
		return as_ret(-EINVAL);
	return as_ret(__bpf_get_stack(regs, task, nullptr, as_ptr<void>(buf), u32(size), flags));
}

u64 bpf_get_stack_pe(u64 r1, u64 buf, u64 size, u64 flags, u64)
{
	auto *ctx = as_ptr<struct bpf_perf_event_data_kern>(r1);
	auto *out = as_ptr<void>(buf);
	if (!(ctx->event->attr.sample_type & __PERF_SAMPLE_CALLCHAIN_EARLY))
		return as_ret(__bpf_get_stack(ctx->regs, nullptr, nullptr, out, u32(size), flags));
	long err = -EINVAL;
	if (unlikely(flags & ~stack_flags))
		goto clear;
	{
		struct perf_callchain_entry *trace = ctx->data->callchain;
		err = -EFAULT;
		if (unlikely(!trace))
			goto clear;
		u32 nr_kernel = count_kernel_ip(trace);
		if (!(flags & BPF_F_USER_STACK)) {
			u64 nr = trace->nr;
			trace->nr = nr_kernel;
			err = __bpf_get_stack(ctx->regs, nullptr, trace, out, u32(size), flags);
			trace->nr = nr;
			return as_ret(err);
		}
		u64 skip = (flags & BPF_F_SKIP_FIELD_MASK) + nr_kernel + (nr_kernel < trace->nr);
		if (skip > BPF_F_SKIP_FIELD_MASK)
			goto clear;
		flags = (flags & ~BPF_F_SKIP_FIELD_MASK) | skip;
		return as_ret(__bpf_get_stack(ctx->regs, nullptr, trace, out, u32(size), flags));
	}
clear:
	memset(out, 0, size);
	return as_ret(err);
}

constinit const struct bpf_func_proto bpf_get_stackid_proto = {
	.func = bpf_get_stackid,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_PTR_TO_CTX, ARG_CONST_MAP_PTR, ARG_ANYTHING}};
constinit const struct bpf_func_proto bpf_get_stackid_proto_pe = {
	.func = bpf_get_stackid_pe,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_PTR_TO_CTX, ARG_CONST_MAP_PTR, ARG_ANYTHING}};
constinit const struct bpf_func_proto bpf_get_stack_proto = {
	.func = bpf_get_stack,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_PTR_TO_CTX, ARG_PTR_TO_UNINIT_MEM, ARG_CONST_SIZE_OR_ZERO, ARG_ANYTHING}};
constinit const struct bpf_func_proto bpf_get_stack_proto_pe = {
	.func = bpf_get_stack_pe,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_PTR_TO_CTX, ARG_PTR_TO_UNINIT_MEM, ARG_CONST_SIZE_OR_ZERO, ARG_ANYTHING}};
constinit const struct bpf_func_proto bpf_get_task_stack_proto = {
	.func = bpf_get_task_stack,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_PTR_TO_BTF_ID, ARG_PTR_TO_UNINIT_MEM, ARG_CONST_SIZE_OR_ZERO, ARG_ANYTHING}};

constinit const struct bpf_map_ops stack_trace_map_ops = {
	.map_alloc = stack_map_alloc,
	.map_free = stack_map_free,
	.map_get_next_key = stack_map_get_next_key,
	.map_lookup_elem = stack_map_lookup_elem,
	.map_update_elem = stack_map_update_elem,
	.map_delete_elem = stack_map_delete_elem,
	.map_check_btf = map_check_no_btf,
	.map_meta_equal = bpf_map_meta_equal,
	.map_btf_name = "bpf_stack_map",
	.map_btf_id = &stack_map_btf_id,
};

} // extern "C"
