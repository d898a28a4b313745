// Socket diagnostics of TCP (the module tcp_diag, loaded for the first
// TCP request): the sockets of TCP's tables, the queue lengths and the
// connection information record (struct tcp_info) of each, and TCP's
// own attributes: the signature keys (for the holder of CAP_NET_ADMIN)
// and the upper-layer protocol with what it reports.
#include <ovrin/errno.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/inet_diag.h>
#include <ovrin/inet_hashtables.h>
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>
#include <ovrin/netlink.h>
#include <ovrin/rculist.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <ovrin/tcp.h>
#include <ovrin/tcp_cong.h>
#include <ovrin/tcp_sock.h>
#include <uapi/ovrin/socket.h>
#include <uapi/ovrin/tcp.h>

namespace {

void get_info(struct sock *sk, struct inet_diag_msg *r, void *info)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	if (sk->sk_state == TCP_LISTEN) {
		r->idiag_rqueue = READ_ONCE(sk->sk_ack_backlog);
		r->idiag_wqueue = READ_ONCE(sk->sk_max_ack_backlog);
	} else if (sk->sk_type == SOCK_STREAM) {
		const s32 unread = s32(READ_ONCE(tp->rcv_nxt) - READ_ONCE(tp->copied_seq));
		r->idiag_rqueue = unread > 0 ? u32(unread) : 0;
		r->idiag_wqueue = READ_ONCE(tp->write_seq) - tp->snd_una;
	}
	if (info)
		tcp_get_info(sk, static_cast<struct tcp_info *>(info));
}

int md5_keys(const struct sock *sk)
{
	const struct tcp_md5sig_info *md5 = READ_ONCE(tcp_sk(sk)->md5sig_info);
	int n = 0;
	if (md5) {
		const struct tcp_md5sig_key *key;
		hlist_for_each_entry_rcu(key, &md5->head, node)
			n++;
	}
	return n;
}

int put_md5(const struct sock *sk, struct sk_buff *skb)
{
	const int n = md5_keys(sk);
	if (!n)
		return 0;
	struct nlattr *attr = nla_reserve(skb, INET_DIAG_MD5SIG, n * int(sizeof(struct tcp_diag_md5sig)));
	if (!attr)
		return -EMSGSIZE;
	auto *info = static_cast<struct tcp_diag_md5sig *>(nla_data(attr));
	memset(info, 0, size_t(n) * sizeof *info);
	const struct tcp_md5sig_info *md5 = READ_ONCE(tcp_sk(sk)->md5sig_info);
	const struct tcp_md5sig_key *key;
	int i = 0;
	// A key added meanwhile is left out; the slots it would take stay zero.
	hlist_for_each_entry_rcu(key, &md5->head, node) {
		if (i == n)
			break;
		info[i].tcpm_family = key->family;
		info[i].tcpm_prefixlen = key->prefixlen;
		info[i].tcpm_keylen = key->keylen;
		if (key->family == AF_INET)
			info[i].tcpm_addr[0] = key->addr.a4;
		else
			memcpy(info[i].tcpm_addr, key->addr.a6, sizeof info[i].tcpm_addr);
		memcpy(info[i].tcpm_key, key->key, key->keylen);
		i++;
	}
	return 0;
}

int put_ulp(struct sock *sk, struct sk_buff *skb)
{
	const struct tcp_ulp_ops *ulp = inet_csk(sk)->icsk_ulp_ops;
	if (!ulp)
		return 0;
	struct nlattr *nest = nla_nest_start_noflag(skb, INET_DIAG_ULP_INFO);
	if (!nest || nla_put_string(skb, INET_ULP_INFO_NAME, ulp->name) ||
	    (ulp->get_info && ulp->get_info(sk, skb) < 0)) {
		if (nest)
			nla_nest_cancel(skb, nest);
		return -EMSGSIZE;
	}
	nla_nest_end(skb, nest);
	return 0;
}

int get_aux(struct sock *sk, bool net_admin, struct sk_buff *skb)
{
	if (net_admin) {
		rcu_read_lock();
		const int err = put_md5(sk, skb);
		rcu_read_unlock();
		if (err)
			return err;
	}
	return put_ulp(sk, skb);
}

void dump(struct sk_buff *skb, struct netlink_callback *cb, const struct inet_diag_req_v2 *r)
{
	inet_diag_dump_icsk(&tcp_hashinfo, skb, cb, r);
}

struct sock *find(struct net *net, const struct inet_diag_req_v2 *r)
{
	return inet_diag_find_icsk(&tcp_hashinfo, net, r);
}

constexpr struct inet_diag_handler tcp_diag_handler = {
	.dump = dump,
	.find = find,
	.get_info = get_info,
	.get_aux = get_aux,
	.idiag_type = INET_DIAG_INFO,
	.idiag_info_size = sizeof(struct tcp_info),
	.protocol = IPPROTO_TCP,
};

__init int tcp_diag_init(void)
{
	return inet_diag_register(&tcp_diag_handler);
}

void tcp_diag_exit(void)
{
	inet_diag_unregister(&tcp_diag_handler);
}

} // namespace

module_init(tcp_diag_init);
module_exit(tcp_diag_exit);
MODULE_LICENSE("GPL");
MODULE_ALIAS("net-pf-16-proto-4-type-2-6");
