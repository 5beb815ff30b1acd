// Stands in for the desktop app: Qt's web channel globals and a "zorvShell" object with the same
// members as src/app/page_bridge.h. Tests drive it through window.__fakeShell; a test may set
// window.__fakeShellPlatform = {onMac, preparedFolder} in an init script of its own.
(() => {
    function signal() {
        const handlers = [];
        return {
            connect: (fn) => handlers.push(fn),
            emit: (...args) => handlers.forEach((fn) => fn(...args)),
            get connections() { return handlers.length; },
        };
    }

    // Through a real channel arguments arrive as JSON; keep exactly that.
    const asJson = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

    const platform = () => window.__fakeShellPlatform ??
        {onMac: true, preparedFolder: '~/Library/Application Support/com.zorvr.helper/prepared'};
    const zorvShell = {
        get onMac() { return platform().onMac; },
        get preparedFolder() { return platform().preparedFolder; },
        preparationProgress: signal(),
        preparationSucceeded: signal(),
        preparationFailed: signal(),
        folderChosen: signal(),
        dragDrop: signal(),
        pathsOpened: signal(),
        notice: signal(),
        prepareSelection(callId, paths) {
            fake.calls.push({callId, method: 'prepareSelection', paths: asJson(paths)});
        },
        chooseFolder(callId, title) {
            fake.calls.push({callId, method: 'chooseFolder', title: asJson(title)});
        },
        pageReady() { fake.readyCalls += 1; },
    };

    const call = (index) => {
        const found = index === undefined ? fake.calls.at(-1) : fake.calls[index];
        if (!found) throw new Error(`no call ${index ?? 'yet'}`);
        return found;
    };

    const fake = {
        calls: [],
        connections: 0,
        readyCalls: 0,
        get dropSubscribers() { return zorvShell.dragDrop.connections; },
        // Answers the latest (or given) call: a preparation with its TransferInfo, the picker
        // with a path or null.
        resolve(value, index) {
            const {callId, method} = call(index);
            if (method === 'chooseFolder')
                zorvShell.folderChosen.emit(callId, value ?? '');
            else
                zorvShell.preparationSucceeded.emit(callId, value.qrSvg, value.expiresInSeconds);
        },
        reject(message, index) { zorvShell.preparationFailed.emit(call(index).callId, message); },
        // Sends one progress report of the latest (or given) call.
        progress({completed, total, filename}, index) {
            zorvShell.preparationProgress.emit(call(index).callId, completed, total, filename);
        },
        drag(kind, paths = []) { zorvShell.dragDrop.emit(kind, paths); },
        open(paths) { zorvShell.pathsOpened.emit(paths); },
        notice(message) { zorvShell.notice.emit(message); },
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
