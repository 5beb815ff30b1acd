// Paths opened with the app (command line, a second start, the system) and notices from the
// native side: when they start a preparation, and how they wait while the page is busy.
import assert from 'node:assert/strict';
import {after, before, test} from 'node:test';

import {EXPIRED, dropAndWait, eventually, pageState, reachReady, settle, shell, shellCalls, startSuite, waitForCalls, withOpenPage,} from './support/harness.mjs';

let suite;
before(async () => {
    suite = await startSuite();
});
after(() => suite.close());

const withPage = (options, body) => withOpenPage(suite, options, body);
const READY = {qrSvg: '<svg xmlns="http://www.w3.org/2000/svg" id="next"/>', expiresInSeconds: 60};

test(
    'opened paths start a preparation on the start screen and on the ready screen',
    () => withPage({}, async (page) => {
        await shell(page, 'open', ['/Users/ann/Export']);
        const [first] = await waitForCalls(page, 1);
        assert.deepEqual(first.paths, ['/Users/ann/Export']);
        await shell(page, 'resolve', READY);
        await eventually(page, () => !document.getElementById('ready').hidden);

        await shell(page, 'open', ['/Users/ann/Export 2', '/Users/ann/x.jpg']);
        const [, second] = await waitForCalls(page, 2);
        assert.deepEqual(second.paths, ['/Users/ann/Export 2', '/Users/ann/x.jpg']);
        assert.equal((await pageState(page)).screen, 'loading');
    }));

test(
    'opened paths wait for a preparation, the error dialog and the picker, in order',
    () => withPage({}, async (page) => {
        await dropAndWait(page, ['/dropped']);
        await shell(page, 'open', ['/first']);
        await shell(page, 'open', ['/second']);
        await settle(page);
        assert.equal((await shellCalls(page)).length, 1);

        await shell(page, 'reject', 'No JPEG images remain in the selected folder.');
        await eventually(page, () => document.getElementById('error').open);
        await settle(page);
        assert.equal((await shellCalls(page)).length, 1, 'held while the dialog is open');
        await page.click('#error button');
        const calls = await waitForCalls(page, 2);
        assert.deepEqual(calls[1].paths, ['/first']);

        await shell(page, 'resolve', READY);
        const after = await waitForCalls(page, 3);
        assert.deepEqual(after[2].paths, ['/second']);

        await shell(page, 'resolve', READY);
        await eventually(page, () => !document.getElementById('ready').hidden);
    }));

test(
    'opened paths wait while the folder picker is open',
    () => withPage({}, async (page) => {
        await page.click('#choose');
        await waitForCalls(page, 1);
        await shell(page, 'open', ['/opened']);
        await settle(page);
        assert.equal((await shellCalls(page)).length, 1);
        await shell(page, 'resolve', null);  // cancelled
        const calls = await waitForCalls(page, 2);
        assert.deepEqual(calls[1].paths, ['/opened']);
    }));

test(
    'an empty list opened changes nothing',
    () => withPage({}, async (page) => {
        await shell(page, 'open', []);
        await settle(page);
        assert.equal((await shellCalls(page)).length, 0);
        assert.equal((await pageState(page)).screen, 'start');
    }));

test(
    'an opened selection that is gone when the page asks for it leaves the ready screen as it was',
    () => withPage({clock: true}, async (page) => {
        await reachReady(page, {expiresInSeconds: 60});
        const code = () => document.querySelector('#qr img')?.getAttribute('src');
        const shown = await page.evaluate(code);
        assert.ok(shown);
        // Announced, but nothing waits any more when the page asks: the answer is empty.
        await shell(page, 'emit', 'selectionsWaiting', 1);
        await eventually(page, () => window.__fakeShell.openedCalls === 1);
        await settle(page);
        let state = await pageState(page);
        assert.equal(state.screen, 'ready');
        assert.equal(state.errorOpen, false);
        assert.equal(await page.evaluate(code), shown);
        assert.equal((await shellCalls(page)).length, 1, 'nothing else was prepared');

        await page.clock.runFor(61_000);  // the code's minute is over: its timer still acts
        state = await pageState(page);
        assert.equal(state.errorOpen, true);
        assert.equal(state.errorMessage, EXPIRED);
    }));

test(
    'a notice shows in the error dialog on the start screen',
    () => withPage({}, async (page) => {
        const notice = 'ZORV Helper’s window had to restart. Drop your images or select the ' +
            'folder again to prepare the gallery.';
        await shell(page, 'notice', notice);
        await eventually(page, () => document.getElementById('error').open);
        const state = await pageState(page);
        assert.equal(state.screen, 'start');
        assert.equal(state.errorMessage, notice);
    }));

test(
    'the timer of a replaced code does not expire the code that replaced it',
    () => withPage({clock: true}, async (page) => {
        await reachReady(page, {expiresInSeconds: 60});
        await page.clock.runFor(30_000);
        await shell(page, 'open', ['/next']);
        await waitForCalls(page, 2);
        await shell(page, 'resolve', READY);
        await eventually(page, () => !document.getElementById('ready').hidden);

        await page.clock.runFor(31_000);  // the first code's hour (here a minute) is over
        let state = await pageState(page);
        assert.equal(state.screen, 'ready');
        assert.equal(state.errorOpen, false);

        await page.clock.runFor(30_000);  // and now the second one's
        state = await pageState(page);
        assert.equal(state.errorOpen, true);
        assert.equal(state.errorMessage, EXPIRED);
    }));

test(
    'a code replaced by a preparation that is still loading, or failed, does not expire on screen',
    async (t) => {
        for (const outcome of ['still loading', 'failed']) {
            await t.test(outcome, () => withPage({clock: true}, async (page) => {
                await reachReady(page, {expiresInSeconds: 60});
                await shell(page, 'open', ['/next']);
                await waitForCalls(page, 2);
                if (outcome === 'failed') {
                    await shell(page, 'reject', 'No JPEG images remain in the selected folder.');
                    await eventually(page, () => document.getElementById('error').open);
                    await page.click('#error button');
                }
                await page.clock.runFor(61_000);  // the replaced code's minute is over
                const state = await pageState(page);
                assert.equal(state.screen, outcome === 'failed' ? 'start' : 'loading');
                assert.equal(state.errorOpen, false);
            }));
        }
    });

test(
    'a screen that changes under a drag drops the drag mark',
    () => withPage({}, async (page) => {
        await shell(page, 'drag', 'enter', ['/photos']);
        await eventually(page, () => document.body.classList.contains('dragging'));
        await shell(page, 'open', ['/opened']);
        await waitForCalls(page, 1);
        const state = await pageState(page);
        assert.equal(state.screen, 'loading');
        assert.equal(state.dragging, false);
    }));
