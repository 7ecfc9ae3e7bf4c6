// Renders a song with the WebAssembly build through the C API and hashes its raw interleaved
// samples (64-bit FNV-1a) the way the native golden test does. Plain JavaScript with no node
// imports: the node check (golden.mjs) and the browser test (browser.test.mjs) both load it.

// The native hashes, from the text of tests/fixtures/golden_songs.cpp.
export function parseGoldenTable(text) {
  const rows = [...text.matchAll(
    /\{"([\w-]+)",[^}]*?\},\s*(0x[0-9a-f]+),\s*(0x[0-9a-f]+),\s*(0x[0-9a-f]+),\s*(0x[0-9a-f]+)\}/gs)];
  const golden = rows.map((m) => ({ name: m[1], rawS16: BigInt(m[4]), rawF32: BigInt(m[5]) }));
  if (golden.length !== 4) throw new Error(`expected 4 golden songs, found ${golden.length}`);
  return golden;
}

// 64-bit FNV-1a in 16-bit limbs; the prime is 2^40 + 0x1b3.
export class Fnv1a {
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

export const hex = (h) => '0x' + h.toString(16).padStart(16, '0');

// The whole song, s16 or f32, in chunks of 4096 frames. `seconds` is the time spent in the
// render calls alone (hashing excluded).
export function renderHash(kqx, bytes, f32) {
  const kChunk = 4096;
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
    const start = performance.now();
    const n = Number(f32 ? kqx._kqx_render_f32(song, out, BigInt(kChunk))
                         : kqx._kqx_render_s16(song, out, BigInt(kChunk)));
    seconds += (performance.now() - start) / 1000;
    if (n === 0) break;
    hash.update(kqx.HEAPU8.subarray(out, out + n * 2 * sampleBytes));
    frames += n;
  }
  kqx._free(out);
  kqx._kqx_free(song);
  return { hash: hash.digest(), frames, seconds };
}
