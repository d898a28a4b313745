// Line-oriented command files: what a writer sends is cut into lines
// (comments from "#" dropped) and each line into words, and each line
// with words becomes one call of the file's command maker.
#include <ovrin/cmdline.h>
#include <ovrin/errno.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>
#include <ovrin/uaccess.h>

namespace {

// Each chunk copied in ends in a NUL; a line must fit in one with its
// newline.
constexpr size_t WRITE_BUFSIZE = 4096;

// Frees the chunk buffer however the parse ends.
struct chunk_buffer {
	char *p = static_cast<char *>(kmalloc(WRITE_BUFSIZE, GFP_KERNEL));
	~chunk_buffer() { kfree(p); }
	chunk_buffer() = default;
	chunk_buffer(const chunk_buffer &) = delete;
	chunk_buffer &operator=(const chunk_buffer &) = delete;
};

} // namespace

extern "C" int trace_run_command(const char *buf, int (*createfn)(int argc, char **argv))
{
	int argc;
	char **argv = argv_split(GFP_KERNEL, buf, &argc);
	if (!argv)
		return -ENOMEM;
	int ret = argc ? createfn(argc, argv) : 0;
	argv_free(argv);
	return ret;
}

extern "C" ssize_t trace_parse_run_command(struct file *, user_ptr<const char> buffer, size_t count, loff_t *,
					   int (*createfn)(int argc, char **argv))
{
	chunk_buffer kbuf;
	if (!kbuf.p)
		return -ENOMEM;
	size_t done = 0;
	while (done < count) {
		size_t size = count - done;
		if (size >= WRITE_BUFSIZE)
			size = WRITE_BUFSIZE - 1;
		if (copy_from_user(kbuf.p, buffer + done, size))
			return -EFAULT;
		kbuf.p[size] = '\0';
		char *buf = kbuf.p;
		do {
			char *nl = strchr(buf, '\n');
			if (nl) {
				*nl = '\0';
				size = size_t(nl - buf) + 1;
			} else {
				size = strlen(buf);
				if (done + size < count) {
					// Cut by the chunk: read again from its start,
					// unless it filled the chunk alone.
					if (buf != kbuf.p)
						break;
					pr_warn("Line length is too long: Should be less than %d\n",
						int(WRITE_BUFSIZE - 2));
					return -EINVAL;
				}
			}
			done += size;
			if (char *hash = strchr(buf, '#'))
				*hash = '\0';
			if (int ret = trace_run_command(buf, createfn))
				return ret;
			buf += size;
		} while (done < count);
	}
	return ssize_t(done);
}
