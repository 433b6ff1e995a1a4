// Orvella Desktop page bridge. The shell installs this text (after filling in
// its five start-up values) as the initialization script of the main web view,
// so it runs at the start of every document there, before the document's own
// scripts. Everything lives inside this one strict-mode function; the page
// sees only the window globals and replaced built-ins installed below.
//
// The sections follow in file-name order (see bridge/README.md). A section may
// rely on what earlier sections declared. Nothing here may throw into the
// page: failures end in a rejected promise, a console warning starting with
// "[ov]", or the browser's own behaviour.
(function () {
  'use strict';
  try {
