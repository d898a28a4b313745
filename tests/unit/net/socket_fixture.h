// What the socket tests share: testsock sockets made through the calls,
// addresses by number, closing with the release run at once, and a user
// limit under which an address past it faults.
#pragma once

#include "ovtest.h"

#include <asm/uaccess.h>
#include <ovrin/anon_inodes.h>
#include <ovrin/bpf.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/file.h>
#include <ovrin/sched.h>
#include <ovrin/sock.h>
#include <ovrin/syscalls.h>
#include <ovrin/task_work.h>
#include <tests/fixtures/sockfam/testsock.h>

namespace socktest {

using testsock::sockaddr_ts;

inline sockaddr_ts at(u32 id)
{
	return sockaddr_ts{sa_family_t(testsock::FAMILY), 0, id};
}

inline user_ptr<struct sockaddr> uaddr(sockaddr_ts *a)
{
	return ovtest_user(a).cast<struct sockaddr>();
}

inline long new_socket(int type)
{
	testsock::setup();
	return sys_socket(testsock::FAMILY, type, 0);
}

// Closes a descriptor and lets its release run, as the return to user
// space would.  A kernel thread's last reference goes to the delayed
// list instead, which only a timer would empty: the release runs here
// all the same, not in whatever case comes next.
inline long close(long fd)
{
	long ret = sys_close(unsigned(fd));
	task_work_run();
	if (current->flags & PF_KTHREAD) {
		unsigned long flags;
		local_irq_save(flags);
		flush_delayed_fput();
		local_irq_restore(flags);
	}
	return ret;
}

inline long bind(long fd, u32 id)
{
	sockaddr_ts a = at(id);
	return sys_bind(int(fd), uaddr(&a), sizeof a);
}

inline long connect(long fd, u32 id)
{
	sockaddr_ts a = at(id);
	return sys_connect(int(fd), uaddr(&a), sizeof a);
}

// A datagram socket bound to id.
inline long bound_dgram(u32 id)
{
	long fd = new_socket(SOCK_DGRAM);
	if (fd >= 0 && bind(fd, id) < 0) {
		close(fd);
		return -1;
	}
	return fd;
}

inline long send_to(long fd, const void *buf, size_t len, u32 id, unsigned flags = 0)
{
	sockaddr_ts a = at(id);
	return sys_sendto(int(fd), ovtest_user(const_cast<void *>(buf)), len, flags, uaddr(&a), sizeof a);
}

inline long send(long fd, const void *buf, size_t len, unsigned flags = 0)
{
	return sys_send(int(fd), ovtest_user(const_cast<void *>(buf)), len, flags);
}

inline long recv(long fd, void *buf, size_t len, unsigned flags = 0)
{
	return sys_recv(int(fd), ovtest_user(buf), len, flags);
}

// The socket behind a descriptor (no reference kept).
inline struct socket *sock_of(long fd)
{
	int err;
	struct socket *sock = sockfd_lookup(int(fd), &err);
	if (sock)
		sockfd_put(sock);
	return sock;
}

inline struct sock *sk_of(long fd)
{
	struct socket *sock = sock_of(fd);
	return sock ? sock->sk : nullptr;
}

inline long setsockopt_int(long fd, int opt, int val)
{
	return sys_setsockopt(int(fd), SOL_SOCKET, opt, ovtest_user(&val).cast<char>(), sizeof val);
}

inline long getsockopt_int(long fd, int opt, int *val)
{
	int len = sizeof *val;
	long ret = sys_getsockopt(int(fd), SOL_SOCKET, opt, ovtest_user(val).cast<char>(), ovtest_user(&len));
	return ret ? ret : (len == int(sizeof *val) ? 0 : -1);
}

// A test acting as a user task: the last references of what it closes
// are released as task work, which close() runs as the return to user
// space would.
struct session {
	unsigned int saved_flags = current->flags;
	session()
	{
		current->flags &= ~PF_KTHREAD;
		testsock::setup();
	}
	~session()
	{
		task_work_run();
		current->flags = saved_flags;
	}
	session(const session &) = delete;
};

// A program answering ret, of the type given, in the image's own memory
// and never freed: its count starts far above what the tests drop.
inline struct bpf_prog *answer_prog(s32 ret, enum bpf_prog_type type = BPF_PROG_TYPE_SOCKET_FILTER)
{
	const struct bpf_insn insns[] = {BPF_MOV64_IMM(BPF_REG_0, ret), BPF_EXIT_INSN()};
	auto *prog = static_cast<struct bpf_prog *>(kzalloc(bpf_prog_size(2), GFP_KERNEL));
	auto *aux = static_cast<struct bpf_prog_aux *>(kzalloc(sizeof(struct bpf_prog_aux), GFP_KERNEL));
	BUG_ON(!prog || !aux);
	aux->prog = prog;
	atomic64_set(&aux->refcnt, 1 << 20);
	prog->aux = aux;
	prog->type = type;
	prog->len = 2;
	memcpy(prog->insnsi, insns, sizeof insns);
	prog->bpf_func = bpf_prog_entry(0);
	return prog;
}

// A descriptor of the program, as a load would give.
inline long prog_fd(struct bpf_prog *prog)
{
	// The test image runs no initcalls: the file system of BPF files.
	if (!anon_inode_inode)
		anon_inode_init();
	return bpf_prog_new_fd(prog);
}

inline s64 prog_refs(struct bpf_prog *prog)
{
	return atomic64_read(&prog->aux->refcnt) - (1 << 20);
}

// Under it, addresses past the user limit fault (the image's own buffers
// stay below it); bad() is such an address.
struct user_limit {
	mm_segment_t old = get_fs();
	user_limit() { set_fs(USER_DS); }
	~user_limit() { set_fs(old); }
	user_limit(const user_limit &) = delete;
	template <class T = void>
	static user_ptr<T> bad()
	{
		return user_ptr<T>(0xfffff000UL);
	}
};

} // namespace socktest
