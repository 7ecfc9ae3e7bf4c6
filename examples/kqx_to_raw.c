/* Renders a .kqx song to raw interleaved stereo samples on stdout, as `kqx render -o - --format
 * raw` does: 16-bit little-endian by default, 32-bit float with --f32, at 44100 Hz or at the
 * rate given with --rate.
 *
 *   cc kqx_to_raw.c $(pkg-config --cflags --libs kqx) -o kqx_to_raw
 *   ./kqx_to_raw song.kqx > song.raw */
#include <kqx/kqx.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kFrames = 1000 };

int main(int argc, char** argv) {
  const char* path = NULL;
  int f32 = 0;
  long rate = 44100;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--f32") == 0) {
      f32 = 1;
    } else if (strcmp(argv[i], "--rate") == 0 && i + 1 < argc) {
      rate = strtol(argv[++i], NULL, 10);
    } else if (path == NULL) {
      path = argv[i];
    } else {
      path = NULL;
      break;
    }
  }
  if (path == NULL) {
    fprintf(stderr, "usage: kqx_to_raw SONG.kqx [--f32] [--rate HZ] > OUT.raw\n");
    return 2;
  }
  kqx_song* song = kqx_load_file(path, NULL);
  if (song == NULL) {
    fprintf(stderr, "kqx_to_raw: %s: %s\n", path, kqx_error_message());
    return 1;
  }
  if (kqx_set_sample_rate(song, (int32_t)rate) != KQX_OK) {
    fprintf(stderr, "kqx_to_raw: %s\n", kqx_error_message());
    kqx_free(song);
    return 2;
  }
  static float floats[2 * kFrames];
  static int16_t samples[2 * kFrames];
  int64_t n;
  do {
    n = f32 ? kqx_render_f32(song, floats, kFrames) : kqx_render_s16(song, samples, kFrames);
    const size_t size = f32 ? sizeof floats[0] : sizeof samples[0];
    if (n > 0 && fwrite(f32 ? (void*)floats : (void*)samples, size, 2 * (size_t)n, stdout) !=
                     2 * (size_t)n) {
      fprintf(stderr, "kqx_to_raw: cannot write\n");
      kqx_free(song);
      return 1;
    }
  } while (n == kFrames);
  kqx_free(song);
  return 0;
}
