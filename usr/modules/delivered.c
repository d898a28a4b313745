/* The delivered modules, loaded as a system loads them: the temperature
 * sensor by finit_module, the dummy network device by init_module with
 * arguments; what they register, how the sensor's readings decode, what
 * a dummy device is and does, unloading, loading again, and a copy built
 * for other symbol versions.  The checker module mt_check sets the
 * simulator's sensor register and looks at network devices from inside
 * (tests/modules/mt_check). */
#include "modlib.h"

#define CHECK_CMD "/sys/module/mt_check/parameters/cmd"
#define ZONE "/sys/class/thermal/thermal_zone"

static int exists(const char *path)
{
	long fd = sys_openat(AT_FDCWD, path, O_RDONLY, 0);
	if (sys_failed(fd))
		return 0;
	sys_close((int)fd);
	return 1;
}

static int net_device(const char *name)
{
	char path[64];
	user_snprintf(path, sizeof path, "/sys/class/net/%s", name);
	return exists(path);
}

/* The checker's report on a command. */
static const char *check(const char *cmd)
{
	static char report[256];
	if (mods_write(CHECK_CMD, cmd) < 0)
		return "(write failed)";
	if (mods_read(CHECK_CMD, report, sizeof report) < 0)
		return "(read failed)";
	char *nl = strchr(report, '\n');
	if (nl)
		*nl = 0;
	return report;
}

/* The number after "key=" in a report (hexadecimal with 0x). */
static unsigned long long field(const char *report, const char *key)
{
	unsigned long n = strlen(key);
	for (const char *s = report; *s; s++) {
		if (strncmp(s, key, n) || s[n] != '=' || (s != report && s[-1] != ' '))
			continue;
		const char *p = s + n + 1;
		unsigned long long v = 0;
		if (p[0] == '0' && p[1] == 'x') {
			for (p += 2;; p++) {
				int d = *p >= '0' && *p <= '9' ? *p - '0' : *p >= 'a' && *p <= 'f' ? *p - 'a' + 10 : -1;
				if (d < 0)
					break;
				v = v * 16 + (unsigned long long)d;
			}
		} else {
			for (; *p >= '0' && *p <= '9'; p++)
				v = v * 10 + (unsigned long long)(*p - '0');
		}
		return v;
	}
	return ~0ull;
}

/* The zone of type heatprobe: its number, or -1. */
static int heatprobe_zone(void)
{
	for (int i = 0; i < 8; i++) {
		char path[64], type[32];
		user_snprintf(path, sizeof path, ZONE "%d/type", i);
		if (mods_read(path, type, sizeof type) > 0 && !strcmp(type, "heatprobe\n"))
			return i;
	}
	return -1;
}

/* One read of the zone's temperature: its length, or the read's error. */
static long zone_temp(int zone, char *buf, long size)
{
	char path[64];
	user_snprintf(path, sizeof path, ZONE "%d/temp", zone);
	long fd = sys_openat(AT_FDCWD, path, O_RDONLY, 0);
	if (sys_failed(fd))
		return fd;
	long n = sys_read((int)fd, buf, (unsigned long)(size - 1));
	sys_close((int)fd);
	buf[n > 0 ? n : 0] = 0;
	return n;
}

/* Listed as live, without taint letters. */
static void expect_live(const char *name)
{
	char l[256];
	UT_ASSERT(mods_line(name, l, sizeof l) == 0);
	if (!mods_contains(l, " Live ADDR") || mods_contains(l, "("))
		utest_fail(__FILE__, __LINE__, name, "listed as %s", l);
}

static void load_checker(void)
{
	char l[64];
	if (mods_line("mt_check", l, sizeof l))
		UT_ASSERT(mods_load("mt_check", "") == 0);
}

/* Both modules live side by side, untainted; neither has parameter files. */
UTEST(both_listed_live)
{
	mods_setup();
	long fd = sys_openat(AT_FDCWD, MOD_DIR "heatprobe.ko", O_RDONLY, 0);
	UT_ASSERT(!sys_failed(fd));
	UT_EXPECT_EQ(mods_finit_module((int)fd, "", 0), 0);
	sys_close((int)fd);
	UT_EXPECT_EQ(mods_load("dummy", "numdummies=2"), 0);
	expect_live("heatprobe");
	expect_live("dummy");
	UT_EXPECT(exists("/sys/module/dummy"));
	UT_EXPECT(!exists("/sys/module/dummy/parameters"));
	UT_EXPECT(!exists("/sys/module/heatprobe/parameters"));
	UT_EXPECT_EQ(mods_delete_module("dummy", 0), 0);
	UT_EXPECT_EQ(mods_delete_module("heatprobe", 0), 0);
	UT_EXPECT_EQ(mods_line("dummy", (char[8]){0}, 8), -ENOENT);
	UT_EXPECT_EQ(mods_line("heatprobe", (char[8]){0}, 8), -ENOENT);
}

/* The zone reads the board's sensor: the default 44.770 degrees, then
 * each code the checker puts in the register, below 0 included; an
 * invalid reading fails with its message each time. */
UTEST(heatprobe_readings)
{
	static const struct {
		unsigned int reg;
		const char *temp; /* null: -EIO */
	} rows[] = {
		{0x00000200, "236330\n"}, /* raw 0 */
		{320u << 10 | 0x200, "1467\n"},
		{322u << 10 | 0x200, "0\n"},
		{323u << 10 | 0x200, "-733\n"},	   /* below 0 degrees: signed */
		{511u << 10 | 0x200, "-138715\n"}, /* the coldest code */
		{0x00041400, 0},		   /* bit 9 clear */
		{0x00fffdff, 0},		   /* every other bit set */
	};
	mods_setup();
	long fd = sys_openat(AT_FDCWD, MOD_DIR "heatprobe.ko", O_RDONLY, 0);
	UT_ASSERT(!sys_failed(fd));
	UT_ASSERT(mods_finit_module((int)fd, "", 0) == 0);
	sys_close((int)fd);
	int zone = heatprobe_zone();
	UT_ASSERT(zone >= 0);
	char temp[32];
	UT_EXPECT(zone_temp(zone, temp, sizeof temp) > 0);
	UT_EXPECT_STREQ(temp, "44770\n");
	char path[64], mode[16];
	user_snprintf(path, sizeof path, ZONE "%d/trip_point_0_temp", zone);
	UT_EXPECT(!exists(path));
	user_snprintf(path, sizeof path, ZONE "%d/mode", zone);
	if (mods_read(path, mode, sizeof mode) > 0)
		UT_EXPECT_STREQ(mode, "enabled\n");

	load_checker();
	for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		char cmd[48];
		user_snprintf(cmd, sizeof cmd, "sensor %#x", rows[i].reg);
		UT_EXPECT_STREQ(check(cmd), "ok");
		int before = mods_log_count("Temperature sensor reading not valid");
		long r = zone_temp(zone, temp, sizeof temp);
		if (rows[i].temp) {
			if (r < 0 || strcmp(temp, rows[i].temp))
				utest_fail(__FILE__, __LINE__, cmd, "read %ld \"%s\", not %s", r, r < 0 ? "" : temp,
					   rows[i].temp);
		} else {
			if (r != -EIO)
				utest_fail(__FILE__, __LINE__, cmd, "read %ld, not -EIO", r);
			if (mods_log_count("Temperature sensor reading not valid") != before + 1)
				utest_fail(__FILE__, __LINE__, cmd, "the invalid reading was not logged once");
		}
	}
	UT_EXPECT_STREQ(check("sensor 0x41600"), "ok");
	UT_EXPECT_EQ(mods_delete_module("heatprobe", RMMOD_FLAGS), 0);
}

/* Unloading removes the zone; loading again brings one back. */
UTEST(heatprobe_unload_and_reload)
{
	mods_setup();
	for (int round = 0; round < 2; round++) {
		UT_ASSERT(mods_fload("heatprobe", "", 0) == 0);
		int zone = heatprobe_zone();
		UT_EXPECT(zone >= 0);
		char temp[32];
		UT_EXPECT(zone_temp(zone, temp, sizeof temp) > 0);
		UT_EXPECT_STREQ(temp, "44770\n");
		UT_EXPECT_EQ(mods_delete_module("heatprobe", RMMOD_FLAGS), 0);
		UT_EXPECT_EQ(heatprobe_zone(), -1);
		UT_EXPECT(!exists("/sys/bus/platform/drivers/heatprobe"));
	}
}

/* A copy built against symbol versions where one CRC differs is refused
 * and leaves nothing behind. */
UTEST(changed_versions_refused)
{
	mods_setup();
	UT_EXPECT_EQ(mods_load("heatprobe_crc", ""), -EINVAL);
	UT_EXPECT(mods_log_count("disagrees about version of symbol thermal_zone_device_register") >= 1);
	UT_EXPECT_EQ(mods_line("heatprobe_crc", (char[8]){0}, 8), -ENOENT);
	UT_EXPECT_EQ(heatprobe_zone(), -1);
}

/* What a dummy device is: no ARP, no multicast, no queue, every offload
 * it claims in all three sets, a random locally administered unicast
 * address of its own, no MTU limits, the "dummy" kind and driver. */
UTEST(dummy_devices)
{
	mods_setup();
	UT_ASSERT(mods_load("dummy", "numdummies=2") == 0);
	UT_EXPECT(net_device("dummy0"));
	UT_EXPECT(net_device("dummy1"));
	UT_EXPECT(!net_device("dummy2"));
	load_checker();
	unsigned long long addr[2][6];
	for (int d = 0; d < 2; d++) {
		char cmd[32];
		user_snprintf(cmd, sizeof cmd, "dev dummy%d", d);
		const char *r = check(cmd);
		unsigned long long flags = field(r, "flags"), priv = field(r, "priv");
		UT_EXPECT(flags & 0x80);      /* IFF_NOARP */
		UT_EXPECT(!(flags & 0x1000)); /* IFF_MULTICAST */
		UT_EXPECT(flags & 0x2);	      /* IFF_BROADCAST, from Ethernet */
		UT_EXPECT(priv & (1u << 15)); /* live address change */
		UT_EXPECT(priv & (1u << 21)); /* no queue */
		UT_EXPECT_EQ(field(r, "features") & 0x4fdd1069, 0x4fdd1069ull);
		UT_EXPECT_EQ(field(r, "hw") & 0x4fdd1069, 0x4fdd1069ull);
		UT_EXPECT_EQ(field(r, "enc") & 0x4fdd1069, 0x4fdd1069ull);
		UT_EXPECT_EQ(field(r, "assign"), 1ull);
		UT_EXPECT_EQ(field(r, "min_mtu"), 0ull);
		UT_EXPECT_EQ(field(r, "max_mtu"), 0ull);
		UT_EXPECT(mods_contains(r, " kind=dummy driver=dummy"));
		const char *a = r;
		while (*a && strncmp(a, "addr=", 5))
			a++;
		UT_ASSERT(*a);
		a += 5;
		unsigned long long any = 0;
		for (int i = 0; i < 6; i++, a += 3) {
			addr[d][i] = (unsigned long long)((a[0] <= '9' ? a[0] - '0' : a[0] - 'a' + 10) * 16 +
							  (a[1] <= '9' ? a[1] - '0' : a[1] - 'a' + 10));
			any |= addr[d][i];
		}
		UT_EXPECT(any);
		UT_EXPECT_EQ(addr[d][0] & 3, 2ull); /* unicast, locally administered */
	}
	int same = 1;
	for (int i = 0; i < 6; i++)
		same &= addr[0][i] == addr[1][i];
	UT_EXPECT(!same);
	UT_EXPECT_EQ(mods_delete_module("dummy", RMMOD_FLAGS), 0);
}

/* Packets sent are counted and dropped; nothing is received. */
UTEST(dummy_counts_what_it_is_sent)
{
	mods_setup();
	UT_ASSERT(mods_load("dummy", "") == 0);
	load_checker();
	UT_EXPECT_STREQ(check("xmit dummy0 3 100"), "sent=3 tx_packets=3 tx_bytes=300 rx_packets=0 rx_bytes=0");
	UT_EXPECT_STREQ(check("xmit dummy0 1 60"), "sent=1 tx_packets=4 tx_bytes=360 rx_packets=0 rx_bytes=0");
	UT_EXPECT_STREQ(check("carrier dummy0 0"), "ret=0 carrier=0");
	UT_EXPECT_STREQ(check("carrier dummy0 1"), "ret=0 carrier=1");
	UT_EXPECT_STREQ(check("carrier lo 0"), "ret=-95 carrier=1");
	UT_EXPECT_EQ(mods_delete_module("dummy", RMMOD_FLAGS), 0);
}

/* The kind checks the address a link message carries. */
UTEST(dummy_link_address_checks)
{
	static const struct {
		const char *hex;
		const char *result;
	} rows[] = {
		{"020000000001", "ret=0"},     {"0a0b0c0d0e", "ret=-22"}, /* 5 bytes */
		{"0a0b0c0d0e0f10", "ret=-22"},				  /* 7 bytes */
		{"01005e000001", "ret=-99"},				  /* multicast */
		{"ffffffffffff", "ret=-99"},				  /* broadcast is multicast */
		{"000000000000", "ret=-99"},				  /* zero */
	};
	mods_setup();
	UT_ASSERT(mods_load("dummy", "") == 0);
	load_checker();
	for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		char cmd[48];
		user_snprintf(cmd, sizeof cmd, "validate dummy0 %s", rows[i].hex);
		const char *r = check(cmd);
		if (strcmp(r, rows[i].result))
			utest_fail(__FILE__, __LINE__, rows[i].hex, "%s, not %s", r, rows[i].result);
	}
	UT_EXPECT_EQ(mods_delete_module("dummy", RMMOD_FLAGS), 0);
}

/* Unloading takes every device of the kind along, one made as a link
 * message would make it too; a second load works; "numdummies=0" makes
 * only the kind, and a bad number fails the load with nothing made. */
UTEST(dummy_unload_reload_and_arguments)
{
	mods_setup();
	UT_ASSERT(mods_load("dummy", "numdummies=2") == 0);
	load_checker();
	UT_EXPECT_STREQ(check("newlink d0 dummy0"), "ret=0");
	UT_EXPECT(net_device("d0"));
	UT_EXPECT(mods_contains(check("dev d0"), " kind=dummy driver=dummy"));
	UT_EXPECT_EQ(mods_delete_module("dummy", RMMOD_FLAGS), 0);
	UT_EXPECT(!net_device("dummy0"));
	UT_EXPECT(!net_device("dummy1"));
	UT_EXPECT(!net_device("d0"));
	UT_EXPECT_STREQ(check("dev dummy0"), "no device");

	UT_EXPECT_EQ(mods_load("dummy", "numdummies=0"), 0);
	expect_live("dummy");
	UT_EXPECT(!net_device("dummy0"));
	UT_EXPECT_EQ(mods_delete_module("dummy", RMMOD_FLAGS), 0);

	UT_EXPECT_EQ(mods_load("dummy", "numdummies=x"), -EINVAL);
	UT_EXPECT_EQ(mods_line("dummy", (char[8]){0}, 8), -ENOENT);
	UT_EXPECT(!net_device("dummy0"));

	UT_EXPECT_EQ(mods_load("dummy", ""), 0);
	UT_EXPECT(net_device("dummy0"));
	UT_EXPECT(!net_device("dummy1"));
	UT_EXPECT_EQ(mods_delete_module("dummy", RMMOD_FLAGS), 0);
	UT_EXPECT(!net_device("dummy0"));
}

/* A device whose registration fails fails the load: the devices made
 * before it go, and so does the kind (a later load registers it again). */
UTEST(dummy_failed_registration_undoes_the_load)
{
	mods_setup();
	load_checker();
	UT_EXPECT_STREQ(check("refuse dummy2"), "ok");
	UT_EXPECT_EQ(mods_load("dummy", "numdummies=4"), -EPERM);
	UT_EXPECT_EQ(mods_line("dummy", (char[8]){0}, 8), -ENOENT);
	for (int d = 0; d < 4; d++) {
		char name[16];
		user_snprintf(name, sizeof name, "dummy%d", d);
		if (net_device(name))
			utest_fail(__FILE__, __LINE__, name, "left registered");
	}
	UT_EXPECT_STREQ(check("refuse -"), "ok");
	UT_EXPECT_EQ(mods_load("dummy", "numdummies=3"), 0);
	UT_EXPECT(net_device("dummy2"));
	UT_EXPECT_STREQ(check("newlink d1 dummy0"), "ret=0");
	UT_EXPECT_EQ(mods_delete_module("dummy", RMMOD_FLAGS), 0);
	UT_EXPECT(!net_device("dummy0"));
	UT_EXPECT(!net_device("d1"));
}
