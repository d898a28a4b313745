// SMBus transactions: native through the adapter's smbus_xfer, or
// emulated with one or two I2C messages with the packet error code
// (CRC-8) checked and appended, and the convenience calls built on them.
#include <ovrin/bug.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/i2c.h>
#include <ovrin/i2c_smbus.h>
#include <ovrin/init.h>
#include <ovrin/interrupt.h>
#include <ovrin/irqflags.h>
#include <ovrin/jiffies.h>
#include <ovrin/module.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/trace_i2c.h>

#include "i2c-core.h"

namespace {

constexpr u8 POLY = 0x07;
constexpr u16 SMBUS_ALERT_RESPONSE_ADDR = 0x0c;

struct alert_event {
	u16 addr;
	unsigned int data; // the low bit of the answer
	bool found;
	bool delivered;
};

int smbus_deliver_alert(struct device *dev, void *arg)
{
	auto *event = static_cast<struct alert_event *>(arg);
	struct i2c_client *client = i2c_verify_client(dev);
	if (!client || client->addr != event->addr || (client->flags & I2C_CLIENT_TEN))
		return 0;
	event->found = true;
	// The driver stays bound while its hook runs.
	device_lock(dev);
	// A client without a driver has no one to tell.
	if (client->dev.driver) {
		struct i2c_driver *driver = to_i2c_driver(client->dev.driver);
		if (driver->alert) {
			driver->alert(client, event->data);
			event->delivered = true;
		} else {
			dev_warn(&client->dev, "no driver alert()!\n");
		}
	}
	device_unlock(dev);
	return 1;
}

irqreturn_t smbus_alert_thread(int, void *arg)
{
	i2c_handle_smbus_alert(static_cast<struct i2c_client *>(arg));
	return IRQ_HANDLED;
}

int smbus_alert_probe(struct i2c_client *ara)
{
	auto *setup = static_cast<struct i2c_smbus_alert_setup *>(dev_get_platdata(&ara->dev));
	if (!setup)
		return -EINVAL;
	if (setup->irq <= 0)
		return 0;
	return devm_request_threaded_irq(&ara->dev, unsigned(setup->irq), nullptr, smbus_alert_thread, IRQREQ_ONESHOT,
					 "smbus_alert", ara);
}

constexpr struct i2c_device_id smbus_alert_ids[] = {{"smbus_alert", 0}, {}};
struct i2c_driver smbus_alert_driver;

u8 crc8(u8 data)
{
	for (int i = 0; i < 8; i++)
		data = u8(data & 0x80 ? (data << 1) ^ POLY : data << 1);
	return data;
}

u8 i2c_smbus_msg_pec(u8 pec, struct i2c_msg *msg)
{
	u8 addr = i2c_8bit_addr_from_msg(msg);
	pec = i2c_smbus_pec(pec, &addr, 1);
	return i2c_smbus_pec(pec, msg->buf, msg->len);
}

void i2c_smbus_add_pec(struct i2c_msg *msg)
{
	msg->buf[msg->len] = i2c_smbus_msg_pec(0, msg);
	msg->len++;
}

int i2c_smbus_check_pec(u8 cpec, struct i2c_msg *msg)
{
	u8 rpec = msg->buf[--msg->len];
	cpec = i2c_smbus_msg_pec(cpec, msg);
	if (rpec != cpec) {
		pr_debug("Bad PEC 0x%02x vs. 0x%02x\n", rpec, cpec);
		return -EBADMSG;
	}
	return 0;
}

bool in_atomic_mode()
{
	return system_state > SYSTEM_RUNNING && irqs_disabled();
}

// A fresh zeroed buffer for a block message, marked safe for DMA; the
// local buffer stays in use when none is to be had.
void try_dma_buf(struct i2c_msg *msg, u8 init_val)
{
	bool is_read = msg->flags & I2C_M_RD;
	auto *buf = static_cast<u8 *>(
		kzalloc(I2C_SMBUS_BLOCK_MAX + (is_read ? 2 : 3), in_atomic_mode() ? GFP_ATOMIC : GFP_KERNEL));
	if (!buf)
		return;
	msg->buf = buf;
	msg->flags |= I2C_M_DMA_SAFE;
	if (init_val)
		msg->buf[0] = init_val;
}

s32 i2c_smbus_xfer_emulated(struct i2c_adapter *adapter, u16 addr, unsigned short flags, char read_write, u8 command,
			    int size, union i2c_smbus_data *data)
{
	// Zeroed: a driver that ends a message short leaves no stack bytes
	// for the caller to read back.
	u8 msgbuf0[I2C_SMBUS_BLOCK_MAX + 3] = {};
	u8 msgbuf1[I2C_SMBUS_BLOCK_MAX + 2] = {};
	int nmsgs = read_write == I2C_SMBUS_READ ? 2 : 1;
	u8 partial_pec = 0;
	int status;
	struct i2c_msg msg[2] = {
		{.addr = addr, .flags = flags, .len = 1, .buf = msgbuf0},
		{.addr = addr, .flags = u16(flags | I2C_M_RD), .len = 0, .buf = msgbuf1},
	};
	bool wants_pec = (flags & I2C_CLIENT_PEC) && size != I2C_SMBUS_QUICK && size != I2C_SMBUS_I2C_BLOCK_DATA;

	msgbuf0[0] = command;
	switch (size) {
	case I2C_SMBUS_QUICK:
		msg[0].len = 0;
		msg[0].flags = u16(flags | (read_write == I2C_SMBUS_READ ? I2C_M_RD : 0));
		nmsgs = 1;
		break;
	case I2C_SMBUS_BYTE:
		if (read_write == I2C_SMBUS_READ) {
			msg[0].flags = u16(I2C_M_RD | flags);
			nmsgs = 1;
		}
		break;
	case I2C_SMBUS_BYTE_DATA:
		if (read_write == I2C_SMBUS_READ) {
			msg[1].len = 1;
		} else {
			msg[0].len = 2;
			msgbuf0[1] = data->byte;
		}
		break;
	case I2C_SMBUS_WORD_DATA:
		if (read_write == I2C_SMBUS_READ) {
			msg[1].len = 2;
		} else {
			msg[0].len = 3;
			msgbuf0[1] = u8(data->word & 0xff);
			msgbuf0[2] = u8(data->word >> 8);
		}
		break;
	case I2C_SMBUS_PROC_CALL:
		nmsgs = 2;
		read_write = I2C_SMBUS_READ;
		msg[0].len = 3;
		msg[1].len = 2;
		msgbuf0[1] = u8(data->word & 0xff);
		msgbuf0[2] = u8(data->word >> 8);
		break;
	case I2C_SMBUS_BLOCK_DATA:
		if (read_write == I2C_SMBUS_READ) {
			msg[1].flags |= I2C_M_RECV_LEN;
			msg[1].len = 1;
			try_dma_buf(&msg[1], 0);
		} else {
			msg[0].len = u16(data->block[0] + 2);
			if (msg[0].len > I2C_SMBUS_BLOCK_MAX + 2) {
				dev_err(&adapter->dev, "Invalid block write size %d\n", data->block[0]);
				return -EINVAL;
			}
			try_dma_buf(&msg[0], command);
			memcpy(msg[0].buf + 1, data->block, msg[0].len - 1);
		}
		break;
	case I2C_SMBUS_BLOCK_PROC_CALL:
		nmsgs = 2;
		read_write = I2C_SMBUS_READ;
		if (data->block[0] > I2C_SMBUS_BLOCK_MAX) {
			dev_err(&adapter->dev, "Invalid block write size %d\n", data->block[0]);
			return -EINVAL;
		}
		msg[0].len = u16(data->block[0] + 2);
		try_dma_buf(&msg[0], command);
		memcpy(msg[0].buf + 1, data->block, msg[0].len - 1);
		msg[1].flags |= I2C_M_RECV_LEN;
		msg[1].len = 1;
		try_dma_buf(&msg[1], 0);
		break;
	case I2C_SMBUS_I2C_BLOCK_DATA:
		if (data->block[0] > I2C_SMBUS_BLOCK_MAX) {
			dev_err(&adapter->dev, "Invalid block %s size %d\n",
				read_write == I2C_SMBUS_READ ? "read" : "write", data->block[0]);
			return -EINVAL;
		}
		if (read_write == I2C_SMBUS_READ) {
			msg[1].len = data->block[0];
			try_dma_buf(&msg[1], 0);
		} else {
			msg[0].len = u16(data->block[0] + 1);
			try_dma_buf(&msg[0], command);
			memcpy(msg[0].buf + 1, data->block + 1, data->block[0]);
		}
		break;
	default:
		dev_err(&adapter->dev, "Unsupported transaction %d\n", size);
		return -EOPNOTSUPP;
	}

	if (wants_pec) {
		if (!(msg[0].flags & I2C_M_RD)) {
			if (nmsgs == 1)
				i2c_smbus_add_pec(&msg[0]);
			else
				partial_pec = i2c_smbus_msg_pec(0, &msg[0]);
		}
		if (msg[nmsgs - 1].flags & I2C_M_RD)
			msg[nmsgs - 1].len++;
	}

	status = __i2c_transfer(adapter, msg, nmsgs);
	if (status < 0)
		goto cleanup;
	if (status != nmsgs) {
		status = -EIO;
		goto cleanup;
	}
	status = 0;

	if (wants_pec && (msg[nmsgs - 1].flags & I2C_M_RD)) {
		status = i2c_smbus_check_pec(partial_pec, &msg[nmsgs - 1]);
		if (status < 0)
			goto cleanup;
	}

	if (read_write == I2C_SMBUS_READ) {
		switch (size) {
		case I2C_SMBUS_BYTE:
			data->byte = msg[0].buf[0];
			break;
		case I2C_SMBUS_BYTE_DATA:
			data->byte = msg[1].buf[0];
			break;
		case I2C_SMBUS_WORD_DATA:
		case I2C_SMBUS_PROC_CALL:
			data->word = u16(msg[1].buf[0] | (msg[1].buf[1] << 8));
			break;
		case I2C_SMBUS_I2C_BLOCK_DATA:
			memcpy(data->block + 1, msg[1].buf, data->block[0]);
			break;
		case I2C_SMBUS_BLOCK_DATA:
		case I2C_SMBUS_BLOCK_PROC_CALL:
			if (msg[1].buf[0] > I2C_SMBUS_BLOCK_MAX) {
				dev_err(&adapter->dev, "Invalid block size returned: %d\n", msg[1].buf[0]);
				status = -EPROTO;
				goto cleanup;
			}
			memcpy(data->block, msg[1].buf, msg[1].buf[0] + 1u);
			break;
		}
	}

cleanup:
	if (msg[0].flags & I2C_M_DMA_SAFE)
		kfree(msg[0].buf);
	if (msg[1].flags & I2C_M_DMA_SAFE)
		kfree(msg[1].buf);
	return status;
}

} // namespace

extern "C" {

u8 i2c_smbus_pec(u8 crc, const u8 *p, size_t count)
{
	for (size_t i = 0; i < count; i++)
		crc = crc8(u8(crc ^ p[i]));
	return crc;
}

s32 __i2c_smbus_xfer(struct i2c_adapter *adapter, u16 addr, unsigned short flags, char read_write, u8 command,
		     int protocol, union i2c_smbus_data *data)
{
	if (adapter->locked_flags & (1ul << I2C_ALF_IS_SUSPENDED)) {
		unsigned long old;
		{
			ovrin::irq_save_guard irq;
			old = adapter->locked_flags;
			adapter->locked_flags |= 1ul << I2C_ALF_SUSPEND_REPORTED;
		}
		if (!(old & (1ul << I2C_ALF_SUSPEND_REPORTED)))
			WARN(1, "%s %s: Transfer while suspended\n", dev_driver_string(&adapter->dev),
			     dev_name(&adapter->dev));
		return -ESHUTDOWN;
	}
	if (read_write == I2C_SMBUS_WRITE || protocol == I2C_SMBUS_PROC_CALL || protocol == I2C_SMBUS_BLOCK_PROC_CALL)
		trace_event_unpatched(smbus_write, adapter, addr, flags, read_write, command, protocol, data);
	else
		trace_event_unpatched(smbus_read, adapter, addr, flags, read_write, command, protocol);
	flags &= I2C_M_TEN | I2C_CLIENT_PEC | I2C_CLIENT_SCCB | I2C_M_STOP;

	s32 res = 0;
	decltype(adapter->algo->smbus_xfer) xfer_func = adapter->algo->smbus_xfer;
	if (in_atomic_mode()) {
		if (adapter->algo->smbus_xfer_atomic)
			xfer_func = adapter->algo->smbus_xfer_atomic;
		else if (adapter->algo->master_xfer_atomic)
			xfer_func = nullptr;
	}
	if (xfer_func) {
		unsigned long orig_jiffies = jiffies;
		res = -EAGAIN;
		for (int tries = 0; tries <= adapter->retries; tries++) {
			res = xfer_func(adapter, addr, flags, read_write, command, protocol, data);
			if (res != -EAGAIN)
				break;
			if (time_after(jiffies, orig_jiffies + unsigned(adapter->timeout)))
				break;
		}
	}
	if (!xfer_func || (res == -EOPNOTSUPP && adapter->algo->master_xfer))
		res = i2c_smbus_xfer_emulated(adapter, addr, flags, read_write, command, protocol, data);
	if (read_write == I2C_SMBUS_READ && res >= 0)
		trace_event_unpatched(smbus_reply, adapter, addr, flags, read_write, command, protocol, data);
	trace_event_unpatched(smbus_result, adapter, addr, flags, read_write, command, protocol, res);
	return res;
}

s32 i2c_smbus_xfer(struct i2c_adapter *adapter, u16 addr, unsigned short flags, char read_write, u8 command,
		   int protocol, union i2c_smbus_data *data)
{
	if (in_atomic_mode()) {
		if (!adapter->algo->master_xfer_atomic && !adapter->algo->smbus_xfer_atomic)
			dev_warn(&adapter->dev, "No atomic I2C transfer handler for '%s'\n", dev_name(&adapter->dev));
		if (!i2c_trylock_bus(adapter, I2C_LOCK_SEGMENT))
			return -EAGAIN;
	} else {
		i2c_lock_bus(adapter, I2C_LOCK_SEGMENT);
	}
	s32 res = __i2c_smbus_xfer(adapter, addr, flags, read_write, command, protocol, data);
	i2c_unlock_bus(adapter, I2C_LOCK_SEGMENT);
	return res;
}

s32 i2c_smbus_read_byte(const struct i2c_client *client)
{
	union i2c_smbus_data data = {};
	s32 status =
		i2c_smbus_xfer(client->adapter, client->addr, client->flags, I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, &data);
	return status < 0 ? status : data.byte;
}

s32 i2c_smbus_write_byte(const struct i2c_client *client, u8 value)
{
	return i2c_smbus_xfer(client->adapter, client->addr, client->flags, I2C_SMBUS_WRITE, value, I2C_SMBUS_BYTE,
			      nullptr);
}

s32 i2c_smbus_read_byte_data(const struct i2c_client *client, u8 command)
{
	union i2c_smbus_data data = {};
	s32 status = i2c_smbus_xfer(client->adapter, client->addr, client->flags, I2C_SMBUS_READ, command,
				    I2C_SMBUS_BYTE_DATA, &data);
	return status < 0 ? status : data.byte;
}

s32 i2c_smbus_write_byte_data(const struct i2c_client *client, u8 command, u8 value)
{
	union i2c_smbus_data data = {};
	data.byte = value;
	return i2c_smbus_xfer(client->adapter, client->addr, client->flags, I2C_SMBUS_WRITE, command,
			      I2C_SMBUS_BYTE_DATA, &data);
}

s32 i2c_smbus_read_word_data(const struct i2c_client *client, u8 command)
{
	union i2c_smbus_data data = {};
	s32 status = i2c_smbus_xfer(client->adapter, client->addr, client->flags, I2C_SMBUS_READ, command,
				    I2C_SMBUS_WORD_DATA, &data);
	return status < 0 ? status : data.word;
}

s32 i2c_smbus_write_word_data(const struct i2c_client *client, u8 command, u16 value)
{
	union i2c_smbus_data data = {};
	data.word = value;
	return i2c_smbus_xfer(client->adapter, client->addr, client->flags, I2C_SMBUS_WRITE, command,
			      I2C_SMBUS_WORD_DATA, &data);
}

s32 i2c_smbus_read_block_data(const struct i2c_client *client, u8 command, u8 *values)
{
	union i2c_smbus_data data = {};
	s32 status = i2c_smbus_xfer(client->adapter, client->addr, client->flags, I2C_SMBUS_READ, command,
				    I2C_SMBUS_BLOCK_DATA, &data);
	if (status)
		return status;
	memcpy(values, &data.block[1], data.block[0]);
	return data.block[0];
}

s32 i2c_smbus_write_block_data(const struct i2c_client *client, u8 command, u8 length, const u8 *values)
{
	union i2c_smbus_data data = {};
	if (length > I2C_SMBUS_BLOCK_MAX)
		length = I2C_SMBUS_BLOCK_MAX;
	data.block[0] = length;
	memcpy(&data.block[1], values, length);
	return i2c_smbus_xfer(client->adapter, client->addr, client->flags, I2C_SMBUS_WRITE, command,
			      I2C_SMBUS_BLOCK_DATA, &data);
}

s32 i2c_smbus_read_i2c_block_data(const struct i2c_client *client, u8 command, u8 length, u8 *values)
{
	union i2c_smbus_data data = {};
	if (length > I2C_SMBUS_BLOCK_MAX)
		length = I2C_SMBUS_BLOCK_MAX;
	data.block[0] = length;
	s32 status = i2c_smbus_xfer(client->adapter, client->addr, client->flags, I2C_SMBUS_READ, command,
				    I2C_SMBUS_I2C_BLOCK_DATA, &data);
	if (status < 0)
		return status;
	memcpy(values, &data.block[1], data.block[0]);
	return data.block[0];
}

s32 i2c_smbus_write_i2c_block_data(const struct i2c_client *client, u8 command, u8 length, const u8 *values)
{
	union i2c_smbus_data data = {};
	if (length > I2C_SMBUS_BLOCK_MAX)
		length = I2C_SMBUS_BLOCK_MAX;
	data.block[0] = length;
	memcpy(data.block + 1, values, length);
	return i2c_smbus_xfer(client->adapter, client->addr, client->flags, I2C_SMBUS_WRITE, command,
			      I2C_SMBUS_I2C_BLOCK_DATA, &data);
}

s32 i2c_smbus_read_i2c_block_data_or_emulated(const struct i2c_client *client, u8 command, u8 length, u8 *values)
{
	u8 i = 0;
	int status;
	if (length > I2C_SMBUS_BLOCK_MAX)
		length = I2C_SMBUS_BLOCK_MAX;
	if (i2c_check_functionality(client->adapter, I2C_FUNC_SMBUS_READ_I2C_BLOCK))
		return i2c_smbus_read_i2c_block_data(client, command, length, values);
	if (!i2c_check_functionality(client->adapter, I2C_FUNC_SMBUS_READ_BYTE_DATA))
		return -EOPNOTSUPP;
	if (i2c_check_functionality(client->adapter, I2C_FUNC_SMBUS_READ_WORD_DATA)) {
		while (i + 1 < length) {
			status = i2c_smbus_read_word_data(client, u8(command + i));
			if (status < 0)
				return status;
			values[i] = u8(status & 0xff);
			values[i + 1] = u8(status >> 8);
			i += 2;
		}
	}
	while (i < length) {
		status = i2c_smbus_read_byte_data(client, u8(command + i));
		if (status < 0)
			return status;
		values[i] = u8(status);
		i++;
	}
	return i;
}

struct i2c_client *i2c_new_smbus_alert_device(struct i2c_adapter *adapter, struct i2c_smbus_alert_setup *setup)
{
	struct i2c_board_info info = {};
	strscpy(info.type, "smbus_alert", sizeof info.type);
	info.addr = SMBUS_ALERT_RESPONSE_ADDR;
	info.platform_data = setup;
	return i2c_new_client_device(adapter, &info);
}

int i2c_handle_smbus_alert(struct i2c_client *ara)
{
	int delivered = 0;
	int prev = -1;
	for (;;) {
		s32 status = i2c_smbus_read_byte(ara);
		if (status < 0)
			break;
		struct alert_event event = {u16((status & 0xff) >> 1), unsigned(status & 1), false, false};
		// A device still answering after its driver was told cannot clear
		// its alert: asking again would never end.
		if (event.addr == prev) {
			dev_warn(&ara->dev, "Duplicate SMBALERT# from dev 0x%02x, skipping\n", event.addr);
			break;
		}
		prev = event.addr;
		device_for_each_child(&ara->adapter->dev, &event, smbus_deliver_alert);
		if (event.delivered)
			delivered++;
		else if (!event.found)
			dev_warn(&ara->dev, "SMBALERT# from unknown address 0x%02x ignored\n", event.addr);
	}
	return delivered;
}

int i2c_smbus_alert_init(void)
{
	smbus_alert_driver.driver.name = "smbus_alert";
	smbus_alert_driver.probe_new = smbus_alert_probe;
	smbus_alert_driver.id_table = smbus_alert_ids;
	return i2c_register_driver(nullptr, &smbus_alert_driver);
}

EXPORT_SYMBOL_GPL(i2c_new_smbus_alert_device);
EXPORT_SYMBOL_GPL(i2c_handle_smbus_alert);
EXPORT_SYMBOL(i2c_smbus_xfer);
EXPORT_SYMBOL(__i2c_smbus_xfer);
EXPORT_SYMBOL(i2c_smbus_pec);
EXPORT_SYMBOL(i2c_smbus_read_byte);
EXPORT_SYMBOL(i2c_smbus_write_byte);
EXPORT_SYMBOL(i2c_smbus_read_byte_data);
EXPORT_SYMBOL(i2c_smbus_write_byte_data);
EXPORT_SYMBOL(i2c_smbus_read_word_data);
EXPORT_SYMBOL(i2c_smbus_write_word_data);
EXPORT_SYMBOL(i2c_smbus_read_block_data);
EXPORT_SYMBOL(i2c_smbus_write_block_data);
EXPORT_SYMBOL(i2c_smbus_read_i2c_block_data);
EXPORT_SYMBOL(i2c_smbus_write_i2c_block_data);
EXPORT_SYMBOL(i2c_smbus_read_i2c_block_data_or_emulated);

} // extern "C"
