// Relay channels: a stream of records from kernel code to user space
// through a buffer of equal sub-buffers per CPU.  Writers reserve space in
// the current sub-buffer and switch to the next one when a record does not
// fit; readers take whole or partial sub-buffers through the buffer's file
// (read, poll, mmap, splice), which the channel's user creates.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/irq_work.h>
#include <ovrin/irqflags.h>
#include <ovrin/kref.h>
#include <ovrin/list.h>
#include <ovrin/percpu.h>
#include <ovrin/string.h>
#include <ovrin/types.h>
#include <ovrin/wait.h>

struct dentry;
struct file;
struct file_operations;
struct page;

#define RELAYFS_CHANNEL_VERSION 7
// The most sub-buffers a buffer may have.
#define RELAY_MAX_SUBBUFS (1u << 20)
#define RELAY_NAME_MAX 255

// One CPU's buffer.  Writers of its CPU own data and offset and the switch
// path; readers serialise on the file's inode lock.
struct rchan_buf {
	void *start;
	void *data;
	// Write offset in the current sub-buffer; subbuf_size + 1: no
	// sub-buffer to write to, records are dropped.
	size_t offset;
	size_t subbufs_produced;
	size_t subbufs_consumed;
	struct rchan *chan;
	wait_queue_head_t read_wait;
	struct irq_work wakeup_work;
	struct dentry *dentry;
	struct kref kref;
	struct page **page_array;
	unsigned int page_count;
	unsigned int finalized;
	// Unused bytes at the end of each sub-buffer.
	size_t *padding;
	size_t prev_padding;
	size_t bytes_consumed;
	// Bytes produced before the buffer had its file.
	size_t early_bytes;
	unsigned int cpu;
};

struct rchan_callbacks {
	// Non-zero accepts the switch to subbuf.
	int (*subbuf_start)(struct rchan_buf *buf, void *subbuf, void *prev_subbuf, size_t prev_padding);
	void (*buf_mapped)(struct rchan_buf *buf, struct file *filp);
	void (*buf_unmapped)(struct rchan_buf *buf, struct file *filp);
	// The buffer's file, or null; a callback that serves all CPUs from
	// one buffer sets *is_global.
	struct dentry *(*create_buf_file)(const char *filename, struct dentry *parent, umode_t mode,
					  struct rchan_buf *buf, int *is_global);
	int (*remove_buf_file)(struct dentry *dentry);
};

// Channel-wide fields are changed under relay_channels_mutex.
struct rchan {
	u32 version;
	size_t subbuf_size;
	size_t n_subbufs;
	size_t alloc_size;
	// The callbacks in use: the user's, missing ones completed.
	const struct rchan_callbacks *cb;
	struct rchan_callbacks callbacks;
	struct kref kref;
	void *private_data;
	size_t last_toobig;
	struct rchan_buf *__percpu *buf;
	int is_global;
	struct list_head list;
	struct dentry *parent;
	int has_base_filename;
	char base_filename[RELAY_NAME_MAX + 1];
};

__BEGIN_DECLS
extern const struct file_operations relay_file_operations;

struct rchan *relay_open(const char *base_filename, struct dentry *parent, size_t subbuf_size, size_t n_subbufs,
			 const struct rchan_callbacks *cb, void *private_data);
int relay_late_setup_files(struct rchan *chan, const char *base_filename, struct dentry *parent);
void relay_close(struct rchan *chan);
void relay_flush(struct rchan *chan);
void relay_reset(struct rchan *chan);
void relay_subbufs_consumed(struct rchan *chan, unsigned int cpu, size_t consumed);
int relay_buf_full(struct rchan_buf *buf);
// The length a record of length bytes may take in the new sub-buffer,
// 0 when it is dropped.
size_t relay_switch_subbuf(struct rchan_buf *buf, size_t length);
int relay_prepare_cpu(unsigned int cpu);
__END_DECLS

// Writes a record to this CPU's buffer (the only one: the build is
// uniprocessor); the caller keeps interrupts off.
inline void __relay_write(struct rchan *chan, const void *data, size_t length)
{
	struct rchan_buf *buf = *per_cpu_ptr(chan->buf, 0);
	if (unlikely(buf->offset + length > chan->subbuf_size))
		length = relay_switch_subbuf(buf, length);
	memcpy(static_cast<char *>(buf->data) + buf->offset, data, length);
	buf->offset += length;
}

inline void relay_write(struct rchan *chan, const void *data, size_t length)
{
	unsigned long flags;
	local_irq_save(flags);
	__relay_write(chan, data, length);
	local_irq_restore(flags);
}

// Room for a record of length bytes in this CPU's buffer, or null when
// it is dropped; the caller keeps interrupts off until it is filled.
inline void *relay_reserve(struct rchan *chan, size_t length)
{
	struct rchan_buf *buf = *per_cpu_ptr(chan->buf, 0);
	if (unlikely(buf->offset + length > chan->subbuf_size)) {
		length = relay_switch_subbuf(buf, length);
		if (!length)
			return nullptr;
	}
	void *reserved = static_cast<char *>(buf->data) + buf->offset;
	buf->offset += length;
	return reserved;
}

// For a subbuf_start callback: keeps the first length bytes of the new
// sub-buffer for a header of its own.
inline void subbuf_start_reserve(struct rchan_buf *buf, size_t length)
{
	buf->offset = length;
}
