// Reads the real app's page over the DevTools protocol (the app runs with
// QTWEBENGINE_REMOTE_DEBUGGING). Usage:
//   node devtools.mjs PORT wait-loaded           the page has loaded and hears the app
//   node devtools.mjs PORT wait-ready SECONDS [NOT]  the ready screen shows (with a QR code whose
//                                                 source is not NOT): prints the QR box rectangle
//                                                 and the code's source as JSON; fails with the
//                                                 error dialog's message
//   node devtools.mjs PORT progress               prints the progress label
//   node devtools.mjs PORT status TEXT            waits until the ready screen's status line
//                                                 reads TEXT
import { evaluate, pageSocket, poll } from '../support/devtools_client.mjs';

const [port, command, seconds = '60', not = ''] = process.argv.slice(2);

const socket = await pageSocket(port, 30000, 200);
try {
  if (command === 'wait-loaded') {
    await poll(socket, "document.readyState === 'complete' && document.documentElement.hasAttribute('data-connected')", 30000, 250);
  } else if (command === 'wait-ready') {
    const state = await poll(
      socket,
      `(() => {
         const error = document.getElementById('error');
         if (!error) return null; // the page is still loading
         if (error.open) return {error: document.getElementById('error-message').textContent};
         if (document.getElementById('ready').hidden) return null;
         const image = document.querySelector('#qr img');
         if (!image || !image.complete || image.src === ${JSON.stringify(not)}) return null;
         const box = document.getElementById('qr').getBoundingClientRect();
         return {x: box.x, y: box.y, width: box.width, height: box.height, scale: devicePixelRatio,
                 source: image.src};
       })()`,
      Number(seconds) * 1000,
      250,
    );
    if (state.error !== undefined) throw new Error(`the page shows an error: ${state.error}`);
    // Two more frames, so the screen has the painted code.
    await evaluate(socket, 'new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))');
    console.log(JSON.stringify(state));
  } else if (command === 'status') {
    // Here the second argument is the text awaited.
    await poll(socket, `document.getElementById('transfer-status').textContent === ${JSON.stringify(seconds)}`, 10000, 100);
  } else if (command === 'progress') {
    console.log(await poll(socket, "document.getElementById('progress-label').textContent", 5000));
  } else {
    throw new Error(`unknown command ${command}`);
  }
} finally {
  socket.close();
}
