// What the I2C core's and the SMBus layer's tests share: the core set up
// once, an adapter of the tests' own answering from a small register file,
// and a driver that takes its client's interrupt and records alerts.
#pragma once

#include "ovtest.h"
#include "../base/dm_fixture.h"
#include "../../../../drivers/i2c/i2c-core.h"
#include "../../../../drivers/i2c/busses/i2c-mv64xxx.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/i2c.h>
#include <ovrin/property.h>
#include <ovrin/i2c_smbus.h>
#include <ovrin/interrupt.h>
#include <ovrin/irq.h>
#include <ovrin/irqflags.h>
#include <ovrin/pm_wakeup.h>
#include <stubs/pm_wakeup.h>
#include <ovrin/jiffies.h>
#include <ovrin/of.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace i2ctest {

inline void ready()
{
	dmtest::ready();
	static bool done;
	if (done)
		return;
	done = true;
	if (i2c_bus_type.p)
		return;
	int err = i2c_core_init();
	if (err)
		printk("i2ctest: i2c_core_init failed: %d\n", err);
}

// An adapter whose master_xfer answers from a small register file at one
// address (a pointer byte written, then read or written on from there),
// or always fails with a chosen error.
struct fake {
	struct i2c_adapter adap = {};
	struct i2c_algorithm algo = {};
	struct i2c_adapter_quirks quirks = {};
	u16 chip = 0x50;
	// On the heap: the test body's stack is small.
	u8 *regs = static_cast<u8 *>(kzalloc(256, GFP_KERNEL));
	u8 ptr = 0;
	int calls = 0;
	int fail = 0;	     // master_xfer's answer when non-zero
	int block_count = 4; // what a counted read reports
	bool bad_pec = false;
	bool registered = false;

	static fake *of(struct i2c_adapter *a) { return container_of(a, fake, adap); }

	static int xfer(struct i2c_adapter *a, struct i2c_msg *msgs, int num)
	{
		fake *f = of(a);
		f->calls++;
		if (f->fail)
			return f->fail;
		for (int i = 0; i < num; i++) {
			struct i2c_msg *m = &msgs[i];
			if (m->addr != f->chip)
				return -ENXIO;
			if (!(m->flags & I2C_M_RD)) {
				for (unsigned j = 0; j < m->len; j++) {
					if (j == 0)
						f->ptr = m->buf[0];
					else
						f->regs[f->ptr++] = m->buf[j];
				}
				continue;
			}
			unsigned len = m->len;
			unsigned at = 0;
			if (m->flags & I2C_M_RECV_LEN) {
				m->buf[0] = u8(f->block_count);
				m->len = u16(m->len + f->block_count);
				len = m->len;
				at = 1;
			}
			for (; at < len; at++)
				m->buf[at] = f->regs[f->ptr++];
			if ((m->flags & I2C_M_RECV_LEN) == 0 && (m->len >= 2) && f->bad_pec)
				m->buf[m->len - 1] ^= 0xff;
		}
		return num;
	}

	u32 extra_func = 0;

	static u32 func(struct i2c_adapter *a)
	{
		return I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL | I2C_FUNC_SMBUS_READ_BLOCK_DATA | of(a)->extra_func;
	}

	explicit fake(int nr = -1)
	{
		ready();
		algo.master_xfer = xfer;
		algo.functionality = func;
		adap.algo = &algo;
		adap.nr = nr;
		strscpy(adap.name, "i2ctest adapter", sizeof adap.name);
	}

	int add()
	{
		int ret = i2c_add_numbered_adapter(&adap);
		registered = ret == 0;
		return ret;
	}

	struct i2c_client *client(const char *type, u16 addr, u16 flags = 0)
	{
		struct i2c_board_info info = {};
		strscpy(info.type, type, sizeof info.type);
		info.addr = addr;
		info.flags = flags;
		return i2c_new_client_device(&adap, &info);
	}

	~fake()
	{
		if (registered)
			i2c_del_adapter(&adap);
		kfree(regs);
	}

	fake(const fake &) = delete;
	fake &operator=(const fake &) = delete;
};

// A driver that takes its client's interrupt and counts it, and records
// the alerts it is handed.
struct irq_chip_driver {
	static inline int interrupts;
	static inline struct i2c_client *alerted;
	static inline unsigned int alert_data;
	static inline int probe_result;

	static irqreturn_t on_irq(int, void *)
	{
		interrupts++;
		return IRQ_HANDLED;
	}

	static int probe(struct i2c_client *client)
	{
		if (probe_result)
			return probe_result;
		if (client->irq > 0)
			return request_irq(unsigned(client->irq), on_irq, 0, "i2ctest", client);
		return 0;
	}

	static int remove(struct i2c_client *client)
	{
		if (client->irq > 0)
			free_irq(unsigned(client->irq), client);
		return 0;
	}

	static void alert(struct i2c_client *client, unsigned int data)
	{
		alerted = client;
		alert_data = data;
	}

	struct i2c_driver drv = {};

	explicit irq_chip_driver(bool with_alert = true)
	{
		static const struct i2c_device_id ids[] = {{"irqchip", 0}, {}};
		interrupts = 0;
		alerted = nullptr;
		alert_data = ~0u;
		probe_result = 0;
		drv.driver.name = "i2ctest-irqchip";
		drv.probe_new = probe;
		drv.remove = remove;
		drv.alert = with_alert ? alert : nullptr;
		drv.id_table = ids;
	}
};

} // namespace i2ctest
