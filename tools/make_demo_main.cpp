// Writes the bundled demo song: kqx-make-demo OUT.kqx
#include <cstdio>
#include <fstream>
#include <iostream>

#include "player/module_writer.h"
#include "tools/demo_song.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kqx-make-demo OUT.kqx\n";
    return 2;
  }
  const std::vector<std::uint8_t> bytes = kqx::writeModule(kqx::demoSong());
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  out.close();
  if (!out) {
    std::cerr << "kqx-make-demo: " << argv[1] << ": cannot write\n";
    return 1;
  }
  return 0;
}
