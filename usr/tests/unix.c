/* UNIX-domain sockets from a program: the types and names the family
 * takes and refuses, permission on a path name, connections with their
 * backlog, shutdown and poll bits, datagram boundaries and the send
 * buffer's limit (descriptors and credentials passed: unix_passing.c).
 * Cases that give up privilege or change namespaces do it in a child,
 * which reports through its exit status. */
#include "unix_fixture.h"

/* ---- Types and names ---- */

UTEST(types_and_protocols)
{
	static const struct {
		int type, protocol;
		long err; /* 0: made */
	} cases[] = {
		{SOCK_STREAM, 0, 0},
		{SOCK_DGRAM, 0, 0},
		{SOCK_SEQPACKET, 0, 0},
		{SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, 0},
		{SOCK_RAW, 0, -ESOCKTNOSUPPORT},
		{SOCK_RDM, 0, -ESOCKTNOSUPPORT},
		{SOCK_PACKET, 0, -ESOCKTNOSUPPORT},
		{SOCK_STREAM, 1, -EPROTONOSUPPORT},
		{SOCK_DGRAM, 17, -EPROTONOSUPPORT},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		int type = cases[i].type & SOCK_TYPE_MASK;
		long fd = sys_socket(AF_UNIX, cases[i].type, cases[i].protocol);
		int sv[2] = {-1, -1};
		long pair = sys_socketpair(AF_UNIX, cases[i].type, cases[i].protocol, sv);
		if (cases[i].err) {
			UT_EXPECT_EQ(fd, cases[i].err);
			UT_EXPECT_EQ(pair, cases[i].err);
			continue;
		}
		UT_ASSERT(fd >= 0);
		UT_ASSERT(pair == 0);
		int val = -1, len = sizeof val;
		UT_EXPECT_EQ(sys_getsockopt((int)fd, SOL_SOCKET, SO_TYPE, &val, &len), 0);
		UT_EXPECT_EQ(val, type);
		UT_EXPECT_EQ(sys_getsockopt((int)fd, SOL_SOCKET, SO_DOMAIN, &val, &len), 0);
		UT_EXPECT_EQ(val, AF_UNIX);
		UT_EXPECT_EQ(fcntl(sv[0], F_GETFD, 0), (cases[i].type & SOCK_CLOEXEC) ? FD_CLOEXEC : 0);
		UT_EXPECT_EQ(fcntl(sv[1], F_GETFL, 0) & O_NONBLOCK, (cases[i].type & SOCK_NONBLOCK) ? O_NONBLOCK : 0);
		/* Every pair is connected both ways, whatever its type. */
		char buf[4];
		UT_EXPECT_EQ(sys_send(sv[0], "ab", 2, 0), 2);
		UT_EXPECT_EQ(sys_recv(sv[1], buf, sizeof buf, MSG_DONTWAIT), 2);
		UT_EXPECT_EQ(sys_send(sv[1], "c", 1, 0), 1);
		UT_EXPECT_EQ(sys_recv(sv[0], buf, sizeof buf, MSG_DONTWAIT), 1);
		sys_close((int)fd);
		sys_close(sv[0]);
		sys_close(sv[1]);
	}
}

UTEST(names_as_bound_and_their_errors)
{
	sys_mkdirat(AT_FDCWD, DIR, 0777);
	struct sockaddr_un a, got;
	/* A path, an abstract name with a NUL inside and no end, and the
	 * family alone (a fresh abstract name of five hex digits). */
	static const struct {
		const char *name;
		int len; /* given */
		int abstract;
		int want_len;
	} named[] = {
		{DIR "/s1", 2 + 10 + 1, 0, 2 + 10 + 1},
		/* A path's length is the name's own, whatever was given. */
		{DIR "/s2", 110, 0, 2 + 10 + 1},
		{"\0ab\0cd", 2 + 6, 1, 2 + 6},
		{"", 2, 1, 8},
	};
	for (unsigned i = 0; i < sizeof named / sizeof named[0]; i++) {
		long fd = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
		memset(&a, 0, sizeof a);
		a.sun_family = AF_UNIX;
		if (named[i].abstract)
			memcpy(a.sun_path, named[i].name, (__kernel_size_t)named[i].len - 2);
		else
			strcpy(a.sun_path, named[i].name);
		UT_EXPECT_EQ(sys_bind((int)fd, (struct sockaddr *)&a, named[i].len), 0);
		int len = sizeof got;
		memset(&got, 0x55, sizeof got);
		UT_EXPECT_EQ(sys_getsockname((int)fd, (struct sockaddr *)&got, &len), 0);
		UT_EXPECT_EQ(len, named[i].want_len);
		UT_EXPECT_EQ(got.sun_family, AF_UNIX);
		if (named[i].len == 2) {
			UT_EXPECT_EQ(got.sun_path[0], 0);
			for (int d = 1; d <= 5; d++)
				UT_EXPECT((got.sun_path[d] >= '0' && got.sun_path[d] <= '9') ||
					  (got.sun_path[d] >= 'a' && got.sun_path[d] <= 'f'));
		} else {
			UT_EXPECT_EQ(memcmp(got.sun_path, a.sun_path, (__kernel_size_t)len - 2), 0);
		}
		/* Bound once only. */
		UT_EXPECT_EQ(bind_name(fd, "again", 1), -EINVAL);
		sys_close((int)fd);
	}
	/* An unbound socket's name is the family alone. */
	long fd = sys_socket(AF_UNIX, SOCK_STREAM, 0);
	int len = sizeof got;
	UT_EXPECT_EQ(sys_getsockname((int)fd, (struct sockaddr *)&got, &len), 0);
	UT_EXPECT_EQ(len, 2);
	UT_EXPECT_EQ(sys_getpeername((int)fd, (struct sockaddr *)&got, &len), -ENOTCONN);

	/* Lengths outside the address, another family, names taken. */
	addr_of(&a, "bad", 1);
	UT_EXPECT_EQ(sys_bind((int)fd, (struct sockaddr *)&a, 1), -EINVAL);
	UT_EXPECT_EQ(sys_bind((int)fd, (struct sockaddr *)&a, 111), -EINVAL);
	UT_EXPECT_EQ(sys_connect((int)fd, (struct sockaddr *)&a, 1), -EINVAL);
	a.sun_family = AF_INET;
	UT_EXPECT_EQ(sys_bind((int)fd, (struct sockaddr *)&a, 6), -EINVAL);
	long holder = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
	UT_EXPECT_EQ(bind_name(holder, "taken", 1), 0);
	UT_EXPECT_EQ(bind_name(fd, "taken", 1), -EADDRINUSE);
	UT_EXPECT_EQ(bind_name(fd, DIR "/s1", 0), -EADDRINUSE);
	UT_EXPECT_EQ(bind_name(fd, DIR "/no/such", 0), -ENOENT);
	UT_EXPECT_EQ(sys_bind((int)fd, BAD_POINTER, 10), -EFAULT);
	/* The name of a closed socket is free again; a path stays taken
	 * while its node is there. */
	sys_close((int)holder);
	UT_EXPECT_EQ(bind_name(fd, "taken", 1), 0);
	sys_close((int)fd);
	sys_unlinkat(AT_FDCWD, DIR "/s1", 0);
	sys_unlinkat(AT_FDCWD, DIR "/s2", 0);
}

UTEST(path_names_are_socket_inodes)
{
	sys_mkdirat(AT_FDCWD, DIR, 0777);
	long old = syscall1(__NR_umask, 027);
	long l = sys_socket(AF_UNIX, SOCK_STREAM, 0);
	UT_ASSERT(bind_name(l, DIR "/node", 0) == 0);
	syscall1(__NR_umask, old);
	struct stat64 st;
	UT_ASSERT(sys_fstatat64(AT_FDCWD, DIR "/node", &st, 0) == 0);
	UT_EXPECT_EQ(st.st_mode, S_IFSOCK | 0750);
	UT_ASSERT(sys_listen((int)l, 4) == 0);
	long file = sys_openat(AT_FDCWD, DIR "/plain", O_CREAT | O_WRONLY, 0666);
	sys_close((int)file);
	/* What a connect finds at a name. */
	long dg = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
	UT_ASSERT(bind_name(dg, DIR "/dgram", 0) == 0);
	static const struct {
		const char *name;
		int abstract;
		long err;
	} cases[] = {
		{DIR "/node", 0, 0},
		{DIR "/plain", 0, -ECONNREFUSED},
		{DIR "/missing", 0, -ENOENT},
		{DIR "/dgram", 0, -EPROTOTYPE},
		{"nobody-here", 1, -ECONNREFUSED},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		long c = sys_socket(AF_UNIX, SOCK_STREAM, 0);
		UT_EXPECT_EQ(connect_name(c, cases[i].name, cases[i].abstract), cases[i].err);
		sys_close((int)c);
	}
	/* A node whose socket closed refuses, and is not free to bind. */
	sys_close((int)l);
	long c = sys_socket(AF_UNIX, SOCK_STREAM, 0);
	UT_EXPECT_EQ(connect_name(c, DIR "/node", 0), -ECONNREFUSED);
	UT_EXPECT_EQ(bind_name(c, DIR "/node", 0), -EADDRINUSE);
	/* Opening a socket node opens nothing. */
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, DIR "/node", O_RDWR, 0), -ENXIO);
	sys_close((int)c);
	sys_close((int)dg);
	sys_unlinkat(AT_FDCWD, DIR "/node", 0);
	sys_unlinkat(AT_FDCWD, DIR "/dgram", 0);
	sys_unlinkat(AT_FDCWD, DIR "/plain", 0);
}

/* An ordinary user connects only to a node it may write. */
static int connect_as_user(void)
{
	if (sys_setresuid(USER, USER, USER))
		return 1;
	long c = sys_socket(AF_UNIX, SOCK_STREAM, 0);
	if (connect_name(c, DIR "/private", 0) != -EACCES)
		return 2;
	if (connect_name(c, DIR "/public", 0) != 0)
		return 3;
	return 0;
}

UTEST(connect_needs_write_permission)
{
	sys_mkdirat(AT_FDCWD, DIR, 0777);
	long old = syscall1(__NR_umask, 022);
	long priv = sys_socket(AF_UNIX, SOCK_STREAM, 0), pub = sys_socket(AF_UNIX, SOCK_STREAM, 0);
	UT_ASSERT(bind_name(priv, DIR "/private", 0) == 0);
	UT_ASSERT(bind_name(pub, DIR "/public", 0) == 0);
	syscall1(__NR_umask, old);
	UT_ASSERT(syscall4(__NR_fchmodat, AT_FDCWD, (long)(DIR "/public"), 0777, 0) == 0);
	UT_ASSERT(sys_listen((int)priv, 1) == 0 && sys_listen((int)pub, 1) == 0);
	UT_EXPECT_EQ(in_child(connect_as_user), 0);
	sys_close((int)priv);
	sys_close((int)pub);
	sys_unlinkat(AT_FDCWD, DIR "/private", 0);
	sys_unlinkat(AT_FDCWD, DIR "/public", 0);
}

/* In a new network namespace the parent's abstract name is unseen and
 * free, while a path name still leads to the parent's socket. */
static int abstract_in_new_netns(void)
{
	if (sys_unshare(CLONE_NEWNET))
		return 1;
	long c = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
	if (connect_name(c, "per-ns", 1) != -ECONNREFUSED)
		return 2;
	long b = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
	if (bind_name(b, "per-ns", 1))
		return 3;
	if (connect_name(c, "per-ns", 1) || sys_send((int)c, "in", 2, 0) != 2)
		return 4;
	char buf[4];
	if (sys_recv((int)b, buf, sizeof buf, MSG_DONTWAIT) != 2)
		return 5;
	long p = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
	if (connect_name(p, DIR "/across", 0) || sys_send((int)p, "x", 1, 0) != 1)
		return 6;
	return 0;
}

UTEST(abstract_names_belong_to_the_network_namespace)
{
	sys_mkdirat(AT_FDCWD, DIR, 0777);
	long a = sys_socket(AF_UNIX, SOCK_DGRAM, 0), p = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
	UT_ASSERT(bind_name(a, "per-ns", 1) == 0);
	UT_ASSERT(bind_name(p, DIR "/across", 0) == 0);
	UT_EXPECT_EQ(in_child(abstract_in_new_netns), 0);
	char buf[4];
	UT_EXPECT_EQ(sys_recv((int)a, buf, sizeof buf, MSG_DONTWAIT), -EAGAIN);
	UT_EXPECT_EQ(sys_recv((int)p, buf, sizeof buf, MSG_DONTWAIT), 1);
	sys_close((int)a);
	sys_close((int)p);
	sys_unlinkat(AT_FDCWD, DIR "/across", 0);
}

/* ---- Connections ---- */

UTEST(stream_connections)
{
	static const int types[] = {SOCK_STREAM, SOCK_SEQPACKET};
	for (unsigned t = 0; t < 2; t++) {
		int type = types[t];
		long l = listener(type, t ? "conn-seq" : "conn-stream", 4);
		UT_ASSERT(l >= 0);
		long c = sys_socket(AF_UNIX, type, 0);
		UT_EXPECT_EQ(do_poll(l, POLLIN | POLLOUT), 0);
		UT_ASSERT(connect_name(c, t ? "conn-seq" : "conn-stream", 1) == 0);
		UT_EXPECT_EQ(connect_name(c, t ? "conn-seq" : "conn-stream", 1), -EISCONN);
		/* Data goes before the server accepts. */
		UT_EXPECT_EQ(sys_send((int)c, "early", 5, 0), 5);
		UT_EXPECT_EQ(do_poll(l, POLLIN), POLLIN);
		struct sockaddr_un peer;
		int len = sizeof peer;
		long s = sys_accept4((int)l, (struct sockaddr *)&peer, &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
		UT_ASSERT(s >= 0);
		UT_EXPECT_EQ(len, 2); /* the client is unbound */
		UT_EXPECT_EQ(fcntl(s, F_GETFD, 0), FD_CLOEXEC);
		UT_EXPECT(fcntl(s, F_GETFL, 0) & O_NONBLOCK);
		/* The accepted socket is named as the listener; the client's
		 * peer is that name. */
		struct sockaddr_un name;
		len = sizeof name;
		UT_EXPECT_EQ(sys_getsockname((int)s, (struct sockaddr *)&name, &len), 0);
		UT_EXPECT_EQ(len, 2 + 1 + (t ? 8 : 11));
		len = sizeof name;
		UT_EXPECT_EQ(sys_getpeername((int)c, (struct sockaddr *)&name, &len), 0);
		UT_EXPECT_EQ(len, 2 + 1 + (t ? 8 : 11));
		char buf[8];
		UT_EXPECT_EQ(sys_recv((int)s, buf, sizeof buf, 0), 5);
		UT_EXPECT_EQ(memcmp(buf, "early", 5), 0);
		/* Both ends name this process as their peer. */
		UT_EXPECT_EQ(peercred(s).pid, sys_getpid());
		UT_EXPECT_EQ(peercred(c).pid, sys_getpid());
		UT_EXPECT_EQ(peercred(c).uid, 0);
		/* Nothing left to accept; a connected socket does not accept
		 * or listen. */
		UT_EXPECT_EQ(sys_accept((int)s, 0, 0), -EINVAL);
		UT_EXPECT_EQ(sys_listen((int)c, 1), -EINVAL);
		sys_close((int)s);
		sys_close((int)c);
		sys_close((int)l);
	}
	/* What does not listen: an unbound socket cannot, a datagram socket
	 * does not, and connecting to a bound socket that does not listen is
	 * refused. */
	long u = sys_socket(AF_UNIX, SOCK_STREAM, 0);
	UT_EXPECT_EQ(sys_listen((int)u, 1), -EINVAL);
	long d = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
	UT_EXPECT_EQ(sys_listen((int)d, 1), -EOPNOTSUPP);
	UT_EXPECT_EQ(sys_accept((int)d, 0, 0), -EOPNOTSUPP);
	UT_EXPECT_EQ(bind_name(u, "not-listening", 1), 0);
	long c = sys_socket(AF_UNIX, SOCK_STREAM, 0);
	UT_EXPECT_EQ(connect_name(c, "not-listening", 1), -ECONNREFUSED);
	UT_EXPECT_EQ(sys_send((int)c, "x", 1, MSG_NOSIGNAL), -ENOTCONN);
	sys_close((int)c);
	sys_close((int)u);
	sys_close((int)d);
}

/* The server ends of accepted connections carry the listener's name but
 * are not bound to it: while they live, the name leads to the listener,
 * and is free once the listener closes.  Many names, so that some share
 * the table's buckets with the server ends. */
UTEST(accepted_connections_do_not_hold_the_name)
{
	enum { NAMES = 256, ENDS = 8 };
	int refused = 0, held = 0;
	for (int n = 0; n < NAMES; n++) {
		char name[16];
		user_snprintf(name, sizeof name, "many-%d", n);
		long l = listener(SOCK_STREAM, name, ENDS);
		UT_ASSERT(l >= 0);
		fcntl(l, F_SETFL, O_NONBLOCK);
		long ends[ENDS];
		for (int i = 0; i < ENDS; i++) {
			long c = sys_socket(AF_UNIX, SOCK_STREAM, 0);
			if (connect_name(c, name, 1))
				refused++;
			ends[i] = sys_accept4((int)l, 0, 0, SOCK_NONBLOCK);
			sys_close((int)c);
		}
		sys_close((int)l);
		long again = sys_socket(AF_UNIX, SOCK_STREAM, 0);
		if (bind_name(again, name, 1))
			held++;
		sys_close((int)again);
		for (int i = 0; i < ENDS; i++)
			if (ends[i] >= 0)
				sys_close((int)ends[i]);
	}
	UT_EXPECT_EQ(refused, 0);
	UT_EXPECT_EQ(held, 0);
}

/* A blocking connect to a full backlog: done once the parent accepts (or
 * makes room). */
static const char *blocked_name = "backlog";

static int blocked_connect(void)
{
	long c = sys_socket(AF_UNIX, SOCK_STREAM, 0);
	return connect_name(c, blocked_name, 1) ? 1 : 0;
}

UTEST(a_full_backlog_blocks_or_fails)
{
	long l = listener(SOCK_STREAM, "backlog", 1);
	UT_ASSERT(l >= 0);
	long c[3];
	/* The backlog and one more are queued; then no room. */
	for (int i = 0; i < 3; i++) {
		c[i] = sys_socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
		UT_EXPECT_EQ(connect_name(c[i], "backlog", 1), i < 2 ? 0 : -EAGAIN);
	}
	long pid = sys_fork();
	if (pid == 0)
		sys_exit_group(blocked_connect());
	nap_ms(50);
	int status;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, WNOHANG, 0), 0);
	long s = sys_accept((int)l, 0, 0);
	UT_EXPECT(s >= 0);
	UT_EXPECT_EQ(reap(pid), 0);
	/* A listener closed with connections queued resets them. */
	sys_close((int)l);
	char buf[2];
	UT_EXPECT_EQ(sys_recv((int)c[1], buf, 1, MSG_DONTWAIT), -ECONNRESET);
	for (int i = 0; i < 3; i++)
		sys_close((int)c[i]);
	sys_close((int)s);
}

/* A longer backlog given to a full listener lets a waiting connector in
 * at once, with nothing accepted. */
UTEST(a_longer_backlog_lets_a_waiting_connector_in)
{
	long l = listener(SOCK_STREAM, "longer", 1);
	UT_ASSERT(l >= 0);
	long c[2];
	for (int i = 0; i < 2; i++) {
		c[i] = sys_socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
		UT_EXPECT_EQ(connect_name(c[i], "longer", 1), 0);
	}
	blocked_name = "longer";
	long pid = sys_fork();
	if (pid == 0)
		sys_exit_group(blocked_connect());
	blocked_name = "backlog";
	nap_ms(50);
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, WNOHANG, 0), 0);
	UT_EXPECT_EQ(sys_listen((int)l, 8), 0);
	nap_ms(50);
	long got = sys_wait4((int)pid, &status, WNOHANG, 0);
	UT_EXPECT_EQ(got, pid);
	if (got == pid) {
		UT_EXPECT_EQ(status, 0);
	} else {
		sys_kill((int)pid, SIGKILL);
		reap(pid);
	}
	sys_close((int)l);
	for (int i = 0; i < 2; i++)
		sys_close((int)c[i]);
}

UTEST(shutdown_and_broken_pipes)
{
	catch_sigpipe(1);
	int sv[2];
	UT_ASSERT(sys_socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0);
	UT_EXPECT_EQ(sys_shutdown(sv[0], 3), -EINVAL);
	UT_EXPECT_EQ(sys_shutdown(sv[0], -1), -EINVAL);
	UT_EXPECT_EQ(sys_send(sv[0], "last", 4, 0), 4);
	UT_EXPECT_EQ(sys_shutdown(sv[0], SHUT_WR), 0);
	char buf[8];
	/* The other end reads what was sent, then the end. */
	UT_EXPECT_EQ(sys_recv(sv[1], buf, sizeof buf, 0), 4);
	UT_EXPECT_EQ(sys_recv(sv[1], buf, sizeof buf, 0), 0);
	sigpipes = 0;
	UT_EXPECT_EQ(sys_send(sv[0], "x", 1, 0), -EPIPE);
	UT_EXPECT_EQ(sigpipes, 1);
	UT_EXPECT_EQ(sys_send(sv[0], "x", 1, MSG_NOSIGNAL), -EPIPE);
	UT_EXPECT_EQ(sigpipes, 1);
	/* The reading half still works. */
	UT_EXPECT_EQ(sys_send(sv[1], "back", 4, 0), 4);
	UT_EXPECT_EQ(sys_recv(sv[0], buf, sizeof buf, 0), 4);
	/* Closing with data unread resets the writer; then a broken pipe. */
	UT_EXPECT_EQ(sys_send(sv[1], "unread", 6, 0), 6);
	sys_close(sv[0]);
	UT_EXPECT_EQ(sys_recv(sv[1], buf, sizeof buf, MSG_DONTWAIT), -ECONNRESET);
	UT_EXPECT_EQ(sys_recv(sv[1], buf, sizeof buf, MSG_DONTWAIT), 0);
	UT_EXPECT_EQ(sys_write(sv[1], "x", 1), -EPIPE);
	UT_EXPECT_EQ(sigpipes, 2);
	sys_close(sv[1]);
	/* A sequenced-packet end shut for writing: -EPIPE too. */
	UT_ASSERT(sys_socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) == 0);
	UT_EXPECT_EQ(sys_shutdown(sv[1], SHUT_RD), 0);
	UT_EXPECT_EQ(sys_send(sv[0], "x", 1, MSG_NOSIGNAL), -EPIPE);
	UT_EXPECT_EQ(sys_recv(sv[1], buf, sizeof buf, MSG_DONTWAIT), 0);
	sys_close(sv[0]);
	sys_close(sv[1]);
	catch_sigpipe(0);
}

UTEST(poll_bits)
{
	const short ALL = POLLIN | POLLOUT | POLLHUP | POLLRDHUP | POLLERR;
	int sv[2];
	UT_ASSERT(sys_socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0);
	char buf[8];
	UT_EXPECT_EQ(do_poll(sv[0], ALL), POLLOUT);
	sys_send(sv[1], "x", 1, 0);
	UT_EXPECT_EQ(do_poll(sv[0], ALL), POLLIN | POLLOUT);
	sys_recv(sv[0], buf, sizeof buf, 0);
	sys_shutdown(sv[1], SHUT_WR);
	UT_EXPECT_EQ(do_poll(sv[0], ALL), POLLIN | POLLRDHUP | POLLOUT);
	sys_close(sv[1]);
	UT_EXPECT_EQ(do_poll(sv[0], ALL), POLLIN | POLLRDHUP | POLLHUP | POLLOUT);
	sys_close(sv[0]);
	/* Never connected: a hang-up, and writable. */
	long s = sys_socket(AF_UNIX, SOCK_STREAM, 0);
	UT_EXPECT_EQ(do_poll(s, ALL), POLLOUT | POLLHUP);
	sys_close((int)s);
	/* A datagram socket whose peer's queue is full is not writable; it
	 * is again once a message is read there. */
	long r = sys_socket(AF_UNIX, SOCK_DGRAM, 0), w = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
	UT_ASSERT(bind_name(r, "poll-full", 1) == 0);
	UT_ASSERT(connect_name(w, "poll-full", 1) == 0);
	int sent = 0;
	while (sys_send((int)w, "m", 1, MSG_DONTWAIT) == 1 && sent < 100)
		sent++;
	UT_EXPECT(sent > 1 && sent < 100);
	UT_EXPECT_EQ(do_poll(w, POLLOUT), 0);
	UT_EXPECT_EQ(sys_send((int)w, "m", 1, MSG_DONTWAIT), -EAGAIN);
	sys_recv((int)r, buf, sizeof buf, 0);
	UT_EXPECT_EQ(do_poll(w, POLLOUT), POLLOUT);
	sys_close((int)r);
	sys_close((int)w);
}

/* ---- Messages ---- */

UTEST(messages_keep_their_boundaries)
{
	static const int types[] = {SOCK_DGRAM, SOCK_SEQPACKET};
	for (unsigned t = 0; t < 2; t++) {
		int sv[2];
		UT_ASSERT(sys_socketpair(AF_UNIX, types[t], 0, sv) == 0);
		UT_EXPECT_EQ(sys_send(sv[0], "abc", 3, 0), 3);
		UT_EXPECT_EQ(sys_send(sv[0], "defgh", 5, 0), 5);
		UT_EXPECT_EQ(sys_send(sv[0], "", 0, 0), 0);
		UT_EXPECT_EQ(sys_send(sv[0], "ij", 2, 0), 2);
		char buf[8];
		UT_EXPECT_EQ(sys_recv(sv[1], buf, sizeof buf, 0), 3);
		/* A short read takes the whole message, and says so. */
		char small[2];
		struct iovec iov = {small, sizeof small};
		struct msghdr msg;
		memset(&msg, 0, sizeof msg);
		msg.msg_iov = &iov;
		msg.msg_iovlen = 1;
		UT_EXPECT_EQ(sys_recvmsg(sv[1], &msg, 0), 2);
		UT_EXPECT(msg.msg_flags & MSG_TRUNC);
		UT_EXPECT_EQ(memcmp(small, "de", 2), 0);
		UT_EXPECT_EQ(sys_recv(sv[1], buf, sizeof buf, 0), 0);
		/* MSG_TRUNC reports the full length. */
		UT_EXPECT_EQ(sys_recv(sv[1], buf, 1, MSG_TRUNC | MSG_PEEK), 2);
		UT_EXPECT_EQ(sys_recv(sv[1], buf, 1, MSG_TRUNC), 2);
		UT_EXPECT_EQ(sys_recv(sv[1], buf, sizeof buf, MSG_DONTWAIT), -EAGAIN);
		sys_close(sv[0]);
		sys_close(sv[1]);
	}
	/* A stream joins what was written. */
	int sv[2];
	UT_ASSERT(sys_socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0);
	sys_send(sv[0], "abc", 3, 0);
	sys_send(sv[0], "defgh", 5, 0);
	char buf[8];
	UT_EXPECT_EQ(sys_recv(sv[1], buf, 2, 0), 2);
	UT_EXPECT_EQ(sys_recv(sv[1], buf, sizeof buf, MSG_PEEK), 6);
	UT_EXPECT_EQ(sys_recv(sv[1], buf, sizeof buf, 0), 6);
	UT_EXPECT_EQ(memcmp(buf, "cdefgh", 6), 0);
	sys_close(sv[0]);
	sys_close(sv[1]);
}

UTEST(datagrams_by_name_and_by_connection)
{
	long a = sys_socket(AF_UNIX, SOCK_DGRAM, 0), b = sys_socket(AF_UNIX, SOCK_DGRAM, 0),
	     c = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
	UT_ASSERT(bind_name(a, "dg-a", 1) == 0 && bind_name(b, "dg-b", 1) == 0 && bind_name(c, "dg-c", 1) == 0);
	struct sockaddr_un to, from;
	int tolen = addr_of(&to, "dg-a", 1);
	UT_EXPECT_EQ(sys_sendto((int)b, "hi", 2, 0, (struct sockaddr *)&to, tolen), 2);
	char buf[8];
	int len = sizeof from;
	UT_EXPECT_EQ(sys_recvfrom((int)a, buf, sizeof buf, 0, (struct sockaddr *)&from, &len), 2);
	UT_EXPECT_EQ(len, 2 + 1 + 4);
	UT_EXPECT_EQ(memcmp(from.sun_path + 1, "dg-b", 4), 0);
	/* Once a is connected to b, only b gets through to it. */
	UT_ASSERT(connect_name(a, "dg-b", 1) == 0);
	UT_EXPECT_EQ(sys_sendto((int)c, "no", 2, 0, (struct sockaddr *)&to, tolen), -EPERM);
	UT_EXPECT_EQ(sys_sendto((int)b, "ok", 2, 0, (struct sockaddr *)&to, tolen), 2);
	UT_EXPECT_EQ(sys_recv((int)a, buf, sizeof buf, MSG_DONTWAIT), 2);
	UT_EXPECT_EQ(sys_send((int)a, "to-b", 4, 0), 4);
	UT_EXPECT_EQ(sys_recv((int)b, buf, sizeof buf, MSG_DONTWAIT), 4);
	/* Unconnected, a takes from anyone again; an unconnected send
	 * without a name has nowhere to go. */
	struct sockaddr unspec = {AF_UNSPEC, {0}};
	UT_EXPECT_EQ(sys_connect((int)a, &unspec, sizeof unspec), 0);
	UT_EXPECT_EQ(sys_sendto((int)c, "yes", 3, 0, (struct sockaddr *)&to, tolen), 3);
	UT_EXPECT_EQ(sys_recv((int)a, buf, sizeof buf, MSG_DONTWAIT), 3);
	UT_EXPECT_EQ(sys_send((int)a, "x", 1, 0), -ENOTCONN);
	/* A peer that closed: refused. */
	UT_ASSERT(connect_name(c, "dg-b", 1) == 0);
	sys_close((int)b);
	UT_EXPECT_EQ(sys_send((int)c, "x", 1, 0), -ECONNREFUSED);
	UT_EXPECT_EQ(sys_send((int)c, "x", 1, 0), -ENOTCONN);
	sys_close((int)a);
	sys_close((int)c);
}

UTEST(the_send_buffer_limits_what_is_queued)
{
	int sv[2];
	UT_ASSERT(sys_socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0);
	UT_EXPECT_EQ(set_int(sv[0], SO_SNDBUF, 4096), 0);
	static char chunk[256];
	long queued = 0, r;
	while ((r = sys_send(sv[0], chunk, sizeof chunk, MSG_DONTWAIT)) > 0 && queued < (1 << 20))
		queued += r;
	UT_EXPECT_EQ(r, -EAGAIN);
	UT_EXPECT(queued > 0 && queued <= 8192);
	UT_EXPECT_EQ(do_poll(sv[0], POLLOUT), 0);
	long n = 0;
	UT_EXPECT_EQ(sys_ioctl(sv[1], FIONREAD, (long)&n), 0);
	UT_EXPECT_EQ(n, queued);
	/* Read, and there is room again: a writer waiting in poll or in a
	 * blocking send is woken at once, not when its 5 s are over. */
	static char sink[16384];
	for (int how = 0; how < 2; how++) {
		long pid = sys_fork();
		if (pid == 0) {
			if (how == 0) {
				struct pollfd p = {sv[0], POLLOUT, 0};
				sys_exit_group(syscall3(__NR_poll, (long)&p, 1, 5000) == 1 && p.revents == POLLOUT ? 0
														   : 1);
			}
			struct __kernel_old_timeval tv = {5, 0};
			sys_setsockopt(sv[0], SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
			sys_exit_group(sys_send(sv[0], chunk, sizeof chunk, 0) == sizeof chunk ? 0 : 1);
		}
		nap_ms(20);
		UT_EXPECT_EQ(sys_recv(sv[1], sink, sizeof sink, 0), queued);
		nap_ms(50);
		int status = 0;
		long w = sys_wait4((int)pid, &status, WNOHANG, 0);
		UT_EXPECT_EQ(w, pid);
		UT_EXPECT_EQ(w == pid ? status : reap(pid), 0);
		/* What the child sent, then full again. */
		queued = how ? (long)sizeof chunk : 0;
		while ((r = sys_send(sv[0], chunk, sizeof chunk, MSG_DONTWAIT)) > 0)
			queued += r;
	}
	UT_EXPECT_EQ(sys_recv(sv[1], sink, sizeof sink, 0), queued);
	UT_EXPECT_EQ(do_poll(sv[0], POLLOUT), POLLOUT);
	sys_close(sv[0]);
	sys_close(sv[1]);
	/* A datagram larger than the send buffer never goes. */
	UT_ASSERT(sys_socketpair(AF_UNIX, SOCK_DGRAM, 0, sv) == 0);
	UT_EXPECT_EQ(set_int(sv[0], SO_SNDBUF, 4096), 0);
	UT_EXPECT_EQ(sys_send(sv[0], sink, 8192, 0), -EMSGSIZE);
	UT_EXPECT_EQ(sys_send(sv[0], sink, 4000, 0), 4000);
	sys_close(sv[0]);
	sys_close(sv[1]);
}
