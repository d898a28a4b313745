// Program objects: patching keeps every jump pointing where it did and
// fails whole when a jump would not fit; the tag ignores the descriptors
// a loader used for its maps; program arrays.
#include "ovtest.h"

#include <ovrin/bpf.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/gfp.h>
#include <ovrin/mm.h>
#include <ovrin/percpu.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

// A program object outside vmalloc (which the test image cannot reach
// with the MMU off), for what only reads and writes it.
template <unsigned N>
struct static_prog {
	struct bpf_prog prog;
	struct bpf_insn insns[N];

	static_prog() { memset(this, 0, sizeof(*this)); }
	void set(const struct bpf_insn *insns_in, u32 n)
	{
		memcpy(insns, insns_in, n * sizeof(struct bpf_insn));
		prog.len = n;
	}
};

// A program block of whole pages from the page allocator: patching
// within its pages moves nothing.
struct page_prog {
	static constexpr unsigned order = 7;
	struct bpf_prog_aux aux = {};
	struct bpf_prog *prog;

	page_prog()
	{
		prog = static_cast<struct bpf_prog *>(page_address(alloc_pages(GFP_KERNEL | __GFP_ZERO, order)));
		prog->pages = 1u << order;
		prog->aux = &aux;
		aux.prog = prog;
	}
	~page_prog() { free_pages(reinterpret_cast<unsigned long>(prog), order); }
	page_prog(const page_prog &) = delete;
	page_prog &operator=(const page_prog &) = delete;
};

} // namespace

OVTEST(bpf_prog, patching_moves_the_jumps_across_the_patch)
{
	static const struct bpf_insn insns[] = {
		BPF_JMP_IMM(BPF_JEQ, 1, 0, 5), // 0 -> 6, across the patch
		BPF_CALL_REL(3),	       // 1 -> 5, across
		BPF_JMP_A(0),		       // 2 -> 3, ends at the patched instruction
		BPF_MOV64_IMM(0, 1),	       // 3, patched with three
		BPF_JMP_A(-3),		       // 4 -> 2, back across
		BPF_JMP_A(-3),		       // 5 -> 3, back to the patched instruction
		BPF_JMP_A(0),		       // 6 -> 7, after the patch
		BPF_EXIT_INSN(),	       // 7
	};
	static const struct bpf_insn patch[] = {BPF_MOV64_IMM(0, 1), BPF_MOV64_IMM(0, 2), BPF_MOV64_IMM(0, 3)};
	page_prog block;
	struct bpf_prog *prog = block.prog;
	memcpy(prog->insnsi, insns, sizeof(insns));
	prog->len = 8;
	struct bpf_prog *res = bpf_patch_insn_single(prog, 3, patch, 3);
	ASSERT_EQ(res, prog);
	EXPECT_EQ(prog->len, 10u);
	EXPECT_EQ(prog->insnsi[0].off, 7);
	EXPECT_EQ(prog->insnsi[1].imm, 5);
	EXPECT_EQ(prog->insnsi[2].off, 0);
	EXPECT_EQ(prog->insnsi[5].imm, 3);
	EXPECT_EQ(prog->insnsi[6].off, -5);
	EXPECT_EQ(prog->insnsi[7].off, -5);
	EXPECT_EQ(prog->insnsi[8].off, 0);
	EXPECT_EQ(prog->insnsi[9].code, u8(BPF_JMP | BPF_EXIT));
	// One instruction for one overwrites in place.
	struct bpf_insn one = BPF_MOV64_IMM(0, 9);
	EXPECT_EQ(bpf_patch_insn_single(prog, 4, &one, 1), prog);
	EXPECT_EQ(prog->insnsi[4].imm, 9);
	// Removing the patch again gives the jumps back.
	EXPECT_EQ(bpf_remove_insns(prog, 4, 2), 0);
	EXPECT_EQ(prog->len, 8u);
	EXPECT_EQ(prog->insnsi[0].off, 5);
	EXPECT_EQ(prog->insnsi[1].imm, 3);
	EXPECT_EQ(prog->insnsi[4].off, -3);
	EXPECT_EQ(prog->insnsi[5].off, -3);
}

// A patch that makes the program longer than 32767 instructions is
// probed first: a jump it would push past 32767 fails it, unchanged.
OVTEST(bpf_prog, a_jump_pushed_out_of_range_leaves_the_program_intact)
{
	constexpr u32 len = 32767;
	page_prog block;
	struct bpf_prog *prog = block.prog;
	static const struct bpf_insn patch[4] = {BPF_MOV64_IMM(0, 1), BPF_MOV64_IMM(0, 2), BPF_MOV64_IMM(0, 3),
						 BPF_MOV64_IMM(0, 4)};
	prog->len = len;
	prog->insnsi[0] = BPF_JMP_A(s16(len - 2));
	for (u32 i = 1; i < len; i++)
		prog->insnsi[i] = BPF_EXIT_INSN();
	EXPECT_EQ(PTR_ERR(bpf_patch_insn_single(prog, 1, patch, 4)), -ERANGE);
	EXPECT_EQ(prog->len, len);
	EXPECT_EQ(prog->insnsi[0].off, s16(len - 2));
	EXPECT_EQ(prog->insnsi[1].code, u8(BPF_JMP | BPF_EXIT));
	EXPECT_EQ(prog->insnsi[2].code, u8(BPF_JMP | BPF_EXIT));
	// One less still fits: the jump reaches 32767.
	ASSERT_EQ(bpf_patch_insn_single(prog, 1, patch, 3), prog);
	EXPECT_EQ(prog->len, len + 2);
	EXPECT_EQ(prog->insnsi[0].off, 32767);
}

// SHA-1 of the instructions, first eight bytes of the digest; the
// immediates of map references (descriptor, and value offset) are left
// out.
OVTEST(bpf_prog, tags_ignore_map_descriptors)
{
	static const struct {
		const char *what;
		struct bpf_insn insns[4];
		u32 len;
		u8 tag[8];
	} cases[] = {
		{"a two-instruction program",
		 {BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()},
		 2,
		 {0xa0, 0x4f, 0x5e, 0xef, 0x06, 0xa7, 0xf5, 0x55}},
		{"map descriptor 3",
		 {BPF_LD_IMM64_RAW(1, BPF_PSEUDO_MAP_FD, 3), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()},
		 4,
		 {0x2c, 0x24, 0xd7, 0xc5, 0x19, 0xa8, 0x68, 0xe3}},
		{"map descriptor 4",
		 {BPF_LD_IMM64_RAW(1, BPF_PSEUDO_MAP_FD, 4), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()},
		 4,
		 {0x2c, 0x24, 0xd7, 0xc5, 0x19, 0xa8, 0x68, 0xe3}},
		{"map value of descriptor 9 at offset 12",
		 {BPF_LD_IMM64_RAW(1, BPF_PSEUDO_MAP_VALUE, 9 | (12ULL << 32)), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()},
		 4,
		 {0xe7, 0x6d, 0xe9, 0xef, 0x2e, 0xb6, 0x63, 0xcb}},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		static_prog<4> p;
		p.set(c.insns, c.len);
		ASSERT_EQ(bpf_prog_calc_tag(&p.prog), 0);
		EXPECT_EQ(memcmp(p.prog.tag, c.tag, 8), 0);
		// The instructions themselves keep their immediates.
		EXPECT_EQ(p.insns[0].imm, c.insns[0].imm);
	}
}

OVTEST(bpf_prog, program_arrays)
{
	static_prog<1> a, b, c;
	struct bpf_prog *pa = &a.prog, *pb = &b.prog, *pc = &c.prog;
	struct bpf_prog_array *arr = nullptr, *next = nullptr;
	ASSERT_EQ(bpf_prog_array_copy(nullptr, nullptr, pa, &arr), 0);
	ASSERT_EQ(bpf_prog_array_copy(arr, nullptr, pb, &next), 0);
	bpf_prog_array_free(arr);
	arr = next;
	EXPECT_EQ(bpf_prog_array_length(arr), 2);
	EXPECT_EQ(bpf_prog_array_copy(arr, nullptr, pa, &next), -EEXIST);
	EXPECT_EQ(bpf_prog_array_copy(arr, pc, nullptr, &next), -ENOENT);
	EXPECT_EQ(bpf_prog_array_update_at(arr, -1, pc), -EINVAL);
	EXPECT_EQ(bpf_prog_array_update_at(arr, 2, pc), -ENOENT);
	// Removed programs count as absent, and indexes skip them.
	bpf_prog_array_delete_safe(arr, pa);
	EXPECT_EQ(bpf_prog_array_length(arr), 1);
	EXPECT_FALSE(bpf_prog_array_is_empty(arr));
	EXPECT_EQ(bpf_prog_array_update_at(arr, 0, pc), 0);
	EXPECT_EQ(arr->items[1].prog, pc);
	EXPECT_EQ(bpf_prog_array_delete_safe_at(arr, 0), 0);
	EXPECT_EQ(bpf_prog_array_length(arr), 0);
	EXPECT_TRUE(bpf_prog_array_is_empty(arr));
	u32 cnt = 9;
	EXPECT_EQ(bpf_prog_array_copy_info(arr, nullptr, 4, &cnt), 0);
	EXPECT_EQ(cnt, 0u);
	// Copying an array of dummies with nothing to add gives none.
	next = arr;
	EXPECT_EQ(bpf_prog_array_copy(arr, nullptr, nullptr, &next), 0);
	EXPECT_EQ(next, nullptr);
	bpf_prog_array_free(arr);
	// An empty array is the shared one, never freed.
	struct bpf_prog_array *empty = bpf_prog_array_alloc(0, GFP_KERNEL);
	EXPECT_EQ(empty, bpf_prog_array_alloc(0, GFP_KERNEL));
	EXPECT_TRUE(bpf_prog_array_is_empty(empty));
	bpf_prog_array_free(empty);
}

// Runs are counted only while the statistics switch is held.
OVTEST(bpf_prog, run_statistics)
{
	static_prog<2> p;
	struct bpf_prog_aux aux = {};
	aux.stats = alloc_percpu(struct bpf_prog_stats);
	ASSERT_TRUE(aux.stats);
	p.prog.aux = &aux;
	p.insns[0] = BPF_MOV64_IMM(0, 3);
	p.insns[1] = BPF_EXIT_INSN();
	p.prog.len = 2;
	p.prog.bpf_func = bpf_prog_entry(0);
	// Another program without a record of its own.
	static_prog<2> bare;
	bare.insns[0] = BPF_MOV64_IMM(0, 4);
	bare.insns[1] = BPF_EXIT_INSN();
	bare.prog.bpf_func = bpf_prog_entry(0);

	EXPECT_EQ(bpf_prog_run(&p.prog, nullptr), 3u);
	bpf_stats_enabled_key++;
	EXPECT_EQ(bpf_prog_run(&p.prog, nullptr), 3u);
	EXPECT_EQ(bpf_prog_run(&p.prog, nullptr), 3u);
	EXPECT_EQ(bpf_prog_run(&bare.prog, nullptr), 4u);
	bpf_stats_enabled_key--;
	EXPECT_EQ(bpf_prog_run(&p.prog, nullptr), 3u);
	struct bpf_prog_stats stats;
	bpf_prog_get_stats(&p.prog, &stats);
	EXPECT_EQ(stats.cnt, 2ULL);
	free_percpu(aux.stats);
}
