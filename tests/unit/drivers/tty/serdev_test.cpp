// The serial device bus on a test terminal line (tty_fixture.h, line 3):
// which device-tree children a line's port hands to the bus and which
// leave it a terminal, the device's name, a second child refused, the
// driver's open, bytes received and written (blocking writes, a time-out
// with nothing taken), the raw line settings, the client calls without a
// controller, and the port given back on unregistering.
#include "tty_fixture.h"
#include "../of/socperiph_fixture.h"
#include "../../kernel/actors.h"

#include <ovrin/of_device.h>
#include <ovrin/serdev.h>

#include <uapi/ovrin/termios.h>

namespace {

constexpr unsigned int LINE = 3;

struct recorder {
	char got[64];
	size_t n;
	int consumed; // < 0: take all
	int probes, removes;
	struct serdev_device *serdev;
};
recorder rec;

int rec_receive(struct serdev_device *, const unsigned char *buf, size_t count)
{
	size_t take = rec.consumed < 0 ? count : size_t(rec.consumed) < count ? size_t(rec.consumed) : count;
	for (size_t i = 0; i < take && rec.n + 1 < sizeof rec.got; i++)
		rec.got[rec.n++] = char(buf[i]);
	rec.got[rec.n] = '\0';
	return int(take);
}

void rec_wakeup(struct serdev_device *serdev)
{
	serdev_device_write_wakeup(serdev);
}

constexpr struct serdev_device_ops rec_ops = {
	.receive_buf = rec_receive,
	.write_wakeup = rec_wakeup,
};

int rec_probe(struct serdev_device *serdev)
{
	rec.probes++;
	rec.serdev = serdev;
	serdev_device_set_client_ops(serdev, &rec_ops);
	return 0;
}

void rec_remove(struct serdev_device *)
{
	rec.removes++;
	rec.serdev = nullptr;
}

constexpr struct of_device_id rec_match[] = {{.compatible = "test,serdev-modem"}, {}};

struct serdev_device_driver rec_driver;

// The bus, the terminal fixture and the tree; a parent device on a node.
struct line_fixture {
	socperiph::board b;
	struct device *parent = nullptr;
	struct device *taken = nullptr;
	bool registered = false;

	explicit line_fixture(const char *path)
	{
		serdev_init();
		tty_fixture::setup();
		rec = {};
		rec.consumed = -1;
		parent = dmtest::tdevice_new("serdev-uart");
		if (path)
			parent->of_node = socperiph::board::node(path);
		if (device_add(parent)) {
			put_device(parent);
			parent = nullptr;
		}
	}
	// The port offered as the serial core offers every line.
	struct device *offer()
	{
		taken = tty_port_register_device_attr_serdev(&tty_fixture::ports[LINE], tty_fixture::driver, LINE,
							     parent, nullptr, nullptr);
		registered = !IS_ERR(taken);
		return taken;
	}
	~line_fixture()
	{
		// A terminal node made without the terminal class (the test image
		// starts none) is not found by number: it goes by its device.
		if (registered && taken->bus != &serdev_bus_type && !taken->class_)
			device_unregister(taken);
		else if (registered)
			tty_port_unregister_device(&tty_fixture::ports[LINE], tty_fixture::driver, LINE);
		if (parent)
			device_unregister(parent);
	}
};

struct driver_fixture {
	driver_fixture()
	{
		rec_driver = {};
		rec_driver.driver.name = "serdev-rec";
		rec_driver.driver.of_match_table = rec_match;
		rec_driver.probe = rec_probe;
		rec_driver.remove = rec_remove;
		__serdev_device_driver_register(&rec_driver, nullptr);
	}
	~driver_fixture() { serdev_device_driver_unregister(&rec_driver); }
};

} // namespace

OVTEST(serdev, which_lines_the_bus_takes)
{
	constexpr struct {
		const char *node;
		bool taken;
		const char *logged;
	} rows[] = {
		{"/uart-with-device", true, nullptr},
		{"/uart-two-devices", true, "controller busy\n"},
		{"/uart-no-compatible", false, nullptr},
		{"/uart-disabled-child", false, nullptr},
		{nullptr, false, nullptr},
	};
	for (const auto &row : rows) {
		line_fixture f(row.node);
		ASSERT_TRUE(f.parent != nullptr);
		ovtest_capture_start();
		struct device *dev = f.offer();
		ovtest_capture_stop();
		ASSERT_TRUE(!IS_ERR_OR_NULL(dev));
		struct tty_port *port = &tty_fixture::ports[LINE];
		if (row.logged)
			EXPECT_LOGGED(row.logged);
		if (!row.taken) {
			// Handed back: a terminal node, the discipline's client.
			EXPECT_TRUE(dev->bus != &serdev_bus_type);
			EXPECT_TRUE(port->client_ops == &tty_port_default_client_ops);
			EXPECT_TRUE(port->client_data == nullptr);
			continue;
		}
		struct serdev_controller *ctrl = to_serdev_controller(dev);
		EXPECT_TRUE(dev->bus == &serdev_bus_type);
		EXPECT_TRUE(port->client_ops != &tty_port_default_client_ops);
		ASSERT_TRUE(ctrl->serdev != nullptr);
		char name[32];
		snprintf(name, sizeof name, "serial%u-0", ctrl->nr);
		EXPECT_STREQ(dev_name(&ctrl->serdev->dev), name);
		snprintf(name, sizeof name, "tty port ttyF%u registered\n", LINE);
		EXPECT_LOGGED(name);
	}
	// Every controller's number came back.
	line_fixture f("/uart-with-device");
	struct device *dev = f.offer();
	ASSERT_TRUE(!IS_ERR(dev));
	EXPECT_EQ(to_serdev_controller(dev)->nr, 0u);
}

OVTEST(serdev, a_driver_receives_and_writes)
{
	line_fixture f("/uart-with-device");
	driver_fixture d;
	ASSERT_TRUE(!IS_ERR(f.offer()));
	wait_for_device_probe();
	ASSERT_EQ(rec.probes, 1);
	struct serdev_device *serdev = rec.serdev;
	tty_fixture::line &l = tty_fixture::lines[LINE];

	// Closed: input waits in the port's buffer, writes take nothing.
	tty_fixture::inject(LINE, "early");
	EXPECT_EQ(rec.n, 0u);
	ASSERT_EQ(serdev_device_open(serdev), 0);
	struct tty_struct *tty = tty_port_tty_get(&tty_fixture::ports[LINE]);
	ASSERT_TRUE(tty != nullptr);
	// The line is raw: 8 bits, no modem status, hardware flow control.
	EXPECT_EQ(tty->termios.c_lflag & (ICANON | ECHO | ISIG), 0u);
	EXPECT_EQ(tty->termios.c_cflag & (CSIZE | CLOCAL | CRTSCTS | PARENB), unsigned(CS8 | CLOCAL | CRTSCTS));
	EXPECT_EQ(tty->termios.c_iflag & ICRNL, 0u);

	tty_fixture::inject(LINE, "AT\r\n");
	// What waited comes first.
	EXPECT_STREQ(rec.got, "earlyAT\r\n");

	EXPECT_EQ(serdev_device_write(serdev, reinterpret_cast<const unsigned char *>("OK\r\n"), 4, 0), 4);
	EXPECT_STREQ(l.output(), "OK\r\n");
	// A blocking write waits for the line's wake-up to send the rest.
	static struct serdev_device *sd;
	static int result;
	sd = serdev;
	actors::scene sc;
	l.room = 2;
	sc.run(sc.A, [] { result = serdev_device_write(sd, reinterpret_cast<const unsigned char *>("12345"), 5, 10); });
	EXPECT_TRUE(sc.A.busy());
	EXPECT_STREQ(l.output(), "OK\r\n12");
	l.room = 65536;
	tty_port_tty_wakeup(&tty_fixture::ports[LINE]);
	actors::settle();
	EXPECT_FALSE(sc.A.busy());
	EXPECT_EQ(result, 5);
	EXPECT_STREQ(l.output(), "OK\r\n12345");
	// Nothing taken before the time-out: -ETIMEDOUT.
	l.room = 0;
	sc.run(sc.A, [] { result = serdev_device_write(sd, reinterpret_cast<const unsigned char *>("x"), 1, 5); });
	actors::pass_ticks(6);
	EXPECT_FALSE(sc.A.busy());
	EXPECT_EQ(result, -ETIMEDOUT);
	// A time-out of 0 waits without limit.
	sc.run(sc.A, [] { result = serdev_device_write(sd, reinterpret_cast<const unsigned char *>("y"), 1, 0); });
	actors::pass_ticks(1000);
	EXPECT_TRUE(sc.A.busy());
	l.room = 65536;
	tty_port_tty_wakeup(&tty_fixture::ports[LINE]);
	actors::settle();
	EXPECT_FALSE(sc.A.busy());
	EXPECT_EQ(result, 1);

	EXPECT_EQ(serdev_device_set_baudrate(serdev, 115200), 115200u);
	EXPECT_EQ(l.termios_ospeed, 115200u);
	EXPECT_EQ(serdev_device_set_parity(serdev, SERDEV_PARITY_ODD), 0);
	EXPECT_EQ(tty->termios.c_cflag & (PARENB | PARODD), unsigned(PARENB | PARODD));
	EXPECT_EQ(serdev_device_get_tiocm(serdev), -ENOTSUPP);
	tty_kref_put(tty);

	serdev_device_close(serdev);
	EXPECT_EQ(serdev_device_write_buf(serdev, reinterpret_cast<const unsigned char *>("z"), 1), 0);
}

OVTEST(serdev, client_calls_without_a_controller)
{
	struct serdev_device bare = {};
	init_completion(&bare.write_comp);
	mutex_init(&bare.write_lock);
	const unsigned char b = 'x';
	EXPECT_EQ(serdev_device_open(&bare), -EINVAL);
	EXPECT_EQ(serdev_device_write_buf(&bare, &b, 1), -EINVAL);
	EXPECT_EQ(serdev_device_write(&bare, &b, 1, 0), -EINVAL);
	EXPECT_EQ(serdev_device_write_room(&bare), 0);
	EXPECT_EQ(serdev_device_set_baudrate(&bare, 9600), 0u);
	EXPECT_EQ(serdev_device_set_parity(&bare, SERDEV_PARITY_EVEN), -ENOTSUPP);
	EXPECT_EQ(serdev_device_get_tiocm(&bare), -ENOTSUPP);
	EXPECT_EQ(serdev_device_set_tiocm(&bare, 0, 0), -ENOTSUPP);
	serdev_device_close(&bare);
	serdev_device_write_flush(&bare);
	// A port the bus never had is not the bus's to give back.
	struct tty_port port;
	tty_port_init(&port);
	EXPECT_EQ(serdev_tty_port_unregister(&port), -ENODEV);
	tty_port_destroy(&port);
}

OVTEST(serdev, unregistering_removes_the_device_and_gives_the_port_back)
{
	driver_fixture d;
	{
		line_fixture f("/uart-with-device");
		ASSERT_TRUE(!IS_ERR(f.offer()));
		wait_for_device_probe();
		ASSERT_EQ(rec.probes, 1);
	}
	EXPECT_EQ(rec.removes, 1);
	EXPECT_TRUE(tty_fixture::ports[LINE].client_ops == &tty_port_default_client_ops);
}
