// The boot image table, the loader partition and the reboot status register.
#include "image_set.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "factory_data.h"
#include "jtx_msgs.h"

// The register lies above 2 GiB of /dev/mem: a 32-bit off_t cannot reach it.
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");

namespace {

// Loads whole partitions and the reboot status register, checks image set headers, publishes names
// and timestamps as small files, and builds new headers. A reader verifies a header before it uses
// the fields, since the getters check nothing themselves. A builder calls image_set_header_create,
// then adds descriptors, and finalizes the CRC last, because any later change to the covered bytes
// invalidates it. Descriptor slots start at byte 128 and are 128 bytes apart, so slot 1 begins at
// 256 and the sixteenth ends at 2176.
uint8_t *descriptor_slot(uint8_t *header, unsigned j) {
  return header + IMAGE_SET_DESCRIPTORS + j * IMAGE_DESCRIPTOR_SLOT_SIZE;
}

// A name field may fill all 32 bytes without a zero byte; the extra byte
// keeps the text ended.
void name_and_timestamp_write(const char *set, const uint8_t *name, uint32_t timestamp) {
  char text[IMAGE_SET_NAME_SIZE + 1] = {};
  std::memcpy(text, name, IMAGE_SET_NAME_SIZE);
  img_tbl_file_write(set, "name", text);
  // The unsigned timestamp is published as a signed number: 0xFFFFFF00 appears as -256.
  img_tbl_file_write_int(set, "timestamp", int32_t(timestamp));
}

}  // namespace

extern "C" {

// The output pointer is set only on success, and the caller then frees the buffer. A partition
// longer than size is accepted and its tail ignored.
int partition_read(const char *path, size_t size, uint8_t **data) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) {
    std::printf("error opening %s\n", path);
    return -1;
  }
  uint8_t *buffer = static_cast<uint8_t *>(std::malloc(size));
  if (buffer == nullptr) {
    std::puts("error allocating buffer for partition data");
    close(fd);
    return -1;
  }
  ssize_t n = read(fd, buffer, size);
  close(fd);
  // A single read has to fill the buffer; a partly read partition is refused as a whole.
  if (n < 0 || size_t(n) != size) {
    std::printf("error reading %s\n", path);
    std::free(buffer);
    return -1;
  }
  *data = buffer;
  return 0;
}

int reboot_status_read(uint32_t *value) {
  int fd = open(REBOOT_STATUS_DEV, O_RDONLY);
  if (fd < 0) {
    std::puts("error opening " REBOOT_STATUS_DEV);
    return -1;
  }
  long page = sysconf(_SC_PAGESIZE);
  // Starting from MAP_FAILED sends an unusable page size down the same error path as a failed
  // mapping.
  void *map = MAP_FAILED;
  off_t base = 0;
  if (page > 0) {
    // mmap needs an offset that is a multiple of the page size, so the address is rounded down.
    // With 4096-byte pages the base is 0xF8000000 and the register lies 0x258 bytes into the
    // mapping.
    base = off_t(REBOOT_STATUS_ADDR / uint64_t(page) * uint64_t(page));
    map = mmap(nullptr, size_t(page), PROT_READ, MAP_SHARED, fd, base);
  }
  if (map == MAP_FAILED) {
    std::puts("error mapping " REBOOT_STATUS_DEV);
    close(fd);
    return -1;
  }
  // One 32-bit access to the register.
  *value = *reinterpret_cast<volatile const uint32_t *>(static_cast<const uint8_t *>(map) +
                                                        (REBOOT_STATUS_ADDR - uint64_t(base)));
  munmap(map, size_t(page));
  close(fd);
  return 0;
}

// An erased slot, all 0xFF, already fails at the magic. The CRC covers the 2300 bytes before its
// own field, descriptors included, but not the image data behind the header.
int image_set_verify(const uint8_t *header) {
  if (jtx_get_u32(header + IMAGE_SET_MAGIC_OFF) != IMAGE_SET_MAGIC) return -1;
  return crc32(0, header, IMAGE_SET_CRC) == jtx_get_u32(header + IMAGE_SET_CRC) ? 0 : -1;
}

void image_set_name_get(const uint8_t *header, uint8_t name[IMAGE_SET_NAME_SIZE]) {
  std::memcpy(name, header + IMAGE_SET_NAME, IMAGE_SET_NAME_SIZE);
}

uint32_t image_set_timestamp_get(const uint8_t *header) {
  return jtx_get_u32(header + IMAGE_SET_TIMESTAMP);
}

void image_set_fields_write(const char *set, const uint8_t *header) {
  uint8_t name[IMAGE_SET_NAME_SIZE];
  image_set_name_get(header, name);
  name_and_timestamp_write(set, name, image_set_timestamp_get(header));
}

// The loader partition has no magic or CRC check here, so an erased one is published as it stands:
// 32 bytes of 0xFF as the name and -1 as the timestamp.
void loader_fields_write(const uint8_t *loader) {
  name_and_timestamp_write("loader", loader + LOADER_NAME, jtx_get_u32(loader + LOADER_TIMESTAMP));
}

// The directory must already exist, since open creates only the file; bootsetinfo makes the boot
// directory before it writes there.
int img_tbl_file_write(const char *set, const char *field, const char *text) {
  char path[256];
  std::snprintf(path, sizeof path, IMG_TBL_DIR "/%s/%s", set, field);
  return data_file_write(path, text, std::strlen(text));
}

int img_tbl_file_write_int(const char *set, const char *field, int32_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%d", int(value));
  return img_tbl_file_write(set, field, text);
}

void image_set_header_create(uint8_t header[IMAGE_SET_HEADER_SIZE],
                             const image_set_header_fields_t *fields) {
  // The fill also marks all sixteen descriptor slots free, since a free slot is one whose first
  // word is 0xFFFFFFFF. The CRC field stays 0xFF until image_set_crc_finalize runs.
  std::memset(header, 0xFF, IMAGE_SET_HEADER_SIZE);
  jtx_put_u32(header + IMAGE_SET_MAGIC_OFF, IMAGE_SET_MAGIC);
  jtx_put_u32(header + IMAGE_SET_WORD1, fields->word1);
  jtx_put_u32(header + IMAGE_SET_TIMESTAMP, fields->timestamp);
  jtx_put_u32(header + IMAGE_SET_WORD3, fields->word3);
  jtx_put_u32(header + IMAGE_SET_WORD2, fields->word2);
  std::memcpy(header + IMAGE_SET_NAME, fields->name, IMAGE_SET_NAME_SIZE);
}

int image_set_descriptor_add(uint8_t *header, const uint8_t descriptor[IMAGE_DESCRIPTOR_SIZE]) {
  for (unsigned j = 0; j < IMAGE_SET_MAX_DESCRIPTORS; j++) {
    uint8_t *slot = descriptor_slot(header, j);
    if (jtx_get_u32(slot) == IMAGE_DESCRIPTOR_FREE) {
      // Only the first 64 of the slot's 128 bytes are written; the rest keep what the header held.
      // The header CRC has to be finalized again afterwards.
      std::memcpy(slot, descriptor, IMAGE_DESCRIPTOR_SIZE);
      return 0;
    }
  }
  return -1;
}

// The type is the first word of a slot. The result points into the caller's header and lives only
// as long as it does; on failure the output is left alone.
int image_set_descriptor_find(const uint8_t *header, uint32_t type, const uint8_t **slot) {
  for (unsigned j = 0; j < IMAGE_SET_MAX_DESCRIPTORS; j++) {
    const uint8_t *s = descriptor_slot(const_cast<uint8_t *>(header), j);
    if (jtx_get_u32(s) == type) {
      *slot = s;
      return 0;
    }
  }
  return -1;
}

void image_set_crc_finalize(uint8_t *header) {
  jtx_put_u32(header + IMAGE_SET_CRC, uint32_t(crc32(0, header, IMAGE_SET_CRC)));
}

void image_set_crc_init(uint32_t *crc) { *crc = 0; }

// Continues a running CRC, so that data fed in several pieces gives the same value as one pass
// over the whole. Call image_set_crc_init first; a length of 0 leaves the value unchanged.
void image_set_crc_update(uint32_t *crc, const void *data, size_t len) {
  // zlib takes at most UINT_MAX bytes a call.
  const Bytef *p = static_cast<const Bytef *>(data);
  uLong c = *crc;
  while (len > 0) {
    uInt chunk = len > UINT_MAX ? UINT_MAX : uInt(len);
    c = crc32(c, p, chunk);
    p += chunk;
    len -= chunk;
  }
  *crc = uint32_t(c);
}

}  // extern "C"
