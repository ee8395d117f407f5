/* Time from exec to first visible frame: starts a command and watches the X server until a top-level
 * window created after the start, whose name contains a given text, shows a given colour at a given pixel.
 *
 * usage: first_frame [-n NAME] [-x X] [-y Y] [-c RRGGBB] [-t TIMEOUT_MS] [-a kill|wait] [-l LINGER_MS]
 *                    -- COMMAND ARGS...
 *
 * Prints "frame_ms=<ms> pid=<pid>" as soon as the pixel shows, then "raw_ns exec=<ns> seen=<ns>": the same
 * two moments on CLOCK_MONOTONIC_RAW, the clock of the programs' phase marks (bench/run -p). Then, with
 * -a kill (the default), kills the command, LINGER_MS later (default 0) so that what it notes right after
 * the frame lands; with -a wait, leaves it running and, when it has ended, prints
 * "maxrss_kb=<kB> status=<status>" from its rusage. Exits 0 when the frame was seen, 1 on a timeout or an
 * early exit, 2 on a usage error.
 *
 * Only windows created after the start count, so a window of an earlier run that the server has not torn
 * down yet can never be taken for this one. Windows are found from the root's CreateNotify events and
 * their names followed through PropertyNotify, so each poll costs one 1x1 XGetImage per matching window. */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kMaxWindows = 256 };

struct Tracked {
  Window id;
  int matches;
};

struct Watch {
  Display* display;
  const char* name;
  struct Tracked windows[kMaxWindows];
  int count;
};

static long long raw_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

/* Windows come and go under our feet (unmapped, destroyed): such errors only mean "not yet" or "gone". */
static int ignore_x_error(Display* display, XErrorEvent* error) {
  (void)display;
  (void)error;
  return 0;
}

static int name_matches(struct Watch* watch, Window w) {
  XTextProperty prop;
  int found = 0;
  if (XGetWMName(watch->display, w, &prop) && prop.value) {
    /* WM_NAME may be STRING or UTF8_STRING; an ASCII name reads the same either way. */
    if (prop.format == 8) {
      char* text = malloc(prop.nitems + 1);
      if (text) {
        memcpy(text, prop.value, prop.nitems);
        text[prop.nitems] = 0;
        found = strstr(text, watch->name) != NULL;
        free(text);
      }
    }
    XFree(prop.value);
  }
  return found;
}

static struct Tracked* find_tracked(struct Watch* watch, Window w) {
  for (int i = 0; i < watch->count; ++i)
    if (watch->windows[i].id == w) return &watch->windows[i];
  return NULL;
}

static void handle_events(struct Watch* watch) {
  while (XPending(watch->display)) {
    XEvent e;
    XNextEvent(watch->display, &e);
    if (e.type == CreateNotify && watch->count < kMaxWindows) {
      const Window w = e.xcreatewindow.window;
      XSelectInput(watch->display, w, PropertyChangeMask);
      watch->windows[watch->count].id = w;
      /* The name may have been set before we listened: read it once now. */
      watch->windows[watch->count].matches = name_matches(watch, w);
      ++watch->count;
    } else if (e.type == PropertyNotify &&
               (e.xproperty.atom == XA_WM_NAME ||
                e.xproperty.atom == XInternAtom(watch->display, "_NET_WM_NAME", False))) {
      struct Tracked* t = find_tracked(watch, e.xproperty.window);
      if (t) t->matches = name_matches(watch, t->id);
    } else if (e.type == DestroyNotify) {
      struct Tracked* t = find_tracked(watch, e.xdestroywindow.window);
      if (t) t->matches = 0;
    }
  }
}

static unsigned channel(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  const unsigned long max = mask >> shift;
  return (unsigned)(((pixel & mask) >> shift) * 255 / max);
}

static int pixel_is(Display* display, Window w, int x, int y, unsigned rgb) {
  XImage* image = XGetImage(display, w, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0;
  const unsigned long p = XGetPixel(image, 0, 0);
  const unsigned got =
      channel(p, image->red_mask) << 16 | channel(p, image->green_mask) << 8 | channel(p, image->blue_mask);
  XDestroyImage(image);
  return got == rgb;
}

static void usage(void) {
  fprintf(
      stderr,
      "usage: first_frame [-n NAME] [-x X] [-y Y] [-c RRGGBB] [-t TIMEOUT_MS] [-a kill|wait] [-l LINGER_MS] "
      "-- COMMAND ARGS...\n");
  exit(2);
}

static void print_end(pid_t pid) {
  int status = 0;
  struct rusage usage_of_child;
  while (wait4(pid, &status, 0, &usage_of_child) < 0 && errno == EINTR) {
  }
  printf("maxrss_kb=%ld status=%d\n", usage_of_child.ru_maxrss,
         WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

int main(int argc, char** argv) {
  struct Watch watch = {.name = "Z.O.K Crash Reporter"};
  int x = 193, y = 422, timeout_ms = 20000, wait_after = 0, linger_ms = 0;
  unsigned rgb = 0xffffff;
  int opt;
  while ((opt = getopt(argc, argv, "+n:x:y:c:t:a:l:")) != -1) {
    switch (opt) {
      case 'n':
        watch.name = optarg;
        break;
      case 'x':
        x = atoi(optarg);
        break;
      case 'y':
        y = atoi(optarg);
        break;
      case 'c':
        rgb = (unsigned)strtoul(optarg, NULL, 16);
        break;
      case 't':
        timeout_ms = atoi(optarg);
        break;
      case 'l':
        linger_ms = atoi(optarg);
        break;
      case 'a':
        if (strcmp(optarg, "wait") == 0)
          wait_after = 1;
        else if (strcmp(optarg, "kill") != 0)
          usage();
        break;
      default:
        usage();
    }
  }
  if (optind >= argc) usage();

  watch.display = XOpenDisplay(NULL);
  if (!watch.display) {
    fprintf(stderr, "first_frame: cannot open the X display\n");
    return 1;
  }
  fcntl(ConnectionNumber(watch.display), F_SETFD, FD_CLOEXEC);
  XSetErrorHandler(ignore_x_error);
  XSelectInput(watch.display, DefaultRootWindow(watch.display), SubstructureNotifyMask);
  XSync(watch.display, False);

  /* The child stamps the time itself, right before exec, so fork and scheduling are not counted. */
  struct Stamps {
    double ms;
    long long raw_ns;
  };
  struct Stamps* exec_stamp =
      mmap(NULL, sizeof(struct Stamps), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (exec_stamp == MAP_FAILED) return 1;
  exec_stamp->ms = 0;
  exec_stamp->raw_ns = 0;
  const double started = now_ms();
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    exec_stamp->raw_ns = raw_ns();
    exec_stamp->ms = now_ms();
    execvp(argv[optind], &argv[optind]);
    _exit(127);
  }

  const struct timespec poll_interval = {0, 500 * 1000};
  for (;;) {
    handle_events(&watch);
    for (int i = 0; i < watch.count; ++i) {
      if (!watch.windows[i].matches || !pixel_is(watch.display, watch.windows[i].id, x, y, rgb)) continue;
      const double seen = now_ms();
      const long long seen_raw = raw_ns();
      const double from = exec_stamp->ms > 0 ? exec_stamp->ms : started;
      printf("frame_ms=%.2f pid=%d\n", seen - from, (int)pid);
      printf("raw_ns exec=%lld seen=%lld\n", exec_stamp->raw_ns, seen_raw);
      fflush(stdout);
      if (wait_after) {
        XCloseDisplay(watch.display);
        print_end(pid);
      } else {
        if (linger_ms > 0) {
          const struct timespec linger = {linger_ms / 1000, (linger_ms % 1000) * 1000000L};
          nanosleep(&linger, NULL);
        }
        kill(pid, SIGKILL);
        waitpid(pid, NULL, 0);
      }
      return 0;
    }
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      fprintf(stderr, "first_frame: %s ended before the frame showed (status %d)\n", argv[optind], status);
      return 1;
    }
    if (now_ms() - started > timeout_ms) {
      fprintf(stderr, "first_frame: no frame within %d ms\n", timeout_ms);
      kill(pid, SIGKILL);
      waitpid(pid, NULL, 0);
      return 1;
    }
    nanosleep(&poll_interval, NULL);
  }
}
