// A DevTools client for the real app's page (the app started with
// QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:PORT); the test of the whole road and the start
// benchmark read the page through it. Uses `ws` from the page tests' packages.
import { createRequire } from 'node:module';

const require = createRequire(new URL('../page/package.json', import.meta.url));
const WebSocket = require('ws');

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The socket of the page of zorv://app/, once the app offers it (polled every pollMs).
export async function pageSocket(port, limitMs, pollMs = 20) {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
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
      // not listening yet
    }
    await sleep(pollMs);
  }
  throw new Error(`no page of zorv://app/ on DevTools port ${port} within ${limitMs / 1000} s`);
}

let nextId = 1;
export function send(socket, method, params) {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    const onMessage = (raw) => {
      const message = JSON.parse(raw);
      if (message.id !== id) return;
      socket.off('message', onMessage);
      if (message.error) reject(new Error(`${method}: ${message.error.message}`));
      else resolve(message.result);
    };
    socket.on('message', onMessage);
    socket.send(JSON.stringify({ id, method, params }));
  });
}

// The value of an expression in the page (a promise is awaited).
export async function evaluate(socket, expression) {
  const result = await send(socket, 'Runtime.evaluate', {
    expression,
    returnByValue: true,
    awaitPromise: true,
  });
  if (result.exceptionDetails) {
    const details = result.exceptionDetails;
    throw new Error(details.exception?.description ?? details.exception?.value ?? details.text);
  }
  return result.result.value;
}

// The first value of the expression that is not null, undefined or false.
export async function poll(socket, expression, limitMs, pollMs = 20) {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    const value = await evaluate(socket, expression);
    if (value !== null && value !== undefined && value !== false) return value;
    await sleep(pollMs);
  }
  throw new Error(`timed out after ${limitMs / 1000} s waiting for: ${expression}`);
}
