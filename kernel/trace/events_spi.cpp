// The SPI core's events: the controller's queue going busy and idle, a
// message's submission, start and end, and each transfer around its run
// with the first bytes it sends and receives.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/export.h>
#include <ovrin/math.h>
#include <ovrin/spi.h>
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_spi.h>

DEFINE_TRACEPOINT(spi_controller_idle);
DEFINE_TRACEPOINT_ITER(spi_controller_idle, (const struct spi_controller *ctlr), (ctlr))
DEFINE_TRACEPOINT(spi_controller_busy);
DEFINE_TRACEPOINT_ITER(spi_controller_busy, (const struct spi_controller *ctlr), (ctlr))
DEFINE_TRACEPOINT(spi_message_submit);
DEFINE_TRACEPOINT_ITER(spi_message_submit, (const struct spi_message *msg), (msg))
DEFINE_TRACEPOINT(spi_message_start);
DEFINE_TRACEPOINT_ITER(spi_message_start, (const struct spi_message *msg), (msg))
DEFINE_TRACEPOINT(spi_message_done);
DEFINE_TRACEPOINT_ITER(spi_message_done, (const struct spi_message *msg), (msg))
#define SPI_XFER_PROTO (const struct spi_message *msg, const struct spi_transfer *xfer)
DEFINE_TRACEPOINT(spi_transfer_start);
DEFINE_TRACEPOINT_ITER(spi_transfer_start, SPI_XFER_PROTO, (msg, xfer))
DEFINE_TRACEPOINT(spi_transfer_stop);
DEFINE_TRACEPOINT_ITER(spi_transfer_stop, SPI_XFER_PROTO, (msg, xfer))
EXPORT_SYMBOL_GPL(__tracepoint_spi_transfer_start);
EXPORT_SYMBOL_GPL(__traceiter_spi_transfer_start);
EXPORT_SYMBOL_GPL(__tracepoint_spi_transfer_stop);
EXPORT_SYMBOL_GPL(__traceiter_spi_transfer_stop);

namespace {
// How many of a transfer's bytes a record keeps: at most 64, none of an
// absent buffer or of the controller's dummy one.
unsigned int spi_trace_len(const struct spi_message *msg, const struct spi_transfer *xfer, const void *buf)
{
	const struct spi_controller *ctlr = msg->spi->controller;
	if (!buf || buf == ctlr->dummy_rx || buf == ctlr->dummy_tx)
		return 0;
	return ovrin::min(xfer->len, 64u);
}
} // namespace

#define SPI_CONTROLLER_FIELDS(F) F(field, "int", int, bus_num, ctlr->bus_num)
TRACE_CLASS(spi_controller, "spi", (const struct spi_controller *ctlr), SPI_CONTROLLER_FIELDS, "spi%d",
	    REC->bus_num);
TRACE_EVENT_OF(spi_controller, spi_controller_idle);
TRACE_EVENT_OF(spi_controller, spi_controller_busy);

#define SPI_MESSAGE_FIELDS(F)                                                                           \
	F(field, "int", int, bus_num, msg->spi->controller->bus_num)                                     \
	F(field, "int", int, chip_select, msg->spi->chip_select)                                         \
	F(field, "struct spi_message *", const struct spi_message *, msg, msg)
TRACE_CLASS(spi_message, "spi", (const struct spi_message *msg), SPI_MESSAGE_FIELDS, "spi%d.%d %p",
	    REC->bus_num, REC->chip_select, REC->msg);
TRACE_EVENT_OF(spi_message, spi_message_submit);
TRACE_EVENT_OF(spi_message, spi_message_start);

#define SPI_MESSAGE_DONE_FIELDS(F)                                                                      \
	F(field, "int", int, bus_num, msg->spi->controller->bus_num)                                     \
	F(field, "int", int, chip_select, msg->spi->chip_select)                                         \
	F(field, "struct spi_message *", const struct spi_message *, msg, msg)                            \
	F(field, "unsigned", unsigned int, frame, msg->frame_length)                                     \
	F(field, "unsigned", unsigned int, actual, msg->actual_length)
TRACE_CLASS(spi_message_done, "spi", (const struct spi_message *msg), SPI_MESSAGE_DONE_FIELDS,
	    "spi%d.%d %p len=%u/%u", REC->bus_num, REC->chip_select, REC->msg,
	    REC->actual, REC->frame);
TRACE_EVENT_OF(spi_message_done, spi_message_done);

#define SPI_TRANSFER_FIELDS(F)                                                                          \
	F(field, "int", int, bus_num, msg->spi->controller->bus_num)                                     \
	F(field, "int", int, chip_select, msg->spi->chip_select)                                         \
	F(field, "struct spi_transfer *", const struct spi_transfer *, xfer, xfer)                        \
	F(field, "int", int, len, int(xfer->len))                                                        \
	F(bytes, "__data_loc u8[]", rx_buf, xfer->rx_buf, spi_trace_len(msg, xfer, xfer->rx_buf))                           \
	F(bytes, "__data_loc u8[]", tx_buf, xfer->tx_buf, spi_trace_len(msg, xfer, xfer->tx_buf))
TRACE_CLASS(spi_transfer, "spi", SPI_XFER_PROTO, SPI_TRANSFER_FIELDS, "spi%d.%d %p len=%d tx=[%*phD] rx=[%*phD]",
	    REC->bus_num, REC->chip_select, REC->xfer, REC->len,
	    __get_dynamic_array_len(tx_buf), __get_dynamic_array(tx_buf), __get_dynamic_array_len(rx_buf),
	    __get_dynamic_array(rx_buf));
TRACE_EVENT_OF(spi_transfer, spi_transfer_start);
TRACE_EVENT_OF(spi_transfer, spi_transfer_stop);
// clang-format on
