/*
 * Drives the LED chip over I2C and caches the level last asked for on each channel. Initialisation
 * opens the bus, picks the board's channel map, checks the id, configures the chip and writes all
 * channels once. Later updates are compared with the cache and just the differences are sent. A
 * write that does not get through sets a flag, and the next update first sends the whole cache
 * again.
 */
#include "led_driver.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "varda.h"

namespace {

const char *const eeprom_path = "/sys/devices/soc0/amba/e0005000.i2c/i2c-1/1-0050/eeprom";
const char *const bus_default = "/dev/i2c-1";
const char *const bus_brak = "/dev/i2c-0";
const int write_attempts = 3;

const uint8_t map_default[LED_CHANNEL_COUNT] = {0x23, 0x24, 0x25, 0x26, 0x27,
                                                0x28, 0x29, 0x2A, 0x2B};
// Same registers rotated by one: channel 0 is 0x2B here and 0x23 on the default board.
const uint8_t map_brak[LED_CHANNEL_COUNT] = {0x2B, 0x23, 0x24, 0x25, 0x26,
                                             0x27, 0x28, 0x29, 0x2A};

int bus_fd = -1;
uint8_t led_channel_map[LED_CHANNEL_COUNT];
led_channel_t led_cache[LED_CHANNEL_COUNT];
bool led_resync_needed = false;

// True means failure, with errno left by the ioctl. The register functions pass this on, whereas
// the channel and set-up functions above them return true on success.
bool transfer(i2c_msg *msgs, uint32_t n) {
  i2c_rdwr_ioctl_data data{msgs, n};
  return ioctl(bus_fd, I2C_RDWR, &data) < 0;
}

}  // namespace

bool is_brak_board() {
  int fd = open(eeprom_path, O_RDONLY);
  if (fd < 0) return false;
  // Six bytes without a terminator, so longer contents such as "BRAKV0 and more" match and a
  // shorter file does not.
  char tag[6];
  ssize_t n = read(fd, tag, sizeof tag);
  close(fd);
  return n == ssize_t(sizeof tag) && std::memcmp(tag, "BRAKV0", sizeof tag) == 0;
}

bool led_reg_write(uint8_t reg, uint8_t value) {
  uint8_t buf[2] = {reg, value};
  i2c_msg msg{LED_I2C_ADDRESS, 0, 2, buf};
  return transfer(&msg, 1);
}

bool led_reg_read(uint8_t reg, uint8_t *value) {
  // Both messages go in one transfer, so the register address and the read are joined by a
  // repeated start with no stop between.
  i2c_msg msgs[2] = {{LED_I2C_ADDRESS, 0, 1, &reg}, {LED_I2C_ADDRESS, I2C_M_RD, 1, value}};
  return transfer(msgs, 2);
}

void led_channel_map_init(bool brak) {
  std::memcpy(led_channel_map, brak ? map_brak : map_default, sizeof led_channel_map);
}

const uint8_t *led_channel_map_get() { return led_channel_map; }
bool led_resync_pending() { return led_resync_needed; }

bool led_driver_check_id() {
  uint8_t id = 0;
  if (led_reg_read(LED_ID_REGISTER, &id)) {
    varda_log(4, "Could not read LED driver ID register");
    return false;
  }
  if (id != LED_ID_VALUE) {
    varda_log(4, "Read invalid LED driver ID: %02x", id);
    return false;
  }
  return true;
}

bool led_driver_configure() {
  struct {
    uint8_t reg, value;
  } steps[16] = {{0x10, 0x10}, {0x11, 0xFF}, {0x07, 0x60}, {0x08, 0xFF}};
  for (int ch = 0; ch < LED_CHANNEL_COUNT; ch++) steps[4 + ch] = {led_channel_map[ch], 0x00};
  steps[13] = {0x1A, 0x04};
  steps[14] = {0x1B, 0xFF};
  steps[15] = {0x01, 0x20};
  // The write stands left of && below, so a false ok cannot short-circuit it away.
  bool ok = true;
  // Every write is tried, even after one failed.
  for (const auto &s : steps) ok = !led_reg_write(s.reg, s.value) && ok;
  return ok;
}

void led_cache_reset() {
  for (uint8_t ch = 0; ch < LED_CHANNEL_COUNT; ch++) led_cache[ch] = {ch, 0};
}

bool led_channels_write(const led_channel_t *list, uint8_t count) {
  bool result = true;
  for (uint8_t i = 0; i < count; i++) {
    const led_channel_t &e = list[i];
    if (e.channel >= LED_CHANNEL_COUNT) continue;
    // Cached before the attempt, so after a failure the rewrite sends the wanted level rather than
    // the old one.
    led_cache[e.channel].value = e.value;
    bool written = false;
    // Time-outs use up the three attempts, with left going 2, 1, 0, and show in the resync flag
    // but not in the result. Any other error ends the loop at once and makes the result false.
    for (int left = write_attempts - 1; left >= 0; left--) {
      if (!led_reg_write(led_channel_map[e.channel], e.value)) {
        written = true;
        break;
      }
      if (errno == ETIMEDOUT) {
        varda_log(4, "LED I2C Write Timeout. Retries left: %d", left);
        continue;
      }
      varda_log(3, "LED I2C Write Failure. ERRNO = %d", errno);
      result = false;
      break;
    }
    if (!written) led_resync_needed = true;
  }
  return result;
}

bool led_cache_rewrite() { return led_channels_write(led_cache, LED_CHANNEL_COUNT); }

uint8_t led_channels_changed(const led_channel_t *list, uint8_t count, led_channel_t *out) {
  uint8_t n = 0;
  for (uint8_t i = 0; i < count; i++) {
    if (list[i].channel < LED_CHANNEL_COUNT && list[i].value != led_cache[list[i].channel].value) {
      out[n++] = list[i];
    }
  }
  return n;
}

bool led_channels_set(const led_channel_t *list, uint8_t count) {
  led_channel_t changed[LED_CHANNEL_COUNT];
  if (count > LED_CHANNEL_COUNT) count = LED_CHANNEL_COUNT;
  // If channel 0 failed at level 0 and 0 is asked for again, n is 0, yet the rewrite below still
  // sends it.
  uint8_t n = led_channels_changed(list, count, changed);
  if (led_resync_needed) {
    led_cache_rewrite();
    led_resync_needed = false;
  }
  if (n == 0) return true;
  return led_channels_write(changed, n);
}

bool led_channel_set(led_channel_t entry) { return led_channels_set(&entry, 1); }

// The exit codes leave through _exit: exit() would run the atexit teardown of
// the messaging library under the event-loop thread, which then returns from
// main and races this thread's status.
void led_driver_init(bool brak) {
  bus_fd = open(brak ? bus_brak : bus_default, O_RDWR);
  if (bus_fd < 0) _exit(1);
  // The adapter time-out counts in units of 10 ms.
  if (ioctl(bus_fd, I2C_TIMEOUT, 1) < 0) _exit(1);
  led_channel_map_init(brak);
  if (!led_driver_check_id()) _exit(2);
  if (!led_driver_configure()) {
    varda_log(4, "Failed to configure LED driver");
    _exit(3);
  }
  // With the cache at 0, led_channels_set would find no difference for zeros and send nothing, so
  // the cache is rewritten directly.
  led_cache_reset();
  if (!led_cache_rewrite()) {
    varda_log(4, "Failed to initialize LED states");
    _exit(4);
  }
}
