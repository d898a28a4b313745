// Stand-in for the terminal layer's /dev/console until the TTY core and the
// serial console are built: a character device at 5:1 whose writes reach
// the consoles through the kernel log, a line at a time, and whose reads
// find nothing (end of file).  It registers last and steps aside when a
// real console device already holds the number.
#include <asm/uaccess.h>
#include <ovrin/cdev.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/kdev_t.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>

namespace {

constexpr dev_t CONSOLE_DEV = MKDEV(5, 1);

constinit struct cdev console_cdev;
DEFINE_MUTEX(console_line_lock);
// The line being written; a line longer than this goes out in pieces.
constinit char console_line[160];
constinit size_t console_line_len;

void console_line_flush()
{
	printk(KERN_INFO "%.*s\n", int(console_line_len), console_line);
	console_line_len = 0;
}

ssize_t console_write(struct file *, user_ptr<const char> buf, size_t count, loff_t *)
{
	char chunk[64];
	size_t done = 0;
	ovrin::mutex_guard guard(console_line_lock);
	while (done < count) {
		size_t n = count - done < sizeof chunk ? count - done : sizeof chunk;
		if (copy_from_user(chunk, buf + done, n))
			return done ? ssize_t(done) : -EFAULT;
		for (size_t i = 0; i < n; i++) {
			if (chunk[i] == '\n') {
				console_line_flush();
				continue;
			}
			console_line[console_line_len++] = chunk[i];
			if (console_line_len == sizeof console_line)
				console_line_flush();
		}
		done += n;
	}
	return ssize_t(done);
}

ssize_t console_read(struct file *, user_ptr<char>, size_t, loff_t *)
{
	return 0;
}

const struct file_operations console_fops = {
	.read = console_read,
	.write = console_write,
};

int __init console_dev_init()
{
	if (register_chrdev_region(CONSOLE_DEV, 1, "/dev/console"))
		return 0;
	cdev_init(&console_cdev, &console_fops);
	if (cdev_add(&console_cdev, CONSOLE_DEV, 1))
		unregister_chrdev_region(CONSOLE_DEV, 1);
	return 0;
}
late_initcall(console_dev_init);

} // namespace
