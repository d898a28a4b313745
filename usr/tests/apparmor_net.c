/* AppArmor's network rules on every way data enters or leaves a socket:
 * the send and receive calls, sendfile, splice both ways and io_uring's
 * operations, on TCP, UDP and UNIX sockets, each made by a task that holds
 * the socket under a profile refusing sends and under one refusing
 * receives (as an ordinary user and as root of a new user namespace),
 * with the record of each refusal; and sendmmsg and recvmmsg batches
 * whose profile is replaced while they wait. */
#include <ovrin/in.h>
#include <ovrin/io_uring.h>
#include <ovrin/ioctl.h>
#include <ovrin/socket.h>
#include <ovrin/uio.h>
#include <ovrin/un.h>
#include <user/format.h>
#include <user/uring.h>

#include "apparmor_fixture.h"
#include "loopback_fixture.h"
#include "socket_pairs.h"

#define LEN 100
#define SOURCE "/tmp/aanet.src"

/* A network rule: the class byte, then the family and the type, each two
 * bytes big-endian. */
#define NET_RULE(family, type, accept)                      \
	{                                                   \
		"\x0e\x00" family "\x00" type, accept, 5, 0 \
	}
/* Every socket permission, the owner's and everyone else's. */
#define NET_ALL (0x7f | (0x7f << 14))
#define NET_SEND 0x2
#define NET_RECEIVE 0x4
#define NET_RULES(accept)                                                                                     \
	NET_RULE("\x01", "\x01", accept), NET_RULE("\x01", "\x02", accept), NET_RULE("\x02", "\x01", accept), \
		NET_RULE("\x02", "\x02", accept)

static const struct rule files[] = {console, {SOURCE, BOTH(R_READ)}};
static const struct rule all_rules[] = {NET_RULES(NET_ALL)};
static const struct rule nosend_rules[] = {NET_RULES(NET_ALL & ~NET_SEND)};
static const struct rule norecv_rules[] = {NET_RULES(NET_ALL & ~NET_RECEIVE)};

static unsigned char pattern[LEN];

/* /dev/kmsg, opened by root and inherited: the records of each row. */
static int kmsg = -1;

static void skip_log(void)
{
	sys_lseek(kmsg, 0, 2);
}

/* How many records logged since skip_log hold head and then tail,
 * waiting a while for want of them. */
static int records(const char *head, const char *tail, int want)
{
	int count = 0;
	for (int tries = 0; tries < 40; tries++) {
		static char rec[1024];
		long n;
		while ((n = sys_read(kmsg, rec, sizeof rec - 1)) != -EAGAIN && n != 0) {
			if (n < 0)
				continue; /* -EPIPE: records overwritten */
			rec[n] = 0;
			char *h = find(rec, head);
			if (h && find(h, tail))
				count++;
		}
		if (count >= want)
			break;
		nap(10000000);
	}
	return count;
}

/* What fd holds to be read (a datagram's length), once it is want or
 * after a while. */
static int queued(int fd, int want)
{
	int n = -1;
	for (int tries = 0; tries < 20; tries++) {
		if (sys_ioctl(fd, FIONREAD, (unsigned long)&n))
			return -1;
		if (n == want)
			break;
		nap(5000000);
	}
	return n;
}

/* ---- The operations, each moving LEN bytes through fd ---- */

static long sendfile64(int out, int in, __s64 *off, long count)
{
	return syscall4(__NR_sendfile64, out, in, (long)off, count);
}

static long splice(int in, int out, long len)
{
	return syscall6(__NR_splice, in, 0, out, 0, len, 0);
}

static struct msghdr one_iov(struct iovec *iov, void *buf)
{
	struct msghdr m;
	memset(&m, 0, sizeof m);
	iov->iov_base = buf;
	iov->iov_len = LEN;
	m.msg_iov = iov;
	m.msg_iovlen = 1;
	return m;
}

/* One request on a ring of its own: its completion's result. */
static long uring_one(int op, int fd, void *addr, unsigned int len, int in)
{
	struct uring r;
	long err = uring_init(&r, 4, 0);
	if (err)
		return -1000 + err;
	struct io_uring_sqe *sqe = uring_get_sqe(&r);
	uring_prep(sqe, op, fd, addr, len, op == IORING_OP_SPLICE ? ~0ull : 0, 1);
	if (op == IORING_OP_SPLICE) {
		sqe->splice_off_in = ~0ull;
		sqe->splice_fd_in = in;
	}
	long n = uring_submit(&r, 1);
	struct io_uring_cqe cqe;
	long res = n < 0 ? n : uring_peek(&r, &cqe) ? cqe.res : -1001;
	uring_exit(&r);
	return res;
}

/* A pipe holding the pattern, for a splice into fd. */
static long from_pipe(int fd, int by_uring)
{
	int p[2];
	if (sys_pipe2(p, 0) || sys_write(p[1], pattern, LEN) != LEN)
		return -1002;
	long r = by_uring ? uring_one(IORING_OP_SPLICE, fd, 0, LEN, p[0]) : splice(p[0], fd, LEN);
	sys_close(p[0]);
	sys_close(p[1]);
	return r;
}

/* A splice out of fd into a pipe, read back into buf. */
static long to_pipe(int fd, unsigned char *buf, int by_uring)
{
	int p[2];
	if (sys_pipe2(p, 0))
		return -1002;
	long r = by_uring ? uring_one(IORING_OP_SPLICE, p[1], 0, LEN, fd) : splice(fd, p[1], LEN);
	if (r > 0 && sys_read(p[0], buf, LEN) != r)
		r = -1003;
	sys_close(p[0]);
	sys_close(p[1]);
	return r;
}

static long op_write(int fd, unsigned char *buf)
{
	(void)buf;
	return sys_write(fd, pattern, LEN);
}

static long op_send(int fd, unsigned char *buf)
{
	(void)buf;
	return sys_sendto(fd, pattern, LEN, 0, 0, 0);
}

static long op_sendmsg(int fd, unsigned char *buf)
{
	(void)buf;
	struct iovec iov;
	struct msghdr m = one_iov(&iov, pattern);
	return sys_sendmsg(fd, &m, 0);
}

static long op_sendmmsg(int fd, unsigned char *buf)
{
	(void)buf;
	struct iovec iov;
	struct mmsghdr m = {one_iov(&iov, pattern), 0};
	long r = sys_sendmmsg(fd, &m, 1, 0);
	return r == 1 ? (long)m.msg_len : r;
}

static long op_sendfile(int fd, unsigned char *buf)
{
	(void)buf;
	long in = sys_openat(AT_FDCWD, SOURCE, O_RDONLY, 0);
	if (in < 0)
		return -1004;
	long r = sendfile64(fd, (int)in, 0, LEN);
	sys_close((int)in);
	return r;
}

static long op_splice_in(int fd, unsigned char *buf)
{
	(void)buf;
	return from_pipe(fd, 0);
}

static long op_uring_send(int fd, unsigned char *buf)
{
	(void)buf;
	return uring_one(IORING_OP_SEND, fd, pattern, LEN, 0);
}

static long op_uring_sendmsg(int fd, unsigned char *buf)
{
	(void)buf;
	struct iovec iov;
	struct msghdr m = one_iov(&iov, pattern);
	return uring_one(IORING_OP_SENDMSG, fd, &m, 1, 0);
}

static long op_uring_write(int fd, unsigned char *buf)
{
	(void)buf;
	return uring_one(IORING_OP_WRITE, fd, pattern, LEN, 0);
}

static long op_uring_splice_in(int fd, unsigned char *buf)
{
	(void)buf;
	return from_pipe(fd, 1);
}

static long op_read(int fd, unsigned char *buf)
{
	return sys_read(fd, buf, LEN);
}

static long op_recv(int fd, unsigned char *buf)
{
	return sys_recvfrom(fd, buf, LEN, 0, 0, 0);
}

static long op_recvmsg(int fd, unsigned char *buf)
{
	struct iovec iov;
	struct msghdr m = one_iov(&iov, buf);
	return sys_recvmsg(fd, &m, 0);
}

static long op_recvmmsg(int fd, unsigned char *buf)
{
	struct iovec iov;
	struct mmsghdr m = {one_iov(&iov, buf), 0};
	long r = sys_recvmmsg(fd, &m, 1, 0, 0);
	return r == 1 ? (long)m.msg_len : r;
}

static long op_splice_out(int fd, unsigned char *buf)
{
	return to_pipe(fd, buf, 0);
}

static long op_uring_recv(int fd, unsigned char *buf)
{
	return uring_one(IORING_OP_RECV, fd, buf, LEN, 0);
}

static long op_uring_recvmsg(int fd, unsigned char *buf)
{
	struct iovec iov;
	struct msghdr m = one_iov(&iov, buf);
	return uring_one(IORING_OP_RECVMSG, fd, &m, 1, 0);
}

static long op_uring_read(int fd, unsigned char *buf)
{
	return uring_one(IORING_OP_READ, fd, buf, LEN, 0);
}

static long op_uring_splice_out(int fd, unsigned char *buf)
{
	return to_pipe(fd, buf, 1);
}

static const struct op {
	const char *name;
	int receive;
	long (*run)(int fd, unsigned char *buf);
} ops[] = {
	{"write", 0, op_write},
	{"send", 0, op_send},
	{"sendmsg", 0, op_sendmsg},
	{"sendmmsg", 0, op_sendmmsg},
	{"sendfile", 0, op_sendfile},
	{"splice from a pipe", 0, op_splice_in},
	{"io_uring send", 0, op_uring_send},
	{"io_uring sendmsg", 0, op_uring_sendmsg},
	{"io_uring write", 0, op_uring_write},
	{"io_uring splice from a pipe", 0, op_uring_splice_in},
	{"read", 1, op_read},
	{"recv", 1, op_recv},
	{"recvmsg", 1, op_recvmsg},
	{"recvmmsg", 1, op_recvmmsg},
	{"splice into a pipe", 1, op_splice_out},
	{"io_uring recv", 1, op_uring_recv},
	{"io_uring recvmsg", 1, op_uring_recvmsg},
	{"io_uring read", 1, op_uring_read},
	{"io_uring splice into a pipe", 1, op_uring_splice_out},
};

static long unix_stream(int s[2])
{
	return sys_socketpair(AF_UNIX, SOCK_STREAM, 0, s);
}

static long unix_dgram(int s[2])
{
	return sys_socketpair(AF_UNIX, SOCK_DGRAM, 0, s);
}

static const struct kind {
	const char *name;
	long (*pair)(int s[2]);
	const char *record; /* the record's socket fields */
} kinds[] = {
	{"tcp", tcp_pair, " family=\"inet\" sock_type=\"stream\" protocol=6"},
	{"udp", udp_pair, " family=\"inet\" sock_type=\"dgram\" protocol=17"},
	{"unix stream", unix_stream, " family=\"unix\" sock_type=\"stream\" protocol=0"},
	{"unix dgram", unix_dgram, " family=\"unix\" sock_type=\"dgram\" protocol=0"},
};

static const struct profile net_profiles[] = {
	{"aanet-nosend", 0, 0, 0, files, 2, 0, 0, nosend_rules, 4},
	{"aanet-norecv", 0, 0, 0, files, 2, 0, 0, norecv_rules, 4},
};

/* What the confined task's operation came to: 0 all of it, 1 refused. */
static int confined_op(const char *profile, const struct op *o, int fd)
{
	if (!change_profile(profile))
		return 100;
	static unsigned char buf[LEN];
	long r = o->run(fd, buf);
	if (r == -EACCES)
		return 1;
	if (r != LEN) {
		user_printf("usertest: apparmor_net: %s under %s gave %ld\n", o->name, profile, r);
		return 2;
	}
	return o->receive && memcmp(buf, pattern, LEN) ? 3 : 0;
}

/* Each operation on each kind of socket under one profile: refused when
 * the profile refuses its direction, with one record, and then nothing
 * moved; otherwise all of it moved. */
static void table(int who, void *arg)
{
	(void)who;
	const struct profile *p = arg;
	int refuses_send = p == &net_profiles[0];
	for (unsigned int k = 0; k < sizeof kinds / sizeof kinds[0]; k++) {
		for (unsigned int i = 0; i < sizeof ops / sizeof ops[0]; i++) {
			const struct op *o = &ops[i];
			int refused = o->receive ? !refuses_send : refuses_send;
			int s[2];
			if (kinds[k].pair(s)) {
				utest_fail(__FILE__, __LINE__, kinds[k].name, "no pair");
				continue;
			}
			if (o->receive && (sys_write(s[1], pattern, LEN) != LEN || queued(s[0], LEN) != LEN))
				utest_fail(__FILE__, __LINE__, kinds[k].name, "nothing to receive");
			skip_log();
			long pid = sys_fork();
			if (pid == 0)
				sys_exit(confined_op(p->name, o, s[0]));
			long code = exit_code(pid);
			/* What is left: at the receiver for a send, in the
			 * socket itself for a receive. */
			int left = queued(o->receive ? s[0] : s[1], o->receive == refused ? LEN : 0);
			char head[96];
			strcpy(head, "apparmor=\"DENIED\" operation=\"");
			strcpy(head + strlen(head), o->receive ? "recvmsg" : "sendmsg");
			strcpy(head + strlen(head), "\" profile=\"");
			strcpy(head + strlen(head), p->name);
			char tail[128];
			strcpy(tail, kinds[k].record);
			strcpy(tail + strlen(tail), o->receive ? " requested_mask=\"receive\" denied_mask=\"receive\""
							       : " requested_mask=\"send\" denied_mask=\"send\"");
			int logged = records(head, tail, refused);
			if (code != refused || left != (o->receive == refused ? LEN : 0) || logged != refused)
				utest_fail(__FILE__, __LINE__, o->name,
					   "%s under %s: %s (status %ld), %d left, %d records", kinds[k].name, p->name,
					   refused ? "refused" : "allowed", code, left, logged);
			sys_close(s[0]);
			sys_close(s[1]);
		}
	}
}

static int open_kmsg(void)
{
	sys_mkdirat(AT_FDCWD, "/aanetdev", 0755);
	sys_mount("devtmpfs", "/aanetdev", "devtmpfs", 0, 0);
	kmsg = (int)sys_openat(AT_FDCWD, "/aanetdev/kmsg", O_RDONLY | O_NONBLOCK, 0);
	return kmsg >= 0;
}

static void close_kmsg(void)
{
	sys_close(kmsg);
	syscall2(__NR_umount, __SC("/aanetdev"), 0);
}

UTEST(every_way_through_a_socket_meets_the_network_rules)
{
	for (int i = 0; i < LEN; i++)
		pattern[i] = (unsigned char)(i * 7 + 3);
	mount_securityfs();
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(loopback_up());
	UT_ASSERT(open_kmsg());
	int fd = (int)sys_openat(AT_FDCWD, SOURCE, O_CREAT | O_TRUNC | O_WRONLY, 0644);
	UT_ASSERT(fd >= 0);
	UT_ASSERT(sys_write(fd, pattern, LEN) == LEN);
	sys_close(fd);
	LOAD(net_profiles, 2);
	for (int i = 0; i < 2; i++)
		utest_unprivileged(UTEST_UNPRIVILEGED, table, (void *)&net_profiles[i]);
	write_text(AA "/.remove", "aanet-nosend");
	write_text(AA "/.remove", "aanet-norecv");
	sys_unlinkat(AT_FDCWD, SOURCE, 0);
	close_kmsg();
}

/* ---- Batches ---- */

#define BATCH "aanet-batch"

static long load_batch(const struct rule *net)
{
	const struct profile batch = {BATCH, 0, 0, 0, files, 2, 0, 0, net, 4};
	return load(&batch, 1);
}

static int as_nobody(void)
{
	return !sys_setgroups(0, 0) && !sys_setresgid(65534, 65534, 65534) && !sys_setresuid(65534, 65534, 65534);
}

/* A receiver's address in the abstract namespace. */
static int receiver(struct sockaddr_un *a, int *len)
{
	memset(a, 0, sizeof *a);
	a->sun_family = AF_UNIX;
	strcpy(a->sun_path + 1, BATCH);
	*len = (int)(sizeof a->sun_family + 1 + strlen(BATCH));
	long fd = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
	if (fd >= 0 && sys_bind((int)fd, (struct sockaddr *)a, *len)) {
		sys_close((int)fd);
		return -1;
	}
	return (int)fd;
}

/* Thirteen datagrams to a receiver that holds eleven: the twelfth waits
 * for room, during which the profile is replaced by one refusing sends;
 * the twelfth goes (it was let through before it waited), the
 * thirteenth is refused, and the batch says twelve. */
static void send_batch(void)
{
	struct sockaddr_un a;
	int alen;
	int r = receiver(&a, &alen);
	UT_ASSERT(r >= 0);
	UT_ASSERT(load_batch(all_rules) == 0);
	skip_log();
	long pid = sys_fork();
	if (pid == 0) {
		if (!as_nobody() || !change_profile(BATCH))
			sys_exit(200);
		long s = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
		static struct iovec iov[13];
		static struct mmsghdr m[13];
		for (int i = 0; i < 13; i++) {
			iov[i].iov_base = pattern;
			iov[i].iov_len = LEN;
			m[i].msg_hdr.msg_iov = &iov[i];
			m[i].msg_hdr.msg_iovlen = 1;
			m[i].msg_hdr.msg_name = &a;
			m[i].msg_hdr.msg_namelen = alen;
		}
		long n = sys_sendmmsg((int)s, m, 13, 0);
		sys_exit(n < 0 ? 201 : (int)n);
	}
	nap(200000000);
	UT_EXPECT_EQ(load_batch(nosend_rules), 0);
	static unsigned char buf[LEN];
	for (int i = 0; i < 2; i++)
		UT_EXPECT_EQ(sys_recvfrom(r, buf, LEN, MSG_DONTWAIT, 0, 0), LEN);
	UT_EXPECT_EQ(exit_code(pid), 12);
	int held = 0;
	while (sys_recvfrom(r, buf, LEN, MSG_DONTWAIT, 0, 0) == LEN)
		held++;
	UT_EXPECT_EQ(held, 10);
	UT_EXPECT_EQ(records("apparmor=\"DENIED\" operation=\"sendmsg\" profile=\"" BATCH "\"",
			     " family=\"unix\" sock_type=\"dgram\" protocol=0 requested_mask=\"send\"", 1),
		     1);
	sys_close(r);
}

/* Three datagrams asked for, one there: the second is waited for, the
 * profile is replaced by one refusing receives meanwhile, and two more
 * come; the second is taken, the third is refused and stays, and the
 * refusal is not left behind as the socket's error. */
static void receive_batch(void)
{
	int s[2];
	UT_ASSERT(sys_socketpair(AF_UNIX, SOCK_DGRAM, 0, s) == 0);
	UT_ASSERT(sys_write(s[1], pattern, LEN) == LEN);
	UT_ASSERT(load_batch(all_rules) == 0);
	skip_log();
	long pid = sys_fork();
	if (pid == 0) {
		if (!as_nobody() || !change_profile(BATCH))
			sys_exit(200);
		static unsigned char bufs[3][LEN];
		static struct iovec iov[3];
		static struct mmsghdr m[3];
		for (int i = 0; i < 3; i++) {
			iov[i].iov_base = bufs[i];
			iov[i].iov_len = LEN;
			m[i].msg_hdr.msg_iov = &iov[i];
			m[i].msg_hdr.msg_iovlen = 1;
		}
		long n = sys_recvmmsg(s[0], m, 3, 0, 0);
		int err = -1, len = sizeof err;
		sys_getsockopt(s[0], SOL_SOCKET, SO_ERROR, &err, &len);
		sys_exit(n < 0 ? 201 : err ? 202 : (int)n);
	}
	nap(100000000);
	UT_EXPECT_EQ(load_batch(norecv_rules), 0);
	UT_EXPECT_EQ(sys_write(s[1], pattern, LEN), LEN);
	UT_EXPECT_EQ(sys_write(s[1], pattern, LEN), LEN);
	UT_EXPECT_EQ(exit_code(pid), 2);
	UT_EXPECT_EQ(queued(s[0], LEN), LEN);
	UT_EXPECT_EQ(records("apparmor=\"DENIED\" operation=\"recvmsg\" profile=\"" BATCH "\"",
			     " family=\"unix\" sock_type=\"dgram\" protocol=0 requested_mask=\"receive\"", 1),
		     1);
	sys_close(s[0]);
	sys_close(s[1]);
}

UTEST(a_batch_meets_the_profile_replaced_while_it_waits)
{
	for (int i = 0; i < LEN; i++)
		pattern[i] = (unsigned char)(i * 7 + 3);
	mount_securityfs();
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(open_kmsg());
	send_batch();
	receive_batch();
	write_text(AA "/.remove", BATCH);
	close_kmsg();
}
