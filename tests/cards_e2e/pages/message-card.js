window.cardPage('ov://desktop-message-notification', 'desktop_message_notification_ready', (p) => {
  document.getElementById('sender').textContent = p.sender === null ? '' : p.sender;
  document.getElementById('body').textContent = p.body;
});
