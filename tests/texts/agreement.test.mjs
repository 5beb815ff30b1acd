// texts.js and the native side (src/app/texts/catalogue.h) answer the same lookups byte for
// byte alike: the table in agreement_cases.mjs over the test catalogues, and every text of the
// shipped catalogues in English and German for several counts on both
// platforms. The native answers come from the texts_answers program named by
// ZORV_TEXTS_ANSWERS.
import assert from 'node:assert/strict';
import {execFile} from 'node:child_process';
import {mkdtemp, rm, writeFile} from 'node:fs/promises';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {test} from 'node:test';
import {promisify} from 'node:util';

import {cases} from './agreement_cases.mjs';
import {fixtures, importTexts, readCatalogue, shipped} from './page_texts.mjs';

const {createTexts, unformatted} = await importTexts();

const PLURAL_SUFFIX = /_(zero|one|two|few|many|other)$/;

function argumentsOf(args = {}) {
    return Object.fromEntries(Object.entries(args).map(([name, value]) =>
        [name, typeof value === 'object' ? unformatted(value.unformatted) : value]));
}

async function pageAnswers(folder, rows) {
    const english = await readCatalogue(folder, 'en');
    const answers = [];
    for (const row of rows) {
        const missing = [];
        const texts = createTexts({
            tag: row.tag,
            catalogue: await readCatalogue(folder, row.tag),
            english,
            onMac: Boolean(row.onMac),
            onMissing: (key) => missing.push(key),
        });
        const args = argumentsOf(row.args);
        const text =
            'count' in row ? texts.plural(row.key, row.count, args) : texts.text(row.key, args);
        answers.push({text, missing});
    }
    return answers;
}

async function nativeAnswers(folder, rows) {
    const program = process.env.ZORV_TEXTS_ANSWERS;
    assert.ok(program, 'ZORV_TEXTS_ANSWERS must name the texts_answers program of a build');
    const scratch = await mkdtemp(path.join(tmpdir(), 'zorv-texts-'));
    try {
        const table = path.join(scratch, 'table.json');
        await writeFile(table, JSON.stringify({catalogues: folder, cases: rows}));
        const {stdout} = await promisify(execFile)(program, [table], {maxBuffer: 64 << 20});
        return JSON.parse(stdout);
    } finally {
        await rm(scratch, {recursive: true, force: true});
    }
}

async function holdSidesTogether(t, folder, rows) {
    const [page, native] =
        await Promise.all([pageAnswers(folder, rows), nativeAnswers(folder, rows)]);
    assert.equal(native.length, rows.length);
    for (const [index, row] of rows.entries()) {
        await t.test(row.name, () => assert.deepEqual(page[index], native[index]));
    }
}

test('the table of lookups', async (t) => {
    await holdSidesTogether(t, fixtures, cases);
});

test('every text of the shipped catalogues', async (t) => {
    const english = await readCatalogue(shipped, 'en');
    const keys = [...new Set(Object.keys(english).map((key) => key.replace(PLURAL_SUFFIX, '')))];
    assert.ok(keys.includes('start.heading'), 'en.json holds the texts');
    const rows = [];
    for (const tag of ['en', 'de']) {
        for (const onMac of [false, true]) {
            for (const key of keys) {
                const plural = Object.hasOwn(english, `${key}_other`);
                const args = {address: '192.168.1.23', port: {unformatted: 53124}, received: 1200};
                const counts = plural ? [0, 1, 2, 1234] : [undefined];
                for (const count of counts) {
                    const name =
                        `${tag} ${key}${plural ? ` ${count}` : ''}${onMac ? ' on macOS' : ''}`;
                    rows.push({name, tag, key, onMac, args, ...(plural ? {count} : {})});
                }
            }
        }
    }
    await holdSidesTogether(t, shipped, rows);
    // And every answer is a text of the catalogue, none a key told as missing.
    const answers = await pageAnswers(shipped, rows);
    assert.deepEqual(answers.filter((answer) => answer.missing.length > 0), []);
});
