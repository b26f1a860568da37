/* The JTX filter: rules "TYPE DIVISOR" (hexadecimal) from a text file let one
 * frame in DIVISOR of a type out; types without a rule are withheld, and a
 * filter without rules lets everything out. The file's path is watched with
 * inotify, and the file read again after it has been rewritten or replaced. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <syslog.h>
#include <unistd.h>

#include "port_adapter_plugin.h"

#define RULES_INITIAL 256u
#define LINE_PIECE 256 /* fgets size: at most 255 characters a piece */
#define EVENT_READ 272

typedef struct {
  uint16_t msg_type;
  uint8_t divisor;
  uint8_t counter;
} filter_rule;

typedef struct {
  filter_rule *rules;
  uint32_t rule_count;
  char *path;
  int watch_fd; /* the inotify instance */
} jtx_filter;

static void rules_drop(jtx_filter *f) {
  free(f->rules);
  f->rules = NULL;
  f->rule_count = 0;
}

/* Reads the whole file anew; any faulty line leaves no rules at all. */
static void rules_read(jtx_filter *f) {
  uint32_t room = RULES_INITIAL;
  f->rule_count = 0;
  f->rules = malloc(room * sizeof *f->rules);
  if (f->rules == NULL) {
    syslog(LOG_ERR, "error allocating buffer for rules");
    return;
  }
  FILE *in = fopen(f->path, "r");
  if (in == NULL) {
    syslog(LOG_ERR, "error opening %s", f->path);
    return;
  }
  char line[LINE_PIECE];
  int failed = 0;
  while (fgets(line, sizeof line, in) != NULL) {
    unsigned int type, divisor;
    if (sscanf(line, "%x %x", &type, &divisor) != 2) {
      syslog(LOG_ERR, "error parsing %s", f->path);
      failed = 1;
      break;
    }
    if (f->rule_count == room) {
      filter_rule *bigger = NULL;
      if (room <= UINT32_MAX / 2) bigger = realloc(f->rules, 2 * (size_t)room * sizeof *f->rules);
      if (bigger == NULL) {
        syslog(LOG_ERR, "error reallocating buffer for rules");
        failed = 1;
        break;
      }
      f->rules = bigger;
      room *= 2;
    }
    filter_rule *r = &f->rules[f->rule_count++];
    r->msg_type = (uint16_t)type;
    r->divisor = (uint8_t)divisor;
    r->counter = 0;
  }
  fclose(in);
  if (failed) f->rule_count = 0;
}

/* Watches whatever file the path names now. A file replaced by rename (sed -i,
 * editors, configuration tools) is another inode: the watch on the old one
 * ends with it, so the path is watched again after every reading. A file moved
 * away so that a new one is written under its name (Emacs keeps its backup
 * so) lives on elsewhere and is never closed after writing: its move counts
 * as a change too. */
static int path_watch(jtx_filter *f) {
  return inotify_add_watch(f->watch_fd, f->path, IN_CLOSE_WRITE | IN_MOVE_SELF) >= 0;
}

/* Without a watch there is nothing to read: the rules stay as they are. */
static void watch_lost(jtx_filter *f) {
  syslog(LOG_ERR, "error setting up inotify on config file: %s", f->path);
  if (f->watch_fd >= 0) close(f->watch_fd);
  f->watch_fd = -1;
}

void *filter_create(const char *path) {
  jtx_filter *f = calloc(1, sizeof *f);
  if (f == NULL) return NULL;
  f->watch_fd = -1;
  f->path = strdup(path);
  if (f->path == NULL) {
    free(f);
    return NULL;
  }
  rules_read(f);
  f->watch_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (f->watch_fd < 0 || !path_watch(f)) watch_lost(f);
  return f;
}

int filter_process(void *filter, const uint8_t *frame, uint32_t frame_len) {
  jtx_filter *f = (jtx_filter *)filter;
  if (f->watch_fd >= 0) {
    /* Any pending event means the file was rewritten or replaced; what it
     * says is not needed, and events left over cause one more reading next
     * time. The path is watched before it is read, so that a change made
     * while it is read is not missed. */
    char events[EVENT_READ];
    if (read(f->watch_fd, events, sizeof events) > 0) {
      rules_drop(f);
      int watched = path_watch(f);
      rules_read(f);
      if (!watched) watch_lost(f);
    }
  }
  if (f->rule_count == 0) return 0;
  if (frame_len <= 5) return 1;
  uint16_t type = (uint16_t)(frame[1] | (frame[2] << 8));
  for (uint32_t i = 0; i < f->rule_count; i++) {
    filter_rule *r = &f->rules[i];
    if (r->msg_type != type) continue;
    if (r->divisor == 0) return 1;
    if (++r->counter >= r->divisor) {
      r->counter = 0;
      return 0;
    }
    return 1;
  }
  return 1;
}

void filter_destroy(void **filter) {
  jtx_filter *f = (jtx_filter *)*filter;
  rules_drop(f);
  if (f->watch_fd >= 0) close(f->watch_fd);
  f->watch_fd = -1;
  free(f->path);
  free(f);
  *filter = NULL;
}
