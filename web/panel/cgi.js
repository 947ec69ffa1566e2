// Query strings in panelcgi's own syntax: words joined by '+', tokens
// introduced by a capital letter and ended by '+'.  The CGI reads the
// query without percent-decoding and finds its token letters anywhere in
// it, so nothing is encoded and nothing is added (no cache-busting
// parameter): only characters that a browser sends unchanged go in.

// The front-panel keys and their rows on the panel.
export const SOFT_KEYS = ['M1', 'M2', 'M3', 'M4', 'M5', 'M6', 'M7', 'M8'];
export const USER_KEYS = ['U1', 'U2', 'U3', 'U4', 'U5', 'U6', 'U7', 'U8'];
export const NAV_KEYS = ['UP', 'DN', 'LF', 'RT', 'OK'];
export const KEYS = [...SOFT_KEYS, ...USER_KEYS, ...NAV_KEYS];

// The screens: LCD n is mouse screen n, its coordinates offset by
// (n - 1) * 10000 in the query.
export const LCDS = {
  1: { width: 480, height: 272 },
  2: { width: 480, height: 272 },
  3: { width: 1920, height: 1080 },
};
const SCREEN_OFFSET = 10000;

export const READY = 'READY';

export function keyQuery(name) {
  if (!KEYS.includes(name)) throw new Error(`no such key: ${name}`);
  return `KeyDown+${name}+`;
}

export function screenQuery(lcd) {
  if (!LCDS[lcd]) throw new Error(`no such screen: ${lcd}`);
  return `UpdateLCD${lcd}+`;
}

// kind: 'down' or 'update'; x and y in the screen's own pixels.  The CGI
// sends nothing for an X of 0, so the leftmost column of LCD 1 goes out as
// column 1.
export function mouseQuery(kind, lcd, x, y) {
  const size = LCDS[lcd];
  if (!size) throw new Error(`no such screen: ${lcd}`);
  const px = Math.min(Math.max(Math.floor(x), 0), size.width - 1);
  const py = Math.min(Math.max(Math.floor(y), 0), size.height - 1);
  const offset = (lcd - 1) * SCREEN_OFFSET;
  const word = kind === 'update' ? 'MouseUpdate' : 'MouseDown';
  return `${word}+X${Math.max(px + offset, 1)}+Y${py + offset}+`;
}

export const STATUS = 'GetText+Status';

const LOG_NAME = /^[A-Za-z0-9._-]{0,99}$/;

// N, S and P as whole numbers (S and P travel as 16 bits), an optional
// file name of plain characters.
export function logQuery({ n = 0, s = 0, p = 0, file = '' } = {}) {
  const whole = (v, max, what) => {
    const t = String(v).trim();
    if (!/^\d+$/.test(t) || Number(t) > max) throw new Error(`${what} must be a whole number from 0 to ${max}`);
    return Number(t);
  };
  const name = String(file).trim();
  if (!LOG_NAME.test(name)) throw new Error('a log file name may hold only letters, digits, ".", "_" and "-" (99 at most)');
  let q = `GetText+Log+N${whole(n, 2147483647, 'N')}+S${whole(s, 65535, 'S')}+P${whole(p, 65535, 'P')}+`;
  if (name) q += `F${name}+`;
  return q;
}
