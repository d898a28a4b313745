/* SCSI commands from user space: the version-3 request header of block
 * devices, the version-4 header of the bsg nodes, the older send-command
 * record, the packet command of optical drives and the ioctl numbers
 * that carry them.  Pointers are 32-bit user addresses; the version-4
 * header keeps them in the low half of 64-bit members. */
#pragma once

#include "types.h"

#define SG_IO 0x2285
#define SCSI_IOCTL_SEND_COMMAND 0x0001
#define PT_IOC_CD_SEND_PACKET 0x5393
#define PT_IOC_CD_EJECT 0x5309
#define PT_IOC_CD_CLOSE_TRAY 0x5319
#define PT_IOC_GET_VERSION 0x2282
#define PT_IOC_SET_TIMEOUT 0x2201
#define PT_IOC_GET_TIMEOUT 0x2202
#define PT_IOC_EMULATED_HOST 0x2203
#define PT_IOC_GET_RESERVED_SIZE 0x2272
#define PT_IOC_SET_RESERVED_SIZE 0x2275
#define PT_IOC_GET_TARGET_ID 0x5382
#define PT_IOC_GET_BUS_NUMBER 0x5386
#define PT_IOC_GET_COMMAND_Q 0x2270
#define PT_IOC_SET_COMMAND_Q 0x2271

/* dxfer_direction of the version-3 header. */
#define SG_DXFER_NONE (-1)
#define SG_DXFER_TO_DEV (-2)
#define SG_DXFER_FROM_DEV (-3)
#define SG_DXFER_TO_FROM_DEV (-4)
#define SG_DXFER_UNKNOWN (-5)

#define SG_FLAG_Q_AT_HEAD 0x20
#define SG_INFO_CHECK 0x1

/* The version-4 header's protocols and its queueing flag. */
#define BSG_PROTOCOL_SCSI 0
#define BSG_SUB_PROTOCOL_SCSI_CMD 0
#define BSG_SUB_PROTOCOL_SCSI_TRANSPORT 2
#define BSG_FLAG_Q_AT_TAIL 0x10

#ifndef __ASSEMBLY__

struct sg_io_hdr {
	__s32 interface_id;
	__s32 dxfer_direction;
	__u8 cmd_len;
	__u8 mx_sb_len;
	__u16 iovec_count;
	__u32 dxfer_len;
	__u32 dxferp;
	__u32 cmdp;
	__u32 sbp;
	__u32 timeout;
	__u32 flags;
	__s32 pack_id;
	__u32 usr_ptr;
	__u8 status;
	__u8 masked_status;
	__u8 msg_status;
	__u8 sb_len_wr;
	__u16 host_status;
	__u16 driver_status;
	__s32 resid;
	__u32 duration;
	__u32 info;
};

struct sg_io_v4 {
	__s32 guard;
	__u32 protocol;
	__u32 subprotocol;
	__u32 request_len;
	__u64 request;
	__u64 request_tag;
	__u32 request_attr;
	__u32 request_priority;
	__u32 request_extra;
	__u32 max_response_len;
	__u64 response;
	__u32 dout_iovec_count;
	__u32 dout_xfer_len;
	__u32 din_iovec_count;
	__u32 din_xfer_len;
	__u64 dout_xferp;
	__u64 din_xferp;
	__u32 timeout;
	__u32 flags;
	__u64 usr_ptr;
	__u32 spare_in;
	__u32 driver_status;
	__u32 transport_status;
	__u32 device_status;
	__u32 retry_delay;
	__u32 info;
	__u32 duration;
	__u32 response_len;
	__s32 din_resid;
	__s32 dout_resid;
	__u64 generated_tag;
	__u32 spare_out;
	__u32 padding;
};

/* SCSI_IOCTL_SEND_COMMAND: the CDB and inlen bytes to send follow in
 * data; the output (or the sense bytes) comes back there. */
struct scsi_ioctl_command {
	__u32 inlen;
	__u32 outlen;
	__u8 data[];
};

struct cdrom_generic_command {
	__u8 cmd[12];
	__u32 buffer;
	__u32 buflen;
	__s32 stat;
	__u32 sense;
	__u8 data_direction;
	__u8 __pad[3];
	__s32 quiet;
	__s32 timeout;
	__u32 reserved;
};

/* data_direction of the packet command. */
#define CGC_DATA_UNKNOWN 0
#define CGC_DATA_WRITE 1
#define CGC_DATA_READ 2
#define CGC_DATA_NONE 3

#ifdef __cplusplus
static_assert(sizeof(struct sg_io_hdr) == 64, "sg_io_hdr is 64 bytes");
static_assert(__builtin_offsetof(struct sg_io_hdr, timeout) == 28, "sg_io_hdr.timeout");
static_assert(__builtin_offsetof(struct sg_io_hdr, status) == 44, "sg_io_hdr.status");
static_assert(__builtin_offsetof(struct sg_io_hdr, info) == 60, "sg_io_hdr.info");
static_assert(sizeof(struct sg_io_v4) == 160, "sg_io_v4 is 160 bytes");
static_assert(__builtin_offsetof(struct sg_io_v4, max_response_len) == 44, "sg_io_v4.max_response_len");
static_assert(__builtin_offsetof(struct sg_io_v4, timeout) == 88, "sg_io_v4.timeout");
static_assert(__builtin_offsetof(struct sg_io_v4, driver_status) == 108, "sg_io_v4.driver_status");
static_assert(__builtin_offsetof(struct sg_io_v4, din_resid) == 136, "sg_io_v4.din_resid");
static_assert(sizeof(struct cdrom_generic_command) == 44, "cdrom_generic_command is 44 bytes");
static_assert(__builtin_offsetof(struct cdrom_generic_command, data_direction) == 28, "cgc.data_direction");
#endif

#endif
