/* What socket diagnostics answer about sockets a program made: the
 * records of TCP, UDP, raw, ping and UNIX sockets with the attributes
 * asked for (and the administrator's fields only for the
 * administrator), one socket by its identity and cookie, each network
 * namespace's own sockets only, dumps resumed whole over many reads, the
 * values of socket-storage maps, and the notices of destroyed sockets. */
#include "sock_diag_fixture.h"
#include "bpf_fixture.h"
#include <ovrin/sched.h>
#include <ovrin/tcp.h>
#include <ovrin/time.h>
#include <ovrin/un.h>

/* The records of a dump, with the attributes the cases look at. */
#define MAX_RECS 512
static struct rec {
	unsigned char family, state, type;
	struct inet_diag_sockid id;
	unsigned int rqueue, wqueue, uid, inode;
	unsigned int cookie[2];
	int has_mark, has_info, has_cong, proto;
	unsigned int mark, meminfo_len, skmem_len, info_state, peer, rq[2], icons, icon0, name_len, vfs_ino;
	char cong[16], name[32];
} recs[MAX_RECS];
static int nrecs;

static void keep_inet(const struct nlmsghdr *h, void *arg)
{
	(void)arg;
	/* Records answer with their request's type (the old one's too). */
	if ((h->nlmsg_type != SOCK_DIAG_BY_FAMILY && h->nlmsg_type != TCPDIAG_GETSOCK) || nrecs == MAX_RECS)
		return;
	const struct inet_diag_msg *m = NLMSG_DATA(h);
	struct rec *r = &recs[nrecs++];
	memset(r, 0, sizeof *r);
	r->family = m->idiag_family;
	r->state = m->idiag_state;
	r->id = m->id;
	r->rqueue = m->idiag_rqueue;
	r->wqueue = m->idiag_wqueue;
	r->uid = m->idiag_uid;
	r->inode = m->idiag_inode;
	const struct nlattr *a;
	if ((a = diag_find(h, sizeof *m, INET_DIAG_MARK))) {
		r->has_mark = 1;
		r->mark = *(const unsigned int *)diag_data(a);
	}
	if ((a = diag_find(h, sizeof *m, INET_DIAG_INFO))) {
		r->has_info = a->nla_len - 4;
		r->info_state = ((const struct tcp_info *)diag_data(a))->tcpi_state;
	}
	if ((a = diag_find(h, sizeof *m, INET_DIAG_CONG))) {
		r->has_cong = 1;
		memcpy(r->cong, diag_data(a), a->nla_len - 4 < 15 ? a->nla_len - 4 : 15);
	}
	if ((a = diag_find(h, sizeof *m, INET_DIAG_MEMINFO)))
		r->meminfo_len = a->nla_len - 4;
	if ((a = diag_find(h, sizeof *m, INET_DIAG_SKMEMINFO)))
		r->skmem_len = a->nla_len - 4;
	if ((a = diag_find(h, sizeof *m, INET_DIAG_PROTOCOL)))
		r->proto = *(const unsigned char *)diag_data(a);
}

static long inet_dump(long fd, unsigned char proto, unsigned char pad, unsigned int states, unsigned char ext)
{
	struct inet_diag_req_v2 r = diag_inet_req(AF_INET, proto, states, ext);
	r.pad = pad;
	struct diag_msg m;
	diag_start(&m, SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, &r, sizeof r);
	nrecs = 0;
	return diag_talk(fd, &m, keep_inet, 0);
}

static struct rec *by_inode(unsigned long ino)
{
	for (int i = 0; i < nrecs; i++)
		if (recs[i].inode == ino)
			return &recs[i];
	return 0;
}

#define EXT(attr) (1u << ((attr)-1))
#define ALL_EXT (EXT(INET_DIAG_MEMINFO) | EXT(INET_DIAG_INFO) | EXT(INET_DIAG_CONG) | EXT(INET_DIAG_SKMEMINFO))

static struct diag_tcp pair;

/* What an unprivileged user, or the root of a user namespace, is shown
 * of root's marked connection: the socket, not the mark, and root's
 * uid as nobody's. */
static void unprivileged_view(int who, void *arg)
{
	(void)who;
	(void)arg;
	long fd = diag_socket();
	UT_EXPECT_EQ(inet_dump(fd, IPPROTO_TCP, 0, ALL_STATES, ALL_EXT), 0);
	struct rec *c = by_inode(*(const unsigned long *)arg);
	UT_ASSERT(c);
	UT_EXPECT(!c->has_mark);
	UT_EXPECT_EQ(c->uid, who == UTEST_NOBODY ? 0 : UTEST_UNPRIVILEGED_ID);
	UT_EXPECT(c->has_info);
	sys_close((int)fd);
}

UTEST(tcp_records_tell_state_queues_owner_and_information)
{
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(diag_modules_loaded());
	UT_ASSERT(loopback_up());
	UT_ASSERT(diag_tcp_open(&pair));
	unsigned int mark = 0x55;
	UT_ASSERT(sys_setsockopt((int)pair.c, SOL_SOCKET, SO_MARK, &mark, sizeof mark) == 0);
	char data[100];
	memset(data, 'x', sizeof data);
	UT_ASSERT(sys_sendto((int)pair.c, data, sizeof data, 0, 0, 0) == sizeof data);
	long fd = diag_socket();
	UT_ASSERT(fd >= 0);
	/* The data is on its way through the loopback device. */
	struct rec *l = 0, *a = 0, *c = 0;
	for (int i = 0; i < 100 && !(a && a->rqueue == sizeof data); i++) {
		sys_sched_yield();
		UT_ASSERT(inet_dump(fd, IPPROTO_TCP, 0, ALL_STATES, ALL_EXT) == 0);
		l = by_inode(diag_inode(pair.l));
		a = by_inode(diag_inode(pair.a));
		c = by_inode(diag_inode(pair.c));
	}
	UT_ASSERT(l && a && c);
	UT_EXPECT_EQ(l->state, ST_LISTEN);
	UT_EXPECT_EQ(l->id.idiag_sport, pair.port);
	UT_EXPECT_EQ(l->rqueue, 0);
	UT_EXPECT_EQ(l->wqueue, 8);
	UT_EXPECT_EQ(a->state, ST_ESTABLISHED);
	UT_EXPECT_EQ(a->rqueue, sizeof data);
	UT_EXPECT_EQ(a->id.idiag_sport, pair.port);
	UT_EXPECT_EQ(a->id.idiag_src[0], 0x0100007f);
	UT_EXPECT_EQ(c->id.idiag_dport, pair.port);
	UT_EXPECT_EQ(c->id.idiag_dst[0], 0x0100007f);
	UT_EXPECT_EQ(c->uid, 0);
	UT_EXPECT(c->has_mark && c->mark == mark);
	UT_EXPECT_EQ(a->has_info, sizeof(struct tcp_info));
	UT_EXPECT_EQ(a->info_state, ST_ESTABLISHED);
	UT_EXPECT_EQ(a->meminfo_len, sizeof(struct inet_diag_meminfo));
	UT_EXPECT_EQ(a->skmem_len, 4 * SK_MEMINFO_VARS);
	UT_EXPECT_EQ(a->proto, IPPROTO_TCP);
	char want[32];
	long n = utest_read_file("/proc/sys/net/ipv4/tcp_congestion_control", want, sizeof want);
	UT_ASSERT(n > 1);
	want[n - 1] = 0;
	UT_EXPECT(a->has_cong);
	UT_EXPECT_STREQ(a->cong, want);

	/* The client alone, by its identity and cookie. */
	struct inet_diag_req_v2 one = diag_inet_req(AF_INET, IPPROTO_TCP, 0, 0);
	one.id = c->id;
	unsigned long ino = c->inode;
	struct diag_msg m;
	diag_start(&m, SOCK_DIAG_BY_FAMILY, 0, &one, sizeof one);
	nrecs = 0;
	UT_EXPECT_EQ(diag_talk(fd, &m, keep_inet, 0), 0);
	UT_EXPECT(nrecs == 1 && recs[0].inode == ino);
	one.id.idiag_cookie[1] ^= 1;
	diag_start(&m, SOCK_DIAG_BY_FAMILY, 0, &one, sizeof one);
	UT_EXPECT_EQ(diag_talk(fd, &m, keep_inet, 0), -ESTALE);
	/* The old request type answers the same. */
	struct inet_diag_req old;
	memset(&old, 0, sizeof old);
	old.idiag_family = AF_INET;
	old.idiag_states = 1u << ST_LISTEN;
	diag_start(&m, TCPDIAG_GETSOCK, NLM_F_DUMP, &old, sizeof old);
	nrecs = 0;
	UT_EXPECT_EQ(diag_talk(fd, &m, keep_inet, 0), 0);
	UT_EXPECT(by_inode(diag_inode(pair.l)) != 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, unprivileged_view, &ino);
	sys_close((int)fd);
	diag_tcp_close(&pair);
}

UTEST(udp_raw_and_ping_sockets_are_listed_by_their_handlers)
{
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(diag_modules_loaded());
	UT_ASSERT(loopback_up());
	struct sockaddr_in at;
	memset(&at, 0, sizeof at);
	at.sin_family = AF_INET;
	at.sin_addr.s_addr = 0x0100007f;
	int len = sizeof at;
	long u = sys_socket(AF_INET, SOCK_DGRAM, 0);
	UT_ASSERT(sys_bind((int)u, (struct sockaddr *)&at, sizeof at) == 0);
	UT_ASSERT(sys_getsockname((int)u, (struct sockaddr *)&at, &len) == 0);
	UT_ASSERT(sys_sendto((int)u, "ping", 4, 0, (struct sockaddr *)&at, sizeof at) == 4);
	/* Queued once a look at it comes back (the loopback device delivers
	 * it later). */
	char peek[4];
	UT_ASSERT(sys_recvfrom((int)u, peek, sizeof peek, MSG_PEEK, 0, 0) == 4);
	long raw = sys_socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	UT_ASSERT(raw >= 0);
	long fd = diag_socket();
	UT_ASSERT(inet_dump(fd, IPPROTO_UDP, 0, ALL_STATES, 0) == 0);
	struct rec *r = by_inode(diag_inode(u));
	UT_ASSERT(r);
	UT_EXPECT_EQ(r->state, ST_CLOSE);
	UT_EXPECT_EQ(r->id.idiag_sport, at.sin_port);
	UT_EXPECT(r->rqueue > 0);
	UT_EXPECT(!by_inode(diag_inode(raw)));
	/* Raw sockets of every protocol, or of the one the pad byte names. */
	UT_ASSERT(inet_dump(fd, IPPROTO_RAW, 0, ALL_STATES, 0) == 0);
	r = by_inode(diag_inode(raw));
	UT_ASSERT(r);
	UT_EXPECT_EQ(r->proto, IPPROTO_ICMP);
	UT_EXPECT_EQ(r->id.idiag_sport, IPPROTO_ICMP << 8);
	UT_ASSERT(inet_dump(fd, IPPROTO_RAW, IPPROTO_ICMP, ALL_STATES, 0) == 0);
	UT_EXPECT(by_inode(diag_inode(raw)) != 0);
	UT_ASSERT(inet_dump(fd, IPPROTO_RAW, IPPROTO_UDP, ALL_STATES, 0) == 0);
	UT_EXPECT(!by_inode(diag_inode(raw)));
	/* A ping socket, once the group range admits root. */
	char range[32];
	long n = utest_read_file("/proc/sys/net/ipv4/ping_group_range", range, sizeof range);
	long pr = sys_openat(AT_FDCWD, "/proc/sys/net/ipv4/ping_group_range", O_WRONLY, 0);
	UT_ASSERT(n > 0 && pr >= 0);
	sys_write((int)pr, "0 0", 3);
	long ping = sys_socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
	sys_write((int)pr, range, (unsigned long)n);
	sys_close((int)pr);
	UT_ASSERT(ping >= 0);
	struct sockaddr_in any;
	memset(&any, 0, sizeof any);
	any.sin_family = AF_INET;
	UT_ASSERT(sys_bind((int)ping, (struct sockaddr *)&any, sizeof any) == 0);
	UT_ASSERT(inet_dump(fd, IPPROTO_ICMP, 0, ALL_STATES, 0) == 0);
	r = by_inode(diag_inode(ping));
	UT_ASSERT(r);
	UT_EXPECT_EQ(r->proto, IPPROTO_ICMP);
	sys_close((int)ping);
	sys_close((int)raw);
	sys_close((int)u);
	sys_close((int)fd);
}

static void keep_unix(const struct nlmsghdr *h, void *arg)
{
	(void)arg;
	if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || nrecs == MAX_RECS)
		return;
	const struct unix_diag_msg *m = NLMSG_DATA(h);
	struct rec *r = &recs[nrecs++];
	memset(r, 0, sizeof *r);
	r->state = m->udiag_state;
	r->type = m->udiag_type;
	r->inode = m->udiag_ino;
	r->cookie[0] = m->udiag_cookie[0];
	r->cookie[1] = m->udiag_cookie[1];
	const struct nlattr *a;
	if ((a = diag_find(h, sizeof *m, UNIX_DIAG_PEER)))
		r->peer = *(const unsigned int *)diag_data(a);
	if ((a = diag_find(h, sizeof *m, UNIX_DIAG_RQLEN)))
		memcpy(r->rq, diag_data(a), sizeof r->rq);
	if ((a = diag_find(h, sizeof *m, UNIX_DIAG_ICONS))) {
		r->icons = (a->nla_len - 4) / 4;
		if (r->icons)
			r->icon0 = *(const unsigned int *)diag_data(a);
	}
	if ((a = diag_find(h, sizeof *m, UNIX_DIAG_NAME))) {
		r->name_len = a->nla_len - 4;
		memcpy(r->name, diag_data(a), r->name_len < sizeof r->name ? r->name_len : sizeof r->name);
	}
	if ((a = diag_find(h, sizeof *m, UNIX_DIAG_VFS)))
		r->vfs_ino = ((const struct unix_diag_vfs *)diag_data(a))->udiag_vfs_ino;
	if ((a = diag_find(h, sizeof *m, UNIX_DIAG_UID)))
		r->uid = *(const unsigned int *)diag_data(a) + 1;
}

static long unix_request(long fd, unsigned short flags, unsigned int ino, const unsigned int *cookie)
{
	struct unix_diag_req r;
	memset(&r, 0, sizeof r);
	r.sdiag_family = AF_UNIX;
	r.udiag_states = ALL_STATES;
	r.udiag_ino = ino;
	r.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_VFS | UDIAG_SHOW_PEER | UDIAG_SHOW_ICONS | UDIAG_SHOW_RQLEN |
		       UDIAG_SHOW_UID;
	r.udiag_cookie[0] = cookie ? cookie[0] : INET_DIAG_NOCOOKIE;
	r.udiag_cookie[1] = cookie ? cookie[1] : INET_DIAG_NOCOOKIE;
	struct diag_msg m;
	diag_start(&m, SOCK_DIAG_BY_FAMILY, flags, &r, sizeof r);
	nrecs = 0;
	return diag_talk(fd, &m, keep_unix, 0);
}

UTEST(unix_records_name_peers_queues_and_waiting_connections)
{
	UT_ASSERT(diag_modules_loaded());
	struct sockaddr_un at;
	memset(&at, 0, sizeof at);
	at.sun_family = AF_UNIX;
	memcpy(at.sun_path, "\0sdiag-l", 8);
	const int at_len = 2 + 8;
	long l = sys_socket(AF_UNIX, SOCK_STREAM, 0), c = sys_socket(AF_UNIX, SOCK_STREAM, 0);
	UT_ASSERT(sys_bind((int)l, (struct sockaddr *)&at, at_len) == 0 && sys_listen((int)l, 5) == 0);
	UT_ASSERT(sys_connect((int)c, (struct sockaddr *)&at, at_len) == 0);
	int sp[2];
	UT_ASSERT(sys_socketpair(AF_UNIX, SOCK_STREAM, 0, sp) == 0);
	UT_ASSERT(sys_write(sp[0], "0123456789", 10) == 10);
	struct sockaddr_un path;
	memset(&path, 0, sizeof path);
	path.sun_family = AF_UNIX;
	strcpy(path.sun_path, "/sdiag.sock");
	sys_unlinkat(AT_FDCWD, path.sun_path, 0);
	long p = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
	UT_ASSERT(sys_bind((int)p, (struct sockaddr *)&path, sizeof path) == 0);
	long fd = diag_socket();
	UT_ASSERT(unix_request(fd, NLM_F_DUMP, 0, 0) == 0);
	struct rec *lr = by_inode(diag_inode(l)), *cr = by_inode(diag_inode(c)), *s0 = by_inode(diag_inode(sp[0])),
		   *s1 = by_inode(diag_inode(sp[1])), *pr = by_inode(diag_inode(p));
	UT_ASSERT(lr && cr && s0 && s1 && pr);
	UT_EXPECT_EQ(lr->state, ST_LISTEN);
	UT_EXPECT_EQ(lr->type, SOCK_STREAM);
	UT_EXPECT(lr->name_len == 8 && !memcmp(lr->name, "\0sdiag-l", 8));
	UT_EXPECT(lr->rq[0] == 1 && lr->rq[1] == 5);
	UT_EXPECT(lr->icons == 1 && lr->icon0 == diag_inode(c));
	UT_EXPECT_EQ(lr->uid, 1);
	UT_EXPECT_EQ(cr->state, ST_ESTABLISHED);
	UT_EXPECT_EQ(s0->peer, diag_inode(sp[1]));
	UT_EXPECT_EQ(s1->peer, diag_inode(sp[0]));
	UT_EXPECT_EQ(s1->rq[0], 10);
	struct stat64 st;
	UT_ASSERT(sys_fstatat64(AT_FDCWD, path.sun_path, &st, 0) == 0);
	UT_EXPECT_EQ(pr->vfs_ino, st.st_ino);
	UT_EXPECT_EQ(pr->type, SOCK_DGRAM);
	UT_EXPECT(pr->name_len == sizeof "/sdiag.sock" && !strcmp(pr->name, "/sdiag.sock"));
	/* One socket by its inode, with its cookie and with another. */
	unsigned int cookie[2] = {s1->cookie[0], s1->cookie[1]};
	unsigned long ino = s1->inode;
	UT_EXPECT_EQ(unix_request(fd, 0, (unsigned int)ino, cookie), 0);
	UT_EXPECT(nrecs == 1 && recs[0].inode == ino);
	UT_EXPECT_EQ(unix_request(fd, 0, (unsigned int)ino, 0), 0);
	cookie[0] ^= 1;
	UT_EXPECT_EQ(unix_request(fd, 0, (unsigned int)ino, cookie), -ESTALE);
	sys_close(sp[1]);
	UT_EXPECT_EQ(unix_request(fd, 0, (unsigned int)ino, 0), -ENOENT);
	sys_close((int)fd);
	sys_close((int)p);
	sys_unlinkat(AT_FDCWD, path.sun_path, 0);
	sys_close(sp[0]);
	sys_close((int)c);
	sys_close((int)l);
}

UTEST(each_network_namespace_lists_only_its_own_sockets)
{
	UT_ASSERT(diag_modules_loaded());
	UT_ASSERT(loopback_up());
	struct diag_tcp t;
	UT_ASSERT(diag_tcp_open(&t));
	long pu = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
	UT_ASSERT(pu >= 0);
	int up[2], down[2];
	UT_ASSERT(sys_pipe2(up, 0) == 0 && sys_pipe2(down, 0) == 0);
	long pid = sys_fork();
	if (pid == 0) {
		int ok = sys_unshare(CLONE_NEWNET) == 0 && loopback_up();
		struct diag_tcp mine;
		long u = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
		ok = ok && diag_tcp_open(&mine) && u >= 0;
		long fd = diag_socket();
		/* Here only the three TCP sockets and the UNIX one made here. */
		ok = ok && inet_dump(fd, IPPROTO_TCP, 0, ALL_STATES, 0) == 0 && nrecs == 3 &&
		     by_inode(diag_inode(mine.l)) && !by_inode(diag_inode(t.l));
		ok = ok && unix_request(fd, NLM_F_DUMP, 0, 0) == 0 && by_inode(diag_inode(u)) &&
		     !by_inode(diag_inode(pu));
		unsigned long inodes[2] = {ok ? diag_inode(mine.l) : 0, diag_inode(u)};
		sys_write(up[1], inodes, sizeof inodes);
		char c;
		sys_read(down[0], &c, 1);
		sys_exit(0);
	}
	unsigned long theirs[2] = {0, 0};
	UT_EXPECT_EQ(sys_read(up[0], theirs, sizeof theirs), sizeof theirs);
	UT_EXPECT(theirs[0] != 0);
	long fd = diag_socket();
	UT_EXPECT_EQ(inet_dump(fd, IPPROTO_TCP, 0, ALL_STATES, 0), 0);
	UT_EXPECT(by_inode(diag_inode(t.l)) && !by_inode(theirs[0]));
	UT_EXPECT_EQ(unix_request(fd, NLM_F_DUMP, 0, 0), 0);
	UT_EXPECT(by_inode(diag_inode(pu)) && !by_inode(theirs[1]));
	sys_write(down[1], "x", 1);
	int status;
	sys_wait4((int)pid, &status, 0, 0);
	sys_close((int)fd);
	sys_close((int)pu);
	diag_tcp_close(&t);
	for (int i = 0; i < 2; i++) {
		sys_close(up[i]);
		sys_close(down[i]);
	}
}

/* Sockets enough for several reads: each listed once. */
#define MANY 150
#define SAME_CHAIN 20

UTEST(dumps_resume_where_each_read_stopped)
{
	UT_ASSERT(diag_modules_loaded());
	UT_ASSERT(loopback_up());
	static long socks[MANY], listeners[SAME_CHAIN];
	static unsigned long inodes[MANY];
	for (int i = 0; i < MANY; i++) {
		struct sockaddr_in at;
		memset(&at, 0, sizeof at);
		at.sin_family = AF_INET;
		at.sin_addr.s_addr = 0x0100007f;
		socks[i] = sys_socket(AF_INET, SOCK_DGRAM, 0);
		UT_ASSERT(socks[i] >= 0 && sys_bind((int)socks[i], (struct sockaddr *)&at, sizeof at) == 0);
		inodes[i] = diag_inode(socks[i]);
	}
	long fd = diag_socket();
	UT_ASSERT(inet_dump(fd, IPPROTO_UDP, 0, ALL_STATES, EXT(INET_DIAG_SKMEMINFO)) == 0);
	int found = 0;
	for (int i = 0; i < MANY; i++) {
		int n = 0;
		for (int k = 0; k < nrecs; k++)
			n += recs[k].inode == inodes[i];
		found += n == 1;
	}
	UT_EXPECT_EQ(found, MANY);
	for (int i = 0; i < MANY; i++)
		sys_close((int)socks[i]);
	/* Listeners a listener table's chain apart share one chain: more
	 * than a batch of it, in records too large for one read. */
	int made = 0;
	for (int i = 0; i < SAME_CHAIN; i++) {
		struct sockaddr_in at;
		memset(&at, 0, sizeof at);
		at.sin_family = AF_INET;
		at.sin_addr.s_addr = 0x0100007f;
		unsigned int port = 41000 + 32 * (unsigned int)i;
		at.sin_port = (unsigned short)(port >> 8 | (port & 0xff) << 8);
		listeners[i] = sys_socket(AF_INET, SOCK_STREAM, 0);
		if (sys_bind((int)listeners[i], (struct sockaddr *)&at, sizeof at) ||
		    sys_listen((int)listeners[i], 1)) {
			sys_close((int)listeners[i]);
			listeners[i] = -1;
			continue;
		}
		inodes[i] = diag_inode(listeners[i]);
		made++;
	}
	UT_EXPECT(made > 16);
	UT_ASSERT(inet_dump(fd, IPPROTO_TCP, 0, 1u << ST_LISTEN, ALL_EXT) == 0);
	int listed = 0;
	for (int i = 0; i < SAME_CHAIN; i++) {
		if (listeners[i] < 0)
			continue;
		int n = 0;
		for (int k = 0; k < nrecs; k++)
			n += recs[k].inode == inodes[i];
		listed += n == 1;
		sys_close((int)listeners[i]);
	}
	UT_EXPECT_EQ(listed, made);
	sys_close((int)fd);
}

static const struct sockaddr_nl destroy_groups = {
	.nl_family = AF_NETLINK,
	.nl_groups = 1u << (SKNLGRP_INET_TCP_DESTROY - 1) | 1u << (SKNLGRP_INET_UDP_DESTROY - 1),
};

/* The notices are the namespace administrator's to hear, by bind or by
 * membership. */
static void destroy_groups_refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	long g = diag_socket();
	UT_ASSERT(g >= 0);
	UT_EXPECT_EQ(sys_bind((int)g, (const struct sockaddr *)&destroy_groups, sizeof destroy_groups), -EPERM);
	int group = SKNLGRP_INET_TCP_DESTROY;
	UT_EXPECT_EQ(sys_setsockopt((int)g, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group), -EPERM);
	sys_close((int)g);
}

UTEST(destroy_groups_hear_of_closed_sockets)
{
	UT_ASSERT(diag_modules_loaded());
	UT_ASSERT(loopback_up());
	utest_unprivileged(UTEST_UNPRIVILEGED, destroy_groups_refused, 0);
	long g = diag_socket();
	UT_ASSERT(sys_bind((int)g, (const struct sockaddr *)&destroy_groups, sizeof destroy_groups) == 0);
	struct diag_tcp t;
	UT_ASSERT(diag_tcp_open(&t));
	unsigned short port = t.port;
	diag_tcp_close(&t);
	long u = sys_socket(AF_INET, SOCK_DGRAM, 0);
	struct sockaddr_in at;
	memset(&at, 0, sizeof at);
	at.sin_family = AF_INET;
	at.sin_addr.s_addr = 0x0100007f;
	int len = sizeof at;
	UT_ASSERT(sys_bind((int)u, (struct sockaddr *)&at, sizeof at) == 0);
	UT_ASSERT(sys_getsockname((int)u, (struct sockaddr *)&at, &len) == 0);
	sys_close((int)u);
	/* The notices are sent from a worker: wait for them a little. */
	int listener = 0, datagram = 0;
	static char buf[8192] __attribute__((aligned(4)));
	for (int tries = 0; tries < 200 && !(listener && datagram); tries++) {
		long got = sys_recvfrom((int)g, buf, sizeof buf, MSG_DONTWAIT, 0, 0);
		if (got == -EAGAIN) {
			struct __kernel_timespec ts = {0, 5000000};
			sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, 0);
			continue;
		}
		UT_ASSERT(got > 0);
		unsigned int n = (unsigned int)got;
		for (struct nlmsghdr *h = (struct nlmsghdr *)buf; NLMSG_OK(h, n); h = NLMSG_NEXT(h, n)) {
			const struct inet_diag_msg *m = NLMSG_DATA(h);
			UT_EXPECT_EQ(h->nlmsg_type, SOCK_DIAG_BY_FAMILY);
			if (m->id.idiag_sport == port && m->id.idiag_dport == 0)
				listener = 1;
			if (m->id.idiag_sport == at.sin_port)
				datagram = 1;
		}
	}
	UT_EXPECT(listener);
	UT_EXPECT(datagram);
	sys_close((int)g);
}

/* A listener's dump with the socket-storage maps of descriptors asked
 * for (none: no attribute), and the value of map of each record's
 * storage, by the listener's inode; -1 when the record has none. */
static long storage_value;
static unsigned long storage_inode;
static int storage_maps;

static void keep_storage(const struct nlmsghdr *h, void *arg)
{
	(void)arg;
	const struct inet_diag_msg *m = NLMSG_DATA(h);
	if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || m->idiag_inode != storage_inode)
		return;
	const struct nlattr *a = diag_find(h, sizeof *m, INET_DIAG_SK_BPF_STORAGES);
	if (!a)
		return;
	/* Each nest holds a map's id and its value (after any padding). */
	const unsigned char *p = diag_data(a), *end = (const unsigned char *)a + a->nla_len;
	for (; p + 4 <= end; p += NLMSG_ALIGN(((const struct nlattr *)p)->nla_len)) {
		const struct nlattr *one = (const struct nlattr *)p;
		if (one->nla_len < 4)
			return;
		storage_maps++;
		const unsigned char *q = diag_data(one), *stop = p + one->nla_len;
		for (; q + 4 <= stop; q += NLMSG_ALIGN(((const struct nlattr *)q)->nla_len)) {
			const struct nlattr *f = (const struct nlattr *)q;
			if (f->nla_len < 4)
				return;
			if ((f->nla_type & NLA_TYPE_MASK) == SK_DIAG_BPF_STORAGE_MAP_VALUE)
				storage_value = *(const int *)diag_data(f);
		}
	}
}

static long storage_dump(long fd, const int *map_fds, unsigned int n, unsigned short fd_attr_len)
{
	struct inet_diag_req_v2 r = diag_inet_req(AF_INET, IPPROTO_TCP, 1u << ST_LISTEN, 0);
	struct diag_msg m;
	diag_start(&m, SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, &r, sizeof r);
	unsigned int nest[8 * 2];
	for (unsigned int i = 0; i < n; i++) {
		struct nlattr *a = (struct nlattr *)&nest[2 * i];
		a->nla_len = fd_attr_len;
		a->nla_type = SK_DIAG_BPF_STORAGE_REQ_MAP_FD;
		nest[2 * i + 1] = (unsigned int)map_fds[i];
	}
	diag_attr(&m, INET_DIAG_REQ_SK_BPF_STORAGES | NLA_F_NESTED, nest, 8 * n);
	storage_value = -1;
	storage_maps = 0;
	return diag_talk(fd, &m, keep_storage, 0);
}

static int storage_map_fd;

static void storage_refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	long fd = diag_socket();
	UT_EXPECT_EQ(storage_dump(fd, &storage_map_fd, 1, 8), -EPERM);
	sys_close((int)fd);
}

UTEST(socket_storage_values_of_the_maps_asked_for)
{
	UT_ASSERT(diag_modules_loaded());
	UT_ASSERT(loopback_up());
	long btf = btf_int();
	long map = storage_map(btf, 4, 4, 0, BPF_F_NO_PREALLOC);
	long other = storage_map(btf, 4, 4, 0, BPF_F_NO_PREALLOC);
	long array = create(BPF_MAP_TYPE_ARRAY, 4, 4, 1, 0);
	UT_ASSERT(btf >= 0 && map >= 0 && other >= 0 && array >= 0);
	struct diag_tcp t;
	UT_ASSERT(diag_tcp_open(&t));
	int sk = (int)t.l, v = 0x1234abcd;
	UT_ASSERT(elem(BPF_MAP_UPDATE_ELEM, map, &sk, &v, BPF_NOEXIST) == 0);
	storage_inode = diag_inode(t.l);
	long fd = diag_socket();
	UT_ASSERT(fd >= 0);
	const int mine[] = {(int)map}, theirs[] = {(int)other}, both[] = {(int)map, (int)other};
	UT_EXPECT_EQ(storage_dump(fd, mine, 1, 8), 0);
	UT_EXPECT_EQ(storage_maps, 1);
	UT_EXPECT_EQ(storage_value, v);
	/* A map that holds nothing of the socket: no attribute. */
	UT_EXPECT_EQ(storage_dump(fd, theirs, 1, 8), 0);
	UT_EXPECT_EQ(storage_maps, 0);
	UT_EXPECT_EQ(storage_dump(fd, both, 2, 8), 0);
	UT_EXPECT_EQ(storage_maps, 1);
	/* No map named: every value the socket has. */
	UT_EXPECT_EQ(storage_dump(fd, 0, 0, 8), 0);
	UT_EXPECT_EQ(storage_value, v);
	static const struct {
		const char *name;
		int fds[2];
		unsigned int n;
		unsigned short len;
		long want;
	} bad[] = {
		{"a map named twice", {0, 0}, 2, 8, -EEXIST},
		{"a map of another type", {-2, 0}, 1, 8, -EINVAL},
		{"no map at all", {9999, 0}, 1, 8, -EBADF},
		{"a descriptor cut short", {0, 0}, 1, 6, -EINVAL},
	};
	for (unsigned int i = 0; i < sizeof bad / sizeof bad[0]; i++) {
		int fds[2];
		for (int k = 0; k < 2; k++)
			fds[k] = bad[i].fds[k] == 0 ? (int)map : bad[i].fds[k] == -2 ? (int)array : bad[i].fds[k];
		long got = storage_dump(fd, fds, bad[i].n, bad[i].len);
		if (got != bad[i].want)
			utest_fail(__FILE__, __LINE__, bad[i].name, "answered %ld, not %ld", got, bad[i].want);
	}
	storage_map_fd = (int)map;
	utest_unprivileged(UTEST_UNPRIVILEGED, storage_refused, 0);
	sys_close((int)fd);
	diag_tcp_close(&t);
	sys_close((int)array);
	sys_close((int)other);
	sys_close((int)map);
	sys_close((int)btf);
}
