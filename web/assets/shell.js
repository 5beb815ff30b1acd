// The page's only way to the native side: Qt's web channel object "zorvShell", whose members are
// typed (src/app/page_bridge.h). Everything here is transport; main.js sees promises, channels
// and events.

/**
 * One progress report of a preparation (PageBridge::preparationProgress).
 * @typedef {{completed: number, total: number, filename: string}} PreparationProgress
 * The result of a preparation (PageBridge::preparationSucceeded).
 * @typedef {{qrSvg: string, expiresInSeconds: number}} TransferInfo
 * A drag over the window (PageBridge::dragDrop); paths only with "enter" and "drop".
 * @typedef {{type: 'enter' | 'over' | 'drop' | 'leave', paths: string[]}} DragEvent
 */

const NOT_IN_SHELL = 'ZORV Helper is not running inside the desktop app.';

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

function wire(native) {
    // Calls waiting for their answer, by call id; a call's channel hears its progress until then.
    // A success answers only a call of its own method; a failure answers any call.
    const calls = new Map();
    let nextCallId = 1;
    const answer = (callId, method, settle) => {
        const call = calls.get(callId);
        if (!call || (method && call.method !== method)) return;
        calls.delete(callId);
        settle(call);
    };
    const listeners = {drag: () => {}, opened: () => {}, notice: () => {}};

    native.preparationProgress.connect((callId, completed, total, filename) => {
        const call = calls.get(callId);
        if (call?.method === 'prepareSelection') call.channel.deliver({completed, total, filename});
    });
    native.preparationSucceeded.connect((callId, qrSvg, expiresInSeconds) => {
        answer(callId, 'prepareSelection', (call) => call.resolve({qrSvg, expiresInSeconds}));
    });
    native.preparationFailed.connect((callId, message) => {
        answer(callId, null, (call) => call.reject(String(message)));
    });
    native.folderChosen.connect((callId, path) => {
        answer(callId, 'chooseFolder',
               (call) => call.resolve(typeof path === 'string' && path !== '' ? path : null));
    });
    native.dragDrop.connect((kind, paths) => listeners.drag({type: kind, paths: asList(paths)}));
    native.pathsOpened.connect((paths) => listeners.opened(asList(paths)));
    native.notice.connect((message) => listeners.notice(String(message)));

    return {
        call(method, channel, ...args) {
            const callId = nextCallId++;
            return new Promise((resolve, reject) => {
                calls.set(callId, {method, resolve, reject, channel});
                native[method](callId, ...args);
            });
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
    return c.call('prepareSelection', onProgress, paths);
}

/** @returns {Promise<string | null>} the chosen folder, null when cancelled */
export async function openFolderPicker({title}) {
    const c = await connect();
    return c.call('chooseFolder', null, title);
}

/**
 * Hears drags, paths opened with the app and notices; the native side sends what it held for
 * the page once this is called.
 * @param {{drag: (e: DragEvent) => void, opened: (paths: string[]) => void,
 *          notice: (message: string) => void}} handlers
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
