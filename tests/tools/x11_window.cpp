// Test helper for the window smoke test: finds a top-level X11 window by its
// title and either prints its id and class or asks it to close the way a
// window manager does (WM_DELETE_WINDOW).
//
//   x11-window find  TITLE   prints "ID INSTANCE CLASS WIDTHxHEIGHT", exit 1 if absent
//   x11-window close TITLE   sends WM_DELETE_WINDOW, exit 1 if absent
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

std::string window_title(Display* d, Window w) {
  Atom net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, w, net_wm_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
  }
  return title;
}

Window find(Display* d, Window w, const std::string& title) {
  if (window_title(d, w) == title) return w;
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < n && !found; ++i) found = find(d, children[i], title);
  if (children) XFree(children);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: x11-window find|close TITLE\n");
    return 2;
  }
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) {
    std::fprintf(stderr, "cannot open display\n");
    return 2;
  }
  Display* d = display.get();
  Window w = find(d, DefaultRootWindow(d), argv[2]);
  if (!w) return 1;
  if (std::strcmp(argv[1], "find") == 0) {
    XClassHint hint{};
    XGetClassHint(d, w, &hint);
    XWindowAttributes attrs{};
    XGetWindowAttributes(d, w, &attrs);
    std::printf("%lu %s %s %dx%d\n", w, hint.res_name ? hint.res_name : "-", hint.res_class ? hint.res_class : "-",
                attrs.width, attrs.height);
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  } else {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &ev);
    XFlush(d);
  }
  return 0;
}
