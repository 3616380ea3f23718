// Ground tiles, walls, plants, furniture and the other objects the map names.
#include "art_sets.h"

namespace tharvik_data {

namespace {

// Private to this source file; the item pictures have their own constant of the same value, so a
// new outline colour has to be set in both.
const C OUT{20, 16, 14, 255};

// A ground texture: base colour, soft blotches and single-pixel speckles; tiles seamlessly
// because the blotch field wraps at 32.
Img ground(C base, C dark, C light, uint64_t salt, double blotch = 0.5, double speck = 0.08) {
  Img t(32, 32, base);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      double n = 0;
      for (int k = 0; k < 3; ++k) {
        // Three noise layers with cells of 8, 16 and 32 pixels, weighted 1, 1/2 and 1/4. The
        // weights add up to 1.75, which is why the sum is divided by that below.
        int cell = 8 << k;
        int cx = x / cell, cy = y / cell, cells = 32 / cell;
        double fx = double(x % cell) / cell, fy = double(y % cell) / cell;
        // Wraps the grid indexes, so the right neighbour of the last column is column 0 and
        // opposite edges of the tile match. The salt is multiplied by 7 and k stays below 3, so
        // layers of different salts do not share numbers. In the 32-pixel layer all four corners
        // are the same point, so it just lifts or lowers the whole tile.
        auto v = [&](int a, int b) { return rnd((a + cells) % cells, (b + cells) % cells, salt * 7 + k); };
        // Bilinear blend: along x on the upper and lower cell edges, then along y between the two
        // results.
        double top = v(cx, cy) + (v(cx + 1, cy) - v(cx, cy)) * fx;
        double bot = v(cx, cy + 1) + (v(cx + 1, cy + 1) - v(cx, cy + 1)) * fx;
        n += (top + (bot - top) * fy) / (1 << k);
      }
      n /= 1.75;
      C c = base;
      // A larger blotch widens the plain middle band and so gives fewer patches. With 0.5 the
      // limits are 0.375 and 0.625; with 0.7 they are 0.325 and 0.675.
      if (n < 0.5 - blotch * 0.25) c = mixc(base, dark, 0.6);
      else if (n > 0.5 + blotch * 0.25) c = mixc(base, light, 0.5);
      // Speckles override the blotches. speck is the threshold at both ends, so it sets the share
      // of dark and of light pixels alike, and salt + 99 keeps them independent of the blotch
      // pattern.
      double s = rnd(x, y, salt + 99);
      if (s < speck) c = dark;
      else if (s > 1 - speck) c = light;
      t.set(x, y, c);
    }
  return t;
}

Img grass_tile(C base, uint64_t salt, bool flowers) {
  Img t = ground(base, shade(base, 0.72), shade(base, 1.25), salt, 0.5, 0.04);
  for (int i = 0; i < 26; ++i) {
    // The + 2 keeps the root at least two rows down, because a blade reaches up to y - 2. A
    // leaning tip wraps round in x, so it continues on the opposite side of the tile.
    int x = int(rnd(i, 1, salt) * 32), y = int(rnd(i, 2, salt) * 30) + 2;
    C blade = rnd(i, 3, salt) < 0.5 ? shade(base, 1.35) : shade(base, 0.65);
    t.set(x, y, blade);
    t.set(x, y - 1, blade);
    if (rnd(i, 4, salt) < 0.5) t.set((x + 1) % 32, y - 2, blade);
  }
  if (flowers)
    for (int i = 0; i < 4; ++i) {
      // Positions keep two pixels away from the edge, so the darker second petal at x + 1 still
      // fits. Odd flowers are yellow and even ones pale.
      int x = 2 + int(rnd(i, 5, salt) * 28), y = 2 + int(rnd(i, 6, salt) * 28);
      C f = i % 2 ? rgb(250, 240, 120) : rgb(240, 240, 250);
      t.set(x, y, f);
      t.set(x + 1, y, shade(f, 0.8));
    }
  return t;
}

// Four 32-pixel frames side by side, the layout shared by all the animated tiles here. Waves move
// because each frame adds a quarter turn to the phase.
Img water_strip(C deep, C light, uint64_t salt) {
  Img s(128, 32);
  for (int f = 0; f < 4; ++f)
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        double ph = f * 3.14159 / 2;
        double w = std::sin((x + y * 0.5) * 0.39 + ph) + std::sin((x * 0.6 - y) * 0.29 + ph * 0.5 + 1);
        C c = mixc(deep, light, 0.25 + 0.15 * w);
        // w is the sum of two sines, so it lies between -2 and 2. Only the crests above 1.55,
        // where both waves peak together, turn to foam.
        if (w > 1.55) c = mixc(c, rgb(230, 245, 255), 0.6);
        // The frame number is left out on purpose: these brighter pixels stay in the same place in
        // all four frames and do not flicker.
        if (rnd(x, y, salt) < 0.03) c = shade(c, 1.1);
        s.set(f * 32 + x, y, c);
      }
  return s;
}

Img lava_strip() {
  Img s(128, 32);
  for (int f = 0; f < 4; ++f)
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        double ph = f * 3.14159 / 2;
        // The inner sine bends the bands so they do not run straight. The phase enters both terms
        // whole, so four quarter turns bring the strip back to frame 0.
        double w = std::sin(x * 0.4 + std::sin(y * 0.3 + ph) * 2) + std::cos(y * 0.35 - ph);
        // w spans -2 to 2, so the blend factor covers 0 to 1. The two lines below then override
        // the extremes with bright melt and dark crust.
        C c = mixc(rgb(150, 30, 10), rgb(255, 140, 20), 0.5 + 0.25 * w);
        if (w > 1.4) c = rgb(255, 230, 120);
        if (w < -1.3) c = rgb(70, 20, 15);
        s.set(f * 32 + x, y, c);
      }
  return s;
}

// Stone blocks in rows, each block shaded; mortar lines between them.
Img bricks(int bw, int bh, C stone, C mortar, uint64_t salt, int w = 32, int h = 32) {
  Img t(w, h, mortar);
  for (int row = 0; row * bh < h; ++row) {
    int off = (row % 2) * (bw / 2);
    // Starts one block early because odd rows shift right by half a block. With bw = 16, row 1 has
    // a block at x -8 whose right half fills the gap at the left edge. The bounds check inside
    // trims what sticks out.
    for (int bx = -1; bx * bw < w + bw; ++bx) {
      int x0 = bx * bw + off, y0 = row * bh;
      // The random tone depends on the block and not the pixel, so each stone has one even shade
      // between 0.85 and 1.15 of the base.
      C c = shade(stone, 0.85 + 0.3 * rnd(bx, row, salt));
      // Starting at y0 + 1 and x0 + 1 leaves the first row and column of the block in mortar
      // colour, so the stone itself is bw - 1 by bh - 1.
      for (int y = y0 + 1; y < y0 + bh; ++y)
        for (int x = x0 + 1; x < x0 + bw; ++x) {
          if (x < 0 || x >= w || y >= h) continue;
          C p = c;
          if (y == y0 + 1 || x == x0 + 1) p = shade(c, 1.18);
          // Tested after the light edge, so the dark shade wins in the two corners where both
          // apply.
          if (y == y0 + bh - 1 || x == x0 + bw - 1) p = shade(c, 0.78);
          t.set(x, y, p);
        }
    }
  }
  // Grain comes last so that stones and mortar both receive it.
  t.grain(0.06, salt + 3);
  return t;
}

Img planks(C wood, bool vertical, uint64_t salt) {
  Img t(32, 32, wood);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // a counts across the boards and b along them. Swapping them here lets everything below
      // serve both directions.
      int a = vertical ? x : y, b = vertical ? y : x;
      int board = a / 8;
      C c = shade(wood, 0.88 + 0.22 * rnd(board, 0, salt));
      // Of the eight pixels across a board, the first is the dark gap and the second the lit edge.
      if (a % 8 == 0) c = shade(wood, 0.55);
      else if (a % 8 == 1) c = shade(c, 1.12);
      // The board * 2.3 term shifts the grain from one board to the next, so the lines do not run
      // straight across the gaps.
      double grain = std::sin(b * 0.5 + board * 2.3 + std::sin(a * 0.9) * 1.5);
      c = shade(c, 1.0 + grain * 0.05);
      // Nails sit every 16 pixels along a board, and board * 11 staggers them: board 0 has them at
      // 0 and 16, board 1 at 5 and 21, board 2 at 10 and 26.
      if ((b + board * 11) % 16 == 0 && a % 8 == 4) c = shade(wood, 0.6);  // nails
      t.set(x, y, c);
    }
  return t;
}

// A wall block 32 wide and 48 tall: a lit top face and a front of the given texture.
Img wall_block(const Img& face, C top) {
  Img w(32, 48);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 32; ++x) w.set(x, y, shade(top, 1.0 + (rnd(x, y, 5) - 0.5) * 0.1));
  for (int y = 12; y < 48; ++y)
    for (int x = 0; x < 32; ++x) w.set(x, y, shade(face.get(x, (y - 12) % 32), y > 44 ? 0.75 : 1.0));
  // Drawn last because it replaces the first row of the front with a dark lip under the top face.
  for (int x = 0; x < 32; ++x) w.set(x, 12, shade(top, 0.6));
  return w;
}

// Sizes follow from w and h, and salt varies the crown. The leaves are drawn after the trunk so
// they hide its upper part. snow has effect on pines only, and its default alpha of 0 switches it
// off.
Img tree(C leaves, C trunk, int w, int h, bool pine, uint64_t salt, C snow = C{0, 0, 0, 0}) {
  Img t(w, h);
  double cx = w / 2.0;
  t.rect(int(cx) - 3, h - 16, 6, 15, trunk);
  t.rect(int(cx) - 3, h - 16, 2, 15, shade(trunk, 1.25));
  t.ellipse(cx, h - 2, 9, 3, rgb(0, 0, 0, 70));
  if (pine) {
    for (int layer = 0; layer < 4; ++layer) {
      // Each tier starts lower and is wider than the one before, and overlaps it. At 40 by 64 the
      // tops are 10.5 pixels apart, each tier is 20.8 tall and the half width grows from 6 to 19.
      double top = 2 + layer * (h - 22) / 4.0, bot = top + (h - 12) / 2.5;
      double half = 6 + layer * (w / 2.0 - 7) / 3.0;
      t.poly({{cx, top}, {cx + half, bot}, {cx - half, bot}}, shade(leaves, 0.8 + layer * 0.07));
      t.poly({{cx, top}, {cx + half * 0.2, bot - 1}, {cx - half, bot}}, shade(leaves, 1.05 + layer * 0.05));
      if (snow.a) t.poly({{cx, top}, {cx + half * 0.55, top + (bot - top) * 0.45}, {cx - half * 0.6, top + (bot - top) * 0.5}}, snow);
    }
  } else {
    double r = w / 2.0 - 3;
    for (int i = 0; i < 7; ++i) {
      // Seven steps of 0.9 add up to 6.3, about one full turn, so the puffs ring the crown. The
      // salt turns the ring and changes the puff sizes.
      double a = i * 0.9 + salt, rr = r * (0.55 + 0.15 * rnd(i, 1, salt));
      t.ball(cx + std::cos(a) * r * 0.45, h * 0.38 + std::sin(a) * r * 0.4, rr, rr * 0.9, leaves);
    }
    t.ball(cx - 2, h * 0.34, r * 0.6, r * 0.55, shade(leaves, 1.1));
    for (int i = 0; i < 30; ++i) {
      int x = int(rnd(i, 7, salt) * w), y = int(rnd(i, 8, salt) * h * 0.7);
      // Only pixels that already have colour are speckled, otherwise loose leaves would hang in
      // the clear area around the crown. The 0.7 on the height keeps the specks above the trunk.
      if (t.get(x, y).a) t.set(x, y, shade(leaves, rnd(i, 9, salt) < 0.5 ? 1.35 : 0.7));
    }
  }
  t.outline(OUT);
  return t;
}

Img bush(C leaves, bool berries, uint64_t salt) {
  Img t(32, 32);
  t.ellipse(16, 28, 12, 3, rgb(0, 0, 0, 70));
  t.ball(10, 19, 8, 8, shade(leaves, 0.9));
  t.ball(22, 19, 8, 8, shade(leaves, 0.85));
  t.ball(16, 14, 9, 8, leaves);
  // Berries come after the leaves so they lie on top, but before the outline, which has to see the
  // finished shape.
  if (berries)
    for (int i = 0; i < 6; ++i) t.ellipse(8 + rnd(i, 1, salt) * 16, 10 + rnd(i, 2, salt) * 12, 1.3, 1.3, rgb(200, 30, 40));
  t.outline(OUT);
  return t;
}

// The silhouette is scaled from w and h, so one set of points serves 32 by 28 as well as 26 by 20.
// The lit facet reuses two of the outer points and so stays flush with the edge. Grain goes on
// before the outline to keep that line even.
Img rock(C c, int w, int h, uint64_t salt) {
  Img t(w, h);
  t.ellipse(w / 2.0, h - 3, w / 2.0 - 2, 3, rgb(0, 0, 0, 70));
  t.poly({{3, h - 4.0}, {5, h * 0.45}, {w * 0.4, 4}, {w * 0.75, h * 0.3}, {w - 3.0, h * 0.6}, {w - 4.0, h - 4.0}}, c);
  t.poly({{5, h * 0.45}, {w * 0.4, 4}, {w * 0.55, h * 0.5}, {w * 0.3, h * 0.7}}, shade(c, 1.25));
  t.grain(0.08, salt);
  t.outline(OUT);
  return t;
}

Img cactus() {
  Img t(32, 40);
  C g = rgb(60, 140, 60);
  t.ellipse(16, 37, 8, 2.5, rgb(0, 0, 0, 70));
  t.rect(13, 8, 7, 30, g);
  t.rect(5, 16, 5, 10, g);
  t.rect(5, 24, 10, 4, g);
  t.rect(23, 12, 5, 10, g);
  t.rect(18, 20, 10, 4, g);
  // The light strip goes on after the arms and runs down the trunk only; the arms keep the flat
  // colour.
  t.rect(14, 8, 2, 30, shade(g, 1.3));
  for (int y = 10; y < 36; y += 4) t.set(17, y, rgb(230, 230, 180));
  t.outline(OUT);
  return t;
}

Img crystals(C c, uint64_t salt) {
  Img t(32, 40);
  t.ellipse(16, 37, 10, 2.5, rgb(0, 0, 0, 70));
  for (int i = 0; i < 4; ++i) {
    // Spikes stand six pixels apart with a small random shift. If rnd stays within 0 to 1 the
    // height is 14 to 34, which keeps the tip at y 3 or lower on the 40-pixel picture.
    double x = 7 + i * 6 + rnd(i, 1, salt) * 3, hgt = 14 + rnd(i, 2, salt) * 20;
    t.poly({{x - 3, 37}, {x, 37 - hgt}, {x + 3, 37}}, shade(c, 0.9 + 0.1 * i));
    t.poly({{x - 1, 36}, {x, 37 - hgt + 2}, {x + 1, 36}}, shade(c, 1.5));
  }
  t.outline(OUT);
  return t;
}

Img stairs(C step, bool up) {
  Img t(32, 32);
  for (int i = 0; i < 5; ++i) {
    int y = up ? i * 6 : 32 - (i + 1) * 6;
    // Upward steps are laid from y 0 to 24 and brighten from 0.7 to 1.02. Downward ones are laid
    // from y 26 up to 2 and darken from 1.05 to 0.57. The light top line of a step is scaled from
    // the same value.
    double l = up ? 0.7 + i * 0.08 : 1.05 - i * 0.12;
    t.rect(2, y + 1, 28, 5, shade(step, l));
    t.rect(2, y + 1, 28, 1, shade(step, l * 1.25));
  }
  t.rect(0, 0, 2, 32, shade(step, 0.5));
  t.rect(30, 0, 2, 32, shade(step, 0.5));
  if (!up) t.rect(4, 26, 24, 6, rgb(10, 10, 12));
  return t;
}

// Two unlike shapes behind one flag: a fur is an animal skin that ignores border, while a woven
// rug ignores salt because it gets no grain.
Img rug(C main, C border, bool fur, uint64_t salt) {
  Img t(32, 32);
  if (fur) {
    t.ellipse(16, 16, 13, 10, main);
    t.ellipse(16, 5, 5, 4, main);  // head
    t.ellipse(13, 4, 1, 1, rgb(10, 10, 10));
    t.ellipse(19, 4, 1, 1, rgb(10, 10, 10));
    // The four paws. Only the first pair names its type; the others take it from there.
    for (auto [x, y] : {std::pair{4, 8}, {28, 8}, {5, 25}, {27, 25}}) t.ellipse(x, y, 3.5, 2.5, shade(main, 0.9));
    t.grain(0.12, salt);
  } else {
    t.rect(3, 5, 26, 22, border);
    t.rect(5, 7, 22, 18, main);
    for (int i = 0; i < 4; ++i) t.rect(8 + i * 5, 10, 2, 12, shade(border, 1.1));
    // Fringe: every second pixel, in the row just above the rug and the row just below it.
    for (int x = 3; x < 29; x += 2) t.set(x, 4, border), t.set(x, 27, border);
  }
  t.outline(rgb(30, 20, 15, 200));
  return t;
}

// The right leg and the top are measured from w, so a wider table needs no other change. The top
// is drawn after the legs and hides their upper end.
Img table(C wood, int w) {
  Img t(w, 32);
  t.ellipse(w / 2.0, 29, w / 2.0 - 3, 2.5, rgb(0, 0, 0, 70));
  t.rect(4, 18, 3, 11, shade(wood, 0.7));
  t.rect(w - 7, 18, 3, 11, shade(wood, 0.7));
  t.rect(2, 8, w - 4, 11, wood);
  t.rect(2, 8, w - 4, 2, shade(wood, 1.25));
  t.rect(2, 17, w - 4, 2, shade(wood, 0.75));
  t.grain(0.05, 3);
  t.outline(OUT);
  return t;
}

Img bench(bool vertical) {
  C wood = rgb(150, 100, 55), iron = rgb(60, 60, 70);
  Img t(32, 32);
  // The two directions are separate drawings, not a rotation, so a change to one has to be
  // repeated in the other.
  if (!vertical) {
    t.rect(3, 10, 26, 4, wood);
    t.rect(3, 16, 26, 5, shade(wood, 1.1));
    t.rect(5, 21, 2, 7, iron);
    t.rect(25, 21, 2, 7, iron);
  } else {
    t.rect(10, 3, 4, 26, wood);
    t.rect(15, 3, 6, 26, shade(wood, 1.1));
    t.rect(15, 4, 7, 2, iron);
    t.rect(15, 26, 7, 2, iron);
  }
  t.outline(OUT);
  return t;
}

Img bed() {
  Img t(32, 32);
  t.rect(4, 2, 24, 28, rgb(120, 75, 40));
  t.rect(6, 4, 20, 24, rgb(220, 220, 230));
  t.rect(7, 5, 18, 6, rgb(250, 250, 255));
  t.rect(6, 13, 20, 15, rgb(160, 40, 50));
  t.rect(6, 13, 20, 2, rgb(190, 70, 80));
  t.outline(OUT);
  return t;
}

Img bonfire_strip() {
  Img s(128, 32);
  for (int f = 0; f < 4; ++f) {
    Img t(32, 32);
    t.ellipse(16, 27, 11, 3, rgb(0, 0, 0, 80));
    t.line(7, 28, 25, 23, rgb(100, 60, 30), 3);
    t.line(7, 23, 25, 28, rgb(90, 55, 25), 3);
    // Gives 0, 2, about 0 and -2 over the four frames. The outer flame follows it in full, the
    // middle one leans the other way at half strength and the core follows at 0.3, so the fire
    // seems to twist.
    double sway = std::sin(f * 1.57) * 2;
    // The tip also drops by two pixels in odd frames: y is 6, 8, 6, 8.
    t.poly({{9, 26}, {16 + sway, 6 + f % 2 * 2}, {23, 26}}, rgb(230, 90, 20));
    t.poly({{11, 26}, {16 - sway * 0.5, 11}, {21, 26}}, rgb(255, 170, 40));
    t.poly({{13, 26}, {16 + sway * 0.3, 16}, {19, 26}}, rgb(255, 240, 150));
    t.outline(rgb(60, 20, 10, 200));
    // Each frame is drawn and outlined on its own picture first, so its outline cannot be shaped
    // by a neighbouring frame.
    s.blit(t, f * 32, 0);
  }
  return s;
}

Img lamp_post() {
  Img t(32, 64);
  C iron = rgb(50, 50, 60);
  t.ellipse(16, 61, 6, 2, rgb(0, 0, 0, 80));
  t.rect(14, 20, 4, 41, iron);
  t.rect(14, 20, 1, 41, shade(iron, 1.6));
  t.rect(11, 58, 10, 3, iron);
  // The faint glow is drawn before the lantern so that it lies behind the housing and the bright
  // pane.
  t.ellipse(16, 14, 10, 10, rgb(255, 230, 140, 50));
  t.rect(10, 8, 12, 12, iron);
  t.rect(12, 10, 8, 8, rgb(255, 225, 120));
  t.rect(9, 6, 14, 3, shade(iron, 1.2));
  t.outline(OUT);
  return t;
}

Img monolith(uint64_t salt) {
  Img t(32, 48);
  C s = rgb(120, 120, 130);
  t.ellipse(16, 45, 10, 3, rgb(0, 0, 0, 80));
  t.poly({{8, 45}, {9, 8}, {16, 3}, {23, 8}, {24, 45}}, s);
  // The left half is a lighter polygon that shares the ridge at x 16, which makes the stone look
  // two-sided.
  t.poly({{9, 8}, {16, 3}, {16, 45}, {8, 45}}, shade(s, 1.2));
  t.line(13, 15, 19, 15, shade(s, 0.6));
  t.line(16, 12, 16, 22, shade(s, 0.6));
  t.grain(0.08, salt);
  t.outline(OUT);
  return t;
}

Img snowman() {
  Img t(32, 44);
  t.ellipse(16, 41, 10, 2.5, rgb(0, 0, 0, 70));
  t.ball(16, 32, 10, 9, rgb(245, 248, 255));
  t.ball(16, 17, 7, 7, rgb(245, 248, 255));
  t.rect(11, 4, 10, 7, rgb(30, 30, 35));
  t.rect(9, 10, 14, 2, rgb(30, 30, 35));
  t.set(14, 16, rgb(10, 10, 10));
  t.set(18, 16, rgb(10, 10, 10));
  t.rect(16, 18, 4, 1, rgb(240, 120, 30));
  t.rect(10, 23, 12, 2, rgb(200, 40, 40));
  t.outline(OUT);
  return t;
}

// With cracks set, a, b and n are ignored and a cracked slab is drawn; otherwise n blobs in two
// colours are scattered. The blobs get no outline, so they blend into the ground beneath.
Img scatter_overlay(C a, C b, int n, uint64_t salt, bool cracks) {
  Img t(32, 32);
  if (cracks) {
    t.rect(3, 3, 26, 26, rgb(130, 130, 135, 200));
    double x = 6, y = 8;
    for (int i = 0; i < 12; ++i) {
      // One broken line is walked in twelve strokes, each beginning where the last ended but a
      // little lower. Past x 26 it starts again at the left while y carries on, so the next crack
      // lies further down. Past y 26 it returns to the top.
      double nx = x + rnd(i, 1, salt) * 6, ny = y + rnd(i, 2, salt) * 4 - 1;
      t.line(x, y, nx, ny, rgb(60, 60, 65));
      x = nx > 26 ? 6 : nx;
      y = ny > 26 ? 8 : ny + 1.5;
    }
    t.outline(rgb(70, 70, 75, 200));
    return t;
  }
  for (int i = 0; i < n; ++i) {
    double x = 3 + rnd(i, 1, salt) * 26, y = 3 + rnd(i, 2, salt) * 26;
    t.ellipse(x, y, 2 + rnd(i, 3, salt) * 3, 1.5 + rnd(i, 4, salt) * 2, i % 2 ? a : b);
  }
  return t;
}

// Four drawings, one for each pair of flags. A closed door fills the opening, seen from the front
// or edge on. An open one shows its leaf as a narrow strip along one side over a see-through dark
// patch, so the floor still shows.
Img door(bool vertical, bool open) {
  Img t(32, 32);
  C wood = rgb(130, 80, 40), iron = rgb(50, 50, 55);
  if (!vertical) {
    if (open) {
      t.rect(0, 0, 32, 32, rgb(40, 28, 18, 120));
      t.rect(1, 2, 6, 28, wood);
    } else {
      t.rect(1, 2, 30, 28, wood);
      for (int x = 8; x < 32; x += 8) t.rect(x, 2, 1, 28, shade(wood, 0.6));
      t.rect(1, 8, 30, 2, iron);
      t.rect(1, 22, 30, 2, iron);
      t.ellipse(24, 16, 1.5, 1.5, rgb(220, 190, 80));
    }
  } else {
    if (open) {
      t.rect(0, 0, 32, 32, rgb(40, 28, 18, 120));
      t.rect(2, 1, 28, 6, wood);
    } else {
      t.rect(10, 1, 12, 30, wood);
      t.rect(10, 6, 12, 2, iron);
      t.rect(10, 24, 12, 2, iron);
      t.ellipse(16, 16, 1.5, 1.5, rgb(220, 190, 80));
    }
  }
  t.outline(OUT);
  return t;
}

Img roof(uint64_t salt) {
  Img t(32, 32, rgb(150, 55, 45));
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // Courses are six rows tall and shingles eight pixels wide, with odd courses moved by half a
      // shingle. The same offset is used for the tone and for the joint below, so each tone stays
      // within its joints.
      int row = y / 6, off = (row % 2) * 4;
      C c = shade(rgb(160, 60, 48), 0.9 + 0.2 * rnd((x + off) / 8, row, salt));
      // The order matters: the dark lower edge of a course wins over the joints, and the joints
      // over the light upper edge.
      if (y % 6 == 5) c = rgb(90, 35, 30);
      else if ((x + off) % 8 == 0) c = shade(c, 0.75);
      else if (y % 6 == 0) c = shade(c, 1.15);
      t.set(x, y, c);
    }
  return t;
}

}  // namespace

// Adds the ground, wall and object pictures under the names the map uses. The number near the end
// of many calls is a salt: the same arguments give the same picture again, so a new tile needs its
// own number to look different.
void make_tiles(ArtSet& a) {
  C grass = rgb(76, 150, 60);
  a.add("grass", grass_tile(grass, 1, true));
  a.add("grass1", grass_tile(rgb(66, 140, 55), 2, false));
  a.add("floor3", grass_tile(rgb(96, 140, 62), 3, false));  // Grass3: dry grass
  a.add("floor", grass_tile(rgb(84, 156, 66), 4, false));
  a.add("dirt1", ground(rgb(140, 105, 70), rgb(110, 80, 52), rgb(165, 130, 90), 5, 0.6, 0.1));
  a.add("dirt1_2", ground(rgb(95, 72, 52), rgb(70, 52, 38), rgb(118, 92, 66), 6, 0.6, 0.1));
  a.add("dirt2", ground(rgb(128, 100, 72), rgb(100, 78, 55), rgb(150, 122, 90), 7, 0.5, 0.12));
  a.add("dirt3", ground(rgb(110, 95, 60), rgb(85, 75, 48), rgb(130, 115, 75), 8, 0.5, 0.12));
  a.add("dirt4", ground(rgb(118, 110, 100), rgb(92, 85, 78), rgb(140, 132, 122), 9, 0.6, 0.1));
  a.add("dirt5", ground(rgb(150, 140, 130), rgb(120, 112, 104), rgb(200, 200, 205), 10, 0.5, 0.12));
  a.add("sand", ground(rgb(222, 196, 130), rgb(200, 172, 110), rgb(240, 218, 160), 11, 0.4, 0.1));
  a.add("sand_floor", ground(rgb(205, 170, 110), rgb(180, 145, 90), rgb(225, 195, 135), 12, 0.6, 0.08));
  a.add("snow", ground(rgb(236, 240, 248), rgb(205, 215, 232), rgb(255, 255, 255), 13, 0.5, 0.05));
  {
    Img ice = ground(rgb(170, 215, 240), rgb(140, 190, 225), rgb(215, 240, 252), 14, 0.6, 0.02);
    // Three slanted glints, drawn over the finished ground texture.
    for (int i = 0; i < 3; ++i) ice.line(4 + i * 9, 4, 10 + i * 9, 20, rgb(240, 250, 255));
    a.add("ice", ice);
  }
  a.add("mud", ground(rgb(95, 75, 50), rgb(70, 55, 36), rgb(115, 95, 65), 15, 0.7, 0.06));
  a.add("water", water_strip(rgb(30, 80, 160), rgb(70, 140, 210), 16));
  a.add("water2", water_strip(rgb(60, 130, 170), rgb(120, 190, 210), 17));
  a.add("lava", lava_strip());
  a.add("stone", bricks(16, 16, rgb(150, 155, 150), rgb(95, 95, 90), 18));
  a.add("cobble", bricks(8, 8, rgb(140, 135, 128), rgb(80, 76, 70), 19));
  a.add("wood", planks(rgb(150, 105, 60), false, 20));
  a.add("floor_wood", planks(rgb(170, 125, 75), true, 21));
  a.add("floor2", bricks(16, 16, rgb(175, 170, 160), rgb(120, 115, 108), 22));
  {
    Img chess(32, 32);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) chess.set(x, y, ((x / 8 + y / 8) % 2) ? rgb(40, 40, 45) : rgb(225, 220, 210));
    chess.grain(0.04, 23);
    a.add("floor_chez", chess);
  }
  a.add("floor_claire", bricks(16, 16, rgb(230, 222, 200), rgb(190, 180, 160), 24));
  a.add("floor_out_orange", bricks(12, 6, rgb(200, 110, 60), rgb(130, 80, 50), 25));
  {
    // Cuts the first frame out of a water strip, so the shore tile stands still. The stone edge is
    // then painted over its top six rows, the last of them dark.
    Img bw = water_strip(rgb(30, 80, 160), rgb(70, 140, 210), 26).crop(0, 0, 32, 32);
    bw.rect(0, 0, 32, 6, rgb(120, 110, 95));
    bw.rect(0, 5, 32, 1, rgb(70, 62, 55));
    a.add("border_water", bw);
  }
  a.add("roof", roof(27));
  a.add("upperfloor", planks(rgb(160, 118, 70), true, 28));
  a.add("indoor_open", bricks(16, 8, rgb(160, 150, 135), rgb(110, 100, 90), 29));
  a.add("stairsup", stairs(rgb(150, 150, 150), true));
  a.add("stairsdown", stairs(rgb(150, 150, 150), false));

  // Walls: stone, dark stone, brick, timber, marble.
  C stone_top = rgb(170, 170, 165);
  a.add("wall", wall_block(bricks(16, 8, rgb(140, 140, 135), rgb(80, 80, 78), 30), stone_top));
  a.add("wall2", wall_block(bricks(12, 8, rgb(105, 105, 112), rgb(60, 60, 66), 31), rgb(130, 130, 138)));
  a.add("wall3", wall_block(bricks(10, 6, rgb(165, 85, 50), rgb(110, 70, 50), 32), rgb(175, 120, 90)));
  // Fills wall4 to wall11 by rule: odd numbers are timber and even ones brick. For example, wall4
  // has bricks 12 wide and wall6 has them 14 wide. The loop variable also feeds the colours and
  // salts, so shifting the range changes how existing walls look.
  for (int i = 4; i <= 11; ++i) {
    Img face = i % 2 ? planks(rgb(150 - i * 4, 100, 55), true, 33 + i)
                     : bricks(8 + i, 8, rgb(150 + i * 3, 125, 90), rgb(95, 80, 60), 33 + i);
    a.add("wall" + std::to_string(i), wall_block(face, rgb(180, 150, 110)));
  }
  for (int i = 1; i <= 8; ++i) {
    C m = i % 2 ? rgb(225, 225, 230) : rgb(205, 200, 215);
    Img face = bricks(16, 16, m, rgb(170, 168, 180), 50 + i);
    // Veins go on the face before wall_block() copies it, so they take on the same shading at the
    // foot of the wall.
    for (int k = 0; k < 3; ++k) face.line(3 + k * 10, 2, 9 + k * 10, 30, shade(m, 0.85));  // veins
    // The first marble wall has no number in its name; the rest run from wall_marmore2 to
    // wall_marmore8.
    a.add(i == 1 ? "wall_marmore" : "wall_marmore" + std::to_string(i), wall_block(face, rgb(240, 240, 245)));
  }

  a.add("tree_normal", tree(rgb(50, 130, 50), rgb(100, 70, 40), 48, 64, false, 1));
  a.add("tree_normal2", tree(rgb(80, 150, 45), rgb(110, 80, 45), 40, 56, false, 2));
  a.add("tree_pine_autumn", tree(rgb(190, 110, 40), rgb(90, 60, 35), 40, 64, true, 3));
  a.add("tree_pine_snow", tree(rgb(40, 100, 70), rgb(90, 60, 35), 40, 64, true, 4, rgb(245, 250, 255)));
  a.add("bush1", bush(rgb(60, 135, 50), false, 5));
  a.add("bush2", bush(rgb(55, 120, 60), true, 6));
  {
    Img pile(32, 32);
    pile.ball(12, 22, 9, 6, rgb(245, 248, 255));
    pile.ball(21, 23, 8, 5, rgb(235, 240, 250));
    pile.outline(rgb(150, 165, 190));
    a.add("snow_pile", pile);
  }
  a.add("snowman", snowman());
  a.add("monolito_one", monolith(7));
  // Unlike the ground tile "sand_floor", the four numbered names are objects to stand on it: two
  // rocks, a cactus and a skull.
  a.add("sand_floor1", rock(rgb(170, 140, 100), 32, 28, 8));
  a.add("sand_floor2", cactus());
  a.add("sand_floor3", rock(rgb(150, 120, 90), 28, 24, 9));
  {
    // The skull is a small pale rock with two dark squares for eye sockets.
    Img skull = rock(rgb(200, 185, 160), 26, 20, 10);
    skull.rect(8, 10, 2, 2, rgb(40, 30, 20));
    skull.rect(14, 10, 2, 2, rgb(40, 30, 20));
    a.add("sand_floor4", skull);
  }
  a.add("decor_cristals", crystals(rgb(120, 90, 230), 11));
  a.add("decor_cristals2", crystals(rgb(60, 200, 220), 12));
  a.add("decor_cristals3", crystals(rgb(230, 80, 160), 13));
  a.add("indoor_open_decorcristal", crystals(rgb(120, 90, 230), 11));
  a.add("indoor_open_decorcristal2", crystals(rgb(230, 80, 160), 13));
  a.add("indoor_open_decorcristal3", crystals(rgb(60, 200, 220), 12));

  // The black border colour is only a filler here, as the fur drawing does not use it.
  a.add("rug_bear", rug(rgb(110, 70, 40), rgb(0, 0, 0), true, 14));
  a.add("rug_polar_bear", rug(rgb(235, 235, 228), rgb(0, 0, 0), true, 15));
  a.add("rug_wolf", rug(rgb(130, 130, 135), rgb(0, 0, 0), true, 16));
  a.add("floor_red_rug", rug(rgb(170, 30, 40), rgb(220, 180, 60), false, 17));
  a.add("table_wood", table(rgb(150, 100, 55), 32));
  a.add("table_wood_big_inf", table(rgb(135, 90, 50), 32));
  a.add("decor_bed", bed());
  a.add("decor_banco", bench(false));
  a.add("decor_banco2", bench(true));
  a.add("bonfire", bonfire_strip());
  a.add("lamp_post", lamp_post());
  a.add("decor_musgo", scatter_overlay(rgb(70, 120, 50, 220), rgb(90, 140, 60, 200), 7, 18, false));
  // The colours and the count are not used for the cracked slab; only the salt matters.
  a.add("decor_rachado_stone", scatter_overlay(rgb(0, 0, 0), rgb(0, 0, 0), 0, 19, true));
  {
    Img top(32, 32);
    top.rect(0, 18, 32, 14, rgb(120, 80, 45));
    top.rect(0, 18, 32, 3, rgb(160, 115, 70));
    // Posts stand every eight pixels, which divides 32, so the railing runs on evenly across
    // neighbouring tiles. The rail is drawn after them to cover their tops.
    for (int x = 2; x < 32; x += 8) top.rect(x, 10, 3, 12, rgb(110, 72, 40));
    top.rect(0, 10, 32, 3, rgb(150, 105, 60));
    top.outline(OUT);
    a.add("bridge_wood_top", top);
    // The same arguments as "floor_wood", so the bridge deck matches that floor.
    Img inf = planks(rgb(170, 125, 75), true, 21);
    inf.rect(0, 0, 32, 10, rgb(120, 80, 45));
    for (int x = 2; x < 32; x += 8) inf.rect(x, 0, 3, 14, rgb(110, 72, 40));
    inf.rect(0, 0, 32, 3, rgb(150, 105, 60));
    a.add("bridge_wood_inf", inf);
  }
  a.add("staircase_stone_up", stairs(rgb(160, 160, 158), true));
  a.add("staircase_stone_down", stairs(rgb(140, 140, 138), false));
  a.add("staircase_wood_up", stairs(rgb(165, 115, 65), true));
  a.add("staircase_wood_down", stairs(rgb(150, 105, 60), false));
  {
    Img grate(32, 32, rgb(0, 0, 0, 0));
    grate.rect(3, 3, 26, 26, rgb(70, 70, 75));
    grate.rect(5, 5, 22, 22, rgb(15, 18, 15));
    // Five bars, at x 7, 11, 15, 19 and 23, stay within the dark opening, which spans x 5 to 26.
    for (int x = 7; x < 27; x += 4) grate.rect(x, 5, 2, 22, rgb(100, 100, 108));
    grate.outline(OUT);
    a.add("staircase_sewage_down", grate);
  }
  a.add("door_horizontal_closed", door(false, false));
  a.add("door_horizontal_open", door(false, true));
  a.add("door_vertical_closed", door(true, false));
  a.add("door_vertical_open", door(true, true));
  // Ground names of the map that have no fixed picture: the folded names find these.
  a.add("safestone", bricks(16, 16, rgb(150, 155, 150), rgb(95, 95, 90), 18));
  a.add("dirt", ground(rgb(140, 105, 70), rgb(110, 80, 52), rgb(165, 130, 90), 5, 0.6, 0.1));
}

}  // namespace tharvik_data
