// The bridge between the page and the native side, injected by the shell before the page's own scripts.
// It defines window.__QUENRIFT_IPC__ = {invoke, facility, listen, emit} over one of two transports:
//   - the desktop program's web view (window.webkit.messageHandlers.quenrift), or
//   - the loopback test harness (window.__QUENRIFT_HARNESS__ = {token, window}), over HTTP and
//     server-sent events.
// With neither, it defines nothing and the page's bridge module reports that no bridge is present.
//
// facility(name, args?) asks the desktop for one of its facilities by name ("notification.send",
// "window.setBadgeCount", "opener.openUrl", "window.drawn", "window.close", "app.getVersion", "process.relaunch",
// "updater.check", "updater.downloadAndInstall", and the window size, position and monitor queries,
// which answer null where the desktop cannot tell). Like invoke, it resolves with the JSON answer and
// rejects with the error string itself. Desktop program: postMessage({kind: "facility", name, args}) on
// the "quenrift" handler with reply. Harness: POST /__quenrift/facility/<name> with invoke's headers.
// Payloads only ever travel as JSON data; nothing received is evaluated as script.
(function () {
  'use strict';

  if (window.__QUENRIFT_IPC__) return; // injected twice (a start script and a served file): keep the first

  // event name -> Set of handlers. Shared by both transports: native events arrive through `deliver`.
  const handlers = new Map();

  function deliver(event, payload) {
    const set = handlers.get(event);
    if (!set) return;
    for (const handler of Array.from(set)) {
      try {
        handler(payload);
      } catch (error) {
        // One failing handler must not keep the event from the others.
        console.error(error);
      }
    }
  }

  function listen(event, handler) {
    let set = handlers.get(event);
    if (!set) {
      set = new Set();
      handlers.set(event, set);
    }
    // A wrapper per subscription, so that the same function listening twice is two subscriptions.
    const subscription = (payload) => handler(payload);
    set.add(subscription);
    return () => {
      set.delete(subscription);
    };
  }

  function gtkTransport(port) {
    // A rejected reply arrives as an Error whose message is the command's error text; the page
    // expects the text itself.
    const post = (message) =>
      port.postMessage(message).catch((error) => {
        throw error && typeof error.message === 'string' ? error.message : String(error);
      });
    return {
      invoke: (command, args) => post({ kind: 'invoke', command, args: args ?? {} }),
      facility: (name, args) => post({ kind: 'facility', name, args: args ?? {} }),
      emit: (event, payload) => post({ kind: 'emit', event, payload: payload ?? null }).then(() => undefined),
      // The shell passes the payload as JSON text in a call argument, never as script source.
      deliver: (event, payloadText) => deliver(event, JSON.parse(payloadText)),
    };
  }

  function harnessTransport(harness) {
    const headers = {
      'X-Quenrift-Token': harness.token,
      'X-Quenrift-Window': harness.window,
      'Content-Type': 'application/json',
    };

    async function post(path, body) {
      const response = await fetch(path, { method: 'POST', headers, body: JSON.stringify(body) });
      const text = await response.text();
      let value;
      try {
        value = JSON.parse(text);
      } catch {
        value = text;
      }
      if (response.ok) return value;
      throw typeof value === 'string' ? value : text;
    }

    const query =
      '?window=' + encodeURIComponent(harness.window) + '&token=' + encodeURIComponent(harness.token);
    const source = new EventSource('/__quenrift/events' + query);
    source.onmessage = (message) => {
      let record;
      try {
        record = JSON.parse(message.data);
      } catch {
        return;
      }
      if (record && typeof record.event === 'string') deliver(record.event, record.payload);
    };

    return {
      invoke: (command, args) => post('/__quenrift/invoke/' + encodeURIComponent(command), args ?? {}),
      facility: (name, args) => post('/__quenrift/facility/' + encodeURIComponent(name), args ?? {}),
      emit: (event, payload) =>
        post('/__quenrift/emit', { event, payload: payload ?? null }).then(() => undefined),
    };
  }

  let transport;
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quenrift;
  if (port) transport = gtkTransport(port);
  else if (window.__QUENRIFT_HARNESS__) transport = harnessTransport(window.__QUENRIFT_HARNESS__);
  else return;

  const ipc = {
    invoke: (command, args) => transport.invoke(command, args),
    facility: (name, args) => transport.facility(name, args),
    listen,
    emit: (event, payload) => transport.emit(event, payload),
  };
  // Only the desktop shell calls in (webkit_web_view_call_async_javascript_function).
  if (transport.deliver) ipc.__deliver = transport.deliver;
  window.__QUENRIFT_IPC__ = Object.freeze(ipc);
})();
