// The interpreter, per BPF instruction: an arithmetic loop and a loop of
// stack stores and loads, run as programs run, through an entry; a
// converted classic socket filter per packet; a helper copying packet
// bytes out; the verifier per instruction it checks; the check of a
// loaded type-information blob.
#include "bench.h"
#include "../unit/kernel/bpf/bpf_fixture.h"
#include "../unit/kernel/bpf/bpf_maps.h"
#include "../unit/kernel/bpf/iter_fixture.h"
#include "../unit/image/image.h"
#include "kernel/bpf/btf_internal.h"

#include <ovrin/bpf.h>
#include <ovrin/err.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/filter.h>
#include <ovrin/skbuff.h>
#include <ovrin/pid.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>

namespace {

constexpr s32 loops = 1000;

// One round: 5 instructions.
const struct bpf_insn alu_loop[] = {
	BPF_MOV64_IMM(0, 0),
	BPF_MOV64_IMM(1, loops),
	BPF_ALU64_REG(BPF_ADD, 0, 1),
	BPF_ALU32_IMM(BPF_XOR, 0, 0x55),
	BPF_ALU64_IMM(BPF_LSH, 0, 1),
	BPF_ALU64_IMM(BPF_SUB, 1, 1),
	BPF_JMP_IMM(BPF_JNE, 1, 0, -5),
	BPF_EXIT_INSN(),
};

// One round: 6 instructions.
const struct bpf_insn ldst_loop[] = {
	BPF_MOV64_IMM(1, loops),	BPF_STX_MEM(BPF_DW, 10, 1, -8),
	BPF_LDX_MEM(BPF_DW, 2, 10, -8), BPF_STX_MEM(BPF_W, 10, 2, -16),
	BPF_LDX_MEM(BPF_W, 0, 10, -16), BPF_ALU64_IMM(BPF_SUB, 1, 1),
	BPF_JMP_IMM(BPF_JNE, 1, 0, -6), BPF_EXIT_INSN(),
};

} // namespace

OVTEST(bench, bpf_interpreter)
{
	ovbench_start();
	unsigned int r = __bpf_prog_run32(nullptr, alu_loop);
	ovbench_stop("bpf.interp.alu", 5 * loops + 3, "insn");
	ovbench_keep(r);
	ovbench_start();
	r = __bpf_prog_run32(nullptr, ldst_loop);
	ovbench_stop("bpf.interp.load_store", 6 * loops + 2, "insn");
	ovbench_keep(r);
	EXPECT_EQ(r, 1u);
}

// A classic socket filter of four instructions (the IPv4 test of the
// link-layer type field), converted, per packet.
OVTEST(bench, bpf_classic_filter)
{
	static struct sock_filter insns[] = {
		BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 12),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x0800, 0, 1),
		BPF_STMT(BPF_RET | BPF_K, 0xffff),
		BPF_STMT(BPF_RET | BPF_K, 0),
	};
	struct sock_fprog_kern fprog = {4, insns};
	struct bpf_prog *prog = nullptr;
	ASSERT_EQ(bpf_prog_create(&prog, &fprog), 0);
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	skb_reserve(skb, 2);
	u8 *data = static_cast<u8 *>(skb_put(skb, 60));
	memset(data, 0, 60);
	data[12] = 0x08;
	constexpr int packets = 1000;
	unsigned int r = 0;
	ovbench_start();
	for (int i = 0; i < packets; i++)
		r += bpf_prog_run(prog, skb);
	ovbench_stop("bpf.classic.filter", packets, "packet");
	ovbench_keep(r);
	EXPECT_EQ(r, 0xffffu * packets);
	kfree_skb(skb);
	bpf_prog_destroy(prog);
}

// bpf_skb_load_bytes of four bytes from the linear data.
OVTEST(bench, bpf_skb_load_bytes)
{
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	skb_reserve(skb, 2);
	memset(skb_put(skb, 60), 7, 60);
	constexpr int calls = 1000;
	u32 word = 0, sum = 0;
	u64 ctx = reinterpret_cast<unsigned long>(skb), to = reinterpret_cast<unsigned long>(&word);
	ovbench_start();
	for (int i = 0; i < calls; i++) {
		bpf_skb_load_bytes(ctx, 12, to, 4, 0);
		sum += word;
	}
	ovbench_stop("bpf.skb_load_bytes", calls, "call");
	ovbench_keep(sum);
	EXPECT_EQ(word, 0x07070707u);
	kfree_skb(skb);
}

// The verifier on a straight 1,000-instruction program of map-value loads
// and stores, per instruction it processes (the program's set-up and the
// rewrites after checking included).
OVTEST(bench, bpf_verifier_map_accesses)
{
	bpftest::map_fd values(BPF_MAP_TYPE_ARRAY, 16, 1);
	ASSERT_TRUE(values.fd >= 0);
	constexpr u32 blocks = 249, n = 3 + 4 * blocks + 1;
	static struct bpf_insn insns[n];
	u32 i = 0;
	const struct bpf_insn ld[] = {BPF_LD_IMM64_RAW(6, BPF_PSEUDO_MAP_VALUE, u32(values.fd))};
	insns[i++] = ld[0];
	insns[i++] = ld[1];
	insns[i++] = BPF_MOV64_IMM(7, 0);
	for (u32 b = 0; b < blocks; b++) {
		insns[i++] = BPF_LDX_MEM(BPF_W, 0, 6, s16(4 * (b % 3)));
		insns[i++] = BPF_ALU64_REG(BPF_ADD, 7, 0);
		insns[i++] = BPF_STX_MEM(BPF_W, 6, 7, 12);
		insns[i++] = BPF_ALU64_IMM(BPF_AND, 7, 0xff);
	}
	insns[i++] = BPF_EXIT_INSN();
	ovbench_start();
	bpftest::checked p(insns, n, 0);
	ovbench_stop("bpf.verifier.map_accesses", n - 1, "insn");
	EXPECT_EQ(p.ret, 0);
}

namespace {

// 200 types as a compiler emits them for a small program: an int, then
// groups of a struct with a pointer to itself, that pointer, a typedef,
// a const of it, an array of the const, and a struct holding the array,
// and a last pointer.
struct btf_200 {
	static constexpr u32 groups = 33, types = 1 + 6 * groups + 1;
	u32 words[1 + types * 3 + groups * (3 * 3 + 3 + 2 * 3) + 1];
	char strs[1024];
	u32 nwords, slen;
	u8 blob[24 + sizeof(words) + sizeof(strs)];
	u32 size = 0;

	u32 str(const char *s)
	{
		u32 off = slen;
		u32 n = u32(strlen(s)) + 1;
		memcpy(strs + slen, s, n);
		slen += n;
		return off;
	}
	void w(u32 v) { words[nwords++] = v; }
	void t(u32 name, u32 kind, u32 vlen, u32 size_or_type)
	{
		w(name);
		w(BTF_INFO_ENC(kind, 0, vlen));
		w(size_or_type);
	}

	void build()
	{
		nwords = 0;
		slen = 1;
		strs[0] = 0;
		const u32 a = str("a"), b = str("b"), c = str("c"), x = str("x"), y = str("y");
		t(str("int"), BTF_KIND_INT, 0, 4);
		w(BTF_INT_SIGNED << 24 | 32);
		char name[8];
		for (u32 g = 0; g < groups; g++) {
			u32 id = 2 + 6 * g;
			snprintf(name, sizeof(name), "s%u", g);
			t(str(name), BTF_KIND_STRUCT, 3, 12);
			w(a), w(1), w(0);
			w(b), w(1), w(32);
			w(c), w(id + 1), w(64);
			t(0, BTF_KIND_PTR, 0, id);
			snprintf(name, sizeof(name), "t%u", g);
			t(str(name), BTF_KIND_TYPEDEF, 0, id);
			t(0, BTF_KIND_CONST, 0, id + 2);
			t(0, BTF_KIND_ARRAY, 0, 0);
			w(id + 3), w(1), w(4);
			snprintf(name, sizeof(name), "u%u", g);
			t(str(name), BTF_KIND_STRUCT, 2, 52);
			w(x), w(id + 4), w(0);
			w(y), w(1), w(48 * 8);
		}
		t(0, BTF_KIND_PTR, 0, 1 + 6 * groups);
		u32 tlen = nwords * 4;
		size = 24 + tlen + slen;
		auto *h = reinterpret_cast<struct btf_header *>(blob);
		*h = {.magic = BTF_MAGIC,
		      .version = 1,
		      .flags = 0,
		      .hdr_len = 24,
		      .type_off = 0,
		      .type_len = tlen,
		      .str_off = tlen,
		      .str_len = slen};
		memcpy(blob + 24, words, tlen);
		memcpy(blob + 24 + tlen, strs, slen);
	}
};

} // namespace

// The check of a 200-type blob: header, strings, every record on its own
// and every reference resolved, from the copy out of user memory to the
// checked object (freed outside the bracket).
OVTEST(bench, bpf_btf_check_200_types)
{
	auto *b = static_cast<btf_200 *>(kzalloc(sizeof(btf_200), GFP_KERNEL));
	ASSERT_TRUE(b);
	b->build();
	struct btf *btf = btf_parse(ovtest_user<const void>(b->blob), b->size, 0, ovtest_user<char>(nullptr), 0);
	ASSERT_TRUE(!IS_ERR(btf));
	btf_free(btf);
	ovbench_start();
	btf = btf_parse(ovtest_user<const void>(b->blob), b->size, 0, ovtest_user<char>(nullptr), 0);
	ovbench_stop("bpf.btf.check_200_types", 1, "blob");
	EXPECT_TRUE(!IS_ERR(btf));
	if (!IS_ERR(btf))
		btf_free(btf);
	kfree(b);
}

// bpf_map_lookup_elem from a program on a hash table of 4-byte keys, per
// lookup, the call included: a loop of 100 lookups of a present key.
OVTEST(bench, bpf_hash_lookup)
{
	bpftest::map_fd table(BPF_MAP_TYPE_HASH, 8, 64);
	ASSERT_TRUE(table.fd >= 0);
	for (u32 k = 0; k < 64; k++) {
		u64 v = k;
		ASSERT_EQ(table.update(k, &v), 0);
	}
	constexpr s32 lookups = 100;
	const struct bpf_insn prog[] = {
		BPF_MOV64_IMM(6, lookups),
		BPF_ST_MEM(BPF_W, 10, -4, 17),
		BPF_LD_IMM64(1, reinterpret_cast<uintptr_t>(table.map())),
		BPF_MOV64_REG(2, 10),
		BPF_ALU64_IMM(BPF_ADD, 2, -4),
		BPF_EMIT_CALL(bpf_map_lookup_elem),
		BPF_ALU64_IMM(BPF_SUB, 6, 1),
		BPF_JMP_IMM(BPF_JNE, 6, 0, -7),
		BPF_EXIT_INSN(),
	};
	u64 regs[MAX_BPF_EXT_REG] = {};
	u64 stack[8] = {};
	regs[BPF_REG_FP] = reinterpret_cast<unsigned long>(&stack[8]);
	ovbench_start();
	u64 r = ___bpf_prog_run(regs, prog);
	ovbench_stop("bpf.hash.lookup", lookups, "lookup");
	ovbench_keep(r);
	EXPECT_NE(r, 0u);
}

// bpf_ringbuf_reserve of 64 bytes and bpf_ringbuf_submit from a program,
// per record, the calls included: 100 records into a ring with room for
// them all, two to a round of the loop.
OVTEST(bench, bpf_ringbuf_reserve_submit)
{
	bpftest::map_fd ring(BPF_MAP_TYPE_RINGBUF, 0, 16384, 0, 0);
	ASSERT_TRUE(ring.fd >= 0);
	constexpr s32 records = 100;
	const auto map = reinterpret_cast<uintptr_t>(ring.map());
#define RECORD                                                                                               \
	BPF_LD_IMM64(1, map), BPF_MOV64_IMM(2, 64), BPF_MOV64_IMM(3, 0), BPF_EMIT_CALL(bpf_ringbuf_reserve), \
		BPF_MOV64_REG(1, 0), BPF_MOV64_IMM(2, 0), BPF_EMIT_CALL(bpf_ringbuf_submit)
	const struct bpf_insn prog[] = {
		BPF_MOV64_IMM(6, records / 2),	 RECORD,	  RECORD, BPF_ALU64_IMM(BPF_SUB, 6, 1),
		BPF_JMP_IMM(BPF_JNE, 6, 0, -18), BPF_EXIT_INSN(),
	};
#undef RECORD
	u64 regs[MAX_BPF_EXT_REG] = {};
	u64 stack[8] = {};
	regs[BPF_REG_FP] = reinterpret_cast<unsigned long>(&stack[8]);
	ovbench_start();
	u64 r = ___bpf_prog_run(regs, prog);
	ovbench_stop("bpf.ringbuf.reserve_submit", records, "record");
	ovbench_keep(r);
	EXPECT_EQ(bpf_ringbuf_query(map, BPF_RB_PROD_POS, 0, 0, 0), u64(records * 72));
}

// bpf_map_lookup_elem from a program on a trie of 1,000 IPv4 prefixes
// (999 of lengths 8 to 32 spread by a fixed generator, and one /24),
// per lookup, the call included: a loop of 100 lookups of a /32 key
// inside the /24.
OVTEST(bench, bpf_lpm_trie_lookup)
{
	bpftest::map_fd trie(BPF_MAP_TYPE_LPM_TRIE, 8, 1000, BPF_F_NO_PREALLOC, 8);
	ASSERT_TRUE(trie.fd >= 0);
	struct bpf_map *map = trie.map();
	struct {
		u32 prefixlen;
		u8 addr[4];
	} key = {};
	u32 seed = 12345;
	for (u32 stored = 0; stored < 999;) {
		seed = seed * 1103515245 + 12345;
		key.prefixlen = 8 + (seed >> 8) % 25;
		u32 a = seed ^ (seed << 13);
		memcpy(key.addr, &a, 4);
		u64 v = stored;
		if (map->ops->map_update_elem(map, &key, &v, BPF_NOEXIST) == 0)
			stored++;
	}
	const u32 target = 0x01a8c0ac; // 172.192.168.1, inside the /24 below
	key.prefixlen = 24;
	memcpy(key.addr, &target, 4);
	u64 v = 7;
	ASSERT_EQ(map->ops->map_update_elem(map, &key, &v, BPF_ANY), 0);
	constexpr s32 lookups = 100;
	const struct bpf_insn prog[] = {
		BPF_MOV64_IMM(6, lookups),
		BPF_ST_MEM(BPF_W, 10, -8, 32),
		BPF_ST_MEM(BPF_W, 10, -4, s32(target)),
		BPF_LD_IMM64(1, reinterpret_cast<uintptr_t>(map)),
		BPF_MOV64_REG(2, 10),
		BPF_ALU64_IMM(BPF_ADD, 2, -8),
		BPF_EMIT_CALL(bpf_map_lookup_elem),
		BPF_ALU64_IMM(BPF_SUB, 6, 1),
		BPF_JMP_IMM(BPF_JNE, 6, 0, -7),
		BPF_EXIT_INSN(),
	};
	u64 regs[MAX_BPF_EXT_REG] = {};
	u64 stack[8] = {};
	regs[BPF_REG_FP] = reinterpret_cast<unsigned long>(&stack[8]);
	ovbench_start();
	u64 r = ___bpf_prog_run(regs, prog);
	ovbench_stop("bpf.lpm_trie.lookup", lookups, "lookup");
	ovbench_keep(r);
	ASSERT_NE(r, 0u);
	EXPECT_EQ(*reinterpret_cast<u64 *>(uintptr_t(r)), 7u);
}

namespace {

// The tasks an iterator walks: threads asleep until told to end.
volatile bool sleepers_quit;

int sleeper(void *)
{
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (sleepers_quit)
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	return 0;
}

} // namespace

// A read of a task iterator file over 100 sleeping threads (and the few
// tasks of the image), per task shown: the walk by task number, the
// "r0 = 0" program run through the interpreter for each, and the final
// call.
OVTEST(bench, bpf_iter_task_read)
{
	constexpr unsigned n = 100;
	static struct task_struct *threads[n];
	sleepers_quit = false;
	for (auto &t : threads) {
		t = unit_thread_create(sleeper, nullptr, 0);
		BUG_ON(IS_ERR(t));
		get_task_struct(t);
	}
	schedule(); // every thread asleep
	static const struct bpf_insn ret0[] = {BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()};
	struct bpf_prog *prog = bpftest::iter_prog("task", bpf_prog_entry(0));
	memcpy(prog->insnsi, ret0, sizeof(ret0));
	prog->len = 2;
	long link = bpftest::make_link(prog);
	ASSERT_TRUE(link >= 0);
	long fd = bpftest::iter_fd(link);
	ASSERT_TRUE(fd >= 0);
	static char buf[64];
	// The tasks the walk will show.
	unsigned tasks = 0;
	for (int nr = 1; (nr = int(pid_nr_ns(find_ge_pid(nr, &init_pid_ns), &init_pid_ns))) > 0; nr++)
		tasks++;
	ovbench_start();
	long r = sys_read(unsigned(fd), ovtest_user(buf), sizeof(buf));
	ovbench_stop("bpf.iter.task_read", tasks, "task");
	EXPECT_EQ(r, 0);
	EXPECT_TRUE(tasks >= n);
	close_fd(unsigned(fd));
	close_fd(unsigned(link));
	bpftest::settle();
	bpftest::free_iter_progs();
	sleepers_quit = true;
	for (auto *t : threads)
		wake_up_process(t);
	schedule(); // returns once they have ended
	for (auto *t : threads)
		put_task_struct(t);
}
