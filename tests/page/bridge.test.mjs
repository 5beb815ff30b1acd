// The page's side of the web channel (assets/shell.js) as the native side will see it.
import assert from 'node:assert/strict';
import {after, before, test} from 'node:test';

import {dropAndWait, eventually, NOT_IN_APP, pageState, settle, shell, shellCalls, startSuite, withOpenPage,} from './support/harness.mjs';

let suite;
before(async () => {
    suite = await startSuite();
});
after(() => suite.close());

const withPage = (options, body) => withOpenPage(suite, options, body);

test('the shell is recognised only with both the channel function and the transport', async (t) => {
    const halves = [
        [
            'transport without QWebChannel',
            () => {
                window.qt = {webChannelTransport: {}};
            }
        ],
        [
            'QWebChannel without transport',
            () => {
                window.QWebChannel = () => {};
                window.qt = {};
            }
        ],
    ];
    for (const [name, script] of halves) {
        await t.test(
            name,
            () => withPage(
                {shell: false, initScript: script},
                async (page) => {
                    await page.click('#choose');
                    await eventually(page, () => document.getElementById('error').open);
                    assert.equal((await pageState(page)).errorMessage, NOT_IN_APP);
                }),
        );
    }
});

test(
    'one web channel serves the drop subscription, the picker and every call',
    () => withPage({}, async (page) => {
        await page.click('#choose');
        await shell(page, 'resolve', null);
        await dropAndWait(page, ['/a'], 2);
        await shell(page, 'reject', 'No JPEG images found.');
        await eventually(page, () => document.getElementById('error').open);
        const calls = await shellCalls(page);
        assert.deepEqual(calls.map((c) => c.method), ['chooseFolder', 'prepareSelection']);
        assert.equal(await page.evaluate(() => window.__fakeShell.connections), 1);
        assert.equal(await page.evaluate(() => window.__fakeShell.dropSubscribers), 1);
    }));

test(
    'progress with no preparation under way is ignored',
    () => withPage({}, async (page) => {
        await shell(page, 'progress', {completed: 1, total: 4, filename: 'a.jpg'});
        await settle(page);
        let state = await pageState(page);
        assert.equal(state.screen, 'start');
        assert.equal(state.progressLabel, 'Getting ready');

        await dropAndWait(page, ['/a']);
        state = await pageState(page);
        assert.equal(state.progress, 'indeterminate');
        assert.equal(state.progressLabel, 'Getting ready');
    }));

test(
    'a call the native side leaves unanswered ends in the error dialog, not on the loading screen',
    () => withPage({}, async (page) => {
        await dropAndWait(page, ['/a']);
        await shell(page, 'drop');
        await eventually(page, () => document.getElementById('error').open);
        const state = await pageState(page);
        assert.equal(state.screen, 'start');
        assert.equal(state.errorMessage, 'ZORV Helper did not answer.');
    }));

test(
    'a channel hears nothing more once its call has been answered',
    () => withPage({}, async (page) => {
        await dropAndWait(page, ['/a']);
        await shell(page, 'progress', {completed: 2, total: 4, filename: 'b.jpg'});
        await shell(page, 'reject', 'The disk is full.');
        await eventually(page, () => document.getElementById('error').open);
        await shell(page, 'progress', {completed: 3, total: 4, filename: 'c.jpg'});
        await settle(page);
        assert.equal((await pageState(page)).progressLabel, '2 / 4');
    }));
