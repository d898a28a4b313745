// What every socket answers the same way: its owner and inode, its
// cookie, the in-use counts of the namespace (and the "sockets: used"
// line), the packet destructors that hold a socket, and the answers of
// families that lack an operation.
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/highmem.h>
#include <ovrin/inet_timewait_sock.h>
#include <ovrin/proc_net.h>
#include <ovrin/request_sock.h>
#include <ovrin/seq_file.h>
#include <ovrin/sock.h>

namespace {

// Cookies come from one counter, so no two sockets share one.
constinit atomic64_t sock_cookie = {};

} // namespace

extern "C" {

kuid_t sock_i_uid(struct sock *sk)
{
	ovrin::spin_lock_bh_guard lock(sk->sk_callback_lock);
	return sk->sk_socket ? SOCK_INODE(sk->sk_socket)->i_uid : GLOBAL_ROOT_UID;
}
EXPORT_SYMBOL(sock_i_uid);

unsigned long sock_i_ino(struct sock *sk)
{
	ovrin::spin_lock_bh_guard lock(sk->sk_callback_lock);
	return sk->sk_socket ? SOCK_INODE(sk->sk_socket)->i_ino : 0;
}
EXPORT_SYMBOL(sock_i_ino);

u64 __sock_gen_cookie(struct sock *sk)
{
	u64 res = u64(atomic64_read(&sk->sk_cookie));
	if (!res) {
		u64 fresh = u64(atomic64_add_return(1, &sock_cookie));
		// Another caller may have given it one meanwhile: theirs holds.
		atomic64_cmpxchg(&sk->sk_cookie, 0, s64(fresh));
		res = u64(atomic64_read(&sk->sk_cookie));
	}
	return res;
}

void sock_gen_put(struct sock *sk)
{
	if (!refcount_dec_and_test(&sk->sk_refcnt))
		return;
	if (sk->sk_state == TCP_TIME_WAIT)
		inet_twsk_free(inet_twsk(sk));
	else if (sk->sk_state == TCP_NEW_SYN_RECV)
		reqsk_free(reinterpret_cast<struct request_sock *>(sk));
	else
		sk_free(sk);
}
EXPORT_SYMBOL(sock_gen_put);

void sock_efree(struct sk_buff *skb)
{
	sock_put(skb->sk);
}

void sock_edemux(struct sk_buff *skb)
{
	sock_gen_put(skb->sk);
}

void sock_pfree(struct sk_buff *skb)
{
	struct sock *sk = skb->sk;
	// Sockets freed after a grace period were assigned without a
	// reference.
	if (!sk_fullsock(sk) || !sock_flag(sk, SOCK_RCU_FREE))
		sock_gen_put(sk);
}

void sock_prot_inuse_add(struct net *net, struct proto *prot, int val)
{
	atomic_add(val, &net->core.prot_inuse[prot->inuse_idx]);
}

int sock_prot_inuse_get(struct net *net, struct proto *prot)
{
	int res = atomic_read(&net->core.prot_inuse[prot->inuse_idx]);
	return res >= 0 ? res : 0;
}

int sock_inuse_get(struct net *net)
{
	int res = atomic_read(&net->core.sock_inuse);
	return res >= 0 ? res : 0;
}

void socket_seq_show(struct seq_file *seq)
{
	seq_printf(seq, "sockets: used %d\n", sock_inuse_get(seq_file_single_net(seq)));
}

int sock_no_bind(struct socket *, struct sockaddr *, int)
{
	return -EOPNOTSUPP;
}

int sock_no_connect(struct socket *, struct sockaddr *, int, int)
{
	return -EOPNOTSUPP;
}

int sock_no_socketpair(struct socket *, struct socket *)
{
	return -EOPNOTSUPP;
}

int sock_no_accept(struct socket *, struct socket *, int, bool)
{
	return -EOPNOTSUPP;
}

int sock_no_getname(struct socket *, struct sockaddr *, int)
{
	return -EOPNOTSUPP;
}

int sock_no_ioctl(struct socket *, unsigned int, unsigned long)
{
	return -EOPNOTSUPP;
}

int sock_no_listen(struct socket *, int)
{
	return -EOPNOTSUPP;
}

int sock_no_shutdown(struct socket *, int)
{
	return -EOPNOTSUPP;
}

int sock_no_sendmsg(struct socket *, struct msghdr *, size_t)
{
	return -EOPNOTSUPP;
}

int sock_no_sendmsg_locked(struct sock *, struct msghdr *, size_t)
{
	return -EOPNOTSUPP;
}

int sock_no_recvmsg(struct socket *, struct msghdr *, size_t, int)
{
	return -EOPNOTSUPP;
}

int sock_no_mmap(struct file *, struct socket *, struct vm_area_struct *)
{
	return -EOPNOTSUPP;
}

ssize_t sock_no_sendpage(struct socket *sock, struct page *page, int offset, size_t size, int flags)
{
	// A copy through the family's sendmsg, a piece of the page at a
	// time; sock_sendpage, the only way here, asked the send hook.
	struct msghdr msg = {};
	msg.msg_flags = unsigned(flags);
	char *kaddr = static_cast<char *>(kmap(page));
	struct kvec iov = {kaddr + offset, size};
	iov_iter_kvec(&msg.msg_iter, WRITE, &iov, 1, size);
	ssize_t res = sock->ops->sendmsg(sock, &msg, size);
	kunmap(page);
	return res;
}

ssize_t sock_no_sendpage_locked(struct sock *sk, struct page *page, int offset, size_t size, int flags)
{
	struct msghdr msg = {};
	msg.msg_flags = unsigned(flags);
	char *kaddr = static_cast<char *>(kmap(page));
	struct kvec iov = {kaddr + offset, size};
	iov_iter_kvec(&msg.msg_iter, WRITE, &iov, 1, size);
	ssize_t res = sk->sk_socket->ops->sendmsg_locked(sk, &msg, size);
	kunmap(page);
	return res;
}

} // extern "C"
