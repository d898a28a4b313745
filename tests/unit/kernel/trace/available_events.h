// The list of every event: tracefs has it for the top array alone, at its
// root, which the unit image never makes; the tests make one for their
// own instance (which they hold while it is open) in its directory, and
// read it whole.
#pragma once

#include "../../fs/debugfs_fixture.h"
#include "ovtest.h"

#include "kernel/trace/trace_events_internal.h"

#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/fs.h>
#include <ovrin/sprintf.h>
#include <ovrin/trace.h>
#include <ovrin/tracefs.h>

namespace eventlist {

// The list's path from the mount's root, made on first use.
inline const char *path(struct trace_array *tr, struct dentry *dir)
{
	static char buf[128];
	snprintf(buf, sizeof buf, "%s/available_events", tr->name);
	struct qstr name = QSTR_INIT("available_events", 16);
	struct dentry *made = d_hash_and_lookup(dir, &name);
	if (made && !IS_ERR(made))
		dput(made);
	else
		tracefs_create_file("available_events", 0444, dir, tr, &available_events_fops);
	return buf;
}

// The list's text (terminated) or the error.
inline long read(const debugfstest::mount &m, struct trace_array *tr, struct dentry *dir, char *buf, size_t size)
{
	struct file *f = m.open(path(tr, dir));
	if (IS_ERR(f))
		return PTR_ERR(f);
	loff_t pos = 0;
	long n = 0, r;
	while (size_t(n) < size - 1 && (r = vfs_read(f, ovtest_user(buf + n), size - 1 - size_t(n), &pos)) > 0)
		n += r;
	buf[n] = 0;
	debugfstest::mount::close(f);
	return n;
}

} // namespace eventlist
