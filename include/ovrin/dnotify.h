// Directory notification: the FCNTL_NOTIFY command of file control.
#pragma once

#include <ovrin/compiler.h>

struct file;

__BEGIN_DECLS
// Watches the directory open as filp for the events in arg, signalling
// the file's owner; 0 or a negative errno.
int fcntl_dirnotify(int fd, struct file *filp, unsigned long arg);
// The request the descriptor table id made on the directory open as filp
// goes (every close of a file but a path-only one).
void dnotify_flush(struct file *filp, void *id);
__END_DECLS
