// The remote front panel: screens, keys, mouse, log and status, all through
// panelcgi, one request at a time.
import { KEYS, LCDS, READY, STATUS, keyQuery, logQuery, mouseQuery, screenQuery } from './cgi.js';
import { checkBmp } from './bmp.js';
import { RequestQueue } from './queue.js';
import { dueViews, readyInterval } from './refresh.js';
import { logText, statusRows } from './status.js';

const CGI = new URL(document.body.dataset.cgi || '/cgi-bin/panelcgi', location.href);
// How long a request may take: READY and mouse updates (the CGI gives up
// after 5 s) and everything else (30 s, 60 s for the large screen); and
// when one still open shows as not answering.
const SHORT = { limit: 8000, slow: 2500 };
const LONG = { limit: 70000, slow: 10000 };
// Key presses and clicks that may wait behind the one under way; more are
// refused rather than carried out long after the user pressed them.
const MAX_WAITING_ACTIONS = 5;
// A touch on a screen is the instrument's touch only once held this long
// without moving (a tap is a click): a touch that moves first scrolls.
const HOLD_MS = 500;
const SLOP_PX = 10;

// Keyboard: arrows and Enter for the navigation keys, the digit row for
// the soft keys M1-M8 and the row below it for U1-U8.
export const SHORTCUTS = {
  ArrowUp: 'UP', ArrowDown: 'DN', ArrowLeft: 'LF', ArrowRight: 'RT', Enter: 'OK',
  Digit1: 'M1', Digit2: 'M2', Digit3: 'M3', Digit4: 'M4', Digit5: 'M5', Digit6: 'M6', Digit7: 'M7', Digit8: 'M8',
  KeyQ: 'U1', KeyW: 'U2', KeyE: 'U3', KeyR: 'U4', KeyT: 'U5', KeyY: 'U6', KeyU: 'U7', KeyI: 'U8',
};
// Where focus takes the keyboard for itself: shortcuts stay off.
const OWN_KEYS = 'input, textarea, select, button, a[href], [contenteditable]';

// A request that failed: status is the HTTP status, 0 when there was none
// (no connection, or no answer within the page's own limit).
class CgiError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }

  // The application gave no usable answer, or none in time (503 is the
  // web server's own refusal).
  get appSilent() {
    return this.status === 0 || (this.status >= 500 && this.status !== 503);
  }
}

// A job taken off the queue before it was sent.  quiet: nothing to tell.
class NotSent extends Error {
  constructor(message, quiet = false) {
    super(message);
    this.quiet = quiet;
  }
}

const queue = new RequestQueue();
const connection = document.getElementById('connection');
const actionsOff = document.getElementById('actions-off');
const actionResult = document.getElementById('action-result');
let appState = 'connecting';
let pending = 0;
let slowTimer = 0;

function showConnection(state, text) {
  appState = state;
  connection.dataset.state = state;
  connection.textContent = text;
  document.body.dataset.app = state;
  actionsOff.hidden = state !== 'not-answering';
  // Nothing waiting goes out to an application that does not answer: the
  // keys would arrive late, after the page said they failed.
  if (state === 'not-answering')
    queue.drop((o) => o.kind !== 'ready', new NotSent('the application is not answering'));
}

const answering = () => appState !== 'not-answering';

// One GET of the CGI, its body read as 'blob' or 'text' (null for 204);
// any answer but 200 and 204 is a failure.  The application counts as
// answering once the reply has begun (the CGI sends the header with the
// first byte of the application's answer): a large screen on a slow link
// takes long without the application being silent.
async function ask(query, { limit, slow }, as) {
  const abort = new AbortController();
  const limitTimer = setTimeout(() => abort.abort(), limit);
  let waiting = true;
  const begun = () => {
    if (!waiting) return;
    waiting = false;
    pending -= 1;
    if (pending === 0) clearTimeout(slowTimer);
  };
  pending += 1;
  clearTimeout(slowTimer);
  slowTimer = setTimeout(() => showConnection('not-answering', 'not answering'), slow);
  try {
    let reply, body;
    try {
      reply = await fetch(`${CGI.href}?${query}`, { cache: 'no-store', signal: abort.signal });
      begun();
      body = reply.status === 204 ? null : await (as === 'blob' && reply.ok ? reply.blob() : reply.text());
    } catch (e) {
      throw new CgiError(0, e.name === 'AbortError' ? 'no answer in time' : 'the web server cannot be reached');
    }
    if (!reply.ok) throw new CgiError(reply.status, `${reply.status} ${body.trim() || reply.statusText}`);
    if (query !== READY) showConnection('answering', 'answering');
    return body;
  } catch (e) {
    if (e.appSilent) showConnection('not-answering', 'not answering');
    throw e;
  } finally {
    clearTimeout(limitTimer);
    begun();
  }
}

// ---- screens ----

const screens = {};
for (const figure of document.querySelectorAll('figure.screen')) {
  const lcd = Number(figure.dataset.lcd);
  screens[lcd] = { lcd, figure, img: figure.querySelector('img'), error: figure.querySelector('.error'), url: '' };
}

function screenError(lcd, e) {
  if (e?.quiet) return;
  const s = screens[lcd];
  s.error.textContent = e ? `not updated: ${e.message}` : '';
  s.error.hidden = !e;
}

// Shows a BMP reply once it is whole and decoded; until then, and when it
// fails, the last good screen stays.
async function show(lcd, blob) {
  const s = screens[lcd];
  try {
    checkBmp(new Uint8Array(await blob.arrayBuffer()), LCDS[lcd]);
    const url = URL.createObjectURL(blob);
    const img = new Image();
    img.src = url;
    await img.decode();
    s.img.src = url;
    if (s.url) URL.revokeObjectURL(s.url);
    s.url = url;
    s.img.dataset.loaded = String((Number(s.img.dataset.loaded) || 0) + 1);
    screenError(lcd, null);
  } catch (e) {
    screenError(lcd, e);
  }
}

// When each view (lcd1, lcd2, lcd3, status) was last asked for, and the
// time of the user's last action on the instrument.
const last = {};
let lastAction;
const hidden = () => document.visibilityState === 'hidden';

function refreshScreen(lcd) {
  last[`lcd${lcd}`] = Date.now();
  return queue
    .add(async () => {
      const bmp = await ask(screenQuery(lcd), LONG, 'blob');
      if (bmp) await show(lcd, bmp);
    }, { merge: `lcd${lcd}`, kind: 'view' })
    .catch((e) => screenError(lcd, e));
}

function refreshDue() {
  for (const view of dueViews(Date.now(), { hidden: hidden(), lastAction, last })) {
    if (view === 'status') readStatus();
    else refreshScreen(Number(view.slice(3)));
  }
}

// ---- keys and clicks: the user's actions on the instrument ----

function tell(text) {
  actionResult.textContent = text;
}

// What became of an action that failed.
function outcome(what, e) {
  if (e instanceof NotSent) return `${what} not sent: ${e.message}`;
  if (e.status === 504) return `${what} may still arrive: the application did not answer in time`;
  if (e.status === 0) return `${what} may still arrive: ${e.message}`;
  if (e.appSilent) return `${what}: the application gave no usable answer (${e.message})`;
  return `${what} not sent: ${e.message}`;
}

// Sends an action unless the application is not answering or too many
// wait already; then the screens are followed closely for a while.  view:
// the screen that the action's reply brings.
function act(what, view, run) {
  if (!answering()) {
    tell(`${what} not sent: the application is not answering`);
    return;
  }
  if (queue.waiting((o) => o.kind === 'action') >= MAX_WAITING_ACTIONS) {
    tell(`${what} not sent: ${MAX_WAITING_ACTIONS} earlier ones are still waiting`);
    return;
  }
  lastAction = Date.now();
  last[view] = lastAction;
  tell('');
  queue.add(run, { urgent: true, kind: 'action' }).catch((e) => tell(outcome(what, e)));
  refreshDue();
}

// The reply to a key is a small screen: the first LCD's.
function press(name) {
  act(name, 'lcd1', async () => {
    const bmp = await ask(keyQuery(name), LONG, 'blob');
    if (bmp) await show(1, bmp);
    else refreshScreen(1);
  });
}

for (const button of document.querySelectorAll('button[data-key]')) {
  button.addEventListener('click', () => press(button.dataset.key));
  // A click leaves the focus where it was, so that Space and Enter do not
  // press the key again and the shortcuts keep working.
  button.addEventListener('mousedown', (event) => event.preventDefault());
}

document.addEventListener('keydown', (event) => {
  if (event.altKey || event.ctrlKey || event.metaKey) return;
  if (event.target instanceof Element && event.target.closest(OWN_KEYS)) return;
  const name = SHORTCUTS[event.code];
  if (!name || !KEYS.includes(name)) return;
  event.preventDefault();
  // A held key repeats only as fast as the application takes them.
  if (event.repeat && queue.waiting((o) => o.kind === 'action') > 0) return;
  const button = document.querySelector(`button[data-key="${name}"]`);
  button?.classList.add('pressed');
  setTimeout(() => button?.classList.remove('pressed'), 150);
  press(name);
});

// ---- mouse and touch ----

// A point of the displayed image in the screen's own pixels, whatever the
// size it is shown at (the picture lies inside the image's border).
function screenPoint(img, lcd, event) {
  const box = img.getBoundingClientRect();
  return {
    x: ((event.clientX - box.left - img.clientLeft) * LCDS[lcd].width) / img.clientWidth,
    y: ((event.clientY - box.top - img.clientTop) * LCDS[lcd].height) / img.clientHeight,
  };
}

// A mouse-down is answered with the large screen: LCD 3's.
function mouseDown(s, { x, y }) {
  act(`Click on LCD ${s.lcd}`, 'lcd3', async () => {
    const bmp = await ask(mouseQuery('down', s.lcd, x, y), LONG, 'blob');
    if (bmp) await show(3, bmp);
  });
}

// Drag updates go out as fast as they are answered, the latest point
// only, each followed by the dragged screen.
function mouseUpdate(s, { x, y }) {
  if (!answering()) return;
  lastAction = Date.now();
  queue
    .add(() => ask(mouseQuery('update', s.lcd, x, y), SHORT, 'text'), { merge: `update${s.lcd}`, urgent: true, kind: 'drag' })
    .catch(() => {});
  refreshScreen(s.lcd);
}

for (const s of Object.values(screens)) {
  // The pointer on this screen: its id, where a touch began, the hold
  // timer (touch only) and whether it acts on the instrument yet.
  let drag = null;
  const end = () => {
    clearTimeout(drag?.timer);
    drag = null;
    s.figure.classList.remove('holding', 'touching');
  };
  const engage = (at) => {
    drag.timer = 0;
    drag.engaged = true;
    s.figure.classList.replace('holding', 'touching') || s.figure.classList.add('touching');
    mouseDown(s, screenPoint(s.img, s.lcd, at));
  };
  s.img.addEventListener('pointerdown', (event) => {
    if (event.button !== 0 || drag) return;
    drag = { id: event.pointerId, start: { clientX: event.clientX, clientY: event.clientY }, timer: 0, engaged: false };
    if (event.pointerType === 'touch') {
      s.figure.classList.add('holding');
      drag.timer = setTimeout(() => engage(drag.start), HOLD_MS);
      return;
    }
    event.preventDefault();
    s.img.setPointerCapture(event.pointerId);
    engage(event);
  });
  s.img.addEventListener('pointermove', (event) => {
    if (drag?.id !== event.pointerId) return;
    if (drag.engaged) mouseUpdate(s, screenPoint(s.img, s.lcd, event));
    else if (Math.hypot(event.clientX - drag.start.clientX, event.clientY - drag.start.clientY) > SLOP_PX) end();
  });
  s.img.addEventListener('pointerup', (event) => {
    if (drag?.id !== event.pointerId) return;
    const tap = drag.timer !== 0;
    end();
    if (tap) mouseDown(s, screenPoint(s.img, s.lcd, event));
  });
  s.img.addEventListener('pointercancel', end);
  // Once a touch acts on the instrument, moving it drags, not scrolls.
  s.img.addEventListener('touchmove', (event) => {
    if (drag?.engaged) event.preventDefault();
  }, { passive: false });
  s.img.addEventListener('contextmenu', (event) => event.preventDefault());
}

document.getElementById('reload-lcd3').addEventListener('click', () => refreshScreen(3));

// ---- READY ----

// Every second while the page is seen ('G' brings the screens that are
// due, 'S' means the application answers but is busy), every few seconds
// while the tab is hidden, and only when nothing else is under way.
let roundTimer = 0;
let inRound = false;
async function round() {
  clearTimeout(roundTimer);
  if (inRound) return;
  inRound = true;
  if (queue.idle) {
    try {
      const answer = (await queue.add(() => ask(READY, SHORT, 'text'), { kind: 'ready' })).trim();
      if (answer === 'G') {
        showConnection('answering', 'answering');
        refreshDue();
      } else {
        showConnection('busy', 'answering, busy');
      }
    } catch {
      // ask() has shown it.
    }
  }
  inRound = false;
  roundTimer = setTimeout(round, readyInterval(hidden()));
}

document.addEventListener('visibilitychange', () => {
  if (hidden()) queue.drop((o) => o.kind === 'view', new NotSent('the page is hidden', true));
  else round();
});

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
  const asked = String(f.get('file')).trim();
  queue
    .add(() => ask(query, LONG, 'text'), { merge: 'log', kind: 'read' })
    .then((html) => {
      if (html !== undefined) logOut.textContent = logText(html ?? '', asked);
    })
    .catch((e) => {
      logError.textContent = e.message;
    });
});

const statusBody = document.querySelector('#status-table tbody');
const statusError = document.getElementById('status-error');
function readStatus() {
  last.status = Date.now();
  queue
    .add(() => ask(STATUS, LONG, 'text'), { merge: 'status', kind: 'view' })
    .then((xml) => {
      if (xml === undefined) return;
      const rows = statusRows(xml ?? '');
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
      if (!e.quiet) statusError.textContent = e.message;
    });
}
document.getElementById('status-refresh').addEventListener('click', readStatus);

refreshDue();
round();
