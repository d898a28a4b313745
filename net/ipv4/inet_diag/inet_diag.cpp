// Socket diagnostics of IPv4 and IPv6 sockets (the module inet_diag,
// loaded for the first request of either family): a request is checked
// and handed to the handler of its protocol (tcp_diag, udp_diag,
// raw_diag, each a module loaded on first use), as a dump of the
// namespace's sockets through the filter, a one-socket answer, or the
// destruction of one socket; and the record of a socket with the
// attributes a request asks for.
#include <ovrin/bpf_sk_storage.h>
#include <ovrin/cgroup.h>
#include <ovrin/cgroup_subsys.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/in6.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/inet_diag.h>
#include <ovrin/inet_sock.h>
#include <ovrin/inet_timewait_sock.h>
#include <ovrin/jiffies.h>
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>
#include <ovrin/mutex.h>
#include <ovrin/net.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netlink.h>
#include <ovrin/request_sock.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/sock_diag.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/string.h>
#include <ovrin/tcp_cong.h>
#include <uapi/ovrin/in.h>
#include <uapi/ovrin/sock_diag.h>
#include <uapi/ovrin/socket.h>

namespace {

// The protocols' handlers, used and changed under the mutex: a dump
// step holds it while the handler fills, so the handler's module stays.
DEFINE_MUTEX(table_mutex);
constinit const struct inet_diag_handler *table[IPPROTO_MAX];

// The handler of a protocol (its module loaded first when missing),
// with the table held; an error pointer (-ENOENT) when there is none.
class [[nodiscard]] handler_ref {
public:
	explicit handler_ref(u32 proto)
	{
		if (proto < IPPROTO_MAX && !READ_ONCE(table[proto]))
			sock_load_diag_module(AF_INET, int(proto));
		mutex_lock(&table_mutex);
		h_ = proto < IPPROTO_MAX ? table[proto] : nullptr;
	}
	~handler_ref() { mutex_unlock(&table_mutex); }
	handler_ref(const handler_ref &) = delete;
	handler_ref &operator=(const handler_ref &) = delete;
	const struct inet_diag_handler *get() const { return h_; }

private:
	const struct inet_diag_handler *h_;
};

constexpr u32 ext_bit(int attr)
{
	return 1u << (attr - 1);
}

unsigned int ms_left(unsigned long expires)
{
	const long delta = long(expires - jiffies);
	return delta > 0 ? jiffies_to_msecs(static_cast<unsigned long>(delta)) : 0;
}

// What every record starts with: the identity from the common part,
// which full, TIME-WAIT and request sockets share.
struct nlmsghdr *put_common(struct sock *sk, struct sk_buff *skb, const struct netlink_callback *cb, u16 flags)
{
	struct nlmsghdr *nlh = nlmsg_put(skb, NETLINK_CB(cb->skb).portid, cb->nlh->nlmsg_seq, cb->nlh->nlmsg_type,
					 sizeof(struct inet_diag_msg), flags);
	if (!nlh)
		return nullptr;
	auto *r = static_cast<struct inet_diag_msg *>(nlmsg_data(nlh));
	memset(r, 0, sizeof *r);
	r->idiag_family = sk->sk_family;
	r->idiag_state = sk->sk_state;
	r->id.idiag_sport = inet_diag_sport(sk);
	r->id.idiag_dport = sk->sk_dport;
	if (sk->sk_family == AF_INET6) {
		memcpy(r->id.idiag_src, &sk->__sk_common.skc_v6_rcv_saddr, sizeof r->id.idiag_src);
		memcpy(r->id.idiag_dst, &sk->__sk_common.skc_v6_daddr, sizeof r->id.idiag_dst);
	} else {
		r->id.idiag_src[0] = sk->sk_rcv_saddr;
		r->id.idiag_dst[0] = sk->sk_daddr;
	}
	r->id.idiag_if = u32(sk->sk_bound_dev_if);
	sock_diag_save_cookie(sk, r->id.idiag_cookie);
	return nlh;
}

int fill_timewait(struct sock *sk, struct sk_buff *skb, const struct netlink_callback *cb, u16 flags)
{
	struct nlmsghdr *nlh = put_common(sk, skb, cb, flags);
	if (!nlh)
		return -EMSGSIZE;
	const struct inet_timewait_sock *tw = inet_twsk(sk);
	auto *r = static_cast<struct inet_diag_msg *>(nlmsg_data(nlh));
	r->idiag_state = tw->tw_substate;
	r->idiag_timer = INET_DIAG_TIMER_TIMEWAIT;
	r->idiag_expires = ms_left(tw->tw_timer.expires);
	nlmsg_end(skb, nlh);
	return 0;
}

int fill_request(struct sock *sk, struct sk_buff *skb, const struct netlink_callback *cb, u16 flags)
{
	struct nlmsghdr *nlh = put_common(sk, skb, cb, flags);
	if (!nlh)
		return -EMSGSIZE;
	const auto *req = reinterpret_cast<const struct request_sock *>(sk);
	auto *r = static_cast<struct inet_diag_msg *>(nlmsg_data(nlh));
	const auto *data = inet_diag_data(cb);
	r->idiag_state = TCP_SYN_RECV;
	r->idiag_timer = INET_DIAG_TIMER_RETRANS;
	r->idiag_retrans = req->num_retrans;
	r->idiag_expires = ms_left(req->rsk_timer.expires);
	r->idiag_uid = from_kuid_munged(data->user_ns, sock_i_uid(req->rsk_listener));
	nlmsg_end(skb, nlh);
	return 0;
}

// The retransmit, probe or keep-alive timer of a connection.
void put_timer(struct sock *sk, struct inet_diag_msg *r)
{
	const struct inet_connection_sock *icsk = inet_csk(sk);
	const u8 pending = icsk->icsk_pending;
	if (pending == ICSK_TIME_RETRANS || pending == ICSK_TIME_REO_TIMEOUT || pending == ICSK_TIME_LOSS_PROBE) {
		r->idiag_timer = INET_DIAG_TIMER_RETRANS;
		r->idiag_retrans = icsk->icsk_retransmits;
		r->idiag_expires = ms_left(icsk->icsk_timeout);
	} else if (pending == ICSK_TIME_PROBE0) {
		r->idiag_timer = INET_DIAG_TIMER_PROBE0;
		r->idiag_retrans = icsk->icsk_probes_out;
		r->idiag_expires = ms_left(icsk->icsk_timeout);
	} else if (timer_pending(&sk->sk_timer)) {
		r->idiag_timer = INET_DIAG_TIMER_KEEPALIVE;
		r->idiag_retrans = icsk->icsk_probes_out;
		r->idiag_expires = ms_left(sk->sk_timer.expires);
	}
}

// The attributes every full socket's record carries, and those only
// the holder of CAP_NET_ADMIN is shown.
int put_socket_attrs(struct sock *sk, struct sk_buff *skb, u32 ext, bool net_admin)
{
	const struct inet_sock *inet = inet_sk(sk);
	if (nla_put_u8(skb, INET_DIAG_SHUTDOWN, sk->sk_shutdown) ||
	    nla_put_u8(skb, INET_DIAG_PROTOCOL, u8(sk->sk_protocol)))
		return -EMSGSIZE;
	if ((ext & ext_bit(INET_DIAG_TOS)) && nla_put_u8(skb, INET_DIAG_TOS, inet->tos))
		return -EMSGSIZE;
	if (net_admin && nla_put_u32(skb, INET_DIAG_MARK, sk->sk_mark))
		return -EMSGSIZE;
	const struct cgroup *cgrp = sock_cgroup_ptr(&sk->sk_cgrp_data);
	if (cgrp && nla_put_u64_64bit(skb, INET_DIAG_CGROUP_ID, cgrp->ancestor_ids[cgrp->level], INET_DIAG_PAD))
		return -EMSGSIZE;
	struct inet_diag_sockopt opt = {};
	opt.recverr = inet->recverr;
	opt.is_icsk = inet->is_icsk;
	opt.freebind = inet->freebind;
	opt.hdrincl = inet->hdrincl;
	opt.mc_loop = inet->mc_loop;
	opt.transparent = inet->transparent;
	opt.mc_all = inet->mc_all;
	opt.nodefrag = inet->nodefrag;
	opt.bind_address_no_port = inet->bind_address_no_port;
	opt.recverr_rfc4884 = inet->recverr_rfc4884;
	opt.defer_connect = inet->defer_connect;
	return nla_put(skb, INET_DIAG_SOCKOPT, sizeof opt, &opt) ? -EMSGSIZE : 0;
}

// The congestion control's name and its own record.
int put_congestion(struct sock *sk, struct sk_buff *skb, u32 ext)
{
	const struct tcp_congestion_ops *ca = inet_csk(sk)->icsk_ca_ops;
	if (!ca)
		return 0;
	if ((ext & ext_bit(INET_DIAG_CONG)) && nla_put_string(skb, INET_DIAG_CONG, ca->name))
		return -EMSGSIZE;
	if (!ca->get_info)
		return 0;
	// Room for the largest record an algorithm reports.
	u64 info[8] = {};
	int attr = 0;
	const size_t size = ca->get_info(sk, ext, &attr, reinterpret_cast<union tcp_cc_info *>(info));
	if (size && size <= sizeof info && nla_put(skb, attr, int(size), info))
		return -EMSGSIZE;
	return 0;
}

// The per-request state of a one-socket answer.
struct netlink_callback one_cb(struct sk_buff *in_skb, const struct nlmsghdr *nlh, struct inet_diag_dump_data *data)
{
	struct netlink_callback cb = {};
	cb.skb = in_skb;
	cb.nlh = nlh;
	cb.data = data;
	return cb;
}

// The request's attributes after its record of hdrlen bytes: 0, or
// -EINVAL for a malformed one.
int parse_request(const struct nlmsghdr *nlh, int hdrlen, struct inet_diag_dump_data *data)
{
	static constexpr struct nla_policy policy[__INET_DIAG_REQ_MAX] = {
		[INET_DIAG_REQ_NONE] = {},
		[INET_DIAG_REQ_BYTECODE] = {.type = NLA_BINARY},
		[INET_DIAG_REQ_SK_BPF_STORAGES] = {.type = NLA_NESTED},
		[INET_DIAG_REQ_PROTOCOL] = {.type = NLA_U32},
	};
	if (nlmsg_len(nlh) < hdrlen)
		return -EINVAL;
	return nlmsg_parse_deprecated(nlh, hdrlen, data->req_nlas, INET_DIAG_REQ_MAX, policy, nullptr) ? -EINVAL : 0;
}

u32 request_protocol(const struct inet_diag_req_v2 *r, const struct inet_diag_dump_data *data)
{
	const struct nlattr *p = data->req_nlas[INET_DIAG_REQ_PROTOCOL];
	return p ? nla_get_u32(p) : r->sdiag_protocol;
}

// A one-socket request: the socket's record to the requester, or its
// destruction.
int cmd_exact(struct sk_buff *in_skb, const struct nlmsghdr *nlh, int hdrlen, const struct inet_diag_req_v2 *r)
{
	struct inet_diag_dump_data data = {};
	int err = parse_request(nlh, hdrlen, &data);
	if (err)
		return err;
	if (r->sdiag_family != AF_INET && r->sdiag_family != AF_INET6)
		return -EINVAL;
	struct net *net = sock_net(in_skb->sk);
	handler_ref h(request_protocol(r, &data));
	if (!h.get())
		return -ENOENT;
	data.handler = h.get();
	data.user_ns = sock_diag_user_ns(in_skb);
	data.net_admin = netlink_net_capable(in_skb, CAP_NET_ADMIN);
	struct sock *sk = h.get()->find(net, r);
	if (IS_ERR(sk))
		return int(PTR_ERR(sk));
	err = sock_diag_check_cookie(sk, r->id.idiag_cookie);
	if (!err && nlh->nlmsg_type == SOCK_DESTROY) {
		err = sock_diag_destroy(sk, ECONNABORTED);
	} else if (!err) {
		struct sk_buff *rep = nlmsg_new(NLMSG_DEFAULT_SIZE, GFP_KERNEL);
		struct netlink_callback cb = one_cb(in_skb, nlh, &data);
		err = rep ? inet_diag_fill_any(sk, rep, &cb, r, 0) : -ENOMEM;
		if (!err) {
			err = netlink_unicast(net->diag_nlsk, rep, NETLINK_CB(in_skb).portid, MSG_DONTWAIT);
			err = err > 0 ? 0 : err;
		} else if (rep) {
			kfree_skb(rep);
		}
	}
	sock_gen_put(sk);
	return err;
}

int dump_start(struct netlink_callback *cb, int hdrlen)
{
	auto *data = static_cast<struct inet_diag_dump_data *>(kzalloc(sizeof(struct inet_diag_dump_data), GFP_KERNEL));
	if (!data)
		return -ENOMEM;
	int err = parse_request(cb->nlh, hdrlen, data);
	const struct nlattr *bc = data->req_nlas[INET_DIAG_REQ_BYTECODE];
	if (!err && bc)
		err = inet_diag_bc_audit(bc, cb->skb);
	const struct nlattr *stgs = data->req_nlas[INET_DIAG_REQ_SK_BPF_STORAGES];
	if (!err && stgs) {
		struct bpf_sk_storage_diag *diag = bpf_sk_storage_diag_alloc(stgs);
		if (IS_ERR(diag))
			err = int(PTR_ERR(diag));
		else
			data->bpf_stg_diag = diag;
	}
	const auto *r = static_cast<const struct inet_diag_req_v2 *>(nlmsg_data(cb->nlh));
	if (!err) {
		data->protocol =
			hdrlen == int(sizeof(struct inet_diag_req)) ? u32(IPPROTO_TCP) : request_protocol(r, data);
		// A protocol without a handler answers at once.
		handler_ref h(data->protocol);
		if (!h.get())
			err = -ENOENT;
	}
	if (err) {
		if (data->bpf_stg_diag)
			bpf_sk_storage_diag_free(data->bpf_stg_diag);
		kfree(data);
		return err;
	}
	data->user_ns = sock_diag_user_ns(cb->skb);
	data->net_admin = netlink_net_capable(cb->skb, CAP_NET_ADMIN);
	cb->data = data;
	return 0;
}

int dump_start_v2(struct netlink_callback *cb)
{
	return dump_start(cb, sizeof(struct inet_diag_req_v2));
}

int dump_start_compat(struct netlink_callback *cb)
{
	return dump_start(cb, sizeof(struct inet_diag_req));
}

int dump_done(struct netlink_callback *cb)
{
	auto *data = static_cast<struct inet_diag_dump_data *>(cb->data);
	if (data->bpf_stg_diag)
		bpf_sk_storage_diag_free(data->bpf_stg_diag);
	kfree(data);
	return 0;
}

// One step of a dump: as many records as fit.  A record that does not
// fit an empty message ends the dump with -EMSGSIZE.
int dump_step(struct sk_buff *skb, struct netlink_callback *cb, const struct inet_diag_req_v2 *r)
{
	auto *data = static_cast<struct inet_diag_dump_data *>(cb->data);
	handler_ref h(data->protocol);
	if (!h.get())
		return -ENOENT;
	data->handler = h.get();
	data->err = 0;
	h.get()->dump(skb, cb, r);
	data->handler = nullptr;
	if (data->err == -EMSGSIZE && !skb->len)
		return -EMSGSIZE;
	return int(skb->len);
}

int dump_v2(struct sk_buff *skb, struct netlink_callback *cb)
{
	return dump_step(skb, cb, static_cast<const struct inet_diag_req_v2 *>(nlmsg_data(cb->nlh)));
}

// The old request (types 18 and 19) read as the new one.
struct inet_diag_req_v2 from_compat(const struct nlmsghdr *nlh)
{
	const auto *rc = static_cast<const struct inet_diag_req *>(nlmsg_data(nlh));
	struct inet_diag_req_v2 r = {};
	r.sdiag_family = rc->idiag_family;
	r.sdiag_protocol = nlh->nlmsg_type == TCPDIAG_GETSOCK ? IPPROTO_TCP : 33;
	r.idiag_ext = rc->idiag_ext;
	r.idiag_states = rc->idiag_states;
	r.id = rc->id;
	return r;
}

int dump_compat(struct sk_buff *skb, struct netlink_callback *cb)
{
	const struct inet_diag_req_v2 r = from_compat(cb->nlh);
	return dump_step(skb, cb, &r);
}

int rcv_compat(struct sk_buff *skb, struct nlmsghdr *nlh)
{
	if (nlmsg_len(nlh) < int(sizeof(struct inet_diag_req)))
		return -EINVAL;
	// Only TCP has a handler of the old requests' protocols.
	if (nlh->nlmsg_type != TCPDIAG_GETSOCK)
		return -ENOENT;
	if (nlh->nlmsg_flags & NLM_F_DUMP) {
		struct netlink_dump_control c = {
			.start = dump_start_compat,
			.dump = dump_compat,
			.done = dump_done,
			.module = THIS_MODULE,
		};
		return netlink_dump_start(sock_net(skb->sk)->diag_nlsk, skb, nlh, &c);
	}
	const struct inet_diag_req_v2 r = from_compat(nlh);
	return cmd_exact(skb, nlh, sizeof(struct inet_diag_req), &r);
}

int handler_cmd(struct sk_buff *skb, struct nlmsghdr *nlh)
{
	if (nlmsg_len(nlh) < int(sizeof(struct inet_diag_req_v2)))
		return -EINVAL;
	const auto *r = static_cast<const struct inet_diag_req_v2 *>(nlmsg_data(nlh));
	if (nlh->nlmsg_type == SOCK_DIAG_BY_FAMILY && (nlh->nlmsg_flags & NLM_F_DUMP)) {
		struct netlink_dump_control c = {
			.start = dump_start_v2,
			.dump = dump_v2,
			.done = dump_done,
			.module = THIS_MODULE,
		};
		return netlink_dump_start(sock_net(skb->sk)->diag_nlsk, skb, nlh, &c);
	}
	return cmd_exact(skb, nlh, sizeof(struct inet_diag_req_v2), r);
}

int handler_destroy(struct sk_buff *skb, struct nlmsghdr *nlh)
{
	if (nlmsg_len(nlh) < int(sizeof(struct inet_diag_req_v2)))
		return -EINVAL;
	return cmd_exact(skb, nlh, sizeof(struct inet_diag_req_v2),
			 static_cast<const struct inet_diag_req_v2 *>(nlmsg_data(nlh)));
}

// The record of a dying socket for the destroy groups.
int handler_get_info(struct sk_buff *skb, struct sock *sk)
{
	const struct inet_diag_req_v2 r = {.sdiag_family = u8(sk->sk_family), .sdiag_protocol = u8(sk->sk_protocol)};
	struct inet_diag_dump_data data = {};
	struct nlmsghdr nlh = {.nlmsg_type = SOCK_DIAG_BY_FAMILY};
	struct netlink_callback cb = one_cb(skb, &nlh, &data);
	data.user_ns = &init_user_ns;
	handler_ref h(sk->sk_protocol);
	data.handler = h.get();
	NETLINK_CB(skb).portid = 0;
	return h.get() ? inet_sk_diag_fill(sk, skb, &cb, &r, 0, false) : -ENOENT;
}

constexpr struct sock_diag_handler inet_handler = {
	.family = AF_INET,
	.dump = handler_cmd,
	.get_info = handler_get_info,
	.destroy = handler_destroy,
};

constexpr struct sock_diag_handler inet6_handler = {
	.family = AF_INET6,
	.dump = handler_cmd,
	.get_info = handler_get_info,
	.destroy = handler_destroy,
};

__init int inet_diag_init(void)
{
	int err = sock_diag_register(&inet_handler);
	if (err)
		return err;
	err = sock_diag_register(&inet6_handler);
	if (err) {
		sock_diag_unregister(&inet_handler);
		return err;
	}
	sock_diag_register_inet_compat(rcv_compat);
	return 0;
}

void inet_diag_exit(void)
{
	sock_diag_unregister(&inet6_handler);
	sock_diag_unregister(&inet_handler);
	sock_diag_unregister_inet_compat(rcv_compat);
}

} // namespace

extern "C" {

struct inet_diag_dump_data *inet_diag_data(const struct netlink_callback *cb)
{
	return static_cast<struct inet_diag_dump_data *>(cb->data);
}
EXPORT_SYMBOL_GPL(inet_diag_data);

int inet_diag_register(const struct inet_diag_handler *h)
{
	if (h->protocol >= IPPROTO_MAX)
		return -EINVAL;
	ovrin::mutex_guard lock(table_mutex);
	if (table[h->protocol])
		return -EEXIST;
	table[h->protocol] = h;
	return 0;
}
EXPORT_SYMBOL_GPL(inet_diag_register);

void inet_diag_unregister(const struct inet_diag_handler *h)
{
	if (h->protocol >= IPPROTO_MAX)
		return;
	ovrin::mutex_guard lock(table_mutex);
	if (table[h->protocol] == h)
		table[h->protocol] = nullptr;
}
EXPORT_SYMBOL_GPL(inet_diag_unregister);

int inet_sk_diag_fill(struct sock *sk, struct sk_buff *skb, struct netlink_callback *cb,
		      const struct inet_diag_req_v2 *req, u16 nlmsg_flags, bool net_admin)
{
	struct inet_diag_dump_data *data = inet_diag_data(cb);
	const struct inet_diag_handler *h = data->handler;
	const u32 ext = req->idiag_ext;
	struct nlmsghdr *nlh = put_common(sk, skb, cb, nlmsg_flags);
	if (!nlh)
		return -EMSGSIZE;
	auto *r = static_cast<struct inet_diag_msg *>(nlmsg_data(nlh));
	r->idiag_uid = from_kuid_munged(data->user_ns, sock_i_uid(sk));
	r->idiag_inode = u32(sock_i_ino(sk));
	const bool icsk = inet_sk(sk)->is_icsk;
	if (icsk && sk->sk_state != TCP_LISTEN)
		put_timer(sk, r);
	if (h && h->get_info) {
		h->get_info(sk, r, nullptr);
	} else {
		r->idiag_rqueue = u32(atomic_read(&sk->sk_rmem_alloc));
		r->idiag_wqueue = refcount_read(&sk->sk_wmem_alloc) - 1;
	}
	if (put_socket_attrs(sk, skb, ext, net_admin))
		goto cancel;
	if (ext & ext_bit(INET_DIAG_MEMINFO)) {
		const struct inet_diag_meminfo mem = {
			.idiag_rmem = u32(atomic_read(&sk->sk_rmem_alloc)),
			.idiag_wmem = u32(READ_ONCE(sk->sk_wmem_queued)),
			.idiag_fmem = u32(sk->sk_forward_alloc),
			.idiag_tmem = refcount_read(&sk->sk_wmem_alloc) - 1,
		};
		if (nla_put(skb, INET_DIAG_MEMINFO, sizeof mem, &mem))
			goto cancel;
	}
	if ((ext & ext_bit(INET_DIAG_SKMEMINFO)) && sock_diag_put_meminfo(sk, skb, INET_DIAG_SKMEMINFO))
		goto cancel;
	if ((ext & ext_bit(INET_DIAG_INFO)) && h && h->get_info && h->idiag_info_size) {
		struct nlattr *attr = nla_reserve_64bit(skb, h->idiag_type, h->idiag_info_size, INET_DIAG_PAD);
		if (!attr)
			goto cancel;
		h->get_info(sk, r, nla_data(attr));
	}
	if (icsk && put_congestion(sk, skb, ext))
		goto cancel;
	if (h && h->get_aux && h->get_aux(sk, net_admin, skb))
		goto cancel;
	if (data->bpf_stg_diag) {
		unsigned int size = 0;
		if (bpf_sk_storage_diag_put(data->bpf_stg_diag, sk, skb, INET_DIAG_SK_BPF_STORAGES, &size))
			goto cancel;
	}
	nlmsg_end(skb, nlh);
	return 0;
cancel:
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}
EXPORT_SYMBOL_GPL(inet_sk_diag_fill);

int inet_diag_fill_any(struct sock *sk, struct sk_buff *skb, struct netlink_callback *cb,
		       const struct inet_diag_req_v2 *r, u16 nlmsg_flags)
{
	int err;
	if (sk->sk_state == TCP_TIME_WAIT)
		err = fill_timewait(sk, skb, cb, nlmsg_flags);
	else if (sk->sk_state == TCP_NEW_SYN_RECV)
		err = fill_request(sk, skb, cb, nlmsg_flags);
	else
		err = inet_sk_diag_fill(sk, skb, cb, r, nlmsg_flags, inet_diag_data(cb)->net_admin);
	inet_diag_data(cb)->err = err;
	return err;
}
EXPORT_SYMBOL_GPL(inet_diag_fill_any);

bool inet_diag_id_match(const struct sock *sk, const struct inet_diag_req_v2 *r)
{
	const struct inet_diag_sockid *id = &r->id;
	return sk->sk_family == r->sdiag_family && inet_diag_sport(sk) == id->idiag_sport &&
	       sk->sk_dport == id->idiag_dport && sk->sk_rcv_saddr == id->idiag_src[0] &&
	       sk->sk_daddr == id->idiag_dst[0] && (!id->idiag_if || u32(sk->sk_bound_dev_if) == id->idiag_if);
}
EXPORT_SYMBOL_GPL(inet_diag_id_match);

} // extern "C"

module_init(inet_diag_init);
module_exit(inet_diag_exit);
MODULE_LICENSE("GPL");
MODULE_ALIAS("net-pf-16-proto-4-type-2");
MODULE_ALIAS("net-pf-16-proto-4-type-10");
