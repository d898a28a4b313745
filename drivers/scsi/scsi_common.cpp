// SCSI helpers shared by every transport: device type names, LUN
// conversion, and reading, building and amending sense data in the fixed
// and descriptor formats.  Nothing here trusts a length byte of the sense
// data further than the buffer the caller says it has.
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/math.h>
#include <ovrin/scsi_common.h>
#include <ovrin/string.h>
#include <ovrin/unaligned.h>

const char *const scsi_device_types[21] = {
	"Direct-Access    ", "Sequential-Access", "Printer          ", "Processor        ", "WORM             ",
	"CD-ROM           ", "Scanner          ", "Optical Device   ", "Medium Changer   ", "Communications   ",
	"ASC IT8          ", "ASC IT8          ", "RAID             ", "Enclosure        ", "Direct-Access-RBC",
	"Optical card     ", "Bridge controller", "Object storage   ", "Automation/Drive ", "Security Manager ",
	"Direct-Access-ZBC",
};
EXPORT_SYMBOL(scsi_device_types);

namespace {

void put_be16(u16 v, u8 *p)
{
	p[0] = u8(v >> 8);
	p[1] = u8(v);
}

constexpr int INFO_DESC_LEN = 12;
constexpr int FIELD_POINTER_DESC_LEN = 8;
constexpr int FIXED_FIELD_POINTER_END = 18;

// The descriptor of the type already in descriptor sense data, or the
// place to append one of desc_len bytes (the additional length grown to
// cover it); null when it would not lie within buf_len bytes.
u8 *sense_desc_slot(u8 *buf, int buf_len, int desc_type, int desc_len)
{
	int len = buf[7];
	// The search stays inside the buffer whatever byte 7 claims.
	const u8 *found = scsi_sense_desc_find(buf, ovrin::min(len + 8, buf_len), desc_type);
	if (found) {
		if (found - buf + desc_len > buf_len)
			return nullptr;
		return buf + (found - buf);
	}
	if (8 + len + desc_len > buf_len)
		return nullptr;
	buf[7] = u8(len + desc_len);
	return buf + 8 + len;
}

} // namespace

extern "C" const char *scsi_device_type(unsigned int type)
{
	if (type == 0x1e)
		return "Well-known LUN   ";
	if (type == 0x1f)
		return "No Device        ";
	if (type >= ARRAY_SIZE(scsi_device_types))
		return "Unknown          ";
	return scsi_device_types[type];
}
EXPORT_SYMBOL(scsi_device_type);

// Each two-byte level, big-endian on the wire, fills the next 16 bits
// from the bottom.
extern "C" u64 scsilun_to_int(const struct scsi_lun *scsilun)
{
	u64 lun = 0;
	for (unsigned int i = 0; i < sizeof(scsilun->scsi_lun); i += 2)
		lun |= u64(scsilun->scsi_lun[i]) << ((i + 1) * 8) | u64(scsilun->scsi_lun[i + 1]) << (i * 8);
	return lun;
}
EXPORT_SYMBOL(scsilun_to_int);

extern "C" void int_to_scsilun(u64 lun, struct scsi_lun *scsilun)
{
	memset(scsilun->scsi_lun, 0, sizeof(scsilun->scsi_lun));
	for (unsigned int i = 0; i < sizeof(scsilun->scsi_lun); i += 2) {
		scsilun->scsi_lun[i] = u8(lun >> 8);
		scsilun->scsi_lun[i + 1] = u8(lun);
		lun >>= 16;
	}
}
EXPORT_SYMBOL(int_to_scsilun);

extern "C" bool scsi_normalize_sense(const u8 *sense_buffer, int sb_len, struct scsi_sense_hdr *sshdr)
{
	*sshdr = {};
	if (!sense_buffer || sb_len <= 0)
		return false;
	sshdr->response_code = sense_buffer[0] & 0x7f;
	if (!scsi_sense_valid(sshdr))
		return false;
	if (sshdr->response_code >= SCSI_SENSE_DESC_CURRENT) {
		if (sb_len > 1)
			sshdr->sense_key = sense_buffer[1] & 0xf;
		if (sb_len > 2)
			sshdr->asc = sense_buffer[2];
		if (sb_len > 3)
			sshdr->ascq = sense_buffer[3];
		if (sb_len > 7)
			sshdr->additional_length = sense_buffer[7];
	} else {
		if (sb_len > 2)
			sshdr->sense_key = sense_buffer[2] & 0xf;
		if (sb_len > 7) {
			sb_len = ovrin::min(sb_len, sense_buffer[7] + 8);
			if (sb_len > 12)
				sshdr->asc = sense_buffer[12];
			if (sb_len > 13)
				sshdr->ascq = sense_buffer[13];
		}
	}
	return true;
}
EXPORT_SYMBOL(scsi_normalize_sense);

extern "C" const u8 *scsi_sense_desc_find(const u8 *sense_buffer, int sb_len, int desc_type)
{
	if (!sense_buffer || sb_len < 8 || !sense_buffer[7] ||
	    (sense_buffer[0] != SCSI_SENSE_DESC_CURRENT && sense_buffer[0] != SCSI_SENSE_DESC_DEFERRED))
		return nullptr;
	int area = ovrin::min(int(sense_buffer[7]), sb_len - 8);
	const u8 *desc = sense_buffer + 8;
	for (int k = 0; k < area;) {
		if (desc[k] == desc_type)
			return desc + k;
		// A length byte outside the area ends the walk.
		if (k + 1 >= area)
			break;
		k += 2 + desc[k + 1];
	}
	return nullptr;
}
EXPORT_SYMBOL(scsi_sense_desc_find);

extern "C" void scsi_build_sense_buffer(int desc, u8 *buf, u8 key, u8 asc, u8 ascq)
{
	if (desc) {
		buf[0] = SCSI_SENSE_DESC_CURRENT;
		buf[1] = key;
		buf[2] = asc;
		buf[3] = ascq;
		buf[7] = 0;
	} else {
		buf[0] = SCSI_SENSE_FIXED_CURRENT;
		buf[2] = key;
		buf[7] = 0xa;
		buf[12] = asc;
		buf[13] = ascq;
	}
}
EXPORT_SYMBOL(scsi_build_sense_buffer);

extern "C" int scsi_set_sense_information(u8 *buf, int buf_len, u64 info)
{
	if (buf_len < 8)
		return -EINVAL;
	int code = buf[0] & 0x7f;
	if (code == SCSI_SENSE_DESC_CURRENT) {
		u8 *desc = sense_desc_slot(buf, buf_len, SCSI_SENSE_DESC_INFORMATION, INFO_DESC_LEN);
		if (!desc)
			return -EINVAL;
		desc[0] = SCSI_SENSE_DESC_INFORMATION;
		desc[1] = INFO_DESC_LEN - 2;
		desc[2] = 0x80; // VALID
		desc[3] = 0;
		put_unaligned_be64(info, desc + 4);
	} else if (code == SCSI_SENSE_FIXED_CURRENT) {
		if (info <= 0xffffffffULL)
			buf[0] |= 0x80;
		else
			buf[0] &= 0x7f;
		put_unaligned_be32(u32(info), buf + 3);
	}
	return 0;
}
EXPORT_SYMBOL(scsi_set_sense_information);

extern "C" int scsi_set_sense_field_pointer(u8 *buf, int buf_len, u16 fp, u8 bp, bool cd)
{
	if (buf_len < 8)
		return -EINVAL;
	u8 sks = 0x80; // SKSV
	if (cd)
		sks |= 0x40;
	if (bp < 8)
		sks |= u8(0x08 | bp);
	int code = buf[0] & 0x7f;
	if (code == SCSI_SENSE_DESC_CURRENT) {
		u8 *desc = sense_desc_slot(buf, buf_len, SCSI_SENSE_DESC_FIELD_POINTER, FIELD_POINTER_DESC_LEN);
		if (!desc)
			return -EINVAL;
		desc[0] = SCSI_SENSE_DESC_FIELD_POINTER;
		desc[1] = FIELD_POINTER_DESC_LEN - 2;
		desc[4] = sks;
		put_be16(fp, desc + 5);
	} else if (code == SCSI_SENSE_FIXED_CURRENT) {
		if (buf_len < FIXED_FIELD_POINTER_END)
			return -EINVAL;
		// The additional length counts the bytes after byte 7.
		if (buf[7] < FIXED_FIELD_POINTER_END - 8)
			buf[7] = FIXED_FIELD_POINTER_END - 8;
		buf[15] = sks;
		put_be16(fp, buf + 16);
	}
	return 0;
}
EXPORT_SYMBOL(scsi_set_sense_field_pointer);
