// Test helper for the window tests: finds a top-level X11 window by its
// title and prints its id and class, asks it to close the way a window
// manager does (WM_DELETE_WINDOW), clicks into it, reads a pixel of it or
// saves it as a PNG picture.
//
//   x11-window find  TITLE        prints "ID INSTANCE CLASS WIDTHxHEIGHT"
//   x11-window close TITLE        sends WM_DELETE_WINDOW
//   x11-window click TITLE X Y    moves the pointer to X,Y of the window and
//                                 clicks the left button there
//   x11-window pixel TITLE X Y    prints the colour at X,Y as RRGGBB
//   x11-window pixels TITLE X Y W H
//                                 prints the colours of that rectangle, row
//                                 after row, one RRGGBB per line
//   x11-window shot  TITLE FILE   writes the window's content to FILE (PNG)
//   x11-window resize TITLE W H   resizes the window to W × H, as a window
//                                 manager would (no size limit applies)
// Exit 1 when no such window exists, 2 on bad use or failure.
//
// The click moves the real pointer (so the toolkit, which asks the server
// where the pointer is, sees it there) and sends the press and the release
// to the window as events; no extension is needed.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "x11_find.h"

namespace {

using x11tools::DisplayCloser;
using x11tools::window_title;

Window find(Display* d, Window w, const std::string& title) { return x11tools::find_window(d, w, title); }

void send_button(Display* d, Window w, int x, int y, bool press) {
  XEvent ev{};
  XButtonEvent& b = ev.xbutton;
  b.type = press ? ButtonPress : ButtonRelease;
  b.display = d;
  b.window = w;
  b.root = DefaultRootWindow(d);
  b.time = CurrentTime;
  b.x = x;
  b.y = y;
  Window child;
  XTranslateCoordinates(d, w, b.root, x, y, &b.x_root, &b.y_root, &child);
  b.state = press ? 0 : Button1Mask;
  b.button = Button1;
  b.same_screen = True;
  XSendEvent(d, w, True, press ? ButtonPressMask : ButtonReleaseMask, &ev);
}

int click(Display* d, Window w, int x, int y) {
  XWarpPointer(d, None, w, 0, 0, 0, 0, x, y);
  XSync(d, False);
  send_button(d, w, x, y, true);
  send_button(d, w, x, y, false);
  XSync(d, False);
  return 0;
}

struct ImageDestroyer {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using Image = std::unique_ptr<XImage, ImageDestroyer>;

Image grab(Display* d, Window w, int x, int y, unsigned width, unsigned height) {
  return Image(XGetImage(d, w, x, y, width, height, AllPlanes, ZPixmap));
}

// 0xRRGGBB of a pixel of a true-colour image.
std::uint32_t rgb_at(XImage* image, int x, int y) {
  const unsigned long p = XGetPixel(image, x, y);
  auto channel = [p](unsigned long mask) {
    unsigned shift = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    return static_cast<std::uint32_t>(((p >> shift) & mask) * 255 / (mask ? mask : 1));
  };
  return channel(image->red_mask) << 16 | channel(image->green_mask) << 8 | channel(image->blue_mask);
}

void put_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put_be32(out, static_cast<std::uint32_t>(
                    crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// An 8-bit RGB PNG of the image.
bool write_png(XImage* image, const char* file) {
  const int width = image->width, height = image->height;
  std::string raw;
  raw.reserve(static_cast<std::size_t>(height) * (1 + 3 * width));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    for (int x = 0; x < width; ++x) {
      const std::uint32_t c = rgb_at(image, x, y);
      raw.push_back(static_cast<char>(c >> 16));
      raw.push_back(static_cast<char>(c >> 8));
      raw.push_back(static_cast<char>(c));
    }
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  if (compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
               static_cast<uLong>(raw.size())) != Z_OK)
    return false;
  packed.resize(packed_size);

  std::string header;
  put_be32(header, static_cast<std::uint32_t>(width));
  put_be32(header, static_cast<std::uint32_t>(height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  std::string png("\x89PNG\r\n\x1a\n", 8);
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", "");
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << png;
  return static_cast<bool>(out.flush());
}

bool parse_int(const char* s, int& value) {
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  if (!*s || *end || v < 0 || v > 1 << 16) return false;
  value = static_cast<int>(v);
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: x11-window find|close TITLE\n"
               "       x11-window click|pixel TITLE X Y\n"
               "       x11-window pixels TITLE X Y W H\n"
               "       x11-window shot TITLE FILE.png\n"
               "       x11-window resize TITLE W H\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string verb = argv[1];
  int x = 0, y = 0, width = 1, height = 1;
  if (verb == "find" || verb == "close") {
    if (argc != 3) return usage();
  } else if (verb == "click" || verb == "pixel") {
    if (argc != 5 || !parse_int(argv[3], x) || !parse_int(argv[4], y)) return usage();
  } else if (verb == "resize") {
    if (argc != 5 || !parse_int(argv[3], width) || !parse_int(argv[4], height) || width == 0 || height == 0)
      return usage();
  } else if (verb == "pixels") {
    if (argc != 7 || !parse_int(argv[3], x) || !parse_int(argv[4], y) || !parse_int(argv[5], width) ||
        !parse_int(argv[6], height) || width == 0 || height == 0)
      return usage();
  } else if (verb == "shot") {
    if (argc != 4) return usage();
  } else {
    return usage();
  }
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) {
    std::fprintf(stderr, "cannot open display\n");
    return 2;
  }
  Display* d = display.get();
  Window w = find(d, DefaultRootWindow(d), argv[2]);
  if (!w) return 1;
  if (verb == "click") return click(d, w, x, y);
  if (verb == "resize") {
    XResizeWindow(d, w, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(d, False);
    return 0;
  }
  if (verb == "pixel" || verb == "pixels" || verb == "shot") {
    XWindowAttributes attrs{};
    XGetWindowAttributes(d, w, &attrs);
    if (verb == "shot") {
      x = y = 0;
      width = attrs.width;
      height = attrs.height;
    }
    Image image = grab(d, w, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!image) {
      std::fprintf(stderr, "cannot read the window's pixels\n");
      return 2;
    }
    if (verb != "shot") {
      for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) std::printf("%06X\n", rgb_at(image.get(), col, row));
      return 0;
    }
    return write_png(image.get(), argv[3]) ? 0 : 2;
  }
  if (verb == "find") {
    XClassHint hint{};
    XGetClassHint(d, w, &hint);
    XWindowAttributes attrs{};
    XGetWindowAttributes(d, w, &attrs);
    std::printf("%lu %s %s %dx%d\n", w, hint.res_name ? hint.res_name : "-", hint.res_class ? hint.res_class : "-",
                attrs.width, attrs.height);
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  } else {
    x11tools::request_close(d, w);
  }
  return 0;
}
