// The panel page as people use it, in the system's Chromium: the keyboard
// beside buttons and form fields, keys while the application stalls or
// fails, a phone-sized screen with touch, and the status and log panels;
// all under the page's content security policy.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Site, eventually, sharedBrowser, screensShown } from './site.mjs';

const POLICY = "default-src 'self'; img-src 'self' data: blob:; frame-ancestors 'none'";
const TYPE_KEY = 4;
const TYPE_MOUSE = 59;
const MOUSE_UPDATE = 0x8000;
const CMD_LOG = 51;
const CMD_STATUS = 52;
const CODES = { M1: 1, M2: 2, M3: 3, M4: 4, M5: 5, M6: 6, M7: 7, M8: 8, OK: 12, DN: 13, RT: 11 };
const KEY_CODES = new Set([...Array(22).keys()].slice(1));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
describe('using the panel page', () => {
  let site, browser;
  const problems = [];

  // A page under the policy (the header added to the page itself), with
  // its console errors and policy violations collected.  With clock, the
  // page's timers run on a clock the tests can move on (it keeps pace with
  // real time until a test moves it); page.inFlight counts the page's
  // requests to the CGI that have not ended.
  async function openPage(options, { clock = false } = {}) {
    const context = await browser.newContext(options);
    const page = await context.newPage();
    if (clock) await page.clock.install();
    const inFlight = new Set();
    page.on('request', (r) => { if (r.url().includes('/cgi-bin/')) inFlight.add(r); });
    for (const ended of ['requestfinished', 'requestfailed']) page.on(ended, (r) => inFlight.delete(r));
    page.inFlight = (test = () => true) => [...inFlight].filter((r) => test(new URL(r.url()).search)).length;
    await page.route(site.url('/panel/'), async (route) => {
      const response = await route.fetch();
      await route.fulfill({ response, headers: { ...response.headers(), 'content-security-policy': POLICY } });
    });
    await page.addInitScript(() => {
      document.addEventListener('securitypolicyviolation', (e) => console.error(`policy: ${e.violatedDirective} ${e.blockedURI}`));
    });
    // A failed request is logged too ("Failed to load resource"): the
    // tests cause those on purpose.
    page.on('console', (m) => {
      if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) problems.push(m.text());
    });
    page.on('pageerror', (e) => problems.push(String(e)));
    await page.goto(site.url('/panel/'));
    await screensShown(page);
    return page;
  }

  // What the application received after mark (a count of records): keys
  // as their codes, and the other requests by kind.
  const since = (mark) => site.records().slice(mark);
  const keysSince = (mark) => since(mark).filter((r) => r.type === TYPE_KEY && KEY_CODES.has(r.command)).map((r) => r.command);
  const state = (page) => page.locator('#connection').getAttribute('data-state');
  const result = (page) => page.textContent('#action-result');

  before(async () => {
    site = await Site.start();
    browser = await sharedBrowser();
  });

  after(async () => {
    await browser?.close();
    await site?.close();
  });

  describe('on a desktop', () => {
    let page;
    before(async () => {
      page = await openPage({ viewport: { width: 1280, height: 1000 } }, { clock: true });
      await eventually(async () => (await state(page)) === 'answering', 'the READY poll');
    });
    after(() => page.context().close());

    test('keyboard shortcuts leave buttons and fields alone; Space does not press a key again', async () => {
      // Enter on a focused button does that button's own action, not OK.
      for (const [button, command] of [['#status-refresh', CMD_STATUS], ['#log-form button[type="submit"]', CMD_LOG]]) {
        const mark = site.records().length;
        await page.focus(button);
        await page.keyboard.press('Enter');
        await eventually(() => since(mark).some((r) => r.command === command), `the request of ${button}`);
        await sleep(300);
        assert.deepEqual(keysSince(mark), [], `${button}: a key was pressed`);
      }
      // A key button's own Enter is its own key.
      let mark = site.records().length;
      await page.focus('button[data-key="M5"]');
      await page.keyboard.press('Enter');
      await eventually(() => keysSince(mark).length > 0, 'M5');
      await sleep(300);
      assert.deepEqual(keysSince(mark), [CODES.M5]);

      // Typing in a field presses nothing.
      mark = site.records().length;
      await page.click('#log-form input[name="file"]');
      await page.keyboard.type('1qe');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Enter'); // submits the form: a log read
      await eventually(() => since(mark).some((r) => r.command === CMD_LOG), 'the log read');
      await page.fill('#log-form input[name="file"]', '');
      await sleep(300);
      assert.deepEqual(keysSince(mark), []);

      // A key clicked with the mouse keeps no focus: Space presses nothing,
      // the shortcuts go on working.
      await page.evaluate(() => document.activeElement.blur());
      mark = site.records().length;
      await page.click('button[data-key="M3"]');
      await eventually(() => keysSince(mark).length > 0, 'M3');
      await page.keyboard.press('Space');
      await page.keyboard.press('ArrowDown');
      await eventually(() => keysSince(mark).length > 1, 'DN');
      await sleep(300);
      assert.deepEqual(keysSince(mark), [CODES.M3, CODES.DN]);
    });

    test('keys pressed while the application is slow arrive in order, and only a few may wait', async () => {
      const names = ['M1', 'M2', 'M3', 'M4', 'M5', 'M6', 'M7', 'M8', 'M1', 'M2'];
      const mark = site.records().length;
      site.pauseApp();
      try {
        for (const n of names) await page.click(`button[data-key="${n}"]`);
        assert.match(await result(page), /not sent: 5 earlier ones are still waiting/);
        await sleep(800);
      } finally {
        site.resumeApp();
      }
      // The one under way (unless the READY poll was) and the five waiting,
      // in the order pressed, nothing more.
      // Then nothing more: no key request of the page under way, for a while.
      const keyAsked = (search) => search.startsWith('?KeyDown');
      const quiet = async () => keysSince(mark).length >= 5 && page.inFlight(keyAsked) === 0;
      await eventually(quiet, 'the keys at the application');
      await sleep(300);
      await eventually(quiet, 'the last key at the application');
      const got = keysSince(mark);
      assert.ok(got.length === 5 || got.length === 6, `${got.length} keys arrived`);
      assert.deepEqual(got, names.slice(0, got.length).map((n) => CODES[n]));
    });

    test('while the application does not answer, no key goes out and the page says so', async () => {
      site.pauseApp();
      let mark;
      try {
        // The next READY poll and the page's wait for its answer, on the
        // page's clock moved on half a second at a time.
        await eventually(async () => {
          await page.clock.fastForward(500);
          return (await state(page)) === 'not-answering';
        }, 'not answering', 20000);
        assert.equal(await page.isVisible('#actions-off'), true);
        mark = site.records().length;
        await page.click('button[data-key="M2"]');
        assert.match(await result(page), /^M2 not sent: the application is not answering/);
        await page.keyboard.press('ArrowDown');
        assert.match(await result(page), /^DN not sent/);
        await page.click('figure[data-lcd="1"] img');
        assert.match(await result(page), /^Click on LCD 1 not sent/);
      } finally {
        site.resumeApp();
      }
      await eventually(async () => (await state(page)) === 'answering', 'answering again', 30000);
      assert.equal(await page.isVisible('#actions-off'), false);
      await sleep(1000);
      assert.deepEqual(since(mark).filter((r) => r.type === TYPE_MOUSE || KEY_CODES.has(r.command)), []);
    });

    test('the CGI\'s statuses for a key: 504 may still arrive, 502 and 400 are told, 204 is fine', async () => {
      const cases = [
        [504, 'The instrument application did not answer in time.', /^M4 may still arrive/, 'not-answering'],
        [502, 'The instrument application refused or dropped the connection.', /^M4: the application gave no usable answer \(502/, 'not-answering'],
        [400, 'Request not understood.', /^M4 not sent: 400 Request not understood/, 'answering'],
        [204, '', /^$/, 'answering'],
      ];
      const m4 = (url) => url.search === '?KeyDown+M4+';
      const ready = (url) => url.search === '?READY';
      for (const [status, body, told, after] of cases) {
        // The next READY poll, on the page's clock moved on a little at a time.
        await eventually(async () => {
          if ((await state(page)) === 'answering') return true;
          await page.clock.fastForward(250);
          return false;
        }, 'answering');
        await page.route(m4, (route) => route.fulfill({ status, body, contentType: 'text/plain' }));
        // The application stays silent to READY as well, for as long as the
        // case needs it.
        if (after === 'not-answering') await page.route(ready, (route) => route.fulfill({ status: 504, body: '' }));
        const lcd1 = site.records().length;
        try {
          await page.click('button[data-key="M4"]');
          await eventually(async () => told.test(await result(page)) && (await state(page)) === after, `${status} told`);
          if (after === 'not-answering') {
            // Until READY is answered again, the next key is not sent.
            await page.click('button[data-key="M5"]');
            assert.match(await result(page), /^M5 not sent: the application is not answering/);
          }
        } finally {
          await page.unroute(m4);
          await page.unroute(ready);
        }
        if (status === 204) {
          // No screen came with it: the first LCD is asked for instead.
          await eventually(() => since(lcd1).some((r) => r.command === 50 && r.param === 0), 'LCD 1');
          assert.equal(await page.textContent('figure[data-lcd="1"] .error'), '');
        }
      }
    });

    test('the status table follows the screens; a missing file is named as asked', async () => {
      const value = () => page.evaluate(() => {
        for (const tr of document.querySelectorAll('#status-table tbody tr')) if (tr.cells[0].textContent === 'value') return tr.cells[1].textContent;
        return null;
      });
      await eventually(async () => (await state(page)) === 'answering', 'answering');
      await page.evaluate(() => document.activeElement.blur());
      const before = Number(await value());
      await page.keyboard.press(before < 10 ? 'ArrowRight' : 'ArrowLeft');
      // The status is reloaded on the page's timer, moved on here.
      await eventually(async () => {
        if (Number(await value()) !== before) return true;
        await page.clock.fastForward(250);
        return false;
      }, 'the new value in the status table');

      await page.fill('#log-form input[name="file"]', 'no-such.log');
      await page.click('#log-form button[type="submit"]');
      // The server's path to it (the application's log folder) is not shown.
      await eventually(async () => (await page.textContent('#log-text')) === "ERROR: No such file: 'no-such.log'\n",
        'the log answer');
      await page.fill('#log-form input[name="file"]', '');
      assert.deepEqual(problems, []);
    });

    test('a hidden tab asks for no screen and for READY only every few seconds', async () => {
      const setHidden = (hidden) => page.evaluate((h) => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
        document.dispatchEvent(new Event('visibilitychange'));
      }, hidden);
      // The page's seconds pass on its clock a quarter at a time, each step
      // waiting for what the page asked in it to end.
      const settled = () => eventually(async () => { await sleep(20); return page.inFlight() === 0; }, 'the requests under way');
      const pass = async (ms) => {
        for (let t = 0; t < ms; t += 250) {
          await page.clock.runFor(250);
          await settled();
        }
      };
      await setHidden(true);
      await pass(1500); // what was under way ends
      const mark = site.records().length;
      await pass(5500);
      const asked = since(mark);
      const polls = asked.filter((r) => r.command === 100).length;
      assert.equal(asked.filter((r) => r.command === 50).length, 0, 'a screen was fetched');
      assert.ok(polls >= 1 && polls <= 2, `${polls} READY polls in 5.5 s`);
      await setHidden(false);
      await eventually(() => since(mark).some((r) => r.command === 50), 'the screens again');
    });
  });

  describe('on a phone 360 pixels wide', () => {
    let page, cdp;
    before(async () => {
      page = await openPage({ viewport: { width: 360, height: 740 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
      cdp = await page.context().newCDPSession(page);
    });
    after(() => page.context().close());

    test('the page fits the width and every key can be seen and pressed', async () => {
      const widths = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
      assert.ok(widths[0] <= widths[1], `scroll width ${widths[0]} in a ${widths[1]}-pixel window`);
      for (const img of await page.locator('figure.screen img').all()) {
        const box = await img.boundingBox();
        assert.ok(box.x >= 0 && box.x + box.width <= 360, `a screen spills out: ${JSON.stringify(box)}`);
      }
      const keys = await page.locator('button[data-key]').all();
      assert.equal(keys.length, 21);
      for (const key of keys) {
        await key.scrollIntoViewIfNeeded();
        const seen = await key.evaluate((b) => {
          const r = b.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return { left: r.left, right: r.right, width: r.width, height: r.height, top: hit?.closest('button') === b };
        });
        const name = await key.getAttribute('data-key');
        assert.ok(seen.left >= 0 && seen.right <= 360 && seen.width >= 40 && seen.height >= 40 && seen.top,
          `${name}: ${JSON.stringify(seen)}`);
      }
    });

    test('a swipe over a screen scrolls the page; a touch held first drags on the screen', async () => {
      const touch = (type, points) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: points });
      const img = page.locator('figure[data-lcd="2"] img');
      const centre = async () => {
        await img.evaluate((e) => e.scrollIntoView({ block: 'center' }));
        const box = await img.boundingBox();
        return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
      };
      const scrollY = () => page.evaluate(() => window.scrollY);
      const mouse = (mark) => since(mark).filter((r) => r.type === TYPE_MOUSE);

      let at = await centre();
      let mark = site.records().length;
      let y0 = await scrollY();
      await touch('touchStart', [at]);
      for (let i = 1; i <= 10; i++) await touch('touchMove', [{ x: at.x, y: at.y - i * 15 }]);
      await touch('touchEnd', []);
      await eventually(async () => (await scrollY()) > y0 + 50, 'the page to scroll');
      await sleep(700);
      assert.deepEqual(mouse(mark), []);

      at = await centre();
      mark = site.records().length;
      y0 = await scrollY();
      await touch('touchStart', [at]);
      await eventually(() => page.evaluate(() => document.querySelector('figure[data-lcd="2"]').classList.contains('touching')), 'the hold', 3000);
      for (let i = 1; i <= 6; i++) {
        await touch('touchMove', [{ x: at.x + i * 8, y: at.y - i * 8 }]);
        await sleep(30);
      }
      await touch('touchEnd', []);
      await eventually(() => mouse(mark).some((r) => r.command & MOUSE_UPDATE), 'the drag at the application');
      const events = mouse(mark);
      assert.equal(events[0].aux, 2);
      assert.equal(events[0].command & MOUSE_UPDATE, 0, 'the first event is the mouse down');
      assert.equal(await scrollY(), y0);

      // A tap is a click.
      at = await centre();
      mark = site.records().length;
      await touch('touchStart', [at]);
      await touch('touchEnd', []);
      await eventually(() => mouse(mark).length > 0, 'the tap at the application');
      assert.equal(mouse(mark)[0].command & MOUSE_UPDATE, 0);
      assert.deepEqual(problems, []);
    });
  });
});
