// Correction-service transfers: the streaming download (a GET whose body goes
// to the descriptor) and the streaming upload (a chunked POST whose body is
// read from the descriptor). Both run in one thread on a libcurl multi handle
// so that, while a transfer streams or waits out its back-off, the same loop
// also serves health requests and notices shutdown and cycle requests.
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>

#include "driver.h"
#include "internal.h"

namespace corrnet {

namespace {

// The download never blocks on its output: it writes only what the
// descriptor takes at once, keeps the rest and pauses the transfer until the
// descriptor is writable again, so a slow reader cannot stop the loop (and
// with it the health answers and the signal requests).
struct DownloadState {
  int fd;
  int write_error = 0;
  Clock::time_point first_data{};
  bool paused = false;
  std::string pending;

  // Writes from `pending` while the descriptor takes it without blocking.
  // Pieces of at most PIPE_BUF bytes fit a pipe that polls writable.
  void drain() {
    size_t done = 0;
    while (done < pending.size()) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 0) <= 0 || (p.revents & (POLLERR | POLLHUP)) != 0) {
        if (p.revents & (POLLERR | POLLHUP)) write_error = -EPIPE;
        break;
      }
      size_t n = std::min<size_t>(PIPE_BUF, pending.size() - done);
      ssize_t w = write_nosigpipe(fd, pending.data() + done, n);
      if (w < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        write_error = -errno;
        break;
      }
      done += size_t(w);
    }
    pending.erase(0, done);
  }
};

size_t download_write(char *data, size_t size, size_t nmemb, void *userp) {
  auto *st = static_cast<DownloadState *>(userp);
  size_t n = size * nmemb;
  if (st->write_error != 0) return CURL_WRITEFUNC_ERROR;
  if (n == 0) return 0;
  if (!st->pending.empty()) {
    // Still busy with earlier bytes: libcurl keeps these until we resume.
    st->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  st->pending.assign(data, n);
  st->drain();
  if (st->write_error != 0) return CURL_WRITEFUNC_ERROR;
  if (st->first_data == Clock::time_point{}) st->first_data = Clock::now();
  return n;
}

struct UploadState {
  int fd;
  bool paused = false;
  bool eof = false;
  int read_error = 0;
  Clock::time_point first_data{};
};

size_t upload_read(char *buf, size_t size, size_t nitems, void *userp) {
  auto *st = static_cast<UploadState *>(userp);
  pollfd p{st->fd, POLLIN, 0};
  if (poll(&p, 1, 0) == 0) {
    // Nothing to send yet: the loop waits on the descriptor and resumes us.
    st->paused = true;
    return CURL_READFUNC_PAUSE;
  }
  ssize_t n = read(st->fd, buf, size * nitems);
  if (n > 0) {
    if (st->first_data == Clock::time_point{}) st->first_data = Clock::now();
    return size_t(n);
  }
  if (n == 0) {
    st->eof = true;
    return 0;
  }
  if (errno == EINTR || errno == EAGAIN) {
    st->paused = true;
    return CURL_READFUNC_PAUSE;
  }
  st->read_error = errno;
  return CURL_READFUNC_ABORT;
}

void stream_options(CURL *easy, const libcorrnet_ctx &ctx, const Reporter &rep, int *start_cycle) {
  common_easy_options(easy, rep);
  curl_easy_setopt(easy, CURLOPT_URL, ctx.url.c_str());
  // An error status must not put the error page into the stream.
  curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // A stream that stays silent for a minute is treated as dropped.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, abort_on_signal);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, start_cycle);
}

void report_end(const Reporter &rep, const char *what, CURL *easy, CURLcode res) {
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  if (res == CURLE_OK) {
    rep.error("%s: the service ended the transfer (HTTP %ld)", what, code);
  } else if (code >= 400) {
    rep.error("%s: the service answered HTTP %ld", what, code);
  } else {
    rep.error("%s: %s", what, curl_easy_strerror(res));
  }
}

}  // namespace

int run_service_download(libcorrnet_ctx &ctx) {
  Reporter rep(ctx);
  Driver drv(ctx, rep);
  if (!drv.ok()) return -ENOMEM;
  Backoff backoff;
  rep.debug("correction download from %s", redact_url(ctx.url).c_str());
  while (!g_shutdown) {
    int cycle = g_cycle;
    CURL *easy = curl_easy_init();
    if (easy == nullptr) return -ENOMEM;
    DownloadState st{ctx.fd};
    stream_options(easy, ctx, rep, &cycle);
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, download_write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &st);
    curl_multi_add_handle(drv.multi(), easy);
    CURLcode res = CURLE_OK;
    // While output is pending, wait for the descriptor to take more.
    struct Output {
      DownloadState &st;
      CURL *easy;
      int fd() const { return st.pending.empty() ? -1 : st.fd; }
      short events() const { return CURL_WAIT_POLLOUT; }
      void ready() {
        st.drain();
        // A failed write ends the transfer at the write callback's next call.
        if (st.write_error != 0) st.pending.clear();
        if (st.pending.empty() && st.paused) {
          st.paused = false;
          curl_easy_pause(easy, CURLPAUSE_CONT);
        }
      }
    } output{st, easy};
    Driver::Stop stop = drv.run(easy, -1, cycle, &res, output);
    curl_multi_remove_handle(drv.multi(), easy);
    if (stop == Driver::Stop::Done && st.write_error == 0) report_end(rep, "correction download", easy, res);
    curl_easy_cleanup(easy);
    if (st.write_error != 0) {
      if (g_shutdown) return 0;
      rep.error("correction download: cannot write the output: %s", strerror(-st.write_error));
      return st.write_error;
    }
    if (stop == Driver::Stop::Shutdown) return 0;
    if (stop == Driver::Stop::Cycle) {
      rep.debug("correction download: connection cycled");
      backoff.reset();
      continue;
    }
    if (!drv.back_off(backoff, st.first_data, cycle)) return 0;
  }
  return 0;
}

int run_service_upload(libcorrnet_ctx &ctx) {
  Reporter rep(ctx);
  Driver drv(ctx, rep);
  if (!drv.ok()) return -ENOMEM;
  Backoff backoff;
  rep.debug("correction upload to %s", redact_url(ctx.url).c_str());
  bool eof = false;
  while (!g_shutdown && !eof) {
    int cycle = g_cycle;
    CURL *easy = curl_easy_init();
    if (easy == nullptr) return -ENOMEM;
    UploadState st{ctx.fd};
    stream_options(easy, ctx, rep, &cycle);
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, upload_read);
    curl_easy_setopt(easy, CURLOPT_READDATA, &st);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION,
                     +[](char *, size_t size, size_t nmemb, void *) { return size * nmemb; });
    curl_slist *headers = nullptr;
    headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
    headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_multi_add_handle(drv.multi(), easy);
    CURLcode res = CURLE_OK;
    // While the read callback has paused the upload, wait for input.
    struct Input {
      UploadState &st;
      CURL *easy;
      int fd() const { return st.paused ? st.fd : -1; }
      short events() const { return CURL_WAIT_POLLIN; }
      void ready() {
        st.paused = false;
        curl_easy_pause(easy, CURLPAUSE_CONT);
      }
    } input{st, easy};
    Driver::Stop stop = drv.run(easy, -1, cycle, &res, input);
    curl_multi_remove_handle(drv.multi(), easy);
    eof = st.eof;
    bool complete = stop == Driver::Stop::Done && res == CURLE_OK && eof;
    if (stop == Driver::Stop::Done && !complete && st.read_error == 0) {
      report_end(rep, "correction upload", easy, res);
    }
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    if (st.read_error != 0) {
      rep.error("correction upload: cannot read the input: %s", strerror(st.read_error));
      return -st.read_error;
    }
    if (complete) {
      rep.debug("correction upload: input ended, upload complete");
      return 0;
    }
    if (stop == Driver::Stop::Shutdown) return 0;
    if (stop == Driver::Stop::Cycle) {
      backoff.reset();
      continue;
    }
    if (eof) return -EIO;  // the input ended but its last bytes were not taken
    if (!drv.back_off(backoff, st.first_data, cycle)) return 0;
  }
  return 0;
}

}  // namespace corrnet
