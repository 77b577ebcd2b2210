/* Watches a part of an X screen for a benchmark: presses keys through the X
 * server as a player would and tells when the first frame that changes the
 * part's pixels has reached the screen.
 *
 *   DISPLAY=:N frame_watch      (commands on standard input, one a line)
 *
 *   region X Y W H     the watched part, in screen pixels      -> "ok"
 *   settle QUIET MAX   waits until nothing has been drawn in the part for
 *                      QUIET ms (at most MAX ms)               -> "settled" | "busy"
 *   key KEYSYM MAX     presses and releases KEYSYM ("4", "BackSpace"); waits
 *                      (at most MAX ms) for a change drawn in the part whose
 *                      pixels then differ from before the key  -> "frame MS X Y W H" | "none"
 *                      (X Y W H: the box of all that was drawn on the screen
 *                      until then)
 *
 * The X server's damage reports on the root window cover every window drawn
 * on the screen, so one watcher serves any program (a WebKitGTK window, a
 * browser). Built by the benchmark that uses it, against the X libraries the
 * window toolkit already brings (Xdamage, Xtst). */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static Display* dpy;
static Window root;
static int damage_event;
static int rx, ry, rw, rh;
/* The box of everything drawn since the last reset (x0 > x1 when empty). */
static int x0, y0, x1, y1;

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* Waits at most MS for the X connection to have something to read. */
static int wait_x(double ms) {
  if (XPending(dpy)) return 1;
  if (ms <= 0) return 0;
  struct pollfd p = {ConnectionNumber(dpy), POLLIN, 0};
  return poll(&p, 1, (int)(ms + 0.999)) > 0 && XPending(dpy);
}

/* Reads every queued event; tells whether one was drawing inside the region. */
static int drain(void) {
  int hit = 0;
  while (XPending(dpy)) {
    XEvent e;
    XNextEvent(dpy, &e);
    if (e.type != damage_event + XDamageNotify) continue;
    const XRectangle* a = &((XDamageNotifyEvent*)&e)->area;
    if (a->x < x0) x0 = a->x;
    if (a->y < y0) y0 = a->y;
    if (a->x + a->width > x1) x1 = a->x + a->width;
    if (a->y + a->height > y1) y1 = a->y + a->height;
    if (a->x < rx + rw && a->x + a->width > rx && a->y < ry + rh && a->y + a->height > ry) hit = 1;
  }
  return hit;
}

static XImage* grab(void) { return XGetImage(dpy, root, rx, ry, rw, rh, AllPlanes, ZPixmap); }

static int same(XImage* a, XImage* b) {
  return a && b && a->bytes_per_line == b->bytes_per_line &&
         memcmp(a->data, b->data, (size_t)a->bytes_per_line * a->height) == 0;
}

static void settle(double quiet, double most) {
  XSync(dpy, False);
  drain();
  double start = now_ms(), last = start;
  for (;;) {
    double t = now_ms();
    if (t - last >= quiet) { puts("settled"); return; }
    if (t - start >= most) { puts("busy"); return; }
    if (wait_x(quiet - (t - last)) && drain()) last = now_ms();
  }
}

static void key(const char* name, double most) {
  KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(name));
  if (!code) { printf("error no key %s\n", name); return; }
  XSync(dpy, False);
  drain();
  XImage* before = grab();
  x0 = y0 = 1 << 30;
  x1 = y1 = 0;
  double start = now_ms();
  XTestFakeKeyEvent(dpy, code, True, CurrentTime);
  XTestFakeKeyEvent(dpy, code, False, CurrentTime);
  XFlush(dpy);
  for (;;) {
    double left = most - (now_ms() - start);
    if (left <= 0) { puts("none"); break; }
    if (!wait_x(left) || !drain()) continue;
    double seen = now_ms();
    XImage* after = grab();
    int changed = !same(before, after);
    if (after) XDestroyImage(after);
    if (changed) {
      printf("frame %.3f %d %d %d %d\n", seen - start, x0, y0, x1 - x0, y1 - y0);
      break;
    }
  }
  if (before) XDestroyImage(before);
}

int main(void) {
  dpy = XOpenDisplay(NULL);
  if (!dpy) { fputs("frame_watch: no X display\n", stderr); return 1; }
  int error_base, test_event, major, minor;
  if (!XDamageQueryExtension(dpy, &damage_event, &error_base) ||
      !XTestQueryExtension(dpy, &test_event, &error_base, &major, &minor)) {
    fputs("frame_watch: the X server lacks DAMAGE or XTEST\n", stderr);
    return 1;
  }
  root = DefaultRootWindow(dpy);
  XDamageCreate(dpy, root, XDamageReportRawRectangles);
  setvbuf(stdout, NULL, _IOLBF, 0);
  char line[256];
  while (fgets(line, sizeof line, stdin)) {
    char word[64];
    double a, b;
    if (sscanf(line, "region %d %d %d %d", &rx, &ry, &rw, &rh) == 4) puts("ok");
    else if (sscanf(line, "settle %lf %lf", &a, &b) == 2) settle(a, b);
    else if (sscanf(line, "key %63s %lf", word, &b) == 2) key(word, b);
    else printf("error %s", line);
  }
  XCloseDisplay(dpy);
  return 0;
}
