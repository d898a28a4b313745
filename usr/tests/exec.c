/* What exec hands a new program: its arguments and environment as given,
 * the initial stack laid out as the entry expects it, the auxiliary
 * vector's values and a zeroed bss.  A caller that knows what it passed
 * says so in the environment: EXEC_EXPECT_ARGV holds the arguments joined
 * by '|', EXEC_EXPECT_EXECFN the name the program was executed by. */
#include <ovrin/auxvec.h>
#include <user/start.h>
#include <user/string.h>
#include <user/test.h>

static int saved_argc;
static char **saved_argv;
static char zeroed[5000];
static int initialised = 42;

int main(int argc, char **argv, char **envp)
{
	(void)envp;
	saved_argc = argc;
	saved_argv = argv;
	return utest_run(argc > 0 ? argv[0] : 0);
}

static const char *env(const char *name)
{
	__kernel_size_t n = strlen(name);
	for (char **e = environ; *e; e++)
		if (!strncmp(*e, name, n) && (*e)[n] == '=')
			return *e + n + 1;
	return 0;
}

UTEST(arguments_as_given)
{
	const char *expect = env("EXEC_EXPECT_ARGV");
	char joined[512];
	__kernel_size_t used = 0;
	UT_ASSERT(saved_argc >= 1);
	UT_EXPECT(saved_argv[saved_argc] == 0);
	if (!expect)
		return;
	for (int i = 0; i < saved_argc; i++) {
		__kernel_size_t n = strlen(saved_argv[i]);
		UT_ASSERT(used + n + 2 < (__kernel_size_t)sizeof joined);
		if (i)
			joined[used++] = '|';
		memcpy(joined + used, saved_argv[i], n);
		used += n;
	}
	joined[used] = 0;
	UT_EXPECT_STREQ(joined, expect);
}

UTEST(strings_lie_in_order_up_to_the_top)
{
	/* argv strings, then the environment's, then the file name, each right
	 * after the last, and a zero word that ends the stack's page. */
	const char *next = saved_argv[0];
	for (int i = 0; i < saved_argc; i++) {
		UT_EXPECT(saved_argv[i] == next);
		next = saved_argv[i] + strlen(saved_argv[i]) + 1;
	}
	for (char **e = environ; *e; e++) {
		UT_EXPECT(*e == next);
		next = *e + strlen(*e) + 1;
	}
	const char *execfn = (const char *)user_getauxval(AT_EXECFN);
	UT_EXPECT(execfn == next);
	const char *want = env("EXEC_EXPECT_EXECFN");
	if (want)
		UT_EXPECT_STREQ(execfn, want);
	unsigned long top = (unsigned long)(execfn + strlen(execfn) + 1);
	UT_EXPECT_EQ(*(const unsigned int *)top, 0);
	UT_EXPECT_EQ((top + 4) % 4096, 0);
}

UTEST(below_the_strings)
{
	/* The platform string right below argv[0], the random bytes right
	 * below it, the vector under those and argc 16-byte aligned. */
	const char *platform = (const char *)user_getauxval(AT_PLATFORM);
	const unsigned char *random = (const unsigned char *)user_getauxval(AT_RANDOM);
	UT_ASSERT(platform != 0 && random != 0);
	UT_EXPECT(platform + strlen(platform) + 1 == saved_argv[0]);
	UT_EXPECT(random + 16 == (const unsigned char *)platform);
	unsigned long *end = user_auxv;
	while (end[0])
		end += 2;
	end += 2;
	UT_EXPECT((unsigned long)end <= (unsigned long)random);
	UT_EXPECT((unsigned long)random - (unsigned long)end < 16);
	UT_EXPECT_EQ(((unsigned long)saved_argv - 4) % 16, 0);
	UT_EXPECT_EQ(*(int *)((unsigned long)saved_argv - 4), saved_argc);
}

struct phdr {
	unsigned int type, offset, vaddr, paddr, filesz, memsz, flags, align;
};

UTEST(auxiliary_vector_describes_the_program)
{
	extern char _start[];
	UT_EXPECT_EQ(user_getauxval(AT_PAGESZ), 4096);
	UT_EXPECT_EQ(user_getauxval(AT_CLKTCK), 100);
	UT_EXPECT_EQ(user_getauxval(AT_PHENT), sizeof(struct phdr));
	UT_EXPECT_EQ(user_getauxval(AT_BASE), 0);
	UT_EXPECT_EQ(user_getauxval(AT_ENTRY), (unsigned long)_start);
	/* The headers are in memory only when a loaded segment holds them;
	 * otherwise the entry is the load bias, 0 for a fixed program. */
	const struct phdr *ph = (const struct phdr *)user_getauxval(AT_PHDR);
	unsigned long n = user_getauxval(AT_PHNUM), entry = user_getauxval(AT_ENTRY);
	int holds_entry = 0;
	UT_ASSERT(n > 0);
	if (!ph)
		return;
	for (unsigned long i = 0; i < n; i++)
		if (ph[i].type == 1 && entry >= ph[i].vaddr && entry < ph[i].vaddr + ph[i].memsz)
			holds_entry = 1;
	UT_EXPECT(holds_entry);
}

UTEST(data_and_bss)
{
	UT_EXPECT_EQ(initialised, 42);
	for (unsigned i = 0; i < sizeof zeroed; i++)
		if (zeroed[i]) {
			UT_EXPECT_EQ(i, sizeof zeroed);
			break;
		}
	zeroed[4999] = 1;
	UT_EXPECT_EQ(zeroed[4999], 1);
}
