// The page's only way to the native side: Qt's web channel object "zorvShell".
// Everything here is transport; main.js sees promises, channels and drop events.

const NOT_IN_SHELL = 'ZORV Helper is not running inside the desktop app.';

export function insideShell() {
    return (
        typeof QWebChannel === 'function' && Boolean(window.qt) &&
        Boolean(window.qt.webChannelTransport));
}

let connection = null;

// One web channel per page; the native object and its signals are wired once.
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

function wire(native) {
    const pending = new Map();
    const channels = new Map();
    const dropHandlers = [];
    let nextCallId = 1;

    native.settled.connect((callId, ok, value) => {
        const call = pending.get(callId);
        if (!call) return;
        pending.delete(callId);
        if (ok)
            call.resolve(value);
        else
            call.reject(String(value));
    });

    native.channelMessage.connect((channelId, message) => {
        const channel = channels.get(channelId);
        if (!channel) return;
        let parsed;
        try {
            parsed = JSON.parse(message);
        } catch {
            return;  // a garbled progress line must not stop the preparation
        }
        channel.deliver(parsed);
    });

    native.dragDrop.connect((kind, paths) => {
        const event = {type: kind, paths: Array.isArray(paths) ? paths : []};
        for (const handler of dropHandlers)
            handler(event);
    });

    return {
        invoke(command, args) {
            const callId = nextCallId++;
            return new Promise((resolve, reject) => {
                pending.set(callId, {resolve, reject});
                native.invoke(callId, command, JSON.parse(JSON.stringify(args ?? {})));
            });
        },
        register(channel) { channels.set(channel.id, channel); },
        unregister(channel) { channels.delete(channel.id); },
        onDragDrop(handler) { dropHandlers.push(handler); },
    };
}

let nextChannelId = 1;

// Ordered messages from the native side for one call; passed as a command argument.
export class Channel {
    #handler = null;
    #queue = [];

    constructor() { this.id = nextChannelId++; }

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

    toJSON() { return {__channel: this.id}; }
}

export async function invoke(command, args = {}) {
    const c = await connect();
    // A call's channels are open from just before the call until its answer.
    const own = Object.values(args).filter((value) => value instanceof Channel);
    for (const channel of own)
        c.register(channel);
    try {
        return await c.invoke(command, args);
    } finally {
        for (const channel of own)
            c.unregister(channel);
    }
}

export function openFolderPicker({title}) {
    return invoke('dialog.open', {title, directory: true, multiple: false});
}

export async function onDragDrop(handler) {
    const c = await connect();
    c.onDragDrop(handler);
}
