// Renders the golden songs with the WebAssembly build through the C API and compares the FNV-1a
// hashes of their raw interleaved s16 and f32 samples with the native ones in
// tests/fixtures/golden_songs.cpp. Prints the render speed of each.
// Usage: node tests/web/golden.mjs KQX_JS SONG_DIR   (SONG_DIR holds demo.kqx, feature.kqx,
// fixture.kqx and dense-midi.kqx; scripts/web-golden writes them)
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { hex, parseGoldenTable, renderHash } from './golden_render.mjs';

const [loaderPath, songDir] = process.argv.slice(2);
if (!loaderPath || !songDir) {
  console.error('usage: node golden.mjs KQX_JS SONG_DIR');
  process.exit(2);
}

// The native hashes, read from the one table that holds them.
const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const golden = parseGoldenTable(readFileSync(join(root, 'tests/fixtures/golden_songs.cpp'), 'utf8'));

const { default: createKqx } = await import(pathToFileURL(resolve(loaderPath)).href);
// The bytes are handed over as the page's worklet will, which also keeps node from fetching.
const kqx = await createKqx({ wasmBinary: readFileSync(loaderPath.replace(/\.js$/, '.wasm')) });

let failures = 0;
for (const g of golden) {
  const bytes = readFileSync(join(songDir, `${g.name}.kqx`));
  for (const f32 of [false, true]) {
    const { hash, frames, seconds } = renderHash(kqx, bytes, f32);
    const want = f32 ? g.rawF32 : g.rawS16;
    const ok = hash === want;
    failures += !ok;
    console.log(`${ok ? 'same ' : 'DIFF '} ${g.name.padEnd(10)} ${f32 ? 'f32' : 's16'} ${hex(hash)}` +
                `${ok ? '' : ` (native ${hex(want)})`}  ${(frames / 44100).toFixed(1)} s of audio,` +
                ` ${(frames / 44100 / seconds).toFixed(1)}x real time`);
  }
}
process.exit(failures ? 1 : 0);
