// Event counters: a file holding one 64-bit counter that writers add to
// and readers take, readable while it is above zero.  The system signals
// completions through it (asynchronous I/O) with eventfd_signal.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>

struct eventfd_ctx;
struct file;
struct wait_queue_entry;

// Creation flags: the open-file values they mirror.
#define EFD_FLAG_SEMAPHORE 0x1
#define EFD_FLAG_NONBLOCK 0x800
#define EFD_FLAG_CLOEXEC 0x80000
#define EFD_FLAGS_ALL (EFD_FLAG_SEMAPHORE | EFD_FLAG_NONBLOCK | EFD_FLAG_CLOEXEC)

// The counter's ceiling: writes never reach it; a saturating signal does,
// and poll then reports an error.
#define EFD_COUNT_MAX (~0ULL)

__BEGIN_DECLS
// Non-zero while a signal operation runs: a wake-up callback that would
// signal again from inside one must defer its signal instead.
extern int eventfd_wake_count;

// Adds n (saturating) and wakes the readers; the amount added, 0 when
// refused because a signal is already running further up the call chain.
u64 eventfd_signal(struct eventfd_ctx *ctx, u64 n);
u64 eventfd_signal_mask(struct eventfd_ctx *ctx, u64 n, unsigned int mask);
// The context of an eventfd descriptor or file, with a reference:
// -EBADF for a closed descriptor, -EINVAL for another kind of file.
struct eventfd_ctx *eventfd_ctx_fdget(int fd);
struct eventfd_ctx *eventfd_ctx_fileget(struct file *file);
struct file *eventfd_fget(int fd);
void eventfd_ctx_put(struct eventfd_ctx *ctx);
// With the queue lock held: takes the counter as a read does.
void eventfd_ctx_do_read(struct eventfd_ctx *ctx, u64 *cnt);
// Takes the counter and unhooks wait; -EAGAIN when there was nothing.
int eventfd_ctx_remove_wait_queue(struct eventfd_ctx *ctx, struct wait_queue_entry *wait, u64 *cnt);
__END_DECLS

inline bool eventfd_signal_allowed(void)
{
	return !eventfd_wake_count;
}
