// The tray test client's page: sets the unread badge and sends one desktop
// notification once the page API is there.
window.__OVSHELL__.core.invoke('set_unread', { count: 3 });
window.__OVSHELL__.notification
  .sendNotification({ title: 'Orvella test', body: 'a notification from the page' })
  .catch(function () {});
