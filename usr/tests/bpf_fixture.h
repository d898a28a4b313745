/* bpf() as the BPF test programs call it: the command itself, making a
 * map, one element command, the type information of an "int" and a
 * socket-storage map of it, and the switch that lets ordinary users in;
 * and for socket filters, datagrams over 127.0.0.1 that arrive or not. */
#pragma once

#include <ovrin/bpf.h>
#include <ovrin/btf.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/if.h>
#include <ovrin/in.h>
#include <ovrin/ioctl.h>
#include <ovrin/netlink.h>
#include <ovrin/resource.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/socket.h>
#include <ovrin/sockios.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "loopback_fixture.h"

#define ENOTSUPP 524

static inline long bpf_cmd(int cmd, union bpf_attr *attr)
{
	return syscall3(__NR_bpf, cmd, __SC(attr), __SC(sizeof(*attr)));
}

static inline long create(__u32 type, __u32 key_size, __u32 value_size, __u32 max_entries, __u32 flags)
{
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.map_type = type;
	attr.key_size = key_size;
	attr.value_size = value_size;
	attr.max_entries = max_entries;
	attr.map_flags = flags;
	return bpf_cmd(BPF_MAP_CREATE, &attr);
}

static inline long elem(int cmd, long fd, const void *key, void *value, __u64 flags)
{
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.map_fd = (__u32)fd;
	attr.key = (unsigned long)key;
	attr.value = (unsigned long)value;
	attr.flags = flags;
	return bpf_cmd(cmd, &attr);
}

/* Type information of one signed 32-bit "int" (type 1). */
static inline long btf_int(void)
{
	static const struct {
		struct btf_header hdr;
		__u32 types[4];
		char strings[5];
	} __attribute__((packed)) blob = {
		.hdr = {.magic = BTF_MAGIC,
			.version = BTF_VERSION,
			.hdr_len = sizeof(struct btf_header),
			.type_off = 0,
			.type_len = 16,
			.str_off = 16,
			.str_len = 5},
		.types = {1, BTF_INFO_ENC(BTF_KIND_INT, 0, 0), 4, (BTF_INT_SIGNED << 24) | 32},
		.strings = "\0int",
	};
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.btf = (unsigned long)&blob;
	attr.btf_size = sizeof(blob);
	return bpf_cmd(BPF_BTF_LOAD, &attr);
}

/* A socket-storage map whose key and value are btf's type 1. */
static inline long storage_map(long btf, __u32 key_size, __u32 value_size, __u32 max_entries, __u32 flags)
{
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.map_type = BPF_MAP_TYPE_SK_STORAGE;
	attr.key_size = key_size;
	attr.value_size = value_size;
	attr.max_entries = max_entries;
	attr.map_flags = flags;
	attr.btf_fd = (__u32)btf;
	attr.btf_key_type_id = 1;
	attr.btf_value_type_id = 1;
	return bpf_cmd(BPF_MAP_CREATE, &attr);
}

/* As loaders do: maps and programs freed a moment after their last
 * descriptor closes stay charged to the locked-memory limit meanwhile,
 * so a test making many would otherwise run into it. */
static inline void unlimited_memlock(void)
{
	struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
	sys_setrlimit(RLIMIT_MEMLOCK, &unlimited);
}

static const char unpriv_sysctl[] = "/proc/sys/kernel/unprivileged_bpf_disabled";

/* Writes "0" (ordinary users may use bpf()) or "2" (they may not, for
 * good) to the switch; what the write returned. */
static inline long write_sysctl(const char *text)
{
	long fd = sys_openat(AT_FDCWD, unpriv_sysctl, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long r = sys_write((int)fd, text, strlen(text));
	sys_close((int)fd);
	return r;
}

#define LOOPBACK 0x0100007fu /* 127.0.0.1 in network order */

static inline struct sockaddr_in loopback(unsigned short port)
{
	struct sockaddr_in s;
	memset(&s, 0, sizeof s);
	s.sin_family = AF_INET;
	s.sin_port = (unsigned short)(port << 8 | port >> 8);
	s.sin_addr.s_addr = LOOPBACK;
	return s;
}

/* Whether a datagram sent to rx (bound to port) arrives. */
static inline int arrives(int tx, int rx, unsigned short port, char tag)
{
	struct sockaddr_in to = loopback(port);
	char out[16], in[16];
	memset(out, tag, sizeof(out));
	if (sys_sendto(tx, out, sizeof(out), 0, (struct sockaddr *)&to, sizeof(to)) != sizeof(out))
		return -1;
	long n = sys_recvfrom(rx, in, sizeof(in), MSG_DONTWAIT, 0, 0);
	if (n == -EAGAIN)
		return 0;
	return n == sizeof(out) && in[0] == tag ? 1 : -1;
}
