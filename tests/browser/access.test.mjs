// Who may use the panel, in a real browser (the system's Chromium): pages of
// other origins cannot press keys or frame the panel, the page works under
// its own content policy, behind the shipped login and under a host check.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Site, eventually, sharedBrowser, paths, screensShown } from './site.mjs';

const KEY_DN = 13;
const TYPE_KEY = 4;

// An empty page on a loopback port of its own: another origin than the
// panel's, reached as 127.0.0.1 (the same site) or as localhost (another).
async function otherOrigin() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end('<!doctype html><title>another page</title><body></body>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { port: server.address().port, close: () => new Promise((r) => server.close(r)) };
}

// Presses DN on the panel every way a page of another origin can without
// the panel's consent (an image, a fetch that needs no answer, a form's POST,
// a frame's navigation), on the CGI's path and paths below it; resolves once
// every attempt has settled.
function attack(page, panel) {
  return page.evaluate(async (base) => {
    const targets = ['/cgi-bin/panelcgi', '/cgi-bin/panelcgi/x', '/cgi-bin/panelcgi/', '/cgi-bin/panelcgi%2f']
      .map((p) => `${base}${p}?KeyDown+DN+`);
    const settled = [];
    const frameLoad = (name) => new Promise((resolve) => {
      const f = document.createElement('iframe');
      f.name = name;
      f.onload = resolve;
      document.body.append(f);
    });
    const navigate = async (url) => {
      const f = document.createElement('iframe');
      const loaded = new Promise((resolve) => { f.onload = resolve; });
      f.src = url;
      document.body.append(f);
      await loaded;
      return 'frame';
    };
    const submit = async (url, method, i) => {
      const loaded = frameLoad(`f${method}${i}`);
      await new Promise((r) => setTimeout(r, 0));
      const form = document.createElement('form');
      form.method = method;
      form.action = url;
      form.target = `f${method}${i}`;
      form.enctype = 'text/plain';
      const field = document.createElement('input');
      field.name = 'x';
      field.value = '1';
      form.append(field);
      document.body.append(form);
      form.submit();
      await loaded;
      return `${method} form`;
    };
    targets.forEach((url, i) => {
      settled.push(new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve('img loaded');
        img.onerror = () => resolve('img refused');
        img.src = url;
      }));
      settled.push(fetch(url, { mode: 'no-cors', credentials: 'include' }).then(() => 'fetch', () => 'fetch failed'));
      settled.push(fetch(url, { mode: 'no-cors', method: 'POST', body: 'x=1' }).then(() => 'post', () => 'post failed'));
      settled.push(submit(url, 'POST', i));
      settled.push(navigate(url));
    });
    return Promise.all(settled);
  }, panel);
}

describe('pages of other origins', () => {
  let site, browser, other;

  before(async () => {
    site = await Site.start();
    other = await otherOrigin();
    browser = await sharedBrowser();
  });

  after(async () => {
    await browser?.close();
    await other?.close();
    await site?.close();
  });

  for (const [kind, host] of [['another site', 'localhost'], ['another port of the same site', '127.0.0.1']]) {
    test(`a page of ${kind} presses no key through img, fetch or form, on any path`, async () => {
      const page = await browser.newPage();
      try {
        await page.goto(`http://${host}:${other.port}/`);
        const outcomes = await attack(page, site.url(''));
        assert.equal(outcomes.length, 20);
        assert.ok(!outcomes.includes('img loaded'), outcomes.join());
        assert.deepEqual(site.records(), []);
      } finally {
        await page.close();
      }
    });
  }

  test('no page of another origin can show the panel in a frame', async () => {
    const page = await browser.newPage();
    try {
      await page.goto(`http://localhost:${other.port}/`);
      const refused = [];
      page.on('console', (m) => refused.push(m.text()));
      await page.evaluate((url) => new Promise((resolve) => {
        const f = document.createElement('iframe');
        f.onload = resolve;
        f.src = url;
        document.body.append(f);
      }), site.url('/panel/'));
      const frame = page.frames().find((f) => f !== page.mainFrame());
      assert.equal(await frame.evaluate(() => document.querySelector('#connection')), null);
      assert.ok(refused.some((t) => t.includes('frame-ancestors') || t.includes('X-Frame-Options')), refused.join('\n'));
      assert.deepEqual(site.records(), []);
    } finally {
      await page.close();
    }
  });
});

// The page in use: its screens, a key, the log and the status table.
async function usePanel(page, site) {
  await screensShown(page);
  const seen = site.records().length;
  await page.click('button[data-key="DN"]');
  await eventually(() => site.records().slice(seen).some((r) => r.type === TYPE_KEY && r.command === KEY_DN),
    'the key at the application');
  await page.click('#log-form button[type="submit"]');
  await eventually(async () => (await page.textContent('#log-text')).includes('key 13:'), 'the log text');
  await page.click('#status-refresh');
  await eventually(async () => (await page.locator('#status-table tbody tr').count()) > 0, 'the status table');
}

describe('the page under its own policy', () => {
  let site, browser;

  before(async () => {
    site = await Site.start();
    browser = await sharedBrowser();
  });

  after(async () => {
    await browser?.close();
    await site?.close();
  });

  test('draws its screens, presses keys and reads the log and status with no policy violation', async () => {
    const page = await browser.newPage();
    const violations = [];
    page.on('console', (m) => { if (m.type() === 'error') violations.push(m.text()); });
    page.on('pageerror', (e) => violations.push(String(e)));
    await page.addInitScript(() => {
      window.violations = [];
      document.addEventListener('securitypolicyviolation', (e) => window.violations.push(`${e.violatedDirective} ${e.blockedURI}`));
    });
    const response = await page.goto(site.url('/panel/'));
    assert.equal(response.headers()['content-security-policy'],
      "default-src 'self'; img-src 'self' data: blob:; frame-ancestors 'none'");
    assert.equal(response.headers()['x-frame-options'], 'DENY');
    await usePanel(page, site);
    assert.ok(await page.evaluate(() => document.querySelector('figure[data-lcd="3"] img').src.startsWith('blob:')));
    assert.deepEqual(await page.evaluate(() => window.violations), []);
    assert.deepEqual(violations, []);
    await page.close();
  });
});

describe('behind the shipped login', () => {
  let site, browser;

  before(async () => {
    site = await Site.start({ conf: paths.conf('local-login.conf') });
    const users = path.join(site.dir, 'etc/lighttpd');
    mkdirSync(users, { recursive: true });
    const hash = execFileSync('openssl', ['passwd', '-6', '-stdin'], { input: 'secret', encoding: 'utf8' });
    writeFileSync(path.join(users, 'instrument-panel.users'), `operator:${hash}`);
    browser = await sharedBrowser();
  });

  after(async () => {
    await browser?.close();
    await site?.close();
  });

  test('a browser without the password, or with a wrong one, gets nothing and presses nothing', async () => {
    for (const httpCredentials of [undefined, { username: 'operator', password: 'wrong' }]) {
      const context = await browser.newContext({ httpCredentials });
      const page = await context.newPage();
      const statuses = [];
      page.on('response', (r) => statuses.push(r.status()));
      // Chromium gives up on a login it has nothing for, and shows the
      // refusal of a wrong one.
      const outcome = await page.goto(site.url('/panel/')).then((r) => r.status(), (e) => e.message);
      assert.match(String(outcome), /^401$|ERR_INVALID_AUTH_CREDENTIALS/);
      assert.ok(statuses.length > 0 && statuses.every((s) => s === 401), statuses.join());
      assert.equal(await page.locator('#connection').count(), 0);
      await context.close();
    }
    assert.deepEqual(site.records(), []);
  });

  test('with the password the page works as usual', async () => {
    const context = await browser.newContext({ httpCredentials: { username: 'operator', password: 'secret' } });
    const page = await context.newPage();
    assert.equal((await page.goto(site.url('/panel/'))).status(), 200);
    await usePanel(page, site);
    await context.close();
  });
});

describe('under a host check', () => {
  let site, browser;

  before(async () => {
    site = await Site.start({ conf: paths.conf('local-hosts.conf') });
    // The shared browser maps the instrument's name (panel.test), and one
    // that an attacker's DNS points at it (rebound.test), to the loopback.
    browser = await sharedBrowser();
  });

  after(async () => {
    await browser?.close();
    await site?.close();
  });

  test('a page reached by another name is refused and presses nothing', async () => {
    const page = await browser.newPage();
    for (const host of ['rebound.test', '127.0.0.1']) {
      const response = await page.goto(`http://${host}:${site.port}/panel/`);
      assert.equal(response.status(), 403, host);
      assert.equal(await page.evaluate(() => fetch('/cgi-bin/panelcgi?KeyDown+DN+').then((r) => r.status)), 403, host);
    }
    assert.deepEqual(site.records(), []);
    await page.close();
  });

  test('the page reached by the instrument\'s name works as usual', async () => {
    const page = await browser.newPage();
    assert.equal((await page.goto(`http://panel.test:${site.port}/panel/`)).status(), 200);
    await usePanel(page, site);
    await page.close();
  });
});
