// The DevTools client of bench/app_start.sh: talks to a program started with
// QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:PORT. Usage:
//   node cdp.mjs PORT painted             epoch ms of the page's first contentful paint
//   node cdp.mjs PORT prepare FOLDER      a preparation through the page's bridge; prints ms
//   node cdp.mjs PORT show-ready FOLDER   the same through the page's own drop handling, then
//                                         waits for the ready screen
//   node cdp.mjs PORT screenshot FILE     PNG of the page
//   node cdp.mjs PORT eval EXPRESSION     prints the value as JSON
// Exits 1 with a message when the page cannot be reached or the evaluation fails.
import { writeFileSync } from 'node:fs';

import { evaluate, pageSocket as connect, poll, send, sleep } from '../tests/support/devtools_client.mjs';

const [port, command, argument] = process.argv.slice(2);
const pageSocket = (limitMs) => connect(port, limitMs);

const PAINTED = `(() => {
  const entry = performance.getEntriesByName('first-contentful-paint')[0];
  return entry ? performance.timeOrigin + entry.startTime : null;
})()`;

const prepareExpression = (folder) => `(async () => {
  const s = await import('zorv://app/assets/shell.js');
  const c = new s.Channel();
  c.onmessage = () => {};
  return s.prepareSelection([${JSON.stringify(folder)}], c);
})()`;

// The native side announces a drop with the bridge's dragDrop signal; here the same message
// is handed to the page's web channel, so main.js runs its whole preparation and ready screen.
// The signal's index comes from the channel's own description of the bridge.
const dropExpression = (folder) => `(async () => {
  const transport = window.qt.webChannelTransport;
  const pageHandler = transport.onmessage;
  const description = await new Promise((resolve) => {
    const id = 2147483000;
    transport.onmessage = (message) => {
      const data = typeof message.data === 'string' ? JSON.parse(message.data) : message.data;
      if (data.id === id) resolve(data.data);
      else pageHandler(message);
    };
    transport.send(JSON.stringify({type: 3, id}));
  });
  transport.onmessage = pageHandler;
  const signal = description.zorvShell.signals.find(([name]) => name === 'dragDrop');
  if (!signal) throw new Error('the bridge has no dragDrop signal');
  const message = (kind) => ({data: JSON.stringify(
      {type: 1, object: 'zorvShell', signal: signal[1], args: [kind, [${JSON.stringify(folder)}]]})});
  pageHandler(message('enter'));
  pageHandler(message('drop'));
  return true;
})()`;

const READY = `(() => {
  const error = document.getElementById('error');
  if (error.open) return {error: document.getElementById('error-message').textContent};
  if (document.getElementById('ready').hidden) return null;
  const image = document.querySelector('#qr img');
  return image && image.complete ? {ready: true} : null;
})()`;

async function main() {
  const socket = await pageSocket(30000);
  try {
    if (command === 'painted') {
      console.log(String(await poll(socket, PAINTED, 30000)));
    } else if (command === 'prepare') {
      const started = performance.now();
      const info = await evaluate(socket, prepareExpression(argument));
      if (!info || typeof info.qrSvg !== 'string') throw new Error('prepare_selection gave no QR code');
      console.log((performance.now() - started).toFixed(0));
    } else if (command === 'show-ready') {
      await evaluate(socket, dropExpression(argument));
      const state = await poll(socket, READY, 120000);
      if (state.error !== undefined) throw new Error(`the page shows an error: ${state.error}`);
      await sleep(300);  // one more frame, so a screenshot has the painted code
    } else if (command === 'screenshot') {
      const { data } = await send(socket, 'Page.captureScreenshot', { format: 'png' });
      writeFileSync(argument, Buffer.from(data, 'base64'));
    } else if (command === 'eval') {
      console.log(JSON.stringify(await evaluate(socket, argument)));
    } else {
      throw new Error(`unknown command ${command}`);
    }
  } finally {
    socket.close();
  }
}

main().catch((error) => {
  console.error(`cdp.mjs: ${error.message}`);
  process.exit(1);
});
