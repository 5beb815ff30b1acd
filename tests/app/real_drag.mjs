// A real drag, made the way a person makes one: xdotool presses in the drag source's window
// (drag_source.cpp), moves the X server's pointer onto the app's window in steps and releases.
// What the page heard of it is read over DevTools from a second listener on the page's own drag
// events (the same module instance as the page's), so it is what the page itself was given.
import { execFileSync } from 'node:child_process';
import { evaluate, sleep } from '../support/devtools_client.mjs';

const xdotool = (...args) => execFileSync('xdotool', args.map(String));

// From here on the page keeps every drag event it hears in window.dragLog.
export async function listenToDrags(socket) {
  await evaluate(
    socket,
    `(async () => {
       if (window.dragLog) return true;
       window.dragLog = [];
       const shell = await import('/assets/shell.js');
       await shell.onDragDrop((e) => window.dragLog.push({type: e.type, paths: e.paths}));
       return true;
     })()`,
  );
}

// One drag from the drag source (its window holds 700,200) onto the app's window (at the
// screen's origin). The default gesture is nine moves 50 ms apart and a release 200 ms after the
// last one. Answers what the page heard: the paths of "enter" and of "drop" (null when it did
// not come), the number of "over"s, and whether a "leave" came; a drag ends at its drop or leave,
// or 5 s after the release.
export async function drag(socket, { steps = 9, stepPauseMs = 50, releasePauseMs = 200 } = {}) {
  const start = await evaluate(socket, 'window.dragLog.length');
  xdotool('mousemove', 700, 200, 'mousedown', 1);
  for (let i = 1; i <= steps; i++) {
    xdotool('mousemove', Math.round(700 - (450 * i) / steps), 300);
    await sleep(stepPauseMs);
  }
  await sleep(releasePauseMs);
  xdotool('mouseup', 1);

  let events = [];
  const end = Date.now() + 5000;
  while (Date.now() < end) {
    events = await evaluate(socket, `window.dragLog.slice(${start})`);
    if (events.some((e) => e.type === 'drop' || e.type === 'leave')) break;
    await sleep(20);
  }
  const paths = (type) => events.find((e) => e.type === type)?.paths ?? null;
  return {
    enter: paths('enter'),
    overs: events.filter((e) => e.type === 'over').length,
    drop: paths('drop'),
    left: events.some((e) => e.type === 'leave'),
  };
}

// One line for a drag that did not end in a drop with paths.
export function describe({ enter, overs, drop, left }) {
  const outcome = drop ? `a drop with ${drop.length} paths` : left ? 'a leave and no drop' : 'no drop and no leave';
  return `${outcome} (enter ${enter ? `with ${enter.length} paths` : 'missing'}, ${overs} over)`;
}
