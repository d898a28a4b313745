// Test runs of socket-lookup programs that pick a socket: one in a
// reuseport group may be chosen only when the program skips the group's
// own selection, which a test run cannot carry out.  No map a verified
// program could take a socket from exists yet, so the program is built
// here around the socket's address.
#include "ovtest.h"
#include "../ipv4/tcp_fixture.h"

#include <ovrin/bpf.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/string.h>
#include <uapi/ovrin/bpf_ctx.h>
#include <uapi/ovrin/in.h>
#include <uapi/ovrin/socket.h>

namespace {

// r2 = sk; r3 = flags; bpf_sk_lookup_assign(ctx, sk, flags); return SK_PASS.
struct bpf_prog *assigning_prog(struct sock *sk, u32 flags)
{
	const struct bpf_insn insns[] = {
		BPF_LD_IMM64(BPF_REG_2, reinterpret_cast<unsigned long>(sk)),
		BPF_MOV64_IMM(BPF_REG_3, s32(flags)),
		BPF_EMIT_CALL(bpf_sk_lookup_assign),
		BPF_MOV64_IMM(BPF_REG_0, SK_PASS),
		BPF_EXIT_INSN(),
	};
	struct bpf_prog *prog = bpf_prog_alloc(bpf_prog_size(ARRAY_SIZE(insns)), 0);
	if (!prog)
		return nullptr;
	prog->type = BPF_PROG_TYPE_SK_LOOKUP;
	prog->len = ARRAY_SIZE(insns);
	memcpy(prog->insnsi, insns, sizeof insns);
	prog->bpf_func = bpf_prog_entry(0);
	return prog;
}

} // namespace

OVTEST(bpf_test_run, lookup_picks_a_socket)
{
	using namespace ipv4test;
	using namespace tcptest;
	tcp_fixture f;
	tsock plain(f.net()), reuse(f.net());
	ASSERT_EQ(plain.bind(LOCAL, 8080), 0);
	ASSERT_EQ(kernel_listen(plain.sock, 4), 0);
	reuse.sk()->sk_reuseport = 1;
	ASSERT_EQ(reuse.bind(LOCAL, 8081), 0);
	ASSERT_EQ(kernel_listen(reuse.sock, 4), 0);
	ASSERT_TRUE(reuse.sk()->sk_reuseport_cb);
	const struct {
		const char *what;
		struct sock *sk;
		u32 flags;
		int result;
	} cases[] = {
		{"a socket of a reuseport group", reuse.sk(), 0, -EOPNOTSUPP},
		{"the group's selection skipped", reuse.sk(), u32(BPF_SK_LOOKUP_F_NO_REUSEPORT), 0},
		{"a socket of no group", plain.sk(), 0, 0},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		struct bpf_prog *prog = assigning_prog(c.sk, c.flags);
		ASSERT_TRUE(prog);
		struct bpf_sk_lookup ctx = {};
		ctx.family = AF_INET;
		ctx.protocol = IPPROTO_TCP;
		ctx.local_ip4 = LOCAL;
		ctx.local_port = 8080;
		ctx.cookie = 0;
		union bpf_attr attr = {};
		attr.test.ctx_in = reinterpret_cast<unsigned long>(&ctx);
		attr.test.ctx_out = reinterpret_cast<unsigned long>(&ctx);
		attr.test.ctx_size_in = sizeof ctx;
		attr.test.ctx_size_out = sizeof ctx;
		attr.test.retval = 7;
		EXPECT_EQ(bpf_prog_test_run_sk_lookup(prog, &attr, ovtest_user(&attr)), c.result);
		if (!c.result) {
			EXPECT_EQ(attr.test.retval, u32(SK_PASS));
			EXPECT_EQ(ctx.cookie, sock_gen_cookie(c.sk));
		} else {
			EXPECT_EQ(attr.test.retval, 7u);
			EXPECT_EQ(ctx.cookie, 0u);
		}
		__bpf_prog_free(prog);
	}
	t->context = nullptr;
}
