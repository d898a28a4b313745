// The records of the select and poll calls as user space lays them out
// (little-endian, 32-bit pointers).
#pragma once

#include <ovrin/types.h>
#include <ovrin/user_ptr.h>

struct pollfd {
	int fd;
	short events;
	short revents;
};
static_assert(sizeof(struct pollfd) == 8, "pollfd");
static_assert(__builtin_offsetof(struct pollfd, revents) == 6, "pollfd layout");

// pselect6's sixth argument: the signal mask's address and size.
struct sigset_argpack {
	user_ptr<const void> p;
	size_t size;
};
static_assert(sizeof(struct sigset_argpack) == 8, "sigset_argpack");
static_assert(__builtin_offsetof(struct sigset_argpack, size) == 4, "sigset_argpack layout");
