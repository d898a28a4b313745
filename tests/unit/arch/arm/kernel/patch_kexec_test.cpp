// Code patching and kexec: branches encoded at the edges of their reach
// (and the one warning for the first out of reach), instructions patched
// into code that then runs, jump-label sites; the checks of a kexec
// image's segments and its boot data; the relocation routine run on a
// page list built by hand with the MMU off.
#include "../../../mm/mm_env.h"
#include "kexec_entry.h"
#include "ovtest.h"

#include <asm/cacheflush.h>
#include <asm/insn.h>
#include <asm/kexec.h>
#include <ovrin/errno.h>
#include <ovrin/jump_label.h>
#include <ovrin/kexec.h>
#include <ovrin/string.h>

OVTEST(patch, branch_reach_with_one_warning)
{
	const unsigned long pc = 0xc0100000;
	const struct {
		const char *row;
		unsigned long addr;
		bool link;
		unsigned long want;
	} rows[] = {
		{"to the next word", pc + 4, false, 0xeaffffff},
		{"the farthest forward", pc + 8 + 0x1fffffc, false, 0xea7fffff},
		{"the farthest back", pc + 8 - 0x2000000, false, 0xea800000},
		{"with link", pc + 8 + 0x100, true, 0xeb000040},
		{"one word too far forward", pc + 8 + 0x2000000, false, 0},
		{"one word too far back", pc + 8 - 0x2000004, true, 0},
	};
	unsigned int refusals = 0;
	for (const auto &r : rows) {
		t->context = r.row;
		ovtest_capture_start();
		EXPECT_EQ(__arm_gen_branch(pc, r.addr, r.link, true), r.want);
		ovtest_capture_stop();
		// Only the first refusal warns.
		bool warned = ovtest_captured_contains("WARNING:");
		EXPECT_EQ(warned, !r.want && refusals++ == 0);
		if (warned)
			EXPECT_LOGGED("arch/arm/kernel/insn");
	}
}

namespace {

// A function in data: mov r0, #5; mov r0, #1 (the site); bx lr; then
// mov r0, #7; bx lr.
u32 patched_fn[5] __aligned(8) = {0xe3a00005, 0xe3a00001, 0xe12fff1e, 0xe3a00007, 0xe12fff1e};

int call_patched()
{
	return reinterpret_cast<int (*)()>(patched_fn)();
}

} // namespace

OVTEST(patch, patched_code_runs_the_new_instruction)
{
	unsigned long code = reinterpret_cast<unsigned long>(patched_fn);
	cpu_cache.coherent_kern_range(code, code + sizeof patched_fn);
	EXPECT_EQ(call_patched(), 1);
	patch_text(&patched_fn[1], 0xe3a00002); // mov r0, #2
	EXPECT_EQ(call_patched(), 2);

	// A jump-label site: a branch over the return, or nothing.
	struct jump_entry site = {u32(code) + 4, u32(code) + 12, 0};
	arch_jump_label_transform(&site, JUMP_LABEL_JMP);
	EXPECT_EQ(patched_fn[1], 0xea000000u);
	EXPECT_EQ(call_patched(), 7);
	arch_jump_label_transform_static(&site, JUMP_LABEL_NOP);
	EXPECT_EQ(patched_fn[1], ARM_NOP_INSN);
	EXPECT_EQ(call_patched(), 5);
	patch_text(&patched_fn[1], 0xe3a00001);
	EXPECT_EQ(call_patched(), 1);
}

OVTEST(kexec, prepare_checks_segments_and_finds_the_boot_data)
{
	mmtest::env();
	mmtest::ram_in_boot_map ram;
	static u8 kernel_buf[16] = {0x01, 0x02, 0x03, 0x04};
	static u8 dtb_buf[16] = {0xd0, 0x0d, 0xfe, 0xed};
	const unsigned long entry = 0x00008000;
	const struct {
		const char *row;
		unsigned int n;
		struct kexec_segment seg[2];
		int ret;
		u32 r2;
	} rows[] = {
		{"a kernel alone: the tag list below it",
		 1,
		 {{ovtest_user(kernel_buf), 16, 0x00008000, 0x100000}},
		 0,
		 0x00001000},
		{"a device tree after it",
		 2,
		 {{ovtest_user(kernel_buf), 16, 0x00008000, 0x100000}, {ovtest_user(dtb_buf), 16, 0x02000000, 0x1000}},
		 0,
		 0x02000000},
		{"a segment outside memory",
		 2,
		 {{ovtest_user(kernel_buf), 16, 0x00008000, 0x100000}, {ovtest_user(dtb_buf), 16, 0xe0000000, 0x1000}},
		 -EINVAL,
		 0},
		{"a segment running off the end of memory",
		 1,
		 {{ovtest_user(kernel_buf), 16, mmtest::RAM_SIZE - 0x1000, 0x2000}},
		 -EINVAL,
		 0},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		struct kimage image = {};
		image.start = entry;
		image.nr_segments = r.n;
		for (unsigned int i = 0; i < r.n; i++)
			image.segment[i] = r.seg[i];
		EXPECT_EQ(machine_kexec_prepare(&image), r.ret);
		if (!r.ret)
			EXPECT_EQ(image.arch.kernel_r2, r.r2);
	}
}

namespace {

constexpr unsigned long PAGE = 4096;
u8 src[3][PAGE] __aligned(PAGE);
u8 dst[3][PAGE] __aligned(PAGE);
unsigned long list1[PAGE / sizeof(unsigned long)] __aligned(PAGE);
unsigned long list2[PAGE / sizeof(unsigned long)] __aligned(PAGE);
// The copy of the routine, its data right after it.
u32 control[64] __aligned(8);

unsigned long a(const void *p)
{
	return reinterpret_cast<unsigned long>(p);
}

void run_copy(unsigned long indirection)
{
	if (relocate_new_kernel_size + sizeof(struct kexec_relocate_data) > sizeof control)
		return;
	memcpy(control, reinterpret_cast<const void *>(relocate_new_kernel), relocate_new_kernel_size);
	auto *data = reinterpret_cast<struct kexec_relocate_data *>(reinterpret_cast<u8 *>(control) +
								    relocate_new_kernel_size);
	*data = {a(reinterpret_cast<const void *>(kexec_test_entry)), indirection, 0x69d, 0x00800100};
	cpu_cache.coherent_kern_range(a(control), a(control) + sizeof control);
	memset(kexec_test_regs, 0xff, 3 * sizeof(unsigned long));
	kexec_test_call(control);
}

} // namespace

OVTEST(kexec, relocation_follows_the_list_and_enters_the_new_kernel)
{
	EXPECT_EQ(relocate_new_kernel_size, 0x80u);
	for (int i = 0; i < 3; i++)
		memset(src[i], 0x11 * (i + 1), PAGE);
	memset(dst, 0x5a, sizeof dst);
	// First list: where to, one page, a word with no flags, on to the
	// second; there: one page, done, then a page that must not be copied.
	list1[0] = a(dst) | IND_DESTINATION;
	list1[1] = a(src[0]) | IND_SOURCE;
	list1[2] = 0;
	list1[3] = a(list2) | IND_INDIRECTION;
	list2[0] = a(src[1]) | IND_SOURCE;
	list2[1] = IND_DONE;
	list2[2] = a(src[2]) | IND_SOURCE;
	run_copy(a(list1));
	EXPECT_EQ(memcmp(dst[0], src[0], PAGE), 0);
	EXPECT_EQ(memcmp(dst[1], src[1], PAGE), 0);
	EXPECT_EQ(dst[2][0], 0x5a);
	EXPECT_EQ(dst[2][PAGE - 1], 0x5a);
	// The boot loader's registers.
	EXPECT_EQ(kexec_test_regs[0], 0ul);
	EXPECT_EQ(kexec_test_regs[1], 0x69dul);
	EXPECT_EQ(kexec_test_regs[2], 0x00800100ul);

	// No list (a crash kernel already in place): straight in.
	memset(dst, 0x5a, sizeof dst);
	run_copy(0);
	EXPECT_EQ(dst[0][0], 0x5a);
	EXPECT_EQ(kexec_test_regs[0], 0ul);
	EXPECT_EQ(kexec_test_regs[1], 0x69dul);
}
