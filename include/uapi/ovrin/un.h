/* Addresses of the UNIX family: a file-system path, or (first byte 0) an
 * abstract name of the network namespace, in up to 108 bytes. */
#pragma once

#include "socket.h"

#define UNIX_PATH_MAX 108

struct sockaddr_un {
	__kernel_sa_family_t sun_family;
	char sun_path[UNIX_PATH_MAX];
};

__uapi_check(sizeof(struct sockaddr_un) == 110, "sockaddr_un");
