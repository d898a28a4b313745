// Module relocation on sections built by hand: each accepted type's effect
// and the refusals with their messages; calls beyond branch reach through
// the PLT veneers sized before layout (calls to one function sharing an
// entry, the profiling hook on its fixed entry); the init and exit
// section names.
#include "ovtest.h"

#include <asm/module.h>
#include <ovrin/errno.h>
#include <ovrin/module.h>
#include <ovrin/string.h>

namespace {

enum { S_NULL, S_TEXT, S_REL, S_SYMTAB, S_PLT, S_INIT_PLT, S_INIT_TEXT, S_COUNT };
enum { SYM_NONE, SYM_VALUE, SYM_FAR, SYM_MCOUNT, SYM_LOCAL, SYM_COUNT };

const char secstrings[] = "\0.text\0.rel.text\0.symtab\0.plt\0.init.plt\0.init.text";
constexpr u32 NAME_TEXT = 1, NAME_REL = 7, NAME_SYMTAB = 17, NAME_PLT = 25, NAME_INIT_PLT = 30, NAME_INIT_TEXT = 40;
const char strtab[] = "\0value\0far_away\0__gnu_mcount_nc\0local";

// A relocatable module's pieces: a file image holding the relocation
// records (the loader's copy), the text, symbols and PLT sections.
struct fixture {
	struct {
		struct elf32_hdr ehdr;
		struct elf32_rel rels[8];
	} file = {};
	u32 text[64] __aligned(64) = {};
	struct plt_entries plt[2] __aligned(32) = {};
	struct plt_entries init_plt[1] __aligned(32) = {};
	struct elf32_sym syms[SYM_COUNT] = {};
	struct elf32_shdr sh[S_COUNT] = {};
	struct module mod = {};
	unsigned int nrels = 0;

	fixture()
	{
		strscpy(mod.name, "reltest", sizeof mod.name);
		mod.core_layout.base = text;
		mod.core_layout.text_size = sizeof text;
		file.ehdr.e_shnum = S_COUNT;
		sh[S_TEXT] = {NAME_TEXT, 1, SHF_ALLOC | SHF_EXECINSTR, addr(text), 0, sizeof text, 0, 0, 4, 0};
		sh[S_REL] = {NAME_REL, SHT_REL, 0, addr(file.rels),	    offsetof(decltype(file), rels), 0,
			     S_SYMTAB, S_TEXT,	4, sizeof(struct elf32_rel)};
		sh[S_SYMTAB] = {NAME_SYMTAB, SHT_SYMTAB, 0, addr(syms), 0,
				sizeof syms, 0,		 0, 4,		sizeof(struct elf32_sym)};
		sh[S_PLT] = {NAME_PLT, 1, 0, addr(plt), 0, 0, 0, 0, 4, 0};
		sh[S_INIT_PLT] = {NAME_INIT_PLT, 1, 0, addr(init_plt), 0, 0, 0, 0, 4, 0};
		sh[S_INIT_TEXT] = {NAME_INIT_TEXT, 1, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 0, 0, 0, 4, 0};
		syms[SYM_VALUE] = {1, 0x1000, 0, 0, 0, 0};
		syms[SYM_FAR] = {7, addr(text) + (40 << 20), 0, 0, 0, 0};
		syms[SYM_MCOUNT] = {16, addr(reinterpret_cast<void *>(__gnu_mcount_nc)), 0, 0, 0, 0};
		syms[SYM_LOCAL] = {32, addr(text) + 0x80, 0, 0, 0, S_TEXT};
	}
	static u32 addr(const void *p) { return u32(reinterpret_cast<unsigned long>(p)); }
	void rel(unsigned int word, unsigned int sym, unsigned int type)
	{
		file.rels[nrels++] = {word * 4, sym << 8 | type};
		sh[S_REL].sh_size = nrels * sizeof(struct elf32_rel);
	}
	int apply() { return apply_relocate(sh, strtab, S_SYMTAB, S_REL, &mod); }
	int frob() { return module_frob_arch_sections(&file.ehdr, sh, const_cast<char *>(secstrings), &mod); }
};

} // namespace

OVTEST(module_reloc, each_type_and_its_refusals)
{
	const struct {
		const char *row;
		unsigned int sym, type;
		u32 before;
		u32 sym_value; // 0: the symbol's own
		int ret;
		u32 after; // 0: relative to the word's address, see below
		const char *log;
	} rows[] = {
		{"none", SYM_VALUE, R_ARM_NONE, 0x1234, 0, 0, 0x1234, nullptr},
		{"abs32 adds", SYM_VALUE, R_ARM_ABS32, 0x10, 0, 0, 0x1010, nullptr},
		{"target1 as abs32", SYM_VALUE, R_ARM_TARGET1, 0x20, 0, 0, 0x1020, nullptr},
		{"v4bx: bx r3 becomes mov pc, r3", SYM_VALUE, R_ARM_V4BX, 0xe12fff13, 0, 0, 0xe1a0f003, nullptr},
		{"movw takes the low half", SYM_VALUE, R_ARM_MOVW_ABS_NC, 0xe3000000, 0x12345678, 0, 0xe3050678,
		 nullptr},
		{"movt the high half", SYM_VALUE, R_ARM_MOVT_ABS, 0xe3400000, 0x12345678, 0, 0xe3410234, nullptr},
		{"movw with a negative addend", SYM_VALUE, R_ARM_MOVW_ABS_NC, 0xe30f0ffc, 0x1000, 0, 0xe3000ffc,
		 nullptr},
		{"an unknown type", SYM_VALUE, 99, 0, 0, -ENOEXEC, 0, "reltest: unknown relocation: 99"},
		{"a call to Thumb code", SYM_VALUE, R_ARM_CALL, 0xebfffffe, 0x1001, -ENOEXEC, 0xebfffffe,
		 "reltest: section 2 reloc 0 sym 'value': unsupported interworking call (ARM -> Thumb)"},
		{"a symbol index past the table", SYM_COUNT, R_ARM_ABS32, 0, 0, -ENOEXEC, 0,
		 "reltest: section 2 reloc 0: bad relocation sym offset"},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		fixture f;
		if (r.sym_value)
			f.syms[SYM_VALUE].st_value = r.sym_value;
		f.text[5] = r.before;
		f.rel(5, r.sym, r.type);
		ovtest_capture_start();
		int ret = f.apply();
		ovtest_capture_stop();
		EXPECT_EQ(ret, r.ret);
		EXPECT_EQ(f.text[5], r.after ? r.after : r.before);
		if (r.log)
			EXPECT_LOGGED(r.log);
	}
}

OVTEST(module_reloc, place_relative_forms)
{
	fixture f;
	u32 loc = fixture::addr(&f.text[3]);
	// A call 4 KiB on: the immediate's -8 and the distance.
	f.syms[SYM_VALUE].st_value = loc + 0x1000;
	f.text[3] = 0xebfffffe;
	f.rel(3, SYM_VALUE, R_ARM_CALL);
	// An unwind index word: bit 31 kept.
	f.text[4] = 0x80000000;
	f.rel(4, SYM_LOCAL, R_ARM_PREL31);
	EXPECT_EQ(f.apply(), 0);
	EXPECT_EQ(f.text[3], 0xeb0003feu);
	EXPECT_EQ(f.text[4], 0x80000000u | (fixture::addr(f.text) + 0x80 - fixture::addr(&f.text[4])));

	// A place-relative word cannot reach 1 GiB.
	fixture g;
	g.syms[SYM_VALUE].st_value = fixture::addr(&g.text[2]) + 0x40000000;
	g.rel(2, SYM_VALUE, R_ARM_PREL31);
	ovtest_capture_start();
	EXPECT_EQ(g.apply(), -ENOEXEC);
	ovtest_capture_stop();
	EXPECT_LOGGED("reltest: section 2 reloc 0 sym 'value': relocation 42 out of range");
}

OVTEST(module_reloc, the_last_word_of_the_section_and_no_further)
{
	const struct {
		unsigned int offset;
		int ret;
	} rows[] = {{sizeof(fixture::text) - 4, 0}, {sizeof(fixture::text) - 3, -ENOEXEC}};
	for (const auto &r : rows) {
		fixture f;
		f.file.rels[0] = {r.offset, SYM_VALUE << 8 | R_ARM_NONE};
		f.sh[S_REL].sh_size = sizeof(struct elf32_rel);
		ovtest_capture_start();
		EXPECT_EQ(f.apply(), r.ret);
		ovtest_capture_stop();
		if (r.ret)
			EXPECT_LOGGED("reltest: section 2 reloc 0 sym 'value': out of bounds relocation, offset 253 "
				      "size 256");
	}
}

OVTEST(module_reloc, far_calls_through_shared_veneers)
{
	fixture f;
	// Two calls to a function 40 MiB away, one to the profiling hook, one
	// within the section; the records out of order, as a compiler leaves
	// them.
	f.text[10] = f.text[20] = f.text[30] = f.text[40] = 0xebfffffe;
	f.rel(20, SYM_FAR, R_ARM_CALL);
	f.rel(30, SYM_MCOUNT, R_ARM_CALL);
	f.rel(10, SYM_FAR, R_ARM_CALL);
	f.rel(40, SYM_LOCAL, R_ARM_CALL);
	ASSERT_EQ(f.frob(), 0);
	// Two fixed entries, one for the far function, one for the hook:
	// room for four, rounded to a group of eight.
	EXPECT_EQ(f.sh[S_PLT].sh_size, 64u);
	EXPECT_EQ(f.sh[S_PLT].sh_type, u32(SHT_NOBITS));
	EXPECT_EQ(f.sh[S_PLT].sh_flags, u32(SHF_ALLOC | SHF_EXECINSTR));
	EXPECT_EQ(f.sh[S_INIT_PLT].sh_size, 64u);

	ASSERT_EQ(f.apply(), 0);
	auto target = [&](unsigned int word) {
		s32 off = s32(f.text[word] << 8) >> 6;
		return fixture::addr(&f.text[word]) + 8 + u32(off);
	};
	for (u32 ldr : f.plt[0].ldr)
		EXPECT_EQ(ldr, u32(PLT_ENT_LDR));
	EXPECT_EQ(f.plt[0].lit[0], fixture::addr(reinterpret_cast<void *>(ftrace_caller)));
	EXPECT_EQ(f.plt[0].lit[1], fixture::addr(reinterpret_cast<void *>(__gnu_mcount_nc)));
	// The hook's call lands on its fixed entry, if it is out of reach at
	// all; both far calls on the one entry after the fixed ones.
	EXPECT_EQ(f.mod.arch.core.plt_count, 3);
	EXPECT_EQ(f.plt[0].lit[2], fixture::addr(f.text) + (40 << 20));
	EXPECT_EQ(target(10), fixture::addr(&f.plt[0].ldr[2]));
	EXPECT_EQ(target(20), fixture::addr(&f.plt[0].ldr[2]));
	u32 hook = target(30);
	EXPECT_TRUE(hook == fixture::addr(&f.plt[0].ldr[1]) ||
		    hook == fixture::addr(reinterpret_cast<void *>(__gnu_mcount_nc)));
	EXPECT_EQ(target(40), fixture::addr(f.text) + 0x80);
	// Asked for by target, the hook is always its fixed entry, and takes
	// no new one.
	EXPECT_EQ(get_module_plt(&f.mod, fixture::addr(&f.text[7]),
				 fixture::addr(reinterpret_cast<void *>(__gnu_mcount_nc))),
		  fixture::addr(&f.plt[0].ldr[1]));
	EXPECT_EQ(f.mod.arch.core.plt_count, 3);
}

OVTEST(module_reloc, sections_the_loader_must_have)
{
	fixture f;
	f.sh[S_PLT].sh_name = NAME_TEXT; // no ".plt" any more
	ovtest_capture_start();
	EXPECT_EQ(f.frob(), -ENOEXEC);
	ovtest_capture_stop();
	EXPECT_LOGGED("reltest: module PLT section(s) missing");
	fixture g;
	g.sh[S_SYMTAB].sh_type = 1;
	ovtest_capture_start();
	EXPECT_EQ(g.frob(), -ENOEXEC);
	ovtest_capture_stop();
	EXPECT_LOGGED("reltest: module symtab section missing");
}

OVTEST(module_reloc, init_and_exit_sections_by_name)
{
	const struct {
		const char *name;
		bool init, exit;
	} rows[] = {
		{".init.text", true, false},
		{".init.data", true, false},
		{".ARM.exidx.init.text", true, false},
		{".ARM.extab.init.text", true, false},
		{".exit.text", false, true},
		{".ARM.exidx.exit.text", false, true},
		{".text", false, false},
		{".ARM.exidx", false, false},
		{".initial", true, false},
	};
	for (const auto &r : rows) {
		t->context = r.name;
		EXPECT_EQ(module_init_section(r.name), r.init);
		EXPECT_EQ(module_exit_section(r.name), r.exit);
	}
}
