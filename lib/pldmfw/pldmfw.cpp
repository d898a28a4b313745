// PLDM firmware update packages: the bounds-checked walk over the header,
// the device records with their descriptors, the component area and the
// header checksum; then the update driven through the driver's callbacks
// for the first record it matches.
#include <ovrin/pldmfw.h>

#include <ovrin/bitmap.h>
#include <ovrin/bug.h>
#include <ovrin/crc32.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/firmware.h>
#include <ovrin/pci.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/unaligned.h>
#include <ovrin/uuid.h>

namespace {

// DSP0267 version 1.0.
constexpr u8 pldm_fw_package_header_id[16] = {0xf0, 0x18, 0x87, 0x8c, 0xcb, 0x7d, 0x49, 0x43,
					      0x98, 0x00, 0xa0, 0x2f, 0x05, 0x9a, 0xca, 0x02};
constexpr u8 PACKAGE_HEADER_REVISION = 1;

constexpr size_t HEADER_FIXED = 36;
constexpr size_t RECORD_FIXED = 11;
constexpr size_t DESC_HEAD = 4;
constexpr size_t COMPONENT_FIXED = 22;

struct pldmfw_priv {
	struct pldmfw *context;
	const struct firmware *fw;
	size_t offset;
	struct list_head records;
	struct list_head components;
	const u8 *header;
	u16 total_header_size;
	u16 component_bitmap_len;
	u16 bitmap_size;
	u16 component_count;
	const u8 *component_start;
	const u8 *record_start;
	u8 record_count;
	u32 header_crc;
	struct pldmfw_record *matching_record;
};

int check_fw_space(struct pldmfw_priv *data, size_t offset, size_t length)
{
	size_t expected = offset + length;
	if (data->fw->size < expected) {
		dev_dbg(data->context->dev,
			"Firmware file size smaller than expected. Got %zu bytes, needed %zu bytes\n", data->fw->size,
			expected);
		return -EFAULT;
	}
	return 0;
}

int move_fw_offset(struct pldmfw_priv *data, size_t bytes_to_move)
{
	int err = check_fw_space(data, data->offset, bytes_to_move);
	if (err)
		return err;
	data->offset += bytes_to_move;
	return 0;
}

const u8 *at(struct pldmfw_priv *data, size_t offset)
{
	return data->fw->data + offset;
}

int parse_header(struct pldmfw_priv *data)
{
	struct device *dev = data->context->dev;
	int err = move_fw_offset(data, HEADER_FIXED);
	if (err)
		return err;
	const u8 *h = at(data, 0);
	data->header = h;
	if (memcmp(h, pldm_fw_package_header_id, 16)) {
		dev_dbg(dev, "Invalid package header identifier. Expected UUID %pUB, but got %pUB\n",
			pldm_fw_package_header_id, h);
		return -EINVAL;
	}
	if (h[16] != PACKAGE_HEADER_REVISION) {
		dev_dbg(dev, "Invalid package header revision. Expected revision %u but got %u\n",
			PACKAGE_HEADER_REVISION, h[16]);
		return -EOPNOTSUPP;
	}
	data->total_header_size = get_unaligned_le16(h + 17);
	err = check_fw_space(data, 0, data->total_header_size);
	if (err)
		return err;
	// h + 19: the 13-byte release date and time.
	data->component_bitmap_len = get_unaligned_le16(h + 32);
	if (data->component_bitmap_len % 8 != 0) {
		dev_dbg(dev, "Invalid component bitmap length. The length is %u, which is not a multiple of 8\n",
			data->component_bitmap_len);
		return -EINVAL;
	}
	data->bitmap_size = data->component_bitmap_len / 8;
	// h + 34: the version string type; h + 35 its length.
	return move_fw_offset(data, h[35]);
}

// The descriptor types whose values have one length.
int desc_expected_size(u16 type)
{
	switch (type) {
	case PLDM_DESC_ID_PCI_VENDOR_ID:
	case PLDM_DESC_ID_PCI_DEVICE_ID:
	case PLDM_DESC_ID_PCI_SUBVENDOR_ID:
	case PLDM_DESC_ID_PCI_SUBDEV_ID:
		return 2;
	case PLDM_DESC_ID_PCI_REVISION_ID:
		return 1;
	case PLDM_DESC_ID_PNP_VENDOR_ID:
		return 3;
	case PLDM_DESC_ID_IANA_ENTERPRISE_ID:
	case PLDM_DESC_ID_ACPI_VENDOR_ID:
	case PLDM_DESC_ID_PNP_PRODUCT_ID:
	case PLDM_DESC_ID_ACPI_PRODUCT_ID:
		return 4;
	case PLDM_DESC_ID_UUID:
		return 16;
	case PLDM_DESC_ID_VENDOR_DEFINED:
		return 0;
	default:
		return -1;
	}
}

int parse_desc_tlvs(struct pldmfw_priv *data, struct pldmfw_record *record, u8 desc_count)
{
	for (unsigned int i = 0; i < desc_count; i++) {
		size_t head = data->offset;
		int err = move_fw_offset(data, DESC_HEAD);
		if (err)
			return err;
		u16 type = get_unaligned_le16(at(data, head));
		u16 size = get_unaligned_le16(at(data, head + 2));
		int expected = desc_expected_size(type);
		if (expected < 0)
			dev_dbg(data->context->dev, "Found unrecognized TLV type 0x%04x\n", type);
		else if (expected > 0 && size != expected) {
			dev_dbg(data->context->dev,
				"Found TLV type 0x%04x with unexpected length. Got %u bytes, but expected %u bytes\n",
				type, size, expected);
			return -EINVAL;
		}
		size_t value = data->offset;
		err = move_fw_offset(data, size);
		if (err)
			return err;
		auto *desc = static_cast<struct pldmfw_desc_tlv *>(kzalloc(sizeof(struct pldmfw_desc_tlv), GFP_KERNEL));
		if (!desc)
			return -ENOMEM;
		desc->type = type;
		desc->size = size;
		desc->data = at(data, value);
		list_add_tail(&desc->entry, &record->descs);
	}
	return 0;
}

int parse_one_record(struct pldmfw_priv *data)
{
	size_t start = data->offset;
	int err = move_fw_offset(data, RECORD_FIXED);
	if (err)
		return err;
	auto *record = static_cast<struct pldmfw_record *>(kzalloc(sizeof(struct pldmfw_record), GFP_KERNEL));
	if (!record)
		return -ENOMEM;
	INIT_LIST_HEAD(&record->descs);
	list_add_tail(&record->entry, &data->records);

	const u8 *r = at(data, start);
	u16 record_len = get_unaligned_le16(r);
	u8 desc_count = r[2];
	record->device_update_flags = get_unaligned_le32(r + 3);
	record->version_type = r[7];
	record->version_len = r[8];
	record->package_data_len = get_unaligned_le16(r + 9);

	record->component_bitmap_len = data->component_bitmap_len;
	record->component_bitmap = bitmap_zalloc(record->component_bitmap_len, GFP_KERNEL);
	if (!record->component_bitmap)
		return -ENOMEM;
	size_t bitmap_at = data->offset;
	err = move_fw_offset(data, data->bitmap_size);
	if (err)
		return err;
	for (unsigned int i = 0; i < data->bitmap_size; i++) {
		u8 byte = *at(data, bitmap_at + i);
		for (unsigned int b = 0; b < 8; b++)
			if (byte & (1u << b))
				__set_bit(i * 8 + b, record->component_bitmap);
	}

	record->version_string = at(data, data->offset);
	err = move_fw_offset(data, record->version_len);
	if (err)
		return err;
	err = parse_desc_tlvs(data, record, desc_count);
	if (err)
		return err;
	record->package_data = at(data, data->offset);
	err = move_fw_offset(data, record->package_data_len);
	if (err)
		return err;

	size_t measured = data->offset - start;
	if (measured != record_len) {
		dev_dbg(data->context->dev,
			"Unexpected record length. Measured record length is %zu bytes, expected length is %u bytes\n",
			measured, record_len);
		return -EFAULT;
	}
	return 0;
}

int parse_records(struct pldmfw_priv *data)
{
	size_t count_at = data->offset;
	int err = move_fw_offset(data, 1);
	if (err)
		return err;
	data->record_count = *at(data, count_at);
	data->record_start = at(data, data->offset);
	for (unsigned int i = 0; i < data->record_count; i++) {
		err = parse_one_record(data);
		if (err)
			return err;
	}
	return 0;
}

int parse_components(struct pldmfw_priv *data)
{
	size_t count_at = data->offset;
	int err = move_fw_offset(data, 2);
	if (err)
		return err;
	data->component_count = get_unaligned_le16(at(data, count_at));
	data->component_start = at(data, data->offset);
	for (unsigned int i = 0; i < data->component_count; i++) {
		size_t start = data->offset;
		err = move_fw_offset(data, COMPONENT_FIXED);
		if (err)
			return err;
		const u8 *c = at(data, start);
		auto *component =
			static_cast<struct pldmfw_component *>(kzalloc(sizeof(struct pldmfw_component), GFP_KERNEL));
		if (!component)
			return -ENOMEM;
		list_add_tail(&component->entry, &data->components);
		component->index = u8(i);
		component->classification = get_unaligned_le16(c);
		component->identifier = get_unaligned_le16(c + 2);
		component->comparison_stamp = get_unaligned_le32(c + 4);
		component->options = get_unaligned_le16(c + 8);
		component->activation_method = get_unaligned_le16(c + 10);
		u32 location = get_unaligned_le32(c + 12);
		component->component_size = get_unaligned_le32(c + 16);
		component->version_type = c[20];
		component->version_len = c[21];
		component->version_string = at(data, data->offset);
		err = move_fw_offset(data, component->version_len);
		if (err)
			return err;
		err = check_fw_space(data, location, component->component_size);
		if (err)
			return err;
		component->component_data = at(data, location);
	}
	return 0;
}

int verify_header_crc(struct pldmfw_priv *data)
{
	size_t crc_at = data->offset;
	int err = move_fw_offset(data, 4);
	if (err)
		return err;
	if (data->offset != data->total_header_size) {
		dev_dbg(data->context->dev, "Invalid firmware header size. Expected %u but got %zu\n",
			data->total_header_size, data->offset);
		return -EFAULT;
	}
	data->header_crc = get_unaligned_le32(at(data, crc_at));
	u32 calculated = ~crc32_le(~0U, data->header, crc_at);
	if (calculated != data->header_crc) {
		dev_dbg(data->context->dev, "Invalid CRC in firmware header. Got 0x%08x but expected 0x%08x\n",
			calculated, data->header_crc);
		return -EBADMSG;
	}
	return 0;
}

void free_priv(struct pldmfw_priv *data)
{
	struct pldmfw_component *component, *ctmp;
	list_for_each_entry_safe(component, ctmp, &data->components, entry) {
		list_del(&component->entry);
		kfree(component);
	}
	struct pldmfw_record *record, *rtmp;
	list_for_each_entry_safe(record, rtmp, &data->records, entry) {
		struct pldmfw_desc_tlv *desc, *dtmp;
		list_for_each_entry_safe(desc, dtmp, &record->descs, entry) {
			list_del(&desc->entry);
			kfree(desc);
		}
		bitmap_free(record->component_bitmap);
		list_del(&record->entry);
		kfree(record);
	}
	kfree(data);
}

int parse_package(struct pldmfw_priv *data)
{
	int err = parse_header(data);
	if (!err)
		err = parse_records(data);
	if (!err)
		err = parse_components(data);
	if (!err)
		err = verify_header_crc(data);
	return err;
}

int find_matching_record(struct pldmfw_priv *data)
{
	struct pldmfw_record *record;
	list_for_each_entry(record, &data->records, entry) {
		if (data->context->ops->match_record(data->context, record)) {
			data->matching_record = record;
			return 0;
		}
	}
	return -ENOENT;
}

bool selected(const struct pldmfw_record *record, const struct pldmfw_component *component)
{
	return component->index < record->component_bitmap_len && test_bit(component->index, record->component_bitmap);
}

int send_component_tables(struct pldmfw_priv *data)
{
	struct pldmfw_record *record = data->matching_record;
	unsigned long first = find_first_bit(record->component_bitmap, record->component_bitmap_len);
	unsigned long last = find_last_bit(record->component_bitmap, record->component_bitmap_len);
	struct pldmfw_component *component;
	list_for_each_entry(component, &data->components, entry) {
		if (!selected(record, component))
			continue;
		u8 flag = 0;
		if (component->index == first)
			flag |= PLDM_TRANSFER_FLAG_START;
		if (component->index == last)
			flag |= PLDM_TRANSFER_FLAG_END;
		if (!flag)
			flag = PLDM_TRANSFER_FLAG_MIDDLE;
		int err = data->context->ops->send_component_table(data->context, component, flag);
		if (err)
			return err;
	}
	return 0;
}

int flash_components(struct pldmfw_priv *data)
{
	struct pldmfw_component *component;
	list_for_each_entry(component, &data->components, entry) {
		if (!selected(data->matching_record, component))
			continue;
		int err = data->context->ops->flash_component(data->context, component);
		if (err)
			return err;
	}
	return 0;
}

int run_update(struct pldmfw_priv *data)
{
	int err = parse_package(data);
	if (err)
		return err;
	err = find_matching_record(data);
	if (err)
		return err;
	const struct pldmfw_ops *ops = data->context->ops;
	struct pldmfw_record *record = data->matching_record;
	err = ops->send_package_data(data->context, record->package_data, record->package_data_len);
	if (err)
		return err;
	err = send_component_tables(data);
	if (err)
		return err;
	err = flash_components(data);
	if (err)
		return err;
	return ops->finalize_update ? ops->finalize_update(data->context) : 0;
}

} // namespace

extern "C" int pldmfw_flash_image(struct pldmfw *context, const struct firmware *fw)
{
	auto *data = static_cast<struct pldmfw_priv *>(kzalloc(sizeof(struct pldmfw_priv), GFP_KERNEL));
	if (!data)
		return -ENOMEM;
	INIT_LIST_HEAD(&data->records);
	INIT_LIST_HEAD(&data->components);
	data->fw = fw;
	data->context = context;
	int err;
	if (WARN_ON(!context->dev || !fw->data || !fw->size))
		err = -EINVAL;
	else
		err = run_update(data);
	free_priv(data);
	return err;
}

extern "C" bool pldmfw_op_pci_match_record(struct pldmfw *context, struct pldmfw_record *record)
{
	struct pci_dev *pdev = to_pci_dev(context->dev);
	u16 vendor = 0xffff, device = 0xffff, subsystem_vendor = 0xffff, subsystem_device = 0xffff;
	struct pldmfw_desc_tlv *desc;
	list_for_each_entry(desc, &record->descs, entry) {
		u16 *target;
		switch (desc->type) {
		case PLDM_DESC_ID_PCI_VENDOR_ID:
			target = &vendor;
			break;
		case PLDM_DESC_ID_PCI_DEVICE_ID:
			target = &device;
			break;
		case PLDM_DESC_ID_PCI_SUBVENDOR_ID:
			target = &subsystem_vendor;
			break;
		case PLDM_DESC_ID_PCI_SUBDEV_ID:
			target = &subsystem_device;
			break;
		default:
			continue;
		}
		u16 value = get_unaligned_le16(desc->data);
		// 0 matches any device.
		*target = value ? value : 0xffff;
	}
	auto matches = [](u16 want, u16 have) { return want == 0xffff || want == have; };
	return matches(vendor, pdev->vendor) && matches(device, pdev->device) &&
	       matches(subsystem_vendor, pdev->subsystem_vendor) && matches(subsystem_device, pdev->subsystem_device);
}
