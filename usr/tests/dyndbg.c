/* The dynamic-debug control file as a program sees it: the listing of the
 * image's call sites, queries written to it (and what they change), the
 * size limits of a write, a faulting buffer, a query that does not parse,
 * a module's "dyndbg" word from the boot command line, the debug sites
 * the device layers must have, and the AIO calls' messages once their
 * sites are switched on. */
#include <ovrin/aio_abi.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/icmp.h>
#include <ovrin/in.h>
#include <ovrin/keyctl.h>
#include <ovrin/socket.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "../../tests/fixtures/keys/certs.h"

#define CONTROL "/proc/dynamic_debug/control"

static char text[65536];
static char big[4097];

static const char *find(const char *hay, const char *needle)
{
	__kernel_size_t n = strlen(needle);
	for (; *hay; hay++)
		if (!strncmp(hay, needle, n))
			return hay;
	return 0;
}

static long read_control(void)
{
	if (!utest_mount_proc())
		return -ENOENT;
	return utest_read_file(CONTROL, text, sizeof text);
}

static long write_control(const void *buf, __kernel_size_t len)
{
	long fd = sys_openat(AT_FDCWD, CONTROL, O_WRONLY, 0);
	if (sys_failed(fd))
		return fd;
	long r = sys_write((int)fd, buf, len);
	sys_close((int)fd);
	return r;
}

/* The flags of the first listed site of file (a line "file:N [...]... =F"). */
static const char *flags_of(const char *file, char *out, int size)
{
	const char *line = find(text, file);
	out[0] = 0;
	if (!line)
		return out;
	const char *eq = find(line, " =");
	if (!eq)
		return out;
	int i = 0;
	for (eq += 2; *eq && *eq != ' ' && i < size - 1; eq++)
		out[i++] = *eq;
	out[i] = 0;
	return out;
}

UTEST(boot_word_of_a_module)
{
	/* Booted with "kobject.dyndbg=+l" by its own boot test; without the
	 * word (under /init) the sites start with no flag. */
	static char cmdline[1024];
	char flags[16];
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(utest_read_file("/proc/cmdline", cmdline, sizeof cmdline) > 0);
	UT_ASSERT(read_control() > 0);
	const char *want = find(cmdline, "kobject.dyndbg=+l") ? "l" : "_";
	UT_EXPECT_STREQ(flags_of("\nlib/kobject.cpp:", flags, sizeof flags), want);
	static const char reset[] = "module kobject =_";
	UT_EXPECT_EQ(write_control(reset, sizeof reset - 1), (long)(sizeof reset - 1));
}

UTEST(control_lists_the_sites)
{
	long n = read_control();
	UT_ASSERT(n > 0);
	UT_EXPECT(!strncmp(text, "# filename:lineno [module]function flags format\n", 48));
	int lines = 0;
	for (const char *p = text; *p; p++)
		lines += *p == '\n';
	UT_EXPECT(lines > 100);
	const char *line;
	/* Sites of drivers, start-up and the library, each with its module. */
	UT_EXPECT(find(text, "\ndrivers/gpio/gpiolib.cpp:") != 0);
	UT_EXPECT(find(text, " [gpiolib]") != 0);
	UT_EXPECT(find(text, "\ninit/initcalls.cpp:") != 0);
	/* One made before the records could be switched: still listed. */
	line = find(text, "\nkernel/cgroup/cgroup_css.cpp:");
	UT_EXPECT(line != 0 && find(line, "cgroup: Initializing cgroup subsys %s") != 0);
	line = find(text, "\nlib/kobject.cpp:");
	UT_EXPECT(line != 0);
	if (line)
		UT_EXPECT(find(line, " [kobject]") != 0);
}

UTEST(queries_change_the_listing)
{
	char flags[16];
	UT_ASSERT(read_control() > 0);
	UT_EXPECT_STREQ(flags_of("\nlib/kobject.cpp:", flags, sizeof flags), "_");
	static const char q[] = "module kobject +mfl";
	UT_EXPECT_EQ(write_control(q, sizeof q - 1), (long)(sizeof q - 1));
	UT_ASSERT(read_control() > 0);
	UT_EXPECT_STREQ(flags_of("\nlib/kobject.cpp:", flags, sizeof flags), "mfl");
	static const char back[] = "module kobject -mfl\n";
	UT_EXPECT_EQ(write_control(back, sizeof back - 1), (long)(sizeof back - 1));
	UT_ASSERT(read_control() > 0);
	UT_EXPECT_STREQ(flags_of("\nlib/kobject.cpp:", flags, sizeof flags), "_");
}

UTEST(write_limits_and_errors)
{
	UT_EXPECT_EQ(write_control("", 0), 0);
	memset(big, ' ', sizeof big);
	memcpy(big, "module nosuch +p", 16);
	UT_EXPECT_EQ(write_control(big, 4095), 4095);
	UT_EXPECT_EQ(write_control(big, 4096), -E2BIG);
	UT_EXPECT_EQ(write_control((const void *)16, 10), -EFAULT);
	static const char bad[] = "module kobject frobnicate";
	UT_EXPECT_EQ(write_control(bad, sizeof bad - 1), -EINVAL);
	/* The last error is the result; the good query still applied. */
	static const char two[] = "module kobject +t; bogus +p";
	UT_EXPECT_EQ(write_control(two, sizeof two - 1), -EINVAL);
	char flags[16];
	UT_ASSERT(read_control() > 0);
	UT_EXPECT_STREQ(flags_of("\nlib/kobject.cpp:", flags, sizeof flags), "t");
	static const char back[] = "module kobject =_";
	UT_EXPECT_EQ(write_control(back, sizeof back - 1), (long)(sizeof back - 1));
}

/* Whether the listing (big enough for every site) has a line of file whose
 * format holds fragment. */
static char all[524288];

static int listed(const char *file, const char *fragment)
{
	__kernel_size_t n = strlen(file);
	for (const char *p = all; *p;) {
		const char *end = p;
		while (*end && *end != '\n')
			end++;
		if (!strncmp(p, file, n) && p[n] == ':') {
			const char *f = find(p, " \"");
			__kernel_size_t m = strlen(fragment);
			for (; f && f + m <= end; f++)
				if (!strncmp(f, fragment, m))
					return 1;
		}
		p = *end ? end + 1 : end;
	}
	return 0;
}

UTEST(device_layers_have_their_debug_sites)
{
	static const struct {
		const char *file;
		const char *format;
	} sites[] = {
		{"drivers/base/bus.cpp", "bus: '%s': add driver %s"},
		{"drivers/base/dd.cpp", "probing driver %s with device %s"},
		{"drivers/base/regmap/regcache.cpp", "Initializing %s cache"},
		{"drivers/base/regmap/regcache.cpp", "Synced register %#x, value %#x"},
		{"drivers/base/regmap/regmap.cpp", "Writing window %d/%zu"},
		{"drivers/base/regmap/regmap-debugfs.cpp", "regmap locking disabled - not creating debugfs entries"},
		{"drivers/i2c/i2c-core-base.cpp", "client [%s] registered with bus id %s"},
		{"drivers/i2c/i2c-core-xfer.cpp", "Trying i2c bus recovery"},
		{"drivers/i2c/i2c-core-discovery.cpp", "Probing failed, no device found"},
		{"drivers/i2c/i2c-dev.cpp", "ioctl, cmd=0x%02x, arg=0x%02lx"},
		{"drivers/spi/spi.cpp", "setup mode %d, %s%s%s%s%u bits/w, %u Hz max --> %d"},
		{"drivers/spi/spi_controller.cpp", "registered %s %s"},
		{"drivers/spi/spidev.cpp", "%d Hz (max)"},
		{"drivers/spi/spidev.cpp", "spidev: nothing for minor %d"},
		{"drivers/regulator/constraints.cpp", "override min_uV, %d -> %d"},
		{"drivers/regulator/core.cpp", "unable to resolve supply early: %pe"},
		{"drivers/regulator/voltage.cpp", "ramp_delay not set"},
		{"kernel/irq/irqdomain.cpp", "irq: Added domain %s"},
		{"kernel/irq/irqdomain_hierarchy.cpp", "irq: cannot allocate IRQ(base %d, count %d)"},
		{"kernel/irq/msi.cpp", "irq [%d-%d] for MSI"},
		{"drivers/phy/core.cpp", "failed to create device link to %s"},
		{"drivers/net/phy/phy.cpp", "PHY state change %s -> %s"},
		{"drivers/pci/wake.cpp", "PME# %s"},
		{"drivers/misc/sram.cpp", "SRAM pool: %zu KiB @ 0x%p"},
		{"drivers/power/supply/power_supply_core.cpp", "%s count %u err %d"},
		{"drivers/power/supply/power_supply_sysfs.cpp", "driver has no data for `%s' property"},
		{"drivers/gpio/gpiolib-cdev.cpp", "lineinfo event FIFO is full - event dropped"},
		{"drivers/gpio/gpiolib-cdev-edge.cpp", "event FIFO is full - event dropped"},
		{"drivers/gpio/gpiolib-sysfs.cpp", "%s: called too early!"},
		{"drivers/input/ff-core.cpp", "invalid or not supported wave form in upload"},
		{"drivers/opp/cpu.cpp", "of: %s: couldn't find opp table for cpu:%d, %d"},
		{"drivers/opp/cpu.cpp", "Couldn't find proper 'dynamic-power-coefficient' in DT"},
		{"drivers/clk/clk-gpio.cpp", "%pOFn: %s: GPIOs not yet available, retry later"},
		{"drivers/tty/serdev/core.cpp", "serdev%d registered: dev:%p"},
		{"drivers/tty/serial/8250/8250_dma.cpp", "got both dma channels"},
		{"drivers/memory/mvebu-devbus.cpp", "write parameters register: 0x%p = 0x%x"},
		{"drivers/cpufreq/cpufreq_sysfs.cpp", "cpufreq: %s: cpufreq BOOST %s"},
		{"block/partitions/efi.cpp", "Device has a %s MBR"},
		{"lib/asn1_decoder.cpp", "ASN1: %s [m=%zu d=%zu ot=%02x t=%02x l=%zu]"},
		{"crypto/asymmetric_keys/asymmetric_type.cpp", "Request for key '%s' err %ld"},
		{"crypto/asymmetric_keys/x509_cert_parser.cpp", "X.509: Unknown OID: [%lu] %s"},
		{"crypto/asymmetric_keys/pkcs7_parser.cpp", "PKCS7: Got data"},
		{"crypto/asymmetric_keys/pkcs7_parser.cpp", "PKCS7: - fingerprint %*phN"},
		{"crypto/asymmetric_keys/x509_cert_parser.cpp", "X.509: authkeyid %*phN"},
		{"crypto/asymmetric_keys/x509_cert_parser.cpp", "X.509: AKID: name: %*phN"},
		{"crypto/asymmetric_keys/x509_cert_parser.cpp", "X.509: AKID: serial: %*phN"},
		{"crypto/asymmetric_keys/pkcs7_verify.cpp", "PKCS7: - want %*phN"},
		{"crypto/asymmetric_keys/pkcs7_verify.cpp", "PKCS7: - cmp [%u] %*phN"},
		{"crypto/asymmetric_keys/pkcs7_verify.cpp", "PKCS7: - self-signed"},
		{"net/ipv4/ping.cpp", "ping_v4_sendmsg(sk=%p,sk->num=%u)"},
		{"net/ipv4/ping.cpp", "try to find: num = %d, daddr = %pI4, dif = %d"},
		{"net/ipv4/ping.cpp", "found: %p: num=%d, daddr=%pI4, dif=%d"},
		{"net/ipv4/ping.cpp", "hash(%u) = %u"},
		{"drivers/dma/dmaengine.cpp", "%s: wrong capabilities"},
		{"drivers/dma/dmaengine.cpp", "%s: %s filter said false"},
		{"drivers/dma/dmaengine.cpp", "dmaengine: %s: %s (%s)"},
		{"drivers/dma/mv_xor.cpp", "memcpy self test returned %d"},
		{"drivers/dma/mv_xor.cpp", "xor self test returned %d"},
		{"drivers/dma/mv_xor.cpp", "%s src_cnt: %d len: %zu dest %pad flags: %ld"},
		{"drivers/dma/mv_xor.cpp", "Append to last desc %pa"},
		{"security/apparmor/domain.cpp", "AppArmor: unconfined exec no attachment"},
		{"security/apparmor/domain.cpp", "AppArmor: no_new_privs - change_hat denied"},
		{"security/apparmor/domain.cpp", "AppArmor: no profile name"},
		{"security/apparmor/procattr.cpp", "AppArmor: %s: (pid %d) count %d hat '%s'"},
	};
	UT_ASSERT(utest_mount_proc());
	long n = utest_read_file(CONTROL, all, sizeof all - 1);
	UT_ASSERT(n > 0 && n < (long)sizeof all - 1);
	all[n] = 0;
	for (unsigned int i = 0; i < sizeof sites / sizeof sites[0]; i++)
		if (!listed(sites[i].file, sites[i].format))
			utest_fail(__FILE__, __LINE__, sites[i].file, "no site \"%s\"", sites[i].format);
	/* The regulator summary's record, by its function. */
	UT_EXPECT(find(all, "]print_constraints =") != 0);
}

/* How many records of the kernel log hold fragment. */
static int logged(const char *fragment)
{
	sys_mkdirat(AT_FDCWD, "/dyndbg.dev", 0755);
	sys_mount("devtmpfs", "/dyndbg.dev", "devtmpfs", 0, 0);
	long fd = sys_openat(AT_FDCWD, "/dyndbg.dev/kmsg", O_RDONLY | O_NONBLOCK, 0);
	if (fd < 0) {
		syscall2(__NR_umount, __SC("/dyndbg.dev"), 0);
		return -1;
	}
	static char rec[1024];
	int seen = 0;
	long n;
	while ((n = sys_read((int)fd, rec, sizeof rec - 1)) > 0 || n == -EPIPE) {
		if (n < 0)
			continue;
		rec[n] = 0;
		if (find(rec, fragment))
			seen++;
	}
	sys_close((int)fd);
	syscall2(__NR_umount, __SC("/dyndbg.dev"), 0);
	return seen;
}

static long control(const char *q)
{
	return write_control(q, strlen(q));
}

/* Switched on by file, the AIO calls' debug sites say why a context or a
 * request was refused, each line led by its function's name; switched off
 * they are silent again. */
UTEST(aio_refusals_are_told_with_their_sites_on)
{
	UT_ASSERT(utest_mount_proc());
	static const char *const why[] = {
		"sys_io_setup: EINVAL: ctx 0 nr_events 0",
		"io_submit_one: EINVAL: reserve field set",
		"__io_submit_one: invalid aio operation 6",
		"sys_io_destroy: EINVAL: invalid context id",
		"ioctx_alloc: allocated ioctx ",
	};
	int before[5];
	for (int i = 0; i < 5; i++)
		before[i] = logged(why[i]);
	UT_ASSERT(control("file fs/aio.cpp +p") > 0 && control("file fs/aio_submit.cpp +p") > 0);
	aio_context_t ctx = 0;
	UT_EXPECT_EQ(syscall2(__NR_io_setup, 0, __SC(&ctx)), -EINVAL);
	UT_ASSERT(syscall2(__NR_io_setup, 1, __SC(&ctx)) == 0);
	static struct iocb cb;
	struct iocb *list[1] = {&cb};
	memset(&cb, 0, sizeof cb);
	cb.aio_reserved2 = 1;
	UT_EXPECT_EQ(syscall3(__NR_io_submit, (long)ctx, 1, __SC(list)), -EINVAL);
	memset(&cb, 0, sizeof cb);
	cb.aio_lio_opcode = 6; /* IOCB_CMD_NOOP */
	cb.aio_fildes = 0;
	UT_EXPECT_EQ(syscall3(__NR_io_submit, (long)ctx, 1, __SC(list)), -EINVAL);
	UT_EXPECT_EQ(syscall1(__NR_io_destroy, (long)ctx), 0);
	UT_EXPECT_EQ(syscall1(__NR_io_destroy, (long)ctx), -EINVAL);
	UT_ASSERT(control("file fs/aio.cpp -p") > 0 && control("file fs/aio_submit.cpp -p") > 0);
	for (int i = 0; i < 5; i++)
		UT_EXPECT_EQ(logged(why[i]), before[i] + 1);
	/* Off: the same refusal says nothing. */
	UT_EXPECT_EQ(syscall2(__NR_io_setup, 0, __SC(&ctx)), -EINVAL);
	UT_EXPECT_EQ(logged(why[0]), before[0] + 1);
}

/* Switched on through the control file, a ping socket's send and a
 * certificate's authority key identifier are told; switched off, the
 * same work says nothing. */
static void ping_once(void)
{
	long fd = sys_socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
	if (fd < 0)
		return;
	struct icmphdr h;
	memset(&h, 0, sizeof h);
	h.type = ICMP_ECHO;
	struct sockaddr_in to;
	memset(&to, 0, sizeof to);
	to.sin_family = AF_INET;
	to.sin_addr.s_addr = 0x0100007fu;
	sys_sendto((int)fd, &h, sizeof h, MSG_DONTWAIT, (struct sockaddr *)&to, sizeof to);
	sys_close((int)fd);
}

static void add_leaf_cert(void)
{
	long ses = syscall5(__NR_keyctl, KEYCTL_JOIN_SESSION_KEYRING, 0, 0, 0, 0);
	syscall5(__NR_add_key, (long)"asymmetric", 0, (long)fixture_leaf_der, (long)sizeof fixture_leaf_der, ses);
}

UTEST(service_sites_print_only_while_switched_on)
{
	static const struct {
		const char *on, *off; /* the queries */
		void (*work)(void);
		const char *line;
	} rows[] = {
		{"file net/ipv4/ping.cpp format ping_v4_sendmsg +p", "file net/ipv4/ping.cpp format ping_v4_sendmsg -p",
		 ping_once, "ping_v4_sendmsg(sk="},
		{"file crypto/asymmetric_keys/x509_cert_parser.cpp format authkeyid +p",
		 "file crypto/asymmetric_keys/x509_cert_parser.cpp format authkeyid -p", add_leaf_cert,
		 "X.509: authkeyid "},
	};
	UT_ASSERT(utest_mount_proc());
	static const char range[] = "0 0";
	long fd = sys_openat(AT_FDCWD, "/proc/sys/net/ipv4/ping_group_range", O_WRONLY, 0);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(sys_write((int)fd, range, sizeof range - 1), (long)sizeof range - 1);
	sys_close((int)fd);
	for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		int before = logged(rows[i].line);
		UT_EXPECT(control(rows[i].on) > 0);
		rows[i].work();
		UT_EXPECT(control(rows[i].off) > 0);
		if (logged(rows[i].line) != before + 1)
			utest_fail(__FILE__, __LINE__, rows[i].line, "not told once while on");
		rows[i].work();
		if (logged(rows[i].line) != before + 1)
			utest_fail(__FILE__, __LINE__, rows[i].line, "told while off");
	}
	static const char none[] = "1 0";
	fd = sys_openat(AT_FDCWD, "/proc/sys/net/ipv4/ping_group_range", O_WRONLY, 0);
	UT_ASSERT(fd >= 0);
	sys_write((int)fd, none, sizeof none - 1);
	sys_close((int)fd);
}
