// The remote front panel: screens, keys, mouse, log and status, all through
// panelcgi, one request at a time.
import { KEYS, LCDS, READY, STATUS, keyQuery, logQuery, mouseQuery, screenQuery } from './cgi.js';
import { checkBmp } from './bmp.js';
import { RequestQueue } from './queue.js';
import { logText, statusRows } from './status.js';

const CGI = new URL(document.body.dataset.cgi || '/cgi-bin/panelcgi', location.href);
const READY_INTERVAL_MS = 1000;
// How long a request may take: READY and mouse updates (the CGI gives up
// after 5 s) and everything else (30 s, 60 s for the large screen); and
// when one still open shows as not answering.
const SHORT = { limit: 8000, slow: 2500 };
const LONG = { limit: 70000, slow: 10000 };

// Keyboard: arrows and Enter for the navigation keys, the digit row for
// the soft keys M1-M8 and the row below it for U1-U8.
export const SHORTCUTS = {
  ArrowUp: 'UP', ArrowDown: 'DN', ArrowLeft: 'LF', ArrowRight: 'RT', Enter: 'OK',
  Digit1: 'M1', Digit2: 'M2', Digit3: 'M3', Digit4: 'M4', Digit5: 'M5', Digit6: 'M6', Digit7: 'M7', Digit8: 'M8',
  KeyQ: 'U1', KeyW: 'U2', KeyE: 'U3', KeyR: 'U4', KeyT: 'U5', KeyY: 'U6', KeyU: 'U7', KeyI: 'U8',
};

const queue = new RequestQueue();
const connection = document.getElementById('connection');
let pending = 0;
let slowTimer = 0;

function showConnection(state, text) {
  connection.dataset.state = state;
  connection.textContent = text;
}

// One GET of the CGI; any answer but 200 is a failure.
async function ask(query, { limit, slow }) {
  const abort = new AbortController();
  const limitTimer = setTimeout(() => abort.abort(), limit);
  pending += 1;
  clearTimeout(slowTimer);
  slowTimer = setTimeout(() => showConnection('not-answering', 'not answering'), slow);
  try {
    const reply = await fetch(`${CGI.href}?${query}`, { cache: 'no-store', signal: abort.signal });
    if (!reply.ok) throw new Error(`${reply.status} ${(await reply.text()).trim() || reply.statusText}`);
    if (query !== READY) showConnection('answering', 'answering');
    return reply;
  } catch (e) {
    showConnection('not-answering', 'not answering');
    throw e.name === 'AbortError' ? new Error('no answer in time') : e;
  } finally {
    clearTimeout(limitTimer);
    pending -= 1;
    if (pending === 0) clearTimeout(slowTimer);
  }
}

// ---- screens ----

const screens = {};
for (const figure of document.querySelectorAll('figure.screen')) {
  const lcd = Number(figure.dataset.lcd);
  screens[lcd] = { lcd, img: figure.querySelector('img'), error: figure.querySelector('.error'), url: '' };
}

function screenError(lcd, message) {
  const s = screens[lcd];
  s.error.textContent = message ? `not updated: ${message}` : '';
  s.error.hidden = !message;
}

// Shows a BMP reply once it is whole and decoded; until then, and when it
// fails, the last good screen stays.
async function show(lcd, reply) {
  const s = screens[lcd];
  try {
    const blob = await reply.blob();
    checkBmp(new Uint8Array(await blob.arrayBuffer()), LCDS[lcd]);
    const url = URL.createObjectURL(blob);
    const img = new Image();
    img.src = url;
    await img.decode();
    s.img.src = url;
    if (s.url) URL.revokeObjectURL(s.url);
    s.url = url;
    s.img.dataset.loaded = String((Number(s.img.dataset.loaded) || 0) + 1);
    screenError(lcd, '');
  } catch (e) {
    screenError(lcd, e.message);
  }
}

function refresh(lcd) {
  return queue
    .add(async () => show(lcd, await ask(screenQuery(lcd), LONG)), `screen${lcd}`)
    .catch((e) => screenError(lcd, e.message));
}

function refreshAll() {
  for (const lcd of Object.keys(screens)) refresh(Number(lcd));
}

// ---- keys ----

// The reply to a key is a small screen: the first LCD's.
function press(name) {
  return queue
    .add(async () => show(1, await ask(keyQuery(name), LONG)))
    .catch((e) => screenError(1, e.message));
}

for (const button of document.querySelectorAll('button[data-key]')) {
  button.addEventListener('click', () => press(button.dataset.key));
}

document.addEventListener('keydown', (event) => {
  if (event.target.closest('input, textarea, select') || event.altKey || event.ctrlKey || event.metaKey) return;
  const name = SHORTCUTS[event.code];
  if (!name || !KEYS.includes(name)) return;
  event.preventDefault();
  const button = document.querySelector(`button[data-key="${name}"]`);
  button?.classList.add('pressed');
  setTimeout(() => button?.classList.remove('pressed'), 150);
  press(name);
});

// ---- mouse ----

// A point of the displayed image in the screen's own pixels, whatever the
// size it is shown at (the picture lies inside the image's border).
function screenPoint(img, lcd, event) {
  const box = img.getBoundingClientRect();
  return {
    x: ((event.clientX - box.left - img.clientLeft) * LCDS[lcd].width) / img.clientWidth,
    y: ((event.clientY - box.top - img.clientTop) * LCDS[lcd].height) / img.clientHeight,
  };
}

for (const s of Object.values(screens)) {
  let dragging = false;
  s.img.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    dragging = true;
    s.img.setPointerCapture(event.pointerId);
    const { x, y } = screenPoint(s.img, s.lcd, event);
    // A mouse-down is answered with the large screen: LCD 3's.
    queue
      .add(async () => show(3, await ask(mouseQuery('down', s.lcd, x, y), LONG)))
      .catch((e) => screenError(s.lcd, e.message));
    if (s.lcd !== 3) refresh(s.lcd);
  });
  s.img.addEventListener('pointermove', (event) => {
    if (!dragging) return;
    const { x, y } = screenPoint(s.img, s.lcd, event);
    queue.add(() => ask(mouseQuery('update', s.lcd, x, y), SHORT), `update${s.lcd}`).catch(() => {});
    refresh(s.lcd);
  });
  const end = () => {
    dragging = false;
  };
  s.img.addEventListener('pointerup', end);
  s.img.addEventListener('pointercancel', end);
}

// ---- READY ----

// About once a second while nothing else is asked: 'G' refreshes the
// screens, 'S' means the application answers but is busy.
async function poll() {
  if (queue.idle) {
    try {
      const answer = (await queue.add(async () => (await ask(READY, SHORT)).text())).trim();
      if (answer === 'G') {
        showConnection('answering', 'answering');
        refreshAll();
      } else {
        showConnection('busy', 'answering, busy');
      }
    } catch {
      // ask() has shown it.
    }
  }
  setTimeout(poll, READY_INTERVAL_MS);
}

// ---- log and status ----

const logForm = document.getElementById('log-form');
const logOut = document.getElementById('log-text');
const logError = document.getElementById('log-error');
logForm.addEventListener('submit', (event) => {
  event.preventDefault();
  const f = new FormData(logForm);
  let query;
  try {
    query = logQuery({ n: f.get('n'), s: f.get('s'), p: f.get('p'), file: f.get('file') });
  } catch (e) {
    logError.textContent = e.message;
    return;
  }
  logError.textContent = '';
  queue
    .add(async () => (await ask(query, LONG)).text())
    .then((html) => {
      if (html !== undefined) logOut.textContent = logText(html);
    })
    .catch((e) => {
      logError.textContent = e.message;
    });
});

const statusBody = document.querySelector('#status-table tbody');
const statusError = document.getElementById('status-error');
function readStatus() {
  queue
    .add(async () => (await ask(STATUS, LONG)).text(), 'status')
    .then((xml) => {
      if (xml === undefined) return;
      const rows = statusRows(xml);
      statusBody.replaceChildren(
        ...rows.map(({ name, value }) => {
          const tr = document.createElement('tr');
          const th = document.createElement('th');
          const td = document.createElement('td');
          th.textContent = name;
          td.textContent = value;
          tr.append(th, td);
          return tr;
        }),
      );
      statusError.textContent = '';
    })
    .catch((e) => {
      statusError.textContent = e.message;
    });
}
document.getElementById('status-refresh').addEventListener('click', readStatus);

refreshAll();
readStatus();
poll();
