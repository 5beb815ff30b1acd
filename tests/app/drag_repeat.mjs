// Repeats real drags from the drag source onto the real app and counts what the page heard of
// each. Run by drag_repeat.sh, which starts the X server and the app; the drag source is started
// here once the page has loaded, as the road test does.
//   node drag_repeat.mjs PORT COUNT DRAG_SOURCE PATH
// The gesture is shaped by the environment (defaults are the road test's gesture):
//   DRAG_STEPS        moves from the source onto the app (9)
//   DRAG_STEP_PAUSE   seconds between two moves (0.05)
//   DRAG_PAUSE        seconds between the last move and the release (0.2)
// Prints one line per drag that did not end in a drop with the path, then a summary line
//   drags N  dropped-with-path A  dropped-empty B  dropped-other C  left-without-drop D  nothing E
//   enter-empty F
import { execFileSync, spawn } from 'node:child_process';
import { pageSocket, poll, sleep } from '../support/devtools_client.mjs';
import { describe, drag, listenToDrags } from './real_drag.mjs';

const [port, countText, dragSource, dragged] = process.argv.slice(2);
const count = Number(countText);
const gesture = {
  steps: Number(process.env.DRAG_STEPS ?? 9),
  stepPauseMs: Number(process.env.DRAG_STEP_PAUSE ?? 0.05) * 1000,
  releasePauseMs: Number(process.env.DRAG_PAUSE ?? 0.2) * 1000,
};

const socket = await pageSocket(port, 60000, 200);
await poll(socket, "document.readyState === 'complete' && typeof QWebChannel === 'function'", 60000, 100);
await listenToDrags(socket);
const source = spawn(dragSource, [dragged], { stdio: 'ignore' });
execFileSync('xdotool', ['search', '--sync', '--name', '^drag source$']);
await sleep(500);

const totals = { dropped: 0, empty: 0, other: 0, left: 0, nothing: 0, enterEmpty: 0 };
for (let n = 1; n <= count; n++) {
  const heard = await drag(socket, gesture);
  if (heard.enter?.length === 0) totals.enterEmpty++;
  const right = heard.drop?.length === 1 && heard.drop[0] === dragged;
  if (right) totals.dropped++;
  else if (heard.drop?.length === 0) totals.empty++;
  else if (heard.drop) totals.other++;
  else if (heard.left) totals.left++;
  else totals.nothing++;
  if (!right || heard.enter?.length !== 1) console.log(`drag ${n}: ${describe(heard)}`);
  await sleep(100);
}
socket.close();
source.kill();
console.log(
  `drags ${count}  dropped-with-path ${totals.dropped}  dropped-empty ${totals.empty}  ` +
    `dropped-other ${totals.other}  left-without-drop ${totals.left}  nothing ${totals.nothing}  ` +
    `enter-empty ${totals.enterEmpty}`,
);
