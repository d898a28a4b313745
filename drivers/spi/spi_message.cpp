// A message's way through the SPI core: validation with its defaults,
// asynchronous and synchronous submission, the bus lock, the core's queue
// and its pump, the default handler built on transfer_one with its
// time-outs and chip-select changes, finalisation, the queue's start and
// stop, spi_write_then_read, time stamps and the transfer counters.
#include <ovrin/bug.h>
#include <ovrin/delay.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/gpio.h>
#include <ovrin/irqflags.h>
#include <ovrin/bitops.h>
#include <ovrin/jiffies.h>
#include <ovrin/kthread.h>
#include <ovrin/math.h>
#include <ovrin/math64.h>
#include <ovrin/module.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/spi.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include <ovrin/timer.h>

#include "spi_internal.h"

namespace {

void stats_add(struct spi_statistics *s, unsigned long spi_statistics::*field)
{
	ovrin::spin_lock_irqsave_guard lock(s->lock);
	s->*field += 1;
}

void count_both(struct spi_controller *ctlr, struct spi_device *spi, unsigned long spi_statistics::*field)
{
	stats_add(&ctlr->statistics, field);
	stats_add(&spi->statistics, field);
}

void take_pre_stamps(struct spi_message *msg)
{
	struct spi_transfer *xfer;
	list_for_each_entry(xfer, &msg->transfers, transfer_list) {
		xfer->ptp_sts_word_pre = 0;
		if (xfer->ptp_sts)
			ktime_get_real_ts64(&xfer->ptp_sts->pre_ts);
	}
}

void take_post_stamps(struct spi_message *msg)
{
	struct spi_transfer *xfer;
	list_for_each_entry(xfer, &msg->transfers, transfer_list) {
		if (xfer->ptp_sts)
			ktime_get_real_ts64(&xfer->ptp_sts->post_ts);
		xfer->ptp_sts_word_post = xfer->len;
	}
}

int spi_queued_transfer(struct spi_device *spi, struct spi_message *msg)
{
	struct spi_controller *ctlr = spi->controller;
	ovrin::spin_lock_irqsave_guard lock(ctlr->queue_lock);
	if (!ctlr->running)
		return -ESHUTDOWN;
	msg->actual_length = 0;
	msg->status = -EINPROGRESS;
	list_add_tail(&msg->queue, &ctlr->queue);
	if (!ctlr->busy)
		kthread_queue_work(ctlr->kworker, &ctlr->pump_messages);
	return 0;
}

bool uses_core_queue(struct spi_controller *ctlr)
{
	return ctlr->transfer == spi_queued_transfer;
}

int __spi_async(struct spi_device *spi, struct spi_message *message)
{
	struct spi_controller *ctlr = spi->controller;
	if (!ctlr->transfer)
		return -ENOTSUPP;
	message->spi = spi;
	count_both(ctlr, spi, &spi_statistics::spi_async);
	trace_event_unpatched(spi_message_submit, message);
	if (!ctlr->ptp_sts_supported)
		take_pre_stamps(message);
	return ctlr->transfer(spi, message);
}

// Undoes a split made during validation, so that a refused message comes
// back to its submitter as it was built.
int refuse(struct spi_message *message, int err)
{
	spi_res_release(message->spi ? message->spi->controller : nullptr, message);
	return err;
}

unsigned word_bytes(unsigned bits)
{
	return bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
}

bool nbits_ok(unsigned nbits, u32 mode, u32 dual, u32 quad)
{
	if (nbits == SPI_NBITS_SINGLE)
		return true;
	if (nbits == SPI_NBITS_DUAL)
		return mode & (dual | quad);
	if (nbits == SPI_NBITS_QUAD)
		return mode & quad;
	return false;
}

void cs_change_wait(struct spi_message *msg, struct spi_transfer *xfer)
{
	struct spi_delay *d = &xfer->cs_change_delay;
	if (!d->value) {
		if (d->unit == SPI_DELAY_UNIT_USECS)
			udelay(10);
		return;
	}
	if (spi_delay_exec(d, xfer) < 0) {
		static bool warned;
		if (!warned) {
			warned = true;
			dev_err(&msg->spi->dev, "Use of unsupported delay unit %i, using default of 10us\n", d->unit);
		}
		udelay(10);
	}
}

// Sleeps for a transfer transfer_one left running.
int wait_transfer(struct spi_controller *ctlr, struct spi_message *msg, struct spi_transfer *xfer)
{
	u32 speed = xfer->speed_hz ? xfer->speed_hz : 100000;
	u64 ms = div_u64(8ULL * 1000 * xfer->len, speed);
	ms = 2 * ms + 200;
	if (ms > 0xffffffffULL)
		ms = 0xffffffffULL;
	if (!wait_for_completion_timeout(&ctlr->xfer_completion, msecs_to_jiffies(unsigned(ms)))) {
		count_both(ctlr, msg->spi, &spi_statistics::timedout);
		dev_err(&msg->spi->dev, "SPI transfer timed out\n");
		return -ETIMEDOUT;
	}
	return 0;
}

int spi_transfer_one_message(struct spi_controller *ctlr, struct spi_message *msg)
{
	struct spi_transfer *xfer;
	bool keep_cs = false;
	int ret = 0;
	struct spi_statistics *statm = &ctlr->statistics;
	struct spi_statistics *stats = &msg->spi->statistics;

	spi_set_cs(msg->spi, true, false);
	stats_add(statm, &spi_statistics::messages);
	stats_add(stats, &spi_statistics::messages);

	list_for_each_entry(xfer, &msg->transfers, transfer_list) {
		trace_event_unpatched(spi_transfer_start, msg, xfer);
		spi_statistics_add_transfer_stats(statm, xfer, ctlr);
		spi_statistics_add_transfer_stats(stats, xfer, ctlr);
		if (!ctlr->ptp_sts_supported) {
			xfer->ptp_sts_word_pre = 0;
			if (xfer->ptp_sts)
				ktime_get_real_ts64(&xfer->ptp_sts->pre_ts);
		}

		if ((xfer->tx_buf || xfer->rx_buf) && xfer->len) {
			reinit_completion(&ctlr->xfer_completion);
fallback_pio:
			ret = ctlr->transfer_one(ctlr, msg->spi, xfer);
			if (ret < 0) {
				if (ctlr->cur_msg_mapped && (xfer->error & SPI_TRANS_FAIL_NO_START)) {
					spi_unprepare_for_hw(ctlr, msg, false);
					ctlr->fallback = true;
					xfer->error &= u16(~SPI_TRANS_FAIL_NO_START);
					goto fallback_pio;
				}
				stats_add(statm, &spi_statistics::errors);
				stats_add(stats, &spi_statistics::errors);
				dev_err(&msg->spi->dev, "SPI transfer failed: %d\n", ret);
				goto out;
			}
			if (ret > 0) {
				ret = wait_transfer(ctlr, msg, xfer);
				if (ret < 0)
					msg->status = ret;
			}
		} else if (xfer->len) {
			dev_err(&msg->spi->dev, "Bufferless transfer has length %u\n", xfer->len);
		}

		if (!ctlr->ptp_sts_supported) {
			if (xfer->ptp_sts)
				ktime_get_real_ts64(&xfer->ptp_sts->post_ts);
			xfer->ptp_sts_word_post = xfer->len;
		}
		trace_event_unpatched(spi_transfer_stop, msg, xfer);

		if (msg->status != -EINPROGRESS)
			goto out;

		if (xfer->delay_usecs) {
			struct spi_delay d = {xfer->delay_usecs, SPI_DELAY_UNIT_USECS};
			spi_delay_exec(&d, xfer);
		} else {
			spi_delay_exec(&xfer->delay, xfer);
		}

		if (xfer->cs_change) {
			if (list_is_last(&xfer->transfer_list, &msg->transfers)) {
				keep_cs = true;
			} else {
				spi_set_cs(msg->spi, false, false);
				cs_change_wait(msg, xfer);
				spi_set_cs(msg->spi, true, false);
			}
		}
		msg->actual_length += xfer->len;
	}

out:
	if (ret != 0 || !keep_cs)
		spi_set_cs(msg->spi, false, false);
	if (msg->status == -EINPROGRESS)
		msg->status = ret;
	if (msg->status && ctlr->handle_err)
		ctlr->handle_err(ctlr, msg);
	spi_finalize_current_message(ctlr);
	return ret;
}

void __spi_pump_messages(struct spi_controller *ctlr, bool in_kthread)
{
	unsigned long flags;
	spin_lock_irqsave(&ctlr->queue_lock, flags);
	if (ctlr->cur_msg) {
		spin_unlock_irqrestore(&ctlr->queue_lock, flags);
		return;
	}
	if (ctlr->idling) {
		kthread_queue_work(ctlr->kworker, &ctlr->pump_messages);
		spin_unlock_irqrestore(&ctlr->queue_lock, flags);
		return;
	}
	if (list_empty(&ctlr->queue) || !ctlr->running) {
		if (!ctlr->busy) {
			spin_unlock_irqrestore(&ctlr->queue_lock, flags);
			return;
		}
		if (!in_kthread) {
			if (!ctlr->dummy_rx && !ctlr->dummy_tx && !ctlr->unprepare_transfer_hardware) {
				ctlr->busy = false;
				trace_event_unpatched(spi_controller_idle, ctlr);
			} else {
				kthread_queue_work(ctlr->kworker, &ctlr->pump_messages);
			}
			spin_unlock_irqrestore(&ctlr->queue_lock, flags);
			return;
		}
		ctlr->busy = false;
		ctlr->idling = true;
		spin_unlock_irqrestore(&ctlr->queue_lock, flags);
		kfree(ctlr->dummy_rx);
		ctlr->dummy_rx = nullptr;
		kfree(ctlr->dummy_tx);
		ctlr->dummy_tx = nullptr;
		if (ctlr->unprepare_transfer_hardware && ctlr->unprepare_transfer_hardware(ctlr))
			dev_err(&ctlr->dev, "failed to unprepare transfer hardware\n");
		trace_event_unpatched(spi_controller_idle, ctlr);
		spin_lock_irqsave(&ctlr->queue_lock, flags);
		ctlr->idling = false;
		spin_unlock_irqrestore(&ctlr->queue_lock, flags);
		return;
	}

	struct spi_message *msg = list_first_entry(&ctlr->queue, struct spi_message, queue);
	ctlr->cur_msg = msg;
	list_del_init(&msg->queue);
	bool was_busy = ctlr->busy;
	ctlr->busy = true;
	spin_unlock_irqrestore(&ctlr->queue_lock, flags);

	mutex_lock(&ctlr->io_mutex);
	int ret;
	if (!was_busy) {
		trace_event_unpatched(spi_controller_busy, ctlr);
		if (ctlr->prepare_transfer_hardware) {
			ret = ctlr->prepare_transfer_hardware(ctlr);
			if (ret) {
				dev_err(&ctlr->dev, "failed to prepare transfer hardware: %d\n", ret);
				goto fail;
			}
		}
	}
	trace_event_unpatched(spi_message_start, msg);
	if (ctlr->prepare_message) {
		ret = ctlr->prepare_message(ctlr, msg);
		if (ret) {
			dev_err(&ctlr->dev, "failed to prepare message: %d\n", ret);
			goto fail;
		}
		ctlr->cur_msg_prepared = true;
	}
	ret = spi_prepare_for_hw(ctlr, msg);
	if (ret)
		goto fail;
	if (!ctlr->ptp_sts_supported && !ctlr->transfer_one)
		take_pre_stamps(msg);
	ret = ctlr->transfer_one_message(ctlr, msg);
	if (ret)
		dev_err(&ctlr->dev, "failed to transfer one message from queue\n");
	mutex_unlock(&ctlr->io_mutex);
	if (!ret)
		cond_resched();
	return;
fail:
	msg->status = ret;
	spi_finalize_current_message(ctlr);
	mutex_unlock(&ctlr->io_mutex);
}

void spi_pump_messages(struct kthread_work *work)
{
	__spi_pump_messages(container_of(work, struct spi_controller, pump_messages), true);
}

int spi_start_queue(struct spi_controller *ctlr)
{
	{
		ovrin::spin_lock_irqsave_guard lock(ctlr->queue_lock);
		if (ctlr->running || ctlr->busy)
			return -EBUSY;
		ctlr->running = true;
		ctlr->cur_msg = nullptr;
	}
	kthread_queue_work(ctlr->kworker, &ctlr->pump_messages);
	return 0;
}

int spi_stop_queue(struct spi_controller *ctlr)
{
	unsigned limit = 500;
	unsigned long flags;
	spin_lock_irqsave(&ctlr->queue_lock, flags);
	while ((!list_empty(&ctlr->queue) || ctlr->busy) && limit--) {
		spin_unlock_irqrestore(&ctlr->queue_lock, flags);
		usleep_range(10000, 11000);
		spin_lock_irqsave(&ctlr->queue_lock, flags);
	}
	int ret = 0;
	if (!list_empty(&ctlr->queue) || ctlr->busy)
		ret = -EBUSY;
	else
		ctlr->running = false;
	spin_unlock_irqrestore(&ctlr->queue_lock, flags);
	if (ret)
		dev_warn(&ctlr->dev, "could not stop message queue\n");
	return ret;
}

void spi_complete(void *arg)
{
	complete(static_cast<struct completion *>(arg));
}

int __spi_sync(struct spi_device *spi, struct spi_message *message)
{
	struct completion done;
	struct spi_controller *ctlr = spi->controller;
	int status = __spi_validate(spi, message);
	if (status)
		return status;
	init_completion(&done);
	message->complete = spi_complete;
	message->context = &done;
	message->spi = spi;
	count_both(ctlr, spi, &spi_statistics::spi_sync);

	if (uses_core_queue(ctlr)) {
		ovrin::spin_lock_irqsave_guard lock(ctlr->bus_lock_spinlock);
		trace_event_unpatched(spi_message_submit, message);
		ovrin::spin_lock_irqsave_guard qlock(ctlr->queue_lock);
		if (!ctlr->running) {
			status = -ESHUTDOWN;
		} else {
			message->actual_length = 0;
			message->status = -EINPROGRESS;
			list_add_tail(&message->queue, &ctlr->queue);
		}
	} else {
		status = spi_async_locked(spi, message);
	}
	if (status == 0) {
		if (uses_core_queue(ctlr)) {
			count_both(ctlr, spi, &spi_statistics::spi_sync_immediate);
			__spi_pump_messages(ctlr, false);
		}
		wait_for_completion(&done);
		status = message->status;
	} else if (uses_core_queue(ctlr)) {
		refuse(message, 0);
	}
	message->context = nullptr;
	return status;
}

} // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Validation and submission.

int __spi_validate(struct spi_device *spi, struct spi_message *message)
{
	struct spi_controller *ctlr = spi->controller;
	struct spi_transfer *xfer;

	if (list_empty(&message->transfers))
		return -EINVAL;

	if ((spi->mode & SPI_CS_WORD) &&
	    (!(ctlr->mode_bits & SPI_CS_WORD) || spi->cs_gpiod || gpio_is_valid(spi->cs_gpio))) {
		size_t maxsize = (spi->bits_per_word + 7u) / 8;
		message->spi = spi;
		int ret = spi_split_transfers_maxsize(ctlr, message, maxsize, GFP_KERNEL);
		if (ret)
			return refuse(message, ret);
		list_for_each_entry(xfer, &message->transfers, transfer_list) {
			if (list_is_last(&xfer->transfer_list, &message->transfers))
				break;
			xfer->cs_change = 1;
		}
	}

	if ((ctlr->flags & SPI_CONTROLLER_HALF_DUPLEX) || (spi->mode & SPI_3WIRE)) {
		unsigned flags = ctlr->flags;
		list_for_each_entry(xfer, &message->transfers, transfer_list) {
			if (xfer->rx_buf && xfer->tx_buf)
				return refuse(message, -EINVAL);
			if ((flags & SPI_CONTROLLER_NO_TX) && xfer->tx_buf)
				return refuse(message, -EINVAL);
			if ((flags & SPI_CONTROLLER_NO_RX) && xfer->rx_buf)
				return refuse(message, -EINVAL);
		}
	}

	message->frame_length = 0;
	list_for_each_entry(xfer, &message->transfers, transfer_list) {
		xfer->effective_speed_hz = 0;
		message->frame_length += xfer->len;
		if (!xfer->bits_per_word)
			xfer->bits_per_word = spi->bits_per_word;
		if (!xfer->speed_hz)
			xfer->speed_hz = spi->max_speed_hz;
		if (ctlr->max_speed_hz && xfer->speed_hz > ctlr->max_speed_hz)
			xfer->speed_hz = ctlr->max_speed_hz;
		if (ctlr->bits_per_word_mask &&
		    (xfer->bits_per_word > 32 || !(ctlr->bits_per_word_mask & SPI_BPW_MASK(xfer->bits_per_word))))
			return refuse(message, -EINVAL);
		if (xfer->len % word_bytes(xfer->bits_per_word))
			return refuse(message, -EINVAL);
		if (xfer->speed_hz && ctlr->min_speed_hz && xfer->speed_hz < ctlr->min_speed_hz)
			return refuse(message, -EINVAL);
		if (xfer->tx_buf && !xfer->tx_nbits)
			xfer->tx_nbits = SPI_NBITS_SINGLE;
		if (xfer->rx_buf && !xfer->rx_nbits)
			xfer->rx_nbits = SPI_NBITS_SINGLE;
		if (xfer->tx_buf && !nbits_ok(xfer->tx_nbits, spi->mode, SPI_TX_DUAL, SPI_TX_QUAD))
			return refuse(message, -EINVAL);
		if (xfer->rx_buf && !nbits_ok(xfer->rx_nbits, spi->mode, SPI_RX_DUAL, SPI_RX_QUAD))
			return refuse(message, -EINVAL);
		int xfer_ns = spi_delay_to_ns(&xfer->word_delay, xfer);
		int dev_ns = spi_delay_to_ns(&spi->word_delay, xfer);
		if (xfer_ns < 0 || dev_ns < 0)
			return refuse(message, -EINVAL);
		if (xfer_ns < dev_ns)
			xfer->word_delay = spi->word_delay;
	}
	message->status = -EINPROGRESS;
	return 0;
}

int spi_async(struct spi_device *spi, struct spi_message *message)
{
	struct spi_controller *ctlr = spi->controller;
	int ret = __spi_validate(spi, message);
	if (ret)
		return ret;
	{
		ovrin::spin_lock_irqsave_guard lock(ctlr->bus_lock_spinlock);
		ret = ctlr->bus_lock_flag ? -EBUSY : __spi_async(spi, message);
	}
	if (ret)
		refuse(message, 0);
	return ret;
}

int spi_async_locked(struct spi_device *spi, struct spi_message *message)
{
	struct spi_controller *ctlr = spi->controller;
	int ret = __spi_validate(spi, message);
	if (ret)
		return ret;
	{
		ovrin::spin_lock_irqsave_guard lock(ctlr->bus_lock_spinlock);
		ret = __spi_async(spi, message);
	}
	if (ret)
		refuse(message, 0);
	return ret;
}

int spi_sync(struct spi_device *spi, struct spi_message *message)
{
	ovrin::mutex_guard lock(spi->controller->bus_lock_mutex);
	return __spi_sync(spi, message);
}

int spi_sync_locked(struct spi_device *spi, struct spi_message *message)
{
	return __spi_sync(spi, message);
}

int spi_bus_lock(struct spi_controller *ctlr)
{
	mutex_lock(&ctlr->bus_lock_mutex);
	ovrin::spin_lock_irqsave_guard lock(ctlr->bus_lock_spinlock);
	ctlr->bus_lock_flag = true;
	return 0;
}

int spi_bus_unlock(struct spi_controller *ctlr)
{
	ctlr->bus_lock_flag = false;
	mutex_unlock(&ctlr->bus_lock_mutex);
	return 0;
}

int spi_write_then_read(struct spi_device *spi, const void *txbuf, unsigned n_tx, void *rxbuf, unsigned n_rx)
{
	struct spi_message message;
	struct spi_transfer x[2] = {};
	u8 *local_buf;
	size_t total = size_t(n_tx) + n_rx;

	if (total <= SPI_BUFSIZ_SHARED && mutex_trylock(&spi_shared_buf_lock)) {
		local_buf = spi_shared_buf;
	} else {
		local_buf = static_cast<u8 *>(
			kmalloc(total > SPI_BUFSIZ_SHARED ? total : SPI_BUFSIZ_SHARED, GFP_KERNEL | GFP_DMA));
		if (!local_buf)
			return -ENOMEM;
	}
	spi_message_init(&message);
	if (n_tx) {
		x[0].len = n_tx;
		spi_message_add_tail(&x[0], &message);
	}
	if (n_rx) {
		x[1].len = n_rx;
		spi_message_add_tail(&x[1], &message);
	}
	memcpy(local_buf, txbuf, n_tx);
	x[0].tx_buf = local_buf;
	x[1].rx_buf = local_buf + n_tx;

	int status = spi_sync(spi, &message);
	if (status == 0)
		memcpy(rxbuf, x[1].rx_buf, n_rx);

	if (local_buf == spi_shared_buf)
		mutex_unlock(&spi_shared_buf_lock);
	else
		kfree(local_buf);
	return status;
}

// ---------------------------------------------------------------------------
// For controller drivers.

void spi_finalize_current_transfer(struct spi_controller *ctlr)
{
	complete(&ctlr->xfer_completion);
}

void spi_finalize_current_message(struct spi_controller *ctlr)
{
	struct spi_message *mesg;
	{
		ovrin::spin_lock_irqsave_guard lock(ctlr->queue_lock);
		mesg = ctlr->cur_msg;
	}
	if (!ctlr->ptp_sts_supported && !ctlr->transfer_one)
		take_post_stamps(mesg);
	if (ctlr->ptp_sts_supported) {
		struct spi_transfer *xfer;
		static bool warned;
		list_for_each_entry(xfer, &mesg->transfers, transfer_list) {
			if (xfer->ptp_sts && !xfer->timestamped && !warned) {
				warned = true;
				WARN(1, "%s: Transfer not timestamped\n", dev_name(&mesg->spi->dev));
			}
		}
	}
	spi_unprepare_for_hw(ctlr, mesg, true);
	spi_res_release(ctlr, mesg);

	if (ctlr->cur_msg_prepared && ctlr->unprepare_message) {
		int ret = ctlr->unprepare_message(ctlr, mesg);
		if (ret)
			dev_err(&ctlr->dev, "failed to unprepare message: %d\n", ret);
	}
	{
		ovrin::spin_lock_irqsave_guard lock(ctlr->queue_lock);
		ctlr->cur_msg = nullptr;
		ctlr->cur_msg_prepared = false;
		ctlr->fallback = false;
		if (ctlr->kworker)
			kthread_queue_work(ctlr->kworker, &ctlr->pump_messages);
	}
	trace_event_unpatched(spi_message_done, mesg);
	mesg->state = nullptr;
	if (mesg->complete)
		mesg->complete(mesg->context);
}

struct spi_message *spi_get_next_queued_message(struct spi_controller *ctlr)
{
	ovrin::spin_lock_irqsave_guard lock(ctlr->queue_lock);
	return list_first_entry_or_null(&ctlr->queue, struct spi_message, queue);
}

void spi_take_timestamp_pre(struct spi_controller *ctlr, struct spi_transfer *xfer, size_t progress, bool irqs_off)
{
	if (!xfer->ptp_sts || xfer->timestamped || progress > xfer->ptp_sts_word_pre)
		return;
	xfer->ptp_sts_word_pre = unsigned(progress);
	if (irqs_off)
		local_irq_save(ctlr->irq_flags);
	ktime_get_real_ts64(&xfer->ptp_sts->pre_ts);
}

void spi_take_timestamp_post(struct spi_controller *ctlr, struct spi_transfer *xfer, size_t progress, bool irqs_off)
{
	if (!xfer->ptp_sts || xfer->timestamped || progress < xfer->ptp_sts_word_post)
		return;
	ktime_get_real_ts64(&xfer->ptp_sts->post_ts);
	if (irqs_off)
		local_irq_restore(ctlr->irq_flags);
	xfer->ptp_sts_word_post = unsigned(progress);
	xfer->timestamped = true;
}

void spi_statistics_add_transfer_stats(struct spi_statistics *stats, struct spi_transfer *xfer,
				       struct spi_controller *ctlr)
{
	int l2len = xfer->len ? ovrin::min(fls(xfer->len), SPI_STATISTICS_HISTO_SIZE) - 1 : 0;
	ovrin::spin_lock_irqsave_guard lock(stats->lock);
	stats->transfers++;
	stats->transfer_bytes_histo[l2len]++;
	stats->bytes += xfer->len;
	if (xfer->tx_buf && xfer->tx_buf != ctlr->dummy_tx)
		stats->bytes_tx += xfer->len;
	if (xfer->rx_buf && xfer->rx_buf != ctlr->dummy_rx)
		stats->bytes_rx += xfer->len;
}

int spi_controller_suspend(struct spi_controller *ctlr)
{
	if (!ctlr->queued)
		return 0;
	int ret = spi_stop_queue(ctlr);
	if (ret)
		dev_err(&ctlr->dev, "queue stop failed\n");
	return ret;
}

int spi_controller_resume(struct spi_controller *ctlr)
{
	if (!ctlr->queued)
		return 0;
	int ret = spi_start_queue(ctlr);
	if (ret)
		dev_err(&ctlr->dev, "queue restart failed\n");
	return ret;
}

void spi_flush_queue(struct spi_controller *ctlr)
{
	if (uses_core_queue(ctlr))
		__spi_pump_messages(ctlr, false);
}

// ---------------------------------------------------------------------------
// The queue's life cycle.

void spi_set_thread_rt(struct spi_controller *ctlr)
{
	dev_info(&ctlr->dev, "will run message pump with realtime priority\n");
	if (ctlr->kworker)
		sched_set_fifo(ctlr->kworker->task);
}

int spi_controller_initialize_queue(struct spi_controller *ctlr)
{
	ctlr->transfer = spi_queued_transfer;
	if (!ctlr->transfer_one_message)
		ctlr->transfer_one_message = spi_transfer_one_message;
	ctlr->running = false;
	ctlr->busy = false;
	ctlr->kworker = kthread_create_worker(0, "%s", dev_name(&ctlr->dev));
	if (IS_ERR(ctlr->kworker)) {
		int ret = int(PTR_ERR(ctlr->kworker));
		dev_err(&ctlr->dev, "failed to create message pump kworker\n");
		ctlr->kworker = nullptr;
		return ret;
	}
	kthread_init_work(&ctlr->pump_messages, spi_pump_messages);
	if (ctlr->rt)
		spi_set_thread_rt(ctlr);
	ctlr->queued = true;
	int ret = spi_start_queue(ctlr);
	if (ret) {
		dev_err(&ctlr->dev, "problem starting queue\n");
		spi_destroy_queue(ctlr);
	}
	return ret;
}

int spi_destroy_queue(struct spi_controller *ctlr)
{
	int ret = spi_stop_queue(ctlr);
	if (ret) {
		dev_err(&ctlr->dev, "problem destroying queue\n");
		return ret;
	}
	kthread_destroy_worker(ctlr->kworker);
	ctlr->kworker = nullptr;
	return 0;
}

EXPORT_SYMBOL_GPL(spi_async);
EXPORT_SYMBOL_GPL(spi_async_locked);
EXPORT_SYMBOL_GPL(spi_sync);
EXPORT_SYMBOL_GPL(spi_sync_locked);
EXPORT_SYMBOL_GPL(spi_bus_lock);
EXPORT_SYMBOL_GPL(spi_bus_unlock);
EXPORT_SYMBOL_GPL(spi_write_then_read);
EXPORT_SYMBOL_GPL(spi_finalize_current_transfer);
EXPORT_SYMBOL_GPL(spi_finalize_current_message);
EXPORT_SYMBOL_GPL(spi_get_next_queued_message);
EXPORT_SYMBOL_GPL(spi_take_timestamp_pre);
EXPORT_SYMBOL_GPL(spi_take_timestamp_post);
EXPORT_SYMBOL_GPL(spi_statistics_add_transfer_stats);
EXPORT_SYMBOL_GPL(spi_controller_suspend);
EXPORT_SYMBOL_GPL(spi_controller_resume);

} // extern "C"
