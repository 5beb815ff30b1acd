// Reads the real app's page over the DevTools protocol (the app runs with
// QTWEBENGINE_REMOTE_DEBUGGING). Usage:
//   node devtools.mjs PORT wait-loaded           the page has loaded and its bridge is there
//   node devtools.mjs PORT wait-ready SECONDS    the ready screen shows: prints the QR box rectangle
//                                                 as JSON; fails with the error dialog's message
import { createRequire } from 'node:module';
const require = createRequire(new URL('../page/package.json', import.meta.url));
const WebSocket = require('ws');

const [port, command, seconds = '60'] = process.argv.slice(2);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function pageSocket() {
  for (let attempt = 0; attempt < 150; attempt++) {
    try {
      const targets = await (await fetch(`http://127.0.0.1:${port}/json`)).json();
      const page = targets.find((t) => t.type === 'page' && t.url.startsWith('zorv://app/'));
      if (page) {
        const socket = new WebSocket(page.webSocketDebuggerUrl);
        await new Promise((resolve, reject) => {
          socket.once('open', resolve);
          socket.once('error', reject);
        });
        return socket;
      }
    } catch {
      // the app is still starting
    }
    await sleep(200);
  }
  throw new Error('the app never offered its page over DevTools');
}

let nextId = 1;
function evaluate(socket, expression) {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    const onMessage = (raw) => {
      const message = JSON.parse(raw);
      if (message.id !== id) return;
      socket.off('message', onMessage);
      if (message.error) reject(new Error(message.error.message));
      else if (message.result.exceptionDetails) reject(new Error(message.result.exceptionDetails.text));
      else resolve(message.result.result.value);
    };
    socket.on('message', onMessage);
    socket.send(JSON.stringify({ id, method: 'Runtime.evaluate', params: { expression, returnByValue: true } }));
  });
}

async function poll(socket, expression, limitMs) {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    const value = await evaluate(socket, expression);
    if (value) return value;
    await sleep(250);
  }
  throw new Error(`timed out waiting for: ${expression}`);
}

const socket = await pageSocket();
try {
  if (command === 'wait-loaded') {
    await poll(socket, "document.readyState === 'complete' && typeof QWebChannel === 'function'", 30000);
  } else if (command === 'wait-ready') {
    const state = await poll(
      socket,
      `(() => {
         const error = document.getElementById('error');
         if (error.open) return {error: document.getElementById('error-message').textContent};
         if (document.getElementById('ready').hidden) return null;
         const image = document.querySelector('#qr img');
         if (!image || !image.complete) return null;
         const box = document.getElementById('qr').getBoundingClientRect();
         return {x: box.x, y: box.y, width: box.width, height: box.height, scale: devicePixelRatio};
       })()`,
      Number(seconds) * 1000,
    );
    if (state.error !== undefined) throw new Error(`the page shows an error: ${state.error}`);
    await sleep(300); // one more frame, so the screenshot has the painted code
    console.log(JSON.stringify(state));
  } else {
    throw new Error(`unknown command ${command}`);
  }
} finally {
  socket.close();
}
