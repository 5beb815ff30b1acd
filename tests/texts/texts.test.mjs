// texts.js on its own: what only the page's side can get wrong (the other rules are held
// against the native side's answers in agreement.test.mjs).
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {importTexts} from './page_texts.mjs';

const {createTexts, unformatted} = await importTexts();

const english = {
    'start.heading': 'Drop images or a folder',
    'status.unreached': 'No iPhone has reached this computer ({{address}}, port {{port}}) yet.',
    'photos.count_one': '{{count}} photo',
    'photos.count_other': '{{count}} photos',
    'named': '{{constructor}} {{toString}} {{name}}',
};

function texts(options = {}) {
    const missing = [];
    const made = createTexts({
        tag: 'de',
        catalogue: {'start.heading': 'Bilder oder einen Ordner hier ablegen'},
        english,
        onMissing: (key) => missing.push(key),
        ...options,
    });
    return {texts: made, missing};
}

test("an object's inherited members are neither texts nor arguments", () => {
    const {texts: de, missing} = texts();
    for (const key of ['constructor', '__proto__', 'toString', 'hasOwnProperty']) {
        assert.equal(de.text(key), key);
    }
    assert.deepEqual(missing, ['constructor', '__proto__', 'toString', 'hasOwnProperty']);
    assert.equal(de.text('named', {name: 'Café'}), '{{constructor}} {{toString}} Café');
    // An argument given as undefined is one not given.
    assert.equal(de.text('named', {name: undefined}), '{{constructor}} {{toString}} {{name}}');
});

test('catalogues that are not objects of strings are refused', () => {
    const refused = [
        [{catalogue: null}, /The texts for "de" are not a catalogue object/],
        [{catalogue: ['Drop images']}, /The texts for "de" are not a catalogue object/],
        [
            {catalogue: {'photos.count_one': 1}},
            /The text of "photos.count_one" for "de" is not a string/,
        ],
        [{english: 'Drop images'}, /The texts for "en" are not a catalogue object/],
        [{english: {'start.heading': {}}}, /The text of "start.heading" for "en" is not a string/],
    ];
    for (const [options, message] of refused) {
        assert.throws(() => texts(options), {name: 'TypeError', message}, JSON.stringify(options));
    }
});

test('a key found nowhere is one line on the console by default', (t) => {
    const logged = t.mock.method(console, 'error', () => {});
    const de = createTexts({tag: 'de', catalogue: {}, english});
    assert.equal(de.text('no.such.key'), 'no.such.key');
    assert.deepEqual(
        logged.mock.calls.map((call) => call.arguments),
        [['ZORV Helper: no text for the key "no.such.key"']]);
});

test('the texts give their tag, write numbers and cannot be changed', () => {
    const {texts: de} = texts();
    assert.equal(de.tag, 'de');
    assert.equal(de.number(1234567), '1.234.567');
    assert.equal(
        de.text('status.unreached', {address: '10.0.0.2', port: unformatted(53124)}),
        'No iPhone has reached this computer (10.0.0.2, port 53124) yet.');
    assert.throws(() => {
        de.text = () => 'changed';
    }, TypeError);
    assert.throws(() => {
        unformatted(1).value = 2;
    }, TypeError);
});
