// Stands in for the desktop app: Qt's web channel globals and a "zorvShell" object with the
// same methods and signals. Tests drive it through window.__fakeShell.
(() => {
    function signal() {
        const handlers = [];
        return {
            connect: (fn) => handlers.push(fn),
            emit: (...args) => handlers.forEach((fn) => fn(...args)),
            get connections() { return handlers.length; },
        };
    }

    const zorvShell = {
        settled: signal(),
        channelMessage: signal(),
        dragDrop: signal(),
        invoke(callId, command, args) {
            // Through a real channel arguments arrive as JSON; keep exactly that.
            fake.calls.push({callId, command, args: JSON.parse(JSON.stringify(args))});
        },
    };

    const call = (index) => {
        const found = index === undefined ? fake.calls.at(-1) : fake.calls[index];
        if (!found) throw new Error(`no call ${index ?? 'yet'}`);
        return found;
    };

    const fake = {
        calls: [],
        connections: 0,
        get dropSubscribers() { return zorvShell.dragDrop.connections; },
        resolve(value, index) { zorvShell.settled.emit(call(index).callId, true, value); },
        reject(message, index) { zorvShell.settled.emit(call(index).callId, false, message); },
        // Sends one progress message on the channel passed to the latest (or given) call.
        progress(message, index) {
            const channel = call(index).args.onProgress.__channel;
            zorvShell.channelMessage.emit(channel, JSON.stringify(message));
        },
        drag(kind, paths = []) { zorvShell.dragDrop.emit(kind, paths); },
        // Any signal with any arguments, as a misbehaving native side might send it.
        emit(name, ...args) { zorvShell[name].emit(...args); },
    };

    window.__fakeShell = fake;
    window.qt = {webChannelTransport: {}};
    window.QWebChannel = function QWebChannel(transport, ready) {
        fake.connections += 1;
        // The real channel answers after a round trip to the native side.
        setTimeout(() => ready({objects: {zorvShell}}), 0);
    };
})();
