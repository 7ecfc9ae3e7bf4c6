// Renders the golden songs with the WebAssembly build through the C API and compares the FNV-1a
// hashes of their raw interleaved s16 and f32 samples with the native ones in
// tests/fixtures/golden_songs.cpp. Prints the render speed of each.
// Usage: node tests/web/golden.mjs KQX_JS SONG_DIR   (SONG_DIR holds demo.kqx, feature.kqx,
// fixture.kqx and dense-midi.kqx; scripts/web-golden writes them)
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const [loaderPath, songDir] = process.argv.slice(2);
if (!loaderPath || !songDir) {
  console.error('usage: node golden.mjs KQX_JS SONG_DIR');
  process.exit(2);
}

// The native hashes, read from the one table that holds them.
const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const table = readFileSync(join(root, 'tests/fixtures/golden_songs.cpp'), 'utf8');
const golden = [...table.matchAll(/\{"([\w-]+)",[^}]*?\},\s*(0x[0-9a-f]+),\s*(0x[0-9a-f]+),\s*(0x[0-9a-f]+),\s*(0x[0-9a-f]+)\}/gs)]
  .map((m) => ({ name: m[1], rawS16: BigInt(m[4]), rawF32: BigInt(m[5]) }));
if (golden.length !== 4) throw new Error(`expected 4 golden songs, found ${golden.length}`);

// 64-bit FNV-1a in 16-bit limbs; the prime is 2^40 + 0x1b3.
class Fnv1a {
  constructor() { this.a = [0x2325, 0x8422, 0x9ce4, 0xcbf2]; }
  update(bytes) {
    let [a0, a1, a2, a3] = this.a;
    for (let i = 0; i < bytes.length; ++i) {
      a0 ^= bytes[i];
      let r0 = a0 * 0x1b3, r1 = a1 * 0x1b3, r2 = a2 * 0x1b3 + a0 * 0x100, r3 = a3 * 0x1b3 + a1 * 0x100;
      r1 += r0 >>> 16; r2 += r1 >>> 16; r3 += r2 >>> 16;
      a0 = r0 & 0xffff; a1 = r1 & 0xffff; a2 = r2 & 0xffff; a3 = r3 & 0xffff;
    }
    this.a = [a0, a1, a2, a3];
  }
  digest() {
    return this.a.reduceRight((h, limb) => (h << 16n) | BigInt(limb), 0n);
  }
}

const { default: createKqx } = await import(pathToFileURL(resolve(loaderPath)).href);
// The bytes are handed over as the page's worklet will, which also keeps node from fetching.
const kqx = await createKqx({ wasmBinary: readFileSync(loaderPath.replace(/\.js$/, '.wasm')) });

const kChunk = 4096;
function render(bytes, f32) {
  const input = kqx._malloc(bytes.length);
  kqx.HEAPU8.set(bytes, input);
  const song = kqx._kqx_load_memory(input, bytes.length, 0);
  kqx._free(input);
  if (!song) throw new Error(kqx.UTF8ToString(kqx._kqx_error_message()));
  const sampleBytes = f32 ? 4 : 2;
  const out = kqx._malloc(kChunk * 2 * sampleBytes);
  const hash = new Fnv1a();
  let frames = 0;
  let seconds = 0;
  for (;;) {
    const start = process.hrtime.bigint();
    const n = Number(f32 ? kqx._kqx_render_f32(song, out, BigInt(kChunk))
                         : kqx._kqx_render_s16(song, out, BigInt(kChunk)));
    seconds += Number(process.hrtime.bigint() - start) / 1e9;
    if (n === 0) break;
    hash.update(kqx.HEAPU8.subarray(out, out + n * 2 * sampleBytes));
    frames += n;
  }
  kqx._free(out);
  kqx._kqx_free(song);
  return { hash: hash.digest(), frames, seconds };
}

const hex = (h) => '0x' + h.toString(16).padStart(16, '0');
let failures = 0;
for (const g of golden) {
  const bytes = readFileSync(join(songDir, `${g.name}.kqx`));
  for (const f32 of [false, true]) {
    const { hash, frames, seconds } = render(bytes, f32);
    const want = f32 ? g.rawF32 : g.rawS16;
    const ok = hash === want;
    failures += !ok;
    console.log(`${ok ? 'same ' : 'DIFF '} ${g.name.padEnd(10)} ${f32 ? 'f32' : 's16'} ${hex(hash)}` +
                `${ok ? '' : ` (native ${hex(want)})`}  ${(frames / 44100).toFixed(1)} s of audio,` +
                ` ${(frames / 44100 / seconds).toFixed(1)}x real time`);
  }
}
process.exit(failures ? 1 : 0);
