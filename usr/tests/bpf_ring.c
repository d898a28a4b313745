/* Ring-buffer maps as a consumer uses them: a socket filter reserves a
 * record of a fixed size for every datagram, fills it with a pattern and
 * submits (or discards) it, keeping the datagram only when the reserve
 * succeeded; user space reads the records through its mapping of the
 * ring, moves the consumer position on and waits with poll.  A record
 * that runs past the end of the ring reads back whole through the second
 * copy of the data pages and, from its wrap on, through the first. */
#include "bpf_fixture.h"
#include <ovrin/mman.h>
#include <ovrin/poll.h>
#include <ovrin/time.h>
#include <ovrin/wait.h>

#define PAGE 4096u
#define RING 4096u
#define HDR 8u

static struct bpf_insn insn(__u8 code, __u8 dst, __u8 src, __s16 off, __s32 imm)
{
	struct bpf_insn i = {.code = code, .dst_reg = dst, .src_reg = src, .off = off, .imm = imm};
	return i;
}

/* The word at byte i of a record tagged tag. */
static __u32 pattern(__u32 tag, __u32 i)
{
	return (tag << 24) ^ (i * 0x9e3779b1u);
}

static char log_buf[65536];
static struct bpf_insn prog[1200];

enum commit { SUBMIT, DISCARD };

/* A filter reserving size bytes (at most 4096) in ring, filling them with
 * words of pattern(tag, i) (the last bytes short of a word stay as they
 * are) and committing them; it keeps the datagram when it could reserve. */
static long record_filter(long ring, __u32 size, __u32 tag, enum commit how)
{
	unsigned n = 0;
	prog[n++] = insn(BPF_LD | BPF_DW | BPF_IMM, 1, BPF_PSEUDO_MAP_FD, 0, (__s32)ring);
	prog[n++] = insn(0, 0, 0, 0, 0);
	prog[n++] = insn(BPF_ALU64 | BPF_MOV | BPF_K, 2, 0, 0, (__s32)size);
	prog[n++] = insn(BPF_ALU64 | BPF_MOV | BPF_K, 3, 0, 0, 0);
	prog[n++] = insn(BPF_JMP | BPF_CALL, 0, 0, 0, BPF_FUNC_ringbuf_reserve);
	unsigned check = n++;
	for (__u32 i = 0; i + 4 <= size; i += 4)
		prog[n++] = insn(BPF_ST | BPF_MEM | BPF_W, 0, 0, (__s16)i, (__s32)pattern(tag, i));
	prog[n++] = insn(BPF_ALU64 | BPF_MOV | BPF_X, 1, 0, 0, 0);
	prog[n++] = insn(BPF_ALU64 | BPF_MOV | BPF_K, 2, 0, 0, 0);
	prog[n++] =
		insn(BPF_JMP | BPF_CALL, 0, 0, 0, how == SUBMIT ? BPF_FUNC_ringbuf_submit : BPF_FUNC_ringbuf_discard);
	prog[n++] = insn(BPF_ALU64 | BPF_MOV | BPF_K, 0, 0, 0, 0xffff);
	prog[n++] = insn(BPF_JMP | BPF_EXIT, 0, 0, 0, 0);
	prog[check] = insn(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, (__s16)(n - check - 1), 0);
	prog[n++] = insn(BPF_ALU64 | BPF_MOV | BPF_K, 0, 0, 0, 0);
	prog[n++] = insn(BPF_JMP | BPF_EXIT, 0, 0, 0, 0);

	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.prog_type = BPF_PROG_TYPE_SOCKET_FILTER;
	attr.insns = (unsigned long)prog;
	attr.insn_cnt = n;
	attr.license = (unsigned long)"GPL";
	long fd = bpf_cmd(BPF_PROG_LOAD, &attr);
	if (fd < 0) {
		/* Again for the verifier's reason (the log ends at the buffer). */
		attr.log_level = 1;
		attr.log_size = sizeof(log_buf);
		attr.log_buf = (unsigned long)log_buf;
		bpf_cmd(BPF_PROG_LOAD, &attr);
		utest_fail(__FILE__, __LINE__, "record_filter", "%ld, log ends: %s", fd,
			   log_buf + (strlen(log_buf) > 600 ? strlen(log_buf) - 600 : 0));
	}
	return fd;
}

/* A ring, its consumer's page mapped writable and the producer's page
 * with the data twice read-only, and a pair of sockets over 127.0.0.1
 * whose receiver runs the filters. */
struct ring {
	long fd;
	volatile unsigned long *consumer;
	volatile unsigned long *producer;
	volatile unsigned char *data;
	long rx, tx;
	unsigned short port;
};

static int ring_open(struct ring *r, __u32 size, unsigned short port)
{
	unlimited_memlock();
	memset(r, 0, sizeof(*r));
	r->fd = create(BPF_MAP_TYPE_RINGBUF, 0, 0, size, 0);
	if (r->fd < 0)
		return 0;
	long c = sys_mmap2(0, PAGE, PROT_READ | PROT_WRITE, MAP_SHARED, (int)r->fd, 0);
	long p = sys_mmap2(0, PAGE + 2 * size, PROT_READ, MAP_SHARED, (int)r->fd, 1);
	if (sys_failed(c) || sys_failed(p))
		return 0;
	r->consumer = (volatile unsigned long *)c;
	r->producer = (volatile unsigned long *)p;
	r->data = (volatile unsigned char *)(p + PAGE);
	r->port = port;
	r->rx = sys_socket(AF_INET, SOCK_DGRAM, 0);
	r->tx = sys_socket(AF_INET, SOCK_DGRAM, 0);
	struct sockaddr_in at = loopback(port);
	return r->rx >= 0 && r->tx >= 0 && sys_bind((int)r->rx, (struct sockaddr *)&at, sizeof(at)) == 0;
}

static void ring_close(struct ring *r, __u32 size)
{
	sys_munmap((void *)r->consumer, PAGE);
	sys_munmap((void *)r->producer, PAGE + 2 * size);
	sys_close((int)r->rx);
	sys_close((int)r->tx);
	sys_close((int)r->fd);
}

/* Runs filter prog on one datagram: 1 when it reserved, 0 when not. */
static int ring_send(struct ring *r, long prog_fd)
{
	int fd = (int)prog_fd;
	if (sys_setsockopt((int)r->rx, SOL_SOCKET, SO_ATTACH_BPF, &fd, sizeof(fd)))
		return -1;
	return arrives((int)r->tx, (int)r->rx, r->port, 'r');
}

/* Runs a fresh filter reserving size bytes once. */
static int produce(struct ring *r, __u32 size, __u32 tag, enum commit how)
{
	long p = record_filter(r->fd, size, tag, how);
	if (p < 0)
		return -1;
	int got = ring_send(r, p);
	sys_close((int)p);
	return got;
}

static __u32 word_at(volatile unsigned char *at)
{
	return *(volatile __u32 *)at;
}

/* Whether the record at byte off of the data area (read contiguously
 * from there) has length len, the flags and tag's pattern. */
static int record_is(struct ring *r, __u32 off, __u32 len, __u32 flags, __u32 tag)
{
	volatile struct bpf_ringbuf_hdr *h = (volatile struct bpf_ringbuf_hdr *)(r->data + off);
	if (h->len != (len | flags)) {
		utest_fail(__FILE__, __LINE__, "record_is", "header at %u: len %#x, expected %#x", off, h->len,
			   len | flags);
		return 0;
	}
	/* The page of the header, counted from the ring's kernel page. */
	if (h->pg_off != 3 + off / PAGE) {
		utest_fail(__FILE__, __LINE__, "record_is", "header at %u: page %u", off, h->pg_off);
		return 0;
	}
	for (__u32 i = 0; i + 4 <= len; i += 4)
		if (word_at(r->data + off + HDR + i) != pattern(tag, i)) {
			utest_fail(__FILE__, __LINE__, "record_is", "record at %u, byte %u: %#x, expected %#x", off, i,
				   word_at(r->data + off + HDR + i), pattern(tag, i));
			return 0;
		}
	return 1;
}

UTEST(creation)
{
	unlimited_memlock();
	static const struct {
		__u32 key_size, value_size, max_entries, flags;
		long err;
	} rows[] = {
		{0, 0, 4096, 0, 0},
		{0, 0, 16384, BPF_F_NUMA_NODE, 0},
		{0, 0, 6144, 0, -EINVAL},
		{0, 0, 2048, 0, -EINVAL},
		{0, 0, 0, 0, -EINVAL},
		{4, 0, 4096, 0, -EINVAL},
		{0, 8, 4096, 0, -EINVAL},
		{0, 0, 4096, BPF_F_NO_PREALLOC, -EINVAL},
		{0, 0, 4096, BPF_F_MMAPABLE, -EINVAL},
	};
	for (unsigned i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		long fd = create(BPF_MAP_TYPE_RINGBUF, rows[i].key_size, rows[i].value_size, rows[i].max_entries,
				 rows[i].flags);
		if (rows[i].err ? fd != rows[i].err : fd < 0)
			utest_fail(__FILE__, __LINE__, "creation", "row %u: %ld", i, fd);
		if (fd >= 0)
			sys_close((int)fd);
	}
	/* No keys: every keyed command is unsupported. */
	long fd = create(BPF_MAP_TYPE_RINGBUF, 0, 0, 4096, 0);
	UT_ASSERT(fd >= 0);
	__u32 key = 0, next;
	__u64 v = 0;
	UT_EXPECT_EQ(elem(BPF_MAP_LOOKUP_ELEM, fd, 0, &v, 0), -ENOTSUPP);
	UT_EXPECT_EQ(elem(BPF_MAP_UPDATE_ELEM, fd, 0, &v, 0), -ENOTSUPP);
	UT_EXPECT_EQ(elem(BPF_MAP_DELETE_ELEM, fd, 0, 0, 0), -ENOTSUPP);
	/* A key where none is kept is refused before the map sees it. */
	UT_EXPECT_EQ(elem(BPF_MAP_LOOKUP_ELEM, fd, &key, &v, 0), -EINVAL);
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.map_fd = (__u32)fd;
	attr.next_key = (unsigned long)&next;
	UT_EXPECT_EQ(bpf_cmd(BPF_MAP_GET_NEXT_KEY, &attr), -ENOTSUPP);
	sys_close((int)fd);
}

/* Only the consumer's page, alone, may be mapped writable; a read-only
 * mapping never becomes writable; nothing past the second copy. */
static void mappings(int who, void *arg)
{
	(void)who;
	(void)arg;
	long fd = create(BPF_MAP_TYPE_RINGBUF, 0, 0, RING, 0);
	UT_ASSERT(fd >= 0);
	static const struct {
		__u32 len;
		int prot;
		unsigned long pgoff;
		long err;
	} rows[] = {
		{PAGE, PROT_READ | PROT_WRITE, 0, 0},
		{2 * PAGE, PROT_READ | PROT_WRITE, 0, -EPERM},
		{PAGE, PROT_READ | PROT_WRITE, 1, -EPERM},
		{PAGE, PROT_READ | PROT_WRITE, 2, -EPERM},
		{PAGE + 2 * RING, PROT_READ, 0, 0},
		{PAGE + 2 * RING, PROT_READ, 1, 0},
		{PAGE + 2 * RING + PAGE, PROT_READ, 1, -EINVAL},
		{PAGE, PROT_READ, 4, -EINVAL},
	};
	for (unsigned i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		long a = sys_mmap2(0, rows[i].len, rows[i].prot, MAP_SHARED, (int)fd, rows[i].pgoff);
		if (rows[i].err ? a != rows[i].err : sys_failed(a))
			utest_fail(__FILE__, __LINE__, "mappings", "row %u: %ld", i, a);
		if (!sys_failed(a))
			sys_munmap((void *)a, rows[i].len);
	}
	long a = sys_mmap2(0, PAGE, PROT_READ, MAP_SHARED, (int)fd, 0);
	UT_ASSERT(!sys_failed(a));
	UT_EXPECT_EQ(sys_mprotect((void *)a, PAGE, PROT_READ | PROT_WRITE), -EACCES);
	sys_munmap((void *)a, PAGE);
	sys_close((int)fd);
}

UTEST(mappings_as_root)
{
	unlimited_memlock();
	mappings(0, 0);
}

UTEST(mappings_unprivileged)
{
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(write_sysctl("0") == 1);
	utest_unprivileged(UTEST_UNPRIVILEGED, mappings, 0);
	UT_EXPECT_EQ(write_sysctl("2"), 1);
}

/* Three records, consumed; a fourth runs past the end of the ring: it
 * reads back whole through the mapping's second copy of the data, and
 * its part past the wrap through the first copy, where the first record
 * was read before. */
UTEST(a_record_wrapping_past_the_end)
{
	UT_ASSERT(loopback_up());
	struct ring r;
	UT_ASSERT(ring_open(&r, RING, 7421));
	for (__u32 tag = 1; tag <= 3; tag++)
		UT_EXPECT_EQ(produce(&r, 1000, tag, SUBMIT), 1);
	UT_EXPECT_EQ(*r.producer, 3 * 1008);
	for (__u32 tag = 1; tag <= 3; tag++)
		UT_EXPECT(record_is(&r, (tag - 1) * 1008, 1000, 0, tag));
	*r.consumer = 3 * 1008;

	UT_EXPECT_EQ(produce(&r, 2000, 4, SUBMIT), 1);
	UT_EXPECT_EQ(*r.producer, 3 * 1008 + 2008);
	UT_EXPECT(record_is(&r, 3 * 1008, 2000, 0, 4));
	/* Past the wrap, through the first copy. */
	__u32 wrap = RING - (3 * 1008 + HDR);
	for (__u32 i = wrap; i < 2000; i += 4)
		if (word_at(r.data + (i - wrap)) != pattern(4, i)) {
			utest_fail(__FILE__, __LINE__, "first copy", "byte %u: %#x, expected %#x", i,
				   word_at(r.data + (i - wrap)), pattern(4, i));
			break;
		}
	ring_close(&r, RING);
}

/* In an empty ring of 4096 bytes a record of 4080 fits (4088 with its
 * header, 4096 rounded would leave no gap to the consumer) and one of
 * 4081 does not; an empty record takes its 8-byte header. */
UTEST(record_sizes)
{
	UT_ASSERT(loopback_up());
	static const struct {
		__u32 size;
		int fits;
		unsigned long producer;
	} rows[] = {
		{4080, 1, 4088},
		{4081, 0, 0},
		{0, 1, 8},
		{1, 1, 16},
	};
	for (unsigned i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		struct ring r;
		UT_ASSERT(ring_open(&r, RING, (unsigned short)(7430 + i)));
		int got = produce(&r, rows[i].size, 5, SUBMIT);
		if (got != rows[i].fits || *r.producer != rows[i].producer)
			utest_fail(__FILE__, __LINE__, "record_sizes", "size %u: %d, producer %lu", rows[i].size, got,
				   *r.producer);
		if (rows[i].fits)
			UT_EXPECT(record_is(&r, 0, rows[i].size, 0, 5));
		ring_close(&r, RING);
	}
}

/* Records are kept until the consumer passes them: a consumer that
 * never moves gets four records of 1008 bytes and then nothing; moving
 * past one lets one more in.  Discarded records are passed over alike. */
UTEST(a_consumer_that_does_not_move)
{
	UT_ASSERT(loopback_up());
	struct ring r;
	UT_ASSERT(ring_open(&r, RING, 7440));
	long submit = record_filter(r.fd, 1000, 6, SUBMIT);
	long discard = record_filter(r.fd, 1000, 7, DISCARD);
	UT_ASSERT(submit >= 0 && discard >= 0);
	UT_EXPECT_EQ(ring_send(&r, submit), 1);
	UT_EXPECT_EQ(ring_send(&r, discard), 1);
	UT_EXPECT_EQ(ring_send(&r, submit), 1);
	UT_EXPECT_EQ(ring_send(&r, submit), 1);
	for (int i = 0; i < 3; i++)
		UT_EXPECT_EQ(ring_send(&r, submit), 0);
	UT_EXPECT_EQ(*r.producer, 4 * 1008);
	UT_EXPECT(record_is(&r, 1008, 1000, BPF_RINGBUF_DISCARD_BIT, 7));
	*r.consumer = 1008;
	UT_EXPECT_EQ(ring_send(&r, discard), 1);
	UT_EXPECT_EQ(ring_send(&r, submit), 0);
	UT_EXPECT_EQ(*r.producer, 5 * 1008);
	/* The fifth record wrapped to the start of the ring. */
	UT_EXPECT(record_is(&r, 4 * 1008, 1000, BPF_RINGBUF_DISCARD_BIT, 7));
	sys_close((int)submit);
	sys_close((int)discard);
	ring_close(&r, RING);
}

static long poll_ring(long fd, int timeout_ms)
{
	struct pollfd p = {.fd = (int)fd, .events = POLLIN | POLLRDNORM};
	long n = syscall3(__NR_poll, __SC(&p), 1, timeout_ms);
	return n < 0 ? n : n ? p.revents : 0;
}

/* poll tells whether records wait; a consumer asleep in it wakes when the
 * record it waits for is submitted. */
UTEST(waiting_with_poll)
{
	UT_ASSERT(loopback_up());
	struct ring r;
	UT_ASSERT(ring_open(&r, RING, 7450));
	UT_EXPECT_EQ(poll_ring(r.fd, 0), 0);
	UT_ASSERT(utest_clock_runs());
	long pid = sys_fork();
	UT_ASSERT(pid >= 0);
	if (pid == 0) {
		struct __kernel_timespec t = {.tv_sec = 0, .tv_nsec = 50 * 1000 * 1000};
		sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &t, 0);
		sys_exit(produce(&r, 16, 8, SUBMIT) == 1 ? 0 : 1);
	}
	UT_EXPECT_EQ(poll_ring(r.fd, 10000), POLLIN | POLLRDNORM);
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT_EQ(status, 0);
	UT_EXPECT(record_is(&r, 0, 16, 0, 8));
	*r.consumer = *r.producer;
	UT_EXPECT_EQ(poll_ring(r.fd, 0), 0);
	ring_close(&r, RING);
}

/* A filter writing two words into the first value of array map. */
static long array_writer(long map)
{
	struct bpf_insn p[] = {
		insn(BPF_ST | BPF_MEM | BPF_W, 10, 0, -4, 0),
		insn(BPF_ALU64 | BPF_MOV | BPF_X, 2, 10, 0, 0),
		insn(BPF_ALU64 | BPF_ADD | BPF_K, 2, 0, 0, -4),
		insn(BPF_LD | BPF_DW | BPF_IMM, 1, BPF_PSEUDO_MAP_FD, 0, (__s32)map),
		insn(0, 0, 0, 0, 0),
		insn(BPF_JMP | BPF_CALL, 0, 0, 0, BPF_FUNC_map_lookup_elem),
		insn(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 2, 0),
		insn(BPF_ST | BPF_MEM | BPF_W, 0, 0, 0, 0x1234567),
		insn(BPF_ST | BPF_MEM | BPF_W, 0, 0, 4, 0x7654321),
		insn(BPF_ALU64 | BPF_MOV | BPF_K, 0, 0, 0, 0xffff),
		insn(BPF_JMP | BPF_EXIT, 0, 0, 0, 0),
	};
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.prog_type = BPF_PROG_TYPE_SOCKET_FILTER;
	attr.insns = (unsigned long)p;
	attr.insn_cnt = sizeof(p) / sizeof(p[0]);
	attr.license = (unsigned long)"GPL";
	return bpf_cmd(BPF_PROG_LOAD, &attr);
}

/* A mappable array is shared the same way: a program's write shows in
 * user space's mapping, read before, and a write there in bpf()'s
 * look-up. */
UTEST(a_mapped_array_and_a_program_share_values)
{
	UT_ASSERT(loopback_up());
	struct ring r;
	UT_ASSERT(ring_open(&r, RING, 7460));
	long map = create(BPF_MAP_TYPE_ARRAY, 4, 8, 512, BPF_F_MMAPABLE);
	UT_ASSERT(map >= 0);
	long a = sys_mmap2(0, PAGE, PROT_READ | PROT_WRITE, MAP_SHARED, (int)map, 0);
	UT_ASSERT(!sys_failed(a));
	volatile __u32 *values = (volatile __u32 *)a;
	UT_EXPECT_EQ(values[0], 0);
	long prog = array_writer(map);
	UT_ASSERT(prog >= 0);
	UT_EXPECT_EQ(ring_send(&r, prog), 1);
	UT_EXPECT_EQ(values[0], 0x1234567);
	UT_EXPECT_EQ(values[1], 0x7654321);
	values[2] = 0xabcdef;
	__u32 key = 1;
	__u64 v = 0;
	UT_EXPECT_EQ(elem(BPF_MAP_LOOKUP_ELEM, map, &key, &v, 0), 0);
	UT_EXPECT_EQ(v, 0xabcdef);
	sys_munmap((void *)a, PAGE);
	sys_close((int)prog);
	sys_close((int)map);
	ring_close(&r, RING);
}
