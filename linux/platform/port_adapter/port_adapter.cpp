// port_adapter: the test host for the protocol plug-ins (see README.md).
//
// It loads libjtx globally and then one plug-in, takes its default options
// from port_adapter_opts_get, and moves bytes between one port and two ZeroMQ
// endpoints: what the port delivers is cut into frames by the plug-in's
// framer (or passed on unframed when there is none) and each frame published
// as one message on -p; each message from -s is judged by the plug-in's
// filter, when one is named, and written to the port when it may go out.
#include <arpa/inet.h>
#include <czmq.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <getopt.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <strings.h>
#include <vector>

#include "port_adapter_plugin.h"

namespace {

// Serves both as the prefix of the messages from say and as the word standing in for argv[0] when
// the plug-in's default options are parsed.
const char *prog = "port_adapter";

void say(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::fprintf(stderr, "%s: ", prog);
  std::vfprintf(stderr, fmt, ap);
  std::fputc('\n', stderr);
  va_end(ap);
}

void usage(FILE *to) {
  std::fprintf(to,
               "Usage: %s [options] PLUGIN\n"
               "Test host for the port-adapter protocol plug-ins.\n"
               "  --name N                 name given to the plug-in's options (default: the\n"
               "                           protocol name in lower case)\n"
               "  --libjtx PATH            libjtx to load globally first (default libjtx.so.1)\n"
               "  -f, --framer PROTO       cut the port's input with PROTO's framer; none: unframed\n"
               "  --filter-out PROTO       judge outgoing frames with PROTO's filter; none: no filter\n"
               "  --filter-out-config PATH the filter's rules file\n"
               "  -p, --pub ENDPOINT       publish frames here (CZMQ notation, @ bind, > connect)\n"
               "  -s, --sub ENDPOINT       take frames for the port from here\n"
               "  --port SPEC              - (standard input and output, the default), a file or\n"
               "                           FIFO to read, tcp:127.0.0.1:P (connect) or\n"
               "                           tcp-listen:127.0.0.1:P (accept one connection)\n"
               "  --port-out PATH          write to this file or FIFO instead of standard output\n"
               "                           (file and FIFO ports)\n"
               "  --eof stop|keep          at the end of a file, FIFO or standard input: stop\n"
               "                           (default) or keep going\n"
               "  --wait-subscriber        read the port only once a subscriber has joined -p\n"
               "  --help                   this text\n",
               prog);
}

// Values a parse does not meet stay as they were, which is what lets main lay the command line
// over the plug-in's defaults in the same object. An empty framer or filter means the same as
// "none".
struct Options {
  std::string name, libjtx = "libjtx.so.1", framer, filter, filter_config, pub, sub;
  std::string port = "-", port_out, eof = "stop";
  bool wait_subscriber = false;
  std::string plugin;
};

// The codes start at 256, above the range of a character, so they cannot collide with the short
// options 'f', 'p' and 's' in the same switch.
enum { OPT_NAME = 256, OPT_LIBJTX, OPT_FILTER, OPT_FILTER_CONFIG, OPT_PORT, OPT_PORT_OUT, OPT_EOF,
       OPT_WAIT, OPT_HELP };

const option kLong[] = {
    {"name", required_argument, nullptr, OPT_NAME},
    {"libjtx", required_argument, nullptr, OPT_LIBJTX},
    {"framer", required_argument, nullptr, 'f'},
    {"filter-out", required_argument, nullptr, OPT_FILTER},
    {"filter-out-config", required_argument, nullptr, OPT_FILTER_CONFIG},
    {"pub", required_argument, nullptr, 'p'},
    {"sub", required_argument, nullptr, 's'},
    {"port", required_argument, nullptr, OPT_PORT},
    {"port-out", required_argument, nullptr, OPT_PORT_OUT},
    {"eof", required_argument, nullptr, OPT_EOF},
    {"wait-subscriber", no_argument, nullptr, OPT_WAIT},
    {"help", no_argument, nullptr, OPT_HELP},
    {nullptr, 0, nullptr, 0},
};

// Parses one argument vector into `o`; false on a bad option. The plug-in's
// default string and the command line go through the same parser, the
// command line last, so that it overrides.
bool parse(std::vector<std::string> args, Options &o, bool positional) {
  // getopt_long wants writable char pointers, so args is taken by value and argv points into that
  // copy. The closing null pointer is not counted in the length passed on. Each optarg is copied
  // into a std::string before args goes away.
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // main parses several vectors in one process, and in glibc setting optind to 0 makes getopt
  // start afresh instead of going on from where the last vector ended. With opterr at 0 getopt
  // prints nothing itself; the caller reports the failure.
  optind = 0;
  opterr = 0;
  int c;
  // The leading + stops the scan at the first word that is not an option, so options must come
  // before PLUGIN.
  while ((c = getopt_long(int(args.size()), argv.data(), "+f:p:s:", kLong, nullptr)) != -1) {
    switch (c) {
      case OPT_NAME: o.name = optarg; break;
      case OPT_LIBJTX: o.libjtx = optarg; break;
      case 'f': o.framer = optarg; break;
      case OPT_FILTER: o.filter = optarg; break;
      case OPT_FILTER_CONFIG: o.filter_config = optarg; break;
      case 'p': o.pub = optarg; break;
      case 's': o.sub = optarg; break;
      case OPT_PORT: o.port = optarg; break;
      case OPT_PORT_OUT: o.port_out = optarg; break;
      case OPT_EOF: o.eof = optarg; break;
      case OPT_WAIT: o.wait_subscriber = true; break;
      case OPT_HELP: usage(stdout); std::exit(0);
      default: return false;
    }
  }
  // Without a positional no word may be left over; with one, exactly one must be. For
  // {port_adapter, -f, jtx, plug.so} the scan stops with optind at 3, and 3 + 1 equals the size 4,
  // so plug.so is the plug-in. An option placed after it makes the count wrong and the parse fail.
  if (!positional) return optind == int(args.size());
  if (optind + 1 != int(args.size())) return false;
  o.plugin = args[size_t(optind)];
  return true;
}

// Deriving from the operations table lets load_plugin hand the object itself to
// port_adapter_plugin_bind to fill. The handle must stay open as long as those function pointers
// may be called.
struct Plugin : port_adapter_plugin_ops {
  void *handle = nullptr;
};

bool load_plugin(const std::string &path, Plugin &p) {
  // RTLD_NOW makes an unresolved symbol fail here with a dlerror text rather than at the first
  // call. RTLD_LOCAL keeps the plug-in's own symbols out of the global scope, where only libjtx is
  // put.
  p.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (p.handle == nullptr) {
    say("cannot load plug-in: %s", dlerror());
    return false;
  }
  if (!port_adapter_plugin_bind(p.handle, dlsym, &p)) {
    say("%s is not a protocol plug-in", path.c_str());
    return false;
  }
  return true;
}

// Splits on white space alone and knows no quoting, so a value in the plug-in's default options
// cannot contain a space.
std::vector<std::string> split_words(const std::string &s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Writes the whole buffer, going on after a partial write and retrying one interrupted by a
// signal. A result of 0 counts as failure, so the loop cannot spin without progress. An empty
// buffer succeeds without a write.
bool write_all(int fd, const uint8_t *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

// "tcp:ADDR:PORT" or "tcp-listen:ADDR:PORT" with a loopback IPv4 address.
bool tcp_address(const std::string &spec, size_t prefix, sockaddr_in &a) {
  std::string rest = spec.substr(prefix);
  size_t colon = rest.rfind(':');
  if (colon == std::string::npos) return false;
  a = {};
  a.sin_family = AF_INET;
  char *end = nullptr;
  long port = std::strtol(rest.c_str() + colon + 1, &end, 10);
  if (*end != '\0' || port <= 0 || port > 65535) return false;
  a.sin_port = htons(uint16_t(port));
  if (inet_pton(AF_INET, rest.substr(0, colon).c_str(), &a.sin_addr) != 1) return false;
  return (ntohl(a.sin_addr.s_addr) >> 24) == 127;
}

// A descriptor of -1 means not open. For a TCP connection in and out are the same descriptor;
// otherwise they are opened separately. Host does not close them, so they last until the process
// ends.
struct Port {
  int in = -1, out = -1;
  int listener = -1;     // tcp-listen until the connection is accepted
  bool tcp = false;
  bool regular = false;  // a regular file: after its end, try again later
  bool keep = false;
};

bool open_port(const Options &o, Port &port) {
  port.keep = o.eof == "keep";
  const std::string &s = o.port;
  if (s.rfind("tcp:", 0) == 0 || s.rfind("tcp-listen:", 0) == 0) {
    // The fourth character tells the two forms apart: a colon in "tcp:", a hyphen in
    // "tcp-listen:". The prefix lengths 4 and 11 below include the colon.
    bool listen_mode = s[3] == '-';
    sockaddr_in a;
    if (!tcp_address(s, listen_mode ? 11 : 4, a)) {
      say("bad port %s: a TCP port needs a loopback address and a port number", s.c_str());
      return false;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return say("socket: %s", std::strerror(errno)), false;
    port.tcp = true;
    if (listen_mode) {
      int one = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
        say("cannot listen on %s: %s", s.c_str(), std::strerror(errno));
        return false;
      }
      port.listener = fd;
      return true;
    }
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      say("cannot connect to %s: %s", s.c_str(), std::strerror(errno));
      return false;
    }
    port.in = port.out = fd;
    return true;
  }
  if (s == "-") {
    port.in = 0;
  } else {
    // Opening a FIFO for reading would block until a writer came; O_NONBLOCK avoids that. The flag
    // is cleared again below, as run reads only after poll has reported the descriptor.
    port.in = open(s.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (port.in < 0) return say("cannot open %s: %s", s.c_str(), std::strerror(errno)), false;
    struct stat st;
    fstat(port.in, &st);
    port.regular = S_ISREG(st.st_mode);
    // Holding the FIFO open for writing too keeps its end from coming when
    // one writer leaves: the next writer's bytes are read as they come.
    if (S_ISFIFO(st.st_mode) && port.keep && open(s.c_str(), O_WRONLY | O_CLOEXEC) < 0) {
      return say("cannot hold %s open: %s", s.c_str(), std::strerror(errno)), false;
    }
    int fl = fcntl(port.in, F_GETFL);
    fcntl(port.in, F_SETFL, fl & ~O_NONBLOCK);
  }
  port.out = 1;
  if (!o.port_out.empty()) {
    // Output is appended, so an existing file keeps its contents. If the path is a FIFO, this open
    // waits until a reader has it open.
    port.out = open(o.port_out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (port.out < 0) return say("cannot open %s: %s", o.port_out.c_str(), std::strerror(errno)), false;
  }
  return true;
}

bool names_protocol(const std::string &want, const Plugin &p) {
  return strcasecmp(want.c_str(), p.protocol_name) == 0;
}

// Joins the port, the plug-in and the two sockets in one single-threaded loop. It holds references
// only, so the options, plug-in and port must outlive it, and start must have succeeded before run
// is called.
class Host {
 public:
  Host(const Options &o, const Plugin &p, Port &port) : o_(o), p_(p), port_(port) {}
  // Also cleans up after a start that failed halfway: the plug-in's destroy functions are called
  // only for objects that were created, and zsock_destroy accepts a pointer that is still null.
  ~Host() {
    if (framer_ != nullptr) p_.framer_destroy(&framer_);
    if (filter_ != nullptr) p_.filter_destroy(&filter_);
    zsock_destroy(&pub_);
    zsock_destroy(&sub_);
  }

  bool start() {
    // The name must match the one protocol this plug-in declares, ignoring case, and the three
    // framer functions must be present. When no framer is asked for, framer_ stays null, and
    // from_port takes that as the sign to publish unframed.
    if (!o_.framer.empty() && o_.framer != "none") {
      if (!names_protocol(o_.framer, p_) || p_.framer_create == nullptr || p_.framer_process == nullptr ||
          p_.framer_destroy == nullptr) {
        say("no framer for protocol %s in %s", o_.framer.c_str(), o_.plugin.c_str());
        return false;
      }
      framer_ = p_.framer_create();
      if (framer_ == nullptr) return say("framer_create failed"), false;
    }
    if (!o_.filter.empty() && o_.filter != "none") {
      if (!names_protocol(o_.filter, p_) || p_.filter_create == nullptr || p_.filter_process == nullptr ||
          p_.filter_destroy == nullptr) {
        say("no filter for protocol %s in %s", o_.filter.c_str(), o_.plugin.c_str());
        return false;
      }
      if (o_.filter_config.empty()) return say("--filter-out needs --filter-out-config"), false;
      filter_ = p_.filter_create(o_.filter_config.c_str());
      if (filter_ == nullptr) return say("filter_create failed"), false;
    }
    if (o_.pub.empty() || o_.sub.empty()) return say("both -p and -s are needed"), false;
    // XPUB instead of PUB, because it hands incoming subscriptions to the program as readable
    // messages, which --wait-subscriber depends on.
    pub_ = zsock_new_xpub(o_.pub.c_str());
    sub_ = zsock_new_sub(o_.sub.c_str(), "");
    if (pub_ == nullptr || sub_ == nullptr) {
      say("cannot open the endpoints %s and %s", o_.pub.c_str(), o_.sub.c_str());
      return false;
    }
    // Frames published just before the end still leave.
    zsock_set_linger(pub_, 2000);
    zsock_set_sndhwm(pub_, 100000);
    zsock_set_rcvhwm(sub_, 100000);
    subscribed_ = !o_.wait_subscriber;
    return true;
  }

  // Runs until the port ends (as --eof says) or a signal comes in `sigfd`.
  int run(int sigfd) {
    bool reading = port_.in >= 0;
    while (true) {
      zmq_pollitem_t items[4] = {};
      int n = 0;
      items[n++] = {zsock_resolve(sub_), 0, ZMQ_POLLIN, 0};
      items[n++] = {zsock_resolve(pub_), 0, ZMQ_POLLIN, 0};
      items[n++] = {nullptr, sigfd, ZMQ_POLLIN, 0};
      int port_item = -1;
      if (port_.listener >= 0) {
        port_item = n;
        items[n++] = {nullptr, port_.listener, ZMQ_POLLIN, 0};
      } else if (reading && subscribed_ && !retry_later_) {
        port_item = n;
        items[n++] = {nullptr, port_.in, ZMQ_POLLIN, 0};
      }
      // At the end of a kept regular file the port sits out one poll of at most 100 ms. A regular
      // file polls as readable even at its end, so without this pause the loop would spin.
      // Clearing the flag after the poll brings the port back on the next pass.
      long timeout = retry_later_ ? 100 : -1;
      if (zmq_poll(items, n, timeout) < 0) {
        if (errno == EINTR) continue;
        say("poll: %s", zmq_strerror(errno));
        return 1;
      }
      retry_later_ = false;
      // A signal is looked at before the sockets and the port, so input that became ready in the
      // same pass is not handled.
      if (items[2].revents != 0) return 0;
      if (items[1].revents != 0) take_subscriptions();
      if (items[0].revents != 0 && !from_sub()) return 1;
      if (port_item >= 0 && items[port_item].revents != 0) {
        if (port_.listener >= 0) {
          accept_connection();
          continue;
        }
        switch (from_port()) {
          case Read::more: break;
          case Read::stop: return 0;
          case Read::failed: return 1;
          case Read::stop_reading: reading = false; break;
        }
      }
    }
  }

 private:
  enum class Read { more, stop, failed, stop_reading };

  void take_subscriptions() {
    // Drained even when nobody waits for a subscriber, since an unread message would keep the poll
    // returning at once. A first byte of 1 is a subscription and 0 its withdrawal. A withdrawal is
    // ignored, so once reading is allowed it stays allowed.
    while (zsock_events(pub_) & ZMQ_POLLIN) {
      zframe_t *f = zframe_recv(pub_);
      if (f == nullptr) break;
      if (zframe_size(f) > 0 && zframe_data(f)[0] == 1) subscribed_ = true;
      zframe_destroy(&f);
    }
  }

  void accept_connection() {
    int fd = accept4(port_.listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // Only one connection is served. Setting listener to -1 takes it out of the poll list, and
    // from_sub can write to the port from here on. A failed accept leaves the listener in place
    // for another try.
    close(port_.listener);
    port_.listener = -1;
    port_.in = port_.out = fd;
  }

  void publish(const uint8_t *data, size_t len) {
    // zframe_new copies the bytes, so the read buffer or the framer's memory may be reused after
    // the call. zframe_send takes over the frame it is given.
    zframe_t *f = zframe_new(data, len);
    zframe_send(&f, pub_, 0);
  }

  Read from_port() {
    uint8_t buf[4096];
    ssize_t n = read(port_.in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) return Read::more;
      say("reading the port: %s", std::strerror(errno));
      return Read::failed;
    }
    if (n == 0) {
      // A closed TCP connection ends the run even with --eof keep.
      if (port_.tcp || !port_.keep) return Read::stop;
      if (port_.regular) {
        retry_later_ = true;
        return Read::more;
      }
      return Read::stop_reading;  // a pipe that has ended: serve -s only
    }
    if (framer_ == nullptr) {
      publish(buf, size_t(n));
      return Read::more;
    }
    // The framer's way: call again with the rest until all is consumed, and
    // once more after every frame, since one may be held back inside.
    uint32_t pos = 0, len = uint32_t(n);
    bool again = true;
    while (pos < len || again) {
      const uint8_t *frame = nullptr;
      uint32_t frame_len = 0;
      uint32_t used = p_.framer_process(framer_, buf + pos, len - pos, &frame, &frame_len);
      // Capping used at what is left keeps pos from passing len. With 100 bytes read, a call that
      // uses 60 and yields a frame is followed by one for the other 40; if that yields a frame
      // too, a last call with length 0 asks for one held back.
      pos += used < len - pos ? used : len - pos;
      again = frame != nullptr;
      if (frame != nullptr) publish(frame, frame_len);
    }
    return Read::more;
  }

  bool from_sub() {
    while (zsock_events(sub_) & ZMQ_POLLIN) {
      zmsg_t *m = zmsg_recv(sub_);
      if (m == nullptr) break;
      std::vector<uint8_t> frame;
      // The parts of a multipart message are joined in order, so the filter and the port see one
      // contiguous frame.
      for (zframe_t *f = zmsg_first(m); f != nullptr; f = zmsg_next(m)) {
        frame.insert(frame.end(), zframe_data(f), zframe_data(f) + zframe_size(f));
      }
      zmsg_destroy(&m);
      // Only a result of 1 holds the frame back; other values let it out. The filter judges before
      // the connection check, so it also sees frames that are then dropped for lack of a
      // connection. They are not queued.
      if (filter_ != nullptr && p_.filter_process(filter_, frame.data(), uint32_t(frame.size())) == 1) continue;
      if (port_.out < 0) continue;  // no connection yet
      if (!write_all(port_.out, frame.data(), frame.size())) {
        say("writing the port: %s", std::strerror(errno));
        return false;
      }
    }
    return true;
  }

  const Options &o_;
  const Plugin &p_;
  Port &port_;
  void *framer_ = nullptr;
  void *filter_ = nullptr;
  zsock_t *pub_ = nullptr;
  zsock_t *sub_ = nullptr;
  bool subscribed_ = true;
  bool retry_later_ = false;
};

}  // namespace

int main(int argc, char **argv) {
  Options cmd;
  std::vector<std::string> args(argv, argv + argc);
  if (!parse(args, cmd, true)) {
    std::fprintf(stderr, "invalid option\n");
    usage(stderr);
    return 1;
  }
  // Signals arrive through a descriptor in the loop; the mask is set before
  // ZeroMQ starts its threads, which inherit it.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  // With SIGPIPE ignored, writing to a port whose reader has gone fails with EPIPE, so run can
  // report it and return 1 instead of the process being killed.
  signal(SIGPIPE, SIG_IGN);
  int sigfd = signalfd(-1, &stop, SFD_CLOEXEC);

  // libjtx first and into the global scope, so that proto_jtx binds to it.
  if (dlopen(cmd.libjtx.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr) {
    say("cannot load libjtx: %s", dlerror());
    return 1;
  }
  Plugin plugin{};
  if (!load_plugin(cmd.plugin, plugin)) return 1;

  std::string name = cmd.name;
  if (name.empty()) {
    for (const char *c = plugin.protocol_name; *c != '\0'; c++) name += char(std::tolower(*c));
  }
  // The first call, with no buffer, asks for the length; the second fills a buffer one byte
  // larger, for the terminator, which resize then cuts off. A length of 0 or less leaves an empty
  // string, and the defaults then parse as no options.
  int len = plugin.opts_get(nullptr, 0, name.c_str());
  std::string defaults(size_t(len > 0 ? len : 0) + 1, '\0');
  plugin.opts_get(defaults.data(), unsigned(defaults.size()), name.c_str());
  defaults.resize(size_t(len > 0 ? len : 0));
  std::vector<std::string> dargs{prog};
  for (auto &w : split_words(defaults)) dargs.push_back(w);
  Options o;
  if (!parse(dargs, o, false)) {
    say("cannot use the plug-in's options: %s", defaults.c_str());
    return 1;
  }
  // Only options present on the command line overwrite a default. The plug-in's --wait-subscriber,
  // having no opposite, cannot be switched off here.
  parse(args, o, true);  // the command line over the defaults; checked above
  // Checked after the merge, so that a bad value from the plug-in's defaults is refused as well.
  if (o.eof != "stop" && o.eof != "keep") {
    std::fprintf(stderr, "invalid option\n");
    usage(stderr);
    return 1;
  }

  // CZMQ would otherwise handle SIGINT and SIGTERM itself; here they are left to the descriptor
  // that run polls.
  zsys_handler_set(nullptr);
  Port port;
  if (!open_port(o, port)) return 1;
  int status;
  {
    // The inner block ends Host before dlclose, because its destructor still calls the plug-in's
    // destroy functions, whose code would be gone once the library is unloaded.
    Host host(o, plugin, port);
    if (!host.start()) return 1;
    status = host.run(sigfd);
  }
  dlclose(plugin.handle);
  return status;
}
