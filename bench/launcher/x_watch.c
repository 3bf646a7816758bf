/* Watches the screen of an X display for the first frames of a window.
 *
 *   x_watch SECONDS X,Y [X,Y ...]
 *
 * Prints "ready" once it watches, then until SECONDS have passed:
 *   map T W H            a top-level window of W x H was mapped
 *   px T RRGGBB ...      the colours at the given points, whenever one changes
 * The root window is painted magenta first. T is CLOCK_MONOTONIC in seconds (Python's time.monotonic()). The points are
 * read every millisecond or so with XGetImage: a screenshot of a few pixels,
 * fast enough to see a single frame of a window that is being painted.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define MAX_POINTS 32

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s SECONDS X,Y [X,Y ...]\n", argv[0]);
    return 2;
  }
  const double seconds = atof(argv[1]);
  int count = 0;
  int xs[MAX_POINTS], ys[MAX_POINTS];
  for (int i = 2; i < argc && count < MAX_POINTS; ++i)
    if (sscanf(argv[i], "%d,%d", &xs[count], &ys[count]) == 2) ++count;

  Display *dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  Window root = DefaultRootWindow(dpy);
  /* A root of a colour no window shows: where it is still seen, the window
   * has not drawn anything yet. */
  XSetWindowBackground(dpy, root, 0xff00ff);
  XClearWindow(dpy, root);
  XSelectInput(dpy, root, SubstructureNotifyMask);
  XSync(dpy, False);
  printf("ready\n");
  fflush(stdout);

  unsigned long last[MAX_POINTS];
  memset(last, 0xff, sizeof last);
  const double end = now() + seconds;
  const struct timespec pause = {0, 500000};
  while (now() < end) {
    while (XPending(dpy)) {
      XEvent event;
      XNextEvent(dpy, &event);
      if (event.type == MapNotify) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(dpy, event.xmap.window, &attributes))
          printf("map %.6f %d %d\n", now(), attributes.width, attributes.height);
      }
    }
    unsigned long pixels[MAX_POINTS];
    int changed = 0;
    const double t = now();
    for (int i = 0; i < count; ++i) {
      XImage *image = XGetImage(dpy, root, xs[i], ys[i], 1, 1, AllPlanes, ZPixmap);
      pixels[i] = image ? XGetPixel(image, 0, 0) & 0xffffff : 0;
      if (image) XDestroyImage(image);
      if (pixels[i] != last[i]) changed = 1;
    }
    if (changed) {
      printf("px %.6f", t);
      for (int i = 0; i < count; ++i) printf(" %06lx", pixels[i]);
      printf("\n");
      memcpy(last, pixels, sizeof last);
    }
    fflush(stdout);
    nanosleep(&pause, NULL);
  }
  XCloseDisplay(dpy);
  return 0;
}
