'use strict';
// Shared harness of the page's browser tests: serves the page (or points at a
// running client through E2E_BASE_URL), launches Debian's chromium, scripts
// every /api/* reply through route interception and records what the page
// does with sounds, toasts and the content security policy.
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const assert = require('node:assert/strict');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '..', '..');
const PAGE_FILE = path.join(ROOT, 'client', 'web', 'index.html');
const CHROMIUM = process.env.E2E_CHROMIUM || '/usr/bin/chromium';
const GiB = 1073741824;

/* ---------- the page and its policy ---------- */
function pageHtml() { return fs.readFileSync(PAGE_FILE); }
function hashOf(text) { return "'sha256-" + crypto.createHash('sha256').update(text, 'utf8').digest('base64') + "'"; }
// The strictest form the client may send: only the page's own two blocks may run.
function pagePolicy(html) {
  const text = html.toString('utf8');
  const script = /<script>([\s\S]*?)<\/script>/.exec(text)[1];
  const style = /<style>([\s\S]*?)<\/style>/.exec(text)[1];
  return [
    "default-src 'self'",
    'script-src ' + hashOf(script),
    'style-src ' + hashOf(style),
    "img-src 'self' data: blob:",
    "connect-src 'self'",
  ].join('; ');
}

// A stand-in for the client's own server until `vpnclient serve` runs here:
// set E2E_BASE_URL (for example http://127.0.0.1:9300/) to test against it.
async function startServer() {
  if (process.env.E2E_BASE_URL) return { url: process.env.E2E_BASE_URL.replace(/\/?$/, '/'), close: async () => {} };
  const server = http.createServer((req, res) => {
    const u = new URL(req.url, 'http://x');
    if (u.pathname === '/') {
      const html = pageHtml();
      res.writeHead(200, {
        'Content-Type': 'text/html; charset=utf-8',
        'Content-Security-Policy': pagePolicy(html),
        'Cache-Control': 'no-store',
        'X-Content-Type-Options': 'nosniff',
      });
      res.end(html);
      return;
    }
    res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
    res.end('404 page not found\n');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: 'http://127.0.0.1:' + server.address().port + '/',
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  };
}

async function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    // Playwright gives every launch a fresh temporary user-data folder.
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

/* ---------- what the page sees before its own script runs ---------- */
function initRecorders() {
  // Tones: every oscillator started, with its envelope.
  window.__tones = [];
  class Param {
    constructor() { this.value = 0; this.events = []; }
    setValueAtTime(v, t) { this.events.push(['set', v, t]); }
    linearRampToValueAtTime(v, t) { this.events.push(['lin', v, t]); }
    exponentialRampToValueAtTime(v, t) { this.events.push(['exp', v, t]); }
  }
  class Node { connect(n) { this.out = n; return n; } }
  class Gain extends Node { constructor() { super(); this.gain = new Param(); } }
  class Osc extends Node {
    constructor() { super(); this.type = 'sine'; this.frequency = new Param(); }
    start(t) {
      this.rec = { f: this.frequency.value, type: this.type, start: t, stop: null, env: this.out ? this.out.gain.events.slice() : [] };
      window.__tones.push(this.rec);
    }
    stop(t) { if (this.rec) this.rec.stop = t; }
  }
  let clockBase = 0;
  class FakeAudio {
    constructor() { this.state = 'running'; this.destination = new Node(); window.__audioContexts = (window.__audioContexts || 0) + 1; }
    get currentTime() { return clockBase += 10; }
    createOscillator() { return new Osc(); }
    createGain() { return new Gain(); }
    resume() { return Promise.resolve(); }
  }
  window.AudioContext = FakeAudio;
  // Requests still running, so a test can wait for the page to go quiet.
  const realFetch = window.fetch;
  const idleWaiters = [];
  window.__inflight = 0;
  window.fetch = async function (...a) {
    // the sign-on call is answered only when the browser flow ends: not counted
    if (String(a[0]).indexOf('/api/oauth/login') >= 0) return realFetch.apply(this, a);
    window.__inflight++;
    try { const r = await realFetch.apply(this, a); await r.clone().text().catch(() => {}); return r; } finally {
      if (--window.__inflight === 0) idleWaiters.splice(0).forEach((f) => f());
    }
  };
  // Resolves once no request runs and the tasks queued by the last replies have run.
  const turn = () => new Promise((r) => { const c = new MessageChannel(); c.port1.onmessage = () => r(); c.port2.postMessage(0); });
  const idle = () => (window.__inflight === 0 ? Promise.resolve() : new Promise((r) => idleWaiters.push(r)));
  window.__settle = async () => {
    for (;;) {
      await idle();
      await turn(); await turn(); await turn();
      if (window.__inflight === 0) return true;
    }
  };
  window.webkitAudioContext = FakeAudio;
  // Policy violations and the toasts shown.
  window.__csp = [];
  document.addEventListener('securitypolicyviolation', (e) => window.__csp.push(e.violatedDirective + ' ' + e.blockedURI + ' ' + (e.sample || '')));
  window.__toasts = [];
  document.addEventListener('DOMContentLoaded', () => {
    const msg = document.getElementById('toastMsg'), ico = document.getElementById('toastIco');
    if (!msg) return;
    // Several toasts may land in one batch of records; replay them in order.
    let icon = '';
    const ob = new MutationObserver((recs) => {
      for (const r of recs) {
        // the nodes may already be replaced by a later toast: go by the record's target
        const inIcon = ico.contains(r.target);
        for (const n of r.addedNodes) {
          if (inIcon) icon = n.textContent;
          else window.__toasts.push({ icon, msg: n.textContent });
        }
      }
    });
    ob.observe(ico, { childList: true, subtree: true });
    ob.observe(msg, { childList: true, subtree: true });
  });
}

/* ---------- the loopback interface, scripted ---------- */
function emptyState() {
  return {
    connected: false, reconnecting: false, loggedIn: false, highSpeed: true, netMode: '', autoConnect: true,
    startup: true, hasProfile: false, node: '', serverIP: '', exitIP: '', downSpeed: 0, upSpeed: 0,
    downTotal: 0, upTotal: 0, since: '', servers: [], selected: '', dropped: false, notice: '', version: '1.1.148',
    lifeDown: 0, lifeUp: 0, widget: false,
    disconnect: { msg: '', reconnectable: false, upgradeable: false },
    membership: { have: false, plan: '', expiry: '', expired: false, hourlyMB: 0, hourUsedMB: 0, overHourly: false, freeAll: false, hourResetAt: '', hourResetSec: 0, usedBytes: 0, quotaBytes: 0, sessDown: 0, sessUp: 0 },
    notices: null, deviceLimit: false, devices: null, deviceMax: 0,
    otaPush: { version: '', pin: '', floor: '' },
  };
}
function signedInState(extra) {
  return Object.assign(emptyState(), {
    loggedIn: true, hasProfile: true, node: 'alice', serverIP: '198.51.100.23', exitIP: '192.0.2.44', selected: 'a1',
    servers: [
      { id: 'a1', name: 'alice', server: '203.0.113.7', user: 'alice', selected: true },
      { id: 'b2', name: 'bob', server: '203.0.113.8', user: 'bob', selected: false },
    ],
    lifeDown: 3 * GiB, lifeUp: 200 * 1048576,
    membership: { have: true, plan: '普通会员', expiry: '2027-01-31', expired: false, hourlyMB: 500, hourUsedMB: 120, overHourly: false, freeAll: false, hourResetAt: '2026-12-14 11:00', hourResetSec: 1500, usedBytes: 5 * GiB, quotaBytes: 56 * GiB, sessDown: 0, sessUp: 0 },
    notices: [],
    devices: [],
  }, extra || {});
}

class FakeApi {
  constructor(state) {
    this.state = state || emptyState();
    this.calls = [];
    this.handlers = {};
  }
  // fn(call) may return {json}, {text, status}, 'abort', or undefined for the default reply.
  on(p, fn) { this.handlers[p] = fn; return this; }
  called(p) { return this.calls.filter((c) => c.path === p); }
  async install(page) {
    await page.route('**/api/**', (route) => this.handle(route));
  }
  defaultReply(p) {
    switch (p) {
      case '/api/state': return { json: this.state };
      case '/api/update/check': return { json: { available: false } };
      case '/api/access': return { json: { records: [] } };
      case '/api/plan': return { json: { loggedIn: false } };
      case '/api/profile': return { json: { loggedIn: false } };
      case '/api/orders': return { json: { orders: [] } };
      case '/api/oauth/authurl': return { json: { url: '' } };
      default: return { json: { ok: true } };
    }
  }
  async handle(route) {
    const req = route.request();
    const u = new URL(req.url());
    const call = { method: req.method(), path: u.pathname, query: Object.fromEntries(u.searchParams), body: req.postData() };
    this.calls.push(call);
    const fn = this.handlers[call.path];
    let r = fn ? await fn(call, this) : undefined;
    if (r === undefined) r = this.defaultReply(call.path);
    if (r === 'abort') { await route.abort('connectionrefused').catch(() => {}); return; }
    const isText = r.text !== undefined;
    await route.fulfill({
      status: r.status || 200,
      contentType: isText ? 'text/plain; charset=utf-8' : 'application/json',
      body: isText ? r.text + '\n' : JSON.stringify(r.json) + '\n',
    }).catch(() => {});
  }
}

/* ---------- opening the page ---------- */
// opts: state, lang ('zh'|'en'|undefined), storage {key: value}, colorScheme, viewport, hash,
// clock (install fake timers before load), frames (keep animation frames under a faked clock), userAgent.
async function openPage(browser, base, opts = {}) {
  const context = await browser.newContext({
    viewport: opts.viewport || { width: 940, height: 720 },
    colorScheme: opts.colorScheme || 'dark',
    userAgent: opts.userAgent,
    serviceWorkers: 'block',
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const storage = Object.assign({}, opts.storage || {});
  if (opts.lang) storage['wxtr-lang'] = opts.lang;
  await page.addInitScript(initRecorders);
  if (Object.keys(storage).length) {
    // Only on the first load of this context, so a reload sees what the page stored.
    await page.addInitScript((s) => {
      if (sessionStorage.getItem('__seeded')) return;
      sessionStorage.setItem('__seeded', '1');
      for (const k in s) localStorage.setItem(k, s[k]);
    }, storage);
  }
  const api = new FakeApi(opts.state);
  await api.install(page);
  if (opts.clock) {
    // The page's timers run only when a test moves the clock; requests still
    // complete in real time.
    const t0 = new Date(opts.clockTime || '2026-12-14T10:00:00Z').getTime();
    await page.clock.install({ time: t0 });
    await page.clock.pauseAt(t0 + 1000);
    // Moving a faked clock runs every animation frame on the way, which is
    // slow; only tests that look at the animated dial keep them (frames: true).
    if (!opts.frames) await page.addInitScript(() => { window.requestAnimationFrame = () => 0; });
  }
  await page.goto(base + (opts.hash ? '#' + opts.hash : ''));
  await until(page, () => document.readyState === 'complete' && typeof window.goto === 'function');
  if (opts.firstPoll !== false && opts.state !== null) await until(page, () => document.getElementById('verLabel').textContent !== 'v—');
  return { context, page, api, errors, close: () => context.close() };
}

/* ---------- checks used by the scenarios ---------- */
const TONE_TABLE = {
  connect: [[523, 0, .26, 'sine', .16], [659, .08, .28, 'sine', .19], [784, .16, .30, 'sine', .19], [1047, .26, .52, 'sine', .16]],
  disconnect: [[784, 0, .22, 'sine', .16], [587, .11, .24, 'sine', .15], [392, .24, .44, 'sine', .15]],
  bad: [[300, 0, .30, 'sawtooth', .12], [233, .13, .42, 'sawtooth', .11], [160, .30, .52, 'triangle', .13]],
  login: [[587, 0, .15, 'sine', .16], [784, .10, .18, 'sine', .15], [1047, .22, .34, 'sine', .14]],
  toggle: [[660, 0, .07, 'sine', .11], [990, .06, .11, 'sine', .09]],
  off: [[660, 0, .07, 'sine', .11], [440, .06, .13, 'sine', .09]],
  ok: [[880, 0, .12, 'sine', .13], [1175, .09, .22, 'sine', .11]],
  click: [[1200, 0, .04, 'sine', .05]],
};
const close = (a, b) => Math.abs(a - b) < 1e-6;
function toneMatches(rec, t0, [f, st, len, wave, vol]) {
  const a = t0 + st, e = a + len;
  const env = rec.env;
  return rec.f === f && rec.type === wave && close(rec.start, a) && close(rec.stop, e + 0.06) &&
    env.length === 3 && env[0][0] === 'set' && env[0][1] === 0 && close(env[0][2], a) &&
    env[1][0] === 'lin' && close(env[1][1], vol) && close(env[1][2], a + 0.015) &&
    env[2][0] === 'exp' && close(env[2][1], 0.0001) && close(env[2][2], e);
}
// Turns the recorded oscillators back into sound names; anything that is not
// exactly one row of the tone table shows up as "?".
async function beeps(page) {
  const tones = await page.evaluate(() => window.__tones);
  const out = [];
  for (let i = 0; i < tones.length;) {
    let hit = null;
    for (const [name, seq] of Object.entries(TONE_TABLE)) {
      if (i + seq.length > tones.length) continue;
      const t0 = tones[i].start;
      if (seq.every((row, j) => toneMatches(tones[i + j], t0, row))) { hit = name; break; }
    }
    out.push(hit || '?');
    i += hit ? TONE_TABLE[hit].length : 1;
  }
  return out;
}
async function clearBeeps(page) { await page.evaluate(() => { window.__tones.length = 0; }); }
async function toasts(page) { return (await page.evaluate(() => window.__toasts)).map((t) => t.msg); }
async function clearToasts(page) { await page.evaluate(() => { window.__toasts.length = 0; }); }
async function waitToast(page, text) {
  try {
    await until(page, (t) => window.__toasts.some((x) => x.msg === t), text);
  } catch (e) {
    assert.fail('no toast "' + text + '"; toasts: ' + JSON.stringify(await toasts(page)));
  }
}

// Visible texts of the page that still carry Chinese characters, after
// removing the service's data texts named in allow.
async function chineseLeft(page, allow = []) {
  return page.evaluate((allowed) => {
    const HANX = /[\u3000-\u303f\u3400-\u9fff\uf900-\ufaff\uff00-\uffef]/;
    const seen = (el) => {
      if (!el) return false;
      if (el.tagName === 'OPTION') el = el.closest('select');
      return el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true });
    };
    const strip = (t) => { for (const a of allowed) t = t.split(a).join(''); return t; };
    const out = [];
    const w = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    let n;
    while ((n = w.nextNode())) {
      const p = n.parentElement;
      if (!p || p.closest('script,style')) continue;
      if (HANX.test(strip(n.data)) && seen(p)) out.push(n.data.trim());
    }
    for (const el of document.querySelectorAll('[placeholder],[title],[aria-label]')) {
      for (const a of ['placeholder', 'title', 'aria-label']) {
        const v = el.getAttribute(a);
        if (v && HANX.test(strip(v)) && seen(el)) out.push(a + '=' + v);
      }
    }
    for (const t of window.__toasts) if (HANX.test(strip(t.msg))) out.push('toast: ' + t.msg);
    return out;
  }, allow);
}
async function assertEnglish(page, where, allow) {
  const left = await chineseLeft(page, allow);
  assert.deepEqual(left, [], 'Chinese text left in English mode (' + where + ')');
}
async function assertClean(h) {
  const csp = await h.page.evaluate(() => window.__csp);
  assert.deepEqual(csp, [], 'content security policy violations');
  assert.deepEqual(h.errors, [], 'page errors');
}

// Polls a condition in the page from here, in real time, so it works whatever
// the page's own (possibly faked) clock does.
async function until(page, fn, arg, { timeout = 5000, what } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    last = await page.evaluate(fn, arg);
    if (last) return last;
    if (Date.now() > end) assert.fail('timed out waiting for ' + (what || fn.toString()));
    await new Promise((r) => setTimeout(r, 15));
  }
}
// Waits until no request of the page is running and the replies' handlers have run.
async function settle(page) {
  const done = page.evaluate(() => window.__settle());
  let timer;
  const limit = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error('timed out waiting for requests to finish')), 10000); });
  try { await Promise.race([done, limit]); } finally { clearTimeout(timer); }
}
// Runs the faked clock forward in steps; each step's requests are answered
// and handled before the next step starts.
async function tick(page, ms, step = 600) {
  for (let left = ms; left > 0; left -= step) {
    await page.clock.runFor(Math.min(step, left));
    await settle(page);
  }
}
async function text(page, sel) { return (await page.locator(sel).textContent()).trim(); }
async function visible(page, sel) { return page.locator(sel).isVisible(); }

module.exports = {
  GiB, startServer, launchBrowser, openPage, emptyState, signedInState, FakeApi, beeps, clearBeeps, toasts, clearToasts,
  waitToast, chineseLeft, assertEnglish, assertClean, tick, settle, until, text, visible, TONE_TABLE, ROOT,
};
