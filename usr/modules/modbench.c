/* What loading and removing a small module costs a real process: the
 * first program of its own initramfs (modbench.cpio, with
 * /lib/modules/mt_plain.ko), speaking ubench's protocol, so that
 * tests/bench/run-user-bench prints its figures:
 *
 *	ubench: phase NAME ITERATIONS UNIT   then "{ubench}" ... "{/ubench}"
 *
 * init_module loads ITERATIONS copies of the module, each under a name of
 * its own (written into the copy's module record); delete_module removes
 * them.  Reading the file and the removals of the first phase happen
 * outside the brackets.  A number after the program's name sets the
 * copies (at most 8; profiling runs compare two counts).  The program
 * ends with "ubench: done". */
#include "modlib.h"

#define COPIES 8

static const char mark_start[] = "{ubench}\n";
static const char mark_end[] = "{/ubench}\n";

static void start(void)
{
	sys_write(1, mark_start, sizeof mark_start - 1);
}

static void stop(void)
{
	sys_write(1, mark_end, sizeof mark_end - 1);
}

static void phase(const char *name, long n, const char *unit)
{
	user_printf("ubench: phase %s %ld %s\n", name, n, unit);
}

static void fail(const char *what, long r)
{
	user_printf("ubench: error: %s: %ld\n", what, r);
	sys_exit_group(1);
}

static char copies[COPIES][64 * 1024];
static long len;
static int ncopies = COPIES;
static char names[COPIES][16];

static unsigned le32(const char *p)
{
	const unsigned char *u = (const unsigned char *)p;
	return u[0] | u[1] << 8 | u[2] << 16 | (unsigned)u[3] << 24;
}

/* The file offset of the module record (".gnu.linkonce.this_module"). */
static long record_offset(const char *image)
{
	unsigned shoff = le32(image + 32), shnum = le32(image + 48) & 0xffff, shstrndx = le32(image + 50) & 0xffff;
	const char *names_at = image + le32(image + shoff + 40 * shstrndx + 16);
	for (unsigned i = 1; i < shnum; i++) {
		const char *h = image + shoff + 40 * i;
		if (!strcmp(names_at + le32(h), ".gnu.linkonce.this_module"))
			return le32(h + 16);
	}
	return -1;
}

static void prepare(void)
{
	const char *image;
	len = mods_read_image(MOD_DIR "mt_plain.ko", &image);
	if (len <= 0 || len > (long)sizeof copies[0])
		fail("read mt_plain.ko", len);
	long rec = record_offset(image);
	if (rec < 0)
		fail("no module record", rec);
	for (int i = 0; i < COPIES; i++) {
		memcpy(copies[i], image, (unsigned long)len);
		user_snprintf(names[i], sizeof names[i], "mt_bench%d", i);
		memcpy(copies[i] + rec + 12, names[i], strlen(names[i]) + 1);
	}
}

static void load_all(void)
{
	for (int i = 0; i < ncopies; i++) {
		long r = mods_init_module(copies[i], (unsigned long)len, "");
		if (r)
			fail("init_module", r);
	}
}

static void remove_all(void)
{
	for (int i = 0; i < ncopies; i++) {
		long r = mods_delete_module(names[i], 0);
		if (r)
			fail("delete_module", r);
	}
}

int main(int argc, char **argv)
{
	if (argc > 1 && argv[1][0] > '0' && argv[1][0] <= '0' + COPIES)
		ncopies = argv[1][0] - '0';
	mods_setup();
	prepare();
	/* Warm up: the loader's code and the allocations it makes. */
	load_all();
	remove_all();
	for (int i = 0; i < 3; i++) {
		phase("calibrate", 1, "brackets");
		start();
		stop();
	}
	phase("init_module", ncopies, "loads");
	start();
	load_all();
	stop();
	phase("delete_module", ncopies, "removals");
	start();
	remove_all();
	stop();
	user_printf("ubench: done\n");
	return 0;
}
