/*
 * The factory data record: a 64-byte header and a body of manufacturing data,
 * written once at the factory into its own flash partition, and the small
 * field files that publish each of its fields under /factory/.
 *
 * All integers in the record are little-endian; both CRCs are the CRC-32 of
 * IEEE 802.3 (zlib's crc32 started from 0).
 */
#ifndef FACTORY_DATA_H
#define FACTORY_DATA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FACTORY_DATA_PATH "/factory/mtd"
#define FACTORY_DATA_DIR "/factory/"
#define FACTORY_DATA_MAGIC 0x8E54AE38u

/* Header layout. */
#define FACTORY_DATA_HEADER_SIZE 64u
#define FACTORY_DATA_HDR_MAGIC 0u
#define FACTORY_DATA_HDR_BODY_LEN 4u
#define FACTORY_DATA_HDR_BODY_CRC 8u
#define FACTORY_DATA_HDR_RESERVED 12u   /* 48 bytes */
#define FACTORY_DATA_HDR_CRC 60u        /* CRC-32 of bytes 0..59 */

/* Body layout (offsets from the body's first byte). */
#define FACTORY_DATA_BODY_SIZE 340u     /* as built; readers take any length */
#define FACTORY_DATA_RECORD_SIZE (FACTORY_DATA_HEADER_SIZE + FACTORY_DATA_BODY_SIZE) /* 404 */
#define FACTORY_DATA_HARDWARE 0u
#define FACTORY_DATA_MFG_ID 4u
#define FACTORY_DATA_UUID 24u
#define FACTORY_DATA_TIMESTAMP 40u
#define FACTORY_DATA_RESERVED 44u
#define FACTORY_DATA_MAC_ADDRESS 60u
#define FACTORY_DATA_RESERVED_WORD 68u
#define FACTORY_DATA_HARDWARE_VERSION 72u
#define FACTORY_DATA_IMU_CAL 76u

#define FACTORY_DATA_MFG_ID_SIZE 17u
#define FACTORY_DATA_UUID_SIZE 16u
#define FACTORY_DATA_RESERVED_SIZE 16u
#define FACTORY_DATA_MAC_ADDRESS_SIZE 6u
#define FACTORY_DATA_IMU_CAL_SIZE 264u

/* Hardware codes that have a name. */
#define FACTORY_HW_UNKNOWN 0u
#define FACTORY_HW_V3_MICROZED 1u
#define FACTORY_HW_V3_EVT1 17u
#define FACTORY_HW_V3_EVT2 18u
#define FACTORY_HW_V3_PROD 19u

/* The builder's input. */
typedef struct {
  uint32_t hardware;
  uint8_t mfg_id[FACTORY_DATA_MFG_ID_SIZE];
  uint8_t uuid[FACTORY_DATA_UUID_SIZE];
  uint32_t timestamp;
  uint8_t reserved[FACTORY_DATA_RESERVED_SIZE];
  uint8_t mac_address[FACTORY_DATA_MAC_ADDRESS_SIZE];
  uint32_t reserved_word;
  uint32_t hardware_version;
  uint8_t imu_cal[FACTORY_DATA_IMU_CAL_SIZE];
} factory_data_t;

/*
 * Reads and verifies the record of /factory/mtd. Returns the whole record
 * (header and body, contiguous, FACTORY_DATA_HEADER_SIZE + body length bytes,
 * to be released with free()), or NULL after printing the reason.
 */
uint8_t *factory_data_read(void);
/* The same on an open file, read from its current position; fd stays open. */
uint8_t *factory_data_read_fd(int fd);

/* 0 when good, -1 otherwise. The body check needs the whole record. */
int factory_data_header_verify(const uint8_t *record);
int factory_data_body_verify(const uint8_t *record);
uint32_t factory_data_body_len_get(const uint8_t *record);

/*
 * Field getters: 0, or -1 without touching the output when the body does not
 * reach the field's end. The copying ones fill exactly the field's size.
 */
int factory_data_hardware_get(const uint8_t *record, uint32_t *hardware);
int factory_data_mfg_id_get(const uint8_t *record, uint8_t mfg_id[FACTORY_DATA_MFG_ID_SIZE]);
int factory_data_uuid_get(const uint8_t *record, uint8_t uuid[FACTORY_DATA_UUID_SIZE]);
int factory_data_timestamp_get(const uint8_t *record, uint32_t *timestamp);
int factory_data_mac_address_get(const uint8_t *record,
                                 uint8_t mac_address[FACTORY_DATA_MAC_ADDRESS_SIZE]);
int factory_data_hardware_version_get(const uint8_t *record, uint32_t *hardware_version);
int factory_data_imu_cal_get(const uint8_t *record, uint8_t imu_cal[FACTORY_DATA_IMU_CAL_SIZE]);

/* The name of a hardware code, or NULL when it has none. */
const char *factory_data_hardware_name(uint32_t hardware);

/* Builds a whole record of FACTORY_DATA_RECORD_SIZE bytes; returns 0. */
int factory_data_pack(const factory_data_t *data, uint8_t record[FACTORY_DATA_RECORD_SIZE]);

/*
 * Field files, "/factory/" + name. 0, or -1 when the file cannot be opened
 * (after printing "error opening <path>"); a short write prints
 * "error writing <path>" and keeps what was written.
 */
int field_file_write(const char *name, const void *data, size_t len);
int field_file_write_string(const char *name, const char *text);
int field_file_write_int(const char *name, int32_t value);
/* 2 * count lower-case hex digits, bytes last to first. */
int field_file_write_hex(const char *name, const uint8_t *data, size_t count);

/* out receives 2 * count digits, bytes last to first, and a zero byte. */
void hex_string_reversed(char *out, const uint8_t *data, size_t count);
/* The digit of 0..15 ('0'..'9', 'a'..'f'), '?' for anything larger. */
char hex_char(unsigned value);

/*
 * Writes len bytes to path (created 0666 less the umask, truncated) in one
 * write, with the messages of the field files. Shared by both tools.
 */
int data_file_write(const char *path, const void *data, size_t len);

#ifdef __cplusplus
}
#endif

#endif
