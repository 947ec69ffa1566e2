// The panel as the tests see it: the simulated application and lighttpd
// (with the shipped fragment, through web/lighttpd/local.conf) on free
// loopback ports, in a temporary folder, stopped whatever happens.
import { execFileSync, spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync, existsSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const need = (name) => {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set (the test runs under ctest)`);
  return v;
};

export const paths = {
  simapp: () => need('SIMAPP_BIN'),
  lighttpd: () => need('LIGHTTPD_BIN'),
  localConf: () => need('LIGHTTPD_CONF'),
  // A configuration beside local.conf that includes it (local-login.conf, ...).
  conf: (name) => path.join(path.dirname(need('LIGHTTPD_CONF')), name),
  panelRoot: () => need('PANEL_ROOT'),
};

// The system's Chromium through playwright-core, installed by `npm ci` in
// the folder NODE_MODULES_PARENT names; `args` are Chromium's own options.
export async function launchChromium({ args = [] } = {}) {
  const require = createRequire(`${need('NODE_MODULES_PARENT')}/`);
  const { chromium } = require('playwright-core');
  return chromium.launch({
    executablePath: execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim(),
    headless: true,
    // Chromium's sandbox cannot start as root; elsewhere it stays on.
    chromiumSandbox: process.getuid?.() !== 0,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', ...args],
  });
}

// The names the host-check tests give the instrument and an attacker's DNS
// answer; harmless to the tests that reach it by its address.
const sharedArgs = ['--host-resolver-rules=MAP panel.test 127.0.0.1, MAP rebound.test 127.0.0.1'];
let shared = null;
let leases = 0;
let closing = null;

// One Chromium for every suite of the process, lent out: each lease opens
// its own contexts (no cookie, cache or login passes between suites) and
// closes them when returned.  The browser closes shortly after the last
// lease is returned, unless another suite takes one first.
export async function sharedBrowser() {
  clearTimeout(closing);
  leases += 1;
  shared ??= launchChromium({ args: sharedArgs });
  const browser = await shared;
  const contexts = new Set();
  const track = (context) => {
    contexts.add(context);
    context.once('close', () => contexts.delete(context));
    return context;
  };
  return {
    newContext: async (options) => track(await browser.newContext(options)),
    newPage: async (options) => {
      const context = track(await browser.newContext(options));
      return context.newPage();
    },
    close: async () => {
      await Promise.all([...contexts].map((c) => c.close()));
      leases -= 1;
      if (leases === 0) {
        closing = setTimeout(() => {
          const done = shared;
          shared = null;
          done.then((b) => b.close());
        }, 200);
      }
    },
  };
}

// Polls fn until it gives a truthy value, or fails naming what it waited for.
export async function eventually(fn, what, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Resolves once the page has shown every screen at least once.
export function screensShown(page, timeoutMs = 30000) {
  return page.waitForFunction(
    () => [...document.querySelectorAll('figure.screen img')].every((i) => Number(i.dataset.loaded) > 0),
    null, { timeout: timeoutMs });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function connects(port) {
  return new Promise((resolve) => {
    const c = net.connect(port, '127.0.0.1');
    c.once('connect', () => { c.destroy(); resolve(true); });
    c.once('error', () => resolve(false));
  });
}

const children = new Set();
// However the test ends, nothing it started keeps running.
process.on('exit', () => {
  for (const c of children) c.kill('SIGKILL');
});

function start(cmd, args, options) {
  const child = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
  children.add(child);
  child.once('exit', () => children.delete(child));
  child.output = '';
  child.stdout.on('data', (d) => { child.output += d; });
  child.stderr.on('data', (d) => { child.output += d; });
  return child;
}

async function stop(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((r) => child.once('exit', r));
  child.kill('SIGCONT');
  child.kill('SIGTERM');
  await Promise.race([gone, sleep(3000)]);
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
}

// local.conf with an access log added: the configuration files beside it
// are linked into a folder of the run, since lighttpd looks for included
// files beside the file it was started with.  One line per request: its
// start (seconds), bytes in and out with headers, status, request line.
function accessLogConf(dir) {
  const conf = path.join(dir, 'conf');
  mkdirSync(conf);
  const shipped = path.dirname(paths.localConf());
  for (const name of readdirSync(shipped)) symlinkSync(path.join(shipped, name), path.join(conf, name));
  const file = path.join(conf, 'access-log.conf');
  writeFileSync(file, [
    `include "${path.basename(paths.localConf())}"`,
    'server.modules += ( "mod_accesslog" )',
    `accesslog.filename = "${path.join(dir, 'access.log')}"`,
    'accesslog.format = "%{%s}t %I %O %>s \\"%r\\""',
    '',
  ].join('\n'));
  return file;
}

export class Site {
  // appOptions: simapp's test modes; conf: the web server's configuration
  // (default local.conf); accessLog: log every request of local.conf (see
  // accessLog()).
  static async start({ appOptions = [], conf = paths.localConf(), accessLog = false } = {}) {
    const site = new Site();
    site.dir = mkdtempSync(path.join(os.tmpdir(), 'panel-browser-'));
    site.logDir = path.join(site.dir, 'logs');
    site.recordFile = path.join(site.dir, 'app.rec');
    mkdirSync(site.logDir);
    mkdirSync(path.join(site.dir, 'www'));
    const serverConf = accessLog ? accessLogConf(site.dir) : conf;
    try {
      const portFile = path.join(site.dir, 'app.port');
      site.app = start(paths.simapp(), ['--port-file', portFile, '--log-dir', site.logDir,
        '--record', site.recordFile, ...appOptions]);
      for (let i = 0; i < 500 && !existsSync(portFile); i++) await sleep(10);
      site.appPort = Number(readFileSync(portFile, 'utf8'));
      writeFileSync(path.join(site.dir, 'system.cfg'), `Port=${site.appPort}\n`);
      for (let attempt = 0; attempt < 5 && !site.port; attempt++) {
        const port = await freePort();
        const web = start(paths.lighttpd(), ['-D', '-f', serverConf], {
          env: { ...process.env, PANEL_ROOT: paths.panelRoot(), PANEL_STATE: site.dir, PANEL_PORT: String(port) },
        });
        for (let i = 0; i < 300; i++) {
          if (await connects(port)) { site.port = port; site.web = web; break; }
          if (web.exitCode !== null) break; // port taken meanwhile: another
          await sleep(10);
        }
        if (!site.port) await stop(web);
      }
      if (!site.port) throw new Error('lighttpd did not start');
    } catch (e) {
      await site.close();
      throw e;
    }
    return site;
  }

  url(p) {
    return `http://127.0.0.1:${this.port}${p}`;
  }

  // One line per request the application received: the 20-byte record in
  // hex, a space, the text after it in hex.
  records() {
    if (!existsSync(this.recordFile)) return [];
    return readFileSync(this.recordFile, 'utf8').split('\n').filter(Boolean).map((line) => {
      const hex = line.split(' ')[0];
      const field = (at, size) => {
        let v = 0;
        for (let i = size - 1; i >= 0; i--) v = v * 256 + parseInt(hex.substr((at + i) * 2, 2), 16);
        return v;
      };
      return { type: field(4, 2), aux: field(6, 2), index: field(10, 2), param: field(12, 4), command: field(16, 4) };
    });
  }

  // The access log's lines as { start, bytes (in + out), status, request };
  // lighttpd writes them out at the latest when it stops.
  accessLog() {
    const file = path.join(this.dir, 'access.log');
    if (!existsSync(file)) return [];
    return readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => {
      const [start, inBytes, outBytes, status, ...request] = line.split(' ');
      return { start: Number(start), bytes: Number(inBytes) + Number(outBytes), status: Number(status),
        request: request.join(' ').replace(/^"|"$/g, '') };
    });
  }

  // Stops the web server (which writes out its access log), keeping the
  // folder until close().
  async stopWeb() {
    await stop(this.web);
  }

  cgiLog() {
    const file = path.join(this.dir, 'cgi-log.txt');
    return existsSync(file) ? readFileSync(file, 'utf8') : '';
  }

  pauseApp() { this.app.kill('SIGSTOP'); }
  resumeApp() { this.app.kill('SIGCONT'); }

  async close() {
    await stop(this.web);
    await stop(this.app);
    if (this.dir) rmSync(this.dir, { recursive: true, force: true });
  }
}
