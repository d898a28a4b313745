// The virtual console framework on a backend of the test's own: console
// text with a carriage return before each newline, the console slots
// (claimed twice, indices past the sixteen), output held while the backend
// is busy and pushed by a poll, a hung-up terminal refusing writes, and
// the console's 0x0F SysRq escape.
#include "tty_fixture.h"

#include <ovrin/console.h>
#include <ovrin/hvc_console.h>
#include <ovrin/tty_driver.h>

namespace {

struct backend {
	char out[256];
	int out_len;
	int put_answer; // > 0: take everything; otherwise returned as is
	const char *in;
	int in_len;

	const char *output()
	{
		out[out_len] = '\0';
		return out;
	}
};
backend be;

int be_put(u32, const char *buf, int count)
{
	if (be.put_answer <= 0)
		return be.put_answer;
	for (int i = 0; i < count && be.out_len + 1 < int(sizeof be.out); i++)
		be.out[be.out_len++] = buf[i];
	return count;
}

int be_get(u32, char *buf, int count)
{
	int n = be.in_len < count ? be.in_len : count;
	memcpy(buf, be.in, size_t(n));
	be.in += n;
	be.in_len -= n;
	return n;
}

constexpr struct hv_ops be_ops = {
	.get_chars = be_get,
	.put_chars = be_put,
};

// Another backend, so that slots claimed for it are not taken by be_ops.
constexpr struct hv_ops other_ops = {
	.get_chars = be_get,
	.put_chars = be_put,
};

void reset_backend()
{
	be = {};
	be.put_answer = 1;
}

// The terminal's tty, opened from inside the kernel as a console user would.
struct opened {
	struct tty_struct *tty = nullptr;
	struct tty_driver *drv = nullptr;
	int index;
	bool hung = false;
	explicit opened(struct hvc_struct *hp) : index(hp->index)
	{
		struct console co = hvc_console;
		co.index = short(hp->index);
		int idx;
		drv = hvc_console.device(&co, &idx);
		if (!drv)
			return;
		struct tty_struct *t = tty_init_dev(drv, idx);
		if (IS_ERR(t))
			return;
		if (drv->ops->open(t, nullptr)) {
			tty_unlock(t);
			tty_release_struct(t, idx);
			return;
		}
		tty_unlock(t);
		tty = t;
	}
	~opened()
	{
		if (!tty)
			return;
		// A hung-up terminal's files skip the driver's close.
		tty_lock(tty);
		if (!hung)
			drv->ops->close(tty, nullptr);
		tty_unlock(tty);
		tty_release_struct(tty, index);
	}
};

} // namespace

OVTEST(hvc, console_text_gets_carriage_returns)
{
	tty_fixture::setup();
	reset_backend();
	struct hvc_struct *hp = hvc_alloc(40, 0, &be_ops, 16);
	ASSERT_TRUE(!IS_ERR(hp));
	ASSERT_TRUE(hp->index < MAX_NR_HVC_CONSOLES);
	struct console co = hvc_console;
	co.index = short(hp->index);
	hvc_console.write(&co, "a\nb\r\n", 5);
	// A newline after a carriage return gets its own one all the same.
	EXPECT_STREQ(be.output(), "a\r\nb\r\r\n");
	// More than one chunk of 16.
	be.out_len = 0;
	hvc_console.write(&co, "0123456789\n0123456789\n", 22);
	EXPECT_STREQ(be.output(), "0123456789\r\n0123456789\r\n");
	hvc_remove(hp);
	// A free slot prints nothing.
	be.out_len = 0;
	hvc_console.write(&co, "x\n", 2);
	EXPECT_STREQ(be.output(), "");
}

OVTEST(hvc, console_slots_and_indices_past_them)
{
	tty_fixture::setup();
	reset_backend();
	// The first terminal makes the driver, so that slots can be claimed.
	struct hvc_struct *first = hvc_alloc(41, 0, &be_ops, 16);
	ASSERT_TRUE(!IS_ERR(first));
	int taken = first->index;
	for (int i = 0; i < MAX_NR_HVC_CONSOLES; i++) {
		if (i != taken)
			EXPECT_EQ(hvc_instantiate(u32(200 + i), i, &other_ops), 0);
	}
	// Claimed twice, or out of range: refused.
	EXPECT_EQ(hvc_instantiate(300, taken, &other_ops), -1);
	EXPECT_EQ(hvc_instantiate(300, (taken + 1) % MAX_NR_HVC_CONSOLES, &other_ops), -1);
	EXPECT_EQ(hvc_instantiate(300, MAX_NR_HVC_CONSOLES, &other_ops), -1);
	EXPECT_EQ(hvc_instantiate(300, -1, &other_ops), -1);

	// Every slot used: the next terminals are numbered on from 16.
	struct hvc_struct *a = hvc_alloc(500, 0, &be_ops, 16);
	struct hvc_struct *b = hvc_alloc(501, 0, &be_ops, 16);
	ASSERT_TRUE(!IS_ERR(a) && !IS_ERR(b));
	EXPECT_EQ(b->index, a->index + 1);
	EXPECT_GE(a->index, MAX_NR_HVC_CONSOLES);
	// A terminal of an instantiated channel takes its slot.
	struct hvc_struct *slots[MAX_NR_HVC_CONSOLES] = {};
	for (int i = 0; i < MAX_NR_HVC_CONSOLES; i++) {
		if (i == taken)
			continue;
		slots[i] = hvc_alloc(u32(200 + i), 0, &other_ops, 16);
		ASSERT_TRUE(!IS_ERR(slots[i]));
		EXPECT_EQ(slots[i]->index, i);
	}
	for (struct hvc_struct *hp : slots)
		if (hp)
			hvc_remove(hp);
	hvc_remove(a);
	hvc_remove(b);
	hvc_remove(first);
}

OVTEST(hvc, busy_output_waits_and_a_hung_up_terminal_refuses)
{
	tty_fixture::setup();
	reset_backend();
	struct hvc_struct *hp = hvc_alloc(42, 0, &be_ops, 16);
	ASSERT_TRUE(!IS_ERR(hp));
	{
		opened o(hp);
		ASSERT_TRUE(o.tty != nullptr);
		// The backend takes nothing: the buffer fills and the write ends.
		be.put_answer = 0;
		const unsigned char text[] = "0123456789abcdefghijklmnop";
		EXPECT_EQ(o.drv->ops->write(o.tty, text, 26), 16);
		EXPECT_EQ(hp->n_outbuf, 16);
		EXPECT_EQ(int(o.drv->ops->write_room(o.tty)), 0);
		// Taking again, a poll pushes what waited.
		be.put_answer = 1;
		EXPECT_EQ(hvc_poll(hp) & HVC_POLL_WRITE, 0);
		EXPECT_STREQ(be.output(), "0123456789abcdef");
		EXPECT_EQ(hp->n_outbuf, 0);
		// A hard failure drops what was pending.
		be.put_answer = -EIO;
		EXPECT_EQ(o.drv->ops->write(o.tty, text, 4), 4);
		EXPECT_EQ(hp->n_outbuf, 0);
		be.put_answer = 1;

		o.drv->ops->hangup(o.tty);
		o.hung = true;
		EXPECT_EQ(o.drv->ops->write(o.tty, text, 4), -EIO);
	}
	hvc_remove(hp);
}

OVTEST(hvc, the_console_sysrq_escape)
{
	tty_fixture::setup();
	reset_backend();
	struct hvc_struct *hp = hvc_alloc(43, 0, &be_ops, 16);
	ASSERT_TRUE(!IS_ERR(hp));
	short saved = hvc_console.index;
	hvc_console.index = short(hp->index);
	{
		opened o(hp);
		ASSERT_TRUE(o.tty != nullptr);
		struct tty_bufhead *buf = &hp->port.buf;
		int before = buf->tail->used;
		// 0x0F then a key: the key is a SysRq command, not input.
		be.in = "\x0fh";
		be.in_len = 2;
		ovtest_capture_start();
		hvc_poll(hp);
		ovtest_capture_stop();
		EXPECT_TRUE(strstr(ovtest_captured(), "sysrq: ") != nullptr);
		EXPECT_EQ(buf->tail->used, before);
		// 0x0F twice: one 0x0F is input.
		be.in = "\x0f\x0fz";
		be.in_len = 3;
		ovtest_capture_start();
		hvc_poll(hp);
		ovtest_capture_stop();
		EXPECT_TRUE(strstr(ovtest_captured(), "sysrq: ") == nullptr);
		EXPECT_EQ(buf->tail->used, before + 2);
	}
	hvc_console.index = saved;
	hvc_remove(hp);
}
