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
        assert.notEqual(calls[0].callId, calls[1].callId);
        assert.equal(await page.evaluate(() => window.__fakeShell.connections), 1);
        assert.equal(await page.evaluate(() => window.__fakeShell.dropSubscribers), 1);
    }));

test(
    'answers and progress that belong to no call are ignored',
    () => withPage({}, async (page) => {
        await dropAndWait(page, ['/a']);
        const own = (await shellCalls(page))[0].callId;
        await page.evaluate((own) => {
            const fake = window.__fakeShell;
            fake.progress({completed: 1, total: 4, filename: 'a.jpg'});
            const emit = (name, ...args) => fake.emit(name, ...args);
            emit('preparationSucceeded', own + 100, '<svg/>', 1);
            emit('preparationFailed', own + 100, 'Not yours.');
            emit('folderChosen', own, '/not/a/picker/call');
            emit('preparationProgress', own + 100, 4, 4, 'x');
        }, own);
        await settle(page);
        const state = await pageState(page);
        assert.equal(state.screen, 'loading');
        assert.equal(state.progressLabel, '1 / 4');
        assert.equal(state.errorOpen, false);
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
