#include "plugin_util.h"

#include <dlfcn.h>

#include <stdexcept>

#include "crc24q.h"

namespace plugtest {

Plugin::Plugin(const std::string &path) : port_adapter_plugin_ops{} {
  handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
  port_adapter_plugin_bind(handle, dlsym, this);
}

Plugin::~Plugin() {
  if (handle != nullptr) dlclose(handle);
}

void *Plugin::symbol(const char *name) const { return dlsym(handle, name); }

const Plugin &proto_jtx() {
  static Plugin p(PROTO_JTX_PATH);
  return p;
}
const Plugin &proto_rtcm3() {
  static Plugin p(PROTO_RTCM3_PATH);
  return p;
}
const Plugin &proto_nmea() {
  static Plugin p(PROTO_NMEA_PATH);
  return p;
}

Call Framer::call(const Bytes &in, size_t from, size_t n) {
  if (from > in.size()) from = in.size();
  if (n > in.size() - from) n = in.size() - from;
  const uint8_t *fr = nullptr;
  uint32_t len = 99;
  uint32_t used = p_.framer_process(h, in.data() + from, uint32_t(n), &fr, &len);
  if (fr == nullptr) {
    if (len != 0) throw std::logic_error("no frame, yet a frame length");
    return {used, {}};
  }
  return {used, Bytes(fr, fr + len)};
}

std::vector<Delivered> feed(const Plugin &p, void *framer, const Bytes &input,
                            const std::vector<size_t> &chunks) {
  std::vector<Delivered> out;
  size_t pos = 0, turn = 0;
  while (pos < input.size()) {
    size_t n = chunks.empty() ? input.size() : chunks[turn++ % chunks.size()];
    if (n == 0) n = 1;
    if (n > input.size() - pos) n = input.size() - pos;
    size_t end = pos + n;
    bool again = true;
    while (pos < end || again) {
      const uint8_t *frame = reinterpret_cast<const uint8_t *>(1);
      uint32_t len = 12345;
      uint32_t left = uint32_t(end - pos);
      uint32_t used = p.framer_process(framer, input.data() + pos, left, &frame, &len);
      if (used > left) throw std::logic_error("framer consumed more than it was given");
      pos += used;
      again = frame != nullptr;
      if (frame == nullptr) {
        if (len != 0 || used != left) throw std::logic_error("no frame, yet not all consumed");
      } else {
        out.push_back({Bytes(frame, frame + len), pos, used});
      }
    }
  }
  return out;
}

std::vector<Bytes> frames_of(const Plugin &p, const Bytes &input, const std::vector<size_t> &chunks) {
  void *f = p.framer_create();
  auto got = feed(p, f, input, chunks);
  p.framer_destroy(&f);
  std::vector<Bytes> frames;
  for (auto &d : got) frames.push_back(std::move(d.frame));
  return frames;
}

Bytes rtcm3_frame(const Bytes &message) {
  if (message.size() > 1023) throw std::logic_error("RTCM3 message too long");
  Bytes f{0xD3, uint8_t(message.size() >> 8), uint8_t(message.size())};
  f.insert(f.end(), message.begin(), message.end());
  uint32_t crc = crc24q(f.data(), f.size(), 0);
  f.push_back(uint8_t(crc >> 16));
  f.push_back(uint8_t(crc >> 8));
  f.push_back(uint8_t(crc));
  return f;
}

std::vector<Bytes> rtcm3_reference(const Bytes &s) {
  std::vector<Bytes> out;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != 0xD3) {
      i++;
      continue;
    }
    // A candidate that the input does not complete holds everything after it.
    if (i + 3 > s.size()) break;
    size_t total = size_t(((s[i + 1] & 3) << 8) | s[i + 2]) + 6;
    if (i + total > s.size()) break;
    const uint8_t *c = s.data() + i + total - 3;
    if (crc24q(s.data() + i, total - 3, 0) == ((uint32_t(c[0]) << 16) | (uint32_t(c[1]) << 8) | c[2])) {
      out.emplace_back(s.begin() + long(i), s.begin() + long(i + total));
      i += total;
    } else {
      i++;
    }
  }
  return out;
}

Bytes concat(const std::vector<Bytes> &parts) {
  Bytes out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace plugtest
