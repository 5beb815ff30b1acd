// The DevTools side of bench/road_speed.sh: reads the real app's page (started with
// QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:PORT) as a user would see it, through the DOM only.
//   node road.mjs PORT start            waits for the painted start screen; prints the centre of
//                                       "Select folder" in screen pixels of the page as JSON
//   node road.mjs PORT watch SECONDS    installs the page-side stopwatch and prints "armed" (the
//                                       Return comes after that), then waits, without polling,
//                                       until it has stamped the QR code on screen; prints its
//                                       marks (epoch ms) and the QR box as JSON
//   node road.mjs PORT frames WHAT SECONDS
//                                       on the loading screen, changes WHAT (nothing, label, bar
//                                       or label+bar) at every animation frame for SECONDS;
//                                       prints the number of frames
//   node road.mjs PORT set-loading DONE TOTAL
//                                       shows the loading screen at DONE / TOTAL, and
//   node road.mjs PORT set-start        the start screen again (for comparing screenshots; only
//                                       the DOM is touched: the page's own state stays "start")
// Exits 1 with a message when the page cannot be reached, shows an error, or times out.
import { evaluate, pageSocket, poll, sleep } from '../tests/support/devtools_client.mjs';

const [port, command, ...rest] = process.argv.slice(2);

const START = `(() => {
  const painted = performance.getEntriesByName('first-contentful-paint').length > 0;
  const button = document.getElementById('choose');
  if (!painted || !button || document.readyState !== 'complete') return null;
  const box = button.getBoundingClientRect();
  const scale = devicePixelRatio;
  return {x: Math.round((box.x + box.width / 2) * scale), y: Math.round((box.y + box.height / 2) * scale)};
})()`;

// Stamps, on the page's own clock (performance.timeOrigin + now(): epoch ms, the clock the shell's
// `date +%s%N` reads), when the page first shows each step of the road:
//   loading    the loading screen (the picker's answer reached the page)
//   progress   the first "n / total" label
//   complete   the label "total / total"
//   ready      the ready screen
//   qr-loaded  the QR image decoded, ready to be drawn
//   painted    the second animation frame after that: the frame with the code has been produced
// and counts the label's renders. Only the DOM is read.
const ARM = `(() => {
  const now = () => performance.timeOrigin + performance.now();
  const $ = (id) => document.getElementById(id);
  const road = {marks: {}, labelRenders: 0, error: null, done: false};
  let finish;
  road.finished = new Promise((resolve) => { finish = resolve; });
  window.__road = road;
  const mark = (name) => { if (road.marks[name] === undefined) road.marks[name] = now(); };
  let label = $('progress-label').textContent;
  let image = null;
  const check = () => {
    if ($('error').open) {
      road.error = $('error-message').textContent;
      finish();
    }
    if (!$('loading').hidden) mark('loading');
    const text = $('progress-label').textContent;
    if (text !== label) { label = text; road.labelRenders += 1; }
    const counts = /^(\\d+) \\/ (\\d+)$/.exec(text);
    if (counts) {
      mark('progress');
      if (counts[1] === counts[2]) mark('complete');
    }
    if ($('ready').hidden) return;
    mark('ready');
    const shown = document.querySelector('#qr img');
    if (!shown || shown === image) return;
    image = shown;
    const loaded = shown.decode().catch(() => shown.complete ? undefined :
        new Promise((resolve) => shown.addEventListener('load', resolve, {once: true})));
    loaded.then(() => {
      mark('qr-loaded');
      requestAnimationFrame(() => requestAnimationFrame(() => {
        mark('painted');
        road.done = true;
        observer.disconnect();
        finish();
      }));
    });
  };
  const observer = new MutationObserver(check);
  observer.observe(document.body, {subtree: true, childList: true, attributes: true, characterData: true});
  return true;
})()`;

const END = `(() => {
  const road = window.__road;
  if (!road) return {error: 'the stopwatch is not armed'};
  if (road.error !== null) return {error: road.error};
  if (!road.done) return null;
  const box = document.getElementById('qr').getBoundingClientRect();
  const scale = devicePixelRatio;
  // How far the page's clock is from the system's wall clock (Date.now()), which bash's date reads.
  const skew = Date.now() - (performance.timeOrigin + performance.now());
  return {marks: road.marks, labelRenders: road.labelRenders, skew,
          label: document.getElementById('progress-label').textContent,
          qr: {x: box.x * scale, y: box.y * scale, width: box.width * scale, height: box.height * scale}};
})()`;

// END once the stopwatch has finished or SECONDS have passed (null then).
const whenEnded = (seconds) => `(() => {
  const road = window.__road;
  if (!road) return ${END};
  const limit = new Promise((resolve) => setTimeout(resolve, ${seconds * 1000}));
  return Promise.race([road.finished, limit]).then(() => ${END});
})()`;

const show = (screen, extra = '') => `(() => {
  for (const id of ['start', 'loading', 'ready']) document.getElementById(id).hidden = id !== '${screen}';
  ${extra}
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true))));
})()`;
const setLoading = (done, total) => show('loading', `
  const bar = document.getElementById('progress');
  bar.max = ${Number(total)};
  bar.value = ${Number(done)};
  document.getElementById('progress-label').textContent = '${Number(done)} / ${Number(total)}';`);

const frames = (what, seconds) => `(async () => {
  for (const id of ['start', 'loading', 'ready']) document.getElementById(id).hidden = id !== 'loading';
  const bar = document.getElementById('progress');
  const label = document.getElementById('progress-label');
  bar.max = 1000000;
  bar.value = 0;
  const end = performance.now() + ${Number(seconds) * 1000};
  let count = 0;
  await new Promise((resolve) => {
    const frame = () => {
      if (performance.now() > end) return resolve();
      count += 1;
      if (${JSON.stringify(what)}.includes('label')) label.textContent = count + ' / 1000000';
      if (${JSON.stringify(what)}.includes('bar')) bar.value = count * 100;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
  return count;
})()`;

async function main() {
  const socket = await pageSocket(port, 60000);
  try {
    if (command === 'start') {
      console.log(JSON.stringify(await poll(socket, START, 60000)));
    } else if (command === 'watch') {
      await evaluate(socket, ARM);
      console.log('armed');
      const seconds = Number(rest[0] ?? 300);
      const state = await evaluate(socket, whenEnded(seconds));
      if (state === null) throw new Error(`the QR code was not on screen within ${seconds} s`);
      if (state.error !== undefined) throw new Error(`the page shows an error: ${state.error}`);
      console.log(JSON.stringify(state));
    } else if (command === 'frames') {
      console.log(await evaluate(socket, frames(rest[0], rest[1])));
    } else if (command === 'set-loading') {
      await evaluate(socket, setLoading(rest[0], rest[1]));
      await sleep(300);
    } else if (command === 'set-start') {
      await evaluate(socket, show('start'));
      await sleep(300);
    } else {
      throw new Error(`unknown command ${command}`);
    }
  } finally {
    socket.close();
  }
}

main().catch((error) => {
  console.error(`road.mjs: ${error.message}`);
  process.exit(1);
});
