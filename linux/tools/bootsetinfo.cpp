// bootsetinfo: writes the name and timestamp of the booted image set and of
// the loader into /img_tbl/boot/ and /img_tbl/loader/. Arguments are ignored.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "image_set.h"

int main() {
  uint8_t *table = nullptr;
  uint8_t *loader = nullptr;
  uint32_t status = 0;
  if (partition_read(IMG_TBL_PATH, IMG_TBL_SIZE, &table) != 0) return 1;
  if (partition_read(IMG_TBL_LOADER_PATH, LOADER_SIZE, &loader) != 0) return 1;
  if (reboot_status_read(&status) != 0) return 1;

  // Only bits 0 and 1 name the slot; the register's other bits mean other things.
  const uint8_t *header = table + (status & IMG_TBL_SLOT_MASK) * IMG_TBL_SLOT_SIZE;
  if (image_set_verify(header) != 0) {
    std::puts("warning: boot image set verification failed");
  } else {
    mkdir(IMG_TBL_DIR "/boot", 0777);  // an existing directory is fine
    image_set_fields_write("boot", header);
  }
  loader_fields_write(loader);

  std::free(loader);
  std::free(table);
  return 0;
}
