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
          state: richState(), lang, viewport, clock: true, frames: true,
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
            await h.page.clock.runFor(1000);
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
          // the account page with every section open
          await h.page.evaluate(() => window.goto('account'));
          await H.settle(h.page);
          for (const id of ['#secProfile', '#secPlan', '#secSettings', '#secAccounts']) await h.page.click(id + ' .sech');
          await H.until(h.page, () => Array.from(document.querySelectorAll('.sec.open .secb')).every((b) => !b.style.height));
          if (lang === 'en') await H.assertEnglish(h.page, 'account, open');
          await h.page.screenshot({ path: path.join(OUT, `account-open-${lang}-${theme}-${sizeName}.png`), fullPage: false });
          await h.page.evaluate(() => { const c = document.getElementById('content'); c.scrollTop = c.scrollHeight; });
          await h.page.screenshot({ path: path.join(OUT, `account-open-${lang}-${theme}-${sizeName}-end.png`) });
          await H.assertClean(h);
        } finally { await h.close(); }
      });
    }
  }
}

// The dialogs, narrow, one theme per language.
for (const [lang, theme] of [['en', 'dark'], ['zh', 'light']]) {
  test(`dialogs in ${lang}, ${theme}`, async () => {
    const WIN_UA = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36';
    const h = await H.openPage(browser, srv.url, {
      state: richState(), lang, viewport: SIZES.narrow, clock: true, frames: true, userAgent: WIN_UA,
      storage: { 'wxtr-theme': theme, 'wxtr-seen-notices': '["n1"]', 'mg-seen': '1.2.0' },
    });
    const { page, api } = h;
    const shot = (name) => page.screenshot({ path: path.join(OUT, `dialog-${name}-${lang}-${theme}.png`) });
    const check = async (name) => { if (lang === 'en') await H.assertEnglish(page, name, ['修复若干问题']); await shot(name); };
    const hide = (id) => page.evaluate((i) => document.getElementById(i).classList.add('hidden'), id);
    try {
      await H.tick(page, 600);
      await page.click('#bellBtn');
      await check('notices');
      await page.click('#ncList .nrow');
      await check('notice');
      await hide('dlgNotice'); await page.click('#ncClose');
      await page.evaluate(() => window.openPrivacy(true, null));
      await page.clock.runFor(3000);
      await check('privacy');
      await page.click('#privClose');
      api.state.disconnect = { msg: '本月总流量已用完（普通会员 · 共 56 GB）。升级会员立即提升额度，或次月自动恢复。', reconnectable: true, upgradeable: true };
      await H.tick(page, 600);
      await check('disconnect');
      api.state.disconnect = { msg: '', reconnectable: false, upgradeable: false };
      api.state.deviceLimit = true; api.state.deviceMax = 2;
      api.state.devices = [
        { id: 'd1', platform: 'windows', version: '1.1.148', ip: '192.0.2.10', current: true, idleSec: 3 },
        { id: 'd2', platform: 'macos', version: '1.1.140', ip: '198.51.100.77', current: false, idleSec: 4000 },
      ];
      await H.tick(page, 600);
      await check('device');
      api.state.deviceLimit = false;
      await H.tick(page, 600);
      api.on('/api/update/check', () => ({ json: { available: true, version: '1.2.0', notes: '修复若干问题', notes_en: 'Fixes a few problems\nFaster reconnects', forced: true, isRollback: false, size: 31457280, agreement: '《Velmora-VPN 用户协议与更新须知》\n\n1. 更新将关闭客户端并静默安装新版本，然后自动重启。', agreement_en: 'Velmora-VPN User Agreement & Update Notice\n\n1. The update closes the client, installs silently and restarts it.' } }));
      await page.evaluate(() => window.checkUpdate(true));
      await H.settle(page);
      await check('update');
      api.on('/api/update/progress', () => ({ json: { phase: 'downloading', downloaded: 12582912, total: 31457280, speed: 1572864 } }));
      await page.check('#upChk');
      await page.click('#upGo');
      await H.tick(page, 800, 400);
      await check('update-progress');
      await page.click('#upGuideLink');
      for (let i = 0; i < 4; i++) {
        await check('guide-' + (i + 1));
        await page.click('#gdNext');
      }
      await H.assertClean(h);
    } finally { await h.close(); }
  });
}
