// When the page asks for what: the READY poll, the screens and the status.
// A screen costs the instrument a whole image (LCD 1 and 2 and the status
// 391734 bytes each, LCD 3 6220854), so they are reloaded often only just
// after the user's own action, when the instrument is likely to change;
// otherwise slowly, and not at all while nobody can see the page.
export const TIMING = {
  readyMs: 1000, // READY while the page is seen
  hiddenReadyMs: 5000, // READY while the tab is hidden; no screens then
  activeMs: 5000, // how long after the user's action the screens are followed closely
  active: { lcd1: 1000, lcd2: 1000, status: 1000, lcd3: 3000 },
  idle: { lcd1: 6000, lcd2: 6000, status: 6000, lcd3: 30000 },
};
// A round that comes a little early still counts.
const SLACK_MS = 200;

export const VIEWS = ['lcd1', 'lcd2', 'lcd3', 'status'];

export function readyInterval(hidden) {
  return hidden ? TIMING.hiddenReadyMs : TIMING.readyMs;
}

// The views to reload at time now (ms): last maps each view to the time it
// was last asked for (absent: never); lastAction is the time of the user's
// last action (absent: none).
export function dueViews(now, { hidden, lastAction, last }) {
  if (hidden) return [];
  const active = lastAction !== undefined && now - lastAction < TIMING.activeMs;
  const every = active ? TIMING.active : TIMING.idle;
  return VIEWS.filter((v) => last[v] === undefined || now - last[v] >= every[v] - SLACK_MS);
}
