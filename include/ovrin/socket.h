// Sockets, as far as packet buffers meet them: the message header of a
// send or receive call.
#pragma once

#include <ovrin/types.h>
#include <ovrin/uio.h>

struct kiocb;

struct msghdr {
	void *msg_name;
	int msg_namelen;
	// The data, as the call passed it.
	struct iov_iter msg_iter;
	void *msg_control;
	size_t msg_controllen;
	unsigned int msg_flags;
	struct kiocb *msg_iocb;
};
