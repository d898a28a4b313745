/* BPF: maps of every type and their element commands, and programs built
 * from instruction templates (map access, helpers, loops, pointer
 * arithmetic, packet access, tail calls, calls between functions) with
 * one field mutated now and then; loading, running, pinning, attaching,
 * links, BTF. */
#include <ovrin/bpf.h>

#include "calls.h"

#define ATTR 120
#define OFF(field) __uapi_offset(union bpf_attr, field)

static const __u32 map_types[] = {
	BPF_MAP_TYPE_HASH,
	BPF_MAP_TYPE_ARRAY,
	BPF_MAP_TYPE_PROG_ARRAY,
	BPF_MAP_TYPE_PERF_EVENT_ARRAY,
	BPF_MAP_TYPE_PERCPU_HASH,
	BPF_MAP_TYPE_PERCPU_ARRAY,
	BPF_MAP_TYPE_STACK_TRACE,
	BPF_MAP_TYPE_CGROUP_ARRAY,
	BPF_MAP_TYPE_LRU_HASH,
	BPF_MAP_TYPE_LRU_PERCPU_HASH,
	BPF_MAP_TYPE_LPM_TRIE,
	BPF_MAP_TYPE_ARRAY_OF_MAPS,
	BPF_MAP_TYPE_HASH_OF_MAPS,
	BPF_MAP_TYPE_DEVMAP,
	BPF_MAP_TYPE_SOCKMAP,
	BPF_MAP_TYPE_CPUMAP,
	BPF_MAP_TYPE_XSKMAP,
	BPF_MAP_TYPE_SOCKHASH,
	BPF_MAP_TYPE_CGROUP_STORAGE,
	BPF_MAP_TYPE_REUSEPORT_SOCKARRAY,
	BPF_MAP_TYPE_PERCPU_CGROUP_STORAGE,
	BPF_MAP_TYPE_QUEUE,
	BPF_MAP_TYPE_STACK,
	BPF_MAP_TYPE_SK_STORAGE,
	BPF_MAP_TYPE_DEVMAP_HASH,
	BPF_MAP_TYPE_STRUCT_OPS,
	BPF_MAP_TYPE_RINGBUF,
	BPF_MAP_TYPE_INODE_STORAGE,
	0,
	99,
};
#define NMAPTYPES (sizeof map_types / sizeof map_types[0])

static const __u32 prog_types[] = {
	BPF_PROG_TYPE_SOCKET_FILTER,
	BPF_PROG_TYPE_KPROBE,
	BPF_PROG_TYPE_SCHED_CLS,
	BPF_PROG_TYPE_SCHED_ACT,
	BPF_PROG_TYPE_TRACEPOINT,
	BPF_PROG_TYPE_XDP,
	BPF_PROG_TYPE_PERF_EVENT,
	BPF_PROG_TYPE_CGROUP_SKB,
	BPF_PROG_TYPE_CGROUP_SOCK,
	BPF_PROG_TYPE_LWT_IN,
	BPF_PROG_TYPE_LWT_OUT,
	BPF_PROG_TYPE_LWT_XMIT,
	BPF_PROG_TYPE_SOCK_OPS,
	BPF_PROG_TYPE_SK_SKB,
	BPF_PROG_TYPE_CGROUP_DEVICE,
	BPF_PROG_TYPE_SK_MSG,
	BPF_PROG_TYPE_RAW_TRACEPOINT,
	BPF_PROG_TYPE_CGROUP_SOCK_ADDR,
	BPF_PROG_TYPE_SK_REUSEPORT,
	BPF_PROG_TYPE_FLOW_DISSECTOR,
	BPF_PROG_TYPE_CGROUP_SYSCTL,
	BPF_PROG_TYPE_RAW_TRACEPOINT_WRITABLE,
	BPF_PROG_TYPE_CGROUP_SOCKOPT,
	BPF_PROG_TYPE_TRACING,
	BPF_PROG_TYPE_STRUCT_OPS,
	BPF_PROG_TYPE_EXT,
	BPF_PROG_TYPE_SK_LOOKUP,
	BPF_PROG_TYPE_SOCKET_FILTER,
	BPF_PROG_TYPE_SOCKET_FILTER,
	BPF_PROG_TYPE_XDP,
	BPF_PROG_TYPE_SCHED_CLS,
	0,
	40,
};

FZ_VALS_DEF(attach_types, BPF_CGROUP_INET_INGRESS, BPF_CGROUP_INET_EGRESS, BPF_CGROUP_INET_SOCK_CREATE,
	    BPF_CGROUP_SOCK_OPS, BPF_SK_SKB_STREAM_PARSER, BPF_SK_SKB_STREAM_VERDICT, BPF_CGROUP_DEVICE,
	    BPF_SK_MSG_VERDICT, BPF_FLOW_DISSECTOR, BPF_CGROUP_SYSCTL, BPF_CGROUP_GETSOCKOPT, BPF_CGROUP_SETSOCKOPT,
	    BPF_TRACE_RAW_TP, BPF_TRACE_FENTRY, BPF_TRACE_ITER, BPF_XDP_DEVMAP, BPF_CGROUP_INET_SOCK_RELEASE,
	    BPF_XDP_CPUMAP, BPF_SK_LOOKUP, BPF_XDP);

/* ---- maps ---- */

static void map_sizes(struct fz_gen *g, __u32 type, __u32 *key, __u32 *value, __u32 *max, __u32 *flags)
{
	*key = 4;
	*value = fz_chance(g, 50) ? 8 : 4 * (1 + fz_below(g, 16));
	*max = fz_chance(g, 80) ? 1 + fz_below(g, 16) : fz_word(g);
	*flags = 0;
	switch (type) {
	case BPF_MAP_TYPE_HASH:
	case BPF_MAP_TYPE_PERCPU_HASH:
	case BPF_MAP_TYPE_LRU_HASH:
	case BPF_MAP_TYPE_LRU_PERCPU_HASH:
	case BPF_MAP_TYPE_HASH_OF_MAPS:
	case BPF_MAP_TYPE_DEVMAP_HASH:
	case BPF_MAP_TYPE_SOCKHASH:
		*key = fz_chance(g, 50) ? 4 : 1 + fz_below(g, 64);
		*flags = fz_chance(g, 40) ? BPF_F_NO_PREALLOC : 0;
		break;
	case BPF_MAP_TYPE_LPM_TRIE:
		*key = 8;
		*flags = BPF_F_NO_PREALLOC;
		break;
	case BPF_MAP_TYPE_QUEUE:
	case BPF_MAP_TYPE_STACK:
		*key = 0;
		break;
	case BPF_MAP_TYPE_RINGBUF:
		*key = 0;
		*value = 0;
		*max = fz_chance(g, 80) ? 4096u << fz_below(g, 3) : fz_word(g);
		break;
	case BPF_MAP_TYPE_CGROUP_STORAGE:
	case BPF_MAP_TYPE_PERCPU_CGROUP_STORAGE:
		*key = fz_chance(g, 50) ? 8 : 12;
		*max = 0;
		break;
	case BPF_MAP_TYPE_PROG_ARRAY:
	case BPF_MAP_TYPE_PERF_EVENT_ARRAY:
	case BPF_MAP_TYPE_CGROUP_ARRAY:
	case BPF_MAP_TYPE_ARRAY_OF_MAPS:
	case BPF_MAP_TYPE_DEVMAP:
	case BPF_MAP_TYPE_CPUMAP:
	case BPF_MAP_TYPE_XSKMAP:
	case BPF_MAP_TYPE_SOCKMAP:
	case BPF_MAP_TYPE_REUSEPORT_SOCKARRAY:
		*value = fz_chance(g, 70) ? 4 : 8;
		break;
	case BPF_MAP_TYPE_ARRAY:
		*flags = fz_chance(g, 30) ? BPF_F_MMAPABLE : 0;
		break;
	}
	if (fz_chance(g, 10))
		*key = fz_word(g);
	if (fz_chance(g, 10))
		*value = fz_word(g);
	if (fz_chance(g, 15)) {
		FZ_VALS_DEF(mflags, BPF_F_NO_PREALLOC, BPF_F_NO_COMMON_LRU, BPF_F_NUMA_NODE, BPF_F_RDONLY, BPF_F_WRONLY,
			    BPF_F_STACK_BUILD_ID, BPF_F_ZERO_SEED, BPF_F_RDONLY_PROG, BPF_F_WRONLY_PROG, BPF_F_CLONE,
			    BPF_F_MMAPABLE, BPF_F_PRESERVE_ELEMS, BPF_F_INNER_MAP);
		*flags |= fz_flags(g, &mflags);
	}
}

static void b_map_create(struct fz_gen *g, struct fz_call *c)
{
	__u32 type = map_types[fz_below(g, NMAPTYPES)];
	__u32 key, value, max, flags;
	map_sizes(g, type, &key, &value, &max, &flags);
	__u32 at = fz_space(g, c, ATTR);
	fz_put32(c, at + OFF(map_type), type);
	fz_put32(c, at + OFF(key_size), key);
	fz_put32(c, at + OFF(value_size), value);
	fz_put32(c, at + OFF(max_entries), max);
	fz_put32(c, at + OFF(map_flags), flags);
	if (type == BPF_MAP_TYPE_ARRAY_OF_MAPS || type == BPF_MAP_TYPE_HASH_OF_MAPS || fz_chance(g, 3)) {
		int s = fz_slot_of(g, FZ_KM(FZ_K_BPF_MAP));
		if (s >= 0)
			fz_fix_in(c, at + OFF(inner_map_fd), (unsigned int)s, FZ_FIX_IN);
	}
	if (fz_chance(g, 40))
		fz_put(c, at + OFF(map_name), "fz_map", 7);
	if (fz_chance(g, 3))
		fz_put_random(g, c, at + OFF(map_ifindex), 20);
	fz_arg(c, 0, BPF_MAP_CREATE);
	fz_arg(c, 1, fz_ptr_or_bad(g, c, at, ATTR));
	fz_arg(c, 2, fz_chance(g, 90) ? ATTR : fz_len(g, 256));
	fz_ret_new(g, c, FZ_K_BPF_MAP, (unsigned int)type);
}

/* Key and value buffers for a map of the slot's type. */
static void map_buffers(struct fz_gen *g, struct fz_call *c, int slot, __u32 *key, __u32 *value)
{
	__u32 type = slot >= 0 ? g->sub[slot] : 0;
	*key = fz_space(g, c, 64);
	*value = fz_space(g, c, 256);
	__u8 k[64];
	for (int i = 0; i < 64; i++)
		k[i] = (__u8)(fz_chance(g, 80) ? (i == 0 ? fz_below(g, 4) : 0) : fz_rand(g));
	if (type == BPF_MAP_TYPE_LPM_TRIE) {
		k[0] = (__u8)fz_below(g, 40);
		k[1] = k[2] = k[3] = 0;
	}
	fz_put(c, *key, k, 64);
	fz_put_random(g, c, *value, 64);
	/* Maps of descriptors take descriptors. */
	switch (type) {
	case BPF_MAP_TYPE_PROG_ARRAY:
	case BPF_MAP_TYPE_ARRAY_OF_MAPS:
	case BPF_MAP_TYPE_HASH_OF_MAPS:
	case BPF_MAP_TYPE_SOCKMAP:
	case BPF_MAP_TYPE_SOCKHASH:
	case BPF_MAP_TYPE_PERF_EVENT_ARRAY:
	case BPF_MAP_TYPE_CGROUP_ARRAY:
	case BPF_MAP_TYPE_REUSEPORT_SOCKARRAY:
	case BPF_MAP_TYPE_XSKMAP: {
		__u64 m = type == BPF_MAP_TYPE_PROG_ARRAY	  ? FZ_KM(FZ_K_BPF_PROG)
			  : type == BPF_MAP_TYPE_PERF_EVENT_ARRAY ? FZ_KM(FZ_K_PERF)
			  : (type == BPF_MAP_TYPE_ARRAY_OF_MAPS || type == BPF_MAP_TYPE_HASH_OF_MAPS)
				  ? FZ_KM(FZ_K_BPF_MAP)
			  : type == BPF_MAP_TYPE_CGROUP_ARRAY ? FZ_KM(FZ_K_SYSFILE) | FZ_KM(FZ_K_DIR)
							      : KM_SOCK;
		int s = fz_slot_of(g, m);
		if (s >= 0)
			fz_fix_in(c, *value, (unsigned int)s, FZ_FIX_IN);
		break;
	}
	case BPF_MAP_TYPE_DEVMAP:
	case BPF_MAP_TYPE_DEVMAP_HASH:
	case BPF_MAP_TYPE_CPUMAP:
		fz_put32(c, *value, fz_chance(g, 70) ? fz_below(g, 3) : fz_word(g));
		break;
	}
}

static void b_map_elem(struct fz_gen *g, struct fz_call *c)
{
	static const __u32 cmds[] = {BPF_MAP_LOOKUP_ELEM, BPF_MAP_UPDATE_ELEM,	BPF_MAP_UPDATE_ELEM,
				     BPF_MAP_DELETE_ELEM, BPF_MAP_GET_NEXT_KEY, BPF_MAP_LOOKUP_AND_DELETE_ELEM,
				     BPF_MAP_FREEZE};
	__u32 cmd = cmds[fz_below(g, sizeof cmds / sizeof cmds[0])];
	int s = fz_slot_of(g, FZ_KM(FZ_K_BPF_MAP));
	__u32 key, value, at = fz_space(g, c, ATTR);
	map_buffers(g, c, s, &key, &value);
	if (s >= 0)
		fz_fix_in(c, at + OFF(map_fd), (unsigned int)s, FZ_FIX_IN);
	fz_put64(c, at + OFF(key), fz_chance(g, 5) ? 0 : fz_ptr_or_bad(g, c, key, 64));
	fz_put64(c, at + OFF(value), fz_ptr_or_bad(g, c, value, 256));
	FZ_VALS_DEF(flags, 0, 0, 1 /* BPF_NOEXIST */, 2 /* BPF_EXIST */, BPF_F_LOCK, 8);
	fz_put64(c, at + OFF(flags), fz_pick(g, &flags));
	fz_arg(c, 0, cmd);
	fz_arg(c, 1, fz_ptr_or_bad(g, c, at, ATTR));
	fz_arg(c, 2, fz_chance(g, 90) ? 32 : fz_len(g, 256));
}

static void b_map_batch(struct fz_gen *g, struct fz_call *c)
{
	static const __u32 cmds[] = {BPF_MAP_LOOKUP_BATCH, BPF_MAP_LOOKUP_AND_DELETE_BATCH, BPF_MAP_UPDATE_BATCH,
				     BPF_MAP_DELETE_BATCH};
	int s = fz_slot_of(g, FZ_KM(FZ_K_BPF_MAP));
	__u32 at = fz_space(g, c, ATTR), keys = fz_space(g, c, 256), values = fz_space(g, c, 1024);
	__u32 in = fz_space(g, c, 8), out = fz_space(g, c, 8);
	fz_put_random(g, c, keys, 64);
	fz_put_random(g, c, values, 128);
	fz_put64(c, at + OFF(batch.in_batch), fz_chance(g, 50) ? 0 : in);
	fz_put64(c, at + OFF(batch.out_batch), out);
	fz_put64(c, at + OFF(batch.keys), fz_ptr_or_bad(g, c, keys, 256));
	fz_put64(c, at + OFF(batch.values), fz_ptr_or_bad(g, c, values, 1024));
	fz_put32(c, at + OFF(batch.count), fz_int(g, 0, 32));
	if (s >= 0)
		fz_fix_in(c, at + OFF(batch.map_fd), (unsigned int)s, FZ_FIX_IN);
	fz_put64(c, at + OFF(batch.elem_flags), fz_chance(g, 80) ? 0 : fz_word(g));
	fz_arg(c, 0, cmds[fz_below(g, 4)]);
	fz_arg(c, 1, fz_ptr_or_bad(g, c, at, ATTR));
	fz_arg(c, 2, fz_chance(g, 90) ? 56 : fz_len(g, 256));
}

/* ---- programs ---- */

struct prog {
	__u8 b[8 * 256];
	unsigned int n;
	/* ld_imm64 of a map: instruction, slot */
	unsigned int maps[8][2];
	unsigned int nmaps;
};

static void insn(struct prog *p, __u8 code, __u8 dst, __u8 src, __s16 off, __s32 imm)
{
	if (p->n >= 256)
		return;
	__u8 *i = p->b + 8 * p->n++;
	i[0] = code;
	i[1] = (__u8)((src << 4) | (dst & 0xf));
	i[2] = (__u8)off;
	i[3] = (__u8)((__u16)off >> 8);
	i[4] = (__u8)imm;
	i[5] = (__u8)(imm >> 8);
	i[6] = (__u8)(imm >> 16);
	i[7] = (__u8)(imm >> 24);
}

#define R0 0
#define R1 1
#define R2 2
#define R3 3
#define R4 4
#define R6 6
#define R7 7
#define R10 10
#define MOV64_IMM(d, i) insn(p, BPF_ALU64 | BPF_MOV | BPF_K, d, 0, 0, i)
#define MOV64_REG(d, s) insn(p, BPF_ALU64 | BPF_MOV | BPF_X, d, s, 0, 0)
#define ALU64_IMM(op, d, i) insn(p, BPF_ALU64 | (op) | BPF_K, d, 0, 0, i)
#define ALU64_REG(op, d, s) insn(p, BPF_ALU64 | (op) | BPF_X, d, s, 0, 0)
#define LDX(sz, d, s, o) insn(p, BPF_LDX | BPF_MEM | (sz), d, s, o, 0)
#define STX(sz, d, s, o) insn(p, BPF_STX | BPF_MEM | (sz), d, s, o, 0)
#define ST(sz, d, o, i) insn(p, BPF_ST | BPF_MEM | (sz), d, 0, o, i)
#define JMP_IMM(op, d, i, o) insn(p, BPF_JMP | (op) | BPF_K, d, 0, o, i)
#define JMP_REG(op, d, s, o) insn(p, BPF_JMP | (op) | BPF_X, d, s, o, 0)
#define CALL(f) insn(p, BPF_JMP | BPF_CALL, 0, 0, 0, f)
#define EXIT() insn(p, BPF_JMP | BPF_EXIT, 0, 0, 0, 0)

static void ld_map(struct fz_gen *g, struct prog *p, unsigned int reg)
{
	int s = fz_slot_of(g, FZ_KM(FZ_K_BPF_MAP));
	if (s >= 0 && p->nmaps < 8) {
		p->maps[p->nmaps][0] = p->n;
		p->maps[p->nmaps][1] = (unsigned int)s;
		p->nmaps++;
	}
	__u8 src = fz_chance(g, 90) ? BPF_PSEUDO_MAP_FD : BPF_PSEUDO_MAP_VALUE;
	insn(p, BPF_LD | BPF_DW | BPF_IMM, (__u8)reg, src, 0, (__s32)fz_below(g, 64));
	insn(p, 0, 0, 0, 0, 0);
}

/* A key (or value) of eight zero bytes on the stack, r2 pointing at it. */
static void stack_key(struct prog *p, __s16 at)
{
	ST(BPF_DW, R10, at, 0);
	MOV64_REG(R2, R10);
	ALU64_IMM(BPF_ADD, R2, at);
}

static void random_alu(struct fz_gen *g, struct prog *p, unsigned int n)
{
	static const __u8 ops[] = {BPF_ADD, BPF_SUB, BPF_MUL, BPF_DIV, BPF_OR,	BPF_AND,  BPF_LSH,
				   BPF_RSH, BPF_NEG, BPF_MOD, BPF_XOR, BPF_MOV, BPF_ARSH, BPF_END};
	for (unsigned int i = 0; i < n; i++) {
		__u8 op = ops[fz_below(g, sizeof ops / sizeof ops[0])];
		__u8 cls = fz_chance(g, 50) ? BPF_ALU64 : BPF_ALU;
		__u8 src = fz_chance(g, 50) ? BPF_X : BPF_K;
		__s32 imm = fz_chance(g, 60) ? (__s32)fz_below(g, 70) - 3 : (__s32)fz_word(g);
		if (op == BPF_END)
			imm = fz_chance(g, 80) ? (__s32)(16u << fz_below(g, 3)) : imm;
		__u8 dst = (__u8)fz_below(g, 5);
		__u8 from = (__u8)fz_below(g, 5);
		insn(p, cls | op | src, dst, from, 0, imm);
	}
}

static void build_prog(struct fz_gen *g, struct prog *p, __u32 type)
{
	p->n = 0;
	p->nmaps = 0;
	/* The context is kept in r6. */
	MOV64_REG(R6, R1);
	unsigned int parts = 1 + fz_below(g, 3);
	for (unsigned int k = 0; k < parts; k++) {
		switch (fz_below(g, 12)) {
		case 0: /* map lookup, then reads and writes through the value */
			ld_map(g, p, R1);
			stack_key(p, -8);
			CALL(BPF_FUNC_map_lookup_elem);
			JMP_IMM(BPF_JEQ, R0, 0, 3);
			LDX(BPF_DW, R3, R0, (__s16)(fz_chance(g, 80) ? 0 : fz_below(g, 64)));
			ALU64_IMM(BPF_ADD, R3, 1);
			STX(BPF_DW, R0, R3, (__s16)(fz_chance(g, 80) ? 0 : (int)fz_below(g, 64) - 8));
			break;
		case 1: /* map update and delete */
			ld_map(g, p, R1);
			stack_key(p, -8);
			ST(BPF_DW, R10, -16, (__s32)fz_rand(g));
			MOV64_REG(R3, R10);
			ALU64_IMM(BPF_ADD, R3, -16);
			MOV64_IMM(R4, fz_below(g, 3));
			CALL(fz_chance(g, 70) ? BPF_FUNC_map_update_elem : BPF_FUNC_map_push_elem);
			ld_map(g, p, R1);
			stack_key(p, -8);
			CALL(fz_chance(g, 50) ? BPF_FUNC_map_delete_elem : BPF_FUNC_map_pop_elem);
			break;
		case 2: { /* helpers without pointers */
			static const __s32 helpers[] = {BPF_FUNC_ktime_get_ns,
							BPF_FUNC_get_prandom_u32,
							BPF_FUNC_get_smp_processor_id,
							BPF_FUNC_get_current_pid_tgid,
							BPF_FUNC_get_current_uid_gid,
							BPF_FUNC_get_numa_node_id,
							BPF_FUNC_jiffies64,
							BPF_FUNC_ktime_get_boot_ns};
			CALL(helpers[fz_below(g, sizeof helpers / sizeof helpers[0])]);
			break;
		}
		case 3: /* a helper that writes the stack */
			MOV64_REG(R1, R10);
			ALU64_IMM(BPF_ADD, R1, -16);
			MOV64_IMM(R2, fz_chance(g, 80) ? 16 : (__s32)fz_below(g, 600));
			CALL(BPF_FUNC_get_current_comm);
			break;
		case 4: { /* a bounded loop, or one that is not */
			__s32 bound = fz_chance(g, 80) ? (__s32)fz_below(g, 64) : (__s32)fz_word(g);
			__s16 back = (__s16)(fz_chance(g, 90) ? -2 : -1);
			MOV64_IMM(R7, 0);
			ALU64_IMM(BPF_ADD, R7, 1);
			JMP_IMM(BPF_JLT, R7, bound, back);
			break;
		}
		case 5: /* pointer arithmetic on the stack by an unknown amount */
			CALL(BPF_FUNC_get_prandom_u32);
			ALU64_IMM(BPF_AND, R0, fz_chance(g, 70) ? 7 : (__s32)fz_word(g));
			MOV64_REG(R2, R10);
			ALU64_IMM(BPF_ADD, R2, -16);
			ALU64_REG(fz_chance(g, 70) ? BPF_ADD : BPF_SUB, R2, R0);
			ST(BPF_B, R2, 0, 1);
			break;
		case 6: /* packet access against data_end */
			LDX(BPF_W, R2, R6, (__s16)(fz_chance(g, 80) ? 76 : 4 * fz_below(g, 40)));
			LDX(BPF_W, R3, R6, (__s16)(fz_chance(g, 80) ? 80 : 4 * fz_below(g, 40)));
			MOV64_REG(R4, R2);
			ALU64_IMM(BPF_ADD, R4, fz_chance(g, 80) ? 14 : (__s32)fz_below(g, 100));
			JMP_REG(BPF_JGT, R4, R3, 1);
			LDX(BPF_B, R0, R2, (__s16)fz_below(g, 20));
			break;
		case 7: { /* context reads */
			__u8 size = fz_chance(g, 70) ? BPF_W : BPF_DW;
			LDX(size, R0, R6, (__s16)(4 * fz_below(g, 48)));
			break;
		}
		case 8: /* a tail call through a program array */
			MOV64_REG(R1, R6);
			ld_map(g, p, R2);
			MOV64_IMM(R3, fz_below(g, 4));
			CALL(BPF_FUNC_tail_call);
			break;
		case 9: /* the ring buffer: reserve, then submit or discard */
			ld_map(g, p, R1);
			MOV64_IMM(R2, fz_chance(g, 80) ? 8 : (__s32)fz_word(g));
			MOV64_IMM(R3, 0);
			CALL(BPF_FUNC_ringbuf_reserve);
			JMP_IMM(BPF_JEQ, R0, 0, 3);
			MOV64_REG(R1, R0);
			MOV64_IMM(R2, 0);
			CALL(fz_chance(g, 50) ? BPF_FUNC_ringbuf_submit : BPF_FUNC_ringbuf_discard);
			break;
		case 10: /* a call to a function of the program */
			insn(p, BPF_JMP | BPF_CALL, 0, BPF_PSEUDO_CALL, 0, 2);
			insn(p, BPF_JMP | BPF_JA, 0, 0, 2, 0);
			MOV64_IMM(R0, fz_below(g, 3));
			EXIT();
			break;
		default:
			random_alu(g, p, 1 + fz_below(g, 6));
			break;
		}
	}
	/* What a program of the type returns. */
	MOV64_IMM(R0, type == BPF_PROG_TYPE_XDP ? (__s32)fz_below(g, 5) : (__s32)fz_below(g, 2));
	EXIT();
	/* One field of one instruction mutated. */
	if (fz_chance(g, 45)) {
		__u8 *i = p->b + 8 * fz_below(g, p->n);
		switch (fz_below(g, 5)) {
		case 0:
			i[0] = (__u8)fz_rand(g);
			break;
		case 1:
			i[1] = (__u8)((i[1] & 0xf0) | fz_below(g, 12));
			break;
		case 2:
			i[1] = (__u8)((i[1] & 0x0f) | fz_below(g, 12) << 4);
			break;
		case 3: {
			__s16 off = (__s16)(fz_chance(g, 50) ? (int)fz_below(g, 17) - 8 : (int)fz_rand(g));
			i[2] = (__u8)off;
			i[3] = (__u8)((__u16)off >> 8);
			break;
		}
		default: {
			__u32 imm = fz_word(g);
			i[4] = (__u8)imm;
			i[5] = (__u8)(imm >> 8);
			i[6] = (__u8)(imm >> 16);
			i[7] = (__u8)(imm >> 24);
			break;
		}
		}
	}
}

static void b_prog_load(struct fz_gen *g, struct fz_call *c)
{
	struct prog *p = (struct prog *)g->scratch;
	__u32 type = prog_types[fz_below(g, sizeof prog_types / sizeof prog_types[0])];
	build_prog(g, p, type);
	__u32 at = fz_space(g, c, ATTR), insns = fz_space(g, c, 8 * p->n);
	fz_put(c, insns, p->b, 8 * p->n);
	for (unsigned int i = 0; i < p->nmaps; i++)
		fz_fix_in(c, insns + 8 * p->maps[i][0] + 4, p->maps[i][1], FZ_FIX_IN);
	__u32 license = fz_string(g, c, fz_chance(g, 85) ? "GPL" : "Proprietary");
	fz_put32(c, at + OFF(prog_type), type);
	fz_put32(c, at + OFF(insn_cnt), fz_chance(g, 95) ? p->n : fz_word(g));
	fz_put64(c, at + OFF(insns), fz_ptr_or_bad(g, c, insns, 8 * p->n));
	fz_put64(c, at + OFF(license), license);
	if (fz_chance(g, 30)) {
		__u32 log = fz_space(g, c, 4096);
		fz_put32(c, at + OFF(log_level), fz_chance(g, 80) ? 1 + fz_below(g, 2) : fz_word(g));
		fz_put32(c, at + OFF(log_size), fz_len(g, 4096));
		fz_put64(c, at + OFF(log_buf), fz_ptr_or_bad(g, c, log, 4096));
	}
	FZ_VALS_DEF(pflags, BPF_F_STRICT_ALIGNMENT, BPF_F_ANY_ALIGNMENT, BPF_F_TEST_RND_HI32, BPF_F_TEST_STATE_FREQ,
		    BPF_F_SLEEPABLE);
	if (fz_chance(g, 20))
		fz_put32(c, at + OFF(prog_flags), fz_flags(g, &pflags));
	if (fz_chance(g, 30))
		fz_put32(c, at + OFF(expected_attach_type), fz_pick(g, &attach_types));
	if (fz_chance(g, 30))
		fz_put(c, at + OFF(prog_name), "fz_prog", 8);
	if (fz_chance(g, 5)) {
		int s = fz_slot_of(g, FZ_KM(FZ_K_BPF_PROG));
		if (s >= 0)
			fz_fix_in(c, at + OFF(attach_prog_fd), (unsigned int)s, FZ_FIX_IN);
		fz_put32(c, at + OFF(attach_btf_id), fz_word(g));
	}
	fz_arg(c, 0, BPF_PROG_LOAD);
	fz_arg(c, 1, fz_ptr_or_bad(g, c, at, ATTR));
	fz_arg(c, 2, fz_chance(g, 90) ? ATTR : fz_len(g, 256));
	fz_ret_new(g, c, FZ_K_BPF_PROG, (unsigned int)type);
}

static void b_prog_test_run(struct fz_gen *g, struct fz_call *c)
{
	__u32 at = fz_space(g, c, ATTR), in = fz_space(g, c, 1600), out = fz_space(g, c, 1600),
	      ctx = fz_space(g, c, 256);
	__u32 size = fz_chance(g, 70) ? 14 + fz_below(g, 100) : fz_len(g, 1600);
	fz_put_random(g, c, in, size > 1600 ? 1600 : size);
	/* An Ethernet header for IPv4 now and then. */
	if (fz_chance(g, 50))
		fz_put32(c, in + 12, 0x00450008);
	int s = fz_slot_of(g, FZ_KM(FZ_K_BPF_PROG));
	if (s >= 0)
		fz_fix_in(c, at + OFF(test.prog_fd), (unsigned int)s, FZ_FIX_IN);
	fz_put32(c, at + OFF(test.data_size_in), size);
	fz_put32(c, at + OFF(test.data_size_out), fz_len(g, 1600));
	fz_put64(c, at + OFF(test.data_in), fz_ptr_or_bad(g, c, in, size));
	fz_put64(c, at + OFF(test.data_out), fz_chance(g, 30) ? 0 : fz_ptr_or_bad(g, c, out, 1600));
	/* A few repeats: the run's length stays a call's. */
	fz_put32(c, at + OFF(test.repeat), fz_below(g, 8));
	if (fz_chance(g, 30)) {
		fz_put_random(g, c, ctx, 64);
		fz_put32(c, at + OFF(test.ctx_size_in), fz_len(g, 256));
		fz_put64(c, at + OFF(test.ctx_in), ctx);
	}
	fz_put32(c, at + OFF(test.flags), fz_chance(g, 90) ? 0 : fz_word(g));
	fz_arg(c, 0, BPF_PROG_TEST_RUN);
	fz_arg(c, 1, fz_ptr_or_bad(g, c, at, ATTR));
	fz_arg(c, 2, fz_chance(g, 90) ? 72 : fz_len(g, 256));
}

static const char *const pins[] = {"/sys/fs/bpf/fz0", "/sys/fs/bpf/fz1",    "/sys/fs/bpf/d/fz",
				   "/sys/fs/bpf",     "/tmp/fz/shared/pin", "/sys/fs/bpf/fz0/x"};

static void b_obj(struct fz_gen *g, struct fz_call *c)
{
	__u32 at = fz_space(g, c, ATTR);
	int pin = fz_chance(g, 50);
	fz_put64(c, at + OFF(pathname), fz_string(g, c, pins[fz_below(g, 6)]));
	if (pin) {
		int s = fz_slot_of(g, FZ_KM(FZ_K_BPF_MAP) | FZ_KM(FZ_K_BPF_PROG) | FZ_KM(FZ_K_BPF_OTHER));
		if (s >= 0)
			fz_fix_in(c, at + OFF(bpf_fd), (unsigned int)s, FZ_FIX_IN);
	}
	fz_put32(c, at + OFF(file_flags), fz_chance(g, 80) ? 0 : fz_below(g, 32));
	fz_arg(c, 0, pin ? BPF_OBJ_PIN : BPF_OBJ_GET);
	fz_arg(c, 1, fz_ptr_or_bad(g, c, at, ATTR));
	fz_arg(c, 2, 16);
	if (!pin)
		fz_ret_new(g, c, FZ_K_BPF_OTHER, 0);
}

static void b_prog_attach(struct fz_gen *g, struct fz_call *c)
{
	__u32 at = fz_space(g, c, ATTR);
	int target = fz_slot_of(g, FZ_KM(FZ_K_SYSFILE) | FZ_KM(FZ_K_DIR) | FZ_KM(FZ_K_BPF_MAP) | FZ_KM(FZ_K_NSFD));
	int prog = fz_slot_of(g, FZ_KM(FZ_K_BPF_PROG));
	if (target >= 0)
		fz_fix_in(c, at + OFF(target_fd), (unsigned int)target, FZ_FIX_IN);
	if (prog >= 0)
		fz_fix_in(c, at + OFF(attach_bpf_fd), (unsigned int)prog, FZ_FIX_IN);
	fz_put32(c, at + OFF(attach_type), fz_pick(g, &attach_types));
	FZ_VALS_DEF(flags, BPF_F_ALLOW_OVERRIDE, BPF_F_ALLOW_MULTI, BPF_F_REPLACE);
	fz_put32(c, at + OFF(attach_flags), fz_flags(g, &flags));
	fz_arg(c, 0, fz_chance(g, 70) ? BPF_PROG_ATTACH : BPF_PROG_DETACH);
	fz_arg(c, 1, fz_ptr_or_bad(g, c, at, ATTR));
	fz_arg(c, 2, 20);
}

static void b_link_create(struct fz_gen *g, struct fz_call *c)
{
	__u32 at = fz_space(g, c, ATTR);
	int prog = fz_slot_of(g, FZ_KM(FZ_K_BPF_PROG));
	int target = fz_slot_of(g, FZ_KM(FZ_K_SYSFILE) | FZ_KM(FZ_K_DIR) | FZ_KM(FZ_K_NSFD));
	if (prog >= 0)
		fz_fix_in(c, at + OFF(link_create.prog_fd), (unsigned int)prog, FZ_FIX_IN);
	__u32 type = fz_pick(g, &attach_types);
	if (type == BPF_XDP || fz_chance(g, 10) || target < 0)
		fz_put32(c, at + OFF(link_create.target_fd), fz_below(g, 3));
	else
		fz_fix_in(c, at + OFF(link_create.target_fd), (unsigned int)target, FZ_FIX_IN);
	fz_put32(c, at + OFF(link_create.attach_type), type);
	fz_put32(c, at + OFF(link_create.flags), fz_chance(g, 80) ? 0 : fz_below(g, 16));
	if (type == BPF_TRACE_ITER && fz_chance(g, 50)) {
		__u32 info = fz_space(g, c, 8);
		int m = fz_slot_of(g, FZ_KM(FZ_K_BPF_MAP));
		if (m >= 0)
			fz_fix_in(c, info, (unsigned int)m, FZ_FIX_IN);
		fz_put64(c, at + OFF(link_create.iter_info), info);
		fz_put32(c, at + OFF(link_create.iter_info_len), fz_chance(g, 80) ? 4 : fz_word(g));
	}
	fz_arg(c, 0, BPF_LINK_CREATE);
	fz_arg(c, 1, fz_ptr_or_bad(g, c, at, ATTR));
	fz_arg(c, 2, 28);
	fz_ret_new(g, c, FZ_K_BPF_OTHER, 0);
}

static void b_link_ops(struct fz_gen *g, struct fz_call *c)
{
	__u32 at = fz_space(g, c, ATTR);
	int link = fz_slot_of(g, FZ_KM(FZ_K_BPF_OTHER));
	int prog = fz_slot_of(g, FZ_KM(FZ_K_BPF_PROG));
	if (link >= 0)
		fz_fix_in(c, at, (unsigned int)link, FZ_FIX_IN);
	if (prog >= 0)
		fz_fix_in(c, at + 4, (unsigned int)prog, FZ_FIX_IN);
	fz_put32(c, at + 8, fz_chance(g, 80) ? 0 : fz_below(g, 8));
	static const __u32 cmds[] = {BPF_LINK_UPDATE, BPF_LINK_DETACH, BPF_ITER_CREATE, BPF_PROG_BIND_MAP,
				     BPF_ENABLE_STATS};
	__u32 cmd = cmds[fz_below(g, 5)];
	if (cmd == BPF_PROG_BIND_MAP) {
		int m = fz_slot_of(g, FZ_KM(FZ_K_BPF_MAP));
		if (prog >= 0)
			fz_fix_in(c, at, (unsigned int)prog, FZ_FIX_IN);
		if (m >= 0)
			fz_fix_in(c, at + 4, (unsigned int)m, FZ_FIX_IN);
	} else if (cmd == BPF_ENABLE_STATS) {
		fz_put32(c, at, fz_below(g, 2));
	}
	fz_arg(c, 0, cmd);
	fz_arg(c, 1, fz_ptr_or_bad(g, c, at, ATTR));
	fz_arg(c, 2, 16);
	if (cmd == BPF_ITER_CREATE || cmd == BPF_ENABLE_STATS)
		fz_ret_new(g, c, FZ_K_BPF_OTHER, 0);
}

static void b_ids(struct fz_gen *g, struct fz_call *c)
{
	static const __u32 cmds[] = {BPF_PROG_GET_NEXT_ID, BPF_MAP_GET_NEXT_ID,	  BPF_BTF_GET_NEXT_ID,
				     BPF_LINK_GET_NEXT_ID, BPF_PROG_GET_FD_BY_ID, BPF_MAP_GET_FD_BY_ID,
				     BPF_BTF_GET_FD_BY_ID, BPF_LINK_GET_FD_BY_ID};
	__u32 cmd = cmds[fz_below(g, 8)];
	__u32 at = fz_space(g, c, ATTR);
	fz_put32(c, at, fz_chance(g, 70) ? fz_below(g, 32) : fz_word(g));
	fz_put32(c, at + 8, fz_chance(g, 80) ? 0 : fz_below(g, 32));
	fz_arg(c, 0, cmd);
	fz_arg(c, 1, fz_ptr_or_bad(g, c, at, ATTR));
	fz_arg(c, 2, 12);
	if (cmd >= BPF_PROG_GET_FD_BY_ID && cmd != BPF_BTF_GET_NEXT_ID && cmd != BPF_LINK_GET_NEXT_ID)
		fz_ret_new(g, c, cmd == BPF_MAP_GET_FD_BY_ID ? FZ_K_BPF_MAP : FZ_K_BPF_OTHER, 0);
}

static void b_info(struct fz_gen *g, struct fz_call *c)
{
	__u32 at = fz_space(g, c, ATTR), info = fz_space(g, c, 512);
	int s = fz_slot_of(g, FZ_KM(FZ_K_BPF_MAP) | FZ_KM(FZ_K_BPF_PROG) | FZ_KM(FZ_K_BPF_OTHER));
	if (s >= 0)
		fz_fix_in(c, at + OFF(info.bpf_fd), (unsigned int)s, FZ_FIX_IN);
	fz_put32(c, at + OFF(info.info_len), fz_len(g, 512));
	/* Pointers inside the record ask for more (map ids, instructions). */
	fz_put_random(g, c, info, 256);
	for (unsigned int i = 0; i < 8; i++)
		if (fz_chance(g, 50))
			fz_put64(c, info + 16 + 8 * i, FZ_DATA + 0x6000 + 0x100 * i);
	fz_put64(c, at + OFF(info.info), fz_ptr_or_bad(g, c, info, 512));
	fz_arg(c, 0, BPF_OBJ_GET_INFO_BY_FD);
	fz_arg(c, 1, fz_ptr_or_bad(g, c, at, ATTR));
	fz_arg(c, 2, 16);
}

static void b_query(struct fz_gen *g, struct fz_call *c)
{
	__u32 at = fz_space(g, c, ATTR), ids = fz_space(g, c, 64);
	int target = fz_slot_of(g, FZ_KM(FZ_K_SYSFILE) | FZ_KM(FZ_K_DIR) | FZ_KM(FZ_K_NSFD));
	if (target >= 0)
		fz_fix_in(c, at + OFF(query.target_fd), (unsigned int)target, FZ_FIX_IN);
	fz_put32(c, at + OFF(query.attach_type), fz_pick(g, &attach_types));
	fz_put32(c, at + OFF(query.query_flags), fz_chance(g, 80) ? 0 : 1);
	fz_put64(c, at + OFF(query.prog_ids), fz_ptr_or_bad(g, c, ids, 64));
	fz_put32(c, at + OFF(query.prog_cnt), fz_int(g, 0, 16));
	fz_arg(c, 0, BPF_PROG_QUERY);
	fz_arg(c, 1, fz_ptr_or_bad(g, c, at, ATTR));
	fz_arg(c, 2, 28);
}

static void b_raw_tp(struct fz_gen *g, struct fz_call *c)
{
	static const char *const tps[] = {"sys_enter", "sys_exit", "sched_switch", "task_newtask", "bogus", ""};
	__u32 at = fz_space(g, c, ATTR);
	fz_put64(c, at, fz_chance(g, 10) ? 0 : fz_string(g, c, tps[fz_below(g, 6)]));
	int prog = fz_slot_of(g, FZ_KM(FZ_K_BPF_PROG));
	if (prog >= 0)
		fz_fix_in(c, at + 8, (unsigned int)prog, FZ_FIX_IN);
	fz_arg(c, 0, BPF_RAW_TRACEPOINT_OPEN);
	fz_arg(c, 1, fz_ptr_or_bad(g, c, at, ATTR));
	fz_arg(c, 2, 16);
	fz_ret_new(g, c, FZ_K_BPF_OTHER, 0);
}

/* A BTF blob: the header, a few types (int, pointer, struct, array,
 * func), a string section; some field wrong now and then. */
static void b_btf_load(struct fz_gen *g, struct fz_call *c)
{
	struct fz_buf *b = (struct fz_buf *)g->scratch;
	b->len = 0;
	fz_buf_put16(b, 0xeb9f);
	fz_buf_put8(b, 1);
	fz_buf_put8(b, 0);
	fz_buf_put32(b, 24);
	unsigned int ntypes = 1 + fz_below(g, 5);
	__u32 type_len = 0;
	struct fz_buf *t = (struct fz_buf *)(g->scratch + 1024);
	t->len = 0;
	for (unsigned int i = 0; i < ntypes; i++) {
		static const __u32 kinds[] = {1, 2, 4, 3, 12, 13, 6, 8};
		__u32 kind = kinds[fz_below(g, 8)];
		unsigned int vlen = kind == 4 || kind == 6 || kind == 13 ? fz_below(g, 3) : 0;
		fz_buf_put32(t, fz_chance(g, 70) ? 1 : 0);
		fz_buf_put32(t, kind << 24 | vlen | (fz_chance(g, 5) ? fz_rand(g) & 0x80ff0000 : 0));
		fz_buf_put32(t, fz_chance(g, 70) ? (kind == 1 ? 4 : fz_below(g, ntypes + 1)) : fz_word(g));
		if (kind == 1)
			fz_buf_put32(t, fz_chance(g, 80) ? 32 : fz_word(g));
		else if (kind == 3) {
			fz_buf_put32(t, fz_below(g, ntypes + 1));
			fz_buf_put32(t, fz_below(g, ntypes + 1));
			fz_buf_put32(t, fz_int(g, 0, 16));
		}
		for (unsigned int k = 0; k < vlen; k++) {
			fz_buf_put32(t, 1);
			fz_buf_put32(t, fz_below(g, ntypes + 1));
			if (kind != 13)
				fz_buf_put32(t, 32 * k);
		}
	}
	type_len = t->len;
	const char strs[] = "\0int\0fz\0";
	fz_buf_put32(b, 0);
	fz_buf_put32(b, fz_chance(g, 95) ? type_len : fz_word(g));
	fz_buf_put32(b, type_len);
	fz_buf_put32(b, fz_chance(g, 95) ? (__u32)sizeof strs : fz_word(g));
	fz_buf_put(b, t->b, t->len);
	fz_buf_put(b, strs, sizeof strs);
	__u32 blob = fz_buf_blob(g, c, b), at = fz_space(g, c, ATTR), log = fz_space(g, c, 1024);
	fz_put64(c, at + OFF(btf), fz_ptr_or_bad(g, c, blob, b->len));
	fz_put32(c, at + OFF(btf_size), fz_chance(g, 95) ? b->len : fz_word(g));
	if (fz_chance(g, 30)) {
		fz_put64(c, at + OFF(btf_log_buf), log);
		fz_put32(c, at + OFF(btf_log_size), fz_len(g, 1024));
		fz_put32(c, at + OFF(btf_log_level), fz_below(g, 3));
	}
	fz_arg(c, 0, BPF_BTF_LOAD);
	fz_arg(c, 1, fz_ptr_or_bad(g, c, at, ATTR));
	fz_arg(c, 2, 28);
	fz_ret_new(g, c, FZ_K_BPF_OTHER, 0);
}

static void b_task_fd_query(struct fz_gen *g, struct fz_call *c)
{
	__u32 at = fz_space(g, c, ATTR), buf = fz_space(g, c, 256);
	fz_fix_in(c, at, FZ_S_PID, FZ_FIX_IN);
	int s = fz_slot_of(g, FZ_KM(FZ_K_BPF_OTHER) | FZ_KM(FZ_K_PERF));
	if (s >= 0)
		fz_fix_in(c, at + 4, (unsigned int)s, FZ_FIX_IN);
	fz_put32(c, at + 12, fz_len(g, 256));
	fz_put64(c, at + 16, fz_ptr_or_bad(g, c, buf, 256));
	fz_arg(c, 0, BPF_TASK_FD_QUERY);
	fz_arg(c, 1, fz_ptr_or_bad(g, c, at, ATTR));
	fz_arg(c, 2, 48);
}

static void b_bpf_raw(struct fz_gen *g, struct fz_call *c)
{
	__u32 at = fz_space(g, c, ATTR);
	fz_put_random(g, c, at, ATTR);
	fz_arg(c, 0, fz_chance(g, 80) ? fz_below(g, 40) : fz_word(g));
	fz_arg(c, 1, fz_ptr_or_bad(g, c, at, ATTR));
	fz_arg(c, 2, fz_len(g, 256));
}

FZ_TABLE(fz_bpf_table, "bpf", {SV(bpf, "map_create"), .weight = 14, .nargs = 3, .build = b_map_create},
	 {SV(bpf, "map_elem"), .weight = 18, .nargs = 3, .build = b_map_elem},
	 {SV(bpf, "map_batch"), .weight = 4, .nargs = 3, .build = b_map_batch},
	 {SV(bpf, "prog_load"), .weight = 24, .nargs = 3, .build = b_prog_load},
	 {SV(bpf, "prog_test_run"), .weight = 10, .nargs = 3, .build = b_prog_test_run},
	 {SV(bpf, "obj"), .weight = 3, .nargs = 3, .build = b_obj},
	 {SV(bpf, "prog_attach"), .weight = 4, .nargs = 3, .build = b_prog_attach},
	 {SV(bpf, "link_create"), .weight = 4, .nargs = 3, .build = b_link_create},
	 {SV(bpf, "link_ops"), .weight = 3, .nargs = 3, .build = b_link_ops},
	 {SV(bpf, "ids"), .weight = 3, .nargs = 3, .build = b_ids},
	 {SV(bpf, "info"), .weight = 4, .nargs = 3, .build = b_info},
	 {SV(bpf, "query"), .weight = 2, .nargs = 3, .build = b_query},
	 {SV(bpf, "raw_tracepoint"), .weight = 2, .nargs = 3, .build = b_raw_tp},
	 {SV(bpf, "btf_load"), .weight = 3, .nargs = 3, .build = b_btf_load},
	 {SV(bpf, "task_fd_query"), .weight = 1, .nargs = 3, .build = b_task_fd_query},
	 {SV(bpf, "raw"), .weight = 2, .nargs = 3, .build = b_bpf_raw}, );
