// HUD icons, gun sights, crosshair, damage indicator, map markers, UI kit icons,
// the menu background and the splash picture.
#include "gen.h"

#include <algorithm>
#include <cmath>

namespace {

const assetgen_rgba CLEAR = {0, 0, 0, 0};
const assetgen_rgba WHITE = {255, 255, 255, 255};
const assetgen_rgba LIGHT = {235, 235, 235, 255};
const assetgen_rgba EDGE = {20, 20, 20, 255};
const assetgen_rgba BLACK = {0, 0, 0, 255};

using sdf_fn = assetgen_sdf;

// Fields in these helpers are negative inside a shape and positive outside, so the smaller of two
// values is inside when either shape is. The lambda copies a and b, which lets the result outlive
// the arguments.
sdf_fn sdf_union(sdf_fn a, sdf_fn b) {
    return [a, b](double x, double y) { return std::min(a(x, y), b(x, y)); };
}
// Negating b swaps its inside and outside, and the larger value is negative only where the point
// is in a and not in b.
sdf_fn sdf_cut(sdf_fn a, sdf_fn b) {  // a without b
    return [a, b](double x, double y) { return std::max(a(x, y), -b(x, y)); };
}
sdf_fn circle(double cx, double cy, double r) {
    return [=](double x, double y) { return assetgen_sd_circle(x, y, cx, cy, r); };
}
sdf_fn box(double cx, double cy, double hw, double hh) {
    return [=](double x, double y) { return assetgen_sd_box(x, y, cx, cy, hw, hh); };
}
// The core box is shrunk by r and the field is then lowered by r, so the outer size stays hw by hh
// and only the corners round off. With hw 9, hh 25 and r 3 the core is 6 by 22, grown back by 3.
// Keep r no larger than either half size.
sdf_fn rbox(double cx, double cy, double hw, double hh, double r) {
    return [=](double x, double y) { return assetgen_sd_box(x, y, cx, cy, hw - r, hh - r) - r; };
}
sdf_fn seg(double ax, double ay, double bx, double by, double r) {
    return [=](double x, double y) { return assetgen_sd_segment(x, y, ax, ay, bx, by, r); };
}
sdf_fn tri(double ax, double ay, double bx, double by, double cx, double cy) {
    return [=](double x, double y) { return assetgen_sd_triangle(x, y, ax, ay, bx, by, cx, cy); };
}
// half_width counts to each side of r, so the band is twice that thick: r 6 with 1.6 covers radii
// 4.4 to 7.6.
sdf_fn ring(double cx, double cy, double r, double half_width) {
    return [=](double x, double y) { return std::fabs(assetgen_sd_circle(x, y, cx, cy, r)) - half_width; };
}

assetgen_rgba shade(assetgen_rgba c, double f) {
    return {uint8_t(assetgen_clamp(c.r * f, 0, 255)), uint8_t(assetgen_clamp(c.g * f, 0, 255)),
            uint8_t(assetgen_clamp(c.b * f, 0, 255)), c.a};
}

// The name may carry a subfolder such as "ui/"; assetgen_images makes the folders before the first
// call.
bool save(const std::string& root, const char* name, const assetgen_image& img) {
    return assetgen_write_png(root + "/png/" + name, img);
}

// ---- counter icons (64 x 64, light shapes with a dark outline) --------------------
assetgen_image icon_health() {
    assetgen_image img = assetgen_image_make(64, 64, CLEAR);
    const sdf_fn cross = sdf_union(rbox(32, 32, 9, 25, 3), rbox(32, 32, 25, 9, 3));
    assetgen_paint_outlined(img, cross, LIGHT, EDGE, 3.0);
    // The white cross is smaller than the light one by 4 pixels at the sides of its arms and 5 at
    // their ends, which leaves a light grey border inside the dark outline.
    assetgen_paint(img, sdf_union(box(32, 32, 5, 20), box(32, 32, 20, 5)), WHITE);
    return img;
}

// Isometric cube: top, left and right faces in three shades of light grey.
assetgen_image icon_block() {
    assetgen_image img = assetgen_image_make(64, 64, CLEAR);
    const double cx = 32, top = 6, hw = 24, hh = 13, side = 28;
    // Rhombus centred on (32, 19) with corners at x 8 and 56 and y 6 and 32. Multiplying by hh
    // brings the value roughly to pixels, so the 3.0 edge below has a sensible width, but it is
    // not an exact distance.
    const sdf_fn top_face = [=](double x, double y) {
        return (std::fabs(x - cx) / hw + std::fabs(y - (top + hh)) / hh - 1.0) * hh;
    };
    const sdf_fn left = [=](double x, double y) {
        // parallelogram between the left edge and the centre line
        const double yl = top + hh + (x - (cx - hw)) * hh / hw;  // upper edge
        // The largest of four half-plane values is negative only when the point is within all four
        // edges. The upper edge runs from y 19 at x 8 to y 32 at x 32, which is the lower left
        // side of the top face.
        const double d = std::max({(cx - hw) - x, x - cx, yl - y, y - (yl + side)});
        return d;
    };
    const sdf_fn right = [=](double x, double y) {
        // Mirror of the left face: the upper edge climbs from y 32 at the centre line to y 19 at x
        // 56, so the three faces meet without a gap.
        const double yu = top + 2 * hh - (x - cx) * hh / hw;
        return std::max({cx - x, x - (cx + hw), yu - y, y - (yu + side)});
    };
    const sdf_fn whole = sdf_union(top_face, sdf_union(left, right));
    // The dark silhouette of all three faces goes down first and the faces cover its middle,
    // leaving dark only around the outside.
    assetgen_paint(img, whole, EDGE, 3.0);
    assetgen_paint(img, top_face, WHITE);
    assetgen_paint(img, left, {200, 200, 200, 255});
    assetgen_paint(img, right, {160, 160, 160, 255});
    return img;
}

assetgen_image icon_grenade() {
    assetgen_image img = assetgen_image_make(64, 64, CLEAR);
    const sdf_fn body = sdf_union(circle(30, 38, 19), rbox(30, 16, 8, 6, 2));
    const sdf_fn lever = seg(38, 12, 50, 34, 3);
    const sdf_fn pin = ring(19, 12, 6, 1.6);
    const sdf_fn all = sdf_union(body, sdf_union(lever, pin));
    assetgen_paint(img, all, EDGE, 3.0);
    assetgen_paint(img, body, LIGHT);
    assetgen_paint(img, lever, {200, 200, 200, 255});
    assetgen_paint(img, pin, {220, 220, 220, 255});
    // segmented body grooves
    for (int i = 0; i < 3; i++) assetgen_paint(img, box(30, 30 + i * 8, 17, 0.8), {150, 150, 150, 255});
    // The vertical groove spans y 21 to 55, inside the circle's 19 to 57. The horizontal grooves
    // reach 17 to each side, just within the half chord of about 17.2 that the circle has 8 pixels
    // above or below its centre.
    assetgen_paint(img, box(30, 38, 0.8, 17), {150, 150, 150, 255});
    return img;
}

// A cartridge standing upright: case, neck and bullet.
assetgen_image icon_ammo(int kind) {
    // Any kind other than 0 or 1 draws the shotgun shell. gun_sight numbers its kinds in the same
    // way.
    assetgen_image img = assetgen_image_make(64, 64, CLEAR);
    const assetgen_rgba brass = {240, 220, 150, 255}, lead = {230, 230, 230, 255};
    if (kind == 0) {  // rifle: long, bottle-necked, pointed
        const sdf_fn cs = rbox(32, 42, 7, 18, 1.5);
        const sdf_fn neck = tri(25, 24, 39, 24, 32, 16);
        // The box under the point covers y 17 to 21 and overlaps the neck, which starts at 16. The
        // tip is painted after the neck, so it hides the neck's top and no seam shows.
        const sdf_fn tip = sdf_union(tri(27, 19, 37, 19, 32, 3), box(32, 19, 5, 2));
        const sdf_fn all = sdf_union(cs, sdf_union(neck, tip));
        assetgen_paint(img, all, EDGE, 3.0);
        assetgen_paint(img, cs, brass);
        assetgen_paint(img, neck, shade(brass, 0.9));
        assetgen_paint(img, tip, lead);
        assetgen_paint(img, box(32, 57, 8, 2), shade(brass, 0.75));
    } else if (kind == 1) {  // SMG: two short pistol rounds side by side
        for (int i = 0; i < 2; i++) {
            // Centres 22 and 42 with half width 7 leave 6 pixels between the rounds, just enough
            // for their two 3 pixel edges to meet. A wider round would let the second edge run
            // over the first round.
            const double cx = 22 + i * 20;
            const sdf_fn cs = rbox(cx, 44, 7, 14, 1.5);
            const sdf_fn tip = sdf_union(circle(cx, 27, 7), box(cx, 29, 7, 3));
            assetgen_paint(img, sdf_union(cs, tip), EDGE, 3.0);
            assetgen_paint(img, cs, brass);
            assetgen_paint(img, tip, lead);
        }
    } else {  // shotgun: fat shell with a brass head
        // The hull reaches down to y 48 and the head starts at 45. The head is painted after the
        // hull and its ridges, so it covers their lower ends.
        const sdf_fn hull = rbox(32, 27, 13, 21, 3);
        const sdf_fn head = rbox(32, 52, 14, 7, 1.5);
        assetgen_paint(img, sdf_union(hull, head), EDGE, 3.0);
        assetgen_paint(img, hull, {235, 120, 110, 255});
        for (int i = 0; i < 4; i++) assetgen_paint(img, box(26 + i * 4, 27, 0.6, 18), {205, 95, 90, 255});
        assetgen_paint(img, head, brass);
        assetgen_paint(img, box(32, 47, 14, 1), shade(brass, 0.75));
    }
    return img;
}

// ---- gun sights: full window height, black mask, clear round view ----------------
assetgen_image gun_sight(int kind) {
    const int n = 1024;
    const double c = n / 2.0, view = 470;
    assetgen_image img = assetgen_image_make(n, n, CLEAR);
    // Mask: opaque black outside the view, darkening towards the rim inside it.
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            // Four samples at quarter points of the pixel are averaged, which smooths the steps of
            // the circular gradient.
            double cov = 0;
            for (int s = 0; s < 4; s++) {
                const double px = x + 0.25 + (s & 1) * 0.5, py = y + 0.25 + (s >> 1) * 0.5;
                const double d = std::sqrt((px - c) * (px - c) + (py - c) * (py - c));
                // t is 0 up to radius 430 and 1 from 470 outwards. Squaring it makes the darkening
                // start gently: at radius 450 t is 0.5, which adds 0.25 and gives an alpha of
                // about 64.
                const double t = assetgen_clamp((d - (view - 40)) / 40.0, 0.0, 1.0);
                cov += t * t;
            }
            const int a = int(std::floor(cov / 4.0 * 255.0 + 0.5));
            if (a) assetgen_put(img, x, y, {0, 0, 0, uint8_t(a)});
        }
    // The last four arguments are a box around the stroke, so a thin line need not involve the
    // whole 1024 by 1024 image. The margin beyond the radius leaves room for the soft edge; if r
    // grows, the box grows with it.
    auto line = [&](double ax, double ay, double bx, double by, double r) {
        assetgen_paint(img, seg(ax, ay, bx, by, r), BLACK, 0, int(std::min(ax, bx) - r - 2),
                       int(std::min(ay, by) - r - 2), int(std::max(ax, bx) + r + 3), int(std::max(ay, by) + r + 3));
    };
    auto disc = [&](double x, double y, double r) {
        assetgen_paint(img, circle(x, y, r), BLACK, 0, int(x - r - 2), int(y - r - 2), int(x + r + 3), int(y + r + 3));
    };
    auto hoop = [&](double r, double w) {
        assetgen_paint(img, ring(c, c, r, w), BLACK, 0, int(c - r - w - 2), int(c - r - w - 2), int(c + r + w + 3),
                       int(c + r + w + 3));
    };
    if (kind == 0) {  // rifle: thick posts, fine cross, mil dots
        line(c - view, c, c - 200, c, 6);
        line(c + 200, c, c + view, c, 6);
        line(c, c + 200, c, c + view, 6);
        line(c, c - view, c, c - 200, 6);
        line(c - 200, c, c + 200, c, 1.2);
        line(c, c - 200, c, c + 200, 1.2);
        // Dots fall at 40, 80, 120 and 160 from the centre, all on the fine cross, which ends at
        // 200 where the thick posts begin.
        for (int i = 1; i <= 4; i++) {
            disc(c - i * 40, c, 4);
            disc(c + i * 40, c, 4);
            disc(c, c - i * 40, 4);
            disc(c, c + i * 40, 4);
        }
    } else if (kind == 1) {  // SMG: ring and dot
        hoop(70, 3);
        disc(c, c, 6);
        line(c - 160, c, c - 90, c, 2.5);
        line(c + 90, c, c + 160, c, 2.5);
        line(c, c + 90, c, c + 160, 2.5);
        line(c, c - 160, c, c - 110, 2.5);
    } else {  // shotgun: wide spread circle with a bead
        // The two hoops overlap, 206.5 to 213.5 and 212.5 to 215.5, and so read as one band 9
        // pixels wide.
        hoop(210, 3.5);
        hoop(214, 1.5);
        disc(c, c, 8);
        for (int i = 0; i < 4; i++) {
            // The comparisons yield 0 or 1, so i from 0 to 3 gives right, left, down and up. Each
            // tick runs from 190 to 240 and crosses the circle.
            const double dx = (i == 0) - (i == 1), dy = (i == 2) - (i == 3);
            line(c + dx * 190, c + dy * 190, c + dx * 240, c + dy * 240, 4);
        }
        line(c - 60, c + 40, c + 60, c + 40, 2);
    }
    return img;
}

// 16 x 16 crosshair: white two-pixel cross with a gap, one-pixel dark edge.
assetgen_image crosshair() {
    assetgen_image img = assetgen_image_make(16, 16, CLEAR);
    // Dark backing that reaches one pixel past the arm on each side. It covers the arm's own
    // pixels too, so it has to be drawn before the white fill.
    auto arm = [&](int x, int y, int w, int h) {
        assetgen_fill_rect(img, x - 1, y - 1, w + 2, h + 2, {0, 0, 0, 200});
    };
    auto fill = [&](int x, int y, int w, int h) { assetgen_fill_rect(img, x, y, w, h, WHITE); };
    // Arms occupy pixels 1 to 5 and 10 to 14, with thickness on 7 and 8, which is symmetric in a
    // 16 pixel image. The backings stop at 6 and 9, so the middle 2 by 2 pixels stay clear.
    arm(7, 1, 2, 5);
    arm(7, 10, 2, 5);
    arm(1, 7, 5, 2);
    arm(10, 7, 5, 2);
    fill(7, 1, 2, 5);
    fill(7, 10, 2, 5);
    fill(1, 7, 5, 2);
    fill(10, 7, 5, 2);
    return img;
}

// 200 x 200 damage indicator: a red arc with an arrowhead at the top edge.
assetgen_image indicator() {
    assetgen_image img = assetgen_image_make(200, 200, CLEAR);
    const double c = 100, span = 0.55;  // radians either side of straight up
    const sdf_fn arc = [=](double x, double y) {
        const double dx = x - c, dy = y - c;
        const double d = std::sqrt(dx * dx + dy * dy);
        const double ang = std::fabs(assetgen_atan2(dx, -dy));  // 0 straight up
        // Intersects a band from radius 81 to 91 with a wedge around straight up. Multiplying the
        // angle excess by d turns radians into arc length, so both terms are in pixels: at radius
        // 86 an angle of 0.60 lies 4.3 pixels outside.
        return std::max(std::fabs(d - 86) - 5, (ang - span) * d);
    };
    // The arc's outer edge is at y 9 at the top, so the base at y 12 sinks 3 pixels into it and
    // joins the two shapes.
    const sdf_fn head = tri(c - 16, 12, c + 16, 12, c, 1);
    const sdf_fn all = sdf_union(arc, head);
    assetgen_paint(img, all, {60, 0, 0, 160}, 2.0);
    assetgen_paint(img, all, {235, 30, 25, 255});
    return img;
}

// ---- map markers (32 x 32, white shapes that take the draw colour) ---------------
assetgen_image marker_player() {
    assetgen_image img = assetgen_image_make(32, 32, CLEAR);
    // The cut triangle starts at y 20 and ends at 31, below the arrow's base at 29, so the notch
    // is open at the bottom. About 2 pixels of base remain at each tail tip.
    const sdf_fn arrow = sdf_cut(tri(16, 2, 28, 29, 4, 29), tri(16, 20, 28, 31, 4, 31));
    assetgen_paint_outlined(img, arrow, WHITE, {0, 0, 0, 180}, 1.5);
    return img;
}

assetgen_image marker_medical() {
    assetgen_image img = assetgen_image_make(32, 32, CLEAR);
    assetgen_paint_outlined(img, sdf_union(box(16, 16, 4.5, 12.5), box(16, 16, 12.5, 4.5)), WHITE, {0, 0, 0, 180},
                            1.5);
    return img;
}

assetgen_image marker_intel() {
    assetgen_image img = assetgen_image_make(32, 32, CLEAR);
    // The hollow frame runs down to y 14, while the case begins at y 10 and swallows its lower
    // bar. Only the arch of the handle stands out above the case.
    const sdf_fn handle = sdf_cut(rbox(16, 9, 7, 5, 2), rbox(16, 10, 4, 3, 1));
    const sdf_fn cs = rbox(16, 19, 13, 9, 2);
    assetgen_paint_outlined(img, sdf_union(handle, cs), WHITE, {0, 0, 0, 180}, 1.5);
    assetgen_paint(img, box(16, 17, 12, 0.7), {150, 150, 150, 255});
    assetgen_paint(img, box(16, 17, 2, 2), {120, 120, 120, 255});
    return img;
}

assetgen_image marker_command() {
    assetgen_image img = assetgen_image_make(32, 32, CLEAR);
    const sdf_fn pole = box(8, 16, 1.5, 14);
    const sdf_fn flag = [](double x, double y) {
        // a waving pennant: a box whose vertical centre follows a gentle curve
        const double wave = assetgen_sin((x - 9.5) * 0.35) * 1.5;
        // Moving y by the wave bends the box without changing its width. The sine is 0 at x 9.5,
        // the pole's right edge, so the flag stays attached there while the rest sways by up to
        // 1.5 pixels.
        return assetgen_sd_box(x, y - wave, 18.5, 9, 9, 6.5);
    };
    assetgen_paint_outlined(img, sdf_union(pole, flag), WHITE, {0, 0, 0, 180}, 1.5);
    return img;
}

assetgen_image tracer_dot() {
    assetgen_image img = assetgen_image_make(8, 8, CLEAR);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            // Pixel indices run from 0 to 7, so 3.5 is the exact middle and the dot comes out
            // symmetric.
            const double d = std::sqrt((x - 3.5) * (x - 3.5) + (y - 3.5) * (y - 3.5));
            const double a = assetgen_clamp(1.2 - d / 3.5, 0, 1);
            // Green and blue fall along with alpha, and blue falls faster, so the colour goes from
            // a pale 255, 255, 230 in the middle to orange at the rim. Since a is at most 1, the
            // casts stay within range.
            if (a > 0) assetgen_put(img, x, y, {255, uint8_t(200 + 55 * a), uint8_t(80 + 150 * a * a), uint8_t(255 * a)});
        }
    return img;
}

// ---- UI kit pictures -------------------------------------------------------------
assetgen_image ui_box(bool checked) {
    assetgen_image img = assetgen_image_make(32, 32, CLEAR);
    // The two pictures share no parts: unchecked is a frame 3 pixels thick, and checked is the
    // tick alone without a frame.
    if (!checked) {
        assetgen_paint(img, sdf_cut(rbox(16, 16, 13, 13, 3), rbox(16, 16, 10, 10, 2)), LIGHT);
        return img;
    }
    const sdf_fn check = sdf_union(seg(6, 16, 13, 24, 2.6), seg(13, 24, 26, 7, 2.6));
    assetgen_paint_outlined(img, check, WHITE, {0, 0, 0, 140}, 1.2);
    return img;
}

assetgen_image ui_arrow(bool expanded) {
    assetgen_image img = assetgen_image_make(32, 32, CLEAR);
    // The expanded arrow has its point at the bottom, (16, 23), and the collapsed one at the
    // right, (23, 16). They are the same triangle with x and y swapped.
    const sdf_fn t = expanded ? tri(7, 11, 25, 11, 16, 23) : tri(11, 7, 23, 16, 11, 25);
    assetgen_paint(img, t, WHITE);
    return img;
}

assetgen_image ui_join() {  // an arrow entering a doorway
    assetgen_image img = assetgen_image_make(64, 64, CLEAR);
    // The cut box runs from x 24 to 52 while the frame starts at 30, so the left side is open for
    // the arrow. What remains is a right post 6 pixels wide and bars of 5 pixels at top and
    // bottom.
    const sdf_fn door = sdf_cut(rbox(44, 32, 14, 24, 3), box(38, 32, 14, 19));
    const sdf_fn arrow = sdf_union(box(22, 32, 16, 5), tri(30, 16, 30, 48, 46, 32));
    assetgen_paint_outlined(img, sdf_union(door, arrow), WHITE, {0, 0, 0, 140}, 2.0);
    return img;
}

assetgen_image ui_wait() {  // hourglass
    assetgen_image img = assetgen_image_make(64, 64, CLEAR);
    const sdf_fn frame = sdf_union(rbox(32, 7, 18, 3, 1.5), rbox(32, 57, 18, 3, 1.5));
    // Two triangles meet point to point at (32, 32), and smaller ones are cut from them to leave
    // glass walls. The sand goes on after the outlined shape so that it shows in the hollows.
    const sdf_fn glass = sdf_cut(sdf_union(tri(17, 10, 47, 10, 32, 32), tri(17, 54, 47, 54, 32, 32)),
                                 sdf_union(tri(22, 13, 42, 13, 32, 29), tri(22, 51, 42, 51, 32, 35)));
    const sdf_fn sand = sdf_union(tri(26, 20, 38, 20, 32, 28), tri(24, 50, 40, 50, 32, 42));
    assetgen_paint_outlined(img, sdf_union(frame, glass), WHITE, {0, 0, 0, 140}, 2.0);
    assetgen_paint(img, sand, {230, 230, 230, 255});
    return img;
}

assetgen_image ui_reload() {  // circular arrow
    assetgen_image img = assetgen_image_make(64, 64, CLEAR);
    const sdf_fn arc = [](double x, double y) {
        const double dx = x - 32, dy = y - 32;
        const double d = std::sqrt(dx * dx + dy * dy);
        const double ang = assetgen_atan2(dy, dx);  // gap around the upper right
        // Image y grows downwards, so negative angles lie above the centre: -1.5 is almost
        // straight up and -0.3 slightly above the right-hand side. Outside this range the second
        // term below is -1000, which leaves the band from radius 15.5 to 24.5 to decide.
        const double gap = (ang > -1.5 && ang < -0.3) ? 1e3 : 0;
        return std::max(std::fabs(d - 20) - 4.5, gap > 0 ? 1.0 : -1e3);
    };
    const sdf_fn head = tri(38, 6, 54, 18, 36, 24);
    assetgen_paint_outlined(img, sdf_union(arc, head), WHITE, {0, 0, 0, 140}, 2.0);
    return img;
}

assetgen_image ui_alert() {  // warning triangle with an exclamation mark
    assetgen_image img = assetgen_image_make(64, 64, CLEAR);
    // Subtracting 2.0 grows the triangle by 2 pixels and rounds its corners, so the yellow area
    // ends at y 58 rather than 56.
    const sdf_fn t = [](double x, double y) { return assetgen_sd_triangle(x, y, 32, 6, 60, 56, 4, 56) - 2.0; };
    assetgen_paint(img, t, EDGE, 2.0);
    assetgen_paint(img, t, {250, 200, 40, 255});
    assetgen_paint(img, sdf_union(rbox(32, 31, 3.5, 12, 2), circle(32, 49, 3.8)), EDGE);
    return img;
}

assetgen_image ui_input() {  // text field: dark inset with a light rim
    assetgen_image img = assetgen_image_make(128, 32, CLEAR);
    // The layers depend on their order: the rim first, then a fill 2 pixels smaller on each side,
    // then a thin dark line just below the fill's top edge.
    assetgen_paint(img, rbox(64, 16, 63, 15, 4), {170, 170, 170, 255});
    assetgen_paint(img, rbox(64, 16, 61, 13, 3), {30, 30, 34, 230});
    assetgen_paint(img, box(64, 4, 58, 0.6), {0, 0, 0, 120});
    return img;
}

// Seamless menu background: a field of bevelled stone blocks in muted blue-greys.
assetgen_image ui_background() {
    const int n = 512, cell = 32;
    assetgen_image img = assetgen_image_make(n, n, BLACK);
    assetgen_rng rng{0xB6A11u};
    // 512 divides into 16 whole cells, and no block crosses the image border, which is what lets
    // the picture tile. Keep n a multiple of cell.
    const int cells = n / cell;
    std::vector<double> tone(size_t(cells) * cells);
    for (double& t : tone) t = 0.85 + 0.3 * assetgen_rng_unit(rng);
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            const int cx = x / cell, cy = y / cell, lx = x % cell, ly = y % cell;
            double f = tone[size_t(cy) * cells + cx];
            if (lx < 2 || ly < 2) f *= 1.25;                      // lit upper-left bevel
            // Both bevels apply where they meet, at the lower left and upper right corners, giving
            // 1.25 * 0.65, about 0.81.
            if (lx >= cell - 2 || ly >= cell - 2) f *= 0.65;      // shadowed lower-right bevel
            // Unsigned products wrap by definition, so this hash is well defined and depends on
            // the pixel position alone. The top 8 bits of the next product give 0 to 255, which
            // becomes a factor from 0.96 to 1.04.
            const uint32_t h = uint32_t(x * 73856093u) ^ uint32_t(y * 19349663u) ^ 0x5bd1e995u;
            f *= 0.96 + 0.08 * double((h * 2654435761u) >> 24) / 255.0;  // fine grain
            assetgen_put(img, x, y,
                         {uint8_t(assetgen_clamp(58 * f, 0, 255)), uint8_t(assetgen_clamp(66 * f, 0, 255)),
                          uint8_t(assetgen_clamp(80 * f, 0, 255)), 255});
        }
    return img;
}

// ---- splash: an isometric voxel landscape under the title ------------------------
void fill_quad(assetgen_image& img, const double (*p)[2], assetgen_rgba c) {
    // Fills a convex quad whose corners are listed clockwise as seen on screen; the opposite order
    // would reject the inside. Nothing is clipped here, so coordinates beyond the image go to
    // assetgen_put as they are.
    double minx = 1e9, miny = 1e9, maxx = -1e9, maxy = -1e9;
    for (int i = 0; i < 4; i++) {
        minx = std::min(minx, p[i][0]);
        maxx = std::max(maxx, p[i][0]);
        miny = std::min(miny, p[i][1]);
        maxy = std::max(maxy, p[i][1]);
    }
    for (int y = int(std::floor(miny)); y <= int(maxy); y++)
        for (int x = int(std::floor(minx)); x <= int(maxx); x++) {
            const double px = x + 0.5, py = y + 0.5;
            bool in = true;
            for (int i = 0; i < 4 && in; i++) {
                const double* a = p[i];
                const double* b = p[(i + 1) % 4];
                // The cross product is negative when the pixel centre lies on the outer side of
                // this edge. A centre exactly on an edge counts as inside, so quads that share an
                // edge leave no gap and the later one takes the pixel.
                if ((b[0] - a[0]) * (py - a[1]) - (b[1] - a[1]) * (px - a[0]) < 0) in = false;
            }
            if (in) assetgen_put(img, x, y, c);
        }
}

// Draws the three visible faces at brightness 1, 0.78 and 0.6. hw and hh are half the width and
// height of the top rhombus, and zh is the height of the walls. There is no depth test, so callers
// must draw farther and lower cubes first.
void iso_cube(assetgen_image& img, double sx, double sy, double hw, double hh, double zh, assetgen_rgba c,
              bool edge_dark) {
    // (sx, sy) is the top vertex of the cube's top face.
    const double top[4][2] = {{sx, sy}, {sx + hw, sy + hh}, {sx, sy + 2 * hh}, {sx - hw, sy + hh}};
    const double left[4][2] = {{sx - hw, sy + hh}, {sx, sy + 2 * hh}, {sx, sy + 2 * hh + zh}, {sx - hw, sy + hh + zh}};
    const double right[4][2] = {{sx, sy + 2 * hh}, {sx + hw, sy + hh}, {sx + hw, sy + hh + zh}, {sx, sy + 2 * hh + zh}};
    fill_quad(img, top, c);
    fill_quad(img, left, shade(c, 0.78));
    fill_quad(img, right, shade(c, 0.6));
    if (edge_dark) {
        // A strip one pixel high along the top of the left face, at a brightness between those of
        // the two faces it separates. It must follow the left face, which would otherwise cover
        // it.
        const double rim[4][2] = {{sx - hw, sy + hh}, {sx, sy + 2 * hh}, {sx, sy + 2 * hh + 1}, {sx - hw, sy + hh + 1}};
        fill_quad(img, rim, shade(c, 0.9));
    }
}

assetgen_image splash() {
    const int w = 1024, h = 768;
    assetgen_image img = assetgen_image_make(w, h, BLACK);
    for (int y = 0; y < h; y++) {  // sky: deep blue to pale haze at the horizon
        const double t = double(y) / h;
        const assetgen_rgba c = {uint8_t(70 + 120 * t), uint8_t(120 + 100 * t), uint8_t(200 + 45 * t), 255};
        for (int x = 0; x < w; x++) assetgen_put(img, x, y, c);
    }
    // Clouds, hills, cube tints and trees all draw from this one generator in turn. Adding or
    // removing a draw changes everything that comes after it.
    assetgen_rng rng{0x5EED5u};
    // A few soft clouds.
    for (int i = 0; i < 9; i++) {
        const double cx = assetgen_rng_unit(rng) * w, cy = 40 + assetgen_rng_unit(rng) * 220;
        for (int k = 0; k < 5; k++) {
            const double ox = cx + assetgen_rng_signed(rng) * 60, oy = cy + assetgen_rng_signed(rng) * 12;
            const double r = 20 + assetgen_rng_unit(rng) * 22;
            assetgen_paint(img, circle(ox, oy, r), {255, 255, 255, 110}, 0, int(ox - r - 2), int(oy - r - 2),
                           int(ox + r + 3), int(oy + r + 3));
        }
    }
    // Height field on a 40 x 40 grid: rolling hills from a few waves plus jitter.
    const int n = 40, water = 3;
    std::vector<int> height(size_t(n) * n);
    for (int gy = 0; gy < n; gy++)
        for (int gx = 0; gx < n; gx++) {
            // The wave amplitudes add up to 9 around a base of 5, so v can run from about -4 to 15
            // with the jitter. The clamp below brings that to 1 to 13, so every column has at
            // least one cube beneath its surface.
            double v = 5.0 + 3.0 * assetgen_sin(gx * 0.23 + 0.7) + 2.5 * assetgen_sin(gy * 0.31 + 1.9) +
                       2.0 * assetgen_sin((gx + gy) * 0.17) + 1.5 * assetgen_sin((gx - gy) * 0.29 + 2.0);
            v += assetgen_rng_unit(rng) * 1.2;
            height[size_t(gy) * n + gx] = std::clamp(int(std::floor(v)), 1, 13);
        }
    const double hw = 13, hh = 6.5, zh = 9;
    const double ox = w / 2.0, oy = 300;
    const assetgen_rgba grass = {96, 168, 64, 255}, dirt = {140, 102, 66, 255}, sand = {214, 196, 130, 255},
                        stone = {140, 140, 146, 255}, snow = {240, 244, 248, 255}, sea = {60, 110, 190, 255};
    // Cells with equal gx + gy share a screen row, and a larger sum is nearer the viewer. The 79
    // diagonals therefore paint each column over those behind it; cells of a diagonal outside the
    // grid are skipped.
    for (int s = 0; s < 2 * n - 1; s++)  // back to front along diagonals
        for (int gx = 0; gx < n; gx++) {
            const int gy = s - gx;
            if (gy < 0 || gy >= n) continue;
            const int top = height[size_t(gy) * n + gx];
            // A step in gx moves 13 right and 6.5 down, a step in gy 13 left and 6.5 down. Cell
            // (0, 0) starts at (512, 300).
            const double sx = ox + (gx - gy) * hw, base = oy + (gx + gy) * hh;
            // Columns lower than the water level are topped up with sea. With top 1 the cubes are
            // dirt, sand, sea, sea; with top 6 they are four of stone, two of dirt and one of
            // grass. Going upwards lets each cube cover the top of the one below.
            for (int z = 0; z <= std::max(top, water); z++) {
                assetgen_rgba c = dirt;
                if (z > top) c = sea;
                else if (z == top) c = top <= water ? sand : (top >= 11 ? snow : (top >= 9 ? stone : grass));
                else if (z < top - 2) c = stone;
                const double jitter = 0.96 + 0.08 * assetgen_rng_unit(rng);
                iso_cube(img, sx, base - z * zh, hw, hh, zh, shade(c, jitter), z == top);
            }
            // Trees on some grassy tops.
            if (top > water && top < 9 && assetgen_rng_unit(rng) < 0.07) {
                // Trees stand on tops 4 to 8, the same range that gets grass. The random draw
                // comes last in the condition, so other cells do not use one up.
                for (int k = 1; k <= 2; k++) iso_cube(img, sx, base - (top + k) * zh, hw, hh, zh, {110, 78, 46, 255}, false);
                for (int k = 3; k <= 4; k++)
                    iso_cube(img, sx, base - (top + k) * zh, hw, hh, zh, shade({50, 120, 50, 255}, 1.0 + 0.1 * (k - 3)),
                             false);
            }
        }
    // Title: "Tessarock" in a chunky block font, each glyph pixel a bevelled block.
    const char* title = "Tessarock";
    // len must match the title's length. A glyph is 5 columns plus one blank, so adv is 102, the
    // whole title is 9 * 102 - 17 = 901 wide, and it starts at x 61.
    const int len = 9, px = 17, adv = 6 * px;
    const int tx = (w - (len * adv - px)) / 2, ty = 70;
    // All shadows are drawn before any block face. In a single pass, the shadow of one block would
    // fall on neighbours already drawn.
    for (int pass = 0; pass < 2; pass++)
        for (int i = 0; i < len; i++)
            for (int row = 0; row < 7; row++)
                for (int col = 0; col < 5; col++) {
                    if (!assetgen_glyph_bit(title[i], col, row)) continue;
                    const int x = tx + i * adv + col * px, y = ty + row * px;
                    if (pass == 0) {  // drop shadow and depth
                        assetgen_fill_rect(img, x + 6, y + 6, px, px, {30, 22, 12, 255});
                        continue;
                    }
                    // The full block is the dark lower right bevel. The face on top is 3 pixels
                    // smaller and leaves it visible, then the top and left highlights go over the
                    // face, so reversing these calls would hide them.
                    assetgen_fill_rect(img, x, y, px, px, {150, 96, 40, 255});
                    assetgen_fill_rect(img, x, y, px - 3, px - 3, {236, 178, 62, 255});
                    assetgen_fill_rect(img, x, y, px - 3, 3, {255, 226, 140, 255});
                    assetgen_fill_rect(img, x, y, 3, px - 3, {250, 206, 104, 255});
                }
    return img;
}

}  // namespace

// Makes the folders first and gives up if that fails, since no picture could be written. After
// that, &= still evaluates its right side once ok is false, so one failed file does not stop the
// others and the result is true only if all were saved.
bool assetgen_images(const std::string& root) {
    if (!assetgen_make_dirs(root + "/png/ui")) return false;
    bool ok = true;
    ok &= save(root, "splash.png", splash());
    ok &= save(root, "health.png", icon_health());
    ok &= save(root, "block.png", icon_block());
    ok &= save(root, "grenade.png", icon_grenade());
    ok &= save(root, "semiammo.png", icon_ammo(0));
    ok &= save(root, "smgammo.png", icon_ammo(1));
    ok &= save(root, "shotgunammo.png", icon_ammo(2));
    ok &= save(root, "semi.png", gun_sight(0));
    ok &= save(root, "smg.png", gun_sight(1));
    ok &= save(root, "shotgun.png", gun_sight(2));
    ok &= save(root, "white.png", assetgen_image_make(16, 16, WHITE));
    ok &= save(root, "target.png", crosshair());
    ok &= save(root, "indicator.png", indicator());
    ok &= save(root, "player.png", marker_player());
    ok &= save(root, "medical.png", marker_medical());
    ok &= save(root, "intel.png", marker_intel());
    ok &= save(root, "command.png", marker_command());
    ok &= save(root, "tracer.png", tracer_dot());
    ok &= save(root, "ui/wait.png", ui_wait());
    ok &= save(root, "ui/join.png", ui_join());
    ok &= save(root, "ui/reload.png", ui_reload());
    ok &= save(root, "ui/bg.png", ui_background());
    ok &= save(root, "ui/input.png", ui_input());
    ok &= save(root, "ui/box_empty.png", ui_box(false));
    ok &= save(root, "ui/box_check.png", ui_box(true));
    ok &= save(root, "ui/collapsed.png", ui_arrow(false));
    ok &= save(root, "ui/expanded.png", ui_arrow(true));
    ok &= save(root, "ui/alert.png", ui_alert());
    return ok;
}
