// The page: the panel's controls, files from the picker, a drop or ?song=URL, and the audio
// graph, whose one node (worklet.js) renders the song on the audio thread. Everything here runs
// on the main thread and only sends commands and draws what the processor reports.

const kRate = 44100;
const kSeekStepMs = 5000;
const kVolumeStep = 5;
const kDemo = 'songs/demo.kqx';

const $ = (id) => document.getElementById(id);
const ui = {
  panel: $('panel'), open: $('open'), play: $('play'), stop: $('stop'), demo: $('demo'),
  file: $('file'), seek: $('seek'), volume: $('volume'), elapsed: $('elapsed'),
  status: $('status'), total: $('total'), playing: $('playing'),
  channels: [...document.querySelectorAll('.meter.channel')],
  masters: [$('master-left'), $('master-right')],
};

let engine = null;   // a promise of { context, node }, made on first use
let song = null;     // { name, lengthMs } of the song the processor holds
let state = 'empty'; // empty, stopped, playing, paused
let muted = 0;
let seeking = false; // the seek bar is being dragged
let pendingLoad = null;

const twoDigits = (n) => String(n).padStart(2, '0');
function timeText(ms) {
  const minutes = Math.floor(ms / 60000);
  return `${twoDigits(minutes)}:${twoDigits(Math.floor(ms / 1000) - 60 * minutes)}`;
}

function setStatus(text, error = false) {
  ui.status.textContent = text;
  ui.status.title = text;
  ui.status.classList.toggle('error', error);
}

function setState(next) {
  state = next;
  ui.panel.dataset.state = next;
  ui.panel.classList.toggle('playing', next === 'playing');
  ui.play.classList.toggle('playing', next === 'playing');
  ui.playing.hidden = next !== 'playing';
}

function showPosition(ms) {
  const length = song ? song.lengthMs : 0;
  const shown = Math.min(ms, length);
  ui.elapsed.textContent = timeText(shown);
  ui.elapsed.dataset.ms = String(ms);
  if (!seeking) ui.seek.value = String(shown);
  fillSlider(ui.seek);
}

function fillSlider(slider) {
  const max = Number(slider.max) || 1;
  slider.style.setProperty('--done', `${(100 * Number(slider.value)) / max}%`);
}

function meterValue(value) {
  return Number.isFinite(value) ? Math.min(100, Math.max(0, Math.round(value))) : 0;
}

function showLevels(levels) {
  ui.channels.forEach((meter, c) => {
    meter.firstElementChild.style.height = `${meterValue(levels[c] * 10)}%`;
  });
  ui.masters.forEach((meter, side) => {
    meter.firstElementChild.style.height = `${meterValue(levels[16 + side] * 100)}%`;
  });
}

function onMessage({ data }) {
  switch (data.type) {
    case 'loaded':
    case 'error':
      if (pendingLoad) pendingLoad(data);
      pendingLoad = null;
      break;
    case 'state':
      if (state === 'playing' || data.positionMs === 0 || !data.playing) showPosition(data.positionMs);
      showLevels(data.levels);
      ui.panel.dataset.muted = String(data.muted);
      break;
    case 'ended':
      setState('stopped');
      setStatus('playback stopped');
      break;
  }
}

async function startEngine() {
  const context = new AudioContext({ sampleRate: kRate, latencyHint: 'playback' });
  if (context.sampleRate !== kRate) throw new Error(`the audio device does not run at ${kRate} Hz`);
  const response = await fetch('kqx.wasm');
  if (!response.ok) throw new Error(`kqx.wasm: HTTP ${response.status}`);
  const wasm = await response.arrayBuffer();
  await context.audioWorklet.addModule('worklet.js');
  const node = new AudioWorkletNode(context, 'kqx-player', {
    numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2], processorOptions: { wasm },
  });
  await new Promise((resolve, reject) => {
    node.port.onmessage = ({ data }) => {
      if (data.type === 'ready') resolve();
      else if (data.type === 'failed') reject(new Error(data.message));
    };
  });
  node.port.onmessage = onMessage;
  node.connect(context.destination);
  send(node, 'volume', { gain: Number(ui.volume.value) / 100 });
  return { context, node };
}

function send(node, type, fields = {}, transfer = []) {
  node.port.postMessage({ type, ...fields }, transfer);
}

async function command(type, fields = {}) {
  if (!engine) return;
  const { node } = await engine;
  send(node, type, fields);
}

// Loads a song from its bytes and plays it; a bad file leaves a one-line reason in the status.
async function openBytes(bytes, name) {
  setStatus(`loading ${name}`);
  let node, context;
  try {
    engine = engine || startEngine();
    ({ node, context } = await engine);
  } catch (error) {
    engine = null;
    setStatus(`cannot start audio: ${error.message}`, true);
    return;
  }
  const reply = await new Promise((resolve) => {
    pendingLoad = resolve;
    send(node, 'load', { bytes }, [bytes]);
  });
  if (reply.type === 'error') {
    song = null;
    setState('empty');
    setStatus(`cannot open ${name}: ${reply.message}`, true);
    ui.total.textContent = '( 00:00 )';
    ui.seek.max = '0';
    showPosition(0);
    showLevels(new Float32Array(18));
    return;
  }
  song = { name, lengthMs: reply.lengthMs };
  ui.total.textContent = `( ${timeText(song.lengthMs)} )`;
  ui.seek.max = String(song.lengthMs);
  showPosition(0);
  setState('stopped');
  await play(context);
}

async function play(context) {
  if (!song) {
    setStatus('nothing to play: open a file first');
    return;
  }
  context = context || (await engine).context;
  // Without a click first, a browser that blocks autoplay keeps the context suspended and its
  // resume() pending: wait briefly, then ask for the click.
  await Promise.race([context.resume(), new Promise((done) => setTimeout(done, 300))]);
  if (context.state !== 'running') {
    setStatus(`press play to hear ${song.name}`);
    return;
  }
  await command('play');
  setState('playing');
  setStatus(`now playing: ${song.name}`);
}

async function pause() {
  await command('pause');
  setState('paused');
  setStatus(`pause: ${song.name}`);
}

function togglePlay() {
  return state === 'playing' ? pause() : play();
}

async function stop() {
  if (!song) return;
  await command('stop');
  setState('stopped');
  setStatus('playback stopped');
  showPosition(0);
}

async function seekTo(ms) {
  if (!song) return;
  const target = Math.max(0, Math.min(song.lengthMs, Math.round(ms)));
  await command('seek', { ms: target });
  showPosition(target);
}

function setVolume(value) {
  ui.volume.value = String(Math.max(0, Math.min(100, value)));
  fillSlider(ui.volume);
  command('volume', { gain: Number(ui.volume.value) / 100 });
}

function toggleMute(channel) {
  muted ^= 1 << channel;
  const meter = ui.channels[channel];
  const on = (muted >>> channel) & 1;
  meter.classList.toggle('muted', on === 1);
  meter.setAttribute('aria-pressed', on ? 'true' : 'false');
  meter.title = `channel ${channel + 1}: ${on ? 'muted, click to hear it' : 'click to mute'}`;
  command('mute', { mask: muted });
}

async function openFile(file) {
  if (!file) return;
  let bytes;
  try {
    bytes = await file.arrayBuffer();
  } catch (error) {
    setStatus(`cannot open ${file.name}: ${error.message}`, true);
    return;
  }
  await openBytes(bytes, file.name);
}

// Songs from a URL are taken from this site only: the page never fetches elsewhere on a link's
// say-so.
async function openUrl(text) {
  let url;
  try {
    url = new URL(text, location.href);
  } catch {
    setStatus(`cannot open ${text}: not a URL`, true);
    return;
  }
  const name = decodeURIComponent(url.pathname.split('/').pop() || url.pathname);
  if (url.origin !== location.origin) {
    setStatus(`cannot open ${name}: songs are played from this site only`, true);
    return;
  }
  let bytes;
  try {
    const response = await fetch(url);
    if (!response.ok) throw new Error(`HTTP ${response.status} ${response.statusText}`.trim());
    bytes = await response.arrayBuffer();
  } catch (error) {
    setStatus(`cannot open ${name}: ${error.message}`, true);
    return;
  }
  await openBytes(bytes, name);
}

ui.open.addEventListener('click', () => ui.file.click());
ui.file.addEventListener('change', () => {
  openFile(ui.file.files[0]);
  ui.file.value = '';
});
ui.demo.addEventListener('click', () => openUrl(kDemo));
ui.play.addEventListener('click', () => togglePlay());
ui.stop.addEventListener('click', () => stop());
ui.channels.forEach((meter, c) => meter.addEventListener('click', () => toggleMute(c)));
ui.volume.addEventListener('input', () => setVolume(Number(ui.volume.value)));
ui.seek.addEventListener('input', () => {
  seeking = true;
  ui.elapsed.textContent = timeText(Number(ui.seek.value));
  fillSlider(ui.seek);
});
ui.seek.addEventListener('change', () => {
  seeking = false;
  seekTo(Number(ui.seek.value));
});

document.addEventListener('keydown', (event) => {
  if (event.ctrlKey || event.metaKey || event.altKey) return;
  const keys = {
    ' ': () => togglePlay(),
    ArrowLeft: () => seekTo(Number(ui.elapsed.dataset.ms || 0) - kSeekStepMs),
    ArrowRight: () => seekTo(Number(ui.elapsed.dataset.ms || 0) + kSeekStepMs),
    ArrowUp: () => setVolume(Number(ui.volume.value) + kVolumeStep),
    ArrowDown: () => setVolume(Number(ui.volume.value) - kVolumeStep),
    s: () => stop(),
    o: () => ui.file.click(),
    d: () => openUrl(kDemo),
  };
  const action = keys[event.key];
  if (!action) return;
  event.preventDefault();
  action();
});

let dragDepth = 0;
document.addEventListener('dragenter', (event) => {
  event.preventDefault();
  dragDepth += 1;
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => {
  dragDepth = Math.max(0, dragDepth - 1);
  if (dragDepth === 0) document.body.classList.remove('dragging');
});
document.addEventListener('dragover', (event) => event.preventDefault());
document.addEventListener('drop', (event) => {
  event.preventDefault();
  dragDepth = 0;
  document.body.classList.remove('dragging');
  openFile(event.dataTransfer && event.dataTransfer.files[0]);
});

setState('empty');
fillSlider(ui.volume);
const requested = new URLSearchParams(location.search).get('song');
if (requested) openUrl(requested);
