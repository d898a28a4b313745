// "%p" and its extensions: hashing, raw and restricted addresses, network
// addresses, UUIDs, hex dumps, bitmaps, resources, flags, dates, names of
// kernel objects, and the checks every extension makes on its pointer.
#include "ovtest.h"

#include <ovrin/blkdev.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/ioport.h>
#include <ovrin/of.h>
#include <ovrin/rtc.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#include "../../../lib/vsprintf_pointer.h"
#include "../drivers/char/rng_fixture.h"

namespace {

struct fmt_ring {
	char bufs[40][96];
	unsigned next;

	// Not format-checked: the extensions are unknown to the compiler.
	const char *operator()(const char *fmt, ...)
	{
		char *b = bufs[next++ % 40];
		va_list ap;
		va_start(ap, fmt);
		vsnprintf(b, sizeof bufs[0], fmt, ap);
		va_end(ap);
		return b;
	}
};

constinit fmt_ring f = {};

struct str_case {
	const char *got;
	const char *want;
};

void *err_ptr(long err)
{
	return reinterpret_cast<void *>(err);
}

bool all_hex(const char *s, int n)
{
	for (int i = 0; i < n; i++)
		if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f')))
			return false;
	return s[n] == '\0';
}

} // namespace

#define CHECK_CASES(cases)                   \
	for (auto &c : cases) {              \
		t->context = c.want;         \
		EXPECT_STREQ(c.got, c.want); \
	}

OVTEST(vsprintf_pointer, hashed_pointers)
{
	static int object;
	void *p = &object;
	bool saved = not_filled_random_ptr_key;

	not_filled_random_ptr_key = true;
	EXPECT_STREQ(f("%p", p), "(ptrval)");
	EXPECT_STREQ(f("%10p|", p), "(ptrval)|"); // the marker keeps its own width
	EXPECT_STREQ(f("%p", nullptr), "00000000");
	EXPECT_STREQ(f("%p", err_ptr(-22)), "ffffffea");
	unsigned long h;
	EXPECT_EQ(ptr_to_hashval(p, &h), -11); // -EAGAIN

	// No processor source: the key waits for the generator to be ready.
	{
		empty_rng rng;
		EXPECT_EQ(initialize_ptr_random(), 0);
		EXPECT_TRUE(not_filled_random_ptr_key);
		_credit_init_bits(256);
		EXPECT_FALSE(not_filled_random_ptr_key);
	}
	ASSERT_EQ(ptr_to_hashval(p, &h), 0);
	char want[16];
	snprintf(want, sizeof want, "%08lx", h);
	const char *got = f("%p", p);
	EXPECT_STREQ(got, want);
	EXPECT_TRUE(all_hex(got, 8));
	EXPECT_NE(h, reinterpret_cast<unsigned long>(p));
	// Same pointer, same hash; another pointer, another hash.
	EXPECT_STREQ(f("%p", p), want);
	unsigned long h2;
	ptr_to_hashval(reinterpret_cast<char *>(p) + 4, &h2);
	EXPECT_NE(h, h2);
	// Unknown extension letters print the hash too.
	EXPECT_STREQ(f("%pZ", p), want);
	EXPECT_STREQ(f("%pe", p), want); // not an error value

	// The weak hash comes with the early option "debug_boot_weak_hash".
	const struct obs_kernel_param *opt = nullptr;
	for (const struct obs_kernel_param *o = __setup_start; o < __setup_end; o++)
		if (!strcmp(o->str, "debug_boot_weak_hash"))
			opt = o;
	ASSERT_TRUE(opt != nullptr);
	EXPECT_EQ(opt->early, 1);
	ovtest_capture_start();
	EXPECT_EQ(opt->setup_func(nullptr), 0);
	ovtest_capture_stop();
	EXPECT_LOGGED("debug_boot_weak_hash enabled\n");
	snprintf(want, sizeof want, "%08lx", reinterpret_cast<unsigned long>(p) * 0x61c88647UL);
	EXPECT_STREQ(f("%p", p), want);
	debug_boot_weak_hash = false;
	not_filled_random_ptr_key = saved;
}

OVTEST(vsprintf_pointer, raw_restricted_and_error_pointers)
{
	void *p = reinterpret_cast<void *>(0xc0123456);
	const phys_addr_t phys = 0x1234abcd;
	const dma_addr_t dma = 0x10;
	str_case cases[] = {
		{f("%px", p), "c0123456"},
		{f("%px", nullptr), "00000000"},
		{f("%12px|", p), "    c0123456|"},
		{f("%-10px|", p), "c0123456  |"},
		{f("%pe", err_ptr(-22)), "-EINVAL"},
		{f("%pe", err_ptr(-12)), "-ENOMEM"},
		{f("%pe", err_ptr(-4095)), "-4095"}, // an error without a name
		{f("%10pe|", err_ptr(-22)), "   -EINVAL|"},
		{f("%pa", &phys), "0x1234abcd"},
		{f("%pad", &dma), "0x00000010"},
		{f("%12pa|", &phys), "  0x1234abcd|"},
		{f("%-12pa|", &phys), "0x1234abcd  |"},
		{f("%pks", "kernel"), "kernel"},
		{f("%pus", "user"), "user"},
		{f("%pkx", "x"), "(einval)"},
	};
	CHECK_CASES(cases);

	u64 features = 0x0000000100000020ULL;
	EXPECT_STREQ(f("%pNF", &features), "0x0000000100000020");
	EXPECT_STREQ(f("%pNx", &features), "(%pN?)");

	int saved = kptr_restrict;
	kptr_restrict = 2;
	EXPECT_STREQ(f("%pK", p), "00000000");
	kptr_restrict = 0;
	char want[16];
	unsigned long h;
	if (ptr_to_hashval(p, &h) == 0) {
		snprintf(want, sizeof want, "%08lx", h);
		EXPECT_STREQ(f("%pK", p), want);
	}
	kptr_restrict = saved;
}

OVTEST(vsprintf_pointer, bad_pointers_print_markers)
{
	const void *low = reinterpret_cast<const void *>(100);
	str_case cases[] = {
		{f("%pM", nullptr), "(null)"},	     {f("%pI4", low), "(efault)"},
		{f("%pU", err_ptr(-5)), "(efault)"}, {f("%pR", nullptr), "(null)"},
		{f("%pd", low), "(efault)"},	     {f("%pOF", nullptr), "(null)"},
		{f("%*ph", 4, nullptr), "(null)"},   {f("%10pM|", nullptr), "    (null)|"},
		{f("%.3pM|", nullptr), "(nu|"},
	};
	CHECK_CASES(cases);
}

OVTEST(vsprintf_pointer, ipv4_and_ipv6)
{
	const u8 v4[4] = {192, 0, 2, 1};
	const u8 loop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	const u8 doc6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	const u8 mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1};
	const u8 isatap[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0, 0x5e, 0xfe, 10, 0, 0, 1};
	const u8 one_zero[16] = {0, 1, 0, 0, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7};
	const u8 two_runs[16] = {0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 3, 0, 4};
	const u8 longer_second[16] = {0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3};
	const u8 tail_run[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
	const u8 all_zero[16] = {};
	str_case cases[] = {
		{f("%pI4", v4), "192.0.2.1"},
		{f("%pi4", v4), "192.000.002.001"},
		{f("%pI4h", v4), "1.2.0.192"},
		{f("%pI4l", v4), "1.2.0.192"},
		{f("%pI4n", v4), "192.0.2.1"},
		{f("%pI4b", v4), "192.0.2.1"},
		{f("%16pI4|", v4), "       192.0.2.1|"},
		{f("%pI6", doc6), "2001:0db8:0000:0000:0000:0000:0000:0001"},
		{f("%pi6", doc6), "20010db8000000000000000000000001"},
		{f("%pI6c", loop6), "::1"},
		{f("%pI6c", doc6), "2001:db8::1"},
		{f("%pI6c", mapped), "::ffff:192.0.2.1"},
		{f("%pI6c", isatap), "fe80::200:5efe:10.0.0.1"},
		{f("%pI6c", one_zero), "1:0:2:3:4:5:6:7"},
		{f("%pI6c", two_runs), "1::2:0:0:3:4"}, // the first of equal runs
		{f("%pI6c", longer_second), "1:0:0:2::3"},
		{f("%pI6c", tail_run), "2001:db8::"},
		{f("%pI6c", all_zero), "::"},
		{f("%pI5", v4), "(%pI?)"},
		{f("%pi5", v4), "(%pi?)"},
	};
	CHECK_CASES(cases);
}

OVTEST(vsprintf_pointer, socket_addresses)
{
	struct {
		u16 family;
		u8 port[2];
		u8 addr[4];
		u8 zero[8];
	} sin = {2, {0x1f, 0x90}, {10, 0, 0, 1}, {}};
	struct {
		u16 family;
		u8 port[2];
		u8 flow[4];
		u8 addr[16];
		u32 scope;
	} sin6 = {
		10, {0, 80}, {0xf1, 0x23, 0x45, 0x67}, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 3};
	struct {
		u16 family;
	} other = {1};
	str_case cases[] = {
		{f("%pIS", &sin), "10.0.0.1"},
		{f("%pISp", &sin), "10.0.0.1:8080"},
		{f("%piSp", &sin), "010.000.000.001:8080"},
		{f("%pISph", &sin), "1.0.0.10:8080"},
		{f("%pIS", &sin6), "2001:0db8:0000:0000:0000:0000:0000:0001"},
		{f("%pISc", &sin6), "2001:db8::1"},
		{f("%pISpc", &sin6), "[2001:db8::1]:80"},
		{f("%pISpfsc", &sin6), "[2001:db8::1]:80/19088743%3"},
		{f("%piSp", &sin6), "[20010db8000000000000000000000001]:80"},
		{f("%pIS", &other), "(einval)"},
	};
	CHECK_CASES(cases);
}

OVTEST(vsprintf_pointer, mac_uuid_and_hex)
{
	const u8 mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
	const u8 uuid[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
			     0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
	const u8 bytes[3] = {1, 2, 0xab};
	static u8 many[70];
	for (int i = 0; i < 70; i++)
		many[i] = 0x11;
	str_case cases[] = {
		{f("%pM", mac), "00:11:22:33:44:55"},
		{f("%pMR", mac), "55:44:33:22:11:00"},
		{f("%pMF", mac), "00-11-22-33-44-55"},
		{f("%pm", mac), "001122334455"},
		{f("%pmR", mac), "554433221100"},
		{f("%pU", uuid), "00112233-4455-6677-8899-aabbccddeeff"},
		{f("%pUb", uuid), "00112233-4455-6677-8899-aabbccddeeff"},
		{f("%pUB", uuid), "00112233-4455-6677-8899-AABBCCDDEEFF"},
		{f("%pUl", uuid), "33221100-5544-7766-8899-aabbccddeeff"},
		{f("%pUL", uuid), "33221100-5544-7766-8899-AABBCCDDEEFF"},
		{f("%*ph", 3, bytes), "01 02 ab"},
		{f("%*phC", 3, bytes), "01:02:ab"},
		{f("%*phD", 3, bytes), "01-02-ab"},
		{f("%*phN", 3, bytes), "0102ab"},
		{f("%ph", bytes), "01"},
		{f("%*ph|", 0, bytes), "|"},
		{f("%*ph|", -2, bytes), "01 02|"},
	};
	CHECK_CASES(cases);
	// At most 64 bytes are dumped.
	EXPECT_EQ(snprintf(nullptr, 0, "%*phN", 70, many), 128);
}

OVTEST(vsprintf_pointer, escaped_text)
{
	const char text[] = "a\nb\\c\x01";
	str_case cases[] = {
		{f("%*pE", 6, text), "a\\nb\\c\\001"}, // printable bytes stay
		{f("%*pEs", 3, text), "a\\nb"},
		{f("%*pEh", 2, text), "\\x61\\x0a"},
		{f("%*pEhp", 3, text), "a\\x0ab"},
		{f("%pE", text), "a"},
		{f("%*pE|", 0, text), "|"},
	};
	CHECK_CASES(cases);
}

OVTEST(vsprintf_pointer, bitmaps)
{
	const unsigned long bits[3] = {0x0000008fUL, 0x00000001UL, 0x3UL};
	str_case cases[] = {
		{f("%*pb", 8, bits), "8f"},
		{f("%*pb", 5, bits), "0f"},
		{f("%*pb", 36, bits), "1,0000008f"},
		{f("%*pb", 66, bits), "3,00000001,0000008f"},
		{f("%*pb", 64, bits), "00000001,0000008f"},
		{f("%*pbl", 8, bits), "0-3,7"},
		{f("%*pbl", 66, bits), "0-3,7,32,64-65"},
		{f("%*pbl", 3, bits), "0-2"},
		{f("%*pb|", 0, bits), "|"},
		{f("%*pbl|", 0, bits), "|"},
	};
	CHECK_CASES(cases);
}

OVTEST(vsprintf_pointer, resources)
{
	struct resource mem = {0x1000, 0x1fff, "m", IORES_TYPE_MEM, 0, nullptr, nullptr, nullptr};
	struct resource mem64 = {
		0xe0000000, 0xefffffff, "p",	 IORES_TYPE_MEM | IORES_MEM_64 | IORES_PREFETCH | IORES_WINDOW,
		0,	    nullptr,	nullptr, nullptr};
	struct resource io = {0x3f8, 0x3ff, "io", IORES_TYPE_IO, 0, nullptr, nullptr, nullptr};
	struct resource irq = {5, 5, "irq", IORES_TYPE_IRQ, 0, nullptr, nullptr, nullptr};
	struct resource bus = {0, 0xff, "bus", IORES_TYPE_BUS, 0, nullptr, nullptr, nullptr};
	struct resource unset = {0, 0xfff,   "u",     IORES_TYPE_MEM | IORES_UNSET | IORES_DISABLED,
				 0, nullptr, nullptr, nullptr};
	struct resource odd = {1, 2, "?", 0, 0, nullptr, nullptr, nullptr};
	str_case cases[] = {
		{f("%pR", &mem), "[mem 0x00001000-0x00001fff]"},
		{f("%pR", &mem64), "[mem 0xe0000000-0xefffffff 64bit pref window]"},
		{f("%pR", &io), "[io  0x03f8-0x03ff]"},
		{f("%pR", &irq), "[irq 5]"},
		{f("%pR", &bus), "[bus 00-ff]"},
		{f("%pR", &unset), "[mem size 0x00001000 disabled]"},
		{f("%pR", &odd), "[??? 0x00000001-0x00000002 flags 0x0]"},
		{f("%pr", &mem), "[mem 0x00001000-0x00001fff flags 0x200]"},
		{f("%30pR|", &irq), "                       [irq 5]|"},
	};
	CHECK_CASES(cases);
}

OVTEST(vsprintf_pointer, flags_by_name)
{
	unsigned long page = (1UL << 0) | (1UL << 3) | (1UL << 9) | (1UL << 22) | (1UL << 30);
	unsigned long none = 0;
	gfp_t gfp = 0xcc0;
	gfp_t gfp_zero_nowarn = 0xcc0 | 0x100 | 0x2000 | 0x1000000;
	str_case cases[] = {
		{f("%pGp", &page), "locked|dirty|slab"}, // bits above the page flags are not flags
		{f("%pGp", &none), ""},
		{f("%pGg", &gfp), "GFP_KERNEL"},
		// Combinations first, then single bits, then what has no name.
		{f("%pGg", &gfp_zero_nowarn), "GFP_KERNEL|__GFP_NOWARN|__GFP_ZERO|0x1000000"},
		{f("%pGx", &page), "(%pG?)"},
		{f("%20pGp|", &page), "   locked|dirty|slab|"},
	};
	CHECK_CASES(cases);
}

OVTEST(vsprintf_pointer, dates_and_times)
{
	struct rtc_time tm = {};
	tm.tm_sec = 5;
	tm.tm_min = 4;
	tm.tm_hour = 3;
	tm.tm_mday = 2;
	tm.tm_mon = 0;
	tm.tm_year = 126;
	time64_t epoch = 0, later = 951782400 + 86399; // 2000-02-29 23:59:59
	time64_t before = -1;
	str_case cases[] = {
		{f("%ptR", &tm), "2026-01-02T03:04:05"},
		{f("%ptRd", &tm), "2026-01-02"},
		{f("%ptRt", &tm), "03:04:05"},
		{f("%ptRr", &tm), "0126-00-02T03:04:05"},
		{f("%ptT", &epoch), "1970-01-01T00:00:00"},
		{f("%ptT", &later), "2000-02-29T23:59:59"},
		{f("%ptTd", &before), "1969-12-31"},
		{f("%ptX", &tm), "(%pt?)"},
		{f("%12ptRt|", &tm), "    03:04:05|"},
	};
	CHECK_CASES(cases);
}

OVTEST(vsprintf_pointer, dentries_files_and_disks)
{
	static struct dentry root, dir, file, top;
	auto name = [](struct dentry *d, struct dentry *parent, const char *text, u32 len) {
		*d = {};
		d->d_parent = parent;
		d->d_name = QSTR_INIT(text, len);
	};
	name(&root, &root, "/", 1);
	name(&dir, &root, "etc", 3);
	name(&file, &dir, "passwd", 6);
	name(&top, &root, "name", 4);
	struct file fl = {};
	fl.f_path = {nullptr, &file};

	static struct gendisk sda = {8, 0, 16, "sda"};
	static struct gendisk mmc = {179, 0, 8, "mmcblk0"};
	struct block_device whole = {.bd_partno = 0, .bd_disk = &sda}, part = {.bd_partno = 2, .bd_disk = &sda},
			    mpart = {.bd_partno = 1, .bd_disk = &mmc};
	str_case cases[] = {
		{f("%pd", &file), "passwd"},
		{f("%pd2", &file), "etc/passwd"},
		{f("%pd3", &file), "/etc/passwd"},
		{f("%pd4", &file), "/etc/passwd"},
		{f("%pd2", &top), "/name"},
		{f("%pd", &root), "/"},
		{f("%pd2", &root), "/"},
		{f("%.4pd2", &file), "etc/"},
		{f("%12pd|", &file), "      passwd|"},
		{f("%-8pd|", &dir), "etc     |"},
		{f("%pD2", &fl), "etc/passwd"},
		{f("%pg", &whole), "sda"},
		{f("%pg", &part), "sda2"},
		{f("%pg", &mpart), "mmcblk0p1"},
		{f("%8pg|", &part), "    sda2|"},
	};
	CHECK_CASES(cases);
}

OVTEST(vsprintf_pointer, device_tree_nodes)
{
	static char compat[] = "vendor,uart\0ns16550";
	static struct property compat_prop = {const_cast<char *>("compatible"), sizeof compat, compat, nullptr};
	static struct device_node root, soc, uart;
	root = {};
	root.full_name = "/";
	soc = {};
	soc.full_name = "soc@f1000000";
	soc.parent = &root;
	uart = {};
	uart.full_name = "serial@12000";
	uart.parent = &soc;
	uart.phandle = 7;
	uart.properties = &compat_prop;
	uart._flags = (1UL << OF_POPULATED) | (1UL << OF_DYNAMIC);
	// "%pfw" reads the nodes through the tree's firmware-node operations.
	root.fwnode.ops = soc.fwnode.ops = uart.fwnode.ops = &of_fwnode_ops;
	str_case cases[] = {
		{f("%pOF", &uart), "/soc@f1000000/serial@12000"},
		{f("%pOFf", &uart), "/soc@f1000000/serial@12000"},
		{f("%pOF", &root), "/"},
		{f("%pOFn", &uart), "serial"},
		{f("%pOFp", &uart), "7"},
		{f("%pOFP", &uart), "serial@12000"},
		{f("%pOFP", &root), "/"},
		{f("%pOFF", &uart), "D-P-"},
		{f("%pOFc", &uart), "vendor,uart"},
		{f("%pOFC", &uart), "\"vendor,uart\",\"ns16550\""},
		{f("%pOFnp", &uart), "serial:7"},
		{f("%pOFc", &soc), ""},
		{f("%30pOF|", &uart), "    /soc@f1000000/serial@12000|"},
		{f("%pOx", &uart), "(%pO?)"},
		{f("%pfw", &uart.fwnode), "/soc@f1000000/serial@12000"},
		{f("%pfwP", &uart.fwnode), "serial@12000"},
		{f("%pfx", &uart.fwnode), "(%pf?)"},
	};
	CHECK_CASES(cases);
}

OVTEST(vsprintf_pointer, nested_format)
{
	struct wrap {
		static int call(char *buf, size_t size, const char *fmt, ...)
		{
			va_list ap;
			va_start(ap, fmt);
			struct va_format vaf = {fmt, &ap};
			int n = snprintf(buf, size, "<%pV>", &vaf);
			va_end(ap);
			return n;
		}
	};
	char buf[16];
	EXPECT_EQ(wrap::call(buf, sizeof buf, "%d-%s", 5, "x"), 5);
	EXPECT_STREQ(buf, "<5-x>");
	// Cut inside the nested text: the length still counts all of it.
	EXPECT_EQ(wrap::call(buf, 4, "%s", "abcdef"), 8);
	EXPECT_STREQ(buf, "<ab");
}

OVTEST(vsprintf_pointer, extension_letters_are_skipped)
{
	const u8 mac[6] = {1, 2, 3, 4, 5, 6};
	// Everything alphanumeric after "p" belongs to the extension.
	EXPECT_STREQ(f("%pMxyz9-", mac), "01:02:03:04:05:06-");
	EXPECT_STREQ(f("[%pM]", mac), "[01:02:03:04:05:06]");
}
