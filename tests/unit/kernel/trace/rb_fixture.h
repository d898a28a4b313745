// A ring buffer on a clock the test sets, freed when the case ends.
#pragma once

#include <ovrin/ring_buffer.h>
#include <ovrin/string.h>

#include "../../../../kernel/trace/ring_buffer_internal.h"

namespace rbtest {

inline constinit u64 fake_ns;

inline u64 fake_clock(void)
{
	return fake_ns;
}

struct rb_fixture {
	struct trace_buffer *b;

	rb_fixture(unsigned long size, unsigned flags) : b(ring_buffer_alloc(size, flags))
	{
		fake_ns = 1000;
		if (b)
			ring_buffer_set_clock(b, fake_clock);
	}
	~rb_fixture()
	{
		if (b)
			ring_buffer_free(b);
	}
	rb_fixture(const rb_fixture &) = delete;
	rb_fixture &operator=(const rb_fixture &) = delete;

	struct ring_buffer_per_cpu *cpu() const { return b->buffers[0]; }

	// An event whose payload starts with id, padded to len bytes.
	int write_id(u32 id, unsigned long len = 4)
	{
		static u8 data[BUF_MAX_DATA_SIZE];
		memset(data, 0, len);
		memcpy(data, &id, sizeof id);
		return ring_buffer_write(b, len, data);
	}
};

// The pages of the ring, counted by walking it.
inline unsigned long ring_pages(struct ring_buffer_per_cpu *cpu)
{
	unsigned long n = 1;
	for (struct list_head *p = rb_list_head(cpu->pages->next); p != cpu->pages; p = rb_list_head(p->next))
		n++;
	return n;
}

} // namespace rbtest
