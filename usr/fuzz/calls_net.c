/* Sockets of every family the kernel has (UNIX, IPv4 with its
 * transports, netlink, packet) and of some it has not: making, binding,
 * connecting, messages with ancillary data, options, ioctls, and the
 * packet socket's mapped ring. */
#include <ovrin/if_packet.h>
#include <ovrin/if_vlan.h>
#include <ovrin/in.h>
#include <ovrin/mman.h>
#include <ovrin/netlink.h>
#include <ovrin/socket.h>
#include <ovrin/sockios.h>
#include <ovrin/tcp.h>
#include <ovrin/udp.h>

#include "calls.h"

FZ_VALS_DEF(msg_flags, MSG_OOB, MSG_PEEK, MSG_DONTROUTE, MSG_CTRUNC, MSG_PROBE, MSG_TRUNC, MSG_DONTWAIT, MSG_EOR,
	    MSG_WAITALL, MSG_CONFIRM, MSG_ERRQUEUE, MSG_NOSIGNAL, MSG_MORE, MSG_WAITFORONE, MSG_BATCH, MSG_ZEROCOPY,
	    MSG_FASTOPEN, MSG_CMSG_CLOEXEC);
FZ_VALS_DEF(sock_flags, SOCK_NONBLOCK, SOCK_CLOEXEC);

/* What a socket call that might wait is given: mostly MSG_DONTWAIT. */
static __u32 io_flags(struct fz_gen *g)
{
	__u32 flags = fz_flags(g, &msg_flags);
	return flags | (fz_chance(g, 85) ? MSG_DONTWAIT : 0);
}

static unsigned int fam_of(struct fz_gen *g, struct fz_call *c, unsigned int i)
{
	if (c->refs & (1u << i)) {
		unsigned int s = c->arg[i];
		if (s < FZ_SLOTS && g->kind[s] == FZ_K_SOCK)
			return g->sub[s];
	}
	return fz_below(g, FZ_SOCK_KINDS);
}

static void b_socket_unix(struct fz_gen *g, struct fz_call *c)
{
	FZ_VALS_DEF(types, SOCK_STREAM, SOCK_DGRAM, SOCK_SEQPACKET, SOCK_RAW);
	__u32 type = fz_pick(g, &types);
	fz_arg(c, 0, AF_UNIX);
	fz_arg(c, 1, type | fz_flags(g, &sock_flags));
	fz_arg(c, 2, fz_chance(g, 95) ? 0 : fz_word(g));
	fz_ret_new(g, c, FZ_K_SOCK, FZ_SOCK_UNIX);
}

static void b_socket_inet(struct fz_gen *g, struct fz_call *c)
{
	static const __u32 kinds[][2] = {{SOCK_STREAM, 0},
					 {SOCK_STREAM, 6},
					 {SOCK_DGRAM, 0},
					 {SOCK_DGRAM, 17},
					 {SOCK_DGRAM, 1 /* ping */},
					 {SOCK_RAW, 1},
					 {SOCK_RAW, 255},
					 {SOCK_RAW, 17},
					 {SOCK_DGRAM, 136 /* UDP-Lite */},
					 {SOCK_RAW, 6},
					 {SOCK_STREAM, 132},
					 {SOCK_SEQPACKET, 0}};
	unsigned int k = fz_below(g, sizeof kinds / sizeof kinds[0]);
	fz_arg(c, 0, fz_chance(g, 90) ? AF_INET : AF_INET6);
	fz_arg(c, 1, kinds[k][0] | fz_flags(g, &sock_flags));
	fz_arg(c, 2, fz_chance(g, 95) ? kinds[k][1] : fz_word(g));
	fz_ret_new(g, c, FZ_K_SOCK, FZ_SOCK_INET);
}

static void b_socket_netlink(struct fz_gen *g, struct fz_call *c)
{
	FZ_VALS_DEF(protos, NETLINK_ROUTE, NETLINK_ROUTE, NETLINK_ROUTE, NETLINK_GENERIC, NETLINK_GENERIC,
		    NETLINK_AUDIT, NETLINK_KOBJECT_UEVENT, NETLINK_FIB_LOOKUP, NETLINK_SOCK_DIAG, NETLINK_XFRM,
		    NETLINK_USERSOCK, NETLINK_NETFILTER, NETLINK_CRYPTO, 31, 32);
	fz_arg(c, 0, AF_NETLINK);
	__u32 type = fz_chance(g, 80) ? SOCK_RAW : SOCK_DGRAM;
	fz_arg(c, 1, type | fz_flags(g, &sock_flags));
	fz_arg(c, 2, fz_pick(g, &protos));
	fz_ret_new(g, c, FZ_K_SOCK, FZ_SOCK_NETLINK);
}

static void b_socket_other(struct fz_gen *g, struct fz_call *c)
{
	FZ_VALS_DEF(fams, AF_PACKET, AF_INET6, AF_KEY, AF_ALG, AF_BLUETOOTH, AF_CAN, AF_VSOCK, AF_XDP, AF_BRIDGE,
		    AF_UNSPEC, AF_MAX, 255);
	fz_arg(c, 0, fz_pick(g, &fams));
	fz_arg(c, 1, fz_int(g, 1, 10));
	fz_arg(c, 2, fz_chance(g, 70) ? 0 : fz_word(g));
	fz_ret_new(g, c, FZ_K_SOCK, FZ_SOCK_INET);
}

/* Packet sockets: of every protocol, of IPv4's, of an experimental
 * one, or of none (big-endian numbers); the pool counts them with the
 * IPv4 ones. */
static void b_socket_packet(struct fz_gen *g, struct fz_call *c)
{
	FZ_VALS_DEF(protos, 0x0300, 0x0300, 0x0008, 0xb588, 0);
	fz_arg(c, 0, AF_PACKET);
	fz_arg(c, 1, (fz_chance(g, 60) ? SOCK_RAW : SOCK_DGRAM) | fz_flags(g, &sock_flags));
	fz_arg(c, 2, fz_chance(g, 95) ? fz_pick(g, &protos) : fz_word(g));
	fz_ret_new(g, c, FZ_K_SOCK, FZ_SOCK_INET);
}

/* A link-layer address: lo (1), an index the board has not, or any;
 * a protocol as above; an address of up to 8 bytes, or a bad length. */
static __u32 sockaddr_ll(struct fz_gen *g, struct fz_call *c, __u32 *len)
{
	__u32 a = fz_space(g, c, sizeof(struct sockaddr_ll));
	fz_put_random(g, c, a, sizeof(struct sockaddr_ll));
	fz_put16(c, a, fz_chance(g, 95) ? AF_PACKET : fz_below(g, 64));
	fz_put16(c, a + 2, fz_chance(g, 80) ? (fz_chance(g, 50) ? 0x0300 : 0xb588) : fz_word(g));
	fz_put32(c, a + 4, fz_chance(g, 70) ? 1 : fz_chance(g, 50) ? fz_below(g, 8) : fz_word(g));
	fz_put16(c, a + 10, fz_chance(g, 80) ? 6 : fz_below(g, 256) << 8);
	*len = fz_chance(g, 90) ? sizeof(struct sockaddr_ll) : fz_len(g, 32);
	return a;
}

static void b_bind_packet(struct fz_gen *g, struct fz_call *c)
{
	fz_arg_fd(g, c, 0, KM_SOCK);
	__u32 len, a = sockaddr_ll(g, c, &len);
	fz_arg(c, 1, fz_ptr_or_bad(g, c, a, len));
	fz_arg(c, 2, len);
}

/* A frame to a link-layer address: an Ethernet header and bytes, of a
 * length about the header's and the MTU's. */
static void b_sendto_packet(struct fz_gen *g, struct fz_call *c)
{
	static const __u32 lens[] = {0, 13, 14, 60, 1514, 1515, 4096};
	__u32 n = fz_chance(g, 80) ? lens[fz_below(g, sizeof lens / sizeof lens[0])] : fz_len(g, 4096);
	__u32 buf = fz_space(g, c, n ? n : 1);
	fz_put_random(g, c, buf, n);
	fz_arg_fd(g, c, 0, KM_SOCK);
	fz_arg(c, 1, fz_ptr_or_bad(g, c, buf, n));
	fz_arg(c, 2, n);
	fz_arg(c, 3, io_flags(g));
	__u32 len, a = sockaddr_ll(g, c, &len);
	int none = fz_chance(g, 30);
	fz_arg(c, 4, none ? 0 : fz_ptr_or_bad(g, c, a, len));
	fz_arg(c, 5, none ? 0 : len);
}

/* The receive ring mapped whole or in part, from its start or not. */
static void b_mmap_packet(struct fz_gen *g, struct fz_call *c)
{
	fz_arg(c, 0, 0);
	fz_arg(c, 1, fz_chance(g, 85) ? 4096u << fz_below(g, 4) : fz_play_len(g));
	fz_arg(c, 2, fz_chance(g, 80) ? PROT_READ | PROT_WRITE : PROT_READ);
	fz_arg(c, 3, MAP_SHARED);
	fz_arg_fd(g, c, 4, KM_SOCK);
	fz_arg(c, 5, fz_chance(g, 85) ? 0 : fz_below(g, 4));
	fz_ret_new(g, c, FZ_K_ADDR, 0);
}

/* The packet family is a module the board's modprobe cannot load: the
 * fuzzer's init loads it at the start; the root phase also opens its
 * file (the image carries it) and loads it again (refused while it is
 * in, taken once a removal got it out). */
static void b_open_packet_module(struct fz_gen *g, struct fz_call *c)
{
	fz_arg(c, 0, (__u32)-100 /* AT_FDCWD */);
	fz_arg(c, 1, fz_string(g, c, "/lib/modules/af_packet.ko"));
	fz_arg(c, 2, 0 /* O_RDONLY */);
	fz_arg(c, 3, 0);
	fz_ret_new(g, c, FZ_K_FILE, 0);
}

static void b_load_packet_module(struct fz_gen *g, struct fz_call *c)
{
	fz_arg_fd(g, c, 0, KM_FILE);
	fz_arg(c, 1, fz_string(g, c, ""));
	fz_arg(c, 2, 0);
}

static void b_socketpair(struct fz_gen *g, struct fz_call *c)
{
	FZ_VALS_DEF(types, SOCK_STREAM, SOCK_DGRAM, SOCK_SEQPACKET);
	fz_arg(c, 0, fz_chance(g, 90) ? AF_UNIX : fz_chance(g, 50) ? AF_INET : AF_NETLINK);
	__u32 type = fz_pick(g, &types);
	fz_arg(c, 1, type | fz_flags(g, &sock_flags));
	fz_arg(c, 2, 0);
	__u32 fds = fz_space(g, c, 8);
	fz_arg(c, 3, fz_ptr_or_bad(g, c, fds, 8));
	fz_out_new(g, c, fds, FZ_K_SOCK, FZ_SOCK_UNIX);
	fz_out_new(g, c, fds + 4, FZ_K_SOCK, FZ_SOCK_UNIX);
}

static void b_bind(struct fz_gen *g, struct fz_call *c)
{
	fz_arg_fd(g, c, 0, KM_SOCK);
	__u32 len;
	__u32 a = fz_sockaddr(g, c, fam_of(g, c, 0), &len);
	fz_arg(c, 1, fz_ptr_or_bad(g, c, a, len));
	fz_arg(c, 2, len);
}

static void b_listen(struct fz_gen *g, struct fz_call *c)
{
	fz_arg_fd(g, c, 0, KM_SOCK);
	fz_arg(c, 1, fz_chance(g, 80) ? fz_below(g, 16) : fz_word(g));
}

static void b_accept(struct fz_gen *g, struct fz_call *c)
{
	fz_arg_fd(g, c, 0, KM_SOCK);
	__u32 addr = fz_space(g, c, 128), len = fz_space(g, c, 4);
	fz_put32(c, len, fz_chance(g, 80) ? 128 : fz_word(g));
	fz_arg(c, 1, fz_chance(g, 40) ? 0 : fz_ptr_or_bad(g, c, addr, 128));
	fz_arg(c, 2, c->arg[1] ? fz_ptr_or_bad(g, c, len, 4) : 0);
	__u32 nonblock = fz_chance(g, 70) ? SOCK_NONBLOCK : 0;
	fz_arg(c, 3, nonblock | fz_flags(g, &sock_flags));
	unsigned int fam = fam_of(g, c, 0);
	fz_ret_new(g, c, FZ_K_SOCK, fam);
}

static void b_name(struct fz_gen *g, struct fz_call *c)
{
	fz_arg_fd(g, c, 0, KM_SOCK);
	__u32 addr = fz_space(g, c, 128), len = fz_space(g, c, 4);
	fz_put32(c, len, fz_chance(g, 80) ? fz_below(g, 129) : fz_word(g));
	fz_arg(c, 1, fz_ptr_or_bad(g, c, addr, 128));
	fz_arg(c, 2, fz_ptr_or_bad(g, c, len, 4));
}

static void b_sendto(struct fz_gen *g, struct fz_call *c)
{
	fz_arg_fd(g, c, 0, KM_SOCK);
	__u32 n = fz_len(g, 4096), room = n > 4096 ? 4096 : n;
	__u32 buf = fz_space(g, c, room ? room : 1);
	fz_put_random(g, c, buf, room > 512 ? 512 : room);
	fz_arg(c, 1, fz_ptr_or_bad(g, c, buf, n));
	fz_arg(c, 2, n);
	fz_arg(c, 3, io_flags(g));
	if (fz_chance(g, 50)) {
		__u32 len;
		__u32 a = fz_sockaddr(g, c, fam_of(g, c, 0), &len);
		fz_arg(c, 4, fz_ptr_or_bad(g, c, a, len));
		fz_arg(c, 5, len);
	}
}

static void b_recvfrom(struct fz_gen *g, struct fz_call *c)
{
	fz_arg_fd(g, c, 0, KM_SOCK);
	__u32 n = fz_len(g, 4096), room = n > 4096 ? 4096 : n;
	fz_arg(c, 1, fz_ptr_or_bad(g, c, fz_space(g, c, room ? room : 1), n));
	fz_arg(c, 2, n);
	fz_arg(c, 3, io_flags(g));
	if (fz_chance(g, 50)) {
		__u32 addr = fz_space(g, c, 128), len = fz_space(g, c, 4);
		fz_put32(c, len, 128);
		fz_arg(c, 4, fz_ptr_or_bad(g, c, addr, 128));
		fz_arg(c, 5, fz_ptr_or_bad(g, c, len, 4));
	}
}

/* Ancillary data: descriptors, credentials, the IP options a socket may
 * send with; one to three of them, now and then with a bad length. */
static __u32 cmsgs(struct fz_gen *g, struct fz_call *c, __u32 *len)
{
	__u32 at = fz_space(g, c, 256), off = 0;
	unsigned int n = 1 + fz_below(g, 3);
	for (unsigned int i = 0; i < n && off < 200; i++) {
		__u32 level = SOL_SOCKET, type = SCM_RIGHTS, data = 0;
		switch (fz_below(g, 6)) {
		case 0:
		case 1: { /* descriptors */
			unsigned int k = 1 + fz_below(g, 4);
			for (unsigned int j = 0; j < k; j++) {
				int s = fz_slot_of(g, KM_ANY);
				if (s >= 0)
					fz_fix_in(c, at + off + 12 + 4 * j, (unsigned int)s, FZ_FIX_IN);
				else
					fz_put32(c, at + off + 12 + 4 * j, fz_below(g, 64));
			}
			data = 4 * k;
			break;
		}
		case 2: /* credentials: pid, uid, gid */
			type = SCM_CREDENTIALS;
			fz_fix_in(c, at + off + 12, FZ_S_PID, FZ_FIX_IN);
			fz_fix_in(c, at + off + 16, FZ_S_UID, FZ_FIX_IN);
			fz_put32(c, at + off + 20, fz_chance(g, 70) ? 0 : 65534);
			data = 12;
			break;
		case 3: { /* IP_PKTINFO, IP_TTL, IP_TOS, IP_RETOPTS */
			static const __u32 types[] = {IP_PKTINFO, IP_TTL, IP_TOS, IP_RETOPTS};
			level = SOL_IP;
			type = types[fz_below(g, 4)];
			data = type == IP_PKTINFO ? 12 : type == IP_RETOPTS ? 8 : 4;
			fz_put_random(g, c, at + off + 12, data);
			break;
		}
		default:
			level = fz_chance(g, 50) ? SOL_SOCKET : fz_word(g);
			type = fz_word(g);
			data = fz_below(g, 32);
			fz_put_random(g, c, at + off + 12, data);
			break;
		}
		fz_put32(c, at + off, fz_chance(g, 92) ? 12 + data : fz_word(g));
		fz_put32(c, at + off + 4, level);
		fz_put32(c, at + off + 8, type);
		off += (12 + data + 3) & ~3u;
	}
	*len = fz_chance(g, 92) ? off : fz_len(g, 256);
	return at;
}

static __u32 msghdr(struct fz_gen *g, struct fz_call *c, unsigned int fam, int send)
{
	__u32 m = fz_space(g, c, 28);
	__u32 total;
	unsigned int niov = fz_below(g, 4);
	__u32 iov = fz_iovec(g, c, niov, send, &total);
	__u32 name = 0, namelen = 0;
	if (fz_chance(g, 50)) {
		if (send)
			name = fz_sockaddr(g, c, fam, &namelen);
		else {
			name = fz_space(g, c, 128);
			namelen = 128;
		}
	}
	__u32 ctl = 0, ctllen = 0;
	if (fz_chance(g, send ? 40 : 50)) {
		if (send)
			ctl = cmsgs(g, c, &ctllen);
		else {
			ctl = fz_space(g, c, 256);
			ctllen = fz_len(g, 256);
		}
	}
	fz_put32(c, m, name ? fz_ptr_or_bad(g, c, name, namelen) : 0);
	fz_put32(c, m + 4, namelen);
	fz_put32(c, m + 8, fz_ptr_or_bad(g, c, iov, 8 * niov));
	fz_put32(c, m + 12, fz_chance(g, 95) ? niov : fz_word(g));
	fz_put32(c, m + 16, ctl ? fz_ptr_or_bad(g, c, ctl, ctllen) : 0);
	fz_put32(c, m + 20, ctllen);
	fz_put32(c, m + 24, 0);
	return m;
}

static void b_sendmsg(struct fz_gen *g, struct fz_call *c)
{
	fz_arg_fd(g, c, 0, KM_SOCK);
	int send = c->nr == __NR_sendmsg;
	fz_arg(c, 1, fz_ptr_or_bad(g, c, msghdr(g, c, fam_of(g, c, 0), send), 28));
	fz_arg(c, 2, io_flags(g));
}

static void b_mmsg(struct fz_gen *g, struct fz_call *c)
{
	fz_arg_fd(g, c, 0, KM_SOCK);
	int send = c->nr == __NR_sendmmsg;
	unsigned int n = fz_below(g, 4);
	__u32 at = fz_space(g, c, 32 * n);
	for (unsigned int i = 0; i < n; i++) {
		/* Each header built apart, then copied into the array. */
		__u32 m = msghdr(g, c, fam_of(g, c, 0), send);
		for (unsigned int k = 0; k < c->nblobs; k++)
			if (c->blob[k].addr == m) {
				c->blob[k].addr = at + 32 * i;
				break;
			}
		fz_put32(c, at + 32 * i + 28, 0);
	}
	fz_arg(c, 1, fz_ptr_or_bad(g, c, at, 32 * n));
	fz_arg(c, 2, fz_chance(g, 95) ? n : fz_word(g));
	fz_arg(c, 3, io_flags(g));
	if (!send)
		fz_arg(c, 4, fz_time(g, c, 0));
}

/* Zero-copy sends from pages of the executor's own that fault, go away or
 * outlive the call (ops_held.c), on a socket of the worker's or on a
 * loopback pair the operation makes (zc_pair, whose sender it keeps). */
static void zc_args(struct fz_gen *g, struct fz_call *c, __u32 own)
{
	FZ_VALS_DEF(lens, 1, 100, 1500, 4096, 6000, 9000, 16384);
	fz_arg(c, 1, fz_below(g, 16) | own << 4);
	fz_arg(c, 2, fz_chance(g, 80) ? fz_pick(g, &lens) : fz_len(g, 16384));
}

static void b_zc_send(struct fz_gen *g, struct fz_call *c)
{
	fz_arg_fd(g, c, 0, KM_SOCK);
	zc_args(g, c, 0);
}

static void b_zc_pair(struct fz_gen *g, struct fz_call *c)
{
	fz_arg(c, 0, (__u32)-1);
	zc_args(g, c, 1 + fz_below(g, 3));
	fz_ret_new(g, c, FZ_K_SOCK, FZ_SOCK_INET);
}

/* Socket options: level, name, and how the value is made. */
enum { V_INT, V_BYTES, V_FILTER, V_BPF, V_LINGER, V_TIME, V_MREQ, V_STRING, V_MD5, V_PMREQ, V_RING };
struct sockopt {
	__u32 level, name;
	__u8 how;
};

static const struct sockopt sockopts[] = {
	{SOL_SOCKET, SO_DEBUG, V_INT},
	{SOL_SOCKET, SO_REUSEADDR, V_INT},
	{SOL_SOCKET, SO_TYPE, V_INT},
	{SOL_SOCKET, SO_ERROR, V_INT},
	{SOL_SOCKET, SO_BROADCAST, V_INT},
	{SOL_SOCKET, SO_SNDBUF, V_INT},
	{SOL_SOCKET, SO_RCVBUF, V_INT},
	{SOL_SOCKET, SO_SNDBUFFORCE, V_INT},
	{SOL_SOCKET, SO_RCVBUFFORCE, V_INT},
	{SOL_SOCKET, SO_KEEPALIVE, V_INT},
	{SOL_SOCKET, SO_OOBINLINE, V_INT},
	{SOL_SOCKET, SO_PRIORITY, V_INT},
	{SOL_SOCKET, SO_LINGER, V_LINGER},
	{SOL_SOCKET, SO_REUSEPORT, V_INT},
	{SOL_SOCKET, SO_PASSCRED, V_INT},
	{SOL_SOCKET, SO_PEERCRED, V_BYTES},
	{SOL_SOCKET, SO_RCVLOWAT, V_INT},
	{SOL_SOCKET, SO_RCVTIMEO_OLD, V_TIME},
	{SOL_SOCKET, SO_SNDTIMEO_OLD, V_TIME},
	{SOL_SOCKET, SO_BINDTODEVICE, V_STRING},
	{SOL_SOCKET, SO_ATTACH_FILTER, V_FILTER},
	{SOL_SOCKET, SO_DETACH_FILTER, V_INT},
	{SOL_SOCKET, SO_GET_FILTER, V_BYTES},
	{SOL_SOCKET, SO_LOCK_FILTER, V_INT},
	{SOL_SOCKET, SO_TIMESTAMP_OLD, V_INT},
	{SOL_SOCKET, SO_TIMESTAMPING_OLD, V_INT},
	{SOL_SOCKET, SO_MARK, V_INT},
	{SOL_SOCKET, SO_PEEK_OFF, V_INT},
	{SOL_SOCKET, SO_ATTACH_BPF, V_BPF},
	{SOL_SOCKET, SO_DETACH_BPF, V_INT},
	{SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, V_FILTER},
	{SOL_SOCKET, SO_ATTACH_REUSEPORT_EBPF, V_BPF},
	{SOL_SOCKET, SO_ZEROCOPY, V_INT},
	{SOL_SOCKET, SO_TXTIME, V_BYTES},
	{SOL_SOCKET, SO_BINDTOIFINDEX, V_INT},
	{SOL_SOCKET, SO_PEERSEC, V_BYTES},
	{SOL_SOCKET, SO_PASSSEC, V_INT},
	{SOL_SOCKET, SO_MEMINFO, V_BYTES},
	{SOL_SOCKET, SO_COOKIE, V_BYTES},
	{SOL_SOCKET, SO_PEERGROUPS, V_BYTES},
	{SOL_SOCKET, SO_BUSY_POLL, V_INT},
	{SOL_SOCKET, SO_MAX_PACING_RATE, V_INT},
	{SOL_SOCKET, SO_SELECT_ERR_QUEUE, V_INT},
	{SOL_SOCKET, SO_RCVTIMEO_NEW, V_TIME},
	{SOL_SOCKET, SO_ACCEPTCONN, V_INT},
	{SOL_IP, IP_TOS, V_INT},
	{SOL_IP, IP_TTL, V_INT},
	{SOL_IP, IP_HDRINCL, V_INT},
	{SOL_IP, IP_OPTIONS, V_BYTES},
	{SOL_IP, IP_ROUTER_ALERT, V_INT},
	{SOL_IP, IP_RECVOPTS, V_INT},
	{SOL_IP, IP_RETOPTS, V_INT},
	{SOL_IP, IP_PKTINFO, V_INT},
	{SOL_IP, IP_PKTOPTIONS, V_BYTES},
	{SOL_IP, IP_MTU_DISCOVER, V_INT},
	{SOL_IP, IP_RECVERR, V_INT},
	{SOL_IP, IP_RECVTTL, V_INT},
	{SOL_IP, IP_MTU, V_INT},
	{SOL_IP, IP_FREEBIND, V_INT},
	{SOL_IP, IP_TRANSPARENT, V_INT},
	{SOL_IP, IP_MINTTL, V_INT},
	{SOL_IP, IP_NODEFRAG, V_INT},
	{SOL_IP, IP_CHECKSUM, V_INT},
	{SOL_IP, IP_BIND_ADDRESS_NO_PORT, V_INT},
	{SOL_IP, IP_MULTICAST_IF, V_MREQ},
	{SOL_IP, IP_MULTICAST_TTL, V_INT},
	{SOL_IP, IP_MULTICAST_LOOP, V_INT},
	{SOL_IP, IP_ADD_MEMBERSHIP, V_MREQ},
	{SOL_IP, IP_DROP_MEMBERSHIP, V_MREQ},
	{SOL_IP, IP_BLOCK_SOURCE, V_BYTES},
	{SOL_IP, IP_MSFILTER, V_BYTES},
	{SOL_IP, MCAST_JOIN_GROUP, V_BYTES},
	{SOL_IP, IP_MULTICAST_ALL, V_INT},
	{SOL_IP, IP_UNICAST_IF, V_INT},
	{SOL_IP, IP_XFRM_POLICY, V_BYTES},
	{SOL_IP, IP_IPSEC_POLICY, V_BYTES},
	{SOL_IP, IP_RECVORIGDSTADDR, V_INT},
	{SOL_IP, IP_RECVFRAGSIZE, V_INT},
	{SOL_IP, 64 /* netfilter's first */, V_BYTES},
	{SOL_IP, 65, V_BYTES},
	{6, TCP_NODELAY, V_INT},
	{6, TCP_MAXSEG, V_INT},
	{6, TCP_CORK, V_INT},
	{6, TCP_KEEPIDLE, V_INT},
	{6, TCP_KEEPINTVL, V_INT},
	{6, TCP_KEEPCNT, V_INT},
	{6, TCP_SYNCNT, V_INT},
	{6, TCP_LINGER2, V_INT},
	{6, TCP_DEFER_ACCEPT, V_INT},
	{6, TCP_WINDOW_CLAMP, V_INT},
	{6, TCP_INFO, V_BYTES},
	{6, TCP_QUICKACK, V_INT},
	{6, TCP_CONGESTION, V_STRING},
	{6, TCP_MD5SIG, V_MD5},
	{6, TCP_MD5SIG_EXT, V_MD5},
	{6, TCP_USER_TIMEOUT, V_INT},
	{6, TCP_REPAIR, V_INT},
	{6, TCP_REPAIR_QUEUE, V_INT},
	{6, TCP_QUEUE_SEQ, V_INT},
	{6, TCP_REPAIR_OPTIONS, V_BYTES},
	{6, TCP_REPAIR_WINDOW, V_BYTES},
	{6, TCP_FASTOPEN, V_INT},
	{6, TCP_FASTOPEN_CONNECT, V_INT},
	{6, TCP_FASTOPEN_KEY, V_BYTES},
	{6, TCP_FASTOPEN_NO_COOKIE, V_INT},
	{6, TCP_TIMESTAMP, V_INT},
	{6, TCP_NOTSENT_LOWAT, V_INT},
	{6, TCP_CC_INFO, V_BYTES},
	{6, TCP_SAVE_SYN, V_INT},
	{6, TCP_SAVED_SYN, V_BYTES},
	{6, TCP_ULP, V_STRING},
	{6, TCP_ZEROCOPY_RECEIVE, V_BYTES},
	{6, TCP_INQ, V_INT},
	{6, TCP_TX_DELAY, V_INT},
	{6, TCP_THIN_LINEAR_TIMEOUTS, V_INT},
	{SOL_UDP, UDP_CORK, V_INT},
	{SOL_UDP, UDP_ENCAP, V_INT},
	{SOL_UDP, UDP_SEGMENT, V_INT},
	{SOL_UDP, UDP_GRO, V_INT},
	{SOL_UDPLITE, UDPLITE_SEND_CSCOV, V_INT},
	{SOL_UDPLITE, UDPLITE_RECV_CSCOV, V_INT},
	{SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, V_INT},
	{SOL_NETLINK, NETLINK_DROP_MEMBERSHIP, V_INT},
	{SOL_NETLINK, NETLINK_PKTINFO, V_INT},
	{SOL_NETLINK, NETLINK_BROADCAST_ERROR, V_INT},
	{SOL_NETLINK, NETLINK_NO_ENOBUFS, V_INT},
	{SOL_NETLINK, NETLINK_LISTEN_ALL_NSID, V_INT},
	{SOL_NETLINK, NETLINK_LIST_MEMBERSHIPS, V_BYTES},
	{SOL_NETLINK, NETLINK_CAP_ACK, V_INT},
	{SOL_NETLINK, NETLINK_EXT_ACK, V_INT},
	{SOL_NETLINK, NETLINK_GET_STRICT_CHK, V_INT},
	{SOL_PACKET, PACKET_ADD_MEMBERSHIP, V_PMREQ},
	{SOL_PACKET, PACKET_DROP_MEMBERSHIP, V_PMREQ},
	{SOL_PACKET, PACKET_RX_RING, V_RING},
	{SOL_PACKET, PACKET_RX_RING, V_RING},
	{SOL_PACKET, PACKET_TX_RING, V_RING},
	{SOL_PACKET, PACKET_VERSION, V_INT},
	{SOL_PACKET, PACKET_RESERVE, V_INT},
	{SOL_PACKET, PACKET_HDRLEN, V_INT},
	{SOL_PACKET, PACKET_AUXDATA, V_INT},
	{SOL_PACKET, PACKET_ORIGDEV, V_INT},
	{SOL_PACKET, PACKET_IGNORE_OUTGOING, V_INT},
	{SOL_PACKET, PACKET_STATISTICS, V_BYTES},
	{SOL_PACKET, PACKET_FANOUT, V_INT},
	{SOL_PACKET, PACKET_VNET_HDR, V_INT},
	{255 /* SOL_RAW */, 1 /* ICMP_FILTER */, V_INT},
	{0x7fffffff, 1, V_INT},
};

/* A classic filter over packets: loads, arithmetic, jumps and a return,
 * some of it nonsense. */
static __u32 sock_filter_prog(struct fz_gen *g, struct fz_call *c, __u32 *count)
{
	static const __u16 codes[] = {0x20, 0x28, 0x30, 0x00, 0x01, 0x61, 0x80, 0xb1, 0x04, 0x14,
				      0x24, 0x34, 0x54, 0x74, 0x84, 0x94, 0x15, 0x25, 0x35, 0x45,
				      0x05, 0x06, 0x16, 0x07, 0x87, 0x02, 0x03, 0x40, 0x48, 0x50};
	unsigned int n = 1 + fz_below(g, 12);
	struct fz_buf b;
	b.len = 0;
	for (unsigned int i = 0; i < n; i++) {
		__u16 code = i + 1 == n ? 0x06 : codes[fz_below(g, sizeof codes / sizeof codes[0])];
		fz_buf_put16(&b, code);
		fz_buf_put8(&b, fz_below(g, n - i));
		fz_buf_put8(&b, fz_below(g, n - i));
		/* Ancillary loads (SKF_AD_OFF) now and then. */
		fz_buf_put32(&b, fz_chance(g, 20)   ? 0xfffff000u + 4 * fz_below(g, 16)
				 : fz_chance(g, 60) ? fz_below(g, 64)
						    : fz_word(g));
	}
	*count = n;
	return fz_buf_blob(g, c, &b);
}

static void b_setsockopt(struct fz_gen *g, struct fz_call *c)
{
	const struct sockopt *o = &sockopts[fz_below(g, sizeof sockopts / sizeof sockopts[0])];
	int get = c->nr == __NR_getsockopt;
	fz_arg_fd(g, c, 0, KM_SOCK);
	fz_arg(c, 1, fz_chance(g, 97) ? o->level : fz_word(g));
	fz_arg(c, 2, fz_chance(g, 97) ? o->name : fz_word(g));
	__u32 at = fz_space(g, c, 256), len = 4;
	if (get) {
		__u32 lp = fz_space(g, c, 4);
		fz_put32(c, lp, fz_chance(g, 80) ? fz_len(g, 256) : 4);
		fz_arg(c, 3, fz_ptr_or_bad(g, c, at, 256));
		fz_arg(c, 4, fz_ptr_or_bad(g, c, lp, 4));
		return;
	}
	switch (o->how) {
	case V_INT:
		fz_put32(c, at, fz_chance(g, 50) ? fz_below(g, 3) : fz_word(g));
		break;
	case V_FILTER: {
		__u32 n, prog = sock_filter_prog(g, c, &n);
		fz_put32(c, at, n);
		fz_put32(c, at + 4, fz_ptr_or_bad(g, c, prog, 8 * n));
		len = 8;
		break;
	}
	case V_BPF: {
		int s = fz_slot_of(g, FZ_KM(FZ_K_BPF_PROG));
		if (s >= 0)
			fz_fix_in(c, at, (unsigned int)s, FZ_FIX_IN);
		else
			fz_put32(c, at, fz_below(g, 64));
		break;
	}
	case V_LINGER:
		fz_put32(c, at, fz_below(g, 2));
		fz_put32(c, at + 4, fz_chance(g, 70) ? fz_below(g, 3) : fz_word(g));
		len = 8;
		break;
	case V_TIME:
		fz_put32(c, at, fz_chance(g, 80) ? 0 : fz_word(g));
		fz_put32(c, at + 4, fz_chance(g, 70) ? fz_below(g, 100000) : fz_word(g));
		len = 8;
		break;
	case V_MREQ:
		fz_put32(c, at, fz_chance(g, 70) ? 0x010000e0 : fz_rand(g));
		fz_put32(c, at + 4, fz_chance(g, 70) ? 0x0100007f : 0);
		fz_put32(c, at + 8, fz_chance(g, 70) ? 1 : fz_word(g));
		len = fz_chance(g, 50) ? 8 : 12;
		break;
	case V_STRING: {
		static const char *const names[] = {
			"lo", "eth0", "reno", "cubic", "tls", "bogus", "", "dummy0", "loooooooooooooooooooooong"};
		__u32 l;
		fz_text(g, c, names, sizeof names / sizeof names[0], &l);
		/* The text went to the next free place: point there. */
		at = c->blob[c->nblobs - 1].addr;
		len = l;
		break;
	}
	case V_MD5: {
		__u32 l;
		fz_put_random(g, c, at, 216);
		__u32 a = fz_sockaddr(g, c, FZ_SOCK_INET, &l);
		for (unsigned int k = 0; k < c->nblobs; k++)
			if (c->blob[k].addr == a)
				c->blob[k].addr = at;
		__u32 flags = fz_below(g, 4) << 8;
		fz_put32(c, at + 128, flags | fz_below(g, 4));
		fz_put32(c, at + 132, fz_chance(g, 70) ? fz_below(g, 81) : fz_word(g));
		len = 216;
		break;
	}
	case V_PMREQ:
		/* lo or not; promiscuous, all-multicast, a group or worse. */
		fz_put_random(g, c, at, 16);
		fz_put32(c, at, fz_chance(g, 80) ? 1 : fz_word(g));
		fz_put16(c, at + 4, fz_chance(g, 90) ? fz_below(g, 4) : fz_word(g));
		fz_put16(c, at + 6, fz_chance(g, 80) ? 6 : fz_below(g, 64));
		len = fz_chance(g, 90) ? 16 : fz_len(g, 32);
		break;
	case V_RING: {
		/* Mostly a ring of whole blocks of equal frames; some not. */
		__u32 block = 4096u << fz_below(g, 3), frame = fz_chance(g, 80) ? 2048u >> fz_below(g, 4) : fz_word(g);
		__u32 blocks = fz_chance(g, 10) ? 0 : 1 + fz_below(g, 4);
		fz_put32(c, at, fz_chance(g, 90) ? block : fz_word(g));
		fz_put32(c, at + 4, fz_chance(g, 95) ? blocks : fz_word(g));
		fz_put32(c, at + 8, frame);
		fz_put32(c, at + 12, fz_chance(g, 85) && frame ? block / frame * blocks : fz_word(g));
		len = fz_chance(g, 90) ? 16 : fz_len(g, 32);
		break;
	}
	default:
		fz_put_random(g, c, at, 128);
		len = fz_len(g, 128);
		break;
	}
	fz_arg(c, 3, fz_chance(g, 5) ? 0 : fz_ptr_or_bad(g, c, at, len));
	fz_arg(c, 4, fz_chance(g, 93) ? len : fz_len(g, 256));
}

static void b_ioctl_sock(struct fz_gen *g, struct fz_call *c)
{
	FZ_VALS_DEF(cmds, SIOCATMARK, SIOCGSTAMP_OLD, SIOCGSTAMPNS_OLD, SIOCGIFNAME, SIOCGIFCONF, SIOCGIFFLAGS,
		    SIOCSIFFLAGS, SIOCGIFADDR, SIOCSIFADDR, SIOCGIFDSTADDR, SIOCGIFBRDADDR, SIOCGIFNETMASK,
		    SIOCSIFNETMASK, SIOCGIFMTU, SIOCSIFMTU, SIOCGIFHWADDR, SIOCGIFINDEX, SIOCGIFTXQLEN, SIOCETHTOOL,
		    SIOCGARP, SIOCSARP, SIOCDARP, SIOCGMIIPHY, SIOCGMIIREG, FIOSETOWN, FIOGETOWN, SIOCGPGRP,
		    0x541b /* FIONREAD */, 0x5411 /* TIOCOUTQ */, 0x5421 /* FIONBIO */, 0x8934 /* SIOCSIFNAME */,
		    0x890b /* SIOCADDRT */, 0x890c /* SIOCDELRT */, 0x8936 /* SIOCDIFADDR */, SIOCGIFVLAN, SIOCSIFVLAN);
	__u32 cmd = fz_pick(g, &cmds);
	fz_arg_fd(g, c, 0, KM_SOCK);
	fz_arg(c, 1, cmd);
	/* An interface request: a name the board has, or not, then bytes. */
	static const char *const ifs[] = {"lo", "eth0", "dummy0", "", "bogus", "lo:1"};
	__u32 at = fz_space(g, c, 64);
	char name[16];
	memset(name, 0, sizeof name);
	const char *n = ifs[fz_below(g, sizeof ifs / sizeof ifs[0])];
	memcpy(name, n, strlen(n));
	fz_put(c, at, name, 16);
	fz_put_random(g, c, at + 16, 48);
	if (cmd == SIOCSIFFLAGS && fz_chance(g, 80))
		fz_put32(c, at + 16, 0x1 | 0x8 | 0x40); /* up, loopback, running */
	if (cmd == SIOCGIFCONF) {
		fz_put32(c, at, fz_len(g, 512));
		fz_put32(c, at + 4, fz_space(g, c, 512));
	}
	/* vconfig's request (struct vlan_ioctl_args): the command, now and
	 * then one past the last, the device named after it, an id or
	 * priority that is often in range. */
	if (cmd == SIOCGIFVLAN || cmd == SIOCSIFVLAN) {
		fz_put32(c, at, fz_chance(g, 90) ? fz_below(g, 11) : fz_word(g));
		fz_put(c, at + 4, name, 16);
		fz_put32(c, at + 20, 0);
		if (fz_chance(g, 70))
			fz_put32(c, at + 28, fz_chance(g, 50) ? fz_below(g, 16) : fz_below(g, 4097));
		if (fz_chance(g, 70))
			fz_put32(c, at + 52, fz_below(g, 9));
	}
	fz_arg(c, 2, fz_ptr_or_bad(g, c, at, 64));
}

static void b_connect(struct fz_gen *g, struct fz_call *c)
{
	fz_arg_fd(g, c, 0, KM_SOCK);
	__u32 len;
	__u32 a = fz_sockaddr(g, c, fam_of(g, c, 0), &len);
	fz_arg(c, 1, fz_ptr_or_bad(g, c, a, len));
	fz_arg(c, 2, len);
}

FZ_TABLE(fz_net_table, "net", {SV(socket, "unix"), .weight = 8, .nargs = 3, .build = b_socket_unix},
	 {SV(socket, "inet"), .weight = 8, .nargs = 3, .build = b_socket_inet},
	 {SV(socket, "netlink"), .weight = 4, .nargs = 3, .build = b_socket_netlink},
	 {SV(socket, "other"), .weight = 1, .nargs = 3, .build = b_socket_other},
	 {SV(socket, "packet"), .weight = 4, .nargs = 3, .build = b_socket_packet},
	 {SV(bind, "packet"), .weight = 4, .nargs = 3, .build = b_bind_packet},
	 {SV(sendto, "packet"), .weight = 5, .nargs = 6, .build = b_sendto_packet},
	 {SV(mmap2, "packet"), .weight = 3, .nargs = 6, .build = b_mmap_packet},
	 {SV(openat, "packet module"), ROOT_ONLY, .weight = 2, .nargs = 4, .build = b_open_packet_module},
	 {SV(finit_module, "packet"), ROOT_ONLY, .weight = 3, .nargs = 3, .build = b_load_packet_module},
	 {SC(socketpair), .weight = 5, .nargs = 4, .build = b_socketpair},
	 {SC(bind), .weight = 8, .nargs = 3, .build = b_bind},
	 {SC(connect), .weight = 10, .nargs = 3, .build = b_connect},
	 {SC(listen), .weight = 5, .nargs = 2, .build = b_listen},
	 {SC(accept4), .weight = 5, .nargs = 4, .build = b_accept},
	 {SC(accept), .weight = 1, .nargs = 3, .build = b_accept},
	 {SC(getsockname), .weight = 2, .nargs = 3, .build = b_name},
	 {SC(getpeername), .weight = 2, .nargs = 3, .build = b_name},
	 {SC(sendto), .weight = 12, .nargs = 6, .build = b_sendto},
	 {SC(recvfrom), .weight = 10, .nargs = 6, .build = b_recvfrom},
	 {SC(send), .weight = 2, .nargs = 4, .build = b_sendto},
	 {SC(recv), .weight = 2, .nargs = 4, .build = b_recvfrom},
	 {SC(sendmsg), .weight = 12, .nargs = 3, .build = b_sendmsg},
	 {SC(recvmsg), .weight = 8, .nargs = 3, .build = b_sendmsg},
	 {SC(sendmmsg), .weight = 4, .nargs = 4, .build = b_mmsg},
	 {SC(recvmmsg), .weight = 3, .nargs = 5, .build = b_mmsg},
	 {SC(recvmmsg_time32), .weight = 1, .nargs = 5, .build = b_mmsg},
	 {OP(FZ_OP_ZC_SEND, "zc_send"), .weight = 4, .nargs = 3, .build = b_zc_send},
	 {OP(FZ_OP_ZC_SEND, "zc_pair"), .weight = 3, .nargs = 3, .build = b_zc_pair},
	 {SC(shutdown), .weight = 3, ARGS(A_FD(KM_SOCK), A_INT(0, 2))},
	 {SC(setsockopt), .weight = 16, .nargs = 5, .build = b_setsockopt},
	 {SC(getsockopt), .weight = 8, .nargs = 5, .build = b_setsockopt},
	 {SV(ioctl, "sock"), .weight = 6, .nargs = 3, .build = b_ioctl_sock}, );
