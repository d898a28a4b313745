// Security benchmarks: a capability check that is granted, the hooks one
// open and close of a file go through (the walk's permission check of
// two components, the file's blob, the open check, the release), and one
// audit record formatted and queued.
#include "bench.h"

#include <ovrin/audit.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/fs.h>
#include <ovrin/security.h>
#include <ovrin/string.h>

#include "kernel/audit_internal.h"

namespace {

constexpr unsigned rounds = 500;

} // namespace

OVTEST(bench, capable_granted)
{
	int granted = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		granted += capable(CAP_SYS_ADMIN);
	ovbench_stop("security.capable_granted", rounds, "check");
	ovbench_keep(granted);
}

OVTEST(bench, security_hooks_of_open_and_close)
{
	static struct inode dir, inode;
	static struct dentry dentry;
	static struct file file;
	dentry.d_inode = &inode;
	file.f_path.dentry = &dentry;
	file.f_mode = FMODE_READ | FMODE_NONOTIFY;
	int r = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		r |= security_inode_permission(&dir, MAY_EXEC);
		r |= security_inode_permission(&inode, MAY_READ);
		r |= security_file_alloc(&file);
		r |= security_file_open(&file);
		security_file_free(&file);
	}
	ovbench_stop("security.open_close_hooks", rounds, "open+close");
	ovbench_keep(r);
}

OVTEST(bench, audit_record_formatted_and_queued)
{
	audit_records_init();
	int initialized = audit_initialized;
	u32 limit = audit_backlog_limit;
	audit_initialized = 1;
	audit_backlog_limit = 0;
	constexpr unsigned records = 100;
	ovbench_start();
	for (unsigned i = 0; i < records; i++) {
		struct audit_buffer *ab = audit_log_start(nullptr, GFP_KERNEL, AUDIT_REC_QFX);
		audit_log_format(ab, " pid=%d comm=", 1);
		audit_log_untrustedstring(ab, "bench");
		audit_log_format(ab, " capability=%d ", 21);
		audit_log_end(ab);
	}
	ovbench_stop("audit.record_formatted_and_queued", records, "record");
	while (struct audit_msg *m = audit_queue_take())
		audit_msg_free(m);
	audit_backlog_limit = limit;
	audit_initialized = initialized;
}
