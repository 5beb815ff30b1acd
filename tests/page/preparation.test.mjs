// From a drop to the QR code: the call, progress, success, failure and expiry.
import assert from 'node:assert/strict';
import {after, before, test} from 'node:test';

import {dropAndWait, eventually, EXPIRED, pageState, reachReady, readPairingQr, shell, startSuite, withOpenPage,} from './support/harness.mjs';

let suite;
before(async () => {
    suite = await startSuite();
});
after(() => suite.close());

const withPage = (options, body) => withOpenPage(suite, options, body);

// Every drawing of the progress label from now on, in order: its text, the newest message sent
// when the page's task that drew it had ended, and the page's time.
const recordLabel = (page) => page.evaluate(() => {
    window.__labels = [];
    new MutationObserver((records) => {
        for (const record of records)
            for (const node of record.addedNodes)
                window.__labels.push(
                    {text: node.textContent, newest: window.__newest, at: performance.now()});
    }).observe(document.getElementById('progress-label'), {childList: true});
});

// Progress messages completed = from..to of total, sent one after another in one task.
const sendProgress = (page, from, to, total) => page.evaluate(([first, last, all]) => {
    for (let completed = first; completed <= last; completed++) {
        window.__newest = `${completed} / ${all}`;
        window.__fakeShell.progress({completed, total: all, filename: `IMG_${completed}.jpg`});
    }
}, [from, to, total]);

// Stops the page's clock (installed with {clock: true}): from here on its time, timers and
// animation frames move only with page.clock.runFor.
const holdClock = async (page) => page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));

test(
    'a drop prepares every dropped path, a new call for each drop',
    () => withPage({}, async (page) => {
        const paths = ['/Users/ann/Shoot 1', '/Users/ann/extra.jpg', '/Users/ann/notes.txt'];
        const [call] = await dropAndWait(page, paths);
        assert.deepEqual(call, {method: 'prepareSelection', paths});

        await shell(page, 'reject', 'No JPEG images found.');
        await eventually(page, () => document.getElementById('error').open);
        await page.click('#error button');
        const [, second] = await dropAndWait(page, ['/Users/ann/Shoot 2'], 2);
        assert.deepEqual(second, {method: 'prepareSelection', paths: ['/Users/ann/Shoot 2']});
    }));

test(
    'progress: indeterminate until the first message, then completed / total',
    () => withPage({}, async (page) => {
        await dropAndWait(page, ['/photos']);
        let state = await pageState(page);
        assert.equal(state.screen, 'loading');
        assert.equal(state.progress, 'indeterminate');
        assert.equal(state.progressLabel, 'Getting ready');

        const steps = [
            {completed: 0, total: 12, label: '0 / 12', position: 0},
            {completed: 3, total: 12, label: '3 / 12', position: 0.25},
            {completed: 12, total: 12, label: '12 / 12', position: 1},
        ];
        for (const {completed, total, label, position} of steps) {
            await shell(page, 'progress', {completed, total, filename: `IMG_${completed}.jpg`});
            await eventually(
                page, (text) => document.getElementById('progress-label').textContent === text,
                label);
            state = await pageState(page);
            assert.equal(state.progressLabel, label);
            assert.deepEqual(state.progress, {value: completed, max: total});
            assert.equal(await page.$eval('#progress', (bar) => bar.position), position);
        }
    }));

test(
    'progress is drawn at most once per frame and per tenth of a second, the newest message winning',
    () => withPage({clock: true}, async (page) => {
        const labels = () => page.evaluate(() => window.__labels);
        const texts = async () => (await labels()).map(({text}) => text);
        const bar = () => page.$eval('#progress', (el) => ({value: el.value, max: el.max}));
        await dropAndWait(page, ['/photos']);
        await holdClock(page);
        await recordLabel(page);

        // The first message shows at once; the burst behind it waits for the first frame a
        // tenth of a second later, which draws only the newest.
        await sendProgress(page, 0, 40, 500);
        assert.deepEqual(await texts(), ['0 / 500']);
        await page.clock.runFor(90);
        assert.deepEqual(await texts(), ['0 / 500']);
        await page.clock.runFor(40);
        assert.deepEqual(await texts(), ['0 / 500', '40 / 500']);
        assert.deepEqual(await bar(), {value: 40, max: 500});

        // A steady stream, a message every 7 ms, each in a task of its own as from the native
        // side: drawings at least 100 ms apart, each showing the newest message.
        let sent = 40;
        const before = (await labels()).length;
        for (let i = 0; i < 150; i++) {
            await sendProgress(page, ++sent, sent, 500);
            await page.clock.runFor(7);
        }
        const stream = (await labels()).slice(before - 1);
        assert.ok(
            stream.length >= 9 && stream.length <= 12, `${stream.length - 1} drawings in 1.05 s`);
        for (const [i, {text, newest, at}] of stream.entries()) {
            if (i === 0) continue;
            assert.equal(text, newest);
            assert.ok(at - stream[i - 1].at >= 100, `drawn ${at - stream[i - 1].at} ms apart`);
        }

        // The last messages arrive with the answer, before any frame: the count reaches the end
        // before the ready screen replaces it.
        await sendProgress(page, sent + 1, 500, 500);
        await shell(
            page, 'resolve',
            {qrSvg: '<svg xmlns="http://www.w3.org/2000/svg"/>', expiresInSeconds: 60});
        await eventually(page, () => !document.getElementById('ready').hidden);
        assert.equal((await texts()).at(-1), '500 / 500');
        assert.deepEqual(await bar(), {value: 500, max: 500});
    }));

test('a failed preparation also ends on the count of its last message', async (t) => {
    // The answer comes before the waiting message's turn, or after it.
    for (const wait of [0, 200]) {
        await t.test(
            `answered after ${wait} ms`,
            () => withPage(
                {clock: true},
                async (page) => {
                    await dropAndWait(page, ['/photos']);
                    await holdClock(page);
                    await sendProgress(page, 0, 37, 120);
                    await page.clock.runFor(wait);
                    await shell(page, 'reject', 'The disk is full.');
                    await eventually(page, () => document.getElementById('error').open);
                    const state = await pageState(page);
                    assert.equal(state.progressLabel, '37 / 120');
                    assert.deepEqual(state.progress, {value: 37, max: 120});
                }),
        );
    }
});

test(
    'a new preparation starts indeterminate again, whatever the last one showed',
    () => withPage({}, async (page) => {
        await dropAndWait(page, ['/a']);
        await shell(page, 'progress', {completed: 5, total: 9, filename: 'x.jpg'});
        await shell(page, 'reject', 'The folder cannot be read.');
        await eventually(page, () => document.getElementById('error').open);
        await page.keyboard.press('Escape');
        await dropAndWait(page, ['/b'], 2);
        const state = await pageState(page);
        assert.equal(state.progress, 'indeterminate');
        assert.equal(state.progressLabel, 'Getting ready');
    }));

test(
    'success shows the QR code as a data URL with the centre mark',
    () => withPage({}, async (page) => {
        const qrSvg = await readPairingQr();
        await reachReady(page, {qrSvg});
        const qr = await page.$eval(
            '#qr',
            (box) => ({
                hidden: box.hidden,
                children: [...box.children].map(
                    (el) => el.tagName + (el.className ? '.' + el.className : '')),
                src: box.querySelector('img').getAttribute('src'),
                alt: box.querySelector('img').alt,
                loadedWidth: box.querySelector('img').naturalWidth,
                mark: box.querySelector('.qr-mark').textContent,
                markHidden: box.querySelector('.qr-mark').getAttribute('aria-hidden'),
            }));
        assert.equal(qr.hidden, false);
        assert.deepEqual(qr.children, ['IMG', 'SPAN.qr-mark']);
        const prefix = 'data:image/svg+xml;charset=utf-8,';
        assert.ok(qr.src.startsWith(prefix));
        assert.equal(decodeURIComponent(qr.src.slice(prefix.length)), qrSvg);
        assert.equal(qr.alt, 'Scan to connect your iPhone to ZORV Helper');
        assert.equal(qr.loadedWidth, 244, 'the browser draws the SVG');
        assert.equal(qr.mark, 'Z');
        assert.equal(qr.markHidden, 'true');
        assert.equal((await pageState(page)).screen, 'ready');
    }));

test(
    'the QR text is percent-encoded except for the unreserved characters and marks',
    () => withPage({}, async (page) => {
        const qrSvg =
            `<svg xmlns="http://www.w3.org/2000/svg"><!-- it's (A-z_0.9) *~! é #1 %20 + & ? / --></svg>`;
        await reachReady(page, {qrSvg});
        const src = await page.$eval('#qr img', (img) => img.getAttribute('src'));
        const data = src.slice('data:image/svg+xml;charset=utf-8,'.length);
        const expected = [
            ['\'', '\''], ['(', '('],      [')', ')'],   ['*', '*'],   ['~', '~'],   ['!', '!'],
            ['-', '-'],   ['_', '_'],      ['.', '.'],   ['<', '%3C'], ['>', '%3E'], ['"', '%22'],
            [' ', '%20'], ['é', '%C3%A9'], ['#', '%23'], ['%', '%25'], ['+', '%2B'], ['&', '%26'],
            ['?', '%3F'], ['/', '%2F'],    [':', '%3A'], ['=', '%3D'],
        ];
        for (const [char, encoded] of expected) {
            assert.ok(data.includes(encoded), `${char} appears as ${encoded}`);
        }
        assert.doesNotMatch(data, /[<>" #&?/:=+é]/);
    }));

test(
    'the transfer instructions show on two lines',
    () => withPage({}, async (page) => {
        await reachReady(page);
        const lines = await page.$eval('#transfer-instructions', (el) => {
            const range = document.createRange();
            range.selectNodeContents(el);
            const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
            return {text: el.textContent, rendered: tops.size};
        });
        assert.equal(lines.text, 'Scan with the ZORV app\nKeep this window open');
        assert.equal(lines.rendered, 2);
    }));

test('failure shows the message in the error dialog on the start screen', async (t) => {
    // The bridge rejects with the message text; other values show as their string form.
    const cases = [
        ['No JPEG images found in the selection.', 'No JPEG images found in the selection.'],
        [
            'Gallery prepared successfully, but pairing failed: No usable network address.',
            'Gallery prepared successfully, but pairing failed: No usable network address.',
        ],
        [42, '42'],
    ];
    for (const [rejection, shown] of cases) {
        await t.test(
            String(rejection),
            () => withPage(
                {},
                async (page) => {
                    await dropAndWait(page, ['/photos']);
                    await shell(page, 'reject', rejection);
                    await eventually(page, () => document.getElementById('error').open);
                    const state = await pageState(page);
                    assert.equal(state.screen, 'start');
                    assert.equal(state.errorMessage, shown);
                    assert.equal(
                        await page.textContent('#error h2'), 'Couldn’t prepare your gallery');
                }),
        );
    }
});

test(
    'the QR code stays for its lifetime, then the start screen shows the expiry message',
    () => withPage({clock: true}, async (page) => {
        await reachReady(page, {expiresInSeconds: 3600});
        await page.clock.runFor(3_599_000);
        assert.equal((await pageState(page)).screen, 'ready');
        assert.equal((await pageState(page)).errorOpen, false);

        await page.clock.runFor(1_000);
        const state = await pageState(page);
        assert.equal(state.screen, 'start');
        assert.equal(state.errorOpen, true);
        assert.equal(state.errorMessage, EXPIRED);
    }));

test(
    'an expired code does not fire again on a later screen',
    () => withPage({clock: true}, async (page) => {
        await reachReady(page, {expiresInSeconds: 60});
        await page.clock.runFor(60_000);
        await page.click('#error button');
        await dropAndWait(page, ['/next'], 2);
        await page.clock.runFor(2 * 3600_000);
        const state = await pageState(page);
        assert.equal(state.screen, 'loading');
        assert.equal(state.errorOpen, false);
    }));

// The first code (id "first") shown and expired, the dialog dismissed, a second drop under way.
async function secondDropAfterExpiry(page) {
    await reachReady(
        page, {qrSvg: '<svg xmlns="http://www.w3.org/2000/svg" id="first"/>', expiresInSeconds: 5});
    await page.clock.runFor(5_000);
    await page.click('#error button');
    await dropAndWait(page, ['/second'], 2);
}

test(
    'after the first success the QR code is kept until the next success',
    () => withPage({clock: true}, async (page) => {
        await secondDropAfterExpiry(page);
        const kept = await page.$eval('#qr img', (img) => decodeURIComponent(img.src));
        assert.match(kept, /id="first"/);
        await shell(page, 'reject', 'The folder is empty.');
        await eventually(page, () => document.getElementById('error').open);
        await page.evaluate(() => {
            document.getElementById('ready').hidden = false;  // look inside the hidden section
        });
        assert.equal(await page.locator('#qr').isVisible(), true);
    }));

test(
    'a second success after expiry leaves exactly the new QR code in the box',
    () => withPage({clock: true}, async (page) => {
        await secondDropAfterExpiry(page);
        await shell(page, 'resolve',
                    {qrSvg: '<svg xmlns="http://www.w3.org/2000/svg" id="second"/>', expiresInSeconds: 5});
        await eventually(page, () => !document.getElementById('ready').hidden);
        const box = await page.$eval('#qr', (qr) => ({
            children: [...qr.children].map((el) => el.tagName),
            sources: [...qr.querySelectorAll('img')].map((img) => decodeURIComponent(img.src)),
        }));
        assert.deepEqual(box.children, ['IMG', 'SPAN']);
        assert.match(box.sources[0], /id="second"/);
    }));
