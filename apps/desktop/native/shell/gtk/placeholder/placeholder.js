// Shown until the real page is built: proves the bridge works by asking for one folder view and by
// showing this window's start record.
(function () {
  'use strict';
  const label = window.__QUENRIFT_WINDOW__ || '(no label)';
  const ipc = window.__QUENRIFT_IPC__;
  const record = window.__QUENRIFT_SETUP__ || window.__QUENRIFT_COMPOSE__ || null;
  document.getElementById('window').textContent =
    'Window "' + label + '"' + (record ? ': ' + JSON.stringify(record) : '');
  const out = document.getElementById('result');
  if (!ipc) {
    out.textContent = 'No bridge.';
    return;
  }
  ipc.listen('quenrift://setup-account', (payload) => {
    document.getElementById('window').textContent = 'Window "' + label + '": ' + JSON.stringify(payload);
  });
  ipc
    .invoke('list_messages', { accountId: '' })
    .then((value) => {
      out.textContent = 'list_messages answered: ' + JSON.stringify(value);
      console.log('placeholder ' + label + ' answered ' + JSON.stringify(value));
    })
    .catch((error) => {
      out.textContent = 'list_messages failed: ' + String(error);
      console.log('placeholder ' + label + ' failed ' + String(error));
    });
})();
