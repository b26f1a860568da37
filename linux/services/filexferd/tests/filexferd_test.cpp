#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>

#include "jtx_msgs.h"
#include "tsupport/tsupport.h"
#include "waiting_file.h"

using namespace tsupport;
using std::chrono::milliseconds;
namespace fs = std::filesystem;

namespace {

Bytes u32(uint32_t v) {
  Bytes b(4);
  jtx_put_u32(b.data(), v);
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes str(const std::string &s) { return Bytes(s.begin(), s.end()); }
Bytes z(const std::string &s) { return cat({str(s), Bytes{0}}); }

Bytes read_req(uint32_t seq, uint32_t offset, uint8_t chunk, const std::string &path) {
  return cat({u32(seq), u32(offset), Bytes{chunk}, str(path)});
}
Bytes dir_req(uint32_t seq, uint32_t skip, const std::string &path) {
  return cat({u32(seq), u32(skip), str(path)});
}
Bytes write_req(uint32_t seq, uint32_t offset, const std::string &path, const Bytes &data) {
  return cat({u32(seq), u32(offset), z(path), data});
}

struct Filexferd : ::testing::Test {
  ServiceSandbox box;
  JtxPeer client{"@tcp://127.0.0.1:43030", "@tcp://127.0.0.1:43031"};
  std::unique_ptr<Process> proc;
  uint32_t next_seq = 1000;

  void SetUp() override {
    proc = std::make_unique<Process>(
        std::vector<std::string>{built("linux/services/filexferd/filexferd"), "--pub",
                                 ">tcp://127.0.0.1:43031", "--sub", ">tcp://127.0.0.1:43030"},
        box.options());
    // Until the service has joined, requests are lost: ask until it answers.
    ASSERT_TRUE(client.send_until(JTX_MSG_FILEIO_READ_REQ, 1, read_req(1, 0, 0, "/nonexistent"),
                                  [](const auto &f) { return !f.empty(); }));
    client.take(milliseconds(50));
  }

  // Sends a request and returns its reply's payload (the reply with the
  // request's sequence number), or nothing.
  std::optional<Bytes> ask(uint16_t type, const Bytes &payload, uint16_t reply_type,
                           milliseconds wait = milliseconds(3000)) {
    client.send(type, 7, payload);
    uint32_t seq = payload.size() >= 4 ? jtx_get_u32(payload.data()) : 0;
    std::optional<Bytes> got;
    client.wait_for(
        [&](const std::vector<JtxFrame> &fs) {
          for (const auto &f : fs) {
            if (f.type == reply_type && f.payload.size() >= 4 && jtx_get_u32(f.payload.data()) == seq)
              got = f.payload;
          }
          return got.has_value();
        },
        wait);
    client.take();
    return got;
  }
  // Data (or names) of a reply.
  static Bytes data(const Bytes &reply) { return Bytes(reply.begin() + 4, reply.end()); }
  // Makes sure every request sent before has been handled: the service
  // handles them in order, and this one is always answered.
  void sync() {
    uint32_t seq = next_seq++;
    ASSERT_TRUE(ask(JTX_MSG_FILEIO_READ_REQ, read_req(seq, 0, 0, "/nonexistent"),
                    JTX_MSG_FILEIO_READ_RESP));
  }
  static std::vector<std::string> names(const Bytes &d) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i < d.size(); i++) {
      if (d[i] == 0) {
        out.emplace_back(d.begin() + start, d.begin() + i);
        start = i + 1;
      }
    }
    EXPECT_EQ(start, d.size()) << "every name ends with a zero byte";
    return out;
  }
};

TEST_F(Filexferd, ReadLimits) {
  Bytes content(600);
  for (size_t i = 0; i < content.size(); i++) content[i] = uint8_t(i * 7);
  write_file(box.data() + "/f", std::string(content.begin(), content.end()));
  struct Case {
    const char *name;
    uint32_t offset;
    uint8_t chunk;
    std::string path;
    size_t want;  // bytes of data, from `offset`
  } cases[] = {
      {"chunk 255 gives 251", 0, 255, "/data/f", 251},
      {"chunk 251 gives 251", 0, 251, "/data/f", 251},
      {"chunk 250 gives 250", 10, 250, "/data/f", 250},
      {"chunk 0 gives the sequence alone", 0, 0, "/data/f", 0},
      {"short read at the end", 590, 100, "/data/f", 10},
      {"at the end", 600, 100, "/data/f", 0},
      {"past the end", 100000, 100, "/data/f", 0},
      {"past the end, above 2 GiB", 0x90000000u, 100, "/data/f", 0},
      {"missing file", 0, 100, "/data/none", 0},
      {"directory", 0, 100, "/data", 0},
  };
  for (const auto &c : cases) {
    uint32_t seq = next_seq++;
    auto r = ask(JTX_MSG_FILEIO_READ_REQ, read_req(seq, c.offset, c.chunk, c.path),
                 JTX_MSG_FILEIO_READ_RESP);
    ASSERT_TRUE(r) << c.name;
    Bytes want(content.begin() + std::min<size_t>(c.offset, 600),
               content.begin() + std::min<size_t>(c.offset, 600) + c.want);
    EXPECT_EQ(data(*r), want) << c.name;
  }
  // The path ends at a zero byte or at the end of the payload.
  auto r = ask(JTX_MSG_FILEIO_READ_REQ,
               cat({read_req(next_seq++, 0, 4, "/data/f"), Bytes{0}, str("ignored")}),
               JTX_MSG_FILEIO_READ_RESP);
  ASSERT_TRUE(r);
  EXPECT_EQ(data(*r), Bytes(content.begin(), content.begin() + 4));
}

// Offsets from 2 GiB up to the last byte below 4 GiB, which a signed 32-bit
// file position cannot hold, in a sparse file: the service's writes land
// where the test reads them, and its reads give what the test wrote.
TEST_F(Filexferd, OffsetsPast2GiB) {
  const std::string host = box.data() + "/sparse";
  int fd = open(host.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, "high", 4, off_t(0x90000000)), 4);
  struct Write {
    uint32_t offset;
    std::string data;
  } writes[] = {{0x80000000u, "at 2 GiB"}, {0xFFFFFFF8u, "last 8 b"}};
  for (const auto &w : writes) {
    uint32_t seq = next_seq++;
    auto r = ask(JTX_MSG_FILEIO_WRITE_REQ, write_req(seq, w.offset, "/data/sparse", str(w.data)),
                 JTX_MSG_FILEIO_WRITE_RESP);
    ASSERT_TRUE(r) << w.data;
    std::string got(w.data.size(), '?');
    EXPECT_EQ(pread(fd, got.data(), got.size(), off_t(w.offset)), ssize_t(got.size()));
    EXPECT_EQ(got, w.data);
  }
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(uint64_t(st.st_size), uint64_t(1) << 32);
  close(fd);

  struct Read {
    const char *name;
    uint32_t offset;
    uint8_t chunk;
    std::string want;
  } reads[] = {
      {"hole, then what was written at 2 GiB", 0x7FFFFFFCu, 12, std::string(4, '\0') + "at 2 GiB"},
      {"what the test wrote", 0x90000000u - 2, 6, std::string(2, '\0') + "high"},
      {"a hole", 0xA0000000u, 5, std::string(5, '\0')},
      {"the last bytes below 4 GiB", 0xFFFFFFF8u, 100, "last 8 b"},
      {"the last byte", 0xFFFFFFFFu, 100, "b"},
  };
  for (const auto &c : reads) {
    auto r = ask(JTX_MSG_FILEIO_READ_REQ, read_req(next_seq++, c.offset, c.chunk, "/data/sparse"),
                 JTX_MSG_FILEIO_READ_RESP);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(data(*r), str(c.want)) << c.name;
  }
}

// Opening a FIFO waits for its other end. The service must not wait: a read
// of a FIFO gives the sequence alone, a write to one is not answered, nothing
// passes through the FIFO, and the next request is answered at once.
TEST_F(Filexferd, FifosDoNotStallTheService) {
  const std::string host = box.var_run() + "/fifo";
  ASSERT_EQ(mkfifo(host.c_str(), 0666), 0);
  write_file(box.data() + "/plain", "plain");
  struct Case {
    const char *name;
    bool peer;         // the test holds the FIFO open at both ends
    bool write;        // a write request, else a read request
    const char *line;  // logged for a write
  } cases[] = {
      {"read, no other end", false, false, nullptr},
      {"read, a writer that writes nothing", true, false, nullptr},
      {"write, no other end", false, true, "Error opening /var/run/fifo for write"},
      {"write, a reader", true, true, "Error seeking to offset 0 in /var/run/fifo for write"},
  };
  for (const auto &c : cases) {
    int peer = c.peer ? open(host.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC) : -1;
    ASSERT_EQ(peer >= 0, c.peer) << c.name;
    size_t lines_before = box.log().lines().size();
    uint32_t seq = next_seq++;
    if (c.write) {
      EXPECT_FALSE(ask(JTX_MSG_FILEIO_WRITE_REQ, write_req(seq, 0, "/var/run/fifo", str("data")),
                       JTX_MSG_FILEIO_WRITE_RESP, milliseconds(300)))
          << c.name;
    } else {
      auto r = ask(JTX_MSG_FILEIO_READ_REQ, read_req(seq, 0, 100, "/var/run/fifo"),
                   JTX_MSG_FILEIO_READ_RESP, milliseconds(1000));
      ASSERT_TRUE(r) << c.name;
      EXPECT_EQ(*r, u32(seq)) << c.name;
    }
    auto r = ask(JTX_MSG_FILEIO_READ_REQ, read_req(next_seq++, 0, 100, "/data/plain"),
                 JTX_MSG_FILEIO_READ_RESP, milliseconds(1000));
    ASSERT_TRUE(r) << c.name << ": the next request waits";
    EXPECT_EQ(data(*r), str("plain")) << c.name;

    std::vector<std::string> new_lines;
    const auto &lines = box.log().lines();
    for (size_t i = lines_before; i < lines.size(); i++) new_lines.push_back(lines[i].message);
    EXPECT_EQ(new_lines, c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{})
        << c.name;
    if (peer >= 0) {
      char b;
      EXPECT_EQ(read(peer, &b, 1), -1) << c.name << ": nothing went through the FIFO";
      close(peer);
    }
  }
}

// A file whose read waits for data unless it is non-blocking, beside the
// service: a read request of it gets the sequence alone, and the next
// request is answered at once.
struct FilexferdBesideAWaitingFile : WaitingFile, Filexferd {};

TEST_F(FilexferdBesideAWaitingFile, ReadThatWouldWaitGivesNoData) {
  ASSERT_TRUE(ok());
  write_file(box.data() + "/plain", "plain");
  uint32_t seq = next_seq++;
  auto r = ask(JTX_MSG_FILEIO_READ_REQ, read_req(seq, 0, 100, path()), JTX_MSG_FILEIO_READ_RESP,
               milliseconds(1000));
  ASSERT_TRUE(r) << "the read waits";
  EXPECT_EQ(*r, u32(seq));
  r = ask(JTX_MSG_FILEIO_READ_REQ, read_req(next_seq++, 0, 100, "/data/plain"),
          JTX_MSG_FILEIO_READ_RESP, milliseconds(1000));
  ASSERT_TRUE(r) << "the next request waits";
  EXPECT_EQ(data(*r), str("plain"));
}

TEST_F(Filexferd, DirectoryPaging) {
  std::string dir = box.data() + "/d";
  fs::create_directory(dir);
  write_file(dir + "/only", "");
  auto page = [&](uint32_t skip, const std::string &path) {
    auto r = ask(JTX_MSG_FILEIO_READ_DIR_REQ, dir_req(next_seq++, skip, path),
                 JTX_MSG_FILEIO_READ_DIR_RESP);
    EXPECT_TRUE(r);
    return r ? names(data(*r)) : std::vector<std::string>{};
  };
  auto one = page(0, "/data/d");
  EXPECT_EQ(std::set<std::string>(one.begin(), one.end()), (std::set<std::string>{".", "..", "only"}));
  EXPECT_TRUE(page(3, "/data/d").empty());
  EXPECT_TRUE(page(1000000, "/data/d").empty());
  EXPECT_TRUE(page(0, "/data/missing").empty());

  // Names that fill exactly 251 bytes go in one page; the next name waits.
  // With "." and ".." (5 bytes): 246 bytes more, two names of 122 characters
  // with their zero bytes.
  fs::remove(dir + "/only");
  std::string a(122, 'a'), b(122, 'b'), c = "c";
  write_file(dir + "/" + a, "");
  write_file(dir + "/" + b, "");
  write_file(dir + "/" + c, "");
  std::vector<std::string> all;
  size_t pages = 0;
  for (uint32_t skip = 0; pages < 10; pages++) {
    auto r = ask(JTX_MSG_FILEIO_READ_DIR_REQ, dir_req(next_seq++, skip, "/data/d"),
                 JTX_MSG_FILEIO_READ_DIR_RESP);
    ASSERT_TRUE(r);
    EXPECT_LE(data(*r).size(), 251u);
    auto n = names(data(*r));
    if (n.empty()) break;
    all.insert(all.end(), n.begin(), n.end());
    skip += uint32_t(n.size());
  }
  EXPECT_EQ(std::multiset<std::string>(all.begin(), all.end()),
            (std::multiset<std::string>{".", "..", a, b, c}));
  EXPECT_GE(pages, 2u);
}

TEST_F(Filexferd, DirectoryPageExactlyFull) {
  // One directory whose whole listing is exactly 251 bytes: a single page.
  std::string dir = box.data() + "/full";
  fs::create_directory(dir);
  std::string a(122, 'x'), b(122, 'y');
  write_file(dir + "/" + a, "");
  write_file(dir + "/" + b, "");
  auto r = ask(JTX_MSG_FILEIO_READ_DIR_REQ, dir_req(next_seq++, 0, "/data/full"),
               JTX_MSG_FILEIO_READ_DIR_RESP);
  ASSERT_TRUE(r);
  EXPECT_EQ(data(*r).size(), 251u);
  EXPECT_EQ(names(data(*r)).size(), 4u);
}

TEST_F(Filexferd, WritesWithoutTruncating) {
  struct Case {
    const char *name;
    std::string path;         // as sent
    std::string file;         // where it lands, host side
    std::string before;       // content before, "" = missing
    uint32_t offset;
    std::string data;
    std::string after;
  } cases[] = {
      {"creates a missing file", "/data/new", "new", "", 0, "abc", "abc"},
      {"overwrites only the first bytes", "/data/long", "long", "0123456789", 0, "ab", "ab23456789"},
      {"gap of zero bytes", "/data/gap", "gap", "", 100, "x", std::string(100, '\0') + "x"},
      {"no data creates the file", "/data/empty", "empty", "", 0, "", ""},
      {"upgrade name goes into /data", "upgrade.image_set.bin", "upgrade.image_set.bin", "", 0, "img",
       "img"},
      {"with a directory part it is used as is", "/data/sub/upgrade.image_set.bin",
       "sub/upgrade.image_set.bin", "", 0, "sub", "sub"},
  };
  fs::create_directory(box.data() + "/sub");
  for (const auto &c : cases) {
    if (!c.before.empty()) write_file(box.data() + "/" + c.file, c.before);
    uint32_t seq = next_seq++;
    auto r = ask(JTX_MSG_FILEIO_WRITE_REQ, write_req(seq, c.offset, c.path, str(c.data)),
                 JTX_MSG_FILEIO_WRITE_RESP);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(*r, u32(seq)) << c.name;
    EXPECT_EQ(read_file(box.data() + "/" + c.file), c.after) << c.name;
  }
  // The working directory (/) has no upgrade file: it went to /data only.
  EXPECT_FALSE(fs::exists(box.var_run() + "/upgrade.image_set.bin"));
}

TEST_F(Filexferd, InvalidRequestsAreLoggedAndNotAnswered) {
  write_file(box.data() + "/keep", "kept");
  std::string p246 = "/data/" + std::string(240, 'n');
  std::string p247 = "/data/" + std::string(241, 'n');
  struct Case {
    const char *name;
    uint16_t type;
    Bytes payload;
    const char *line;  // nullptr: valid (answered or, for remove, silent)
    uint16_t reply;
  } cases[] = {
      {"read of 9 bytes", JTX_MSG_FILEIO_READ_REQ, Bytes(9, 1), "Invalid fileio read message!", 0},
      {"read of 255 bytes", JTX_MSG_FILEIO_READ_REQ,
       cat({read_req(1, 0, 10, "/data/keep"), Bytes(255 - 19, 0)}), "Invalid fileio read message!", 0},
      {"read of 254 bytes", JTX_MSG_FILEIO_READ_REQ,
       cat({read_req(2, 0, 10, "/data/keep"), Bytes(254 - 19, 0)}), nullptr, JTX_MSG_FILEIO_READ_RESP},
      {"read dir of 8 bytes", JTX_MSG_FILEIO_READ_DIR_REQ, Bytes(8, 1),
       "Invalid fileio read dir message!", 0},
      {"read dir of 255 bytes", JTX_MSG_FILEIO_READ_DIR_REQ,
       cat({dir_req(3, 0, "/data"), Bytes(255 - 13, 0)}), "Invalid fileio read dir message!", 0},
      {"remove of nothing", JTX_MSG_FILEIO_REMOVE_REQ, {}, "Invalid fileio remove message!", 0},
      {"remove of 255 bytes", JTX_MSG_FILEIO_REMOVE_REQ, cat({z("/data/keep"), Bytes(255 - 11, 0)}),
       "Invalid fileio remove message!", 0},
      {"write of 10 bytes", JTX_MSG_FILEIO_WRITE_REQ, cat({u32(4), u32(0), z("a")}),
       "Invalid fileio write message!", 0},
      {"write path without zero byte", JTX_MSG_FILEIO_WRITE_REQ,
       cat({u32(5), u32(0), str("/data/unterminated")}), "Invalid fileio write message!", 0},
      {"write path of 247 characters", JTX_MSG_FILEIO_WRITE_REQ, cat({u32(6), u32(0), str(p247)}),
       "Invalid fileio write message!", 0},
      {"write path of 246 characters", JTX_MSG_FILEIO_WRITE_REQ, write_req(7, 0, p246, {}), nullptr,
       JTX_MSG_FILEIO_WRITE_RESP},
      {"write of 255 bytes", JTX_MSG_FILEIO_WRITE_REQ,
       write_req(8, 0, "/data/w255", Bytes(255 - 8 - 11, 'w')), nullptr, JTX_MSG_FILEIO_WRITE_RESP},
      {"write into a missing directory", JTX_MSG_FILEIO_WRITE_REQ,
       write_req(9, 0, "/data/no/such", str("x")), "Error opening /data/no/such for write", 0},
  };
  for (const auto &c : cases) {
    size_t lines_before = box.log().lines().size();
    client.send(c.type, 7, c.payload);
    sync();
    auto frames = client.take(milliseconds(20));
    std::vector<std::string> new_lines;
    const auto &lines = box.log().lines();
    for (size_t i = lines_before; i < lines.size(); i++) new_lines.push_back(lines[i].message);
    if (c.line != nullptr) {
      ASSERT_EQ(new_lines.size(), 1u) << c.name;
      EXPECT_EQ(new_lines[0], c.line) << c.name;
      EXPECT_EQ(lines.back().severity(), std::string(c.line).rfind("Invalid", 0) == 0 ? 4 : 3);
    } else {
      EXPECT_TRUE(new_lines.empty()) << c.name;
    }
  }
  // The valid ones were answered; sync() consumed their replies, so check files.
  EXPECT_TRUE(fs::exists(p246.replace(0, 5, box.data())));
  EXPECT_EQ(read_file(box.data() + "/w255"), std::string(255 - 8 - 11, 'w'));
  EXPECT_EQ(read_file(box.data() + "/keep"), "kept");
}

TEST_F(Filexferd, RemoveIsSilent) {
  write_file(box.data() + "/gone", "x");
  client.send(JTX_MSG_FILEIO_REMOVE_REQ, 7, str("/data/gone"));
  client.send(JTX_MSG_FILEIO_REMOVE_REQ, 7, z("/data/missing"));
  sync();
  EXPECT_FALSE(fs::exists(box.data() + "/gone"));
  EXPECT_TRUE(box.log().lines().empty());
  for (const auto &f : client.take()) EXPECT_EQ(f.type, JTX_MSG_FILEIO_READ_RESP);
}

// A file of several megabytes read in chunks and written back in chunks,
// several requests in flight at a time, as a client streams.
TEST_F(Filexferd, MegabytesRoundTrip) {
  const size_t size = 3 * 1024 * 1024 + 17;
  std::string content(size, '\0');
  std::mt19937 rng(5);
  for (auto &ch : content) ch = char(rng());
  write_file(box.data() + "/big.bin", content);

  const size_t window = 32;
  std::string copy(size, '\0');
  std::map<uint32_t, uint32_t> pending;  // seq -> offset
  uint32_t offset = 0;
  size_t done = 0;
  uint32_t seq = 1u << 20;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (done < size && std::chrono::steady_clock::now() < deadline) {
    while (pending.size() < window && offset < size) {
      client.send(JTX_MSG_FILEIO_READ_REQ, 7, read_req(seq, offset, 250, "/data/big.bin"));
      pending[seq++] = offset;
      offset += 250;
    }
    for (const auto &f : client.take(milliseconds(5))) {
      ASSERT_EQ(f.type, JTX_MSG_FILEIO_READ_RESP);
      auto it = pending.find(jtx_get_u32(f.payload.data()));
      ASSERT_NE(it, pending.end());
      copy.replace(it->second, f.payload.size() - 4,
                   std::string(f.payload.begin() + 4, f.payload.end()));
      done += f.payload.size() - 4;
      pending.erase(it);
    }
  }
  ASSERT_EQ(done, size);
  ASSERT_TRUE(copy == content);

  const std::string path = "/data/back.bin";
  const size_t per = 255 - 8 - (path.size() + 1);
  std::set<uint32_t> waiting;
  offset = 0;
  while ((offset < size || !waiting.empty()) && std::chrono::steady_clock::now() < deadline) {
    while (waiting.size() < window && offset < size) {
      size_t n = std::min(per, size - offset);
      client.send(JTX_MSG_FILEIO_WRITE_REQ, 7,
                  write_req(seq, offset, path, Bytes(copy.begin() + offset, copy.begin() + offset + n)));
      waiting.insert(seq++);
      offset += uint32_t(n);
    }
    for (const auto &f : client.take(milliseconds(5))) {
      ASSERT_EQ(f.type, JTX_MSG_FILEIO_WRITE_RESP);
      ASSERT_EQ(waiting.erase(jtx_get_u32(f.payload.data())), 1u);
    }
  }
  ASSERT_TRUE(waiting.empty());
  EXPECT_TRUE(read_file(box.data() + "/back.bin") == content);
}

TEST(FilexferdCommandLine, BadArgumentsEndWithUsage) {
  std::string prog = built("linux/services/filexferd/filexferd");
  std::string usage = "Usage: " + prog + "\n-p, --pub <addr>\n-s, --sub <addr>\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--pub", ">tcp://127.0.0.1:43031"}, "ZMQ endpoints not specified\n" + usage},
      {{}, "ZMQ endpoints not specified\n" + usage},
      {{"--bogus"}, "invalid option\n" + usage},
      {{"-p"}, "invalid option\n" + usage},
  };
  for (const auto &c : cases) {
    ServiceSandbox box;
    std::vector<std::string> argv{prog};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = run(argv, box.options());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    auto line = box.log().wait_for("invalid arguments");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->severity(), 3);
  }
  // Unambiguous prefixes and later options replacing earlier ones are the
  // option parser's; a context that cannot be made ends with 1.
  ServiceSandbox box;
  auto r = run({prog, "--pu", "nonsense", "--su", "nonsense"}, box.options());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

TEST_F(Filexferd, StopsOnSigterm) {
  proc->signal(SIGTERM);
  EXPECT_EQ(proc->wait_exit(), 0);
}

}  // namespace
