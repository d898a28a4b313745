// Flip buffers on a port of their own (no tty): buffer sizes and kinds as
// characters are inserted, the memory limit, and what the flush work
// hands its client.
#include "ovtest.h"
#include "../../kernel/deferred.h"

#include <ovrin/errno.h>
#include <ovrin/string.h>
#include <ovrin/tty_port.h>

namespace {

struct tty_port port;
unsigned char got[8192];
char got_flags[8192];
size_t got_len;
int calls;
size_t take_at_most;

int client_receive(struct tty_port *, const unsigned char *cp, const char *fp, size_t count)
{
	calls++;
	if (count > take_at_most)
		count = take_at_most;
	memcpy(got + got_len, cp, count);
	if (fp)
		memcpy(got_flags + got_len, fp, count);
	else
		memset(got_flags + got_len, 'n', count); // chars-only: no flag bytes
	got_len += count;
	return int(count);
}

void client_wakeup(struct tty_port *)
{
}

constinit const struct tty_port_client_operations client = {
	.receive_buf = client_receive,
	.write_wakeup = client_wakeup,
};

void fresh_port()
{
	tty_port_init(&port);
	port.client_ops = &client;
	got_len = 0;
	calls = 0;
	take_at_most = ~size_t(0);
}

// Buffers from head to tail: their sizes and whether they carry flags.
int chain(int *sizes, bool *flagged, int max)
{
	int n = 0;
	for (struct tty_buffer *b = port.buf.head; b && n < max; b = b->next) {
		if (!b->size)
			continue;
		sizes[n] = b->size;
		flagged[n] = !(b->flags & TTYB_NORMAL);
		n++;
	}
	return n;
}

} // namespace

OVTEST(tty_buffer, sizes_and_kinds_of_buffers)
{
	fresh_port();
	static unsigned char data[5000];
	for (size_t i = 0; i < sizeof data; i++)
		data[i] = (unsigned char)(i * 7);
	EXPECT_EQ(tty_insert_flip_string(&port, data, 5000), 5000);
	int sizes[4];
	bool flagged[4];
	// Chars-only buffers hold twice their size: 1792 takes 3584, the
	// remaining 1416 round up to 1536.
	ASSERT_EQ(chain(sizes, flagged, 4), 2);
	EXPECT_EQ(sizes[0], 1792);
	EXPECT_EQ(sizes[1], 1536);
	EXPECT_FALSE(flagged[0]);
	EXPECT_FALSE(flagged[1]);
	EXPECT_EQ(atomic_read(&port.buf.mem_used), 1792 + 1536);

	// A flagged byte never joins a chars-only buffer, room or not.
	EXPECT_EQ(tty_insert_flip_char(&port, 'p', TTY_PARITY), 1);
	EXPECT_EQ(tty_insert_flip_char(&port, 'q', TTY_NORMAL), 1);
	ASSERT_EQ(chain(sizes, flagged, 4), 3);
	EXPECT_EQ(sizes[2], 256);
	EXPECT_TRUE(flagged[2]);

	// The work hands everything over in order, flags where there are
	// some, and zeroes what was consumed.
	tty_flip_buffer_push(&port);
	rcu_test::run_workers();
	ASSERT_EQ(got_len, size_t(5002));
	EXPECT_EQ(memcmp(got, data, 5000), 0);
	EXPECT_EQ(got_flags[4999], 'n');
	EXPECT_EQ(got[5000], 'p');
	EXPECT_EQ(got_flags[5000], TTY_PARITY);
	EXPECT_EQ(got_flags[5001], TTY_NORMAL);
	const unsigned char *tail_chars = reinterpret_cast<const unsigned char *>(port.buf.tail + 1);
	EXPECT_EQ(tail_chars[0], 0);
	tty_port_destroy(&port);
	EXPECT_EQ(atomic_read(&port.buf.mem_used), 0);
}

OVTEST(tty_buffer, the_memory_limit)
{
	fresh_port();
	EXPECT_EQ(tty_buffer_set_limit(&port, 255), -EINVAL);
	EXPECT_EQ(tty_buffer_set_limit(&port, 256), 0);
	static unsigned char data[4096];
	static char flags[4096];
	memset(data, 'a', sizeof data);
	memset(flags, TTY_NORMAL, sizeof flags);

	// A 256-character buffer and a flagged one reach the limit; consumed,
	// the first goes on the free list.
	EXPECT_EQ(tty_insert_flip_string(&port, data, 200), 200);
	EXPECT_EQ(tty_insert_flip_char(&port, 'x', TTY_BREAK), 1);
	tty_flip_buffer_push(&port);
	rcu_test::run_workers();
	EXPECT_EQ(got_len, size_t(201));
	// The last allocation allowed passes the limit...
	EXPECT_EQ(tty_insert_flip_string(&port, data, 2000), 2000);
	EXPECT_EQ(tty_buffer_space_avail(&port), 0u);
	// ...after which only the free list serves: a flagged byte gets the
	// recycled buffer, and what does not fit in it is dropped.
	EXPECT_EQ(tty_insert_flip_char(&port, 'z', TTY_FRAME), 1);
	EXPECT_EQ(tty_insert_flip_string_flags(&port, data, flags, 300), 255);
	EXPECT_EQ(tty_insert_flip_string(&port, data, 10), 0);
	EXPECT_EQ(tty_insert_flip_char(&port, 'y', TTY_NORMAL), 0);

	tty_flip_buffer_push(&port);
	rcu_test::run_workers();
	EXPECT_EQ(got_len, size_t(201 + 2000 + 1 + 255));
	tty_port_destroy(&port);
	EXPECT_EQ(atomic_read(&port.buf.mem_used), 0);
}

OVTEST(tty_buffer, a_client_that_takes_nothing_stops_the_work)
{
	fresh_port();
	take_at_most = 3;
	static const unsigned char data[] = "abcdefgh";
	tty_insert_flip_string(&port, data, 8);
	tty_flip_buffer_push(&port);
	rcu_test::run_workers();
	EXPECT_EQ(got_len, size_t(8));
	EXPECT_EQ(calls, 3);

	take_at_most = 0;
	tty_insert_flip_string(&port, data, 8);
	tty_flip_buffer_push(&port);
	rcu_test::run_workers();
	EXPECT_EQ(got_len, size_t(8));
	// Restarted with room, it goes on where it stopped.
	take_at_most = 100;
	tty_buffer_restart_work(&port);
	rcu_test::run_workers();
	EXPECT_EQ(got_len, size_t(16));
	EXPECT_EQ(memcmp(got + 8, data, 8), 0);
	tty_port_destroy(&port);
}
