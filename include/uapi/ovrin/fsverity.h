/* fs-verity: the argument of enabling, the measurement record and the
 * hash algorithm numbers, and the stored descriptor and signed digest
 * (little-endian) a verity file carries. */
#pragma once

#include "ioctl.h"
#include "types.h"

#define FS_VERITY_HASH_ALG_SHA256 1
#define FS_VERITY_HASH_ALG_SHA512 2

/* Enabling (128 bytes). */
struct fsverity_enable_arg {
	__u32 version;
	__u32 hash_algorithm;
	__u32 block_size;
	__u32 salt_size;
	__u64 salt_ptr;
	__u32 sig_size;
	__u32 __reserved1;
	__u64 sig_ptr;
	__u64 __reserved2[11];
};

/* The measurement: digest_size is the caller's buffer size on the way in
 * and the digest's on the way out. */
struct fsverity_digest {
	__u16 digest_algorithm;
	__u16 digest_size;
	__u8 digest[];
};

/* The descriptor as stored beside the file (256 bytes, then sig_size
 * bytes of detached PKCS#7 signature). */
struct fsverity_descriptor {
	__u8 version;
	__u8 hash_algorithm;
	__u8 log_blocksize;
	__u8 salt_size;
	__u32 sig_size;	 /* little-endian */
	__u64 data_size; /* little-endian */
	__u8 root_hash[64];
	__u8 salt[32];
	__u8 __reserved[144];
	__u8 signature[];
};

/* What a file signature signs. */
struct fsverity_signed_digest {
	char magic[8];		/* "FSVerity" */
	__u16 digest_algorithm; /* little-endian */
	__u16 digest_size;	/* little-endian */
	__u8 digest[];
};

#define FS_IOC_ENABLE_VERITY _IOW('f', 133, struct fsverity_enable_arg)
#define FS_IOC_MEASURE_VERITY _IOWR('f', 134, struct fsverity_digest)

__uapi_check(sizeof(struct fsverity_enable_arg) == 128, "enable argument");
__uapi_check(sizeof(struct fsverity_descriptor) == 256, "descriptor");
__uapi_check(sizeof(struct fsverity_digest) == 4, "measurement header");
__uapi_check(sizeof(struct fsverity_signed_digest) == 12, "signed digest header");
