// The page's only way to the native side: Qt's web channel object "zorvShell", whose members are
// typed (src/app/page_link/page_bridge.h). A method's answer is the promise the channel returns.
// Everything here is transport; main.js sees promises, channels and events.

/**
 * One progress report of a preparation (PageBridge::preparationProgress).
 * @typedef {{completed: number, total: number, filename: string}} PreparationProgress
 * The result of a preparation (the answer of PageBridge::prepareSelection).
 * @typedef {{qrSvg: string, expiresInSeconds: number}} TransferInfo
 * A drag over the window (PageBridge::dragDrop); paths only with "enter" and "drop".
 * @typedef {{type: 'enter' | 'over' | 'drop' | 'leave', paths: string[]}} DragEvent
 * Where the hand-over of the code on screen stands (PageBridge::transferStatus).
 * @typedef {{stage: 'waiting' | 'unreached' | 'oldCode' | 'connected' | 'sending' | 'stalled' |
 *                   'done',
 *            received: number, total: number, address: string, port: number}} TransferStatus
 */

const NOT_IN_SHELL = 'ZORV Helper is not running inside the desktop app.';
// A call that the native side ended without an answer: its page is going away.
const NO_ANSWER = 'ZORV Helper did not answer.';

export function insideShell() {
    return (
        typeof QWebChannel === 'function' && Boolean(window.qt) &&
        Boolean(window.qt.webChannelTransport));
}

let connection = null;

// One web channel per page; the native object's signals are wired once.
function connect() {
    if (!insideShell()) return Promise.reject(new Error(NOT_IN_SHELL));
    if (connection) return connection;
    connection = new Promise((resolve) => {
        new QWebChannel(window.qt.webChannelTransport, (ch) => {
            resolve(wire(ch.objects.zorvShell));
        });
    });
    return connection;
}

const asList = (paths) => (Array.isArray(paths) ? paths.map(String) : []);

// An answer of the native side: its value, or the error it carries.
async function answerOf(call) {
    let answer;
    try {
        answer = await call;
    } catch {
        throw NO_ANSWER;
    }
    if (!answer || typeof answer !== 'object') throw NO_ANSWER;
    if ('error' in answer) throw answer.error;
    return answer;
}

function wire(native) {
    // Progress belongs to the preparation under way: the page runs one at a time.
    let progressChannel = null;
    const listeners = {drag: () => {}, opened: () => {}, notice: () => {}, transfer: () => {}};

    native.preparationProgress.connect((completed, total, filename) => {
        progressChannel?.deliver({completed, total, filename});
    });
    native.dragDrop.connect((kind, paths) => listeners.drag({type: kind, paths: asList(paths)}));
    native.selectionsWaiting.connect((count) => listeners.opened(Number(count) || 0));
    native.notice.connect((message) => listeners.notice(String(message)));
    native.transferStatus.connect((stage, received, total, address, port) =>
        listeners.transfer({stage: String(stage), received: Number(received), total: Number(total),
                            address: String(address), port: Number(port)}));

    const prepare = async (call, channel) => {
        progressChannel = channel;
        try {
            const {qrSvg, expiresInSeconds} = await answerOf(call);
            return qrSvg === undefined ? null : {qrSvg, expiresInSeconds};
        } finally {
            if (progressChannel === channel) progressChannel = null;
        }
    };

    return {
        prepareSelection: (paths, channel) => prepare(native.prepareSelection(paths), channel),
        prepareOpened: (channel) => prepare(native.prepareOpened(), channel),
        async chooseFolder(title) {
            const {path} = await answerOf(native.chooseFolder(title));
            return typeof path === 'string' && path !== '' ? path : null;
        },
        listen(handlers) {
            Object.assign(listeners, handlers);
            native.pageReady();
        },
        platform: {onMac: Boolean(native.onMac), preparedFolder: String(native.preparedFolder ?? '')},
    };
}

// Ordered messages from the native side for one call.
export class Channel {
    #handler = null;
    #queue = [];

    set onmessage(fn) {
        this.#handler = fn;
        // Anything that came before the handler was set is handed over in order.
        const queued = this.#queue.splice(0);
        for (const message of queued)
            fn(message);
    }

    get onmessage() { return this.#handler; }

    deliver(message) {
        if (this.#handler)
            this.#handler(message);
        else
            this.#queue.push(message);
    }
}

/**
 * Prepares the paths and starts the transfer session; progress arrives on `onProgress`.
 * @param {string[]} paths
 * @param {Channel} onProgress
 * @returns {Promise<TransferInfo>} rejected with the message
 */
export async function prepareSelection(paths, onProgress) {
    const c = await connect();
    return c.prepareSelection(paths, onProgress);
}

/**
 * Prepares the oldest selection opened with the app (see listen's `opened`), as prepareSelection
 * does.
 * @param {Channel} onProgress
 * @returns {Promise<TransferInfo | null>} null when none was waiting
 */
export async function prepareOpened(onProgress) {
    const c = await connect();
    return c.prepareOpened(onProgress);
}

/** @returns {Promise<string | null>} the chosen folder, null when cancelled */
export async function openFolderPicker({title}) {
    const c = await connect();
    return c.chooseFolder(title);
}

/**
 * Hears drags, the number of selections opened with the app that wait, notices, and the
 * hand-over's status; the native side sends what it holds for the page once this is called.
 * @param {{drag: (e: DragEvent) => void, opened: (waiting: number) => void,
 *          notice: (message: string) => void, transfer: (s: TransferStatus) => void}} handlers
 */
export async function listen(handlers) {
    const c = await connect();
    c.listen(handlers);
}

/** @returns {Promise<{onMac: boolean, preparedFolder: string}>} */
export async function platform() {
    const c = await connect();
    return c.platform;
}
