// The window's page: start (drop or pick a folder) -> loading (progress) -> ready (QR code).
import {Channel, insideShell, listen, openFolderPicker, platform, prepareSelection} from './shell.js';

const NOT_IN_APP = 'Open the desktop app to select a folder.';
const EXPIRED = 'This pairing code has expired. Select your folder again to start a new session.';
const PICKER_TITLE = 'Select your JPEG folder';
const QR_ALT = 'Scan to connect your iPhone to ZORV Helper';
const INSTRUCTIONS = 'Scan with the ZORV app\nKeep this window open';

const $ = (id) => document.getElementById(id);
const screens = ['start', 'loading', 'ready'];
const errorDialog = $('error');
const infoDialog = $('info-dialog');
const chooseButton = $('choose');
const progress = $('progress');
const progressLabel = $('progress-label');

let currentScreen = 'start';
let pickerBusy = false;
// Selections opened with the app (command line, a second start, the system), in order, waiting
// for the page to be free.
const opened = [];
// Which QR code is on screen: an expiry timer acts only on its own code.
let codeShown = 0;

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

function showReady({qrSvg, expiresInSeconds}) {
    const qr = $('qr');
    qr.replaceChildren(qrImage(qrSvg), qrMark());
    qr.hidden = false;
    $('transfer-instructions').textContent = INSTRUCTIONS;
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

// `from`: the screens this preparation may start on (opened paths also replace a ready code).
async function startPreparation(paths, from = ['start']) {
    if (!from.includes(currentScreen) || errorDialog.open || paths.length === 0) return;
    showScreen('loading');
    progress.removeAttribute('value');
    progressLabel.textContent = 'Getting ready';

    const painter = progressPainter();
    const onProgress = new Channel();
    onProgress.onmessage = (message) => painter.show(message);

    try {
        const info = await prepareSelection(paths, onProgress);
        painter.flush();
        showReady(info);
    } catch (error) {
        painter.flush();
        showError(error);
    }
    startOpened();
}

// The next opened selection, once nothing else holds the page.
function startOpened() {
    if (opened.length === 0 || pickerBusy || errorDialog.open || currentScreen === 'loading') return;
    startPreparation(opened.shift(), ['start', 'ready']);
}

function onOpened(paths) {
    if (paths.length === 0) return;
    opened.push(paths);
    startOpened();
}

async function chooseFolder() {
    if (pickerBusy || currentScreen !== 'start') return;
    pickerBusy = true;
    try {
        if (!insideShell()) throw new Error(NOT_IN_APP);
        const path = await openFolderPicker({title: PICKER_TITLE});
        if (typeof path === 'string') await startPreparation([path]);
    } catch (error) {
        showError(error);
    } finally {
        pickerBusy = false;
    }
    startOpened();
}

function onDrag({type, paths}) {
    if (currentScreen !== 'start' || pickerBusy || errorDialog.open) return;
    if (type === 'enter' || type === 'over') {
        document.body.classList.add('dragging');
    } else if (type === 'leave' || type === 'drop') {
        document.body.classList.remove('dragging');
        if (type === 'drop') startPreparation(paths ?? []);
    }
}

// The texts name the Mac and its folders; elsewhere they name the computer and the real folder.
function useComputerTexts(preparedFolder) {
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
    listen({drag: onDrag, opened: onOpened, notice: showError})
        .then(() => document.documentElement.setAttribute('data-connected', ''))
        .catch(showError);
}
