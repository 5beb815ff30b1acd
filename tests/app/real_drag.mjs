// A real drag, made the way a person makes one: xdotool presses in the drag source's window
// (drag_source.cpp), moves the X server's pointer onto the app's window in steps and releases.
// What the page was given is read over DevTools.
import { execFileSync } from 'node:child_process';
import { evaluate, poll, sleep } from '../support/devtools_client.mjs';

const xdotool = (...args) => execFileSync('xdotool', args.map(String));

// From here on the page keeps every drag event that reaches it in window.dragLog. They are read
// where the native side's messages enter the page (Qt's web channel transport): the dragDrop
// signal's arguments, kind and paths, exactly as the page's own code then receives them.
export async function listenToDrags(socket) {
  await poll(
    socket,
    `(() => {
       if (window.dragLog) return true;
       const transport = window.qt?.webChannelTransport;
       const deliver = transport?.onmessage;
       if (typeof deliver !== 'function') return false;  // the page's channel is not open yet
       window.dragLog = [];
       transport.onmessage = (message) => {
         try {
           const data = typeof message.data === 'string' ? JSON.parse(message.data) : message.data;
           const [kind, paths] = data.type === 1 ? data.args ?? [] : [];
           if (['enter', 'over', 'drop', 'leave'].includes(kind) && Array.isArray(paths))
             window.dragLog.push({type: kind, paths});
         } catch {}
         return deliver.call(transport, message);
       };
       return true;
     })()`,
    30000,
    100,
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
