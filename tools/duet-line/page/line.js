// Keeps the page up to date: the server sends new figures the moment a record reaches the
// database, so the page never asks again and again. Without scripts the page refreshes
// itself instead.
'use strict';

(() => {
  const figures = document.getElementById('figures');
  const connection = document.getElementById('connection');
  if (!figures || !connection) return;
  if (!('EventSource' in window)) {
    window.setTimeout(() => window.location.reload(), 15000);
    return;
  }

  let lostSince = null;
  const source = new EventSource('/events');

  source.addEventListener('line', (event) => {
    const update = JSON.parse(event.data);
    lostSince = null;
    connection.hidden = true;
    // The server escaped every text in it; scripts in it would not run, and the page's
    // policy forbids inline handlers anyway.
    figures.innerHTML = update.html;
    figures.dataset.version = String(update.version);
    document.title = update.title;
  });

  source.addEventListener('error', () => {
    if (lostSince === null) lostSince = new Date();
    connection.textContent = 'No connection to the page\u2019s server since ' +
        lostSince.toLocaleTimeString() + ': the figures below may be stale. Trying again\u2026';
    connection.hidden = false;
    document.title = 'Stale \u2014 the line at a glance';
  });
})();
