// Serves a folder over HTTP on 127.0.0.1 with an ephemeral port, as the app's asset scheme would.
import {readFile} from 'node:fs/promises';
import {createServer} from 'node:http';
import path from 'node:path';

const TYPES = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.mjs': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.svg': 'image/svg+xml',
    '.png': 'image/png',
    '.json': 'application/json',
};

export async function serveFolder(root) {
    const requests = [];
    const server = createServer(async (req, res) => {
        requests.push(req.url);
        const url = new URL(req.url, 'http://127.0.0.1');
        const relative = decodeURIComponent(url.pathname).replace(/^\/+/, '') || 'index.html';
        const file = path.resolve(root, relative);
        if (!file.startsWith(path.resolve(root) + path.sep)) {
            res.writeHead(403).end();
            return;
        }
        try {
            const body = await readFile(file);
            const type = TYPES[path.extname(file)] ?? 'application/octet-stream';
            res.writeHead(200, {'Content-Type': type, 'Cache-Control': 'no-store'}).end(body);
        } catch {
            res.writeHead(404, {'Content-Type': 'text/plain'}).end('not found');
        }
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const {port} = server.address();
    return {
        url: `http://127.0.0.1:${port}/`,
        requests,
        close: () => new Promise((resolve) => server.close(resolve)),
    };
}
