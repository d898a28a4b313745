// What the SPI core's files share and no one else names.
#pragma once

#include <ovrin/spi.h>
#include <ovrin/trace_spi.h>

struct spi_controller;

// Bytes of the bounce buffer spi_write_then_read shares.
#define SPI_BUFSIZ_SHARED 32

__BEGIN_DECLS
// Registers the bus and the class (the start-up's step; tests call it).
int spi_core_init(void);
// The message queue's life cycle, for registration.
int spi_controller_initialize_queue(struct spi_controller *ctlr);
int spi_destroy_queue(struct spi_controller *ctlr);
// Makes the pump thread, when there is one, real-time.
void spi_set_thread_rt(struct spi_controller *ctlr);
// Validation of a message before it is queued: 0 or -errno.
int __spi_validate(struct spi_device *spi, struct spi_message *message);
// Dummy buffers and DMA mapping of the pump's message, and their undoing
// (restore_dummies: take the dummy buffers out of the transfers too).
int spi_prepare_for_hw(struct spi_controller *ctlr, struct spi_message *msg);
void spi_unprepare_for_hw(struct spi_controller *ctlr, struct spi_message *msg, bool restore_dummies);
// The shared bounce buffer of spi_write_then_read and its lock.
extern u8 *spi_shared_buf;
extern struct mutex spi_shared_buf_lock;
__END_DECLS
