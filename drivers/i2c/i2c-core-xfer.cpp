// The way of a transfer to the adapter's driver: the bus lock, the
// adapter's quirks, retries within its time budget, bounce buffers and
// bus recovery.
#include <ovrin/bug.h>
#include <ovrin/delay.h>
#include <ovrin/errno.h>
#include <ovrin/i2c.h>
#include <ovrin/irqflags.h>
#include <ovrin/jiffies.h>
#include <ovrin/module.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/trace_i2c.h>

#include "i2c-core.h"

namespace {

void i2c_adapter_lock_bus(struct i2c_adapter *adapter, unsigned int)
{
	rt_mutex_lock(&adapter->bus_lock);
}

int i2c_adapter_trylock_bus(struct i2c_adapter *adapter, unsigned int)
{
	return rt_mutex_trylock(&adapter->bus_lock);
}

void i2c_adapter_unlock_bus(struct i2c_adapter *adapter, unsigned int)
{
	rt_mutex_unlock(&adapter->bus_lock);
}

bool i2c_in_atomic_xfer_mode()
{
	return system_state > SYSTEM_RUNNING && irqs_disabled();
}

int i2c_quirk_error(struct i2c_adapter *adap, struct i2c_msg *msg, const char *err_msg)
{
	if (___ratelimit(&i2c_quirk_ratelimit, "i2c_quirk_error"))
		dev_err(&adap->dev, "adapter quirk: %s (addr 0x%04x, size %u, %s)\n", err_msg, msg->addr, msg->len,
			msg->flags & I2C_M_RD ? "read" : "write");
	return -EOPNOTSUPP;
}

int i2c_check_for_quirks(struct i2c_adapter *adap, struct i2c_msg *msgs, int num)
{
	const struct i2c_adapter_quirks *q = adap->quirks;
	int max_num = q->max_num_msgs;
	bool do_len_check = true;
	if (q->flags & I2C_AQ_COMB) {
		max_num = 2;
		if (num == 2) {
			if ((q->flags & I2C_AQ_COMB_WRITE_FIRST) && (msgs[0].flags & I2C_M_RD))
				return i2c_quirk_error(adap, &msgs[0], "1st comb msg must be write");
			if ((q->flags & I2C_AQ_COMB_READ_SECOND) && !(msgs[1].flags & I2C_M_RD))
				return i2c_quirk_error(adap, &msgs[1], "2nd comb msg must be read");
			if ((q->flags & I2C_AQ_COMB_SAME_ADDR) && msgs[0].addr != msgs[1].addr)
				return i2c_quirk_error(adap, &msgs[0], "comb msg only to same addr");
			if (q->max_comb_1st_msg_len && msgs[0].len > q->max_comb_1st_msg_len)
				return i2c_quirk_error(adap, &msgs[0], "msg too long");
			if (q->max_comb_2nd_msg_len && msgs[1].len > q->max_comb_2nd_msg_len)
				return i2c_quirk_error(adap, &msgs[1], "msg too long");
			do_len_check = false;
		}
	}
	if (max_num && num > max_num)
		return i2c_quirk_error(adap, &msgs[0], "too many messages");
	for (int i = 0; i < num; i++) {
		u16 len = msgs[i].len;
		if (msgs[i].flags & I2C_M_RD) {
			if (do_len_check && q->max_read_len && len > q->max_read_len)
				return i2c_quirk_error(adap, &msgs[i], "msg too long");
			if ((q->flags & I2C_AQ_NO_ZERO_LEN_READ) && len == 0)
				return i2c_quirk_error(adap, &msgs[i], "no zero length");
		} else {
			if (do_len_check && q->max_write_len && len > q->max_write_len)
				return i2c_quirk_error(adap, &msgs[i], "msg too long");
			if ((q->flags & I2C_AQ_NO_ZERO_LEN_WRITE) && len == 0)
				return i2c_quirk_error(adap, &msgs[i], "no zero length");
		}
	}
	return 0;
}

void recovery_ndelay(unsigned long ns)
{
	udelay((ns + 999) / 1000);
}

} // namespace

extern "C" {

// Its interval and burst are set by i2c_core_init.
constinit struct ratelimit_state i2c_quirk_ratelimit;

const struct i2c_lock_operations i2c_adapter_lock_ops = {
	.lock_bus = i2c_adapter_lock_bus,
	.trylock_bus = i2c_adapter_trylock_bus,
	.unlock_bus = i2c_adapter_unlock_bus,
};
int __i2c_transfer(struct i2c_adapter *adap, struct i2c_msg *msgs, int num)
{
	if (!adap->algo->master_xfer) {
		dev_dbg(&adap->dev, "I2C level transfers not supported\n");
		return -EOPNOTSUPP;
	}
	if (WARN_ON(!msgs || num < 1))
		return -EINVAL;
	if (adap->locked_flags & (1ul << I2C_ALF_IS_SUSPENDED)) {
		unsigned long old;
		{
			ovrin::irq_save_guard irq;
			old = adap->locked_flags;
			adap->locked_flags |= 1ul << I2C_ALF_SUSPEND_REPORTED;
		}
		if (!(old & (1ul << I2C_ALF_SUSPEND_REPORTED)))
			WARN(1, "%s %s: Transfer while suspended\n", dev_driver_string(&adap->dev),
			     dev_name(&adap->dev));
		return -ESHUTDOWN;
	}
	if (adap->quirks && i2c_check_for_quirks(adap, msgs, num))
		return -EOPNOTSUPP;

	const bool traced = static_branch_unlikely(&i2c_trace_msg_key);
	for (int i = 0; traced && i < num; i++) {
		if (msgs[i].flags & I2C_M_RD)
			trace_event_unpatched(i2c_read, adap, &msgs[i], i);
		else
			trace_event_unpatched(i2c_write, adap, &msgs[i], i);
	}

	unsigned long orig_jiffies = jiffies;
	int ret = -EAGAIN;
	for (int tries = 0; tries <= adap->retries; tries++) {
		if (i2c_in_atomic_xfer_mode() && adap->algo->master_xfer_atomic)
			ret = adap->algo->master_xfer_atomic(adap, msgs, num);
		else
			ret = adap->algo->master_xfer(adap, msgs, num);
		if (ret != -EAGAIN)
			break;
		if (time_after(jiffies, orig_jiffies + unsigned(adap->timeout)))
			break;
	}
	if (traced) {
		for (int i = 0; i < ret; i++)
			if (msgs[i].flags & I2C_M_RD)
				trace_event_unpatched(i2c_reply, adap, &msgs[i], i);
		trace_event_unpatched(i2c_result, adap, num, ret);
	}
	return ret;
}

int i2c_transfer(struct i2c_adapter *adap, struct i2c_msg *msgs, int num)
{
	if (i2c_in_atomic_xfer_mode()) {
		if (!adap->algo->master_xfer_atomic && !adap->algo->smbus_xfer_atomic)
			dev_warn(&adap->dev, "No atomic I2C transfer handler for '%s'\n", dev_name(&adap->dev));
		if (!i2c_trylock_bus(adap, I2C_LOCK_SEGMENT))
			return -EAGAIN;
	} else {
		i2c_lock_bus(adap, I2C_LOCK_SEGMENT);
	}
	int ret = __i2c_transfer(adap, msgs, num);
	i2c_unlock_bus(adap, I2C_LOCK_SEGMENT);
	return ret;
}

int i2c_transfer_buffer_flags(const struct i2c_client *client, char *buf, int count, u16 flags)
{
	struct i2c_msg msg = {
		.addr = client->addr,
		.flags = u16(flags | (client->flags & I2C_M_TEN)),
		.len = u16(count),
		.buf = reinterpret_cast<u8 *>(buf),
	};
	int ret = i2c_transfer(client->adapter, &msg, 1);
	return ret == 1 ? count : ret;
}

u8 *i2c_get_dma_safe_msg_buf(struct i2c_msg *msg, unsigned int threshold)
{
	if (!threshold)
		pr_debug("i2c-core: DMA buffer for addr=0x%02x with length 0 is bogus\n", msg->addr);
	if (msg->len < threshold || msg->len == 0)
		return nullptr;
	if (msg->flags & I2C_M_DMA_SAFE)
		return msg->buf;
	pr_debug("i2c-core: using bounce buffer for addr=0x%02x, len=%d\n", msg->addr, msg->len);
	if (msg->flags & I2C_M_RD)
		return static_cast<u8 *>(kzalloc(msg->len, GFP_KERNEL));
	return static_cast<u8 *>(kmemdup(msg->buf, msg->len, GFP_KERNEL));
}

void i2c_put_dma_safe_msg_buf(u8 *buf, struct i2c_msg *msg, bool xferred)
{
	if (!buf || buf == msg->buf)
		return;
	if (xferred && (msg->flags & I2C_M_RD))
		memcpy(msg->buf, buf, msg->len);
	kfree(buf);
}

int i2c_recover_bus(struct i2c_adapter *adap)
{
	if (!adap->bus_recovery_info)
		return -EOPNOTSUPP;
	dev_dbg(&adap->dev, "Trying i2c bus recovery\n");
	return adap->bus_recovery_info->recover_bus(adap);
}

int i2c_generic_scl_recovery(struct i2c_adapter *adap)
{
	struct i2c_bus_recovery_info *bri = adap->bus_recovery_info;
	int i = 0, scl = 1, ret = 0;
	if (bri->prepare_recovery)
		bri->prepare_recovery(adap);
	i2c_recovery_pins(bri, true);

	bri->set_scl(adap, scl);
	recovery_ndelay(5000);
	if (bri->set_sda)
		bri->set_sda(adap, scl);
	recovery_ndelay(2500);

	while (i++ < 18) {
		if (scl && !bri->get_scl(adap)) {
			dev_err(&adap->dev, "SCL is stuck low, exit recovery\n");
			ret = -EBUSY;
			break;
		}
		scl = !scl;
		bri->set_scl(adap, scl);
		recovery_ndelay(scl ? 5000 : 2500);
		if (bri->set_sda)
			bri->set_sda(adap, scl);
		recovery_ndelay(2500);
		if (scl) {
			ret = bri->get_bus_free ? bri->get_bus_free(adap)
			      : bri->get_sda	? bri->get_sda(adap)
						: -EOPNOTSUPP;
			// Unknown (negative): keep pulsing, the answer stands.
			if (ret > 0) {
				ret = 0;
				break;
			}
			if (ret == 0)
				ret = -EBUSY;
		}
	}
	if (ret == -EOPNOTSUPP)
		ret = 0;
	if (bri->unprepare_recovery)
		bri->unprepare_recovery(adap);
	i2c_recovery_pins(bri, false);
	return ret;
}
EXPORT_SYMBOL(i2c_transfer);
EXPORT_SYMBOL(__i2c_transfer);
EXPORT_SYMBOL(i2c_transfer_buffer_flags);
EXPORT_SYMBOL_GPL(i2c_get_dma_safe_msg_buf);
EXPORT_SYMBOL_GPL(i2c_put_dma_safe_msg_buf);
EXPORT_SYMBOL_GPL(i2c_recover_bus);
EXPORT_SYMBOL_GPL(i2c_generic_scl_recovery);

} // extern "C"
