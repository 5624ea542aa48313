'use strict';
// Screenshots of the five pages in both themes and both languages at a narrow
// and a wide size, for people to look at; in English each page must also be
// free of Chinese. Written to build/e2e-shots/ (ignored by git).
const { test, before, after } = require('node:test');
const fs = require('node:fs');
const path = require('node:path');
const H = require('./harness');

const OUT = path.join(H.ROOT, 'build', 'e2e-shots');
let srv, browser;
before(async () => { srv = await H.startServer(); browser = await H.launchBrowser(); fs.mkdirSync(OUT, { recursive: true }); });
after(async () => { await browser.close(); await srv.close(); });

function richState() {
  const now = Date.parse('2026-12-14T10:00:00Z');
  return H.signedInState({
    connected: true, since: new Date(now - 23 * 60000).toISOString().replace(/\.\d+Z$/, 'Z'),
    downSpeed: 1.9e6, upSpeed: 2.6e5, downTotal: 333447168, upTotal: 12582912, netMode: '极速 · UDP/QUIC',
    notices: [{ id: 'n1', kind: 'expiry', title: '会员即将到期', body: '你的普通会员将于 2027-01-31 到期，请及时续费。', ts: '2026-12-13T09:30:00Z' }],
    membership: Object.assign(H.signedInState().membership, { sessDown: 333447168, sessUp: 12582912 }),
  });
}
const ORDERS = [
  { id: 'o-1001', planName: '普通会员', status: 'paid', refundStatus: '', created: '2026-12-10T08:00:00', fee: 55, days: 30, refundEligible: true, usedCost: 3.2, handlingFee: 2.65, refundable: 49.15 },
  { id: 'o-1000', planName: '体验会员', status: 'closed', created: '2026-11-02T10:11:00', fee: 1, days: 7 },
];

const SIZES = { narrow: { width: 380, height: 680 }, wide: { width: 1100, height: 720 } };

for (const lang of ['en', 'zh']) {
  for (const theme of ['dark', 'light']) {
    for (const [sizeName, viewport] of Object.entries(SIZES)) {
      test(`pages in ${lang}, ${theme}, ${sizeName}`, async () => {
        const h = await H.openPage(browser, srv.url, {
          state: richState(), lang, viewport, clock: true,
          storage: { 'wxtr-theme': theme, 'wxtr-seen-notices': '["n1"]' },
        });
        try {
          h.api.on('/api/access', () => ({ json: { records: [
            { host: 'www.google.com', bytes: 900e6 }, { host: 'www.baidu.com', bytes: 300e6 },
            { host: 'news.bbc.co.uk', bytes: 120e6 }, { host: 'example.jp', bytes: 60e6 }, { host: 'mystery.example', bytes: 20e6 },
          ] } }));
          h.api.on('/api/plan', () => ({ json: { loggedIn: true, account: 'alice', plan: '普通会员', expiry: '2027-01-31', expired: false, hourlyMB: 500, hourUsedMB: 120, overHourly: false, hourResetAt: '', freeAll: false } }));
          h.api.on('/api/profile', () => ({ json: { nickname: 'Alice', account: 'alice', email: 'alice@example.com', phone: '' } }));
          h.api.on('/api/orders', () => ({ json: { orders: ORDERS } }));
          for (const pg of ['home', 'stats', 'servers', 'account', 'orders']) {
            await h.page.evaluate((p) => window.goto(p), pg);
            await H.tick(h.page, 1200);
            // let the dial and the map dots come to rest
            await h.page.clock.runFor(3000);
            await H.settle(h.page);
            if (lang === 'en') await H.assertEnglish(h.page, pg);
            await h.page.screenshot({ path: path.join(OUT, `${pg}-${lang}-${theme}-${sizeName}.png`) });
            // pages taller than the window get a second picture of their end
            const scrolled = await h.page.evaluate(() => {
              const c = document.getElementById('content');
              if (c.scrollHeight <= c.clientHeight + 4) return false;
              c.scrollTop = c.scrollHeight;
              return true;
            });
            if (scrolled) await h.page.screenshot({ path: path.join(OUT, `${pg}-${lang}-${theme}-${sizeName}-end.png`) });
          }
          await H.assertClean(h);
        } finally { await h.close(); }
      });
    }
  }
}
