// A small RGBA canvas with the few drawing operations the sample art needs, and PNG output.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace tharvik_data {

// Colour with channels meant to stay within 0 to 255, opaque by default. They are plain ints and
// rgb stores them unchecked; shade, mixc and the blending in Img::put bring their results back
// into range through clamp8.
struct C {
  int r = 0, g = 0, b = 0, a = 255;
};

inline C rgb(int r, int g, int b, int a = 255) { return C{r, g, b, a}; }
// Rounds to the nearest value, halves upward: 127.5 becomes 128, and anything outside the range
// lands on 0 or 255.
inline int clamp8(double v) { return v < 0 ? 0 : (v > 255 ? 255 : static_cast<int>(v + 0.5)); }
// Factors above 1 brighten until a channel saturates: 200 at 1.5 gives 255. Alpha is kept.
inline C shade(C c, double f) { return C{clamp8(c.r * f), clamp8(c.g * f), clamp8(c.b * f), c.a}; }
// t 0 gives a and t 1 gives b, alpha included: 100 to 200 at 0.25 gives 125.
inline C mixc(C a, C b, double t) {
  return C{clamp8(a.r + (b.r - a.r) * t), clamp8(a.g + (b.g - a.g) * t), clamp8(a.b + (b.b - a.b) * t),
           clamp8(a.a + (b.a - a.a) * t)};
}

// Keeps no state, so equal inputs give equal results and the art comes out the same on each run.
// Unsigned overflow wraps by definition, and the mixing relies on it.
inline uint64_t hash3(uint64_t a, uint64_t b, uint64_t c) {
  uint64_t z = a * 0x9e3779b97f4a7c15ull ^ (b + 0x632be59bd9b4e019ull) * 0xbf58476d1ce4e5b9ull ^ c * 0x94d049bb133111ebull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}
// Keeps the top 53 bits, as many as a double holds exactly, so the result reaches 0 but never 1.
inline double rnd(uint64_t a, uint64_t b, uint64_t c) { return (hash3(a, b, c) >> 11) * (1.0 / 9007199254740992.0); }

// Pixels are stored row by row, with (x, y) at y * w + x. px must hold w * h entries: the bounds
// checks look only at w and h, and grain indexes directly.
struct Img {
  int w = 0, h = 0;
  std::vector<C> px;
  Img() = default;
  Img(int width, int height, C fill = C{0, 0, 0, 0}) : w(width), h(height), px(static_cast<size_t>(width) * height, fill) {}

  bool in(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h; }
  // Reading outside gives a transparent pixel, which lets crop and outline look past the border
  // without checks of their own.
  C get(int x, int y) const { return in(x, y) ? px[static_cast<size_t>(y) * w + x] : C{0, 0, 0, 0}; }
  // Replaces the pixel, alpha included, where put blends.
  void set(int x, int y, C c) {
    if (in(x, y)) px[static_cast<size_t>(y) * w + x] = c;
  }
  // Source-over blending.
  void put(int x, int y, C c) {
    if (!in(x, y) || c.a == 0) return;
    C& d = px[static_cast<size_t>(y) * w + x];
    // An opaque source or an empty target needs no blending. Together with the early return above,
    // this keeps oa above zero for the divisions below.
    if (c.a == 255 || d.a == 0) {
      d = c;
      return;
    }
    double sa = c.a / 255.0, da = d.a / 255.0, oa = sa + da * (1 - sa);
    d.r = clamp8((c.r * sa + d.r * da * (1 - sa)) / oa);
    d.g = clamp8((c.g * sa + d.g * da * (1 - sa)) / oa);
    d.b = clamp8((c.b * sa + d.b * da * (1 - sa)) / oa);
    d.a = clamp8(oa * 255);
  }
  void rect(int x0, int y0, int rw, int rh, C c) {
    for (int y = y0; y < y0 + rh; ++y)
      for (int x = x0; x < x0 + rw; ++x) put(x, y, c);
  }
  void ellipse(double cx, double cy, double rx, double ry, C c) {
    for (int y = int(std::floor(cy - ry)); y <= int(std::ceil(cy + ry)); ++y)
      for (int x = int(std::floor(cx - rx)); x <= int(std::ceil(cx + rx)); ++x) {
        // Tests pixel centres, so centre 8 with radius 8 fills x 0 to 15, exactly 16 pixels.
        double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
        if (dx * dx + dy * dy <= 1.0) put(x, y, c);
      }
  }
  // An ellipse lit from the top-left: lighter there, darker at the bottom-right.
  void ball(double cx, double cy, double rx, double ry, C c) {
    for (int y = int(std::floor(cy - ry)); y <= int(std::ceil(cy + ry)); ++y)
      for (int x = int(std::floor(cx - rx)); x <= int(std::ceil(cx + rx)); ++x) {
        double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
        if (dx * dx + dy * dy > 1.0) continue;
        // Brightness is 1.15 in the middle, about 1.16 at the top-left rim and about 0.74 at the
        // bottom-right.
        double l = 1.15 - 0.3 * (dx + dy) * 0.5 - 0.2 * std::sqrt(dx * dx + dy * dy);
        put(x, y, shade(c, l));
      }
  }
  void line(double x0, double y0, double x1, double y1, C c, double width = 1.0) {
    double len = std::max(std::fabs(x1 - x0), std::fabs(y1 - y0));
    // Two samples per pixel of the longer axis leave no gaps, and at least one step avoids
    // dividing by zero when both ends coincide. Samples overlap, so a translucent colour builds up
    // denser than its alpha.
    int n = std::max(1, int(len * 2));
    for (int i = 0; i <= n; ++i) {
      double t = double(i) / n, x = x0 + (x1 - x0) * t, y = y0 + (y1 - y0) * t;
      if (width <= 1.0) put(int(std::floor(x)), int(std::floor(y)), c);
      else ellipse(x, y, width / 2, width / 2, c);
    }
  }
  void poly(const std::vector<std::pair<double, double>>& pts, C c) {
    double miny = 1e9, maxy = -1e9;
    for (auto& p : pts) miny = std::min(miny, p.second), maxy = std::max(maxy, p.second);
    for (int y = int(std::floor(miny)); y <= int(std::ceil(maxy)); ++y) {
      double sy = y + 0.5;
      std::vector<double> xs;
      for (size_t i = 0; i < pts.size(); ++i) {
        auto a = pts[i], b = pts[(i + 1) % pts.size()];
        // Including one end and excluding the other counts a shared corner once and skips
        // horizontal edges, which would divide by zero. Crossings therefore come in pairs.
        if ((a.second <= sy && b.second > sy) || (b.second <= sy && a.second > sy))
          xs.push_back(a.first + (sy - a.second) / (b.second - a.second) * (b.first - a.first));
      }
      std::sort(xs.begin(), xs.end());
      // Fills between pairs of crossings, so overlapping parts can leave holes. Crossings at 2.0
      // and 5.0 paint pixels 2, 3 and 4.
      for (size_t i = 0; i + 1 < xs.size(); i += 2)
        for (int x = int(std::ceil(xs[i] - 0.5)); x <= int(std::floor(xs[i + 1] - 0.5)); ++x) put(x, y, c);
    }
  }
  // Per-pixel brightness noise over the opaque pixels.
  void grain(double amount, uint64_t salt) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        C& c = px[static_cast<size_t>(y) * w + x];
        if (c.a == 0) continue;
        // The factor lies within 1 plus or minus amount, so 0.1 gives 0.9 to 1.1. The same salt
        // repeats the same pattern.
        c = shade(c, 1.0 + (rnd(x, y, salt) - 0.5) * 2 * amount);
      }
  }
  // A dark line around every opaque shape: what makes small sprites readable on any ground.
  void outline(C c, int alpha_threshold = 100) {
    // Edges are read from an untouched copy; otherwise each line pixel would count as shape and
    // the outline would spread right and down.
    Img copy = *this;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (copy.get(x, y).a >= alpha_threshold) continue;
        bool edge = copy.get(x - 1, y).a >= alpha_threshold || copy.get(x + 1, y).a >= alpha_threshold ||
                    copy.get(x, y - 1).a >= alpha_threshold || copy.get(x, y + 1).a >= alpha_threshold;
        if (edge) set(x, y, c);
      }
  }
  // Goes through put, so transparent source pixels leave the target alone and parts outside are
  // clipped.
  void blit(const Img& s, int ox, int oy) {
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x) put(ox + x, oy + y, s.get(x, y));
  }
  Img flipped() const {
    Img r(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) r.set(w - 1 - x, y, get(x, y));
    return r;
  }
  Img crop(int x0, int y0, int cw, int ch) const {
    Img r(cw, ch);
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) r.set(x, y, get(x0 + x, y0 + y));
    return r;
  }
  // Takes the nearest source pixel without smoothing: from width 4 to 8, column 5 reads column 2.
  Img scaled(int nw, int nh) const {
    Img r(nw, nh);
    for (int y = 0; y < nh; ++y)
      for (int x = 0; x < nw; ++x) r.set(x, y, get(x * w / nw, y * h / nh));
    return r;
  }
};

bool save_png(const Img& img, const std::string& path);
bool load_png(const std::string& path, Img& img);

}  // namespace tharvik_data
