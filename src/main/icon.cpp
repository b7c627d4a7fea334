#include "main/icon.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora::startup {

namespace {

struct Point {
  double x, y;
};

// Even-odd test of a point against a closed polygon.
bool inside(const Point* poly, int n, Point p) {
  bool in = false;
  for (int i = 0, j = n - 1; i < n; j = i++) {
    if ((poly[i].y > p.y) != (poly[j].y > p.y) &&
        p.x < (poly[j].x - poly[i].x) * (p.y - poly[i].y) / (poly[j].y - poly[i].y) + poly[i].x)
      in = !in;
  }
  return in;
}

bool in_rounded_square(double x, double y, double size, double radius) {
  double cx = std::clamp(x, radius, size - radius);
  double cy = std::clamp(y, radius, size - radius);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

}  // namespace

IconPixels make_icon() {
  IconPixels px{};
  const double s = kIconSize;
  // A five-pointed star: tips on a circle of 0.36·s, inner corners on 0.145·s.
  Point star[10];
  const Point centre{s / 2, s / 2 + 0.03 * s};
  for (int k = 0; k < 10; ++k) {
    double r = (k % 2 == 0) ? 0.36 * s : 0.145 * s;
    double a = k * std::numbers::pi / 5 - std::numbers::pi / 2;
    star[k] = {centre.x + r * std::cos(a), centre.y + r * std::sin(a)};
  }
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      std::uint8_t* p = &px[(y * kIconSize + x) * 4];
      const double fx = x + 0.5, fy = y + 0.5;
      if (!in_rounded_square(fx, fy, s, 10)) continue;  // transparent corner
      bool border = !in_rounded_square(fx - 3, fy - 3, s - 6, 8);
      bool in_star = inside(star, 10, {fx, fy});
      if (in_star) {
        p[0] = 0xE0, p[1] = 0x2A, p[2] = 0x30;
      } else if (border) {
        p[0] = 0xC8, p[1] = 0x1E, p[2] = 0x24;
      } else {
        p[0] = 0x2A, p[1] = 0x0C, p[2] = 0x0E;
      }
      p[3] = 0xFF;
    }
  }
  return px;
}

}  // namespace velmora::startup
