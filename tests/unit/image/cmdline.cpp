// Test runtime: the image's own options.  "ovtest=FILTER" runs only the
// cases the filter picks; "ovtest_seed=N" shuffles the suites' order by N.  QEMU hands the command line (-append) over
// through semihosting; the board simulator puts it in the boot data whose
// address arrives in r2: a device tree's /chosen "bootargs", or the ATAG
// list's command line.
#include "ovtest.h"

#include <asm/setup.h>
#include <ovrin/string.h>

#include <libfdt.h>

#include "image.h"

namespace {

// Room for a filter that lists hundreds of suites, as bisecting an order
// needs (the device tree carries it whole; an ATAG list only its first
// kilobyte).
constexpr size_t CMDLINE_SIZE = 32 << 10;
constexpr unsigned long ATAG_LIST_LIMIT = 16 << 10;
constexpr const char OPTION[] = "ovtest=";
constexpr const char SEED_OPTION[] = "ovtest_seed=";

char cmdline[CMDLINE_SIZE];
char filter[CMDLINE_SIZE];

void copy_text(const char *s, size_t n)
{
	if (n >= CMDLINE_SIZE)
		n = CMDLINE_SIZE - 1;
	memcpy(cmdline, s, n);
	cmdline[n] = '\0';
}

// SYS_GET_CMDLINE: the image's name, then what -append gave.
void semihosting_cmdline()
{
	struct {
		char *buf;
		unsigned long len;
	} block = {cmdline, CMDLINE_SIZE};
	register unsigned long op __asm__("r0") = 0x15;
	register void *arg __asm__("r1") = &block;
	__asm__ volatile("svc 0x123456" : "+r"(op) : "r"(arg) : "memory");
	if (op != 0)
		cmdline[0] = '\0';
	cmdline[CMDLINE_SIZE - 1] = '\0';
}

void boot_data_cmdline(unsigned long r2)
{
	const void *fdt = reinterpret_cast<const void *>(r2);
	if (fdt_check_header(fdt) == 0) {
		int chosen = fdt_path_offset(fdt, "/chosen");
		int len;
		const char *args =
			chosen < 0 ? nullptr : static_cast<const char *>(fdt_getprop(fdt, chosen, "bootargs", &len));
		if (args && len > 0)
			copy_text(args, strnlen(args, size_t(len)));
		return;
	}
	const struct tag *t = reinterpret_cast<const struct tag *>(r2);
	if (t->hdr.tag != ATAG_CORE)
		return;
	for_each_tag_bounded(t, r2, r2 + ATAG_LIST_LIMIT) {
		if (t->hdr.tag != ATAG_CMDLINE)
			continue;
		size_t room = t->hdr.size * 4 - sizeof(t->hdr);
		copy_text(t->u.cmdline.cmdline, strnlen(t->u.cmdline.cmdline, room));
		return;
	}
}

} // namespace

namespace {

// The value of the first word "name=value" of the command line (n bytes
// long, through *len), or null.
const char *option_value(const char *name, size_t name_len, size_t *len)
{
	for (const char *p = cmdline; (p = strstr(p, name)) != nullptr; p++) {
		if (p != cmdline && p[-1] != ' ')
			continue;
		p += name_len;
		*len = strcspn(p, " ");
		return p;
	}
	return nullptr;
}

} // namespace

extern "C" const char *unit_case_filter(void)
{
	if (ovtest_platform_on_qemu())
		semihosting_cmdline();
	else
		boot_data_cmdline(unit_boot_r2);
	size_t n;
	const char *p = option_value(OPTION, sizeof(OPTION) - 1, &n);
	if (!p)
		return nullptr;
	memcpy(filter, p, n);
	filter[n] = '\0';
	return filter;
}

extern "C" unsigned long unit_case_seed(void)
{
	size_t n;
	const char *p = option_value(SEED_OPTION, sizeof(SEED_OPTION) - 1, &n);
	unsigned long seed = 0;
	for (size_t i = 0; p && i < n; i++) {
		if (p[i] < '0' || p[i] > '9')
			return 0;
		seed = seed * 10 + unsigned(p[i] - '0');
	}
	return seed;
}
