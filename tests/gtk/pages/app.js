// Runs first on the test pages: marks that a script of the shell's own origin
// ran and keeps the events the page's listeners receive.
window.externalRan = true;
window.got = [];
