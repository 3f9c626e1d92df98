// Stands in for the built page: asks the native side for one folder view and shows the answer as text.
'use strict';

function show(text) {
  document.getElementById('result').textContent = text;
}

const ipc = window.__QUENRIFT_IPC__;
if (!ipc) {
  show('No bridge to the native side.');
} else {
  ipc.invoke('list_messages', { accountId: '', folder: 'inbox' }).then(
    (view) => show(JSON.stringify(view, null, 2)),
    (error) => show('Error: ' + error),
  );
}
