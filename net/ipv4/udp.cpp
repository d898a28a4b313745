// The UDP protocol object: its socket options, a socket's set-up,
// disconnect, abort, destroy and destruct, the memory limits, start-up,
// the IPv4 receive handler's registration, the /proc/net/udp listing
// and the "udp" iterator target over the same walk.
#include <ovrin/bpf.h>
#include <ovrin/bpf_verifier.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/inet_common.h>
#include <ovrin/mm.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/proc_fs.h>
#include <ovrin/proc_net.h>
#include <ovrin/seq_file.h>
#include <ovrin/uaccess.h>
#include <ovrin/udp.h>
#include <ovrin/xfrm.h>

#include "udp_internal.h"

constinit atomic_long_t udp_memory_allocated;
constinit long sysctl_udp_mem[3];

// Sizes of sockets and namespaces are known here; the minimum buffers
// live in the namespace.
constinit struct proto udp_prot = {
	.close = udp_lib_close,
	.connect = ip4_datagram_connect,
	.disconnect = udp_disconnect,
	.ioctl = udp_ioctl,
	.init = udp_init_sock,
	.destroy = udp_destroy_sock,
	.setsockopt = udp_setsockopt,
	.getsockopt = udp_getsockopt,
	.sendmsg = udp_sendmsg,
	.recvmsg = udp_recvmsg,
	.sendpage = udp_sendpage,
	.release_cb = ip4_datagram_release_cb,
	.hash = udp_lib_hash,
	.unhash = udp_lib_unhash,
	.rehash = udp_v4_rehash,
	.get_port = udp_v4_get_port,
	.diag_destroy = udp_abort,
	.memory_allocated = &udp_memory_allocated,
	.sysctl_mem = sysctl_udp_mem,
	.sysctl_wmem_offset = offsetof(struct net, ipv4.sysctl_udp_wmem_min),
	.sysctl_rmem_offset = offsetof(struct net, ipv4.sysctl_udp_rmem_min),
	.obj_size = sizeof(struct udp_sock),
	.name = "UDP",
};

namespace {

constexpr int UDP_MEM_MIN_PAGES = 128;

// Counts the socket once in the global encapsulation switch.
void encap_enable_once(struct sock *sk)
{
	struct udp_sock *up = udp_sk(sk);
	if (up->encap_enabled)
		return;
	up->encap_enabled = 1;
	udp_encap_enable();
}

void set_namespace_defaults(struct net *net)
{
	net->ipv4.sysctl_udp_rmem_min = SK_MEM_QUANTUM;
	net->ipv4.sysctl_udp_wmem_min = SK_MEM_QUANTUM;
	net->ipv4.sysctl_udp_l3mdev_accept = 0;
}

int udp_sysctl_init(struct net *net)
{
	set_namespace_defaults(net);
	return 0;
}

constinit struct pernet_operations udp_sysctl_ops = {
	.init = udp_sysctl_init,
};

// /proc/net/udp: the primary chains in order, each under its lock while
// its sockets are shown.
struct udp_iter_state {
	struct seq_net_private p;
	unsigned int bucket;
	// The table listed: UDP's or UDP-Lite's.
	struct udp_table *table;
	// Sockets of every family are listed to iterator programs.
	bool any_family;
};

constexpr unsigned int NO_BUCKET = 65536;

struct udp_iter_state *iter_state(struct seq_file *seq)
{
	return static_cast<struct udp_iter_state *>(seq->private_);
}

bool iter_match(struct seq_file *seq, const struct sock *sk)
{
	return net_eq(sock_net(sk), seq_file_net(seq)) && (sk->sk_family == AF_INET || iter_state(seq)->any_family);
}

struct sock *iter_first(struct seq_file *seq, unsigned int start)
{
	struct udp_iter_state *state = iter_state(seq);
	for (state->bucket = start; state->bucket <= state->table->mask; state->bucket++) {
		struct udp_hslot *hslot = &state->table->hash[state->bucket];
		if (hlist_empty(&hslot->head))
			continue;
		spin_lock_bh(&hslot->lock);
		struct sock *sk;
		hlist_for_each_entry(sk, &hslot->head, sk_node) {
			if (iter_match(seq, sk))
				return sk;
		}
		spin_unlock_bh(&hslot->lock);
	}
	return nullptr;
}

struct sock *iter_next(struct seq_file *seq, struct sock *sk)
{
	struct udp_iter_state *state = iter_state(seq);
	do {
		sk = sk_next(sk);
	} while (sk && !iter_match(seq, sk));
	if (sk)
		return sk;
	if (state->bucket <= state->table->mask)
		spin_unlock_bh(&state->table->hash[state->bucket].lock);
	return iter_first(seq, state->bucket + 1);
}

struct sock *iter_idx(struct seq_file *seq, loff_t pos)
{
	struct sock *sk = iter_first(seq, 0);
	while (sk && pos && (sk = iter_next(seq, sk)) != nullptr)
		pos--;
	return pos ? nullptr : sk;
}

void *udp_seq_start(struct seq_file *seq, loff_t *pos)
{
	iter_state(seq)->bucket = NO_BUCKET;
	iter_state(seq)->table = static_cast<struct udp_table *>(PDE_DATA(file_inode(seq->file)));
	return *pos ? iter_idx(seq, *pos - 1) : SEQ_START_TOKEN;
}

void *udp_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	struct sock *sk = v == SEQ_START_TOKEN ? iter_idx(seq, 0) : iter_next(seq, static_cast<struct sock *>(v));
	++*pos;
	return sk;
}

void udp_seq_stop(struct seq_file *seq, void *)
{
	struct udp_iter_state *state = iter_state(seq);
	if (state->bucket <= state->table->mask)
		spin_unlock_bh(&state->table->hash[state->bucket].lock);
}

int udp4_seq_show(struct seq_file *seq, void *v)
{
	seq->pad_until = seq->count + 127;
	if (v == SEQ_START_TOKEN) {
		seq_puts(seq, "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
			      "timeout inode ref pointer drops");
	} else {
		auto *sk = static_cast<struct sock *>(v);
		struct udp_sock *up = udp_sk(sk);
		int rx_queue = sk_rmem_alloc_get(sk) - READ_ONCE(up->forward_deficit);
		seq_printf(seq, "%5d: %08X:%04X %08X:%04X %02X %08X:%08X %02X:%08lX %08X %5u %8d %lu %d %pK %u",
			   int(iter_state(seq)->bucket), sk->sk_rcv_saddr, sk->sk_num, sk->sk_daddr,
			   ntohs(sk->sk_dport), sk->sk_state, sk_wmem_alloc_get(sk), rx_queue, 0, 0UL, 0,
			   from_kuid_munged(seq->file->f_cred->user_ns, sock_i_uid(sk)), 0, sock_i_ino(sk),
			   refcount_read(&sk->sk_refcnt), sk, unsigned(atomic_read(&sk->sk_drops)));
	}
	seq_pad(seq, '\n');
	return 0;
}

constinit const struct seq_operations udp_seq_ops = {
	.start = udp_seq_start,
	.stop = udp_seq_stop,
	.next = udp_seq_next,
	.show = udp4_seq_show,
};

// The "udp" iterator target: the same walk over UDP's table, every
// socket of the opener's namespace, each shown under its chain's lock.
int bpf_iter_init_udp(void *priv_data, struct bpf_iter_aux_info *aux)
{
	auto *state = static_cast<struct udp_iter_state *>(priv_data);
	state->table = &udp_table;
	state->any_family = true;
	state->bucket = NO_BUCKET;
	return bpf_iter_init_seq_net(priv_data, aux);
}

void *bpf_iter_udp_seq_start(struct seq_file *seq, loff_t *pos)
{
	iter_state(seq)->bucket = NO_BUCKET;
	struct sock *sk = iter_idx(seq, *pos ? *pos - 1 : 0);
	if (sk && *pos == 0)
		++*pos;
	return sk;
}

void *bpf_iter_udp_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	++*pos;
	return iter_next(seq, static_cast<struct sock *>(v));
}

int bpf_iter_udp_show(struct seq_file *seq, struct sock *sk, bool in_stop)
{
	struct bpf_iter_meta meta = {};
	meta.seq = seq;
	struct bpf_prog *prog = bpf_iter_get_info(&meta, in_stop);
	if (!prog)
		return 0;
	struct bpf_iter__udp ctx = {};
	ctx.meta = &meta;
	if (sk) {
		ctx.udp_sk = udp_sk(sk);
		ctx.uid = from_kuid_munged(seq->file->f_cred->user_ns, sock_i_uid(sk));
		ctx.bucket = int(iter_state(seq)->bucket);
	}
	return bpf_iter_run_prog(prog, &ctx);
}

int bpf_iter_udp_seq_show(struct seq_file *seq, void *v)
{
	return bpf_iter_udp_show(seq, static_cast<struct sock *>(v), false);
}

void bpf_iter_udp_seq_stop(struct seq_file *seq, void *v)
{
	if (!v)
		bpf_iter_udp_show(seq, nullptr, true);
	udp_seq_stop(seq, v);
}

constexpr struct seq_operations bpf_iter_udp_seq_ops = {
	.start = bpf_iter_udp_seq_start,
	.stop = bpf_iter_udp_seq_stop,
	.next = bpf_iter_udp_seq_next,
	.show = bpf_iter_udp_seq_show,
};

constexpr struct bpf_iter_seq_info udp_seq_info = {
	.seq_ops = &bpf_iter_udp_seq_ops,
	.init_seq_private = bpf_iter_init_udp,
	.fini_seq_private = bpf_iter_fini_seq_net,
	.seq_priv_size = sizeof(struct udp_iter_state),
};

int udp4_proc_init_net(struct net *net)
{
	if (!proc_create_net_data("udp", 0444, net->proc_net, &udp_seq_ops, sizeof(struct udp_iter_state), &udp_table))
		return -ENOMEM;
	return 0;
}

// /proc/net/udplite: the same listing over UDP-Lite's table.
int udplite4_proc_init_net(struct net *net)
{
	if (!proc_create_net_data("udplite", 0444, net->proc_net, &udp_seq_ops, sizeof(struct udp_iter_state),
				  &udplite_table))
		return -ENOMEM;
	return 0;
}

void udplite4_proc_exit_net(struct net *net)
{
	remove_proc_entry("udplite", net->proc_net);
}

void udp4_proc_exit_net(struct net *net)
{
	remove_proc_entry("udp", net->proc_net);
}

constinit struct pernet_operations udp4_net_ops = {
	.init = udp4_proc_init_net,
	.exit = udp4_proc_exit_net,
};

constinit struct pernet_operations udplite4_net_ops = {
	.init = udplite4_proc_init_net,
	.exit = udplite4_proc_exit_net,
};

} // namespace

constinit const struct bpf_iter_reg udp_reg_info = {
	.target = "udp",
	.ctx_arg_info_size = 1,
	.ctx_arg_info = {{offsetof(struct bpf_iter__udp, udp_sk), PTR_TO_BTF_ID_OR_NULL, 0}},
	.seq_info = &udp_seq_info,
};

extern "C" {

int udp_init_sock(struct sock *sk)
{
	struct udp_sock *up = udp_sk(sk);
	skb_queue_head_init(&up->reader_queue);
	up->forward_deficit = 0;
	sk->sk_destruct = udp_destruct_sock;
	return 0;
}

int udp_pre_connect(struct sock *, struct sockaddr *, int addr_len)
{
	return addr_len < int(sizeof(struct sockaddr_in)) ? -EINVAL : 0;
}

int udp_lib_setsockopt(struct sock *sk, int, int optname, sockptr_t optval, unsigned int optlen,
		       int (*push_pending_frames)(struct sock *))
{
	struct udp_sock *up = udp_sk(sk);
	const bool is_udplite = udp_sk_is_lite(sk);
	int val;
	if (optlen < sizeof(int))
		return -EINVAL;
	if (copy_from_sockptr(&val, optval, sizeof(val)))
		return -EFAULT;
	const bool valbool = val != 0;
	switch (optname) {
	case UDP_CORK:
		if (val) {
			WRITE_ONCE(up->corkflag, 1);
		} else {
			WRITE_ONCE(up->corkflag, 0);
			lock_sock(sk);
			push_pending_frames(sk);
			release_sock(sk);
		}
		return 0;
	case UDP_ENCAP:
		switch (val) {
		case 0:
		case UDP_ENCAP_ESPINUDP:
		case UDP_ENCAP_ESPINUDP_NON_IKE:
			up->encap_rcv = xfrm4_udp_encap_rcv;
			[[fallthrough]];
		case UDP_ENCAP_L2TPINUDP:
			up->encap_type = u8(val);
			lock_sock(sk);
			encap_enable_once(sk);
			release_sock(sk);
			return 0;
		default:
			return -ENOPROTOOPT;
		}
	case UDP_NO_CHECK6_TX:
		up->no_check6_tx = valbool;
		return 0;
	case UDP_NO_CHECK6_RX:
		up->no_check6_rx = valbool;
		return 0;
	case UDP_SEGMENT:
		if (val < 0 || val > 0xFFFF)
			return -EINVAL;
		WRITE_ONCE(up->gso_size, u16(val));
		return 0;
	case UDP_GRO:
		lock_sock(sk);
		if (valbool)
			encap_enable_once(sk);
		up->gro_enabled = valbool;
		up->accept_udp_l4 = valbool;
		release_sock(sk);
		return 0;
	case UDPLITE_SEND_CSCOV:
	case UDPLITE_RECV_CSCOV:
		if (!is_udplite)
			return -ENOPROTOOPT;
		// Coverage below the header means the header alone.
		if (val != 0 && val < 8)
			val = 8;
		else if (val > 0xFFFF)
			val = 0xFFFF;
		if (optname == UDPLITE_SEND_CSCOV) {
			up->pcslen = u16(val);
			up->pcflag |= UDPLITE_SEND_CC;
		} else {
			up->pcrlen = u16(val);
			up->pcflag |= UDPLITE_RECV_CC;
		}
		return 0;
	default:
		return -ENOPROTOOPT;
	}
}

int udp_setsockopt(struct sock *sk, int level, int optname, sockptr_t optval, unsigned int optlen)
{
	if (level == SOL_UDP || level == SOL_UDPLITE)
		return udp_lib_setsockopt(sk, level, optname, optval, optlen, udp_push_pending_frames);
	return ip_setsockopt(sk, level, optname, optval, optlen);
}

int udp_lib_getsockopt(struct sock *sk, int, int optname, user_ptr<char> optval, user_ptr<int> optlen)
{
	struct udp_sock *up = udp_sk(sk);
	int val, len;
	if (get_user(len, optlen))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;
	if (len > int(sizeof(int)))
		len = sizeof(int);
	switch (optname) {
	case UDP_CORK:
		val = int(READ_ONCE(up->corkflag));
		break;
	case UDP_ENCAP:
		val = up->encap_type;
		break;
	case UDP_NO_CHECK6_TX:
		val = up->no_check6_tx;
		break;
	case UDP_NO_CHECK6_RX:
		val = up->no_check6_rx;
		break;
	case UDP_SEGMENT:
		val = READ_ONCE(up->gso_size);
		break;
	case UDP_GRO:
		val = up->gro_enabled;
		break;
	// Readable on any socket, set only on UDP-Lite.
	case UDPLITE_SEND_CSCOV:
		val = up->pcslen;
		break;
	case UDPLITE_RECV_CSCOV:
		val = up->pcrlen;
		break;
	default:
		return -ENOPROTOOPT;
	}
	if (put_user(len, optlen))
		return -EFAULT;
	if (copy_to_user(optval, &val, size_t(len)))
		return -EFAULT;
	return 0;
}

int udp_getsockopt(struct sock *sk, int level, int optname, user_ptr<char> optval, user_ptr<int> optlen)
{
	if (level == SOL_UDP || level == SOL_UDPLITE)
		return udp_lib_getsockopt(sk, level, optname, optval, optlen);
	return ip_getsockopt(sk, level, optname, optval, optlen);
}

int udp_disconnect(struct sock *sk, int flags)
{
	lock_sock(sk);
	__udp_disconnect(sk, flags);
	release_sock(sk);
	return 0;
}

int udp_abort(struct sock *sk, int err)
{
	lock_sock(sk);
	if (!sock_flag(sk, SOCK_DEAD)) {
		sk->sk_err = err;
		sk->sk_error_report(sk);
		__udp_disconnect(sk, 0);
	}
	release_sock(sk);
	return 0;
}

void udp_lib_close(struct sock *sk, long)
{
	sk_common_release(sk);
}

void udp_destroy_sock(struct sock *sk)
{
	struct udp_sock *up = udp_sk(sk);
	{
		bool slow = lock_sock_fast(sk);
		// Marked dead first: an abort racing with the close does nothing.
		sock_set_flag(sk, SOCK_DEAD);
		udp_flush_pending_frames(sk);
		unlock_sock_fast(sk, slow);
	}
	if (!udp_encap_needed())
		return;
	if (up->encap_type) {
		void (*encap_destroy)(struct sock *) = READ_ONCE(up->encap_destroy);
		if (encap_destroy)
			encap_destroy(sk);
	}
	if (up->encap_enabled)
		udp_encap_disable();
}

void udp_destruct_common(struct sock *sk)
{
	struct udp_sock *up = udp_sk(sk);
	skb_queue_splice_tail_init(&sk->sk_receive_queue, &up->reader_queue);
	int total = 0;
	struct sk_buff *skb;
	while ((skb = __skb_dequeue(&up->reader_queue)) != nullptr) {
		total += int(skb->truesize);
		kfree_skb(skb);
	}
	udp_rmem_release(sk, total, 0, true);
}

void udp_destruct_sock(struct sock *sk)
{
	udp_destruct_common(sk);
	inet_sock_destruct(sk);
}

void udp_init(void)
{
	udp_table_init(&udp_table, "UDP");
	long limit = long(nr_free_buffer_pages() / 8);
	if (limit < UDP_MEM_MIN_PAGES)
		limit = UDP_MEM_MIN_PAGES;
	sysctl_udp_mem[0] = limit / 4 * 3;
	sysctl_udp_mem[1] = limit;
	sysctl_udp_mem[2] = sysctl_udp_mem[0] * 2;
	set_namespace_defaults(&init_net);
	if (register_pernet_subsys(&udp_sysctl_ops))
		panic("UDP: failed to init sysctl parameters.\n");
	// The iterator is an extra view: UDP and /proc/net/udp work without it.
	if (bpf_iter_reg_target(&udp_reg_info))
		pr_warn("UDP: Warning: could not register bpf iterator udp\n");
}

int udp4_proc_init(void)
{
	return register_pernet_subsys(&udp4_net_ops);
}

void udp4_proc_exit(void)
{
	unregister_pernet_subsys(&udp4_net_ops);
}

int udplite4_proc_init(void)
{
	return register_pernet_subsys(&udplite4_net_ops);
}

} // extern "C"
