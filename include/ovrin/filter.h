// BPF programs inside the kernel: the program object with its
// instructions inline, the instruction-building macros kernel code and
// tests write programs with, and running a program through its entry;
// classic programs made from a user's instructions for their user (the
// seccomp checker); the filters sockets hold.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/jump_label.h>
#include <ovrin/rcupdate.h>
#include <ovrin/refcount.h>
#include <ovrin/sockptr.h>
#include <ovrin/types.h>
#include <uapi/ovrin/bpf.h>
#include <uapi/ovrin/filter.h>

struct bpf_prog_aux;
struct in6_addr;
struct net;
struct sock_fprog_kern;

// The auxiliary register: scratch for 32-bit division and for rewrites
// the verifier makes; the interpreter's register file holds it after R10.
#define BPF_REG_AX MAX_BPF_REG
#define MAX_BPF_EXT_REG (MAX_BPF_REG + 1)
#define MAX_BPF_JIT_REG MAX_BPF_EXT_REG

// Names for the registers as the interpreter and the calls use them.
#define BPF_REG_ARG1 BPF_REG_1
#define BPF_REG_ARG2 BPF_REG_2
#define BPF_REG_ARG3 BPF_REG_3
#define BPF_REG_ARG4 BPF_REG_4
#define BPF_REG_ARG5 BPF_REG_5
#define BPF_REG_CTX BPF_REG_6
#define BPF_REG_FP BPF_REG_10

// Modes only the verifier writes: the fault-tolerant load (class LDX)
// and the speculation barrier (class ST).
#define BPF_PROBE_MEM 0x20
#define BPF_NOSPEC 0xc0

// Internal jumps: a call of another function with its arguments, and a
// tail call.
#define BPF_CALL_ARGS 0xe0
#define BPF_TAIL_CALL 0xf0

// The largest stack of a program, in bytes, and the tail calls an entry
// may make.
#define MAX_BPF_STACK 512
#define MAX_TAIL_CALL_CNT 32

// Instructions.
#define BPF_ALU64_REG(OP, DST, SRC) \
	((struct bpf_insn){.code = BPF_ALU64 | BPF_OP(OP) | BPF_X, .dst_reg = DST, .src_reg = SRC, .off = 0, .imm = 0})
#define BPF_ALU32_REG(OP, DST, SRC) \
	((struct bpf_insn){.code = BPF_ALU | BPF_OP(OP) | BPF_X, .dst_reg = DST, .src_reg = SRC, .off = 0, .imm = 0})
#define BPF_ALU64_IMM(OP, DST, IMM) \
	((struct bpf_insn){.code = BPF_ALU64 | BPF_OP(OP) | BPF_K, .dst_reg = DST, .src_reg = 0, .off = 0, .imm = IMM})
#define BPF_ALU32_IMM(OP, DST, IMM) \
	((struct bpf_insn){.code = BPF_ALU | BPF_OP(OP) | BPF_K, .dst_reg = DST, .src_reg = 0, .off = 0, .imm = IMM})
#define BPF_ENDIAN(TYPE, DST, LEN) \
	((struct bpf_insn){        \
		.code = BPF_ALU | BPF_END | BPF_SRC(TYPE), .dst_reg = DST, .src_reg = 0, .off = 0, .imm = LEN})
#define BPF_MOV64_REG(DST, SRC) \
	((struct bpf_insn){.code = BPF_ALU64 | BPF_MOV | BPF_X, .dst_reg = DST, .src_reg = SRC, .off = 0, .imm = 0})
#define BPF_MOV32_REG(DST, SRC) \
	((struct bpf_insn){.code = BPF_ALU | BPF_MOV | BPF_X, .dst_reg = DST, .src_reg = SRC, .off = 0, .imm = 0})
#define BPF_MOV64_IMM(DST, IMM) \
	((struct bpf_insn){.code = BPF_ALU64 | BPF_MOV | BPF_K, .dst_reg = DST, .src_reg = 0, .off = 0, .imm = IMM})
#define BPF_MOV32_IMM(DST, IMM) \
	((struct bpf_insn){.code = BPF_ALU | BPF_MOV | BPF_K, .dst_reg = DST, .src_reg = 0, .off = 0, .imm = IMM})
// Two slots: the low half, then the high half.
#define BPF_LD_IMM64_RAW(DST, SRC, IMM)                         \
	((struct bpf_insn){.code = BPF_LD | BPF_DW | BPF_IMM,   \
			   .dst_reg = DST,                      \
			   .src_reg = SRC,                      \
			   .off = 0,                            \
			   .imm = (__s32)(__u32)(__u64)(IMM)}), \
		((struct bpf_insn){                             \
			.code = 0, .dst_reg = 0, .src_reg = 0, .off = 0, .imm = (__s32)(__u32)((__u64)(IMM) >> 32)})
#define BPF_LD_IMM64(DST, IMM) BPF_LD_IMM64_RAW(DST, 0, IMM)
#define BPF_LD_MAP_FD(DST, MAP_FD) BPF_LD_IMM64_RAW(DST, BPF_PSEUDO_MAP_FD, MAP_FD)
#define BPF_LD_ABS(SIZE, IMM) \
	((struct bpf_insn){.code = BPF_LD | BPF_SIZE(SIZE) | BPF_ABS, .dst_reg = 0, .src_reg = 0, .off = 0, .imm = IMM})
#define BPF_LDX_MEM(SIZE, DST, SRC, OFF) \
	((struct bpf_insn){              \
		.code = BPF_LDX | BPF_SIZE(SIZE) | BPF_MEM, .dst_reg = DST, .src_reg = SRC, .off = OFF, .imm = 0})
#define BPF_STX_MEM(SIZE, DST, SRC, OFF) \
	((struct bpf_insn){              \
		.code = BPF_STX | BPF_SIZE(SIZE) | BPF_MEM, .dst_reg = DST, .src_reg = SRC, .off = OFF, .imm = 0})
#define BPF_STX_XADD(SIZE, DST, SRC, OFF) \
	((struct bpf_insn){               \
		.code = BPF_STX | BPF_SIZE(SIZE) | BPF_XADD, .dst_reg = DST, .src_reg = SRC, .off = OFF, .imm = 0})
#define BPF_ST_MEM(SIZE, DST, OFF, IMM) \
	((struct bpf_insn){             \
		.code = BPF_ST | BPF_SIZE(SIZE) | BPF_MEM, .dst_reg = DST, .src_reg = 0, .off = OFF, .imm = IMM})
#define BPF_JMP_REG(OP, DST, SRC, OFF) \
	((struct bpf_insn){.code = BPF_JMP | BPF_OP(OP) | BPF_X, .dst_reg = DST, .src_reg = SRC, .off = OFF, .imm = 0})
#define BPF_JMP_IMM(OP, DST, IMM, OFF) \
	((struct bpf_insn){.code = BPF_JMP | BPF_OP(OP) | BPF_K, .dst_reg = DST, .src_reg = 0, .off = OFF, .imm = IMM})
#define BPF_JMP32_REG(OP, DST, SRC, OFF) \
	((struct bpf_insn){              \
		.code = BPF_JMP32 | BPF_OP(OP) | BPF_X, .dst_reg = DST, .src_reg = SRC, .off = OFF, .imm = 0})
#define BPF_JMP32_IMM(OP, DST, IMM, OFF) \
	((struct bpf_insn){              \
		.code = BPF_JMP32 | BPF_OP(OP) | BPF_K, .dst_reg = DST, .src_reg = 0, .off = OFF, .imm = IMM})
#define BPF_JMP_A(OFF) ((struct bpf_insn){.code = BPF_JMP | BPF_JA, .dst_reg = 0, .src_reg = 0, .off = OFF, .imm = 0})
#define BPF_EMIT_CALL(FUNC)                            \
	((struct bpf_insn){.code = BPF_JMP | BPF_CALL, \
			   .dst_reg = 0,               \
			   .src_reg = 0,               \
			   .off = 0,                   \
			   .imm = (__s32)((unsigned long)(FUNC) - (unsigned long)__bpf_call_base)})
#define BPF_RAW_INSN(CODE, DST, SRC, OFF, IMM) \
	((struct bpf_insn){.code = CODE, .dst_reg = DST, .src_reg = SRC, .off = OFF, .imm = IMM})
// A call of a helper by number, and of the function `OFF` instructions
// after the next one.
#define BPF_CALL_HELPER(ID) BPF_RAW_INSN(BPF_JMP | BPF_CALL, 0, 0, 0, ID)
#define BPF_CALL_REL(OFF) BPF_RAW_INSN(BPF_JMP | BPF_CALL, 0, BPF_PSEUDO_CALL, 0, OFF)
#define BPF_EXIT_INSN() ((struct bpf_insn){.code = BPF_JMP | BPF_EXIT, .dst_reg = 0, .src_reg = 0, .off = 0, .imm = 0})

// The bytes a size field names.
inline int bpf_size_to_bytes(int bpf_size)
{
	switch (bpf_size) {
	case BPF_W:
		return 4;
	case BPF_H:
		return 2;
	case BPF_B:
		return 1;
	case BPF_DW:
		return 8;
	default:
		return -22;
	}
}

// A loaded program: the header, then its len instructions.  The block is
// whole pages from vmalloc, read-only once the program may run; aux
// stays the same object when the verifier moves the block.
struct bpf_prog {
	u16 pages;
	u16 jited : 1;
	u16 jit_requested : 1;
	u16 cb_access : 1;
	u16 dst_needed : 1;
	u16 blinded : 1;
	u16 is_func : 1;
	u16 kprobe_override : 1;
	u16 has_callchain_buf : 1;
	u16 enforce_expected_attach_type : 1;
	u16 call_get_stack : 1;
	// The license the loader gave is one the GPL accepts, as the
	// information record tells.
	u16 gpl_compatible : 1;
	enum bpf_prog_type type;
	enum bpf_attach_type expected_attach_type;
	u32 len;
	u32 jited_len;
	u8 tag[BPF_TAG_SIZE];
	struct bpf_prog_aux *aux;
	// The classic program a converted one was made from; null for
	// programs loaded through bpf().
	struct sock_fprog_kern *orig_prog;
	unsigned int (*bpf_func)(const void *ctx, const struct bpf_insn *insn);
	// Classic instructions until the conversion, extended ones after.
	union {
		struct sock_filter insns[0];
		struct bpf_insn insnsi[0];
	};
};

// The size of a program block for proglen instructions.
#define bpf_prog_size(proglen) (__builtin_offsetof(struct bpf_prog, insnsi) + (proglen) * sizeof(struct bpf_insn))

__BEGIN_DECLS
// The origin every call immediate is counted from (imm = target - this).
u64 __bpf_call_base(u64 r1, u64 r2, u64 r3, u64 r4, u64 r5);
// Runs insn on the register file regs (twelve slots, R10 and the
// arguments set) until an exit; R0.
u64 ___bpf_prog_run(u64 *regs, const struct bpf_insn *insn);
// An entry that never runs a program: always 1.
unsigned int __bpf_prog_ret1(const void *ctx, const struct bpf_insn *insn);
// The entry for a program with stack_depth bytes of stack.
unsigned int (*bpf_prog_entry(u32 stack_depth))(const void *ctx, const struct bpf_insn *insn);
// Runs a program on ctx, counting its run while statistics are on.
unsigned int bpf_prog_run_counted(const struct bpf_prog *prog, const void *ctx);
// Nonzero while run statistics are collected.
extern int bpf_stats_enabled_key;
__END_DECLS

inline unsigned int bpf_prog_run(const struct bpf_prog *prog, const void *ctx)
{
	if (__builtin_expect(bpf_stats_enabled_key != 0, 0))
		return bpf_prog_run_counted(prog, ctx);
	return prog->bpf_func(ctx, prog->insnsi);
}

// A classic program as its user handed it over, kept with the program made
// from it.
struct sock_fprog_kern {
	u16 len;
	struct sock_filter *filter;
};

// A user's extra check of a classic program that passed the generic
// ones; it may rewrite instructions.  0 or a negative errno.
typedef int (*bpf_aux_classic_check_t)(struct sock_filter *filter, unsigned int flen);

// A load of the context's 32-bit word at k, as the secure-computing
// checker rewrites its loads (never a user's opcode).
#define BPF_LDX_W_ABS (BPF_LDX | BPF_W | BPF_ABS)

__BEGIN_DECLS
// Classic programs: the instruction pointer set and 1..4096 of them.
bool bpf_check_basics_ok(const struct sock_filter *filter, unsigned int flen);
// The check: 0, -EINVAL, or -ENOMEM.
int bpf_check_classic(const struct sock_filter *filter, unsigned int flen);
// Conversion into extended instructions: with new_prog null only the
// length (and whether packet loads occur); else writes new_prog's
// instructions and raises its stack depth.
int bpf_convert_filter(struct sock_filter *prog, int len, struct bpf_prog *new_prog, int *new_len, bool *seen_ld_abs);
// Checks, applies trans and converts the len classic instructions in
// fp; the runnable program, or an error pointer with fp released.
struct bpf_prog *bpf_prepare_filter(struct bpf_prog *fp, bpf_aux_classic_check_t trans);
// Keeps a copy of the classic instructions in fp (read back later).
int bpf_prog_store_orig_filter(struct bpf_prog *fp, const struct sock_fprog *fprog);
// Frees that copy without writing into fp: its block may be read-only by
// now, and it is freed next with the stale pointer never read again.
void bpf_release_orig_filter(struct bpf_prog *fp);
// Programs from classic instructions in kernel memory, and in user
// memory (fprog->filter a user address) with the user's extra check.
int bpf_prog_create(struct bpf_prog **pfp, struct sock_fprog_kern *fprog);
int bpf_prog_create_from_user(struct bpf_prog **pfp, struct sock_fprog *fprog, bpf_aux_classic_check_t trans,
			      bool save_orig);
// A socket filter program by its descriptor reference, any other (a
// converted classic one) with its classic copy.
void __bpf_prog_release(struct bpf_prog *prog);
void bpf_prog_destroy(struct bpf_prog *fp);

// The converted packet loads: (packet, data, linear length, offset) or
// (packet, offset); the value in host order, or -EFAULT.
u64 bpf_skb_load_helper_8(u64 skb, u64 data, u64 headlen, u64 offset, u64 r5);
u64 bpf_skb_load_helper_16(u64 skb, u64 data, u64 headlen, u64 offset, u64 r5);
u64 bpf_skb_load_helper_32(u64 skb, u64 data, u64 headlen, u64 offset, u64 r5);
u64 bpf_skb_load_helper_8_no_cache(u64 skb, u64 offset, u64 r3, u64 r4, u64 r5);
u64 bpf_skb_load_helper_16_no_cache(u64 skb, u64 offset, u64 r3, u64 r4, u64 r5);
u64 bpf_skb_load_helper_32_no_cache(u64 skb, u64 offset, u64 r3, u64 r4, u64 r5);
// The extensions' helpers, called with (packet, A, X).
u64 bpf_skb_get_pay_offset(u64 skb, u64 a, u64 x, u64 r4, u64 r5);
u64 bpf_skb_get_nlattr(u64 skb, u64 a, u64 x, u64 r4, u64 r5);
u64 bpf_skb_get_nlattr_nest(u64 skb, u64 a, u64 x, u64 r4, u64 r5);
// An extended program's packet load, rewritten into a helper call.
int bpf_gen_ld_abs(const struct bpf_insn *orig, struct bpf_insn *insn_buf);
__END_DECLS

// ---------------------------------------------------------------------
// Socket filters: the program every packet addressed to a socket passes
// before it is queued, and the selection programs of reuseport groups.

struct sk_buff;
struct sock;
struct sock_reuseport;

// What a socket holds: shared by clones, freed after a grace period.
struct sk_filter {
	refcount_t refcnt;
	struct rcu_head rcu;
	struct bpf_prog *prog;
};

// One run of a reuseport selection program: the packet, the socket that
// received it and its group's identity; the program may choose a member.
struct sk_reuseport_kern {
	struct sk_buff *skb;
	struct sock *sk;
	struct sock *selected_sk;
	void *data_end;
	u32 hash;
	u32 reuseport_id;
	bool bind_inany;
};

// What a reuseport program answers.
#define SK_DROP 0
#define SK_PASS 1

__BEGIN_DECLS
// The socket-level filter options: the header (-EINVAL unless len is its
// size, -EFAULT), then attach, detach, read back.
int copy_bpf_fprog_from_user(struct sock_fprog *dst, sockptr_t src, int len);
int sk_attach_filter(struct sock_fprog *fprog, struct sock *sk);
int sk_attach_bpf(u32 ufd, struct sock *sk);
int sk_detach_filter(struct sock *sk);
// The classic instructions (len counts instructions): their number, 0
// without a filter, -EACCES, -EINVAL or -EFAULT.
int sk_get_filter(struct sock *sk, user_ptr<struct sock_filter> optval, unsigned int len);
int sk_reuseport_attach_filter(struct sock_fprog *fprog, struct sock *sk);
int sk_reuseport_attach_bpf(u32 ufd, struct sock *sk);
void sk_reuseport_prog_free(struct bpf_prog *prog);
// Runs a selection program: the chosen socket, null, or
// ERR_PTR(-ECONNREFUSED) when it refused the packet.
struct sock *bpf_run_sk_reuseport(struct sock_reuseport *reuse, struct sock *sk, struct bpf_prog *prog,
				  struct sk_buff *skb, u32 hash);

// Copying packet bytes out for a program (a helper's five arguments):
// from the data at an offset up to 2^31 - 1, or relative to the
// link-layer or network header at an offset up to 0xffff within the
// linear area; the same on a reuseport context's packet.  0, or -EFAULT
// with the destination zeroed.
u64 bpf_skb_load_bytes(u64 skb, u64 offset, u64 to, u64 len, u64 r5);
u64 bpf_skb_load_bytes_relative(u64 skb, u64 offset, u64 to, u64 len, u64 start_header);
u64 sk_reuseport_load_bytes(u64 ctx, u64 offset, u64 to, u64 len, u64 r5);
u64 sk_reuseport_load_bytes_relative(u64 ctx, u64 offset, u64 to, u64 len, u64 start_header);
// A selection program picks the socket a map holds under key: 0, or
// -ENOENT, -EINVAL (not in a group), -EPROTOTYPE, -EAFNOSUPPORT or
// -EBADFD (a member of another group).
u64 sk_select_reuseport(u64 ctx, u64 map, u64 key, u64 flags, u64 r5);
// Stores len bytes at offset (made linear and private first), keeping a
// full checksum (BPF_F_RECOMPUTE_CSUM) and dropping the hash
// (BPF_F_INVALIDATE_HASH): 0, -EINVAL for other flags, -EFAULT.
u64 bpf_skb_store_bytes(u64 skb, u64 offset, u64 from, u64 len, u64 flags);
// The checksum of the old words' complements and the new words from a
// seed (sizes multiples of 4, 512 bytes together; else -EINVAL); adding
// to a full checksum (-ENOTSUPP without one); querying and moving the
// verified level (-EACCES, -EINVAL).
u64 bpf_csum_diff(u64 from, u64 from_size, u64 to, u64 to_size, u64 seed);
// The network and transport checksums at an even offset up to 0xffff
// adjusted for a changed 16- or 32-bit field, or by a difference (width
// 0): 0, -EINVAL, -EFAULT.
u64 bpf_l3_csum_replace(u64 skb, u64 offset, u64 from, u64 to, u64 flags);
u64 bpf_l4_csum_replace(u64 skb, u64 offset, u64 from, u64 to, u64 flags);
u64 bpf_csum_update(u64 skb, u64 csum, u64 r3, u64 r4, u64 r5);
u64 bpf_csum_level(u64 skb, u64 level, u64 r3, u64 r4, u64 r5);
// Making the first len bytes (all linear ones for 0) linear and private.
u64 bpf_skb_pull_data(u64 skb, u64 len, u64 r3, u64 r4, u64 r5);
u64 sk_skb_pull_data(u64 skb, u64 len, u64 r3, u64 r4, u64 r5);
// Between IPv4 and IPv6: room for the other network header at the
// front (contents left to the program): 0, -EINVAL, -ENOTSUPP, -ENOMEM.
u64 bpf_skb_change_proto(u64 skb, u64 proto, u64 flags, u64 r4, u64 r5);
u64 bpf_skb_change_type(u64 skb, u64 pkt_type, u64 r3, u64 r4, u64 r5);
// Zeroed room in front of the link-layer header, which starts there.
u64 bpf_skb_change_head(u64 skb, u64 head_room, u64 flags, u64 r4, u64 r5);
u64 sk_skb_change_head(u64 skb, u64 head_room, u64 flags, u64 r4, u64 r5);
// A new length: grown with zeroes or trimmed, never below the headers.
u64 bpf_skb_change_tail(u64 skb, u64 new_len, u64 flags, u64 r4, u64 r5);
u64 sk_skb_change_tail(u64 skb, u64 new_len, u64 flags, u64 r4, u64 r5);
// Room added or removed between the link-layer header and the network
// header or after the network header, optionally as encapsulation.
u64 bpf_skb_adjust_room(u64 skb, u64 len_diff, u64 mode, u64 flags, u64 r5);
u64 sk_skb_adjust_room(u64 skb, u64 len_diff, u64 mode, u64 flags, u64 r5);
u64 bpf_skb_vlan_push(u64 skb, u64 vlan_proto, u64 vlan_tci, u64 r4, u64 r5);
u64 bpf_skb_vlan_pop(u64 skb, u64 r2, u64 r3, u64 r4, u64 r5);
// Congestion experienced marked in the IPv4 or IPv6 header: 1, or 0
// when the packet is not ECN-capable or its header is out of reach.
u64 bpf_skb_ecn_set_ce(u64 skb, u64 r2, u64 r3, u64 r4, u64 r5);
u64 bpf_set_hash(u64 skb, u64 hash, u64 r3, u64 r4, u64 r5);
u64 bpf_set_hash_invalid(u64 skb, u64 r2, u64 r3, u64 r4, u64 r5);
u64 bpf_get_hash_recalc(u64 skb, u64 r2, u64 r3, u64 r4, u64 r5);
u64 bpf_get_route_realm(u64 skb, u64 r2, u64 r3, u64 r4, u64 r5);
// A record of meta data and the first (flags >> 32) packet bytes.
u64 bpf_skb_event_output(u64 skb, u64 map, u64 flags, u64 meta, u64 meta_size);
// The event output's copy: 0, or len when nothing could be copied.
unsigned long bpf_skb_copy(void *dst_buff, const void *skb, unsigned long off, unsigned long len);
u64 bpf_flow_dissector_load_bytes(u64 ctx, u64 offset, u64 to, u64 len, u64 r5);

// A member leaves its group: the reuseport socket arrays let go of it
// (called with the groups' lock held).
void bpf_sk_reuseport_detach(struct sock *sk);
// On while some namespace has a socket-lookup link: the lookups run
// programs only then.
DECLARE_STATIC_KEY_FALSE(bpf_sk_lookup_enabled);
// Runs the namespace's socket-lookup programs (under RCU) for one look-up
// of protocol towards daddr:dport (host order) from saddr:sport.  *psk is
// the socket a program selected, none (the tables decide) or
// ERR_PTR(-ECONNREFUSED) (the look-up finds nothing); true means the
// selection must not be swapped for a member of its reuseport group.
bool bpf_sk_lookup_run_v4(struct net *net, int protocol, __be32 saddr, __be16 sport, __be32 daddr, u16 dport,
			  struct sock **psk);
bool bpf_sk_lookup_run_v6(struct net *net, int protocol, const struct in6_addr *saddr, __be16 sport,
			  const struct in6_addr *daddr, u16 dport, struct sock **psk);

// Receive: non-zero means drop (the caller frees); never trims below cap.
int sk_filter_trim_cap(struct sock *sk, struct sk_buff *skb, unsigned int cap);
// A reference on fp charged to sk's option memory: false when refused.
bool sk_filter_charge(struct sock *sk, struct sk_filter *fp);
void sk_filter_uncharge(struct sock *sk, struct sk_filter *fp);
__END_DECLS

inline int sk_filter(struct sock *sk, struct sk_buff *skb)
{
	return sk_filter_trim_cap(sk, skb, 1);
}

// ---------------------------------------------------------------------
// Networking program types: what their programs may call and touch.

struct bpf_func_proto;
struct bpf_insn_access_aux;

// A context access: a load or a store.
enum bpf_access_type { BPF_READ = 1, BPF_WRITE = 2 };

// The BPF area of a packet's control block while a packet program runs:
// the scheduler's record with the programs' scratch room, then the two
// pointers programs compare packet pointers against.
struct bpf_skb_data_end {
	u8 qdisc_cb[32];
	void *data_meta;
	void *data_end;
};

// One socket lookup as a socket-lookup program sees it.
struct bpf_sk_lookup_kern {
	u16 family;
	u16 protocol;
	__be16 sport;
	u16 dport;
	struct {
		__be32 saddr;
		__be32 daddr;
	} v4;
	struct {
		const u32 *saddr;
		const u32 *daddr;
	} v6;
	struct sock *selected_sk;
	bool no_reuseport;
};

struct sockaddr;
// A socket-address hook's call as its program sees it: the socket and
// the address it binds, connects or sends to.
struct bpf_sock_addr_kern {
	struct sock *sk;
	struct sockaddr *uaddr;
	// Where a rewritten access keeps a borrowed register.
	u64 tmp_reg;
	void *t_ctx;
};

// One socket-operations callback as its program sees it.
struct bpf_sock_ops_kern {
	struct sock *sk;
	union {
		u32 args[4];
		u32 reply;
		u32 replylong[4];
	};
	struct sk_buff *syn_skb;
	struct sk_buff *skb;
	void *skb_data_end;
	u8 op;
	u8 is_fullsock;
	u8 remaining_opt_len;
	// Where a rewritten access keeps a borrowed register.
	u64 temp;
};

__BEGIN_DECLS
// A device's XDP program changes (or a test run starts and ends).
void bpf_prog_change_xdp(struct bpf_prog *prev_prog, struct bpf_prog *prog);
// The packet's data_meta and data_end as programs see them, set before
// a run and after every helper that moves data.
void bpf_compute_data_pointers(struct sk_buff *skb);
// The helpers the networking types share (socket casts for loaders with
// CAP_PERFMON or CAP_SYS_ADMIN, then the base ones).
const struct bpf_func_proto *bpf_sk_base_func_proto(int func_id);
// Whether a call of func may move packet data (every packet pointer a
// program holds is then stale).
bool bpf_helper_changes_pkt_data(void *func);
// Once in the system's life: an XDP verdict a path cannot carry out.
void bpf_warn_invalid_xdp_action(u32 act);
int bpf_noop_prologue(struct bpf_insn *insn_buf, bool direct_write, const struct bpf_prog *prog);
int tc_cls_act_prologue(struct bpf_insn *insn_buf, bool direct_write, const struct bpf_prog *prog);
int sk_skb_prologue(struct bpf_insn *insn_buf, bool direct_write, const struct bpf_prog *prog);

// Context checks and rewriting, by context.
bool bpf_skb_is_valid_access(int off, int size, enum bpf_access_type type, const struct bpf_prog *prog,
			     struct bpf_insn_access_aux *info);
u32 bpf_convert_ctx_access(enum bpf_access_type type, const struct bpf_insn *si, struct bpf_insn *insn_buf,
			   struct bpf_prog *prog, u32 *target_size);
bool bpf_sock_is_valid_access(int off, int size, enum bpf_access_type type, struct bpf_insn_access_aux *info);
bool bpf_sock_common_is_valid_access(int off, int size, enum bpf_access_type type, struct bpf_insn_access_aux *info);
u32 bpf_sock_convert_ctx_access(enum bpf_access_type type, const struct bpf_insn *si, struct bpf_insn *insn_buf,
				struct bpf_prog *prog, u32 *target_size);
bool bpf_tcp_sock_is_valid_access(int off, int size, enum bpf_access_type type, struct bpf_insn_access_aux *info);
u32 bpf_tcp_sock_convert_ctx_access(enum bpf_access_type type, const struct bpf_insn *si, struct bpf_insn *insn_buf,
				    struct bpf_prog *prog, u32 *target_size);
bool bpf_xdp_sock_is_valid_access(int off, int size, enum bpf_access_type type, struct bpf_insn_access_aux *info);
u32 bpf_xdp_sock_convert_ctx_access(enum bpf_access_type type, const struct bpf_insn *si, struct bpf_insn *insn_buf,
				    struct bpf_prog *prog, u32 *target_size);
#define BPF_CTX_OPS(name)                                                                                      \
	bool name##_is_valid_access(int off, int size, enum bpf_access_type type, const struct bpf_prog *prog, \
				    struct bpf_insn_access_aux *info);
BPF_CTX_OPS(sk_filter)
BPF_CTX_OPS(tc_cls_act)
BPF_CTX_OPS(lwt)
BPF_CTX_OPS(sk_skb)
BPF_CTX_OPS(flow_dissector)
BPF_CTX_OPS(xdp)
BPF_CTX_OPS(sk_reuseport)
BPF_CTX_OPS(sk_lookup)
BPF_CTX_OPS(sock_ops)
BPF_CTX_OPS(sk_msg)
#undef BPF_CTX_OPS
#define BPF_CTX_CONVERT(name)                                                                                          \
	u32 name##_convert_ctx_access(enum bpf_access_type type, const struct bpf_insn *si, struct bpf_insn *insn_buf, \
				      struct bpf_prog *prog, u32 *target_size);
BPF_CTX_CONVERT(tc_cls_act)
BPF_CTX_CONVERT(sk_skb)
BPF_CTX_CONVERT(flow_dissector)
BPF_CTX_CONVERT(xdp)
BPF_CTX_CONVERT(sk_reuseport)
BPF_CTX_CONVERT(sk_lookup)
BPF_CTX_CONVERT(sock_ops)
BPF_CTX_CONVERT(sk_msg)
#undef BPF_CTX_CONVERT

// The lists below keep several entries a line, which the formatter
// cannot lay out stably: it leaves them as written.
// clang-format off
// The helpers' prototypes, by the object each program type's table
// names (helpers of subsystems this system does not have are prototypes
// without an entry).
#define BPF_NET_PROTOS(X)                                                                                      \
	X(bpf_skb_load_bytes) X(bpf_skb_load_bytes_relative) X(bpf_skb_store_bytes) X(bpf_l3_csum_replace)      \
	X(bpf_l4_csum_replace) X(bpf_csum_diff) X(bpf_csum_update) X(bpf_csum_level) X(bpf_skb_pull_data)       \
	X(sk_skb_pull_data) X(bpf_skb_change_proto) X(bpf_skb_change_type) X(bpf_skb_change_head)               \
	X(sk_skb_change_head) X(bpf_skb_change_tail) X(sk_skb_change_tail) X(bpf_skb_adjust_room)               \
	X(sk_skb_adjust_room) X(bpf_skb_vlan_push) X(bpf_skb_vlan_pop) X(bpf_skb_ecn_set_ce) X(bpf_set_hash)    \
	X(bpf_set_hash_invalid) X(bpf_get_hash_recalc) X(bpf_get_route_realm) X(bpf_skb_event_output)           \
	X(bpf_flow_dissector_load_bytes) X(sk_reuseport_load_bytes) X(sk_reuseport_load_bytes_relative)      \
	X(sk_select_reuseport)
#define BPF_OTHER_PROTOS(X)                                                                                    \
	X(bpf_sock_map_update) \
	X(bpf_sock_hash_update) \
	X(bpf_get_local_storage) \
	X(bpf_sk_redirect_map) X(bpf_sk_redirect_hash) \
	X(bpf_msg_redirect_map) \
	X(bpf_msg_redirect_hash)
// Tunnel metadata read and attached, the IPsec states a packet went
// through, and the IP headers programs on routes push.
#define BPF_TUNNEL_PROTOS(X)                                                                                   \
	X(bpf_skb_get_tunnel_key) X(bpf_skb_set_tunnel_key) X(bpf_skb_get_tunnel_opt) X(bpf_skb_set_tunnel_opt) \
	X(bpf_skb_get_xfrm_state) X(bpf_lwt_in_push_encap) X(bpf_lwt_xmit_push_encap)
// Socket-operations programs: the callbacks they want and TCP header
// options; socket-message programs: the verdict's extent and the
// message's reshaping.
#define BPF_SOCK_OPS_MSG_PROTOS(X)                                                                             \
	X(bpf_sock_ops_cb_flags_set) X(bpf_sock_ops_load_hdr_opt) X(bpf_sock_ops_store_hdr_opt)                 \
	X(bpf_sock_ops_reserve_hdr_opt) X(bpf_msg_apply_bytes) X(bpf_msg_cork_bytes) X(bpf_msg_pull_data)      \
	X(bpf_msg_push_data) X(bpf_msg_pop_data)
// Redirection: recording a target for the hook (tc, XDP), and the copy
// sent at once.
#define BPF_REDIRECT_PROTOS(X)                                                                                 \
	X(bpf_redirect) X(bpf_redirect_peer) X(bpf_redirect_neigh) X(bpf_clone_redirect) X(bpf_xdp_redirect)    \
	X(bpf_xdp_redirect_map)
// XDP buffers: moving the packet's start, its metadata and its end; an
// event record with packet bytes.
#define BPF_XDP_PROTOS(X) X(bpf_xdp_adjust_head) X(bpf_xdp_adjust_meta) X(bpf_xdp_adjust_tail) X(bpf_xdp_event_output)
// Route lookups of packets a program forwards itself.
#define BPF_FIB_PROTOS(X) X(bpf_skb_fib_lookup) X(bpf_xdp_fib_lookup)
// Sockets: lookups and release, the views the verifier tracks, steering,
// identities, options and SYN cookies.
#define BPF_SOCK_PROTOS(X)                                                                                     \
	X(bpf_sk_lookup_tcp) X(bpf_sk_lookup_udp) X(bpf_skc_lookup_tcp) X(bpf_xdp_sk_lookup_tcp)               \
	X(bpf_xdp_sk_lookup_udp) X(bpf_xdp_skc_lookup_tcp) X(bpf_sk_release) X(bpf_sk_fullsock) X(bpf_tcp_sock)  \
	X(bpf_get_listener_sock) X(bpf_skc_to_tcp6_sock) X(bpf_skc_to_tcp_sock) X(bpf_skc_to_tcp_timewait_sock)  \
	X(bpf_skc_to_tcp_request_sock) X(bpf_skc_to_udp6_sock) X(bpf_sk_assign) X(bpf_sk_lookup_assign)          \
	X(bpf_get_socket_cookie) X(bpf_get_socket_cookie_sock_ops) X(bpf_get_socket_uid) X(bpf_skb_cgroup_id)    \
	X(bpf_skb_ancestor_cgroup_id) X(bpf_skb_under_cgroup) X(bpf_get_cgroup_classid)                         \
	X(bpf_get_cgroup_classid_curr) X(bpf_skb_cgroup_classid) X(bpf_sock_ops_setsockopt)                     \
	X(bpf_sock_ops_getsockopt) X(bpf_tcp_check_syncookie) X(bpf_tcp_gen_syncookie)
// Socket-address and socket-creation programs' forms of the socket
// helpers (no such program type is registered), and the socket forms of
// the control-group ids.
#define BPF_SOCK_ADDR_PROTOS(X)                                                                                \
	X(bpf_sock_addr_sk_lookup_tcp) X(bpf_sock_addr_sk_lookup_udp) X(bpf_sock_addr_skc_lookup_tcp)           \
	X(bpf_get_socket_cookie_sock_addr) X(bpf_get_socket_cookie_sock) X(bpf_get_netns_cookie_sock)           \
	X(bpf_get_netns_cookie_sock_addr) X(bpf_sock_addr_setsockopt) X(bpf_sock_addr_getsockopt) X(bpf_bind)   \
	X(bpf_sk_cgroup_id) X(bpf_sk_ancestor_cgroup_id)
// clang-format on
#define BPF_DECLARE_PROTO(name) extern const struct bpf_func_proto name##_proto;
#define BPF_DECLARE_HELPER(name)                         \
	extern const struct bpf_func_proto name##_proto; \
	u64 name(u64, u64, u64, u64, u64);
BPF_NET_PROTOS(BPF_DECLARE_PROTO)
BPF_OTHER_PROTOS(BPF_DECLARE_PROTO)
BPF_SOCK_OPS_MSG_PROTOS(BPF_DECLARE_HELPER)
// The headers of the SYN a socket-operations callback is about (the one
// being answered, else the one saved): TCP_BPF_SYN, TCP_BPF_SYN_IP or
// TCP_BPF_SYN_MAC; their length with *res_start set, or -ENOENT.
int bpf_sock_ops_get_syn(struct bpf_sock_ops_kern *ctx, int optname, const u8 **res_start);
BPF_REDIRECT_PROTOS(BPF_DECLARE_HELPER)
BPF_XDP_PROTOS(BPF_DECLARE_HELPER)
BPF_FIB_PROTOS(BPF_DECLARE_HELPER)
BPF_SOCK_PROTOS(BPF_DECLARE_HELPER)
BPF_TUNNEL_PROTOS(BPF_DECLARE_HELPER)
BPF_SOCK_ADDR_PROTOS(BPF_DECLARE_HELPER)
// The XDP event output's copy of packet bytes: 0.
unsigned long bpf_xdp_copy(void *dst, const void *src, unsigned long off, unsigned long len);
#undef BPF_DECLARE_PROTO
#undef BPF_DECLARE_HELPER
// The tunnel-setting helpers (numbers 21 and 30), whose shared
// metadata is made on first use: null when it cannot be.
const struct bpf_func_proto *bpf_get_skb_set_tunnel_proto(int func_id);

// Sends a packet to the target a redirecting action recorded for it:
// consumes it, except on the peer path (-EAGAIN: receive it again on
// skb->dev).
int skb_do_redirect(struct sk_buff *skb);

struct bpf_map;
struct net_device;
struct xdp_buff;

// A next hop a program gives a neighbour redirect (its layout too).
struct bpf_nh_params {
	u32 nh_family;
	union {
		u32 ipv4_nh;
		u8 ipv6_nh[16];
	};
};

// What a redirect helper recorded for the hook that ran the program: one
// record per CPU, read and cleared by the do routines.
struct bpf_redirect_info {
	u32 flags;
	u32 tgt_index;
	void *tgt_value;
	struct bpf_map *map;
	u32 kern_flags;
	struct bpf_nh_params nh;
};
extern struct bpf_redirect_info bpf_redirect_info;

// An XDP_REDIRECT verdict carried out: 0, or an error and the driver
// keeps the buffer.
int xdp_do_redirect(struct net_device *dev, struct xdp_buff *xdp, struct bpf_prog *prog);
// The same on the generic (packet-buffer) path, whose caller frees the
// packet on an error.
int xdp_do_generic_redirect(struct net_device *dev, struct sk_buff *skb, struct xdp_buff *xdp, struct bpf_prog *prog);
// The end of a poll that redirected: the maps' queues leave.
void xdp_do_flush(void);
// A device or CPU map being freed leaves no record naming it.
void bpf_clear_redirect_map(struct bpf_map *map);

__END_DECLS
