// Benchmark, not a test (run by scripts/bench-panel-traffic): what one
// open panel tab costs the instrument's web server while nobody uses it,
// visible and then hidden, counted as lighttpd counts it (bytes in and out
// of every request, headers included, from its access log) over SECONDS
// (default 60) each.  The page first loads and settles; a request counts
// in the window in which it started.  Headless Chromium shows every tab
// as visible, so "hidden" is the page's own view of it: visibilityState
// reads "hidden" and a visibilitychange event is sent, as a browser does
// when the tab goes to the background.
import { Site, launchChromium, screensShown } from './site.mjs';

const seconds = Number(process.env.SECONDS_PER_PHASE || 60);
const settleMs = 5000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const site = await Site.start({ accessLog: true });
const browser = await launchChromium();
const phases = [];
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 1000 } });
  await page.goto(site.url('/panel/'));
  await screensShown(page);
  await sleep(settleMs);
  for (const phase of ['visible', 'hidden']) {
    if (phase === 'hidden') {
      await page.evaluate(() => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
        document.dispatchEvent(new Event('visibilitychange'));
      });
      // A request under way when the tab went away is not the hidden tab's.
      await sleep(settleMs);
    }
    const start = Math.ceil(Date.now() / 1000);
    await sleep(start * 1000 - Date.now() + seconds * 1000);
    phases.push({ phase, start, end: start + seconds });
  }
  await site.stopWeb();
  const log = site.accessLog();
  for (const { phase, start, end } of phases) {
    const lines = log.filter((l) => l.start >= start && l.start < end);
    const bytes = lines.reduce((sum, l) => sum + l.bytes, 0);
    const count = (re) => lines.filter((l) => re.test(l.request)).length;
    console.log(`${phase.padEnd(8)} ${seconds} s: ${String(bytes).padStart(10)} bytes, ` +
      `${(bytes / seconds / 1000).toFixed(1).padStart(8)} kB/s; requests ${lines.length}: ` +
      `READY ${count(/\?READY/)}, LCD1 ${count(/UpdateLCD1/)}, LCD2 ${count(/UpdateLCD2/)}, ` +
      `LCD3 ${count(/UpdateLCD3/)}, status ${count(/GetText\+Status/)}, other ${lines.length -
      count(/\?READY|UpdateLCD|GetText\+Status/)}`);
  }
} finally {
  await browser.close();
  await site.close();
}
