// axe-core on every screen and with each dialog open: no serious or critical findings.
import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import {after, before, test} from 'node:test';

import {dropAndWait, eventually, openPage, reachReady, readPairingQr, shell, startSuite} from './support/harness.mjs';

const axePath = createRequire(import.meta.url).resolve('axe-core');

let suite;
before(async () => {
    suite = await startSuite();
});
after(() => suite.close());

const views = [
    ['start screen', async () => {}],
    [
        'loading screen',
        async (page) => {
            await dropAndWait(page, ['/photos']);
            await shell(page, 'progress', {completed: 3, total: 12, filename: 'a.jpg'});
        }
    ],
    ['ready screen', async (page) => reachReady(page, {qrSvg: await readPairingQr()})],
    [
        'error dialog',
        async (page) => {
            await dropAndWait(page, ['/photos']);
            await shell(page, 'reject', 'No JPEG images found in the selection.');
            await eventually(page, () => document.getElementById('error').open);
        }
    ],
    ['information dialog', (page) => page.click('#info')],
];

for (const [name, reach] of views) {
    test(name, async () => {
        // The audit script is the test's, not the page's: let it past the page's script policy.
        const opened = await openPage(suite, {bypassCSP: true});
        try {
            const {page} = opened;
            await reach(page);
            await page.addScriptTag({path: axePath});
            const {violations, passes} = await page.evaluate(() => window.axe.run(document));
            const serious =
                violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
                    .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
            assert.deepEqual(serious, []);
            assert.ok(passes.length > 0, 'axe checked something');
        } finally {
            await opened.close();
        }
    });
}

test('names and roles that assistive technology announces', async () => {
    const opened = await openPage(suite);
    try {
        const {page} = opened;
        const named = await page.evaluate(
            () => ({
                info: document.getElementById('info').getAttribute('aria-label'),
                close: document.getElementById('close-info').getAttribute('aria-label'),
                progress: document.getElementById('progress').getAttribute('aria-label'),
                live: ['loading', 'ready'].map(
                    (id) => document.getElementById(id).getAttribute('aria-live')),
                decorative:
                    [...document.querySelectorAll('svg')].map((s) => s.getAttribute('aria-hidden')),
                lang: document.documentElement.lang,
            }));
        assert.deepEqual(named, {
            info: 'ZORV Helper information',
            close: 'Close',
            progress: 'Gallery preparation',
            live: ['polite', 'polite'],
            decorative: ['true'],  // the drop icon
            lang: 'en',
        });
        assert.equal(await page.getByRole('button', {name: 'ZORV Helper information'}).count(), 1);
        assert.equal(await page.getByRole('button', {name: 'Select folder'}).count(), 1);
    } finally {
        await opened.close();
    }
});
