#include "manage_led.h"

#include <fcntl.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "jtx_msgs.h"
#include "led_driver.h"

// Failed checks end the process like assert(), in release builds too.
#define LED_ASSERT(cond, text) ((cond) ? (void)0 : led_assert_fail(text, __FILE__, __LINE__, __func__))

namespace {

[[noreturn]] void led_assert_fail(const char *text, const char *file, int line, const char *func) {
  varda_log(3, "%s:%d: %s: Assertion '%s' failed.", file, line, func, text);
  std::fprintf(stderr, "lampd: %s:%d: %s: Assertion '%s' failed.\n", file, line, func, text);
  std::abort();
}

const char *const network_state_path = "/var/run/network_available";
const uint32_t fresh_ms = 1499;
const uint32_t update_ms = 10;

// Written by the JTX callbacks on the event-loop thread, copied whole by the
// LED thread. The lock keeps a copy from mixing fields of two messages.
led_status_t led_status;
std::mutex led_status_lock;
std::atomic<uint8_t> obs_count{0};
std::atomic<bool> heartbeat_seen{false};

int network_fd = -1;
const volatile uint8_t *network_state = nullptr;

struct timespec mono_now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

led_status_t led_status_copy() {
  std::lock_guard<std::mutex> g(led_status_lock);
  return led_status;
}

// Callbacks. A payload too short for the byte a callback reads is ignored
// whole: nothing is read past the payload and no field changes.
void obs_callback(uint16_t sender_id, uint8_t, const uint8_t *, void *) {
  if (sender_id == 0) obs_count.fetch_add(1, std::memory_order_relaxed);
}

void pos_callback(uint16_t, uint8_t len, const uint8_t *payload, void *) {
  if (len < JTX_POS_521_MIN_LEN) return;
  std::lock_guard<std::mutex> g(led_status_lock);
  led_status.pos_mode = payload[JTX_POS_521_FLAGS] & JTX_SOLUTION_MODE_MASK;
  led_status.pos_time = mono_now();
}

void baseline_callback(uint16_t, uint8_t len, const uint8_t *payload, void *) {
  if (len < JTX_BASELINE_MIN_LEN) return;
  std::lock_guard<std::mutex> g(led_status_lock);
  led_status.baseline_mode = payload[JTX_BASELINE_FLAGS] & JTX_SOLUTION_MODE_MASK;
  led_status.baseline_time = mono_now();
}

void heartbeat_callback(uint16_t, uint8_t len, const uint8_t *payload, void *) {
  if (len < JTX_HEARTBEAT_MIN_LEN) return;
  uint32_t flags = jtx_get_u32(payload + JTX_HEARTBEAT_FLAGS);
  {
    std::lock_guard<std::mutex> g(led_status_lock);
    led_status.antenna_ok =
        (flags & JTX_HEARTBEAT_EXT_ANTENNA) != 0 && (flags & JTX_HEARTBEAT_ANTENNA_SHORT) == 0;
  }
  heartbeat_seen.store(true);
}

void tracking_callback(uint16_t, uint8_t len, const uint8_t *payload, void *) {
  int32_t n = tracking_entries_count(len, payload);
  std::lock_guard<std::mutex> g(led_status_lock);
  led_status.tracked_count = n;
}

// Set by the LED thread while it reads the mapped state byte; the way out of
// that read when the byte cannot be had.
thread_local volatile sig_atomic_t reading_network_state = 0;
sigjmp_buf network_read_escape;

void on_sigbus(int sig) {
  if (reading_network_state == 0) {
    // Not the state file's mapping: the signal ends the process.
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  // The mapped byte of an empty file cannot be read: give the file one byte,
  // "0", so the interrupted read is carried out again and finds it. Where
  // that write fails (a full /var/run), the read would fault for ever:
  // leave it instead, the file holding nothing to read.
  if (lseek(network_fd, 0, SEEK_SET) == 0 && write(network_fd, "0", 1) == 1) return;
  siglongjmp(network_read_escape, 1);
}

// Only '1' as the first byte of the file means available; an empty file
// that cannot be given its "0" counts as not available until it is written.
bool network_available() {
  if (network_state == nullptr) return false;
  if (sigsetjmp(network_read_escape, 1) != 0) {
    reading_network_state = 0;
    return false;
  }
  reading_network_state = 1;
  bool available = network_state[0] == '1';
  reading_network_state = 0;
  return available;
}

void sleep_ms(uint32_t ms) {
  struct timespec t = {time_t(ms / 1000), long(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0) {
  }
}

void *led_thread(void *arg) {
  bool brak = arg != nullptr;
  while (!heartbeat_seen.load()) sleep_ms(update_ms);
  led_driver_init(brak);

  led_channel_t all[LED_CHANNEL_COUNT];
  for (uint8_t ch = 0; ch < LED_CHANNEL_COUNT; ch++) all[ch] = {ch, 255};
  led_channels_set(all, LED_CHANNEL_COUNT);
  sleep_ms(2000);

  led_view_t view{};
  for (;;) {
    led_status_t status = led_status_copy();
    struct timespec now = mono_now();
    uint8_t mode = led_mode_get_at(status, now);
    led_colour_t colours[3] = {handle_pos_at(&view, mode, now),
                               handle_link(&view, obs_count.load(std::memory_order_relaxed),
                                           network_available()),
                               handle_mode_at(&view, mode, now)};
    for (uint8_t ch = 0; ch < LED_CHANNEL_COUNT; ch++) {
      all[ch] = {ch, colours[ch / 3].ch[ch % 3]};
    }
    led_channels_set(all, LED_CHANNEL_COUNT);
    sleep_ms(update_ms);
  }
  return nullptr;
}

// Blinker modes of the position and mode LEDs for each LED mode.
const uint32_t pos_blink[6] = {BLINK_OFF, BLINK_SLOW, BLINK_FAST, BLINK_ON, BLINK_ON, BLINK_ON};
const uint32_t mode_blink[6] = {BLINK_OFF, BLINK_OFF, BLINK_OFF, BLINK_OFF, BLINK_SLOW, BLINK_ON};

}  // namespace

uint32_t ms_since_at(const struct timespec &stored, const struct timespec &now) {
  uint32_t now_ms = uint32_t(now.tv_sec) * 1000u + uint32_t(now.tv_nsec / 1000000);
  uint32_t then_ms = uint32_t(stored.tv_sec) * 1000u + uint32_t(stored.tv_nsec / 1000000);
  return now_ms - then_ms;
}

uint32_t ms_since(const struct timespec &stored) { return ms_since_at(stored, mono_now()); }

uint8_t led_mode_get_at(const led_status_t &s, const struct timespec &now) {
  if (s.baseline_mode > 2 && ms_since_at(s.baseline_time, now) <= fresh_ms) {
    return s.baseline_mode == 4 ? 5 : 4;
  }
  if (s.pos_mode != 0 && ms_since_at(s.pos_time, now) <= fresh_ms) return 3;
  if (s.tracked_count > 3) return 2;
  return s.antenna_ok ? 1 : 0;
}

uint8_t led_mode_get(const led_status_t &s) { return led_mode_get_at(s, mono_now()); }

bool blinker_update_at(blinker_t *b, const struct timespec &now) {
  uint32_t half_period;
  switch (b->mode) {
    case BLINK_OFF: return false;
    case BLINK_ON: return true;
    case BLINK_SLOW: half_period = 500; break;
    case BLINK_FAST: half_period = 250; break;
    default: LED_ASSERT(false, "Unknown mode."); return false;
  }
  if (ms_since_at(b->last_toggle, now) >= half_period) {
    b->lit = !b->lit;
    b->last_toggle = now;
  }
  return b->lit;
}

bool blinker_update(blinker_t *b) { return blinker_update_at(b, mono_now()); }

int32_t tracking_entries_count(uint8_t len, const uint8_t *payload) {
  int32_t n = 0;
  for (uint32_t i = 0; 4 * i + JTX_TRACKING_ENTRY_LEN <= len; i++) {
    if (payload[4 * i] != 0 || payload[4 * i + 1] != 0) n++;
  }
  return n;
}

led_colour_t handle_pos_at(led_view_t *v, uint8_t led_mode, const struct timespec &now) {
  LED_ASSERT(led_mode <= 5, "Unknown mode");
  v->pos_blinker.mode = pos_blink[led_mode];
  if (blinker_update_at(&v->pos_blinker, now)) return {{0x67, 0x49, 0x00}};
  return {{0, 0, 0}};
}

led_colour_t handle_mode_at(led_view_t *v, uint8_t led_mode, const struct timespec &now) {
  LED_ASSERT(led_mode <= 5, "Unknown mode");
  v->mode_blinker.mode = mode_blink[led_mode];
  if (blinker_update_at(&v->mode_blinker, now)) return {{0, 0, 0x7F}};
  return {{0, 0, 0}};
}

led_colour_t handle_link(led_view_t *v, uint8_t count, bool network) {
  if (count != v->last_obs_count) {
    v->last_obs_count = count;
    v->link_toggle = !v->link_toggle;
  } else {
    v->link_toggle = false;
  }
  bool lit = network ? !v->link_toggle : v->link_toggle;
  return {{uint8_t(lit ? 0x7F : 0), 0, 0}};
}

void led_callbacks_register(jtx_zmq_rx_ctx_t *rx) {
  jtx_zmq_rx_callback_register(rx, JTX_MSG_OBS, obs_callback, nullptr, nullptr);
  jtx_zmq_rx_callback_register(rx, JTX_MSG_POS_521, pos_callback, nullptr, nullptr);
  jtx_zmq_rx_callback_register(rx, JTX_MSG_BASELINE, baseline_callback, nullptr, nullptr);
  jtx_zmq_rx_callback_register(rx, JTX_MSG_HEARTBEAT, heartbeat_callback, nullptr, nullptr);
  jtx_zmq_rx_callback_register(rx, JTX_MSG_TRACKING_STATE, tracking_callback, nullptr, nullptr);
}

int led_thread_start(bool brak) {
  network_fd = open(network_state_path, O_RDWR | O_CREAT, 0644);
  if (network_fd >= 0) {
    void *map = mmap(nullptr, 4, PROT_READ, MAP_SHARED, network_fd, 0);
    if (map != MAP_FAILED) network_state = static_cast<const volatile uint8_t *>(map);
  }
  struct sigaction sa = {};
  sa.sa_handler = on_sigbus;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGBUS, &sa, nullptr);
  pthread_t thread;
  return pthread_create(&thread, nullptr, led_thread, brak ? reinterpret_cast<void *>(1) : nullptr);
}
