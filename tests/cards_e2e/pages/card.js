// The card contract, as a test card page keeps it: listen to the card's
// event first, announce the page with the ready command when the test says
// so (`announce()`), keep every payload received in `received`.
window.received = [];
window.listening = false;
window.cardPage = function (event, readyCommand, show) {
  const shell = window.__OVSHELL__;
  shell.event
    .listen(event, (e) => {
      window.received.push(e.payload);
      show(e.payload);
    })
    .then(() => {
      window.listening = true;
    });
  window.announce = () => shell.core.invoke(readyCommand);
  window.invoke = (command, args) => shell.core.invoke(command, args);
};
