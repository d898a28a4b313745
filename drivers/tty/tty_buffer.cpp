// Flip buffers: received characters go from a driver's interrupt path into
// the tail buffer of the line's port without sleeping, and a work item
// hands the committed bytes to the port's client (the line discipline) in
// process context.  Small buffers are recycled; a per-port limit keeps a
// stalled reader from using up memory.
#include <ovrin/errno.h>
#include <ovrin/irqflags.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/tty_port.h>

#include "tty_internal.h"

namespace {

unsigned char *char_buf_ptr(struct tty_buffer *b, int ofs)
{
	return reinterpret_cast<unsigned char *>(b + 1) + ofs;
}

char *flag_buf_ptr(struct tty_buffer *b, int ofs)
{
	return reinterpret_cast<char *>(char_buf_ptr(b, ofs) + b->size);
}

void tty_buffer_reset(struct tty_buffer *p, size_t size)
{
	p->used = 0;
	p->size = int(size);
	p->next = nullptr;
	p->commit = 0;
	p->read = 0;
	p->flags = 0;
}

// The producer publishes what it wrote before the consumer may look.
void commit_buffer(struct tty_buffer *b)
{
	barrier();
	WRITE_ONCE(b->commit, b->used);
}

struct tty_buffer *tty_buffer_alloc(struct tty_port *port, size_t size)
{
	struct tty_buffer *p;

	size = (size + TTYB_ALIGN_MASK) & ~size_t(TTYB_ALIGN_MASK);
	if (size <= 256) {
		struct llist_node *free = llist_del_first(&port->buf.free);
		if (free) {
			p = container_of(free, struct tty_buffer, free);
			goto found;
		}
	}
	if (atomic_read(&port->buf.mem_used) > port->buf.mem_limit)
		return nullptr;
	p = static_cast<struct tty_buffer *>(kmalloc(sizeof(struct tty_buffer) + 2 * size, GFP_ATOMIC | __GFP_NOWARN));
	if (!p)
		return nullptr;
found:
	tty_buffer_reset(p, size);
	atomic_add(int(size), &port->buf.mem_used);
	return p;
}

void tty_buffer_free(struct tty_port *port, struct tty_buffer *b)
{
	struct tty_bufhead *buf = &port->buf;
	WARN_ON(atomic_sub_return(b->size, &buf->mem_used) < 0);
	if (b->size > 256)
		kfree(b);
	else if (b->size > 0)
		llist_add(&b->free, &buf->free);
}

int tty_port_receive(struct tty_port *port, const unsigned char *p, const char *f, int count)
{
	int n = port->client_ops->receive_buf(port, p, f, size_t(count));
	if (n > 0)
		memset(const_cast<unsigned char *>(p), 0, size_t(n));
	return n;
}

void flush_to_ldisc(struct work_struct *work)
{
	struct tty_port *port = container_of(work, struct tty_port, buf.work);
	struct tty_bufhead *buf = &port->buf;

	mutex_lock(&buf->lock);
	for (;;) {
		// An exclusive user or a flush waits: this run steps aside.
		if (atomic_read(&buf->priority))
			break;
		struct tty_buffer *head = buf->head;
		struct tty_buffer *next = READ_ONCE(head->next);
		int count = READ_ONCE(head->commit) - head->read;
		barrier();
		if (!count) {
			if (!next)
				break;
			buf->head = next;
			tty_buffer_free(port, head);
			continue;
		}
		const char *f = (head->flags & TTYB_NORMAL) ? nullptr : flag_buf_ptr(head, head->read);
		count = tty_port_receive(port, char_buf_ptr(head, head->read), f, count);
		if (!count)
			break;
		head->read += count;
		cond_resched();
	}
	mutex_unlock(&buf->lock);
}

int tty_insert(struct tty_port *port, const unsigned char *chars, const char *flags, char fixed, size_t size,
	       int req_flags)
{
	int copied = 0;
	do {
		size_t goal = size - size_t(copied) > TTY_BUFFER_PAGE ? TTY_BUFFER_PAGE : size - size_t(copied);
		int space = __tty_buffer_request_room(port, goal, req_flags);
		struct tty_buffer *tb = port->buf.tail;
		if (!space)
			break;
		memcpy(char_buf_ptr(tb, tb->used), chars, size_t(space));
		if (~tb->flags & TTYB_NORMAL) {
			if (flags)
				memcpy(flag_buf_ptr(tb, tb->used), flags, size_t(space));
			else
				memset(flag_buf_ptr(tb, tb->used), fixed, size_t(space));
		}
		tb->used += space;
		copied += space;
		chars += space;
		if (flags)
			flags += space;
	} while (size_t(copied) < size);
	return copied;
}

} // namespace

extern "C" {

void tty_buffer_init(struct tty_port *port)
{
	struct tty_bufhead *buf = &port->buf;
	mutex_init(&buf->lock);
	tty_buffer_reset(&buf->sentinel, 0);
	buf->head = &buf->sentinel;
	buf->tail = &buf->sentinel;
	init_llist_head(&buf->free);
	atomic_set(&buf->mem_used, 0);
	atomic_set(&buf->priority, 0);
	INIT_WORK(&buf->work, flush_to_ldisc);
	buf->mem_limit = TTYB_DEFAULT_MEM_LIMIT;
}

int tty_buffer_set_limit(struct tty_port *port, int limit)
{
	if (limit < TTYB_MEM_LIMIT_MIN)
		return -EINVAL;
	port->buf.mem_limit = limit;
	return 0;
}

unsigned int tty_buffer_space_avail(struct tty_port *port)
{
	int space = port->buf.mem_limit - atomic_read(&port->buf.mem_used);
	return space > 0 ? unsigned(space) : 0;
}

void tty_buffer_lock_exclusive(struct tty_port *port)
{
	atomic_inc(&port->buf.priority);
	mutex_lock(&port->buf.lock);
}

void tty_buffer_unlock_exclusive(struct tty_port *port)
{
	struct tty_bufhead *buf = &port->buf;
	bool restart = buf->head->commit != buf->head->read;
	atomic_dec(&buf->priority);
	mutex_unlock(&buf->lock);
	if (restart)
		queue_work(system_unbound_wq, &buf->work);
}

void tty_buffer_free_all(struct tty_port *port)
{
	struct tty_bufhead *buf = &port->buf;
	struct tty_buffer *p;
	int freed = 0;

	while ((p = buf->head) != nullptr) {
		buf->head = p->next;
		freed += p->size;
		if (p->size > 0)
			kfree(p);
	}
	struct llist_node *llist = llist_del_all(&buf->free);
	while (llist) {
		p = container_of(llist, struct tty_buffer, free);
		llist = llist->next;
		kfree(p);
	}
	tty_buffer_reset(&buf->sentinel, 0);
	buf->head = &buf->sentinel;
	buf->tail = &buf->sentinel;
	int still_used = atomic_xchg(&buf->mem_used, 0);
	WARN(still_used != freed, "we still have not freed %d bytes!", still_used - freed);
}

void tty_buffer_restart_work(struct tty_port *port)
{
	queue_work(system_unbound_wq, &port->buf.work);
}

bool tty_buffer_cancel_work(struct tty_port *port)
{
	return cancel_work_sync(&port->buf.work);
}

void tty_buffer_flush_work(struct tty_port *port)
{
	flush_work(&port->buf.work);
}

void tty_buffer_set_lock_subclass(struct tty_port *)
{
}

int __tty_buffer_request_room(struct tty_port *port, size_t size, int flags)
{
	struct tty_bufhead *buf = &port->buf;
	struct tty_buffer *b = buf->tail, *n;
	size_t left = (b->flags & TTYB_NORMAL) ? size_t(2 * b->size - b->used) : size_t(b->size - b->used);
	// A flagged character never goes into a chars-only buffer.
	bool change = (b->flags & TTYB_NORMAL) && (~flags & TTYB_NORMAL);

	if (!change && left >= size)
		return int(size);
	n = tty_buffer_alloc(port, size);
	if (!n)
		return change ? 0 : int(left);
	n->flags = flags;
	buf->tail = n;
	commit_buffer(b);
	barrier();
	WRITE_ONCE(b->next, n);
	return int(size);
}

int tty_buffer_request_room(struct tty_port *port, size_t size)
{
	return __tty_buffer_request_room(port, size, 0);
}

int tty_insert_flip_string_fixed_flag(struct tty_port *port, const unsigned char *chars, char flag, size_t size)
{
	return tty_insert(port, chars, nullptr, flag, size, flag == TTY_NORMAL ? TTYB_NORMAL : 0);
}

int tty_insert_flip_string_flags(struct tty_port *port, const unsigned char *chars, const char *flags, size_t size)
{
	return tty_insert(port, chars, flags, 0, size, 0);
}

int __tty_insert_flip_char(struct tty_port *port, unsigned char ch, char flag)
{
	int flags = flag == TTY_NORMAL ? TTYB_NORMAL : 0;
	if (!__tty_buffer_request_room(port, 1, flags))
		return 0;
	struct tty_buffer *tb = port->buf.tail;
	if (~tb->flags & TTYB_NORMAL)
		*flag_buf_ptr(tb, tb->used) = flag;
	*char_buf_ptr(tb, tb->used++) = ch;
	return 1;
}

int tty_prepare_flip_string(struct tty_port *port, unsigned char **chars, size_t size)
{
	int space = __tty_buffer_request_room(port, size, TTYB_NORMAL);
	if (space) {
		struct tty_buffer *tb = port->buf.tail;
		*chars = char_buf_ptr(tb, tb->used);
		if (~tb->flags & TTYB_NORMAL)
			memset(flag_buf_ptr(tb, tb->used), TTY_NORMAL, size_t(space));
		tb->used += space;
	}
	return space;
}

void tty_flip_buffer_push(struct tty_port *port)
{
	commit_buffer(port->buf.tail);
	queue_work(system_unbound_wq, &port->buf.work);
}

int tty_insert_flip_string_and_push_buffer(struct tty_port *port, const unsigned char *chars, size_t size)
{
	int size_out;
	{
		ovrin::irq_save_guard g;
		size_out = tty_insert_flip_string(port, chars, size);
		if (size_out)
			commit_buffer(port->buf.tail);
	}
	queue_work(system_unbound_wq, &port->buf.work);
	return size_out;
}

int tty_ldisc_receive_buf(struct tty_ldisc *ld, const unsigned char *p, const char *f, int count)
{
	if (ld->ops->receive_buf2)
		return ld->ops->receive_buf2(ld->tty, p, f, count);
	if (ld->tty->receive_room < unsigned(count))
		count = int(ld->tty->receive_room);
	if (count && ld->ops->receive_buf)
		ld->ops->receive_buf(ld->tty, p, f, count);
	return count;
}

void tty_buffer_flush(struct tty_struct *tty, struct tty_ldisc *ld)
{
	struct tty_port *port = tty->port;
	struct tty_bufhead *buf = &port->buf;
	struct tty_buffer *next;

	atomic_inc(&buf->priority);
	mutex_lock(&buf->lock);
	while ((next = buf->head->next) != nullptr) {
		tty_buffer_free(port, buf->head);
		buf->head = next;
	}
	buf->head->read = buf->head->commit;
	if (ld && ld->ops->flush_buffer)
		ld->ops->flush_buffer(tty);
	atomic_dec(&buf->priority);
	mutex_unlock(&buf->lock);
}

} // extern "C"
