/* SCSI commands from user space, on the test image booted with
 * "memdisk.scsi=1": memdisks takes pass-through commands (partition 1 at
 * sector 1024, transfers of 32 KiB at most) and has the bsg node
 * /dev/bsg/memdisks; memxport is a transport with the node
 * /dev/bsg/memxport.  The command filter by opcode, open mode and right
 * (as nobody and as root of a new user namespace too), the header's
 * checks, timeouts, long CDBs, partitions, the compatibility queries, the
 * bsg nodes' headers and the transport's replies.  Where no such disk
 * exists every case returns at once. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/scsi_pt.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define DIR "/scsipt.d"
#define DISK DIR "/dev/memdisks"
#define PART DIR "/dev/memdisks1"
#define BSG DIR "/dev/bsg/memdisks"
#define XPORT DIR "/dev/bsg/memxport"
#define MAX_BYTES (64 * 512)

/* What memdisk's vendor command 0xc0 answers: what the driver saw. */
#define ECHO 0xc0
struct echo {
	unsigned timeout;
	unsigned cmd_len;
	unsigned separate;
	unsigned char cdb[32];
};

static int open_node(const char *path, int flags)
{
	static int mounted;
	if (!mounted) {
		sys_mkdirat(AT_FDCWD, DIR, 0755);
		sys_mkdirat(AT_FDCWD, DIR "/dev", 0755);
		mounted = sys_mount("devtmpfs", DIR "/dev", "devtmpfs", 0, 0) == 0 ? 1 : -1;
	}
	long fd = sys_openat(AT_FDCWD, path, flags, 0);
	return fd < 0 ? -1 : (int)fd;
}

static long sg(int fd, struct sg_io_hdr *h)
{
	return sys_ioctl(fd, SG_IO, (unsigned long)h);
}

/* A version-3 header for cdb, reading len bytes into buf (none when 0). */
static void hdr3(struct sg_io_hdr *h, const unsigned char *cdb, int cdb_len, void *buf, unsigned len)
{
	memset(h, 0, sizeof *h);
	h->interface_id = 'S';
	h->cmd_len = (unsigned char)cdb_len;
	h->cmdp = (unsigned)(unsigned long)cdb;
	h->dxfer_direction = len ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
	h->dxfer_len = len;
	h->dxferp = (unsigned)(unsigned long)buf;
}

/* Runs the echo command with the header's timeout (ms): what the driver
 * saw, or a zeroed record when the call failed. */
static struct echo echo_timeout(int fd, unsigned ms)
{
	unsigned char cdb[10] = {ECHO};
	struct echo e;
	struct sg_io_hdr h;
	memset(&e, 0, sizeof e);
	hdr3(&h, cdb, sizeof cdb, &e, sizeof e);
	h.timeout = ms;
	if (sg(fd, &h) != 0)
		memset(&e, 0, sizeof e);
	return e;
}

/* The filter: what an unprivileged caller may send, by open mode.  Each
 * row's CDB carries no data; the driver answers what it does not know
 * with CHECK CONDITION, which the ioctl still reports as 0. */
static const struct filter_row {
	unsigned char opcode;
	long read_only, read_write;
} filter_rows[] = {
	{0x12, 0, 0},		/* INQUIRY: read-safe */
	{0x28, 0, 0},		/* READ(10) */
	{0x00, 0, 0},		/* TEST UNIT READY */
	{0x2a, -EPERM, 0},	/* WRITE(10): write-safe, needs write mode */
	{0x35, -EPERM, 0},	/* SYNCHRONIZE CACHE(10) */
	{0xea, -EPERM, 0},	/* the last write-safe opcode */
	{0xa3, 0, 0},		/* in both sets */
	{0x1d, -EPERM, -EPERM}, /* SEND DIAGNOSTIC: in neither */
	{ECHO, -EPERM, -EPERM}, /* vendor-specific */
	{0xff, -EPERM, -EPERM},
};

static int filter_fds[2];

static long send_opcode(int fd, unsigned char opcode)
{
	unsigned char cdb[10] = {opcode};
	struct sg_io_hdr h;
	hdr3(&h, cdb, sizeof cdb, 0, 0);
	return sg(fd, &h);
}

static void filtered(int who, void *arg)
{
	(void)who;
	(void)arg;
	for (unsigned i = 0; i < sizeof filter_rows / sizeof filter_rows[0]; i++) {
		const struct filter_row *r = &filter_rows[i];
		long ro = send_opcode(filter_fds[0], r->opcode);
		long rw = send_opcode(filter_fds[1], r->opcode);
		if (ro != r->read_only || rw != r->read_write)
			utest_fail(__FILE__, __LINE__, "filter row",
				   "opcode %#x: read-only %ld (want %ld), read-write %ld (want %ld)", r->opcode, ro,
				   r->read_only, rw, r->read_write);
	}
	/* The header's limits hold for everyone. */
	static unsigned char buf[MAX_BYTES + 1];
	unsigned char inq[6] = {0x12, 0, 0, 0, 36};
	struct sg_io_hdr h;
	hdr3(&h, inq, 6, buf, MAX_BYTES + 1);
	UT_EXPECT_EQ(sg(filter_fds[0], &h), -EIO);
	hdr3(&h, inq, 6, buf, 36);
	h.interface_id = 'Q';
	UT_EXPECT_EQ(sg(filter_fds[0], &h), -EINVAL);
	int v = -1;
	UT_EXPECT_EQ(sys_ioctl(filter_fds[0], PT_IOC_SET_RESERVED_SIZE, (unsigned long)&v), -EINVAL);
}

UTEST(command_filter_by_opcode_mode_and_right)
{
	filter_fds[0] = open_node(DISK, O_RDONLY);
	filter_fds[1] = open_node(DISK, O_RDWR);
	if (filter_fds[0] < 0 || filter_fds[1] < 0)
		return;
	/* The administrator (CAP_SYS_RAWIO) may send anything. */
	for (unsigned i = 0; i < sizeof filter_rows / sizeof filter_rows[0]; i++) {
		UT_EXPECT_EQ(send_opcode(filter_fds[0], filter_rows[i].opcode), 0);
		UT_EXPECT_EQ(send_opcode(filter_fds[1], filter_rows[i].opcode), 0);
	}
	utest_unprivileged(UTEST_UNPRIVILEGED, filtered, 0);
	sys_close(filter_fds[0]);
	sys_close(filter_fds[1]);
}

UTEST(header_checks_and_transfer_limit)
{
	int fd = open_node(DISK, O_RDWR);
	if (fd < 0)
		return;
	static unsigned char data[MAX_BYTES + 512], back[MAX_BYTES + 512];
	for (unsigned i = 0; i < sizeof data; i++)
		data[i] = (unsigned char)(i * 13 + (i >> 9));
	/* WRITE(10) of 64 sectors at 100, the largest transfer. */
	unsigned char wr[10] = {0x2a, 0, 0, 0, 0, 100, 0, 0, 64, 0};
	unsigned char rd[10] = {0x28, 0, 0, 0, 0, 100, 0, 0, 64, 0};
	struct sg_io_hdr h;
	hdr3(&h, wr, 10, data, MAX_BYTES);
	h.dxfer_direction = SG_DXFER_TO_DEV;
	UT_EXPECT_EQ(sg(fd, &h), 0);
	UT_EXPECT_EQ(h.status, 0);
	hdr3(&h, rd, 10, back, MAX_BYTES);
	UT_EXPECT_EQ(sg(fd, &h), 0);
	UT_EXPECT_EQ(h.resid, 0);
	UT_EXPECT(memcmp(data, back, MAX_BYTES) == 0);
	/* One byte over the queue's limit, and a wrong interface. */
	hdr3(&h, rd, 10, back, MAX_BYTES + 1);
	UT_EXPECT_EQ(sg(fd, &h), -EIO);
	hdr3(&h, rd, 10, back, 512);
	h.interface_id = 'Q';
	UT_EXPECT_EQ(sg(fd, &h), -EINVAL);
	/* Data needs a direction that moves it. */
	hdr3(&h, rd, 10, back, 512);
	h.dxfer_direction = SG_DXFER_UNKNOWN;
	UT_EXPECT_EQ(sg(fd, &h), -EINVAL);
	hdr3(&h, rd, 10, back, 512);
	h.dxfer_direction = SG_DXFER_NONE;
	UT_EXPECT_EQ(sg(fd, &h), -EINVAL);
	/* A buffer that is not 512-aligned (copy mode) reads the same bytes,
	 * and a short answer leaves a residue. */
	unsigned char rd1[10] = {0x28, 0, 0, 0, 0, 100, 0, 0, 1, 0};
	hdr3(&h, rd1, 10, back + 3, 1000);
	UT_EXPECT_EQ(sg(fd, &h), 0);
	UT_EXPECT_EQ(h.resid, 1000 - 512);
	UT_EXPECT(memcmp(back + 3, data, 512) == 0);
	/* A read through a vector table. */
	struct {
		unsigned base, len;
	} iov[2] = {{(unsigned)(unsigned long)back, 512}, {(unsigned)(unsigned long)(back + 4096), 512}};
	memset(back, 0, sizeof back);
	unsigned char rd2[10] = {0x28, 0, 0, 0, 0, 100, 0, 0, 2, 0};
	hdr3(&h, rd2, 10, iov, 1024);
	h.iovec_count = 2;
	UT_EXPECT_EQ(sg(fd, &h), 0);
	UT_EXPECT(memcmp(back, data, 512) == 0);
	UT_EXPECT(memcmp(back + 4096, data + 512, 512) == 0);
	/* A header the kernel cannot read. */
	UT_EXPECT_EQ(sys_ioctl(fd, SG_IO, 16), -EFAULT);
	sys_close(fd);
}

UTEST(timeouts_and_long_cdbs)
{
	int fd = open_node(DISK, O_RDONLY);
	if (fd < 0)
		return;
	/* 250 ticks a second: 1 ms is raised to the 7 s minimum, 0 is the
	 * 60 s default, 10 s stays 10 s. */
	UT_EXPECT_EQ(echo_timeout(fd, 1).timeout, 1750);
	UT_EXPECT_EQ(echo_timeout(fd, 0).timeout, 15000);
	UT_EXPECT_EQ(echo_timeout(fd, 10000).timeout, 2500);
	/* The queue's own default (user clock ticks, 100 a second). */
	UT_EXPECT_EQ(sys_ioctl(fd, PT_IOC_SET_TIMEOUT, (unsigned long)&(int){3000}), 0);
	UT_EXPECT_EQ(sys_ioctl(fd, PT_IOC_GET_TIMEOUT, 0), 3000);
	UT_EXPECT_EQ(echo_timeout(fd, 0).timeout, 7500);
	UT_EXPECT_EQ(sys_ioctl(fd, PT_IOC_SET_TIMEOUT, (unsigned long)&(int){0}), 0);
	UT_EXPECT_EQ(echo_timeout(fd, 0).timeout, 15000);

	/* A 32-byte CDB arrives whole, in a buffer of its own. */
	unsigned char cdb[40];
	for (unsigned i = 0; i < sizeof cdb; i++)
		cdb[i] = (unsigned char)(0xa0 + i);
	cdb[0] = ECHO;
	struct echo e;
	struct sg_io_hdr h;
	memset(&e, 0, sizeof e);
	hdr3(&h, cdb, 32, &e, sizeof e);
	UT_EXPECT_EQ(sg(fd, &h), 0);
	UT_EXPECT_EQ(e.cmd_len, 32);
	UT_EXPECT_EQ(e.separate, 1);
	UT_EXPECT(memcmp(e.cdb, cdb, 32) == 0);
	/* A 6-byte CDB: exactly 6 bytes are taken, the rest of the inline
	 * buffer stays zero. */
	memset(&e, 0, sizeof e);
	hdr3(&h, cdb, 6, &e, sizeof e);
	UT_EXPECT_EQ(sg(fd, &h), 0);
	UT_EXPECT_EQ(e.cmd_len, 6);
	UT_EXPECT_EQ(e.separate, 0);
	UT_EXPECT(memcmp(e.cdb, cdb, 6) == 0);
	static const unsigned char zero[10];
	UT_EXPECT(memcmp(e.cdb + 6, zero, 10) == 0);
	sys_close(fd);
}

UTEST(sense_and_statuses)
{
	int fd = open_node(DISK, O_RDONLY);
	if (fd < 0)
		return;
	/* An opcode the driver does not know: the ioctl succeeds, the header
	 * carries CHECK CONDITION and as much sense as the caller has room
	 * for. */
	unsigned char cdb[6] = {0x1d};
	unsigned char sense[32];
	memset(sense, 0xee, sizeof sense);
	struct sg_io_hdr h;
	hdr3(&h, cdb, 6, 0, 0);
	h.sbp = (unsigned)(unsigned long)sense;
	h.mx_sb_len = 8;
	UT_EXPECT_EQ(sg(fd, &h), 0);
	UT_EXPECT_EQ(h.status, 2);
	UT_EXPECT_EQ(h.masked_status, 1);
	UT_EXPECT_EQ(h.info & SG_INFO_CHECK, SG_INFO_CHECK);
	UT_EXPECT_EQ(h.sb_len_wr, 8);
	UT_EXPECT_EQ(sense[0], 0x70);
	UT_EXPECT_EQ(sense[2], 5);
	UT_EXPECT_EQ(sense[8], 0xee);
	/* INQUIRY reads the driver's identity. */
	unsigned char inq[10] = {0x12, 0, 0, 0, 36};
	char id[64];
	memset(id, 0, sizeof id);
	hdr3(&h, inq, 6, id, sizeof id);
	UT_EXPECT_EQ(sg(fd, &h), 0);
	UT_EXPECT_EQ(h.resid, sizeof id - 36);
	UT_EXPECT_EQ(h.info, 0);
	UT_EXPECT(memcmp(id + 8, "OVRIN   memdisk", 15) == 0);
	sys_close(fd);
}

static void on_partition(int who, void *arg)
{
	(void)who;
	int fd = *(int *)arg;
	UT_EXPECT_EQ(send_opcode(fd, 0x12), -ENOTTY);
}

static int part_fd;

UTEST(partitions_need_the_right)
{
	part_fd = open_node(PART, O_RDONLY);
	int fd = open_node(DISK, O_RDONLY);
	if (part_fd < 0 || fd < 0)
		return;
	/* The administrator reaches the disk through a partition; others
	 * get the command handed on to the driver, which does not know it. */
	UT_EXPECT_EQ(send_opcode(part_fd, 0x12), 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, on_partition, &part_fd);
	/* A command nobody answers. */
	UT_EXPECT_EQ(sys_ioctl(fd, 0x22ff, 0), -ENOTTY);
	UT_EXPECT_EQ(sys_ioctl(part_fd, 0x22ff, 0), -ENOTTY);
	sys_close(part_fd);
	sys_close(fd);
}

UTEST(compatibility_queries_and_send_command)
{
	int fd = open_node(DISK, O_RDONLY);
	if (fd < 0)
		return;
	int v = 0;
	UT_EXPECT_EQ(sys_ioctl(fd, PT_IOC_GET_VERSION, (unsigned long)&v), 0);
	UT_EXPECT_EQ(v, 30527);
	UT_EXPECT_EQ(sys_ioctl(fd, PT_IOC_EMULATED_HOST, (unsigned long)&v), 0);
	UT_EXPECT_EQ(v, 1);
	v = -1;
	UT_EXPECT_EQ(sys_ioctl(fd, PT_IOC_SET_RESERVED_SIZE, (unsigned long)&v), -EINVAL);
	v = 0x7fffffff;
	UT_EXPECT_EQ(sys_ioctl(fd, PT_IOC_SET_RESERVED_SIZE, (unsigned long)&v), 0);
	v = 0;
	UT_EXPECT_EQ(sys_ioctl(fd, PT_IOC_GET_RESERVED_SIZE, (unsigned long)&v), 0);
	UT_EXPECT_EQ(v, MAX_BYTES);

	/* The older record: INQUIRY's output in data; a failing command's
	 * status as the result with 16 sense bytes; inlen over a page. */
	static union {
		struct scsi_ioctl_command c;
		unsigned char raw[8 + 64];
	} sic;
	memset(&sic, 0, sizeof sic);
	sic.c.outlen = 36;
	sic.c.data[0] = 0x12;
	sic.c.data[4] = 36;
	UT_EXPECT_EQ(sys_ioctl(fd, SCSI_IOCTL_SEND_COMMAND, (unsigned long)&sic), 0);
	UT_EXPECT(memcmp(sic.c.data + 8, "OVRIN   memdisk", 15) == 0);
	memset(&sic, 0, sizeof sic);
	memset(sic.c.data, 0xee, 32);
	sic.c.data[0] = 0x1d;
	UT_EXPECT_EQ(sys_ioctl(fd, SCSI_IOCTL_SEND_COMMAND, (unsigned long)&sic), 2);
	UT_EXPECT_EQ(sic.c.data[0], 0x70);
	UT_EXPECT_EQ(sic.c.data[15], 0);
	UT_EXPECT_EQ(sic.c.data[16], 0xee);
	sic.c.inlen = 4097;
	UT_EXPECT_EQ(sys_ioctl(fd, SCSI_IOCTL_SEND_COMMAND, (unsigned long)&sic), -EINVAL);
	sys_close(fd);
}

static void hdr4(struct sg_io_v4 *h, const void *req, unsigned req_len)
{
	memset(h, 0, sizeof *h);
	h->guard = 'Q';
	h->request = (unsigned long)req;
	h->request_len = req_len;
}

static int bsg_fds[2];

static void bsg_filtered(int who, void *arg)
{
	(void)who;
	(void)arg;
	unsigned char wr[10] = {0x35};
	struct sg_io_v4 h;
	hdr4(&h, wr, 10);
	UT_EXPECT_EQ(sys_ioctl(bsg_fds[0], SG_IO, (unsigned long)&h), -EPERM);
	hdr4(&h, wr, 10);
	UT_EXPECT_EQ(sys_ioctl(bsg_fds[1], SG_IO, (unsigned long)&h), 0);
	unsigned char vendor[10] = {ECHO};
	hdr4(&h, vendor, 10);
	UT_EXPECT_EQ(sys_ioctl(bsg_fds[1], SG_IO, (unsigned long)&h), -EPERM);
	/* The header's checks and the depth's floor hold for everyone. */
	unsigned char inq[6] = {0x12, 0, 0, 0, 36};
	char id[16];
	hdr4(&h, inq, 6);
	h.guard = 'S';
	UT_EXPECT_EQ(sys_ioctl(bsg_fds[0], SG_IO, (unsigned long)&h), -EINVAL);
	hdr4(&h, inq, 6);
	h.din_xfer_len = h.dout_xfer_len = sizeof id;
	h.din_xferp = h.dout_xferp = (unsigned long)id;
	UT_EXPECT_EQ(sys_ioctl(bsg_fds[0], SG_IO, (unsigned long)&h), -EOPNOTSUPP);
	int q = 0;
	UT_EXPECT_EQ(sys_ioctl(bsg_fds[0], PT_IOC_SET_COMMAND_Q, (unsigned long)&q), -EINVAL);
}

UTEST(bsg_scsi_node)
{
	int fd = open_node(BSG, O_RDWR);
	bsg_fds[0] = open_node(BSG, O_RDONLY);
	bsg_fds[1] = fd;
	if (fd < 0 || bsg_fds[0] < 0)
		return;
	unsigned char inq[6] = {0x12, 0, 0, 0, 36};
	char id[40];
	struct sg_io_v4 h;
	memset(id, 0, sizeof id);
	hdr4(&h, inq, 6);
	h.din_xfer_len = sizeof id;
	h.din_xferp = (unsigned long)id;
	UT_EXPECT_EQ(sys_ioctl(fd, SG_IO, (unsigned long)&h), 0);
	UT_EXPECT(memcmp(id + 8, "OVRIN   memdisk", 15) == 0);
	UT_EXPECT_EQ(h.din_resid, sizeof id - 36);
	UT_EXPECT_EQ(h.info, 0);
	/* The guard, the protocol and both directions at once. */
	hdr4(&h, inq, 6);
	h.guard = 'S';
	UT_EXPECT_EQ(sys_ioctl(fd, SG_IO, (unsigned long)&h), -EINVAL);
	hdr4(&h, inq, 6);
	h.subprotocol = BSG_SUB_PROTOCOL_SCSI_TRANSPORT;
	UT_EXPECT_EQ(sys_ioctl(fd, SG_IO, (unsigned long)&h), -EINVAL);
	hdr4(&h, inq, 6);
	h.din_xfer_len = h.dout_xfer_len = 16;
	h.din_xferp = h.dout_xferp = (unsigned long)id;
	UT_EXPECT_EQ(sys_ioctl(fd, SG_IO, (unsigned long)&h), -EOPNOTSUPP);
	/* The CDB length is request_len's low 16 bits: 0x10006 takes six
	 * bytes, not 65542. */
	unsigned char cdb[16];
	struct echo e;
	memset(cdb, 0x77, sizeof cdb);
	cdb[0] = ECHO;
	memset(&e, 0, sizeof e);
	hdr4(&h, cdb, 0x10006);
	h.din_xfer_len = sizeof e;
	h.din_xferp = (unsigned long)&e;
	UT_EXPECT_EQ(sys_ioctl(fd, SG_IO, (unsigned long)&h), 0);
	UT_EXPECT_EQ(e.cmd_len, 6);
	UT_EXPECT_EQ(e.cdb[5], 0x77);
	UT_EXPECT_EQ(e.cdb[6], 0);
	UT_EXPECT_EQ(e.timeout, 15000);
	/* A failing command: 0, with the statuses and sense in the header. */
	unsigned char bad[6] = {0x1d};
	unsigned char sense[32];
	memset(sense, 0, sizeof sense);
	hdr4(&h, bad, 6);
	h.response = (unsigned long)sense;
	h.max_response_len = sizeof sense;
	UT_EXPECT_EQ(sys_ioctl(fd, SG_IO, (unsigned long)&h), 0);
	UT_EXPECT_EQ(h.device_status, 2);
	UT_EXPECT_EQ(h.info & SG_INFO_CHECK, SG_INFO_CHECK);
	UT_EXPECT_EQ(h.response_len, 18);
	UT_EXPECT_EQ(sense[2], 5);
	/* Queue depth queries. */
	int q = 0;
	UT_EXPECT_EQ(sys_ioctl(fd, PT_IOC_GET_COMMAND_Q, (unsigned long)&q), 0);
	UT_EXPECT_EQ(q, 64);
	q = 0;
	UT_EXPECT_EQ(sys_ioctl(fd, PT_IOC_SET_COMMAND_Q, (unsigned long)&q), -EINVAL);
	q = 5;
	UT_EXPECT_EQ(sys_ioctl(fd, PT_IOC_SET_COMMAND_Q, (unsigned long)&q), 0);
	UT_EXPECT_EQ(sys_ioctl(bsg_fds[0], PT_IOC_GET_COMMAND_Q, (unsigned long)&q), 0);
	UT_EXPECT_EQ(q, 5);
	UT_EXPECT_EQ(sys_ioctl(fd, SCSI_IOCTL_SEND_COMMAND, (unsigned long)&q), -EINVAL);
	UT_EXPECT_EQ(sys_ioctl(fd, 0x22ff, 0), -ENOTTY);
	utest_unprivileged(UTEST_UNPRIVILEGED, bsg_filtered, 0);
	sys_close(bsg_fds[0]);
	sys_close(fd);
}

static int xport_fd;

static void xport_refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	unsigned char req[4] = {1};
	struct sg_io_v4 h;
	hdr4(&h, req, 4);
	h.subprotocol = BSG_SUB_PROTOCOL_SCSI_TRANSPORT;
	UT_EXPECT_EQ(sys_ioctl(xport_fd, SG_IO, (unsigned long)&h), -EPERM);
}

UTEST(bsg_transport_replies)
{
	xport_fd = open_node(XPORT, O_RDWR);
	if (xport_fd < 0)
		return;
	unsigned char req[4] = {1};
	unsigned char rsp[128];
	struct sg_io_v4 h;
	/* Only the transport subprotocol, and only with the right. */
	hdr4(&h, req, 4);
	UT_EXPECT_EQ(sys_ioctl(xport_fd, SG_IO, (unsigned long)&h), -EINVAL);
	utest_unprivileged(UTEST_UNPRIVILEGED, xport_refused, 0);

	/* A full reply is 96 bytes. */
	memset(rsp, 0xee, sizeof rsp);
	hdr4(&h, req, 4);
	h.subprotocol = BSG_SUB_PROTOCOL_SCSI_TRANSPORT;
	h.response = (unsigned long)rsp;
	h.max_response_len = sizeof rsp;
	h.info = 6; /* what the caller leaves there is not passed back */
	UT_EXPECT_EQ(sys_ioctl(xport_fd, SG_IO, (unsigned long)&h), 0);
	UT_EXPECT_EQ(h.response_len, 96);
	UT_EXPECT_EQ(h.info, 0);
	int pattern = 1;
	for (unsigned i = 0; i < 96; i++)
		pattern &= rsp[i] == (unsigned char)(i ^ 0x5a);
	UT_EXPECT(pattern);
	UT_EXPECT_EQ(rsp[96], 0xee);
	/* A driver -EIO: the call fails, four bytes at most reach the
	 * response, and the header is not written back. */
	memset(rsp, 0xee, sizeof rsp);
	req[0] = 2;
	hdr4(&h, req, 4);
	h.subprotocol = BSG_SUB_PROTOCOL_SCSI_TRANSPORT;
	h.response = (unsigned long)rsp;
	h.max_response_len = sizeof rsp;
	h.response_len = 0x1234;
	UT_EXPECT_EQ(sys_ioctl(xport_fd, SG_IO, (unsigned long)&h), -EIO);
	UT_EXPECT_EQ(h.response_len, 0x1234);
	UT_EXPECT_EQ(rsp[3], 0x5a ^ 3);
	UT_EXPECT_EQ(rsp[4], 0xee);
	/* Statuses from the driver's result word. */
	unsigned char st[4] = {3, 2, 7, 1};
	hdr4(&h, st, 4);
	h.subprotocol = BSG_SUB_PROTOCOL_SCSI_TRANSPORT;
	UT_EXPECT_EQ(sys_ioctl(xport_fd, SG_IO, (unsigned long)&h), 0);
	UT_EXPECT_EQ(h.device_status, 2);
	UT_EXPECT_EQ(h.transport_status, 7);
	UT_EXPECT_EQ(h.driver_status, 1);
	UT_EXPECT_EQ(h.info, SG_INFO_CHECK);
	/* Payloads both ways: the reply payload's residue is what the
	 * driver did not fill. */
	unsigned char out[100], in[200];
	for (unsigned i = 0; i < sizeof out; i++)
		out[i] = (unsigned char)i;
	memset(in, 0, sizeof in);
	unsigned char pl[4] = {4};
	hdr4(&h, pl, 4);
	h.subprotocol = BSG_SUB_PROTOCOL_SCSI_TRANSPORT;
	h.dout_xfer_len = sizeof out;
	h.dout_xferp = (unsigned long)out;
	h.din_xfer_len = sizeof in;
	h.din_xferp = (unsigned long)in;
	UT_EXPECT_EQ(sys_ioctl(xport_fd, SG_IO, (unsigned long)&h), 0);
	UT_EXPECT_EQ(h.din_resid, 100);
	UT_EXPECT_EQ(h.dout_resid, 0);
	UT_EXPECT_EQ(in[0], 1);
	UT_EXPECT_EQ(in[99], 100);
	UT_EXPECT_EQ(in[100], 0);
	/* A job the driver refuses fails the call with the driver's answer,
	 * and the payload it was given is released (a second one works). */
	unsigned char refuse[4] = {5};
	for (int i = 0; i < 2; i++) {
		hdr4(&h, refuse, 4);
		h.subprotocol = BSG_SUB_PROTOCOL_SCSI_TRANSPORT;
		h.dout_xfer_len = sizeof out;
		h.dout_xferp = (unsigned long)out;
		UT_EXPECT_EQ(sys_ioctl(xport_fd, SG_IO, (unsigned long)&h), -EINVAL);
	}
	sys_close(xport_fd);
	user_printf("scsi_pt: memdisks and memxport checked\n");
}
