// The web player in Debian's headless Chromium, driven by playwright-core: the page served from
// its build folder by a server of our own on 127.0.0.1, audio through the AudioWorklet (autoplay
// allowed by a launch flag), files given through the picker and by drops.
// Usage: KQX_WEB_SITE=build/web/site KQX_WEB_SONGS=DIR [KQX_WEB_SCREENSHOT=docs/web.png] \
//        node --test tests/web/browser.test.mjs
// KQX_WEB_SONGS holds the golden songs (demo.kqx, feature.kqx, fixture.kqx, dense-midi.kqx), as
// scripts/web-golden writes them.
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, extname, join, resolve, sep } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

import { hex, parseGoldenTable } from './golden_render.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../..');
const site = resolve(process.env.KQX_WEB_SITE || join(root, 'build/web/site'));
const songs = resolve(process.env.KQX_WEB_SONGS || join(root, 'build/web/songs'));
const screenshot = process.env.KQX_WEB_SCREENSHOT;
const chromiumPath = ['/usr/lib/chromium/chromium', '/usr/bin/chromium'].find(existsSync);

// Static files: the page at /, the test's songs at /test-songs/, the hashing module at /test/.
const kTypes = {
  '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm', '.png': 'image/png', '.jpg': 'image/jpeg',
};
function serve(request, response) {
  const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
  const mounts = [['/test-songs/', songs], ['/test/', here], ['/', site]];
  const [prefix, dir] = mounts.find(([p]) => path.startsWith(p));
  let file = resolve(dir, '.' + path.slice(prefix.length - 1));
  if (file === dir || path.endsWith('/')) file = join(file, 'index.html');
  if (!file.startsWith(dir + sep) || !existsSync(file)) {
    response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
    return;
  }
  response.writeHead(200, { 'Content-Type': kTypes[extname(file)] || 'application/octet-stream' });
  response.end(readFileSync(file));
}

let server;
let base;
let browser;

before(async () => {
  server = createServer(serve);
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  base = `http://127.0.0.1:${server.address().port}`;
});

after(() => server?.close());

// A fresh page whose console errors and uncaught exceptions are collected.
async function openPage(path = '/', viewport = { width: 900, height: 420 }) {
  const page = await browser.newPage({ viewport });
  const errors = [];
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(base + path);
  return { page, errors };
}

const positionMs = (page) => page.$eval('#elapsed', (e) => Number(e.dataset.ms || 0));
const panelState = (page) => page.$eval('#panel', (e) => e.dataset.state);
const statusText = (page) => page.$eval('#status', (e) => e.textContent);

async function waitForState(page, state) {
  await page.waitForFunction((s) => document.getElementById('panel').dataset.state === s, state,
                             { timeout: 10000 });
}

// Sets the seek bar as a drag would and lets it go.
async function dragSeek(page, ms) {
  await page.$eval('#seek', (e, value) => {
    e.value = String(value);
    e.dispatchEvent(new Event('input', { bubbles: true }));
    e.dispatchEvent(new Event('change', { bubbles: true }));
  }, ms);
}

// First, before the browser that allows autoplay starts: a linked song where the browser blocks
// autoplay. Headless Chromium blocks it in about half of its launches, at random; the test takes
// the first of four launches that blocks, and skips if none does.
describe('autoplay blocked', () => {
  test('a linked song waits for a click on Play', async (t) => {
    for (let launch = 0; launch < 4; ++launch) {
      const strict = await chromium.launch({ executablePath: chromiumPath, args: ['--no-sandbox'] });
      try {
        const page = await strict.newPage();
        const errors = [];
        page.on('pageerror', (e) => errors.push(String(e)));
        await page.goto(`${base}/?song=/test-songs/fixture.kqx`);
        await page.waitForFunction(() => /^(now playing|press play)/.test(document.getElementById('status').textContent));
        if ((await statusText(page)).startsWith('now playing')) continue;
        assert.equal(await statusText(page), 'press play to hear fixture.kqx');
        assert.equal(await panelState(page), 'stopped');
        await page.click('#play');
        await waitForState(page, 'playing');
        await page.waitForFunction(() => Number(document.getElementById('elapsed').dataset.ms) > 0);
        assert.equal(await statusText(page), 'now playing: fixture.kqx');
        assert.deepEqual(errors, []);
        return;
      } finally {
        await strict.close();
      }
    }
    t.skip('four launches of Chromium in a row allowed autoplay');
  });
});

describe('web player', () => {
  before(async () => {
    browser = await chromium.launch({
      executablePath: chromiumPath,
      args: ['--autoplay-policy=no-user-gesture-required', '--no-sandbox'],
    });
  });
  after(async () => browser?.close());

  test('renders the golden songs offline in the page to the native hashes', async () => {
    const { page, errors } = await openPage();
    const golden = parseGoldenTable(readFileSync(join(root, 'tests/fixtures/golden_songs.cpp'), 'utf8'));
    const results = await page.evaluate(async (names) => {
      const { renderHash } = await import('/test/golden_render.mjs');
      const { default: createKqx } = await import('/kqx.js');
      const wasm = await (await fetch('/kqx.wasm')).arrayBuffer();
      const kqx = await createKqx({ wasmBinary: wasm });
      const out = [];
      for (const name of names) {
        const bytes = new Uint8Array(await (await fetch(`/test-songs/${name}.kqx`)).arrayBuffer());
        for (const f32 of [false, true]) {
          const { hash, frames, seconds } = renderHash(kqx, bytes, f32);
          out.push({ name, f32, hash: hash.toString(16), frames, seconds });
        }
      }
      return out;
    }, golden.map((g) => g.name));
    for (const r of results) {
      const g = golden.find((row) => row.name === r.name);
      const speed = r.frames / 44100 / r.seconds;
      console.log(`${r.name} ${r.f32 ? 'f32' : 's16'} ${hex(BigInt('0x' + r.hash))}: ` +
                  `${(r.frames / 44100).toFixed(1)} s of audio at ${speed.toFixed(1)}x real time`);
      assert.equal(BigInt('0x' + r.hash), r.f32 ? g.rawF32 : g.rawS16, `${r.name} ${r.f32 ? 'f32' : 's16'}`);
    }
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('plays in real time through the worklet: pace, meters, pause, seek, keys, mute, stop', async () => {
    const { page, errors } = await openPage();
    await page.click('#demo');
    await waitForState(page, 'playing');
    assert.equal(await statusText(page), 'now playing: demo.kqx');
    assert.equal(await page.$eval('#total', (e) => e.textContent), '( 00:56 )');

    // Pace: the position against the wall clock over three seconds, and the meters meanwhile.
    await page.waitForFunction(() => Number(document.getElementById('elapsed').dataset.ms) > 0);
    const p0 = await positionMs(page);
    const t0 = Date.now();
    let channelPeak = 0;
    let masterPeak = 0;
    while (Date.now() - t0 < 3000) {
      const [c, m] = await page.evaluate(() => [
        Math.max(...[...document.querySelectorAll('.channel .fill')].map((f) => parseFloat(f.style.height) || 0)),
        Math.max(...[...document.querySelectorAll('.master .fill')].map((f) => parseFloat(f.style.height) || 0)),
      ]);
      channelPeak = Math.max(channelPeak, c);
      masterPeak = Math.max(masterPeak, m);
      await page.waitForTimeout(100);
    }
    const pace = ((await positionMs(page)) - p0) / (Date.now() - t0);
    console.log(`playback pace ${pace.toFixed(3)} of real time`);
    assert.ok(pace > 0.9 && pace < 1.1, `pace ${pace}`);
    assert.ok(channelPeak > 0 && masterPeak > 0, `meters ${channelPeak} ${masterPeak}`);

    // Space pauses, and the position holds.
    await page.keyboard.press('Space');
    await waitForState(page, 'paused');
    assert.equal(await statusText(page), 'pause: demo.kqx');
    await page.waitForTimeout(150);
    const held = await positionMs(page);
    await page.waitForTimeout(500);
    assert.equal(await positionMs(page), held);

    // A seek while paused lands where asked; the right arrow goes 5 s on; playing goes on from there.
    await dragSeek(page, 30000);
    await page.waitForFunction(() => Number(document.getElementById('elapsed').dataset.ms) === 30000);
    assert.equal(await page.$eval('#elapsed', (e) => e.textContent), '00:30');
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => Number(document.getElementById('elapsed').dataset.ms) === 35000);
    await page.click('#play');
    await waitForState(page, 'playing');
    await page.waitForTimeout(500);
    const after = await positionMs(page);
    assert.ok(after > 35000 && after < 36500, `after the seek ${after}`);

    // Volume by the arrows, mute by a click on a channel meter.
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.$eval('#volume', (e) => e.value), '95');
    await page.click('.channel[data-channel="2"]');
    await page.waitForFunction(() => document.getElementById('panel').dataset.muted === '4');
    assert.equal(await page.$eval('.channel[data-channel="2"]', (e) => e.getAttribute('aria-pressed')), 'true');

    if (screenshot) await page.screenshot({ path: screenshot });

    // Stop goes back to the start.
    await page.click('#stop');
    await waitForState(page, 'stopped');
    await page.waitForFunction(() => Number(document.getElementById('elapsed').dataset.ms) === 0);
    assert.equal(await page.$eval('#elapsed', (e) => e.textContent), '00:00');
    assert.equal(await statusText(page), 'playback stopped');
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('refuses bad files with a one-line reason and plays a good one from the picker', async () => {
    const { page, errors } = await openPage();
    const demo = [...readFileSync(join(songs, 'demo.kqx'))];
    const cases = [
      { name: 'text.kqx', bytes: [...Buffer.from('this is not a song\n')] },
      { name: 'empty.kqx', bytes: [] },
      { name: 'truncated.kqx', bytes: demo.slice(0, 200) },
    ];
    for (const { name, bytes } of cases) {
      await page.evaluate(({ name, bytes }) => {
        const data = new DataTransfer();
        data.items.add(new File([new Uint8Array(bytes)], name));
        document.getElementById('panel').dispatchEvent(
          new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
      }, { name, bytes });
      await page.waitForFunction((n) => document.getElementById('status').textContent.startsWith(`cannot open ${n}: `), name);
      const text = await statusText(page);
      console.log(text);
      assert.ok(!text.includes('\n') && text.length > `cannot open ${name}: `.length, text);
      assert.equal(await panelState(page), 'empty');
    }
    await page.setInputFiles('#file', join(songs, 'fixture.kqx'));
    await waitForState(page, 'playing');
    assert.equal(await statusText(page), 'now playing: fixture.kqx');
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('?song= plays a song of this site and refuses others', async () => {
    const cases = [
      { query: '/test-songs/fixture.kqx', state: 'playing', status: 'now playing: fixture.kqx' },
      { query: '/test-songs/missing.kqx', state: 'empty', status: /^cannot open missing\.kqx: HTTP 404/ },
      { query: 'http://example.invalid/x.kqx', state: 'empty',
        status: 'cannot open x.kqx: songs are played from this site only' },
    ];
    for (const { query, state, status } of cases) {
      const { page, errors } = await openPage(`/?song=${encodeURIComponent(query)}`);
      await page.waitForFunction(() => /^(now playing|cannot open)/.test(document.getElementById('status').textContent));
      assert.equal(await panelState(page), state, query);
      if (typeof status === 'string') assert.equal(await statusText(page), status);
      else assert.match(await statusText(page), status);
      // A 404 is the one console error a refused fetch may log.
      assert.deepEqual(errors.filter((e) => !e.includes('404')), []);
      await page.close();
    }
  });

  test('fits a narrow phone screen with every control in reach', async () => {
    const { page, errors } = await openPage('/', { width: 360, height: 740 });
    for (const id of ['open', 'play', 'stop', 'demo', 'seek', 'volume', 'elapsed', 'status', 'total']) {
      const box = await page.locator(`#${id}`).boundingBox();
      assert.ok(box, id);
      assert.ok(box.x >= 0 && box.x + box.width <= 360, `${id} inside the width: ${JSON.stringify(box)}`);
    }
    for (const id of ['open', 'play', 'stop']) {
      const box = await page.locator(`#${id}`).boundingBox();
      assert.ok(box.width >= 44 && box.height >= 44, `${id} big enough to tap`);
    }
    const meters = await page.locator('.meter.channel').evaluateAll((all) => all.map((m) => m.getBoundingClientRect().width));
    assert.ok(meters.every((w) => w >= 8), `channel meters ${meters}`);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
