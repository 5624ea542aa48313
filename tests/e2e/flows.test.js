'use strict';
// User flows: sign-in behind the privacy pledge, the disconnect and
// device-limit dialogs, settings, accounts, profile and billing.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const H = require('./harness');

let srv, browser;
before(async () => { srv = await H.startServer(); browser = await H.launchBrowser(); });
after(async () => { await browser.close(); await srv.close(); });

test('first sign-in waits out the privacy countdown, then signs in without a second click', async () => {
  const h = await H.openPage(browser, srv.url, { state: H.emptyState(), lang: 'en', clock: true, hash: 'servers' });
  const { page, api } = h;
  try {
    let finish;
    api.on('/api/oauth/login', () => new Promise((r) => { finish = r; }));
    let asked = 0;
    api.on('/api/oauth/authurl', () => ({ json: { url: ++asked < 3 ? '' : 'https://id.example/authorize?state=s1&x=<b>' } }));

    await page.click('#btnOauth');
    assert.equal(await H.visible(page, '#dlgPrivacy'), true);
    assert.equal(await page.isDisabled('#privGo'), true);
    assert.equal(await H.text(page, '#privGo'), 'Please read… (10s)');
    assert.equal(await page.$eval('#privBody', (b) => b.scrollTop), 0);
    await H.assertEnglish(page, 'privacy dialog');
    await page.clock.runFor(9000);
    assert.equal(await H.text(page, '#privGo'), 'Please read… (1s)');
    assert.equal(await page.isDisabled('#privGo'), true);
    await page.click('#privGo', { force: true }); // a click on the disabled button does nothing
    assert.equal(await H.visible(page, '#dlgPrivacy'), true);
    await page.clock.runFor(1000);
    assert.equal(await H.text(page, '#privGo'), 'I have read & agree — continue');
    assert.equal(api.called('/api/oauth/login').length, 0);

    await page.click('#privGo');
    assert.equal(await H.visible(page, '#dlgPrivacy'), false);
    assert.equal(await page.evaluate(() => localStorage.getItem('wxtr-privacy')), '1');
    await H.until(page, () => document.getElementById('btnOauth').disabled);
    assert.deepEqual(api.called('/api/oauth/login').map((c) => [c.method, c.body]), [['POST', '{}']]);
    assert.equal(await H.text(page, '#oauthLabel'), 'Opening the browser…');
    assert.equal(await H.text(page, '#oauthStatus'), 'Finish the Kestrel ID authorization in your browser, then come back here…');

    // the fallback link appears with the first non-empty answer, and the asking stops
    await H.tick(page, 1200, 400);
    const link = page.locator('#oauthStatus a');
    assert.equal(await link.textContent(), 'Open the authorization page');
    assert.equal(await link.getAttribute('href'), 'https://id.example/authorize?state=s1&x=<b>');
    assert.equal(await link.getAttribute('target'), '_blank');
    await H.tick(page, 2000, 400);
    assert.equal(api.called('/api/oauth/authurl').length, 3);
    await H.assertEnglish(page, 'sign-in running');

    Object.assign(api.state, H.signedInState());
    finish({ json: { ok: true, node: 'alice', account: 'alice', trialExpiry: '2026-12-21T10:00:00Z', kestrelName: 'Alice' } });
    await H.waitToast(page, 'Signed in · alice');
    await H.until(page, () => !document.getElementById('btnOauth').disabled);
    assert.deepEqual(await H.beeps(page), ['login']);
    assert.match(await H.text(page, '#oauthStatus'), /^✓ Trial ends: 2026\/12\/21 \d{1,2}:00:00$/);
    assert.equal(await page.isVisible('#pg-home'), true);
    await H.until(page, () => document.getElementById('curNode').textContent === 'alice');

    // a later sign-in skips the pledge; a failure shows its error
    api.on('/api/oauth/login', () => ({ status: 400, text: '授权超时，请重试' }));
    await page.evaluate(() => window.goto('servers'));
    await page.click('#btnOauth');
    await H.waitToast(page, 'Sign-in failed: Authorization timed out, please try again');
    assert.equal(await H.visible(page, '#dlgPrivacy'), false);
    assert.equal(await H.text(page, '#oauthStatus'), '✕ Authorization timed out, please try again');
    assert.equal(await page.$eval('#oauthStatus', (e) => e.className), 'bad');
    await H.assertEnglish(page, 'after a failed sign-in');
    await H.assertClean(h);
  } finally { await h.close(); }
});

test('the fallback link stops asking after 20 tries; only web addresses become links', async () => {
  const h = await H.openPage(browser, srv.url, { state: H.emptyState(), lang: 'zh', clock: true, hash: 'servers', storage: { 'wxtr-privacy': '1' } });
  const { page, api } = h;
  try {
    let finish;
    api.on('/api/oauth/login', () => new Promise((r) => { finish = r; }));
    await page.click('#btnOauth');
    await H.until(page, () => document.getElementById('btnOauth').disabled);
    await H.tick(page, 12000, 400);
    assert.equal(api.called('/api/oauth/authurl').length, 20);
    assert.equal(await page.locator('#oauthStatus a').count(), 0);
    finish({ status: 400, text: 'x' });
    await H.until(page, () => !document.getElementById('btnOauth').disabled);

    api.on('/api/oauth/authurl', () => ({ json: { url: 'javascript:alert(1)' } }));
    api.on('/api/oauth/login', () => new Promise((r) => { finish = r; }));
    await page.click('#btnOauth');
    await H.until(page, () => document.getElementById('btnOauth').disabled);
    await H.tick(page, 2000, 400);
    assert.equal(api.called('/api/oauth/authurl').length, 21, 'an answer, even an unusable one, ends the asking');
    assert.equal(await page.locator('#oauthStatus a').count(), 0);
    assert.equal(await H.text(page, '#oauthStatus'), '请在弹出的浏览器中完成青隼ID授权，然后回到这里…');
    finish({ json: { ok: true, node: 'n' } });
    await H.assertClean(h);
  } finally { await h.close(); }
});

test('the disconnect dialog stays until acknowledged and a new message replaces it', async () => {
  const first = '连接已断开：多次自动重连失败，服务器可能已关闭或网络异常。请稍后点击「重新连接」重试。';
  const second = '本月总流量已用完（普通会员 · 共 56 GB）。升级会员立即提升额度，或次月自动恢复。';
  const h = await H.openPage(browser, srv.url, { state: H.signedInState({ disconnect: { msg: first, reconnectable: true, upgradeable: false } }), lang: 'zh', clock: true });
  const { page, api } = h;
  try {
    await page.mouse.click(5, 300); // a first press lets the page make sounds
    await H.tick(page, 600);
    assert.equal(await H.visible(page, '#dlgDisc'), true);
    assert.equal(await H.text(page, '#dcTitle'), '连接已断开');
    assert.equal(await H.text(page, '#dcIco'), '⚠');
    assert.equal(await H.text(page, '#dcMsg'), first);
    assert.equal(await H.text(page, '#dcClose'), '稍后再说');
    assert.equal(await H.visible(page, '#dcReconnect'), true);
    assert.equal(await H.visible(page, '#dcUpgrade'), false);
    await H.tick(page, 3000);
    assert.equal(await H.visible(page, '#dlgDisc'), true, 'stays across polls');
    assert.deepEqual(await H.beeps(page), [], 'the first render already showed it before any press');

    api.state.disconnect = { msg: second, reconnectable: true, upgradeable: true };
    await H.tick(page, 600);
    assert.equal(await H.text(page, '#dcTitle'), '本月流量已用完');
    assert.equal(await H.text(page, '#dcIco'), '⏳');
    assert.equal(await H.text(page, '#dcMsg'), second);
    assert.equal(await H.visible(page, '#dcUpgrade'), true);
    await H.tick(page, 1200);
    assert.deepEqual(await H.beeps(page), ['bad'], 'the new message sounds once');

    api.on('/api/notice/ack', (c, a) => { a.state.disconnect = { msg: '', reconnectable: false, upgradeable: false }; });
    await page.click('#dcClose');
    assert.equal(await H.visible(page, '#dlgDisc'), false);
    await H.tick(page, 1200);
    assert.deepEqual(api.called('/api/notice/ack').map((c) => c.method), ['POST']);
    assert.equal(await H.visible(page, '#dlgDisc'), false);

    // not reconnectable: restricted, "知道了", no reconnect
    api.state.disconnect = { msg: '此设备已被管理员踢下线（IP 已封禁），无法重连，请联系管理员解除', reconnectable: false, upgradeable: false };
    await H.tick(page, 600);
    assert.equal(await H.text(page, '#dcTitle'), '连接已被限制');
    assert.equal(await H.text(page, '#dcIco'), '🚫');
    assert.equal(await H.text(page, '#dcClose'), '知道了');
    assert.equal(await H.visible(page, '#dcReconnect'), false);
    // the service clearing it closes the dialog
    api.state.disconnect = { msg: '', reconnectable: false, upgradeable: false };
    await H.tick(page, 600);
    assert.equal(await H.visible(page, '#dlgDisc'), false);

    // "重新连接" acknowledges and connects
    api.state.disconnect = { msg: first, reconnectable: true, upgradeable: false };
    await H.tick(page, 600);
    await page.click('#dcReconnect');
    await H.waitToast(page, '正在重新连接…');
    assert.equal(api.called('/api/connect').length, 1);
    assert.equal(api.called('/api/notice/ack').length, 2);
    await H.assertClean(h);
  } finally { await h.close(); }
});

test('the disconnect dialog in English', async () => {
  const msg = '本小时流量已用尽（免费会员 · 每小时 100 MB）。约 12 分钟后自动恢复，或升级会员提升额度与速度。';
  const h = await H.openPage(browser, srv.url, { state: H.signedInState({ disconnect: { msg, reconnectable: true, upgradeable: true } }), lang: 'en' });
  const { page, api } = h;
  try {
    await H.until(page, () => !document.getElementById('dlgDisc').classList.contains('hidden'));
    assert.equal(await H.text(page, '#dcMsg'), 'Hourly data used up (Free · 100 MB per hour). It resets in about 12 min, or upgrade for more data and speed.');
    assert.equal(await H.text(page, '#dcTitle'), 'Monthly data used up');
    await H.assertEnglish(page, 'disconnect dialog');
    api.on('/api/notice/ack', (c, a) => { a.state.disconnect = { msg: '', reconnectable: false, upgradeable: false }; });
    await page.click('#dcUpgrade');
    await H.waitToast(page, 'Upgrade page opened in your browser');
    assert.deepEqual(api.called('/api/pay/open').map((c) => c.query.plan), ['std']);
    assert.equal(await page.isVisible('#pg-account'), true);
    await H.assertClean(h);
  } finally { await h.close(); }
});

test('the device-limit dialog reopens after "稍后再说" and signing a device out lifts it', async () => {
  const devices = [
    { id: 'dev-me', platform: 'windows', version: '1.1.148', ip: '192.0.2.10', current: true, idleSec: 5 },
    { id: 'dev-2', platform: 'android', version: '', ip: '192.0.2.11', current: false, idleSec: 600 },
    { id: 'dev-3', platform: 'pcmanager', version: '2.0', ip: '192.0.2.12', current: false, idleSec: 7300 },
  ];
  const h = await H.openPage(browser, srv.url, { state: H.signedInState({ deviceLimit: true, devices, deviceMax: 3 }), lang: 'zh', clock: true });
  const { page, api } = h;
  try {
    await page.mouse.click(5, 300);
    assert.equal(await H.visible(page, '#dlgDevice'), true);
    assert.equal(await H.text(page, '#dvText'), '此账号已在 3 台设备上登录使用，已达上限（最多 3 台）。请退出下面其中一台设备，即可在本机继续使用。');
    const rows = await page.$$eval('#dvList .devrow', (rs) => rs.map((r) => [r.querySelector('.dn').textContent, r.querySelector('.dd').textContent, r.querySelectorAll('button').length]));
    assert.deepEqual(rows, [
      ['Windows · v1.1.148 (本机)', '192.0.2.10 · 刚刚活跃', 0],
      ['Android', '192.0.2.11 · 10 分钟前活跃', 1],
      ['PC 管家 · v2.0', '192.0.2.12 · 2 小时前活跃', 1],
    ]);
    await H.tick(page, 1200);
    assert.deepEqual(await H.beeps(page), [], 'an open dialog only refreshes');

    await page.click('#dvLater');
    assert.equal(await H.visible(page, '#dlgDevice'), false);
    await H.tick(page, 600);
    assert.equal(await H.visible(page, '#dlgDevice'), true, 'reopens on the next poll');
    assert.deepEqual(await H.beeps(page), ['bad']);

    // "重试连接" connects and the poll keeps the dialog
    await page.click('#dvRetry');
    await H.waitToast(page, '正在重新连接…');
    assert.equal(api.called('/api/connect').length, 1);

    api.on('/api/device/remove', (c, a) => {
      a.state.deviceLimit = false;
      a.state.devices = a.state.devices.filter((d) => d.id !== c.query.id);
      return { json: { ok: true } };
    });
    await page.click('#dvList .devrow >> nth=1 >> button');
    await H.waitToast(page, '已退出该设备');
    await H.until(page, () => document.getElementById('dlgDevice').classList.contains('hidden'));
    await H.settle(page);
    assert.deepEqual(api.called('/api/device/remove').map((c) => [c.method, c.query.id]), [['GET', 'dev-2']]);
    assert.equal(api.called('/api/connect').length, 2, 'connects again after the removal');

    // a refused removal re-enables its button and shows the error
    Object.assign(api.state, { deviceLimit: true, devices, deviceMax: 0 });
    api.on('/api/device/remove', () => ({ json: { ok: false, error: 'HTTP 404' } }));
    await H.tick(page, 600);
    assert.match(await H.text(page, '#dvText'), /^此账号已在 3 台设备上登录使用，已达上限（最多 3 台）/);
    await page.click('#dvList .devrow >> nth=2 >> button');
    await H.waitToast(page, '操作失败：HTTP 404');
    assert.equal(await page.isDisabled('#dvList .devrow >> nth=2 >> button'), false);
    await H.assertClean(h);
  } finally { await h.close(); }
});

test('the device-limit dialog in English', async () => {
  const h = await H.openPage(browser, srv.url, { state: H.signedInState({ deviceLimit: true, devices: null, deviceMax: 2 }), lang: 'en' });
  const { page } = h;
  try {
    await H.until(page, () => !document.getElementById('dlgDevice').classList.contains('hidden'));
    assert.equal(await H.text(page, '#dvText'), 'This account is in use on 2 devices (max 2). Sign out one below to use it on this device.');
    assert.equal(await H.text(page, '#dvList'), 'No devices');
    await H.assertEnglish(page, 'device dialog');
    await H.assertClean(h);
  } finally { await h.close(); }
});

test('settings switches, account switching, sign-out and the profile', async () => {
  const h = await H.openPage(browser, srv.url, { state: H.signedInState({ autoConnect: true, startup: false, widget: false }), lang: 'zh', hash: 'account' });
  const { page, api } = h;
  try {
    await page.click('#secSettings .sech');
    await page.click('#swAuto');
    await H.waitToast(page, '已关闭开机自动连接 · 需手动点击连接');
    await page.click('#swStartup');
    await H.waitToast(page, '已开启开机自启');
    assert.deepEqual(api.called('/api/autoconnect').map((c) => [c.method, c.query.on]), [['POST', 'false']]);
    assert.deepEqual(api.called('/api/startup').map((c) => c.query.on), ['true']);
    assert.deepEqual(await H.beeps(page), ['off', 'toggle']);
    assert.equal(await page.$eval('#swAuto', (e) => e.classList.contains('on')), true, 'the look follows the snapshot only');
    api.on('/api/widget', () => ({ status: 500, text: 'disk full' }));
    await page.click('#swWidget');
    await H.waitToast(page, '切换失败：disk full');
    await page.evaluate(() => window.goto('home'));
    await page.click('#swHigh');
    await H.waitToast(page, '已强制 TCP 高兼容模式（不使用 UDP）');
    assert.deepEqual(api.called('/api/highspeed').map((c) => c.query.on), ['false']);

    // switching to the other account
    await page.evaluate(() => window.goto('account'));
    await page.click('#secAccounts .sech');
    assert.equal(await H.text(page, '#accSwitch .swhead'), '切换账号 SWITCH');
    assert.equal(await H.text(page, '#accChip'), '共 2 个账号');
    await page.click('#accSwitch .accrow');
    await H.waitToast(page, '已切换到 bob');
    assert.deepEqual(api.called('/api/select').map((c) => c.query.id), ['b2']);

    // profile: fill from the service, save trimmed; a chosen picture is cropped to 128 × 128
    api.on('/api/profile', () => ({ json: { nickname: '  zed', account: 'alice', email: 'a@example.com', phone: '', avatar: '' } }));
    await page.evaluate(() => window.goto('home'));
    await page.evaluate(() => window.goto('account'));
    await H.until(page, () => document.getElementById('pfEmail').value === 'a@example.com');
    assert.equal(await H.text(page, '#avLetter'), 'Z');
    await page.fill('#pfNick', '  Zed  ');
    await page.click('#secProfile .sech');
    await page.click('#btnSaveProfile');
    await H.waitToast(page, '资料已保存');
    assert.deepEqual(JSON.parse(api.called('/api/profile/save')[0].body), { nickname: 'Zed', email: 'a@example.com', phone: '' });
    const png = await page.evaluate(() => {
      const c = document.createElement('canvas'); c.width = 300; c.height = 200;
      const g = c.getContext('2d'); g.fillStyle = '#f00'; g.fillRect(0, 0, 300, 200); g.fillStyle = '#00f'; g.fillRect(50, 0, 200, 200);
      return c.toDataURL('image/png').split(',')[1];
    });
    await H.clearToasts(page);
    await page.setInputFiles('#avFile', { name: 'me.png', mimeType: 'image/png', buffer: Buffer.from(png, 'base64') });
    await H.waitToast(page, '资料已保存');
    const saved = JSON.parse(api.called('/api/profile/save')[1].body);
    assert.match(saved.avatar, /^data:image\/jpeg;base64,/);
    const pic = await page.evaluate(async (src) => {
      const img = new Image(); img.src = src; await img.decode();
      const c = document.createElement('canvas'); c.width = img.width; c.height = img.height;
      const g = c.getContext('2d'); g.drawImage(img, 0, 0);
      const px = (x, y) => Array.from(g.getImageData(x, y, 1, 1).data.slice(0, 3));
      return { w: img.width, h: img.height, left: px(2, 64), mid: px(64, 64) };
    }, saved.avatar);
    assert.deepEqual([pic.w, pic.h], [128, 128]);
    assert.ok(pic.left[2] > 200 && pic.left[0] < 60, 'the centred square keeps the blue middle: ' + pic.left);
    assert.equal(await page.getAttribute('#avImg', 'src'), saved.avatar);

    // sign-out: off sound, toast, and the servers page when nobody is left
    await H.clearBeeps(page);
    api.on('/api/logout', (c, a) => { Object.assign(a.state, H.emptyState()); });
    await page.click('#btnLogout');
    await H.waitToast(page, '已登出当前账号');
    await H.until(page, () => document.getElementById('pg-servers').classList.contains('on'));
    assert.deepEqual(await H.beeps(page), ['off']);
    await page.evaluate(() => window.goto('account'));
    await page.click('#btnLogout');
    await H.waitToast(page, '当前没有登录账号');
    assert.equal(api.called('/api/logout').length, 1);
    await H.assertClean(h);
  } finally { await h.close(); }
});

const ORDERS = [
  { id: 'A-100', planName: '普通会员', status: 'paid', refundStatus: '', created: '2026-12-10T08:00:00', fee: 55, days: 30, refundEligible: true, usedCost: 3.2, handlingFee: 2.65, refundable: 49.15 },
  { id: 'A-101', planName: '高级会员', status: 'paid', refundStatus: 'requested', refundNote: '预计 1-3 个工作日到账', created: '2026-12-01T09:30:00', fee: 99, days: 30 },
  { id: 'A-102', planName: '高级会员', status: 'paid', refundStatus: 'refunded', refundNote: 'done', created: '2026-11-20T10:00:00', fee: 99, days: 30 },
  { id: 'A-103', planName: '体验会员', status: 'closed', created: '2026-11-02T10:11:00', fee: 1, days: 7 },
  { id: 'A-104', planName: '钻石会员', status: 'pending', created: '', fee: 199, days: 30 },
  { id: 'B-200', planName: '高级会员', status: 'paid', created: '2026-10-05T12:00:00', fee: 99, days: 30, refundEligible: false, refundReason: '超过 7 天，不可退款' },
];

test('billing filters combine search, status and dates; refunds', async () => {
  const h = await H.openPage(browser, srv.url, { state: H.signedInState(), lang: 'zh', hash: 'orders' });
  const { page, api } = h;
  const shown = () => page.$$eval('#ordList .order', (os) => os.map((o) => o.dataset.order));
  try {
    api.on('/api/orders', () => ({ json: { orders: ORDERS } }));
    await page.click('#ordRefresh');
    await H.until(page, () => document.querySelectorAll('#ordList .order').length === 6);
    const statuses = await page.$$eval('#ordList .order .os', (s) => s.map((x) => x.textContent));
    assert.deepEqual(statuses, ['已支付', '退款处理中', '已退款', '已关闭 · 支付超时', '待支付', '已支付']);
    assert.equal(await page.$eval('#ordList .order .ol', (e) => e.textContent), '¥55 · 30天 · 2026-12-10 08:00');
    assert.equal(await page.$eval('[data-order="A-101"] .or', (e) => e.textContent), '退款：预计 1-3 个工作日到账');
    assert.equal(await page.$eval('[data-order="B-200"] .or', (e) => e.textContent), '超过 7 天，不可退款');
    assert.equal(await page.$eval('[data-order="A-100"] .warnbox', (e) => e.textContent), '⚠ 申请退款将扣除已用 ¥3.2 + 手续费 ¥2.65，实退 ¥49.15；退款后会员立即降级免费，仅限购买后 7 天内。');

    const cases = [
      [{ q: '高级', st: '', from: '', to: '' }, ['A-101', 'A-102', 'B-200']],
      [{ q: '高级', st: 'paid', from: '', to: '' }, ['B-200']],
      [{ q: '高级', st: 'refunded', from: '', to: '' }, ['A-101', 'A-102']],
      [{ q: '高级', st: 'refunded', from: '2026-11-21', to: '' }, ['A-101']],
      [{ q: 'a-10', st: '', from: '2026-11-01', to: '2026-11-30' }, ['A-102', 'A-103', 'A-104']],
      [{ q: '', st: 'pending', from: '2027-01-01', to: '2027-01-31' }, ['A-104']],
      [{ q: 'B-2', st: 'closed', from: '', to: '' }, []],
      [{ q: '', st: '', from: '2026-12-10', to: '2026-12-10' }, ['A-100', 'A-104']],
    ];
    for (const [f, want] of cases) {
      await page.fill('#fSearch', f.q);
      await page.selectOption('#fStatus', f.st);
      await page.fill('#fFrom', f.from);
      await page.fill('#fTo', f.to);
      assert.deepEqual(await shown(), want, JSON.stringify(f));
    }
    await page.fill('#fSearch', 'nothing-like-this');
    assert.equal(await H.text(page, '#ordList'), '没有符合条件的账单，试试调整筛选条件。');
    await page.click('#fReset');
    assert.deepEqual([await page.inputValue('#fSearch'), await page.inputValue('#fStatus'), await page.inputValue('#fFrom'), await page.inputValue('#fTo')], ['', '', '', '']);
    assert.equal((await shown()).length, 6);

    // refund: confirm, then the service's answer
    const dialogs = [];
    page.on('dialog', (d) => { dialogs.push(d.message()); d.accept(); });
    api.on('/api/refund', () => ({ json: { ok: true, refundable: 49.15 } }));
    await page.click('[data-order="A-100"] button');
    await H.waitToast(page, '退款成功，¥49.15 已原路返还');
    assert.equal(dialogs[0], '确认申请退款 ¥49.15 吗？退款将自动原路返还至你的原支付渠道（通常几分钟至数小时到账），退款后会员立即降级为免费会员。');
    assert.deepEqual(api.called('/api/refund').map((c) => [c.method, c.query.order]), [['POST', 'A-100']]);
    api.on('/api/refund', () => ({ status: 409, json: { ok: false, error: '已申请过退款' } }));
    await page.click('[data-order="A-100"] button');
    await H.waitToast(page, '退款失败：已申请过退款');
    api.on('/api/refund', () => ({ json: { ok: false } }));
    await page.click('[data-order="A-100"] button');
    await H.waitToast(page, '退款失败：未知');
    api.on('/api/refund', () => ({ status: 502, text: '连不上服务器' }));
    await page.click('[data-order="A-100"] button');
    await H.waitToast(page, '退款失败：连不上服务器');

    api.on('/api/orders', () => ({ json: { orders: [] } }));
    await page.click('#ordRefresh');
    await H.until(page, () => document.getElementById('ordList').textContent === '暂无账单记录');
    api.on('/api/orders', () => ({ status: 502, text: '连不上服务器' }));
    await page.click('#ordRefresh');
    await H.until(page, () => document.getElementById('ordList').textContent === '加载失败');
    await H.assertClean(h);
  } finally { await h.close(); }
});

test('billing and plans in English', async () => {
  const h = await H.openPage(browser, srv.url, { state: H.signedInState(), lang: 'en', hash: 'orders' });
  const { page, api } = h;
  try {
    api.on('/api/orders', () => ({ json: { orders: ORDERS } }));
    api.on('/api/plan', () => ({ json: { loggedIn: true, account: 'alice', plan: '普通会员', expiry: '2027-01-31', expired: false, hourlyMB: 500, hourUsedMB: 480, overHourly: false, hourResetAt: '', freeAll: false } }));
    await page.click('#ordRefresh');
    await H.until(page, () => document.querySelectorAll('#ordList .order').length === 6);
    assert.equal(await page.$eval('#ordList .order .ol', (e) => e.textContent), '¥55 · 30 days · 2026-12-10 08:00');
    assert.equal(await page.$eval('[data-order="A-100"] button', (e) => e.textContent), 'Request refund ¥49.15');
    // texts the service writes itself are exempt
    await H.assertEnglish(page, 'billing', ['预计 1-3 个工作日到账', '超过 7 天，不可退款']);
    await page.click('#ordBack');
    await page.click('#secPlan .sech');
    await H.until(page, () => document.querySelectorAll('#planCards .plan').length === 6);
    const cards = await page.$$eval('#planCards .plan', (cs) => cs.map((c) =>
      Array.from(c.querySelectorAll('.pn,.pp,.pl,.badge,.btn,.pr')).map((e) => e.textContent).join(' | ')));
    assert.deepEqual(cards, [
      'Free | ¥0 | 100 MB/hr · 1 GB/mo · 10 Mbps | Default',
      'Trial | ¥1/mo | 200 MB/hr · 2 GB/mo · 15 Mbps | Get',
      'Standard | ¥55/mo | 500 MB/hr · 56 GB/mo · 20 Mbps | Current',
      'Pro | ¥99/mo | 800 MB/hr · 100 GB/mo · 25 Mbps | Get',
      'Diamond | ¥199/mo | 1 GB/hr · 200 GB/mo · 30 Mbps | Get',
      'Flagship | ¥399/mo | 10 GB/hr · 400 GB/mo · no cap | Get',
    ]);
    assert.equal(await page.$$eval('#planCards .plan.cur', (cs) => cs.length), 1);
    assert.equal(await H.text(page, '#planExpiry'), 'Expires 1/31/2027');
    // the usage bars come from the snapshot while the page is open
    await H.until(page, () => document.querySelectorAll('#planUsage .ubar').length === 2);
    assert.equal(await page.$eval('#planUsage .ubar .uh', (e) => e.textContent), 'This hourused 120 / 500 MB · left 380 MB');
    await page.click('#planCards .plan >> nth=3 >> button');
    await H.waitToast(page, 'Payment page opened in your browser — the plan starts once paid');
    assert.deepEqual(api.called('/api/pay/open').map((c) => c.query.plan), ['pro']);
    for (const id of ['#secProfile', '#secSettings', '#secAccounts']) await page.click(id + ' .sech');
    await H.until(page, () => !document.getElementById('secAccounts').querySelector('.secb').style.height);
    await H.assertEnglish(page, 'account page, all sections open');
    await page.click('#lnkPrivacy');
    assert.equal(await H.visible(page, '#privGo'), false);
    await H.assertEnglish(page, 'privacy, ungated');
    await H.assertClean(h);
  } finally { await h.close(); }
});
