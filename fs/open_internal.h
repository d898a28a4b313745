// What opening by name and the open calls share inside the file layer:
// the request as the walk needs it, built from the caller's flags.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct file;
struct filename;
struct open_how;
struct path;

struct open_flags {
	int open_flag;
	umode_t mode;
	int acc_mode;
	int intent;
	int lookup_flags;
};

__BEGIN_DECLS
// The classic calls' request: invalid bits dropped, the mode kept only
// for creating requests.
struct open_how build_open_how(int flags, umode_t mode);
// 0, -EINVAL or -EAGAIN.
int build_open_flags(const struct open_how *how, struct open_flags *op);
struct file *do_filp_open(int dfd, struct filename *pathname, const struct open_flags *op);
struct file *do_file_open_root(const struct path *root, const char *name, const struct open_flags *op);
__END_DECLS
