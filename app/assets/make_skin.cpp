// Draws the player's artwork and writes it into the directory named on the command line:
// skin.png (the panel), close.png, playing.jpg and the three buttons open.jpg, pause.jpg and
// stop.jpg. Everything is drawn from distance fields, so edges are anti-aliased analytically.
// The output is deterministic: the same source always gives the same files.
#include <cstddef>
#include <cstdio>
// jpeglib.h expects size_t and FILE to be declared already.
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

// ---- colours and small maths -------------------------------------------------------------

struct Rgba {
  // Paints use straight alpha, while the pixels inside Canvas hold the same struct premultiplied,
  // so a stored pixel can't be passed back to blend as a colour.
  float r, g, b, a;  // 0..1, straight alpha
};

// Channels come in as 0..255 but alpha stays 0..1: rgb(255, 255, 255, 0.05f) is white at 5
// percent.
constexpr Rgba rgb(int r, int g, int b, float a = 1.f) {
  return {r / 255.f, g / 255.f, b / 255.f, a};
}
Rgba mix(Rgba p, Rgba q, float t) {
  return {p.r + (q.r - p.r) * t, p.g + (q.g - p.g) * t, p.b + (q.b - p.b) * t,
          p.a + (q.a - p.a) * t};
}
// Multiplies the alpha instead of replacing it, so a translucent colour stays translucent:
// faded(kCaption, 0.8f) ends at 0.85 * 0.8 = 0.68.
Rgba faded(Rgba c, float a) {
  return {c.r, c.g, c.b, c.a * a};
}
// A negative k darkens. The sum may leave 0..1; nothing is clamped until Canvas::to8 turns it into
// a byte.
Rgba lighter(Rgba c, float k) {
  return {c.r + k, c.g + k, c.b + k, c.a};
}

float clamp01(float v) {
  return std::clamp(v, 0.f, 1.f);
}
// Eases from 0 at e0 to 1 at e1 with zero slope at both ends, so shadows and gradients show no
// visible start line. The two edges must differ because of the division.
float smoothstep(float e0, float e1, float x) {
  const float t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

// Three-stop vertical gradient between y0 and y1, the middle stop at `midAt` (0..1).
Rgba gradient3(float y, float y0, float y1, Rgba top, Rgba mid, Rgba bottom, float midAt = 0.5f) {
  // Rows outside y0..y1 take the end colours. midAt has to stay below 1, or the last stop would
  // divide by zero.
  const float t = clamp01((y - y0) / (y1 - y0));
  return t < midAt ? mix(top, mid, t / midAt) : mix(mid, bottom, (t - midAt) / (1 - midAt));
}

struct P {
  float x, y;
};
P operator-(P a, P b) {
  return {a.x - b.x, a.y - b.y};
}
P operator+(P a, P b) {
  return {a.x + b.x, a.y + b.y};
}
P operator*(P a, float k) {
  return {a.x * k, a.y * k};
}
float dot(P a, P b) {
  return a.x * b.x + a.y * b.y;
}
// The sign tells on which side of a the vector b lies; triangle uses it to separate inside from
// outside.
float cross(P a, P b) {
  return a.x * b.y - a.y * b.x;
}
P lerp(P a, P b, float t) {
  return a + (b - a) * t;
}

// ---- distance fields: negative inside, in pixels -----------------------------------------

using Field = std::function<float(float, float)>;
using Paint = std::function<Rgba(float, float)>;

// Folds the point into one quadrant and measures from the centre of the corner circle. Outside,
// the positive parts give the distance; inside, the larger negative part does. For a 0..10 square
// with r 2, the point (12, 5) gives qx 4 and qy -3, so 4 + 0 - 2 = 2 px outside. r must not exceed
// half the shorter side.
float roundRect(float x, float y, float x0, float y0, float x1, float y1, float r) {
  const float qx = std::abs(x - (x0 + x1) / 2) - ((x1 - x0) / 2 - r);
  const float qy = std::abs(y - (y0 + y1) / 2) - ((y1 - y0) / 2 - r);
  return std::hypot(std::max(qx, 0.f), std::max(qy, 0.f)) + std::min(std::max(qx, qy), 0.f) - r;
}

float circle(float x, float y, float cx, float cy, float r) {
  return std::hypot(x - cx, y - cy) - r;
}

// A capsule: the segment a-b thickened by `half` on each side, with round caps.
float segment(float x, float y, P a, P b, float half) {
  const P pa{x - a.x, y - a.y}, ba = b - a;
  // Position of the nearest point along a-b, 0 at a and 1 at b. The clamp is what makes the caps
  // round, and a and b must not coincide or this divides by zero.
  const float h = clamp01(dot(pa, ba) / dot(ba, ba));
  const P d = pa - ba * h;
  return std::sqrt(dot(d, d)) - half;
}

float triangle(float x, float y, P p0, P p1, P p2) {
  const P p{x, y};
  const P e0 = p1 - p0, e1 = p2 - p1, e2 = p0 - p2;
  const P v0 = p - p0, v1 = p - p1, v2 = p - p2;
  // q0, q1 and q2 run from the nearest point of each edge to p. They stay squared until the end,
  // so only one root is taken.
  const P q0 = v0 - e0 * clamp01(dot(v0, e0) / dot(e0, e0));
  const P q1 = v1 - e1 * clamp01(dot(v1, e1) / dot(e1, e1));
  const P q2 = v2 - e2 * clamp01(dot(v2, e2) / dot(e2, e2));
  // Sign of the winding order, which lets callers list the corners clockwise or anticlockwise.
  const float s = cross(e0, e2) > 0 ? 1.f : -1.f;
  const float dist = std::min({dot(q0, q0), dot(q1, q1), dot(q2, q2)});
  // Negative as soon as p lies beyond one of the three edges, which makes the returned distance
  // positive.
  const float side = std::min({s * cross(v0, e0), s * cross(v1, e1), s * cross(v2, e2)});
  return side < 0 ? std::sqrt(dist) : -std::sqrt(dist);
}

// Good enough for soft highlights; not an exact distance away from the axes.
float ellipse(float x, float y, float cx, float cy, float rx, float ry) {
  // Scales the point so the ellipse becomes a unit circle, then turns the result back into pixels
  // with the shorter radius.
  return (std::hypot((x - cx) / rx, (y - cy) / ry) - 1) * std::min(rx, ry);
}

// ---- canvas ------------------------------------------------------------------------------

struct Box {
  // With exclusive ends, a box whose x1 is not above x0 simply visits no pixels, which is how a
  // box wholly off the canvas ends up after clip.
  int x0, y0, x1, y1;  // x1, y1 exclusive
};

class Canvas {
 public:
  // Starts fully transparent. Widening to size_t before multiplying keeps the pixel count out of
  // int arithmetic.
  Canvas(int w, int h) : w_(w), h_(h), px_(std::size_t(w) * h, Rgba{0, 0, 0, 0}) {}

  int width() const { return w_; }
  int height() const { return h_; }
  Box all() const { return {0, 0, w_, h_}; }

  // Composites c over the pixel with the given coverage. Pixels are kept premultiplied.
  void blend(int x, int y, Rgba c, float cover) {
    // Source-over: the new colour gets weight a and the old pixel keeps 1 - a. White at alpha 0.5
    // over opaque black gives 0.5 grey with alpha 1. x and y are not checked here: forEach clips
    // them, but pixelText and the scale marks call this directly and must stay on the canvas.
    const float a = c.a * cover;
    if (a <= 0) return;
    Rgba& p = px_[std::size_t(y) * w_ + x];
    p = {c.r * a + p.r * (1 - a), c.g * a + p.g * (1 - a), c.b * a + p.b * (1 - a),
         a + p.a * (1 - a)};
  }

  // The rectangle must lie inside the canvas. Pixels are copied premultiplied, so drawing can go
  // on over the copy just as it would have on the original.
  Canvas crop(int x, int y, int w, int h) const {
    Canvas out(w, h);
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i)
        out.px_[std::size_t(j) * w + i] = px_[std::size_t(y + j) * w_ + x + i];
    return out;
  }

  std::vector<std::uint8_t> rgba8() const {
    std::vector<std::uint8_t> out;
    out.reserve(px_.size() * 4);
    for (const Rgba& p : px_) {
      // PNG stores straight alpha, so the colour is divided by alpha again. A fully transparent
      // pixel has nothing to recover and becomes transparent black.
      const float k = p.a > 0 ? 1 / p.a : 0;
      out.push_back(to8(p.r * k));
      out.push_back(to8(p.g * k));
      out.push_back(to8(p.b * k));
      out.push_back(to8(p.a));
    }
    return out;
  }

  // Flattened onto black; the images written this way are opaque anyway.
  std::vector<std::uint8_t> rgb8() const {
    // A premultiplied colour already is that colour laid over black, so no division is needed and
    // alpha is dropped.
    std::vector<std::uint8_t> out;
    out.reserve(px_.size() * 3);
    for (const Rgba& p : px_) {
      out.push_back(to8(p.r));
      out.push_back(to8(p.g));
      out.push_back(to8(p.b));
    }
    return out;
  }

 private:
  // The clamp comes before the conversion because lighter can push a channel past 0..1, and a
  // value outside 0..255 would wrap in the byte.
  static std::uint8_t to8(float v) { return std::uint8_t(std::lround(clamp01(v) * 255)); }

  int w_, h_;
  std::vector<Rgba> px_;
};

Box clip(Box b, const Canvas& c) {
  return {std::max(b.x0, 0), std::max(b.y0, 0), std::min(b.x1, c.width()),
          std::min(b.y1, c.height())};
}

template <typename F>
void forEach(const Canvas& c, Box box, F f) {
  // Passes f the pixel index for storage and the pixel's centre for sampling. Pixel 10 is sampled
  // at 10.5, so an edge at a whole coordinate falls between two pixels and stays sharp.
  box = clip(box, c);
  for (int y = box.y0; y < box.y1; ++y)
    for (int x = box.x0; x < box.x1; ++x) f(x, y, x + 0.5f, y + 0.5f);
}

void fill(Canvas& c, const Field& shape, const Paint& paint, Box box) {
  forEach(c, box, [&](int x, int y, float px, float py) {
    // Turns distance into coverage over one pixel: 0.5 inside or deeper is full, on the edge is
    // half, 0.5 outside is none. The box must therefore reach every pixel whose centre is less
    // than half a pixel outside the shape.
    const float cover = clamp01(0.5f - shape(px, py));
    if (cover > 0) c.blend(x, y, paint(px, py), cover);
  });
}

void fill(Canvas& c, const Field& shape, Rgba color, Box box) {
  fill(
      c, shape, [color](float, float) { return color; }, box);
}

// A blurred version of the shape, for shadows and glows: solid `inner` px inside the edge,
// gone `outer` px outside it.
void soft(Canvas& c, const Field& shape, Rgba color, float inner, float outer, Box box) {
  // With inner 0.5 and outer 2.5, a pixel 1 px outside the edge is halfway through the fade and
  // gets half the colour's alpha. Callers move the shadow by passing a shifted field; inner and
  // outer can't both be 0.
  forEach(c, box, [&](int x, int y, float px, float py) {
    c.blend(x, y, color, 1 - smoothstep(-inner, outer, shape(px, py)));
  });
}

// Lights the inner rim of a shape from the upper left: with depth > 0 the upper edge catches
// light and the lower one falls into shade, so the shape looks raised; depth < 0 presses it in.
void bevel(Canvas& c, const Field& shape, float width, float depth, Box box) {
  // Points up and to the left, since y grows downward, and is close to unit length, so the dot
  // product below is nearly a cosine.
  const P light{-0.34f, -0.94f};
  forEach(c, box, [&](int x, int y, float px, float py) {
    const float d = shape(px, py);
    // Skips everything but the rim, which also saves the four extra field samples for most of a
    // large shape.
    if (d >= 0.5f || d <= -width) return;
    // The slope of the field, from samples one pixel apart, points out of the shape and serves as
    // the surface normal.
    P n{shape(px + 0.5f, py) - shape(px - 0.5f, py), shape(px, py + 0.5f) - shape(px, py - 0.5f)};
    const float len = std::sqrt(dot(n, n));
    // Where opposite edges are equally near, the slope cancels out and has no direction to
    // normalise.
    if (len < 1e-4f) return;
    n = n * (1 / len);
    const float rim = clamp01(1 + d / width);
    // Positive k paints white, negative paints black. On an upper edge the normal is (0, -1) and
    // the dot product 0.94, so depth 0.5 gives white at 0.47; the lower edge gets black at 0.47.
    // Squaring rim leaves a quarter of that halfway in.
    const float k = dot(n, light) * depth * rim * rim;
    c.blend(x, y, k > 0 ? rgb(255, 255, 255, k) : rgb(0, 0, 0, -k), clamp01(0.5f - d));
  });
}

// The shadow a recess casts on its own floor below the upper lip.
void innerShadow(Canvas& c, const Field& shape, float offset, float blur, float alpha, Box box) {
  // Samples the shape again, moved down by offset: floor pixels outside the moved copy lie in full
  // shadow, which then fades over blur px. With offset 2.5 and blur 4, a pixel 1 px below the top
  // lip gets full alpha and one 6.5 px below gets none.
  forEach(c, box, [&](int x, int y, float px, float py) {
    const float cover = clamp01(0.5f - shape(px, py));
    if (cover <= 0) return;
    c.blend(x, y, rgb(0, 0, 0, alpha * smoothstep(-blur, 0.f, shape(px, py - offset))), cover);
  });
}

// A recessed panel: dark floor, shadow under the top lip, and a thin lit lip outside the lower
// edge where the surrounding surface turns down into it.
void well(Canvas& c, const Field& shape, Box box, Rgba floor, float depth = 1.f) {
  // The floor gradient runs from the top to the bottom of the box, so the box has to fit the shape
  // closely and must not be empty in height.
  const float top = float(box.y0), bottom = float(box.y1);
  fill(
      c, shape,
      [&](float, float y) {
        return mix(lighter(floor, -0.02f), lighter(floor, 0.025f), (y - top) / (bottom - top));
      },
      box);
  // Order matters: the shadow darkens the floor first, then the rim is drawn over it.
  innerShadow(c, shape, 2.5f * depth, 4.f, 0.6f, box);
  bevel(c, shape, 1.5f, -0.45f * depth, box);
  // The negated field below swaps inside and outside, so its rim lies up to 1.5 px beyond the
  // edge. A box of the shape's own size would cut that lip off.
  const Box around{box.x0 - 2, box.y0 - 2, box.x1 + 2, box.y1 + 2};
  bevel(
      c, [&](float x, float y) { return -shape(x, y); }, 1.5f, 0.22f * depth, around);
}

// Rounds outward so partly covered pixels are visited; pad adds room for edges or strokes that
// reach past the given rectangle. The first socket, 107..160 across with pad 1, gives 106..161.
Box boxOf(float x0, float y0, float x1, float y1, float pad = 0) {
  return {int(std::floor(x0 - pad)), int(std::floor(y0 - pad)), int(std::ceil(x1 + pad)),
          int(std::ceil(y1 + pad))};
}

// ---- a 3x5 pixel font for captions --------------------------------------------------------

const char* glyphRows(char ch) {
  // Each glyph is 15 characters, five rows of three from the top down, and pixelText reads exactly
  // that many. Lower-case letters, spaces and anything else not listed come out blank but still
  // take up their width.
  switch (ch) {
    case '0':
      return "111101101101111";
    case '1':
      return "010110010010111";
    case '2':
      return "111001111100111";
    case '3':
      return "111001011001111";
    case '4':
      return "101101111001001";
    case '5':
      return "111100111001111";
    case '6':
      return "111100111101111";
    case '7':
      return "111001001010010";
    case '8':
      return "111101111101111";
    case '9':
      return "111101111001111";
    case 'A':
      return "010101111101101";
    case 'B':
      return "110101110101110";
    case 'C':
      return "011100100100011";
    case 'D':
      return "110101101101110";
    case 'E':
      return "111100110100111";
    case 'H':
      return "101101111101101";
    case 'L':
      return "100100100100111";
    case 'M':
      return "101111111101101";
    case 'N':
      return "110101101101101";
    case 'O':
      return "010101101101010";
    case 'P':
      return "110101110100100";
    case 'R':
      return "110101110101101";
    case 'S':
      return "011100010001110";
    case 'U':
      return "101101101101111";
    case 'V':
      return "101101101101010";
    case 'Y':
      return "101101010010010";
    case 'X':
      return "101101010101101";
    case '-':
      return "000000111000000";
    default:
      return "000000000000000";
  }
}

int textWidth(const std::string& s) {
  // Each character advances 4 px, the last without its gap: "VOL" is 11 px wide, and an empty
  // string is 0 instead of -1.
  return s.empty() ? 0 : int(s.size()) * 4 - 1;
}

void pixelText(Canvas& c, int x, int y, const std::string& s, Rgba color) {
  for (char ch : s) {
    const char* rows = glyphRows(ch);
    for (int j = 0; j < 5; ++j)
      for (int i = 0; i < 3; ++i)
        if (rows[j * 3 + i] == '1') c.blend(x + i, y + j, color, 1);
    x += 4;
  }
}

void pixelTextCentred(Canvas& c, float cx, int y, const std::string& s, Rgba color) {
  // Rounds to a whole pixel because the font isn't anti-aliased. A 3 px "1" centred on 410 starts
  // at 408.5, which rounds to 409.
  pixelText(c, int(std::lround(cx - textWidth(s) / 2.f)), y, s, color);
}

// ---- the wordmark, built from round-capped strokes and rings -------------------------------

class Wordmark {
 public:
  // x-height h, baseline at y, starting at x.
  Wordmark(float x, float y, float h) : half_(h * 0.1f) {
    // Strokes are a fifth of the x-height wide. Letter coordinates are relative to the pen and the
    // baseline, with negative y upward, and stroke ends are pulled in by c so the round caps just
    // touch the letter's outline.
    const float sw = 2 * half_, c = half_, asc = h * 1.45f, desc = h * 0.5f, gap = h * 0.3f;
    float pen = x;
    auto seg = [&](P a, P b) { segs_.push_back({{pen + a.x, y + a.y}, {pen + b.x, y + b.y}}); };
    // The radius is taken at the middle of the stroke, so the outer edge fills the x-height: for h
    // 19 that is 7.6 + 1.9 = 9.5, half of 19.
    auto bowl = [&] { rings_.push_back({{pen + h / 2, y - h / 2}, (h - sw) / 2}); };
    auto advance = [&](float w) {
      // Records the letter's right edge before the gap is added. Each letter must call this once,
      // after its strokes, because letterEnd indexes these entries and the strokes are placed at
      // the current pen.
      ends_.push_back(pen + w);
      pen += w + gap;
    };

    float w = h * 0.8f;  // k
    seg({c, -asc + c}, {c, -c});
    const P armFrom{c, -h * 0.38f}, armTo{w - c, -h + c};
    seg(armFrom, armTo);
    // The leg of the letter branches off 40 percent of the way along its arm.
    seg(lerp(armFrom, armTo, 0.4f), {w - c, -c});
    advance(w);

    bowl();  // q
    seg({h - c, -h + c}, {h - c, desc - c});
    advance(h);

    w = h * 0.8f;  // x
    seg({c, -h + c}, {w - c, -c});
    seg({w - c, -h + c}, {c, -c});
    advance(w);

    bowl();  // p
    seg({c, -h + c}, {c, desc - c});
    advance(h);

    seg({c, -asc + c}, {c, -c});  // l
    advance(sw);

    bowl();  // a
    seg({h - c, -h + c}, {h - c, -c});
    advance(h);

    w = h * 0.85f;  // y
    const P from{w - c, -h + c}, dir = P{w / 2, -c} - from;
    seg({c, -h + c}, {w / 2, -c});
    // Extends the right-hand stroke past the point where the two meet, down to the descender. For
    // h 19 the factor is (7.6 + 17.1) / 15.2 = 1.625 of the way to the meeting point.
    seg(from, from + dir * ((desc - c - from.y) / dir.y));
    advance(w);
  }

  float distance(float x, float y) const {
    // The union of all strokes is the smallest of their distances. A ring is the distance to its
    // circle's line, on either side, less half the stroke width.
    float d = 1e9f;
    for (const Seg& s : segs_) d = std::min(d, segment(x, y, s.a, s.b, half_));
    for (const Ring& r : rings_)
      d = std::min(d, std::abs(std::hypot(x - r.c.x, y - r.c.y) - r.r) - half_);
    return d;
  }

  // Right edge of letter i, for colouring one letter differently.
  float letterEnd(int i) const { return ends_[i]; }
  // Excludes the gap after the last letter.
  float right() const { return ends_.back(); }

 private:
  struct Seg {
    P a, b;
  };
  struct Ring {
    P c;
    float r;
  };
  float half_;
  std::vector<Seg> segs_;
  std::vector<Ring> rings_;
  std::vector<float> ends_;
};

// ---- brushed metal -------------------------------------------------------------------------

class Rng {
 public:
  // The seed must not be 0: shifts and exclusive-ors would leave the state at 0 forever.
  explicit Rng(std::uint32_t seed) : s_(seed) {}
  std::uint32_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 17;
    s_ ^= s_ << 5;
    return s_;
  }
  // Keeps the upper 24 bits, which a float holds exactly, so the result can reach -1 but stays
  // just below 1.
  float unit() { return (next() >> 8) / float(1 << 24) * 2 - 1; }  // -1..1

 private:
  std::uint32_t s_;
};

// Fine horizontal streaks: every row is slow value noise along x, blended with the row above so
// the fibres are a little thicker than a pixel.
class Brushed {
 public:
  Brushed(int w, int h, std::uint32_t seed) : w_(w), v_(std::size_t(w) * h) {
    Rng rng(seed);
    std::vector<float> row(w);
    for (int y = 0; y < h; ++y) {
      // Each row gets its own spacing of 18 to 107 px between random values, so the streaks don't
      // line up from row to row.
      const int step = 18 + int(rng.next() % 90);
      float a = rng.unit(), b = rng.unit();
      for (int x = 0; x < w; ++x) {
        // At each new interval the old target becomes the start, which keeps the streak
        // continuous.
        if (x % step == 0 && x > 0) a = b, b = rng.unit();
        const float t = smoothstep(0, 1, float(x % step) / step);
        const float streak = a + (b - a) * t;
        // The first row has nothing above it and uses 0. The two weights add up to 1, so values
        // stay within -1..1.
        const float above = y > 0 ? v_[std::size_t(y - 1) * w + x] : 0;
        v_[std::size_t(y) * w + x] = 0.55f * streak + 0.45f * above;
      }
    }
  }
  // Truncates to the pixel that contains the point: 10.5 reads column 10. There is no range check,
  // so the point must lie inside the w by h given to the constructor.
  float at(float x, float y) const { return v_[std::size_t(y) * w_ + std::size_t(x)]; }

 private:
  int w_;
  std::vector<float> v_;
};

// ---- layout --------------------------------------------------------------------------------

struct Rect {
  float x, y, w, h;
  float cx() const { return x + w / 2; }
  float cy() const { return y + h / 2; }
};

// These sizes and the control rectangles below repeat the numbers in app/controls.h, which isn't
// included here. Moving a control means changing both, or the drawn artwork and the live control
// drift apart.
constexpr int kSkinW = 849, kSkinH = 290;
constexpr Rect kBody{30, 30, 789, 230};
constexpr float kBodyRadius = 16;
constexpr Rect kOpen{105, 12, 57, 57}, kPause{201, 12, 55, 57}, kStop{295, 12, 57, 57};
constexpr Rect kClose{759, 35, 47, 18};
constexpr Rect kPlaying{122, 163, 9, 13};
// The bays start at y 4, above the body's top at 30, so they stick out 26 px over it. The padding
// puts the first bay at x 97..170.
constexpr float kBayPad = 8, kBayTop = 4, kBayBottom = 86, kBayRadius = 16;
// The socket is 2.5 px larger than the button all round, leaving a dark groove, and still fits the
// narrowest button, whose half-width is 27.5.
constexpr float kButtonRadius = 24, kSocketRadius = 26.5f;

// The bays' satin finish: this colour where the buttons sit, a touch lighter toward the top.
constexpr Rgba kBay = rgb(56, 60, 69);
constexpr Rgba kBayHigh = rgb(72, 77, 87);
constexpr Rgba kBayLow = rgb(47, 51, 59);

constexpr Rgba kAccent = rgb(86, 178, 255);
constexpr Rgba kCaption = rgb(150, 160, 176, 0.85f);
constexpr Rgba kWellFloor = rgb(17, 19, 24);

float bodyShape(float x, float y) {
  return roundRect(x, y, kBody.x, kBody.y, kBody.x + kBody.w, kBody.y + kBody.h, kBodyRadius);
}

float bayShape(const Rect& b, float x, float y) {
  return roundRect(x, y, b.x - kBayPad, kBayTop, b.x + b.w + kBayPad, kBayBottom, kBayRadius);
}

// The union of the three bays, so a shadow drawn from it doesn't double up between neighbours.
float baysShape(float x, float y) {
  return std::min({bayShape(kOpen, x, y), bayShape(kPause, x, y), bayShape(kStop, x, y)});
}

Rgba bayPaint(float, float y) {
  // Places the middle stop at the height of the button centres: (40.5 - 4) / 82 is about 0.445.
  return gradient3(y, kBayTop, kBayBottom, kBayHigh, kBay, kBayLow,
                   (kOpen.cy() - kBayTop) / (kBayBottom - kBayTop));
}

// ---- skin.png ------------------------------------------------------------------------------

void drawShadow(Canvas& c) {
  // Soft drop shadow under the body and bays: it is what fills the transparent margin, fading
  // to nothing at the image border (and quickly above the bays, where there is little room).
  const float reach = 27, offset = 2;
  forEach(c, c.all(), [&](int x, int y, float px, float py) {
    // Body and bays count as one shape, moved down by offset, so their shadows merge instead of
    // adding up.
    const float d = std::min(bodyShape(px, py - offset), baysShape(px, py - offset));
    const float t = clamp01(d / reach);
    const float border = std::min({px, py, kSkinW - px, kSkinH - py});
    // The square makes the shadow drop quickly: 13.5 px out, half the reach, alpha is 0.25. The
    // border factor takes the last 5 px to nothing, so the image edge doesn't show as a line.
    c.blend(x, y, rgb(4, 5, 8, (1 - t) * (1 - t) * smoothstep(0, 5, border)), 1);
  });
}

void drawBody(Canvas& c) {
  // Must be as large as the canvas, because it is sampled with canvas coordinates. The fixed seed
  // keeps the grain the same on each run.
  const Brushed brushed(kSkinW, kSkinH, 0x6b717870u);
  const Rgba top = rgb(66, 70, 79), mid = rgb(45, 48, 55), bottom = rgb(30, 32, 38);
  const float x0 = kBody.x, x1 = kBody.x + kBody.w, y0 = kBody.y, y1 = kBody.y + kBody.h;
  fill(
      c, bodyShape,
      [&](float x, float y) {
        Rgba base = gradient3(y, y0, y1, top, mid, bottom, 0.45f);
        // 0 at the middle and 1 at the left and right ends; squared below, so the darkening
        // gathers near the ends and peaks at 0.025.
        const float side = std::abs(x - (x0 + x1) / 2) / ((x1 - x0) / 2);
        base = lighter(base, -0.025f * side * side + 0.011f * brushed.at(x, y));
        return base;
      },
      c.all());
  // A broad, faint sheen across the upper half, as on a lacquered surface.
  fill(
      c, [](float x, float y) { return std::max(bodyShape(x, y), y - 130); },
      [&](float, float y) { return rgb(255, 255, 255, 0.05f * (1 - smoothstep(y0, 130, y))); },
      c.all());
  // Comes after the sheen so that the rim light is laid over it.
  bevel(c, bodyShape, 3.5f, 0.4f, c.all());
}

void drawBays(Canvas& c) {
  // Each bay shades the body below it; clipped to the body so the margin is not darkened twice.
  forEach(c, boxOf(kOpen.x - 20, kBody.y, kStop.x + kStop.w + 20, kBayBottom + 12),
          [&](int x, int y, float px, float py) {
            // Coverage of the body, multiplied into the alpha below so that this shading stops at
            // the body's edge.
            const float onBody = clamp01(0.5f - bodyShape(px, py));
            const float s = 1 - smoothstep(-2, 7, baysShape(px, py - 3));
            c.blend(x, y, rgb(0, 0, 0, 0.5f * s * onBody), 1);
          });
  // Drawn after the shading above, which also falls where the bays themselves go and gets covered
  // here.
  for (const Rect* b : {&kOpen, &kPause, &kStop}) {
    const Field shape = [b](float x, float y) { return bayShape(*b, x, y); };
    const Box box = boxOf(b->x - kBayPad, kBayTop, b->x + b->w + kBayPad, kBayBottom, 1);
    fill(c, shape, bayPaint, box);
    bevel(c, shape, 3.f, 0.5f, box);
    // The round socket each button sits in.
    const Field socket = [b](float x, float y) {
      return circle(x, y, b->cx(), b->cy(), kSocketRadius);
    };
    well(c, socket,
         boxOf(b->cx() - kSocketRadius, b->cy() - kSocketRadius, b->cx() + kSocketRadius,
               b->cy() + kSocketRadius, 1),
         rgb(22, 24, 29));
  }
}

void drawChannelMeters(Canvas& c) {
  // This frame leaves a 6 to 7 px margin around the sixteen meters and room for their numbers
  // underneath.
  const float x0 = 398, y0 = 58, x1 = 647, y1 = 152;
  well(
      c, [&](float x, float y) { return roundRect(x, y, x0, y0, x1, y1, 6); },
      boxOf(x0, y0, x1, y1), kWellFloor);
  for (int ch = 0; ch < 16; ++ch) {
    // The same grid as the channel meters in app/controls.h: 405 for the first, 405 + 15 * 15 =
    // 630 for the last.
    const int mx = 405 + 15 * ch, my = 65;
    // Unlit segments behind the meter.
    for (int seg = 0; seg < 14; ++seg) {
      // Fourteen segments, 4 px tall with a 1 px gap, fill the 70 px height of the meter control.
      const float sy = my + seg * 5.f;
      fill(
          c, [&](float x, float y) { return roundRect(x, y, mx, sy, mx + 10, sy + 4, 0.8f); },
          rgb(36, 41, 50), boxOf(mx, sy, mx + 10, sy + 4, 1));
    }
    pixelTextCentred(c, mx + 5, 140, std::to_string(ch + 1), kCaption);
  }
  pixelText(c, int(x0) + 1, 49, "CHANNELS", faded(kCaption, 0.8f));
}

void drawMasterMeters(Canvas& c) {
  const float x0 = 735, y0 = 55, x1 = 800, y1 = 165;
  well(
      c, [&](float x, float y) { return roundRect(x, y, x0, y0, x1, y1, 6); },
      boxOf(x0, y0, x1, y1), kWellFloor);
  for (int mx : {740, 770}) {
    for (int seg = 0; seg < 20; ++seg) {
      // Twenty segments at the same 5 px pitch fill the 100 px of the master meters.
      const float sy = 60 + seg * 5.f;
      fill(
          c, [&](float x, float y) { return roundRect(x, y, mx, sy, mx + 25, sy + 4, 0.8f); },
          rgb(36, 41, 50), boxOf(mx, sy, mx + 25, sy + 4, 1));
    }
  }
  // Scale marks in the gap between the two meters.
  for (int i = 0; i <= 10; ++i) {
    // The last mark moves up one pixel: the meters cover rows 60 to 159, and 160 would lie just
    // below them.
    const int y = 60 + i * 10 - (i == 10);
    // Columns 766 to 768 keep one pixel clear on either side of the 765..770 gap. The ends and the
    // middle are drawn at full strength.
    c.blend(766, y, kCaption, i % 5 == 0 ? 1.f : 0.5f);
    c.blend(767, y, kCaption, i % 5 == 0 ? 1.f : 0.5f);
    c.blend(768, y, kCaption, i % 5 == 0 ? 1.f : 0.5f);
  }
  pixelTextCentred(c, 752.5f, 169, "L", kCaption);
  pixelTextCentred(c, 782.5f, 169, "R", kCaption);
}

void drawVolume(Canvas& c) {
  // The centre line of the volume slider: 680 + 50 / 2.
  const float cx = 705, y0 = 60, y1 = 155;
  well(
      c, [&](float x, float y) { return roundRect(x, y, cx - 4, y0, cx + 4, y1, 4); },
      boxOf(cx - 4, y0, cx + 4, y1), kWellFloor);
  for (int i = 0; i <= 10; ++i) {
    // Ticks are inset 3 px from both ends of the groove and run from 63 to 152, 8.9 px apart.
    const float y = y0 + 3 + i * (y1 - y0 - 6) / 10;
    const float len = i % 5 == 0 ? 7 : 4;
    for (float side : {-1.f, 1.f}) {
      // On the left side xb is smaller than xa, so the box below has to sort them or it would be
      // empty.
      const float xa = cx + side * 11, xb = cx + side * (11 + len);
      fill(
          c,
          [&](float x, float yy) {
            return segment(x, yy, {xa, y}, {xb, y}, 0.5f);
          },
          faded(kCaption, i % 5 == 0 ? 0.7f : 0.4f),
          boxOf(std::min(xa, xb), y, std::max(xa, xb), y, 2));
    }
  }
  pixelTextCentred(c, cx, 169, "VOL", kCaption);
}

void drawDisplay(Canvas& c) {
  // The dark strip behind the time, status and playing mark.
  const float x0 = 114, y0 = 155, x1 = 666, y1 = 186;
  // Holds references to the locals above, so it must not outlive this function.
  const Field shape = [&](float x, float y) { return roundRect(x, y, x0, y0, x1, y1, 7); };
  well(c, shape, boxOf(x0, y0, x1, y1), rgb(14, 17, 22));
  // A faint reflection over the upper half of the glass.
  fill(
      c, [&](float x, float y) { return std::max(shape(x, y), y - (y0 + y1) / 2); },
      [&](float, float y) {
        return rgb(170, 200, 255, 0.05f * (1 - smoothstep(y0, (y0 + y1) / 2, y)));
      },
      boxOf(x0, y0, x1, y1));
}

void drawTransport(Canvas& c) {
  // Slot for the activity bar.
  well(
      c, [](float x, float y) { return roundRect(x, y, 68, 190, 813, 196, 3); },
      boxOf(68, 190, 813, 196), rgb(10, 12, 15), 0.5f);
  // Groove for the position slider.
  const Field groove = [](float x, float y) { return roundRect(x, y, 103, 206, 667, 220, 7); };
  // Extends 2 px past each end of the position slider, and its middle at y 213 is also the
  // slider's middle.
  well(c, groove, boxOf(103, 206, 667, 220), kWellFloor);
  fill(
      c, [](float x, float y) { return roundRect(x, y, 111, 212.5f, 659, 213.5f, 0.5f); },
      rgb(40, 46, 56), boxOf(110, 212, 660, 214));
}

void drawGrille(Canvas& c) {
  for (int row = 0; row < 8; ++row)
    for (int col = 0; col < 19; ++col) {
      const float cx = 694 + col * 6.f, cy = 208 + row * 6.f;
      // Captures the centre by value, so each hole's field stands on its own.
      const Field hole = [=](float x, float y) { return circle(x, y, cx, cy, 1.6f); };
      const Box box = boxOf(cx - 2, cy - 2, cx + 2, cy + 2, 1);
      fill(c, hole, rgb(8, 9, 12), box);
      bevel(
          c, [&](float x, float y) { return -hole(x, y); }, 1.f, 0.25f, box);
    }
}

void drawWordmark(Canvas& c) {
  const Wordmark mark(105, 127, 19);
  const Field shape = [&](float x, float y) { return mark.distance(x, y); };
  // With an x-height of 19 and the baseline at 127, the letters reach from about 99.5 to 136.5, so
  // this box leaves room for the shadow as well.
  const Box box = boxOf(100, 90, mark.right() + 6, 146);
  soft(
      c, [&](float x, float y) { return shape(x, y - 1.5f); }, rgb(0, 0, 0, 0.55f), 0.5f, 2.5f,
      box);
  // From the right edge of the second letter to that of the third. The gap in between is included,
  // but nothing is drawn there.
  const float x0 = mark.letterEnd(1), x1 = mark.letterEnd(2);
  fill(
      c, shape,
      [&](float x, float y) {
        const bool accent = x > x0 && x < x1;
        const Rgba hi = accent ? rgb(140, 205, 255) : rgb(240, 243, 248);
        const Rgba lo = accent ? rgb(50, 140, 230) : rgb(150, 158, 172);
        return mix(hi, lo, smoothstep(95, 137, y));
      },
      box);
  bevel(c, shape, 1.2f, 0.35f, box);
  pixelText(c, int(mark.right()) + 14, 123, "MODULE PLAYER", kCaption);
}

Canvas drawSkin() {
  Canvas c(kSkinW, kSkinH);
  // Each step composites over the earlier ones, so the order is part of the design: the body must
  // cover the shadow, and the wells and lettering need the finished metal beneath them.
  drawShadow(c);
  drawBody(c);
  drawBays(c);
  drawChannelMeters(c);
  drawMasterMeters(c);
  drawVolume(c);
  drawDisplay(c);
  drawTransport(c);
  drawGrille(c);
  drawWordmark(c);
  return c;
}

// ---- buttons -------------------------------------------------------------------------------

// A glossy round button on the bay: chamfered metal rim, a slightly dished face, a gloss
// highlight and a light glyph. `glyph` is the glyph's distance field in image coordinates.
Canvas drawButton(const Canvas& skin, const Rect& at, const Field& glyph) {
  // Starts from the finished skin, because JPEG has no transparency: the corners outside the round
  // button have to show the same bay and socket as the panel around them.
  Canvas c = skin.crop(int(at.x), int(at.y), int(at.w), int(at.h));
  const float cx = at.w / 2, cy = at.h / 2, r = kButtonRadius;
  const Box box = c.all();
  const Field disc = [=](float x, float y) { return circle(x, y, cx, cy, r); };
  // Three pixels smaller than the disc, so a ring of the metal below stays visible as the rim.
  const Field face = [=](float x, float y) { return circle(x, y, cx, cy, r - 3); };

  soft(
      c, [&](float x, float y) { return disc(x, y - 1.5f); }, rgb(0, 0, 0, 0.6f), 0.f, 3.f, box);
  fill(
      c, disc,
      [=](float, float y) {
        // The rim runs from light to dark going down and the face from dark to light; that
        // reversal is what makes the face look hollow.
        return gradient3(y, cy - r, cy + r, rgb(168, 174, 186), rgb(88, 93, 104), rgb(30, 32, 38));
      },
      box);
  fill(
      c, face,
      [=](float, float y) {
        return gradient3(y, cy - r, cy + r, rgb(40, 43, 50), rgb(58, 62, 71), rgb(80, 85, 96));
      },
      box);
  bevel(c, face, 2.f, -0.35f, box);
  // Gloss: a soft ellipse of light across the upper face.
  fill(
      c,
      [=](float x, float y) {
        // Intersecting with the face keeps the gloss off the rim.
        return std::max(face(x, y), ellipse(x, y, cx, cy - r * 0.42f, r * 0.78f, r * 0.5f));
      },
      [=](float, float y) { return rgb(255, 255, 255, 0.22f * (1 - smoothstep(cy - r, cy, y))); },
      box);
  // The glyph: a faint accent glow, a shadow under it, then the light shape.
  soft(c, glyph, faded(kAccent, 0.35f), 0.f, 4.f, box);
  soft(
      c, [&](float x, float y) { return glyph(x, y - 1.f); }, rgb(0, 0, 0, 0.5f), 0.f, 1.5f, box);
  fill(
      c, glyph,
      [=](float, float y) {
        return mix(rgb(246, 249, 252), rgb(196, 210, 226), smoothstep(cy - 10, cy + 10, y));
      },
      box);
  return c;
}

Canvas drawOpen(const Canvas& skin) {
  const float cx = kOpen.w / 2, cy = kOpen.h / 2;
  return drawButton(skin, kOpen, [=](float x, float y) {
    // Subtracting 1 from the distance grows the triangle by one pixel and rounds its corners to
    // match the bar below.
    const float arrow =
        triangle(x, y, {cx, cy - 10.5f}, {cx + 10.5f, cy + 1}, {cx - 10.5f, cy + 1}) - 1;
    const float bar = roundRect(x, y, cx - 10.5f, cy + 4.5f, cx + 10.5f, cy + 8.5f, 1.5f);
    return std::min(arrow, bar);
  });
}

Canvas drawPause(const Canvas& skin) {
  // This button is 55 px wide, not 57, so its centre is at 27.5; taking it from the rectangle
  // keeps the glyph centred in the disc.
  const float cx = kPause.w / 2, cy = kPause.h / 2;
  return drawButton(skin, kPause, [=](float x, float y) {
    // Two bars 6 px wide with a 6 px gap, 19 px tall.
    return std::min(roundRect(x, y, cx - 9, cy - 9.5f, cx - 3, cy + 9.5f, 1.5f),
                    roundRect(x, y, cx + 3, cy - 9.5f, cx + 9, cy + 9.5f, 1.5f));
  });
}

Canvas drawStop(const Canvas& skin) {
  const float cx = kStop.w / 2, cy = kStop.h / 2;
  return drawButton(skin, kStop, [=](float x, float y) {
    return roundRect(x, y, cx - 8.5f, cy - 8.5f, cx + 8.5f, cy + 8.5f, 2.f);
  });
}

// ---- the small pieces ----------------------------------------------------------------------

Canvas drawClose() {
  // Starts transparent instead of from a crop of the skin, which is why this piece is written as
  // PNG while the buttons can be JPEG.
  Canvas c(int(kClose.w), int(kClose.h));
  const Box box = c.all();
  const float w = kClose.w, h = kClose.h;
  const Field pill = [=](float x, float y) {
    // The pill is 15.5 px high and the radius is half of that, so its ends are full half circles.
    // The 1.5 px left below make room for the shadow.
    return roundRect(x, y, 1, 1, w - 1, h - 1.5f, 7.75f);
  };
  soft(
      c, [&](float x, float y) { return pill(x, y - 1); }, rgb(0, 0, 0, 0.6f), 0.f, 1.5f, box);
  fill(
      c, pill,
      [=](float, float y) {
        return gradient3(y, 1, h - 1, rgb(84, 89, 100), rgb(58, 62, 71), rgb(40, 43, 50));
      },
      box);
  bevel(c, pill, 1.5f, 0.45f, box);
  // A small cross, then the word.
  const float gx = 10, gy = (h - 1.5f) / 2 + 0.5f, s = 2.8f;
  const Field cross = [=](float x, float y) {
    return std::min(segment(x, y, {gx - s, gy - s}, {gx + s, gy + s}, 0.8f),
                    segment(x, y, {gx - s, gy + s}, {gx + s, gy - s}, 0.8f));
  };
  fill(c, cross, rgb(255, 140, 130), box);
  pixelText(c, 17, 6, "CLOSE", rgb(228, 232, 238));
  return c;
}

Canvas drawPlaying(const Canvas& skin) {
  // Cropped from the finished skin for the same reason as the buttons: the pixels around the mark
  // must match the display strip.
  Canvas c = skin.crop(int(kPlaying.x), int(kPlaying.y), int(kPlaying.w), int(kPlaying.h));
  const Field mark = [](float x, float y) {
    // The 0.3 px taken off the distance slightly rounds the corners.
    return triangle(x, y, {1.5f, 2}, {8, 6.5f}, {1.5f, 11}) - 0.3f;
  };
  soft(c, mark, faded(kAccent, 0.4f), 0.f, 2.f, c.all());
  fill(c, mark, rgb(214, 238, 255), c.all());
  return c;
}

// ---- writing -------------------------------------------------------------------------------

bool writePng(const Canvas& c, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  // rows points into this buffer, so it has to live until the image is written.
  std::vector<std::uint8_t> bytes = c.rgba8();
  std::vector<png_bytep> rows(c.height());
  for (int y = 0; y < c.height(); ++y) rows[y] = bytes.data() + std::size_t(y) * c.width() * 4;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back to here. Both vectors exist before this point, so the
  // jump skips no destructor and they are freed on return.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_compression_level(png, 9);
  // Adam7 stores the image in seven passes, which is why the whole row table is handed over at
  // once below.
  png_set_IHDR(png, info, c.width(), c.height(), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_ADAM7,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_interlace_handling(png);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered data may only reach the disk now, so a full disk can first show up as a failed close.
  return std::fclose(f) == 0;
}

bool writeJpeg(const Canvas& c, const std::string& path, int quality) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::vector<std::uint8_t> bytes = c.rgb8();
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  // Has to be set before jpeg_create_compress, which already reports its errors through it.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = JDIMENSION(c.width());
  cinfo.image_height = JDIMENSION(c.height());
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Relies on in_color_space being set, and fills in the quality and sampling fields, so the
  // changes below must come after it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  // No chroma subsampling: these images are tiny and their edges must meet the skin cleanly.
  for (int i = 0; i < cinfo.num_components; ++i)
    cinfo.comp_info[i].h_samp_factor = cinfo.comp_info[i].v_samp_factor = 1;
  // Takes an extra pass to fit the Huffman tables to the image, for a smaller file with the same
  // pixels.
  cinfo.optimize_coding = TRUE;
  jpeg_start_compress(&cinfo, TRUE);
  // The library advances next_scanline itself as rows are written; that is what ends the loop.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = bytes.data() + std::size_t(cinfo.next_scanline) * c.width() * 3;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  // Flushes the end of the stream to f, so it must come after the last row and before both the
  // destroy call and fclose.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";
  // Drawn once and shared: the three buttons and the playing mark are cut out of it, so it must be
  // complete first.
  const Canvas skin = drawSkin();
  const int quality = 92;
  bool ok = writePng(skin, dir + "skin.png");
  // The write stands left of && so that it still runs after an earlier failure; one bad file
  // doesn't stop the others, and ok stays false.
  ok = writePng(drawClose(), dir + "close.png") && ok;
  ok = writeJpeg(drawPlaying(skin), dir + "playing.jpg", quality) && ok;
  ok = writeJpeg(drawOpen(skin), dir + "open.jpg", quality) && ok;
  ok = writeJpeg(drawPause(skin), dir + "pause.jpg", quality) && ok;
  ok = writeJpeg(drawStop(skin), dir + "stop.jpg", quality) && ok;
  if (!ok) {
    std::fprintf(stderr, "make_skin: could not write the images into %s\n", argv[1]);
    // Exit status 1 means a file could not be written, 2 above means wrong arguments.
    return 1;
  }
  return 0;
}
