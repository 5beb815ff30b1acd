// Pictures of the three screens (the ready one with its status line too) and the two dialogs for
// a person to look at, and the ready
// screen's QR code read back from its pixels by an independent decoder.
import assert from 'node:assert/strict';
import {execFile} from 'node:child_process';
import {mkdir, mkdtemp, rm, writeFile} from 'node:fs/promises';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {promisify} from 'node:util';

import {dropAndWait, eventually, openPage, PAIRING_LINK, reachReady, readPairingQr, repoRoot, shell, startSuite,} from './support/harness.mjs';

const outDir =
    path.resolve(repoRoot, process.env.ZORV_PAGE_SCREENSHOTS ?? 'build/page-screenshots');

let suite;
before(async () => {
    suite = await startSuite();
    await mkdir(outDir, {recursive: true});
});
after(() => suite.close());

const views = [
    ['start', async () => {}],
    [
        'loading',
        async (page) => {
            await dropAndWait(page, ['/photos']);
            await shell(page, 'progress', {completed: 3, total: 12, filename: 'a.jpg'});
        }
    ],
    ['ready', async (page) => reachReady(page, {qrSvg: await readPairingQr()})],
    [
        'ready-sending',
        async (page) => {
            await reachReady(page, {qrSvg: await readPairingQr()});
            await shell(page, 'transfer', {stage: 'sending', received: 120, total: 500});
        }
    ],
    [
        'ready-old-code',
        async (page) => {
            await reachReady(page, {qrSvg: await readPairingQr()});
            await shell(page, 'transfer', {stage: 'oldCode'});
        }
    ],
    [
        // The longest line, in the smallest window: it must scroll into view, not be cut off.
        'ready-unreached-smallest',
        async (page) => {
            await page.setViewportSize({width: 420, height: 500});
            await reachReady(page, {qrSvg: await readPairingQr()});
            await shell(page, 'transfer', {stage: 'unreached'});
            await page.locator('#transfer-status').scrollIntoViewIfNeeded();
        }
    ],
    [
        'error-dialog',
        async (page) => {
            await dropAndWait(page, ['/photos']);
            await shell(
                page, 'reject',
                'No JPEG images were found in “Shoot 12”. Drop JPEG images or select a folder.');
            await eventually(page, () => document.getElementById('error').open);
        }
    ],
    ['info-dialog', (page) => page.click('#info')],
];

for (const [name, reach] of views) {
    test(`screenshot: ${name}`, async () => {
        // Animations stopped so that the loading bar is caught in the same place every time.
        const opened = await openPage(suite, {reducedMotion: 'reduce'});
        try {
            await reach(opened.page);
            const file = path.join(outDir, `${name}.png`);
            await opened.page.screenshot({path: file});
        } finally {
            await opened.close();
        }
    });
}

test('the QR code on the ready screen reads back as the pairing link', async () => {
    const opened = await openPage(suite, {deviceScaleFactor: 2});
    const dir = await mkdtemp(path.join(tmpdir(), 'zorv-qr-'));
    try {
        await reachReady(opened.page, {qrSvg: await readPairingQr()});
        const png = path.join(dir, 'qr.png');
        await writeFile(png, await opened.page.locator('#qr').screenshot());
        const {stdout} = await promisify(execFile)('zbarimg', ['--raw', '-q', png]);
        assert.equal(stdout.trim(), PAIRING_LINK);
    } finally {
        await rm(dir, {recursive: true, force: true});
        await opened.close();
    }
});
