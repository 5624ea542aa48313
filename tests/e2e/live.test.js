'use strict';
// Polling and live rendering: connection states with their sounds and toasts,
// the membership card, the chart, the server list and the notification centre.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const H = require('./harness');

let srv, browser;
before(async () => { srv = await H.startServer(); browser = await H.launchBrowser(); });
after(async () => { await browser.close(); await srv.close(); });

const SINCE = '2026-12-14T09:58:00Z'; // two minutes before the faked clock's start

test('the reconnecting look', async () => {
  const state = H.signedInState({ connected: false, reconnecting: true, downSpeed: 5e6, upSpeed: 1e6, since: SINCE, netMode: '极速 · UDP/QUIC' });
  const h = await H.openPage(browser, srv.url, { state, lang: 'zh', clock: true, frames: true });
  const { page } = h;
  try {
    await H.tick(page, 1200);
    assert.equal(await H.text(page, '#stText'), '重连中 · 正在自动恢复…');
    assert.equal(await page.$eval('#stText', (e) => getComputedStyle(e).color), 'rgb(245, 177, 76)');
    assert.equal(await H.text(page, '#stWord'), 'RECONNECTING');
    assert.equal(await H.visible(page, '#dialSpin'), true);
    assert.equal(await H.visible(page, '#netBadge'), false);
    assert.equal(await H.text(page, '#dnNum'), '0.0');
    assert.equal(await H.text(page, '#upNum'), '0.0');
    assert.equal(await H.text(page, '#hDur'), '00:00');
    assert.equal(await H.text(page, '#connHint'), '网络波动，正在自动重连…点击可断开');
    assert.match(await page.getAttribute('#connBtn', 'class'), /\brecon\b.*\bbreathe\b/);
    // a click while reconnecting stops the tunnel (the button breathes, so no stability wait)
    await page.click('#connBtn', { force: true });
    await H.settle(page);
    assert.equal(h.api.called('/api/disconnect').length, 1);
    assert.equal(h.api.called('/api/connect').length, 0);
    await H.waitToast(page, '已断开连接');
    await H.assertClean(h);
  } finally { await h.close(); }
});

test('connect and disconnect: sounds, toasts and the connected look', async () => {
  const state = H.signedInState();
  const h = await H.openPage(browser, srv.url, { state, clock: true, frames: true });
  const { page, api } = h;
  try {
    api.on('/api/connect', (c, a) => {
      Object.assign(a.state, { connected: true, since: SINCE, downSpeed: 1.25e6, upSpeed: 250000, downTotal: 300 * 1048576, upTotal: 20 * 1048576, exitIP: '198.51.100.23', netMode: '极速 · UDP/QUIC' });
    });
    api.on('/api/disconnect', (c, a) => { Object.assign(a.state, { connected: false, downSpeed: 0, upSpeed: 0, netMode: '', since: '' }); });
    await H.tick(page, 600);
    assert.equal(await H.text(page, '#connHint'), 'Tap to connect');
    await page.click('#connBtn');
    await H.settle(page);
    assert.deepEqual(api.called('/api/connect').map((c) => c.method), ['POST']);
    assert.deepEqual(await H.beeps(page), ['connect'], 'the render that sees the connection plays the connect sound');
    await H.tick(page, 600);
    assert.deepEqual(await H.beeps(page), ['connect', 'ok'], 'the first poll that sees it adds the ok sound');
    await H.tick(page, 1800);
    assert.deepEqual(await H.beeps(page), ['connect', 'ok'], 'no more sounds while it stays connected');
    await page.clock.runFor(2000); // frames for the dial to settle
    assert.equal(await H.text(page, '#stText'), 'Connected · Secure tunnel');
    assert.equal(await H.text(page, '#stWord'), 'CONNECTED');
    assert.equal(await H.text(page, '#netBadge'), 'Turbo · UDP/QUIC');
    assert.equal(await H.text(page, '#dnNum'), '10.0');
    assert.equal(await H.text(page, '#upNum'), '2.0');
    assert.equal(await H.text(page, '#vip'), '198.51.100.23');
    assert.equal(await H.text(page, '#hData'), '320 MB');
    assert.equal(await H.text(page, '#connHint'), 'Tap to disconnect');
    assert.match(await H.text(page, '#hDur'), /^02:0\d$/);
    await H.assertEnglish(page, 'home, connected');

    await H.clearToasts(page);
    await page.click('#connBtn');
    await H.settle(page);
    assert.equal(api.called('/api/disconnect').length, 1);
    await H.waitToast(page, 'Disconnected');
    assert.deepEqual(await H.beeps(page), ['connect', 'ok', 'disconnect']);
    assert.equal(await H.text(page, '#vip'), '— · — · — · —');
    assert.equal(await H.text(page, '#hDur'), '00:00');

    // dropping into a reconnect is silent; coming back plays connect and ok again
    await H.tick(page, 600);
    await H.clearBeeps(page);
    Object.assign(api.state, { connected: true, since: SINCE });
    await H.tick(page, 600);
    Object.assign(api.state, { connected: false, reconnecting: true });
    await H.tick(page, 1200);
    Object.assign(api.state, { connected: true, reconnecting: false });
    await H.tick(page, 600);
    assert.deepEqual(await H.beeps(page), ['connect', 'ok', 'connect', 'ok']);

    // a refused connect shows the service's sentence, translated
    Object.assign(api.state, { connected: false });
    await H.tick(page, 600);
    await H.clearBeeps(page);
    api.on('/api/connect', () => ({ status: 403, text: '本小时流量已用尽（普通会员 · 每小时 500 MB）。约 2 分钟后自动恢复，或升级会员提升额度与速度。' }));
    await page.click('#connBtn');
    await H.waitToast(page, 'Hourly data used up (Standard · 500 MB per hour). It resets in about 2 min, or upgrade for more data and speed.');
    assert.deepEqual(await H.beeps(page), ['bad']);
    await H.assertEnglish(page, 'after a refused connect');
    await H.assertClean(h);
  } finally { await h.close(); }
});

test('connect without a signed-in account goes to the servers page', async () => {
  const h = await H.openPage(browser, srv.url, { state: H.emptyState(), lang: 'zh' });
  const { page, api } = h;
  try {
    assert.equal(await H.text(page, '#connHint'), '🔒 未登录 · 点击去登录');
    await page.click('#connBtn');
    await H.waitToast(page, '请先登录（青隼ID 或 账号密码）后再连接');
    assert.equal(await page.evaluate(() => window.__toasts.at(-1).icon), '·');
    assert.deepEqual(await H.beeps(page), ['bad']);
    assert.equal(await page.isVisible('#pg-servers'), true);
    assert.equal(await page.isVisible('#pg-home'), false);
    assert.equal(await page.getAttribute('#tabs .tab[data-page=servers]', 'class'), 'tab on');
    assert.equal(api.called('/api/connect').length, 0);
    assert.equal(await H.visible(page, '#srvEmpty'), true);
    assert.equal(await H.text(page, '#srvEmpty'), '还没有节点，用青隼ID登录即可开通');
    await H.assertClean(h);
  } finally { await h.close(); }
});

test('membership card, live monthly estimate and the chart', async () => {
  const GiB = H.GiB;
  const m = { have: true, plan: '普通会员', expiry: '2027-01-31', expired: false, hourlyMB: 500, hourUsedMB: 120, overHourly: false, freeAll: false, hourResetSec: 1500, usedBytes: 5 * GiB, quotaBytes: 10 * GiB, sessDown: 0, sessUp: 0 };
  const h = await H.openPage(browser, srv.url, { state: H.signedInState({ membership: m }), lang: 'zh', clock: true });
  const { page, api } = h;
  const num = (id) => H.text(page, '#' + id);
  try {
    await H.tick(page, 600);
    assert.equal(await num('memPlan'), '普通会员');
    assert.equal(await num('memSpeed'), '20 Mbps');
    assert.equal(await num('gHourNum'), '380');
    assert.equal(await num('gMonthNum'), '5.00');
    assert.equal(await num('gResetNum'), '25');
    assert.equal(await num('memNote'), '本月 5.00 GB / 10.00 GB');
    assert.equal(await num('memUp'), '续费 ›');
    // live session traffic counts towards the month until the service's figure moves
    Object.assign(api.state.membership, { sessDown: 1.5 * GiB, sessUp: 0.5 * GiB });
    await H.tick(page, 600);
    assert.equal(await num('gMonthNum'), '3.00');
    Object.assign(api.state.membership, { usedBytes: 6 * GiB });
    await H.tick(page, 600);
    assert.equal(await num('gMonthNum'), '4.00', 'a new service figure is authoritative');
    // edge values: no hourly allowance, reset due now, expired plan
    Object.assign(api.state.membership, { hourlyMB: 0, hourUsedMB: 0, hourResetSec: 0, expired: true, usedBytes: 2 * GiB, sessDown: 0, sessUp: 0 });
    await H.tick(page, 600);
    assert.equal(await num('gResetNum'), '1');
    assert.equal(await page.getAttribute('#gHourArc', 'stroke-dasharray'), '0.0 100');
    assert.doesNotMatch(await page.getAttribute('#gHourArc', 'class'), /\bbad\b/);
    assert.equal(await num('memNote'), '本月 2.00 GB / 10.00 GB · 已到期');
    assert.equal(await num('memUp'), '升级 ›');
    // the hour used up
    Object.assign(api.state.membership, { hourlyMB: 500, hourUsedMB: 500, hourResetSec: 61, expired: false });
    await H.tick(page, 600);
    assert.equal(await num('gHourNum'), '0');
    assert.match(await page.getAttribute('#gHourArc', 'class'), /\bbad\b/);
    assert.equal(await num('memNote'), '本小时已用尽 · 约 2 分钟后自动恢复');
    // all free
    Object.assign(api.state.membership, { freeAll: true });
    await H.tick(page, 600);
    assert.equal(await num('memPlan'), '免费不限速');
    assert.equal(await num('gMonthNum'), '∞');
    assert.equal(await H.visible(page, '#memUp'), false);
    // the home upgrade link pays for the plan's key
    Object.assign(api.state.membership, { freeAll: false, plan: '高级会员' });
    await H.tick(page, 600);
    await page.click('#memUp');
    await H.waitToast(page, '已在浏览器打开续费页');
    assert.deepEqual(api.called('/api/pay/open').map((c) => c.query.plan), ['pro']);
    assert.equal(await page.isVisible('#pg-account'), true);

    // the chart keeps the last 40 values; all zeros draw on the scale of 10
    const pts = () => page.$eval('#sparkLine', (e) => e.getAttribute('points').split(' ').filter(Boolean));
    await H.tick(page, 600 * 45);
    let p = await pts();
    assert.equal(p.length, 40);
    assert.deepEqual([p[0], p[39]], ['0.0,78.0', '320.0,78.0']);
    Object.assign(api.state, { connected: true, since: SINCE, downSpeed: 2.5e6 }); // 20 Mbps
    await H.tick(page, 600);
    p = await pts();
    assert.equal(p.length, 40);
    assert.equal(p[39], '320.0,2.0');
    assert.equal(p[38], '311.8,78.0');
    await H.assertClean(h);
  } finally { await h.close(); }
});

test('server list shows decoy hosts and selects on click', async () => {
  const state = H.signedInState();
  const h = await H.openPage(browser, srv.url, { state, lang: 'zh', hash: 'servers' });
  const { page, api } = h;
  try {
    assert.equal(await page.isVisible('#pg-servers'), true);
    const rows = await page.$$eval('#srvList .srv', (rs) => rs.map((r) => r.innerText.replace(/\s+/g, ' ').trim()));
    assert.deepEqual(rows, ['alice v96.edge.velmora.net 当前', 'bob v81.edge.velmora.net 选择 ›']);
    assert.equal(await page.evaluate(() => document.body.innerText.includes('203.0.113')), false, 'no real address on screen');
    api.on('/api/select', (c, a) => { a.state.servers.forEach((s) => { s.selected = s.id === c.query.id; }); a.state.node = 'bob'; a.state.selected = c.query.id; });
    await page.click('#srvList .srv >> nth=1');
    await H.waitToast(page, '已选择 bob');
    await H.until(page, () => document.getElementById('curNode').textContent === 'bob');
    assert.deepEqual(api.called('/api/select').map((c) => [c.method, c.query.id]), [['POST', 'b2']]);
    api.on('/api/select', () => ({ status: 400, text: '节点不存在' }));
    await page.click('#srvList .srv >> nth=0');
    await H.waitToast(page, '切换失败：节点不存在');
    await H.assertClean(h);
  } finally { await h.close(); }
});

test('access map places regions, arcs and ranking', async () => {
  const h = await H.openPage(browser, srv.url, { state: H.signedInState(), lang: 'en' });
  const { page, api } = h;
  try {
    api.on('/api/access', () => ({ json: { records: [
      { host: 'www.google.com', bytes: 400 }, { host: 'mystery.example', bytes: 100 }, { host: 'www.baidu.com', bytes: 150 },
      { host: 'news.bbc.co.uk', bytes: 50 }, { host: 'docs.github.com', bytes: 400 },
    ] } }));
    await page.click('#tabs .tab[data-page=stats]');
    await H.until(page, () => document.querySelectorAll('#geoDots .gdot').length === 4);
    const dots = await page.$$eval('#geoDots .gdot', (ds) => ds.map((d) => [d.dataset.region, d.style.left, d.style.top, d.style.width]));
    assert.deepEqual(dots.map((d) => d[0]), ['US', 'CN', 'OTHER', 'GB']);
    assert.deepEqual(dots[0].slice(1), ['22%', '36.6667%', '22px']);
    assert.deepEqual(dots[2].slice(1), ['58%', '56.6667%', '13px']);   // 8 + round(14 * sqrt(100/800))
    assert.equal(await page.$$eval('#geoArcs path', (ps) => ps.length), 3, 'an arc to every region but China');
    assert.equal(await page.$eval('#geoArcs path', (p) => p.getAttribute('d')), 'M78 23 Q50 14 22 22');
    assert.equal(await H.text(page, '#geoTotal'), '1 KB · 4 regions');
    const ranking = await page.$$eval('#geoRank .rname', (ns) => ns.map((n) => n.textContent));
    assert.deepEqual(ranking, ['USA', 'China', 'Other', 'UK']);
    assert.deepEqual(await page.$$eval('#geoRank .rbar', (bs) => bs.map((b) => b.style.width)), ['100%', '19%', '13%', '6%']);
    await H.assertEnglish(page, 'stats with a map');
    // an empty answer clears the map
    api.on('/api/access', () => ({ json: { records: [] } }));
    await page.click('#tabs .tab[data-page=home]');
    await page.click('#tabs .tab[data-page=stats]');
    await H.until(page, () => !document.getElementById('geoEmpty').classList.contains('hidden'));
    assert.equal(await page.$$eval('#geoDots .gdot', (ds) => ds.length), 0);
    assert.equal(await H.text(page, '#geoEmpty'), 'Connect and browse to light up the map ✨');
    await H.assertClean(h);
  } finally { await h.close(); }
});

test('a notice toasts once per load and never again after the panel was opened', async () => {
  const n1 = { id: 'n1', kind: 'expiry', title: '会员即将到期', body: '你的普通会员将于 2027-01-31 到期，请及时续费。', ts: '2026-12-13T09:30:00' };
  const h = await H.openPage(browser, srv.url, { state: H.signedInState({ notices: [n1] }), lang: 'zh', clock: true });
  const { page, api } = h;
  const noticeToasts = async () => (await H.toasts(page)).filter((t) => /^(⏰|📉|✅|🔔) /.test(t));
  try {
    await H.tick(page, 1800);
    assert.deepEqual(await noticeToasts(), ['⏰ 会员即将到期']);
    assert.equal(await H.visible(page, '#bellDot'), true);
    await page.reload();
    await H.tick(page, 1200);
    assert.deepEqual(await noticeToasts(), ['⏰ 会员即将到期'], 'a new load toasts it again');
    // opening the panel marks it seen
    await page.click('#bellBtn');
    assert.equal(await H.visible(page, '#bellDot'), false);
    assert.equal(await page.evaluate(() => localStorage.getItem('wxtr-seen-notices')), '["n1"]');
    assert.equal(await page.$eval('#ncList .nrow .nts', (e) => e.textContent), '12月13日 09:30');
    await page.reload();
    await H.tick(page, 1200);
    assert.deepEqual(await noticeToasts(), [], 'a seen notice never toasts again');
    // two new ones (newest first in the list) toast oldest first
    api.state.notices = [
      { id: 'n3', kind: 'pay', title: '支付成功', body: '已收到付款 ¥55（普通会员）。', ts: '2026-12-14T09:00:00' },
      { id: 'n2', kind: 'other', title: 'Scheduled maintenance', body: 'Tonight 02:00.', ts: '2026-12-14T08:00:00' },
      n1,
    ];
    await H.tick(page, 1800);
    assert.deepEqual(await noticeToasts(), ['🔔 Scheduled maintenance', '✅ 支付成功']);
    // open a notice and delete it from its dialog
    api.on('/api/notices/delete', (c, a) => { a.state.notices = a.state.notices.filter((x) => x.id !== c.query.id); return { json: { ok: true } }; });
    await page.click('#bellBtn');
    await page.click('#ncList .nrow[data-id=n3]');
    assert.equal(await H.visible(page, '#dlgNotice'), true);
    assert.equal(await H.text(page, '#ndTitle'), '支付成功');
    assert.equal(await H.text(page, '#ndBody'), '已收到付款 ¥55（普通会员）。');
    await page.click('#ndDel');
    await H.waitToast(page, '通知已删除');
    assert.equal(await H.visible(page, '#dlgNotice'), false);
    assert.deepEqual(api.called('/api/notices/delete').map((c) => [c.method, c.query.id]), [['GET', 'n3']]);
    assert.deepEqual(await page.$$eval('#ncList .nrow', (rs) => rs.map((r) => r.dataset.id)), ['n2', 'n1']);
    // a refused delete from the row carries the error
    api.on('/api/notices/delete', () => ({ json: { ok: false, error: 'HTTP 404' } }));
    await page.click('#ncList .nrow[data-id=n2] .ndel');
    await H.waitToast(page, '删除失败：HTTP 404');
    await H.assertClean(h);
  } finally { await h.close(); }
});

test('texts from the service are shown as text, never as markup', async () => {
  const evil = '<img src=x onerror="window.__pwned=1"><b>bold</b>';
  const state = H.signedInState({
    node: evil, exitIP: evil, connected: true, since: SINCE, netMode: evil,
    servers: [{ id: 'x"1', name: evil, server: evil, user: evil, selected: true }, { id: 'y', name: evil + '2', server: 's', user: 'u', selected: false }],
    notices: [{ id: 'n<1>', kind: '<i>', title: evil, body: evil, ts: evil }],
    disconnect: { msg: evil, reconnectable: true, upgradeable: false },
    deviceLimit: true, devices: [{ id: 'd<1>', platform: evil, version: evil, ip: evil, current: false, idleSec: 1 }],
  });
  const h = await H.openPage(browser, srv.url, { state, lang: 'en', clock: true });
  const { page, api } = h;
  try {
    api.on('/api/orders', () => ({ json: { orders: [{ id: evil, planName: evil, status: 'paid', refundStatus: 'refunded', refundNote: evil, created: evil, fee: evil, days: 1 }] } }));
    api.on('/api/profile', () => ({ json: { nickname: evil, account: evil, email: evil, phone: evil, avatar: 'javascript:alert(1)' } }));
    await H.until(page, () => !document.getElementById('dlgDevice').classList.contains('hidden'));
    await page.click('#dvLater');
    await page.click('#dcClose');
    await page.click('#bellBtn');
    await page.click('#ncList .nrow');
    await page.evaluate(() => { document.getElementById('dlgNotice').classList.add('hidden'); window.goto('orders'); });
    await H.until(page, () => document.querySelectorAll('#ordList .order').length === 1);
    await page.evaluate(() => window.goto('account'));
    await H.settle(page);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.$$eval('img[src="x"], b', (els) => els.filter((e) => e.textContent === 'bold').length + els.filter((e) => e.tagName === 'IMG').length), 0);
    assert.equal(await H.text(page, '#curNode'), evil);
    assert.equal(await H.text(page, '#dcMsg'), evil);
    assert.equal(await page.$eval('#ordList .order .on', (e) => e.textContent), evil);
    assert.equal(await page.getAttribute('#avImg', 'src'), null, 'only an image data address becomes the picture');
    assert.equal(await page.inputValue('#pfNick'), evil);
    await H.assertClean(h);
  } finally { await h.close(); }
});

test('notices and their panel in English', async () => {
  const notices = [
    { id: 'e1', kind: 'expiry', title: '会员即将到期', body: '你的普通会员将于 2027-01-31 到期，请及时续费。', ts: '2026-12-13T09:30:00' },
    { id: 'e2', kind: 'quota', title: '本月流量即将用完', body: '本月流量已使用 92%，剩余 4.5 GB。', ts: '2026-12-12T18:05:00' },
  ];
  const h = await H.openPage(browser, srv.url, { state: H.signedInState({ notices }), lang: 'en', clock: true });
  const { page } = h;
  try {
    await H.tick(page, 600);
    await page.click('#bellBtn');
    const bodies = await page.$$eval('#ncList .nb', (ns) => ns.map((n) => n.textContent));
    assert.deepEqual(bodies, ['Your Standard expires on 2027-01-31; please renew in time.', '92% of this month\'s data used, 4.5 GB left.']);
    assert.equal(await page.$eval('#ncList .nrow .nts', (e) => e.textContent), '12/13 09:30');
    await H.assertEnglish(page, 'notice panel');
    await page.click('#ncList .nrow[data-id=e2]');
    await H.assertEnglish(page, 'notice dialog');
    await H.assertClean(h);
  } finally { await h.close(); }
});
