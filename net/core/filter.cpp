// Socket filters: the program (classic and converted, or loaded through
// bpf()) every packet addressed to a socket passes before it is queued,
// charged to the socket's option memory, shared by clones and freed after
// a grace period; the packet is dropped or trimmed to its answer.  Also
// the selection programs of reuseport groups.
#include <ovrin/bpf.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/filter.h>
#include <ovrin/net.h>
#include <ovrin/pkt_sched.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/sock_reuseport.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>

namespace {

// What a filter's program is charged: its block for its length.
int filter_charge_size(const struct sk_filter *fp)
{
	return int(bpf_prog_size(fp->prog->len));
}

bool __sk_filter_charge(struct sock *sk, struct sk_filter *fp)
{
	int size = filter_charge_size(fp);
	int max = READ_ONCE(sysctl_optmem_max);
	if (size <= max && atomic_read(&sk->sk_omem_alloc) + size < max) {
		atomic_add(size, &sk->sk_omem_alloc);
		return true;
	}
	return false;
}

void sk_filter_release_rcu(struct rcu_head *rcu)
{
	struct sk_filter *fp = container_of(rcu, struct sk_filter, rcu);
	__bpf_prog_release(fp->prog);
	kfree(fp);
}

void sk_filter_release(struct sk_filter *fp)
{
	if (refcount_sub_and_test(1, &fp->refcnt))
		call_rcu(&fp->rcu, sk_filter_release_rcu);
}

int __sk_attach_prog(struct bpf_prog *prog, struct sock *sk)
{
	auto *fp = static_cast<struct sk_filter *>(kmalloc(sizeof(struct sk_filter), GFP_KERNEL));
	if (!fp)
		return -ENOMEM;
	fp->prog = prog;
	if (!__sk_filter_charge(sk, fp)) {
		kfree(fp);
		return -ENOMEM;
	}
	refcount_set(&fp->refcnt, 1);
	struct sk_filter *old_fp = sk->sk_filter;
	WRITE_ONCE(sk->sk_filter, fp);
	if (old_fp)
		sk_filter_uncharge(sk, old_fp);
	return 0;
}

// A socket's classic program from the user's instructions, converted,
// with a copy kept for reading back; or an error pointer.
struct bpf_prog *__get_filter(struct sock_fprog *fprog, struct sock *sk)
{
	if (sock_flag(sk, SOCK_FILTER_LOCKED))
		return static_cast<struct bpf_prog *>(ERR_PTR(-EPERM));
	if (!bpf_check_basics_ok(fprog->filter, fprog->len))
		return static_cast<struct bpf_prog *>(ERR_PTR(-EINVAL));
	struct bpf_prog *prog = bpf_prog_alloc(unsigned(bpf_prog_size(fprog->len)), 0);
	if (!prog)
		return static_cast<struct bpf_prog *>(ERR_PTR(-ENOMEM));
	user_ptr<const void> ufilter(reinterpret_cast<unsigned long>(fprog->filter));
	if (copy_from_user(prog->insns, ufilter, fprog->len * sizeof(struct sock_filter))) {
		__bpf_prog_free(prog);
		return static_cast<struct bpf_prog *>(ERR_PTR(-EFAULT));
	}
	prog->len = fprog->len;
	if (bpf_prog_store_orig_filter(prog, fprog)) {
		__bpf_prog_free(prog);
		return static_cast<struct bpf_prog *>(ERR_PTR(-ENOMEM));
	}
	return bpf_prepare_filter(prog, nullptr);
}

// A program loaded through bpf() that a socket option names by its
// descriptor: a socket filter, or for a reuseport group also a selection
// program.
struct bpf_prog *prog_by_fd(u32 ufd, struct sock *sk, bool reuseport)
{
	if (sock_flag(sk, SOCK_FILTER_LOCKED))
		return static_cast<struct bpf_prog *>(ERR_PTR(-EPERM));
	struct bpf_prog *prog = bpf_prog_get_type_dev(ufd, BPF_PROG_TYPE_SOCKET_FILTER, false);
	if (reuseport && PTR_ERR(prog) == -EINVAL)
		prog = bpf_prog_get_type_dev(ufd, BPF_PROG_TYPE_SK_REUSEPORT, false);
	return prog;
}

// Gives back a program as it was taken: a reference on one loaded through
// bpf(), or a converted classic one the socket alone held.
void prog_drop(struct bpf_prog *prog)
{
	if (prog->type == BPF_PROG_TYPE_SK_REUSEPORT)
		bpf_prog_put(prog);
	else
		__bpf_prog_release(prog);
}

// A selection program runs on the look-ups of TCP and UDP over IP only.
bool reuseport_selects(const struct sock *sk)
{
	return (sk->sk_type == SOCK_STREAM || sk->sk_type == SOCK_DGRAM) &&
	       (sk->sk_protocol == 6 || sk->sk_protocol == 17) &&
	       (sk->sk_family == AF_INET || sk->sk_family == AF_INET6);
}

// Attaches the program an option got (or passes on the error of getting
// it) to the socket or to its reuseport group; a program not attached is
// given back.  A filter a group runs is charged to no socket, so it is
// only held to the option memory's limit.
int attach_or_drop(struct bpf_prog *prog, struct sock *sk, bool reuseport)
{
	if (IS_ERR(prog))
		return int(PTR_ERR(prog));
	int err;
	if (!reuseport)
		err = __sk_attach_prog(prog, sk);
	else if (prog->type == BPF_PROG_TYPE_SK_REUSEPORT)
		err = reuseport_selects(sk) ? reuseport_attach_prog(sk, prog) : -ENOTSUPP;
	else if (int(bpf_prog_size(prog->len)) > READ_ONCE(sysctl_optmem_max))
		err = -ENOMEM;
	else
		err = reuseport_attach_prog(sk, prog);
	if (err)
		prog_drop(prog);
	return err;
}

} // namespace

extern "C" {

int copy_bpf_fprog_from_user(struct sock_fprog *dst, sockptr_t src, int len)
{
	if (len != int(sizeof(struct sock_fprog)))
		return -EINVAL;
	if (copy_from_sockptr(dst, src, sizeof *dst))
		return -EFAULT;
	return 0;
}

int sk_attach_filter(struct sock_fprog *fprog, struct sock *sk)
{
	return attach_or_drop(__get_filter(fprog, sk), sk, false);
}

int sk_attach_bpf(u32 ufd, struct sock *sk)
{
	return attach_or_drop(prog_by_fd(ufd, sk, false), sk, false);
}

int sk_detach_filter(struct sock *sk)
{
	if (sock_flag(sk, SOCK_FILTER_LOCKED))
		return -EPERM;
	struct sk_filter *filter = sk->sk_filter;
	if (!filter)
		return -ENOENT;
	WRITE_ONCE(sk->sk_filter, nullptr);
	sk_filter_uncharge(sk, filter);
	return 0;
}

int sk_get_filter(struct sock *sk, user_ptr<struct sock_filter> optval, unsigned int len)
{
	lock_sock(sk);
	int ret = 0;
	struct sk_filter *filter = sk->sk_filter;
	if (filter) {
		struct sock_fprog_kern *fprog = filter->prog->orig_prog;
		if (!fprog) {
			// Loaded through bpf(): there is no classic copy to show.
			ret = -EACCES;
		} else if (!len) {
			ret = fprog->len;
		} else if (len < fprog->len) {
			ret = -EINVAL;
		} else if (copy_to_user(optval, fprog->filter, fprog->len * sizeof(struct sock_filter))) {
			ret = -EFAULT;
		} else {
			ret = fprog->len;
		}
	}
	release_sock(sk);
	return ret;
}

int sk_reuseport_attach_filter(struct sock_fprog *fprog, struct sock *sk)
{
	return attach_or_drop(__get_filter(fprog, sk), sk, true);
}

int sk_reuseport_attach_bpf(u32 ufd, struct sock *sk)
{
	return attach_or_drop(prog_by_fd(ufd, sk, true), sk, true);
}

void sk_reuseport_prog_free(struct bpf_prog *prog)
{
	if (prog)
		prog_drop(prog);
}

struct sock *bpf_run_sk_reuseport(struct sock_reuseport *reuse, struct sock *sk, struct bpf_prog *prog,
				  struct sk_buff *skb, u32 hash)
{
	struct sk_reuseport_kern reuse_kern = {
		.skb = skb,
		.sk = sk,
		.selected_sk = nullptr,
		.data_end = skb->data + skb_headlen(skb),
		.hash = hash,
		.reuseport_id = reuse->reuseport_id,
		.bind_inany = bool(reuse->bind_inany),
	};
	u32 action = bpf_prog_run(prog, &reuse_kern);
	if (action == SK_PASS)
		return reuse_kern.selected_sk;
	return static_cast<struct sock *>(ERR_PTR(-ECONNREFUSED));
}

constinit DEFINE_STATIC_KEY_FALSE(bpf_sk_lookup_enabled);

u64 sk_select_reuseport(u64 ctx, u64 map_arg, u64 key, u64, u64)
{
	auto *reuse_kern = reinterpret_cast<struct sk_reuseport_kern *>(unsigned(ctx));
	auto *map = reinterpret_cast<struct bpf_map *>(unsigned(map_arg));
	auto *sk = static_cast<struct sock *>(map->ops->map_lookup_elem(map, reinterpret_cast<void *>(unsigned(key))));
	if (!sk)
		return u64(-ENOENT);
	int err;
	struct sock_reuseport *reuse = READ_ONCE(sk->sk_reuseport_cb);
	if (!reuse)
		err = map->map_type == BPF_MAP_TYPE_REUSEPORT_SOCKARRAY ? -ENOENT : -EINVAL;
	else if (reuse->reuseport_id != reuse_kern->reuseport_id)
		err = sk->sk_protocol != reuse_kern->sk->sk_protocol ? -EPROTOTYPE
		      : sk->sk_family != reuse_kern->sk->sk_family   ? -EAFNOSUPPORT
								     : -EBADFD;
	else {
		reuse_kern->selected_sk = sk;
		return 0;
	}
	// Socket maps' look-ups take a reference on a full socket that is
	// not freed after a grace period.
	if (sk_fullsock(sk) && !sock_flag(sk, SOCK_RCU_FREE))
		sock_put(sk);
	return u64(s64(err));
}

constinit const struct bpf_func_proto sk_select_reuseport_proto = {
	.func = sk_select_reuseport,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_PTR_TO_CTX, ARG_CONST_MAP_PTR, ARG_PTR_TO_MAP_KEY, ARG_ANYTHING},
};

int sk_filter_trim_cap(struct sock *sk, struct sk_buff *skb, unsigned int cap)
{
	if (skb->pfmemalloc && !sock_flag(sk, SOCK_MEMALLOC))
		return -ENOMEM;
	int err = security_sock_rcv_skb(sk, skb);
	if (err)
		return err;
	rcu_read_lock();
	struct sk_filter *filter = READ_ONCE(sk->sk_filter);
	if (filter) {
		struct sock *save_sk = skb->sk;
		struct bpf_prog *prog = filter->prog;
		unsigned char saved[sizeof(qdisc_skb_cb(skb)->data)];
		if (prog->cb_access) {
			memcpy(saved, qdisc_skb_cb(skb)->data, sizeof saved);
			memset(qdisc_skb_cb(skb)->data, 0, sizeof saved);
		}
		skb->sk = sk;
		unsigned int pkt_len = bpf_prog_run(prog, skb);
		skb->sk = save_sk;
		if (prog->cb_access)
			memcpy(qdisc_skb_cb(skb)->data, saved, sizeof saved);
		if (!pkt_len) {
			err = -EPERM;
		} else {
			unsigned int keep = pkt_len > cap ? pkt_len : cap;
			if (keep < skb->len)
				err = skb->data_len ? ___pskb_trim(skb, keep) : (__skb_trim(skb, keep), 0);
		}
	}
	rcu_read_unlock();
	return err;
}
EXPORT_SYMBOL_GPL(sk_filter_trim_cap);

bool sk_filter_charge(struct sock *sk, struct sk_filter *fp)
{
	if (!refcount_inc_not_zero(&fp->refcnt))
		return false;
	if (!__sk_filter_charge(sk, fp)) {
		sk_filter_release(fp);
		return false;
	}
	return true;
}

void sk_filter_uncharge(struct sock *sk, struct sk_filter *fp)
{
	atomic_sub(filter_charge_size(fp), &sk->sk_omem_alloc);
	sk_filter_release(fp);
}

} // extern "C"
