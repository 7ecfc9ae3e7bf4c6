// Writes one of the songs built in code: kqx-make-demo [--feature] OUT.kqx
//   the short fixture song of the tools tests, or with --feature the song that reaches every
//   waveform, filter, distortion and effect mode.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "player/module_writer.h"
#include "tools/demo_song.h"
#include "tools/feature_song.h"

int main(int argc, char** argv) {
  const bool feature = argc == 3 && std::strcmp(argv[1], "--feature") == 0;
  if (argc != 2 && !feature) {
    std::cerr << "usage: kqx-make-demo [--feature] OUT.kqx\n";
    return 2;
  }
  const char* path = argv[argc - 1];
  const std::vector<std::uint8_t> bytes =
      kqx::writeModule(feature ? kqx::featureSong() : kqx::demoSong());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  out.close();
  if (!out) {
    std::cerr << "kqx-make-demo: " << path << ": cannot write\n";
    return 1;
  }
  return 0;
}
