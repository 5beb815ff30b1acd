// Every fixed text of the page, as a reader gets it.
import assert from 'node:assert/strict';
import {after, before, test} from 'node:test';

import {eventually, openPage, reachReady, shell, startSuite, waitForCalls} from './support/harness.mjs';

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

test('the status line tells where the phone\'s download stands', async (t) => {
    const macOnly = 'No iPhone has reached this Mac (192.168.1.23, port 53124) yet. Check that ' +
        'your iPhone is on the same Wi-Fi as this Mac, that the network is not a guest network ' +
        'that keeps devices apart, and that no firewall blocks ZORV Helper.';
    const cases = [
        [{stage: 'waiting'}, 'Waiting for your iPhone…'],
        [{stage: 'connected', total: 500}, 'iPhone connected'],
        [{stage: 'sending', received: 120, total: 500}, 'Sending to your iPhone: 120 of 500 photos'],
        [{stage: 'sending', received: 0, total: 1}, 'Sending to your iPhone: 0 of 1 photo'],
        [
            {stage: 'stalled', received: 120, total: 500},
            'Your iPhone stopped at 120 of 500 photos. Keep the ZORV app open on your iPhone ' +
                'until it has them all.',
        ],
        [{stage: 'done', received: 500, total: 500},
         'All 500 photos sent to your iPhone. You can close this window.'],
        [{stage: 'done', received: 1, total: 1},
         'Your photo was sent to your iPhone. You can close this window.'],
        [{stage: 'unreached'}, macOnly],
        [
            {stage: 'oldCode'},
            'An iPhone reached this Mac with an old code. Scan the code on screen with the ZORV app.',
        ],
    ];
    const opened = await openPage(suite, {});
    try {
        const {page} = opened;
        await reachReady(page);
        const status = () => page.evaluate(() => {
            const line = document.getElementById('transfer-status');
            return {text: line.textContent, role: line.getAttribute('role'),
                    live: line.getAttribute('aria-live')};
        });
        assert.deepEqual(await status(),
                         {text: 'Waiting for your iPhone…', role: 'status', live: 'polite'});
        for (const [sent, shown] of cases) {
            await t.test(sent.stage, async () => {
                await shell(page, 'transfer', sent);
                assert.equal((await status()).text, shown);
            });
        }
        // A new code starts from waiting again.
        await shell(page, 'open', ['/next']);
        await waitForCalls(page, 2);
        await shell(page, 'resolve', {qrSvg: '<svg xmlns="http://www.w3.org/2000/svg"/>',
                                      expiresInSeconds: 60});
        await eventually(page, () => !document.getElementById('ready').hidden);
        assert.equal((await status()).text, 'Waiting for your iPhone…');
    } finally {
        await opened.close();
    }
});

test('away from a Mac the hint names the computer', async () => {
    const opened = await openPage(suite, {
        initScript: () => {
            window.__fakeShellPlatform = {onMac: false, preparedFolder: ''};
        },
    });
    try {
        const {page} = opened;
        await page.waitForFunction(
            () => !document.getElementById('about-saving').textContent.includes('Mac'));
        await reachReady(page);
        await shell(page, 'transfer', {stage: 'unreached', address: '10.0.0.7', port: 50001});
        assert.equal(
            await page.textContent('#transfer-status'),
            'No iPhone has reached this computer (10.0.0.7, port 50001) yet. Check that your ' +
                'iPhone is on the same Wi-Fi as this computer, that the network is not a guest ' +
                'network that keeps devices apart, and that no firewall blocks ZORV Helper.');
        await shell(page, 'transfer', {stage: 'oldCode'});
        assert.equal(
            await page.textContent('#transfer-status'),
            'An iPhone reached this computer with an old code. Scan the code on screen with the ' +
                'ZORV app.');
    } finally {
        await opened.close();
    }
});
