/* The records getdents and getdents64 fill, and their file-type codes. */
#pragma once

#define DT_UNKNOWN 0
#define DT_FIFO 1
#define DT_CHR 2
#define DT_DIR 4
#define DT_BLK 6
#define DT_REG 8
#define DT_LNK 10
#define DT_SOCK 12
#define DT_WHT 14

#ifndef __ASSEMBLY__
#include "types.h"

/* d_reclen bytes long, the name NUL-terminated and the record padded to 8. */
struct dirent64 {
	__u64 d_ino;
	__s64 d_off;
	unsigned short d_reclen;
	unsigned char d_type;
	char d_name[];
};

__uapi_check(__uapi_offset(struct dirent64, d_name) == 19, "dirent64 name offset");

/* The 32-bit record of getdents: d_reclen bytes long, padded to 4, the
 * name NUL-terminated and the entry's type code in the record's last byte. */
struct ovrin_dirent {
	unsigned long d_ino;
	unsigned long d_off;
	unsigned short d_reclen;
	char d_name[];
};

__uapi_check(__uapi_offset(struct ovrin_dirent, d_reclen) == 8 && __uapi_offset(struct ovrin_dirent, d_name) == 10,
	     "ovrin_dirent layout");
#endif
