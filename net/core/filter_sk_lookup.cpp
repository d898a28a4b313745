// Socket-lookup programs as the TCP and UDP look-ups run them: the
// namespace's programs in attach order over one look-up's addresses and
// ports, whose verdicts and selections fold into one answer.
#include <ovrin/bpf.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/in6.h>
#include <uapi/ovrin/in.h>
#include <ovrin/net_namespace.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sock.h>

namespace {

// A pass that selects a socket replaces the selection made so far; a
// drop counts only when no program selects one.  *psk: the selection,
// none (the tables decide) or -ECONNREFUSED; the result: whether the
// selection must not be swapped for a member of its reuseport group.
bool run_lookup_programs(struct net *net, struct bpf_sk_lookup_kern *ctx, struct sock **psk)
{
	*psk = nullptr;
	struct bpf_prog_array *array = READ_ONCE(net->bpf.run_array[NETNS_BPF_SK_LOOKUP]);
	if (!array)
		return false;
	struct sock *selected = nullptr;
	bool no_reuseport = false, all_pass = true;
	for (struct bpf_prog_array_item *item = array->items; item->prog; item++) {
		const struct bpf_prog *prog = READ_ONCE(item->prog);
		// A program detached in place leaves a stand-in that runs nothing.
		if (prog == &dummy_bpf_prog)
			continue;
		ctx->selected_sk = selected;
		ctx->no_reuseport = no_reuseport;
		u32 verdict = bpf_prog_run(prog, ctx);
		if (verdict == SK_PASS && ctx->selected_sk) {
			selected = ctx->selected_sk;
			no_reuseport = ctx->no_reuseport;
		} else if (verdict != SK_PASS) {
			all_pass = false;
		}
	}
	if (!all_pass && !selected) {
		*psk = static_cast<struct sock *>(ERR_PTR(-ECONNREFUSED));
		return false;
	}
	*psk = selected;
	return no_reuseport;
}

} // namespace

extern "C" {

bool bpf_sk_lookup_run_v4(struct net *net, int protocol, __be32 saddr, __be16 sport, __be32 daddr, u16 dport,
			  struct sock **psk)
{
	struct bpf_sk_lookup_kern ctx = {
		.family = AF_INET,
		.protocol = u16(protocol),
		.sport = sport,
		.dport = dport,
		.v4 = {.saddr = saddr, .daddr = daddr},
		.v6 = {},
		.selected_sk = nullptr,
		.no_reuseport = false,
	};
	return run_lookup_programs(net, &ctx, psk);
}

bool bpf_sk_lookup_run_v6(struct net *net, int protocol, const struct in6_addr *saddr, __be16 sport,
			  const struct in6_addr *daddr, u16 dport, struct sock **psk)
{
	struct bpf_sk_lookup_kern ctx = {
		.family = AF_INET6,
		.protocol = u16(protocol),
		.sport = sport,
		.dport = dport,
		.v4 = {},
		.v6 = {.saddr = saddr->s6_addr32, .daddr = daddr->s6_addr32},
		.selected_sk = nullptr,
		.no_reuseport = false,
	};
	return run_lookup_programs(net, &ctx, psk);
}

} // extern "C"
