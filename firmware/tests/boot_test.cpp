// The firmware booted in QEMU's model of the SoC, loaded by physical
// address and started at its entry as the Linux loader does. A test-only
// loader enables the console UART's transmitter first (the Linux side's job
// on the receiver) and writes a pattern over the run-time memory. The test
// build's services report start-up checks through semihosting or provoke a
// fault, whose halt frame is read off the UART and parsed with libjtx. The
// shipped image is watched through QEMU's monitor (QMP on its standard input
// and output): registers and memory read while it runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "elf_file.h"
#include "jtx_msgs.h"
#include "selftest_protocol.h"
#include "tsupport/tsupport.h"

namespace {

using namespace std::chrono_literals;
using tsupport::JtxFrame;

class QemuRun {
 public:
  // Boots the image; `which` (if not 0) is the test build's case; `monitor`
  // opens QEMU's monitor for hmp().
  QemuRun(const std::string &image, unsigned which, bool monitor = false)
      : uart_(dir_.file("uart.bin")), semihost_(dir_.file("semihost.txt")) {
    std::vector<std::string> argv = {
        QEMU_SYSTEM_ARM, "-M", "xilinx-zynq-a9", "-m", "512M", "-display", "none",
        "-monitor", "none", "-kernel", tsupport::built("firmware/image/" + image + ".elf"),
        "-serial", "null", "-serial", "file:" + uart_,
        "-chardev", "file,id=semihost,path=" + semihost_,
        "-semihosting-config", "enable=on,target=native,chardev=semihost",
        "-device", "loader,file=" + tsupport::built("firmware/image/loader_" + image + ".elf") +
                       ",cpu-num=0"};
    if (which != 0) {
      char device[96];
      std::snprintf(device, sizeof device, "loader,addr=0x%X,data=%u,data-len=4",
                    SELFTEST_CASE_ADDRESS, which);
      argv.insert(argv.end(), {"-device", device});
    }
    tsupport::RunOptions opts;
    if (monitor) {
      argv.insert(argv.end(), {"-qmp", "stdio"});
      opts.stdin_pipe = true;
    }
    qemu_ = std::make_unique<tsupport::Process>(argv, opts);
    if (monitor) qemu_->write_stdin("{\"execute\": \"qmp_capabilities\"}\n");
  }

  // The reply to a human monitor command ("" when none came).
  std::string hmp(const std::string &command) {
    const std::string id = std::to_string(++qmp_id_);
    qemu_->write_stdin(R"({"execute": "human-monitor-command", "arguments": {"command-line": ")" +
                       command + R"("}, "id": )" + id + "}\n");
    const std::string end = "\"id\": " + id + "}";
    if (!qemu_->wait_output(end, 5s)) return "";
    const std::string out = qemu_->out();
    const size_t stop = out.find(end);
    const size_t line = out.rfind('\n', stop) + 1;  // npos + 1: the first line
    const std::string text_reply = "{\"return\": \"";
    if (out.compare(line, text_reply.size(), text_reply) != 0) return "";  // an error
    std::string reply;
    for (size_t i = line + text_reply.size(); i < stop && out[i] != '"'; ++i) {
      if (out[i] != '\\' || i + 1 >= stop) {
        reply.push_back(out[i]);
        continue;
      }
      const char c = out[++i];
      reply.push_back(c == 'n' ? '\n' : c == 'r' ? '\r' : c);
    }
    return reply;
  }
  // The core's program counter, if the monitor tells it.
  std::optional<uint32_t> pc() { return hex_after(hmp("info registers"), R"(R15=([0-9a-f]{8}))"); }
  // A word of physical memory.
  std::optional<uint32_t> word_at(uint32_t address) {
    char command[32];
    std::snprintf(command, sizeof command, "xp /1wx 0x%X", address);
    return hex_after(hmp(command), R"(: 0x([0-9a-f]{8}))");
  }

  tsupport::Process &qemu() { return *qemu_; }

  std::vector<JtxFrame> frames() const {
    const std::string bytes = tsupport::read_file(uart_);
    return tsupport::jtx_parse_all(tsupport::Bytes(bytes.begin(), bytes.end()));
  }
  std::string uart_bytes() const { return tsupport::read_file(uart_); }
  // What the test build wrote through semihosting.
  std::string semihost_output() const { return tsupport::read_file(semihost_); }

  bool wait_frames(size_t n, std::chrono::milliseconds timeout) {
    return tsupport::wait_until([&] { return frames().size() >= n; }, timeout, 50ms);
  }

 private:
  static std::optional<uint32_t> hex_after(const std::string &text, const char *pattern) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) return std::nullopt;
    return uint32_t(std::stoul(m[1].str(), nullptr, 16));
  }

  tsupport::TempDir dir_;
  std::string uart_;
  std::string semihost_;
  std::unique_ptr<tsupport::Process> qemu_;
  int qmp_id_ = 0;
};

std::string hex8(uint32_t v) {
  char b[9];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

const fwtest::ElfFile &selftest_image() {
  static const fwtest::ElfFile elf(tsupport::built("firmware/image/receiver_fw_selftest.elf"));
  return elf;
}

std::string log_text(const JtxFrame &f) {
  return std::string(f.payload.begin() + JTX_LOG_TEXT, f.payload.end());
}

TEST(FirmwareBoot, StartUpLeavesWhatMainAndItsServicesRelyOn) {
  QemuRun run("receiver_fw_selftest", SELFTEST_BOOT_CHECKS);
  const auto status = run.qemu().wait_exit(60s);
  ASSERT_TRUE(status.has_value()) << "no semihosting exit; output so far:\n" << run.semihost_output();

  std::map<std::string, std::string> results;  // check -> "ok" or the failure
  std::istringstream lines(run.semihost_output());
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.find(": ");
    if (line.starts_with("check ") && colon != std::string::npos) {
      results[line.substr(6, colon - 6)] = line.substr(colon + 2);
    }
  }
  const char *expected[] = {
      "main entered in system mode, IRQ and FIQ masked, aborts unmasked",
      "vector base",
      "translation table base, walks shareable",
      "every domain a manager",
      "MMU, caches and branch prediction on",
      "alignment faults off",
      "undefined stack pointer",
      "undefined stack filled",
      "abort stack pointer",
      "abort stack filled",
      "FIQ stack pointer",
      "FIQ stack filled",
      "IRQ stack pointer",
      "IRQ stack filled",
      "supervisor stack pointer",
      "supervisor stack filled",
      "system stack below the others, 32768 bytes",
      "system stack filled below the depth reached",
      "the word below the system stack is not filled",
      "coprocessors 10 and 11 fully accessible",
      "floating-point unit enabled",
      "floating-point arithmetic (d0-d31)",
      ".data holds its initial values",
      ".bss is zero",
      "code image copied whole to its run address",
      "unaligned read of non-cacheable memory",
      "unaligned read of cacheable memory",
      "sleeping 5 ticks on the system tick",
      "a thread resumed by an interrupt runs with interrupts and aborts unmasked",
      "interrupt dispatch runs on the IRQ stack",
      "interrupts preserve r0-r3, r12, lr, FPSCR, d0-d7, d16-d31",
      "registers preserved across ticks",
  };
  for (const char *name : expected) {
    auto it = results.find(name);
    if (it == results.end()) {
      ADD_FAILURE() << "not reported: " << name;
    } else {
      EXPECT_EQ(it->second, "ok") << name;
    }
  }
  EXPECT_EQ(*status, 0) << "failed checks";
  EXPECT_EQ(results.size(), std::size(expected));
  EXPECT_TRUE(run.uart_bytes().empty()) << "no halt frame";
}

TEST(FirmwareBoot, ShippedImageRunsIntoItsSleepLoopWithoutAFaultReport) {
  const fwtest::ElfFile elf(tsupport::built("firmware/image/receiver_fw.elf"));
  // (anonymous namespace)::idle(void*), the idle thread's loop, and the tick count.
  const char *idle = "_ZN12_GLOBAL__N_14idleEPv";
  const uint32_t loop = elf.symbol(idle), loop_end = loop + elf.symbol_size(idle);
  const uint32_t ticks = elf.symbol("_ZN12_GLOBAL__N_15ticksE");
  ASSERT_GT(loop_end, loop);

  QemuRun run("receiver_fw", 0, true);
  // With main asleep, the core waits for interrupts in the idle loop; now
  // and then a sample finds it in the tick's handler instead.
  std::optional<uint32_t> pc;
  EXPECT_TRUE(tsupport::wait_until(
      [&] {
        pc = run.pc();
        return pc && *pc >= loop && *pc < loop_end;
      },
      10s, 100ms))
      << "program counter " << (pc ? hex8(*pc) : "unknown") << ", the idle loop at "
      << hex8(loop) << "-" << hex8(loop_end) << "; " << run.qemu().err();
  // And the tick that wakes it goes on.
  const std::optional<uint32_t> before = run.word_at(ticks);
  std::this_thread::sleep_for(200ms);
  const std::optional<uint32_t> after = run.word_at(ticks);
  ASSERT_TRUE(before && after);
  EXPECT_GT(*after, *before);

  // Longer than several rounds of the halt's busy wait.
  EXPECT_FALSE(run.qemu().wait_exit(4s).has_value()) << run.qemu().err();
  EXPECT_EQ(run.uart_bytes(), "");
}

struct FaultCase {
  const char *name;
  unsigned which;
  const char *location;  // pattern
  std::string (*message)(const fwtest::ElfFile &);
};

const FaultCase kFaults[] = {
    {"UndefinedInstruction", SELFTEST_UNDEFINED, R"(fault\.cpp:\d+ exception_report)",
     [](const fwtest::ElfFile &e) {
       return "Undefined instruction! lr=" + hex8(e.symbol("selftest_undefined_site") + 4);
     }},
    {"ReadOfUnmappedLowMemory", SELFTEST_READ_UNMAPPED_LOW, R"(fault\.cpp:\d+ exception_report)",
     [](const fwtest::ElfFile &e) {
       return "Abort Handler! lr=" + hex8(e.symbol("selftest_read_site") + 8);
     }},
    {"ReadOfUnmappedHighMemory", SELFTEST_READ_UNMAPPED_HIGH,
     R"(fault\.cpp:\d+ exception_report)",
     [](const fwtest::ElfFile &e) {
       return "Abort Handler! lr=" + hex8(e.symbol("selftest_read_site") + 8);
     }},
    {"JumpIntoUnmappedMemory", SELFTEST_JUMP_UNMAPPED, R"(fault\.cpp:\d+ exception_report)",
     [](const fwtest::ElfFile &) { return std::string("Prefetch Handler! lr=20000004"); }},
    {"SupervisorCall", SELFTEST_SVC, R"(fault\.cpp:\d+ exception_report)",
     [](const fwtest::ElfFile &e) {
       return "Software Interrupt! lr=" + hex8(e.symbol("selftest_svc_site") + 4);
     }},
    {"FailedAssertion", SELFTEST_ASSERTION, R"(selftest\.cpp:\d+ run_case)",
     [](const fwtest::ElfFile &) { return std::string("assertion 'assertion_probe == 0' failed"); }},
    {"InterruptIdBeyondTheTable", SELFTEST_IRQ_ID_ASSERTION, R"(irq\.cpp:\d+ irq_register)",
     [](const fwtest::ElfFile &) {
       return std::string("assertion 'id < soc::kIrqCount && handler != nullptr' failed");
     }},
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

class FirmwareFault : public ::testing::TestWithParam<FaultCase> {};

// Waits for the halt frame to come round twice; every copy must be equal.
std::vector<JtxFrame> halt_frames(QemuRun &run) {
  EXPECT_TRUE(run.wait_frames(2, 60s)) << "UART: " << run.uart_bytes().size() << " bytes";
  std::vector<JtxFrame> frames = run.frames();
  for (const JtxFrame &f : frames) {
    EXPECT_EQ(f.type, JTX_MSG_LOG);
    EXPECT_EQ(f.sender, 0);
    EXPECT_EQ(f.payload, frames.front().payload) << "the frame repeats unchanged";
  }
  return frames;
}

TEST_P(FirmwareFault, EndsInTheRepeatedHaltFrame) {
  const FaultCase &c = GetParam();
  QemuRun run("receiver_fw_selftest", c.which);
  const std::vector<JtxFrame> frames = halt_frames(run);
  ASSERT_GE(frames.size(), 2u);
  const JtxFrame &f = frames.front();
  ASSERT_GE(f.payload.size(), 2u);
  EXPECT_EQ(f.payload[JTX_LOG_LEVEL], 3) << "level error";
  const std::string want_message = c.message(selftest_image());
  const std::regex line("ERROR: (" + std::string(c.location) + ") : (.*)\n");
  std::smatch m;
  const std::string text = log_text(f);
  ASSERT_TRUE(std::regex_match(text, m, line)) << text;
  EXPECT_EQ(m[2].str(), want_message);
}

INSTANTIATE_TEST_SUITE_P(Cases, FirmwareFault, ::testing::ValuesIn(kFaults),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(FirmwareBoot, HaltTextIsBoundedAndEndsInANewline) {
  QemuRun run("receiver_fw_selftest", SELFTEST_LONG_TEXTS);
  const std::vector<JtxFrame> frames = halt_frames(run);
  ASSERT_FALSE(frames.empty());
  // The location is cut so that the text through it stays within 213
  // characters, the whole text within 221 with its newline kept.
  const std::string want = "ERROR: " + std::string(213 - 7, 'L') + " : " + std::string(4, 'M') + "\n";
  ASSERT_EQ(want.size(), 221u);
  EXPECT_EQ(log_text(frames.front()), want);
  EXPECT_EQ(frames.front().payload.size(), 222u);
}

}  // namespace
