// A protocol plug-in loaded from its built shared object, as a host loads it,
// and a host-like loop that feeds a framer in chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "port_adapter_plugin.h"

namespace plugtest {

using Bytes = std::vector<uint8_t>;

struct Plugin : port_adapter_plugin_ops {
  explicit Plugin(const std::string &path);
  ~Plugin();
  Plugin(const Plugin &) = delete;
  Plugin &operator=(const Plugin &) = delete;
  void *symbol(const char *name) const;  // null when not exported

  void *handle = nullptr;
};

// The built plug-ins, loaded once per process.
const Plugin &proto_jtx();
const Plugin &proto_rtcm3();
const Plugin &proto_nmea();

// One framer_process call: what it consumed and the frame, if any.
struct Call {
  uint32_t consumed;
  Bytes frame;  // empty: no frame
};

// A framer handle of one plug-in, destroyed with it.
class Framer {
 public:
  explicit Framer(const Plugin &p) : p_(p), h(p.framer_create()) {}
  ~Framer() { p_.framer_destroy(&h); }
  Framer(const Framer &) = delete;
  Framer &operator=(const Framer &) = delete;
  // framer_process over in[from, from + n), checking the no-frame contract.
  Call call(const Bytes &in, size_t from = 0, size_t n = SIZE_MAX);

 private:
  const Plugin &p_;

 public:
  void *h;
};

// One frame as a framer delivered it, with the input position after the call.
struct Delivered {
  Bytes frame;
  size_t input_pos;
  uint32_t consumed;
};

// Feeds `input` in chunks of the given sizes (taken in turn; a size of 0
// stands for 1), each chunk the host's way: framer_process over the
// unconsumed rest, again after every delivered frame even when nothing is
// left. Checks the contract of each call and returns every frame delivered.
std::vector<Delivered> feed(const Plugin &p, void *framer, const Bytes &input,
                            const std::vector<size_t> &chunks);
// The same on a fresh framer, frames only.
std::vector<Bytes> frames_of(const Plugin &p, const Bytes &input,
                             const std::vector<size_t> &chunks = {});

// A valid RTCM3 transport frame around `message` (reserved bits 0).
Bytes rtcm3_frame(const Bytes &message);
// Every valid RTCM3 frame of a byte string, found as a plain left-to-right
// scan that skips past each one and stops at a candidate the input does not
// complete: what the framer must deliver.
std::vector<Bytes> rtcm3_reference(const Bytes &stream);

Bytes concat(const std::vector<Bytes> &parts);

}  // namespace plugtest
