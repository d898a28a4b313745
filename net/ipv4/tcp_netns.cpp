// TCP in each network namespace: the settings a new namespace starts
// with, its death row, the purge of what dying namespaces leave in the
// tables, the control socket resets and stateless ACKs leave from, and
// /proc/net/tcp, which lists a namespace's listeners, connections,
// TIME-WAIT and request sockets, and the "tcp" iterator target over the
// same walk.
#include <ovrin/bpf.h>
#include <ovrin/bpf_verifier.h>
#include <ovrin/cred.h>
#include <ovrin/inet_common.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/inet_hashtables.h>
#include <ovrin/inet_sock.h>
#include <ovrin/inet_timewait_sock.h>
#include <ovrin/ip.h>
#include <ovrin/jiffies.h>
#include <ovrin/math.h>
#include <ovrin/module.h>
#include <ovrin/net_namespace.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/proc_net.h>
#include <ovrin/request_sock.h>
#include <ovrin/seq_file.h>
#include <ovrin/sock.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>
#include <ovrin/tcp.h>
#include <uapi/ovrin/in.h>
#include <uapi/ovrin/socket.h>

// Reno is the congestion control's; an image without it leaves the
// namespaces without a default.
#pragma weak tcp_reno

constinit struct sock *ipv4_tcp_sk;

namespace {

// Every line of /proc/net/tcp is this wide before its newline.
constexpr unsigned int TCP_LINE_WIDTH = 149;

void set_defaults(struct net *net)
{
	struct netns_ipv4 *ip = &net->ipv4;
	const unsigned int ehash_entries = tcp_hashinfo.ehash_mask + 1;

	ip->sysctl_tcp_ecn = 2;
	ip->sysctl_tcp_ecn_fallback = 1;
	ip->sysctl_tcp_base_mss = TCP_BASE_MSS;
	ip->sysctl_tcp_min_snd_mss = TCP_MIN_SND_MSS;
	ip->sysctl_tcp_mtu_probe_floor = TCP_MIN_SND_MSS;
	ip->sysctl_tcp_probe_threshold = TCP_PROBE_THRESHOLD;
	ip->sysctl_tcp_probe_interval = TCP_PROBE_INTERVAL;
	ip->sysctl_tcp_keepalive_time = 7200 * HZ;
	ip->sysctl_tcp_keepalive_probes = 9;
	ip->sysctl_tcp_keepalive_intvl = 75 * HZ;
	ip->sysctl_tcp_syn_retries = 6;
	ip->sysctl_tcp_synack_retries = 5;
	ip->sysctl_tcp_syncookies = 1;
	ip->sysctl_tcp_reordering = 3;
	ip->sysctl_tcp_retries1 = 3;
	ip->sysctl_tcp_retries2 = 15;
	ip->sysctl_tcp_orphan_retries = 0;
	ip->sysctl_tcp_fin_timeout = TCP_FIN_TIMEOUT;
	ip->sysctl_tcp_notsent_lowat = ~0U;
	ip->sysctl_tcp_tw_reuse = 2;

	atomic_set(&ip->tcp_death_row.tw_count, 0);
	ip->tcp_death_row.hashinfo = &tcp_hashinfo;
	ip->tcp_death_row.sysctl_max_tw_buckets = int(ehash_entries / 2);
	ip->sysctl_max_syn_backlog = int(ovrin::max(128U, ehash_entries / 128));

	ip->sysctl_tcp_sack = 1;
	ip->sysctl_tcp_window_scaling = 1;
	ip->sysctl_tcp_timestamps = 1;
	ip->sysctl_tcp_early_retrans = 3;
	ip->sysctl_tcp_recovery = 1;
	ip->sysctl_tcp_slow_start_after_idle = 1;
	ip->sysctl_tcp_retrans_collapse = 1;
	ip->sysctl_tcp_max_reordering = 300;
	ip->sysctl_tcp_dsack = 1;
	ip->sysctl_tcp_app_win = 31;
	ip->sysctl_tcp_adv_win_scale = 1;
	ip->sysctl_tcp_frto = 2;
	ip->sysctl_tcp_no_ssthresh_metrics_save = 1;
	ip->sysctl_tcp_moderate_rcvbuf = 1;
	ip->sysctl_tcp_tso_win_divisor = 3;
	ip->sysctl_tcp_limit_output_bytes = 1048576;
	ip->sysctl_tcp_challenge_ack_limit = 1000;
	ip->sysctl_tcp_min_tso_segs = 2;
	ip->sysctl_tcp_min_rtt_wlen = 300;
	ip->sysctl_tcp_autocorking = 1;
	ip->sysctl_tcp_invalid_ratelimit = HZ / 2;
	ip->sysctl_tcp_pacing_ss_ratio = 200;
	ip->sysctl_tcp_pacing_ca_ratio = 120;
	ip->sysctl_tcp_comp_sack_delay_ns = 1000000;
	ip->sysctl_tcp_comp_sack_slack_ns = 100000;
	ip->sysctl_tcp_comp_sack_nr = 44;
	// Fast Open on the client side.
	ip->sysctl_tcp_fastopen = 1;
	ip->sysctl_tcp_fastopen_blackhole_timeout = 0;
	atomic_set(&ip->tfo_active_disable_times, 0);
	ip->tcp_fastopen_ctx = nullptr;
	spin_lock_init(&ip->tcp_fastopen_ctx_lock);

	// The initial namespace's buffer sizes are set at TCP's start-up; the
	// others start from its values of the moment.
	if (net != &init_net) {
		memcpy(ip->sysctl_tcp_rmem, init_net.ipv4.sysctl_tcp_rmem, sizeof(ip->sysctl_tcp_rmem));
		memcpy(ip->sysctl_tcp_wmem, init_net.ipv4.sysctl_tcp_wmem, sizeof(ip->sysctl_tcp_wmem));
	}

	// The initial namespace's algorithm, as long as its module can be
	// held; Reno otherwise.
	const struct tcp_congestion_ops *ca = &tcp_reno;
	if (net != &init_net) {
		const struct tcp_congestion_ops *init_ca = READ_ONCE(init_net.ipv4.tcp_congestion_control);
		if (init_ca && try_module_get(init_ca->owner))
			ca = init_ca;
	}
	ip->tcp_congestion_control = ca;
}

constinit struct pernet_operations tcp_sk_ops = {
	.init = tcp_sk_init,
	.exit = tcp_sk_exit,
	.exit_batch = tcp_sk_exit_batch,
};

// /proc/net/tcp's walk: the first listener table, then the established
// table (connections, TIME-WAIT and request sockets).
enum tcp_seq_states {
	TCP_SEQ_STATE_LISTENING,
	TCP_SEQ_STATE_ESTABLISHED,
};

struct tcp_iter_state {
	struct seq_net_private p;
	enum tcp_seq_states state;
	struct sock *syn_wait_sk;   // not used by this walk
	const void *bpf_seq_afinfo; // set for an iterator program's walk
	int bucket;		    // current chain
	int offset;		    // entries of the chain already returned
	int sbucket;		    // not used by this walk
	int num;		    // records returned (the "sl" column)
	loff_t last_pos;	    // position of the last record returned
};

struct tcp_iter_state *iter(struct seq_file *seq)
{
	return static_cast<struct tcp_iter_state *>(seq->private_);
}

// An iterator program's walk (bpf_seq_afinfo set) shows every family.
bool seq_sk_match(struct seq_file *seq, const struct sock *sk)
{
	return (sk->sk_family == AF_INET || iter(seq)->bpf_seq_afinfo) && net_eq(sock_net(sk), seq_file_net(seq));
}

struct sock *nulls_next(struct sock *sk)
{
	struct hlist_nulls_node *n = sk->sk_nulls_node.next;
	return is_a_nulls(n) ? nullptr : hlist_nulls_entry(n, struct sock, sk_nulls_node);
}

struct sock *nulls_first(struct hlist_nulls_head *head)
{
	struct hlist_nulls_node *n = head->first;
	return is_a_nulls(n) ? nullptr : hlist_nulls_entry(n, struct sock, sk_nulls_node);
}

// The first listener from st->bucket on, with its chain's lock held.
struct sock *listening_get_first(struct seq_file *seq)
{
	struct tcp_iter_state *st = iter(seq);
	st->offset = 0;
	for (; st->bucket < INET_LHTABLE_SIZE; st->bucket++) {
		struct inet_listen_hashbucket *ilb = &tcp_hashinfo.listening_hash[st->bucket];
		if (hlist_nulls_empty(&ilb->nulls_head))
			continue;
		spin_lock(&ilb->lock);
		for (struct sock *sk = nulls_first(&ilb->nulls_head); sk; sk = nulls_next(sk)) {
			if (seq_sk_match(seq, sk))
				return sk;
		}
		spin_unlock(&ilb->lock);
	}
	return nullptr;
}

struct sock *listening_get_next(struct seq_file *seq, struct sock *cur)
{
	struct tcp_iter_state *st = iter(seq);
	st->num++;
	st->offset++;
	for (struct sock *sk = nulls_next(cur); sk; sk = nulls_next(sk)) {
		if (seq_sk_match(seq, sk))
			return sk;
	}
	spin_unlock(&tcp_hashinfo.listening_hash[st->bucket].lock);
	st->bucket++;
	return listening_get_first(seq);
}

struct sock *listening_get_idx(struct seq_file *seq, loff_t *pos)
{
	struct tcp_iter_state *st = iter(seq);
	st->bucket = 0;
	st->offset = 0;
	struct sock *sk = listening_get_first(seq);
	while (sk && *pos) {
		sk = listening_get_next(seq, sk);
		--*pos;
	}
	return sk;
}

// The first entry from st->bucket on, with its chain's lock held; empty
// chains are passed without taking it.
struct sock *established_get_first(struct seq_file *seq)
{
	struct tcp_iter_state *st = iter(seq);
	st->offset = 0;
	for (; st->bucket <= int(tcp_hashinfo.ehash_mask); st->bucket++) {
		struct inet_ehash_bucket *head = &tcp_hashinfo.ehash[st->bucket];
		if (hlist_nulls_empty(&head->chain))
			continue;
		spinlock_t *lock = inet_ehash_lockp(&tcp_hashinfo, unsigned(st->bucket));
		spin_lock_bh(lock);
		for (struct sock *sk = nulls_first(&head->chain); sk; sk = nulls_next(sk)) {
			if (seq_sk_match(seq, sk))
				return sk;
		}
		spin_unlock_bh(lock);
	}
	return nullptr;
}

struct sock *established_get_next(struct seq_file *seq, struct sock *cur)
{
	struct tcp_iter_state *st = iter(seq);
	st->num++;
	st->offset++;
	for (struct sock *sk = nulls_next(cur); sk; sk = nulls_next(sk)) {
		if (seq_sk_match(seq, sk))
			return sk;
	}
	spin_unlock_bh(inet_ehash_lockp(&tcp_hashinfo, unsigned(st->bucket)));
	st->bucket++;
	return established_get_first(seq);
}

struct sock *established_get_idx(struct seq_file *seq, loff_t pos)
{
	iter(seq)->bucket = 0;
	struct sock *sk = established_get_first(seq);
	while (sk && pos) {
		sk = established_get_next(seq, sk);
		--pos;
	}
	return sk;
}

struct sock *tcp_get_idx(struct seq_file *seq, loff_t pos)
{
	struct tcp_iter_state *st = iter(seq);
	st->state = TCP_SEQ_STATE_LISTENING;
	struct sock *sk = listening_get_idx(seq, &pos);
	if (!sk) {
		st->state = TCP_SEQ_STATE_ESTABLISHED;
		sk = established_get_idx(seq, pos);
	}
	return sk;
}

// Resumes where the previous read stopped: the remembered phase, chain
// and offset in it.
struct sock *tcp_seek_last_pos(struct seq_file *seq)
{
	struct tcp_iter_state *st = iter(seq);
	const int bucket = st->bucket;
	int offset = st->offset;
	const int orig_num = st->num;
	struct sock *sk = nullptr;
	switch (st->state) {
	case TCP_SEQ_STATE_LISTENING:
		if (st->bucket >= INET_LHTABLE_SIZE)
			break;
		sk = listening_get_first(seq);
		while (offset-- && sk && bucket == st->bucket)
			sk = listening_get_next(seq, sk);
		if (sk)
			break;
		st->bucket = 0;
		st->state = TCP_SEQ_STATE_ESTABLISHED;
		[[fallthrough]];
	case TCP_SEQ_STATE_ESTABLISHED:
		if (st->bucket > int(tcp_hashinfo.ehash_mask))
			break;
		sk = established_get_first(seq);
		while (offset-- && sk && bucket == st->bucket)
			sk = established_get_next(seq, sk);
		break;
	}
	st->num = orig_num;
	return sk;
}

clock_t ticks_left(unsigned long expires)
{
	const long delta = long(expires - jiffies);
	return jiffies_to_clock_t(delta > 0 ? static_cast<unsigned long>(delta) : 0UL);
}

void show_request(struct seq_file *seq, const struct request_sock *req, int i)
{
	const struct inet_request_sock *ireq = reinterpret_cast<const struct inet_request_sock *>(req);
	struct user_namespace *ns = seq->file->f_cred->user_ns;
	seq_printf(seq, "%4d: %08X:%04X %08X:%04X %02X %08X:%08X %02X:%08lX %08X %5u %8d %u %d %pK", i,
		   ireq->ir_loc_addr, ireq->ir_num, ireq->ir_rmt_addr, ntohs(ireq->ir_rmt_port), TCP_SYN_RECV, 0, 0, 1,
		   ticks_left(req->rsk_timer.expires), req->num_timeout,
		   from_kuid_munged(ns, sock_i_uid(req->rsk_listener)), 0, 0U, 0, req);
}

void show_sock(struct seq_file *seq, struct sock *sk, int i)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	const struct inet_connection_sock *icsk = inet_csk(sk);
	const struct inet_sock *inet = inet_sk(sk);
	const int state = sk->sk_state;
	int timer_active;
	unsigned long timer_expires;

	if (icsk->icsk_pending == ICSK_TIME_RETRANS || icsk->icsk_pending == ICSK_TIME_REO_TIMEOUT ||
	    icsk->icsk_pending == ICSK_TIME_LOSS_PROBE) {
		timer_active = 1;
		timer_expires = icsk->icsk_timeout;
	} else if (icsk->icsk_pending == ICSK_TIME_PROBE0) {
		timer_active = 4;
		timer_expires = icsk->icsk_timeout;
	} else if (timer_pending(&sk->sk_timer)) {
		timer_active = 2;
		timer_expires = sk->sk_timer.expires;
	} else {
		timer_active = 0;
		timer_expires = jiffies;
	}

	int rx_queue;
	if (state == TCP_LISTEN) {
		rx_queue = int(READ_ONCE(sk->sk_ack_backlog));
	} else {
		const s32 unread = s32(READ_ONCE(tp->rcv_nxt) - READ_ONCE(tp->copied_seq));
		rx_queue = unread > 0 ? unread : 0;
	}
	const int last = state == TCP_LISTEN			     ? icsk->icsk_accept_queue.fastopenq.max_qlen
			 : tp->snd_ssthresh >= TCP_INFINITE_SSTHRESH ? -1
								     : int(tp->snd_ssthresh);
	struct user_namespace *ns = seq->file->f_cred->user_ns;
	seq_printf(seq, "%4d: %08X:%04X %08X:%04X %02X %08X:%08X %02X:%08lX %08X %5u %8d %lu %d %pK %lu %lu %u %u %d",
		   i, inet->inet_rcv_saddr, ntohs(inet->inet_sport), inet->inet_daddr, ntohs(inet->inet_dport), state,
		   READ_ONCE(tp->write_seq) - tp->snd_una, rx_queue, timer_active, ticks_left(timer_expires),
		   icsk->icsk_retransmits, from_kuid_munged(ns, sock_i_uid(sk)), icsk->icsk_probes_out, sock_i_ino(sk),
		   refcount_read(&sk->sk_refcnt), sk, jiffies_to_clock_t(icsk->icsk_rto),
		   jiffies_to_clock_t(icsk->icsk_ack.ato),
		   (unsigned(icsk->icsk_ack.quick) << 1) | unsigned(inet_csk_in_pingpong_mode(sk)), tp->snd_cwnd, last);
}

void show_timewait(struct seq_file *seq, struct inet_timewait_sock *tw, int i)
{
	seq_printf(seq, "%4d: %08X:%04X %08X:%04X %02X %08X:%08X %02X:%08lX %08X %5d %8d %d %d %pK", i,
		   tw->tw_rcv_saddr, ntohs(tw->tw_sport), tw->tw_daddr, ntohs(tw->tw_dport), tw->tw_substate, 0, 0, 3,
		   ticks_left(tw->tw_timer.expires), 0, 0, 0, 0, refcount_read(&tw->tw_refcnt), tw);
}

constinit const struct seq_operations tcp4_seq_ops = {
	.start = tcp_seq_start,
	.stop = tcp_seq_stop,
	.next = tcp_seq_next,
	.show = tcp4_seq_show,
};

constinit struct pernet_operations tcp4_net_ops = {
	.init = tcp4_proc_init_net,
	.exit = tcp4_proc_exit_net,
};

} // namespace

extern "C" {

int tcp_sk_init(struct net *net)
{
	set_defaults(net);
	return 0;
}

void tcp_sk_exit(struct net *net)
{
	tcp_fastopen_ctx_destroy(net);
	const struct tcp_congestion_ops *ca = net->ipv4.tcp_congestion_control;
	if (ca)
		module_put(ca->owner);
	net->ipv4.tcp_congestion_control = nullptr;
}

void tcp_sk_exit_batch(struct list_head *net_exit_list)
{
	// Fast Open keys have no per-namespace state yet.
	inet_twsk_purge(&tcp_hashinfo, AF_INET);
}

void tcp_v4_init(void)
{
	struct sock *sk;
	if (inet_ctl_sock_create(&sk, PF_INET, SOCK_RAW, IPPROTO_TCP, &init_net) < 0)
		panic("Failed to create the TCP control socket.\n");
	sock_set_flag(sk, SOCK_USE_WRITE_QUEUE);
	// Replies go out with the don't-fragment bit.
	inet_sk(sk)->pmtudisc = IP_PMTUDISC_DO;
	ipv4_tcp_sk = sk;
	if (register_pernet_subsys(&tcp_sk_ops))
		panic("Failed to create the TCP control socket.\n");
	// The iterator is an extra view: TCP and /proc/net/tcp work without it.
	if (bpf_iter_reg_target(&tcp_reg_info))
		pr_warn("TCP: Warning: could not register bpf iterator tcp\n");
}

void *tcp_seq_start(struct seq_file *seq, loff_t *pos)
{
	struct tcp_iter_state *st = iter(seq);
	void *rc;
	if (*pos && *pos == st->last_pos) {
		rc = tcp_seek_last_pos(seq);
		if (rc)
			goto out;
	}
	st->state = TCP_SEQ_STATE_LISTENING;
	st->num = 0;
	st->bucket = 0;
	st->offset = 0;
	rc = *pos ? static_cast<void *>(tcp_get_idx(seq, *pos - 1)) : SEQ_START_TOKEN;
out:
	st->last_pos = *pos;
	return rc;
}

void *tcp_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	struct tcp_iter_state *st = iter(seq);
	struct sock *sk = nullptr;
	if (v == SEQ_START_TOKEN) {
		sk = tcp_get_idx(seq, 0);
	} else if (st->state == TCP_SEQ_STATE_LISTENING) {
		sk = listening_get_next(seq, static_cast<struct sock *>(v));
		if (!sk) {
			st->state = TCP_SEQ_STATE_ESTABLISHED;
			st->bucket = 0;
			st->offset = 0;
			sk = established_get_first(seq);
		}
	} else {
		sk = established_get_next(seq, static_cast<struct sock *>(v));
	}
	++*pos;
	st->last_pos = *pos;
	return sk;
}

void tcp_seq_stop(struct seq_file *seq, void *v)
{
	struct tcp_iter_state *st = iter(seq);
	if (!v || v == SEQ_START_TOKEN)
		return;
	if (st->state == TCP_SEQ_STATE_LISTENING)
		spin_unlock(&tcp_hashinfo.listening_hash[st->bucket].lock);
	else
		spin_unlock_bh(inet_ehash_lockp(&tcp_hashinfo, unsigned(st->bucket)));
}

int tcp4_seq_show(struct seq_file *seq, void *v)
{
	seq->pad_until = seq->count + TCP_LINE_WIDTH;
	if (v == SEQ_START_TOKEN) {
		seq_puts(seq, "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
			      "timeout inode");
	} else {
		auto *sk = static_cast<struct sock *>(v);
		const int i = iter(seq)->num;
		if (sk->sk_state == TCP_TIME_WAIT)
			show_timewait(seq, inet_twsk(sk), i);
		else if (sk->sk_state == TCP_NEW_SYN_RECV)
			show_request(seq, reinterpret_cast<struct request_sock *>(sk), i);
		else
			show_sock(seq, sk, i);
	}
	seq_pad(seq, '\n');
	return 0;
}

int tcp4_proc_init_net(struct net *net)
{
	if (!proc_create_net_data("tcp", 0444, net->proc_net, &tcp4_seq_ops, sizeof(struct tcp_iter_state), nullptr))
		return -ENOMEM;
	return 0;
}

void tcp4_proc_exit_net(struct net *net)
{
	remove_proc_entry("tcp", net->proc_net);
}

int tcp4_proc_init(void)
{
	return register_pernet_subsys(&tcp4_net_ops);
}

void tcp4_proc_exit(void)
{
	unregister_pernet_subsys(&tcp4_net_ops);
}

} // extern "C"

namespace {

// The "tcp" iterator target: /proc/net/tcp's walk over every family's
// sockets of the opener's namespace, each shown under its chain's lock,
// with no header line.
int bpf_iter_init_tcp(void *priv_data, struct bpf_iter_aux_info *aux)
{
	static_cast<struct tcp_iter_state *>(priv_data)->bpf_seq_afinfo = &tcp_reg_info;
	return bpf_iter_init_seq_net(priv_data, aux);
}

void *bpf_iter_tcp_seq_start(struct seq_file *seq, loff_t *pos)
{
	void *v = tcp_seq_start(seq, pos);
	return v == SEQ_START_TOKEN ? tcp_seq_next(seq, v, pos) : v;
}

int bpf_iter_tcp_show(struct seq_file *seq, struct sock *sk, bool in_stop)
{
	struct bpf_iter_meta meta = {};
	meta.seq = seq;
	struct bpf_prog *prog = bpf_iter_get_info(&meta, in_stop);
	if (!prog)
		return 0;
	struct bpf_iter__tcp ctx = {};
	ctx.meta = &meta;
	if (sk) {
		ctx.sk_common = &sk->__sk_common;
		struct user_namespace *ns = seq->file->f_cred->user_ns;
		if (sk->sk_state == TCP_NEW_SYN_RECV)
			ctx.uid = from_kuid_munged(
				ns, sock_i_uid(reinterpret_cast<struct request_sock *>(sk)->rsk_listener));
		else if (sk->sk_state != TCP_TIME_WAIT)
			ctx.uid = from_kuid_munged(ns, sock_i_uid(sk));
	}
	return bpf_iter_run_prog(prog, &ctx);
}

int bpf_iter_tcp_seq_show(struct seq_file *seq, void *v)
{
	return bpf_iter_tcp_show(seq, static_cast<struct sock *>(v), false);
}

void bpf_iter_tcp_seq_stop(struct seq_file *seq, void *v)
{
	if (!v)
		bpf_iter_tcp_show(seq, nullptr, true);
	tcp_seq_stop(seq, v);
}

constexpr struct seq_operations bpf_iter_tcp_seq_ops = {
	.start = bpf_iter_tcp_seq_start,
	.stop = bpf_iter_tcp_seq_stop,
	.next = tcp_seq_next,
	.show = bpf_iter_tcp_seq_show,
};

constexpr struct bpf_iter_seq_info tcp_seq_info = {
	.seq_ops = &bpf_iter_tcp_seq_ops,
	.init_seq_private = bpf_iter_init_tcp,
	.fini_seq_private = bpf_iter_fini_seq_net,
	.seq_priv_size = sizeof(struct tcp_iter_state),
};

} // namespace

constinit const struct bpf_iter_reg tcp_reg_info = {
	.target = "tcp",
	.ctx_arg_info_size = 1,
	.ctx_arg_info = {{offsetof(struct bpf_iter__tcp, sk_common), PTR_TO_BTF_ID_OR_NULL, 0}},
	.seq_info = &tcp_seq_info,
};
