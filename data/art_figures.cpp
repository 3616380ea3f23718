// Players, the gear drawn on them, creatures and NPCs, as animation sheets: square frames,
// columns in time, rows DOWN, LEFT, RIGHT, UP; 4 columns, 6 for attack.
#include <functional>

#include "art_sets.h"

namespace tharvik_data {

namespace {

// Near-black colour passed to outline() for every sheet frame and single picture here. Outlining
// comes after all drawing on that image, so it follows the finished shape.
const C OUT{22, 18, 16, 255};
// The values double as row numbers: sheet() casts its row counter to Dir, and dirs[] in add_entity
// lists its names in this order. Reordering one without the others would mislabel the stills.
enum Dir { DOWN = 0, LEFT = 1, RIGHT = 2, UP = 3 };
// add_entity's actions[] names follow this order, and sheet() gives ATTACK six columns and the
// rest four.
enum Action { IDLE, WALK, ATTACK, CAST };

// Offsets in 32-unit frame units. A default Pose is the figure at rest, which the NPC and class
// pictures use directly. y grows downward, so a negative bob lifts the body.
struct Pose {
  double bob = 0, leg = 0, swing = 0;  // leg: -1..1 stride; swing: 0..1 through the attack
  bool cast = false;
};

// Turns an action and a column number into body offsets. The body and the gear sheets both go
// through this function, which is what keeps a sword in the hand when the two are laid over each
// other.
Pose pose(Action a, int f) {
  Pose p;
  switch (a) {
    case IDLE: p.bob = (f % 4 >= 2) ? 0.6 : 0; break;
    // Columns 0 to 3 give leg 0, 1, 0, -1 and bob 0, -1, 0, -1, so the body is highest at full
    // stride and the cycle joins up when it repeats.
    case WALK: p.leg = (f % 4 == 1) ? 1 : (f % 4 == 3 ? -1 : 0); p.bob = (f % 2) ? -1 : 0; break;
    // Dividing by 5.0 spreads six columns over 0 to 1: column 0 is still at rest, column 2 is 0.4,
    // column 5 is 1. An integer 5 would give 0 for the first five columns.
    case ATTACK: p.swing = f / 5.0; p.leg = f >= 2 && f <= 4 ? 0.5 : 0; break;
    case CAST: p.cast = true; p.bob = (f % 2) ? -0.5 : 0; break;
  }
  return p;
}

// Drawing in a 32-unit frame scaled to the real frame size, with the origin at the frame's corner.
struct Pen {
  // Held by reference, so a Pen must not outlive the image it draws into. The pens here are locals
  // inside one drawing call.
  Img& img;
  double ox, oy, k;
  bool mirror;  // RIGHT is LEFT mirrored
  // Maps a frame x to a pixel x. With S = 64, k is 2, so x = 10 lands at 20, or at 44 when
  // mirrored.
  double X(double x) const { return ox + (mirror ? 32 - x : x) * k; }
  double Y(double y) const { return oy + y * k; }
  void rect(double x, double y, double w, double h, C c) const {
    // A rectangle is placed by its left edge, so mirroring must also take off the width: x = 10, w
    // = 4 covers 10 to 14 and becomes 18 to 22. Using X(x) alone would shift it by its own width.
    double x0 = mirror ? 32 - x - w : x;
    // Sizes are held to at least one pixel so thin details survive small frames. At S = 24 a
    // height of 0.5 is 0.375 pixels and would otherwise round to nothing.
    img.rect(int(std::lround(ox + x0 * k)), int(std::lround(oy + y * k)), std::max(1, int(std::lround(w * k))),
             std::max(1, int(std::lround(h * k))), c);
  }
  void ball(double x, double y, double rx, double ry, C c) const { img.ball(X(x), Y(y), rx * k, ry * k, c); }
  void ellipse(double x, double y, double rx, double ry, C c) const { img.ellipse(X(x), Y(y), rx * k, ry * k, c); }
  void line(double x0, double y0, double x1, double y1, C c, double w = 1) const {
    img.line(X(x0), Y(y0), X(x1), Y(y1), c, w * k);
  }
  // The points come in by value, so they can be converted to pixels in place without changing the
  // caller's list.
  void poly(std::vector<std::pair<double, double>> pts, C c) const {
    for (auto& p : pts) p = {X(p.first), Y(p.second)};
    img.poly(pts, c);
  }
};

// Where the hands are for a direction and pose, in frame units.
struct Hands {
  // The r pair is the main hand and the l pair the off hand; gear() chooses between them with
  // Gear::left.
  double rx, ry, lx, ly;
};
// The one source of hand positions for humanoid(), gear() and the mage servant's staff. Changing a
// number here moves the arm and whatever it holds together.
Hands hands(Dir d, const Pose& p) {
  double b = p.bob;
  // A half sine wave, so the hand goes out and comes back: 0 at the start, about 4.76 units at
  // swing 0.4 and 0.6, and practically 0 again at swing 1.
  double sw = p.swing > 0 ? std::sin(p.swing * 3.14159) * 5 : 0;
  // Casting is tested before the direction, so both hands go up to y = 9 in every view.
  if (p.cast) return {8, 9 + b, 24, 9 + b};
  switch (d) {
    // Facing the viewer, the figure's right hand is on the left of the picture; seen from behind
    // the two sides swap. Only this view and the side views move the hand during an attack.
    case DOWN: return {9, 20 + b + sw * 0.3, 23, 20 + b};
    case UP: return {23, 20 + b, 9, 20 + b};
    default: return {11 - sw, 20 + b - sw * 0.4, 19, 19 + b};  // LEFT; RIGHT is mirrored by the pen
  }
}

// The look of one humanoid. The defaults are a complete figure, used unchanged for player_m1;
// other styles override only the fields that differ.
struct Style {
  C skin{230, 185, 150}, hair{110, 70, 40}, shirt{60, 90, 170}, pants{70, 60, 50}, shoes{60, 40, 30};
  // The value selects the whole head treatment. Hood and helmet take their colour from shirt, not
  // hair, and a hood also moves the eyes to a separate step at the end of humanoid().
  int hair_style = 0;  // 0 short, 1 long, 2 none (bald/skull), 3 hood, 4 helmet
  bool skeleton = false, robe = false, cape = false, horns = false;
  C eye{20, 20, 30}, cape_c{150, 20, 30};
};

// Paints one person from back to front: shadow, cape, legs, torso, arms, head, face, then
// overlays. Later parts cover earlier ones, so the order of the blocks is part of the picture.
// Parts that add b move with the body, while those without it stay on the ground.
void humanoid(Img& img, int ox, int oy, int S, const Style& st, Dir d, const Pose& p) {
  Pen pen{img, double(ox), double(oy), S / 32.0, d == RIGHT};
  double b = p.bob;
  bool side = d == LEFT || d == RIGHT;
  // The shadow ignores bob, which makes the body seem to rise and sink above fixed ground.
  pen.ellipse(16, 30.5, 7, 1.8, rgb(0, 0, 0, 70));
  C skin = st.skin, shirt = st.shirt;
  // Drawn before the legs and torso so that they cover it. The top edge follows the bob while the
  // hem stays at 28. The DOWN view gets two strips at the end instead.
  if (st.cape && d != DOWN) pen.poly({{10, 12 + b}, {22, 12 + b}, {24, 28}, {8, 28}}, st.cape_c);
  // Legs.
  double l = p.leg * 2.5;
  if (st.robe) {
    // The robe replaces the legs and shoes, so the stride does not show. Its hem is fixed at 30
    // and only the waist bobs.
    pen.poly({{10, 17 + b}, {22, 17 + b}, {24, 30}, {8, 30}}, shade(shirt, 0.85));
  } else if (side) {
    // The height 7 - b cancels the bob in the top edge: with b = -1 the leg runs from 21 for 8
    // units, ending at 29 as it does at rest. The two legs slide in opposite directions, the far
    // one darker.
    pen.rect(14 - l, 22 + b, 3.5, 7 - b, shade(st.pants, 0.8));
    pen.rect(15 + l, 22 + b, 3.5, 7 - b, st.pants);
    pen.rect(13 - l, 28, 5, 2, st.shoes);
    pen.rect(14 + l, 28, 5, 2, shade(st.shoes, 1.2));
  } else {
    // From the front or back a stride shows as unequal leg lengths. With b = -1 and l = 2.5 one
    // leg is 5.5 units long and the other 10.5.
    pen.rect(12, 22 + b, 3.5, 7 - b - l, st.pants);
    pen.rect(16.5, 22 + b, 3.5, 7 - b + l, shade(st.pants, 0.9));
    pen.rect(11.5, 28 - l, 4.5, 2, st.shoes);
    // The lowered foot moves only half as far as the raised one. At l = 2.5 the shoe ends at
    // 31.25; the full offset would take it to 32.5, past the frame's lower edge.
    pen.rect(16, 28 + l * 0.5, 4.5, 2, st.shoes);
  }
  // Only the local skin colour changes here. The arms, hands and head drawn below use this bone
  // colour whatever st.skin holds.
  if (st.skeleton) {  // thin legs of bone over whatever was drawn
    skin = rgb(225, 220, 200);
  }
  // Torso.
  double tx = side ? 12.5 : 10.5, tw = side ? 7 : 11;
  pen.rect(tx, 13 + b, tw, 10, shirt);
  pen.rect(tx, 13 + b, tw, 2, shade(shirt, 1.2));
  // A dark strip on the edge away from the face in side views. The pen mirrors it, so it stays at
  // the back for both LEFT and RIGHT.
  pen.rect(tx + tw - 2, 15 + b, 2, 8, shade(shirt, 0.8));
  if (st.skeleton)
    for (int i = 0; i < 3; ++i) pen.rect(tx + 1, 15 + b + i * 2.5, tw - 2, 1, rgb(240, 235, 215));
  if (!st.robe && !st.skeleton) pen.rect(tx, 21 + b, tw, 1.5, shade(st.pants, 0.6));  // belt
  // Arms and hands.
  Hands h = hands(d, p);
  C arm = st.skeleton ? skin : shade(shirt, 0.9);
  // In side views only the main hand is drawn, as the body would hide the other. gear() likewise
  // leaves out off-hand blades and gloves in these views.
  if (side) {
    pen.line(16, 14.5 + b, h.rx, h.ry, arm, 3);
    pen.ball(h.rx, h.ry, 1.8, 1.8, skin);
  } else {
    // Each shoulder is chosen to match the hand from hands(): when not casting, the main hand is
    // near x = 9 facing DOWN and x = 23 facing UP, so the arms do not cross the chest.
    pen.line(d == DOWN ? 10 : 22, 14.5 + b, h.rx, h.ry, arm, 3);
    pen.line(d == DOWN ? 22 : 10, 14.5 + b, h.lx, h.ly, arm, 3);
    pen.ball(h.rx, h.ry, 1.8, 1.8, skin);
    pen.ball(h.lx, h.ly, 1.8, 1.8, skin);
  }
  // Head.
  double hx = side ? 15.5 : 16, hy = 8 + b;
  pen.ball(hx, hy, 5.2, 5.2, skin);
  if (st.hair_style == 3) {  // hood
    pen.poly({{hx - 6.5, hy + 4}, {hx - 6, hy - 3}, {hx, hy - 8}, {hx + 6, hy - 3}, {hx + 6.5, hy + 4}}, shade(shirt, 0.8));
    // The dark opening must be painted after the hood and before the glowing eyes, which are added
    // near the end of the function.
    if (d != UP) pen.ellipse(side ? hx - 2 : hx, hy + 0.5, 3.5, 4, rgb(25, 15, 35));
  } else if (st.hair_style == 0 || st.hair_style == 1) {
    C hair = st.hair;
    pen.ball(hx, hy - 2.5, 5.5, 3.4, hair);
    // Seen from behind, a second ball covers the whole head with hair. In side views the extra
    // ball below sits at +2.5, the back of a head that faces left.
    if (d == UP) pen.ball(hx, hy, 5.3, 4.6, hair);
    if (side) pen.ball(hx + 2.5, hy - 0.5, 3.2, 3.8, hair);
    if (st.hair_style == 1) {
      if (d == UP) pen.rect(hx - 5, hy, 10, 8, hair);
      else if (side) pen.rect(hx + 1, hy - 1, 4.5, 9, hair);
      else { pen.rect(hx - 6, hy - 2, 2.5, 10, hair); pen.rect(hx + 3.5, hy - 2, 2.5, 10, hair); }
    }
  } else if (st.hair_style == 4) {
    pen.ball(hx, hy - 1, 5.8, 5.4, shirt);
    // The eye slit. It goes over the helmet ball, and the small eyes in the face block are then
    // set into it.
    if (d != UP) pen.rect(side ? hx - 5 : hx - 4, hy - 0.5, side ? 4 : 8, 1.6, rgb(20, 15, 15));
  }
  if (st.horns) {
    pen.line(hx - 4, hy - 3, hx - 7, hy - 9, rgb(230, 220, 190), 1.6);
    pen.line(hx + 4, hy - 3, hx + 7, hy - 9, rgb(230, 220, 190), 1.6);
  }
  // Face.
  if (d != UP && st.hair_style != 3) {
    C eye = st.eye;
    if (st.skeleton) {
      if (side) pen.rect(hx - 3.5, hy - 1, 2, 2, eye);
      else { pen.rect(hx - 3, hy - 1, 2, 2, eye); pen.rect(hx + 1, hy - 1, 2, 2, eye); pen.rect(hx - 2, hy + 2.5, 4, 1, eye); }
    } else if (st.hair_style == 4) {
      if (side) pen.rect(hx - 4, hy - 0.5, 1, 1.2, eye);
      else { pen.rect(hx - 2.5, hy - 0.2, 1.2, 1.2, eye); pen.rect(hx + 1.3, hy - 0.2, 1.2, 1.2, eye); }
    } else {
      if (side) pen.rect(hx - 3.5, hy - 0.5, 1.2, 1.5, eye);
      else { pen.rect(hx - 2.5, hy - 0.5, 1.2, 1.5, eye); pen.rect(hx + 1.3, hy - 0.5, 1.2, 1.5, eye); }
    }
  }
  if (st.hair_style == 3 && d != UP) {
    double ex = side ? hx - 2.5 : hx;
    pen.rect(ex - 2, hy, 1.2, 1.2, st.eye);
    pen.rect(ex + 0.8, hy, 1.2, 1.2, st.eye);
  }
  // From the front only the cape's two edges show, over the torso. The comma operator keeps both
  // strips under the single if.
  if (st.cape && d == DOWN) pen.rect(10, 13 + b, 2, 9, st.cape_c), pen.rect(20, 13 + b, 2, 9, st.cape_c);
  // Half-transparent glow between the raised hands, painted last so that it lies over the head.
  if (p.cast) pen.ball(16, 4 + b, 3, 3, rgb(170, 120, 255, 180));
}

// ---- gear drawn over the body, in the same frames ----------------------------------------

enum GearKind { G_SWORD, G_DAGGER, G_BOW, G_SHIELD, G_HELM, G_CHEST, G_LEGS, G_HAT, G_TUNIC, G_PANTS, G_SHOES,
                G_GLOVE, G_ARROWS };

// One worn or held item. The fields are filled by position in the tables below, so a new field
// belongs at the end with a default.
struct Gear {
  GearKind kind;
  C main, accent;
  // Matters only to kinds that are placed by hand position. Quivers, hats and clothing are placed
  // on the body and ignore it.
  bool left = false;  // off hand
  // Blade length in frame units, read for swords only; daggers use a fixed 7.
  double len = 12;
};

// Draws just the item, at the same coordinates humanoid() would use for this direction and pose,
// so the result can be laid over any body of the same frame size. Some kinds return without
// drawing in views where the item is hidden, leaving that frame without it.
void gear(Img& img, int ox, int oy, int S, const Gear& g, Dir d, const Pose& p) {
  Pen pen{img, double(ox), double(oy), S / 32.0, d == RIGHT};
  Hands h = hands(d, p);
  double b = p.bob;
  bool side = d == LEFT || d == RIGHT;
  double hx = g.left ? h.lx : h.rx, hy = g.left ? h.ly : h.ry;
  switch (g.kind) {
    case G_SWORD:
    case G_DAGGER: {
      if (side && g.left) return;  // behind the body
      // Angles are in radians with y pointing down, so negative values point upward. The tests
      // below run in order and the last match wins: seen from behind, or in the off hand facing
      // DOWN, a blade keeps a fixed angle even during an attack.
      double ang = -1.9;  // pointing up and out
      if (p.swing > 0) ang = -2.6 + p.swing * 2.6;
      if (d == DOWN && !g.left) ang = p.swing > 0 ? -2.3 + p.swing * 2.0 : -2.0;
      if (d == DOWN && g.left) ang = -1.2;
      if (d == UP) ang = -1.3;
      double len = g.kind == G_DAGGER ? 7 : g.len;
      // The tip lies len units from the hand along the angle. A 12-unit sword at rest facing DOWN
      // has its hand at (9, 20) and angle -2.0, which puts the tip near (4, 9.1).
      double ex = hx + std::cos(ang) * len, ey = hy + std::sin(ang) * len;
      pen.line(hx, hy, ex, ey, g.main, g.kind == G_DAGGER ? 1.6 : 2.2);
      // A thin bright streak along the blade, starting 15% of the way up so the part next to the
      // hand stays plain.
      pen.line(hx + (ex - hx) * 0.15, hy + (ey - hy) * 0.15, ex, ey, shade(g.main, 1.35), 0.8);
      // Turning the blade's direction by a right angle gives the guard's direction. Half its
      // length is 2.5, so the guard is 5 units long and centred on the hand.
      double px = -std::sin(ang) * 2.5, py = std::cos(ang) * 2.5;
      pen.line(hx - px, hy - py, hx + px, hy + py, g.accent, 1.6);  // guard
      break;
    }
    case G_BOW: {
      double cx = hx, cy = hy - 3;
      // Thirteen dots trace the bow as a parabola: the tips, t = -1 and 1, sit at x offset -1.5
      // and the middle at +1.5, with y running from -7.2 to 7.2.
      for (int i = -6; i <= 6; ++i) {
        double t = i / 6.0;
        pen.ball(cx + (1 - t * t) * 3 - 1.5, cy + i * 1.2, 0.9, 0.9, g.main);
      }
      // The two halves of the string start at the bow's tips, so these offsets must match the
      // curve above. swing pulls the middle back by up to 3 units, reached in the last attack
      // column.
      pen.line(cx - 1.5, cy - 7.2, cx - 1.5 - p.swing * 3, cy, rgb(230, 230, 220), 0.5);
      pen.line(cx - 1.5 - p.swing * 3, cy, cx - 1.5, cy + 7.2, rgb(230, 230, 220), 0.5);
      break;
    }
    case G_SHIELD: {
      if (side) {
        // In side views the shield sits at a fixed place on the body and follows only the bob, not
        // the hand.
        if (d == LEFT || d == RIGHT) pen.ball(19, 18 + b, 3, 5.5, g.main);
        return;
      }
      if (d == UP) return;
      pen.ball(hx, hy - 2, 5, 6, g.main);
      pen.ellipse(hx, hy - 2, 2, 2, g.accent);
      pen.rect(hx - 0.5, hy - 7, 1, 10, shade(g.main, 0.7));
      break;
    }
    case G_HELM:
    case G_HAT: {
      // The same head centre as in humanoid(). If the head moves there, it must move here too or
      // hats will float beside it.
      double cx = side ? 15.5 : 16, cy = 8 + b;
      if (g.kind == G_HAT) {
        pen.rect(cx - 7, cy - 3.5, 14, 2, g.main);
        pen.poly({{cx - 5, cy - 3}, {cx + 1, cy - 14}, {cx + 5, cy - 3}}, g.main);
        pen.rect(cx - 5, cy - 5, 10, 1.5, g.accent);
      } else {
        pen.ball(cx, cy - 2.2, 5.9, 4.2, g.main);
        pen.rect(cx - 6, cy - 1, 12, 1.6, shade(g.main, 0.75));
        // The nose guard: a narrow bar in the middle from the front, near the front edge from the
        // side.
        if (d != UP) pen.rect(side ? cx - 4.5 : cx - 0.6, cy - 1, 1.3, 4, shade(g.main, 0.7));
        pen.ball(cx, cy - 6, 1.5, 1.5, g.accent);
      }
      break;
    }
    case G_CHEST:
    case G_TUNIC: {
      // Half a unit wider on each side than the torso in humanoid(), 10 to 22 against 10.5 to 21.5
      // from the front, so the shirt does not show at the sides.
      double tx = side ? 12 : 10, tw = side ? 8 : 12;
      pen.rect(tx, 12.5 + b, tw, 10, g.main);
      pen.rect(tx, 12.5 + b, tw, 2, shade(g.main, 1.25));
      pen.rect(tx + tw - 2, 14 + b, 2, 8, shade(g.main, 0.75));
      if (g.kind == G_CHEST) {
        pen.rect(tx + 1, 17 + b, tw - 2, 1, shade(g.main, 0.6));
        if (!side) pen.ellipse(16, 15.5 + b, 1.5, 1.5, g.accent);
        // Shoulder plates, only in the front and back views.
        if (!side) { pen.ball(9.5, 13.5 + b, 2.2, 1.8, g.main); pen.ball(22.5, 13.5 + b, 2.2, 1.8, g.main); }
      } else {
        pen.rect(tx, 21 + b, tw, 1.5, g.accent);
      }
      break;
    }
    case G_LEGS:
    case G_PANTS: {
      // The same stride factor as the legs in humanoid(), which keeps the cloth on the leg through
      // the walk.
      double l = p.leg * 2.5;
      if (side) {
        // As with the bare legs, the height cancels the bob: 21.5 + b plus 6.5 - b is always 28,
        // the line where the shoes begin at rest.
        pen.rect(14 - l, 21.5 + b, 3.8, 6.5 - b, shade(g.main, 0.85));
        pen.rect(15 + l, 21.5 + b, 3.8, 6.5 - b, g.main);
      } else {
        pen.rect(11.8, 21.5 + b, 3.9, 6.5 - b - l, g.main);
        pen.rect(16.3, 21.5 + b, 3.9, 6.5 - b + l, shade(g.main, 0.9));
        // This band is the only difference between armoured legs and plain trousers, and it
        // appears only from the front and back.
        if (g.kind == G_LEGS) pen.rect(12, 24 + b, 8, 1, g.accent);
      }
      break;
    }
    case G_SHOES: {
      double l = p.leg * 2.5;
      // These follow the offsets of the shoes in humanoid(), including the halved drop of one foot
      // in the front view, but are slightly larger so they cover them.
      if (side) { pen.rect(13 - l, 27.5, 5.5, 2.5, g.main); pen.rect(14 + l, 27.5, 5.5, 2.5, shade(g.main, 1.2)); }
      else { pen.rect(11.3, 27.5 - l, 5, 2.5, g.main); pen.rect(15.8, 27.5 + l * 0.5, 5, 2.5, g.main); }
      break;
    }
    case G_GLOVE: {
      if (side && g.left) return;
      pen.ball(hx, hy, 2.3, 2.3, g.main);
      break;
    }
    case G_ARROWS: {
      // The quiver is on the back, so nothing is drawn from the front. In the other views accent
      // colours the quiver and main the three shafts that stick out of it.
      if (d == DOWN) return;
      double qx = d == UP ? 18 : 19;
      pen.rect(qx, 11 + b, 3, 10, g.accent);
      for (int i = 0; i < 3; ++i) pen.line(qx + 0.5 + i, 11 + b, qx + 0.5 + i, 8 + b, g.main, 0.8);
      break;
    }
  }
}

// ---- creatures -----------------------------------------------------------------------------

struct Beast {
  C fur, belly, dark;
  // Proportions in 32-unit frame units. The size in pixels comes from the S given to add_entity,
  // so one shape serves at different sizes.
  double body_len, body_h, leg_len, head_r;
  int ears;  // 0 round, 1 pointed, 2 long (rabbit)
  bool tail_bushy;
  C eye{20, 15, 10};
};

// Draws a four-legged animal from its proportions. Unlike humanoid() it takes the action and
// column and works out the pose itself, because hop and lunge differ from a person's movement.
// Side views and front or back views are separate drawings.
void quadruped(Img& img, int ox, int oy, int S, const Beast& be, Dir d, Action a, int f) {
  Pen pen{img, double(ox), double(oy), S / 32.0, d == RIGHT};
  Pose p = pose(a, f);
  double hop = a == WALK ? ((f % 2) ? -1.2 : 0) : 0;
  // Forward thrust of the attack, out and back in a half sine wave: about 3.8 units in columns 2
  // and 3, and practically 0 in the last.
  double lunge = a == ATTACK ? std::sin(p.swing * 3.14159) * 4 : 0;
  double ground = 30;
  pen.ellipse(16, 30.5, be.body_len * 0.55, 1.8, rgb(0, 0, 0, 70));
  if (d == LEFT || d == RIGHT) {
    // The body is set slightly behind the middle to leave room for the head. A resting wolf
    // (length 17, height 8, legs 6) has its centre at x = 16 + 1.7 = 17.7 and y = 30 - 6 - 4 = 20.
    double bx = 16 + be.body_len * 0.1 - lunge * 0.3, by = ground - be.leg_len - be.body_h / 2 + hop;
    double stride = (a == WALK) ? ((f % 4 == 1) ? 2 : (f % 4 == 3 ? -2 : 0)) : 0;
    // Draws one leg from the body to the ground. Its top follows the hop through by, while the
    // foot stays at ground level and shifts by s.
    auto leg = [&](double x, double s, C c) {
      pen.line(x, by + be.body_h * 0.3, x + s, ground - 1, c, 2.6);
      pen.rect(x + s - 1.5, ground - 1.5, 3, 1.5, shade(c, 0.7));
    };
    // The far legs go on before the body and the near legs after it. The signs of stride make
    // diagonally opposite legs move together, as in a trot.
    leg(bx + be.body_len * 0.35, -stride, shade(be.fur, 0.75));
    leg(bx - be.body_len * 0.35, stride, shade(be.fur, 0.75));
    // tail
    double tx = bx + be.body_len * 0.5;
    if (be.tail_bushy) pen.poly({{tx - 1, by - 2}, {tx + 6, by - 4 + hop}, {tx + 5, by + 1}}, be.fur);
    else pen.ball(tx, by - 1, 2, 2, be.belly);
    pen.ball(bx, by, be.body_len / 2, be.body_h / 2, be.fur);
    pen.ellipse(bx, by + be.body_h * 0.25, be.body_len * 0.35, be.body_h * 0.18, be.belly);
    leg(bx + be.body_len * 0.3, stride, be.fur);
    leg(bx - be.body_len * 0.3, -stride, be.fur);
    // head
    double hx = bx - be.body_len * 0.5 - be.head_r * 0.4 - lunge, hy = by - be.body_h * 0.45;
    // Ears are drawn before the head so that the head ball hides where they join.
    if (be.ears == 2) {
      pen.ball(hx + 1, hy - be.head_r - 3, 1.3, 4, be.fur);
      pen.ball(hx + 2.5, hy - be.head_r - 2.5, 1.3, 4, shade(be.fur, 0.85));
    } else if (be.ears == 1) {
      pen.poly({{hx - 1, hy - be.head_r + 1}, {hx + 1, hy - be.head_r - 3.5}, {hx + 3, hy - be.head_r + 1}}, shade(be.fur, 0.85));
    } else {
      pen.ball(hx + 1.5, hy - be.head_r + 0.5, 1.6, 1.6, be.fur);
    }
    pen.ball(hx, hy, be.head_r, be.head_r * 0.9, be.fur);
    pen.ball(hx - be.head_r * 0.9, hy + be.head_r * 0.3, be.head_r * 0.6, be.head_r * 0.45, be.belly);  // snout
    pen.rect(hx - be.head_r * 1.45, hy + be.head_r * 0.05, 1.3, 1.3, rgb(20, 15, 15));             // nose
    pen.rect(hx - be.head_r * 0.3, hy - be.head_r * 0.35, 1.3, 1.3, be.eye);
    // Teeth show only in attack columns 2 and 3, swing 0.4 and 0.6. Column 4 is exactly 0.8 and
    // the strict comparison leaves it out.
    if (a == ATTACK && p.swing > 0.3 && p.swing < 0.8)
      pen.line(hx - be.head_r * 1.3, hy + be.head_r * 0.6, hx - be.head_r * 0.4, hy + be.head_r * 0.6, rgb(250, 250, 250), 0.8);
  } else {
    bool front = d == DOWN;
    // Facing DOWN, the lunge becomes a small downward shift toward the viewer. Facing UP, the
    // attack does not move the body.
    double by = ground - be.leg_len - be.body_h / 2 + hop + (front ? lunge * 0.3 : 0);
    // The width of the body seen end on, taken from its height but never more than 80% of its
    // length. A wolf gets min(8.8, 13.6) = 8.8, a rabbit min(7.7, 8) = 7.7.
    double w = std::min(be.body_h * 1.1, be.body_len * 0.8);
    double step = (a == WALK) ? ((f % 4 == 1) ? 1.2 : (f % 4 == 3 ? -1.2 : 0)) : 0;
    pen.rect(16 - w * 0.35 - 1.3, by, 2.6, ground - by - step, shade(be.fur, 0.8));
    pen.rect(16 + w * 0.35 - 1.3, by, 2.6, ground - by + step, shade(be.fur, 0.8));
    // A bushy tail is drawn before the body, which hides its root. The round tail two lines down
    // comes after the body, since it sits on top of it.
    if (!front && be.tail_bushy) pen.poly({{15, by}, {16, by - 7}, {18, by}}, be.fur);
    pen.ball(16, by, w / 2, be.body_h / 2, be.fur);
    if (!front && !be.tail_bushy) pen.ball(16, by - 1, 2, 2, be.belly);
    if (front) {
      double hy = by - be.body_h * 0.35;
      double hr = be.head_r;
      if (be.ears == 2) {
        pen.ball(16 - 2, hy - hr - 3, 1.3, 4, be.fur);
        pen.ball(16 + 2, hy - hr - 3, 1.3, 4, be.fur);
      } else if (be.ears == 1) {
        pen.poly({{16 - hr, hy - hr * 0.3}, {16 - hr * 0.7, hy - hr - 3}, {16 - hr * 0.1, hy - hr * 0.6}}, shade(be.fur, 0.85));
        pen.poly({{16 + hr, hy - hr * 0.3}, {16 + hr * 0.7, hy - hr - 3}, {16 + hr * 0.1, hy - hr * 0.6}}, shade(be.fur, 0.85));
      } else {
        pen.ball(16 - hr * 0.8, hy - hr * 0.8, 1.7, 1.7, be.fur);
        pen.ball(16 + hr * 0.8, hy - hr * 0.8, 1.7, 1.7, be.fur);
      }
      pen.ball(16, hy, hr, hr * 0.9, be.fur);
      pen.ball(16, hy + hr * 0.45, hr * 0.55, hr * 0.4, be.belly);
      pen.rect(15.3, hy + hr * 0.25, 1.4, 1.2, rgb(20, 15, 15));
      pen.rect(16 - hr * 0.5, hy - hr * 0.25, 1.3, 1.3, be.eye);
      pen.rect(16 + hr * 0.5 - 1.3, hy - hr * 0.25, 1.3, 1.3, be.eye);
    } else {
      // From behind there is no face: only a smaller, darker head, with long or pointed ears drawn
      // over it.
      double hy = by - be.body_h * 0.45;
      pen.ball(16, hy, be.head_r * 0.9, be.head_r * 0.8, shade(be.fur, 0.9));
      if (be.ears == 2) { pen.ball(14, hy - be.head_r - 2, 1.3, 4, be.fur); pen.ball(18, hy - be.head_r - 2, 1.3, 4, be.fur); }
      if (be.ears == 1) {
        pen.poly({{13, hy - 1}, {13.5, hy - be.head_r - 2.5}, {15.5, hy - 2}}, shade(be.fur, 0.8));
        pen.poly({{19, hy - 1}, {18.5, hy - be.head_r - 2.5}, {16.5, hy - 2}}, shade(be.fur, 0.8));
      }
    }
  }
}

// A coiled snake with a raised neck and hood. It needs no Pose, since sway and strike are worked
// out from the column.
void snake(Img& img, int ox, int oy, int S, Dir d, Action a, int f) {
  Pen pen{img, double(ox), double(oy), S / 32.0, d == RIGHT};
  C body{190, 160, 60}, belly{235, 215, 140}, dark{120, 90, 30};
  // 1.57 is about a quarter turn, so columns 0 to 3 sway by 0, 1.5, 0 and -1.5 and the loop
  // closes. The strike is a half sine wave over the six attack columns.
  double sway = std::sin(f * 1.57) * 1.5, strike = a == ATTACK ? std::sin(f / 5.0 * 3.14159) * 5 : 0;
  pen.ellipse(16, 29.5, 11, 2, rgb(0, 0, 0, 70));
  pen.ball(16 + sway, 26, 10, 4, body);
  // The upper coil takes sway with the opposite sign, so the two coils slide against each other.
  pen.ball(14 - sway, 24, 7, 3.2, shade(body, 1.1));
  for (int i = 0; i < 5; ++i) pen.rect(9 + i * 3.5 + sway, 25, 1.5, 2, dark);
  // The neck position that the hood, head, eyes and tongue all build on. A strike moves it forward
  // in side views and, at 40% strength, downward in the DOWN view.
  double nx = d == UP ? 16 : (d == DOWN ? 16 : 12 - strike), ny = 12 - (d == DOWN ? strike * 0.4 : 0);
  pen.line(15, 23, nx, ny + 4, body, 4);
  // hood
  pen.ball(nx, ny + 2, d == LEFT || d == RIGHT ? 3.5 : 5.5, 5, shade(body, 0.9));
  if (d != UP) pen.ball(nx, ny + 3, d == LEFT || d == RIGHT ? 1.8 : 3, 3.5, belly);
  pen.ball(d == LEFT || d == RIGHT ? nx - 1.5 : nx, ny - 2, 3, 2.5, body);
  if (d != UP) {
    if (d == DOWN) { pen.rect(nx - 2, ny - 2.5, 1.2, 1.2, rgb(200, 20, 20)); pen.rect(nx + 0.8, ny - 2.5, 1.2, 1.2, rgb(200, 20, 20)); }
    else pen.rect(nx - 3, ny - 2.5, 1.2, 1.2, rgb(200, 20, 20));
    if (a == ATTACK) pen.line(nx - (d == DOWN ? 0 : 4), ny - 0.5, nx - (d == DOWN ? 0 : 6), ny + 0.5, rgb(230, 40, 60), 0.7);
  }
}

// An ant of three body balls and six legs. Legs go on first, so the body covers the points where
// they meet.
void ant(Img& img, int ox, int oy, int S, Dir d, Action a, int f) {
  Pen pen{img, double(ox), double(oy), S / 32.0, d == RIGHT};
  C shell{150, 60, 30}, dark{90, 35, 20};
  double step = a == WALK ? ((f % 2) ? 1.5 : -1.5) : 0;
  double bite = a == ATTACK ? std::sin(f / 5.0 * 3.14159) * 2 : 0;
  pen.ellipse(16, 29, 12, 2, rgb(0, 0, 0, 70));
  if (d == LEFT || d == RIGHT) {
    // The middle leg of each row moves opposite to its neighbours, and the second row mirrors the
    // first, so the legs alternate in groups of three.
    for (int i = 0; i < 3; ++i) {
      double x = 12 + i * 4;
      pen.line(x, 22, x - 3 + (i % 2 ? step : -step), 29, dark, 1.2);
      pen.line(x, 22, x + 3 + (i % 2 ? -step : step), 29, shade(dark, 0.8), 1.2);
    }
    pen.ball(23, 20, 6, 5, shell);
    pen.ball(15, 21, 3.5, 3, shell);
    pen.ball(8 - bite, 18, 4.5, 4, shell);
    pen.line(6 - bite, 15, 3 - bite, 10, dark, 0.9);
    pen.line(4.5 - bite, 21, 1 - bite * 2, 22, dark, 1.3);
    pen.rect(6 - bite, 16.5, 1.5, 1.5, rgb(250, 220, 80));
  } else {
    bool front = d == DOWN;
    for (int i = 0; i < 3; ++i) {
      double y = 18 + i * 3.5;
      pen.line(16, y, 6, y + 3 + (i % 2 ? step : -step), dark, 1.2);
      pen.line(16, y, 26, y + 3 + (i % 2 ? -step : step), dark, 1.2);
    }
    pen.ball(16, front ? 25 : 16, 6, 5.5, shell);
    pen.ball(16, 20, 3.5, 3, shell);
    pen.ball(16, front ? 14 : 25, 5, 4.5, shell);
    if (front) {
      pen.rect(13, 12.5, 1.5, 1.5, rgb(250, 220, 80));
      pen.rect(17.5, 12.5, 1.5, 1.5, rgb(250, 220, 80));
      pen.line(13, 10, 10, 5, dark, 0.9);
      pen.line(19, 10, 22, 5, dark, 0.9);
      pen.line(14 - bite, 18, 12 - bite, 20, dark, 1.2);
      pen.line(18 + bite, 18, 20 + bite, 20, dark, 1.2);
    }
  }
}

// A scorpion whose sting value drives tail and claws together: 0 outside attacks, rising to about
// 0.95 in the middle of one and falling back.
void scorpion(Img& img, int ox, int oy, int S, Dir d, Action a, int f) {
  Pen pen{img, double(ox), double(oy), S / 32.0, d == RIGHT};
  C shell{120, 40, 40}, light{170, 70, 55}, dark{70, 20, 25};
  double step = a == WALK ? ((f % 2) ? 1 : -1) : 0;
  double sting = a == ATTACK ? std::sin(f / 5.0 * 3.14159) : 0;
  pen.ellipse(16, 28, 13, 2.5, rgb(0, 0, 0, 80));
  bool side = d == LEFT || d == RIGHT;
  if (side) {
    for (int i = 0; i < 4; ++i) pen.line(13 + i * 3, 22, 11 + i * 3 + (i % 2 ? step : -step), 28, dark, 1);
    pen.ball(17, 21, 8, 4, shell);
    pen.ball(16, 19.5, 6, 2, light);
    // tail arching over the back
    double tx = 24, ty = 20;
    // The tail is a chain in which each ball starts from the end of the one before. The angle
    // turns by another -0.45 each time, from -0.3 to -2.55 at rest, so the tail first rises and
    // then bends forward over the back. sting adds to every angle, so the whole tail curls
    // further.
    for (int i = 0; i < 6; ++i) {
      double ang = -0.3 - i * 0.45 - sting * 0.5;
      double nx = tx + std::cos(ang) * 3.2, ny = ty + std::sin(ang) * 3.2;
      pen.ball(nx, ny, 2.2, 2.2, i % 2 ? shell : light);
      // The end point is carried to the next ball. After the loop it is the tail's tip, and the
      // stinger below is built on it.
      tx = nx, ty = ny;
    }
    pen.poly({{tx, ty}, {tx - 4 - sting * 3, ty + 2 + sting * 3}, {tx - 1, ty + 2.5}}, rgb(240, 220, 120));
    // claws
    pen.line(10, 21, 6 - sting, 19, shell, 2);
    pen.ball(4.5 - sting, 18.5, 2.5, 2, light);
  } else {
    for (int i = 0; i < 4; ++i) {
      pen.line(16, 18 + i * 2, 5, 20 + i * 2.5 + (i % 2 ? step : -step), dark, 1);
      pen.line(16, 18 + i * 2, 27, 20 + i * 2.5 + (i % 2 ? -step : step), dark, 1);
    }
    pen.ball(16, 20, 7, 6, shell);
    pen.ball(15, 18, 4, 3, light);
    bool front = d == DOWN;
    double cy = front ? 26 : 13;
    pen.line(12, front ? 23 : 17, 7, cy + (front ? 2 : -2) - sting * 2, shell, 2);
    pen.line(20, front ? 23 : 17, 25, cy + (front ? 2 : -2) - sting * 2, shell, 2);
    pen.ball(6.5, cy + (front ? 3 : -3) - sting * 2, 2.6, 2.2, light);
    pen.ball(25.5, cy + (front ? 3 : -3) - sting * 2, 2.6, 2.2, light);
    double ty = front ? 15 : 24;
    for (int i = 0; i < 4; ++i) pen.ball(16, ty - i * 3 * (front ? 1 : -1) * 0.6 - i * 2, 2, 2, i % 2 ? shell : light);
    pen.poly({{15, 6 - sting * 2}, {16, 2 - sting * 3}, {17, 6 - sting * 2}}, rgb(240, 220, 120));
    if (front) { pen.rect(13.5, 21, 1.2, 1.2, rgb(255, 230, 80)); pen.rect(17.3, 21, 1.2, 1.2, rgb(255, 230, 80)); }
  }
}

// A hydra with one body and three swaying necks. The body stays still; movement is in the heads,
// and in the tail when it is visible.
void hydra(Img& img, int ox, int oy, int S, Dir d, Action a, int f) {
  Pen pen{img, double(ox), double(oy), S / 32.0, d == RIGHT};
  C scale{50, 120, 80}, belly{170, 200, 120}, dark{25, 70, 45};
  double sway = std::sin(f * 1.57) * 1.2, strike = a == ATTACK ? std::sin(f / 5.0 * 3.14159) * 3 : 0;
  pen.ellipse(16, 29, 13, 2.5, rgb(0, 0, 0, 80));
  bool side = d == LEFT || d == RIGHT;
  pen.ball(16, 23, 11, 6.5, scale);
  pen.ellipse(16, 25, 8, 3, belly);
  pen.rect(8, 27, 3, 3, dark);
  pen.rect(21, 27, 3, 3, dark);
  if (d != DOWN) pen.poly({{24, 24}, {31, 27 + sway}, {25, 27}}, scale);
  for (int i = 0; i < 3; ++i) {
    double base_x = side ? 12 + i * 2 : 10 + i * 6;
    // i == 1 counts as 1 or 0, so only the middle head strikes. From the front the heads stand at
    // x = 4, 16 and 28; from the side they are 4 units apart and overlap.
    double hx = side ? 5 + i * 4 - strike * (i == 1) : 6 + i * 10 + (i - 1) * 2;
    // The middle head rests at y = 4 and the outer two at 8. Opposite sway signs make the middle
    // one rise as the others sink.
    double hy = 6 + (i == 1 ? -2 : 2) + (i % 2 ? sway : -sway) + (d == DOWN ? strike * (i == 1) : 0);
    pen.line(base_x, 19, hx, hy + 2, scale, 3);
    pen.line(base_x + 0.6, 19, hx + 0.6, hy + 2, shade(scale, 1.2), 1);
    pen.ball(hx, hy, 3, 2.5, scale);
    if (d != UP) {
      if (side) pen.ball(hx - 2, hy + 0.5, 1.8, 1.3, belly);
      pen.rect(hx - (side ? 1.5 : 1.5), hy - 1, 1, 1, rgb(255, 220, 40));
      if (!side) pen.rect(hx + 0.5, hy - 1, 1, 1, rgb(255, 220, 40));
    }
    pen.poly({{hx - 1, hy - 2}, {hx, hy - 5}, {hx + 1, hy - 2}}, dark);
  }
}

// ---- sheets ---------------------------------------------------------------------------------

using FrameFn = std::function<void(Img&, int, int, int, Dir, Action, int)>;

// Builds a whole animation sheet by calling fn once for each cell. An attack sheet at S = 40 is
// 240 x 160 pixels; the other actions give 160 x 160.
Img sheet(int S, Action a, const FrameFn& fn, bool outline = true) {
  int cols = a == ATTACK ? 6 : 4;
  Img img(S * cols, S * 4);
  for (int row = 0; row < 4; ++row)
    for (int c = 0; c < cols; ++c) {
      // Drawing into a separate image keeps a long sword or tail from spilling into the
      // neighbouring cell, and lets the outline follow one frame at a time.
      Img frame(S, S);
      fn(frame, 0, 0, S, Dir(row), a, c);
      if (outline) frame.outline(OUT);
      img.blit(frame, c * S, row * S);
    }
  return img;
}

// Returns a purple-tinted copy for the shadow version of a creature and leaves the source as it
// was.
Img shadowed(const Img& src) {
  Img r = src;
  for (auto& c : r.px) {
    // Fully transparent pixels stay untouched, which preserves the silhouette.
    if (!c.a) continue;
    // Brightness with weights 3, 6 and 1 out of 10. White gives 255, which becomes about (155, 48,
    // 223), while black becomes (40, 10, 70), so shading is still visible. Opacity is capped at
    // 215, and pixels already fainter keep their own.
    int l = (c.r * 3 + c.g * 6 + c.b) / 10;
    c = C{clamp8(40 + l * 0.45), clamp8(10 + l * 0.15), clamp8(70 + l * 0.6), std::min(c.a, 215)};
  }
  return r;
}

// Registers everything for one figure: the walk sheet under the bare name, one sheet for each
// action, then either shadow versions (creatures) or four stills (others). Creatures must pass
// shadow_size, because the default 0 x 0 is no usable size for their scaled pictures.
void add_entity(ArtSet& a, const std::string& name, int S, const FrameFn& fn, bool creature,
                std::pair<int, int> shadow_size = {0, 0}) {
  const char* actions[] = {"idle", "walk", "attack", "cast"};
  Img walk = sheet(S, WALK, fn);
  a.add(name, walk);
  // The walk sheet is reused rather than drawn twice. The conditional turns the name index into an
  // Action.
  for (int i = 0; i < 4; ++i) a.add(name + "_" + actions[i], i == 1 ? walk : sheet(S, Action(i == 0 ? IDLE : i == 2 ? ATTACK : CAST), fn));
  const char* dirs[] = {"down", "left", "right", "up"};
  if (creature) {
    a.add(name + "_shadow", shadowed(walk));
    // Reads back the sheets added by the loop above, so it has to run after it.
    for (int i = 0; i < 4; ++i) a.add(name + "_shadow_" + actions[i], shadowed(a.get(name + "_" + actions[i])));
    for (int r = 0; r < 4; ++r)
      a.add(name + "_shadow_" + dirs[r], shadowed(walk.crop(0, r * S, S, S)).scaled(shadow_size.first, shadow_size.second));
  } else {
    // Four-way stills, 32 x 48: the frame on a taller canvas.
    for (int r = 0; r < 4; ++r) {
      Img still(32, 48);
      // The 32 x 32 figure goes at y = 16, so the feet touch the bottom edge and 16 empty rows
      // remain above.
      still.blit(walk.crop(0, r * S, S, S).scaled(32, 32), 0, 16);
      a.add(name + "_" + dirs[r], still);
    }
  }
}

// The style is captured by value, so the returned function keeps its own copy after the caller's
// variable is gone.
FrameFn person(Style st) {
  return [st](Img& img, int ox, int oy, int S, Dir d, Action a, int f) { humanoid(img, ox, oy, S, st, d, pose(a, f)); };
}

// Makes the four action sheets for one item. They use the players' frame size of 32 and the same
// pose() call as person(), so each cell lines up with the body's cell. with_sheet_key also stores
// the walk sheet under a "_sheet" name.
void add_gear_sheets(ArtSet& a, const std::string& art, const Gear& g, bool with_sheet_key) {
  FrameFn fn = [g](Img& img, int ox, int oy, int S, Dir d, Action ac, int f) { gear(img, ox, oy, S, g, d, pose(ac, f)); };
  Img walk = sheet(32, WALK, fn);
  a.add(art + "_walk", walk);
  a.add(art + "_idle", sheet(32, IDLE, fn));
  a.add(art + "_attack", sheet(32, ATTACK, fn));
  a.add(art + "_cast", sheet(32, CAST, fn));
  if (with_sheet_key) a.add(art + "_sheet", walk);
}

// A single 32 x 32 portrait-like picture of an NPC with a prop beside it.
Img npc(const Style& st, const std::function<void(Img&)>& prop) {
  Img img(32, 32);
  humanoid(img, 0, 0, 32, st, DOWN, Pose{});
  prop(img);
  img.outline(OUT);
  return img;
}

}  // namespace

// Fills the art set with every figure in turn. The strings are the keys the pictures are stored
// under, so changing one changes where it is found.
void make_figures(ArtSet& a) {
  // Player skins.
  Style m1;
  Style m2;
  m2.skin = rgb(160, 110, 75);
  m2.hair = rgb(30, 25, 25);
  m2.shirt = rgb(60, 130, 70);
  m2.pants = rgb(90, 75, 55);
  Style f1;
  f1.hair = rgb(235, 200, 90);
  f1.hair_style = 1;
  f1.shirt = rgb(180, 50, 60);
  f1.pants = rgb(120, 40, 50);
  Style f2;
  f2.skin = rgb(210, 160, 120);
  f2.hair = rgb(150, 60, 30);
  f2.hair_style = 1;
  f2.shirt = rgb(120, 70, 160);
  f2.pants = rgb(70, 50, 90);
  add_entity(a, "player_m1", 32, person(m1), false);
  add_entity(a, "player_m2", 32, person(m2), false);
  add_entity(a, "player_f1", 32, person(f1), false);
  add_entity(a, "player_f2", 32, person(f2), false);

  // Gear worn on the body (names are the items' sprite_name).
  C iron{175, 180, 190}, gold{220, 180, 60}, wood{150, 100, 55}, hydra_c{60, 150, 100};
  // The initialisers run kind, main colour, accent, off hand, length. This is the only item that
  // also gets the "_sheet" key.
  add_gear_sheets(a, "iron_sword", {G_SWORD, iron, rgb(120, 80, 40)}, true);
  add_gear_sheets(a, "wood_sword", {G_SWORD, wood, shade(wood, 0.7)}, false);
  add_gear_sheets(a, "lava_sword", {G_SWORD, rgb(255, 110, 30), rgb(60, 30, 30), false, 13}, false);
  add_gear_sheets(a, "gear_vermillion_blade", {G_SWORD, rgb(220, 40, 50), gold, false, 14}, false);
  add_gear_sheets(a, "bow", {G_BOW, rgb(140, 90, 45), rgb(0, 0, 0)}, false);
  add_gear_sheets(a, "iron_dagger_r", {G_DAGGER, iron, rgb(100, 70, 40)}, false);
  add_gear_sheets(a, "iron_dagger_l", {G_DAGGER, iron, rgb(100, 70, 40), true}, false);
  add_gear_sheets(a, "gear_scorpion_dagger_r", {G_DAGGER, rgb(230, 200, 90), rgb(130, 40, 40)}, false);
  add_gear_sheets(a, "gear_scorpion_dagger_l", {G_DAGGER, rgb(230, 200, 90), rgb(130, 40, 40), true}, false);
  add_gear_sheets(a, "gear_wood_shield", {G_SHIELD, wood, iron, true}, false);
  add_gear_sheets(a, "gear_arrow_steel", {G_ARROWS, iron, rgb(110, 70, 40), true}, false);
  add_gear_sheets(a, "gear_arrow_jade", {G_ARROWS, rgb(80, 200, 130), rgb(110, 70, 40), true}, false);
  add_gear_sheets(a, "gear_iron_helm", {G_HELM, iron, rgb(200, 60, 50)}, false);
  add_gear_sheets(a, "gear_iron_chest", {G_CHEST, iron, rgb(200, 60, 50)}, false);
  add_gear_sheets(a, "gear_iron_legs", {G_LEGS, shade(iron, 0.9), rgb(90, 90, 100)}, false);
  add_gear_sheets(a, "gear_hydra_helm", {G_HELM, hydra_c, gold}, false);
  add_gear_sheets(a, "gear_hydra_chest", {G_CHEST, hydra_c, gold}, false);
  add_gear_sheets(a, "gear_hydra_legs", {G_LEGS, shade(hydra_c, 0.9), gold}, false);
  // Boots and bracers are not drawn on the body; their art is the still icon.
  add_gear_sheets(a, "outfit_wizard_hat", {G_HAT, rgb(60, 60, 160), rgb(230, 200, 80)}, false);
  add_gear_sheets(a, "outfit_travel_tunic", {G_TUNIC, rgb(70, 120, 60), rgb(120, 80, 40)}, false);
  add_gear_sheets(a, "outfit_linen_pants", {G_PANTS, rgb(200, 185, 150), rgb(0, 0, 0)}, false);
  add_gear_sheets(a, "outfit_leather_shoes", {G_SHOES, rgb(110, 70, 40), rgb(0, 0, 0)}, false);
  add_gear_sheets(a, "outfit_glove_l", {G_GLOVE, rgb(120, 80, 45), rgb(0, 0, 0), true}, false);
  add_gear_sheets(a, "outfit_glove_r", {G_GLOVE, rgb(120, 80, 45), rgb(0, 0, 0)}, false);

  // Creatures.
  Beast wolf{rgb(120, 115, 110), rgb(190, 185, 175), rgb(70, 65, 60), 17, 8, 6, 4.5, 1, true, rgb(230, 200, 60)};
  // Same proportions as the plain wolf; only the colours differ, and the larger size comes from
  // the add_entity call below. The ice bear is made the same way.
  Beast wolf_ice{rgb(200, 220, 240), rgb(245, 250, 255), rgb(140, 170, 200), 17, 8, 6, 4.5, 1, true, rgb(60, 160, 255)};
  Beast bear{rgb(110, 70, 40), rgb(150, 105, 70), rgb(70, 45, 25), 20, 12, 5, 5.5, 0, false};
  Beast bear_ice{rgb(235, 235, 228), rgb(250, 250, 245), rgb(190, 190, 185), 20, 12, 5, 5.5, 0, false};
  Beast rabbit{rgb(200, 170, 130), rgb(245, 235, 220), rgb(150, 120, 90), 10, 7, 3, 3.5, 2, false, rgb(40, 20, 20)};
  // Wraps a Beast as a frame function. The inner lambda holds its own copy, so the local animals
  // above need not stay alive.
  auto beast = [](Beast b) {
    return [b](Img& img, int ox, int oy, int S, Dir d, Action ac, int f) { quadruped(img, ox, oy, S, b, d, ac, f); };
  };
  // The number is the frame size in pixels and the last pair the size of the shadow pictures. At
  // 24 the rabbit's walk sheet is 96 x 96 and its attack sheet 144 x 96.
  add_entity(a, "rabbit", 24, beast(rabbit), true, {24, 24});
  add_entity(a, "wolf", 40, beast(wolf), true, {32, 48});
  add_entity(a, "wolf_ice", 44, beast(wolf_ice), true, {32, 48});
  add_entity(a, "bear", 52, beast(bear), true, {48, 64});
  add_entity(a, "bear_ice", 56, beast(bear_ice), true, {48, 64});
  Style skel;
  skel.skin = rgb(225, 220, 200);
  skel.shirt = rgb(200, 195, 175);
  skel.pants = rgb(190, 185, 165);
  skel.shoes = rgb(170, 165, 150);
  skel.hair_style = 2;
  skel.skeleton = true;
  skel.eye = rgb(30, 10, 10);
  // The sword is part of the skeleton's own frames, not a separate sheet. Body and blade get the
  // same direction and pose, and the blade is drawn second so it lies over the hand.
  add_entity(a, "skeleton", 36, [skel](Img& img, int ox, int oy, int S, Dir d, Action ac, int f) {
    humanoid(img, ox, oy, S, skel, d, pose(ac, f));
    gear(img, ox, oy, S, {G_SWORD, rgb(140, 135, 120), rgb(90, 70, 50)}, d, pose(ac, f));
  }, true, {48, 48});
  Style mage;
  mage.shirt = rgb(90, 40, 130);
  mage.hair_style = 3;
  mage.robe = true;
  mage.eye = rgb(255, 200, 60);
  add_entity(a, "mage_servant", 36, [mage](Img& img, int ox, int oy, int S, Dir d, Action ac, int f) {
    Pose p = pose(ac, f);
    humanoid(img, ox, oy, S, mage, d, p);
    // This pen must be set up as in humanoid(), mirroring included, or the staff would miss the
    // hand when facing RIGHT.
    Pen pen{img, double(ox), double(oy), S / 32.0, d == RIGHT};
    Hands h = hands(d, p);
    pen.line(h.rx, h.ry + 6, h.rx, h.ry - 12, rgb(110, 75, 40), 1.5);
    // The orb sits one unit above the staff's end and turns orange while casting. Both follow the
    // hand, so they rise with it in the cast pose.
    pen.ball(h.rx, h.ry - 13, 2.5, 2.5, ac == CAST ? rgb(255, 150, 50) : rgb(200, 120, 255));
  }, true, {64, 64});
  add_entity(a, "naja", 32, [](Img& img, int ox, int oy, int S, Dir d, Action ac, int f) { snake(img, ox, oy, S, d, ac, f); }, true, {48, 32});
  add_entity(a, "ant", 32, [](Img& img, int ox, int oy, int S, Dir d, Action ac, int f) { ant(img, ox, oy, S, d, ac, f); }, true, {24, 24});
  add_entity(a, "scorpion", 96, [](Img& img, int ox, int oy, int S, Dir d, Action ac, int f) { scorpion(img, ox, oy, S, d, ac, f); }, true, {128, 128});
  add_entity(a, "hydra", 112, [](Img& img, int ox, int oy, int S, Dir d, Action ac, int f) { hydra(img, ox, oy, S, d, ac, f); }, true, {128, 128});
  Style aredan;
  aredan.shirt = rgb(170, 30, 40);
  aredan.pants = rgb(90, 20, 25);
  aredan.hair_style = 4;
  aredan.cape = true;
  aredan.cape_c = rgb(120, 15, 25);
  aredan.eye = rgb(255, 220, 120);
  add_entity(a, "aredan", 52, [aredan](Img& img, int ox, int oy, int S, Dir d, Action ac, int f) {
    humanoid(img, ox, oy, S, aredan, d, pose(ac, f));
    // The same colours and length as gear_vermillion_blade above; a change to one needs the same
    // change in the other to keep them alike.
    gear(img, ox, oy, S, {G_SWORD, rgb(220, 40, 50), rgb(220, 180, 60), false, 14}, d, pose(ac, f));
  }, true, {64, 64});
  Style zarion;
  zarion.shirt = rgb(45, 40, 55);
  zarion.pants = rgb(30, 28, 38);
  zarion.hair_style = 4;
  zarion.cape = true;
  zarion.horns = true;
  zarion.cape_c = rgb(70, 20, 90);
  zarion.eye = rgb(255, 40, 40);
  add_entity(a, "zarion", 72, [zarion](Img& img, int ox, int oy, int S, Dir d, Action ac, int f) {
    humanoid(img, ox, oy, S, zarion, d, pose(ac, f));
    gear(img, ox, oy, S, {G_SWORD, rgb(90, 60, 140), rgb(200, 40, 40), false, 16}, d, pose(ac, f));
  }, true, {64, 64});

  // Training dummies: one square picture each; h holds a shield, l leans left, r leans right.
  for (const char* o : {"h", "l", "r"}) {
    Img img(32, 32);
    C straw{215, 180, 90}, post{120, 80, 40};
    img.ellipse(16, 30, 7, 1.8, rgb(0, 0, 0, 80));
    img.rect(15, 16, 3, 14, post);
    // The head moves by the full lean and the body by half: for "l" that is 2 pixels and 1 pixel
    // to the left, while post and crossbar stay upright.
    double lean = o[0] == 'l' ? -2 : (o[0] == 'r' ? 2 : 0);
    img.line(7, 14, 25, 14, post, 2);
    img.ball(16 + lean * 0.5, 15, 6, 6, straw);
    img.ball(16 + lean, 7, 4.5, 4.5, straw);
    img.line(11, 15, 21, 15, rgb(150, 40, 40), 1);
    img.ellipse(16 + lean * 0.5, 15, 2.5, 2.5, rgb(200, 50, 50));
    img.ellipse(16 + lean * 0.5, 15, 1.2, 1.2, rgb(250, 240, 230));
    if (o[0] == 'h') img.ball(24, 16, 4, 5, rgb(150, 100, 55));
    img.outline(OUT);
    a.add(std::string("training_dummy_") + o, img);
  }

  // NPCs.
  auto style = [](C shirt, C hair, int hs, C pants = rgb(70, 60, 50)) {
    Style s;
    s.shirt = shirt;
    s.hair = hair;
    s.hair_style = hs;
    s.pants = pants;
    return s;
  };
  a.add("merchant_potions", npc(style(rgb(60, 150, 80), rgb(90, 60, 30), 0), [](Img& i) {
    i.ball(26, 20, 3, 3.5, rgb(220, 40, 50)); i.rect(25, 15, 2, 2, rgb(200, 190, 170)); }));
  a.add("merchant_magic", npc(style(rgb(60, 70, 170), rgb(200, 200, 210), 3), [](Img& i) {
    i.rect(23, 16, 7, 8, rgb(110, 40, 150)); i.rect(24, 17, 5, 6, rgb(230, 220, 190)); }));
  a.add("mercahnt_critals", npc(style(rgb(40, 150, 160), rgb(40, 30, 30), 0), [](Img& i) {
    i.poly({{26, 12}, {29, 18}, {26, 25}, {23, 18}}, rgb(80, 230, 255)); i.line(26, 13, 25, 20, rgb(230, 255, 255)); }));
  a.add("merchant_general", npc(style(rgb(150, 120, 80), rgb(60, 40, 20), 0), [](Img& i) {
    i.ball(25, 24, 5, 5, rgb(170, 140, 90)); i.rect(23, 18, 4, 2, rgb(120, 90, 60)); }));
  a.add("merchant_armor", npc(style(rgb(150, 150, 160), rgb(30, 30, 30), 4), [](Img& i) {
    i.ball(26, 20, 4, 5, rgb(180, 185, 195)); i.ellipse(26, 20, 1.5, 1.5, rgb(200, 60, 50)); }));
  a.add("merchant_weapon", npc(style(rgb(150, 50, 50), rgb(80, 40, 20), 0), [](Img& i) {
    i.line(26, 28, 27, 6, rgb(190, 195, 205), 2); i.line(23, 22, 30, 22, rgb(120, 80, 40), 1.5); }));
  a.add("merchant_floors", npc(style(rgb(200, 130, 60), rgb(230, 190, 90), 1), [](Img& i) {
    // A 2 x 2 chequer of 4-pixel tiles from (22, 18); tiles where x + y is odd are dark.
    for (int y = 0; y < 2; ++y) for (int x = 0; x < 2; ++x) i.rect(22 + x * 4, 18 + y * 4, 4, 4, (x + y) % 2 ? rgb(40, 40, 45) : rgb(230, 225, 215)); }));
  a.add("merchant_decorations", npc(style(rgb(170, 110, 60), rgb(120, 70, 30), 0), [](Img& i) {
    i.rect(22, 20, 9, 3, rgb(150, 100, 55)); i.rect(23, 23, 2, 5, rgb(110, 70, 40)); i.rect(28, 23, 2, 5, rgb(110, 70, 40)); }));
  a.add("merchant_orbcoins", npc(style(rgb(120, 50, 160), rgb(230, 200, 60), 0), [](Img& i) {
    i.ball(26, 20, 3.5, 3.5, rgb(190, 100, 255)); i.ellipse(25, 19, 1, 1, rgb(255, 230, 255)); }));
  {
    Style smith = style(rgb(110, 80, 60), rgb(60, 40, 30), 0);
    Img img(32, 32);
    // Drawn directly rather than through npc(), with the figure raised 2 pixels. The anvil painted
    // next covers the legs.
    humanoid(img, 0, -2, 32, smith, DOWN, Pose{});
    img.rect(6, 20, 20, 5, rgb(80, 80, 90));   // anvil top
    img.rect(6, 20, 20, 1, rgb(150, 150, 160));
    img.rect(11, 25, 10, 3, rgb(60, 60, 70));
    img.rect(8, 28, 16, 3, rgb(70, 70, 80));
    img.line(24, 12, 28, 8, rgb(120, 80, 40), 1.5);
    img.rect(26, 6, 5, 3, rgb(120, 120, 130));
    img.outline(OUT);
    a.add("anvil", img);
  }
  Style ankil = style(rgb(140, 30, 40), rgb(220, 220, 220), 0, rgb(60, 20, 25));
  ankil.cape = true;
  ankil.cape_c = rgb(60, 20, 80);
  a.add("ankil", npc(ankil, [](Img& i) { i.line(26, 29, 26, 5, rgb(100, 70, 40), 1.5); i.ball(26, 5, 2.5, 2.5, rgb(200, 60, 255)); }));
  a.add("melissa", npc(style(rgb(230, 120, 170), rgb(120, 60, 30), 1, rgb(200, 90, 140)), [](Img& i) {
    i.rect(23, 19, 7, 5, rgb(160, 110, 60)); i.rect(24, 18, 5, 1, rgb(250, 240, 200)); }));

  // Class pictures for the class selector (240 x 120 cells).
  auto class_pic = [&](const char* name, Style st, C bg, Gear g) {
    Img img(240, 120, bg);
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 240; ++x) img.set(x, y, shade(bg, 0.6 + 0.5 * (1 - y / 120.0) + (rnd(x / 4, y / 4, 3) - 0.5) * 0.08));
    Img fig(32, 32);
    humanoid(fig, 0, 0, 32, st, DOWN, Pose{});
    gear(fig, 0, 0, 32, g, DOWN, Pose{});
    // Outlined before enlarging, so the line grows with the figure by 112 / 32 = 3.5 times.
    fig.outline(OUT);
    // Centred: (240 - 112) / 2 = 64 across and (120 - 112) / 2 = 4 down. The figure fills rows 4
    // to 115, clear of the bars at 0 to 2 and 117 to 119.
    img.blit(fig.scaled(112, 112), 64, 4);
    img.rect(0, 0, 240, 3, rgb(220, 190, 80));
    img.rect(0, 117, 240, 3, rgb(220, 190, 80));
    a.add(name, img);
  };
  Style war = style(rgb(150, 150, 160), rgb(80, 40, 20), 4);
  Style mag = style(rgb(60, 60, 170), rgb(220, 220, 230), 3);
  mag.robe = true;
  Style arq = style(rgb(60, 120, 60), rgb(120, 80, 30), 0);
  Style nec = style(rgb(60, 30, 70), rgb(20, 20, 20), 3);
  nec.robe = true;
  nec.eye = rgb(120, 255, 120);
  class_pic("class_guerreiro", war, rgb(140, 50, 50), {G_SWORD, rgb(190, 195, 205), rgb(120, 80, 40)});
  class_pic("class_mago", mag, rgb(50, 50, 140), {G_HAT, rgb(60, 60, 170), rgb(230, 200, 80)});
  class_pic("class_arqueiro", arq, rgb(50, 130, 50), {G_BOW, rgb(140, 90, 45), rgb(0, 0, 0)});
  class_pic("class_necromante", nec, rgb(90, 40, 100), {G_DAGGER, rgb(120, 255, 120), rgb(40, 40, 40)});
}

}  // namespace tharvik_data
