// The memory devices: which minor opens what (and what needs the raw-I/O
// capability), the byte sinks and sources with faulting buffers, the
// positions /dev/mem and /dev/port accept, the port range's end and
// /dev/mem's refusal of RAM.
#include "../../image/kvec_io.h"
#include "../../image/image.h"
#include "ovtest.h"
#include "../../arch/arm/lib/user_window.h"
#include "../../../../drivers/char/mem_internal.h"

#include <ovrin/cred.h>
#include <ovrin/devkmsg.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/ioport.h>
#include <ovrin/memblock.h>
#include <ovrin/kdev_t.h>
#include <ovrin/memdev.h>
#include <ovrin/mm.h>
#include <ovrin/random.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/uio.h>
#include <uapi/ovrin/fcntl.h>

using namespace user_window_detail;

namespace {

// A node of major 1 opened as open(2) would: through the major's opener.
struct mem_file {
	struct inode inode;
	struct file file;

	int open(unsigned int minor)
	{
		inode = {};
		file = {};
		INIT_LIST_HEAD(&inode.i_devices);
		inode.i_mode = S_IFCHR | 0666;
		inode.i_rdev = MKDEV(MEM_MAJOR, minor);
		inode.i_mapping = &inode.i_data;
		file.f_inode = &inode;
		file.f_op = &memory_fops;
		file.f_flags = O_RDWR;
		file.f_mode = FMODE_READ | FMODE_WRITE;
		atomic_long_set(&file.f_count, 1);
		return memory_fops.open(&inode, &file);
	}
	void close()
	{
		if (file.f_op && file.f_op->release)
			file.f_op->release(&inode, &file);
	}
	ssize_t read_iter(void *buf, size_t n) { return ovtest_read_iter(&file, buf, n); }
	ssize_t write_iter(const void *buf, size_t n) { return ovtest_write_iter(&file, buf, n); }
};

// /dev/mem's shared inode, made once for the image.
void devmem_ready()
{
	if (!devmem_inode)
		devmem_init_inode();
}

// A port space of its own: what reads see, what writes leave, and ports
// that do not answer.
struct fake_ports {
	static inline u8 space[65536];
	static inline unsigned long dead_from = ~0UL; // ports from here do not answer
	static inline int accesses;

	static bool in(unsigned long port, u8 *value)
	{
		accesses++;
		if (port >= dead_from)
			return false;
		*value = space[port];
		return true;
	}
	static bool out(unsigned long port, u8 value)
	{
		accesses++;
		if (port >= dead_from)
			return false;
		space[port] = value;
		return true;
	}
	static constexpr struct devport_io_ops ops = {.in = in, .out = out};

	const struct devport_io_ops *saved = devport_io;
	fake_ports()
	{
		devport_io = &ops;
		dead_from = ~0UL;
		accesses = 0;
		for (unsigned long i = 0; i < sizeof space; i++)
			space[i] = u8(i * 7);
	}
	~fake_ports() { devport_io = saved; }
};

} // namespace

OVTEST(memdev, minors)
{
	devmem_ready();
	const struct {
		unsigned int minor;
		int want;
		const struct file_operations *fops;
		fmode_t extra_mode;
	} rows[] = {
		{0, -ENXIO, nullptr, 0},
		{1, 0, &mem_fops, FMODE_UNSIGNED_OFFSET},
		{2, -ENXIO, nullptr, 0},
		{3, 0, &null_fops, 0},
		{4, 0, &port_fops, 0},
		{5, 0, &zero_fops, 0},
		{6, -ENXIO, nullptr, 0},
		{7, 0, &full_fops, 0},
		{8, 0, &random_fops, FMODE_NOWAIT},
		{9, 0, &urandom_fops, FMODE_NOWAIT},
		{10, -ENXIO, nullptr, 0},
		{11, 0, &kmsg_fops, 0},
		{12, -ENXIO, nullptr, 0},
		{255, -ENXIO, nullptr, 0},
	};
	for (const auto &r : rows) {
		char ctx[16];
		snprintf(ctx, sizeof ctx, "minor %u", r.minor);
		t->context = ctx;
		mem_file f;
		EXPECT_EQ(f.open(r.minor), r.want);
		if (r.want)
			continue;
		EXPECT_TRUE(f.file.f_op == r.fops);
		EXPECT_EQ(f.file.f_mode & (FMODE_UNSIGNED_OFFSET | FMODE_NOWAIT), r.extra_mode);
		f.close();
	}
}

OVTEST(memdev, mem_files_share_one_address_space)
{
	devmem_ready();
	ASSERT_TRUE(devmem_inode != nullptr);
	mem_file a, b;
	ASSERT_EQ(a.open(1), 0);
	ASSERT_EQ(b.open(1), 0);
	EXPECT_TRUE(a.file.f_mapping == devmem_inode->i_mapping);
	EXPECT_TRUE(b.inode.i_mapping == devmem_inode->i_mapping);
}

OVTEST(memdev, raw_io_needs_the_capability)
{
	devmem_ready();
	stub_caps_denied = 1ULL << CAP_SYS_RAWIO;
	const struct {
		unsigned int minor;
		int want;
	} rows[] = {{1, -EPERM}, {4, -EPERM}, {3, 0}, {5, 0}, {7, 0}};
	for (const auto &r : rows) {
		char ctx[16];
		snprintf(ctx, sizeof ctx, "minor %u", r.minor);
		t->context = ctx;
		mem_file f;
		EXPECT_EQ(f.open(r.minor), r.want);
	}
	stub_caps_denied = 0;
}

OVTEST(memdev, sinks_and_sources)
{
	user_window w;
	mem_file null, zero, full;
	ASSERT_EQ(null.open(3), 0);
	ASSERT_EQ(zero.open(5), 0);
	ASSERT_EQ(full.open(7), 0);
	loff_t pos = 0;

	// null: end of file, and every byte accepted.
	EXPECT_EQ(null.file.f_op->read(&null.file, w.at<char>(PG_RW0, 0), 10, &pos), 0);
	EXPECT_EQ(null.file.f_op->write(&null.file, w.at<const char>(PG_RW0, 0), 10, &pos), 10);
	char kbuf[64];
	memset(kbuf, 0xaa, sizeof kbuf);
	EXPECT_EQ(null.read_iter(kbuf, sizeof kbuf), 0);
	EXPECT_EQ(null.write_iter(kbuf, sizeof kbuf), ssize_t(sizeof kbuf));

	// zero: zeros, through either read.
	memset(backing[0], 0xaa, PAGE);
	EXPECT_EQ(zero.file.f_op->read(&zero.file, w.at<char>(PG_RW0, 0), 100, &pos), 100);
	EXPECT_EQ(backing[0][0], 0);
	EXPECT_EQ(backing[0][99], 0);
	EXPECT_EQ(backing[0][100], 0xaa);
	EXPECT_EQ(zero.read_iter(kbuf, sizeof kbuf), ssize_t(sizeof kbuf));
	EXPECT_EQ(kbuf[0], 0);
	EXPECT_EQ(kbuf[63], 0);
	EXPECT_EQ(zero.file.f_op->write(&zero.file, w.at<const char>(PG_RW0, 0), 10, &pos), 10);

	// full: zeros to read, no room to write.
	memset(kbuf, 0xaa, sizeof kbuf);
	EXPECT_EQ(full.read_iter(kbuf, sizeof kbuf), ssize_t(sizeof kbuf));
	EXPECT_EQ(kbuf[10], 0);
	EXPECT_EQ(full.file.f_op->write(&full.file, w.at<const char>(PG_RW0, 0), 10, &pos), -ENOSPC);
	EXPECT_EQ(full.file.f_op->write(&full.file, w.at<const char>(PG_RW0, 0), 0, &pos), -ENOSPC);

	// Every seek lands at 0, whatever it asks.
	mem_file *files[] = {&null, &zero, &full};
	for (mem_file *f : files) {
		f->file.f_pos = 77;
		EXPECT_EQ(f->file.f_op->llseek(&f->file, 12345, SEEK_END), 0);
		EXPECT_EQ(f->file.f_pos, 0);
		EXPECT_EQ(f->file.f_op->llseek(&f->file, -5, 42), 0);
	}
}

OVTEST(memdev, zero_reads_into_faulting_buffers)
{
	user_window w;
	mem_file zero;
	ASSERT_EQ(zero.open(5), 0);
	loff_t pos = 0;
	const struct {
		const char *row;
		unsigned page;
		unsigned long off;
		size_t count;
		ssize_t want;
	} rows[] = {
		{"whole pages", PG_RW0, 0, PAGE, ssize_t(PAGE)},
		{"a page, then a hole: the page", PG_RW0, 0, PAGE + 16, ssize_t(PAGE)},
		{"a hole", PG_HOLE, 0, 16, -EFAULT},
		{"read-only", PG_RO, 0, 16, -EFAULT},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		EXPECT_EQ(zero.file.f_op->read(&zero.file, w.at<char>(r.page, r.off), r.count, &pos), r.want);
	}
}

OVTEST(memdev, mem_and_port_positions)
{
	const struct {
		const char *row;
		loff_t start;
		loff_t offset;
		int whence;
		loff_t want;
		loff_t pos_after;
	} rows[] = {
		{"the last position", 0, loff_t(0xfffffffffffff000ULL), SEEK_SET, loff_t(0xfffffffffffff000ULL),
		 loff_t(0xfffffffffffff000ULL)},
		{"one that reads as an error", 5, loff_t(0xfffffffffffff001ULL), SEEK_SET, -EOVERFLOW, 5},
		{"all ones", 5, -1, SEEK_SET, -EOVERFLOW, 5},
		{"relative", 0x1000, 0x10, SEEK_CUR, 0x1010, 0x1010},
		{"relative into the error range", loff_t(0xfffffffffffff000ULL), 1, SEEK_CUR, -EOVERFLOW,
		 loff_t(0xfffffffffffff000ULL)},
		{"from the end", 5, 0, SEEK_END, -EINVAL, 5},
		{"data", 5, 0, 3, -EINVAL, 5},
	};
	const struct file_operations *seekers[] = {&mem_fops, &port_fops};
	for (const struct file_operations *fops : seekers) {
		for (const auto &r : rows) {
			t->context = r.row;
			struct inode inode = {};
			struct file file = {};
			file.f_inode = &inode;
			file.f_op = fops;
			file.f_pos = r.start;
			EXPECT_EQ(fops->llseek(&file, r.offset, r.whence), r.want);
			EXPECT_EQ(file.f_pos, r.pos_after);
		}
	}
}

OVTEST(memdev, port_range_ends_at_65535)
{
	user_window w;
	fake_ports ports;
	struct file file = {};
	const struct {
		const char *row;
		bool write;
		loff_t pos;
		size_t count;
		unsigned long dead_from;
		ssize_t want;
		loff_t pos_after;
	} rows[] = {
		{"read inside", false, 0x80, 4, ~0UL, 4, 0x84},
		{"read of the last port", false, 65535, 4, ~0UL, 1, 65536},
		{"read past the end", false, 65536, 4, ~0UL, 0, 65536},
		{"write across the end", true, 65534, 4, ~0UL, 2, 65536},
		{"write past the end", true, 70000, 4, ~0UL, 0, 70000},
		{"no answer at once", false, 0x300, 4, 0x300, -EIO, 0x300},
		{"no answer later", false, 0x2fe, 4, 0x300, 2, 0x300},
		{"write with no answer", true, 0x300, 4, 0x300, -EIO, 0x300},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		fake_ports::dead_from = r.dead_from;
		loff_t pos = r.pos;
		ssize_t got = r.write ? port_fops.write(&file, w.at<const char>(PG_RW0, 0), r.count, &pos)
				      : port_fops.read(&file, w.at<char>(PG_RW0, 0), r.count, &pos);
		EXPECT_EQ(got, r.want);
		EXPECT_EQ(pos, r.pos_after);
	}

	// The bytes themselves, both ways.
	fake_ports::dead_from = ~0UL;
	loff_t pos = 65533;
	EXPECT_EQ(port_fops.read(&file, w.at<char>(PG_RW0, 0), 8, &pos), 3);
	EXPECT_EQ(backing[0][0], fake_ports::space[65533]);
	EXPECT_EQ(backing[0][2], fake_ports::space[65535]);
	backing[0][0] = 0x5a;
	pos = 10;
	EXPECT_EQ(port_fops.write(&file, w.at<const char>(PG_RW0, 0), 1, &pos), 1);
	EXPECT_EQ(fake_ports::space[10], 0x5a);

	// A buffer that faults moves nothing.
	int before = fake_ports::accesses;
	pos = 0;
	EXPECT_EQ(port_fops.write(&file, w.at<const char>(PG_HOLE, 0), 4, &pos), -EFAULT);
	EXPECT_EQ(fake_ports::accesses, before);
	EXPECT_EQ(port_fops.read(&file, w.at<char>(PG_RO, 0), 4, &pos), -EFAULT);
}

OVTEST(memdev, mem_refuses_ram_and_out_of_range_positions)
{
	user_window w;
	struct file file = {};
	// The RAM as start-up registers it.
	struct resource *saved = iomem_resource.child;
	iomem_resource.child = nullptr;
	struct resource ram_res = {PFN_PHYS(min_low_pfn),
				   PFN_PHYS(max_pfn) - 1,
				   "System RAM",
				   IORES_SYSTEM_RAM_BUSY,
				   0,
				   nullptr,
				   nullptr,
				   nullptr};
	ASSERT_EQ(request_resource(&iomem_resource, &ram_res), 0);
	static char ram_byte;
	loff_t ram = loff_t(__pa(&ram_byte));
	const struct {
		const char *row;
		bool write;
		loff_t pos;
		ssize_t want;
	} rows[] = {
		{"read of RAM", false, ram, -EPERM},
		{"write to RAM", true, ram, -EPERM},
		{"read beyond 32 bits", false, loff_t(1) << 32, 0},
		{"write beyond 32 bits", true, loff_t(1) << 32, -EFBIG},
		{"read outside RAM", false, 0xf1000000, -EFAULT},
		{"write outside RAM", true, 0xf1000000, -EFAULT},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		loff_t pos = r.pos;
		ssize_t got = r.write ? mem_fops.write(&file, w.at<const char>(PG_RW0, 0), 16, &pos)
				      : mem_fops.read(&file, w.at<char>(PG_RW0, 0), 16, &pos);
		EXPECT_EQ(got, r.want);
		EXPECT_EQ(pos, r.pos);
	}
	release_resource(&ram_res);
	iomem_resource.child = saved;
}
