// Every input a C library function can receive from the engine, through that function, hashed
// (FNV-1a over the 32-bit results) per 2^24 inputs, so that glibc's results and emscripten's can
// be compared, and the engine's own sine and cosine against glibc's (a slow check, run by hand:
// scripts/web-libm-sweep). NaN results count as one value.
// Usage: libm_sweep FUNCTION              (prints "chunk hash" lines and a total)
//        libm_sweep FUNCTION CHUNK OUT.bin   (the chunk's 2^24 inputs and results, raw, to a file:
//                                             the wasm build writes it through NODERAWFS)
//        libm_sweep list                  (the functions, with their number of chunks)
//        libm_sweep compare FUNCTION CHUNK A.bin B.bin   (how many results of two such files
//                                             differ, where, and by how much)
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dsp/pow.h"
#include "dsp/sincos.h"
#include "dsp/sine.h"
#include "speech/phoneme_tables.h"

namespace {

float floatOf(std::uint32_t bits) {
  float x;
  std::memcpy(&x, &bits, 4);
  return x;
}

std::uint32_t bitsOf(float y) {
  std::uint32_t out;
  std::memcpy(&out, &y, 4);
  return std::isnan(y) ? 0x7fc00000u : out;
}

// The exponents the speech voice raises u in [0, 1] to: rank(b) / rank(a) over every pair of
// phoneme targets. With ranks more than 8 apart the voice computes the power but does not use it.
std::vector<float> rankRatios(bool used) {
  std::vector<float> ranks;
  for (int i = 0; i < kqx::kTargetCount; ++i) ranks.push_back(kqx::phonemeTarget(i)[kqx::kRank]);
  std::vector<float> ratios;
  for (float a : ranks)
    for (float b : ranks)
      if ((std::fabs(a - b) <= 8.0f) == used) ratios.push_back(b / a);
  std::sort(ratios.begin(), ratios.end());
  ratios.erase(std::unique(ratios.begin(), ratios.end()), ratios.end());
  return ratios;
}

const std::vector<float> kUsedRatios = rankRatios(true);
const std::vector<float> kUnusedRatios = rankRatios(false);

// A function over every float: input (chunk << 24) | i.
template <float (*F)(float)>
bool overFloats(std::uint32_t chunk, std::uint32_t i, std::uint32_t* input, std::uint32_t* out) {
  *input = (chunk << 24) | i;
  *out = bitsOf(F(floatOf(*input)));
  return true;
}

// powf(u, ratio) for every float u in [0, 1]: 64 chunks per ratio.
template <const std::vector<float>* Ratios, float (*Pow)(float, float)>
bool overUnit(std::uint32_t chunk, std::uint32_t i, std::uint32_t* input, std::uint32_t* out) {
  *input = ((chunk & 63) << 24) | i;
  if (*input > 0x3f800000u) return false;
  *out = bitsOf(Pow(floatOf(*input), (*Ratios)[chunk >> 6]));
  return true;
}

float exp2f(float x) {
  return std::exp2(x);
}
float expf(float x) {
  return std::exp(x);
}
float cosf(float x) {
  return std::cos(x);
}
float sinf(float x) {
  return std::sin(x);
}
float fmodf(float x) {
  return std::fmod(x, kqx::kTwoPi);
}
// The double functions the effects call on a float, rounded back to float as they use them.
float atanD(float x) {
  return static_cast<float>(std::atan(static_cast<double>(x)));
}
float log2D(float x) {
  return static_cast<float>(std::log2(static_cast<double>(x)));
}
float exp2D(float x) {
  return static_cast<float>(std::exp2(static_cast<double>(x)));
}

// For a powf chunk, the exponent; empty for the others.
const char* exponentOf(const char* name, std::uint32_t chunk, char* text, std::size_t size) {
  const std::vector<float>* ratios = std::strstr(name, "powf-rank") && !std::strstr(name, "unused")
                                         ? &kUsedRatios
                                     : !std::strcmp(name, "powf-rank-unused") ? &kUnusedRatios
                                                                              : nullptr;
  text[0] = '\0';
  if (ratios && chunk / 64 < ratios->size())
    std::snprintf(text, size, ", exponent %.9g", static_cast<double>((*ratios)[chunk / 64]));
  return text;
}

std::vector<std::uint32_t> readPairs(const char* path) {
  std::vector<std::uint32_t> pairs;
  if (std::FILE* file = std::fopen(path, "rb")) {
    std::uint32_t buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 4, 4096, file)) > 0)
      pairs.insert(pairs.end(), buffer, buffer + n);
    std::fclose(file);
  }
  return pairs;
}

int compare(const char* name, std::uint32_t chunk, const char* pathA, const char* pathB) {
  const std::vector<std::uint32_t> a = readPairs(pathA), b = readPairs(pathB);
  if (a.empty() || a.size() != b.size()) return 1;
  std::uint64_t differ = 0, maxUlp = 0;
  double maxAbs = -1.0, worstX = 0.0, worstA = 0.0, worstB = 0.0;
  double lo = HUGE_VAL, hi = -HUGE_VAL;
  for (std::size_t k = 0; k < a.size(); k += 2) {
    if (a[k] != b[k]) return 1;  // not the same inputs
    if (a[k + 1] == b[k + 1]) continue;
    ++differ;
    const double x = static_cast<double>(floatOf(a[k]));
    const double ya = static_cast<double>(floatOf(a[k + 1]));
    const double yb = static_cast<double>(floatOf(b[k + 1]));
    const double d = std::fabs(ya - yb);
    if (!(d <= maxAbs)) {  // NaN against a number counts as the largest
      maxAbs = std::isnan(d) ? HUGE_VAL : d;
      worstX = x;
      worstA = ya;
      worstB = yb;
    }
    maxUlp = std::max<std::uint64_t>(
        maxUlp, a[k + 1] > b[k + 1] ? a[k + 1] - b[k + 1] : b[k + 1] - a[k + 1]);
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  char exponent[64];
  std::printf("  chunk %u%s: %" PRIu64 " of %zu differ", chunk,
              exponentOf(name, chunk, exponent, 64), differ, a.size() / 2);
  if (differ)
    std::printf(
        ", x in [%.9g, %.9g], max abs difference %.3g at x = %.9g (%.9g against %.9g), at most "
        "%" PRIu64 " ulp",
        lo, hi, maxAbs, worstX, worstA, worstB, maxUlp);
  std::printf("\n");
  return 0;
}

struct Sweep {
  const char* name;
  std::uint32_t chunks;
  bool (*result)(std::uint32_t chunk, std::uint32_t i, std::uint32_t* input, std::uint32_t* out);
};

const Sweep kSweeps[] = {
    {"exp2f", 256, overFloats<exp2f>},
    {"expf", 256, overFloats<expf>},
    {"cosf", 256, overFloats<cosf>},
    {"sinf", 256, overFloats<sinf>},
    {"fmodf", 256, overFloats<fmodf>},
    {"kqx-cosf", 256, overFloats<kqx::cosF>},
    {"kqx-sinf", 256, overFloats<kqx::sinF>},
    {"atan", 256, overFloats<atanD>},
    {"log2", 256, overFloats<log2D>},
    {"exp2", 256, overFloats<exp2D>},
    {"powf-rank", std::uint32_t(64 * kUsedRatios.size()), overUnit<&kUsedRatios, powf>},
    {"powf-rank-unused", std::uint32_t(64 * kUnusedRatios.size()), overUnit<&kUnusedRatios, powf>},
    {"kqx-powf-rank", std::uint32_t(64 * kUsedRatios.size()), overUnit<&kUsedRatios, kqx::powF>},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (!std::strcmp(argv[1], "compare") && argc == 6)
    return compare(argv[2], std::uint32_t(std::strtoul(argv[3], nullptr, 10)), argv[4], argv[5]);
  if (!std::strcmp(argv[1], "list")) {
    for (const Sweep& s : kSweeps) std::printf("%s %u\n", s.name, s.chunks);
    return 0;
  }
  const Sweep* sweep = nullptr;
  for (const Sweep& s : kSweeps)
    if (!std::strcmp(argv[1], s.name)) sweep = &s;
  if (!sweep) return 2;
  std::uint32_t input, out;
  if (argc == 4) {
    // Pairs of (input, result), only the valid inputs.
    const std::uint32_t chunk = std::uint32_t(std::strtoul(argv[2], nullptr, 10));
    std::vector<std::uint32_t> pairs;
    pairs.reserve(std::size_t{2} << 24);
    for (std::uint32_t i = 0; i < (1u << 24); ++i)
      if (sweep->result(chunk, i, &input, &out)) {
        pairs.push_back(input);
        pairs.push_back(out);
      }
    std::FILE* file = std::fopen(argv[3], "wb");
    const bool ok = file && std::fwrite(pairs.data(), 4, pairs.size(), file) == pairs.size();
    return file && std::fclose(file) == 0 && ok ? 0 : 1;
  }
  std::uint64_t total = 14695981039346656037ull;
  std::uint64_t inputs = 0;
  for (std::uint32_t chunk = 0; chunk < sweep->chunks; ++chunk) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::uint32_t i = 0; i < (1u << 24); ++i) {
      if (!sweep->result(chunk, i, &input, &out)) continue;
      ++inputs;
      h ^= out;
      h *= 1099511628211ull;
    }
    std::printf("%3u %016" PRIx64 "\n", chunk, h);
    total = (total ^ h) * 1099511628211ull;
  }
  std::printf("total %016" PRIx64 " over %" PRIu64 " inputs\n", total, inputs);
  return 0;
}
