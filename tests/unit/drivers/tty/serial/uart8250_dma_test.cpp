// An 8250 port's DMA transfers against a test engine of two slave channels
// (receive, transmit) whose transfers end when the test says: what the
// port asks of the channels, the received bytes reaching the line on
// completion and on a flush, the transmit ring sent in pieces up to its
// end, a failed preparation leaving the sending to the interrupt path,
// and the channels given back on a refused request and at release.
#include "uart8250_fixture.h"
#include "../../dma/dma_fixture.h"

#include <ovrin/dma-mapping.h>
#include <ovrin/platform_device.h>
#include <ovrin/scatterlist.h>
#include <ovrin/string.h>

using namespace uart8250_fixture;

namespace {

struct slave_rig {
	dma_test::fake_provider p;
	struct dma_async_tx_descriptor desc[2];
	struct dma_slave_config conf[2];
	enum dma_status status[2];
	u32 residue[2];
	// What the last preparation on each channel asked for.
	dma_addr_t addr[2];
	size_t len[2];
	enum dma_transfer_direction dir[2];
	unsigned long flags[2];
	int preps[2], pauses[2], resumes[2], terminates[2], syncs[2];
	bool fail_prep;
	struct uart_8250_dma dma;
};

slave_rig *rig;

int index_of(struct dma_chan *chan)
{
	return chan == &rig->p.chans[0].chan ? 0 : 1;
}

dma_cookie_t submit(struct dma_async_tx_descriptor *tx)
{
	tx->cookie = ++tx->chan->cookie;
	return tx->cookie;
}

struct dma_async_tx_descriptor *prep_slave(struct dma_chan *chan, struct scatterlist *sgl, unsigned int sg_len,
					   enum dma_transfer_direction dir, unsigned long flags, void *)
{
	int i = index_of(chan);
	if (rig->fail_prep || sg_len != 1)
		return nullptr;
	rig->preps[i]++;
	rig->addr[i] = sgl->dma_address;
	rig->len[i] = sgl->length;
	rig->dir[i] = dir;
	rig->flags[i] = flags;
	rig->status[i] = DMA_IN_PROGRESS;
	rig->residue[i] = sgl->length;
	struct dma_async_tx_descriptor *d = &rig->desc[i];
	*d = {};
	dma_async_tx_descriptor_init(d, chan);
	d->tx_submit = submit;
	return d;
}

int config(struct dma_chan *chan, struct dma_slave_config *c)
{
	rig->conf[index_of(chan)] = *c;
	return 0;
}

int pause(struct dma_chan *chan)
{
	int i = index_of(chan);
	rig->pauses[i]++;
	rig->status[i] = DMA_PAUSED;
	return 0;
}

int resume(struct dma_chan *chan)
{
	rig->resumes[index_of(chan)]++;
	return 0;
}

int terminate(struct dma_chan *chan)
{
	rig->terminates[index_of(chan)]++;
	return 0;
}

void synchronize(struct dma_chan *chan)
{
	rig->syncs[index_of(chan)]++;
}

enum dma_status status(struct dma_chan *chan, dma_cookie_t, struct dma_tx_state *state)
{
	int i = index_of(chan);
	state->residue = rig->residue[i];
	return rig->status[i];
}

bool pick(struct dma_chan *chan, void *param)
{
	return chan == param;
}

// The engine ends channel i's transfer with residue bytes not moved.
void complete(int i, u32 residue)
{
	rig->status[i] = DMA_COMPLETE;
	rig->residue[i] = residue;
	struct dma_async_tx_descriptor *d = &rig->desc[i];
	d->callback(d->callback_param);
}

// A port with the rig's channels for its DMA, the engine registered on an
// otherwise empty registry.
struct dma_port {
	dma_test::empty_registry registry;
	slave_rig r = {};
	struct uart_8250_port *p;

	explicit dma_port(bool pausable = true)
	{
		rig = &r;
		dma_test::make_provider(r.p, "uart-dma-test", 2, (1u << DMA_SLAVE) | (1u << DMA_PRIVATE));
		r.p.dev.device_prep_slave_sg = prep_slave;
		r.p.dev.device_config = config;
		r.p.dev.device_pause = pausable ? pause : nullptr;
		r.p.dev.device_resume = resume;
		r.p.dev.device_terminate_all = terminate;
		r.p.dev.device_synchronize = synchronize;
		r.p.dev.device_tx_status = status;
		r.p.dev.directions = (1u << DMA_DEV_TO_MEM) | (1u << DMA_MEM_TO_DEV);
		r.p.dev.residue_granularity = DMA_RESIDUE_GRANULARITY_BURST;
		r.p.dev.device_release = [](struct dma_device *) {};
		BUG_ON(dma_async_device_register(&r.p.dev));
		p = make_port();
		p->port.mapbase = 0xf1012000;
		r.dma.fn = pick;
		r.dma.rx_param = &r.p.chans[0].chan;
		r.dma.tx_param = &r.p.chans[1].chan;
		p->dma = &r.dma;
	}
	~dma_port()
	{
		drop_port();
		dma_test::drop_provider(r.p);
		rig = nullptr;
	}
	dma_port(const dma_port &) = delete;
	dma_port &operator=(const dma_port &) = delete;

	int client_count(int i) const { return r.p.chans[i].chan.client_count; }
};

} // namespace

OVTEST(uart8250_dma, request_configures_both_channels_and_release_gives_them_back)
{
	dma_port d;
	ASSERT_EQ(serial8250_request_dma(d.p), 0);
	EXPECT_TRUE(d.r.dma.rxchan == &d.r.p.chans[0].chan);
	EXPECT_TRUE(d.r.dma.txchan == &d.r.p.chans[1].chan);
	EXPECT_EQ(d.r.conf[0].direction, DMA_DEV_TO_MEM);
	EXPECT_EQ(d.r.conf[0].src_addr, dma_addr_t(0xf1012000));
	EXPECT_EQ(d.r.conf[0].src_addr_width, DMA_SLAVE_BUSWIDTH_1_BYTE);
	EXPECT_EQ(d.r.conf[1].direction, DMA_MEM_TO_DEV);
	EXPECT_EQ(d.r.conf[1].dst_addr, dma_addr_t(0xf1012000));
	EXPECT_EQ(d.r.conf[1].dst_addr_width, DMA_SLAVE_BUSWIDTH_1_BYTE);
	EXPECT_EQ(d.r.dma.rx_size, size_t(4096));
	EXPECT_TRUE(d.r.dma.rx_buf != nullptr);
	EXPECT_EQ(d.client_count(0), 1);
	EXPECT_EQ(d.client_count(1), 1);

	serial8250_release_dma(d.p);
	// Ended, waiting for their callbacks (the channel's release waits
	// once more).
	EXPECT_EQ(d.r.terminates[0], 1);
	EXPECT_GE(d.r.syncs[0], 1);
	EXPECT_EQ(d.r.terminates[1], 1);
	EXPECT_GE(d.r.syncs[1], 1);
	EXPECT_EQ(d.client_count(0), 0);
	EXPECT_EQ(d.client_count(1), 0);
	EXPECT_TRUE(d.r.dma.rxchan == nullptr && d.r.dma.txchan == nullptr);
}

OVTEST(uart8250_dma, a_receive_channel_that_cannot_pause_is_given_back)
{
	dma_port d(false);
	EXPECT_EQ(serial8250_request_dma(d.p), -EINVAL);
	EXPECT_EQ(d.client_count(0), 0);
	EXPECT_EQ(d.client_count(1), 0);
	// No filter parameter and no named channel: nothing to take.
	d.r.dma.rx_param = nullptr;
	EXPECT_EQ(serial8250_request_dma(d.p), -ENODEV);
}

OVTEST(uart8250_dma, received_bytes_reach_the_line_on_completion_and_flush)
{
	dma_port d;
	ASSERT_EQ(serial8250_request_dma(d.p), 0);
	auto *buf = static_cast<char *>(d.r.dma.rx_buf);

	EXPECT_EQ(serial8250_rx_dma(d.p), 0);
	EXPECT_EQ(d.r.dma.rx_running, 1);
	EXPECT_EQ(d.r.addr[0], d.r.dma.rx_addr);
	EXPECT_EQ(d.r.len[0], size_t(4096));
	EXPECT_EQ(d.r.dir[0], DMA_DEV_TO_MEM);
	EXPECT_EQ(d.r.flags[0], 3ul);
	// Running already: no second transfer.
	EXPECT_EQ(serial8250_rx_dma(d.p), 0);
	EXPECT_EQ(d.r.preps[0], 1);

	memcpy(buf, "hello", 5);
	complete(0, 4096 - 5);
	EXPECT_EQ(d.r.dma.rx_running, 0);
	EXPECT_EQ(d.p->port.icount.rx, 5u);

	// A receive time-out: the bytes so far of the running transfer.
	EXPECT_EQ(serial8250_rx_dma(d.p), 0);
	memcpy(buf, "abc", 3);
	d.r.residue[0] = 4096 - 3;
	{
		ovrin::spin_lock_irqsave_guard lock(d.p->port.lock);
		EXPECT_TRUE(serial8250_rx_dma_decision(d.p, UART_IIR_RX_TIMEOUT));
	}
	EXPECT_EQ(d.r.pauses[0], 1);
	EXPECT_EQ(d.r.terminates[0], 1);
	EXPECT_EQ(d.r.dma.rx_running, 0);
	EXPECT_EQ(d.p->port.icount.rx, 8u);
	rcu_test::run_workers();
	EXPECT_EQ(rx.len, 8u);
	EXPECT_EQ(memcmp(rx.chars, "helloabc", 8), 0);

	// A completion after a new transfer began delivers nothing yet.
	EXPECT_EQ(serial8250_rx_dma(d.p), 0);
	rig->desc[0].callback(rig->desc[0].callback_param);
	EXPECT_EQ(d.r.dma.rx_running, 1);
	EXPECT_EQ(d.p->port.icount.rx, 8u);
	serial8250_release_dma(d.p);
}

OVTEST(uart8250_dma, the_ring_goes_out_in_pieces_up_to_its_end)
{
	dma_port d;
	ASSERT_EQ(serial8250_request_dma(d.p), 0);
	d.p->ier = UART_IER_THRI;
	// Five bytes wrapping around the ring's end.
	state.xmit.head = state.xmit.tail = UART_XMIT_SIZE - 2;
	queue_tx("hello");

	EXPECT_EQ(serial8250_tx_dma(d.p), 0);
	EXPECT_EQ(d.r.dma.tx_running, 1);
	EXPECT_EQ(d.r.addr[1], d.r.dma.tx_addr + UART_XMIT_SIZE - 2);
	EXPECT_EQ(d.r.len[1], size_t(2));
	EXPECT_EQ(d.r.dir[1], DMA_MEM_TO_DEV);
	EXPECT_EQ(d.r.flags[1], 3ul);
	// Running: a second call starts nothing.
	EXPECT_EQ(serial8250_tx_dma(d.p), 0);
	EXPECT_EQ(d.r.preps[1], 1);

	complete(1, 0);
	EXPECT_EQ(state.xmit.tail, 0);
	EXPECT_EQ(d.p->port.icount.tx, 2u);
	EXPECT_EQ(d.r.preps[1], 2);
	EXPECT_EQ(d.r.addr[1], d.r.dma.tx_addr);
	EXPECT_EQ(d.r.len[1], size_t(3));
	complete(1, 0);
	EXPECT_EQ(state.xmit.tail, 3);
	EXPECT_EQ(d.p->port.icount.tx, 5u);
	EXPECT_EQ(d.r.dma.tx_running, 0);
	EXPECT_EQ(d.r.preps[1], 2);

	// A flow-control character goes out past a running transfer.
	queue_tx("xyz");
	EXPECT_EQ(serial8250_tx_dma(d.p), 0);
	d.p->port.x_char = 0x13;
	EXPECT_EQ(serial8250_tx_dma(d.p), 0);
	EXPECT_EQ(d.r.pauses[1], 1);
	EXPECT_EQ(d.r.resumes[1], 1);
	EXPECT_EQ(win.tx_len, 1u);
	EXPECT_EQ(win.tx[0], '\x13');

	// The core emptied the ring: the transfer ends, and the next starts.
	state.xmit.tail = state.xmit.head;
	serial8250_tx_dma_flush(d.p);
	EXPECT_EQ(d.r.terminates[1], 1);
	EXPECT_EQ(d.r.dma.tx_size, size_t(0));
	EXPECT_FALSE(serial8250_tx_dma_running(d.p));
	queue_tx("q");
	EXPECT_EQ(serial8250_tx_dma(d.p), 0);
	EXPECT_EQ(d.r.preps[1], 4);
	serial8250_release_dma(d.p);
}

OVTEST(uart8250_dma, a_failed_preparation_leaves_sending_to_the_interrupt)
{
	dma_port d;
	ASSERT_EQ(serial8250_request_dma(d.p), 0);
	d.p->ier = UART_IER_THRI;
	queue_tx("ab");
	d.r.fail_prep = true;
	EXPECT_EQ(serial8250_tx_dma(d.p), -EBUSY);
	EXPECT_TRUE(serial8250_tx_dma_failed(&d.r.dma));
	EXPECT_FALSE(serial8250_tx_dma_running(d.p));
	// Once a transfer can be made again, the interrupt is switched off.
	d.r.fail_prep = false;
	EXPECT_EQ(serial8250_tx_dma(d.p), 0);
	EXPECT_FALSE(serial8250_tx_dma_failed(&d.r.dma));
	EXPECT_EQ(d.p->ier & UART_IER_THRI, 0);
	// Its completion with nothing left and no transfer possible: the
	// interrupt takes over.
	d.r.fail_prep = true;
	queue_tx("c");
	complete(1, 0);
	EXPECT_TRUE(d.p->ier & UART_IER_THRI);
	serial8250_release_dma(d.p);
}
