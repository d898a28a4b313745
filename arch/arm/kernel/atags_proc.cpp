// The boot loader's list as it was received, kept for user space to read
// (/proc/atags): the length of the saved copy and the exported blob.
#include <asm/setup.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/printk.h>
#include <ovrin/proc_fs.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>

namespace {

struct buffer {
	size_t size;
	char data[];
};

buffer *atags_blob;

} // namespace

// The saved copy is at most ATAGS_COPY_SIZE bytes: the walk never leaves
// it, even when the list had no end tag in that room or a size word lies.
extern "C" unsigned long atags_copy_size(void)
{
	const auto *hdr = reinterpret_cast<const tag_header *>(atags_copy);
	if (hdr->tag != ATAG_CORE)
		return 0;
	struct tag *t;
	const u8 *last = reinterpret_cast<const u8 *>(atags_copy);
	for_each_tag_bounded(t, atags_copy, atags_copy + ATAGS_COPY_SIZE)
		last = reinterpret_cast<const u8 *>(t) + t->hdr.size * 4;
	// The header after the last whole tag ends the list, if it fits.
	size_t size = last - reinterpret_cast<const u8 *>(atags_copy);
	if (size + sizeof(tag_header) <= ATAGS_COPY_SIZE) {
		const auto *end = reinterpret_cast<const tag_header *>(last);
		WARN_ON(end->tag != ATAG_NONE);
		size += sizeof(tag_header);
	} else {
		size = ATAGS_COPY_SIZE;
	}
	return size;
}

namespace {

// The read side of the file: the blob through a bounce buffer.
ssize_t atags_proc_read(struct file *, user_ptr<char> ubuf, size_t count, loff_t *ppos)
{
	if (*ppos < 0)
		return -EINVAL;
	char chunk[128];
	ssize_t done = 0;
	while (count) {
		ssize_t n = atags_read(chunk, count < sizeof(chunk) ? count : sizeof(chunk), size_t(*ppos));
		if (n <= 0)
			break;
		if (copy_to_user(ubuf, chunk, size_t(n)))
			return done ? done : -EFAULT;
		ubuf += n;
		*ppos += n;
		done += n;
		count -= size_t(n);
	}
	return done;
}

constinit const struct proc_ops atags_proc_ops = {
	.proc_read = atags_proc_read,
	.proc_lseek = default_llseek,
};

} // namespace

extern "C" int init_atags_procfs(void)
{
	unsigned long size = atags_copy_size();
	if (!size) {
		pr_info("No ATAGs?\n");
		return -EINVAL;
	}
	buffer *b = static_cast<buffer *>(kmalloc(sizeof(*b) + size, GFP_KERNEL));
	if (!b) {
		pr_err("Exporting ATAGs: not enough memory\n");
		return -ENOMEM;
	}
	b->size = size;
	memcpy(b->data, atags_copy, size);
	atags_blob = b;
	struct proc_dir_entry *tags_entry = proc_create("atags", 0400, nullptr, &atags_proc_ops);
	if (!tags_entry) {
		pr_err("Exporting ATAGs: not enough memory\n");
		atags_blob = nullptr;
		kfree(b);
		return -ENOMEM;
	}
	proc_set_size(tags_entry, loff_t(size));
	return 0;
}

// On a device-tree boot there is no list: the initcall says so and makes
// no file.
arch_initcall(init_atags_procfs);

// The read side of /proc/atags: bytes of the blob from pos on.
extern "C" ssize_t atags_read(char *buf, size_t count, size_t pos)
{
	if (!atags_blob || pos >= atags_blob->size)
		return 0;
	if (count > atags_blob->size - pos)
		count = atags_blob->size - pos;
	memcpy(buf, atags_blob->data + pos, count);
	return count;
}
