// The BPF core's objects as the rest of the kernel meets them: maps with
// their operations, the program's auxiliary record, program arrays, the
// program types' tables, and the calls that make, find, reference and
// release programs and maps.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/filter.h>
#include <ovrin/mutex.h>
#include <ovrin/percpu.h>
#include <ovrin/rcupdate.h>
#include <ovrin/seqlock.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>
#include <ovrin/workqueue.h>
#include <uapi/ovrin/bpf.h>
#include <uapi/ovrin/btf.h>

struct bpf_insn_access_aux;
struct bpf_line_info;
struct bpf_func_info;
struct bpf_map;
struct bpf_offload_dev;
struct bpf_prog_offload;
struct bpf_verifier_log;
struct btf;
struct btf_type;
struct ctl_table;
struct idr;
struct file;
struct file_operations;
struct file_system_type;
struct inode;
struct module;
struct perf_event;
struct pid;
struct poll_table_struct;
struct seq_file;
struct user_struct;
struct vm_area_struct;

// The ENOTSUPP some commands answer (not a user-space error number).
#ifndef ENOTSUPP
#define ENOTSUPP 524
#endif

// A map type's operations; null slots are "not supported".
struct bpf_map_ops {
	int (*map_alloc_check)(union bpf_attr *attr);
	struct bpf_map *(*map_alloc)(union bpf_attr *attr);
	void (*map_release)(struct bpf_map *map, struct file *map_file);
	void (*map_free)(struct bpf_map *map);
	int (*map_get_next_key)(struct bpf_map *map, void *key, void *next_key);
	void (*map_release_uref)(struct bpf_map *map);
	void *(*map_lookup_elem_sys_only)(struct bpf_map *map, void *key);
	int (*map_lookup_batch)(struct bpf_map *map, const union bpf_attr *attr, user_ptr<union bpf_attr> uattr);
	int (*map_lookup_and_delete_batch)(struct bpf_map *map, const union bpf_attr *attr,
					   user_ptr<union bpf_attr> uattr);
	int (*map_update_batch)(struct bpf_map *map, const union bpf_attr *attr, user_ptr<union bpf_attr> uattr);
	int (*map_delete_batch)(struct bpf_map *map, const union bpf_attr *attr, user_ptr<union bpf_attr> uattr);
	void *(*map_lookup_elem)(struct bpf_map *map, void *key);
	int (*map_update_elem)(struct bpf_map *map, void *key, void *value, u64 flags);
	int (*map_delete_elem)(struct bpf_map *map, void *key);
	int (*map_push_elem)(struct bpf_map *map, void *value, u64 flags);
	int (*map_pop_elem)(struct bpf_map *map, void *value);
	int (*map_peek_elem)(struct bpf_map *map, void *value);
	void *(*map_fd_get_ptr)(struct bpf_map *map, struct file *map_file, int fd);
	void (*map_fd_put_ptr)(struct bpf_map *map, void *ptr, bool need_defer);
	int (*map_gen_lookup)(struct bpf_map *map, struct bpf_insn *insn_buf);
	u32 (*map_fd_sys_lookup_elem)(void *ptr);
	void (*map_seq_show_elem)(struct bpf_map *map, void *key, struct seq_file *m);
	int (*map_check_btf)(const struct bpf_map *map, const struct btf *btf, const void *key_type,
			     const void *value_type);
	int (*map_poke_track)(struct bpf_map *map, struct bpf_prog_aux *aux);
	void (*map_poke_untrack)(struct bpf_map *map, struct bpf_prog_aux *aux);
	void (*map_poke_run)(struct bpf_map *map, u32 key, struct bpf_prog *old, struct bpf_prog *nw);
	int (*map_direct_value_addr)(const struct bpf_map *map, u64 *imm, u32 off);
	int (*map_direct_value_meta)(const struct bpf_map *map, u64 imm, u32 *off);
	int (*map_mmap)(struct bpf_map *map, struct vm_area_struct *vma);
	unsigned int (*map_poll)(struct bpf_map *map, struct file *filp, struct poll_table_struct *pts);
	int (*map_local_storage_charge)(struct bpf_map *smap, void *owner, u32 size);
	void (*map_local_storage_uncharge)(struct bpf_map *smap, void *owner, u32 size);
	void **(*map_owner_storage_ptr)(void *owner);
	bool (*map_meta_equal)(const struct bpf_map *meta0, const struct bpf_map *meta1);
	const char *map_btf_name;
	int *map_btf_id;
	const void *iter_seq_info;
};

// The pages a map is charged and the account that pays for them.
struct bpf_map_memory {
	u32 pages;
	struct user_struct *user;
};

// The generic head of every map, first in the type's own structure.
struct bpf_map {
	const struct bpf_map_ops *ops;
	struct bpf_map *inner_map_meta;
	void *security;
	enum bpf_map_type map_type;
	u32 key_size;
	u32 value_size;
	u32 max_entries;
	// Without the two file-mode flags.
	u32 map_flags;
	// Where the value's spin lock sits, or -EINVAL.
	int spin_lock_off;
	u32 id;
	int numa_node;
	u32 btf_key_type_id;
	u32 btf_value_type_id;
	struct btf *btf;
	struct bpf_map_memory memory;
	char name[BPF_OBJ_NAME_LEN];
	u32 btf_vmovrin_value_type_id;
	bool bypass_spec_v1;
	// No writes through bpf() any more (programs still may).
	bool frozen;
	atomic64_t refcnt;
	atomic64_t usercnt;
	union {
		struct work_struct work;
		struct rcu_head rcu;
	};
	struct mutex freeze_mutex;
	// Writable mappings plus writing commands under way.
	atomic64_t writecnt;
	bool free_after_mult_rcu_gp;
};

// Program arrays' owner, fixed by the first program tested against them.
struct bpf_array_aux {
	enum bpf_prog_type type;
	bool jited;
	// Program arrays: the slots are emptied here once user space holds
	// the array no more, since programs may still hold the map.
	struct work_struct work;
	struct bpf_map *map;
	// The programs whose tail calls through this array a native compiler
	// patched (prog_poke_elem), and what serialises slot changes with
	// them.
	struct list_head poke_progs;
	struct mutex poke_mutex;
};

struct prog_poke_elem {
	struct list_head list;
	struct bpf_prog_aux *aux;
};

// A perf-event array's slot: the event, a reference to its file, and the
// map file it was stored through (the slot goes when that file closes).
struct bpf_event_entry {
	struct perf_event *event;
	struct file *perf_file;
	struct file *map_file;
	struct rcu_head rcu;
};

// Array maps: every slot allocated at creation.
struct bpf_array {
	struct bpf_map map;
	// value_size rounded up to 8: the slot stride.
	u32 elem_size;
	// The power of two at or above max_entries, less one.
	u32 index_mask;
	struct bpf_array_aux *aux;
	union {
		char value[0] __aligned(8);
		void *ptrs[0] __aligned(8);
		void __percpu *pptrs[0] __aligned(8);
	};
};

struct bpf_func_info_aux {
	u16 linkage;
	bool unreliable;
};

// Run statistics of a program on one CPU.
struct bpf_prog_stats {
	u64 cnt;
	u64 nsecs;
	seqcount_t syncp;
};

// What a program type lets the test-run command do.
struct bpf_prog_ops {
	int (*test_run)(struct bpf_prog *prog, const union bpf_attr *kattr, user_ptr<union bpf_attr> uattr);
};

// What a helper's arguments must be, and what it returns, as the verifier
// checks them.
enum bpf_arg_type {
	ARG_DONTCARE = 0,
	ARG_CONST_MAP_PTR,
	ARG_PTR_TO_MAP_KEY,
	ARG_PTR_TO_MAP_VALUE,
	ARG_PTR_TO_UNINIT_MAP_VALUE,
	ARG_PTR_TO_MAP_VALUE_OR_NULL,
	ARG_PTR_TO_MEM,
	ARG_PTR_TO_MEM_OR_NULL,
	ARG_PTR_TO_UNINIT_MEM,
	ARG_CONST_SIZE,
	ARG_CONST_SIZE_OR_ZERO,
	ARG_PTR_TO_CTX,
	ARG_PTR_TO_CTX_OR_NULL,
	ARG_ANYTHING,
	ARG_PTR_TO_SPIN_LOCK,
	ARG_PTR_TO_SOCK_COMMON,
	ARG_PTR_TO_INT,
	ARG_PTR_TO_LONG,
	ARG_PTR_TO_SOCKET,
	ARG_PTR_TO_SOCKET_OR_NULL,
	ARG_PTR_TO_BTF_ID,
	ARG_PTR_TO_ALLOC_MEM,
	ARG_PTR_TO_ALLOC_MEM_OR_NULL,
	ARG_CONST_ALLOC_SIZE_OR_ZERO,
	ARG_PTR_TO_BTF_ID_SOCK_COMMON,
	ARG_PTR_TO_PERCPU_BTF_ID,
};

enum bpf_return_type {
	RET_INTEGER = 0,
	RET_VOID,
	RET_PTR_TO_MAP_VALUE,
	RET_PTR_TO_MAP_VALUE_OR_NULL,
	RET_PTR_TO_SOCKET_OR_NULL,
	RET_PTR_TO_TCP_SOCK_OR_NULL,
	RET_PTR_TO_SOCK_COMMON_OR_NULL,
	RET_PTR_TO_ALLOC_MEM_OR_NULL,
	RET_PTR_TO_BTF_ID_OR_NULL,
	RET_PTR_TO_MEM_OR_BTF_ID_OR_NULL,
	RET_PTR_TO_MEM_OR_BTF_ID,
	RET_PTR_TO_BTF_ID,
};

// A helper as the verifier sees it.
struct bpf_func_proto {
	u64 (*func)(u64 r1, u64 r2, u64 r3, u64 r4, u64 r5);
	bool gpl_only;
	bool pkt_access;
	int ret_type;
	int arg_type[5];
};

// What a context access check answers besides yes or no: the register
// type a load gives, the width of the field, and for a typed pointer its
// BTF ID; log is where a check with messages writes them.
struct bpf_insn_access_aux {
	int reg_type;
	int ctx_field_size;
	u32 btf_id;
	struct bpf_verifier_log *log;
};

// A program type's rules for the verifier.
struct bpf_verifier_ops {
	const struct bpf_func_proto *(*get_func_proto)(int func_id, const struct bpf_prog *prog);
	bool (*is_valid_access)(int off, int size, enum bpf_access_type type, const struct bpf_prog *prog,
				struct bpf_insn_access_aux *info);
	int (*gen_prologue)(struct bpf_insn *insn, bool direct_write, const struct bpf_prog *prog);
	int (*gen_ld_abs)(const struct bpf_insn *orig, struct bpf_insn *insn_buf);
	u32 (*convert_ctx_access)(enum bpf_access_type type, const struct bpf_insn *src, struct bpf_insn *dst,
				  struct bpf_prog *prog, u32 *target_size);
};

// What survives every reallocation of a program's block.
struct bpf_prog_aux {
	atomic64_t refcnt;
	u32 used_map_cnt;
	u32 max_ctx_offset;
	u32 max_pkt_offset;
	u32 max_tp_access;
	u32 stack_depth;
	u32 id;
	u32 func_cnt;
	u32 func_idx;
	u32 attach_btf_id;
	u32 ctx_arg_info_size;
	u32 max_rdonly_access;
	u32 max_rdwr_access;
	const void *ctx_arg_info;
	struct mutex dst_mutex;
	struct bpf_prog *dst_prog;
	enum bpf_prog_type saved_dst_prog_type;
	enum bpf_attach_type saved_dst_attach_type;
	bool verifier_zext;
	bool offload_requested;
	bool attach_btf_trace;
	bool func_proto_unreliable;
	bool sleepable;
	bool tail_call_reachable;
	const void *attach_func_proto;
	const char *attach_func_name;
	struct bpf_prog **func;
	void *poke_tab;
	u32 size_poke_tab;
	const struct bpf_prog_ops *ops;
	struct bpf_map **used_maps;
	struct mutex used_maps_mutex;
	struct bpf_prog *prog;
	struct user_struct *user;
	u64 load_time;
	char name[BPF_OBJ_NAME_LEN];
	void *security;
	struct bpf_prog_offload *offload;
	struct btf *btf;
	struct bpf_func_info *func_info;
	struct bpf_func_info_aux *func_info_aux;
	struct bpf_line_info *linfo;
	void **jited_linfo;
	u32 func_info_cnt;
	u32 nr_linfo;
	u32 linfo_idx;
	u32 num_exentries;
	struct bpf_prog_stats __percpu *stats;
	union {
		struct work_struct work;
		struct rcu_head rcu;
	};
};

// A list of programs a hook runs one after another; removed ones are
// replaced in place by dummy_bpf_prog.
struct bpf_prog_array_item {
	struct bpf_prog *prog;
	void *cgroup_storage[2];
};

struct bpf_prog_array {
	struct rcu_head rcu;
	struct bpf_prog_array_item items[0];
};

struct bpf_link;

// A link's operations.
struct bpf_link_ops {
	void (*release)(struct bpf_link *link);
	void (*dealloc)(struct bpf_link *link);
	int (*detach)(struct bpf_link *link);
	int (*update_prog)(struct bpf_link *link, struct bpf_prog *new_prog, struct bpf_prog *old_prog);
	void (*show_fdinfo)(const struct bpf_link *link, struct seq_file *seq);
	int (*fill_link_info)(const struct bpf_link *link, struct bpf_link_info *info);
};

// A program attached somewhere, held alive by its file.
struct bpf_link {
	atomic64_t refcnt;
	u32 id;
	u32 type;
	const struct bpf_link_ops *ops;
	struct bpf_prog *prog;
	struct work_struct work;
};

enum bpf_audit {
	BPF_AUDIT_LOAD,
	BPF_AUDIT_UNLOAD,
	BPF_AUDIT_MAX,
};

// The record of the program audit events.
#define AUDIT_REC_BPF 1334

// The interpreter entries, one per 32-byte step of stack.
#define BPF_STACK_SIZES(X) \
	X(32) X(64) X(96) X(128) X(160) X(192) X(224) X(256) X(288) X(320) X(352) X(384) X(416) X(448) X(480) X(512)

__BEGIN_DECLS
#define BPF_DECLARE_ENTRIES(n)                                                        \
	unsigned int __bpf_prog_run##n(const void *ctx, const struct bpf_insn *insn); \
	u64 __bpf_prog_run_args##n(u64 r1, u64 r2, u64 r3, u64 r4, u64 r5, const struct bpf_insn *insn);
BPF_STACK_SIZES(BPF_DECLARE_ENTRIES)
#undef BPF_DECLARE_ENTRIES
extern unsigned int (*const interpreters[16])(const void *ctx, const struct bpf_insn *insn);
// Programs running on this processor that others must not interrupt
// (tracing programs do not run while it is above 0).
extern int bpf_prog_active;
extern u64 (*const interpreters_args[16])(u64 r1, u64 r2, u64 r3, u64 r4, u64 r5, const struct bpf_insn *insn);

// Interpreter and instruction set.
bool bpf_opcode_in_insntable(u8 code);
void bpf_patch_call_args(struct bpf_insn *insn, u32 stack_depth);
u64 bpf_probe_read_kernel(void *dst, u32 size, const void *unsafe_ptr);

// Program objects.
struct bpf_prog *bpf_prog_alloc_no_stats(unsigned int size, gfp_t gfp_extra_flags);
struct bpf_prog *bpf_prog_alloc(unsigned int size, gfp_t gfp_extra_flags);
struct bpf_prog *bpf_prog_realloc(struct bpf_prog *fp_old, unsigned int size, gfp_t gfp_extra_flags);
void __bpf_prog_free(struct bpf_prog *fp);
struct bpf_prog *bpf_patch_insn_single(struct bpf_prog *prog, u32 off, const struct bpf_insn *patch, u32 len);
int bpf_remove_insns(struct bpf_prog *prog, u32 off, u32 cnt);
int bpf_prog_calc_tag(struct bpf_prog *fp);
struct bpf_prog *bpf_prog_select_runtime(struct bpf_prog *fp, int *err);
int bpf_prog_alloc_jited_linfo(struct bpf_prog *prog);
void bpf_prog_free_jited_linfo(struct bpf_prog *prog);
void bpf_prog_free_unused_jited_linfo(struct bpf_prog *prog);
void bpf_prog_free_linfo(struct bpf_prog *prog);

void bpf_prog_inc(struct bpf_prog *prog);
void bpf_prog_add(struct bpf_prog *prog, int i);
void bpf_prog_sub(struct bpf_prog *prog, int i);
struct bpf_prog *bpf_prog_inc_not_zero(struct bpf_prog *prog);
void bpf_prog_put(struct bpf_prog *prog);
void __bpf_prog_put_noref(struct bpf_prog *prog, bool deferred);
void bpf_prog_free(struct bpf_prog *fp);
struct bpf_prog *bpf_prog_get(u32 ufd);
struct bpf_prog *bpf_prog_get_type_dev(u32 ufd, enum bpf_prog_type type, bool attach_drv);
struct bpf_prog *__bpf_prog_get(u32 ufd, enum bpf_prog_type *attach_type, bool attach_drv);
bool bpf_prog_get_ok(struct bpf_prog *prog, enum bpf_prog_type *attach_type, bool attach_drv);

int __bpf_prog_charge(struct user_struct *user, u32 pages);
void __bpf_prog_uncharge(struct user_struct *user, u32 pages);

struct bpf_prog_array *bpf_prog_array_alloc(u32 prog_cnt, gfp_t flags);
void bpf_prog_array_free(struct bpf_prog_array *progs);
int bpf_prog_array_length(struct bpf_prog_array *array);
bool bpf_prog_array_is_empty(struct bpf_prog_array *array);
int bpf_prog_array_copy_to_user(struct bpf_prog_array *progs, user_ptr<u32> prog_ids, u32 cnt);
void bpf_prog_array_delete_safe(struct bpf_prog_array *array, struct bpf_prog *old_prog);
int bpf_prog_array_delete_safe_at(struct bpf_prog_array *array, int index);
int bpf_prog_array_update_at(struct bpf_prog_array *array, int index, struct bpf_prog *prog);
int bpf_prog_array_copy(struct bpf_prog_array *old_array, struct bpf_prog *exclude_prog, struct bpf_prog *include_prog,
			struct bpf_prog_array **new_array);
int bpf_prog_array_copy_info(struct bpf_prog_array *array, u32 *prog_ids, u32 request_cnt, u32 *prog_cnt);
bool bpf_prog_array_compatible(struct bpf_array *array, const struct bpf_prog *fp);
extern struct bpf_prog dummy_bpf_prog;

void bpf_prog_get_stats(const struct bpf_prog *prog, struct bpf_prog_stats *stats);
void bpf_user_rnd_init_once(void);
u64 bpf_user_rnd_u32(u64 r1, u64 r2, u64 r3, u64 r4, u64 r5);
u64 bpf_get_raw_cpu_id(u64 r1, u64 r2, u64 r3, u64 r4, u64 r5);
const struct bpf_func_proto *bpf_get_trace_printk_proto(void);
// The helpers every program type offers (map access, time, random
// numbers, tail calls, ...), some only to privileged loaders; null for
// the others.
const struct bpf_func_proto *bpf_base_func_proto(int func_id);
// The generic helpers and their prototypes.
// clang-format off
#define BPF_BASE_HELPERS(X)                                                                                    \
	X(bpf_map_lookup_elem) X(bpf_map_update_elem) X(bpf_map_delete_elem) X(bpf_map_push_elem)              \
	X(bpf_map_pop_elem) X(bpf_map_peek_elem) X(bpf_get_smp_processor_id) X(bpf_get_numa_node_id)           \
	X(bpf_ktime_get_ns) X(bpf_ktime_get_boot_ns) X(bpf_jiffies64) X(bpf_get_current_pid_tgid)              \
	X(bpf_get_current_uid_gid) X(bpf_get_current_comm) X(bpf_get_ns_current_pid_tgid) X(bpf_strtol)        \
	X(bpf_strtoul) X(bpf_spin_lock) X(bpf_spin_unlock) X(bpf_copy_from_user) X(bpf_per_cpu_ptr)            \
	X(bpf_this_cpu_ptr) X(bpf_ringbuf_output) X(bpf_ringbuf_reserve) X(bpf_ringbuf_submit)                 \
	X(bpf_ringbuf_discard) X(bpf_ringbuf_query) X(bpf_get_current_cgroup_id)                              \
	X(bpf_get_current_ancestor_cgroup_id) X(bpf_event_output_data)
// clang-format on
#define BPF_DECLARE_HELPER(name)                          \
	u64 name(u64 r1, u64 r2, u64 r3, u64 r4, u64 r5); \
	extern const struct bpf_func_proto name##_proto;
BPF_BASE_HELPERS(BPF_DECLARE_HELPER)
#undef BPF_DECLARE_HELPER
extern const struct bpf_func_proto bpf_get_prandom_u32_proto, bpf_get_raw_smp_processor_id_proto,
	bpf_get_current_task_proto, bpf_probe_read_user_proto, bpf_probe_read_user_str_proto,
	bpf_probe_read_kernel_proto, bpf_probe_read_kernel_str_proto, bpf_snprintf_btf_proto;
extern const struct bpf_func_proto bpf_tail_call_proto;
u64 bpf_event_output(struct bpf_map *map, u64 flags, void *meta, u64 meta_size, void *ctx, u64 ctx_size,
		     void *ctx_copy);
struct bpf_prog *bpf_int_jit_compile(struct bpf_prog *prog);
void bpf_jit_compile(struct bpf_prog *prog);
bool bpf_jit_needs_zext(void);
int bpf_arch_text_poke(void *ip, int t, void *addr1, void *addr2);
void bpf_prog_kallsyms_del_all(struct bpf_prog *fp);
void bpf_audit_prog(const struct bpf_prog *prog, unsigned int op);

// Maps.
void *bpf_map_area_alloc(u64 size, int numa_node);
void *bpf_map_area_mmapable_alloc(u64 size, int numa_node);
void bpf_map_area_free(void *base);
int bpf_map_charge_init(struct bpf_map_memory *mem, u64 size);
void bpf_map_charge_finish(struct bpf_map_memory *mem);
void bpf_map_charge_move(struct bpf_map_memory *dst, struct bpf_map_memory *src);
int bpf_map_charge_memlock(struct bpf_map *map, u32 pages);
void bpf_map_uncharge_memlock(struct bpf_map *map, u32 pages);
void bpf_map_init_from_attr(struct bpf_map *map, union bpf_attr *attr);
void bpf_map_inc(struct bpf_map *map);
void bpf_map_inc_with_uref(struct bpf_map *map);
struct bpf_map *__bpf_map_inc_not_zero(struct bpf_map *map, bool uref);
struct bpf_map *bpf_map_inc_not_zero(struct bpf_map *map);
void bpf_map_put(struct bpf_map *map);
void bpf_map_put_with_uref(struct bpf_map *map);
struct bpf_map *__bpf_map_get(struct file *f);
struct bpf_map *bpf_map_get(u32 ufd);
struct bpf_map *bpf_map_get_with_uref(u32 ufd);
void bpf_map_write_active_inc(struct bpf_map *map);
void bpf_map_write_active_dec(struct bpf_map *map);
bool bpf_map_write_active(const struct bpf_map *map);
int bpf_map_new_fd(struct bpf_map *map, int flags);
int bpf_get_file_flag(int flags);
int bpf_obj_name_cpy(char *dst, const char *src, unsigned int size);
u32 bpf_map_value_size(const struct bpf_map *map);
// The rest of a per-CPU value's "map_seq_show_elem" lines after its
// opening brace: each processor's copy on a line of its own.
void bpf_map_seq_show_percpu(struct bpf_map *map, void __percpu *pptr, struct seq_file *m);
int map_check_no_btf(const struct bpf_map *map, const struct btf *btf, const void *key_type, const void *value_type);
int bpf_map_copy_value(struct bpf_map *map, void *key, void *value, u64 flags);
int bpf_map_update_value(struct bpf_map *map, struct file *f, void *key, void *value, u64 flags);
int generic_map_lookup_batch(struct bpf_map *map, const union bpf_attr *attr, user_ptr<union bpf_attr> uattr);
int generic_map_update_batch(struct bpf_map *map, const union bpf_attr *attr, user_ptr<union bpf_attr> uattr);
int generic_map_delete_batch(struct bpf_map *map, const union bpf_attr *attr, user_ptr<union bpf_attr> uattr);
void copy_map_value(const struct bpf_map *map, void *dst, const void *src);
void copy_map_value_locked(const struct bpf_map *map, void *dst, const void *src, bool lock_src);
bool map_value_has_spin_lock(const struct bpf_map *map);
extern const struct file_operations bpf_map_fops;
extern const struct bpf_map_ops *const bpf_map_types[];
extern unsigned int bpf_map_types_count;

// Array maps.
extern const struct bpf_map_ops array_map_ops;
extern const struct bpf_map_ops percpu_array_map_ops;
int bpf_percpu_array_copy(struct bpf_map *map, void *key, void *value);
int bpf_percpu_array_update(struct bpf_map *map, void *key, void *value, u64 map_flags);
// Arrays of objects named by descriptors: user space stores a descriptor
// and reads back the object's ID.
int bpf_fd_array_map_lookup_elem(struct bpf_map *map, void *key, u32 *value);
int bpf_fd_array_map_update_elem(struct bpf_map *map, struct file *map_file, void *key, void *value, u64 map_flags);
void bpf_fd_array_map_clear(struct bpf_map *map);
extern const struct bpf_map_ops prog_array_map_ops;
extern const struct bpf_map_ops perf_event_array_map_ops, cgroup_array_map_ops;
// One value per socket (socket storage).
extern const struct bpf_map_ops sk_storage_map_ops;

// Hash maps.
extern const struct bpf_map_ops htab_map_ops, htab_percpu_map_ops, htab_lru_map_ops, htab_lru_percpu_map_ops;
// A per-CPU hash value as user space sees it: one slice of value_size
// rounded up to 8 per possible CPU.
int bpf_percpu_hash_copy(struct bpf_map *map, void *key, void *value);
int bpf_percpu_hash_update(struct bpf_map *map, void *key, void *value, u64 map_flags);

// Queue and stack maps.
extern const struct bpf_map_ops queue_map_ops, stack_map_ops;
// Ring-buffer maps.
extern const struct bpf_map_ops ringbuf_map_ops;
// Device maps: an array or a hash of redirect targets.
struct bpf_dtab_netdev;
extern const struct bpf_map_ops dev_map_ops, dev_map_hash_ops;
// The entry of a key, or null (under RCU).
struct bpf_dtab_netdev *__dev_map_lookup_elem(struct bpf_map *map, u32 key);
struct bpf_dtab_netdev *__dev_map_hash_lookup_elem(struct bpf_map *map, u32 key);
// Whether the map's slots may carry programs (8-byte values).
bool dev_map_can_have_prog(struct bpf_map *map);
// CPU maps: one slot per processor, each with a thread of its own.
struct bpf_cpu_map_entry;
extern const struct bpf_map_ops cpu_map_ops;
struct bpf_cpu_map_entry *__cpu_map_lookup_elem(struct bpf_map *map, u32 key);
// Whether the map's slots may carry programs (8-byte values).
bool cpu_map_prog_allowed(struct bpf_map *map);
// XDP redirection's targets: a buffer queued to a device (by index or a
// device map's entry) or to a CPU map's entry, a generic-path packet sent
// to a device map's entry, and the queues flushed at the end of a poll.
struct net_device;
struct xdp_buff;
struct sk_buff;
int dev_xdp_enqueue(struct net_device *dev, struct xdp_buff *xdp, struct net_device *dev_rx);
int dev_map_enqueue(struct bpf_dtab_netdev *dst, struct xdp_buff *xdp, struct net_device *dev_rx);
int cpu_map_enqueue(struct bpf_cpu_map_entry *rcpu, struct xdp_buff *xdp, struct net_device *dev_rx);
int dev_map_generic_redirect(struct bpf_dtab_netdev *dst, struct sk_buff *skb, struct bpf_prog *xdp_prog);
void __dev_flush(void);
// Device maps' start-up: the network-device notifier.
int dev_map_init(void);
void __cpu_map_flush(void);
// Reuseport socket arrays: user space stores a socket by descriptor and
// reads back its cookie.
extern const struct bpf_map_ops reuseport_array_ops;
int bpf_fd_reuseport_array_update_elem(struct bpf_map *map, void *key, void *value, u64 flags);
int bpf_fd_reuseport_array_lookup_elem(struct bpf_map *map, void *key, void *value);
// Longest-prefix-match tries.
extern const struct bpf_map_ops trie_map_ops;

// Stack-trace maps: the ID a chain is stored under (after the skipped
// frames of flags), a stored stack as user space reads it, and the
// helpers that store a stack or copy one into a program's buffer (no
// program type offers them yet).
extern const struct bpf_map_ops stack_trace_map_ops;
struct perf_callchain_entry;
long __bpf_get_stackid(struct bpf_map *map, struct perf_callchain_entry *trace, u64 flags);
int bpf_stackmap_copy(struct bpf_map *map, void *key, void *value);
long __bpf_get_stack(struct pt_regs *regs, struct task_struct *task, struct perf_callchain_entry *trace_in, void *buf,
		     u32 size, u64 flags);
u64 bpf_get_stackid(u64 regs, u64 map, u64 flags, u64, u64);
u64 bpf_get_stackid_pe(u64 ctx, u64 map, u64 flags, u64, u64);
u64 bpf_get_stack(u64 regs, u64 buf, u64 size, u64 flags, u64);
u64 bpf_get_stack_pe(u64 ctx, u64 buf, u64 size, u64 flags, u64);
u64 bpf_get_task_stack(u64 task, u64 buf, u64 size, u64 flags, u64);
extern const struct bpf_func_proto bpf_get_stackid_proto, bpf_get_stackid_proto_pe, bpf_get_stack_proto,
	bpf_get_stack_proto_pe, bpf_get_task_stack_proto;

// Maps of maps: the template of the inner maps, made from the map the
// descriptor names when the outer map is created, and the conversions
// of stored descriptors.
extern const struct bpf_map_ops array_of_maps_map_ops, htab_of_maps_map_ops;
struct bpf_map *bpf_map_meta_alloc(int inner_map_ufd);
void bpf_map_meta_free(struct bpf_map *map_meta);
// An outer map made by alloc, with the template of the inner map attr
// names.
struct bpf_map *bpf_map_of_maps_alloc(union bpf_attr *attr, struct bpf_map *(*alloc)(union bpf_attr *attr));
bool bpf_map_meta_equal(const struct bpf_map *meta0, const struct bpf_map *meta1);
void *bpf_map_fd_get_ptr(struct bpf_map *map, struct file *map_file, int ufd);
void bpf_map_fd_put_ptr(struct bpf_map *map, void *ptr, bool need_defer);
u32 bpf_map_fd_sys_lookup_elem(void *ptr);
int bpf_fd_htab_map_lookup_elem(struct bpf_map *map, void *key, u32 *value);
int bpf_fd_htab_map_update_elem(struct bpf_map *map, struct file *map_file, void *key, void *value, u64 map_flags);

// The system call, IDs and privileges.
int bpf_check_uarg_tail_zero(user_ptr<const void> uaddr, size_t expected_size, size_t actual_size);
bool bpf_capable(void);
bool perfmon_capable(void);
struct bpf_prog *bpf_prog_by_id(u32 id);
struct bpf_prog *bpf_prog_get_curr_or_next(u32 *id);
struct bpf_map *bpf_map_get_curr_or_next(u32 *id);
int bpf_prog_attach_check_attach_type(const struct bpf_prog *prog, enum bpf_attach_type attach_type);
int bpf_prog_alloc_id(struct bpf_prog *prog);
void bpf_prog_free_id(struct bpf_prog *prog, bool do_idr_lock);
int bpf_map_alloc_id(struct bpf_map *map);
void bpf_map_free_id(struct bpf_map *map, bool do_idr_lock);
// "unprivileged_bpf_disabled" and "bpf_stats_enabled".
extern int sysctl_unprivileged_bpf_disabled;
extern int sysctl_bpf_stats_enabled;
int bpf_unpriv_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int bpf_stats_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

// Program load, files and information.
int bpf_prog_new_fd(struct bpf_prog *prog);
int bpf_prog_load(union bpf_attr *attr, user_ptr<union bpf_attr> uattr);
int bpf_obj_get_info_by_fd(const union bpf_attr *attr, user_ptr<union bpf_attr> uattr);
extern const struct file_operations bpf_prog_fops;
extern const struct bpf_prog_ops *const bpf_prog_types[];
extern unsigned int bpf_prog_types_count;

// Links (their objects and the kinds of attachment).  A link type
// initialises its link, primes it, attaches, then settles it (its
// descriptor is the result) or cleans it up (the link is gone then).
struct bpf_link_primer {
	struct bpf_link *link;
	struct file *file;
	int fd;
	u32 id;
};
struct tracepoint;
// A raw tracepoint that takes programs.
struct bpf_raw_event_map {
	struct tracepoint *tp;
	void *bpf_func;
	u32 num_args;
	u32 writable_size;
};
struct bpf_raw_tp_link {
	struct bpf_link link;
	struct bpf_raw_event_map *btp;
};
struct bpf_tracing_link {
	struct bpf_link link;
	enum bpf_attach_type attach_type;
	void *trampoline;
	struct bpf_prog *tgt_prog;
};
void bpf_link_init(struct bpf_link *link, enum bpf_link_type type, const struct bpf_link_ops *ops,
		   struct bpf_prog *prog);
int bpf_link_prime(struct bpf_link *link, struct bpf_link_primer *primer);
int bpf_link_settle(struct bpf_link_primer *primer);
void bpf_link_cleanup(struct bpf_link_primer *primer);
void bpf_link_inc(struct bpf_link *link);
void bpf_link_show_fdinfo(struct seq_file *m, struct file *filp);
extern const struct bpf_link_ops bpf_raw_tp_link_lops, bpf_tracing_link_lops;
struct bpf_link *bpf_link_get_from_fd(u32 ufd);
struct bpf_link *bpf_link_by_id(u32 id);
int bpf_link_new_fd(struct bpf_link *link);
void bpf_link_put(struct bpf_link *link);
int bpf_link_get_info_by_fd(struct file *file, struct bpf_link *link, const union bpf_attr *attr,
			    user_ptr<union bpf_attr> uattr);
int bpf_tracing_prog_attach(struct bpf_prog *prog, int tgt_prog_fd, u32 btf_id);
int bpf_xdp_link_attach(const union bpf_attr *attr, struct bpf_prog *prog);
extern const struct file_operations bpf_link_fops;
extern struct idr link_idr;
extern spinlock_t link_idr_lock;

// Type information.
struct btf *btf_get_by_fd(int fd);
void btf_put(struct btf *btf);
int btf_new_fd(const union bpf_attr *attr);
int btf_get_fd_by_id(u32 id);
u32 btf_obj_id(const struct btf *btf);
int btf_get_info_by_fd(const struct btf *btf, const union bpf_attr *attr, user_ptr<union bpf_attr> uattr);
const struct btf_type *btf_type_id_size(const struct btf *btf, u32 *type_id, u32 *ret_size);
int btf_find_spin_lock(const struct btf *btf, const struct btf_type *t);
extern const struct file_operations btf_fops;
extern struct idr btf_idr;
extern spinlock_t btf_idr_lock;

// Pinning in the BPF file system.
int bpf_obj_pin_user(u32 ufd, user_ptr<const char> pathname);
int bpf_obj_get_user(user_ptr<const char> pathname, int flags);
// The BPF file system: its magic number, and the program pinned at a
// path as a program of the given type.
#define BPF_FS_MAGIC 0xcafe4a11
extern struct file_system_type bpf_fs_type;
struct bpf_prog *bpf_prog_get_type_path(const char *name, enum bpf_prog_type type);

// A provider of iterator links pinned in every new BPF file system: its
// preload makes two and names them, finish ends its work; tgid is its
// helper process once it has run (then nothing more is pinned).
struct bpf_preload_info {
	char link_name[16];
	int link_id;
};

struct bpf_preload_ops {
	struct {
		struct pid *tgid;
	} info;
	int (*preload)(struct bpf_preload_info *objs);
	int (*finish)(void);
	struct module *owner;
};

// Registered by the provider, read under bpf_preload_lock.
extern struct bpf_preload_ops *bpf_preload_ops;
extern struct mutex bpf_preload_lock;

// Network-namespace attachments.
int netns_bpf_prog_attach(const union bpf_attr *attr, struct bpf_prog *prog);
int netns_bpf_prog_detach(const union bpf_attr *attr, enum bpf_prog_type type);
int netns_bpf_prog_query(const union bpf_attr *attr, user_ptr<union bpf_attr> uattr);
int netns_bpf_link_create(const union bpf_attr *attr, struct bpf_prog *prog);

// The program types of the networking side, with their rules.
extern const struct bpf_prog_ops sk_filter_prog_ops, tc_cls_act_prog_ops, xdp_prog_ops, lwt_in_prog_ops,
	lwt_out_prog_ops, lwt_xmit_prog_ops, sock_ops_prog_ops, sk_skb_prog_ops, sk_msg_prog_ops,
	lwt_seg6local_prog_ops, sk_reuseport_prog_ops, flow_dissector_prog_ops, sk_lookup_prog_ops;
extern const struct bpf_verifier_ops sk_filter_verifier_ops, tc_cls_act_verifier_ops, xdp_verifier_ops,
	lwt_in_verifier_ops, lwt_out_verifier_ops, lwt_xmit_verifier_ops, lwt_seg6local_verifier_ops,
	sock_ops_verifier_ops, sk_skb_verifier_ops, sk_msg_verifier_ops, sk_reuseport_verifier_ops,
	flow_dissector_verifier_ops, sk_lookup_verifier_ops;
// Test runs of the networking types: the program run on the caller's
// packet, frame, flow or lookup; 0 or a negative errno.
int bpf_prog_test_run_skb(struct bpf_prog *prog, const union bpf_attr *kattr, user_ptr<union bpf_attr> uattr);
int bpf_prog_test_run_xdp(struct bpf_prog *prog, const union bpf_attr *kattr, user_ptr<union bpf_attr> uattr);
int bpf_prog_test_run_flow_dissector(struct bpf_prog *prog, const union bpf_attr *kattr,
				     user_ptr<union bpf_attr> uattr);
int bpf_prog_test_run_sk_lookup(struct bpf_prog *prog, const union bpf_attr *kattr, user_ptr<union bpf_attr> uattr);

// The verifier.
int bpf_check(struct bpf_prog **prog, union bpf_attr *attr, user_ptr<union bpf_attr> uattr);
struct btf *bpf_get_btf_vmovrin(void);
__END_DECLS

// A u64 field of the attribute block that holds a user address.
template <class T>
static inline user_ptr<T> u64_to_user_ptr(u64 v)
{
	return user_ptr<T>(static_cast<unsigned long>(v));
}

inline struct bpf_array *bpf_array_of(struct bpf_map *map)
{
	return reinterpret_cast<struct bpf_array *>(map);
}

// The iterators' and the device offload's records and calls, which
// the BPF core's users reach through this header.
#include <ovrin/bpf_iter.h>
#include <ovrin/bpf_offload.h>
