// The page's look against its presentation settings, reduced motion and the content policy.
import assert from 'node:assert/strict';
import {after, before, test} from 'node:test';

import {dropAndWait, pixelRow, reachReady, readPairingQr, repoRoot, settle, startSuite, transitionsDone, WINDOW, withOpenPage,} from './support/harness.mjs';
import {serveFolder} from './support/server.mjs';

let suite;
before(async () => {
    suite = await startSuite();
});
after(() => suite.close());

const withPage = (options, body) => withOpenPage(suite, options, body);

const TEXT = 'rgb(233, 234, 236)';
const PAGE = 'rgb(14, 15, 16)';
const MUTED = 'rgb(139, 141, 146)';
const LINE = 'rgb(42, 45, 49)';
const RAISED = 'rgb(27, 29, 32)';
const ACCENT = 'rgb(76, 141, 255)';
const WHITE = 'rgb(255, 255, 255)';

// [selector, pseudo element or null, {property: value}]
const START = [
    [
        'body', null, {
            color: TEXT,
            backgroundColor: PAGE,
            overflow: 'hidden',
            minWidth: '420px',
            minHeight: '500px',
            fontFamily: '-apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif',
        }
    ],
    [
        'main', null, {
            paddingTop: '26px',
            paddingLeft: '28px',
            paddingRight: '28px',
            paddingBottom: '28px',
            flexDirection: 'column'
        }
    ],
    ['.app-header', null, {display: 'grid'}],
    ['.brand', null, {fontSize: '15px', fontWeight: '700', letterSpacing: '3.6px'}],
    [
        '.info-button', null,
        {width: '30px', height: '30px', borderTopLeftRadius: '50%', color: MUTED}
    ],
    [
        '#start', null,
        {display: 'flex', flexDirection: 'column', alignItems: 'center', rowGap: '20px'}
    ],
    ['#start h1', null, {fontSize: '21px', fontWeight: '450', maxWidth: '340px'}],
    [
        '#drop-zone', null, {
            minHeight: '240px',
            rowGap: '25px',
            borderTopStyle: 'dashed',
            borderTopWidth: '1px',
            borderTopColor: 'rgba(0, 0, 0, 0)',
            borderTopLeftRadius: '18px',
            transitionDuration: '0.15s, 0.15s',
        }
    ],
    [
        '.drop-icon', null,
        {width: '48px', height: '48px', stroke: MUTED, strokeWidth: '1.4px', fill: 'none'}
    ],
    [
        '#choose', null, {
            borderTopWidth: '1px',
            borderTopStyle: 'solid',
            borderTopColor: LINE,
            borderTopLeftRadius: '7px',
            backgroundColor: 'rgba(0, 0, 0, 0)',
            color: TEXT,
            fontSize: '13px',
            paddingTop: '10px',
            paddingLeft: '20px',
        }
    ],
    ['#progress-label', null, {fontSize: '13px', color: MUTED, lineHeight: '20.8px'}],
    ['#ready', null, {rowGap: '15px', overflowY: 'auto'}],
    ['#ready h1', null, {fontSize: '19px'}],
    ['#transfer-instructions', null, {whiteSpace: 'pre-line', maxWidth: '340px'}],
];

function computed(page, rows) {
    return page.evaluate(
        (list) => list.map(([selector, pseudo, expected]) => {
            const style = getComputedStyle(document.querySelector(selector), pseudo);
            return [
                selector, pseudo,
                Object.fromEntries(Object.keys(expected).map((k) => [k, style[k]]))
            ];
        }),
        rows);
}

function assertStyles(actual, rows) {
    for (let i = 0; i < rows.length; i += 1) {
        assert.deepEqual(actual[i][2], rows[i][2], `${rows[i][0]}${rows[i][1] ?? ''}`);
    }
}

test(
    'start screen and shared settings',
    () => withPage({}, async (page) => {
        assertStyles(await computed(page, START), START);
        const box = await page.locator('#drop-zone').boundingBox();
        assert.equal(box.width, WINDOW.width - 2 * 28, 'the drop zone spans the column');
    }));

test(
    'the drop zone while dragging',
    () => withPage({}, async (page) => {
        await page.evaluate(() => window.__fakeShell.drag('enter', ['/x']));
        const rows = [['#drop-zone', null, {borderTopColor: ACCENT, backgroundColor: RAISED}]];
        await transitionsDone(page, '#drop-zone');
        assertStyles(await computed(page, rows), rows);
    }));

test(
    'hover and keyboard focus on buttons',
    () => withPage({}, async (page) => {
        await page.hover('#choose');
        await transitionsDone(page, '#choose');
        assert.equal(
            await page.$eval('#choose', (b) => getComputedStyle(b).backgroundColor), RAISED);
        await page.mouse.move(0, 0);
        await page.keyboard.press('Tab');  // info button
        await page.keyboard.press('Tab');  // Select folder
        const ring = await page.$eval('#choose', (b) => {
            const s = getComputedStyle(b);
            return [
                document.activeElement === b, s.outlineStyle, s.outlineWidth, s.outlineColor,
                s.outlineOffset
            ];
        });
        assert.deepEqual(ring, [true, 'solid', '2px', ACCENT, '4px']);
    }));

test(
    'the progress bar: track, fill and the indeterminate slide',
    () => withPage({}, async (page) => {
        await dropAndWait(page, ['/photos']);
        const indeterminate = await page.$eval('#progress', (bar) => {
            const s = getComputedStyle(bar);
            return {
                name: s.animationName,
                duration: s.animationDuration,
                count: s.animationIterationCount,
                image: s.backgroundImage
            };
        });
        assert.equal(indeterminate.name, 'progress-slide');
        assert.equal(indeterminate.duration, '1.4s');
        assert.equal(indeterminate.count, 'infinite');
        assert.equal(indeterminate.image, `linear-gradient(90deg, ${LINE}, ${ACCENT}, ${LINE})`);

        await page.evaluate(
            () => window.__fakeShell.progress({completed: 3, total: 12, filename: 'a.jpg'}));
        await settle(page);
        const rows = [
            ['#progress', null, {height: '4px', borderTopLeftRadius: '4px', animationName: 'none'}]
        ];
        assertStyles(await computed(page, rows), rows);
        const bar = page.locator('#progress');
        assert.equal((await bar.boundingBox()).width, 260);
        // What is drawn: a quarter of the middle row in the fill colour, the rest in the track
        // colour.
        const row = await pixelRow(page, await bar.screenshot({animations: 'disabled'}), 2);
        const fill = row.filter((c) => c === '76,141,255').length;
        const track = row.filter((c) => c === '42,45,49').length;
        assert.ok(Math.abs(fill - 65) <= 3, `fill ${fill} px`);
        assert.ok(Math.abs(track - 195) <= 3, `track ${track} px`);
    }));

test('the QR box and its centre mark', () => withPage({}, async (page) => {
                                           await reachReady(page, {qrSvg: await readPairingQr()});
                                           const rows = [
                                               [
                                                   '#qr', null, {
                                                       width: '208px',
                                                       height: '208px',
                                                       backgroundColor: WHITE,
                                                       borderTopLeftRadius: '8px'
                                                   }
                                               ],
                                               ['#qr img', null, {width: '208px', height: '208px'}],
                                               [
                                                   '.qr-mark', null, {
                                                       width: '32px',
                                                       height: '32px',
                                                       borderTopWidth: '2px',
                                                       borderTopStyle: 'solid',
                                                       borderTopColor: ACCENT,
                                                       borderTopLeftRadius: '9px',
                                                       backgroundColor: PAGE,
                                                       boxShadow: `${WHITE} 0px 0px 0px 4px`,
                                                       color: TEXT,
                                                       fontSize: '21px',
                                                       fontWeight: '800',
                                                   }
                                               ],
                                           ];
                                           assertStyles(await computed(page, rows), rows);
                                           const [qr, mark] =
                                               await Promise.all(['#qr', '.qr-mark'].map(
                                                   (s) => page.locator(s).boundingBox()));
                                           assert.deepEqual(
                                               [mark.x + mark.width / 2, mark.y + mark.height / 2],
                                               [qr.x + qr.width / 2, qr.y + qr.height / 2],
                                               'the mark sits in the middle of the code',
                                           );
                                       }));

test(
    'the error dialog',
    () => withPage({shell: false}, async (page) => {
        await page.click('#choose');
        const rows = [
            [
                '#error', null, {
                    backgroundColor: RAISED,
                    color: TEXT,
                    borderTopColor: LINE,
                    borderTopWidth: '1px',
                    borderTopLeftRadius: '12px',
                    paddingTop: '25px',
                    paddingLeft: '25px',
                    maxWidth: '380px',
                }
            ],
            ['#error', '::backdrop', {backgroundColor: 'rgba(0, 0, 0, 0.533)'}],
            ['#error h2', null, {fontSize: '17px', fontWeight: '500'}],
            ['#error-message', null, {fontSize: '13px', color: 'rgb(196, 198, 202)'}],
        ];
        assertStyles(await computed(page, rows), rows);
        const [dialog, ok] = await Promise.all(
            ['#error', '#error button'].map((s) => page.locator(s).boundingBox()));
        assert.equal(
            Math.round(ok.x + ok.width), Math.round(dialog.x + dialog.width - 1 - 25),
            'OK sits at the right');
    }));

test(
    'the information dialog',
    () => withPage({}, async (page) => {
        await page.click('#info');
        const rows = [
            [
                '#info-dialog', null, {
                    width: '390px',
                    maxHeight: `${Math.min(520, 0.82 * WINDOW.height)}px`,
                    overflowY: 'auto',
                    borderTopLeftRadius: '12px',
                }
            ],
            ['#info-dialog h3', null, {fontSize: '14px'}],
            ['#info-dialog p + p', null, {marginTop: '12px'}],
            ['#info-dialog p.muted', null, {fontSize: '13px', color: MUTED}],
            ['#close-info', null, {width: '22px', height: '22px', borderTopStyle: 'none'}],
        ];
        assertStyles(await computed(page, rows), rows);
        const [dialog, close] = await Promise.all(
            ['#info-dialog', '#close-info'].map((s) => page.locator(s).boundingBox()));
        assert.ok(
            close.y - dialog.y < 20 && dialog.x + dialog.width - (close.x + close.width) < 20,
            'close sits top right');
    }));

test(
    'the information dialog fits a small window and scrolls',
    () => withPage({viewport: {width: 420, height: 500}}, async (page) => {
        await page.click('#info');
        const size = await page.$eval('#info-dialog', (d) => ({
                                                          width: d.getBoundingClientRect().width,
                                                          height: d.getBoundingClientRect().height,
                                                          scrolls: d.scrollHeight > d.clientHeight,
                                                      }));
        assert.ok(Math.abs(size.width - Math.min(390, 420 * 0.88)) < 0.5, `width ${size.width}`);
        assert.ok(Math.abs(size.height - 500 * 0.82) < 0.5, `height ${size.height}`);
        assert.equal(size.scrolls, true);
    }));

test(
    'an element with the hidden attribute stays hidden whatever its own style says',
    () => withPage({}, async (page) => {
        const displays = await page.evaluate(() => ['qr', 'loading', 'ready'].map((id) => {
            const el = document.getElementById(id);
            el.style.display = 'flex';
            return getComputedStyle(el).display;
        }));
        assert.deepEqual(displays, ['none', 'none', 'none']);
    }));

test('reduced motion turns off the animation and the transitions', async (t) => {
    const cases = [
        ['no-preference', 'progress-slide', '0.15s, 0.15s'],
        ['reduce', 'none', '0s'],
    ];
    for (const [reducedMotion, animation, transition] of cases) {
        await t.test(
            reducedMotion,
            () => withPage(
                {reducedMotion},
                async (page) => {
                    const dropZone = await page.$eval(
                        '#drop-zone', (z) => getComputedStyle(z).transitionDuration);
                    await dropAndWait(page, ['/photos']);
                    const bar =
                        await page.$eval('#progress', (b) => getComputedStyle(b).animationName);
                    assert.equal(bar, animation);
                    assert.equal(dropZone, transition);
                }),
        );
    }
});

test('the content policy is in place and blocks other addresses', async () => {
    const other = await serveFolder(repoRoot);
    try {
        await withPage({}, async (page) => {
            const policy =
                await page.$eval('meta[http-equiv="Content-Security-Policy"]', (m) => m.content);
            assert.equal(
                policy,
                'default-src \'self\'; script-src \'self\'; style-src \'self\' \'unsafe-inline\'; img-src \'self\' data:; connect-src \'self\'');
            const outcome = await page.evaluate(async (url) => {
                const violations = [];
                document.addEventListener(
                    'securitypolicyviolation', (e) => violations.push(e.violatedDirective));
                const own = await fetch('index.html').then((r) => r.status, () => 'blocked');
                const foreign = await fetch(url).then((r) => r.status, () => 'blocked');
                // The report comes as an event of its own, after the refused fetch.
                const end = performance.now() + 5000;
                while (violations.length === 0 && performance.now() < end)
                    await new Promise((resolve) => requestAnimationFrame(resolve));
                return {own, foreign, violations};
            }, other.url + 'README.md');
            assert.deepEqual(outcome, {own: 200, foreign: 'blocked', violations: ['connect-src']});
            assert.deepEqual(other.requests, []);
        });
    } finally {
        await other.close();
    }
});

test(
    'the page loads one module script and no inline script or handler',
    () => withPage({}, async (page) => {
        const scripts = await page.evaluate(
            () => ({
                scripts: [...document.scripts].map(
                    (s) => [s.type, s.getAttribute('src'), s.textContent.trim()]),
                handlers: [...document.querySelectorAll('*')].flatMap(
                    (el) => [...el.attributes]
                                .filter((a) => a.name.startsWith('on'))
                                .map((a) => a.name)),
            }));
        assert.deepEqual(scripts, {scripts: [['module', 'assets/main.js', '']], handlers: []});
    }));
