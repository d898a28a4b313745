// The SPI core's trace events ("spi" system): the pump taking a controller
// busy and idle, a message submitted, started and done, and each transfer
// before and after it runs, with its first bytes each way.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#pragma once

#include <ovrin/tracepoint.h>

struct spi_controller;
struct spi_message;
struct spi_transfer;

DECLARE_TRACE_EVENT(spi_controller_idle, (const struct spi_controller *ctlr), (ctlr))
DECLARE_TRACE_EVENT(spi_controller_busy, (const struct spi_controller *ctlr), (ctlr))
DECLARE_TRACE_EVENT(spi_message_submit, (const struct spi_message *msg), (msg))
DECLARE_TRACE_EVENT(spi_message_start, (const struct spi_message *msg), (msg))
DECLARE_TRACE_EVENT(spi_message_done, (const struct spi_message *msg), (msg))
DECLARE_TRACE_EVENT(spi_transfer_start, (const struct spi_message *msg, const struct spi_transfer *xfer),
		    (msg, xfer))
DECLARE_TRACE_EVENT(spi_transfer_stop, (const struct spi_message *msg, const struct spi_transfer *xfer),
		    (msg, xfer))
// clang-format on
