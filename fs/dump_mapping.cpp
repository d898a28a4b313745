// What a page dump says of the page's address space: its operations, and
// the inode and one name of the file it caches.  The descriptor being
// dumped may be corrupt, so every pointer is followed with fault-tolerant
// reads and the first that cannot be read ends the line.
#include <ovrin/dcache.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/compiler.h>
#include <ovrin/printk.h>
#include <ovrin/uaccess.h>

extern "C" void dump_mapping(const struct address_space *mapping)
{
	struct inode *host;
	const struct address_space_operations *a_ops;
	if (copy_from_kernel_nofault(&host, &mapping->host, sizeof(host)) ||
	    copy_from_kernel_nofault(&a_ops, &mapping->a_ops, sizeof(a_ops))) {
		pr_warn("failed to read mapping contents, not a valid kernel address?\n");
		return;
	}
	const void *aops = a_ops;
	if (!host) {
		pr_warn("aops:%ps\n", aops);
		return;
	}
	struct hlist_node *dentry_first;
	unsigned long ino;
	if (copy_from_kernel_nofault(&dentry_first, &host->i_dentry.first, sizeof(dentry_first)) ||
	    copy_from_kernel_nofault(&ino, &host->i_ino, sizeof(ino))) {
		pr_warn("aops:%ps with invalid host inode %px\n", aops, static_cast<void *>(host));
		return;
	}
	if (!dentry_first) {
		pr_warn("aops:%ps ino:%lx\n", aops, ino);
		return;
	}
	const struct dentry *dentry_ptr = container_of(dentry_first, struct dentry, d_u.d_alias);
	struct dentry dentry;
	if (copy_from_kernel_nofault(&dentry, dentry_ptr, sizeof(dentry))) {
		pr_warn("aops:%ps ino:%lx with invalid dentry %px\n", aops, ino, static_cast<const void *>(dentry_ptr));
		return;
	}
	// The copy's name still points into the live dentry (or its external
	// name), which a page that reached here should not have lost.
	pr_warn("aops:%ps ino:%lx dentry name:\"%pd\"\n", aops, ino, &dentry);
}
