// The TCP metrics cache: per pair of local and remote address, what
// earlier connections learnt of the path (RTT and its variance, slow-start
// threshold, window, reordering, a Fast Open peer's data).  A closing
// connection saves its estimates, a new one starts from them, a listener
// asks whether a peer is known.  One table serves every namespace, its
// entries tagged with theirs; the generic netlink family "tcp_metrics"
// shows and deletes them.
#include <ovrin/dst.h>
#include <ovrin/errno.h>
#include <ovrin/genetlink.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/inetpeer.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/kstrtox.h>
#include <ovrin/math.h>
#include <ovrin/mm.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netlink.h>
#include <ovrin/panic.h>
#include <ovrin/request_sock.h>
#include <ovrin/seqlock.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>
#include <ovrin/tcp.h>
#include <uapi/ovrin/rtnetlink.h>
#include <uapi/ovrin/socket.h>
#include <uapi/ovrin/tcp_metrics.h>

namespace {

// The metrics an entry stores (the first five of the family's indices).
constexpr int TCP_METRIC_STORED = TCP_METRIC_REORDERING + 1;
constexpr unsigned long TCP_METRICS_TIMEOUT = 60 * 60 * HZ;
constexpr unsigned int TCP_METRICS_RECLAIM_DEPTH = 5;
// RFC 6298's initial RTO when the handshake gave no RTT sample.
constexpr u32 TCP_TIMEOUT_FALLBACK = 3 * HZ;

struct tcp_fastopen_metrics {
	u16 mss;
	u16 syn_loss : 10, try_exp : 2;
	unsigned long last_syn_loss;
	struct tcp_fastopen_cookie cookie;
};

struct tcp_metrics_block {
	struct tcp_metrics_block *tcpm_next;
	struct net *tcpm_net;
	struct inetpeer_addr tcpm_saddr;
	struct inetpeer_addr tcpm_daddr;
	unsigned long tcpm_stamp;
	u32 tcpm_lock;
	u32 tcpm_vals[TCP_METRIC_STORED];
	struct tcp_fastopen_metrics tcpm_fastopen;
	struct rcu_head rcu_head;
};

struct tcpm_hash_bucket {
	struct tcp_metrics_block *chain;
};

struct tcpm_hash_bucket *tcp_metrics_hash;
unsigned int tcp_metrics_hash_log;
unsigned int tcpmhash_entries;
spinlock_t tcp_metrics_lock; // zero is unlocked
// The Fast Open data of every entry: written under tcp_metrics_lock,
// read whole by retrying.
seqcount_t fastopen_seq;

// The route metric each stored one comes from.
constexpr u8 route_metric[TCP_METRIC_STORED] = {RTAX_RTT, RTAX_RTTVAR, RTAX_SSTHRESH, RTAX_CWND, RTAX_REORDERING};

bool locked(const struct tcp_metrics_block *tm, int idx)
{
	return tm->tcpm_lock & (1u << idx);
}

u32 get(const struct tcp_metrics_block *tm, int idx)
{
	return READ_ONCE(tm->tcpm_vals[idx]);
}

void set(struct tcp_metrics_block *tm, int idx, u32 val)
{
	WRITE_ONCE(tm->tcpm_vals[idx], val);
}

bool addr_eq(const struct inetpeer_addr *a, const struct inetpeer_addr *b)
{
	if (a->family != b->family)
		return false;
	return a->family == AF_INET ? a->key[0] == b->key[0] : !memcmp(a->key, b->key, 16);
}

u32 addr_hash(const struct inetpeer_addr *a)
{
	return a->family == AF_INET ? a->key[0] : a->key[0] ^ a->key[1] ^ a->key[2] ^ a->key[3];
}

struct tcpm_hash_bucket *bucket_of(const struct inetpeer_addr *daddr, const struct net *net)
{
	const u32 h = (addr_hash(daddr) ^ net->hash_mix) * 0x61c88647u;
	return &tcp_metrics_hash[tcp_metrics_hash_log ? h >> (32 - tcp_metrics_hash_log) : 0];
}

void set_v4(struct inetpeer_addr *a, __be32 v)
{
	*a = {};
	a->key[0] = v;
	a->family = AF_INET;
}

void tcpm_suck_dst(struct tcp_metrics_block *tm, const struct dst_entry *dst, bool fastopen_clear)
{
	tm->tcpm_stamp = jiffies;
	u32 lock = 0;
	for (int i = 0; i < TCP_METRIC_STORED; i++)
		if (dst_metric_locked(dst, route_metric[i]))
			lock |= 1u << i;
	tm->tcpm_lock = lock;
	// Route RTTs are in milliseconds; entries keep microseconds.
	set(tm, TCP_METRIC_RTT, dst_metric_raw(dst, RTAX_RTT) * USEC_PER_MSEC);
	set(tm, TCP_METRIC_RTTVAR, dst_metric_raw(dst, RTAX_RTTVAR) * USEC_PER_MSEC);
	set(tm, TCP_METRIC_SSTHRESH, dst_metric_raw(dst, RTAX_SSTHRESH));
	set(tm, TCP_METRIC_CWND, dst_metric_raw(dst, RTAX_CWND));
	set(tm, TCP_METRIC_REORDERING, dst_metric_raw(dst, RTAX_REORDERING));
	if (fastopen_clear) {
		write_seqcount_begin(&fastopen_seq);
		tm->tcpm_fastopen.mss = 0;
		tm->tcpm_fastopen.syn_loss = 0;
		tm->tcpm_fastopen.try_exp = 0;
		tm->tcpm_fastopen.cookie.exp = false;
		tm->tcpm_fastopen.cookie.len = 0;
		write_seqcount_end(&fastopen_seq);
	}
}

void tcpm_check_stamp(struct tcp_metrics_block *tm, const struct dst_entry *dst)
{
	if (tm && unlikely(time_after(jiffies, tm->tcpm_stamp + TCP_METRICS_TIMEOUT)))
		tcpm_suck_dst(tm, dst, false);
}

// The entry for the pair in net, counting in *depth the entries passed.
struct tcp_metrics_block *walk(const struct inetpeer_addr *saddr, const struct inetpeer_addr *daddr,
			       const struct net *net, unsigned int *depth)
{
	struct tcp_metrics_block *tm = READ_ONCE(bucket_of(daddr, net)->chain);
	for (; tm; tm = READ_ONCE(tm->tcpm_next)) {
		if (addr_eq(&tm->tcpm_saddr, saddr) && addr_eq(&tm->tcpm_daddr, daddr) && tm->tcpm_net == net)
			return tm;
		++*depth;
	}
	return nullptr;
}

struct tcp_metrics_block *tcpm_new(const struct dst_entry *dst, const struct inetpeer_addr *saddr,
				   const struct inetpeer_addr *daddr, struct net *net)
{
	struct tcpm_hash_bucket *b = bucket_of(daddr, net);
	spin_lock_bh(&tcp_metrics_lock);
	// Another creator may have been first.
	unsigned int depth = 0;
	struct tcp_metrics_block *tm = walk(saddr, daddr, net, &depth);
	if (tm) {
		tcpm_check_stamp(tm, dst);
		goto out;
	}
	if (unlikely(depth > TCP_METRICS_RECLAIM_DEPTH)) {
		// A long chain: its oldest entry, of any namespace, is reused.
		struct tcp_metrics_block *oldest = b->chain;
		for (tm = oldest->tcpm_next; tm; tm = tm->tcpm_next)
			if (time_before(tm->tcpm_stamp, oldest->tcpm_stamp))
				oldest = tm;
		tm = oldest;
		tm->tcpm_net = net;
		tm->tcpm_saddr = *saddr;
		tm->tcpm_daddr = *daddr;
		tcpm_suck_dst(tm, dst, true);
		goto out;
	}
	tm = static_cast<struct tcp_metrics_block *>(kzalloc(sizeof *tm, GFP_ATOMIC));
	if (!tm)
		goto out;
	tm->tcpm_net = net;
	tm->tcpm_saddr = *saddr;
	tm->tcpm_daddr = *daddr;
	tcpm_suck_dst(tm, dst, true);
	tm->tcpm_next = b->chain;
	barrier(); // whole before readers can reach it
	WRITE_ONCE(b->chain, tm);
out:
	spin_unlock_bh(&tcp_metrics_lock);
	return tm;
}

// The entry of an IPv4 connection's addresses, made when create asks.
struct tcp_metrics_block *tcp_get_metrics(struct sock *sk, struct dst_entry *dst, bool create)
{
	if (sk->sk_family != AF_INET || !tcp_metrics_hash)
		return nullptr;
	struct inetpeer_addr saddr, daddr;
	set_v4(&saddr, sk->sk_rcv_saddr);
	set_v4(&daddr, sk->sk_daddr);
	struct net *net = dev_net(dst->dev);
	unsigned int depth = 0;
	struct tcp_metrics_block *tm = walk(&saddr, &daddr, net, &depth);
	if (tm)
		tcpm_check_stamp(tm, dst);
	else if (create)
		tm = tcpm_new(dst, &saddr, &daddr, net);
	return tm;
}

void free_block(struct rcu_head *head)
{
	kfree(container_of(head, struct tcp_metrics_block, rcu_head));
}

// Unlinks and frees every entry of net (null: of every dead namespace).
void tcp_metrics_flush_all(const struct net *net)
{
	const unsigned int n = 1u << tcp_metrics_hash_log;
	for (unsigned int i = 0; tcp_metrics_hash && i < n; i++) {
		struct tcp_metrics_block **pp = &tcp_metrics_hash[i].chain;
		spin_lock_bh(&tcp_metrics_lock);
		for (struct tcp_metrics_block *tm = *pp; tm; tm = *pp) {
			if (net ? tm->tcpm_net == net : !check_net(tm->tcpm_net)) {
				WRITE_ONCE(*pp, tm->tcpm_next);
				call_rcu(&tm->rcu_head, free_block);
			} else {
				pp = &tm->tcpm_next;
			}
		}
		spin_unlock_bh(&tcp_metrics_lock);
	}
}

// ---- The netlink family ----

struct genl_family tcp_metrics_nl_family; // filled at start-up: no .data

constexpr struct nla_policy policy_of(int type)
{
	switch (type) {
	case TCP_METRICS_ATTR_ADDR_IPV4:
	case TCP_METRICS_ATTR_SADDR_IPV4:
		return {.type = NLA_U32};
	case TCP_METRICS_ATTR_ADDR_IPV6:
	case TCP_METRICS_ATTR_SADDR_IPV6:
		return {.type = NLA_BINARY, .len = 16};
	default:
		return {};
	}
}

const struct nla_policy tcp_metrics_nl_policy[TCP_METRICS_ATTR_MAX + 1] = {
	policy_of(0), policy_of(1), policy_of(2), policy_of(3),	 policy_of(4),	policy_of(5),  policy_of(6),
	policy_of(7), policy_of(8), policy_of(9), policy_of(10), policy_of(11), policy_of(12), policy_of(13),
};

int tcp_metrics_fill_info(struct sk_buff *msg, const struct tcp_metrics_block *tm)
{
	const struct {
		const struct inetpeer_addr *a;
		int v4, v6;
	} addrs[] = {{&tm->tcpm_daddr, TCP_METRICS_ATTR_ADDR_IPV4, TCP_METRICS_ATTR_ADDR_IPV6},
		     {&tm->tcpm_saddr, TCP_METRICS_ATTR_SADDR_IPV4, TCP_METRICS_ATTR_SADDR_IPV6}};
	for (const auto &a : addrs) {
		if (a.a->family == AF_INET) {
			if (nla_put_u32(msg, a.v4, a.a->key[0]))
				return -EMSGSIZE;
		} else if (a.a->family == AF_INET6) {
			if (nla_put(msg, a.v6, 16, a.a->key))
				return -EMSGSIZE;
		} else {
			return -EAFNOSUPPORT;
		}
	}
	if (nla_put_msecs(msg, TCP_METRICS_ATTR_AGE, jiffies - tm->tcpm_stamp, TCP_METRICS_ATTR_PAD))
		return -EMSGSIZE;

	struct nlattr *nest = nla_nest_start_noflag(msg, TCP_METRICS_ATTR_VALS);
	if (!nest)
		return -EMSGSIZE;
	int n = 0;
	for (int i = 0; i < TCP_METRIC_STORED; i++) {
		const u32 val = get(tm, i);
		if (!val)
			continue;
		if (i == TCP_METRIC_RTT || i == TCP_METRIC_RTTVAR) {
			// The microsecond form first, then milliseconds (at least 1).
			const int us = i == TCP_METRIC_RTT ? TCP_METRIC_RTT_US : TCP_METRIC_RTTVAR_US;
			if (nla_put_u32(msg, us + 1, val))
				return -EMSGSIZE;
			n++;
			const u32 ms = val / USEC_PER_MSEC;
			if (nla_put_u32(msg, i + 1, ms ? ms : 1))
				return -EMSGSIZE;
		} else if (nla_put_u32(msg, i + 1, val)) {
			return -EMSGSIZE;
		}
		n++;
	}
	if (n)
		nla_nest_end(msg, nest);
	else
		nla_nest_cancel(msg, nest);

	struct tcp_fastopen_metrics tfom;
	unsigned int seq;
	do {
		seq = read_seqcount_begin(&fastopen_seq);
		tfom = tm->tcpm_fastopen;
	} while (read_seqcount_retry(&fastopen_seq, seq));
	if (tfom.mss && nla_put_u16(msg, TCP_METRICS_ATTR_FOPEN_MSS, tfom.mss))
		return -EMSGSIZE;
	if (tfom.syn_loss && (nla_put_u16(msg, TCP_METRICS_ATTR_FOPEN_SYN_DROPS, tfom.syn_loss) ||
			      nla_put_msecs(msg, TCP_METRICS_ATTR_FOPEN_SYN_DROP_TS, jiffies - tfom.last_syn_loss,
					    TCP_METRICS_ATTR_PAD)))
		return -EMSGSIZE;
	if (tfom.cookie.len > 0 && nla_put(msg, TCP_METRICS_ATTR_FOPEN_COOKIE, tfom.cookie.len, tfom.cookie.val))
		return -EMSGSIZE;
	return 0;
}

int tcp_metrics_dump_info(struct sk_buff *skb, struct netlink_callback *cb, const struct tcp_metrics_block *tm)
{
	void *hdr = genlmsg_put(skb, NETLINK_CB(cb->skb).portid, cb->nlh->nlmsg_seq, &tcp_metrics_nl_family,
				NLM_F_MULTI, TCP_METRICS_CMD_GET);
	if (!hdr)
		return -EMSGSIZE;
	if (tcp_metrics_fill_info(skb, tm) < 0) {
		genlmsg_cancel(skb, hdr);
		return -EMSGSIZE;
	}
	genlmsg_end(skb, hdr);
	return 0;
}

int tcp_metrics_nl_dump(struct sk_buff *skb, struct netlink_callback *cb)
{
	const struct net *net = sock_net(skb->sk);
	const unsigned int max_rows = 1u << tcp_metrics_hash_log;
	unsigned int row = unsigned(cb->args[0]);
	int s_col = int(cb->args[1]), col = s_col;
	for (; tcp_metrics_hash && row < max_rows; row++, s_col = 0) {
		rcu_read_lock();
		col = 0;
		for (const struct tcp_metrics_block *tm = READ_ONCE(tcp_metrics_hash[row].chain); tm;
		     tm = READ_ONCE(tm->tcpm_next), col++) {
			if (tm->tcpm_net != net || col < s_col)
				continue;
			if (tcp_metrics_dump_info(skb, cb, tm) < 0) {
				rcu_read_unlock();
				goto done;
			}
		}
		rcu_read_unlock();
	}
done:
	cb->args[0] = long(row);
	cb->args[1] = col;
	return int(skb->len);
}

// The address of attribute v4 or v6 into a: 0, -EINVAL (a v6 one not of
// 16 bytes) or -EAFNOSUPPORT (neither).
int parse_addr(const struct genl_info *info, struct inetpeer_addr *a, int v4, int v6)
{
	if (const struct nlattr *n = info->attrs[v4]) {
		set_v4(a, nla_get_u32(n));
		return 0;
	}
	if (const struct nlattr *n = info->attrs[v6]) {
		if (nla_len(n) != 16)
			return -EINVAL;
		*a = {};
		memcpy(a->key, nla_data(n), 16);
		a->family = AF_INET6;
		return 0;
	}
	return -EAFNOSUPPORT;
}

// The remote address and, optionally, the local one (*have_saddr).
int parse_pair(const struct genl_info *info, struct inetpeer_addr *daddr, struct inetpeer_addr *saddr, bool *have_saddr)
{
	int err = parse_addr(info, daddr, TCP_METRICS_ATTR_ADDR_IPV4, TCP_METRICS_ATTR_ADDR_IPV6);
	if (err)
		return err;
	err = parse_addr(info, saddr, TCP_METRICS_ATTR_SADDR_IPV4, TCP_METRICS_ATTR_SADDR_IPV6);
	if (err == -EINVAL)
		return err;
	*have_saddr = !err;
	return 0;
}

bool matches(const struct tcp_metrics_block *tm, const struct inetpeer_addr *daddr, const struct inetpeer_addr *saddr,
	     bool have_saddr, const struct net *net)
{
	return addr_eq(&tm->tcpm_daddr, daddr) && (!have_saddr || addr_eq(&tm->tcpm_saddr, saddr)) &&
	       tm->tcpm_net == net;
}

int tcp_metrics_nl_cmd_get(struct sk_buff *skb, struct genl_info *info)
{
	struct inetpeer_addr daddr, saddr;
	bool have_saddr;
	int err = parse_pair(info, &daddr, &saddr, &have_saddr);
	if (err)
		return err;
	struct sk_buff *msg = nlmsg_new(3840, GFP_KERNEL);
	if (!msg)
		return -ENOMEM;
	void *reply = genlmsg_put(msg, info->snd_portid, info->snd_seq, &tcp_metrics_nl_family, 0, info->genlhdr->cmd);
	if (!reply) {
		nlmsg_free(msg);
		return -EMSGSIZE;
	}
	const struct net *net = genl_info_net(info);
	err = -ESRCH;
	rcu_read_lock();
	for (const struct tcp_metrics_block *tm = tcp_metrics_hash ? READ_ONCE(bucket_of(&daddr, net)->chain) : nullptr;
	     tm; tm = READ_ONCE(tm->tcpm_next)) {
		if (matches(tm, &daddr, &saddr, have_saddr, net)) {
			err = tcp_metrics_fill_info(msg, tm);
			break;
		}
	}
	rcu_read_unlock();
	if (err < 0) {
		nlmsg_free(msg);
		return err;
	}
	genlmsg_end(msg, reply);
	err = genlmsg_reply(msg, info);
	return err > 0 ? 0 : err;
}

int tcp_metrics_nl_cmd_del(struct sk_buff *skb, struct genl_info *info)
{
	struct inetpeer_addr daddr, saddr;
	bool have_saddr;
	const struct net *net = genl_info_net(info);
	int err = parse_pair(info, &daddr, &saddr, &have_saddr);
	if (err == -EAFNOSUPPORT) {
		// No address: the caller's namespace's whole part.
		tcp_metrics_flush_all(net);
		return 0;
	}
	if (err)
		return err;
	if (!tcp_metrics_hash)
		return -ESRCH;
	bool found = false;
	struct tcp_metrics_block **pp = &bucket_of(&daddr, net)->chain;
	spin_lock_bh(&tcp_metrics_lock);
	for (struct tcp_metrics_block *tm = *pp; tm; tm = *pp) {
		if (matches(tm, &daddr, &saddr, have_saddr, net)) {
			WRITE_ONCE(*pp, tm->tcpm_next);
			call_rcu(&tm->rcu_head, free_block);
			found = true;
		} else {
			pp = &tm->tcpm_next;
		}
	}
	spin_unlock_bh(&tcp_metrics_lock);
	return found ? 0 : -ESRCH;
}

const struct genl_ops tcp_metrics_nl_ops[] = {
	{
		.doit = tcp_metrics_nl_cmd_get,
		.cmd = TCP_METRICS_CMD_GET,
		.validate = GENL_DONT_VALIDATE_STRICT | GENL_DONT_VALIDATE_DUMP,
		.dumpit = tcp_metrics_nl_dump,
	},
	{
		.doit = tcp_metrics_nl_cmd_del,
		.cmd = TCP_METRICS_CMD_DEL,
		.flags = GENL_ADMIN_PERM,
		.validate = GENL_DONT_VALIDATE_STRICT | GENL_DONT_VALIDATE_DUMP,
	},
};

int tcp_net_metrics_init(struct net *net)
{
	if (!net_eq(net, &init_net) || tcp_metrics_hash)
		return 0;
	unsigned int slots = tcpmhash_entries;
	if (!slots)
		slots = totalram_pages() >= 128 * 1024 ? 16 * 1024 : 8 * 1024;
	unsigned int log = 0;
	while ((1u << log) < slots)
		log++;
	tcp_metrics_hash =
		static_cast<struct tcpm_hash_bucket *>(kvzalloc(sizeof(struct tcpm_hash_bucket) << log, GFP_KERNEL));
	if (!tcp_metrics_hash)
		return -ENOMEM;
	tcp_metrics_hash_log = log;
	return 0;
}

void tcp_net_metrics_exit_batch(struct list_head *)
{
	tcp_metrics_flush_all(nullptr);
}

struct pernet_operations tcp_net_metrics_ops; // filled at start-up: no .data

int __init set_tcpmhash_entries(char *str)
{
	unsigned int n;
	if (!str || !*str || kstrtouint(str, 0, &n))
		return 0;
	tcpmhash_entries = n;
	return 1;
}
__setup("tcpmhash_entries=", set_tcpmhash_entries);

} // namespace

extern "C" {

void tcp_update_metrics(struct sock *sk)
{
	const struct inet_connection_sock *icsk = inet_csk(sk);
	struct dst_entry *dst = __sk_dst_get(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	struct net *net = sock_net(sk);
	if (READ_ONCE(net->ipv4.sysctl_tcp_nometrics_save) || !dst)
		return;

	rcu_read_lock();
	struct tcp_metrics_block *tm;
	if (icsk->icsk_backoff || !tp->srtt_us) {
		// The RTT measured is suspect: forget the stored one.
		tm = tcp_get_metrics(sk, dst, false);
		if (tm && !locked(tm, TCP_METRIC_RTT))
			set(tm, TCP_METRIC_RTT, 0);
		goto out;
	}
	tm = tcp_get_metrics(sk, dst, true);
	if (!tm)
		goto out;
	{
		u32 rtt = get(tm, TCP_METRIC_RTT);
		const s32 m = s32(rtt - tp->srtt_us);
		if (!locked(tm, TCP_METRIC_RTT)) {
			if (m <= 0)
				rtt = tp->srtt_us;
			else
				rtt -= u32(m >> 3);
			set(tm, TCP_METRIC_RTT, rtt);
		}
		if (!locked(tm, TCP_METRIC_RTTVAR)) {
			u32 var = get(tm, TCP_METRIC_RTTVAR);
			u32 d = u32(m < 0 ? -m : m) >> 1;
			if (d < tp->mdev_us)
				d = tp->mdev_us;
			if (d >= var)
				var = d;
			else
				var -= (var - d) >> 2;
			set(tm, TCP_METRIC_RTTVAR, var);
		}

		const bool ssthresh_save = !READ_ONCE(net->ipv4.sysctl_tcp_no_ssthresh_metrics_save);
		if (tp->snd_ssthresh >= TCP_INFINITE_SSTHRESH) {
			// Still in the first slow start.
			u32 val = get(tm, TCP_METRIC_SSTHRESH);
			if (ssthresh_save && !locked(tm, TCP_METRIC_SSTHRESH) && val && (tp->snd_cwnd >> 1) > val)
				set(tm, TCP_METRIC_SSTHRESH, tp->snd_cwnd >> 1);
			val = get(tm, TCP_METRIC_CWND);
			if (!locked(tm, TCP_METRIC_CWND) && tp->snd_cwnd > val)
				set(tm, TCP_METRIC_CWND, tp->snd_cwnd);
		} else if (tp->snd_cwnd >= tp->snd_ssthresh && icsk->icsk_ca_state == TCP_CA_Open) {
			if (ssthresh_save && !locked(tm, TCP_METRIC_SSTHRESH))
				set(tm, TCP_METRIC_SSTHRESH, ovrin::max(tp->snd_cwnd >> 1, tp->snd_ssthresh));
			if (!locked(tm, TCP_METRIC_CWND))
				set(tm, TCP_METRIC_CWND, (get(tm, TCP_METRIC_CWND) + tp->snd_cwnd) >> 1);
		} else {
			if (!locked(tm, TCP_METRIC_CWND))
				set(tm, TCP_METRIC_CWND, (get(tm, TCP_METRIC_CWND) + tp->snd_ssthresh) >> 1);
			const u32 val = get(tm, TCP_METRIC_SSTHRESH);
			if (ssthresh_save && !locked(tm, TCP_METRIC_SSTHRESH) && val && tp->snd_ssthresh > val)
				set(tm, TCP_METRIC_SSTHRESH, tp->snd_ssthresh);
			if (!locked(tm, TCP_METRIC_REORDERING)) {
				const u32 reo = get(tm, TCP_METRIC_REORDERING);
				if (reo < tp->reordering &&
				    tp->reordering != u32(READ_ONCE(net->ipv4.sysctl_tcp_reordering)))
					set(tm, TCP_METRIC_REORDERING, tp->reordering);
			}
		}
		tm->tcpm_stamp = jiffies;
	}
out:
	rcu_read_unlock();
}

void tcp_init_metrics(struct sock *sk)
{
	struct dst_entry *dst = __sk_dst_get(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	struct net *net = sock_net(sk);
	u32 crtt = 0;

	tp->snd_ssthresh = TCP_INFINITE_SSTHRESH;
	if (dst) {
		rcu_read_lock();
		struct tcp_metrics_block *tm = tcp_get_metrics(sk, dst, false);
		if (tm) {
			if (locked(tm, TCP_METRIC_CWND))
				tp->snd_cwnd_clamp = get(tm, TCP_METRIC_CWND);
			const u32 val = READ_ONCE(net->ipv4.sysctl_tcp_no_ssthresh_metrics_save)
						? 0
						: get(tm, TCP_METRIC_SSTHRESH);
			if (val) {
				tp->snd_ssthresh = val;
				if (tp->snd_ssthresh > tp->snd_cwnd_clamp)
					tp->snd_ssthresh = tp->snd_cwnd_clamp;
			}
			if (const u32 reo = get(tm, TCP_METRIC_REORDERING))
				tp->reordering = reo;
			crtt = get(tm, TCP_METRIC_RTT);
		}
		rcu_read_unlock();
	}

	struct inet_connection_sock *icsk = inet_csk(sk);
	if (crtt > tp->srtt_us) {
		// Microseconds times 8 to ticks: divide by 8 * 1000000 / HZ.
		crtt /= 8 * (USEC_PER_SEC / HZ);
		u32 rto_min = tcp_rto_min(sk);
		if (dst && dst_metric_locked(dst, RTAX_RTO_MIN))
			rto_min = u32(msecs_to_jiffies(dst_metric_raw(dst, RTAX_RTO_MIN)));
		icsk->icsk_rto = crtt + ovrin::max(2 * crtt, rto_min);
	} else if (tp->srtt_us == 0) {
		// No sample at all (the SYN-ACK was retransmitted): RFC 6298's
		// three seconds.
		tp->rttvar_us = tp->mdev_us = tp->mdev_max_us = jiffies_to_usecs(TCP_TIMEOUT_FALLBACK);
		icsk->icsk_rto = TCP_TIMEOUT_FALLBACK;
	}
}

bool tcp_peer_is_proven(struct request_sock *req, struct dst_entry *dst)
{
	if (!dst || !tcp_metrics_hash || req->rsk_ops->family != AF_INET)
		return false;
	struct inetpeer_addr saddr, daddr;
	set_v4(&saddr, inet_rsk(req)->ir_loc_addr);
	set_v4(&daddr, inet_rsk(req)->ir_rmt_addr);
	struct net *net = dev_net(dst->dev);
	rcu_read_lock();
	unsigned int depth = 0;
	struct tcp_metrics_block *tm = walk(&saddr, &daddr, net, &depth);
	tcpm_check_stamp(tm, dst);
	const bool proven = tm && get(tm, TCP_METRIC_RTT);
	rcu_read_unlock();
	return proven;
}

void tcp_fastopen_cache_get(struct sock *sk, u16 *mss, struct tcp_fastopen_cookie *cookie)
{
	struct dst_entry *dst = __sk_dst_get(sk);
	if (!dst)
		return;
	rcu_read_lock();
	struct tcp_metrics_block *tm = tcp_get_metrics(sk, dst, false);
	if (tm) {
		const struct tcp_fastopen_metrics *tfom = &tm->tcpm_fastopen;
		unsigned int seq;
		do {
			seq = read_seqcount_begin(&fastopen_seq);
			if (tfom->mss)
				*mss = tfom->mss;
			*cookie = tfom->cookie;
			// No cookie yet, and the experimental option was the one
			// that worked: ask in that form.
			if (cookie->len <= 0 && tfom->try_exp == 1)
				cookie->exp = true;
		} while (read_seqcount_retry(&fastopen_seq, seq));
	}
	rcu_read_unlock();
}

void tcp_fastopen_cache_set(struct sock *sk, u16 mss, struct tcp_fastopen_cookie *cookie, bool syn_lost, u16 try_exp)
{
	struct dst_entry *dst = __sk_dst_get(sk);
	if (!dst)
		return;
	rcu_read_lock();
	struct tcp_metrics_block *tm = tcp_get_metrics(sk, dst, true);
	if (tm) {
		struct tcp_fastopen_metrics *tfom = &tm->tcpm_fastopen;
		spin_lock_bh(&tcp_metrics_lock);
		write_seqcount_begin(&fastopen_seq);
		if (mss)
			tfom->mss = mss;
		if (cookie && cookie->len > 0)
			tfom->cookie = *cookie;
		else if (try_exp > tfom->try_exp && tfom->cookie.len <= 0 && !tfom->cookie.exp)
			tfom->try_exp = try_exp & 3;
		if (syn_lost) {
			tfom->syn_loss = (tfom->syn_loss + 1) & 0x3ff;
			tfom->last_syn_loss = jiffies;
		} else {
			tfom->syn_loss = 0;
		}
		write_seqcount_end(&fastopen_seq);
		spin_unlock_bh(&tcp_metrics_lock);
	}
	rcu_read_unlock();
}

void __init tcp_metrics_init(void)
{
	tcp_net_metrics_ops.init = tcp_net_metrics_init;
	tcp_net_metrics_ops.exit_batch = tcp_net_metrics_exit_batch;
	if (register_pernet_subsys(&tcp_net_metrics_ops) < 0)
		panic("Could not allocate the tcp_metrics hash table\n");

	struct genl_family *f = &tcp_metrics_nl_family;
	f->name = TCP_METRICS_GENL_NAME;
	f->version = TCP_METRICS_GENL_VERSION;
	f->maxattr = TCP_METRICS_ATTR_MAX;
	f->policy = tcp_metrics_nl_policy;
	f->netnsok = true;
	f->ops = tcp_metrics_nl_ops;
	f->n_ops = ARRAY_SIZE(tcp_metrics_nl_ops);
	if (genl_register_family(f) < 0)
		panic("Could not register tcp_metrics generic netlink\n");
}
}
