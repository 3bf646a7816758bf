/* Small X11 helper for the window tests.
 *   x_tool find <pid>     prints the id of the mapped top-level window of <pid>
 *   x_tool list <pid>     prints every mapped window of <pid> with its size
 *   x_tool close <id>     sends a close request (WM_PROTOCOLS / WM_DELETE_WINDOW),
 *                         as a window manager does when the user closes a window
 *   x_tool resize <id> <w> <h>   asks for a new size (a configure request)
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Walks the tree below w and reports each viewable window of <pid> to `seen`
 * (which returns nonzero to stop); returns how many were reported. */
typedef int (*seen_fn)(Window w, const XWindowAttributes *attrs);

static int walk_by_pid(Display *dpy, Window w, unsigned long pid, seen_fn seen, int *stop) {
  Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", True);
  Atom type;
  int format, count = 0;
  unsigned long n, after;
  unsigned char *data = NULL;
  if (pid_atom != None &&
      XGetWindowProperty(dpy, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
      data) {
    unsigned long found = n ? *(unsigned long *)data : 0;
    XFree(data);
    XWindowAttributes attrs;
    if (found == pid && XGetWindowAttributes(dpy, w, &attrs) && attrs.map_state == IsViewable) {
      ++count;
      if (seen(w, &attrs)) *stop = 1;
    }
  }
  Window root, parent, *children = NULL;
  unsigned int nchildren = 0;
  if (*stop || !XQueryTree(dpy, w, &root, &parent, &children, &nchildren)) return count;
  for (unsigned int i = 0; i < nchildren && !*stop; ++i) count += walk_by_pid(dpy, children[i], pid, seen, stop);
  if (children) XFree(children);
  return count;
}

static int print_first(Window w, const XWindowAttributes *attrs) {
  (void)attrs;
  printf("0x%lx\n", w);
  return 1;
}

static int print_with_size(Window w, const XWindowAttributes *attrs) {
  printf("0x%lx %dx%d\n", w, attrs->width, attrs->height);
  return 0;
}

int main(int argc, char **argv) {
  Display *dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "x_tool: cannot open display\n");
    return 2;
  }
  if (argc == 3 && (strcmp(argv[1], "find") == 0 || strcmp(argv[1], "list") == 0)) {
    int stop = 0;
    int count = walk_by_pid(dpy, DefaultRootWindow(dpy), strtoul(argv[2], NULL, 10),
                            strcmp(argv[1], "find") == 0 ? print_first : print_with_size, &stop);
    XCloseDisplay(dpy);
    return count ? 0 : 1;
  }
  if (argc == 3 && strcmp(argv[1], "close") == 0) {
    Window w = strtoul(argv[2], NULL, 0);
    XEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = (long)XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, w, False, NoEventMask, &ev);
    XFlush(dpy);
    XCloseDisplay(dpy);
    return 0;
  }
  if (argc == 5 && strcmp(argv[1], "resize") == 0) {
    Window w = strtoul(argv[2], NULL, 0);
    XResizeWindow(dpy, w, (unsigned)atoi(argv[3]), (unsigned)atoi(argv[4]));
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return 0;
  }
  fprintf(stderr, "usage: x_tool find <pid> | list <pid> | close <id> | resize <id> <w> <h>\n");
  return 2;
}
