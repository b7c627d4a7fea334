// Finding a top-level X11 window by its title and asking it to close, shared
// by the window test helper (tests/tools/x11_window.cpp) and the window
// benchmark's probe.
#pragma once

#include <X11/Xlib.h>

#include <string>

namespace x11tools {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

// The window's _NET_WM_NAME (UTF-8), empty when it has none.
inline std::string window_title(Display* d, Window w) {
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

// The first window below `w` (itself included) titled `title`, or 0.
inline Window find_window(Display* d, Window w, const std::string& title) {
  if (window_title(d, w) == title) return w;
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < n && !found; ++i) found = find_window(d, children[i], title);
  if (children) XFree(children);
  return found;
}

// Asks `w` to close the way a window manager does (WM_DELETE_WINDOW).
inline void request_close(Display* d, Window w) {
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

}  // namespace x11tools
