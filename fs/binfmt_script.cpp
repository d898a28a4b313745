// Scripts: a file starting with "#!" names the interpreter (and at most one
// argument) on its first line; the interpreter runs with the script's name
// in place of argv[0], and exec searches again with the interpreter.
#include <ovrin/binfmts.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/string.h>

namespace {

bool spacetab(char c)
{
	return c == ' ' || c == '\t';
}

// The terminators of the interpreter's name.
bool terminator(char c)
{
	return c == ' ' || c == '\t' || c == '\0';
}

// The first byte of [first, last] that is not blank, or null.
char *next_non_spacetab(char *first, const char *last)
{
	for (; first <= last; first++)
		if (!spacetab(*first))
			return first;
	return nullptr;
}

// The first terminator in [first, last], or null.
char *next_terminator(char *first, const char *last)
{
	for (; first <= last; first++)
		if (terminator(*first))
			return first;
	return nullptr;
}

constinit struct ovrin_binfmt script_format = {
	.module = nullptr,
	.load_binary = load_script,
};

} // namespace

extern "C" int load_script(struct ovrin_binprm *bprm)
{
	if (bprm->buf[0] != '#' || bprm->buf[1] != '!')
		return -ENOEXEC;

	// The line ends at its newline, unless a 0 byte comes first; without
	// one, the interpreter's name must at least end within the buffer.
	char *buf_end = bprm->buf + sizeof(bprm->buf) - 1;
	auto *i_end = static_cast<char *>(memchr(bprm->buf, '\n', sizeof(bprm->buf)));
	if (i_end && memchr(bprm->buf, '\0', size_t(i_end - bprm->buf)))
		i_end = nullptr;
	if (!i_end) {
		char *first = next_non_spacetab(bprm->buf + 2, buf_end);
		if (!first)
			return -ENOEXEC;
		if (!next_terminator(first, buf_end))
			return -ENOEXEC;
		i_end = buf_end;
	}
	// Blanks before the line end do not count.
	while (i_end > bprm->buf + 2 && spacetab(i_end[-1]))
		i_end--;
	char *i_name = next_non_spacetab(bprm->buf + 2, i_end - 1);
	if (!i_name || i_name == i_end)
		return -ENOEXEC;

	char *i_sep = next_terminator(i_name, i_end);
	char *i_arg = nullptr;
	if (i_sep && *i_sep)
		i_arg = next_non_spacetab(i_sep, i_end - 1);

	// A script named through a descriptor that closes on exec could not be
	// opened by its interpreter.
	if (bprm->interp_flags & BINPRM_FLAGS_PATH_INACCESSIBLE)
		return -ENOENT;

	int retval = remove_arg_zero(bprm);
	if (retval)
		return retval;
	retval = copy_string_kernel(bprm->interp, bprm);
	if (retval < 0)
		return retval;
	bprm->argc++;
	*i_end = '\0';
	if (i_arg) {
		*i_sep = '\0';
		retval = copy_string_kernel(i_arg, bprm);
		if (retval < 0)
			return retval;
		bprm->argc++;
	}
	retval = copy_string_kernel(i_name, bprm);
	if (retval)
		return retval;
	bprm->argc++;
	retval = bprm_change_interp(i_name, bprm);
	if (retval < 0)
		return retval;

	struct file *file = open_exec(i_name);
	if (IS_ERR(file))
		return int(PTR_ERR(file));
	bprm->interpreter = file;
	return 0;
}

extern "C" int init_script_binfmt(void)
{
	register_binfmt(&script_format);
	return 0;
}
core_initcall(init_script_binfmt);

extern "C" void exit_script_binfmt(void)
{
	unregister_binfmt(&script_format);
}
