// Writes a song's raw 16-bit samples to stdout through the C++ layer: song_to_raw SONG.kqx
#include <cstdio>
#include <kqx/kqx.hpp>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  try {
    kqx::api::Song song = kqx::api::Song::loadFile(argv[1]);
    std::vector<std::int16_t> samples(2 * 2048);
    std::size_t frames;
    do {
      frames = song.render(std::span<std::int16_t>(samples));
      std::fwrite(samples.data(), sizeof samples[0], 2 * frames, stdout);
    } while (!song.ended());
    return 0;
  } catch (const kqx::api::Error& e) {
    std::fprintf(stderr, "song_to_raw: %s (%d)\n", e.what(), e.code());
    return 1;
  }
}
