// Every float input through one of the C library's single-precision functions the engine calls,
// hashed (FNV-1a over 32-bit words) per 2^24 inputs, so that glibc's results and emscripten's can
// be compared (a slow check, run by hand: scripts/web-libm-sweep). NaN results count as one value.
// Usage: libm_sweep exp2f|expf|cosf|sinf|fmodf        (prints "chunk hash" lines and a total)
//        libm_sweep FUNCTION CHUNK OUT.bin   (the chunk's 2^24 results, raw, to a file: the
//                                             wasm build writes it through NODERAWFS)
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dsp/sine.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* name = argv[1];
  using Fn = float (*)(float);
  Fn fn = nullptr;
  if (!std::strcmp(name, "exp2f")) fn = [](float x) { return std::exp2(x); };
  if (!std::strcmp(name, "expf")) fn = [](float x) { return std::exp(x); };
  if (!std::strcmp(name, "cosf")) fn = [](float x) { return std::cos(x); };
  if (!std::strcmp(name, "sinf")) fn = [](float x) { return std::sin(x); };
  if (!std::strcmp(name, "fmodf")) fn = [](float x) { return std::fmod(x, kqx::kTwoPi); };
  if (!fn) return 2;
  const auto result = [fn](std::uint32_t bits) {
    float x;
    std::memcpy(&x, &bits, 4);
    const float y = fn(x);
    std::uint32_t out;
    std::memcpy(&out, &y, 4);
    return std::isnan(y) ? 0x7fc00000u : out;
  };
  if (argc == 4) {
    const std::uint32_t chunk = std::uint32_t(std::strtoul(argv[2], nullptr, 10));
    std::vector<std::uint32_t> out(1u << 24);
    for (std::uint32_t i = 0; i < out.size(); ++i) out[i] = result((chunk << 24) | i);
    std::FILE* file = std::fopen(argv[3], "wb");
    const bool ok = file && std::fwrite(out.data(), 4, out.size(), file) == out.size();
    return file && std::fclose(file) == 0 && ok ? 0 : 1;
  }
  std::uint64_t total = 14695981039346656037ull;
  for (std::uint32_t chunk = 0; chunk < 256; ++chunk) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::uint32_t i = 0; i < (1u << 24); ++i) {
      h ^= result((chunk << 24) | i);
      h *= 1099511628211ull;
    }
    std::printf("%3u %016" PRIx64 "\n", chunk, h);
    total = (total ^ h) * 1099511628211ull;
  }
  std::printf("total %016" PRIx64 "\n", total);
  return 0;
}
