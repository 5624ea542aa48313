'use strict';
// The update flow: silent, manual and pushed checks, the dialog with its
// agreement and progress, the restart watch and the blocked-install guide.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const H = require('./harness');

let srv, browser;
before(async () => { srv = await H.startServer(); browser = await H.launchBrowser(); });
after(async () => { await browser.close(); await srv.close(); });

const WIN_UA = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36 Edg/140.0.0.0';
function update(extra) {
  return Object.assign({
    available: true, version: '1.2.0', notes: '修复若干问题', notes_en: 'Fixes a few problems', forced: false, isRollback: false,
    size: 31457280, agreement: '《Velmora-VPN 用户协议与更新须知》\n\n1. 更新会关闭客户端。', agreement_en: 'Velmora-VPN User Agreement & Update Notice\n\n1. Updating closes the client.',
  }, extra || {});
}
// Moves the clock in two-second steps, one restart-watch request each.
async function watchSteps(page, n) { for (let i = 0; i < n; i++) await H.tick(page, 2000, 2000); }

test('a forced update blocks connecting, has no cancel button, and downloads', async () => {
  const h = await H.openPage(browser, srv.url, { state: H.signedInState(), lang: 'zh', clock: true });
  const { page, api } = h;
  try {
    api.on('/api/update/check', () => ({ json: update({ forced: true }) }));
    await H.tick(page, 600);
    assert.equal(api.called('/api/update/check').length, 0, 'the first silent check waits 2 s');
    await H.tick(page, 1800);
    assert.equal(api.called('/api/update/check').length, 1);
    assert.equal(await H.visible(page, '#dlgUpdate'), true);
    assert.equal(await H.visible(page, '#upCancel'), false);
    assert.equal(await H.text(page, '#upTitle'), '发现新版本 1.2.0');
    assert.equal(await H.text(page, '#upVers'), '当前版本 1.1.148 → 新版本 1.2.0');
    assert.equal(await H.text(page, '#upWarn'), '⚠ 你的版本过于落后，必须升级后方可继续使用。');
    assert.equal(await H.text(page, '#upNotes'), '修复若干问题');
    assert.equal(await H.text(page, '#upSize'), '30.0 MB');
    assert.equal(await H.visible(page, '#upGuideRow'), false, 'the guide is offered on Windows only');
    assert.equal(await H.visible(page, '#tabUpdDot'), true);
    assert.equal(await H.text(page, '#updBanVer'), '1.2.0');

    // the connect button, reached from the keyboard behind the dialog, refuses
    await page.mouse.click(5, 300);
    await page.evaluate(() => window.goto('home'));
    await page.focus('#connBtn');
    await page.keyboard.press('Enter');
    await H.waitToast(page, '版本过于落后，必须升级后方可使用');
    assert.deepEqual(await H.beeps(page), ['bad']);
    assert.equal(await page.isVisible('#pg-account'), true);
    assert.equal(await H.visible(page, '#dlgUpdate'), true);
    assert.equal(api.called('/api/connect').length, 0);
    // ...but a running tunnel can still be stopped
    Object.assign(api.state, { connected: true, since: '2026-12-14T09:59:00Z' });
    await H.tick(page, 600);
    await page.evaluate(() => window.goto('home'));
    await page.focus('#connBtn');
    await page.keyboard.press('Enter');
    await H.waitToast(page, '已断开连接');
    assert.equal(api.called('/api/disconnect').length, 1);

    // agreement box, then the download
    assert.equal(await page.isDisabled('#upGo'), true);
    await page.check('#upChk');
    assert.equal(await page.isDisabled('#upGo'), false);
    let progress = { phase: 'downloading', downloaded: 0, total: 31457280, speed: 0, error: '', note: '' };
    api.on('/api/update/progress', () => ({ json: progress }));
    await page.click('#upGo');
    await H.settle(page);
    assert.deepEqual(api.called('/api/update/apply').map((c) => c.method), ['POST']);
    assert.equal(await H.visible(page, '#upCancel'), false);
    assert.equal(await page.isDisabled('#upGo'), true);
    progress = { phase: 'downloading', downloaded: 15728640, total: 31457280, speed: 2097152, error: '', note: '' };
    await H.tick(page, 400, 400);
    assert.equal(await H.text(page, '#upPhase'), '正在下载… 50%');
    assert.equal(await H.text(page, '#upDetail'), '15.0 MB / 30.0 MB  ·  2.0 MB/s');
    assert.equal(await page.$eval('#upBar', (b) => b.style.width), '50%');
    progress = Object.assign({}, progress, { note: '网络中断，正在断点续传 · 重试 2/5…' });
    await H.tick(page, 400, 400);
    assert.equal(await H.text(page, '#upPhase'), '网络中断，正在断点续传 · 重试 2/5…');
    progress = { phase: 'verifying', downloaded: 31457280, total: 31457280, speed: 0, error: '', note: '' };
    await H.tick(page, 400, 400);
    assert.equal(await H.text(page, '#upPhase'), '校验签名与完整性…');
    progress = { phase: 'error', downloaded: 31457280, total: 31457280, speed: 0, error: '校验失败:文件 sha256 与清单不符', note: '' };
    await H.tick(page, 400, 400);
    assert.equal(await H.text(page, '#upPhase'), '更新失败');
    assert.equal(await H.text(page, '#upDetail'), '校验失败:文件 sha256 与清单不符');
    assert.equal(await H.text(page, '#upGo'), '重试');
    assert.equal(await page.isDisabled('#upGo'), false);
    assert.equal(await H.text(page, '#upCancel'), '关闭');
    const polls = api.called('/api/update/progress').length;
    await H.tick(page, 1200, 400);
    assert.equal(api.called('/api/update/progress').length, polls, 'polling stops at an error');
    // an apply the client refuses re-enables the buttons
    api.on('/api/update/apply', () => ({ status: 400, text: '无可用更新' }));
    await page.click('#upGo');
    await H.waitToast(page, '更新失败：无可用更新');
    assert.equal(await page.isDisabled('#upGo'), false);
    await H.assertClean(h);
  } finally { await h.close(); }
});

test('the restart watch: 13 answers from the old version show the blocked hint; a failure restarts the count', async () => {
  const h = await H.openPage(browser, srv.url, { state: H.signedInState(), lang: 'en', clock: true });
  const { page, api } = h;
  try {
    api.on('/api/update/check', () => ({ json: update() }));
    api.on('/api/update/progress', () => ({ json: { phase: 'installing', downloaded: 1, total: 1, speed: 0, error: '', note: '' } }));
    await H.tick(page, 2400);
    assert.equal(await H.visible(page, '#dlgUpdate'), true);
    assert.equal(await H.visible(page, '#upCancel'), true);
    assert.equal(await H.text(page, '#upNotes'), 'Fixes a few problems');
    assert.equal(await H.text(page, '#upAgree'), 'Velmora-VPN User Agreement & Update Notice\n\n1. Updating closes the client.');
    await H.assertEnglish(page, 'update dialog');
    await page.check('#upChk');
    await page.click('#upGo');
    await H.settle(page);
    await H.tick(page, 400, 400);
    assert.equal(await H.text(page, '#upPhase'), 'Downloaded — installing, the client will restart shortly…');

    await watchSteps(page, 5);
    let down = true;
    api.on('/api/state', () => (down ? 'abort' : undefined));
    await watchSteps(page, 1);           // the client is down for one watch request
    down = false;
    api.on('/api/state', undefined);
    await watchSteps(page, 12);
    assert.equal(await H.text(page, '#upPhase'), 'Downloaded — installing, the client will restart shortly…', '12 answers in a row are not enough');
    await H.clearBeeps(page);
    await watchSteps(page, 1);
    assert.equal(await H.text(page, '#upPhase'), 'Auto-update blocked by Windows Security');
    assert.deepEqual(await H.beeps(page), ['bad']);
    assert.equal(await H.text(page, '#upGo'), 'Open download page');
    assert.equal(await H.text(page, '#upCancel'), 'Close');
    assert.equal(await page.$eval('#upBar', (b) => b.className), 'warn');
    await H.assertEnglish(page, 'blocked hint');
    const asked = api.called('/api/state').length;
    await watchSteps(page, 3);
    assert.ok(api.called('/api/state').length - asked <= 3 * 4, 'the watch has stopped; only the 600 ms poll asks');
    await page.click('#upGo');
    await H.waitToast(page, 'Opened download page');
    assert.equal(api.called('/api/update/manualopen').length, 1);
    await H.assertClean(h);
  } finally { await h.close(); }
});

test('the restart watch reloads the page when a new version answers', async () => {
  const h = await H.openPage(browser, srv.url, { state: H.signedInState(), lang: 'zh', clock: true });
  const { page, api } = h;
  try {
    api.on('/api/update/check', () => ({ json: update() }));
    api.on('/api/update/progress', () => ({ json: { phase: 'done' } }));
    await H.tick(page, 2400);
    await page.check('#upChk');
    await page.click('#upGo');
    await H.settle(page);
    await H.tick(page, 400, 400);
    await page.evaluate(() => { window.__before = 1; });
    await watchSteps(page, 3);
    api.state.version = '1.2.0';
    const loaded = page.waitForEvent('load');
    await page.clock.runFor(2000);
    await loaded;
    assert.equal(await page.evaluate(() => window.__before), undefined);
    await H.until(page, () => document.getElementById('verLabel').textContent === 'v1.2.0');
  } finally { await h.close(); }
});

test('manual checks and a pushed version', async () => {
  const h = await H.openPage(browser, srv.url, { state: H.signedInState(), lang: 'zh', clock: true, hash: 'account' });
  const { page, api } = h;
  try {
    let reply = { available: false };
    api.on('/api/update/check', () => ({ json: reply }));
    await page.click('#btnCheck');
    await H.waitToast(page, '已是最新版本');
    reply = { available: false, error: 'HTTP 503' };
    await page.click('#btnCheck');
    await H.waitToast(page, '网络繁忙，请稍后再试');
    assert.equal(await page.evaluate(() => window.__toasts.at(-1).icon), '!');
    reply = update({ isRollback: true, version: '1.0.9', notes: '', notes_en: '' });
    await page.click('#btnCheck');
    await H.until(page, () => !document.getElementById('dlgUpdate').classList.contains('hidden'));
    assert.equal(await H.text(page, '#upTitle'), '指定安装版本 1.0.9');
    assert.equal(await H.text(page, '#upWarn'), '⚠ 管理员已将版本回退到 1.0.9（低于你当前的 1.1.148）；点击更新将全量覆盖安装该指定版本。');
    assert.equal(await H.text(page, '#upNotes'), '（本次更新未附带说明）');
    assert.equal(await H.text(page, '#updBanLead'), '管理员指定版本');
    await page.click('#upCancel');
    assert.equal(await H.visible(page, '#dlgUpdate'), false);

    // a pushed version triggers a check with the dialog at once, once per target
    reply = update({ version: '1.3.0' });
    const before = api.called('/api/update/check').length;
    api.state.otaPush = { version: ' 1.3.0 ', pin: '', floor: '' };
    await H.tick(page, 600);
    assert.equal(api.called('/api/update/check').length, before + 1);
    assert.equal(await H.visible(page, '#dlgUpdate'), true);
    assert.equal(await H.text(page, '#upTitle'), '发现新版本 1.3.0');
    await page.click('#upCancel');
    await H.tick(page, 1800);
    assert.equal(api.called('/api/update/check').length, before + 2, 'only the 2 s silent check, no repeat for the same push');
    // pushing the running version asks nothing
    api.state.otaPush = { version: 'v1.1.148'.slice(1), pin: '', floor: '' };
    await H.tick(page, 1200);
    assert.equal(api.called('/api/update/check').length, before + 2);
    await H.assertClean(h);
  } finally { await h.close(); }
});

test('on Windows the guide opens with a first-seen version, walks four steps and copies', async () => {
  const h = await H.openPage(browser, srv.url, { state: H.signedInState(), lang: 'en', clock: true, userAgent: WIN_UA });
  const { page, api } = h;
  try {
    await h.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: srv.url.replace(/\/$/, '') });
    api.on('/api/update/check', () => ({ json: update() }));
    await H.tick(page, 2000, 2000);
    assert.equal(await H.visible(page, '#dlgUpdate'), true);
    assert.equal(await H.visible(page, '#upGuideRow'), true);
    assert.equal(await H.visible(page, '#dlgGuide'), false);
    await page.clock.runFor(400);
    assert.equal(await H.visible(page, '#dlgGuide'), true, 'opens by itself 400 ms after the dialog');
    assert.equal(await page.evaluate(() => localStorage.getItem('mg-seen')), '1.2.0');
    assert.equal(await H.visible(page, '#gdBack'), false);
    await H.assertEnglish(page, 'guide step 1');
    assert.match(await H.text(page, '#gdBody'), /Trojan:Win32\/Wacatac\.C!ml/);
    await page.click('#gdNext');
    await page.click('#gdBody .btn');
    await H.waitToast(page, 'Opened in browser');
    assert.deepEqual(api.called('/api/openpage').map((c) => [c.method, c.query.p]), [['POST', 'ms']]);
    await H.assertEnglish(page, 'guide step 2');
    await page.click('#gdNext');
    await H.assertEnglish(page, 'guide step 3');
    await page.click('#gdBody .copyrow .btn >> nth=1');
    await H.until(page, () => document.querySelector('#gdBody .copyrow .btn:nth-child(2)').textContent === 'Copied ✓');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()),
      'This is an encrypted-channel tool for personal testing, research and learning. It is a false positive on an unsigned build - please review and allow it.');
    await page.clock.runFor(1400);
    assert.equal(await H.text(page, '#gdBody .copyrow .btn >> nth=1'), 'Copy note');
    await page.click('#gdNext');
    assert.equal(await H.text(page, '#gdNext'), 'Done');
    await H.assertEnglish(page, 'guide step 4');
    await page.click('#gdNext');
    assert.equal(await H.visible(page, '#dlgGuide'), false);
    // a version already seen does not open the guide again
    await page.click('#upCancel');
    await page.evaluate(() => window.goto('account'));
    await page.click('#btnUpdNow');
    await page.clock.runFor(1000);
    assert.equal(await H.visible(page, '#dlgUpdate'), true);
    assert.equal(await H.visible(page, '#dlgGuide'), false);
    await H.assertClean(h);
  } finally { await h.close(); }
});
