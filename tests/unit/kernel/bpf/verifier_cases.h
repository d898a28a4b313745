// What the verifier's test tables share: maps a program names by a
// small number, a case checked as root and as a user, and running what
// the verifier accepted with the test type's context.
#pragma once

#include "bpf_fixture.h"
#include "bpf_maps.h"

#include <ovrin/printk.h>
#include <ovrin/sprintf.h>

namespace bpftest {

constexpr bool both[] = {true, false};

// Map references in the tables below: the immediate names which map.
enum { MAP_RW = 0, MAP_RO = 1, MAP_PROGS = 2, MAP_ODD = 3 };
#define MAP_VALUE(DST, WHICH, OFF) BPF_LD_IMM64_RAW(DST, BPF_PSEUDO_MAP_VALUE, (u64(OFF) << 32) | (WHICH))

// Two one-element arrays of 16 bytes: one the program may write, one it
// may only read; and one of 12, whose last aligned double word runs past
// its end.
struct value_maps {
	map_fd rw{BPF_MAP_TYPE_ARRAY, 16, 1};
	map_fd ro{BPF_MAP_TYPE_ARRAY, 16, 1, BPF_F_RDONLY_PROG};
	map_fd progs{BPF_MAP_TYPE_PROG_ARRAY, 4, 2};
	map_fd odd{BPF_MAP_TYPE_ARRAY, 12, 1};

	void bind(struct bpf_insn *insns, u32 len) const
	{
		for (u32 i = 0; i + 1 < len; i++) {
			if (insns[i].code != (BPF_LD | BPF_IMM | BPF_DW))
				continue;
			if (insns[i].src_reg == BPF_PSEUDO_MAP_VALUE || insns[i].src_reg == BPF_PSEUDO_MAP_FD)
				insns[i].imm = insns[i].imm == MAP_RO	   ? ro.fd
					       : insns[i].imm == MAP_PROGS ? progs.fd
					       : insns[i].imm == MAP_ODD   ? odd.fd
									   : rw.fd;
			i++;
		}
	}
};

struct access_case {
	const char *what;
	struct bpf_insn insns[16];
	u32 len;
	// Privileged, then unprivileged: the result and a line of the log.
	int ret_priv;
	const char *msg_priv;
	int ret_unpriv;
	const char *msg_unpriv;
};

// Checks each program as root and as a user without capabilities.
template <size_t N>
void check_cases(struct ovtest *t, const access_case (&cases)[N])
{
	value_maps maps;
	static char what[128];
	for (const auto &c : cases) {
		struct bpf_insn insns[16];
		memcpy(insns, c.insns, sizeof(insns));
		maps.bind(insns, c.len);
		for (bool priv : both) {
			snprintf(what, sizeof(what), "%s (%s)", c.what, priv ? "privileged" : "unprivileged");
			t->context = what;
			int ret = priv ? c.ret_priv : c.ret_unpriv;
			const char *msg = priv ? c.msg_priv : c.msg_unpriv;
			if (priv) {
				checked p(insns, c.len);
				EXPECT_EQ(p.ret, ret);
				EXPECT_TRUE(p.logged(msg));
				if (p.ret != ret || !p.logged(msg))
					printk("%s\n", p.log);
			} else {
				unprivileged u;
				checked p(insns, c.len);
				EXPECT_EQ(p.ret, ret);
				EXPECT_TRUE(p.logged(msg));
				if (p.ret != ret || !p.logged(msg))
					printk("%s\n", p.log);
			}
		}
	}
}

// An accepted program run by the interpreter on a context.
inline u32 run(const checked &p, const fake_ctx *ctx)
{
	return bpf_prog_entry(p.prog->aux->stack_depth)(ctx, p.prog->insnsi);
}

} // namespace bpftest
