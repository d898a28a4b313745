// Mapping requests as user space states them (mmap2, munmap): protection
// and mapping flags.
#pragma once

#define PROTECT_NONE 0x0
#define PROTECT_READ 0x1
#define PROTECT_WRITE 0x2
#define PROTECT_EXEC 0x4
#define PROTECT_SEM 0x8
#define PROTECT_GROWSDOWN 0x01000000
#define PROTECT_GROWSUP 0x02000000

#define MMAP_SHARED 0x01
#define MMAP_PRIVATE 0x02
#define MMAP_SHARED_VALIDATE 0x03
#define MMAP_TYPE 0x0f
#define MMAP_FIXED 0x10
#define MMAP_ANONYMOUS 0x20
#define MMAP_GROWSDOWN 0x0100
#define MMAP_DENYWRITE 0x0800
#define MMAP_EXECUTABLE 0x1000
#define MMAP_LOCKED 0x2000
#define MMAP_NORESERVE 0x4000
#define MMAP_POPULATE 0x8000
#define MMAP_NONBLOCK 0x10000
#define MMAP_STACK 0x20000
#define MMAP_HUGETLB 0x40000
#define MMAP_SYNC 0x80000
#define MMAP_FIXED_NOREPLACE 0x100000

// What a shared mapping of old kept; a validated one may carry only these
// and the file's own supported flags (bits 26-30 are the huge-page size
// field of the request).
#define MMAP_LEGACY_MASK 0x7c07f933

// mremap flags.
#define REMAP_MAY_MOVE 0x1
#define REMAP_FIXED 0x2
#define REMAP_DONT_UNMAP 0x4

// msync flags.
#define MSYNC_ASYNC 0x1
#define MSYNC_INVALIDATE 0x2
#define MSYNC_SYNC 0x4

// madvise advice.
#define ADVISE_NORMAL 0
#define ADVISE_RANDOM 1
#define ADVISE_SEQUENTIAL 2
#define ADVISE_WILLNEED 3
#define ADVISE_DONTNEED 4
#define ADVISE_FREE 8
#define ADVISE_REMOVE 9
#define ADVISE_DONTFORK 10
#define ADVISE_DOFORK 11
#define ADVISE_DONTDUMP 16
#define ADVISE_DODUMP 17
#define ADVISE_WIPEONFORK 18
#define ADVISE_KEEPONFORK 19
#define ADVISE_COLD 20
#define ADVISE_PAGEOUT 21
