// Reading, checking and building the factory data record.
#include "factory_data.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jtx_msgs.h"

namespace {

// Turns the raw bytes of the factory partition into one verified heap record, hands out its
// fields, and builds such a record from a struct. Reading goes in two steps: the fixed header is
// read and checked first, and only then is its body length used to grow the buffer and read the
// rest. The getters do not repeat the CRC checks; they only compare the body length with the end
// of the field, so they expect a record that has passed both verifiers.
struct HardwareName {
  uint32_t code;
  const char *name;
};

// Searched in this order; 0 is a code of its own, not a fallback.
constexpr HardwareName kHardwareNames[] = {
    {FACTORY_HW_UNKNOWN, "unknown"},  {FACTORY_HW_V3_MICROZED, "v3_microzed"},
    {FACTORY_HW_V3_EVT1, "v3_evt1"},  {FACTORY_HW_V3_EVT2, "v3_evt2"},
    {FACTORY_HW_V3_PROD, "v3_prod"},
};

const uint8_t *body_of(const uint8_t *record) { return record + FACTORY_DATA_HEADER_SIZE; }

// A field is taken only when the body reaches its last byte, so nothing
// beyond what was read from the partition is ever looked at.
bool body_reaches(const uint8_t *record, uint32_t field, uint32_t width) {
  // The offsets and widths are small constants, so the sum cannot wrap. The IMU calibration ends
  // at 76 + 264 = 340: a body of 340 bytes yields it, one of 339 does not.
  return factory_data_body_len_get(record) >= field + width;
}

int get_word(const uint8_t *record, uint32_t field, uint32_t *out) {
  if (!body_reaches(record, field, 4)) return -1;
  *out = jtx_get_u32(body_of(record) + field);
  return 0;
}

int get_bytes(const uint8_t *record, uint32_t field, uint32_t width, uint8_t *out) {
  if (!body_reaches(record, field, width)) return -1;
  std::memcpy(out, body_of(record) + field, width);
  return 0;
}

// Shared error exit: releases the buffer, prints the reason and gives the caller its null result.
// A null buffer is fine, since free ignores it.
uint8_t *fail(uint8_t *buffer, const char *message) {
  std::free(buffer);
  std::puts(message);
  return nullptr;
}

}  // namespace

extern "C" {

// The caller owns the returned block and frees it; on each failure path the block is released
// here. The descriptor is left open and stands after the bytes consumed.
uint8_t *factory_data_read_fd(int fd) {
  uint8_t *record = static_cast<uint8_t *>(std::malloc(FACTORY_DATA_HEADER_SIZE));
  if (record == nullptr) return fail(nullptr, "error allocating buffer for factory data header");
  // One read must deliver all 64 bytes; a shorter count is an error and is not retried.
  if (read(fd, record, FACTORY_DATA_HEADER_SIZE) != ssize_t(FACTORY_DATA_HEADER_SIZE)) {
    return fail(record, "error reading " FACTORY_DATA_PATH);
  }
  // This must come before the body length is used, because that length decides how much is
  // allocated and read.
  if (factory_data_header_verify(record) != 0) {
    return fail(record, "error verifying factory data header");
  }
  uint32_t body_len = factory_data_body_len_get(record);
  // The whole record's size must fit in 32 bits, as on the receiver itself.
  if (body_len > UINT32_MAX - FACTORY_DATA_HEADER_SIZE) {
    // The largest body length accepted is 4294967295 - 64 = 4294967231.
    return fail(record, "error allocating buffer for factory data");
  }
  size_t total = size_t(FACTORY_DATA_HEADER_SIZE) + body_len;
  // The result goes into a second pointer because a failed realloc leaves the old block allocated;
  // the next line still has to free it through record.
  uint8_t *grown = static_cast<uint8_t *>(std::realloc(record, total));
  if (grown == nullptr) return fail(record, "error allocating buffer for factory data");
  record = grown;
  // The file position already stands behind the header, so the body lands directly after it and
  // the record is contiguous. A body length of 0 reads nothing and passes with a stored CRC of 0.
  ssize_t n = read(fd, record + FACTORY_DATA_HEADER_SIZE, body_len);
  if (n < 0 || size_t(n) != body_len) return fail(record, "error reading " FACTORY_DATA_PATH);
  if (factory_data_body_verify(record) != 0) {
    return fail(record, "error verifying factory data body");
  }
  return record;
}

uint8_t *factory_data_read(void) {
  int fd = open(FACTORY_DATA_PATH, O_RDONLY);
  if (fd < 0) {
    std::puts("error opening " FACTORY_DATA_PATH);
    return nullptr;
  }
  uint8_t *record = factory_data_read_fd(fd);
  close(fd);
  return record;
}

// Needs only the first 64 bytes, so it can run before the body has been read.
int factory_data_header_verify(const uint8_t *record) {
  if (jtx_get_u32(record + FACTORY_DATA_HDR_MAGIC) != FACTORY_DATA_MAGIC) return -1;
  // The range stops at byte 59, just before the stored CRC, which cannot cover itself.
  uLong crc = crc32(0, record, FACTORY_DATA_HDR_CRC);
  return crc == jtx_get_u32(record + FACTORY_DATA_HDR_CRC) ? 0 : -1;
}

// Takes the length from the header, so that many bytes must be present behind it; verify the
// header first.
int factory_data_body_verify(const uint8_t *record) {
  uLong crc = crc32(0, body_of(record), factory_data_body_len_get(record));
  return crc == jtx_get_u32(record + FACTORY_DATA_HDR_BODY_CRC) ? 0 : -1;
}

uint32_t factory_data_body_len_get(const uint8_t *record) {
  return jtx_get_u32(record + FACTORY_DATA_HDR_BODY_LEN);
}

int factory_data_hardware_get(const uint8_t *record, uint32_t *hardware) {
  return get_word(record, FACTORY_DATA_HARDWARE, hardware);
}

// Copies exactly 17 bytes and adds no zero byte; a caller that wants text must supply the
// terminator, as mfginfo does with an 18-byte array.
int factory_data_mfg_id_get(const uint8_t *record, uint8_t mfg_id[FACTORY_DATA_MFG_ID_SIZE]) {
  return get_bytes(record, FACTORY_DATA_MFG_ID, FACTORY_DATA_MFG_ID_SIZE, mfg_id);
}

int factory_data_uuid_get(const uint8_t *record, uint8_t uuid[FACTORY_DATA_UUID_SIZE]) {
  return get_bytes(record, FACTORY_DATA_UUID, FACTORY_DATA_UUID_SIZE, uuid);
}

int factory_data_timestamp_get(const uint8_t *record, uint32_t *timestamp) {
  return get_word(record, FACTORY_DATA_TIMESTAMP, timestamp);
}

int factory_data_mac_address_get(const uint8_t *record,
                                 uint8_t mac_address[FACTORY_DATA_MAC_ADDRESS_SIZE]) {
  return get_bytes(record, FACTORY_DATA_MAC_ADDRESS, FACTORY_DATA_MAC_ADDRESS_SIZE, mac_address);
}

int factory_data_hardware_version_get(const uint8_t *record, uint32_t *hardware_version) {
  return get_word(record, FACTORY_DATA_HARDWARE_VERSION, hardware_version);
}

int factory_data_imu_cal_get(const uint8_t *record, uint8_t imu_cal[FACTORY_DATA_IMU_CAL_SIZE]) {
  return get_bytes(record, FACTORY_DATA_IMU_CAL, FACTORY_DATA_IMU_CAL_SIZE, imu_cal);
}

// Returns a string with static lifetime, not to be freed. Code 0 gives "unknown", while an
// unlisted code such as 2 gives null.
const char *factory_data_hardware_name(uint32_t hardware) {
  for (const auto &row : kHardwareNames) {
    if (row.code == hardware) return row.name;
  }
  return nullptr;
}

int factory_data_pack(const factory_data_t *data, uint8_t record[FACTORY_DATA_RECORD_SIZE]) {
  // Bytes that no field covers keep this 0xFF: the reserved header words, body bytes 21 to 23
  // behind the manufacturing id and 66 to 67 behind the MAC address. Both CRCs include them, so
  // the fill must come before the checksums.
  std::memset(record, 0xFF, FACTORY_DATA_RECORD_SIZE);
  uint8_t *body = record + FACTORY_DATA_HEADER_SIZE;
  jtx_put_u32(body + FACTORY_DATA_HARDWARE, data->hardware);
  std::memcpy(body + FACTORY_DATA_MFG_ID, data->mfg_id, FACTORY_DATA_MFG_ID_SIZE);
  std::memcpy(body + FACTORY_DATA_UUID, data->uuid, FACTORY_DATA_UUID_SIZE);
  jtx_put_u32(body + FACTORY_DATA_TIMESTAMP, data->timestamp);
  std::memcpy(body + FACTORY_DATA_RESERVED, data->reserved, FACTORY_DATA_RESERVED_SIZE);
  std::memcpy(body + FACTORY_DATA_MAC_ADDRESS, data->mac_address, FACTORY_DATA_MAC_ADDRESS_SIZE);
  jtx_put_u32(body + FACTORY_DATA_RESERVED_WORD, data->reserved_word);
  jtx_put_u32(body + FACTORY_DATA_HARDWARE_VERSION, data->hardware_version);
  std::memcpy(body + FACTORY_DATA_IMU_CAL, data->imu_cal, FACTORY_DATA_IMU_CAL_SIZE);
  jtx_put_u32(record + FACTORY_DATA_HDR_MAGIC, FACTORY_DATA_MAGIC);
  jtx_put_u32(record + FACTORY_DATA_HDR_BODY_LEN, FACTORY_DATA_BODY_SIZE);
  // The body CRC lies inside the range of the header CRC: body first.
  jtx_put_u32(record + FACTORY_DATA_HDR_BODY_CRC, uint32_t(crc32(0, body, FACTORY_DATA_BODY_SIZE)));
  // Last of all, because it covers the magic, the body length and the body CRC written above.
  jtx_put_u32(record + FACTORY_DATA_HDR_CRC, uint32_t(crc32(0, record, FACTORY_DATA_HDR_CRC)));
  return 0;
}

}  // extern "C"
