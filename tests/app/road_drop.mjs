// The road test's drop: one real drag of the photographs' folder from the drag source onto the
// app, checked against what the page was given. The X transfer of a drag's data can fail on its
// way between two programs; a drop that reaches the page with no path at all is then dragged
// again (at most twice), and the output says so. Anything else fails at once: a drop with other
// paths, or a drag that ends without a drop.
//   node road_drop.mjs PORT PATH
import { pageSocket } from '../support/devtools_client.mjs';
import { describe, drag, listenToDrags } from './real_drag.mjs';

const [port, dragged] = process.argv.slice(2);
const attempts = 3;

const socket = await pageSocket(port, 30000, 200);
try {
  await listenToDrags(socket);
  for (let attempt = 1; ; attempt++) {
    const heard = await drag(socket);
    if (heard.drop?.length === 1 && heard.drop[0] === dragged) {
      console.log(`the page was given the dropped folder${attempt > 1 ? ` on drag ${attempt}` : ''}`);
      break;
    }
    if (heard.drop?.length !== 0) throw new Error(`the drag ended in ${describe(heard)}`);
    if (attempt === attempts) throw new Error(`${attempts} drags in a row reached the page without paths`);
    console.log(`drag ${attempt} reached the page without paths: ${describe(heard)}; dragging again`);
  }
} finally {
  socket.close();
}
