// Line disciplines: switching and its fallbacks, module autoload rights,
// the null discipline, and the discipline semaphore's writer preference
// and timeouts.
#include "../../image/image.h"
#include "ovtest.h"
#include "tty_fixture.h"
#include "../../kernel/actors.h"

#include <ovrin/cred.h>
#include <ovrin/tty_ldisc.h>
#include <uapi/ovrin/ioctl.h>

using namespace actors;

namespace {

int opens[NR_LDISCS], closes[NR_LDISCS];
int open_error[NR_LDISCS];

template <int N>
int counting_open(struct tty_struct *)
{
	opens[N]++;
	return open_error[N];
}

template <int N>
void counting_close(struct tty_struct *)
{
	closes[N]++;
}

constinit struct tty_ldisc_ops disc_a = {
	.magic = TTY_LDISC_MAGIC,
	.name = "a",
	.open = counting_open<20>,
	.close = counting_close<20>,
};
constinit struct tty_ldisc_ops disc_b = {
	.magic = TTY_LDISC_MAGIC,
	.name = "b",
	.open = counting_open<21>,
	.close = counting_close<21>,
};

void register_counting()
{
	memset(opens, 0, sizeof opens);
	memset(closes, 0, sizeof closes);
	memset(open_error, 0, sizeof open_error);
	tty_register_ldisc(20, &disc_a);
	tty_register_ldisc(21, &disc_b);
}

int current_disc(open_file &f)
{
	int d = -1;
	f.ioctl(TIOCGETD, &d);
	return d;
}

} // namespace

OVTEST(tty_ldisc, switching_and_restoring)
{
	setup();
	register_counting();
	open_file f(1);
	ASSERT_EQ(f.error, 0);

	int d = 20;
	EXPECT_EQ(f.ioctl(TIOCSETD, &d), 0);
	EXPECT_EQ(opens[20], 1);
	EXPECT_EQ(f.tty()->termios.c_line, 20);
	// The same number again: no close, no open.
	EXPECT_EQ(f.ioctl(TIOCSETD, &d), 0);
	EXPECT_EQ(opens[20], 1);
	EXPECT_EQ(closes[20], 0);

	// A discipline whose open fails: the old one comes back, re-opened,
	// and the open's error is the answer.
	open_error[21] = -ENOSPC;
	d = 21;
	EXPECT_EQ(f.ioctl(TIOCSETD, &d), -ENOSPC);
	EXPECT_EQ(current_disc(f), 20);
	EXPECT_EQ(f.tty()->termios.c_line, 20);
	EXPECT_EQ(closes[20], 1);
	EXPECT_EQ(opens[20], 2);
	EXPECT_EQ(opens[21], 1);

	// The old one failing too: the default takes over with a warning.
	open_error[20] = -EIO;
	ovtest_capture_start();
	EXPECT_EQ(f.ioctl(TIOCSETD, &d), -ENOSPC);
	ovtest_capture_stop();
	EXPECT_EQ(current_disc(f), N_TTY);
	EXPECT_LOGGED("Falling back ldisc for ttyF1.");

	// Refused numbers and a discipline in use.
	static const struct {
		int disc;
		int result;
	} bad[] = {{-1, -EINVAL}, {30, -EINVAL}, {NR_LDISCS + 5, -EINVAL}};
	for (const auto &c : bad) {
		d = c.disc;
		EXPECT_EQ(f.ioctl(TIOCSETD, &d), c.result);
		EXPECT_EQ(current_disc(f), N_TTY);
	}
	EXPECT_EQ(tty_unregister_ldisc(N_TTY), -EBUSY);
	EXPECT_EQ(tty_unregister_ldisc(30), -EINVAL);
}

OVTEST(tty_ldisc, an_unregistered_number_asks_for_its_module_when_allowed)
{
	setup();
	open_file f(1);
	ASSERT_EQ(f.error, 0);
	tty_unregister_ldisc(22);

	unsigned int asked = unit_module_request_count;
	int d = 22;
	tty_ldisc_autoload = 0;
	stub_caps_denied = 1ULL << CAP_SYS_MODULE;
	EXPECT_EQ(f.ioctl(TIOCSETD, &d), -EPERM);
	EXPECT_EQ(unit_module_request_count, asked);

	// With autoload on the module is asked for once; none comes.
	tty_ldisc_autoload = 1;
	EXPECT_EQ(f.ioctl(TIOCSETD, &d), -EINVAL);
	EXPECT_EQ(unit_module_request_count, asked + 1);
	EXPECT_STREQ(unit_module_requests[asked % 8], "tty-ldisc-22");
	stub_caps_denied = 0;
	EXPECT_EQ(current_disc(f), N_TTY);
}

OVTEST(tty_ldisc, the_null_discipline)
{
	setup();
	open_file f(2, O_RDWR | O_NONBLOCK);
	ASSERT_EQ(f.error, 0);
	int d = N_NULL;
	ASSERT_EQ(f.ioctl(TIOCSETD, &d), 0);
	char buf[8];
	EXPECT_EQ(f.read(buf, sizeof buf), -EOPNOTSUPP);
	EXPECT_EQ(f.write("abc"), -EOPNOTSUPP);
	// Input vanishes: nothing waits in the flip buffers either.
	inject(2, "lost\n");
	EXPECT_EQ(ports[2].buf.head->commit, ports[2].buf.head->read);

	// Back to the default: no state of either is left.
	d = N_TTY;
	ASSERT_EQ(f.ioctl(TIOCSETD, &d), 0);
	EXPECT_EQ(f.read(buf, sizeof buf), -EAGAIN);
	int inq = -1;
	EXPECT_EQ(f.ioctl(FIONREAD, &inq), 0);
	EXPECT_EQ(inq, 0);
	inject(2, "kept\n");
	EXPECT_EQ(f.read(buf, sizeof buf), 5);
}

namespace {
struct ld_semaphore sem;
int got_a, got_b, got_c;
} // namespace

OVTEST(tty_ldisc, a_reader_behind_a_waiting_writer_times_out)
{
	scene s;
	init_ldsem(&sem);
	got_a = got_b = got_c = -1;
	// A holds it for reading; B wants to write and waits; C, a reader,
	// must queue behind B although the lock is only read-held.
	s.run(s.A, [] { got_a = ldsem_down_read(&sem, MAX_SCHEDULE_TIMEOUT); });
	EXPECT_EQ(got_a, 1);
	s.post(s.B, [] { got_b = ldsem_down_write(&sem, 100); });
	settle();
	EXPECT_TRUE(s.B.busy());
	EXPECT_EQ(ldsem_down_read_trylock(&sem), 0);
	s.post(s.C, [] { got_c = ldsem_down_read(&sem, 10); });
	settle();
	EXPECT_TRUE(s.C.busy());
	// The wheel never fires early and rounds up by a tick.
	pass_ticks(9);
	EXPECT_TRUE(s.C.busy());
	pass_ticks(2);
	EXPECT_FALSE(s.C.busy());
	EXPECT_EQ(got_c, 0);

	// The writer gives up too, and A alone holds the lock again.
	pass_ticks(120);
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(got_b, 0);
	EXPECT_EQ(atomic_long_read(&sem.count), 1);
	ldsem_up_read(&sem);
	EXPECT_EQ(atomic_long_read(&sem.count), 0);
}

OVTEST(tty_ldisc, a_writer_that_gives_up_grants_the_readers_it_held_back)
{
	scene s;
	init_ldsem(&sem);
	got_b = got_c = got_a = -1;
	// The runner holds a read, B waits to write, C queues behind B; when
	// B times out, C is granted at once.
	EXPECT_EQ(ldsem_down_read(&sem, MAX_SCHEDULE_TIMEOUT), 1);
	s.post(s.B, [] { got_b = ldsem_down_write(&sem, 20); });
	settle();
	s.post(s.C, [] { got_c = ldsem_down_read(&sem, MAX_SCHEDULE_TIMEOUT); });
	settle();
	EXPECT_TRUE(s.C.busy());
	pass_ticks(22);
	EXPECT_EQ(got_b, 0);
	EXPECT_FALSE(s.C.busy());
	EXPECT_EQ(got_c, 1);
	EXPECT_EQ(atomic_long_read(&sem.count), 2);
	ldsem_up_read(&sem);
	ldsem_up_read(&sem);
	// Timeout 0 on a read-held lock fails at once and changes nothing.
	EXPECT_EQ(ldsem_down_read(&sem, MAX_SCHEDULE_TIMEOUT), 1);
	EXPECT_EQ(ldsem_down_write(&sem, 0), 0);
	EXPECT_EQ(atomic_long_read(&sem.count), 1);
	ldsem_up_read(&sem);
}
