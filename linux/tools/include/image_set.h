/*
 * The boot image table: four image set slots of 256 KiB in the image table
 * partition, each beginning with a 2304-byte image set header that names the
 * set and lists up to sixteen image descriptors; the loader partition; and the
 * SoC's reboot status register, whose bits 0 and 1 hold the booted slot.
 *
 * Integers are little-endian; the header CRC is zlib's crc32 from 0 over
 * bytes 0..2299.
 */
#ifndef IMAGE_SET_H
#define IMAGE_SET_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IMG_TBL_PATH "/img_tbl/mtd"
#define IMG_TBL_LOADER_PATH "/img_tbl/loader/mtd"
#define IMG_TBL_DIR "/img_tbl"
#define IMG_TBL_SIZE 1048576u
#define IMG_TBL_SLOT_SIZE 262144u
#define IMG_TBL_SLOTS 4u
#define IMG_TBL_SLOT_MASK 3u

#define LOADER_SIZE 262144u
#define LOADER_TIMESTAMP 44u
#define LOADER_NAME 2208u

#define REBOOT_STATUS_DEV "/dev/mem"
#define REBOOT_STATUS_ADDR 0xF8000258u

#define IMAGE_SET_MAGIC 0x9DB77C10u
#define IMAGE_SET_HEADER_SIZE 2304u
#define IMAGE_SET_MAGIC_OFF 0u
#define IMAGE_SET_WORD1 4u
#define IMAGE_SET_TIMESTAMP 8u
#define IMAGE_SET_WORD2 12u
#define IMAGE_SET_NAME 16u
#define IMAGE_SET_NAME_SIZE 32u
#define IMAGE_SET_DESCRIPTORS 128u
#define IMAGE_SET_WORD3 2296u
#define IMAGE_SET_CRC 2300u            /* CRC-32 of bytes 0..2299 */

#define IMAGE_SET_MAX_DESCRIPTORS 16u
#define IMAGE_DESCRIPTOR_SLOT_SIZE 128u
#define IMAGE_DESCRIPTOR_SIZE 64u       /* eight words, then 32 bytes */
#define IMAGE_DESCRIPTOR_FREE 0xFFFFFFFFu

/* Input of image_set_header_create, in this order. */
typedef struct {
  uint32_t word1;
  uint32_t timestamp;
  uint32_t word3;
  uint32_t word2;
  uint8_t name[IMAGE_SET_NAME_SIZE];
} image_set_header_fields_t;

/*
 * Reads the first size bytes of path into *data (malloc'd, the caller's);
 * 0, or -1 after printing the reason.
 */
int partition_read(const char *path, size_t size, uint8_t **data);

/* The reboot status register through /dev/mem; 0, or -1 after a message. */
int reboot_status_read(uint32_t *value);

/* 0 when the magic and the CRC hold, -1 otherwise. */
int image_set_verify(const uint8_t *header);
void image_set_name_get(const uint8_t *header, uint8_t name[IMAGE_SET_NAME_SIZE]);
uint32_t image_set_timestamp_get(const uint8_t *header);

/* Writes the set's "name" and "timestamp" files. */
void image_set_fields_write(const char *set, const uint8_t *header);
/* Writes /img_tbl/loader/name and /img_tbl/loader/timestamp from the loader partition. */
void loader_fields_write(const uint8_t *loader);

/*
 * "/img_tbl/" + set + "/" + field, holding the text up to its zero byte;
 * 0, or -1 when it cannot be opened. Messages as for the factory field files.
 */
int img_tbl_file_write(const char *set, const char *field, const char *text);
int img_tbl_file_write_int(const char *set, const char *field, int32_t value);

/* Building a header (for the writer of the image table). */
void image_set_header_create(uint8_t header[IMAGE_SET_HEADER_SIZE],
                             const image_set_header_fields_t *fields);
/* Into the lowest free slot; 0, or -1 when all sixteen are taken. */
int image_set_descriptor_add(uint8_t *header, const uint8_t descriptor[IMAGE_DESCRIPTOR_SIZE]);
/* The lowest slot of this type (its 128 bytes); 0, or -1 when none. */
int image_set_descriptor_find(const uint8_t *header, uint32_t type, const uint8_t **slot);
void image_set_crc_finalize(uint8_t *header);
void image_set_crc_init(uint32_t *crc);
void image_set_crc_update(uint32_t *crc, const void *data, size_t len);

#ifdef __cplusplus
}
#endif

#endif
