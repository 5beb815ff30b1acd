// The window's page: start (drop or pick a folder) -> loading (progress) -> ready (QR code).
import {
    Channel,
    insideShell,
    listen,
    openFolderPicker,
    platform,
    prepareOpened,
    prepareSelection,
} from './shell.js';

const NOT_IN_APP = 'Open the desktop app to select a folder.';
const EXPIRED = 'This pairing code has expired. Select your folder again to start a new session.';
const PICKER_TITLE = 'Select your JPEG folder';
const QR_ALT = 'Scan to connect your iPhone to ZORV Helper';
const INSTRUCTIONS = 'Scan with the ZORV app\nKeep this window open';
// The computer as the texts name it: "Mac" on macOS (see useComputerTexts).
let computer = 'Mac';

const $ = (id) => document.getElementById(id);
const screens = ['start', 'loading', 'ready'];
const errorDialog = $('error');
const infoDialog = $('info-dialog');
const chooseButton = $('choose');
const progress = $('progress');
const progressLabel = $('progress-label');

let currentScreen = 'start';
let pickerBusy = false;
// How many selections opened with the app (command line, a second start, the system) wait for
// the page to be free. They wait on the native side, so a page that has to be reloaded loses none.
let openedWaiting = 0;
// Which QR code is on screen: an expiry timer acts only on its own code.
let codeShown = 0;

// The one answer to "may something new start now?": the page shows one of `screens`, no error
// is shown, and no folder picker is open (unless it is the picker's own choice that starts).
function pageIsFree({screens = ['start'], forPicker = false} = {}) {
    return screens.includes(currentScreen) && !errorDialog.open && (forPicker || !pickerBusy);
}

function showScreen(name) {
    currentScreen = name;
    for (const id of screens)
        $(id).hidden = id !== name;
    document.body.classList.remove('dragging');
}

function messageOf(error) { return error instanceof Error ? error.message : String(error); }

function showError(error) {
    showScreen('start');
    $('error-message').textContent = messageOf(error);
    if (!errorDialog.open) errorDialog.showModal();
}

// The QR text goes into a data URL; encodeURIComponent leaves exactly the unreserved set and
// the marks - _ . ! ~ * ' ( ) as they are.
function qrImage(svg) {
    const img = document.createElement('img');
    img.src = 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(svg);
    img.alt = QR_ALT;
    return img;
}

function qrMark() {
    const mark = document.createElement('span');
    mark.className = 'qr-mark';
    mark.textContent = 'Z';
    mark.setAttribute('aria-hidden', 'true');
    return mark;
}

const photos = (count) => (count === 1 ? '1 photo' : `${count} photos`);

// The status line under the instructions, by the stage of the hand-over (PageBridge::transferStatus).
const TRANSFER_TEXTS = {
    waiting: () => 'Waiting for your iPhone…',
    connected: () => 'iPhone connected',
    sending: ({received, total}) => `Sending to your iPhone: ${received} of ${photos(total)}`,
    stalled: ({received, total}) =>
        `Your iPhone stopped at ${received} of ${photos(total)}. Keep the ZORV app open on your ` +
        'iPhone until it has them all.',
    done: ({total}) => (total === 1 ? 'Your photo was sent to your iPhone.' :
                                      `All ${total} photos sent to your iPhone.`) +
        ' You can close this window.',
    oldCode: () =>
        `An iPhone reached this ${computer} with an old code. Scan the code on screen with the ` +
        'ZORV app.',
    unreached: ({address, port}) =>
        `No iPhone has reached this ${computer} (${address}, port ${port}) yet. Check that your ` +
        `iPhone is on the same Wi-Fi as this ${computer}, that the network is not a guest ` +
        'network that keeps devices apart, and that no firewall blocks ZORV Helper.',
};

function showTransferStatus(status) {
    const text = TRANSFER_TEXTS[status.stage];
    if (text) $('transfer-status').textContent = text(status);
}

function showReady({qrSvg, expiresInSeconds}) {
    const qr = $('qr');
    qr.replaceChildren(qrImage(qrSvg), qrMark());
    qr.hidden = false;
    $('transfer-instructions').textContent = INSTRUCTIONS;
    showTransferStatus({stage: 'waiting'});
    const code = ++codeShown;
    // One shot, never cancelled: it only acts if its code is still on screen.
    setTimeout(() => {
        if (currentScreen === 'ready' && codeShown === code) showError(EXPIRED);
    }, expiresInSeconds * 1000);
    showScreen('ready');
}

// A preparation reports every image, 150 times a second on a fast machine, while each frame
// that shows a change costs the window about 4 ms of CPU (bench/road_frames.sh) that the
// conversions then lack. So the bar and the label change at most once per animation frame and
// at most once per PROGRESS_INTERVAL_MS, to the newest message. A message after a quiet spell
// is drawn at once; the frame that shows it lets newer ones wait for a later one.
// flush() draws what is still waiting, before the loading screen goes.
const PROGRESS_INTERVAL_MS = 100;

function progressPainter() {
    let latest = null;          // the newest message not drawn yet
    let frame = 0;              // the requested animation frame, 0 when none
    let timer = 0;              // waiting out the interval before asking for a frame, 0 when not
    let drawnForFrame = false;  // drawn outside a frame: the coming frame shows that one
    let drawnAt = -Infinity;

    const draw = () => {
        const {completed, total} = latest;
        latest = null;
        progress.max = total;
        progress.value = completed;
        progressLabel.textContent = `${completed} / ${total}`;
        drawnAt = performance.now();
    };
    // The newest message is drawn at the first frame once the interval has passed.
    const drawLater = () => {
        const wait = drawnAt + PROGRESS_INTERVAL_MS - performance.now();
        if (wait <= 0) {
            frame = requestAnimationFrame(onFrame);
            return;
        }
        timer = setTimeout(() => {
            timer = 0;
            frame = requestAnimationFrame(onFrame);
        }, wait);
    };
    const onFrame = () => {
        frame = 0;
        if (drawnForFrame) {
            drawnForFrame = false;
            if (latest) drawLater();
        } else if (latest) {
            draw();
        }
    };
    return {
        show(message) {
            latest = message;
            if (frame || timer) return;
            if (performance.now() - drawnAt < PROGRESS_INTERVAL_MS) {
                drawLater();
                return;
            }
            draw();
            drawnForFrame = true;
            frame = requestAnimationFrame(onFrame);
        },
        flush() {
            cancelAnimationFrame(frame);
            clearTimeout(timer);
            frame = timer = 0;
            if (latest) draw();
        },
    };
}

// Shows the loading screen and runs `prepare` with a new progress channel; `prepare` resolves
// with the TransferInfo, or with null when there was nothing to prepare after all.
async function startPreparation(prepare) {
    const before = currentScreen;
    showScreen('loading');
    progress.removeAttribute('value');
    progressLabel.textContent = 'Getting ready';

    const painter = progressPainter();
    const onProgress = new Channel();
    onProgress.onmessage = (message) => painter.show(message);

    try {
        const info = await prepare(onProgress);
        painter.flush();
        if (info) showReady(info);
        else showScreen(before);
    } catch (error) {
        painter.flush();
        showError(error);
    }
    startOpened();
}

// The paths of a drop or of the picker.
function preparePaths(paths, {forPicker = false} = {}) {
    if (!pageIsFree({forPicker}) || paths.length === 0) return Promise.resolve();
    return startPreparation((channel) => prepareSelection(paths, channel));
}

// The next selection opened with the app, once nothing else holds the page; it also replaces
// a QR code on screen.
function startOpened() {
    if (openedWaiting === 0 || !pageIsFree({screens: ['start', 'ready']})) return;
    openedWaiting -= 1;
    startPreparation((channel) => prepareOpened(channel));
}

function onOpened(waiting) {
    openedWaiting = waiting;
    startOpened();
}

async function chooseFolder() {
    if (!pageIsFree()) return;
    pickerBusy = true;
    try {
        if (!insideShell()) throw new Error(NOT_IN_APP);
        const path = await openFolderPicker({title: PICKER_TITLE});
        if (typeof path === 'string') await preparePaths([path], {forPicker: true});
    } catch (error) {
        showError(error);
    } finally {
        pickerBusy = false;
    }
    startOpened();
}

function onDrag({type, paths}) {
    if (!pageIsFree()) return;
    if (type === 'enter' || type === 'over') {
        document.body.classList.add('dragging');
    } else if (type === 'leave' || type === 'drop') {
        document.body.classList.remove('dragging');
        if (type === 'drop') preparePaths(paths ?? []);
    }
}

// The texts name the Mac and its folders; elsewhere they name the computer and the real folder.
function useComputerTexts(preparedFolder) {
    computer = 'computer';
    $('about-saving').textContent = $('about-saving').textContent.replace('your Mac', 'your computer');
    $('about-network').textContent = $('about-network')
        .textContent.replace('Your Mac', 'Your computer')
        .replace('Application Support folder', 'data folder');
    $('saved-in').textContent = preparedFolder ? `Saved in ${preparedFolder}/` : '';
}

chooseButton.addEventListener('click', chooseFolder);
errorDialog.addEventListener('close', () => {
    chooseButton.focus();
    startOpened();
});
$('info').addEventListener('click', () => infoDialog.showModal());
$('close-info').addEventListener('click', () => infoDialog.close());
infoDialog.addEventListener('click', (event) => {
    if (event.target === infoDialog) infoDialog.close();
});

// Drops reach the page only through the shell; the browser itself must never open a dropped
// file in place of the page (it would in an ordinary browser).
for (const type of ['dragover', 'drop']) {
    document.addEventListener(type, (event) => event.preventDefault());
}

if (insideShell()) {
    platform()
        .then(({onMac, preparedFolder}) => {
            if (!onMac) useComputerTexts(preparedFolder);
        })
        .catch(showError);
    // The mark says the page now hears the app (tests wait for it before dragging).
    listen({drag: onDrag, opened: onOpened, notice: showError, transfer: showTransferStatus})
        .then(() => document.documentElement.setAttribute('data-connected', ''))
        .catch(showError);
}
