window.cardPage('ov://desktop-call-notification', 'desktop_call_notification_ready', (p) => {
  document.getElementById('name').textContent = p.name;
});
