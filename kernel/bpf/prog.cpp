// Program objects: the block of instructions and its auxiliary record,
// their memory charge, the patching the verifier inserts and removes
// instructions with (every jump kept pointing where it did), the tag,
// readying a verified program to run, references and the staged free,
// program arrays and run statistics.
#include <asm/set_memory.h>
#include <ovrin/audit.h>
#include <ovrin/bpf.h>
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/limits.h>
#include <ovrin/math.h>
#include <ovrin/file.h>
#include <ovrin/filter.h>
#include <ovrin/mm.h>
#include <ovrin/perf_event.h>
#include <ovrin/prandom.h>
#include <ovrin/preempt.h>
#include <ovrin/random.h>
#include <ovrin/rcupdate_trace.h>
#include <ovrin/resource.h>
#include <ovrin/sched_clock.h>
#include <ovrin/security.h>
#include <ovrin/sha1.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>
#include <ovrin/vmalloc.h>

#include "bpf_internal.h"

namespace {

constexpr gfp_t prog_gfp = GFP_KERNEL | __GFP_ZERO;

// Moves the offset of one jump for a patch that turned [pos, end_old)
// into [pos, end_new); curr is the jump's index in the patched program.
int adj_off(s64 &off, u32 pos, u32 end_old, u32 end_new, u32 curr)
{
	s64 delta = s64(end_new) - s64(end_old);
	if (curr < pos && curr + off + 1 >= end_old)
		off += delta;
	else if (curr >= end_new && curr + off + 1 < end_new)
		off -= delta;
	return 0;
}

int adj_branches(struct bpf_prog *prog, u32 pos, s32 end_old, s32 end_new, bool probe_pass)
{
	u32 i, insn_cnt = prog->len + (probe_pass ? u32(end_new - end_old) : 0);
	struct bpf_insn *insn = prog->insnsi;
	for (i = 0; i < insn_cnt; i++, insn++) {
		// The probe walks the old program as if patched: the patch's
		// own instructions are skipped.
		if (probe_pass && i == pos) {
			i = u32(end_new);
			insn = prog->insnsi + end_old;
		}
		if (i >= insn_cnt)
			break;
		u8 code = insn->code;
		if ((BPF_CLASS(code) != BPF_JMP && BPF_CLASS(code) != BPF_JMP32) || BPF_OP(code) == BPF_EXIT)
			continue;
		if (BPF_OP(code) == BPF_CALL) {
			if (insn->src_reg != BPF_PSEUDO_CALL)
				continue;
			s64 imm = insn->imm;
			adj_off(imm, pos, u32(end_old), u32(end_new), i);
			if (imm < S32_MIN || imm > S32_MAX)
				return -ERANGE;
			if (!probe_pass)
				insn->imm = s32(imm);
		} else {
			s64 off = insn->off;
			adj_off(off, pos, u32(end_old), u32(end_new), i);
			if (off < S16_MIN || off > S16_MAX)
				return -ERANGE;
			if (!probe_pass)
				insn->off = s16(off);
		}
	}
	return 0;
}

void adj_linfo(struct bpf_prog *prog, u32 off, u32 delta)
{
	struct bpf_line_info *linfo = prog->aux->linfo;
	for (u32 i = 0; i < prog->aux->nr_linfo; i++)
		if (linfo[i].insn_off > off)
			linfo[i].insn_off += delta;
}

void bpf_prog_lock_ro(struct bpf_prog *fp)
{
	if (!fp->jited)
		set_memory_ro(reinterpret_cast<unsigned long>(fp), fp->pages);
}

int bpf_check_tail_call(const struct bpf_prog *fp)
{
	struct bpf_prog_aux *aux = fp->aux;
	ovrin::mutex_guard lock(aux->used_maps_mutex);
	for (u32 i = 0; i < aux->used_map_cnt; i++) {
		struct bpf_map *map = aux->used_maps[i];
		if (map->map_type != BPF_MAP_TYPE_PROG_ARRAY)
			continue;
		if (!bpf_prog_array_compatible(bpf_array_of(map), fp))
			return -EINVAL;
	}
	return 0;
}

void bpf_prog_free_deferred(struct work_struct *work)
{
	struct bpf_prog_aux *aux = container_of(work, struct bpf_prog_aux, work);
	for (u32 i = 0; i < aux->used_map_cnt; i++) {
		struct bpf_map *map = aux->used_maps[i];
		if (map->ops->map_poke_untrack)
			map->ops->map_poke_untrack(map, aux);
		bpf_map_put(map);
	}
	kfree(aux->used_maps);
	if (aux->offload_requested)
		bpf_prog_offload_destroy(aux->prog);
	for (u32 i = 0; i < aux->func_cnt; i++) {
		aux->func[i]->aux->poke_tab = nullptr;
		__bpf_prog_free(aux->func[i]);
	}
	kfree(aux->func);
	__bpf_prog_free(aux->prog);
}

void bpf_prog_put_rcu(struct rcu_head *rcu)
{
	struct bpf_prog_aux *aux = container_of(rcu, struct bpf_prog_aux, rcu);
	kvfree(aux->func_info);
	kfree(aux->func_info_aux);
	__bpf_prog_uncharge(aux->user, aux->prog->pages);
	free_uid(aux->user);
	security_bpf_prog_free(aux);
	bpf_prog_free(aux->prog);
}

constinit struct rnd_state bpf_user_rnd_state;
constinit bool bpf_user_rnd_seeded;

struct empty_array {
	struct bpf_prog_array hdr;
	struct bpf_prog_array_item null;
};
constinit struct empty_array empty_prog_array = {};

bool is_empty_array(const struct bpf_prog_array *a)
{
	return a == &empty_prog_array.hdr;
}

void prog_array_free_rcu(struct rcu_head *rcu)
{
	kfree(container_of(rcu, struct bpf_prog_array, rcu));
}

} // namespace

extern "C" {

// Absent from any program array it stands in.
constinit struct bpf_prog dummy_bpf_prog = {.type = BPF_PROG_TYPE_UNSPEC};

struct bpf_prog *bpf_prog_alloc_no_stats(unsigned int size, gfp_t gfp_extra_flags)
{
	size = unsigned(round_up(size, PAGE_SIZE));
	auto *fp = static_cast<struct bpf_prog *>(__vmalloc(size, prog_gfp | gfp_extra_flags));
	if (!fp)
		return nullptr;
	auto *aux =
		static_cast<struct bpf_prog_aux *>(kzalloc(sizeof(struct bpf_prog_aux), GFP_KERNEL | gfp_extra_flags));
	if (!aux) {
		vfree(fp);
		return nullptr;
	}
	fp->pages = u16(size / PAGE_SIZE);
	fp->aux = aux;
	aux->prog = fp;
	fp->jit_requested = 0;
	mutex_init(&aux->used_maps_mutex);
	mutex_init(&aux->dst_mutex);
	return fp;
}

struct bpf_prog *bpf_prog_alloc(unsigned int size, gfp_t gfp_extra_flags)
{
	struct bpf_prog *prog = bpf_prog_alloc_no_stats(size, gfp_extra_flags);
	if (!prog)
		return nullptr;
	prog->aux->stats = alloc_percpu_gfp(struct bpf_prog_stats, GFP_KERNEL | __GFP_ZERO | gfp_extra_flags);
	if (!prog->aux->stats) {
		kfree(prog->aux);
		vfree(prog);
		return nullptr;
	}
	return prog;
}

struct bpf_prog *bpf_prog_realloc(struct bpf_prog *fp_old, unsigned int size, gfp_t gfp_extra_flags)
{
	size = unsigned(round_up(size, PAGE_SIZE));
	u32 pages = size / PAGE_SIZE;
	if (pages <= fp_old->pages)
		return fp_old;
	u32 delta = pages - fp_old->pages;
	if (__bpf_prog_charge(fp_old->aux->user, delta))
		return nullptr;
	auto *fp = static_cast<struct bpf_prog *>(__vmalloc(size, prog_gfp | gfp_extra_flags));
	if (!fp) {
		__bpf_prog_uncharge(fp_old->aux->user, delta);
		return nullptr;
	}
	memcpy(fp, fp_old, fp_old->pages * PAGE_SIZE);
	fp->pages = u16(pages);
	fp->aux->prog = fp;
	// The old block goes without the record, which moved along.
	fp_old->aux = nullptr;
	__bpf_prog_free(fp_old);
	return fp;
}

void __bpf_prog_free(struct bpf_prog *fp)
{
	if (fp->aux) {
		free_percpu(fp->aux->stats);
		kfree(fp->aux->poke_tab);
		kfree(fp->aux);
	}
	if (!fp->jited)
		set_memory_rw(reinterpret_cast<unsigned long>(fp), fp->pages);
	vfree(fp);
}

struct bpf_prog *bpf_patch_insn_single(struct bpf_prog *prog, u32 off, const struct bpf_insn *patch, u32 len)
{
	if (len == 1) {
		memcpy(prog->insnsi + off, patch, sizeof(*patch));
		return prog;
	}
	u32 insn_delta = len - 1;
	u32 insn_rest = prog->len - off - 1;
	u32 insn_adj_cnt = prog->len + insn_delta;
	// Jumps across the patch can only overflow in so long a program:
	// probe first, so that nothing changes on failure.
	if (insn_adj_cnt > S16_MAX) {
		int err = adj_branches(prog, off, s32(off + 1), s32(off + len), true);
		if (err)
			return static_cast<struct bpf_prog *>(ERR_PTR(err));
	}
	struct bpf_prog *prog_adj = bpf_prog_realloc(prog, unsigned(bpf_prog_size(insn_adj_cnt)), GFP_USER);
	if (!prog_adj)
		return static_cast<struct bpf_prog *>(ERR_PTR(-ENOMEM));
	prog_adj->len = insn_adj_cnt;
	memmove(prog_adj->insnsi + off + len, prog_adj->insnsi + off + 1, sizeof(*patch) * insn_rest);
	memcpy(prog_adj->insnsi + off, patch, sizeof(*patch) * len);
	BUG_ON(adj_branches(prog_adj, off, s32(off + 1), s32(off + len), false));
	adj_linfo(prog_adj, off, insn_delta);
	return prog_adj;
}

int bpf_remove_insns(struct bpf_prog *prog, u32 off, u32 cnt)
{
	memmove(prog->insnsi + off, prog->insnsi + off + cnt, sizeof(struct bpf_insn) * (prog->len - off - cnt));
	prog->len -= cnt;
	return WARN_ON_ONCE(adj_branches(prog, off, s32(off + cnt), s32(off), false));
}

// SHA-1 of the instructions with every map reference's immediates
// zeroed: the descriptor numbers a loader happened to use do not change
// a program's tag.
int bpf_prog_calc_tag(struct bpf_prog *fp)
{
	u32 raw_size = fp->len * u32(sizeof(struct bpf_insn));
	u32 psize = u32(round_up(raw_size + 1 + sizeof(u64), SHA1_BLOCK_SIZE));
	auto *raw = static_cast<u8 *>(kvzalloc(psize, GFP_KERNEL));
	if (!raw)
		return -ENOMEM;
	auto *dst = reinterpret_cast<struct bpf_insn *>(raw);
	bool was_ld_map = false;
	for (u32 i = 0; i < fp->len; i++) {
		dst[i] = fp->insnsi[i];
		if (!was_ld_map && dst[i].code == (BPF_LD | BPF_IMM | BPF_DW) &&
		    (dst[i].src_reg == BPF_PSEUDO_MAP_FD || dst[i].src_reg == BPF_PSEUDO_MAP_VALUE)) {
			was_ld_map = true;
			dst[i].imm = 0;
		} else if (was_ld_map && dst[i].code == 0 && dst[i].dst_reg == 0 && dst[i].src_reg == 0 &&
			   dst[i].off == 0) {
			was_ld_map = false;
			dst[i].imm = 0;
		} else {
			was_ld_map = false;
		}
	}
	raw[raw_size] = 0x80;
	u64 bits = u64(raw_size) * 8;
	for (int k = 0; k < 8; k++)
		raw[psize - 1 - k] = u8(bits >> (8 * k));

	u32 digest[SHA1_DIGEST_WORDS], ws[SHA1_WORKSPACE_WORDS];
	sha1_init(digest);
	for (u32 at = 0; at < psize; at += SHA1_BLOCK_SIZE)
		sha1_transform(digest, reinterpret_cast<const char *>(raw + at), ws);
	memset(ws, 0, sizeof(ws));
	for (int k = 0; k < BPF_TAG_SIZE; k++)
		fp->tag[k] = u8(digest[k / 4] >> (24 - 8 * (k % 4)));
	kvfree(raw);
	return 0;
}

struct bpf_prog *bpf_prog_select_runtime(struct bpf_prog *fp, int *err)
{
	if (!fp->bpf_func) {
		fp->bpf_func = bpf_prog_entry(fp->aux->stack_depth);
		if (fp->aux->offload_requested) {
			*err = bpf_prog_offload_compile(fp);
			if (*err)
				return fp;
		} else {
			*err = bpf_prog_alloc_jited_linfo(fp);
			if (*err)
				return fp;
			fp = bpf_int_jit_compile(fp);
			if (!fp->jited)
				bpf_prog_free_jited_linfo(fp);
		}
	}
	bpf_prog_lock_ro(fp);
	*err = bpf_check_tail_call(fp);
	return fp;
}

// No native compiler: no native line table is ever made.
int bpf_prog_alloc_jited_linfo(struct bpf_prog *prog)
{
	return 0;
}

void bpf_prog_free_jited_linfo(struct bpf_prog *prog)
{
	kfree(prog->aux->jited_linfo);
	prog->aux->jited_linfo = nullptr;
}

void bpf_prog_free_unused_jited_linfo(struct bpf_prog *prog)
{
	if (prog->aux->jited_linfo && !prog->aux->jited_linfo[0])
		bpf_prog_free_jited_linfo(prog);
}

void bpf_prog_free_linfo(struct bpf_prog *prog)
{
	bpf_prog_free_jited_linfo(prog);
	kvfree(prog->aux->linfo);
	prog->aux->linfo = nullptr;
}

void bpf_prog_add(struct bpf_prog *prog, int i)
{
	atomic64_add(i, &prog->aux->refcnt);
}

void bpf_prog_inc(struct bpf_prog *prog)
{
	bpf_prog_add(prog, 1);
}

// Never drops the last reference.
void bpf_prog_sub(struct bpf_prog *prog, int i)
{
	WARN_ON(atomic64_sub_return(i, &prog->aux->refcnt) == 0);
}

struct bpf_prog *bpf_prog_inc_not_zero(struct bpf_prog *prog)
{
	if (atomic64_fetch_add_unless(&prog->aux->refcnt, 1, 0) == 0)
		return static_cast<struct bpf_prog *>(ERR_PTR(-ENOENT));
	return prog;
}

void bpf_prog_put(struct bpf_prog *prog)
{
	if (atomic64_sub_return(1, &prog->aux->refcnt) != 0)
		return;
	perf_event_bpf_event(prog, PERF_BPF_EVENT_PROG_UNLOAD, 0);
	bpf_audit_prog(prog, BPF_AUDIT_UNLOAD);
	bpf_prog_free_id(prog, true);
	__bpf_prog_put_noref(prog, true);
}

void __bpf_prog_put_noref(struct bpf_prog *prog, bool deferred)
{
	bpf_prog_kallsyms_del_all(prog);
	btf_put(prog->aux->btf);
	prog->aux->btf = nullptr;
	bpf_prog_free_linfo(prog);
	if (!deferred) {
		bpf_prog_put_rcu(&prog->aux->rcu);
		return;
	}
	if (prog->aux->sleepable)
		call_rcu_tasks_trace(&prog->aux->rcu, bpf_prog_put_rcu);
	else
		call_rcu(&prog->aux->rcu, bpf_prog_put_rcu);
}

void bpf_prog_free(struct bpf_prog *fp)
{
	struct bpf_prog_aux *aux = fp->aux;
	if (aux->dst_prog)
		bpf_prog_put(aux->dst_prog);
	INIT_WORK(&aux->work, bpf_prog_free_deferred);
	schedule_work(&aux->work);
}

bool bpf_prog_get_ok(struct bpf_prog *prog, enum bpf_prog_type *attach_type, bool attach_drv)
{
	if (attach_type && *attach_type != prog->type)
		return false;
	if (prog->aux->offload_requested && !attach_drv)
		return false;
	return true;
}

struct bpf_prog *__bpf_prog_get(u32 ufd, enum bpf_prog_type *attach_type, bool attach_drv)
{
	struct fd f = fdget(ufd);
	if (!f.file)
		return static_cast<struct bpf_prog *>(ERR_PTR(-EBADF));
	if (f.file->f_op != &bpf_prog_fops) {
		fdput(f);
		return static_cast<struct bpf_prog *>(ERR_PTR(-EINVAL));
	}
	auto *prog = static_cast<struct bpf_prog *>(f.file->private_data);
	if (!bpf_prog_get_ok(prog, attach_type, attach_drv)) {
		fdput(f);
		return static_cast<struct bpf_prog *>(ERR_PTR(-EINVAL));
	}
	bpf_prog_inc(prog);
	fdput(f);
	return prog;
}

struct bpf_prog *bpf_prog_get(u32 ufd)
{
	return __bpf_prog_get(ufd, nullptr, false);
}

struct bpf_prog *bpf_prog_get_type_dev(u32 ufd, enum bpf_prog_type type, bool attach_drv)
{
	return __bpf_prog_get(ufd, &type, attach_drv);
}

int __bpf_prog_charge(struct user_struct *user, u32 pages)
{
	if (!user)
		return 0;
	unsigned long memlock_limit = rlimit(RLIMIT_MEMLOCK) >> PAGE_SHIFT;
	unsigned long user_bufs = unsigned(atomic_long_add_return(long(pages), &user->locked_vm));
	if (user_bufs > memlock_limit) {
		atomic_long_sub(long(pages), &user->locked_vm);
		return -EPERM;
	}
	return 0;
}

void __bpf_prog_uncharge(struct user_struct *user, u32 pages)
{
	if (user)
		atomic_long_sub(long(pages), &user->locked_vm);
}

struct bpf_prog_array *bpf_prog_array_alloc(u32 prog_cnt, gfp_t flags)
{
	if (prog_cnt == 0)
		return &empty_prog_array.hdr;
	return static_cast<struct bpf_prog_array *>(
		kzalloc(sizeof(struct bpf_prog_array) + sizeof(struct bpf_prog_array_item) * (prog_cnt + 1), flags));
}

void bpf_prog_array_free(struct bpf_prog_array *progs)
{
	if (!progs || is_empty_array(progs))
		return;
	call_rcu(&progs->rcu, prog_array_free_rcu);
}

int bpf_prog_array_length(struct bpf_prog_array *array)
{
	int cnt = 0;
	for (struct bpf_prog_array_item *item = array->items; item->prog; item++)
		if (item->prog != &dummy_bpf_prog)
			cnt++;
	return cnt;
}

bool bpf_prog_array_is_empty(struct bpf_prog_array *array)
{
	for (struct bpf_prog_array_item *item = array->items; item->prog; item++)
		if (item->prog != &dummy_bpf_prog)
			return false;
	return true;
}

int bpf_prog_array_copy_to_user(struct bpf_prog_array *array, user_ptr<u32> prog_ids, u32 cnt)
{
	auto *ids = static_cast<u32 *>(kcalloc(cnt, sizeof(u32), GFP_USER | __GFP_NOWARN));
	if (!ids)
		return -ENOMEM;
	u32 i = 0;
	bool more = false;
	for (struct bpf_prog_array_item *item = array->items; item->prog; item++) {
		if (item->prog == &dummy_bpf_prog)
			continue;
		if (i == cnt) {
			more = true;
			break;
		}
		ids[i++] = item->prog->aux->id;
	}
	int err = copy_to_user(prog_ids, ids, cnt * sizeof(u32)) ? -EFAULT : 0;
	kfree(ids);
	if (err)
		return err;
	return more ? -ENOSPC : 0;
}

void bpf_prog_array_delete_safe(struct bpf_prog_array *array, struct bpf_prog *old_prog)
{
	for (struct bpf_prog_array_item *item = array->items; item->prog; item++)
		if (item->prog == old_prog) {
			WRITE_ONCE(item->prog, &dummy_bpf_prog);
			break;
		}
}

int bpf_prog_array_update_at(struct bpf_prog_array *array, int index, struct bpf_prog *prog)
{
	if (index < 0)
		return -EINVAL;
	for (struct bpf_prog_array_item *item = array->items; item->prog; item++) {
		if (item->prog == &dummy_bpf_prog)
			continue;
		if (index == 0) {
			WRITE_ONCE(item->prog, prog);
			return 0;
		}
		index--;
	}
	return -ENOENT;
}

int bpf_prog_array_delete_safe_at(struct bpf_prog_array *array, int index)
{
	return bpf_prog_array_update_at(array, index, &dummy_bpf_prog);
}

int bpf_prog_array_copy(struct bpf_prog_array *old_array, struct bpf_prog *exclude_prog, struct bpf_prog *include_prog,
			struct bpf_prog_array **new_array)
{
	int carry_prog_cnt = 0;
	bool found_exclude = false;
	if (old_array) {
		for (struct bpf_prog_array_item *item = old_array->items; item->prog; item++) {
			struct bpf_prog *existing = item->prog;
			if (existing == exclude_prog) {
				found_exclude = true;
				continue;
			}
			if (existing != &dummy_bpf_prog)
				carry_prog_cnt++;
			if (existing == include_prog)
				return -EEXIST;
		}
	}
	if (exclude_prog && !found_exclude)
		return -ENOENT;
	int new_prog_cnt = carry_prog_cnt + (include_prog ? 1 : 0);
	if (!new_prog_cnt) {
		*new_array = nullptr;
		return 0;
	}
	struct bpf_prog_array *array = bpf_prog_array_alloc(u32(new_prog_cnt + 1), GFP_KERNEL);
	if (!array)
		return -ENOMEM;
	struct bpf_prog_array_item *out = array->items;
	if (carry_prog_cnt)
		for (struct bpf_prog_array_item *item = old_array->items; item->prog; item++)
			if (item->prog != exclude_prog && item->prog != &dummy_bpf_prog)
				(out++)->prog = item->prog;
	if (include_prog)
		(out++)->prog = include_prog;
	out->prog = nullptr;
	*new_array = array;
	return 0;
}

int bpf_prog_array_copy_info(struct bpf_prog_array *array, u32 *prog_ids, u32 request_cnt, u32 *prog_cnt)
{
	u32 cnt = array ? u32(bpf_prog_array_length(array)) : 0;
	*prog_cnt = cnt;
	if (!request_cnt || !cnt)
		return 0;
	u32 i = 0;
	for (struct bpf_prog_array_item *item = array->items; item->prog && i < request_cnt; item++)
		if (item->prog != &dummy_bpf_prog)
			prog_ids[i++] = item->prog->aux->id;
	return cnt > request_cnt ? -ENOSPC : 0;
}

bool bpf_prog_array_compatible(struct bpf_array *array, const struct bpf_prog *fp)
{
	if (fp->kprobe_override)
		return false;
	if (!array->aux->type) {
		array->aux->type = fp->type;
		array->aux->jited = fp->jited;
		return true;
	}
	return array->aux->type == fp->type && array->aux->jited == fp->jited;
}

void bpf_prog_get_stats(const struct bpf_prog *prog, struct bpf_prog_stats *stats)
{
	u64 cnt = 0, nsecs = 0;
	// One CPU.
	const struct bpf_prog_stats *st = per_cpu_ptr(prog->aux->stats, 0);
	u64 tcnt, tnsecs;
	unsigned int start;
	do {
		start = read_seqcount_begin(&st->syncp);
		tcnt = st->cnt;
		tnsecs = st->nsecs;
	} while (read_seqcount_retry(&st->syncp, start));
	cnt += tcnt;
	nsecs += tnsecs;
	stats->cnt = cnt;
	stats->nsecs = nsecs;
}

unsigned int bpf_prog_run_counted(const struct bpf_prog *prog, const void *ctx)
{
	// Programs made inside the kernel without a record keep no counts.
	if (!prog->aux || !prog->aux->stats)
		return prog->bpf_func(ctx, prog->insnsi);
	u64 start = sched_clock();
	unsigned int ret = prog->bpf_func(ctx, prog->insnsi);
	struct bpf_prog_stats *st = this_cpu_ptr(prog->aux->stats);
	unsigned long flags;
	local_irq_save(flags);
	write_seqcount_begin(&st->syncp);
	st->cnt++;
	st->nsecs += sched_clock() - start;
	write_seqcount_end(&st->syncp);
	local_irq_restore(flags);
	return ret;
}

void bpf_user_rnd_init_once(void)
{
	{
		ovrin::irq_save_guard irq;
		if (bpf_user_rnd_seeded)
			return;
		bpf_user_rnd_seeded = true;
	}
	prandom_seed_state(&bpf_user_rnd_state, (u64(get_random_u32()) << 32) | get_random_u32());
}

u64 bpf_user_rnd_u32(u64, u64, u64, u64, u64)
{
	return prandom_u32_state(&bpf_user_rnd_state);
}

u64 bpf_get_raw_cpu_id(u64, u64, u64, u64, u64)
{
	return 0;
}

const struct bpf_func_proto *bpf_get_trace_printk_proto(void)
{
	return nullptr;
}

u64 bpf_event_output(struct bpf_map *, u64, void *, u64, void *, u64, void *)
{
	return u64(s64(-ENOTSUPP));
}

// What a native compiler would do, without one.
struct bpf_prog *bpf_int_jit_compile(struct bpf_prog *prog)
{
	return prog;
}

void bpf_jit_compile(struct bpf_prog *prog)
{
}

bool bpf_jit_needs_zext(void)
{
	return false;
}

int bpf_arch_text_poke(void *ip, int t, void *addr1, void *addr2)
{
	return -ENOTSUPP;
}

void bpf_prog_kallsyms_del_all(struct bpf_prog *fp)
{
}

void bpf_audit_prog(const struct bpf_prog *prog, unsigned int op)
{
	static const char *const op_names[] = {"LOAD", "UNLOAD"};
	if (WARN_ON_ONCE(op >= BPF_AUDIT_MAX))
		return;
	if (!audit_enabled)
		return;
	// A load belongs to the bpf() call that made it; the last reference
	// may go anywhere (a callback, another task's close), so an unload
	// stands alone.
	struct audit_context *ctx = op == BPF_AUDIT_LOAD && in_task() ? audit_context() : nullptr;
	struct audit_buffer *ab = audit_log_start(ctx, GFP_ATOMIC, AUDIT_REC_BPF);
	if (!ab)
		return;
	audit_log_format(ab, "prog-id=%u op=%s", prog->aux->id, op_names[op]);
	audit_log_end(ab);
}

} // extern "C"
