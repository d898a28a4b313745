// Test runs of networking programs: the bpf() command that runs a loaded
// program on a packet, frame, flow or lookup the caller supplies, a number
// of times, and hands back its result, the mean run time and what the
// program left in the data and the context.
#include <ovrin/bpf.h>
#include <ovrin/errno.h>
#include <ovrin/etherdevice.h>
#include <ovrin/filter.h>
#include <ovrin/flow_dissector.h>
#include <ovrin/init.h>
#include <ovrin/ip.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/nsproxy.h>
#include <ovrin/pkt_sched.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/skbuff.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include <ovrin/trace_bpf_test_run.h>
#include <ovrin/uaccess.h>
#include <ovrin/xdp.h>
#include <uapi/ovrin/bpf_ctx.h>

namespace {

// The protocol of the sockets test runs hand their packets: plain
// sockets, nothing behind them.
struct proto bpf_dummy_proto;
BSS_INIT_FIELD(bpf_dummy_proto_size, bpf_dummy_proto.obj_size, sizeof(struct sock));

#define offsetofend(type, field) (offsetof(type, field) + sizeof(static_cast<type *>(nullptr)->field))

// Packet data sits behind the buffer pad and the IP alignment, and leaves
// room for the shared info (a cache-line multiple) behind it.
constexpr u32 SKB_HEADROOM = 34, SKB_TAILROOM = 256;
constexpr u32 XDP_ROOM = 256, XDP_FRAME = 4096, XDP_MAX = XDP_FRAME - 2 * XDP_ROOM;

struct bpf_test_timer {
	u64 time_start;
	u64 time_spent;
	u32 i;
};

void timer_enter(struct bpf_test_timer *t)
{
	rcu_read_lock();
	t->time_start = ktime_get_ns();
}

void timer_leave(struct bpf_test_timer *t)
{
	t->time_start = 0;
	rcu_read_unlock();
}

// After a run: true to run again; false with err and duration set when
// the runs are done or a signal cut them short.
bool timer_continue(struct bpf_test_timer *t, u32 repeat, int *err, u32 *duration)
{
	if (++t->i >= repeat) {
		t->time_spent += ktime_get_ns() - t->time_start;
		u64 mean = t->time_spent / t->i;
		*duration = mean > 0xffffffffu ? 0xffffffffu : u32(mean);
		*err = 0;
		t->i = 0;
		return false;
	}
	if (signal_pending(current)) {
		*err = -EINTR;
		t->i = 0;
		return false;
	}
	if (need_resched()) {
		t->time_spent += ktime_get_ns() - t->time_start;
		timer_leave(t);
		cond_resched();
		timer_enter(t);
	}
	return true;
}

// Runs run() repeat times (0 counting as 1); the last result in *retval.
template <typename F>
int test_run(u32 repeat, u32 *retval, u32 *duration, F run)
{
	struct bpf_test_timer t = {};
	int err = 0;
	if (!repeat)
		repeat = 1;
	timer_enter(&t);
	do
		*retval = run();
	while (timer_continue(&t, repeat, &err, duration));
	timer_leave(&t);
	return err;
}

// The caller's input data behind headroom bytes, in a zeroed buffer that
// leaves tailroom bytes behind size.
void *test_init(const union bpf_attr *kattr, u32 size, u32 headroom, u32 tailroom)
{
	user_ptr<const void> data_in(kattr->test.data_in);
	if (size < ETH_HLEN || size > PAGE_SIZE - headroom - tailroom)
		return ERR_PTR(-EINVAL);
	if (kattr->test.data_size_in > size)
		return ERR_PTR(-EMSGSIZE);
	u8 *data = static_cast<u8 *>(kzalloc(headroom + ((size + 31) & ~31u) + tailroom, GFP_USER));
	if (!data)
		return ERR_PTR(-ENOMEM);
	if (copy_from_user(data + headroom, data_in, kattr->test.data_size_in)) {
		kfree(data);
		return ERR_PTR(-EFAULT);
	}
	return data;
}

// The caller's context, max_size bytes; nullptr when none goes in or out.
void *ctx_init(const union bpf_attr *kattr, u32 max_size)
{
	user_ptr<const void> ctx_in(kattr->test.ctx_in);
	if (!kattr->test.ctx_in && !kattr->test.ctx_out)
		return nullptr;
	void *ctx = kzalloc(max_size, GFP_USER);
	if (!ctx)
		return ERR_PTR(-ENOMEM);
	if (kattr->test.ctx_in) {
		u32 size = kattr->test.ctx_size_in;
		int err = bpf_check_uarg_tail_zero(ctx_in, max_size, size);
		if (!err && copy_from_user(ctx, ctx_in, size < max_size ? size : max_size))
			err = -EFAULT;
		if (err) {
			kfree(ctx);
			return ERR_PTR(err);
		}
	}
	return ctx;
}

int ctx_finish(const union bpf_attr *kattr, user_ptr<union bpf_attr> uattr, const void *ctx, u32 size)
{
	if (!ctx || !kattr->test.ctx_out)
		return 0;
	u32 copy = size < kattr->test.ctx_size_out ? size : kattr->test.ctx_size_out;
	if (copy_to_user(user_ptr<void>(kattr->test.ctx_out), ctx, copy) ||
	    copy_to_user(user_member(uattr, test.ctx_size_out), &size, sizeof(size)))
		return -EFAULT;
	return copy < size ? -ENOSPC : 0;
}

int test_finish_inner(const union bpf_attr *kattr, user_ptr<union bpf_attr> uattr, const void *data, u32 size,
		      u32 retval, u32 duration)
{
	int err = 0;
	u32 copy = size;
	if (kattr->test.data_size_out && copy > kattr->test.data_size_out) {
		copy = kattr->test.data_size_out;
		err = -ENOSPC;
	}
	if (data && kattr->test.data_out && copy_to_user(user_ptr<void>(kattr->test.data_out), data, copy))
		return -EFAULT;
	if (copy_to_user(user_member(uattr, test.data_size_out), &size, sizeof(size)) ||
	    copy_to_user(user_member(uattr, test.retval), &retval, sizeof(retval)) ||
	    copy_to_user(user_member(uattr, test.duration), &duration, sizeof(duration)))
		return -EFAULT;
	return err;
}

int test_finish(const union bpf_attr *kattr, user_ptr<union bpf_attr> uattr, const void *data, u32 size, u32 retval,
		u32 duration)
{
	int err = test_finish_inner(kattr, uattr, data, size, retval, duration);
	trace_bpf_test_finish(&err);
	return err;
}

bool range_is_zero(const void *buf, size_t from, size_t to)
{
	return !memchr_inv(static_cast<const u8 *>(buf) + from, 0, to - from);
}

// Copies the settable fields of the caller's __sk_buff into the packet.
int convert___skb_to_skb(struct sk_buff *skb, const struct __sk_buff *ctx)
{
	if (!ctx)
		return 0;
	// Every byte but the settable fields must be zero.
	constexpr struct {
		u8 from, to;
	} gaps[] = {
		{0, offsetof(struct __sk_buff, mark)},
		{offsetofend(struct __sk_buff, mark), offsetof(struct __sk_buff, priority)},
		{offsetofend(struct __sk_buff, priority), offsetof(struct __sk_buff, ingress_ifindex)},
		{offsetofend(struct __sk_buff, ifindex), offsetof(struct __sk_buff, cb)},
		{offsetofend(struct __sk_buff, cb), offsetof(struct __sk_buff, tstamp)},
		{offsetofend(struct __sk_buff, gso_segs), offsetof(struct __sk_buff, gso_size)},
		{offsetofend(struct __sk_buff, gso_size), sizeof(struct __sk_buff)},
	};
	for (const auto &g : gaps)
		if (!range_is_zero(ctx, g.from, g.to))
			return -EINVAL;
	if (ctx->ingress_ifindex)
		return -EINVAL;
	if (ctx->wire_len && (ctx->wire_len < skb->len || ctx->wire_len > 65536))
		return -EINVAL;
	if (ctx->gso_segs > 65535)
		return -EINVAL;
	auto *cb = reinterpret_cast<struct qdisc_skb_cb *>(skb->cb);
	skb->mark = ctx->mark;
	skb->priority = ctx->priority;
	skb->tstamp = ctx->tstamp;
	memcpy(cb->data, ctx->cb, sizeof(ctx->cb));
	cb->pkt_len = ctx->wire_len ? ctx->wire_len : skb->len;
	skb_shinfo(skb)->gso_segs = u16(ctx->gso_segs);
	skb_shinfo(skb)->gso_size = u16(ctx->gso_size);
	return 0;
}

void convert_skb_to___skb(const struct sk_buff *skb, struct __sk_buff *ctx)
{
	if (!ctx)
		return;
	auto *cb = reinterpret_cast<const struct qdisc_skb_cb *>(skb->cb);
	ctx->mark = skb->mark;
	ctx->priority = skb->priority;
	ctx->ifindex = u32(skb->dev->ifindex);
	ctx->tstamp = u64(skb->tstamp);
	memcpy(ctx->cb, cb->data, sizeof(ctx->cb));
	ctx->wire_len = cb->pkt_len;
	ctx->gso_segs = skb_shinfo(skb)->gso_segs;
}

} // namespace

extern "C" {

int bpf_prog_test_run_skb(struct bpf_prog *prog, const union bpf_attr *kattr, user_ptr<union bpf_attr> uattr)
{
	if (kattr->test.flags || kattr->test.cpu)
		return -EINVAL;
	u32 size = kattr->test.data_size_in;
	void *data = test_init(kattr, size, SKB_HEADROOM, SKB_TAILROOM);
	if (IS_ERR(data))
		return int(PTR_ERR(data));
	auto *ctx = static_cast<struct __sk_buff *>(ctx_init(kattr, sizeof(struct __sk_buff)));
	if (IS_ERR(ctx)) {
		kfree(data);
		return int(PTR_ERR(ctx));
	}
	bool is_l2 = false, is_direct = false;
	switch (prog->type) {
	case BPF_PROG_TYPE_SCHED_CLS:
	case BPF_PROG_TYPE_SCHED_ACT:
		is_l2 = true;
		[[fallthrough]];
	case BPF_PROG_TYPE_LWT_IN:
	case BPF_PROG_TYPE_LWT_OUT:
	case BPF_PROG_TYPE_LWT_XMIT:
		is_direct = true;
		break;
	default:
		break;
	}
	struct net *net = current->nsproxy->net_ns;
	struct sock *sk = sk_alloc(net, AF_UNSPEC, GFP_USER, &bpf_dummy_proto, 1);
	if (!sk) {
		kfree(data);
		kfree(ctx);
		return -ENOMEM;
	}
	sock_init_data(nullptr, sk);
	struct sk_buff *skb = build_skb(data, 0);
	if (!skb) {
		kfree(data);
		kfree(ctx);
		sk_free(sk);
		return -ENOMEM;
	}
	skb->sk = sk;
	skb_reserve(skb, int(SKB_HEADROOM));
	__skb_put(skb, size);

	struct net_device *dev = net->loopback_dev;
	u32 retval = 0, duration = 0;
	int ret = 0;
	if (ctx && ctx->ifindex > 1) {
		dev = dev_get_by_index(net, int(ctx->ifindex));
		if (!dev) {
			ret = -ENODEV;
			dev = net->loopback_dev;
			goto out;
		}
	}
	skb->protocol = eth_type_trans(skb, dev);
	skb_reset_network_header(skb);
	if (skb->protocol == htons(ETH_P_IP)) {
		sk->sk_family = AF_INET;
		if (skb_headlen(skb) >= sizeof(struct iphdr)) {
			sk->sk_rcv_saddr = ip_hdr(skb)->saddr;
			sk->sk_daddr = ip_hdr(skb)->daddr;
		}
	}
	if (is_l2)
		__skb_push(skb, ETH_HLEN);
	if (is_direct)
		bpf_compute_data_pointers(skb);
	ret = convert___skb_to_skb(skb, ctx);
	if (ret)
		goto out;
	ret = test_run(kattr->test.repeat, &retval, &duration, [&] { return bpf_prog_run(prog, skb); });
	if (ret)
		goto out;
	if (!is_l2) {
		if (skb_headroom(skb) < ETH_HLEN && pskb_expand_head(skb, 16, 0, GFP_USER)) {
			ret = -ENOMEM;
			goto out;
		}
		memset(__skb_push(skb, ETH_HLEN), 0, ETH_HLEN);
	}
	convert_skb_to___skb(skb, ctx);
	size = skb->len;
	if (skb->data_len) {
		pr_warn_once("bpf: test run left a non-linear packet; only its linear part comes back\n");
		size = skb_headlen(skb);
	}
	ret = test_finish(kattr, uattr, skb->data, size, retval, duration);
	if (!ret)
		ret = ctx_finish(kattr, uattr, ctx, sizeof(struct __sk_buff));
out:
	if (dev != net->loopback_dev)
		dev_put(dev);
	kfree_skb(skb);
	sk_free(sk);
	kfree(ctx);
	return ret;
}

int bpf_prog_test_run_xdp(struct bpf_prog *prog, const union bpf_attr *kattr, user_ptr<union bpf_attr> uattr)
{
	if (prog->expected_attach_type == BPF_XDP_DEVMAP || prog->expected_attach_type == BPF_XDP_CPUMAP)
		return -EINVAL;
	if (kattr->test.ctx_in || kattr->test.ctx_out)
		return -EINVAL;
	u32 size = kattr->test.data_size_in;
	u8 *data = static_cast<u8 *>(test_init(kattr, XDP_MAX, XDP_ROOM, XDP_ROOM));
	if (IS_ERR(data))
		return int(PTR_ERR(data));
	struct xdp_rxq_info rxq = {current->nsproxy->net_ns->loopback_dev, 0};
	struct xdp_buff xdp = {};
	xdp.data_hard_start = data;
	xdp.data = xdp.data_meta = data + XDP_ROOM;
	xdp.data_end = data + XDP_ROOM + size;
	xdp.frame_sz = XDP_FRAME;
	xdp.rxq = &rxq;
	void *orig_data = xdp.data, *orig_end = xdp.data_end;
	u32 retval = 0, duration = 0;
	bpf_prog_change_xdp(nullptr, prog);
	int ret = test_run(kattr->test.repeat, &retval, &duration, [&] { return bpf_prog_run(prog, &xdp); });
	if (!ret) {
		if (xdp.data != orig_data || xdp.data_end != orig_end)
			size = u32(static_cast<u8 *>(xdp.data_end) - static_cast<u8 *>(xdp.data));
		ret = test_finish(kattr, uattr, xdp.data, size, retval, duration);
	}
	bpf_prog_change_xdp(prog, nullptr);
	kfree(data);
	return ret;
}

int bpf_prog_test_run_flow_dissector(struct bpf_prog *prog, const union bpf_attr *kattr, user_ptr<union bpf_attr> uattr)
{
	if (prog->type != BPF_PROG_TYPE_FLOW_DISSECTOR)
		return -EINVAL;
	u32 size = kattr->test.data_size_in;
	if (kattr->test.flags || kattr->test.cpu || size < ETH_HLEN)
		return -EINVAL;
	u8 *data = static_cast<u8 *>(test_init(kattr, size, 0, 0));
	if (IS_ERR(data))
		return int(PTR_ERR(data));
	auto *user_keys = static_cast<struct bpf_flow_keys *>(ctx_init(kattr, sizeof(struct bpf_flow_keys)));
	if (IS_ERR(user_keys)) {
		kfree(data);
		return int(PTR_ERR(user_keys));
	}
	u32 flags = 0;
	int ret = 0;
	if (user_keys) {
		if (!range_is_zero(user_keys, 0, offsetof(struct bpf_flow_keys, flags)) ||
		    !range_is_zero(user_keys, offsetofend(struct bpf_flow_keys, flags), sizeof(*user_keys)))
			ret = -EINVAL;
		flags = user_keys->flags;
	}
	if (!ret) {
		struct bpf_flow_keys keys;
		struct bpf_flow_dissector ctx = {&keys, nullptr, data, data + size};
		__be16 proto = *reinterpret_cast<const __be16 *>(data + 12);
		u32 retval = 0, duration = 0;
		memset(&keys, 0, sizeof(keys));
		ret = test_run(kattr->test.repeat, &retval, &duration,
			       [&] { return u32(bpf_flow_dissect(prog, &ctx, proto, ETH_HLEN, int(size), flags)); });
		if (ret >= 0) {
			ret = test_finish(kattr, uattr, &keys, sizeof(keys), retval, duration);
			if (!ret)
				ret = ctx_finish(kattr, uattr, user_keys, sizeof(keys));
		}
	}
	kfree(user_keys);
	kfree(data);
	return ret;
}

int bpf_prog_test_run_sk_lookup(struct bpf_prog *prog, const union bpf_attr *kattr, user_ptr<union bpf_attr> uattr)
{
	if (prog->type != BPF_PROG_TYPE_SK_LOOKUP)
		return -EINVAL;
	if (kattr->test.flags || kattr->test.cpu || kattr->test.data_in || kattr->test.data_size_in ||
	    kattr->test.data_out || kattr->test.data_size_out)
		return -EINVAL;
	auto *user_ctx = static_cast<struct bpf_sk_lookup *>(ctx_init(kattr, sizeof(struct bpf_sk_lookup)));
	if (IS_ERR(user_ctx))
		return int(PTR_ERR(user_ctx));
	struct bpf_sk_lookup_kern ctx = {};
	u32 retval = 0, duration = 0;
	int ret = -EINVAL;
	if (!user_ctx || user_ctx->sk)
		goto out;
	ret = -ERANGE;
	if (user_ctx->local_port > 65535 || user_ctx->remote_port > 65535)
		goto out;
	ctx.family = u16(user_ctx->family);
	ctx.protocol = u16(user_ctx->protocol);
	ctx.dport = u16(user_ctx->local_port);
	ctx.sport = __be16(user_ctx->remote_port);
	switch (ctx.family) {
	case AF_INET:
		ctx.v4.daddr = user_ctx->local_ip4;
		ctx.v4.saddr = user_ctx->remote_ip4;
		break;
	case AF_INET6:
		ctx.v6.daddr = user_ctx->local_ip6;
		ctx.v6.saddr = user_ctx->remote_ip6;
		break;
	default:
		ret = -EAFNOSUPPORT;
		goto out;
	}
	// A socket counts only when the program passes with it; any result
	// but a drop passes.
	ret = test_run(kattr->test.repeat, &retval, &duration, [&] {
		ctx.selected_sk = nullptr;
		ctx.no_reuseport = false;
		u32 act = bpf_prog_run(prog, &ctx);
		if (act != SK_PASS || !ctx.selected_sk) {
			ctx.selected_sk = nullptr;
			ctx.no_reuseport = false;
		}
		return u32(act == SK_DROP ? SK_DROP : SK_PASS);
	});
	if (ret < 0)
		goto out;
	user_ctx->cookie = 0;
	if (ctx.selected_sk) {
		if (ctx.selected_sk->sk_reuseport_cb && !ctx.no_reuseport) {
			ret = -EOPNOTSUPP;
			goto out;
		}
		user_ctx->cookie = __sock_gen_cookie(ctx.selected_sk);
	}
	ret = test_finish(kattr, uattr, nullptr, 0, retval, duration);
	if (!ret)
		ret = ctx_finish(kattr, uattr, user_ctx, sizeof(*user_ctx));
out:
	kfree(user_ctx);
	return ret;
}

} // extern "C"
