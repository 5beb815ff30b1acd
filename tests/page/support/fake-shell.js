// Stands in for the desktop app: Qt's web channel globals and a "zorvShell" object with the same
// members as src/app/page_link/page_bridge.h. Like the real channel, a method call returns a
// promise of the native side's answer. Tests drive it through window.__fakeShell; a test may set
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

    // Through a real channel arguments and answers arrive as JSON; keep exactly that.
    const asJson = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

    const platform = () => window.__fakeShellPlatform ??
        {onMac: true, preparedFolder: '~/Library/Application Support/com.zorvr.helper/prepared'};
    // Selections opened with the app wait here, as they do natively, until prepareOpened.
    const opened = [];
    const call = (record) => new Promise((resolve) => {
        fake.calls.push({...record, answer: (value) => resolve(asJson(value))});
    });
    const zorvShell = {
        get onMac() { return platform().onMac; },
        get preparedFolder() { return platform().preparedFolder; },
        preparationProgress: signal(),
        dragDrop: signal(),
        selectionsWaiting: signal(),
        notice: signal(),
        transferStatus: signal(),
        prepareSelection(paths) { return call({method: 'prepareSelection', paths: asJson(paths)}); },
        prepareOpened() {
            fake.openedCalls += 1;
            if (opened.length === 0) return Promise.resolve({});
            const paths = opened.shift();
            zorvShell.selectionsWaiting.emit(opened.length);
            return call({method: 'prepareOpened', paths});
        },
        chooseFolder(title) { return call({method: 'chooseFolder', title: asJson(title)}); },
        pageReady() { fake.readyCalls += 1; },
    };

    const callAt = (index) => {
        const found = index === undefined ? fake.calls.at(-1) : fake.calls[index];
        if (!found) throw new Error(`no call ${index ?? 'yet'}`);
        return found;
    };

    const fake = {
        calls: [],
        connections: 0,
        readyCalls: 0,
        openedCalls: 0,  // prepareOpened, also those that found nothing waiting
        get dropSubscribers() { return zorvShell.dragDrop.connections; },
        // Answers the latest (or given) call: a preparation with its TransferInfo, the picker
        // with a path or null.
        resolve(value, index) {
            const found = callAt(index);
            if (found.method === 'chooseFolder') found.answer(value ? {path: value} : {});
            else found.answer(value ?? {});
        },
        reject(message, index) { callAt(index).answer({error: message}); },
        // Answers the latest (or given) call as the channel does for a call its page no longer
        // waits for.
        drop(index) { callAt(index).answer(null); },
        // One progress report of the preparation under way.
        progress({completed, total, filename}) {
            zorvShell.preparationProgress.emit(completed, total, filename);
        },
        drag(kind, paths = []) { zorvShell.dragDrop.emit(kind, paths); },
        // Paths opened with the app: they wait natively, the page hears how many wait.
        open(paths) {
            if (paths.length === 0) return;
            opened.push(paths);
            zorvShell.selectionsWaiting.emit(opened.length);
        },
        notice(message) { zorvShell.notice.emit(message); },
        // Where the hand-over of the code on screen stands.
        transfer({stage, received = 0, total = 0, address = '192.168.1.23', port = 53124}) {
            zorvShell.transferStatus.emit(stage, received, total, address, port);
        },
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
