// Browser, server and page helpers shared by the page tests.
import assert from 'node:assert/strict';
import {readFile} from 'node:fs/promises';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {chromium} from 'playwright-core';

import {serveFolder} from './server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../../..');
export const webRoot = path.join(repoRoot, 'web');
const fakeShell = path.join(here, 'fake-shell.js');

// The window's content area at start.
export const WINDOW = {
    width: 500,
    height: 560
};

// An SVG made by the app's own QR code (src/transfer/qr_svg.cpp) for a plausible pairing link.
export const PAIRING_LINK =
    'zorvr://import?url=http%3A%2F%2F192.168.1.23%3A53124%2Ftransfer%2F3f2b8c1d9e4a4f7bb6c0d5e8a1f2c3d4%2F';
export const readPairingQr = () =>
    readFile(path.join(here, '..', 'fixtures', 'pairing-qr.svg'), 'utf8');

export const EXPIRED =
    'This pairing code has expired. Select your folder again to start a new session.';
export const NOT_IN_APP = 'Open the desktop app to select a folder.';

// One browser and one server for a test file; close() ends both.
export async function startSuite() {
    const browser = await chromium.launch({
        executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
        headless: true,
        args: ['--no-sandbox', '--disable-gpu'],
    });
    const server = await serveFolder(webRoot);
    return {
        browser,
        server,
        close: async () => {
            await browser.close();
            await server.close();
        },
    };
}

// Opens the page in a fresh context. With shell: true (the default) the fake bridge is in place
// before the page's scripts and the drop subscription has been made when this returns.
// initScript runs before the page's scripts too, for tests that set up their own surroundings.
export async function openPage(
    suite,
    {shell = true, clock = false, initScript = null, ...contextOptions} = {},
) {
    const context = await suite.browser.newContext({viewport: WINDOW, ...contextOptions});
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error));
    if (clock) await page.clock.install();
    if (shell) await page.addInitScript({path: fakeShell});
    if (initScript) await page.addInitScript(initScript);
    await page.goto(suite.server.url + 'index.html');
    if (shell) await eventually(page, () => window.__fakeShell.readyCalls === 1);
    return {
        page,
        errors,
        close: async () => {
            await context.close();
            assert.deepEqual(errors, [], 'the page threw');
        },
    };
}

// Runs body with a freshly opened page and closes the page afterwards, whatever body does.
export async function withOpenPage(suite, options, body) {
    const opened = await openPage(suite, options);
    try {
        await body(opened.page);
    } finally {
        await opened.close();
    }
}

// Polls a page predicate from node (not from inside the page, whose clock a test may own).
export async function eventually(page, predicate, arg, timeout = 5000) {
    const end = Date.now() + timeout;
    for (;;) {
        if (await page.evaluate(predicate, arg)) return;
        if (Date.now() > end) throw new Error(`timed out waiting for ${predicate}`);
        await new Promise((resolve) => setTimeout(resolve, 20));
    }
}

// Waits until the element's transitions and animations have run out (asking for them brings
// the element's style up to date first, so one just caused is counted).
export function transitionsDone(page, selector, timeout = 5000) {
    return eventually(page, (sel) => document.querySelector(sel).getAnimations().length === 0,
                      selector, timeout);
}

// What a user would see: the one shown screen, the dialogs, the progress and texts.
export function pageState(page) {
    return page.evaluate(() => {
        const $ = (id) => document.getElementById(id);
        const shown = ['start', 'loading', 'ready'].filter((id) => !$(id).hidden);
        const bar = $('progress');
        return {
            screen: shown.join(','),
            errorOpen: $('error').open,
            infoOpen: $('info-dialog').open,
            errorMessage: $('error-message').textContent,
            dragging: document.body.classList.contains('dragging'),
            progress: bar.hasAttribute('value') ? {value: bar.value, max: bar.max} :
                                                  'indeterminate',
            progressLabel: $('progress-label').textContent,
            focused: document.activeElement?.id ?? null,
        };
    });
}

// The calls the page made, without their answering ends.
export const shellCalls = (page) =>
    page.evaluate(() => window.__fakeShell.calls.map(({answer, ...call}) => call));

export async function waitForCalls(page, count) {
    await eventually(page, (n) => window.__fakeShell.calls.length >= n, count);
    return shellCalls(page);
}

// Runs a fake-shell action inside the page, e.g. shell(page, 'drag', 'drop', ['/a']).
export function shell(page, action, ...args) {
    return page.evaluate(([name, list]) => window.__fakeShell[name](...list), [action, args]);
}

// Lets the page run what just happened (promise callbacks); a message task, so it also works
// while a test owns the page's clock.
export const settle = (page) => page.evaluate(
    () => new Promise((resolve) => {
        const {port1, port2} = new MessageChannel();
        port1.onmessage = () => resolve();
        port2.postMessage(0);
    }),
);

// Drops paths and waits until the preparation call reaches the shell.
export async function dropAndWait(page, paths, callCount = 1) {
    await shell(page, 'drag', 'drop', paths);
    return waitForCalls(page, callCount);
}

export async function reachReady(
    page, {qrSvg = '<svg xmlns="http://www.w3.org/2000/svg"/>', expiresInSeconds = 3600} = {}) {
    await dropAndWait(page, ['/photos/shoot']);
    await shell(page, 'resolve', {qrSvg, expiresInSeconds});
    await eventually(page, () => !document.getElementById('ready').hidden);
}

// The colours ("r,g,b") of one pixel row of a PNG, decoded by the browser itself.
export function pixelRow(page, png, y) {
    return page.evaluate(
        async ([data, row]) => {
            const img = new Image();
            img.src = 'data:image/png;base64,' + data;
            await img.decode();
            const canvas = document.createElement('canvas');
            canvas.width = img.naturalWidth;
            canvas.height = img.naturalHeight;
            const ctx = canvas.getContext('2d');
            ctx.drawImage(img, 0, 0);
            const {data: rgba} = ctx.getImageData(0, row, canvas.width, 1);
            const colours = [];
            for (let i = 0; i < rgba.length; i += 4)
                colours.push(`${rgba[i]},${rgba[i + 1]},${rgba[i + 2]}`);
            return colours;
        },
        [png.toString('base64'), y],
    );
}
