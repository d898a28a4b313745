// Names of UNIX sockets: the table every socket of the family is on
// (abstract names by hash, path names by their socket inode, and the
// sockets not bound themselves by address), binding to a path (a socket
// inode made with the caller's umask), to an abstract name of the
// network namespace or to a fresh one (autobind), and finding the
// socket a name names.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/fs_struct.h>
#include <ovrin/lock_held.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#include "unix_internal.h"

extern "C" {
constinit struct hlist_head unix_socket_table[UNIX_TABLE_SIZE] = {};
EXPORT_SYMBOL_GPL(unix_socket_table);
constinit DEFINE_SPINLOCK(unix_table_lock);
EXPORT_SYMBOL_GPL(unix_table_lock);
}

namespace {

constexpr int SUN_PATH_OFFSET = __builtin_offsetof(struct sockaddr_un, sun_path);

unsigned int name_hash(const struct sockaddr_un *sunname, int len)
{
	const auto *p = reinterpret_cast<const unsigned char *>(sunname);
	u32 h = 2166136261u;
	for (int i = 0; i < len; i++)
		h = (h ^ p[i]) * 16777619u;
	return (h ^ (h >> 8) ^ (h >> 16)) & (UNIX_HASH_SIZE - 1);
}

unsigned int inode_hash(const struct inode *inode)
{
	return UNIX_HASH_SIZE + (inode->i_ino & (UNIX_HASH_SIZE - 1));
}

struct unix_address *alloc_addr(const struct sockaddr_un *sunname, int len)
{
	// One byte more than the name: a path or a made-up name can be
	// printed as a string.
	auto *addr =
		static_cast<struct unix_address *>(kzalloc(sizeof(struct unix_address) + size_t(len) + 1, GFP_KERNEL));
	if (!addr)
		return nullptr;
	refcount_set(&addr->refcnt, 1);
	addr->len = len;
	memcpy(addr->name, sunname, size_t(len));
	return addr;
}

void free_addr(struct unix_address *addr)
{
	kfree(addr);
}

// Under unix_table_lock: the socket now has addr and sits in bucket.
void set_addr_locked(struct sock *sk, struct unix_address *addr, unsigned int bucket)
{
	lock_held(&unix_table_lock);
	if (!hlist_unhashed(&sk->sk_node))
		hlist_del_init(&sk->sk_node);
	// Readers look at addr without the table lock: the name is whole
	// before they can see it (one processor: the compiler's order is the
	// order).
	barrier();
	WRITE_ONCE(unix_sk(sk)->addr, addr);
	sk->sk_hash = bucket;
	hlist_add_head(&sk->sk_node, &unix_socket_table[bucket]);
}

struct sock *find_abstract_locked(struct net *net, const struct sockaddr_un *sunname, int len, unsigned int bucket)
{
	lock_held(&unix_table_lock);
	struct sock *s;
	hlist_for_each_entry(s, &unix_socket_table[bucket], sk_node) {
		struct unix_address *addr = unix_sk(s)->addr;
		if (addr && addr->len == len && net_eq(sock_net(s), net) && !memcmp(addr->name, sunname, size_t(len)))
			return s;
	}
	return nullptr;
}

struct sock *find_by_inode(const struct inode *inode)
{
	ovrin::spin_lock_guard lock(unix_table_lock);
	struct sock *s;
	hlist_for_each_entry(s, &unix_socket_table[inode_hash(inode)], sk_node) {
		if (unix_sk(s)->path.dentry && d_inode(unix_sk(s)->path.dentry) == inode) {
			sock_hold(s);
			return s;
		}
	}
	return nullptr;
}

int bind_abstract(struct sock *sk, struct sockaddr_un *sunaddr, int len)
{
	struct unix_sock *u = unix_sk(sk);
	unsigned int bucket = name_hash(sunaddr, len);
	ovrin::mutex_guard bind(u->bindlock);
	if (u->addr)
		return -EINVAL;
	struct unix_address *addr = alloc_addr(sunaddr, len);
	if (!addr)
		return -ENOMEM;
	ovrin::spin_lock_guard lock(unix_table_lock);
	if (find_abstract_locked(sock_net(sk), sunaddr, len, bucket)) {
		free_addr(addr);
		return -EADDRINUSE;
	}
	set_addr_locked(sk, addr, bucket);
	return 0;
}

int bind_path(struct sock *sk, struct sockaddr_un *sunaddr, int len)
{
	struct unix_sock *u = unix_sk(sk);
	// An early look: a bound socket makes no node.
	if (READ_ONCE(u->addr))
		return -EINVAL;
	struct unix_address *addr = alloc_addr(sunaddr, len);
	if (!addr)
		return -ENOMEM;
	struct path parent;
	struct dentry *dentry = kern_path_create(DIRFD_CWD, sunaddr->sun_path, &parent, 0);
	if (IS_ERR(dentry)) {
		free_addr(addr);
		int err = int(PTR_ERR(dentry));
		return err == -EEXIST ? -EADDRINUSE : err;
	}
	umode_t mode = umode_t(S_IFSOCK | (SOCK_INODE(sk->sk_socket)->i_mode & ~umode_t(current_umask())));
	int err = security_path_mknod(&parent, dentry, mode, 0);
	if (!err)
		err = vfs_mknod(&init_user_ns, d_inode(parent.dentry), dentry, mode, 0);
	if (err) {
		done_path_create(&parent, dentry);
		free_addr(addr);
		return err;
	}
	{
		ovrin::mutex_guard bind(u->bindlock);
		if (!u->addr) {
			ovrin::spin_lock_guard lock(unix_table_lock);
			u->path.mnt = mntget(parent.mnt);
			u->path.dentry = dget(dentry);
			set_addr_locked(sk, addr, inode_hash(d_inode(dentry)));
			addr = nullptr;
		}
	}
	if (addr) {
		// Bound meanwhile by another thread: the node goes again.
		vfs_unlink(&init_user_ns, d_inode(parent.dentry), dentry, nullptr);
		free_addr(addr);
		err = -EINVAL;
	}
	done_path_create(&parent, dentry);
	return err;
}

} // namespace

extern "C" {

int unix_mkname(struct sockaddr_un *sunaddr, int len)
{
	if (len <= SUN_PATH_OFFSET || len > int(sizeof(struct sockaddr_un)) || sunaddr->sun_family != AF_UNIX)
		return -EINVAL;
	if (!sunaddr->sun_path[0])
		return len;
	// A path ends at its first NUL, or at the end of the address; the
	// caller's buffer has room for the terminator past the address.
	reinterpret_cast<char *>(sunaddr)[len] = 0;
	return SUN_PATH_OFFSET + int(strlen(sunaddr->sun_path)) + 1;
}

int unix_autobind(struct sock *sk)
{
	struct unix_sock *u = unix_sk(sk);
	static constinit u32 ordernum = 1;
	ovrin::mutex_guard bind(u->bindlock);
	if (u->addr)
		return 0;
	// The family, a NUL and five hex digits.
	constexpr int len = SUN_PATH_OFFSET + 1 + 5;
	struct sockaddr_un name = {AF_UNIX, {}};
	struct unix_address *addr = alloc_addr(&name, len);
	if (!addr)
		return -ENOMEM;
	for (u32 tries = 0;; tries++) {
		unsigned int bucket;
		{
			ovrin::spin_lock_guard lock(unix_table_lock);
			snprintf(addr->name->sun_path + 1, 6, "%05x", ordernum);
			ordernum = (ordernum + 1) & 0xfffff;
			bucket = name_hash(addr->name, len);
			if (!find_abstract_locked(sock_net(sk), addr->name, len, bucket)) {
				set_addr_locked(sk, addr, bucket);
				return 0;
			}
		}
		if (tries >= 0xfffff) {
			free_addr(addr);
			return -ENOSPC;
		}
		cond_resched();
	}
}

struct sock *unix_find_other(struct net *net, struct sockaddr_un *sunname, int len, int type, int *err)
{
	struct sock *u;
	if (sunname->sun_path[0]) {
		struct path path;
		*err = kern_path(sunname->sun_path, WALK_FOLLOW, &path);
		if (*err)
			return nullptr;
		struct inode *inode = d_inode(path.dentry);
		*err = inode_permission(inode, MAY_WRITE);
		if (*err) {
			path_put(&path);
			return nullptr;
		}
		*err = -ECONNREFUSED;
		u = S_ISSOCK(inode->i_mode) ? find_by_inode(inode) : nullptr;
		if (u)
			touch_atime(&path);
		path_put(&path);
		if (!u)
			return nullptr;
	} else {
		ovrin::spin_lock_guard lock(unix_table_lock);
		u = find_abstract_locked(net, sunname, len, name_hash(sunname, len));
		if (!u) {
			*err = -ECONNREFUSED;
			return nullptr;
		}
		sock_hold(u);
	}
	if (u->sk_type != type) {
		sock_put(u);
		*err = -EPROTOTYPE;
		return nullptr;
	}
	return u;
}

void unix_copy_addr(struct msghdr *msg, struct sock *sk)
{
	if (!msg->msg_name)
		return;
	struct unix_address *addr = READ_ONCE(unix_sk(sk)->addr);
	if (addr) {
		msg->msg_namelen = addr->len;
		memcpy(msg->msg_name, addr->name, size_t(addr->len));
	} else {
		msg->msg_namelen = 0;
	}
}

int unix_bind_name(struct sock *sk, struct sockaddr *uaddr, int addr_len)
{
	auto *sunaddr = reinterpret_cast<struct sockaddr_un *>(uaddr);
	if (addr_len < SUN_PATH_OFFSET || addr_len > int(sizeof(struct sockaddr_un)) || sunaddr->sun_family != AF_UNIX)
		return -EINVAL;
	if (addr_len == SUN_PATH_OFFSET)
		return unix_autobind(sk);
	int len = unix_mkname(sunaddr, addr_len);
	if (len < 0)
		return len;
	return sunaddr->sun_path[0] ? bind_path(sk, sunaddr, len) : bind_abstract(sk, sunaddr, len);
}

void unix_table_insert(struct sock *sk)
{
	unsigned int bucket = 2 * UNIX_HASH_SIZE + (unsigned(uintptr_t(sk) >> 6) & (UNIX_HASH_SIZE - 1));
	ovrin::spin_lock_guard lock(unix_table_lock);
	sk->sk_hash = bucket;
	hlist_add_head(&sk->sk_node, &unix_socket_table[bucket]);
}

void unix_table_remove(struct sock *sk)
{
	ovrin::spin_lock_guard lock(unix_table_lock);
	if (!hlist_unhashed(&sk->sk_node))
		hlist_del_init(&sk->sk_node);
}

void unix_release_addr(struct unix_address *addr)
{
	if (refcount_dec_and_test(&addr->refcnt))
		free_addr(addr);
}

} // extern "C"
