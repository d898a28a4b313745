// The verifier's records: the abstract value of a register, call frames
// and path states, the subprogram table, per-instruction notes, the log
// the loader reads, and the environment of one check.
#pragma once

#include <ovrin/bpf.h>
#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/stdarg.h>
#include <ovrin/tnum.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>

struct btf;
struct btf_type;

// Limits of one check.
#define BPF_COMPLEXITY_LIMIT_INSNS 1000000
#define BPF_COMPLEXITY_LIMIT_JMP_SEQ 8192
#define BPF_MAX_SUBPROGS 256
#define MAX_CALL_FRAMES 8
#define MAX_USED_MAPS 64
#define BPF_MAX_VAR_OFF (1 << 29)
#define BPF_MAX_VAR_SIZ (1 << 29)

// How a pointer operation is to be masked against speculation (the
// instruction's alu_state).
#define BPF_ALU_SANITIZE_SRC (1U << 0)
#define BPF_ALU_SANITIZE_DST (1U << 1)
#define BPF_ALU_NEG_VALUE (1U << 2)
#define BPF_ALU_NON_POINTER (1U << 3)
#define BPF_ALU_IMMEDIATE (1U << 4)
#define BPF_ALU_SANITIZE (BPF_ALU_SANITIZE_SRC | BPF_ALU_SANITIZE_DST)

// Helpers the checks and rewrites treat specially, by number.
#define BPF_FUNC_get_prandom_u32 7
#define BPF_FUNC_get_route_realm 24

// An instruction's map record (map_ptr_state): the map, used by a load
// not trusted with speculation, or poisoned by a second map.
#define BPF_MAP_PTR_UNPRIV 1UL
#define BPF_MAP_PTR_POISON 2UL

// Log levels (flags) and the size of one message.
#define BPF_LOG_LEVEL1 1
#define BPF_LOG_LEVEL2 2
#define BPF_LOG_STATS 4
#define BPF_LOG_LEVEL (BPF_LOG_LEVEL1 | BPF_LOG_LEVEL2)
#define BPF_LOG_MASK (BPF_LOG_LEVEL | BPF_LOG_STATS)
#define BPF_LOG_KERNEL (BPF_LOG_MASK + 1)
#define BPF_VERIFIER_TMP_LOG_SIZE 1024

// The kinds of value a register holds.
enum bpf_reg_type {
	NOT_INIT = 0,
	SCALAR_VALUE,
	PTR_TO_CTX,
	CONST_PTR_TO_MAP,
	PTR_TO_MAP_VALUE,
	PTR_TO_MAP_VALUE_OR_NULL,
	PTR_TO_STACK,
	PTR_TO_PACKET_META,
	PTR_TO_PACKET,
	PTR_TO_PACKET_END,
	PTR_TO_FLOW_KEYS,
	PTR_TO_SOCKET,
	PTR_TO_SOCKET_OR_NULL,
	PTR_TO_SOCK_COMMON,
	PTR_TO_SOCK_COMMON_OR_NULL,
	PTR_TO_TCP_SOCK,
	PTR_TO_TCP_SOCK_OR_NULL,
	PTR_TO_TP_BUFFER,
	PTR_TO_XDP_SOCK,
	PTR_TO_BTF_ID,
	PTR_TO_BTF_ID_OR_NULL,
	PTR_TO_MEM,
	PTR_TO_MEM_OR_NULL,
	PTR_TO_RDONLY_BUF,
	PTR_TO_RDONLY_BUF_OR_NULL,
	PTR_TO_RDWR_BUF,
	PTR_TO_RDWR_BUF_OR_NULL,
	PTR_TO_PERCPU_BTF_ID,
	__BPF_REG_TYPE_MAX,
};

enum bpf_reg_liveness {
	REG_LIVE_NONE = 0,
	REG_LIVE_READ32 = 1,
	REG_LIVE_READ64 = 2,
	REG_LIVE_READ = REG_LIVE_READ32 | REG_LIVE_READ64,
	REG_LIVE_WRITTEN = 4,
	REG_LIVE_DONE = 8,
};

// What the verifier knows of one register.
struct bpf_reg_state {
	enum bpf_reg_type type;
	union {
		int range;
		struct bpf_map *map_ptr;
		u32 btf_id;
		u32 mem_size;
		unsigned long raw;
	};
	s32 off;
	u32 id;
	u32 ref_obj_id;
	struct tnum var_off;
	s64 smin_value;
	s64 smax_value;
	u64 umin_value;
	u64 umax_value;
	s32 s32_min_value;
	s32 s32_max_value;
	u32 u32_min_value;
	u32 u32_max_value;
	struct bpf_reg_state *parent;
	u32 frameno;
	s32 subreg_def;
	enum bpf_reg_liveness live;
	bool precise;
};

// The bytes of one 8-byte stack slot.
enum bpf_stack_slot_type {
	STACK_INVALID,
	STACK_SPILL,
	STACK_MISC,
	STACK_ZERO,
};

#define BPF_REG_SIZE 8

struct bpf_stack_state {
	struct bpf_reg_state spilled_ptr;
	u8 slot_type[BPF_REG_SIZE];
};

struct bpf_reference_state {
	int id;
	int insn_idx;
};

// One call frame of a path.
struct bpf_func_state {
	struct bpf_reg_state regs[MAX_BPF_REG];
	int callsite;
	u32 frameno;
	u32 subprogno;
	int acquired_refs;
	struct bpf_reference_state *refs;
	int allocated_stack;
	struct bpf_stack_state *stack;
};

struct bpf_idx_pair {
	u32 prev_idx;
	u32 idx;
};

// One path's state.
struct bpf_verifier_state {
	struct bpf_func_state *frame[MAX_CALL_FRAMES];
	struct bpf_verifier_state *parent;
	u32 branches;
	u32 insn_idx;
	u32 curframe;
	u32 active_spin_lock;
	bool speculative;
	u32 first_insn_idx;
	u32 last_insn_idx;
	struct bpf_idx_pair *jmp_history;
	u32 jmp_history_cnt;
	// The segment from first_insn_idx absorbed a state taken out of the
	// chain and its jumps were too many to keep: precision cannot be
	// traced through it, and everything before it is made precise.
	bool history_lost;
};

// A path waiting to be explored.
struct bpf_verifier_stack_elem {
	struct bpf_verifier_state st;
	int insn_idx;
	int prev_insn_idx;
	struct bpf_verifier_stack_elem *next;
	u32 log_pos;
};

// A remembered state at a prune point.
struct bpf_verifier_state_list {
	struct bpf_verifier_state state;
	struct bpf_verifier_state_list *next;
	int miss_cnt;
	int hit_cnt;
};

// What the verifier notes per instruction.
struct bpf_insn_aux_data {
	union {
		enum bpf_reg_type ptr_type;
		unsigned long map_ptr_state;
		s32 call_imm;
		u32 alu_limit;
		struct {
			u32 map_index;
			u32 map_off;
		};
		struct {
			enum bpf_reg_type reg_type;
			union {
				u32 btf_id;
				u32 mem_size;
			};
		} btf_var;
	};
	u64 map_key_state;
	int ctx_field_size;
	u32 seen;
	bool sanitize_stack_spill;
	bool zext_dst;
	u8 alu_state;
	unsigned int orig_idx;
	bool prune_point;
};

// The loader's log.
struct bpf_verifier_log {
	u32 level;
	char kbuf[BPF_VERIFIER_TMP_LOG_SIZE];
	user_ptr<char> ubuf;
	u32 len_used;
	u32 len_total;
};

struct bpf_subprog_info {
	u32 start;
	u32 linfo_idx;
	u16 stack_depth;
	bool has_tail_call;
	bool tail_call_reachable;
	bool has_ld_abs;
};

// What the checks of one helper call learn of its arguments.
struct bpf_call_arg_meta {
	struct bpf_map *map_ptr;
	bool raw_mode;
	bool pkt_access;
	int regno;
	int access_size;
	int mem_size;
	u64 msize_max_value;
	int ref_obj_id;
	int func_id;
	u32 btf_id;
	u32 ret_btf_id;
};

// A function's arguments and result as a call passes them: their sizes
// in bytes (0: no result).
#define MAX_BPF_FUNC_ARGS 12
struct btf_func_model {
	u8 ret_size;
	u8 nr_args;
	u8 arg_size[MAX_BPF_FUNC_ARGS];
};

// The environment of one check.
struct bpf_verifier_env {
	u32 insn_idx;
	u32 prev_insn_idx;
	struct bpf_prog *prog;
	const struct bpf_verifier_ops *ops;
	struct bpf_verifier_stack_elem *head;
	int stack_size;
	bool strict_alignment;
	bool test_state_freq;
	struct bpf_verifier_state *cur_state;
	struct bpf_verifier_state_list **explored_states;
	struct bpf_verifier_state_list *free_list;
	struct bpf_map *used_maps[MAX_USED_MAPS];
	u32 used_map_cnt;
	u32 id_gen;
	bool explore_alu_limits;
	bool allow_ptr_leaks;
	bool allow_uninit_stack;
	bool allow_ptr_to_map_access;
	bool bpf_capable;
	bool bypass_spec_v1;
	bool bypass_spec_v4;
	bool seen_direct_write;
	struct bpf_insn_aux_data *insn_aux_data;
	const struct bpf_line_info *prev_linfo;
	struct bpf_verifier_log log;
	struct bpf_subprog_info subprog_info[BPF_MAX_SUBPROGS + 1];
	// The ids of one state comparison, across all its frames (copies of
	// a value live in several), each old id with the current one it
	// stands for; idmap_cnt pairs are in use.  A current register without
	// an id stands for an id of its own, numbered on from id_gen by
	// idmap_tmp_id.
	struct {
		u32 old;
		u32 cur;
	} idmap_scratch[MAX_CALL_FRAMES * (MAX_BPF_REG + 64)];
	u32 idmap_cnt;
	u32 idmap_tmp_id;
	struct {
		int *insn_state;
		int *insn_stack;
		int cur_stack;
	} cfg;
	u32 pass_cnt;
	u32 subprog_cnt;
	u32 prev_insn_processed, insn_processed;
	u32 prev_jmps_processed, jmps_processed;
	u64 verification_time;
	u32 max_states_per_insn;
	u32 total_states;
	u32 peak_states;
	u32 longest_mark_read_walk;
};

__BEGIN_DECLS
// The program types' rules by number; an empty slot cannot be checked.
extern const struct bpf_verifier_ops *bpf_verifier_ops_table[];
extern unsigned int bpf_verifier_ops_count;

// The log.
bool bpf_verifier_log_needed(const struct bpf_verifier_log *log);
__printf(2, 0) void bpf_verifier_vlog(struct bpf_verifier_log *log, const char *fmt, va_list args);
void bpf_vlog_reset(struct bpf_verifier_log *log, u32 new_pos);
__printf(2, 3) void verbose(void *private_data, const char *fmt, ...);
__printf(2, 3) void bpf_verifier_log_write(struct bpf_verifier_env *env, const char *fmt, ...);
__printf(2, 3) void bpf_log(struct bpf_verifier_log *log, const char *fmt, ...);
__printf(3, 4) void verbose_linfo(struct bpf_verifier_env *env, u32 insn_off, const char *prefix_fmt, ...);
void print_verifier_state(struct bpf_verifier_env *env, const struct bpf_func_state *state);
void print_liveness(struct bpf_verifier_env *env, enum bpf_reg_liveness live);
const char *kernel_type_name(u32 id);
void print_verification_stats(struct bpf_verifier_env *env);
extern const char *const reg_type_str[__BPF_REG_TYPE_MAX];

// Path states (verifier_state.cpp): the frame of the path being
// explored, a new frame's registers, freeing, and the stack of paths still
// to explore (pop_stack: -ENOENT when it is empty) with the counts of
// their branches not finished yet.
struct bpf_func_state *cur_func(struct bpf_verifier_env *env);
void init_func_state(struct bpf_verifier_env *env, struct bpf_func_state *state, int callsite, u32 frameno,
		     u32 subprogno);
void free_func_state(struct bpf_func_state *state);
void free_verifier_state(struct bpf_verifier_state *state, bool free_self);
// A read of state marks the same register in every parent state up to
// the one that wrote it (flag: REG_LIVE_READ32 or REG_LIVE_READ64).
int mark_reg_read(struct bpf_verifier_env *env, const struct bpf_reg_state *state, struct bpf_reg_state *parent,
		  u8 flag);
// dst becomes a copy of src (its frames reused or allocated): 0 or -ENOMEM.
int copy_verifier_state(struct bpf_verifier_state *dst, const struct bpf_verifier_state *src);
int pop_stack(struct bpf_verifier_env *env, int *prev_insn_idx, int *insn_idx, bool pop_log);
void update_branch_counts(struct bpf_verifier_env *env, struct bpf_verifier_state *st);

// Register primitives the main loop and the checks share.
// A register's subreg_def when a 64-bit operation defined it last.
constexpr s32 def_not_subreg = 0;
void mark_reg_not_init(struct bpf_verifier_env *env, struct bpf_reg_state *regs, u32 regno);
void __mark_reg_known(struct bpf_reg_state *reg, u64 imm);
void __mark_reg_unknown(const struct bpf_verifier_env *env, struct bpf_reg_state *reg);
void __mark_reg_not_init(const struct bpf_verifier_env *env, struct bpf_reg_state *reg);
void mark_reg_known_zero(struct bpf_verifier_env *env, struct bpf_reg_state *regs, u32 regno);
void mark_reg_unknown(struct bpf_verifier_env *env, struct bpf_reg_state *regs, u32 regno);
bool is_pointer_value(struct bpf_verifier_env *env, int regno);
// The register must hold a value: 0, -EINVAL (no such register) or
// -EACCES (never written).
int check_reg_read(struct bpf_verifier_env *env, u32 regno);
struct bpf_reg_state *cur_regs(struct bpf_verifier_env *env);

// Bounds of scalars (verifier_bounds.cpp): normalising the ranges and
// known bits against each other, widening a 32-bit result, and the
// kind tests the checks share.
void __mark_reg64_unbounded(struct bpf_reg_state *reg);
void reg_bounds_sync(struct bpf_reg_state *reg);
void zext_32_to_64(struct bpf_reg_state *reg);
void __reg_combine_32_into_64(struct bpf_reg_state *reg);
void __reg_combine_64_into_32(struct bpf_reg_state *reg);
// Everything but the liveness chain and marks.
void copy_register_state(struct bpf_reg_state *dst, const struct bpf_reg_state *src);
bool reg_is_pkt_pointer(const struct bpf_reg_state *reg);
bool reg_is_pkt_pointer_any(const struct bpf_reg_state *reg);
bool reg_type_may_be_null(enum bpf_reg_type type);
bool register_is_null(const struct bpf_reg_state *reg);

// Zero extension: a register whose low half a 32-bit instruction defined,
// read as 64 bits, marks that instruction (zext_dst); whether an
// instruction defines a register as 32 bits.
void mark_insn_zext(struct bpf_verifier_env *env, struct bpf_reg_state *reg);
bool insn_has_def32(struct bpf_verifier_env *env, const struct bpf_insn *insn);

// Precision (verifier_precision.cpp): the register or spilled slot of the
// running frame (or of frame) whose exact value decided safety, and
// everything on the path it came from, is marked precise: 0 or an errno.
int mark_chain_precision(struct bpf_verifier_env *env, int regno);
int mark_chain_precision_frame(struct bpf_verifier_env *env, int frame, int regno);
int mark_chain_precision_stack_frame(struct bpf_verifier_env *env, int frame, int spi);
// Every scalar of every state above st becomes precise (when the walk
// cannot follow a value); a state about to be remembered loses its marks.
void mark_all_scalars_precise(struct bpf_verifier_env *env, struct bpf_verifier_state *st);
void mark_all_scalars_imprecise(struct bpf_verifier_state *st);
// The prune point the path reached and where it came from: 0 or -ENOMEM.
int push_jmp_history(struct bpf_verifier_env *env, struct bpf_verifier_state *cur);

// Whether a conditional jump comparing reg with val is always taken (1),
// never (0) or either way (-1).
int is_branch_taken(const struct bpf_reg_state *reg, u64 val, u8 opcode, bool is_jmp32);

// Memory accesses (verifier_mem.cpp).  A helper's memory arguments
// are checked with the record of the call (null for loads and stores);
// type is 1 for a load or store, 2 for a helper argument.
int check_map_access(struct bpf_verifier_env *env, u32 regno, int off, int size, bool zero_size_allowed);
bool may_access_direct_pkt_data(struct bpf_verifier_env *env, const struct bpf_call_arg_meta *meta,
				enum bpf_access_type t);
int check_stack_range_initialized(struct bpf_verifier_env *env, int regno, int off, int access_size,
				  bool zero_size_allowed, int type, struct bpf_call_arg_meta *meta);
int check_helper_mem_access(struct bpf_verifier_env *env, int regno, int access_size, bool zero_size_allowed,
			    struct bpf_call_arg_meta *meta);

// The main loop and what the entry calls of it.
int do_check_common(struct bpf_verifier_env *env, int subprog);
int find_subprog(struct bpf_verifier_env *env, int off);
int add_subprog(struct bpf_verifier_env *env, int off);
int check_subprogs(struct bpf_verifier_env *env);
int check_cfg(struct bpf_verifier_env *env);
int check_max_stack_depth(struct bpf_verifier_env *env);
struct bpf_verifier_state *push_stack(struct bpf_verifier_env *env, int insn_idx, int prev_insn_idx, bool speculative);
enum bpf_prog_type resolve_prog_type(const struct bpf_prog *prog);

// The checks of instructions the main loop hands over.
int check_btf_info(struct bpf_verifier_env *env, const union bpf_attr *attr, user_ptr<union bpf_attr> uattr);
int check_attach_btf_id(struct bpf_verifier_env *env);
// The function a tracing, extension or security program attaches to, as
// the attach commands resolve it: its model, address, name and type.
struct bpf_attach_target_info {
	struct btf_func_model fmodel;
	long tgt_addr;
	const char *tgt_name;
	const struct btf_type *tgt_type;
};
// Without the kernel's own BTF (btf_vmovrin, <ovrin/btf.h>), none while
// the image carries none, only functions of programs loaded with BTF are
// targets.
int bpf_check_attach_target(struct bpf_verifier_log *log, const struct bpf_prog *prog, const struct bpf_prog *tgt_prog,
			    u32 btf_id, struct bpf_attach_target_info *tgt_info);
int resolve_pseudo_ldimm64(struct bpf_verifier_env *env);
int check_mem_access(struct bpf_verifier_env *env, int insn_idx, u32 regno, int off, int bpf_size,
		     enum bpf_access_type t, int value_regno, bool strict_alignment_once);
int check_helper_call(struct bpf_verifier_env *env, int func_id, int insn_idx);
int adjust_reg_min_max_vals(struct bpf_verifier_env *env, struct bpf_insn *insn);
int check_cond_jmp_op(struct bpf_verifier_env *env, struct bpf_insn *insn, int *insn_idx);
int is_state_visited(struct bpf_verifier_env *env, int insn_idx);
int check_ctx_reg(struct bpf_verifier_env *env, const struct bpf_reg_state *reg, int regno);
int btf_check_func_arg_match(struct bpf_verifier_env *env, int subprog, struct bpf_reg_state *regs);
int btf_prepare_func_args(struct bpf_verifier_env *env, int subprog, struct bpf_reg_state *regs);
// Kernel objects typed by BTF (btf_access.cpp), walked in the BTF given:
// what an access of size bytes at off into struct t reads (SCALAR_VALUE,
// or PTR_TO_BTF_ID with the struct's ID in next_btf_id) or an errno;
// whether a typed pointer at off into struct id is (the start of) struct
// need_type_id; a prototype's argument and result sizes (func NULL: the
// most a call passes), 0 or -EINVAL.
int btf_struct_access(struct bpf_verifier_log *log, const struct btf *btf, const struct btf_type *t, int off, int size,
		      enum bpf_access_type atype, u32 *next_btf_id);
bool btf_struct_ids_match(struct bpf_verifier_log *log, const struct btf *btf, int off, u32 id, u32 need_type_id);
int btf_distill_func_proto(struct bpf_verifier_log *log, const struct btf *btf, const struct btf_type *func,
			   const char *tname, struct btf_func_model *m);
// A typed context (an array of 8-byte argument slots of the attach
// function's prototype): whether an access at off reads a scalar or a
// pointer, and which (info->reg_type, info->btf_id), logging to info->log.
bool btf_ctx_access(int off, int size, enum bpf_access_type type, const struct bpf_prog *prog,
		    struct bpf_insn_access_aux *info);
// Whether an extension program's function (its first function record)
// has the prototype of the target's global function t2 in btf2: 0 or
// -EINVAL with a message, -EFAULT for a malformed record.
int btf_check_type_match(struct bpf_verifier_log *log, const struct bpf_prog *prog, const struct btf *btf2,
			 const struct btf_type *t2);
// The rewrites after a successful check.
int opt_hard_wire_dead_code_branches(struct bpf_verifier_env *env);
int opt_remove_dead_code(struct bpf_verifier_env *env);
int opt_remove_nops(struct bpf_verifier_env *env);
void sanitize_dead_code(struct bpf_verifier_env *env);
int convert_ctx_accesses(struct bpf_verifier_env *env);
int fixup_bpf_calls(struct bpf_verifier_env *env);
int opt_subreg_zext_lo32_rnd_hi32(struct bpf_verifier_env *env, const union bpf_attr *attr);
int fixup_call_args(struct bpf_verifier_env *env);
void __bpf_free_used_maps(struct bpf_prog_aux *aux, struct bpf_map **used_maps, u32 len);
__END_DECLS
