// Socket files: sockfs, whose inodes carry the socket objects; the table
// of protocol families and the creation of a socket through it; the file
// operations of a socket (read, write, poll, ioctl, asynchronous
// notification, close); sending and receiving through the family with
// the security hooks; the kernel's own socket calls; and the socket
// layer's start-up.
#include <ovrin/cgroup.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/file.h>
#include <ovrin/fs_context.h>
#include <ovrin/if_vlan.h>
#include <ovrin/init.h>
#include <ovrin/kmod.h>
#include <ovrin/libfs.h>
#include <ovrin/module.h>
#include <ovrin/mount.h>
#include <ovrin/netdevice.h>
#include <ovrin/netfilter.h>
#include <ovrin/printk.h>
#include <ovrin/ptp_classify.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/splice.h>
#include <ovrin/nsproxy.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/sockios.h>

#include "socket_internal.h"

namespace {

constexpr unsigned long SOCKFS_MAGIC = 0x534F434B;

constinit DEFINE_SPINLOCK(net_family_lock);
constinit const struct net_proto_family *net_families[NPROTO];

constinit struct kmem_cache *sock_inode_cachep = nullptr;
constinit struct vfsmount *sock_mnt = nullptr;

struct inode *sock_alloc_inode(struct super_block *)
{
	auto *ei = static_cast<struct socket_alloc *>(kmem_cache_alloc(sock_inode_cachep, GFP_KERNEL));
	if (!ei)
		return nullptr;
	init_waitqueue_head(&ei->socket.wq.wait);
	ei->socket.wq.fasync_list = nullptr;
	ei->socket.wq.flags = 0;
	ei->socket.state = SS_UNCONNECTED;
	ei->socket.flags = 0;
	ei->socket.ops = nullptr;
	ei->socket.sk = nullptr;
	ei->socket.file = nullptr;
	return &ei->vfs_inode;
}

void sock_free_inode(struct inode *inode)
{
	kmem_cache_free(sock_inode_cachep, container_of(inode, struct socket_alloc, vfs_inode));
}

void init_once(void *foo)
{
	inode_init_once(&static_cast<struct socket_alloc *>(foo)->vfs_inode);
}

constinit const struct super_operations sockfs_ops = {
	.alloc_inode = sock_alloc_inode,
	.free_inode = sock_free_inode,
	.statfs = simple_statfs,
};

char *sockfs_dname(struct dentry *dentry, char *buffer, int buflen)
{
	return dynamic_dname(dentry, buffer, buflen, "socket:[%lu]", d_inode(dentry)->i_ino);
}

constinit const struct dentry_operations sockfs_dentry_operations = {
	.d_dname = sockfs_dname,
};

int sockfs_init_fs_context(struct fs_context *fc)
{
	struct pseudo_fs_context *ctx = init_pseudo(fc, SOCKFS_MAGIC);
	if (!ctx)
		return -ENOMEM;
	ctx->ops = &sockfs_ops;
	ctx->dops = &sockfs_dentry_operations;
	return 0;
}

constinit struct file_system_type sock_fs_type = {
	.name = "sockfs",
	.init_fs_context = sockfs_init_fs_context,
	.kill_sb = kill_anon_super,
};

// fchown of a socket changes whose the socket is, for the families that
// judge by it.
int sockfs_setattr(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *iattr)
{
	int err = simple_setattr(mnt_userns, dentry, iattr);
	if (!err && (iattr->ia_valid & IA_UID)) {
		struct socket *sock = SOCKET_I(d_inode(dentry));
		if (sock->sk)
			sock->sk->sk_uid = iattr->ia_uid;
		else
			err = -ENOENT;
	}
	return err;
}

constinit const struct inode_operations sockfs_inode_ops = {
	.setattr = sockfs_setattr,
};

void __sock_release(struct socket *sock, struct inode *inode)
{
	if (sock->ops) {
		struct module *owner = sock->ops->owner;
		sock->ops->release(sock);
		sock->sk = nullptr;
		sock->ops = nullptr;
		module_put(owner);
	}
	if (sock->wq.fasync_list)
		pr_err("%s: fasync list not empty!\n", __func__);
	if (!sock->file) {
		iput(SOCK_INODE(sock));
		return;
	}
	(void)inode;
	sock->file = nullptr;
}

ssize_t sock_read_iter(struct kiocb *iocb, struct iov_iter *to)
{
	struct file *file = iocb->ki_filp;
	auto *sock = static_cast<struct socket *>(file->private_data);
	struct msghdr msg = {};
	msg.msg_iter = *to;
	msg.msg_iocb = iocb;
	if ((file->f_flags & OPEN_NONBLOCK) || (iocb->ki_flags & IOCB_NOWAIT))
		msg.msg_flags = MSG_DONTWAIT;
	if (iocb->ki_pos != 0)
		return -ESPIPE;
	if (!iov_iter_count(to))
		return 0;
	int res = sock_recvmsg(sock, &msg, int(msg.msg_flags));
	*to = msg.msg_iter;
	return res;
}

ssize_t sock_write_iter(struct kiocb *iocb, struct iov_iter *from)
{
	struct file *file = iocb->ki_filp;
	auto *sock = static_cast<struct socket *>(file->private_data);
	struct msghdr msg = {};
	msg.msg_iter = *from;
	msg.msg_iocb = iocb;
	if (iocb->ki_pos != 0)
		return -ESPIPE;
	if ((file->f_flags & OPEN_NONBLOCK) || (iocb->ki_flags & IOCB_NOWAIT))
		msg.msg_flags = MSG_DONTWAIT;
	if (sock->type == SOCK_SEQPACKET)
		msg.msg_flags |= MSG_EOR;
	int res = sock_sendmsg(sock, &msg);
	*from = msg.msg_iter;
	return res;
}

__poll_t sock_poll(struct file *file, poll_table *wait)
{
	auto *sock = static_cast<struct socket *>(file->private_data);
	if (!sock->ops->poll)
		return 0;
	return sock->ops->poll(file, sock, wait);
}

long sock_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	auto *sock = static_cast<struct socket *>(file->private_data);
	user_ptr<void> argp(arg);
	long err;
	switch (cmd) {
	case FIOSETOWN:
	case SIOCSPGRP: {
		int pid;
		if (get_user(pid, argp.cast<int>()))
			return -EFAULT;
		return f_setown(sock->file, pid, 1);
	}
	case FIOGETOWN:
	case SIOCGPGRP:
		return put_user(f_getown(sock->file), argp.cast<int>()) ? -EFAULT : 0;
	case SIOCGSTAMP_OLD:
	case SIOCGSTAMPNS_OLD:
		if (!sock->ops->gettstamp)
			return -ENOTTY;
		return sock->ops->gettstamp(sock, argp, cmd == SIOCGSTAMP_OLD, true);
	case SIOCGSTAMP_NEW:
	case SIOCGSTAMPNS_NEW:
		if (!sock->ops->gettstamp)
			return -ENOTTY;
		return sock->ops->gettstamp(sock, argp, cmd == SIOCGSTAMP_NEW, false);
	case SIOCGIFVLAN:
	case SIOCSIFVLAN:
		return vlan_ioctl(sock_net(sock->sk), argp);
	default:
		// The family's commands, then the device requests.
		err = sock->ops->ioctl ? sock->ops->ioctl(sock, cmd, arg) : -ENOIOCTLCMD;
		if (err == -ENOIOCTLCMD)
			err = dev_ioctl(sock_net(sock->sk), cmd, argp);
		return err == -ENOIOCTLCMD ? -ENOTTY : err;
	}
}

int sock_mmap(struct file *file, struct vm_area_struct *vma)
{
	auto *sock = static_cast<struct socket *>(file->private_data);
	return sock->ops->mmap(file, sock, vma);
}

int sock_close(struct inode *inode, struct file *)
{
	__sock_release(SOCKET_I(inode), inode);
	return 0;
}

int sock_fasync(int fd, struct file *filp, int on)
{
	auto *sock = static_cast<struct socket *>(filp->private_data);
	struct sock *sk = sock->sk;
	if (!sk)
		return -EINVAL;
	lock_sock(sk);
	int err = fasync_helper(fd, filp, on, &sock->wq.fasync_list);
	sock_valbool_flag(sk, SOCK_FASYNC, sock->wq.fasync_list != nullptr);
	release_sock(sk);
	return err < 0 ? err : 0;
}

void sock_show_fdinfo(struct seq_file *m, struct file *f)
{
	auto *sock = static_cast<struct socket *>(f->private_data);
	if (sock->ops->show_fdinfo)
		sock->ops->show_fdinfo(m, sock);
}

// A splice out of a socket is a receive: the receive hook decides it
// (the generic path through read_iter asks it in sock_recvmsg).
ssize_t sock_splice_read(struct file *file, loff_t *ppos, struct pipe_inode_info *pipe, size_t len, unsigned int flags)
{
	auto *sock = static_cast<struct socket *>(file->private_data);
	if (unlikely(!sock->ops->splice_read))
		return generic_file_splice_read(file, ppos, pipe, len, flags);
	struct msghdr msg = {};
	msg.msg_flags = (file->f_flags & OPEN_NONBLOCK) ? MSG_DONTWAIT : 0;
	int err = security_socket_recvmsg(sock, &msg, len > size_t(INT_MAX) ? INT_MAX : int(len), int(msg.msg_flags));
	if (err)
		return err;
	return sock->ops->splice_read(sock, ppos, pipe, len, flags);
}

// What splice and sendfile hand a socket, a page of the pipe at a time:
// a send, which the send hook decides for each page, then the family's
// own sendpage (TCP and UDP queue the page itself, the others copy it
// through sendmsg without asking again).
ssize_t sock_sendpage(struct file *file, struct page *page, int offset, size_t size, loff_t *, int more)
{
	auto *sock = static_cast<struct socket *>(file->private_data);
	int flags = (file->f_flags & OPEN_NONBLOCK) ? MSG_DONTWAIT : 0;
	flags |= more;
	struct msghdr msg = {};
	msg.msg_flags = unsigned(flags);
	int err = security_socket_sendmsg(sock, &msg, int(size));
	if (err)
		return err;
	if (sock->ops->sendpage)
		return sock->ops->sendpage(sock, page, offset, size, flags);
	return sock_no_sendpage(sock, page, offset, size, flags);
}

constinit const struct file_operations socket_file_ops = {
	.llseek = no_llseek,
	.read_iter = sock_read_iter,
	.write_iter = sock_write_iter,
	.poll = sock_poll,
	.unlocked_ioctl = sock_ioctl,
	.mmap = sock_mmap,
	.release = sock_close,
	.fasync = sock_fasync,
	.splice_read = sock_splice_read,
	.splice_write = generic_splice_sendpage,
	.sendpage = sock_sendpage,
	.show_fdinfo = sock_show_fdinfo,
};

} // namespace

extern "C" {

int sock_sendmsg_nosec(struct socket *sock, struct msghdr *msg)
{
	return sock->ops->sendmsg(sock, msg, msg_data_left(msg));
}

int sock_recvmsg_nosec(struct socket *sock, struct msghdr *msg, int flags)
{
	return sock->ops->recvmsg(sock, msg, msg_data_left(msg), flags);
}

int sock_map_fd(struct socket *sock, int flags)
{
	int fd = get_unused_fd_flags(unsigned(flags));
	if (fd < 0) {
		sock_release(sock);
		return fd;
	}
	struct file *newfile = sock_alloc_file(sock, flags, nullptr);
	if (!IS_ERR(newfile)) {
		fd_install(unsigned(fd), newfile);
		return fd;
	}
	put_unused_fd(unsigned(fd));
	return int(PTR_ERR(newfile));
}

struct socket *sockfd_lookup_light(int fd, int *err, struct fd *f)
{
	*f = fdget(unsigned(fd));
	*err = -EBADF;
	if (!f->file)
		return nullptr;
	struct socket *sock = sock_from_file(f->file, err);
	if (likely(sock))
		return sock;
	fdput(*f);
	return nullptr;
}

struct socket *sock_alloc(void)
{
	struct inode *inode = new_inode_pseudo(sock_mnt->mnt_sb);
	if (!inode)
		return nullptr;
	struct socket *sock = SOCKET_I(inode);
	inode->i_ino = get_next_ino();
	inode->i_mode = S_IFSOCK | S_IRWXUGO;
	inode->i_uid = current_cred()->fsuid;
	inode->i_gid = current_cred()->fsgid;
	inode->i_op = &sockfs_inode_ops;
	return sock;
}

void sock_release(struct socket *sock)
{
	__sock_release(sock, nullptr);
}

struct file *sock_alloc_file(struct socket *sock, int flags, const char *dname)
{
	if (!dname)
		dname = sock->sk ? sock->sk->sk_prot_creator->name : "";
	struct file *file =
		alloc_file_pseudo(SOCK_INODE(sock), sock_mnt, dname,
				  int(2U | (unsigned(flags) & OPEN_NONBLOCK)) /* read-write */, &socket_file_ops);
	if (IS_ERR(file)) {
		sock_release(sock);
		return file;
	}
	sock->file = file;
	file->private_data = sock;
	stream_open(SOCK_INODE(sock), file);
	return file;
}

struct socket *sock_from_file(struct file *file, int *err)
{
	if (file->f_op == &socket_file_ops)
		return static_cast<struct socket *>(file->private_data);
	*err = -ENOTSOCK;
	return nullptr;
}

struct socket *sockfd_lookup(int fd, int *err)
{
	struct file *file = fget(unsigned(fd));
	if (!file) {
		*err = -EBADF;
		return nullptr;
	}
	struct socket *sock = sock_from_file(file, err);
	if (!sock)
		fput(file);
	return sock;
}

void sockfd_put(struct socket *sock)
{
	fput(sock->file);
}

int sock_register(const struct net_proto_family *ops)
{
	if (ops->family < 0 || ops->family >= NPROTO) {
		pr_crit("protocol %d >= NPROTO(%d)\n", ops->family, NPROTO);
		return -ENOBUFS;
	}
	int err;
	{
		ovrin::spin_lock_guard lock(net_family_lock);
		if (net_families[ops->family]) {
			err = -EEXIST;
		} else {
			WRITE_ONCE(net_families[ops->family], ops);
			err = 0;
		}
	}
	pr_info("NET: Registered protocol family %d\n", ops->family);
	return err;
}
EXPORT_SYMBOL_GPL(sock_register);

void sock_unregister(int family)
{
	BUG_ON(family < 0 || family >= NPROTO);
	{
		ovrin::spin_lock_guard lock(net_family_lock);
		WRITE_ONCE(net_families[family], nullptr);
	}
	synchronize_rcu();
	pr_info("NET: Unregistered protocol family %d\n", family);
}
EXPORT_SYMBOL_GPL(sock_unregister);

bool sock_is_registered(int family)
{
	return family >= 0 && family < NPROTO && READ_ONCE(net_families[family]);
}

int __sock_create(struct net *net, int family, int type, int protocol, struct socket **res, int kern)
{
	if (family < 0 || family >= NPROTO)
		return -EAFNOSUPPORT;
	if (type < 0 || type >= SOCK_MAX)
		return -EINVAL;
	if (family == PF_INET && type == SOCK_PACKET) {
		pr_info_once("%s uses obsolete (PF_INET,SOCK_PACKET)\n", current->comm);
		family = PF_PACKET;
	}
	int err = security_socket_create(family, type, protocol, kern);
	if (err)
		return err;
	struct socket *sock = sock_alloc();
	if (!sock) {
		if (net_ratelimit())
			pr_warn("socket: no more sockets\n");
		return -ENFILE;
	}
	sock->type = short(type);
	// A family served by a module is loaded by its alias on first use.
	if (!READ_ONCE(net_families[family]))
		request_module("net-pf-%d", family);
	rcu_read_lock();
	const struct net_proto_family *pf = READ_ONCE(net_families[family]);
	// A module on its way out serves no new socket.
	if (pf && !try_module_get(pf->owner))
		pf = nullptr;
	rcu_read_unlock();
	if (!pf) {
		sock_release(sock);
		return -EAFNOSUPPORT;
	}
	err = pf->create(net, sock, protocol, kern);
	if (err < 0) {
		// The family's ops are not set on failure: the release only
		// frees the socket.
		sock->ops = nullptr;
		sock_release(sock);
		module_put(pf->owner);
		return err;
	}
	// The socket now holds its ops' module (the family's, or one that
	// cannot go while the family's is held); the family's hold ends.
	__module_get(sock->ops->owner);
	module_put(pf->owner);
	err = security_socket_post_create(sock, family, type, protocol, kern);
	if (err) {
		sock_release(sock);
		return err;
	}
	*res = sock;
	return 0;
}

int sock_create(int family, int type, int protocol, struct socket **res)
{
	return __sock_create(current->nsproxy->net_ns, family, type, protocol, res, 0);
}

int sock_create_kern(struct net *net, int family, int type, int protocol, struct socket **res)
{
	return __sock_create(net, family, type, protocol, res, 1);
}

int sock_create_lite(int family, int type, int protocol, struct socket **res)
{
	struct socket *sock = sock_alloc();
	if (!sock) {
		*res = nullptr;
		return -ENOMEM;
	}
	sock->type = short(type);
	int err = security_socket_create(family, type, protocol, 1);
	if (!err)
		err = security_socket_post_create(sock, family, type, protocol, 1);
	if (err) {
		sock_release(sock);
		sock = nullptr;
	}
	*res = sock;
	return err;
}

int sock_sendmsg(struct socket *sock, struct msghdr *msg)
{
	int err = security_socket_sendmsg(sock, msg, int(msg_data_left(msg)));
	return err ? err : sock_sendmsg_nosec(sock, msg);
}

int sock_recvmsg(struct socket *sock, struct msghdr *msg, int flags)
{
	int err = security_socket_recvmsg(sock, msg, int(msg_data_left(msg)), flags);
	return err ? err : sock_recvmsg_nosec(sock, msg, flags);
}

int kernel_sendmsg(struct socket *sock, struct msghdr *msg, struct kvec *vec, size_t num, size_t size)
{
	iov_iter_kvec(&msg->msg_iter, WRITE, vec, num, size);
	return sock_sendmsg(sock, msg);
}

int kernel_recvmsg(struct socket *sock, struct msghdr *msg, struct kvec *vec, size_t num, size_t size, int flags)
{
	msg->msg_control_is_user = false;
	iov_iter_kvec(&msg->msg_iter, READ, vec, num, size);
	return sock_recvmsg(sock, msg, flags);
}

int kernel_bind(struct socket *sock, struct sockaddr *addr, int addrlen)
{
	return sock->ops->bind(sock, addr, addrlen);
}

int kernel_listen(struct socket *sock, int backlog)
{
	return sock->ops->listen(sock, backlog);
}

int kernel_accept(struct socket *sock, struct socket **newsock, int flags)
{
	struct sock *sk = sock->sk;
	int err = sock_create_lite(sk->sk_family, sk->sk_type, sk->sk_protocol, newsock);
	if (err < 0)
		return err;
	err = sock->ops->accept(sock, *newsock, flags, true);
	if (err < 0) {
		sock_release(*newsock);
		*newsock = nullptr;
		return err;
	}
	// Held as every socket's ops' module is, for its release to let go.
	(*newsock)->ops = sock->ops;
	__module_get((*newsock)->ops->owner);
	return 0;
}

int kernel_connect(struct socket *sock, struct sockaddr *addr, int addrlen, int flags)
{
	return sock->ops->connect(sock, addr, addrlen, flags);
}

int kernel_getsockname(struct socket *sock, struct sockaddr *addr)
{
	return sock->ops->getname(sock, addr, 0);
}

int kernel_getpeername(struct socket *sock, struct sockaddr *addr)
{
	return sock->ops->getname(sock, addr, 1);
}

int kernel_sock_shutdown(struct socket *sock, int how)
{
	return sock->ops->shutdown(sock, how);
}

int sock_wake_async(struct socket_wq *wq, int how, int band)
{
	if (!wq || !wq->fasync_list)
		return -1;
	switch (how) {
	case SOCK_WAKE_WAITD:
		// A reader is asleep on it already: it will be told.
		if (test_bit(SOCKWQ_ASYNC_WAITDATA, &wq->flags))
			break;
		kill_fasync(&wq->fasync_list, SIGIO, band);
		break;
	case SOCK_WAKE_SPACE:
		if (!test_and_clear_bit(SOCKWQ_ASYNC_NOSPACE, &wq->flags))
			break;
		kill_fasync(&wq->fasync_list, SIGIO, band);
		break;
	case SOCK_WAKE_IO:
		kill_fasync(&wq->fasync_list, SIGIO, band);
		break;
	case SOCK_WAKE_URG:
		kill_fasync(&wq->fasync_list, SIGURG, band);
		break;
	}
	return 0;
}

void __receive_sock(struct file *file)
{
	int err;
	struct socket *sock = sock_from_file(file, &err);
	if (sock && sock->sk) {
		sock_update_netprioidx(&sock->sk->sk_cgrp_data);
		sock_update_classid(&sock->sk->sk_cgrp_data);
	}
}

int __init sock_init(void)
{
	if (sock_mnt)
		return 0;
	sock_inode_cachep =
		kmem_cache_create("sock_inode_cache", sizeof(struct socket_alloc), 0, SLAB_HWCACHE_ALIGN, init_once);
	if (!sock_inode_cachep)
		return -ENOMEM;
	int err = register_filesystem(&sock_fs_type);
	if (err)
		return err;
	sock_mnt = kern_mount(&sock_fs_type);
	if (IS_ERR(sock_mnt)) {
		err = int(PTR_ERR(sock_mnt));
		sock_mnt = nullptr;
		unregister_filesystem(&sock_fs_type);
		return err;
	}
	err = netfilter_init();
	if (err)
		return err;
	ptp_classifier_init();
	return 0;
}

} // extern "C"

namespace {

int __init sock_initcall(void)
{
	return sock_init();
}
core_initcall(sock_initcall);

} // namespace
