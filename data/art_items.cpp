// Item icons (32 x 32), spell icons and effects, projectiles, coins, the window icon and the
// launcher background.
#include "art_sets.h"

namespace tharvik_data {

namespace {

// Near-black brown at full alpha. finish() and the window icon both use it; projectile() uses the
// same RGB at alpha 180 for a softer edge.
const C OUT{20, 16, 14, 255};

// Takes the picture by value and outlines that copy. It has to come after the last shape, because
// anything drawn later would lie over the outline. Spell icons and effects do not go through it.
Img finish(Img i) {
  i.outline(OUT);
  return i;
}

// The radius places the whole bottle: neck and cork are measured up from the top of the ball at 21
// - r. Large (r = 9) puts the cork at y 4 and the neck at y 6 to 12, just meeting the ball; small
// (r = 7) moves both down by two.
Img potion(C liquid, bool large) {
  Img i(32, 32);
  double r = large ? 9 : 7;
  i.ball(16, 21, r, r, liquid);
  i.ellipse(13, 18, 2, 3, rgb(255, 255, 255, 150));
  i.rect(13, 21 - int(r) - 6, 6, 7, rgb(200, 220, 230, 200));
  i.rect(12, 21 - int(r) - 8, 8, 3, rgb(140, 95, 55));
  return finish(i);
}

// Draws a blade from lower left to upper right. The factor 0.7 stands for the cosine of 45
// degrees, so len is about the length along the diagonal: 22 puts the tip near (22.4, 9.6), and
// the dagger's 13 near (16.1, 15.9).
Img sword(C blade, C hilt, double len = 22) {
  Img i(32, 32);
  double x0 = 7, y0 = 25, x1 = x0 + len * 0.7, y1 = y0 - len * 0.7;
  i.line(x0 + 2, y0 - 2, x1, y1, blade, 3);
  i.line(x0 + 3, y0 - 3, x1 - 1, y1 + 1, shade(blade, 1.4), 1);
  // The guard runs from (6, 20) to (12, 26), at right angles to the blade and centred on its start
  // at (9, 23). Drawn after the blade, it hides the blunt end. The hilt does not scale with len.
  i.line(x0 - 1, y0 - 5, x0 + 5, y0 + 1, hilt, 2.5);
  i.line(x0 - 2, y0 + 2, x0 + 1, y0 - 1, shade(hilt, 0.7), 2.5);
  return finish(i);
}

Img shield(C face, C rim) {
  Img i(32, 32);
  i.poly({{6, 6}, {26, 6}, {26, 16}, {16, 28}, {6, 16}}, rim);
  // The face is a smaller copy of the rim polygon laid on top, which leaves two pixels of rim at
  // the top and sides and three at the lower point.
  i.poly({{8, 8}, {24, 8}, {24, 16}, {16, 25}, {8, 16}}, face);
  i.rect(15, 8, 2, 16, shade(face, 0.7));
  return finish(i);
}

Img helm(C m, C accent) {
  Img i(32, 32);
  i.ball(16, 17, 10, 10, m);
  i.rect(6, 17, 20, 9, m);
  // The dark eye slit goes over the dome first and the nose bar after it, so the bar splits the
  // slit in two.
  i.rect(9, 16, 14, 3, rgb(20, 20, 25));
  i.rect(15, 16, 2, 8, shade(m, 0.7));
  i.ball(16, 7, 2.5, 2.5, accent);
  return finish(i);
}

Img chest(C m, C accent) {
  Img i(32, 32);
  // The outline goes round clockwise from the left shoulder: neck, right sleeve down to y 15, body
  // down to y 28, then back up the left side. Points must stay in this order or the edges cross.
  i.poly({{5, 8}, {11, 5}, {21, 5}, {27, 8}, {25, 15}, {23, 15}, {23, 28}, {9, 28}, {9, 15}, {7, 15}}, m);
  i.rect(11, 12, 10, 1, shade(m, 0.7));
  i.rect(11, 18, 10, 1, shade(m, 0.7));
  i.ellipse(16, 9, 2, 2, accent);
  i.rect(9, 24, 14, 2, shade(m, 0.7));
  return finish(i);
}

// The waist block joins two legs that stand two pixels apart (x 8 to 14 and 17 to 23). The right
// leg is slightly darker so the pair reads as two. The linen trousers of the outfit use this shape
// too, with accent as the waistband.
Img legs(C m, C accent) {
  Img i(32, 32);
  i.rect(8, 5, 16, 6, m);
  i.rect(8, 10, 7, 18, m);
  i.rect(17, 10, 7, 18, shade(m, 0.9));
  i.rect(8, 5, 16, 2, accent);
  return finish(i);
}

Img boot(C m, bool left) {
  Img i(32, 32);
  i.rect(11, 6, 9, 17, m);
  i.rect(left ? 5 : 11, 20, 16, 7, m);
  i.rect(11, 6, 9, 2, shade(m, 1.3));
  Img r = finish(i);
  return left ? r : r.flipped();
}

// Both arms come from one drawing, and left returns the flipped copy. Flipping after finish()
// carries the outline and shading along with the shape.
Img bracer(C m, C accent, bool left) {
  Img i(32, 32);
  i.rect(10, 6, 12, 20, m);
  i.rect(10, 10, 12, 2, accent);
  i.rect(10, 20, 12, 2, accent);
  i.ball(16, 28, 5, 3, shade(m, 0.8));
  Img r = finish(i);
  return left ? r.flipped() : r;
}

// A full diamond in c, then two facets over it: the upper right lighter, the lower left darker.
// The other two quarters keep the plain colour. Crystals and the orbcoin differ only by the colour
// passed in.
Img gem(C c) {
  Img i(32, 32);
  i.poly({{16, 4}, {26, 13}, {16, 28}, {6, 13}}, c);
  i.poly({{16, 4}, {26, 13}, {16, 13}}, shade(c, 1.35));
  i.poly({{6, 13}, {16, 13}, {16, 28}}, shade(c, 0.75));
  i.line(12, 10, 15, 7, rgb(255, 255, 255, 200));
  return finish(i);
}

// The four glyph strokes are fixed, so the five runes can be told apart by glyph colour alone.
Img rune(C glyph) {
  Img i(32, 32);
  i.ball(16, 16, 11, 12, rgb(120, 115, 125));
  i.line(12, 9, 12, 23, glyph, 2);
  i.line(12, 9, 20, 14, glyph, 2);
  i.line(20, 14, 12, 18, glyph, 2);
  i.line(16, 18, 21, 23, glyph, 2);
  return finish(i);
}

Img wand(C tip) {
  Img i(32, 32);
  i.line(7, 26, 23, 9, rgb(130, 90, 50), 3);
  // The tip is drawn after the shaft and centred one pixel beyond its end at (23, 9), so it covers
  // the end.
  i.ball(24, 8, 4, 4, tip);
  i.ellipse(23, 7, 1.2, 1.2, rgb(255, 255, 255));
  return finish(i);
}

Img bag() {
  Img i(32, 32);
  i.ball(16, 19, 11, 10, rgb(150, 105, 60));
  i.rect(11, 6, 10, 6, rgb(130, 90, 50));
  i.rect(10, 10, 12, 2, rgb(90, 60, 30));
  i.rect(14, 16, 4, 5, rgb(200, 170, 80));
  return finish(i);
}

Img coins(C c, int n) {
  Img i(32, 32);
  for (int k = 0; k < n; ++k) {
    // Coins fill rows of three from the bottom up, each row four pixels higher, with odd k raised
    // one more. For n = 5 the centres are (10, 22), (16, 21), (22, 22), (10, 17) and (16, 18).
    // Later coins overlap earlier ones, so the order makes the pile.
    double x = 10 + (k % 3) * 6, y = 22 - (k / 3) * 4 - (k % 2);
    i.ellipse(x, y, 6, 3.5, shade(c, 0.7));
    i.ellipse(x, y - 1, 6, 3.5, c);
    i.ellipse(x - 1, y - 2, 2.5, 1, shade(c, 1.3));
  }
  return finish(i);
}

// One coin seen face on, filling its square: the inventory draws it at 20 x 20 beside the purse.
Img coin_face(C c) {
  Img i(32, 32);
  // Rim, face and inset are balls of radius 13, 11 and 8, which must be drawn from large to small
  // or the larger would hide the smaller.
  i.ball(16, 16, 13, 13, shade(c, 0.6));
  i.ball(16, 16, 11, 11, c);
  i.ball(16, 16, 8, 8, shade(c, 0.85));
  i.rect(15, 10, 3, 12, shade(c, 0.6));
  i.ball(11, 10, 3, 2, shade(c, 1.35));
  return finish(i);
}

// Outfit icons: the garment alone, as the outfit window shows it (the worn sheets are separate).
Img wizard_hat(C c, C band) {
  Img i(32, 32);
  i.poly({{16, 3}, {23, 22}, {9, 22}}, c);
  i.poly({{16, 3}, {19, 12}, {16, 22}}, shade(c, 1.3));
  // The brim covers the foot of the cone, and the band comes after the brim because the two
  // overlap around y 20 and 21.
  i.ellipse(16, 24, 13, 4, shade(c, 0.8));
  i.rect(9, 19, 14, 3, band);
  i.ball(17, 11, 1.5, 1.5, band);
  return finish(i);
}

Img tunic(C c, C belt) {
  Img i(32, 32);
  i.poly({{6, 9}, {12, 5}, {20, 5}, {26, 9}, {24, 15}, {22, 14}, {23, 28}, {9, 28}, {10, 14}, {8, 15}}, c);
  // The neck opening is a darker triangle painted over the cloth, not a hole in the picture.
  i.poly({{13, 5}, {16, 10}, {19, 5}}, shade(c, 0.6));
  i.rect(10, 17, 12, 2, belt);
  i.rect(15, 17, 2, 2, rgb(220, 190, 90));
  i.rect(9, 25, 14, 3, shade(c, 0.8));
  return finish(i);
}

Img shoes(C c) {
  Img i(32, 32);
  // The second shoe is the first one moved 13 pixels right. The soles take x 4 to 15 and 17 to 28,
  // leaving one pixel between them.
  for (int dx : {0, 13}) {
    i.rect(5 + dx, 15, 6, 7, c);
    i.ellipse(10 + dx, 22, 6, 3.5, c);
    i.rect(4 + dx, 24, 12, 2, shade(c, 0.55));
    i.rect(5 + dx, 15, 6, 1, shade(c, 1.3));
  }
  return finish(i);
}

Img glove(C c, bool left) {
  Img i(32, 32);
  i.rect(10, 18, 12, 9, shade(c, 0.85));
  i.ball(16, 15, 7, 7, c);
  // Four fingers, each two pixels wide with a one-pixel gap, start at x 10, 13, 16 and 19. The
  // outer two begin at y 7 and the middle two at y 5, which rounds off the hand. All reach down
  // into the palm.
  for (int k = 0; k < 4; ++k) i.rect(10 + 3 * k, 5 + (k == 0 || k == 3 ? 2 : 0), 2, 9, c);
  i.rect(21, 12, 5, 3, c);  // thumb
  i.rect(10, 24, 12, 2, shade(c, 1.25));
  Img r = finish(i);
  return left ? r.flipped() : r;
}

Img book(C cover) {
  Img i(32, 32);
  i.rect(7, 6, 18, 22, cover);
  i.rect(9, 6, 2, 22, shade(cover, 0.6));
  i.rect(24, 8, 2, 19, rgb(240, 230, 200));
  i.ball(17, 16, 4, 4, rgb(240, 200, 80));
  return finish(i);
}

Img food() {
  Img i(32, 32);
  i.ball(14, 19, 10, 7, rgb(200, 140, 70));
  i.ellipse(11, 16, 3, 1, rgb(235, 190, 120));
  i.ball(23, 14, 5, 5, rgb(180, 50, 40));
  i.rect(22, 7, 2, 4, rgb(90, 60, 30));
  return finish(i);
}

Img corpse() {
  Img i(32, 32);
  i.ellipse(16, 22, 12, 6, rgb(80, 30, 30, 200));
  i.ball(14, 20, 9, 5, rgb(130, 110, 95));
  i.ball(23, 18, 4, 4, rgb(200, 195, 180));
  i.rect(21, 17, 1, 1, rgb(20, 20, 20));
  i.rect(24, 17, 1, 1, rgb(20, 20, 20));
  i.line(7, 23, 11, 20, rgb(200, 195, 180), 1.5);
  return finish(i);
}

Img arrow_icon(C head) {
  Img i(32, 32);
  i.line(6, 26, 24, 8, rgb(140, 100, 60), 1.5);
  i.poly({{26, 6}, {20, 8}, {24, 12}}, head);
  i.line(6, 26, 5, 21, rgb(230, 230, 230), 1.5);
  i.line(6, 26, 11, 27, rgb(230, 230, 230), 1.5);
  return finish(i);
}

Img bow_icon() {
  Img i(32, 32);
  for (int k = -12; k <= 12; ++k) {
    // t runs from -1 to 1 down the bow and x follows a parabola: 12 at both tips and 20 in the
    // middle. The 25 overlapping dots make the curve, and the string at x 12 then meets both tips.
    double t = k / 12.0;
    i.ellipse(12 + (1 - t * t) * 8, 16 + k, 1.3, 1.3, rgb(140, 90, 45));
  }
  i.line(12, 4, 12, 28, rgb(230, 230, 220));
  return finish(i);
}

// A short sword: 13 replaces the default blade length while the hilt keeps its full size, and left
// flips the finished picture.
Img dagger(C blade, C hilt, bool left) {
  Img s = sword(blade, hilt, 13);
  return left ? s.flipped() : s;
}

// Spell pictures: a glyph on a round badge for icons, a burst for effects.
Img spell_icon(C a, C b, int kind) {
  Img i(32, 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // 15.5 is the true middle of pixels 0 to 31, so the gradient from b to its dark shade is
      // symmetric. The gradient paints the whole square, corners included, so there is no clear
      // area for an outline to follow.
      double d = std::hypot(x - 15.5, y - 15.5) / 16;
      i.set(x, y, mixc(b, shade(b, 0.35), d));
    }
  // Light top and left edges with dark bottom and right ones make the badge look raised. The later
  // rectangles win the shared corners.
  i.rect(0, 0, 32, 1, rgb(220, 200, 140));
  i.rect(0, 31, 32, 1, rgb(110, 90, 60));
  i.rect(0, 0, 1, 32, rgb(220, 200, 140));
  i.rect(31, 0, 1, 32, rgb(110, 90, 60));
  // The kind numbers mean the same here as in effect(), so an icon and its effect must be given
  // the same one. An unknown kind leaves the bare badge.
  switch (kind) {
    case 0: i.rect(13, 6, 6, 20, a); i.rect(6, 13, 20, 6, a); break;  // heal: a cross
    case 1:                                                             // explosion
      // 0.785 is about a quarter of pi, so eight rays cover the full circle: k = 2 ends near (16,
      // 28). The ball that follows hides the place where they cross.
      for (int k = 0; k < 8; ++k) i.line(16, 16, 16 + std::cos(k * 0.785) * 12, 16 + std::sin(k * 0.785) * 12, a, 2.5);
      i.ball(16, 16, 6, 6, rgb(255, 240, 160));
      break;
    case 2: i.poly({{7, 7}, {25, 7}, {25, 16}, {16, 27}, {7, 16}}, a); break;  // defence: shield
    // Shadow: a head in colour a with two dark squares for eyes.
    case 3: i.ball(16, 18, 8, 9, a); i.rect(11, 15, 3, 3, rgb(20, 0, 20)); i.rect(18, 15, 3, 3, rgb(20, 0, 20)); break;
    case 4:  // fire
      i.poly({{8, 27}, {12, 12}, {16, 18}, {19, 5}, {24, 27}}, a);
      i.poly({{12, 27}, {15, 19}, {19, 15}, {20, 27}}, rgb(255, 230, 120));
      break;
    case 5: i.line(5, 5, 27, 27, a, 5); i.line(5, 5, 27, 27, rgb(255, 255, 230), 2); break;  // ray
    case 6: for (int k = 0; k < 3; ++k) i.line(6, 10 + k * 6, 26 - k * 3, 10 + k * 6, a, 2); break;  // speed
  }
  return i;
}

Img effect(C a, C b, int kind) {
  Img i(64, 64);
  for (int k = 0; k < 40; ++k) {
    // Specks are placed by angle and distance from the centre, so they crowd towards the middle.
    // The second argument of rnd separates angle, distance, size and blend, and kind serves as the
    // salt, giving every kind its own scatter.
    double ang = rnd(k, 1, kind) * 6.283, r = rnd(k, 2, kind) * 28;
    double x = 32 + std::cos(ang) * r, y = 32 + std::sin(ang) * r;
    i.ellipse(x, y, 2 + rnd(k, 3, kind) * 3, 2 + rnd(k, 3, kind) * 3, mixc(a, b, rnd(k, 4, kind)));
  }
  // The main shape goes over the specks. Kind 3 has no case here and would give specks alone;
  // make_items() uses that number just for an icon.
  switch (kind) {
    case 0: i.rect(28, 14, 8, 36, rgb(200, 255, 200, 200)); i.rect(14, 28, 36, 8, rgb(200, 255, 200, 200)); break;
    case 1: i.ball(32, 32, 16, 16, rgb(255, 200, 80, 230)); i.ball(32, 32, 8, 8, rgb(255, 250, 200)); break;
    case 2:
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
          double d = std::hypot(x - 31.5, y - 31.5);
          // Paints a ring about five pixels wide and leaves the specks inside it visible. At y 32,
          // x = 60 is 28.5 from the centre and belongs to it, while x = 61 is 29.5 away and does
          // not.
          if (d > 24 && d < 29) i.put(x, y, rgb(120, 180, 255, 170));
        }
      break;
    case 4: i.poly({{10, 60}, {20, 20}, {32, 38}, {40, 6}, {54, 60}}, rgb(255, 120, 30, 220)); break;
    case 5: i.rect(26, 0, 12, 64, rgb(255, 250, 180, 200)); i.rect(30, 0, 4, 64, rgb(255, 255, 255)); break;
    case 6: for (int k = 0; k < 5; ++k) i.line(6, 12 + k * 10, 58 - k * 5, 12 + k * 10, rgb(220, 255, 220, 200), 2); break;
  }
  return i;
}

// Projectile sheet: 4 frames in time, rows DOWN, LEFT, RIGHT, UP.
Img projectile(C head, C shaft) {
  Img s(128, 128);
  for (int row = 0; row < 4; ++row)
    for (int f = 0; f < 4; ++f) {
      Img fr(32, 32);
      // Unit vector of flight for the row, with y growing downwards: row 0 gives (0, 1), row 1
      // (-1, 0), row 2 (1, 0) and row 3 (0, -1). All the parts below are placed along it from the
      // centre (16, 16).
      double dx = row == 1 ? -1 : (row == 2 ? 1 : 0), dy = row == 0 ? 1 : (row == 3 ? -1 : 0);
      // Odd frames move the tail end 0.6 pixels down, so the cycle alternates between two
      // pictures.
      double wob = (f % 2) * 0.6;
      fr.line(16 - dx * 10, 16 - dy * 10 + wob, 16 + dx * 8, 16 + dy * 8, shaft, 1.6);
      fr.ellipse(16 + dx * 10, 16 + dy * 10, 2.5, 2.5, head);
      // The two feather strokes spread sideways by swapping dx and dy in the offset. Flying right,
      // they run from (5, 13) and (5, 19) to meet on the shaft at (8, 16).
      fr.line(16 - dx * 11 - dy * 3, 16 - dy * 11 - dx * 3, 16 - dx * 8, 16 - dy * 8, rgb(240, 240, 240), 1.2);
      fr.line(16 - dx * 11 + dy * 3, 16 - dy * 11 + dx * 3, 16 - dx * 8, 16 - dy * 8, rgb(240, 240, 240), 1.2);
      // Outlined before it is copied into the sheet, so the outline depends on this frame alone
      // and not on its neighbours.
      fr.outline(rgb(20, 16, 14, 180));
      s.blit(fr, f * 32, row * 32);
    }
  return s;
}

}  // namespace

// Fills the set with every picture of this group. The names are the keys other code looks up, so
// renaming one breaks its lookup. ArtSet::add() throws on an empty picture and silently replaces
// an earlier one of the same name.
void make_items(ArtSet& a) {
  // Shared tints: iron also colours the shield rim, the steel arrow with its flight sheet, and one
  // training wand, so changing it touches more than the armour set.
  C iron{175, 180, 190}, hydra{60, 150, 100}, gold{220, 180, 60};
  a.add("health_potion", potion(rgb(210, 40, 50), false));
  a.add("health_potion_large", potion(rgb(210, 40, 50), true));
  a.add("mana_potion", potion(rgb(50, 90, 220), false));
  a.add("mana_potion_large", potion(rgb(50, 90, 220), true));
  a.add("food", food());
  a.add("magic_book", book(rgb(90, 40, 150)));
  a.add("cristal_defense", gem(rgb(80, 140, 230)));
  a.add("cristal_agility", gem(rgb(80, 220, 120)));
  a.add("cristal_attack", gem(rgb(230, 70, 60)));
  a.add("cristal_hp_lvl1", gem(rgb(240, 120, 160)));
  a.add("cristal_hp_lvl2", gem(rgb(220, 40, 120)));
  a.add("cristal_explosao", gem(rgb(255, 150, 30)));
  a.add("cristal_de_veneno", gem(rgb(130, 200, 40)));
  a.add("bag", bag());
  a.add("gold", coins(rgb(240, 200, 60), 5));
  a.add("coin", coin_face(rgb(240, 200, 60)));
  a.add("outfit_wizard_hat", wizard_hat(rgb(60, 60, 160), rgb(230, 200, 80)));
  a.add("outfit_travel_tunic", tunic(rgb(70, 120, 60), rgb(120, 80, 40)));
  a.add("outfit_linen_pants", legs(rgb(200, 185, 150), rgb(150, 130, 100)));
  a.add("outfit_leather_shoes", shoes(rgb(110, 70, 40)));
  a.add("outfit_glove_l", glove(rgb(120, 80, 45), true));
  a.add("outfit_glove_r", glove(rgb(120, 80, 45), false));
  a.add("orbcoin", gem(rgb(190, 100, 255)));
  a.add("item", bag());
  a.add("dead", corpse());
  a.add("iron_helm", helm(iron, rgb(200, 60, 50)));
  a.add("iron_chest", chest(iron, rgb(200, 60, 50)));
  a.add("iron_legs", legs(iron, rgb(100, 100, 110)));
  a.add("iron_boots_l", boot(iron, true));
  a.add("iron_boots_r", boot(iron, false));
  a.add("iron_arm_l", bracer(iron, rgb(100, 100, 110), true));
  a.add("iron_arm_r", bracer(iron, rgb(100, 100, 110), false));
  a.add("hydra_helm", helm(hydra, gold));
  a.add("hydra_chest", chest(hydra, gold));
  a.add("hydra_legs", legs(hydra, gold));
  a.add("hydra_boots_l", boot(hydra, true));
  a.add("hydra_boots_r", boot(hydra, false));
  a.add("hydra_arm_l", bracer(hydra, gold, true));
  a.add("hydra_arm_r", bracer(hydra, gold, false));
  a.add("wood_shield", shield(rgb(150, 100, 55), iron));
  a.add("wood_sword", sword(rgb(170, 120, 70), rgb(110, 75, 40)));
  a.add("iron_sword", sword(iron, rgb(120, 80, 40)));
  a.add("lava_sword", sword(rgb(255, 110, 30), rgb(60, 30, 30)));
  // The one sword with its own length: 26 puts the tip near (25.2, 6.8), still inside the 32-pixel
  // square.
  a.add("vermillion_blade", sword(rgb(220, 40, 50), gold, 26));
  a.add("iron_dagger_l", dagger(iron, rgb(100, 70, 40), true));
  a.add("iron_dagger_r", dagger(iron, rgb(100, 70, 40), false));
  a.add("scorpion_dagger_l", dagger(rgb(230, 200, 90), rgb(130, 40, 40), true));
  a.add("scorpion_dagger_r", dagger(rgb(230, 200, 90), rgb(130, 40, 40), false));
  a.add("bow", bow_icon());
  a.add("arrow_steel", arrow_icon(iron));
  a.add("arrow_jade", arrow_icon(rgb(80, 200, 130)));
  a.add("rune_alter_class", rune(rgb(255, 200, 60)));
  a.add("rune_status_servare", rune(rgb(80, 200, 255)));
  a.add("rune_vitare_casum", rune(rgb(80, 230, 110)));
  a.add("rune_augmentum_damni", rune(rgb(240, 60, 60)));
  a.add("rune_rebirth", rune(rgb(240, 240, 255)));
  a.add("training_wand_sword", wand(iron));
  a.add("training_wand_dagger", wand(rgb(230, 200, 90)));
  a.add("training_wand_fist", wand(rgb(230, 150, 120)));
  a.add("training_wand_bow", wand(rgb(80, 200, 130)));
  // The last argument picks the shape and must match the icon of the same spell further down.
  a.add("spell_heal", effect(rgb(120, 255, 150, 200), rgb(255, 255, 255, 200), 0));
  a.add("spell_explosion_1", effect(rgb(255, 120, 30, 220), rgb(255, 230, 120, 220), 1));
  a.add("spell_perfect_def", effect(rgb(120, 170, 255, 150), rgb(230, 240, 255, 180), 2));
  a.add("spell_song_of_fire", effect(rgb(255, 80, 20, 200), rgb(255, 200, 60, 200), 4));
  a.add("spell_ray_of_light", effect(rgb(255, 250, 180, 200), rgb(255, 255, 255, 220), 5));
  a.add("spell_acceleration", effect(rgb(150, 255, 150, 150), rgb(230, 255, 230, 180), 6));
  a.add("icon_spell_heal", spell_icon(rgb(110, 240, 130), rgb(30, 110, 60), 0));
  a.add("icon_spell_explosion_1", spell_icon(rgb(255, 130, 40), rgb(120, 40, 20), 1));
  a.add("icon_spell_perfect_def", spell_icon(rgb(130, 180, 255), rgb(30, 50, 120), 2));
  a.add("icon_spell_shadow", spell_icon(rgb(170, 90, 230), rgb(40, 15, 60), 3));
  a.add("icon_spell_song_of_fire", spell_icon(rgb(255, 110, 30), rgb(110, 30, 10), 4));
  a.add("icon_spell_ray_of_light", spell_icon(rgb(255, 240, 150), rgb(120, 100, 40), 5));
  a.add("icon_spell_acceleration", spell_icon(rgb(160, 255, 160), rgb(30, 90, 60), 6));
  // Both sheets are drawn once and passed to add() by value in the loop, so each name stores its
  // own copy. Moving them into the first call would leave nothing for the next names.
  Img steel = projectile(iron, rgb(140, 100, 60));
  Img jade = projectile(rgb(80, 220, 140), rgb(140, 100, 60));
  // Flight sheets for arrows shot as projectiles (the effect asset "arrow_steel" or "arrow_jade").
  for (const char* s : {"idle", "attack", "walk", "sheet"}) {
    a.add(std::string("arrow_steel_") + s, steel);
    a.add(std::string("arrow_jade_") + s, jade);
  }
  {
    Img icon(64, 64);
    icon.ball(32, 32, 30, 30, rgb(40, 60, 110));
    // A gem built like gem(), with a lighter upper right facet, and a sword laid across it. The
    // outline comes last so that it surrounds both.
    icon.poly({{32, 6}, {52, 26}, {32, 58}, {12, 26}}, rgb(90, 200, 130));
    icon.poly({{32, 6}, {52, 26}, {32, 26}}, rgb(150, 240, 170));
    icon.line(16, 50, 48, 14, rgb(220, 225, 235), 4);
    icon.line(14, 44, 22, 52, rgb(150, 100, 50), 4);
    icon.outline(OUT);
    a.add("icon", icon);
  }
  {
    // Launcher background: sky, distant hills, the town's towers and a title band.
    Img bg(800, 800);
    for (int y = 0; y < 800; ++y)
      for (int x = 0; x < 800; ++x) {
        // The sky blends from night blue to orange over the first 520 rows, so y 260 is halfway.
        // The cap keeps the factor at 1 below that.
        C sky = mixc(rgb(25, 30, 70), rgb(210, 120, 80), std::min(1.0, y / 520.0));
        // Stars appear only in the top 300 rows. If rnd spreads evenly over 0 to 1, the threshold
        // gives about 360 of them.
        if (rnd(x, y, 1) < 0.0015 && y < 300) sky = rgb(255, 255, 230);
        bg.set(x, y, sky);
      }
    bg.ball(620, 200, 60, 60, rgb(255, 220, 150));
    // Hills are painted back to front, each layer 70 pixels lower and a little brighter, so nearer
    // ones cover farther ones.
    for (int layer = 0; layer < 3; ++layer) {
      C hill = shade(rgb(40, 70, 60), 0.6 + layer * 0.25);
      for (int x = 0; x < 800; ++x) {
        // The two waves add at most 55 pixels either way, so the ridges stay between y 465 and
        // 715. The fill loop below relies on that to start inside the picture.
        double h = 520 + layer * 70 + std::sin(x * 0.01 + layer * 2) * 40 + std::sin(x * 0.033 + layer) * 15;
        for (int y = int(h); y < 800; ++y) bg.set(x, y, shade(hill, 1.0 - (y - h) / 900.0));
      }
    }
    for (int t = 0; t < 7; ++t) {
      // Heights cycle through 90, 130 and 170. Since the top is 600 - hgt and the wall is hgt + 40
      // tall, every tower ends at y 640 whatever its height.
      int x = 260 + t * 45, hgt = 90 + (t % 3) * 40;
      bg.rect(x, 600 - hgt, 34, hgt + 40, rgb(70, 60, 70));
      // The roof overhangs the 34-pixel wall by four pixels on each side. The .0 literals make the
      // coordinates doubles; a plain int variable in these braces would be a narrowing conversion
      // and fail to compile.
      bg.poly({{x - 4.0, 600.0 - hgt}, {x + 17.0, 560.0 - hgt}, {x + 38.0, 600.0 - hgt}}, rgb(140, 50, 45));
      for (int w = 0; w < 3; ++w) bg.rect(x + 12, 620 - hgt + w * 30, 10, 14, rgb(255, 210, 120));
    }
    // The see-through band darkens the sky behind the title, and the gold line is drawn after it
    // to mark its lower edge.
    bg.rect(0, 0, 800, 110, rgb(10, 10, 20, 160));
    bg.rect(0, 108, 800, 3, rgb(220, 180, 80));
    a.add("login_bg", bg);
  }
}

}  // namespace tharvik_data
