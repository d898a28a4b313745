/* The SPI devices' character nodes (/dev/spidevB.C): the mode bits, the
 * ioctl numbers and the transfer record, as user programs see them. */
#pragma once

#include "ioctl.h"
#include "types.h"

#define SPI_CPHA 0x0001
#define SPI_CPOL 0x0002
#define SPI_MODE_0 0
#define SPI_MODE_1 SPI_CPHA
#define SPI_MODE_2 SPI_CPOL
#define SPI_MODE_3 (SPI_CPOL | SPI_CPHA)
#define SPI_CS_HIGH 0x0004
#define SPI_LSB_FIRST 0x0008
#define SPI_3WIRE 0x0010
#define SPI_LOOP 0x0020
#define SPI_NO_CS 0x0040
#define SPI_READY 0x0080
#define SPI_TX_DUAL 0x0100
#define SPI_TX_QUAD 0x0200
#define SPI_RX_DUAL 0x0400
#define SPI_RX_QUAD 0x0800
#define SPI_CS_WORD 0x1000
#define SPI_TX_OCTAL 0x2000
#define SPI_RX_OCTAL 0x4000

/* The bits a program may read and set. */
#define SPI_MODE_USER_MASK 0x6fff

#define SPI_IOC_MAGIC 'k'

/* One transfer of a message; the addresses are the caller's (low 32 bits
 * taken).  An array of them is one message. */
struct spi_ioc_transfer {
	__u64 tx_buf;
	__u64 rx_buf;
	__u32 len;
	__u32 speed_hz;
	__u16 delay_usecs;
	__u8 bits_per_word;
	__u8 cs_change;
	__u8 tx_nbits;
	__u8 rx_nbits;
	__u8 word_delay_usecs;
	__u8 pad;
};

#define SPI_MSGSIZE(n) \
	((((n) * sizeof(struct spi_ioc_transfer)) < (1 << _IOC_SIZEBITS)) ? ((n) * sizeof(struct spi_ioc_transfer)) : 0)
#define SPI_IOC_MESSAGE(n) _IOW(SPI_IOC_MAGIC, 0, char[SPI_MSGSIZE(n)])

#define SPI_IOC_RD_MODE _IOR(SPI_IOC_MAGIC, 1, __u8)
#define SPI_IOC_WR_MODE _IOW(SPI_IOC_MAGIC, 1, __u8)
#define SPI_IOC_RD_LSB_FIRST _IOR(SPI_IOC_MAGIC, 2, __u8)
#define SPI_IOC_WR_LSB_FIRST _IOW(SPI_IOC_MAGIC, 2, __u8)
#define SPI_IOC_RD_BITS_PER_WORD _IOR(SPI_IOC_MAGIC, 3, __u8)
#define SPI_IOC_WR_BITS_PER_WORD _IOW(SPI_IOC_MAGIC, 3, __u8)
#define SPI_IOC_RD_MAX_SPEED_HZ _IOR(SPI_IOC_MAGIC, 4, __u32)
#define SPI_IOC_WR_MAX_SPEED_HZ _IOW(SPI_IOC_MAGIC, 4, __u32)
#define SPI_IOC_RD_MODE32 _IOR(SPI_IOC_MAGIC, 5, __u32)
#define SPI_IOC_WR_MODE32 _IOW(SPI_IOC_MAGIC, 5, __u32)
