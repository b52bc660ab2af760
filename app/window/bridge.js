// Injected into the page at document start, before any of the page's own scripts.
//
// window.velmora: the host's operations that the page may call, and nothing else. Each call crosses as
// JSON text (JSON.stringify keeps lone surrogates as \udcXX escapes, which stand for the raw bytes of
// file names that are not UTF-8) and its result comes back as JSON text, so those survive both ways.
//
// The window calls this function with the names of the host's operations (its one table of them).
((operations) => {
    'use strict';
    const channel = window.webkit.messageHandlers.velmora;
    const post = channel.postMessage.bind(channel);

    // The host rejects with the failure's message written as a JSON string literal.
    function failure(reason) {
        let text = reason && typeof reason === 'object' && 'message' in reason ? reason.message : String(reason);
        try {
            const parsed = JSON.parse(text);
            if (typeof parsed === 'string') text = parsed;
        } catch (_) {
            // a rejection from WebKit itself: its message as it is
        }
        return new Error(text);
    }

    // Always a promise: arguments that JSON cannot carry (a BigInt, a cycle) reject it too.
    function call(op, args) {
        return Promise.resolve().then(() => post(JSON.stringify({op, args}))).then(
            (text) => JSON.parse(text),
            (reason) => { throw failure(reason); });
    }

    const velmora = Object.freeze(Object.fromEntries(operations.map((op) => [op, (...args) => call(op, args)])));
    Object.defineProperty(window, 'velmora', {value: velmora, enumerable: true});

    // Accept drops anywhere: without this WebKit would open a dropped file in place of the page. The
    // paths themselves come from the window's native drag data. Propagation goes on, so the page's own
    // listeners see all three events.
    const accept = (event) => event.preventDefault();
    for (const type of ['dragenter', 'dragover', 'drop']) document.addEventListener(type, accept, true);

    window.dispatchEvent(new Event('velmora-ready'));
})
