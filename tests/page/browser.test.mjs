// The page opened in an ordinary browser, without the desktop app around it.
import assert from 'node:assert/strict';
import {after, before, test} from 'node:test';

import {eventually, NOT_IN_APP, pageState, settle, startSuite, withOpenPage,} from './support/harness.mjs';

let suite;
before(async () => {
    suite = await startSuite();
});
after(() => suite.close());

const withPage = (body) => withOpenPage(suite, {shell: false}, body);

test('the start screen shows without errors', () => withPage(async (page) => {
                                                  const state = await pageState(page);
                                                  assert.equal(state.screen, 'start');
                                                  assert.equal(state.errorOpen, false);
                                                  assert.equal(await page.title(), 'ZORV');
                                                  assert.equal(
                                                      await page.textContent('#drop-zone h1'),
                                                      'Drop images or a folder');
                                              }));

test(
    '"Select folder" says to open the desktop app, and can be tried again',
    () => withPage(async (page) => {
        for (let attempt = 0; attempt < 2; attempt += 1) {
            await page.click('#choose');
            await eventually(page, () => document.getElementById('error').open);
            const state = await pageState(page);
            assert.equal(state.screen, 'start');
            assert.equal(state.errorMessage, NOT_IN_APP);
            await page.click('#error button');
            await eventually(page, () => document.activeElement?.id === 'choose');
        }
    }));

test(
    'a file dropped on the page neither starts anything nor replaces the page',
    () => withPage(async (page) => {
        const url = page.url();
        const prevented = await page.evaluate(() => {
            const data = new DataTransfer();
            data.items.add(new File(['x'], 'photo.jpg', {type: 'image/jpeg'}));
            const zone = document.getElementById('drop-zone');
            const fire = (type) => {
                const event =
                    new DragEvent(type, {dataTransfer: data, bubbles: true, cancelable: true});
                zone.dispatchEvent(event);
                return event.defaultPrevented;
            };
            return ['dragenter', 'dragover', 'drop'].map((type) => [type, fire(type)]);
        });
        assert.deepEqual(prevented.slice(1), [['dragover', true], ['drop', true]]);
        await settle(page);
        const state = await pageState(page);
        assert.equal(state.screen, 'start');
        assert.equal(state.dragging, false);
        assert.equal(state.errorOpen, false);
        assert.equal(page.url(), url);
    }));
