// The country-flag atlas read by the server list: 1024 x 1024, cells of
// 72 x 48 pixels (9/128 by 6/128 of the image), 14 per row, the flag of the
// i-th code in column i mod 14 and row i div 14, and the unknown flag in the
// cell at texture coordinates (0, 0.9375), i.e. pixel row 960.
//
// Flags are described by a tiny drawing language (one op per ';'):
//   H c..        equal horizontal stripes        V c..      equal vertical stripes
//   HOIST c w    bar at the hoist, width w       HBAR c y h full-width bar, centre y, half-height h
//   VBAR c x w   full-height bar                 NORDIC c [c2]  off-centre cross (inner c2)
//   CROSS c      short centred plus              GCROSS c   full-length centred cross
//   SALTIRE c t  diagonal cross                  TRI c [d]  hoist triangle of depth d
//   DIAMOND c    inset rhombus                   DISC c r [x y]   STAR c r [x y]
//   CRESCENT c bg [x]                            CANTON c [w h]   BAND c t (rising diagonal)
//   UNION [w h]  union cross in the top-left     DOTS c     star rows in the canton
//   TEXT c s     chunky capital text
// Lengths are fractions of the cell height, positions fractions of width/height.
#include "gen.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string_view>

namespace {

// The numbers have to fit together. 14 cells of 72 take 1008 of the 1024 columns. The 251 codes
// fill 18 rows, 864 pixels, and so end above the unknown flag at 960. That row would be reached
// only after 20 full rows, 280 codes.
inline constexpr int ATLAS = 1024;
inline constexpr int CELL_W = 72;
inline constexpr int CELL_H = 48;
inline constexpr int PER_ROW = 14;
inline constexpr int UNKNOWN_ROW_Y = 960;  // 0.9375 x 1024

// ops is a program for run_ops. A code without an entry in DESIGNS gets its program from
// composed_design instead.
struct design {
    const char* code;
    const char* ops;
};

// Designs for the countries players meet most; the rest are composed below.
const design DESIGNS[] = {
    {"AD", "V 0018A8 FEDF00 D0103A; DISC C7B37F 0.12"},
    {"AE", "H 00732F FFFFFF 000000; HOIST FF0000 0.25"},
    {"AF", "V 000000 D32011 007A36; DISC FFFFFF 0.12"},
    {"AL", "H E41E20; STAR 000000 0.28"},
    {"AM", "H D90012 0033A0 F2A800"},
    {"AN", "H FFFFFF; HBAR 012A87 0.5 0.17; VBAR DC171D 0.5 0.1; STAR FFFFFF 0.06 0.4 0.5"},
    {"AO", "H CC092F 000000; STAR FFCB00 0.2"},
    {"AR", "H 74ACDF FFFFFF 74ACDF; DISC F6B40E 0.09"},
    {"AT", "H ED2939 FFFFFF ED2939"},
    {"AU", "H 00008B; UNION; STAR FFFFFF 0.13 0.25 0.75; STAR FFFFFF 0.08 0.75 0.25; STAR FFFFFF 0.08 0.85 0.6; "
           "STAR FFFFFF 0.08 0.68 0.78"},
    {"AZ", "H 00B5E2 EF3340 509E2F; CRESCENT FFFFFF EF3340 0.48"},
    {"BA", "H 002395; TRI FECB00 0.6; STAR FFFFFF 0.06 0.3 0.2; STAR FFFFFF 0.06 0.5 0.55"},
    {"BB", "V 00267F FFC726 00267F; STAR 000000 0.12"},
    {"BD", "H 006A4E; DISC F42A41 0.3 0.45 0.5"},
    {"BE", "V 000000 FDDA24 EF3340"},
    {"BF", "H EF2B2D 009E49; STAR FCD116 0.17"},
    {"BG", "H FFFFFF 00966E D62612"},
    {"BH", "H CE1126; HOIST FFFFFF 0.3"},
    {"BJ", "H FCD116 E8112D; HOIST 008751 0.4"},
    {"BO", "H D52B1E F9E300 007934"},
    {"BR", "H 009C3B; DIAMOND FFDF00; DISC 002776 0.22"},
    {"BS", "H 00778B FFC72C 00778B; TRI 000000 0.45"},
    {"BW", "H 75AADB; HBAR FFFFFF 0.5 0.13; HBAR 000000 0.5 0.08"},
    {"BY", "H C8313E C8313E 4AA657; HOIST FFFFFF 0.1"},
    {"CA", "V D52B1E FFFFFF FFFFFF D52B1E; STAR D52B1E 0.26"},
    {"CD", "H 007FFF; BAND F7D618 0.2; BAND CE1021 0.13; STAR F7D618 0.13 0.17 0.22"},
    {"CH", "H D52B1E; CROSS FFFFFF"},
    {"CI", "V F77F00 FFFFFF 009E60"},
    {"CL", "H FFFFFF D52B1E; CANTON 0039A6 0.333 0.5; STAR FFFFFF 0.12 0.167 0.25"},
    {"CM", "V 007A5E CE1126 FCD116; STAR FCD116 0.14"},
    {"CN", "H DE2910; STAR FFDE00 0.17 0.17 0.27; STAR FFDE00 0.05 0.33 0.12; STAR FFDE00 0.05 0.38 0.25; "
           "STAR FFDE00 0.05 0.38 0.4"},
    {"CO", "H FCD116 FCD116 003893 CE1126"},
    {"CR", "H 002B7F FFFFFF CE1126 CE1126 FFFFFF 002B7F"},
    {"CS", "H 0C4076 FFFFFF C6363C"},
    {"CU", "H 002A8F FFFFFF 002A8F FFFFFF 002A8F; TRI CF142B 0.45; STAR FFFFFF 0.12 0.15 0.5"},
    {"CY", "H FFFFFF; DISC D57800 0.2; HBAR 4E5B31 0.78 0.03"},
    {"CZ", "H FFFFFF D7141A; TRI 11457E 0.5"},
    {"DE", "H 000000 DD0000 FFCE00"},
    {"DJ", "H 6AB2E7 12AD2B; TRI FFFFFF 0.45; STAR D7141A 0.09 0.15 0.5"},
    {"DK", "H C8102E; NORDIC FFFFFF"},
    {"DO", "H 002D62 CE1126; VBAR 002D62 0.2 0.2; VBAR CE1126 0.8 0.2; GCROSS FFFFFF"},
    {"DZ", "V 006233 FFFFFF; CRESCENT D21034 FFFFFF 0.5"},
    {"EC", "H FFDD00 FFDD00 034EA2 ED1C24; DISC 6D4C22 0.12"},
    {"EE", "H 0072CE 000000 FFFFFF"},
    {"EG", "H CE1126 FFFFFF 000000; DISC C09300 0.1"},
    {"EH", "H 000000 FFFFFF 007A3D; TRI C4111B 0.45; CRESCENT C4111B FFFFFF 0.55"},
    {"ES", "H AA151B F1BF00 F1BF00 AA151B; DISC AA151B 0.1 0.3 0.5"},
    {"ET", "H 078930 FCDD09 DA121A; DISC 0F47AF 0.2; STAR FCDD09 0.13"},
    {"FI", "H FFFFFF; NORDIC 003580"},
    {"FR", "V 002395 FFFFFF ED2939"},
    {"FX", "V 002395 FFFFFF ED2939; HBAR FFD700 0.93 0.04"},
    {"GA", "H 009E60 FCD116 3A75C4"},
    {"GB", "UNION 1 1"},
    {"GE", "H FFFFFF; GCROSS FF0000; CROSS FF0000"},
    {"GH", "H CE1126 FCD116 006B3F; STAR 000000 0.14"},
    {"GR", "H 0D5EAF FFFFFF 0D5EAF FFFFFF 0D5EAF FFFFFF 0D5EAF FFFFFF 0D5EAF; CANTON 0D5EAF 0.37 0.556; "
           "HBAR FFFFFF 0.278 0.06 0.37; VBAR FFFFFF 0.185 0.045 0.556"},
    {"GT", "V 4997D0 FFFFFF 4997D0; DISC 6C9A3B 0.1"},
    {"HN", "H 0073CF FFFFFF 0073CF; STAR 0073CF 0.06"},
    {"HR", "H FF0000 FFFFFF 171796; DISC FF0000 0.14"},
    {"HT", "H 00209F D21034; DISC FFFFFF 0.12"},
    {"HU", "H CD2A3E FFFFFF 436F4D"},
    {"ID", "H FF0000 FFFFFF"},
    {"IE", "V 169B62 FFFFFF FF883E"},
    {"IL", "H FFFFFF 0038B8 FFFFFF FFFFFF FFFFFF 0038B8 FFFFFF; STAR 0038B8 0.2; STAR FFFFFF 0.11"},
    {"IN", "H FF9933 FFFFFF 138808; DISC 000080 0.11; DISC FFFFFF 0.07"},
    {"IQ", "H CE1126 FFFFFF 000000; STAR 007A3D 0.1"},
    {"IR", "H 239F40 FFFFFF DA0000; DISC DA0000 0.08"},
    {"IS", "H 02529C; NORDIC FFFFFF DC1E35"},
    {"IT", "V 009246 FFFFFF CE2B37"},
    {"JM", "H 009B3A 000000; SALTIRE FED100 0.1"},
    {"JO", "H 000000 FFFFFF 007A3D; TRI CE1126 0.5; STAR FFFFFF 0.07 0.16 0.5"},
    {"JP", "H FFFFFF; DISC BC002D 0.3"},
    {"KE", "H 000000 FFFFFF BB0000 BB0000 FFFFFF 006600; DISC BB0000 0.2"},
    {"KP", "H 024FA2 FFFFFF ED1C27 ED1C27 ED1C27 FFFFFF 024FA2; DISC FFFFFF 0.18 0.35 0.5; STAR ED1C27 0.15 0.35 0.5"},
    {"KR", "H FFFFFF; DISC CD2E3A 0.25; HBAR 0047A0 0.58 0.08 0.25; SALTIRE 000000 0.02"},
    {"KW", "H 007A3D FFFFFF CE1126; TRI 000000 0.3"},
    {"KZ", "H 00AFCA; DISC FEC50C 0.17; HOIST FEC50C 0.06"},
    {"LA", "H CE1126 002868 002868 CE1126; DISC FFFFFF 0.2"},
    {"LAN", "H 24303C; TEXT FFFFFF LAN"},
    {"LB", "H EE161F FFFFFF FFFFFF EE161F; STAR 00A850 0.2"},
    {"LT", "H FDB913 006A44 C1272D"},
    {"LU", "H ED2939 FFFFFF 00A1DE"},
    {"LV", "H 9E3039 9E3039 FFFFFF 9E3039 9E3039"},
    {"LY", "H E70013 000000 000000 239E46; CRESCENT FFFFFF 000000 0.5"},
    {"MA", "H C1272D; STAR 006233 0.25; STAR C1272D 0.13"},
    {"MC", "H CE1126 FFFFFF; HBAR CE1126 0.5 0.02"},
    {"MG", "H FC3D32 007E3A; HOIST FFFFFF 0.33"},
    {"ML", "V 14B53A FCD116 CE1126"},
    {"MM", "H FECB00 34B233 EA2839; STAR FFFFFF 0.3"},
    {"MN", "V C4272F 015197 C4272F; DISC F9CF02 0.08 0.16 0.45"},
    {"MX", "V 006847 FFFFFF CE1126; DISC 8C6B3B 0.12"},
    {"MY", "H CC0001 FFFFFF CC0001 FFFFFF CC0001 FFFFFF CC0001 FFFFFF CC0001 FFFFFF CC0001 FFFFFF CC0001 FFFFFF; "
           "CANTON 010066 0.5 0.57; CRESCENT FFCC00 010066 0.22 0.28"},
    {"NE", "H E05206 FFFFFF 0DB02B; DISC E05206 0.13"},
    {"NG", "V 008751 FFFFFF 008751"},
    {"NL", "H AE1C28 FFFFFF 21468B"},
    {"NO", "H BA0C2F; NORDIC FFFFFF 00205B"},
    {"NZ", "H 00247D; UNION; STAR CC142B 0.1 0.75 0.28; STAR CC142B 0.1 0.66 0.5; STAR CC142B 0.1 0.85 0.45; "
           "STAR CC142B 0.1 0.75 0.75"},
    {"PA", "H FFFFFF; CANTON FFFFFF 0.5 0.5; VBAR D21034 0.75 0.25 0.5; VBAR 005293 0.25 0.25 1.0; "
           "HBAR FFFFFF 0.25 0.25 0.5; STAR 005293 0.1 0.25 0.25; STAR D21034 0.1 0.75 0.75"},
    {"PE", "V D91023 FFFFFF D91023"},
    {"PH", "H 0038A8 CE1126; TRI FFFFFF 0.45; DISC FCD116 0.1 0.15 0.5"},
    {"PK", "V FFFFFF 01411C 01411C 01411C; CRESCENT FFFFFF 01411C 0.6"},
    {"PL", "H FFFFFF DC143C"},
    {"PS", "H 000000 FFFFFF 007A3D; TRI CE1126 0.5"},
    {"PT", "V 006600 006600 FF0000 FF0000 FF0000; DISC FFE000 0.17 0.4 0.5; DISC FF0000 0.1 0.4 0.5"},
    {"PY", "H D52B1E FFFFFF 0038A8; DISC 0038A8 0.08"},
    {"QA", "H 8D1B3D; HOIST FFFFFF 0.3"},
    {"RO", "V 002B7F FCD116 CE1126"},
    {"RS", "H C6363C 0C4076 FFFFFF; DISC C6363C 0.17 0.33 0.45"},
    {"RU", "H FFFFFF 0039A6 D52B1E"},
    {"RW", "H 00A1DE 00A1DE FAD201 20603D; DISC FAD201 0.1 0.8 0.25"},
    {"SA", "H 006C35; HBAR FFFFFF 0.72 0.025 0.7; TEXT FFFFFF ~"},
    {"SE", "H 006AA7; NORDIC FECC00"},
    {"SG", "H EF3340 FFFFFF; CRESCENT FFFFFF EF3340 0.2 0.25"},
    {"SI", "H FFFFFF 0000FF FF0000; DISC 0000FF 0.12 0.28 0.4"},
    {"SK", "H FFFFFF 0B4EA2 EE1C25; DISC EE1C25 0.17 0.35 0.5; CROSS FFFFFF"},
    {"SN", "V 00853F FDEF42 E31B23; STAR 00853F 0.15"},
    {"SO", "H 4189DD; STAR FFFFFF 0.25"},
    {"SY", "H CE1126 FFFFFF 000000; STAR 007A3D 0.08 0.35 0.5; STAR 007A3D 0.08 0.65 0.5"},
    {"TD", "V 002664 FECB00 C60C30; HBAR 002664 0.98 0.02"},
    {"TH", "H A51931 F4F5F8 2D2A4A 2D2A4A F4F5F8 A51931"},
    {"TL", "H DC241F; TRI FFC726 0.6; TRI 000000 0.35; STAR FFFFFF 0.08 0.12 0.5"},
    {"TP", "H DC241F; TRI FFC726 0.6; TRI 000000 0.35; STAR FFFFFF 0.08 0.12 0.5; HBAR 000000 0.96 0.04"},
    {"TN", "H E70013; DISC FFFFFF 0.25; CRESCENT E70013 FFFFFF 0.5"},
    {"TR", "H E30A17; CRESCENT FFFFFF E30A17 0.4"},
    {"TW", "H FE0000; CANTON 000095 0.5 0.5; DISC FFFFFF 0.12 0.25 0.25"},
    {"UA", "H 0057B7 FFD700"},
    {"US", "H B22234 FFFFFF B22234 FFFFFF B22234 FFFFFF B22234 FFFFFF B22234 FFFFFF B22234 FFFFFF B22234; "
           "CANTON 3C3B6E 0.4 0.54; DOTS FFFFFF"},
    {"UY", "H FFFFFF 0038A8 FFFFFF 0038A8 FFFFFF 0038A8 FFFFFF 0038A8 FFFFFF; CANTON FFFFFF 0.37 0.556; "
           "DISC FCD116 0.14 0.185 0.278"},
    {"VE", "H FFCC00 00247D CF142B; STAR FFFFFF 0.06 0.4 0.45; STAR FFFFFF 0.06 0.6 0.45"},
    {"VN", "H DA251D; STAR FFFF00 0.3"},
    {"XT", "H 5A5A5A 8A8A8A; TEXT FFFFFF ?"},
    {"YE", "H CE1126 FFFFFF 000000"},
    {"YU", "H 0C4076 FFFFFF DE0000; STAR DE0000 0.2; STAR FFFFFF 0.12"},
    {"ZA", "H DE3831 FFFFFF 007A4D 007A4D FFFFFF 002395; TRI FFB612 0.42; TRI 000000 0.35"},
};

// No alpha here: everything a flag program paints is made opaque by opaque(), and soft edges come
// from coverage alone.
struct rgb {
    uint8_t r, g, b;
};

// Expects RRGGBB without a prefix: FF9933 gives 255, 153, 51. Text that is not hexadecimal yields
// 0, which is black.
rgb parse_colour(const std::string& s) {
    const unsigned long v = std::strtoul(s.c_str(), nullptr, 16);
    return {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

assetgen_rgba opaque(rgb c) { return {c.r, c.g, c.b, 255}; }

// Five-pointed star as ten triangles around its centre.
double sd_star(double x, double y, double cx, double cy, double r) {
    // Larger than any distance in a cell, so the first triangle replaces it.
    double d = 1e9;
    for (int i = 0; i < 5; i++) {
        // Starts at -pi/2, which points up because y grows downwards, and advances by 72 degrees
        // per tip.
        const double a0 = -ASSETGEN_PI / 2 + i * 2 * ASSETGEN_PI / 5;
        const double ox = cx + r * assetgen_cos(a0), oy = cy + r * assetgen_sin(a0);
        // For a regular five-pointed star the inner radius is about 0.382 of the outer one. With
        // that ratio the edges of neighbouring tips lie on one straight line.
        const double ri = r * 0.382;
        // The notches on both sides of the tip, 36 degrees away from it.
        const double l = a0 - ASSETGEN_PI / 5, rr = a0 + ASSETGEN_PI / 5;
        const double lx = cx + ri * assetgen_cos(l), ly = cy + ri * assetgen_sin(l);
        const double qx = cx + ri * assetgen_cos(rr), qy = cy + ri * assetgen_sin(rr);
        // One triangle forms the tip and the next joins its base to the centre; the minimum of all
        // ten is their union. Inside, the value measures to the nearest inner seam, not to the
        // outline. It is thus too small in size but right in sign, and assetgen_paint just samples
        // more pixels.
        d = std::min(d, assetgen_sd_triangle(x, y, ox, oy, lx, ly, qx, qy));
        d = std::min(d, assetgen_sd_triangle(x, y, cx, cy, lx, ly, qx, qy));
    }
    return d;
}

// w and h are fractions of the cell, so 0.5 0.5 covers 36 x 24 pixels from the top-left corner and
// 1 1 the whole cell. Thicknesses follow H, which keeps the proportions at either size.
void draw_union(assetgen_image& img, double w, double h) {
    // Blue field, white and red diagonals, white-bordered red cross, scaled to (w, h).
    const double W = w * CELL_W, H = h * CELL_H;
    assetgen_fill_rect(img, 0, 0, int(W), int(H), {1, 33, 105, 255});
    // The paint box ends at W and H. Without it the round caps at the corners would spill out of
    // the canton onto the rest of the flag.
    auto diag = [&](double ax, double ay, double bx, double by, double r, assetgen_rgba c) {
        assetgen_paint(img, [=](double x, double y) { return assetgen_sd_segment(x, y, ax, ay, bx, by, r); }, c, 0, 0, 0,
                       int(W), int(H));
    };
    // The order matters: white diagonals, narrower red ones on them, then the white cross that
    // covers their middle, then the red cross. At H = 24 the white diagonals have a half thickness
    // of 2.4 pixels and the red ones 0.84.
    diag(0, 0, W, H, H * 0.1, {255, 255, 255, 255});
    diag(0, H, W, 0, H * 0.1, {255, 255, 255, 255});
    diag(0, 0, W, H, H * 0.035, {200, 16, 46, 255});
    diag(0, H, W, 0, H * 0.035, {200, 16, 46, 255});
    // The minimum of two boxes is a plus shape. The half lengths W and H reach beyond the area, so
    // the arms have no visible end; the paint box cuts them off.
    assetgen_paint(img, [=](double x, double y) {
        return std::min(assetgen_sd_box(x, y, W / 2, H / 2, W, H * 0.17), assetgen_sd_box(x, y, W / 2, H / 2, H * 0.17, H));
    }, {255, 255, 255, 255}, 0, 0, 0, int(W), int(H));
    assetgen_paint(img, [=](double x, double y) {
        return std::min(assetgen_sd_box(x, y, W / 2, H / 2, W, H * 0.1), assetgen_sd_box(x, y, W / 2, H / 2, H * 0.1, H));
    }, {200, 16, 46, 255}, 0, 0, 0, int(W), int(H));
}

void draw_text(assetgen_image& img, rgb c, const std::string& text) {
    // This one character is not looked up in the font. It becomes a line at fixed pixel positions
    // in the 72 x 48 cell.
    if (text == "~") {  // a sword-like stroke of script over the bar
        assetgen_paint(img, [](double x, double y) { return assetgen_sd_segment(x, y, 18, 20, 54, 20, 2.2); }, opaque(c));
        return;
    }
    // Each font pixel becomes a px x px square, smaller when there is more than one letter. The
    // advance is five columns plus one empty one.
    const int px = text.size() > 1 ? 4 : 5, adv = 6 * px;
    // The gap after the last letter is taken off before centring. "LAN" is 3 * 24 - 4 = 68 wide
    // and starts at x = 2, y = 10. Four letters would need 92 and be cut at both sides.
    const int tw = int(text.size()) * adv - px, x0 = (CELL_W - tw) / 2, y0 = (CELL_H - 7 * px) / 2;
    for (size_t i = 0; i < text.size(); i++)
        for (int row = 0; row < 7; row++)
            for (int col = 0; col < 5; col++)
                if (assetgen_glyph_bit(text[i], col, row))
                    assetgen_fill_rect(img, x0 + int(i) * adv + col * px, y0 + row * px, px, px, opaque(c));
}

// Runs the ops from left to right on whatever the image already holds, so later ops cover earlier
// ones and a second call adds to a finished flag. An op name that is not listed draws nothing.
// Sizes and positions assume an image of CELL_W x CELL_H.
void run_ops(assetgen_image& img, const std::string& ops) {
    const double W = CELL_W, H = CELL_H;
    std::stringstream all(ops);
    std::string op_text;
    while (std::getline(all, op_text, ';')) {
        std::stringstream in(op_text);
        std::string op;
        in >> op;
        // Arguments after the op name, split at white space. Most ops take a[0] as their colour
        // without checking, so a design has to supply it; CRESCENT needs a[1] as well.
        std::vector<std::string> a;
        for (std::string t; in >> t;) a.push_back(t);
        // Reads argument i, counted after the op name, or the default when the list is shorter. As
        // a[0] is usually the colour, numbers mostly start at 1; UNION has no colour and starts at
        // 0.
        auto num = [&](size_t i, double dflt) { return i < a.size() ? std::strtod(a[i].c_str(), nullptr) : dflt; };
        auto paint = [&](const assetgen_sdf& f, rgb c) { assetgen_paint(img, f, opaque(c)); };
        if (op == "H" || op == "V") {
            // The number of colours sets the number of stripes. Repeating a colour makes a wider
            // stripe: of three colours with the first two equal, two thirds of the flag share one
            // colour.
            const int n = int(a.size());
            for (int i = 0; i < n; i++) {
                const rgb c = parse_colour(a[i]);
                if (op == "H") {
                    // The end of one stripe and the start of the next come from the same
                    // expression, so rounding leaves neither gap nor overlap. Nine stripes on 48
                    // rows begin at 0, 5, 11, 16, 21 and so on.
                    const int y0 = int(std::floor(i * H / n + 0.5)), y1 = int(std::floor((i + 1) * H / n + 0.5));
                    assetgen_fill_rect(img, 0, y0, CELL_W, y1 - y0, opaque(c));
                } else {
                    const int x0 = int(std::floor(i * W / n + 0.5)), x1 = int(std::floor((i + 1) * W / n + 0.5));
                    assetgen_fill_rect(img, x0, 0, x1 - x0, CELL_H, opaque(c));
                }
            }
        } else if (op == "HOIST") {
            // Rounded to whole pixels and filled directly, so the edge is sharp. A width of 0.25
            // is 18 pixels.
            assetgen_fill_rect(img, 0, 0, int(std::floor(num(1, 0.3) * W + 0.5)), CELL_H, opaque(parse_colour(a[0])));
        } else if (op == "HBAR") {
            // y is the centre line and hh the half height. An optional fourth argument limits the
            // length, measured from the left edge as a fraction of the cell width. The bar 0.5
            // 0.13 spans rows 17.76 to 30.24.
            const double y = num(1, 0.5) * H, hh = num(2, 0.1) * H, len = num(3, 1.0) * W;
            paint([=](double x, double yy) { return assetgen_sd_box(x, yy, len / 2, y, len / 2, hh); }, parse_colour(a[0]));
        } else if (op == "VBAR") {
            // The centre and the half width are both fractions of the cell width, and the optional
            // length runs down from the top as a fraction of the height. The bar 0.2 0.2 thus
            // spans x from 0 to 28.8.
            const double x0 = num(1, 0.5) * W, hw = num(2, 0.1) * W, len = num(3, 1.0) * H;
            paint([=](double x, double y) { return assetgen_sd_box(x, y, x0, len / 2, hw, len / 2); }, parse_colour(a[0]));
        } else if (op == "NORDIC") {
            // The upright sits left of the middle, at x = 25.92.
            const double cx = 0.36 * W;
            // Builds the distance function for a given half thickness, so the outer and the inner
            // cross share one centre. t and the centre are captured by value, as the returned
            // function outlives this call.
            auto cross = [=](double t) {
                return [=](double x, double y) {
                    return std::min(assetgen_sd_box(x, y, W / 2, H / 2, W, t), assetgen_sd_box(x, y, cx, H / 2, t, H));
                };
            };
            paint(cross(H * 0.1), parse_colour(a[0]));
            // The second colour is optional. It is painted last and at half the thickness, which
            // leaves the first colour as a border.
            if (a.size() > 1) paint(cross(H * 0.05), parse_colour(a[1]));
        } else if (op == "CROSS") {
            // Arms reach 14.4 pixels from the centre and are 8.64 thick, so this cross stays clear
            // of the edges.
            paint([=](double x, double y) {
                return std::min(assetgen_sd_box(x, y, W / 2, H / 2, H * 0.09, H * 0.3),
                                assetgen_sd_box(x, y, W / 2, H / 2, H * 0.3, H * 0.09));
            }, parse_colour(a[0]));
        } else if (op == "GCROSS") {
            // Half lengths of W and H go past the cell, so the arms run from edge to edge.
            paint([=](double x, double y) {
                return std::min(assetgen_sd_box(x, y, W / 2, H / 2, W, H * 0.1), assetgen_sd_box(x, y, W / 2, H / 2, H * 0.1, H));
            }, parse_colour(a[0]));
        } else if (op == "SALTIRE") {
            // t is the half thickness of the strokes, as a fraction of the height. Their round
            // ends lie on the corners and are clipped by the canvas.
            const double t = num(1, 0.1) * H;
            paint([=](double x, double y) {
                return std::min(assetgen_sd_segment(x, y, 0, 0, W, H, t), assetgen_sd_segment(x, y, 0, H, W, 0, t));
            }, parse_colour(a[0]));
        } else if (op == "TRI") {
            const double d = num(1, 0.45) * W;
            // The two left corners lie one pixel outside the cell. With them on the border, the
            // slanted edges would leave soft pixels in the corners at the hoist. The depth d is a
            // fraction of the width: 0.45 puts the tip at x = 32.4.
            paint([=](double x, double y) { return assetgen_sd_triangle(x, y, -1, -1, d, H / 2, -1, H + 1); },
                  parse_colour(a[0]));
        } else if (op == "DIAMOND") {
            paint([=](double x, double y) {
                // Zero on the rhombus with half diagonals of 30.24 and 19.2 pixels. The final
                // factor turns the ratio into roughly pixel units, -19.2 at the centre.
                // assetgen_paint relies on that scale for its one-pixel shortcuts.
                return (std::fabs(x - W / 2) / (W * 0.42) + std::fabs(y - H / 2) / (H * 0.4) - 1.0) * H * 0.4;
            }, parse_colour(a[0]));
        } else if (op == "DISC" || op == "STAR") {
            // The radius is a fraction of the height, while the centre uses the width for x and
            // the height for y. A radius of 0.3 is 14.4 pixels. For a star it reaches to the tips.
            const double r = num(1, 0.2) * H, cx = num(2, 0.5) * W, cy = num(3, 0.5) * H;
            if (op == "DISC")
                paint([=](double x, double y) { return assetgen_sd_circle(x, y, cx, cy, r); }, parse_colour(a[0]));
            else
                paint([=](double x, double y) { return sd_star(x, y, cx, cy, r); }, parse_colour(a[0]));
        } else if (op == "CRESCENT") {
            // The radius is fixed at 11.52 pixels. Argument 1 is the background colour, so the
            // position starts at argument 2, with an optional y after it.
            const double cx = num(2, 0.45) * W, cy = num(3, 0.5) * H, r = H * 0.24;
            paint([=](double x, double y) { return assetgen_sd_circle(x, y, cx, cy, r); }, parse_colour(a[0]));
            // The crescent is what remains after a smaller disc in the background colour is
            // painted over the first. That disc reaches 1.1 r to the right, past the first one's
            // edge, so the shape opens to the right. The colour has to match the field beneath, or
            // the disc shows.
            paint([=](double x, double y) { return assetgen_sd_circle(x, y, cx + r * 0.3, cy, r * 0.8); },
                  parse_colour(a[1]));
            // Painted last, because the covering disc would otherwise hide part of the star.
            paint([=](double x, double y) { return sd_star(x, y, cx + r * 1.05, cy, r * 0.38); }, parse_colour(a[0]));
        } else if (op == "CANTON") {
            // Rounded to whole pixels like the hoist bar. A canton of 0.4 by 0.54 is 29 x 26
            // pixels.
            assetgen_fill_rect(img, 0, 0, int(std::floor(num(1, 0.4) * W + 0.5)), int(std::floor(num(2, 0.5) * H + 0.5)),
                               opaque(parse_colour(a[0])));
        } else if (op == "BAND") {
            const double t = num(1, 0.15) * H;
            // Runs from the bottom-left to the top-right corner, with both end points two pixels
            // outside the cell so that the band passes through the corners. t is its half
            // thickness.
            paint([=](double x, double y) { return assetgen_sd_segment(x, y, -2, H + 2, W + 2, -2, t); },
                  parse_colour(a[0]));
        } else if (op == "UNION") {
            draw_union(img, num(0, 0.5), num(1, 0.5));
        } else if (op == "DOTS") {
            // Rows of 6 and 5 dots alternate, 28 in all, with odd rows shifted by half a step.
            // Positions are in pixels, not fractions. The last centre is at (27.3, 22.6) with
            // radius 1, which fits the 29 x 26 canton of the design that uses this op; changing
            // that canton means adjusting these numbers.
            for (int r = 0; r < 5; r++)
                for (int c = 0; c < 6 - (r & 1); c++) {
                    const double x = 2.8 + c * 4.9 + (r & 1) * 2.45, y = 2.6 + r * 5.0;
                    paint([=](double px, double py) { return assetgen_sd_circle(px, py, x, y, 1.0); }, parse_colour(a[0]));
                }
        } else if (op == "TEXT") {
            // The text is a single word, since spaces separate arguments and ';' ends the op.
            // Without one a question mark is drawn.
            draw_text(img, parse_colour(a[0]), a.size() > 1 ? a[1] : "?");
        }
    }
}

// A composed design for codes without a hand-written one, picked from the code's
// letters so that it never changes between runs.
std::string composed_design(const std::string& code) {
    static const char* const COLOURS[] = {"CE1126", "FFFFFF", "007A3D", "0038A8", "FCD116", "000000",
                                          "EF7D00", "75AADB", "8D1B3D", "00A3DD", "D52B1E", "3A7728"};
    // FNV-1a hash of the code. Its unsigned arithmetic wraps in a defined way, so the same letters
    // give the same seed on every system.
    uint32_t h = 2166136261u;
    for (char ch : code) h = (h ^ uint8_t(ch)) * 16777619u;
    // Setting the lowest bit keeps the seed nonzero, which the generator needs.
    assetgen_rng rng{h | 1u};
    // Returns a pointer into COLOURS, so the comparisons below compare table entries. They amount
    // to comparing colours because the twelve strings all differ. Adding or reordering an entry
    // changes composed flags.
    auto pick = [&]() { return COLOURS[assetgen_rng_next(rng) % 12]; };
    const char* c1 = pick();
    const char* c2 = pick();
    while (c2 == c1) c2 = pick();
    // Drawn even for the layouts that do not use c3, so the layout choice follows the same
    // sequence of draws for each code. Changing the number or order of draws would alter the
    // composed flags.
    const char* c3 = pick();
    while (c3 == c1 || c3 == c2) c3 = pick();
    std::string s;
    // Each case builds a program in the same language as DESIGNS, which run_ops then parses. The
    // three colours are distinct, so no shape vanishes into a field of its own colour.
    switch (assetgen_rng_next(rng) % 8) {
        case 0: s = std::string("H ") + c1 + " " + c2 + " " + c3; break;
        case 1: s = std::string("V ") + c1 + " " + c2 + " " + c3; break;
        case 2: s = std::string("H ") + c1 + " " + c2 + "; TRI " + c3 + " 0.4"; break;
        case 3: s = std::string("H ") + c1 + "; NORDIC " + c2 + " " + c3; break;
        case 4: s = std::string("H ") + c1 + "; DISC " + c2 + " 0.25"; break;
        case 5: s = std::string("H ") + c1 + " " + c2 + "; STAR " + c3 + " 0.2 0.25 0.3"; break;
        case 6: s = std::string("H ") + c1 + "; BAND " + c2 + " 0.16; BAND " + c3 + " 0.07"; break;
        default: s = std::string("H ") + c1 + "; UNION; STAR " + c2 + " 0.15 0.75 0.5"; break;
    }
    return s;
}

// How many pixels of two cells differ clearly in some channel.
int cell_difference(const assetgen_image& a, const assetgen_image& b) {
    int n = 0;
    for (size_t i = 0; i < a.pixels.size(); i += 4) {
        int d = 0;
        // The largest difference among red, green and blue decides, so a strong change in one
        // channel is enough. A difference of 24 still counts as equal.
        for (int k = 0; k < 3; k++) d = std::max(d, std::abs(int(a.pixels[i + k]) - int(b.pixels[i + k])));
        if (d > 24) n++;
    }
    return n;
}

}  // namespace

bool assetgen_flags(const std::string& root) {
    // The position in the list is the atlas cell, so the order has to be strict; comparing with >=
    // also rejects duplicates. This runs before anything is drawn or written.
    for (int i = 1; i < ASSETGEN_COUNTRY_COUNT; i++)
        if (std::strcmp(ASSETGEN_COUNTRY_CODES[i - 1], ASSETGEN_COUNTRY_CODES[i]) >= 0) return false;
    // Starts fully transparent, so the margins and unused cells stay empty.
    assetgen_image atlas = assetgen_image_make(ATLAS, ATLAS, {0, 0, 0, 0});
    // Finished cells are kept because each new one is compared with all before it.
    std::vector<assetgen_image> cells;
    for (int i = 0; i < ASSETGEN_COUNTRY_COUNT; i++) {
        const std::string code = ASSETGEN_COUNTRY_CODES[i];
        std::string ops;
        for (const design& d : DESIGNS)
            if (code == d.code) ops = d.ops;
        if (ops.empty()) ops = composed_design(code);
        // The grey shows only where the program paints nothing.
        assetgen_image cell = assetgen_image_make(CELL_W, CELL_H, {128, 128, 128, 255});
        run_ops(cell, ops);
        // A composed design may repeat another flag: mark it with a small emblem until it is unique.
        for (int tries = 0; tries < 8; tries++) {
            bool clash = false;
            for (const assetgen_image& other : cells)
                if (cell_difference(cell, other) < CELL_W * CELL_H / 25) clash = true;
            if (!clash) break;
            // Each try moves the emblem right by a tenth of the width, from 0.2 up to 0.9, and
            // switches the star colour. Earlier emblems stay, since run_ops draws on the same
            // cell. The disc has a radius of 6.24 pixels around y = 36.
            const double x = 0.2 + 0.1 * tries;
            run_ops(cell, "DISC FFFFFF 0.13 " + std::to_string(x) + " 0.75; STAR " +
                              std::string(tries & 1 ? "000000" : "CE1126") + " 0.11 " + std::to_string(x) + " 0.75");
        }
        cells.push_back(cell);
    }
    // Copies a cell by overwriting, alpha included. (x0, y0) is its top-left corner in the atlas.
    auto blit = [&](const assetgen_image& cell, int x0, int y0) {
        for (int y = 0; y < CELL_H; y++)
            for (int x = 0; x < CELL_W; x++) assetgen_put(atlas, x0 + x, y0 + y, assetgen_get(cell, x, y));
    };
    // The remainder gives the column and the quotient the row. The last code, 250, lands in column
    // 12 of row 17, at pixel (864, 816).
    for (int i = 0; i < ASSETGEN_COUNTRY_COUNT; i++) blit(cells[size_t(i)], (i % PER_ROW) * CELL_W, (i / PER_ROW) * CELL_H);
    // Drawn apart from the loop, so it takes no part in the clash test and has no country code.
    assetgen_image unknown = assetgen_image_make(CELL_W, CELL_H, {200, 200, 200, 255});
    run_ops(unknown, "H D8D8D8 B4B4B4; TEXT 505050 ?");
    blit(unknown, 0, UNKNOWN_ROW_Y);
    // The directory png/ui has to exist by now, because the file writer opens the path without
    // creating directories.
    return assetgen_write_png(root + "/png/ui/flags.png", atlas);
}
