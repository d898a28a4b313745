// Splitting a command string into an argument vector, for running helper
// programs.  The words live in one copy of the string, which the vector's
// hidden slot before its first element owns.
#include <ovrin/cmdline.h>
#include <ovrin/ctype.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

// The largest copy made: what one allocation can hold, less its terminator.
constexpr size_t ARGV_COPY_MAX = 4 * 1024 * 1024 - 1;

int count_argc(const char *str)
{
	int count = 0;
	bool was_space = true;
	for (; *str; str++) {
		bool space = isspace(*str);
		if (was_space && !space)
			count++;
		was_space = space;
	}
	return count;
}

char *copy_bounded(const char *s, size_t max, gfp_t gfp)
{
	size_t len = 0;
	while (len < max && s[len])
		len++;
	char *copy = static_cast<char *>(kmalloc(len + 1, gfp));
	if (copy) {
		memcpy(copy, s, len);
		copy[len] = '\0';
	}
	return copy;
}

} // namespace

extern "C" void argv_free(char **argv)
{
	if (!argv)
		return;
	argv--;
	kfree(argv[0]);
	kfree(argv);
}

extern "C" char **argv_split(gfp_t gfp, const char *str, int *argcp)
{
	char *argv_str = copy_bounded(str, ARGV_COPY_MAX, gfp);
	if (!argv_str)
		return nullptr;

	int argc = count_argc(argv_str);
	char **argv = static_cast<char **>(kmalloc_array(argc + 2, sizeof(*argv), gfp));
	if (!argv) {
		kfree(argv_str);
		return nullptr;
	}

	*argv = argv_str;
	char **argv_ret = ++argv;
	bool was_space = true;
	for (char *p = argv_str; *p; p++) {
		if (isspace(*p)) {
			was_space = true;
			*p = '\0';
		} else if (was_space) {
			was_space = false;
			*argv++ = p;
		}
	}
	*argv = nullptr;

	if (argcp)
		*argcp = argc;
	return argv_ret;
}
