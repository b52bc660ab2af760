// Run by the window as the body of an async function once WebKit reports a document loaded: it settles once
// the document's own load event has fired. WebKit may report the load finished while the page is still
// "interactive", its deferred and module scripts not yet run (and the App they define not yet there);
// calls into the page wait for this instead.
if (document.readyState !== 'complete')
    await new Promise((done) => window.addEventListener('load', done, {once: true}));
