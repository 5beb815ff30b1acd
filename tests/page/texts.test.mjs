// Every fixed text of the page, as a reader gets it.
import assert from 'node:assert/strict';
import {after, before, test} from 'node:test';

import {openPage, startSuite} from './support/harness.mjs';

let suite;
before(async () => {
    suite = await startSuite();
});
after(() => suite.close());

const INFO = [
    ['H2', 'About ZORV Helper'],
    ['H3', 'How gallery transfer works'],
    [
        'P',
        'ZORV Helper prepares JPEG previews and saves them locally on your Mac. Scan the QR code from the ZORV app to transfer the gallery directly to your iPhone. Nothing is uploaded to cloud storage.'
    ],
    [
        'P',
        'Your Mac and iPhone need to be connected to the same local Wi-Fi network. The private transfer session remains available for up to one hour and closes sooner if you quit ZORV Helper or prepare another gallery. Prepared galleries remain saved in ZORV Helper’s Application Support folder after the session closes.'
    ],
    ['H3', 'Capture One'],
    [
        'P',
        'Use JPEG – QuickProof (preview size). Keep the original filenames. This is the fastest default starting point.'
    ],
    ['H3', 'Lightroom Classic'],
    [
        'P',
        'Create a reusable export preset: JPEG, sRGB, quality 60–70, Resize to Fit Long Edge 2048 px, Don’t Enlarge, no output sharpening, and keep the original filenames.'
    ],
    [
        'P',
        'ZORV Helper creates the final 1000 px copies. Your original exported files are not changed.\n\nSaved in ~/Library/Application Support/com.zorvr.helper/prepared/'
    ],
];

const BOLD = [
    'JPEG – QuickProof (preview size)', 'JPEG', 'sRGB', '60–70', 'Long Edge 2048 px',
    'Don’t Enlarge'
];

test('document, header and screens', async () => {
    const opened = await openPage(suite);
    try {
        const texts = await opened.page.evaluate(() => {
            const text = (s) => document.querySelector(s).textContent.trim();
            return {
                title: document.title,
                lang: document.documentElement.lang,
                charset: document.characterSet,
                viewport: document.querySelector('meta[name=viewport]').content,
                onlyChild: [...document.body.children].map((e) => e.tagName),
                header:
                    [...document.querySelector('.app-header').children].map((e) => e.textContent),
                start: [text('#start h1'), text('#choose')],
                loading: [text('#loading h1'), text('#progress-label')],
                ready: [text('#ready h1'), text('#transfer-instructions')],
                error: [text('#error h2'), text('#error-message'), text('#error form button')],
                close: text('#close-info'),
            };
        });
        assert.deepEqual(texts, {
            title: 'ZORV',
            lang: 'en',
            charset: 'UTF-8',
            viewport: 'width=device-width,initial-scale=1.0',
            onlyChild: ['MAIN'],
            header: ['', 'ZORV', 'i'],
            start: ['Drop images or a folder', 'Select folder'],
            loading: ['Preparing your gallery', 'Getting ready'],
            ready: ['Your ZORV Gallery is ready', ''],
            error: ['Couldn’t prepare your gallery', '', 'OK'],
            close: '×',
        });
    } finally {
        await opened.close();
    }
});

test('the information dialog, in order, with its bold parts', async () => {
    const opened = await openPage(suite);
    try {
        const {page} = opened;
        await page.click('#info');
        const content = await page.evaluate(() => {
            const dialog = document.getElementById('info-dialog');
            const blocks = [...dialog.children].filter((e) => e.id !== 'close-info');
            return {
                blocks: blocks.map((e) => [e.tagName, e.innerText]),
                bold: [...dialog.querySelectorAll('strong')].map(
                    (e) => [e.textContent, getComputedStyle(e).fontWeight >= 600]),
                lastMuted: blocks.at(-1).classList.contains('muted'),
            };
        });
        assert.deepEqual(content.blocks, INFO);
        assert.deepEqual(content.bold, BOLD.map((t) => [t, true]));
        assert.equal(content.lastMuted, true);
    } finally {
        await opened.close();
    }
});

test('away from a Mac the texts name the computer and the real folder', async () => {
    const opened = await openPage(suite, {
        initScript: () => {
            window.__fakeShellPlatform = {
                onMac: false,
                preparedFolder: '~/.local/share/com.zorvr.helper/prepared',
            };
        },
    });
    try {
        const {page} = opened;
        await page.waitForFunction(
            () => document.getElementById('saved-in').textContent.includes('.local'));
        await page.click('#info');
        const blocks = await page.evaluate(
            () => [...document.getElementById('info-dialog').children]
                      .filter((e) => e.id !== 'close-info')
                      .map((e) => [e.tagName, e.innerText]));
        const elsewhere = INFO.map(([tag, text]) => [
            tag,
            text.replace('on your Mac.', 'on your computer.')
                .replace('Your Mac and iPhone', 'Your computer and iPhone')
                .replace('Application Support folder', 'data folder')
                .replace('~/Library/Application Support/com.zorvr.helper/prepared/',
                         '~/.local/share/com.zorvr.helper/prepared/'),
        ]);
        assert.notDeepEqual(elsewhere, INFO);
        assert.deepEqual(blocks, elsewhere);
        assert.doesNotMatch(JSON.stringify(blocks), /Mac|Application Support/);
    } finally {
        await opened.close();
    }
});
