// Socket benchmarks: a testsock socket made and closed through the calls,
// 64 bytes sent and received on a datagram pair, and taking and giving
// back the socket lock with nothing in the backlog.
#include "bench.h"

#include <ovrin/sched.h>
#include <ovrin/sock.h>
#include <ovrin/syscalls.h>
#include <ovrin/task_work.h>
#include <tests/fixtures/sockfam/testsock.h>

namespace {

// The benchmark acts as a user task: a close's release runs as task work.
struct as_user {
	unsigned int saved = current->flags;
	as_user()
	{
		current->flags &= ~PF_KTHREAD;
		testsock::setup();
	}
	~as_user()
	{
		task_work_run();
		current->flags = saved;
	}
};

} // namespace

OVTEST(bench, socket_close_testsock)
{
	as_user u;
	constexpr unsigned rounds = 200;
	// The caches exist before measuring.
	sys_close(unsigned(sys_socket(testsock::FAMILY, SOCK_DGRAM, 0)));
	task_work_run();
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		long fd = sys_socket(testsock::FAMILY, SOCK_DGRAM, 0);
		ovbench_keep(fd);
		sys_close(unsigned(fd));
		task_work_run();
	}
	ovbench_stop("socket_close.testsock", rounds, "pair");
}

OVTEST(bench, dgram_send_recv_64)
{
	as_user u;
	constexpr unsigned rounds = 500;
	int fds[2];
	BUG_ON(sys_socketpair(testsock::FAMILY, SOCK_DGRAM, 0, ovtest_user(fds)));
	static char buf[64];
	sys_send(fds[0], ovtest_user(buf).cast<void>(), sizeof buf, 0);
	sys_recv(fds[1], ovtest_user(buf).cast<void>(), sizeof buf, MSG_DONTWAIT);
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		long sent = sys_send(fds[0], ovtest_user(buf).cast<void>(), sizeof buf, 0);
		long got = sys_recv(fds[1], ovtest_user(buf).cast<void>(), sizeof buf, MSG_DONTWAIT);
		ovbench_keep(sent);
		ovbench_keep(got);
	}
	ovbench_stop("dgram_send_recv.64", rounds, "round");
	sys_close(unsigned(fds[0]));
	sys_close(unsigned(fds[1]));
}

namespace {

// A protocol that defers nothing to the owner's release.
constinit struct proto plain = {
	.obj_size = sizeof(struct sock),
	.name = "PLAIN",
};

} // namespace

OVTEST(bench, lock_release_sock_empty_backlog)
{
	constexpr unsigned rounds = 1000;
	struct sock *sk = sk_alloc(&init_net, AF_UNSPEC, GFP_KERNEL, &plain, 1);
	sock_init_data(nullptr, sk);
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		lock_sock(sk);
		release_sock(sk);
	}
	ovbench_stop("lock_release_sock.empty_backlog", rounds, "pair");
	sock_put(sk);
}
