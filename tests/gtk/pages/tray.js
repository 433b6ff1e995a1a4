// The tray test client's page: sets the unread badge once the page API is there.
window.__OVSHELL__.core.invoke('set_unread', { count: 3 });
