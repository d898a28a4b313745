// The SoC's two-wire serial interface (mv64xxx TWSI and its Allwinner and
// Armada XP relatives): one adapter per controller, plain I2C transfers
// driven by an interrupt-driven state machine that reads the controller's
// status code after every bus event and performs the next step; short
// transfers through the Armada XP offload engine.
#include <ovrin/clk.h>
#include <ovrin/delay.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/i2c.h>
#include <ovrin/init.h>
#include <ovrin/interrupt.h>
#include <asm/io.h>
#include <ovrin/jiffies.h>
#include <ovrin/module.h>
#include <ovrin/of.h>
#include <ovrin/of_device.h>
#include <ovrin/platform_data/i2c-mv64xxx.h>
#include <ovrin/platform_device.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>
#include <ovrin/wait.h>

#include "i2c-mv64xxx.h"

namespace {

constexpr u32 REG_CONTROL_ACK = 0x04, REG_CONTROL_IFLG = 0x08, REG_CONTROL_STOP = 0x10, REG_CONTROL_START = 0x20,
	      REG_CONTROL_TWSIEN = 0x40, REG_CONTROL_INTEN = 0x80;

constexpr u32 BRIDGE_CONTROL = 0xd0, BRIDGE_STATUS = 0xd4, BRIDGE_INTR_CAUSE = 0xd8, BRIDGE_INTR_MASK = 0xdc,
	      BRIDGE_TIMING = 0xe0, BRIDGE_TX_LO = 0xc0, BRIDGE_TX_HI = 0xc4, BRIDGE_RX_LO = 0xc8, BRIDGE_RX_HI = 0xcc;
constexpr u32 BRIDGE_WR = 0x1, BRIDGE_RD = 0x2, BRIDGE_ADDR_SHIFT = 2, BRIDGE_EXT_ADDR = 0x1000,
	      BRIDGE_TX_SIZE_SHIFT = 13, BRIDGE_RX_SIZE_SHIFT = 16, BRIDGE_EN = 0x80000,
	      BRIDGE_REPEATED_START = 0x100000;
constexpr u32 BRIDGE_STATUS_ERROR = 0x1;

constexpr struct mv64xxx_i2c_regs mv64xxx_i2c_regs_mv64xxx = {.addr = 0x00,
							      .ext_addr = 0x10,
							      .data = 0x04,
							      .control = 0x08,
							      .status = 0x0c,
							      .clock = 0x0c,
							      .soft_reset = 0x1c};

constexpr struct mv64xxx_i2c_regs mv64xxx_i2c_regs_sun4i = {.addr = 0x00,
							    .ext_addr = 0x04,
							    .data = 0x08,
							    .control = 0x0c,
							    .status = 0x10,
							    .clock = 0x14,
							    .soft_reset = 0x18};

u32 rd(struct mv64xxx_i2c_data *d, u8 off)
{
	return readl_relaxed(static_cast<u8 __iomem *>(d->reg_base) + off);
}

void wr(struct mv64xxx_i2c_data *d, u32 v, u8 off)
{
	writel_relaxed(v, static_cast<u8 __iomem *>(d->reg_base) + off);
}

void mv64xxx_i2c_prepare_for_io(struct mv64xxx_i2c_data *d, struct i2c_msg *msg)
{
	u32 dir = msg->flags & I2C_M_RD ? 1 : 0;
	d->cntl_bits = REG_CONTROL_ACK | REG_CONTROL_INTEN | REG_CONTROL_TWSIEN;
	if (msg->flags & I2C_M_TEN) {
		d->addr1 = u32(0xf0 | (((msg->addr & 0x300) >> 7) & 0x06) | dir);
		d->addr2 = u32(msg->addr & 0xff);
	} else {
		d->addr1 = u32(((msg->addr & 0x7f) << 1) | dir);
		d->addr2 = 0;
	}
}

void mv64xxx_i2c_send_start(struct mv64xxx_i2c_data *d)
{
	d->msg = d->msgs;
	d->byte_posn = 0;
	d->bytes_left = d->msg->len;
	d->aborting = 0;
	d->rc = 0;
	mv64xxx_i2c_prepare_for_io(d, d->msgs);
	wr(d, d->cntl_bits | REG_CONTROL_START, d->reg_offsets.control);
}

void mv64xxx_i2c_fsm(struct mv64xxx_i2c_data *d, u32 status)
{
	if (d->state == MV64XXX_I2C_STATE_IDLE) {
		d->action = MV64XXX_I2C_ACTION_SEND_STOP;
		return;
	}
	switch (status) {
	case MV64XXX_I2C_STATUS_MAST_START:
	case MV64XXX_I2C_STATUS_MAST_REPEAT_START:
		d->action = MV64XXX_I2C_ACTION_SEND_ADDR_1;
		d->state = MV64XXX_I2C_STATE_WAITING_FOR_ADDR_1_ACK;
		break;
	case MV64XXX_I2C_STATUS_MAST_WR_ADDR_ACK:
		if (d->msg->flags & I2C_M_TEN) {
			d->action = MV64XXX_I2C_ACTION_SEND_ADDR_2;
			d->state = MV64XXX_I2C_STATE_WAITING_FOR_ADDR_2_ACK;
			break;
		}
		[[fallthrough]];
	case MV64XXX_I2C_STATUS_MAST_WR_ADDR_2_ACK:
	case MV64XXX_I2C_STATUS_MAST_WR_ACK:
		if (d->bytes_left == 0 || (d->aborting && d->byte_posn != 0)) {
			if (d->send_stop || d->aborting) {
				d->action = MV64XXX_I2C_ACTION_SEND_STOP;
				d->state = MV64XXX_I2C_STATE_IDLE;
			} else {
				d->action = MV64XXX_I2C_ACTION_SEND_RESTART;
				d->state = MV64XXX_I2C_STATE_WAITING_FOR_RESTART;
			}
		} else {
			d->action = MV64XXX_I2C_ACTION_SEND_DATA;
			d->state = MV64XXX_I2C_STATE_WAITING_FOR_SLAVE_ACK;
			d->bytes_left--;
		}
		break;
	case MV64XXX_I2C_STATUS_MAST_RD_ADDR_ACK:
		if (d->msg->flags & I2C_M_TEN) {
			d->action = MV64XXX_I2C_ACTION_SEND_ADDR_2;
			d->state = MV64XXX_I2C_STATE_WAITING_FOR_ADDR_2_ACK;
			break;
		}
		[[fallthrough]];
	case MV64XXX_I2C_STATUS_MAST_RD_ADDR_2_ACK:
		if (d->bytes_left == 0) {
			d->action = MV64XXX_I2C_ACTION_SEND_STOP;
			d->state = MV64XXX_I2C_STATE_IDLE;
			break;
		}
		[[fallthrough]];
	case MV64XXX_I2C_STATUS_MAST_RD_DATA_ACK:
		if (status != MV64XXX_I2C_STATUS_MAST_RD_DATA_ACK)
			d->action = MV64XXX_I2C_ACTION_CONTINUE;
		else {
			d->action = MV64XXX_I2C_ACTION_RCV_DATA;
			d->bytes_left--;
		}
		d->state = MV64XXX_I2C_STATE_WAITING_FOR_SLAVE_DATA;
		if (d->bytes_left == 1 || d->aborting)
			d->cntl_bits &= ~REG_CONTROL_ACK;
		break;
	case MV64XXX_I2C_STATUS_MAST_RD_DATA_NO_ACK:
		d->action = MV64XXX_I2C_ACTION_RCV_DATA_STOP;
		d->state = MV64XXX_I2C_STATE_IDLE;
		break;
	case MV64XXX_I2C_STATUS_MAST_WR_ADDR_NO_ACK:
	case MV64XXX_I2C_STATUS_MAST_WR_NO_ACK:
	case MV64XXX_I2C_STATUS_MAST_RD_ADDR_NO_ACK:
		// No device answered: the whole transfer fails, after a STOP.
		d->action = MV64XXX_I2C_ACTION_SEND_STOP;
		d->state = MV64XXX_I2C_STATE_IDLE;
		d->rc = -ENXIO;
		break;
	default:
		dev_err(&d->adapter.dev,
			"mv64xxx_i2c_fsm: Ctlr Error -- state: 0x%x, status: 0x%x, addr: 0x%x, flags: 0x%x\n", d->state,
			status, d->msg->addr, d->msg->flags);
		d->action = MV64XXX_I2C_ACTION_SEND_STOP;
		mv64xxx_i2c_hw_init(d);
		d->rc = -EIO;
	}
}

void mv64xxx_i2c_send_stop(struct mv64xxx_i2c_data *d)
{
	d->cntl_bits &= ~REG_CONTROL_INTEN;
	wr(d, d->cntl_bits | REG_CONTROL_STOP, d->reg_offsets.control);
	d->block = 0;
	wake_up(&d->waitq);
}

void mv64xxx_i2c_do_action(struct mv64xxx_i2c_data *d)
{
	switch (d->action) {
	case MV64XXX_I2C_ACTION_SEND_RESTART:
		// The action comes only while a message is left.
		d->msgs++;
		d->num_msgs--;
		mv64xxx_i2c_send_start(d);
		if (d->errata_delay)
			udelay(5);
		d->send_stop = d->num_msgs == 1;
		break;
	case MV64XXX_I2C_ACTION_CONTINUE:
		wr(d, d->cntl_bits, d->reg_offsets.control);
		break;
	case MV64XXX_I2C_ACTION_SEND_ADDR_1:
		wr(d, d->addr1, d->reg_offsets.data);
		wr(d, d->cntl_bits, d->reg_offsets.control);
		break;
	case MV64XXX_I2C_ACTION_SEND_ADDR_2:
		wr(d, d->addr2, d->reg_offsets.data);
		wr(d, d->cntl_bits, d->reg_offsets.control);
		break;
	case MV64XXX_I2C_ACTION_SEND_DATA:
		wr(d, d->msg->buf[d->byte_posn++], d->reg_offsets.data);
		wr(d, d->cntl_bits, d->reg_offsets.control);
		break;
	case MV64XXX_I2C_ACTION_RCV_DATA:
		d->msg->buf[d->byte_posn++] = u8(rd(d, d->reg_offsets.data));
		wr(d, d->cntl_bits, d->reg_offsets.control);
		break;
	case MV64XXX_I2C_ACTION_RCV_DATA_STOP:
		d->msg->buf[d->byte_posn++] = u8(rd(d, d->reg_offsets.data));
		d->cntl_bits &= ~REG_CONTROL_INTEN;
		wr(d, d->cntl_bits | REG_CONTROL_STOP, d->reg_offsets.control);
		d->block = 0;
		if (d->errata_delay)
			udelay(5);
		wake_up(&d->waitq);
		break;
	case MV64XXX_I2C_ACTION_SEND_STOP:
		mv64xxx_i2c_send_stop(d);
		break;
	default:
		dev_err(&d->adapter.dev, "mv64xxx_i2c_do_action: Invalid action: %d\n", d->action);
		d->rc = -EIO;
		mv64xxx_i2c_send_stop(d);
		break;
	}
}

void mv64xxx_i2c_read_offload_rx_data(struct mv64xxx_i2c_data *d, struct i2c_msg *msg)
{
	u32 buf[2] = {rd(d, BRIDGE_RX_LO), rd(d, BRIDGE_RX_HI)};
	memcpy(msg->buf, buf, msg->len);
}

void mv64xxx_i2c_offload_done(struct mv64xxx_i2c_data *d)
{
	if (rd(d, BRIDGE_STATUS) & BRIDGE_STATUS_ERROR) {
		d->rc = -EIO;
	} else {
		d->rc = 0;
		if (d->num_msgs == 1 && (d->msgs[0].flags & I2C_M_RD))
			mv64xxx_i2c_read_offload_rx_data(d, d->msgs);
		else if (d->num_msgs == 2 && (d->msgs[1].flags & I2C_M_RD))
			mv64xxx_i2c_read_offload_rx_data(d, d->msgs + 1);
		d->msgs += d->num_msgs;
		d->num_msgs = 0;
	}
	wr(d, 0, BRIDGE_CONTROL);
	wr(d, 0, BRIDGE_INTR_CAUSE);
	d->block = 0;
	wake_up(&d->waitq);
}

} // namespace

extern "C" irqreturn_t mv64xxx_i2c_intr(int, void *dev_id)
{
	auto *d = static_cast<struct mv64xxx_i2c_data *>(dev_id);
	irqreturn_t rc = IRQ_NONE;
	ovrin::spin_lock_irqsave_guard lock(d->lock);
	if (d->offload_enabled && rd(d, BRIDGE_INTR_CAUSE)) {
		mv64xxx_i2c_offload_done(d);
		rc = IRQ_HANDLED;
	}
	while (rd(d, d->reg_offsets.control) & REG_CONTROL_IFLG) {
		u32 status = rd(d, d->reg_offsets.status);
		mv64xxx_i2c_fsm(d, status);
		mv64xxx_i2c_do_action(d);
		if (d->irq_clear_inverted)
			wr(d, d->cntl_bits | REG_CONTROL_IFLG, d->reg_offsets.control);
		rc = IRQ_HANDLED;
	}
	return rc;
}

namespace {

// What is left of the adapter's time budget when the handler unblocked
// the transfer, 0 when it ran out.
long wait_unblocked(struct mv64xxx_i2c_data *d)
{
	return wait_event_timeout(d->waitq, !READ_ONCE(d->block), d->adapter.timeout);
}

void mv64xxx_i2c_wait_for_completion(struct mv64xxx_i2c_data *d)
{
	long time_left = wait_unblocked(d);
	unsigned long flags;
	spin_lock_irqsave(&d->lock, flags);
	if (!time_left)
		d->rc = -ETIMEDOUT;
	if (time_left <= 0 && d->block) {
		d->aborting = 1;
		spin_unlock_irqrestore(&d->lock, flags);
		time_left = wait_unblocked(d);
		if (time_left <= 0 && d->block) {
			d->state = MV64XXX_I2C_STATE_IDLE;
			dev_err(&d->adapter.dev, "mv64xxx: I2C bus locked, block: %d, time_left: %d\n", d->block,
				int(time_left));
			mv64xxx_i2c_hw_init(d);
		}
		return;
	}
	spin_unlock_irqrestore(&d->lock, flags);
}

bool mv64xxx_i2c_can_offload(struct mv64xxx_i2c_data *d)
{
	struct i2c_msg *msgs = d->msgs;
	int num = d->num_msgs;
	if (!d->offload_enabled)
		return false;
	if (num == 1 && msgs[0].len > 0 && msgs[0].len <= 8)
		return true;
	return num == 2 && msgs[0].len > 0 && msgs[0].len <= 8 && !(msgs[0].flags & I2C_M_RD) &&
	       (msgs[1].flags & I2C_M_RD) && msgs[1].len > 0 && msgs[1].len <= 8;
}

void mv64xxx_i2c_offload_xfer(struct mv64xxx_i2c_data *d)
{
	struct i2c_msg *msgs = d->msgs;
	u32 ctrl = BRIDGE_EN | (u32(msgs[0].addr) << BRIDGE_ADDR_SHIFT);
	u32 tx[2] = {};
	if (msgs[0].flags & I2C_M_TEN)
		ctrl |= BRIDGE_EXT_ADDR;
	if (d->num_msgs == 1 && (msgs[0].flags & I2C_M_RD)) {
		ctrl |= BRIDGE_RD | (u32(msgs[0].len - 1) << BRIDGE_RX_SIZE_SHIFT);
	} else {
		ctrl |= BRIDGE_WR | (u32(msgs[0].len - 1) << BRIDGE_TX_SIZE_SHIFT);
		memcpy(tx, msgs[0].buf, msgs[0].len);
		if (d->num_msgs == 2)
			ctrl |= BRIDGE_RD | BRIDGE_REPEATED_START | (u32(msgs[1].len - 1) << BRIDGE_RX_SIZE_SHIFT);
	}
	{
		ovrin::spin_lock_irqsave_guard lock(d->lock);
		wr(d, tx[0], BRIDGE_TX_LO);
		wr(d, tx[1], BRIDGE_TX_HI);
		d->block = 1;
		wr(d, ctrl, BRIDGE_CONTROL);
	}
	mv64xxx_i2c_wait_for_completion(d);
}

int mv64xxx_i2c_xfer(struct i2c_adapter *adap, struct i2c_msg msgs[], int num)
{
	struct mv64xxx_i2c_data *d = static_cast<struct mv64xxx_i2c_data *>(i2c_get_adapdata(adap));
	// A counted read's length is the slave's first byte, which this
	// controller cannot act on: refused rather than answered with bytes
	// never received.
	for (int i = 0; i < num; i++)
		if (msgs[i].flags & I2C_M_RECV_LEN)
			return -EOPNOTSUPP;
	d->msgs = msgs;
	d->num_msgs = num;
	if (mv64xxx_i2c_can_offload(d)) {
		mv64xxx_i2c_offload_xfer(d);
	} else {
		{
			ovrin::spin_lock_irqsave_guard lock(d->lock);
			d->state = MV64XXX_I2C_STATE_WAITING_FOR_START_COND;
			d->send_stop = num == 1;
			d->block = 1;
			mv64xxx_i2c_send_start(d);
		}
		mv64xxx_i2c_wait_for_completion(d);
	}
	int rc = d->rc < 0 ? d->rc : num;
	d->num_msgs = 0;
	d->msgs = nullptr;
	return rc;
}

u32 mv64xxx_i2c_functionality(struct i2c_adapter *)
{
	return I2C_FUNC_I2C | I2C_FUNC_10BIT_ADDR | I2C_FUNC_SMBUS_EMUL;
}

constexpr struct i2c_algorithm mv64xxx_i2c_algo = {
	.master_xfer = mv64xxx_i2c_xfer,
	.functionality = mv64xxx_i2c_functionality,
};

// Variants of the compatible strings.
enum variant { MV64XXX, SUN4I, SUN6I, MV78230, MV78230_A0 };
constexpr variant variants[] = {MV64XXX, SUN4I, SUN6I, MV78230, MV78230_A0};

constexpr struct of_device_id mv64xxx_i2c_of_match_table[] = {
	{.compatible = "allwinner,sun4i-a10-i2c", .data = &variants[SUN4I]},
	{.compatible = "allwinner,sun6i-a31-i2c", .data = &variants[SUN6I]},
	{.compatible = "marvell,mv64xxx-i2c", .data = &variants[MV64XXX]},
	{.compatible = "marvell,mv78230-i2c", .data = &variants[MV78230]},
	{.compatible = "marvell,mv78230-a0-i2c", .data = &variants[MV78230_A0]},
	{},
};

int mv64xxx_of_config(struct mv64xxx_i2c_data *d, struct device *dev)
{
	struct device_node *np = dev->of_node;
	if (!d->clk)
		return -ENODEV;
	u32 tclk = u32(clk_get_rate(d->clk));
	u32 bus_freq;
	if (of_property_read_u32(np, "clock-frequency", &bus_freq))
		bus_freq = 100000;
	const struct of_device_id *match = of_match_device(mv64xxx_i2c_of_match_table, dev);
	if (!match)
		return -ENODEV;
	variant v = *static_cast<const variant *>(match->data);
	d->clk_n_base_0 = v == SUN4I || v == SUN6I;
	if (!mv64xxx_find_baud_factors(d, bus_freq, tclk))
		return -EINVAL;
	d->adapter.timeout = HZ;
	d->reg_offsets = (v == SUN4I || v == SUN6I) ? mv64xxx_i2c_regs_sun4i : mv64xxx_i2c_regs_mv64xxx;
	if (v == SUN6I)
		d->irq_clear_inverted = true;
	if (v == MV78230)
		d->offload_enabled = true;
	if ((v == MV78230 || v == MV78230_A0) && bus_freq <= 100000)
		d->errata_delay = true;
	return 0;
}

int mv64xxx_i2c_probe(struct platform_device *pd)
{
	auto *pdata = static_cast<struct mv64xxx_i2c_pdata *>(dev_get_platdata(&pd->dev));
	if (!pdata && !pd->dev.of_node)
		return -ENODEV;
	auto *d = static_cast<struct mv64xxx_i2c_data *>(
		devm_kzalloc(&pd->dev, sizeof(struct mv64xxx_i2c_data), GFP_KERNEL));
	if (!d)
		return -ENOMEM;
	d->reg_base = devm_platform_ioremap_resource(pd, 0);
	if (IS_ERR(d->reg_base))
		return int(PTR_ERR(d->reg_base));
	strscpy(d->adapter.name, MV64XXX_I2C_CTLR_NAME " adapter", sizeof(d->adapter.name));
	init_waitqueue_head(&d->waitq);
	spin_lock_init(&d->lock);

	int rc = 0;
	d->clk = devm_clk_get(&pd->dev, nullptr);
	if (IS_ERR(d->clk)) {
		if (PTR_ERR(d->clk) == -EPROBE_DEFER)
			return -EPROBE_DEFER;
		d->clk = nullptr;
	}
	if (d->clk)
		clk_prepare_enable(d->clk);
	d->reg_clk = devm_clk_get(&pd->dev, "reg");
	if (IS_ERR(d->reg_clk)) {
		if (PTR_ERR(d->reg_clk) == -EPROBE_DEFER) {
			rc = -EPROBE_DEFER;
			goto exit_clk;
		}
		d->reg_clk = nullptr;
	}
	if (d->reg_clk)
		clk_prepare_enable(d->reg_clk);

	d->irq = platform_get_irq(pd, 0);
	if (pdata) {
		d->freq_m = u8(pdata->freq_m);
		d->freq_n = u8(pdata->freq_n);
		d->adapter.timeout = int(msecs_to_jiffies(pdata->timeout));
		d->offload_enabled = false;
		d->reg_offsets = mv64xxx_i2c_regs_mv64xxx;
	} else {
		rc = mv64xxx_of_config(d, &pd->dev);
		if (rc)
			goto exit_reg_clk;
	}
	if (d->irq < 0) {
		rc = d->irq;
		goto exit_reg_clk;
	}

	d->adapter.dev.parent = &pd->dev;
	d->adapter.algo = &mv64xxx_i2c_algo;
	d->adapter.owner = THIS_MODULE;
	d->adapter.class_ = I2C_CLASS_DEPRECATED;
	d->adapter.nr = pd->id;
	d->adapter.dev.of_node = pd->dev.of_node;
	platform_set_drvdata(pd, d);
	i2c_set_adapdata(&d->adapter, d);

	mv64xxx_i2c_hw_init(d);

	rc = request_irq(unsigned(d->irq), mv64xxx_i2c_intr, 0, MV64XXX_I2C_CTLR_NAME, d);
	if (rc) {
		dev_err(&d->adapter.dev, "mv64xxx: Can't register intr handler irq%d: %d\n", d->irq, rc);
		goto exit_reg_clk;
	}
	rc = i2c_add_numbered_adapter(&d->adapter);
	if (rc) {
		dev_err(&pd->dev, "mv64xxx: Can't add i2c adapter, rc: %d\n", -rc);
		goto exit_free_irq;
	}
	return 0;

exit_free_irq:
	free_irq(unsigned(d->irq), d);
exit_reg_clk:
	if (d->reg_clk)
		clk_disable_unprepare(d->reg_clk);
exit_clk:
	if (d->clk)
		clk_disable_unprepare(d->clk);
	return rc;
}

int mv64xxx_i2c_remove(struct platform_device *pd)
{
	auto *d = static_cast<struct mv64xxx_i2c_data *>(platform_get_drvdata(pd));
	i2c_del_adapter(&d->adapter);
	free_irq(unsigned(d->irq), d);
	if (d->reg_clk)
		clk_disable_unprepare(d->reg_clk);
	if (d->clk)
		clk_disable_unprepare(d->clk);
	return 0;
}

} // namespace

extern "C" {

void mv64xxx_i2c_hw_init(struct mv64xxx_i2c_data *d)
{
	if (d->offload_enabled) {
		wr(d, 0, BRIDGE_CONTROL);
		wr(d, 0, BRIDGE_TIMING);
		wr(d, 0, BRIDGE_INTR_CAUSE);
		wr(d, 0, BRIDGE_INTR_MASK);
	}
	wr(d, 0, d->reg_offsets.soft_reset);
	wr(d, u32((d->freq_m << 3) | d->freq_n), d->reg_offsets.clock);
	wr(d, 0, d->reg_offsets.addr);
	wr(d, 0, d->reg_offsets.ext_addr);
	wr(d, REG_CONTROL_TWSIEN | REG_CONTROL_STOP, d->reg_offsets.control);
	d->state = MV64XXX_I2C_STATE_IDLE;
}

bool mv64xxx_find_baud_factors(struct mv64xxx_i2c_data *d, u32 req_freq, u32 tclk)
{
	u32 best = 0;
	bool found = false;
	for (u32 n = 0; n <= 7; n++) {
		for (u32 m = 0; m <= 15; m++) {
			int freq = int(tclk) / int(10 * (m + 1) * (1u << (d->clk_n_base_0 ? n : n + 1)));
			int diff = int(req_freq) - freq;
			if (diff < 0)
				continue;
			if (!found || u32(diff) < best) {
				found = true;
				best = u32(diff);
				d->freq_m = u8(m);
				d->freq_n = u8(n);
				if (!diff)
					return true;
			}
		}
	}
	return found;
}

// Zero until the initcall fills it in, so it stays out of the initialised
// data.
constinit struct platform_driver mv64xxx_i2c_driver;

} // extern "C"

namespace {

int __init mv64xxx_i2c_driver_init()
{
	mv64xxx_i2c_driver.probe = mv64xxx_i2c_probe;
	mv64xxx_i2c_driver.remove = mv64xxx_i2c_remove;
	mv64xxx_i2c_driver.driver.name = MV64XXX_I2C_CTLR_NAME;
	mv64xxx_i2c_driver.driver.of_match_table = mv64xxx_i2c_of_match_table;
	return platform_driver_register(&mv64xxx_i2c_driver);
}
device_initcall(mv64xxx_i2c_driver_init);

} // namespace
