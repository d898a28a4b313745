// epoll as the rest of the system meets it: the release of a watched file
// drops its watches, and the control engine io_uring will call.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/fs.h>
#include <ovrin/list.h>

struct epoll_event;

// The epoll input flags (exclusive, wake-up, one-shot, edge-triggered): a
// watch with no event bit outside them is disabled.
#define EP_PRIVATE_MASK 0xf0000000U
// A wake-up key bit: the wake-up comes from an io_uring completion, and
// an enclosing instance passes it on.
#define POLLMASK_URING_WAKE 0x08000000U
// The most records one epoll_wait returns.
#define EP_MAX_EVENTS 134217727
// Watches one user may hold, and the memory one watch is counted as.
#define EP_ITEM_COST 116

__BEGIN_DECLS
// Drops every watch on a file whose last reference is going.
void eventpoll_release_file(struct file *file);
// Adds, changes or removes a watch (op 1, 2, 3): 0 or -errno.  With
// nonblock every mutex is only tried and a busy one gives -EAGAIN.
int do_epoll_ctl(int epfd, int op, int fd, struct epoll_event *epds, bool nonblock);
extern long max_user_watches;
__END_DECLS

// The file-release hook: most files were never watched.
inline void eventpoll_release(struct file *file)
{
	if (likely(list_empty(&file->f_ep_links)))
		return;
	eventpoll_release_file(file);
}
