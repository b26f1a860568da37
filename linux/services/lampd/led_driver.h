// LED driver: the LED chip on I2C behind the receiver's three status LEDs.
// Only the LED thread calls it.
#pragma once

#include <stdint.h>

#define LED_CHANNEL_COUNT 9
#define LED_I2C_ADDRESS 0x27
#define LED_ID_REGISTER 0x00
#define LED_ID_VALUE 0x53

struct led_channel_t {
  uint8_t channel;  // 0..8
  uint8_t value;    // level written to the channel's register; 0 is off
};

bool is_brak_board();
// Returns only on success; ends the process with codes 1 to 4 otherwise.
void led_driver_init(bool brak);
bool led_channels_set(const led_channel_t *list, uint8_t count);
bool led_channel_set(led_channel_t entry);

// Inner operations, visible for the tests of the pure parts.
bool led_reg_write(uint8_t reg, uint8_t value);    // true when the transfer failed
bool led_reg_read(uint8_t reg, uint8_t *value);    // true when the transfer failed
bool led_driver_check_id();
bool led_driver_configure();
bool led_channels_write(const led_channel_t *list, uint8_t count);
void led_cache_reset();
bool led_cache_rewrite();
uint8_t led_channels_changed(const led_channel_t *list, uint8_t count, led_channel_t *out);
void led_channel_map_init(bool brak);
const uint8_t *led_channel_map_get();
bool led_resync_pending();
