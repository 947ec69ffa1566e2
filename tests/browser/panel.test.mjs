// The remote front-panel page in a real browser (the system's Chromium,
// driven by playwright-core) against the simulated application behind
// lighttpd with the shipped fragment.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
import { Site, eventually, sharedBrowser, screensShown } from './site.mjs';

const KEY_DN = 13;
const TYPE_MOUSE = 59;
const NOTE = '<b>bold</b><img src=x onerror="window.pwned=1">';

describe('the panel page in Chromium', () => {
  let site, browser, page;
  const consoleErrors = [];

  before(async () => {
    site = await Site.start({ appOptions: ['--status-note', NOTE] });
    browser = await sharedBrowser();
    page = await browser.newPage({ viewport: { width: 1280, height: 1000 } });
    // The page's timers run on a clock the tests can move on; it keeps pace
    // with real time until a test moves it.
    await page.clock.install();
    page.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(m.text()); });
    page.on('pageerror', (e) => consoleErrors.push(String(e)));
    await page.goto(site.url('/panel/'));
  });

  after(async () => {
    await browser?.close();
    await site?.close();
  });

  // A digest of the pixels of one screen as the page shows it.
  const pixels = (lcd) => page.evaluate((n) => {
    const img = document.querySelector(`figure[data-lcd="${n}"] img`);
    const c = document.createElement('canvas');
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const data = g.getImageData(0, 0, c.width, c.height).data;
    let h = 0;
    for (let i = 0; i < data.length; i += 7) h = (h * 31 + data[i]) >>> 0;
    return `${c.width}x${c.height}:${h}`;
  }, lcd);
  const loads = (lcd) => page.evaluate((n) => Number(document.querySelector(`figure[data-lcd="${n}"] img`).dataset.loaded || 0), lcd);
  const state = () => page.locator('#connection').getAttribute('data-state');

  test('loads without console errors and decodes the first LCD at 480x272', async () => {
    await eventually(async () => (await loads(1)) > 0, 'the first screen');
    const size = await page.evaluate(() => {
      const img = document.querySelector('figure[data-lcd="1"] img');
      return [img.naturalWidth, img.naturalHeight, img.src.startsWith('blob:')];
    });
    assert.deepEqual(size, [480, 272, true]);
    await eventually(async () => (await state()) === 'answering', 'the READY poll');
    assert.deepEqual(consoleErrors, []);
  });

  test('DN by button and by keyboard reaches the application as key 13 and changes the screen', async () => {
    for (const pressDn of [() => page.click('button[data-key="DN"]'), () => page.keyboard.press('ArrowDown')]) {
      const before = await pixels(1);
      const seen = site.records().length;
      const keysSince = () => site.records().slice(seen).filter((r) => r.type === 4 && r.command === KEY_DN);
      await pressDn();
      // A READY refresh may land before the key's reply: wait for the reply's
      // pixels themselves, not for any new load.
      await eventually(() => keysSince().length > 0, 'the key at the application');
      await eventually(async () => (await pixels(1)) !== before, 'the key reply on screen');
      assert.equal(keysSince().length, 1);
    }
    await screensShown(page);
    await page.screenshot({ path: process.env.SCREENSHOT, fullPage: true });
  });

  test('a click reaches the application in the screen\'s own pixels with its screen number', async () => {
    for (const [lcd, size] of [[1, [480, 272]], [3, [1920, 1080]]]) {
      const img = page.locator(`figure[data-lcd="${lcd}"] img`);
      await img.scrollIntoViewIfNeeded();
      const box = await img.boundingBox();
      // The content box lies inside the 4-pixel border.
      const inner = await img.evaluate((e) => {
        const r = e.getBoundingClientRect();
        const cs = getComputedStyle(e);
        const l = parseFloat(cs.borderLeftWidth), t = parseFloat(cs.borderTopWidth);
        return { left: r.left + l, top: r.top + t, width: e.clientWidth, height: e.clientHeight };
      });
      assert.ok(box.width > 0);
      const at = { x: Math.round(inner.left + inner.width * 0.3), y: Math.round(inner.top + inner.height * 0.6) };
      const seen = site.records().length;
      await page.mouse.click(at.x, at.y);
      const mouse = await eventually(() => site.records().slice(seen).find((r) => r.type === TYPE_MOUSE), 'the mouse event');
      assert.equal(mouse.aux, lcd);
      const expectX = Math.floor(((at.x - inner.left) * size[0]) / inner.width);
      const expectY = Math.floor(((at.y - inner.top) * size[1]) / inner.height);
      assert.ok(Math.abs(mouse.command - expectX) <= 1, `x ${mouse.command}, expected ${expectX}`);
      assert.ok(Math.abs(mouse.param - expectY) <= 1, `y ${mouse.param}, expected ${expectY}`);
    }
  });

  test('a stalled application shows as not answering, the page stays usable, and it recovers', async () => {
    site.pauseApp();
    try {
      // The next READY poll and the page's wait for its answer, on the
      // page's clock moved on half a second at a time.
      await eventually(async () => {
        await page.clock.fastForward(500);
        return (await state()) === 'not-answering';
      }, 'not answering', 20000);
      const started = Date.now();
      await page.click('button[data-key="M2"]'); // refused at once, not blocking
      assert.equal(await page.evaluate(() => 6 * 7), 42);
      assert.ok(Date.now() - started < 2000, 'the page froze');
    } finally {
      site.resumeApp();
    }
    await eventually(async () => (await state()) === 'answering', 'answering again', 60000);
  });

  test('the log panel shows the application\'s log text', async () => {
    await page.fill('#log-form input[name="n"]', '0');
    await page.click('#log-form button[type="submit"]');
    await eventually(async () => (await page.textContent('#log-text')).includes('key 13:'), 'the log text');
    const text = await page.textContent('#log-text');
    assert.ok(!text.includes('<pre>'), 'markup shown raw');
    // The same events from the file the application names.
    await page.fill('#log-form input[name="file"]', 'events.log');
    await page.click('#log-form button[type="submit"]');
    await eventually(async () => (await page.textContent('#log-text')).startsWith('key 13: page 1 row 2'), 'the log file');
  });

  test('the status table shows the XML\'s values, markup as text', async () => {
    await page.click('#status-refresh');
    const row = (name) => page.evaluate((n) => {
      for (const tr of document.querySelectorAll('#status-table tbody tr'))
        if (tr.cells[0].textContent === n) return tr.cells[1].textContent;
      return null;
    }, name);
    await eventually(async () => (await row('note')) === NOTE, 'the status note');
    assert.match(await row('page'), /^[1-8]$/);
    assert.equal(await row('leds'), '00000000');
    assert.equal(await page.locator('#status-table img, #status-table b').count(), 0);
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    assert.deepEqual(consoleErrors, []);
  });

  test('a cross-site key request is refused and reaches no application', async () => {
    const seen = site.records().length;
    const code = execFileSync(process.env.CURL_BIN || 'curl', ['-s', '-o', '/dev/null', '-w', '%{http_code}',
      '-H', 'Sec-Fetch-Site: cross-site', site.url('/cgi-bin/panelcgi?KeyDown+DN+')], { encoding: 'utf8' });
    assert.equal(code, '403');
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(site.records().slice(seen).filter((r) => r.type === 4 && r.command === KEY_DN).length, 0);
  });
});
