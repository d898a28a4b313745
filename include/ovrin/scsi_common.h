// What every SCSI-speaking driver shares whatever its transport: the
// printable names of the peripheral device types, the 8-byte LUN and its
// integer form, and sense data in the fixed and descriptor formats, read
// into a normalised header and built or amended in place.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

// A LUN as it travels on the wire: four two-byte addressing levels.
struct scsi_lun {
	u8 scsi_lun[8];
};

// The fields of sense data that do not depend on its format.
struct scsi_sense_hdr {
	u8 response_code; // byte 0 without the VALID bit
	u8 sense_key;
	u8 asc;
	u8 ascq;
	u8 byte4;
	u8 byte5;
	u8 byte6;
	u8 additional_length; // descriptor format only
};

// Response codes 0x70 to 0x7f are sense data; below 0x72 fixed format.
inline bool scsi_sense_valid(const struct scsi_sense_hdr *sshdr)
{
	return sshdr && (sshdr->response_code & 0x70) == 0x70;
}

#define SCSI_SENSE_FIXED_CURRENT 0x70
#define SCSI_SENSE_FIXED_DEFERRED 0x71
#define SCSI_SENSE_DESC_CURRENT 0x72
#define SCSI_SENSE_DESC_DEFERRED 0x73

// Descriptor types this code writes.
#define SCSI_SENSE_DESC_INFORMATION 0x00
#define SCSI_SENSE_DESC_FIELD_POINTER 0x02

__BEGIN_DECLS
// Indexed by peripheral device type 0x00 to 0x14, each 17 characters.
extern const char *const scsi_device_types[21];
const char *scsi_device_type(unsigned int type);
u64 scsilun_to_int(const struct scsi_lun *scsilun);
void int_to_scsilun(u64 lun, struct scsi_lun *scsilun);
bool scsi_normalize_sense(const u8 *sense_buffer, int sb_len, struct scsi_sense_hdr *sshdr);
const u8 *scsi_sense_desc_find(const u8 *sense_buffer, int sb_len, int desc_type);
void scsi_build_sense_buffer(int desc, u8 *buf, u8 key, u8 asc, u8 ascq);
int scsi_set_sense_information(u8 *buf, int buf_len, u64 info);
int scsi_set_sense_field_pointer(u8 *buf, int buf_len, u16 fp, u8 bp, bool cd);
__END_DECLS
