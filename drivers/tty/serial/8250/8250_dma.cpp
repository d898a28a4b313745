// DMA transfers of an 8250 port whose front end gave it an engine's
// channels: one receive transfer into a coherent buffer at a time, its
// bytes pushed to the line when it completes or is flushed (a receive
// time-out or a line status event), and transmit transfers straight out
// of the line's ring, each sending up to the ring's end and starting the
// next as it completes.  A transmit transfer that cannot be prepared
// leaves the sending to the interrupt path.
#include "8250.h"

#include <ovrin/circ_buf.h>
#include <ovrin/device.h>
#include <ovrin/dma-mapping.h>
#include <ovrin/dmaengine.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/printk.h>
#include <ovrin/tty_port.h>

namespace {

constexpr unsigned long PREP_FLAGS = DMA_PREP_INTERRUPT | DMA_CTRL_ACK;

struct device *engine_dev(struct dma_chan *chan)
{
	return chan->device->dev;
}

// The port's channel by name, else one the front end's filter accepts.
struct dma_chan *request_chan(struct uart_8250_port *p, const char *name, void *param)
{
	struct uart_8250_dma *dma = p->dma;
	if (p->port.dev) {
		struct dma_chan *chan = dma_request_chan(p->port.dev, name);
		if (!IS_ERR_OR_NULL(chan))
			return chan;
	}
	if (!dma->fn || !param)
		return nullptr;
	dma_cap_mask_t mask;
	dma_cap_zero(&mask);
	dma_cap_set(DMA_SLAVE, &mask);
	return __dma_request_channel(&mask, dma->fn, param, nullptr);
}

// Under the port lock, while a receive transfer runs.
void rx_complete_locked(struct uart_8250_port *p)
{
	struct uart_8250_dma *dma = p->dma;
	struct dma_tx_state state = {};
	// A new transfer was started meanwhile: its bytes are not in yet.
	if (dmaengine_tx_status(dma->rxchan, dma->rx_cookie, &state) == DMA_IN_PROGRESS)
		return;
	size_t count = state.residue < dma->rx_size ? dma->rx_size - state.residue : 0;
	struct tty_port *tport = &p->port.state->port;
	tty_insert_flip_string_fixed_flag(tport, static_cast<const unsigned char *>(dma->rx_buf), TTY_NORMAL, count);
	p->port.icount.rx += u32(count);
	dma->rx_running = 0;
	tty_flip_buffer_push(tport);
}

void rx_complete(void *param)
{
	auto *p = static_cast<struct uart_8250_port *>(param);
	ovrin::spin_lock_irqsave_guard lock(p->port.lock);
	if (p->dma->rx_running)
		rx_complete_locked(p);
}

void tx_complete(void *param)
{
	auto *p = static_cast<struct uart_8250_port *>(param);
	struct uart_8250_dma *dma = p->dma;
	struct circ_buf *xmit = &p->port.state->xmit;
	dma_sync_single_for_cpu(engine_dev(dma->txchan), dma->tx_addr, UART_XMIT_SIZE, DMA_TO_DEVICE);
	ovrin::spin_lock_irqsave_guard lock(p->port.lock);
	dma->tx_running = 0;
	xmit->tail = int((size_t(xmit->tail) + dma->tx_size) & (UART_XMIT_SIZE - 1));
	p->port.icount.tx += u32(dma->tx_size);
	if (uart_circ_chars_pending(xmit) < WAKEUP_CHARS)
		uart_write_wakeup(&p->port);
	// Nothing more by DMA: the transmit interrupt takes over.
	if (dma->tx_dma(p)) {
		if (!(p->ier & UART_IER_THRI)) {
			p->ier |= UART_IER_THRI;
			serial_out(p, UART_IER, p->ier);
		}
	}
}

} // namespace

extern "C" {

int serial8250_request_dma(struct uart_8250_port *p)
{
	struct uart_8250_dma *dma = p->dma;
	phys_addr_t rx_base = dma->rx_dma_addr ? dma->rx_dma_addr : phys_addr_t(p->port.mapbase);
	phys_addr_t tx_base = dma->tx_dma_addr ? dma->tx_dma_addr : phys_addr_t(p->port.mapbase);

	if (!dma->tx_dma)
		dma->tx_dma = serial8250_tx_dma;
	if (!dma->rx_dma)
		dma->rx_dma = serial8250_rx_dma;
	dma->rxconf = {};
	dma->rxconf.direction = DMA_DEV_TO_MEM;
	dma->rxconf.src_addr_width = DMA_SLAVE_BUSWIDTH_1_BYTE;
	dma->rxconf.src_addr = rx_base + UART_RX;
	dma->txconf = {};
	dma->txconf.direction = DMA_MEM_TO_DEV;
	dma->txconf.dst_addr_width = DMA_SLAVE_BUSWIDTH_1_BYTE;
	dma->txconf.dst_addr = tx_base + UART_TX;

	struct dma_slave_caps caps;
	dma->rxchan = request_chan(p, "rx", dma->rx_param);
	if (!dma->rxchan)
		return -ENODEV;
	// Flushing needs the bytes so far of a running transfer.
	int ret = dma_get_slave_caps(dma->rxchan, &caps);
	if (!ret &&
	    (!caps.cmd_pause || !caps.cmd_terminate || caps.residue_granularity == DMA_RESIDUE_GRANULARITY_DESCRIPTOR))
		ret = -EINVAL;
	if (ret)
		goto release_rx;
	dmaengine_slave_config(dma->rxchan, &dma->rxconf);

	dma->txchan = request_chan(p, "tx", dma->tx_param);
	if (!dma->txchan) {
		ret = -ENODEV;
		goto release_rx;
	}
	ret = dma_get_slave_caps(dma->txchan, &caps);
	if (!ret && !caps.cmd_terminate)
		ret = -EINVAL;
	if (ret)
		goto release_tx;
	dmaengine_slave_config(dma->txchan, &dma->txconf);

	if (!dma->rx_size)
		dma->rx_size = PAGE_SIZE;
	dma->rx_buf = dma_alloc_coherent(engine_dev(dma->rxchan), dma->rx_size, &dma->rx_addr, GFP_KERNEL);
	if (!dma->rx_buf) {
		ret = -ENOMEM;
		goto release_tx;
	}
	dma->tx_addr = dma_map_single(engine_dev(dma->txchan), p->port.state->xmit.buf, UART_XMIT_SIZE, DMA_TO_DEVICE);
	if (dma_mapping_error(engine_dev(dma->txchan), dma->tx_addr)) {
		dma_free_coherent(engine_dev(dma->rxchan), dma->rx_size, dma->rx_buf, dma->rx_addr);
		dma->rx_buf = nullptr;
		ret = -ENOMEM;
		goto release_tx;
	}
	dev_dbg(p->port.dev, "got both dma channels\n");
	return 0;

release_tx:
	dma_release_channel(dma->txchan);
	dma->txchan = nullptr;
release_rx:
	dma_release_channel(dma->rxchan);
	dma->rxchan = nullptr;
	return ret;
}

void serial8250_release_dma(struct uart_8250_port *p)
{
	struct uart_8250_dma *dma = p->dma;
	if (!dma || !dma->rxchan)
		return;
	dmaengine_terminate_sync(dma->rxchan);
	dma_free_coherent(engine_dev(dma->rxchan), dma->rx_size, dma->rx_buf, dma->rx_addr);
	dma->rx_buf = nullptr;
	dma_release_channel(dma->rxchan);
	dma->rxchan = nullptr;
	dmaengine_terminate_sync(dma->txchan);
	dma_unmap_single(engine_dev(dma->txchan), dma->tx_addr, UART_XMIT_SIZE, DMA_TO_DEVICE);
	dma_release_channel(dma->txchan);
	dma->txchan = nullptr;
	// Ended, not completed: nothing runs any more.
	dma->tx_running = 0;
	dma->rx_running = 0;
	dev_dbg(p->port.dev, "dma channels released\n");
}

int serial8250_tx_dma(struct uart_8250_port *p)
{
	struct uart_8250_dma *dma = p->dma;
	struct circ_buf *xmit = &p->port.state->xmit;
	if (dma->tx_running) {
		// A flow-control character cannot wait for the transfer.
		if (p->port.x_char) {
			dmaengine_pause(dma->txchan);
			uart_xchar_out(&p->port, UART_TX);
			dmaengine_resume(dma->txchan);
		}
		return 0;
	}
	if (p->port.x_char)
		uart_xchar_out(&p->port, UART_TX);
	if (uart_tx_stopped(&p->port) || uart_circ_empty(xmit)) {
		serial8250_rpm_put_tx(p);
		return 0;
	}
	dma->tx_size = size_t(CIRC_CNT_TO_END(xmit->head, xmit->tail, UART_XMIT_SIZE));
	struct dma_async_tx_descriptor *desc = dmaengine_prep_slave_single(
		dma->txchan, dma->tx_addr + dma_addr_t(xmit->tail), dma->tx_size, DMA_MEM_TO_DEV, PREP_FLAGS);
	if (!desc) {
		dma->tx_err = 1;
		return -EBUSY;
	}
	dma->tx_running = 1;
	desc->callback = tx_complete;
	desc->callback_param = p;
	dma->tx_cookie = dmaengine_submit(desc);
	dma_sync_single_for_device(engine_dev(dma->txchan), dma->tx_addr, UART_XMIT_SIZE, DMA_TO_DEVICE);
	dma_async_issue_pending(dma->txchan);
	if (dma->tx_err) {
		dma->tx_err = 0;
		if (p->ier & UART_IER_THRI) {
			p->ier &= ~UART_IER_THRI;
			serial_out(p, UART_IER, p->ier);
		}
	}
	return 0;
}

int serial8250_rx_dma(struct uart_8250_port *p)
{
	struct uart_8250_dma *dma = p->dma;
	if (dma->rx_running)
		return 0;
	struct dma_async_tx_descriptor *desc =
		dmaengine_prep_slave_single(dma->rxchan, dma->rx_addr, dma->rx_size, DMA_DEV_TO_MEM, PREP_FLAGS);
	if (!desc)
		return -EBUSY;
	dma->rx_running = 1;
	desc->callback = rx_complete;
	desc->callback_param = p;
	dma->rx_cookie = dmaengine_submit(desc);
	dma_async_issue_pending(dma->rxchan);
	return 0;
}

void serial8250_rx_dma_flush(struct uart_8250_port *p)
{
	struct uart_8250_dma *dma = p->dma;
	if (!dma->rx_running)
		return;
	dmaengine_pause(dma->rxchan);
	rx_complete_locked(p);
	dmaengine_terminate_async(dma->rxchan);
}

void serial8250_tx_dma_flush(struct uart_8250_port *p)
{
	struct uart_8250_dma *dma = p->dma;
	if (!dma->tx_running)
		return;
	// The serial core emptied the ring: nothing of it was sent.
	dma->tx_size = 0;
	dmaengine_terminate_async(dma->txchan);
	// An ended transfer never completes, so the next one may start.
	dma->tx_running = 0;
}

bool serial8250_rx_dma_decision(struct uart_8250_port *up, unsigned int iir)
{
	switch (iir & 0x3f) {
	case UART_IIR_RLSI:
	case UART_IIR_RX_TIMEOUT:
		serial8250_rx_dma_flush(up);
		return true;
	case UART_IIR_RDI:
		if (up->dma->rx_running) {
			serial8250_rx_dma_flush(up);
			return true;
		}
		[[fallthrough]];
	default:
		return up->dma->rx_dma(up) != 0;
	}
}

bool serial8250_tx_dma_failed(struct uart_8250_dma *dma)
{
	return dma->tx_err;
}

bool serial8250_tx_dma_running(struct uart_8250_port *up)
{
	return up->dma && up->dma->tx_running;
}

} // extern "C"
