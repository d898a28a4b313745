// What tmpfs's mount side shares with its option parser
// (shmem_options.cpp): the record one mount or remount request fills in,
// which of its fields the request set, and the parser's entry points.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/cred.h>
#include <ovrin/fs_context.h>
#include <ovrin/types.h>

// The options of one mount or remount request.
struct shmem_options {
	u64 blocks;
	u64 inodes;
	kuid_t uid;
	kgid_t gid;
	umode_t mode;
	bool full_inums;
	int huge;
	int seen;
};
constexpr int SHMEM_SEEN_BLOCKS = 1;
constexpr int SHMEM_SEEN_INODES = 2;
constexpr int SHMEM_SEEN_HUGE = 4;
constexpr int SHMEM_SEEN_INUMS = 8;

__BEGIN_DECLS
extern const struct fs_parameter_spec shmem_fs_parameters[];
// One "key=value" of a mount request into the request's shmem_options.
int shmem_parse_one(struct fs_context *fc, struct fs_parameter *param);
// A whole option string, as the old mount call passes it.
int shmem_parse_options(struct fs_context *fc, void *data);
__END_DECLS
