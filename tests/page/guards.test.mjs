// When drops and "Select folder" start a preparation, and when they are ignored.
import assert from 'node:assert/strict';
import {after, before, test} from 'node:test';

import {dropAndWait, eventually, pageState, reachReady, settle, shell, shellCalls, startSuite, waitForCalls, withOpenPage,} from './support/harness.mjs';

let suite;
before(async () => {
    suite = await startSuite();
});
after(() => suite.close());

const withPage = (body) => withOpenPage(suite, {}, body);

const errorOpen = (page) => eventually(page, () => document.getElementById('error').open);
const errorClosed = (page) => eventually(page, () => !document.getElementById('error').open);

async function failFirstPreparation(page) {
    await dropAndWait(page, ['/broken']);
    await shell(page, 'reject', 'The selection cannot be read.');
    await errorOpen(page);
}

const closeErrorBy = [
    ['its OK button', (page) => page.click('#error button')],
    ['the Escape key', (page) => page.keyboard.press('Escape')],
];

for (const [how, close] of closeErrorBy) {
    test(
        `drops are ignored while the error dialog is open; closing it by ${
            how} focuses "Select folder"`,
        () => withPage(async (page) => {
            await failFirstPreparation(page);
            await shell(page, 'drag', 'enter', ['/again']);
            await shell(page, 'drag', 'drop', ['/again']);
            await settle(page);
            assert.equal((await shellCalls(page)).length, 1);
            assert.equal((await pageState(page)).dragging, false);

            await close(page);
            await errorClosed(page);
            await eventually(page, () => document.activeElement?.id === 'choose');

            await dropAndWait(page, ['/again'], 2);
            assert.equal((await pageState(page)).screen, 'loading');
        }));
}

test(
    'a drop while the information dialog is open starts a preparation',
    () => withPage(async (page) => {
        await page.click('#info');
        assert.equal((await pageState(page)).infoOpen, true);
        const [call] = await dropAndWait(page, ['/photos']);
        assert.deepEqual(call.paths, ['/photos']);
        assert.equal((await pageState(page)).screen, 'loading');
    }));

test(
    'an empty drop leaves the start screen without a dialog',
    () => withPage(async (page) => {
        await shell(page, 'drag', 'drop', []);
        await settle(page);
        const state = await pageState(page);
        assert.equal(state.screen, 'start');
        assert.equal(state.errorOpen, false);
        assert.equal((await shellCalls(page)).length, 0);
    }));

test('dragging over the start screen marks the body until the drag leaves or drops', async (t) => {
    const sequences = [
        [['enter', true], ['over', true], ['leave', false]],
        [['enter', true], ['over', true], ['drop', false]],
    ];
    for (const steps of sequences) {
        await t.test(
            steps.map(([kind]) => kind).join(' '),
            () => withPage(async (page) => {
                for (const [kind, dragging] of steps) {
                    await shell(page, 'drag', kind, kind === 'leave' ? [] : ['/photos']);
                    await settle(page);
                    assert.equal((await pageState(page)).dragging, dragging, `after ${kind}`);
                }
            }),
        );
    }
});

test(
    'drags and drops are ignored on the loading and ready screens',
    () => withPage(async (page) => {
        await dropAndWait(page, ['/first']);
        await shell(page, 'drag', 'enter', ['/second']);
        await shell(page, 'drag', 'drop', ['/second']);
        await settle(page);
        assert.equal((await pageState(page)).dragging, false);
        assert.equal((await shellCalls(page)).length, 1);

        await shell(
            page, 'resolve',
            {qrSvg: '<svg xmlns="http://www.w3.org/2000/svg"/>', expiresInSeconds: 3600});
        await eventually(page, () => !document.getElementById('ready').hidden);
        await shell(page, 'drag', 'enter', ['/third']);
        await shell(page, 'drag', 'drop', ['/third']);
        await settle(page);
        assert.equal((await pageState(page)).dragging, false);
        assert.equal((await shellCalls(page)).length, 1);
    }));

test(
    'the folder picker asks for one folder with the title',
    () => withPage(async (page) => {
        await page.click('#choose');
        const [call] = await waitForCalls(page, 1);
        assert.deepEqual(call, {method: 'chooseFolder', title: 'Select your JPEG folder'});
    }));

test(
    'a chosen folder is prepared; drops and clicks wait until it has finished',
    () => withPage(async (page) => {
        await page.click('#choose');
        await waitForCalls(page, 1);
        await shell(page, 'resolve', '/Users/ann/Shoot');
        const [, prepare] = await waitForCalls(page, 2);
        assert.equal(prepare.method, 'prepareSelection');
        assert.deepEqual(prepare.paths, ['/Users/ann/Shoot']);

        await shell(page, 'drag', 'drop', ['/other']);
        await settle(page);
        assert.equal((await shellCalls(page)).length, 2);

        await shell(page, 'reject', 'No JPEG images found.');
        await errorOpen(page);
        await page.click('#error button');
        await page.click('#choose');
        const calls = await waitForCalls(page, 3);
        assert.equal(calls[2].method, 'chooseFolder');
    }));

test(
    'a drop while the picker is open is ignored',
    () => withPage(async (page) => {
        await page.click('#choose');
        await waitForCalls(page, 1);
        await shell(page, 'drag', 'enter', ['/photos']);
        await shell(page, 'drag', 'drop', ['/photos']);
        await settle(page);
        assert.equal((await shellCalls(page)).length, 1);
        assert.equal((await pageState(page)).dragging, false);
    }));

test(
    'a cancelled picker leaves the start screen, and a second click opens it again',
    () => withPage(async (page) => {
        await page.click('#choose');
        await waitForCalls(page, 1);
        await shell(page, 'resolve', null);
        await settle(page);
        const state = await pageState(page);
        assert.equal(state.screen, 'start');
        assert.equal(state.errorOpen, false);

        await page.click('#choose');
        const calls = await waitForCalls(page, 2);
        assert.deepEqual(calls.map((c) => c.method), ['chooseFolder', 'chooseFolder']);
    }));

test('a double click opens one picker', () => withPage(async (page) => {
                                            await page.dblclick('#choose');
                                            await waitForCalls(page, 1);
                                            await settle(page);
                                            assert.equal((await shellCalls(page)).length, 1);
                                        }));

test(
    'a failing picker shows its message',
    () => withPage(async (page) => {
        await page.click('#choose');
        await waitForCalls(page, 1);
        await shell(page, 'reject', 'The folder dialog could not be opened.');
        await errorOpen(page);
        assert.equal(
            (await pageState(page)).errorMessage, 'The folder dialog could not be opened.');
        await page.click('#error button');
        await page.click('#choose');
        await waitForCalls(page, 2);
    }));

test(
    'the information dialog opens on every screen and closes by its button or the backdrop',
    async (t) => {
        const screens = [
            ['start', async () => {}],
            ['loading', (page) => dropAndWait(page, ['/photos'])],
            ['ready', (page) => reachReady(page)],
        ];
        const closers = [
            ['close button', (page) => page.click('#close-info')],
            // a click at the dialog's own padding or outside it lands on the dialog element itself
            ['backdrop', (page) => page.mouse.click(5, 5)],
            [
                'dialog padding',
                async (page) => {
                    const box = await page.locator('#info-dialog').boundingBox();
                    await page.mouse.click(box.x + 6, box.y + box.height - 6);
                }
            ],
        ];
        for (const [screen, reach] of screens) {
            for (const [how, close] of closers) {
                await t.test(
                    `${screen}, ${how}`,
                    () => withPage(async (page) => {
                        await reach(page);
                        await page.click('#info');
                        assert.equal((await pageState(page)).infoOpen, true);
                        await close(page);
                        await eventually(page, () => !document.getElementById('info-dialog').open);
                        assert.equal((await pageState(page)).screen, screen);
                    }),
                );
            }
        }
    });

test(
    'a click on the information text keeps the dialog open',
    () => withPage(async (page) => {
        await page.click('#info');
        await page.click('#info-dialog h3');
        await settle(page);
        assert.equal((await pageState(page)).infoOpen, true);
    }));
